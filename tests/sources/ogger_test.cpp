// The Ogg Vorbis reader: format at open, decoding in the output width, whole
// frames, seeking in stream time, refusals and loops.

#include "velmora/ogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/file_faults.h"
#include "support/fixtures.h"
#include "support/ogg_pages.h"
#include "support/source_fixtures.h"
#include "support/test_engine.h"
#include "velmora/filer.h"
#include "velmora/ogg_d.h"

namespace {

using testsupport::Bytes;
using testsupport::TestEngine;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = 44100 * 3;  // three seconds

class OggerTest : public testsupport::SourcesTest {
protected:
    std::string Encode(uint16_t channels, uint32_t frames = kFrames,
                       const std::string& name = "t.ogg") {
        const std::string path = dir.File(name);
        testsupport::WriteOgg(path, kRate, channels,
                              testsupport::Sine(kRate, channels, frames, 440.0));
        return path;
    }
    Velmora_Ogger* OpenFile(const std::string& path) {
        auto* o = new Velmora_Ogger();
        o->Open(path);
        return o;
    }
    static Bytes ReadAll(Velmora_Filer* s, int32_t block = 4096) {
        Bytes buffer(static_cast<size_t>(block));
        Bytes all;
        for (int32_t got; (got = s->Read(buffer.data(), block)) > 0;) {
            all.insert(all.end(), buffer.begin(), buffer.begin() + got);
        }
        return all;
    }
};

TEST_F(OggerTest, SixteenBitOutputGivesSignedSamplesOfTheStream) {
    TestEngine engine(44100, 2, 16, 8820);
    const std::string path = Encode(1);
    testsupport::LogCapture log;
    Velmora_Ogger* o = OpenFile(path);
    EXPECT_TRUE(o->IsReady());
    EXPECT_EQ(o->GetRate(), 44100u);
    EXPECT_EQ(o->GetChannels(), 1);
    EXPECT_EQ(o->GetBitsPerSample(), 16);
    EXPECT_EQ(o->GetBytesPerSecond(), 2u * 44100u);
    EXPECT_TRUE(log.Contains("<" + path + "> rate: 44100, channels: 1, unitbits: 16"));

    const std::vector<int16_t> samples = testsupport::Samples16(ReadAll(o));
    ASSERT_EQ(samples.size(), kFrames);
    const std::vector<float> original = testsupport::Sine(kRate, 1, kFrames, 440.0);
    double worst = 0;
    for (size_t i = 1000; i < kFrames - 1000; ++i) {
        worst = std::max(worst, std::fabs(samples[i] / 32768.0 - original[i]));
    }
    EXPECT_LT(worst, 0.05);
    EXPECT_TRUE(o->IsEnd());
}

TEST_F(OggerTest, EightBitOutputGivesUnsignedSamples) {
    const std::string path = Encode(2);
    std::vector<int16_t> wide;
    {
        TestEngine engine(44100, 2, 16, 8820);
        Velmora_Ogger* o = OpenFile(path);
        wide = testsupport::Samples16(ReadAll(o));
        delete o;
    }
    TestEngine engine(22050, 1, 8, 2205);
    Velmora_Ogger* o = OpenFile(path);
    EXPECT_EQ(o->GetChannels(), 2);
    EXPECT_EQ(o->GetBitsPerSample(), 8);
    EXPECT_EQ(o->GetBytesPerSecond(), 2u * 44100u);
    const Bytes narrow = ReadAll(o, 1001);
    ASSERT_EQ(narrow.size(), wide.size());
    for (size_t i = 0; i < narrow.size(); ++i) {
        ASSERT_LE(std::abs((narrow[i] - 128) * 256 - wide[i]), 384) << i;
    }
    o->Seek(1000, true);
    EXPECT_EQ(o->Tell(), 1000);
    Bytes two(2);
    ASSERT_EQ(o->Read(two.data(), 2), 2);
    EXPECT_EQ(two[0], narrow[44100u * 2u]);
}

TEST_F(OggerTest, EightBitMonoRate) {
    TestEngine engine(44100, 2, 8, 8820);
    Velmora_Ogger* o = OpenFile(Encode(1, 4410));
    EXPECT_EQ(o->GetBytesPerSecond(), 44100u);
}

TEST_F(OggerTest, ReadsDeliverWholeFramesOnly) {
    TestEngine engine(44100, 2, 16, 8820);
    Velmora_Ogger* o = OpenFile(Encode(2));  // four bytes a frame
    Bytes buffer(1000, 0xEE);
    EXPECT_EQ(o->Read(buffer.data(), 0), 0);
    EXPECT_EQ(o->Read(buffer.data(), 3), 0);
    EXPECT_FALSE(o->IsEnd());
    EXPECT_EQ(o->Read(buffer.data(), 403), 400);
    EXPECT_EQ(buffer[400], 0xEE);
    EXPECT_EQ(o->Read(buffer.data(), 401), 400);
    EXPECT_FALSE(o->IsEnd());
    // A whole stream read in odd counts is the same stream.
    o->Seek(0, true);
    const Bytes odd = ReadAll(o, 999);
    o->Seek(0, true);
    EXPECT_EQ(ReadAll(o, 4096), odd);
    EXPECT_EQ(odd.size(), size_t{kFrames} * 4u);
}

// A read that ends on the last sample is already at the end, so a loop back
// from the end leaves no empty block between two passes.
TEST_F(OggerTest, ReadEndingOnTheLastSampleIsAtTheEnd) {
    TestEngine engine(44100, 2, 16, 8820);
    Velmora_Ogger* o = OpenFile(Encode(1, 1000));
    Bytes buffer(2000);
    EXPECT_EQ(o->Read(buffer.data(), 1998), 1998);
    EXPECT_FALSE(o->IsEnd());
    EXPECT_EQ(o->Read(buffer.data(), 2), 2);
    EXPECT_TRUE(o->IsEnd());
    EXPECT_EQ(o->Read(buffer.data(), 2000), 0);
    EXPECT_TRUE(o->IsEnd());
    o->Seek(0, true);
    EXPECT_FALSE(o->IsEnd());
}

TEST_F(OggerTest, SourceIsReleasedAfterTheBlockThatMetTheEnd) {
    TestEngine engine(44100, 2, 16, 8820);
    const struct {
        uint32_t frames;
        int32_t block;
        int blocks;
    } cases[] = {{1000, 1500, 2}, {1000, 1000, 2}, {1000, 4000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        Velmora_Ogger* o = OpenFile(Encode(1, c.frames));
        auto result = testsupport::PlayOut(o, c.block, 10);
        EXPECT_TRUE(result.destroyed);
        EXPECT_EQ(result.blocks, c.blocks);
        EXPECT_EQ(result.bytes.size(), c.frames * 2u);
    }
}

TEST_F(OggerTest, GapInTheStreamIsSkippedAndLogged) {
    TestEngine engine(44100, 2, 16, 8820);
    const std::string path = Encode(1, 44100 * 10);
    const Bytes whole = testsupport::ReadFile(path);
    std::vector<size_t> pages;
    for (size_t i = 0; i + 4 <= whole.size(); ++i) {
        if (std::equal(whole.begin() + static_cast<long>(i),
                       whole.begin() + static_cast<long>(i) + 4, "OggS")) {
            pages.push_back(i);
        }
    }
    ASSERT_GE(pages.size(), 5u);
    // Drop one page of audio before the last: the stream has a gap.
    const size_t drop = pages.size() - 2;
    Bytes gapped(whole.begin(), whole.begin() + static_cast<long>(pages[drop]));
    gapped.insert(gapped.end(), whole.begin() + static_cast<long>(pages[drop + 1]), whole.end());
    testsupport::WriteFile(path, gapped);
    testsupport::LogCapture log;
    Velmora_Ogger* o = OpenFile(path);
    const Bytes all = ReadAll(o);  // no error: decoding goes on after the gap
    EXPECT_TRUE(log.Contains("<" + path + "> has a hole in its data: skipped"));
    EXPECT_GT(all.size(), 44100u * 2u * 7u);  // most of the ten seconds
    EXPECT_TRUE(o->IsEnd());
}

TEST_F(OggerTest, FileSmallerThanOneLibraryReadPlaysCompletely) {
    TestEngine engine(44100, 2, 16, 8820);
    const std::string path = Encode(1, 100);
    ASSERT_LT(testsupport::ReadFile(path).size(), 4096u);
    Velmora_Ogger* o = OpenFile(path);
    auto result = testsupport::PlayOut(o, 8820, 10);
    EXPECT_TRUE(result.destroyed);
    EXPECT_EQ(result.blocks, 1);
    EXPECT_EQ(result.bytes.size(), 200u);
    EXPECT_EQ(testsupport::DescriptorsOn(path), 0);
}

TEST_F(OggerTest, SeeksCountFromTheStartOfTheStream) {
    TestEngine engine(44100, 2, 16, 8820);
    Velmora_Ogger* o = OpenFile(Encode(1));
    const Bytes all = ReadAll(o);
    EXPECT_TRUE(o->IsEnd());
    o->Seek(500, true);
    EXPECT_FALSE(o->IsEnd());
    EXPECT_EQ(o->Tell(), 500);
    o->Seek(1500, false);  // 1.5 s from the start, not 1.5 s further on
    EXPECT_EQ(o->Tell(), 1500);
    Bytes buffer(4000);
    ASSERT_EQ(o->Read(buffer.data(), 4000), 4000);
    const size_t at = 1500u * 44100u / 1000u * 2u;
    EXPECT_EQ(
        Bytes(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at) + 4000),
        buffer);
    // Out of range: nothing moves and nothing is reported.
    const int32_t here = o->Tell();
    o->Seek(-100, true);
    EXPECT_EQ(o->Tell(), here);
    o->Seek(60000, true);
    EXPECT_EQ(o->Tell(), here);
    EXPECT_FALSE(o->IsEnd());
}

TEST_F(OggerTest, WaveFileNamedOggIsRefusedAndItsFileClosedAtOnce) {
    TestEngine engine(44100, 2, 16, 8820);
    const std::string path = dir.File("fake.ogg");
    testsupport::WriteFile(path, testsupport::MakeWav(44100, 2, 16, testsupport::Ramp16(5000, 2)));
    auto* o = new Velmora_Ogger();
    try {
        o->Open(path);
        FAIL() << "opened";
    } catch (const Velmora_Exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Opening as a Ogg-Vorbis File: " + path + ": ", 0),
                  0u);
    }
    EXPECT_EQ(testsupport::DescriptorsOn(path), 0);
    EXPECT_FALSE(o->IsReady());
    EXPECT_EQ(o->Read(nullptr, 100), 0);
    o->Seek(0, true);
    EXPECT_EQ(o->Tell(), 0);
}

TEST_F(OggerTest, StreamsTheConverterCannotTakeAreRefused) {
    const std::string three = Encode(3, 4410, "three.ogg");
    const std::string mono = Encode(1, 4410, "mono.ogg");
    const struct {
        const char* what;
        const std::string& path;
        uint8_t outputBits;
    } cases[] = {{"three channels", three, 16}, {"24-bit output", mono, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestEngine engine(44100, 2, c.outputBits, 8820);
        auto* o = new Velmora_Ogger();
        try {
            o->Open(c.path);
            ADD_FAILURE() << "opened";
        } catch (const Velmora_Exception& e) {
            EXPECT_EQ(
                std::string(e.what()).rfind("Opening as a Ogg-Vorbis File: " + c.path + ": ", 0),
                0u);
        }
        EXPECT_EQ(testsupport::DescriptorsOn(c.path), 0);
        EXPECT_FALSE(o->IsReady());
        delete o;
    }
}

TEST_F(OggerTest, MissingFileLeavesTheReaderFree) {
    TestEngine engine(44100, 2, 16, 8820);
    Velmora_Ogger o;
    EXPECT_THROW(o.Open(dir.File("absent.ogg")), Velmora_FileError);
    EXPECT_FALSE(o.IsOpen());
}

struct OggLoopCase {
    int32_t loopCount;
    int plays;  // 0: endless
};

TEST_F(OggerTest, LoopCountsReplayTheWholeStream) {
    TestEngine engine(44100, 2, 16, 8820);
    const std::string path = Encode(1, 10000);
    Velmora_Ogger* first = OpenFile(path);
    const Bytes once = ReadAll(first);
    delete first;
    const OggLoopCase cases[] = {{0, 2}, {1, 2}, {2, 3}, {VLW_LOOP_FOREVER, 0}};
    for (const OggLoopCase& c : cases) {
        SCOPED_TRACE(c.loopCount);
        Velmora_Ogger* o = OpenFile(path);
        o->AddLoopInfo({VLW_LOOP_TO_END, 0, c.loopCount});
        auto result = testsupport::PlayOut(o, 4410, 60);  // 50 ms blocks
        EXPECT_EQ(result.destroyed, c.plays != 0);
        if (c.plays == 0) {
            EXPECT_GT(result.bytes.size(), once.size() * 10u);
            delete o;
        } else {
            ASSERT_EQ(result.bytes.size(), once.size() * static_cast<size_t>(c.plays));
        }
        for (size_t i = 0; i + once.size() <= result.bytes.size(); i += once.size()) {
            ASSERT_TRUE(
                std::equal(once.begin(), once.end(), result.bytes.begin() + static_cast<long>(i)))
                << i;
        }
    }
}

TEST_F(OggerTest, DataSourceCallbacksReportFailuresInsteadOfThrowing) {
    const std::string path = dir.File("bytes.bin");
    testsupport::WriteFile(path, Bytes(100, 7));
    InputFile file(path);
    const ov_callbacks cb = OggDataSourceCallbacks();
    char buffer[64];
    EXPECT_EQ(cb.read_func(buffer, 1, 64, &file), 64u);
    EXPECT_EQ(cb.tell_func(&file), 64);
    EXPECT_EQ(cb.seek_func(&file, 10, 0), 0);
    EXPECT_EQ(cb.seek_func(&file, 5, 1), 0);
    EXPECT_EQ(cb.tell_func(&file), 15);
    EXPECT_EQ(cb.seek_func(&file, -10, 2), 0);
    EXPECT_EQ(cb.tell_func(&file), 90);
    EXPECT_EQ(cb.seek_func(&file, -1000, 1), -1);  // refused, not thrown
    EXPECT_EQ(cb.read_func(buffer, 1, 64, &file), 10u);
    EXPECT_EQ(cb.read_func(buffer, 1, 64, &file), 0u);
    EXPECT_EQ(cb.close_func(&file), 0);
    EXPECT_TRUE(file.IsClosed());
    EXPECT_EQ(static_cast<long>(cb.read_func(buffer, 1, 64, &file)), -1L);
    EXPECT_EQ(cb.seek_func(&file, 0, 0), -1);
    EXPECT_EQ(cb.tell_func(&file), -1);
    EXPECT_EQ(static_cast<long>(cb.read_func(buffer, 1, 64, nullptr)), -1L);
    EXPECT_EQ(cb.seek_func(nullptr, 0, 0), -1);
    EXPECT_EQ(cb.close_func(nullptr), -1);
    EXPECT_EQ(cb.tell_func(nullptr), -1);
}

// Streams cut from a live broadcast start at a granule offset: they play to
// their last sample, and positions count from their first.
TEST_F(OggerTest, StreamStartingAtAGranuleOffsetPlaysWhollyFromItsFirstSample) {
    TestEngine engine(44100, 2, 16, 8820);
    const std::string plain = Encode(1);
    Velmora_Ogger* reference = OpenFile(plain);
    const Bytes all = ReadAll(reference);
    delete reference;
    for (const int64_t offset : {int64_t{88200}, int64_t{100000000}}) {
        SCOPED_TRACE(offset);
        Bytes shifted = testsupport::ReadFile(plain);
        testsupport::ShiftGranules(shifted, offset);
        const std::string path = dir.File("shifted.ogg");
        testsupport::WriteFile(path, shifted);

        auto result = testsupport::PlayOut(OpenFile(path), 8820, 100);
        EXPECT_TRUE(result.destroyed);
        EXPECT_EQ(result.bytes.size(), all.size());
        EXPECT_TRUE(result.bytes == all);

        Velmora_Ogger* o = OpenFile(path);
        EXPECT_EQ(o->Tell(), 0);
        o->Seek(1000, true);
        EXPECT_EQ(o->Tell(), 1000);
        Bytes buffer(4410);
        ASSERT_EQ(o->Read(buffer.data(), 4410), 4410);
        EXPECT_EQ(o->Tell(), 1050);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), all.begin() + 88200));
        o->Seek(2900, true);
        EXPECT_FALSE(o->IsEnd());
        const Bytes rest = ReadAll(o);
        EXPECT_EQ(rest.size(), all.size() - 127890u * 2u);  // from frame 2.9 s × 44100
        EXPECT_TRUE(o->IsEnd());
        delete o;
    }
}

struct ChainCase {
    const char* what;
    uint32_t secondRate;
    uint16_t secondChannels;
    bool secondPlays;
};

// A chain is two streams one after the other. It plays from its first link;
// a link in another format than the first ends the sound where it begins.
TEST_F(OggerTest, ChainPlaysFromItsFirstLinkAndEndsBeforeALinkOfAnotherFormat) {
    TestEngine engine(44100, 2, 16, 8820);
    const ChainCase cases[] = {{"same format", 44100, 1, true},
                               {"half the rate", 22050, 1, false},
                               {"stereo after mono", 44100, 2, false}};
    const std::string first = dir.File("first.ogg");
    testsupport::WriteOgg(first, 44100, 1, testsupport::Sine(44100, 1, 22050, 440.0));
    Velmora_Ogger* alone = OpenFile(first);
    const Bytes firstPcm = ReadAll(alone);
    delete alone;
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string second = dir.File("second.ogg");
        testsupport::WriteOgg(second, c.secondRate, c.secondChannels,
                              testsupport::Sine(c.secondRate, c.secondChannels, 11025, 880.0));
        Bytes secondPcm;
        if (c.secondPlays) {
            alone = OpenFile(second);
            secondPcm = ReadAll(alone);
            delete alone;
        }
        Bytes chain = testsupport::ReadFile(first);
        Bytes link = testsupport::ReadFile(second);
        testsupport::SetSerial(link, 777);
        chain.insert(chain.end(), link.begin(), link.end());
        const std::string path = dir.File("chain.ogg");
        testsupport::WriteFile(path, chain);

        testsupport::LogCapture log;
        Velmora_Ogger* o = OpenFile(path);
        EXPECT_EQ(o->GetRate(), 44100u);
        EXPECT_EQ(o->GetChannels(), 1);
        EXPECT_EQ(o->Tell(), 0);
        auto result = testsupport::PlayOut(o, 8820, 100);
        EXPECT_TRUE(result.destroyed);
        Bytes expected = firstPcm;
        expected.insert(expected.end(), secondPcm.begin(), secondPcm.end());
        EXPECT_EQ(result.bytes.size(), expected.size());
        EXPECT_TRUE(result.bytes == expected);
        EXPECT_EQ(
            log.Contains("<" + path + "> link 1 differs in rate or channels: the sound ends there"),
            !c.secondPlays);
    }
}

TEST_F(OggerTest, RatesAbove768kHzAreRefused) {
    TestEngine engine(44100, 2, 16, 8820);
    const std::string plain = Encode(1, 4410);
    const struct {
        uint32_t rate;
        bool opens;
    } cases[] = {{768000, true}, {768001, false}, {4000000000u, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Bytes bytes = testsupport::ReadFile(plain);
        testsupport::SetVorbisRate(bytes, c.rate);
        const std::string path = dir.File("rate.ogg");
        testsupport::WriteFile(path, bytes);
        auto* o = new Velmora_Ogger();
        try {
            o->Open(path);
            EXPECT_TRUE(c.opens);
            EXPECT_EQ(o->GetRate(), c.rate);
        } catch (const Velmora_Exception& e) {
            EXPECT_FALSE(c.opens);
            // The decoder keeps the rate in a long: where that has 32 bits (Windows)
            // a rate above its range reads as negative and the header itself is refused.
            const bool fitsLong = c.rate <= static_cast<unsigned long>(LONG_MAX);
            EXPECT_EQ(std::string(e.what()),
                      "Opening as a Ogg-Vorbis File: " + path + ": " +
                          (fitsLong ? "sample rate " + std::to_string(c.rate) +
                                          " Hz; up to 768000 Hz is played"
                                    : std::string("bad Vorbis header")));
        }
        EXPECT_EQ(testsupport::DescriptorsOn(path), c.opens ? 1 : 0);
        delete o;
    }
}

// Overwritten while it plays, the file has no pages left to seek to: the
// seek fails, the position stays, and the sound ends at the next read.
TEST_F(OggerTest, FailedSeekInAFileOverwrittenWhilePlayingKeepsThePosition) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: Windows refuses to overwrite a file the engine has open, "
                    "as it is shared for reading only";
#endif
    TestEngine engine(44100, 2, 16, 8820);
    const std::string path = Encode(1);
    Velmora_Ogger* o = OpenFile(path);
    Bytes buffer(88200);
    ASSERT_EQ(o->Read(buffer.data(), 88200), 88200);
    EXPECT_EQ(o->Tell(), 1000);
    testsupport::OverwriteInPlace(path, testsupport::Garbage(testsupport::ReadFile(path).size()));
    o->Seek(2000, true);
    EXPECT_EQ(o->Tell(), 1000);
    o->Seek(500, true);
    EXPECT_EQ(o->Tell(), 1000);
    try {
        for (int i = 0; i < 100 && o->Read(buffer.data(), 8820) > 0; ++i) {
        }
    } catch (const Velmora_Exception& e) {
        EXPECT_STREQ(e.what(), " Reading ogg error ");
    }
    EXPECT_TRUE(o->IsEnd());
    EXPECT_GE(o->Tell(), 1000);
}

}  // namespace
