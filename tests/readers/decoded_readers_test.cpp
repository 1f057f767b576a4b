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

#include "readers/mp3_steps.h"
#include "support/fixtures.h"
#include "support/source_fixtures.h"
#include "support/test_engine.h"
#include "velmora/filer.h"
#include "velmora/high/highvoice.h"
#include "velmora/readers.h"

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
    {"BW64", "bw64.wav",
     "ffmpeg -v error -i {in} -c:a pcm_s24le -rf64 always -f wav {out} && printf BW64 | dd "
     "of={out} conv=notrunc status=none",
     "cp {in} back.wav && printf RF64 | dd of=back.wav conv=notrunc status=none && sox back.wav "
     "-t raw -e floating-point -b 64 {out}",
     "f64", 44100},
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
    {"MP3 MPEG-2 at 22.05 kHz", "b.mp3",
     "sox {in} -r 22050 -b 16 -D t22.wav && lame --quiet t22.wav {out}", "mpg123 -q -w {out} {in}",
     "s16wav", 22050},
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
            EXPECT_TRUE(testsupport::Within(got, Expected(reference, mode.bits, mode.high),
                                            mode.bits, testsupport::StepsOff(c.name)))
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
            EXPECT_TRUE(testsupport::Within(rest, fromOne, 16, testsupport::StepsOff(name)));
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
        s->AddLoopInfo({VLW_LOOP_TO_END, 0, 1});
        const testsupport::PlayResult played = testsupport::PlayOut(s, 8192, 1000);
        EXPECT_TRUE(played.destroyed);
        Bytes twice = all;
        twice.insert(twice.end(), all.begin(), all.end());
        EXPECT_TRUE(testsupport::Within(played.bytes, twice, 16, testsupport::StepsOff(name)))
            << played.bytes.size() << " of " << twice.size();
    }
}

// A file that is not what its name says, or is cut inside its header, is
// refused at open with its format and the reason, and released at once.
TEST_F(DecodedReaders, RefusedFilesNameTheirFormatAndAreClosedAtOnce) {
    std::vector<double> unused;
    const Bytes flac = testsupport::ReadFile(Make(Case("a16.flac"), unused));
    const Bytes opus = testsupport::ReadFile(Make(Case("a.opus"), unused));
    const Bytes mp3 = testsupport::ReadFile(Make(Case("a.mp3"), unused));
    const Bytes rf64 = testsupport::ReadFile(Make(Case("rf64.wav"), unused));
    const auto head = [](const Bytes& b, size_t n) {
        return Bytes(b.begin(), b.begin() + static_cast<long>(n));
    };
    const struct {
        const char* name;
        Bytes bytes;
        const char* prefix;
    } cases[] = {
        {"text.flac", Bytes(300, 'x'), "Opening as a FLAC File: "},
        {"wave.flac", testsupport::MakeWav(8000, 1, 16, Bytes(64, 0)), "Opening as a FLAC File: "},
        {"cut.flac", head(flac, 30), "Opening as a FLAC File: "},
        {"text.opus", Bytes(300, 'x'), "Opening as an Opus File: "},
        {"cut.opus", head(opus, 40), "Opening as an Opus File: "},
        {"empty.mp3", Bytes(), "Opening as an MP3 File: "},
        {"zeros.mp3", Bytes(5000, 0), "Opening as an MP3 File: "},
        {"cut.wav", head(rf64, 60), " Invalid Wave File : a 64-bit RIFF form ("},
        {"mpeg.wav", testsupport::MakeRiff({[] {
             Bytes fmt;
             testsupport::PutChunk(fmt, "fmt ", testsupport::FmtBody(8000, 1, 16, 0x55));
             return fmt;
         }()}),
         " Invalid Wave File _: MPEG audio ("},
    };
    TestEngine engine(44100, 2, 16, 8192);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        testsupport::WriteFile(path, c.bytes);
        try {
            OpenWithEngine(path);
            ADD_FAILURE() << "opened";
        } catch (const std::exception& e) {
            EXPECT_EQ(
                std::string(e.what()).rfind(c.prefix + (c.prefix[0] == 'O' ? path + ": " : ""), 0),
                0u)
                << e.what();
        }
        EXPECT_EQ(testsupport::DescriptorsOn(path), 0);
    }
}

// Three to eight channels fold to the output's by the stated downmix: each
// speaker of a 5.1 file heard alone lands where its weights say, with its
// channel mask or, without one, the usual order.
TEST_F(DecodedReaders, SurroundChannelsFoldByTheDownmixOfTheirSpeakers) {
    const double a = std::sqrt(0.5);
    const double side = 1 + 2 * a;  // a stereo row's weights: 1, a, a
    const double both = 2 + 4 * a;  // the mono row's: 1, 1, 2a, a, a
    const struct {
        int hot;  // the one channel that sounds, in file order
        double left, right, mono;
    } speakers[] = {{0, 1 / side, 0, 1 / both},
                    {1, 0, 1 / side, 1 / both},
                    {2, a / side, a / side, 2 * a / both},
                    {3, 0, 0, 0},
                    {4, a / side, 0, a / both},
                    {5, 0, a / side, a / both}};
    for (bool masked : {true, false}) {
        for (const auto& sp : speakers) {
            SCOPED_TRACE(sp.hot + (masked ? 10 : 0));
            std::vector<int16_t> pcm(6 * 64, 0);
            for (size_t f = 0; f < 64; ++f) pcm[f * 6 + static_cast<size_t>(sp.hot)] = 16384;
            Bytes fmt = testsupport::FmtBody(8000, 6, 16, masked ? 0xFFFE : 1);
            if (masked) {
                testsupport::PutU16(fmt, 22);
                testsupport::PutU16(fmt, 16);
                testsupport::PutU32(fmt, 0x3F);  // FL FR FC LFE BL BR
                const uint8_t pcmGuid[16] = {1,    0, 0, 0,    0, 0,    0x10, 0,
                                             0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
                fmt.insert(fmt.end(), pcmGuid, pcmGuid + 16);
            }
            Bytes fmtChunk, dataChunk;
            testsupport::PutChunk(fmtChunk, "fmt ", fmt);
            testsupport::PutChunk(dataChunk, "data", testsupport::Pcm16(pcm));
            const std::string path = dir.File("six.wav");
            testsupport::WriteFile(path, testsupport::MakeRiff({fmtChunk, dataChunk}));
            for (uint8_t outChannels : {2, 1}) {
                TestEngine engine(8000, outChannels, 16, 1600);
                Velmora_Filer* s = OpenWithEngine(path);
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(s->GetChannels(), outChannels);
                const auto got = testsupport::Samples16(ReadAll(s));
                ASSERT_EQ(got.size(), 64u * outChannels);
                const auto level = [](double w) {
                    return static_cast<int16_t>(std::floor(0.5 * w * 32768));
                };
                if (outChannels == 2) {
                    EXPECT_EQ(got[0], level(sp.left));
                    EXPECT_EQ(got[1], level(sp.right));
                } else {
                    EXPECT_EQ(got[0], level(sp.mono));
                }
                delete s;
            }
        }
    }
}

// A chain plays on while its links keep the first one's channels; a link in
// another count ends the sound there, with a line saying so.
TEST_F(DecodedReaders, OpusChainsPlayWhileTheirLinksKeepTheirChannels) {
    const std::string in = "cd '" + dir.Path() + "' && ";
    ASSERT_TRUE(
        testsupport::Run(in +
                         "sox base48.wav -c 1 mono.wav trim 0 0.5 && "
                         "sox base48.wav stereo.wav trim 0 0.5 && "
                         "opusenc --quiet mono.wav m.opus && opusenc --quiet stereo.wav s.opus && "
                         "opusenc --quiet --serial 7 stereo.wav s2.opus && "
                         "cat s.opus s2.opus > same.opus && cat s.opus m.opus > mixed.opus"));
    TestEngine engine(48000, 2, 16, 9600);
    const struct {
        const char* name;
        int32_t ms;
        bool logged;
    } cases[] = {{"same.opus", 1000, false}, {"mixed.opus", 500, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        Velmora_Filer* s = OpenWithEngine(dir.File(c.name));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->DurationMs(), c.ms);
        const Bytes all = ReadAll(s);
        EXPECT_EQ(all.size(), size_t(48) * c.ms * 4);
        EXPECT_TRUE(s->IsEnd());
        EXPECT_EQ(log.Contains("<" + dir.File(c.name) +
                               "> link 1 differs in channels: the sound ends there"),
                  c.logged);
        delete s;
    }
}

}  // namespace
