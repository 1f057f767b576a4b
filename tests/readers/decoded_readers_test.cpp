// The readers that decode through a library (WAVE as found, FLAC, Opus, MP3):
// every sample against the reference decoders, with fixtures made by Debian's
// encoders at test time; the width rules; seeks, Tell, gapless loops; refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/source_fixtures.h"
#include "support/test_engine.h"
#include "velmora/filer.h"
#include "velmora/highvoice.h"

namespace {

using testsupport::Bytes;
using testsupport::TestEngine;

constexpr int32_t kBlock = 4096;

// The payload of a RIFF file's first chunk with this tag (RF64 too).
Bytes ChunkOf(const Bytes& riff, const char* tag) {
    for (size_t at = 12; at + 8 <= riff.size();) {
        uint32_t size = 0;
        std::memcpy(&size, riff.data() + at + 4, 4);
        if (std::memcmp(riff.data() + at, tag, 4) == 0) {
            const size_t end = std::min<size_t>(riff.size(), at + 8 + size);
            return Bytes(riff.begin() + static_cast<long>(at + 8),
                         riff.begin() + static_cast<long>(end));
        }
        at += 8 + size + (size & 1u);
    }
    return {};
}

std::vector<double> Doubles(const Bytes& raw) {
    std::vector<double> out(raw.size() / 8);
    std::memcpy(out.data(), raw.data(), out.size() * 8);
    return out;
}

std::vector<double> Floats(const Bytes& raw) {
    std::vector<double> out;
    for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
        float f;
        std::memcpy(&f, raw.data() + i, 4);
        out.push_back(f);
    }
    return out;
}

std::vector<double> Int16s(const Bytes& raw) {
    std::vector<double> out;
    for (int16_t s : testsupport::Samples16(raw)) out.push_back(s / 32768.0);
    return out;
}

std::vector<double> Int24s(const Bytes& raw) {
    std::vector<double> out;
    for (size_t i = 0; i + 3 <= raw.size(); i += 3) {
        const int32_t v = static_cast<int32_t>(uint32_t{raw[i]} << 8 | uint32_t{raw[i + 1]} << 16 |
                                               uint32_t{raw[i + 2]} << 24);
        out.push_back(v / 2147483648.0);
    }
    return out;
}

// What a full-scale sample becomes at the output width: floored in exact mode,
// rounded in high mode, saturated.
Bytes Expected(const std::vector<double>& samples, int bits, bool round) {
    Bytes out;
    const double scale = bits == 16 ? 32768.0 : 128.0;
    for (double x : samples) {
        double v = std::floor(x * scale + (round ? 0.5 : 0.0));
        v = std::min(std::max(v, -scale), scale - 1);
        const auto s = static_cast<int32_t>(v);
        if (bits == 16) {
            testsupport::PutU16(out, static_cast<uint16_t>(static_cast<int16_t>(s)));
        } else {
            out.push_back(static_cast<uint8_t>(s + 128));
        }
    }
    return out;
}

Bytes ReadAll(Velmora_Filer* s, int32_t block = kBlock) {
    Bytes buffer(static_cast<size_t>(block));
    Bytes all;
    for (int32_t got; (got = s->Read(buffer.data(), block)) > 0;) {
        all.insert(all.end(), buffer.begin(), buffer.begin() + got);
    }
    return all;
}

// How a fixture is made from the 24-bit stereo tone base.wav (44.1 kHz, 1.5 s)
// or its 48 kHz twin base48.wav, and how the reference decoder decodes it.
struct FormatCase {
    const char* what;
    const char* name;     // the fixture's file name
    const char* make;     // shell command; {in} the base, {out} the fixture
    const char* decode;   // shell command; {in} the fixture, {out} the reference
    const char* samples;  // the reference's form: f64, f32wav, s16wav, s24
    uint32_t rate;
    bool wholeBlocks = false;  // the format pads its data to whole blocks
};

const FormatCase kFormats[] = {
    {"24-bit PCM, extensible", "s24.wav", "sox {in} -b 24 {out}",
     "sox {in} -t raw -e floating-point -b 64 {out}", "f64", 44100},
    {"32-bit PCM", "s32.wav", "sox {in} -e signed -b 32 {out}",
     "sox {in} -t raw -e floating-point -b 64 {out}", "f64", 44100},
    {"32-bit float", "f32.wav", "sox {in} -e floating-point -b 32 {out}",
     "sox {in} -t raw -e floating-point -b 64 {out}", "f64", 44100},
    {"64-bit float", "f64.wav", "sox {in} -e floating-point -b 64 {out}",
     "sox {in} -t raw -e floating-point -b 64 {out}", "f64", 44100},
    {"A-law", "alaw.wav", "sox {in} -e a-law {out}",
     "sox {in} -t raw -e floating-point -b 64 {out}", "f64", 44100},
    {"mu-law", "ulaw.wav", "sox {in} -e u-law {out}",
     "sox {in} -t raw -e floating-point -b 64 {out}", "f64", 44100},
    {"IMA ADPCM", "ima.wav", "sox {in} -e ima-adpcm {out}",
     "sox {in} -t raw -e floating-point -b 64 {out}", "f64", 44100, true},
    {"MS ADPCM", "ms.wav", "sox {in} -e ms-adpcm {out}",
     "sox {in} -t raw -e floating-point -b 64 {out}", "f64", 44100, true},
    {"RF64", "rf64.wav", "ffmpeg -v error -i {in} -c:a pcm_s24le -rf64 always {out}",
     "sox {in} -t raw -e floating-point -b 64 {out}", "f64", 44100},
    {"FLAC 16-bit", "a16.flac", "sox {in} -b 16 -D t16.wav && flac -s -f -o {out} t16.wav",
     "flac -d -s -f --force-raw-format --endian=little --sign=signed -o {out} {in}", "s16", 44100},
    {"FLAC 24-bit", "a24.flac", "flac -s -f -o {out} {in}",
     "flac -d -s -f --force-raw-format --endian=little --sign=signed -o {out} {in}", "s24", 44100},
    {"Opus", "a.opus", "opusenc --quiet {in48} {out}",
     "opusdec --quiet --float --force-wav --rate 48000 {in} {out}", "f32wav", 48000},
    {"Opus in .ogg", "opus.ogg", "opusenc --quiet {in48} {out}",
     "opusdec --quiet --float --force-wav --rate 48000 {in} {out}", "f32wav", 48000},
    {"MP3", "a.mp3", "sox {in} -b 16 -D t16.wav && lame --quiet t16.wav {out}",
     "mpg123 -q -w {out} {in}", "s16wav", 44100},
};

std::string Fill(std::string command, const std::string& dir, const std::string& in,
                 const std::string& out) {
    const auto put = [&command](const std::string& key, const std::string& value) {
        for (size_t at; (at = command.find(key)) != std::string::npos;)
            command.replace(at, key.size(), "'" + value + "'");
    };
    put("{in48}", dir + "/base48.wav");
    put("{in}", in);
    put("{out}", out);
    return "cd '" + dir + "' && " + command;
}

// Takes the reader the name's extension selects and opens it under the
// engine made last (the free readers may have been made under another).
Velmora_Filer* OpenWithEngine(const std::string& path) {
    Velmora_Filer* reader = SelectReader(path);
    if (!reader) return nullptr;
    reader->AttachEngine();
    OpenTakenReader(reader, path, nullptr);
    return reader;
}

class DecodedReaders : public testsupport::SourcesTest {
protected:
    void SetUp() override {
        RegisterReaders();
        const std::string base = dir.File("base.wav");
        ASSERT_TRUE(testsupport::Run("sox -n -r 44100 -c 2 -b 24 '" + base +
                                     "' synth 1.5 sine 440 sine 660 gain -3"));
        ASSERT_TRUE(
            testsupport::Run("sox '" + base + "' -r 48000 '" + dir.File("base48.wav") + "'"));
    }

    // Makes the case's fixture and returns its path; reference: its samples.
    std::string Make(const FormatCase& c, std::vector<double>& reference) {
        const std::string path = dir.File(c.name);
        const std::string ref = dir.File(std::string(c.name) + ".ref");
        EXPECT_TRUE(testsupport::Run(Fill(c.make, dir.Path(), dir.File("base.wav"), path)));
        EXPECT_TRUE(testsupport::Run(Fill(c.decode, dir.Path(), path, ref)));
        const Bytes raw = testsupport::ReadFile(ref);
        const std::string form = c.samples;
        if (form == "f64") reference = Doubles(raw);
        if (form == "s16") reference = Int16s(raw);
        if (form == "s24") reference = Int24s(raw);
        if (form == "s16wav") reference = Int16s(ChunkOf(raw, "data"));
        if (form == "f32wav") reference = Floats(ChunkOf(raw, "data"));
        return path;
    }
};

TEST_F(DecodedReaders, EverySampleIsTheReferenceDecodersCutToTheOutputWidth) {
    const struct {
        uint8_t bits;
        bool high;
    } modes[] = {{16, false}, {8, false}, {16, true}};
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.what);
        std::vector<double> reference;
        const std::string path = Make(c, reference);
        ASSERT_FALSE(reference.empty());
        for (const auto& mode : modes) {
            SCOPED_TRACE(int{mode.bits} * 10 + mode.high);
            TestEngine engine(c.rate, 2, mode.bits, 8192);
            Velmora_Filer* s = OpenWithEngine(path);
            ASSERT_NE(s, nullptr);
            ASSERT_TRUE(s->IsReady());
            EXPECT_EQ(s->GetRate(), c.rate);
            EXPECT_EQ(s->GetChannels(), 2);
            EXPECT_EQ(s->GetBitsPerSample(), mode.bits);
            if (mode.high) {
                s->SetHighVoice(std::make_unique<Velmora_HighVoice>(*s, c.rate, 2, 2048));
            }
            const Bytes got = ReadAll(s);
            EXPECT_TRUE(got == Expected(reference, mode.bits, mode.high))
                << got.size() << " bytes against " << reference.size() << " samples";
            // Gapless: the 1.5 s made, not a frame more or less.
            if (!c.wholeBlocks) {
                EXPECT_EQ(got.size(), size_t{c.rate} * 3 / 2 * 2 * mode.bits / 8);
                EXPECT_EQ(s->DurationMs(), 1500);
            }
            EXPECT_TRUE(s->IsEnd());
            delete s;
        }
    }
}

const FormatCase& Case(const char* name) {
    for (const FormatCase& c : kFormats) {
        if (std::string(c.name) == name) return c;
    }
    throw std::runtime_error(name);
}

// Seeks land on the frame the position names and Tell says where they
// landed; loops to the end play the whole sound again without a gap.
TEST_F(DecodedReaders, SeeksTellAndLoopsCountFramesAsForWave) {
    for (const char* name : {"s24.wav", "ima.wav", "a24.flac", "a.opus", "opus.ogg", "a.mp3"}) {
        const FormatCase& c = Case(name);
        SCOPED_TRACE(c.what);
        std::vector<double> reference;
        const std::string path = Make(c, reference);
        const Bytes all = Expected(reference, 16, false);
        const size_t frameBytes = 4;
        TestEngine engine(c.rate, 2, 16, 8192);
        Velmora_Filer* s = OpenWithEngine(path);
        ASSERT_NE(s, nullptr);
        s->Seek(1000, true);
        EXPECT_EQ(s->Tell(), 1000);
        EXPECT_EQ(s->TellFrames(), int64_t{c.rate});
        const Bytes rest = ReadAll(s);
        const Bytes fromOne(all.begin() + static_cast<long>(c.rate * frameBytes), all.end());
        if (c.rate == 48000) {
            // Opus decodes from its pre-roll after a seek and converges on the
            // decode from the start: the same length, and from 250 ms on within
            // a few steps (a frame off would be thousands at these tones).
            ASSERT_EQ(rest.size(), fromOne.size());
            const auto a = testsupport::Samples16(rest);
            const auto b = testsupport::Samples16(fromOne);
            int most = 0;
            for (size_t i = a.size() / 2; i < a.size(); ++i)
                most = std::max(most, std::abs(a[i] - b[i]));
            EXPECT_LE(most, 4);
        } else {
            EXPECT_TRUE(rest == fromOne);
        }
        // Relative seeks move from the read position; none lands before the start.
        s->Seek(1000, true);
        s->Seek(-500, false);
        EXPECT_EQ(s->Tell(), 500);
        s->Seek(-5000, false);
        EXPECT_EQ(s->Tell(), 0);
        EXPECT_FALSE(s->IsEnd());
        // Past the end: the sound is at its end.
        s->Seek(60000, true);
        EXPECT_TRUE(s->IsEnd());
        s->Seek(0, true);
        s->AddLoopInfo({kLoopAtEnd, 0, 1});
        const testsupport::PlayResult played = testsupport::PlayOut(s, 8192, 1000);
        EXPECT_TRUE(played.destroyed);
        Bytes twice = all;
        twice.insert(twice.end(), all.begin(), all.end());
        EXPECT_TRUE(played.bytes == twice) << played.bytes.size() << " of " << twice.size();
    }
}

}  // namespace
