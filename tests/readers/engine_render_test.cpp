// Through the whole engine: a FLAC or MP3 sound renders byte for byte as the
// reference decoder's WAVE of it does (MP3 on the 32-bit DLL within a step),
// in both modes, at its own rate and converted to another.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "readers/mp3_steps.h"
#include "support/fixtures.h"
#include "support/source_fixtures.h"
#include "velmora/engine.h"
#include "velmora/mixer.h"
#include "velmora/readers.h"

namespace {

using testsupport::Bytes;

Bytes Render(const testsupport::TempDir& dir, const std::string& sound, uint32_t rate,
             int32_t quality) {
    const std::string out = dir.File("out.wav");
    setenv("VELMORA_DEVICE", ("offline:" + out).c_str(), 1);
    Velmora_Engine engine(rate, 2, 16, 20);
    engine.SetQuality(quality);
    const int32_t id = engine.PlaySound(sound);
    EXPECT_GT(id, 0) << sound;
    engine.SetVolume(id, 0.8f);
    EXPECT_EQ(engine.RenderBlocks(60), 60);
    engine.Finish();
    unsetenv("VELMORA_DEVICE");
    return testsupport::ReadWav(out).data;
}

// Readies the readers; returns the shell prefix that runs a command in dir,
// where Debian's encoders make the fixtures.
std::string ReadyIn(const testsupport::TempDir& dir) {
    CreateSharedError();
    RegisterReaders();
    return "cd '" + dir.Path() + "' && ";
}

TEST(DecodedRender, SoundsRenderAsTheReferenceDecodersWaveOfThem) {
    testsupport::TempDir dir;
    const std::string in = ReadyIn(dir);
    ASSERT_TRUE(
        testsupport::Run(in +
                         "sox -n -r 22050 -c 2 -b 16 t.wav synth 1 sine 440 sine 660 gain -3 && "
                         "flac -s -f -o t.flac t.wav && flac -d -s -f -o flac-ref.wav t.flac && "
                         "lame --quiet t.wav t.mp3 && mpg123 -q -w mp3-ref.wav t.mp3"));
    for (const char* sound : {"t.flac", "t.mp3"}) {
        const std::string reference =
            std::string(sound) == "t.flac" ? "flac-ref.wav" : "mp3-ref.wav";
        for (uint32_t rate : {22050u, 44100u}) {
            for (int32_t quality : {kQualityExact, kQualityHigh}) {
                SCOPED_TRACE(std::string(sound) + " at " + std::to_string(rate) + " quality " +
                             std::to_string(quality));
                const Bytes decoded = Render(dir, dir.File(sound), rate, quality);
                EXPECT_NE(decoded, Bytes(decoded.size(), 0)) << "the sound is heard";
                EXPECT_TRUE(testsupport::Within(decoded,
                                                Render(dir, dir.File(reference), rate, quality), 16,
                                                testsupport::StepsOff(sound)));
            }
        }
    }
}

// How a sound is started in RenderStarted.
enum class Start { File, Memory, Sample };

// What a host sees of a scene: the output and the answers it was given.
struct Observed {
    Bytes output;
    std::vector<int32_t> answers;
};

// Starts the sound as asked on a 44.1 kHz stereo 16-bit engine, lets drive
// command it (drive(engine, id, answers)), and returns what was seen.
template <typename Drive>
Observed RenderStarted(const testsupport::TempDir& dir, const std::string& path, Start start,
                       int32_t quality, Drive drive) {
    const std::string out = dir.File("out.wav");
    setenv("VELMORA_DEVICE", ("offline:" + out).c_str(), 1);
    Velmora_Engine engine(44100, 2, 16, 20);
    engine.SetQuality(quality);
    const auto image = std::make_shared<const std::vector<uint8_t>>(testsupport::ReadFile(path));
    int32_t id = 0;
    if (start == Start::File) id = engine.PlaySound(path);
    if (start == Start::Memory) id = engine.PlaySoundMemory(image, "");
    if (start == Start::Sample) id = engine.PlaySample(engine.LoadSample(path));
    EXPECT_GT(id, 0) << path;
    Observed seen;
    drive(engine, id, seen.answers);
    engine.Finish();
    unsetenv("VELMORA_DEVICE");
    seen.output = testsupport::ReadWav(out).data;
    return seen;
}

Bytes RenderStarted(const testsupport::TempDir& dir, const std::string& path, Start start,
                    int32_t quality, bool loop) {
    return RenderStarted(dir, path, start, quality,
                         [loop](Velmora_Engine& engine, int32_t id, std::vector<int32_t>&) {
                             if (loop) engine.AddLoopInfo(id, 0x7FFFFFFF, 0, 1);
                             engine.SetVolume(id, 0.8f);
                             EXPECT_EQ(engine.RenderBlocks(80), 80);
                         })
        .output;
}

// The decoded formats from memory (typed by their first bytes) and from a
// sample decoded once render as from their files, loop included, in the mode
// in force when the sample is loaded. MP3 without the loop: after a seek back
// libmpg123 decodes some frames a step unlike a fresh start, so a looping
// file differs there from its sample, which repeats its first pass.
TEST(DecodedRender, FromMemoryAndFromASampleAsFromTheFile) {
    testsupport::TempDir dir;
    const std::string in = ReadyIn(dir);
    ASSERT_TRUE(testsupport::Run(
        in +
        "sox -n -r 22050 -c 2 -b 16 t.wav synth 0.6 sine 440 sine 660 gain -3 && "
        "sox t.wav -b 24 t24.wav && flac -s -f -o t.flac t.wav && lame --quiet t.wav t.mp3 && "
        "sox t.wav -r 48000 t48.wav && opusenc --quiet t48.wav t.opus"));
    for (const char* sound : {"t24.wav", "t.flac", "t.mp3", "t.opus"}) {
        for (int32_t quality : {kQualityExact, kQualityHigh}) {
            SCOPED_TRACE(std::string(sound) + " quality " + std::to_string(quality));
            const std::string path = dir.File(sound);
            const bool loop = std::string(sound) != "t.mp3";
            const Bytes file = RenderStarted(dir, path, Start::File, quality, loop);
            EXPECT_NE(file, Bytes(file.size(), 0)) << "the sound is heard";
            EXPECT_TRUE(file == RenderStarted(dir, path, Start::Memory, quality, loop));
            EXPECT_TRUE(file == RenderStarted(dir, path, Start::Sample, quality, loop));
        }
    }
}

// Every WAVE form libsndfile reads, and the other decoded formats, from a
// sample and from memory seek, tell, loop and end as from the file: seeks from
// the start and from the position, before the first frame and past the end,
// loops whose ends fall between frames, at rates whose milliseconds are not
// whole frames (the sample once counted a decoded WAVE file's positions in
// stored bytes, and the decoded formats' seeks from the position not at all).
TEST(DecodedRender, SamplesSeekTellAndLoopAsTheirFiles) {
    testsupport::TempDir dir;
    const std::string in = ReadyIn(dir);
    ASSERT_TRUE(testsupport::Run(
        in +
        "sox -n -r 22050 -c 2 -b 16 t.wav synth 0.7 sine 440 sine 660 gain -3 && "
        "sox -n -r 11025 -c 6 -b 16 six.wav synth 0.7 sine 300 sine 500 sine 700 sine 900 "
        "sine 1100 sine 1300 gain -6 && sox t.wav -r 48000 t48.wav"));
    const struct {
        const char* name;
        const char* make;  // from t.wav (22.05 kHz stereo), six.wav or t48.wav
        // Lossy decoders start again from a pre-roll after a seek, so what the
        // file plays there is near, not equal, to the sample's straight decode.
        bool sameBytes = true;
    } forms[] = {
        {"s24.wav", "sox t.wav -b 24 s24.wav"},
        {"s32-mono.wav", "sox t.wav -c 1 -e signed -b 32 s32-mono.wav"},
        {"f32.wav", "sox t.wav -e floating-point -b 32 f32.wav"},
        {"f64.wav", "sox t.wav -r 11025 -e floating-point -b 64 f64.wav"},
        {"alaw.wav", "sox t.wav -e a-law alaw.wav"},
        {"ulaw.wav", "sox t.wav -c 1 -e u-law ulaw.wav"},
        {"ima.wav", "sox t.wav -e ima-adpcm ima.wav"},
        {"ms.wav", "sox t.wav -e ms-adpcm ms.wav"},
        {"rf64.wav", "ffmpeg -v error -i t.wav -c:a pcm_s24le -rf64 always rf64.wav"},
        {"bw64.wav",
         "ffmpeg -v error -i t.wav -rf64 always -f wav bw64.wav && printf BW64 | "
         "dd of=bw64.wav conv=notrunc status=none"},
        {"six.wav", "true"},
        {"six24.wav", "sox six.wav -b 24 six24.wav"},
        {"t.flac", "flac -s -f -o t.flac t.wav"},
        {"t.opus", "opusenc --quiet t48.wav t.opus", false},
        {"opus.ogg", "cp t.opus opus.ogg", false},
        {"t.mp3", "lame --quiet t.wav t.mp3", false},
    };
    const auto scene = [](Velmora_Engine& engine, int32_t id, std::vector<int32_t>& answers) {
        const auto render = [&](int32_t blocks) {
            EXPECT_EQ(engine.RenderBlocks(blocks), blocks);
            answers.push_back(engine.TellSound(id));
            answers.push_back(engine.GetSoundState(id));
        };
        render(1);
        answers.push_back(engine.AddLoopInfo(id, 301, 71, 2));
        render(3);
        for (const auto& [position, fromStart] :
             {std::pair{47, true}, {33, false}, {-1000, false}, {-17, true}, {203, false}}) {
            engine.SeekSound(id, position, fromStart);
            answers.push_back(engine.TellSound(id));
            render(2);
        }
        render(12);
        engine.SeekSound(id, 100000, false);  // past the end, then the loop's last jump
        render(20);
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        ASSERT_TRUE(testsupport::Run(in + form.make));
        const std::string path = dir.File(form.name);
        for (int32_t quality : {kQualityExact, kQualityHigh}) {
            const Observed file = RenderStarted(dir, path, Start::File, quality, scene);
            EXPECT_NE(file.output, Bytes(file.output.size(), 0)) << "the sound is heard";
            for (Start start : {Start::Memory, Start::Sample}) {
                SCOPED_TRACE("quality " + std::to_string(quality) + " start " +
                             std::to_string(int(start)));
                const Observed other = RenderStarted(dir, path, start, quality, scene);
                EXPECT_EQ(other.answers, file.answers);
                if (form.sameBytes || start == Start::Memory) {
                    EXPECT_TRUE(other.output == file.output) << "the rendered bytes differ";
                }
            }
        }
    }
}

}  // namespace
