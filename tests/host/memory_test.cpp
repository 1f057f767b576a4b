// Sounds from memory and samples decoded once, through the interface on the
// offline device: every way of starting a sound renders the same bytes and
// reports the same positions as the sound from its file, under the same
// commands, in both modes; and the calls' refusals.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "velmora.h"

namespace {

using testsupport::Bytes;
using testsupport::TempDir;

// How a scene starts its sounds.
enum class Start { File, MemoryTyped, MemorySniffed, SampleFromFile, SampleFromMemory };

struct Fixture {
    const char* name;  // with its extension
    Bytes bytes;
    bool samples = true;  // its samples play as its file under this scene's commands
};

// Everything a host can observe of a scene: the output and each answer.
struct Observed {
    Bytes output;
    std::vector<int32_t> answers;
};

class MemoryHost : public ::testing::Test {
protected:
    void StartEngine(int32_t quality, uint8_t channels = 2, uint8_t bits = 16) {
        out = dir.File("out.wav");
        setenv("VELMORA_DEVICE", ("offline:" + out).c_str(), 1);
        engine = VLW_Initialize(44100, channels, bits, 50);
        ASSERT_NE(engine, nullptr) << VLW_GetLastError();
        ASSERT_EQ(VLW_SetQuality(engine, quality), 0);
    }
    void TearDown() override {
        if (engine) VLW_Finish(engine);
        unsetenv("VELMORA_DEVICE");
    }
    Bytes Finish() {
        VLW_Finish(engine);
        engine = nullptr;
        return testsupport::ReadWav(out).data;
    }
    std::string Path(const Fixture& f) {
        const std::string path = dir.File(f.name);
        testsupport::WriteFile(path, f.bytes);
        return path;
    }
    static std::string Type(const Fixture& f) {
        return std::filesystem::path(f.name).extension().string();
    }

    // Starts one sound of the scene's fixture, written at path: the sample,
    // when one is used, is loaded before the first sound and is never freed here.
    int32_t Begin(Start how, const Fixture& f, const std::string& path) {
        switch (how) {
            case Start::File:
                return VLW_PlaySound_cs(engine, path.c_str());
            case Start::MemoryTyped: {
                Bytes copy = f.bytes;  // overwritten below: the engine keeps its own
                const int32_t id = VLW_PlaySoundMemory(engine, copy.data(), uint32_t(copy.size()),
                                                       Type(f).c_str());
                std::fill(copy.begin(), copy.end(), uint8_t{0x5A});
                return id;
            }
            case Start::MemorySniffed:
                return VLW_PlaySoundMemory(engine, f.bytes.data(), uint32_t(f.bytes.size()),
                                           nullptr);
            case Start::SampleFromFile:
                if (sample == 0) {
                    sample = VLW_LoadSample(engine, path.c_str());
                    // The sample never reads its file again.
                    std::filesystem::remove(path);
                }
                return VLW_PlaySample(engine, sample);
            case Start::SampleFromMemory:
                if (sample == 0) {
                    sample = VLW_LoadSampleMemory(engine, f.bytes.data(), uint32_t(f.bytes.size()),
                                                  nullptr);
                }
                return VLW_PlaySample(engine, sample);
        }
        return -1;
    }

    // Two sounds of the fixture under every command that moves a position,
    // with a loop, a fade and a pause; each answer is recorded.
    Observed Scene(Start how, const Fixture& f, int32_t quality) {
        Observed seen;
        StartEngine(quality);
        sample = 0;
        // Written once: a file being played cannot be written over on Windows.
        const std::string path = Path(f);
        const int32_t a = Begin(how, f, path);
        EXPECT_GT(a, 0) << VLW_GetLastError();
        VLW_SoundInfo info{};
        seen.answers.push_back(VLW_GetSoundInfo(engine, a, &info));
        seen.answers.insert(seen.answers.end(), {int32_t(info.sampleRate), info.channels,
                                                 info.bitsPerSample, info.durationMs});
        const auto render = [&](int32_t blocks) {
            EXPECT_EQ(VLW_RenderBlocks(engine, blocks), blocks);
            seen.answers.push_back(VLW_TellSound(engine, a));
            seen.answers.push_back(VLW_GetSoundState(engine, a));
        };
        render(3);
        const int32_t b = Begin(how, f, path);
        EXPECT_GT(b, 0) << VLW_GetLastError();
        VLW_SetVolume(engine, b, 0.5f);
        seen.answers.push_back(VLW_AddLoopInfo(engine, a, 300, 70, 2));
        render(7);
        VLW_SeekSound(engine, a, 45, 0);
        render(2);
        VLW_SetFade(engine, a, 230, 1.0f, 0.25f);
        VLW_SeekSound(engine, b, 333, 1);
        render(3);
        VLW_PauseSound(engine, a);
        render(1);
        VLW_ResumeSound(engine, a);
        seen.answers.push_back(VLW_AddLoopInfo(engine, b, VLW_LOOP_TO_END, 100, 1));
        render(8);
        seen.answers.push_back(VLW_TellSound(engine, b));
        VLW_SeekSound(engine, a, 100000, 1);  // past the end: it ends
        VLW_SeekSound(engine, b, -20, 1);
        render(30);
        seen.answers.push_back(VLW_GetSoundState(engine, b));
        seen.output = Finish();
        return seen;
    }

    TempDir dir;
    std::string out;
    VLW_Engine* engine = nullptr;
    int32_t sample = 0;
};

std::vector<Fixture> Fixtures(const TempDir& dir) {
    std::vector<Fixture> fixtures;
    fixtures.push_back(
        {"stereo16.wav", testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(30000, 2))});
    fixtures.push_back(
        {"mono8.wav", testsupport::MakeWav(22050, 1, 8, testsupport::Ramp8(17000, 1))});
    const struct {
        const char* name;
        uint32_t rate;
        uint16_t channels;
        uint32_t frames;
    } oggs[] = {{"mono22.ogg", 22050, 1, 15000}, {"stereo48.oga", 48000, 2, 40000}};
    for (const auto& o : oggs) {
        const std::string path = dir.File(std::string("made-") + o.name);
        testsupport::WriteOgg(path, o.rate, o.channels,
                              testsupport::Sine(o.rate, o.channels, o.frames, 440.0));
        fixtures.push_back({o.name, testsupport::ReadFile(path)});
    }
    // The decoding readers' formats, made from a WAVE by Debian's encoders.
    // Opus and MP3 decoders restart from a pre-roll after a seek, so their
    // files seek close to, not exactly onto, their samples' straight decode.
    const std::string wav = dir.File("made-source.wav");
    testsupport::WriteFile(wav, testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(30000, 2)));
    const struct {
        const char* name;
        const char* encode;  // the command's start; the input and output follow
        bool samples;
    } encoded[] = {{"s24.wav", "sox {in} -b 24", true},
                   {"a.flac", "flac -s -f {in} -o", true},
                   {"a.opus", "opusenc --quiet {in}", false},
                   {"a.mp3", "lame --quiet {in}", false}};
    for (const auto& e : encoded) {
        const std::string path = dir.File(std::string("made-") + e.name);
        std::string command = e.encode;
        command.replace(command.find("{in}"), 4, "'" + wav + "'");
        EXPECT_TRUE(testsupport::Run(command + " '" + path + "'")) << command;
        fixtures.push_back({e.name, testsupport::ReadFile(path), e.samples});
    }
    return fixtures;
}

TEST_F(MemoryHost, EveryStartPlaysAsTheFileDoesInBothModes) {
    const Start starts[] = {Start::MemoryTyped, Start::MemorySniffed, Start::SampleFromFile,
                            Start::SampleFromMemory};
    for (const Fixture& f : Fixtures(dir)) {
        for (int32_t quality : {VLW_QUALITY_EXACT, VLW_QUALITY_HIGH}) {
            const Observed file = Scene(Start::File, f, quality);
            ASSERT_GT(file.output.size(), 0u);
            for (Start how : starts) {
                const bool fromSample =
                    how == Start::SampleFromFile || how == Start::SampleFromMemory;
                if (fromSample && !f.samples) continue;
                SCOPED_TRACE(std::string(f.name) + " quality " + std::to_string(quality) +
                             " start " + std::to_string(int(how)));
                const Observed other = Scene(how, f, quality);
                EXPECT_EQ(other.answers, file.answers);
                EXPECT_TRUE(other.output == file.output) << "the rendered bytes differ";
            }
        }
    }
}

Bytes Wav24() {
    return testsupport::MakeRiff({[] {
                                      Bytes chunk;
                                      testsupport::PutChunk(chunk, "fmt ",
                                                            testsupport::FmtBody(44100, 1, 24));
                                      return chunk;
                                  }(),
                                  [] {
                                      Bytes chunk;
                                      testsupport::PutChunk(chunk, "data", Bytes(300, 1));
                                      return chunk;
                                  }()});
}

TEST_F(MemoryHost, RefusalsSayWhy) {
    StartEngine(VLW_QUALITY_EXACT);
    const Bytes wav = testsupport::MakeWav(44100, 1, 16, Bytes(400, 0));
    const Bytes junk(64, 0x33);
    const Bytes wide = Wav24();
#ifdef VELMORA_HAVE_DECODERS
    const std::string played = " (WAVE, Ogg Vorbis, MP3, Opus and FLAC are played)";
#else
    const std::string played = " (WAVE and Ogg Vorbis are played)";
#endif
    struct Case {
        const Bytes* data;
        uint32_t size;
        const char* type;
        int32_t result;
        std::string message;
    };
    const Case cases[] = {
        {nullptr, 10, ".wav", -1, "Invalid memory image: no data"},
        {&wav, 0, ".wav", -1, "Invalid memory image: no data"},
        {&wav, 400, ".aiff", 0, "No reader for '.aiff' files" + played},
        {&wav, 400, "AIFF", 0, "No reader for '.aiff' files" + played},
        {&junk, 64, nullptr, 0, "No reader recognises the data" + played},
        {&junk, 64, "", 0, "No reader recognises the data" + played},
        {&junk, 64, ".WAV", -1, " Invalid Wave File : not a RIFF WAVE file"},
        {&wav, 20, nullptr, -1, "not enough data in stream"},  // cut in its fmt chunk, as a file
#ifndef VELMORA_HAVE_DECODERS
        // Where libsndfile is built in, it plays.
        {&wide, uint32_t(wide.size()), nullptr, -1,
         " Invalid Wave File _: 24-bit samples; 8 and 16 bits are played"},
#endif
        {&junk, 64, ".ogg", -1, "Opening as a Ogg-Vorbis File: memory image: not an Ogg file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const void* data = c.data ? c.data->data() : nullptr;
        EXPECT_EQ(VLW_PlaySoundMemory(engine, data, c.size, c.type), c.result);
        EXPECT_EQ(VLW_GetLastError(), c.message);
        EXPECT_EQ(VLW_LoadSampleMemory(engine, data, c.size, c.type), c.result);
        EXPECT_EQ(VLW_GetLastError(), c.message);
    }
    const std::string longType(300, 'w');
    EXPECT_EQ(VLW_PlaySoundMemory(engine, wav.data(), 400, longType.c_str()), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Invalid sound type");

    const std::string missing = dir.File("missing.wav");
    EXPECT_EQ(VLW_LoadSample(engine, missing.c_str()), -1);
    EXPECT_EQ(VLW_GetLastError(),
              "Cannot open or create file '" + missing + "': No such file or directory");
    EXPECT_EQ(VLW_LoadSample(engine, "x.aiff"), 0);
    EXPECT_EQ(VLW_GetLastError(), "No reader for '.aiff' files" + played);
    EXPECT_EQ(VLW_LoadSample(engine, ""), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Invalid file name");
    EXPECT_EQ(VLW_LoadSample(engine, nullptr), -1);
    for (int32_t id : {0, -1, 1, 77}) {
        EXPECT_EQ(VLW_PlaySample(engine, id), -1);
        EXPECT_STREQ(VLW_GetLastError(), "Invalid Sample-Id");
        EXPECT_EQ(VLW_FreeSample(engine, id), -1);
        EXPECT_STREQ(VLW_GetLastError(), "Invalid Sample-Id");
    }
    EXPECT_EQ(VLW_PlaySoundMemory(nullptr, wav.data(), 400, nullptr), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Invalid engine handle");
    EXPECT_EQ(VLW_LoadSample(nullptr, "a.wav"), -1);
    EXPECT_EQ(VLW_PlaySample(nullptr, 1), -1);
    EXPECT_EQ(VLW_FreeSample(nullptr, 1), -1);
    EXPECT_STREQ(VLW_GetLastError(), "Invalid engine handle");
}

// A freed sample's id is gone at once, but the sounds playing it play on to
// their end as if it had not been freed.
TEST_F(MemoryHost, FreeingAPlayingSampleLetsItsSoundsPlayOn) {
    const Bytes wav = testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(20000, 2));
    Bytes kept;
    for (bool free : {false, true}) {
        StartEngine(VLW_QUALITY_EXACT);
        const int32_t s = VLW_LoadSampleMemory(engine, wav.data(), uint32_t(wav.size()), ".wav");
        ASSERT_GT(s, 0) << VLW_GetLastError();
        const int32_t id = VLW_PlaySample(engine, s);
        ASSERT_GT(id, 0);
        ASSERT_EQ(VLW_RenderBlocks(engine, 2), 2);
        if (free) {
            EXPECT_EQ(VLW_FreeSample(engine, s), 0);
            EXPECT_EQ(VLW_PlaySample(engine, s), -1);
            EXPECT_EQ(VLW_FreeSample(engine, s), -1);
            EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_PLAYING);
            // A later sample gets a new id, not the freed one.
            EXPECT_GT(VLW_LoadSampleMemory(engine, wav.data(), uint32_t(wav.size()), nullptr), s);
        }
        ASSERT_EQ(VLW_RenderBlocks(engine, 12), 12);
        EXPECT_EQ(VLW_GetSoundState(engine, id), VLW_SOUND_NONE);
        if (!free) {
            kept = Finish();
        } else {
            EXPECT_TRUE(Finish() == kept);
        }
    }
}

// A sound that would take more than 128 MiB as a sample is refused, and its
// file is let go.
TEST_F(MemoryHost, ASampleAboveItsBoundIsRefused) {
    StartEngine(VLW_QUALITY_EXACT);
    const std::string path = dir.File("long.wav");
    const uint64_t bytes = 128ull * 1024 * 1024 + 4;
    Bytes header = testsupport::MakeWav(48000, 2, 16, {});
    header[40] = uint8_t(bytes), header[41] = uint8_t(bytes >> 8);
    header[42] = uint8_t(bytes >> 16), header[43] = uint8_t(bytes >> 24);
    testsupport::WriteFile(path, header);
    std::filesystem::resize_file(path, header.size() + bytes);  // sparse: reads zeros
    EXPECT_EQ(VLW_LoadSample(engine, path.c_str()), -1);
    EXPECT_EQ(VLW_GetLastError(), "Cannot load sample: " + path + ": it takes more than 128 MiB");
    std::filesystem::remove(path);  // not held open (on Windows, this would fail)
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
