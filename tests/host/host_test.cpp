// Drives the library only through include/velmora.h, as a host does, and
// checks the rendered file byte for byte against what the test computes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "support/fixtures.h"
#include "velmora.h"

namespace {

using testsupport::Bytes;
using testsupport::TempDir;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 8820;  // 50 ms at 44100 Hz, 16-bit stereo
constexpr uint32_t kFrames = kBlock / 4;

std::vector<int16_t> Constant(uint32_t frames, int16_t value) {
    return std::vector<int16_t>(size_t{frames} * 2, value);
}

std::vector<int16_t> Ramp(uint32_t frames) {
    return testsupport::Samples16(testsupport::Ramp16(frames, 2));
}

// The samples of output block k (0-based) of a signal.
std::vector<int16_t> Block(const std::vector<int16_t>& signal, size_t k) {
    std::vector<int16_t> out(kBlock / 2, 0);
    size_t from = k * (kBlock / 2);
    for (size_t i = 0; i < out.size() && from + i < signal.size(); ++i) out[i] = signal[from + i];
    return out;
}

std::vector<int16_t> Silence() { return std::vector<int16_t>(kBlock / 2, 0); }

std::vector<int16_t> Scaled(std::vector<int16_t> block, float volume) {
    for (int16_t& s : block) {
        double p = s * static_cast<double>(volume);
        s = static_cast<int16_t>(std::clamp(p, -32767.0, 32767.0));
    }
    return block;
}

std::vector<int16_t> Sum(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    std::vector<int16_t> out(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = static_cast<int16_t>(std::clamp(a[i] + b[i], -32767, 32767));
    return out;
}

// An engine on the offline device, rendering into its own file.
class OfflineHost : public ::testing::Test {
protected:
    void SetUp() override {
        out = dir.File("out.wav");
        setenv("VELMORA_DEVICE", ("offline:" + out).c_str(), 1);
        engine = VLW_Initialize(kRate, 2, 16, 50);
        ASSERT_NE(engine, nullptr) << VLW_GetLastError();
        // Two blocks were mixed and queued before any sound was asked for.
        expected = {Silence(), Silence()};
    }
    void TearDown() override {
        if (engine) VLW_Finish(engine);
        unsetenv("VELMORA_DEVICE");
    }

    std::string Wav(const std::string& name, const std::vector<int16_t>& samples,
                    uint32_t rate = kRate, uint16_t channels = 2) {
        std::string path = dir.File(name);
        testsupport::WriteFile(
            path, testsupport::MakeWav(rate, channels, 16, testsupport::Pcm16(samples)));
        return path;
    }
    int32_t Play(const std::string& path) {
        int32_t id = VLW_PlaySound(engine, static_cast<uint32_t>(path.size()), path.c_str());
        EXPECT_GT(id, 0) << VLW_GetLastError();
        return id;
    }
    // Renders one block: the oldest queued one reaches the file and the next
    // pass is mixed with the state the commands left.
    void Render(int32_t count = 1) {
        ASSERT_EQ(VLW_RenderBlocks(engine, count), count) << VLW_GetLastError();
    }
    void Expect(const std::vector<int16_t>& block) { expected.push_back(block); }
    // Finishes and compares the file with the expected blocks that reached it.
    void CheckFile() {
        VLW_Finish(engine);
        engine = nullptr;
        testsupport::WavFile wav = testsupport::ReadWav(out);
        EXPECT_EQ(wav.rate, kRate);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.bits, 16);
        EXPECT_EQ(wav.dataSize, wav.data.size());
        EXPECT_EQ(wav.riffSize, wav.data.size() + 36);
        std::vector<int16_t> got = testsupport::Samples16(wav.data);
        ASSERT_EQ(got.size() % (kBlock / 2), 0u);
        size_t blocks = got.size() / (kBlock / 2);
        ASSERT_LE(blocks, expected.size());
        for (size_t k = 0; k < blocks; ++k) {
            std::vector<int16_t> block(got.begin() + long(k * kBlock / 2),
                                       got.begin() + long((k + 1) * kBlock / 2));
            ASSERT_EQ(block, expected[k]) << "block " << k;
        }
        EXPECT_EQ(blocks + 2, expected.size());  // the last two mixed blocks stay queued
    }

    TempDir dir;
    std::string out;
    VLW_Engine* engine = nullptr;
    std::vector<std::vector<int16_t>> expected;
};

TEST_F(OfflineHost, TwoSoundsMix) {
    std::vector<int16_t> a = Ramp(kFrames * 3), b = Constant(kFrames * 2, 12000);
    Play(Wav("a.wav", a));
    Play(Wav("b.wav", b));
    for (size_t k = 0; k < 4; ++k) {
        Render();
        Expect(Sum(Block(b, k), Block(a, k)));
    }
    CheckFile();
}

TEST_F(OfflineHost, PauseAndResume) {
    std::vector<int16_t> a = Ramp(kFrames * 3);
    int32_t id = Play(Wav("a.wav", a));
    Render();
    Expect(Block(a, 0));
    ASSERT_EQ(VLW_PauseSound(engine, id), 0);
    EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_PAUSED);
    Render(2);
    Expect(Silence());
    Expect(Silence());
    ASSERT_EQ(VLW_ResumeSound(engine, id), 0);
    EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_PLAYING);
    Render();
    Expect(Block(a, 1));
    CheckFile();
}

TEST_F(OfflineHost, VolumeChange) {
    std::vector<int16_t> a = Ramp(kFrames * 3);
    int32_t id = Play(Wav("a.wav", a));
    Render();
    Expect(Block(a, 0));
    ASSERT_EQ(VLW_SetVolume(engine, id, 0.5f), 0);
    Render();
    Expect(Scaled(Block(a, 1), 0.5f));
    ASSERT_EQ(VLW_SetVolume(engine, id, std::nanf("")), 0);  // stored as 0
    Render();
    Expect(Silence());
    CheckFile();
}

TEST_F(OfflineHost, FadeStepsOncePerBlockAndEndsAtItsFinalVolume) {
    std::vector<int16_t> a = Constant(kFrames * 8, 10000);
    int32_t id = Play(Wav("a.wav", a));
    ASSERT_EQ(VLW_SetFade(engine, id, 200, 1.0f, 0.0f), 0);
    // Each pass follows a 50 ms interval: 0.75, 0.5, 0.25, 0, then 0 again as it ends.
    const float volumes[] = {0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f};
    for (size_t k = 0; k < 6; ++k) {
        Render();
        Expect(Scaled(Block(a, k), volumes[k]));
    }
    CheckFile();
}

TEST_F(OfflineHost, LoopToTheEndTwice) {
    std::vector<int16_t> a = Ramp(kFrames * 3);
    int32_t id = Play(Wav("a.wav", a));
    ASSERT_EQ(VLW_AddLoopInfo(engine, id, VLW_LOOP_TO_END, 0, 2), 0);
    for (size_t k = 0; k < 11; ++k) {
        Render();
        Expect(k < 9 ? Block(a, k % 3) : Silence());
    }
    EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_NONE);
    CheckFile();
}

TEST_F(OfflineHost, SeekLandsOnTheFrameOfItsMillisecond) {
    std::vector<int16_t> a = Ramp(kRate * 2);
    int32_t id = Play(Wav("a.wav", a));
    Render();
    Expect(Block(a, 0));
    ASSERT_EQ(VLW_SeekSound(engine, id, 1000, 1), 0);
    EXPECT_EQ(VLW_TellSound(engine, id), 1000);
    Render();
    Expect(std::vector<int16_t>(a.begin() + kRate * 2, a.begin() + kRate * 2 + kBlock / 2));
    ASSERT_EQ(VLW_SeekSound(engine, id, -5000, 1), 0);  // before the start: the first sample
    Render();
    Expect(Block(a, 0));
    CheckFile();
}

TEST_F(OfflineHost, StopEndsTheSoundAfterTheNextBlock) {
    std::vector<int16_t> a = Ramp(kFrames * 6);
    int32_t id = Play(Wav("a.wav", a));
    Render();
    Expect(Block(a, 0));
    ASSERT_EQ(VLW_StopSound(engine, id), 0);
    EXPECT_EQ(VLW_PauseSound(engine, id), 0);  // still there until the next block
    EXPECT_EQ(VLW_ResumeSound(engine, id), 0);
    Render();
    Expect(Block(a, 1));
    EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_NONE);
    Render();
    Expect(Silence());
    CheckFile();
}

// What the decoder itself gives for a file, 16-bit little-endian.
std::vector<int16_t> Decode(const std::string& path) {
    OggVorbis_File vf;
    EXPECT_EQ(ov_fopen(path.c_str(), &vf), 0);
    std::vector<int16_t> decoded;
    char buffer[4096];
    int section;
    long got;
    while ((got = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &section)) > 0) {
        std::vector<int16_t> part(size_t(got) / 2);
        std::memcpy(part.data(), buffer, size_t(got));
        decoded.insert(decoded.end(), part.begin(), part.end());
    }
    ov_clear(&vf);
    return decoded;
}

TEST_F(OfflineHost, OggSoundPlaysItsDecodedSamples) {
    std::string path = dir.File("tone.ogg");
    testsupport::WriteOgg(path, kRate, 2, testsupport::Sine(kRate, 2, kFrames * 3, 440.0));
    std::vector<int16_t> decoded = Decode(path);
    int32_t id = Play(path);
    for (size_t k = 0; k < 4; ++k) {
        Render();
        Expect(Block(decoded, k));
    }
    EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_NONE);
    CheckFile();
}

TEST_F(OfflineHost, OggLoopFromItsEndLeavesNoGap) {
    std::string path = dir.File("pad.ogg");
    testsupport::WriteOgg(path, kRate, 2, testsupport::Sine(kRate, 2, kFrames * 2, 220.0));
    std::vector<int16_t> decoded = Decode(path);
    ASSERT_EQ(decoded.size(), size_t{kFrames} * 2 * 2);  // exactly two blocks
    int32_t id = Play(path);
    ASSERT_EQ(VLW_AddLoopInfo(engine, id, VLW_LOOP_TO_END, 0, 1), 0);
    for (size_t k = 0; k < 5; ++k) {
        Render();
        Expect(k < 4 ? Block(decoded, k % 2) : Silence());
    }
    CheckFile();
}

TEST_F(OfflineHost, IdsThatNameNoSound) {
    std::vector<int16_t> a = Ramp(kFrames);
    int32_t ended = Play(Wav("a.wav", a));
    Render(2);  // the sound is mixed once and released
    for (int32_t id : {1, 2, 0, -3, 999999, ended}) {
        SCOPED_TRACE(id);
        for (auto call : {VLW_PauseSound, VLW_ResumeSound, VLW_StopSound}) {
            EXPECT_EQ(call(engine, id), -1);
            EXPECT_STREQ(VLW_GetLastError(), "Invalid Sound-Id");
        }
        EXPECT_EQ(VLW_SetVolume(engine, id, 0.5f), -1);
        EXPECT_STREQ(VLW_GetLastError(), "Invalid Sound-Id");
        EXPECT_EQ(VLW_AddLoopInfo(engine, id, VLW_LOOP_TO_END, 0, 1), -1);
        EXPECT_EQ(VLW_SeekSound(engine, id, 10, 1), 0);
        EXPECT_EQ(VLW_SetFade(engine, id, 100, 1.0f, 0.0f), 0);
        EXPECT_STREQ(VLW_GetLastError(), "");
        EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_NONE);
        EXPECT_EQ(VLW_TellSound(engine, id), -1);
    }
}

TEST_F(OfflineHost, PlayFailures) {
    std::string missing = dir.File("missing.wav");
    EXPECT_EQ(VLW_PlaySound(engine, uint32_t(missing.size()), missing.c_str()), -1);
    EXPECT_EQ(std::string(VLW_GetLastError()),
              "Cannot open or create file '" + missing + "': No such file or directory");
    // A FIFO named like a sound fails as a missing file does, without waiting for a writer.
    testsupport::Fifo fifo(dir, "fifo.wav");
    ASSERT_NE(fifo.Path(), "");
    EXPECT_EQ(VLW_PlaySound_cs(engine, fifo.Path().c_str()), -1);
    EXPECT_EQ(std::string(VLW_GetLastError()),
              "Cannot open or create file '" + fifo.Path() + "': Not a regular file");
    // A folder named like a sound.
    const std::string folder = dir.File("folder.wav");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    EXPECT_EQ(VLW_PlaySound_cs(engine, folder.c_str()), -1);
    EXPECT_EQ(std::string(VLW_GetLastError()),
              "Cannot open or create file '" + folder + "': Is a directory");
    std::string notWave = dir.File("text.wav");
    testsupport::WriteFile(notWave, Bytes(100, 'x'));
    EXPECT_EQ(VLW_PlaySound_cs(engine, notWave.c_str()), -1);
    EXPECT_EQ(std::string(VLW_GetLastError()).rfind(" Invalid Wave File : ", 0), 0u);
    EXPECT_EQ(VLW_PlaySound_cs(engine, "tune.mp3"), 0);
    EXPECT_STREQ(VLW_GetLastError(), "No reader for '.mp3' files (WAVE and Ogg Vorbis are played)");
    // The host's characters are counted, not terminated.
    std::string good = Wav("good.wav", Ramp(kFrames));
    std::string padded = good + "XYZ";
    EXPECT_GT(VLW_PlaySound(engine, uint32_t(good.size()), padded.c_str()), 0);
    // A zero byte inside the count, or a count longer than any path, is refused
    // before a byte past the zero (or the buffer) is used.
    std::string cut = good + std::string(1, '\0') + "-no-such-file.wav";
    const char small[15] = "short-name.wav";
    struct Case {
        uint32_t length;
        const char* name;
    } refused[] = {{uint32_t(cut.size()), cut.c_str()}, {0xFFFFFFFFu, small}, {4096, small}};
    for (const Case& c : refused) {
        EXPECT_EQ(VLW_PlaySound(engine, c.length, c.name), -1) << c.length;
        EXPECT_STREQ(VLW_GetLastError(), "Invalid file name");
    }
}

// The last error has room for 1023 bytes: a longer message loses the middle
// of the name, whole characters at a time, and keeps the reason whole.
TEST_F(OfflineHost, LongNameIsShortenedInTheMiddleAndTheReasonKept) {
    struct Case {
        const char* pad;        // moves the cuts between or inside characters
        const char* character;  // what the name is made of
        size_t length;
    } cases[] = {{"", "\xC3\xA9", 1015},
                 {"x", "\xC3\xA9", 1015},
                 {"", "n", 1015},
                 {"xy", "\xE2\x82\xAC", 4000},
                 {"", "n", 4090}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pad << " " << c.length);
        std::string name = dir.File(c.pad);
        while (name.size() < c.length) name += c.character;
        name += ".wav";
        EXPECT_EQ(VLW_PlaySound(engine, uint32_t(name.size()), name.c_str()), -1);
        const std::string message = VLW_GetLastError();
        ASSERT_LE(message.size(), 1023u);
        EXPECT_GE(message.size(), 1020u);
        ASSERT_EQ(message.rfind("Cannot open or create file", 0), 0u) << message;
        const size_t nameAt = message.find(dir.Path());
        ASSERT_LT(nameAt, 40u) << message;
        // The system's reason, whole, after the end of the name.
        const size_t reasonAt = message.rfind(": ");
        ASSERT_NE(reasonAt, std::string::npos) << message;
#ifdef _WIN32
        EXPECT_GT(message.size(), reasonAt + 2);
#else
        EXPECT_EQ(message.substr(reasonAt + 2), "File name too long");
#endif
        const size_t cut = message.find("...");
        ASSERT_LT(cut, reasonAt);
        EXPECT_EQ(name.find(message.substr(nameAt, cut - nameAt)), 0u);
        std::string end = message.substr(cut + 3, reasonAt - cut - 3);
        if (!end.empty() && end.back() == '\'') end.pop_back();  // a quoted name
        EXPECT_EQ(name.compare(name.size() - end.size(), end.size(), end), 0) << end;
        // Whole characters: nothing on either side of the cut is half of one.
        EXPECT_NE(static_cast<unsigned char>(message[cut + 3]) & 0xC0, 0x80u);
        EXPECT_NE(static_cast<unsigned char>(name[cut - nameAt]) & 0xC0, 0x80u);
    }
}

TEST_F(OfflineHost, ZeroTerminatedNames) {
    EXPECT_EQ(VLW_PlaySound_cs(engine, nullptr), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Invalid file name");
    EXPECT_EQ(VLW_PlaySound_cs(engine, ""), -1);
    std::string unterminated(261, 'a');
    unterminated[260] = 0;  // the zero byte is one past the 260 that are looked at
    EXPECT_EQ(VLW_PlaySound_cs(engine, unterminated.c_str()), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Invalid file name");
    // A 259-byte name plays.
    std::string prefix = dir.Path() + "/";
    std::string name = prefix + std::string(259 - prefix.size() - 4, 'n') + ".wav";
    ASSERT_EQ(name.size(), 259u);
    testsupport::WriteFile(name,
                           testsupport::MakeWav(kRate, 2, 16, testsupport::Ramp16(kFrames, 2)));
    EXPECT_GT(VLW_PlaySound_cs(engine, name.c_str()), 0) << VLW_GetLastError();
    std::string longer = prefix + std::string(260 - prefix.size() - 4, 'n') + ".wav";
    testsupport::WriteFile(longer,
                           testsupport::MakeWav(kRate, 2, 16, testsupport::Ramp16(kFrames, 2)));
    EXPECT_EQ(VLW_PlaySound_cs(engine, longer.c_str()), -1);
}

TEST_F(OfflineHost, RenderNeedsTheOfflineDeviceAndADeviceNameIsKnown) {
    EXPECT_EQ(std::string(VLW_GetDeviceName(engine)), "offline:" + out);
    EXPECT_EQ(VLW_RenderBlocks(engine, -1), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Invalid block count: -1");
    EXPECT_EQ(VLW_RenderBlocks(engine, 0), 0);
}

// Only the running engine's handle is taken: null, a foreign pointer and the
// handle of a finished engine fail alike, in every call.
TEST_F(OfflineHost, CallsRefuseAnyHandleButTheRunningEngine) {
    int foreign = 0;
    VLW_Engine* finished = engine;
    VLW_Finish(engine);
    engine = nullptr;
    for (VLW_Engine* handle :
         {static_cast<VLW_Engine*>(nullptr), reinterpret_cast<VLW_Engine*>(&foreign), finished}) {
        EXPECT_EQ(VLW_PlaySound_cs(handle, "x.wav"), -1);
        EXPECT_STREQ(VLW_GetLastError(), "Invalid engine handle");
        EXPECT_EQ(VLW_PlaySound(handle, 5, "x.wav"), -1);
        EXPECT_EQ(VLW_SeekSound(handle, 3, 0, 1), -1);
        EXPECT_EQ(VLW_AddLoopInfo(handle, 3, 1, 0, 1), -1);
        EXPECT_EQ(VLW_PauseSound(handle, 3), -1);
        EXPECT_EQ(VLW_ResumeSound(handle, 3), -1);
        EXPECT_EQ(VLW_SetVolume(handle, 3, 1.0f), -1);
        EXPECT_EQ(VLW_SetFade(handle, 3, 10, 0.0f, 1.0f), -1);
        EXPECT_EQ(VLW_StopSound(handle, 3), -1);
        EXPECT_EQ(VLW_GetSoundState(handle, 3), VLW_SOUND_NONE);
        EXPECT_EQ(VLW_TellSound(handle, 3), -1);
        EXPECT_EQ(VLW_RenderBlocks(handle, 1), -1);
        EXPECT_STREQ(VLW_GetDeviceName(handle), "");
        EXPECT_EQ(VLW_GetOutputPeak(handle, 0), 0.0f);
        EXPECT_STREQ(VLW_GetLastError(), "Invalid engine handle");
        VLW_Finish(handle);
        EXPECT_STREQ(VLW_GetLastError(), "Invalid engine handle");
    }
    // A new engine takes calls again; the old handle stays refused unless it is
    // the same address.
    engine = VLW_Initialize(kRate, 2, 16, 50);
    ASSERT_NE(engine, nullptr) << VLW_GetLastError();
    EXPECT_EQ(VLW_RenderBlocks(engine, 1), 1);
}

// The offline file on a disk that fills: the render fails with the system's
// reason and the file keeps a valid header over its whole blocks.
#ifdef _WIN32
TEST_F(OfflineHost, FullDiskFailsTheRenderAndKeepsWholeBlocks) {
    GTEST_SKIP() << "Linux only: fills the disk through the file-size limit (RLIMIT_FSIZE)";
}
#else
TEST_F(OfflineHost, FullDiskFailsTheRenderAndKeepsWholeBlocks) {
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
    struct rlimit small = before;
    small.rlim_cur = 44 + kBlock * 3 + kBlock / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int32_t result = VLW_RenderBlocks(engine, 10);
    const std::string error = VLW_GetLastError();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, "Cannot write offline output file '" + out + "': File too large");
    Expect(Silence());
    Expect(Silence());
    Expect(Silence());
    CheckFile();  // three whole blocks and a header that covers them
    EXPECT_EQ(testsupport::ReadFile(out).size(), 44u + 3 * kBlock);
}
#endif

TEST(Host, InitializeRefusesWhatItCannotPlayAndASecondEngine) {
    TempDir dir;
    setenv("VELMORA_DEVICE", ("offline:" + dir.File("o.wav")).c_str(), 1);
    struct Case {
        uint32_t rate;
        uint8_t channels, bits;
        int32_t length;
    } refused[] = {{44100, 2, 24, 50},
                   {44100, 3, 16, 50},
                   {44100, 0, 16, 50},
                   {0, 2, 16, 50},
                   {44100, 2, 16, 0},
                   {44100, 2, 16, -3},
                   {44100, 2, 16, -(64 * 1024 * 1024 + 4)},
                   {192000, 2, 16, 2000000000},
                   {768001, 2, 16, 50},
                   {4294967295u, 1, 8, 50},
                   {44100, 2, 16, 10001},
                   {1, 1, 8, -11},
                   {8000, 1, 8, -(64 * 1024 * 1024)}};
    for (const Case& c : refused) {
        EXPECT_EQ(VLW_Initialize(c.rate, c.channels, c.bits, c.length), nullptr)
            << c.rate << " " << c.length;
        EXPECT_STRNE(VLW_GetLastError(), "");
    }
    VLW_Engine* first = VLW_Initialize(8000, 1, 8, 10000);  // the longest block taken
    ASSERT_NE(first, nullptr) << VLW_GetLastError();
    EXPECT_EQ(VLW_Initialize(44100, 2, 16, 50), nullptr);
    EXPECT_STRNE(VLW_GetLastError(), "");
    VLW_Finish(first);
    // A new engine after finishing works, and ids keep rising.
    VLW_Engine* again = VLW_Initialize(22050, 1, 8, -1001);  // rounded down to whole frames
    ASSERT_NE(again, nullptr) << VLW_GetLastError();
    std::string path = dir.File("s.wav");
    testsupport::WriteFile(path, testsupport::MakeWav(22050, 1, 8, testsupport::Ramp8(100, 1)));
    EXPECT_GT(VLW_PlaySound_cs(again, path.c_str()), 4);
    VLW_Finish(again);
    unsetenv("VELMORA_DEVICE");
}

// Plays a generated 44.1 kHz stereo sound of frames on a real-time device
// until it ends; returns how long that took.
std::chrono::steady_clock::duration PlayToTheEnd(const char* device, uint32_t frames) {
    TempDir dir;
    setenv("VELMORA_DEVICE", device, 1);
    VLW_Engine* engine = VLW_Initialize(44100, 2, 16, 20);
    unsetenv("VELMORA_DEVICE");
    EXPECT_NE(engine, nullptr) << VLW_GetLastError();
    if (!engine) return {};
    EXPECT_STREQ(VLW_GetDeviceName(engine), device);
    std::string path = dir.File("sound.wav");
    testsupport::WriteFile(path,
                           testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(frames, 2)));
    auto start = std::chrono::steady_clock::now();
    int32_t id = VLW_PlaySound_cs(engine, path.c_str());
    EXPECT_GT(id, 0);
    while (VLW_GetSoundState(engine, id) != VLW_SOUND_NONE &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_NONE);
    VLW_Finish(engine);
    return elapsed;
}

TEST(Host, NullDeviceKeepsRealTime) {
    // Its 500 ms can only have been consumed in real time, less the two queued blocks.
    EXPECT_GE(PlayToTheEnd("null", 22050), std::chrono::milliseconds(500 - 3 * 20));
}

#ifdef _WIN32
TEST(Host, AlsaThroughItsNullPlugin) { GTEST_SKIP() << "Linux only: ALSA"; }
// Wine's winmm plays into ALSA's null PCM here, faster than real time.
TEST(Host, WaveOutPlaysASoundToItsEnd) { PlayToTheEnd("waveout", 4410); }
#else
TEST(Host, AlsaThroughItsNullPlugin) { PlayToTheEnd("alsa:null", 4410); }
#endif

TEST(Host, DefaultDeviceFallsBackToNullWithoutASoundCard) {
    unsetenv("VELMORA_DEVICE");
    VLW_Engine* engine = VLW_Initialize(44100, 2, 16, 20);
    ASSERT_NE(engine, nullptr) << VLW_GetLastError();
    std::string name = VLW_GetDeviceName(engine);
    EXPECT_TRUE(name == "null" || name == "alsa:default" || name == "waveout") << name;
    VLW_Finish(engine);
}

TEST(Host, BadDeviceSpecsFailInitialize) {
    for (const char* spec : {"alsa:no-such-pcm-here", "bogus", "offline:"}) {
        setenv("VELMORA_DEVICE", spec, 1);
        EXPECT_EQ(VLW_Initialize(44100, 2, 16, 50), nullptr) << spec;
        EXPECT_STRNE(VLW_GetLastError(), "") << spec;
    }
    // An offline file that cannot be made, and a FIFO, which would wait for a
    // reader and cannot take the header, fail at once with the reason.
    TempDir dir;
    const std::string lost = dir.File("no/such/dir/out.wav");
    testsupport::Fifo fifo(dir, "fifo.wav");
    ASSERT_NE(fifo.Path(), "");
#ifdef _WIN32
    // Windows words the missing folder its own way; the pipe is refused
    // before a byte is written to it.
    const char* lostReason = "";
    const char* fifoReason = "Not a regular file";
#else
    const char* lostReason = "No such file or directory";
    const char* fifoReason = "No such device or address";
#endif
    struct Case {
        std::string path, reason;
    } failing[] = {{lost, lostReason}, {fifo.Path(), fifoReason}};
    for (const Case& c : failing) {
        setenv("VELMORA_DEVICE", ("offline:" + c.path).c_str(), 1);
        EXPECT_EQ(VLW_Initialize(44100, 2, 16, 50), nullptr) << c.path;
        const std::string error = VLW_GetLastError();
        const std::string said = "Cannot create offline output file '" + c.path + "': ";
        if (c.reason.empty()) {
            EXPECT_EQ(error.rfind(said, 0), 0u) << error;
            EXPECT_GT(error.size(), said.size()) << error;
        } else {
            EXPECT_EQ(error, said + c.reason);
        }
    }
    unsetenv("VELMORA_DEVICE");
}

// Every command from the host thread while the audio thread mixes in real
// time; ThreadSanitizer watches the run.
TEST(Host, CommandsWhileTheAudioThreadMixes) {
    TempDir dir;
    setenv("VELMORA_DEVICE", "null", 1);
    VLW_Engine* engine = VLW_Initialize(44100, 2, 16, 5);
    ASSERT_NE(engine, nullptr) << VLW_GetLastError();
    std::string wav = dir.File("w.wav"), ogg = dir.File("o.ogg");
    testsupport::WriteFile(wav, testsupport::MakeWav(22050, 1, 16, testsupport::Ramp16(2205, 1)));
    testsupport::WriteOgg(ogg, 44100, 2, testsupport::Sine(44100, 2, 4410, 330.0));
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    for (int round = 0; round < 400 && std::chrono::steady_clock::now() < until; ++round) {
        int32_t a = VLW_PlaySound_cs(engine, wav.c_str());
        int32_t b = VLW_PlaySound_cs(engine, ogg.c_str());
        for (int32_t id : {a, b}) {
            VLW_SetVolume(engine, id, 0.7f);
            VLW_SetFade(engine, id, 30, 0.0f, 1.0f);
            VLW_AddLoopInfo(engine, id, VLW_LOOP_TO_END, 0, 1);
            VLW_SeekSound(engine, id, 20, 1);
            VLW_PauseSound(engine, id);
            VLW_ResumeSound(engine, id);
            VLW_TellSound(engine, id);
            VLW_GetSoundState(engine, id);
            VLW_GetOutputPeak(engine, 0);
            if (round % 4 != 0) VLW_StopSound(engine, id);
        }
    }
    VLW_Finish(engine);
    unsetenv("VELMORA_DEVICE");
}

}  // namespace
