// vlwplay.exe run as a child process, as a user runs it: a render into a WAV
// file, and the files it must never destroy.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "support/fixtures.h"

namespace {

using testsupport::Bytes;
using testsupport::TempDir;

// Runs the player with arguments (UTF-8) through the wide command line, as
// Windows starts a program; returns its exit status, or -1 when it could not start.
int RunPlayer(const std::string& arguments) {
    std::wstring command = L"\"" + std::filesystem::path(VLWPLAY_PATH).wstring() + L"\" " +
                           std::filesystem::u8path(arguments).wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

int FilesIn(const TempDir& dir) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        (void)entry;
        ++count;
    }
    return count;
}

class PlayerOnWindows : public ::testing::Test {
protected:
    void SetUp() override {
        input = dir.File("in.wav");
        pcm = testsupport::Ramp16(4410, 2);
        testsupport::WriteFile(input, testsupport::MakeWav(44100, 2, 16, pcm));
    }
    TempDir dir;
    std::string input;
    Bytes pcm;
};

// A render holds exactly the input's samples, replaces a file that was there
// and leaves no temporary file behind.
TEST_F(PlayerOnWindows, RendersIntoTheTargetAndReplacesIt) {
    const std::string out = dir.File("out.wav");
    testsupport::WriteFile(out, Bytes(10, 'x'));
    ASSERT_EQ(RunPlayer("-q -o " + Quoted(out) + " " + Quoted(input)), 0);
    const testsupport::WavFile wav = testsupport::ReadWav(out);
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_EQ(wav.channels, 2u);
    EXPECT_TRUE(wav.data == pcm);
    EXPECT_EQ(FilesIn(dir), 2);
}

// An output that is an input, under its own or another name, or a folder, is
// refused before anything is written.
TEST_F(PlayerOnWindows, RefusesAnInputOrAFolderAsTheOutput) {
    const Bytes before = testsupport::ReadFile(input);
    const std::string link = dir.File("link.wav");
    ASSERT_TRUE(CreateHardLinkA(link.c_str(), input.c_str(), nullptr)) << GetLastError();
    for (const std::string& out : {input, link}) {
        EXPECT_EQ(RunPlayer("-q -o " + Quoted(out) + " " + Quoted(input)), 1) << out;
        EXPECT_TRUE(testsupport::ReadFile(input) == before) << out;
    }
    const std::string folder = dir.File("folder.wav");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    EXPECT_EQ(RunPlayer("-q -o " + Quoted(folder) + " " + Quoted(input)), 1);
    EXPECT_EQ(RunPlayer("-q --device null " + Quoted(folder)), 1);  // nor played as a sound
    EXPECT_EQ(FilesIn(dir), 3);
}

// A name outside the ANSI code page reaches the library as UTF-8.
TEST_F(PlayerOnWindows, NamesAreTakenAsUnicode) {
    const std::string named = dir.File("caf\xC3\xA9 \xE2\x99\xAA.wav");
    ASSERT_TRUE(CopyFileW(std::filesystem::u8path(input).wstring().c_str(),
                          std::filesystem::u8path(named).wstring().c_str(), TRUE));
    const std::string out = dir.File("out \xE2\x99\xAA.wav");
    EXPECT_EQ(RunPlayer("-q -o " + Quoted(out) + " " + Quoted(named)), 0);
    EXPECT_TRUE(testsupport::ReadWav(out).data == pcm);
}

}  // namespace
