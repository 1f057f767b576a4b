// Through the whole engine: a FLAC or MP3 sound renders byte for byte as the
// reference decoder's WAVE of it does, in both modes, at its own rate and
// converted to another.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
                EXPECT_TRUE(decoded == Render(dir, dir.File(reference), rate, quality));
            }
        }
    }
}

}  // namespace
