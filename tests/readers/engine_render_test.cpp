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

TEST(DecodedRender, SoundsRenderAsTheReferenceDecodersWaveOfThem) {
    testsupport::TempDir dir;
    CreateSharedError();
    RegisterReaders();
    const std::string in = "cd '" + dir.Path() + "' && ";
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

Bytes RenderStarted(const testsupport::TempDir& dir, const std::string& path, Start start,
                    int32_t quality, bool loop) {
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
    if (loop) engine.AddLoopInfo(id, 0x7FFFFFFF, 0, 1);
    engine.SetVolume(id, 0.8f);
    EXPECT_EQ(engine.RenderBlocks(80), 80);
    engine.Finish();
    unsetenv("VELMORA_DEVICE");
    return testsupport::ReadWav(out).data;
}

// The decoded formats from memory (typed by their first bytes) and from a
// sample decoded once render as from their files, loop included, in the mode
// in force when the sample is loaded. MP3 without the loop: after a seek back
// libmpg123 decodes some frames a step unlike a fresh start, so a looping
// file differs there from its sample, which repeats its first pass.
TEST(DecodedRender, FromMemoryAndFromASampleAsFromTheFile) {
    testsupport::TempDir dir;
    CreateSharedError();
    RegisterReaders();
    const std::string in = "cd '" + dir.Path() + "' && ";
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

}  // namespace
