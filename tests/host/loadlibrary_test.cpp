// Loads VELMORA.DLL at run time as a Windows host does: LoadLibraryW,
// GetProcAddress by the undecorated names, FreeLibrary. The environment is
// set with SetEnvironmentVariableW only, which the C runtime's getenv misses.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/fixtures.h"
#include "velmora.h"

namespace {

constexpr wchar_t kLibrary[] = L"VELMORA.DLL";

const char* const kExports[] = {"VLW_Initialize",        "VLW_PlaySound",
                                "VLW_PlaySound_cs",      "VLW_SeekSound",
                                "VLW_AddLoopInfo",       "VLW_PauseSound",
                                "VLW_ResumeSound",       "VLW_SetVolume",
                                "VLW_SetFade",           "VLW_Finish",
                                "VLW_GetLastError",      "VLW_StopSound",
                                "VLW_GetSoundState",     "VLW_TellSound",
                                "VLW_RenderBlocks",      "VLW_GetDeviceName",
                                "VLW_GetOutputPeak",     "VLW_GetSoundInfo",
                                "VLW_GetBlockBytes",     "VLW_GetQueuedBlocks",
                                "VLW_GetLateBlocks",     "VLW_GetMixedSoundBytes",
                                "VLW_GetClippedSamples", "VLW_SetQuality",
                                "VLW_GetVersion",        "VLW_PollEvent",
                                "VLW_GetEventFd",        "VLW_SetEventWindow",
                                "VLW_GetTime",           "VLW_PlaySoundAt",
                                "VLW_StopSoundAt",       "VLW_PlaySoundMemory",
                                "VLW_LoadSample",        "VLW_LoadSampleMemory",
                                "VLW_PlaySample",        "VLW_FreeSample"};

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());  // the test's paths are ASCII
}

void SetVariable(const wchar_t* name, const std::string& value) {
    ASSERT_TRUE(SetEnvironmentVariableW(name, Wide(value).c_str()));
}

// The engine's hidden window in this process (other test processes have theirs).
BOOL CALLBACK TakeHiddenWindow(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[32] = L"";
    GetClassNameW(window, name, 32);
    if (process != GetCurrentProcessId() || std::wstring(name) != L"Velmora_Hidden") return TRUE;
    GetWindowTextW(window, name, 32);
    if (std::wstring(name) != L"Velmora_Hidden") return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

HWND FindHiddenWindow() {
    HWND found = nullptr;
    EnumWindows(TakeHiddenWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The loaded DLL and the calls a host resolves by name.
struct Library {
    HMODULE module = LoadLibraryW(kLibrary);
    template <class F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
    decltype(&VLW_Initialize) initialize = Get<decltype(&VLW_Initialize)>("VLW_Initialize");
    decltype(&VLW_PlaySound_cs) play = Get<decltype(&VLW_PlaySound_cs)>("VLW_PlaySound_cs");
    decltype(&VLW_RenderBlocks) render = Get<decltype(&VLW_RenderBlocks)>("VLW_RenderBlocks");
    decltype(&VLW_GetDeviceName) deviceName =
        Get<decltype(&VLW_GetDeviceName)>("VLW_GetDeviceName");
    decltype(&VLW_GetSoundState) state = Get<decltype(&VLW_GetSoundState)>("VLW_GetSoundState");
    decltype(&VLW_TellSound) tell = Get<decltype(&VLW_TellSound)>("VLW_TellSound");
    decltype(&VLW_GetLastError) lastError = Get<decltype(&VLW_GetLastError)>("VLW_GetLastError");
    decltype(&VLW_Finish) finish = Get<decltype(&VLW_Finish)>("VLW_Finish");
};

// Three rounds of load, play offline, finish and unload: each unload really
// removes the DLL, and the next load starts it afresh (ids from 1 again).
TEST(HostDll, LoadsPlaysAndUnloadsThreeTimes) {
    testsupport::TempDir dir;
    const std::string wav = dir.File("ramp.wav");
    testsupport::WriteFile(wav, testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(4410, 2)));
    const std::string log = dir.File("velmora.log");
    SetVariable(L"VELMORA_LOG", log);
    for (int round = 0; round < 3; ++round) {
        const std::string out = dir.File("out" + std::to_string(round) + ".wav");
        SetVariable(L"VELMORA_DEVICE", "offline:" + out);
        {
            Library library;
            ASSERT_NE(library.module, nullptr) << GetLastError();
            for (const char* name : kExports) EXPECT_NE(library.Get<void*>(name), nullptr) << name;
            EXPECT_EQ(library.Get<void*>("RaiseError"), nullptr);       // internals stay hidden
            EXPECT_EQ(library.Get<void*>("_VLW_Initialize"), nullptr);  // no decorated names

            VLW_Engine* engine = library.initialize(44100, 2, 16, 10);
            ASSERT_NE(engine, nullptr) << library.lastError();
            EXPECT_EQ(std::string(library.deviceName(engine)), "offline:" + out);
            // Ids 1 and 2 went to the readers made at load, 3 and 4 to the audio
            // thread's; the newest free WAVE reader plays.
            EXPECT_EQ(library.play(engine, wav.c_str()), 4) << library.lastError();
            EXPECT_EQ(library.render(engine, 12), 12);
            library.finish(engine);
            EXPECT_STREQ(library.lastError(), "");
            FreeLibrary(library.module);
        }
        EXPECT_EQ(GetModuleHandleW(kLibrary), nullptr) << "round " << round;
        // Two silent blocks were queued before the sound, then its ten blocks.
        testsupport::WavFile rendered = testsupport::ReadWav(out);
        ASSERT_EQ(rendered.data.size(), 12u * 1764u);
        const testsupport::Bytes ramp = testsupport::Ramp16(4410, 2);
        EXPECT_EQ(testsupport::Bytes(rendered.data.begin() + 2 * 1764, rendered.data.end()), ramp);
    }
    SetEnvironmentVariableW(L"VELMORA_DEVICE", nullptr);
    SetEnvironmentVariableW(L"VELMORA_LOG", nullptr);
    testsupport::Bytes bytes = testsupport::ReadFile(log);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(" BufferSize = 1764 ( 44100 Hz, 2 Channel(s), 16 bits ) "),
              std::string::npos)
        << text;
}

// The hidden window belongs to the audio thread and to the DLL's own module;
// winmm's MM_WOM_DONE notices reach it there, so a sound plays to its end.
TEST(HostDll, PlaysRealBlocksThroughWaveOut) {
    testsupport::TempDir dir;
    const std::string wav = dir.File("tone.wav");
    testsupport::WriteFile(wav, testsupport::MakeWav(22050, 1, 16, testsupport::Ramp16(6615, 1)));
    SetVariable(L"VELMORA_DEVICE", "waveout");
    Library library;
    ASSERT_NE(library.module, nullptr) << GetLastError();
    VLW_Engine* engine = library.initialize(22050, 1, 16, 20);
    ASSERT_NE(engine, nullptr) << library.lastError();
    EXPECT_STREQ(library.deviceName(engine), "waveout");

    HWND window = FindHiddenWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
    EXPECT_EQ(reinterpret_cast<HMODULE>(GetClassLongPtrW(window, GCLP_HMODULE)), library.module);
    EXPECT_FALSE(IsWindowVisible(window));

    const int32_t id = library.play(engine, wav.c_str());
    ASSERT_GT(id, 0) << library.lastError();
    // 300 ms of sound; the refills that move it on come only from MM_WOM_DONE.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int32_t furthest = 0;
    while (library.state(engine, id) != 0 && std::chrono::steady_clock::now() < deadline) {
        furthest = std::max(furthest, library.tell(engine, id));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(library.state(engine, id), 0) << "stopped at " << furthest << " ms";
    library.finish(engine);
    SetEnvironmentVariableW(L"VELMORA_DEVICE", nullptr);
    FreeLibrary(library.module);
    EXPECT_EQ(GetModuleHandleW(kLibrary), nullptr);
}

}  // namespace
