// Files written by common tools open and deliver the samples the tools' own
// decoder gives. Skipped where a tool is not installed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/source_fixtures.h"
#include "support/test_engine.h"
#include "velmora/filer.h"
#include "velmora/ogger.h"
#include "velmora/waver.h"

namespace {

using testsupport::Bytes;

// Has sox, ffmpeg and oggenc write sound files, reads them with the wave and Ogg readers, and
// compares the samples with sox's raw decoding of the same file. A shell command writes into the
// fixture's directory, a reader opens the result, ReadAll drains it and SoxDecode gives the
// expected bytes. Each test asks Missing first and skips itself when a program it needs is absent.
class ExternalFilesTest : public testsupport::SourcesTest {
protected:
    // The first of the programs that is not installed, or empty.
    static std::string Missing(std::initializer_list<const char*> programs) {
        for (const char* p : programs) {
            if (!testsupport::HaveProgram(p)) return p;
        }
        return "";
    }
    // The samples sox decodes from a file, as raw bytes in the given encoding.
    Bytes SoxDecode(const std::string& path, const std::string& encoding) {
        const std::string raw = path + ".raw";
        // -D turns off sox's dithering, whose noise would break a byte for byte comparison. The
        // encoding has to match the file's own, or sox would convert the samples.
        const std::string command =
            "sox -D '" + path + "' -t raw " + encoding + " '" + raw + "' 2>/dev/null";
        // EXPECT and not ASSERT, because gtest's ASSERT macros return void and this method returns
        // bytes. The callers check the size of the result before they rely on it.
        EXPECT_TRUE(testsupport::Run(command)) << command;
        return testsupport::ReadFile(raw);
    }
    static Bytes ReadAll(Velmora_Filer* s) {
        Bytes block(4410);
        Bytes all;
        // Appends just the bytes delivered: a block can come back short, and the rest of the
        // buffer then holds older samples.
        for (int32_t got; (got = s->Read(block.data(), 4410)) > 0;)
            all.insert(all.end(), block.begin(), block.begin() + got);
        return all;
    }
};

struct WaveCase {
    const char* what;
    std::string command;  // writes the file named by $OUT
    uint32_t rate;
    uint16_t channels, bits;
    const char* encoding;  // sox's raw output matching the file's samples
    bool listBeforeData;
};

class ExternalWaveTest : public ExternalFilesTest {
protected:
    void Check(const std::vector<WaveCase>& cases) {
        for (const WaveCase& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string path = dir.File("tool.wav");
            // OUT is set in the same shell that runs the command, so that "$OUT" in a case expands
            // to this path. The cases overwrite one file in turn, which is why ffmpeg gets -y.
            ASSERT_TRUE(testsupport::Run("OUT='" + path + "'; " + c.command)) << c.command;
            const Bytes file = testsupport::ReadFile(path);
            const std::string text(file.begin(), file.end());
            // find gives npos, the largest size_t, for a missing LIST, so a file without that
            // chunk compares as false.
            EXPECT_EQ(text.find("LIST") < text.find("data"), c.listBeforeData);

            auto* w = new Velmora_Waver();
            w->Open(path);
            EXPECT_EQ(w->GetRate(), c.rate);
            EXPECT_EQ(w->GetChannels(), c.channels);
            EXPECT_EQ(w->GetBitsPerSample(), c.bits);
            const Bytes expected = SoxDecode(path, c.encoding);
            // Without this, a failed sox run and a reader that delivers nothing would compare
            // equal.
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(ReadAll(w), expected);
            EXPECT_TRUE(w->IsEnd());
            delete w;
        }
    }
};

TEST_F(ExternalWaveTest, FilesWrittenBySox) {
    if (const std::string m = Missing({"sox"}); !m.empty())
        GTEST_SKIP() << m << " is not installed";
    Check({
        {"16-bit stereo", "sox -n -r 44100 -c 2 -b 16 \"$OUT\" synth 0.5 sine 440 sine 660 vol 0.5",
         44100, 2, 16, "-e signed -b 16", false},
        {"8-bit mono", "sox -n -r 11025 -c 1 -b 8 -e unsigned \"$OUT\" synth 0.3 sine 300", 11025,
         1, 8, "-e unsigned -b 8", false},
    });
}

TEST_F(ExternalWaveTest, FilesWrittenByFfmpegWithTheirListChunk) {
    if (const std::string m = Missing({"sox", "ffmpeg"}); !m.empty())
        GTEST_SKIP() << m << " is not installed";
    const std::string sine = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:";
    // The 8-bit case has 22050 * 0.5 = 11025 data bytes. RIFF pads an odd chunk with one byte,
    // which must not come out as a sample. Into a pipe, ffmpeg cannot go back to fill in the
    // sizes.
    Check({
        {"16-bit stereo", sine + "sample_rate=44100:duration=0.5 -ac 2 -c:a pcm_s16le \"$OUT\"",
         44100, 2, 16, "-e signed -b 16", true},
        {"8-bit mono, odd data size",
         sine + "sample_rate=22050:duration=0.5 -ac 1 -c:a pcm_u8 \"$OUT\"", 22050, 1, 8,
         "-e unsigned -b 8", true},
        {"to a pipe, sizes unknown",
         sine + "sample_rate=44100:duration=0.3 -ac 2 -c:a pcm_s16le -f wav - > \"$OUT\"", 44100, 2,
         16, "-e signed -b 16", true},
    });
}

TEST_F(ExternalFilesTest, OggFileOfOggencDecodesAsSoxDecodesIt) {
    if (const std::string m = Missing({"sox", "oggenc"}); !m.empty())
        GTEST_SKIP() << m << " is not installed";
    const std::string wav = dir.File("source.wav");
    const std::string ogg = dir.File("enc.ogg");
    ASSERT_TRUE(testsupport::Run("sox -n -r 44100 -c 2 -b 16 '" + wav +
                                 "' synth 1.2 sine 440 sine 550 vol 0.6"));
    ASSERT_TRUE(testsupport::Run("oggenc -Q -q 4 -o '" + ogg + "' '" + wav + "'"));
    testsupport::TestEngine engine(44100, 2, 16, 8820);
    auto* o = new Velmora_Ogger();
    o->Open(ogg);
    EXPECT_EQ(o->GetRate(), 44100u);
    EXPECT_EQ(o->GetChannels(), 2);
    const std::vector<int16_t> ours = testsupport::Samples16(ReadAll(o));
    const std::vector<int16_t> theirs = testsupport::Samples16(SoxDecode(ogg, "-e signed -b 16"));
    ASSERT_EQ(ours.size(), theirs.size());
    // 1.2 seconds in stereo: 44100 * 12 / 10 = 52920 frames, or 105840 samples. This also rules
    // out two equally empty results.
    ASSERT_EQ(ours.size(), 44100u * 12u / 10u * 2u);
    // Both decode through the same library, so the samples match exactly.
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    EXPECT_EQ(worst, 0);
}

}  // namespace
