// The WAVE reader: chunk layouts, refusals, positions in milliseconds, the end
// of the data and loops.

#include "velmora/waver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/source_fixtures.h"
#include "velmora/filer.h"

namespace {

using testsupport::Bytes;
using testsupport::PutChunk;
using testsupport::PutTag;
using testsupport::PutU32;

// Builds WAVE files byte by byte, writes them to a temporary directory and checks what
// Velmora_Waver makes of them. The helpers make single chunks, which MakeRiff joins into a file,
// so each test can bend one field and keep the rest valid. Format and seek tests ask the reader
// directly and drain it with Read, while release and loop tests hand it to PlayOut, which reports
// the bytes, the number of blocks and whether the source was destroyed. A source reported as
// destroyed is gone, so a test may delete only one that PlayOut left alive.
Bytes Chunk(const char tag[4], const Bytes& body) {
    Bytes out;
    PutChunk(out, tag, body);
    return out;
}

// The last argument is the format tag: 1 is plain PCM, and the refusal cases pass others, such as
// 3 for float samples or 0xFFFE for an extensible header with no extension behind it.
Bytes Fmt(uint32_t rate, uint16_t channels, uint16_t bits, uint16_t tag = 1) {
    return Chunk("fmt ", testsupport::FmtBody(rate, channels, bits, tag));
}

// A data chunk whose size field says declared, followed by pcm.
Bytes DataChunk(const Bytes& pcm, uint32_t declared) {
    Bytes out;
    PutTag(out, "data");
    // Written as given and not checked against pcm, so that a header can claim nothing, too much
    // or a broken frame.
    PutU32(out, declared);
    // No pad byte follows, so a chunk placed after this one is found only if pcm has an even
    // length.
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}
Bytes DataChunk(const Bytes& pcm) { return DataChunk(pcm, static_cast<uint32_t>(pcm.size())); }

// A 40-byte extensible fmt body with the given sub-format's first byte.
Bytes ExtensibleFmt(uint32_t rate, uint16_t channels, uint16_t bits, uint8_t subFormat) {
    // 16 basic bytes, then 2 + 2 + 4 + 16 more, make the 40. The tag 0xFFFE sends the reader to
    // the sub-format for the real sample type.
    Bytes body = testsupport::FmtBody(rate, channels, bits, 0xFFFE);
    testsupport::PutU16(body, 22);    // extra bytes
    testsupport::PutU16(body, bits);  // valid bits
    PutU32(body, channels == 2 ? 3 : 4);
    // Only the first byte varies between cases: the tests pass 1 for PCM, which must open, and 3
    // for float, which must be refused.
    const uint8_t guid[16] = {subFormat, 0, 0, 0,    0, 0,    0x10, 0,
                              0x80,      0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    body.insert(body.end(), guid, guid + 16);
    return Chunk("fmt ", body);
}

// Joins raw bytes with no header and no padding, which lets a test put a broken tail behind a
// valid beginning.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class WaverTest : public testsupport::SourcesTest {
protected:
    // Each call with the default name rewrites the same file, and path remembers it for checks on
    // the log and on open descriptors. Open throws on a refused file, so this suits only files
    // that must open; the refusal test creates its reader itself.
    Velmora_Waver* OpenBytes(const Bytes& bytes, const std::string& name = "t.wav") {
        path = dir.File(name);
        testsupport::WriteFile(path, bytes);
        auto* w = new Velmora_Waver();
        w->Open(path);
        return w;
    }
    static Bytes ReadAll(Velmora_Filer* s, int32_t block = 1000) {
        Bytes out(static_cast<size_t>(block));
        Bytes all;
        // A short read does not stop the loop, only a result of 0 or less does. Just the first got
        // bytes are kept, since the rest of the buffer may hold the previous block.
        for (int32_t got; (got = s->Read(out.data(), block)) > 0;)
            all.insert(all.end(), out.begin(), out.begin() + got);
        return all;
    }
    std::string path;
};

TEST_F(WaverTest, CanonicalFileOpensWithItsFormat) {
    const Bytes pcm = testsupport::Ramp16(1000, 2);
    // Must exist before the file is opened, or the line with the format would be missed.
    testsupport::LogCapture log;
    Velmora_Waver* w = OpenBytes(testsupport::MakeWav(44100, 2, 16, pcm));
    EXPECT_TRUE(w->IsReady());
    EXPECT_TRUE(w->IsOpen());
    // 12 bytes of RIFF header, 8 + 16 of fmt chunk and 8 of data chunk header.
    EXPECT_EQ(w->DataStart(), 44u);
    EXPECT_EQ(w->GetRate(), 44100u);
    EXPECT_EQ(w->GetChannels(), 2);
    EXPECT_EQ(w->GetBitsPerSample(), 16);
    EXPECT_EQ(w->GetBytesPerSecond(), 176400u);
    // The 32-bit float nearest to 176.4, a little below it. Seeks multiply by this factor, so its
    // error decides where they land.
    EXPECT_EQ(w->BytesPerMillisecond(), 176.39999389648438f);
    EXPECT_TRUE(log.Contains("<" + path + "> rate: 44100, channels: 2, unitbits: 16"));
    EXPECT_EQ(ReadAll(w), pcm);
    EXPECT_TRUE(w->IsEnd());
}

// dataStart is the offset in the file of the first sample byte. played may be shorter than the
// data chunk's contents, because a broken last frame is dropped.
struct LayoutCase {
    const char* what;
    Bytes file;
    uint32_t dataStart;
    Bytes played;
};

TEST_F(WaverTest, ChunkLayoutsAsFoundInPractice) {
    const Bytes pcm = testsupport::Ramp16(50, 2);  // 200 bytes
    const Bytes info = Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 5, 0, 0, 0, 'L',
                                           'a', 'v', 'f', 0, 0});
    // The 16-byte body grows by two zero bytes and then by two more, which moves the data from 44
    // to 46 and 48. A reader that assumed 16 bytes would look for the next tag in the wrong place.
    Bytes fmt18body = testsupport::FmtBody(44100, 2, 16);
    testsupport::PutU16(fmt18body, 0);
    Bytes fmt20body = fmt18body;
    testsupport::PutU16(fmt20body, 0);
    const Bytes fact = Chunk("fact", Bytes{50, 0, 0, 0});
    const Bytes odd = Chunk("abcd", Bytes{1, 2, 3});  // padded to 4
    Bytes partial = pcm;
    partial.push_back(0x55);  // half a frame after the last whole one
    partial.push_back(0x66);
    // Here the size field itself says 202, and a LIST chunk follows. Only 200 bytes are whole
    // 4-byte frames, so the reader must stop there, neither playing the odd two bytes nor running
    // on into LIST.
    Bytes halfFrameMore = pcm;
    halfFrameMore.push_back(9);
    halfFrameMore.push_back(9);

    // Each extra chunk moves the data by its 8-byte header plus its padded body: fact 8 + 4, LIST
    // 8 + 18, JUNK 8 + 28, and the 3-byte chunk 8 + 4. A declared size of 0, or one larger than
    // the file, means that the data runs to the end of the file.
    const std::vector<LayoutCase> cases = {
        {"fact chunk", testsupport::MakeRiff({Fmt(44100, 2, 16), fact, DataChunk(pcm)}), 56, pcm},
        {"LIST before data", testsupport::MakeRiff({Fmt(44100, 2, 16), info, DataChunk(pcm)}),
         44 + 26, pcm},
        {"LIST after data", testsupport::MakeRiff({Fmt(44100, 2, 16), DataChunk(pcm), info}), 44,
         pcm},
        {"JUNK before fmt",
         testsupport::MakeRiff({Chunk("JUNK", Bytes(28)), Fmt(44100, 2, 16), DataChunk(pcm)}),
         44 + 36, pcm},
        {"odd unknown chunk", testsupport::MakeRiff({Fmt(44100, 2, 16), odd, fact, DataChunk(pcm)}),
         56 + 12, pcm},
        {"18-byte fmt", testsupport::MakeRiff({Chunk("fmt ", fmt18body), DataChunk(pcm)}), 46, pcm},
        {"20-byte fmt", testsupport::MakeRiff({Chunk("fmt ", fmt20body), DataChunk(pcm)}), 48, pcm},
        {"extensible PCM", testsupport::MakeRiff({ExtensibleFmt(44100, 2, 16, 1), DataChunk(pcm)}),
         68, pcm},
        {"declared size 0", testsupport::MakeRiff({Fmt(44100, 2, 16), DataChunk(pcm, 0)}), 44, pcm},
        {"declared size 0 with half a frame",
         testsupport::MakeRiff({Fmt(44100, 2, 16), DataChunk(partial, 0)}), 44, pcm},
        {"declared size too large",
         testsupport::MakeRiff({Fmt(44100, 2, 16), DataChunk(pcm, 0xFFFFFFFF)}), 44, pcm},
        {"declared size not whole frames",
         testsupport::MakeRiff({Fmt(44100, 2, 16), DataChunk(halfFrameMore, 202), info}), 44, pcm},
        {"second fmt ignored",
         testsupport::MakeRiff({Fmt(44100, 2, 16), Fmt(8000, 1, 8), DataChunk(pcm)}), 68, pcm},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        Velmora_Waver* w = OpenBytes(c.file);
        EXPECT_TRUE(w->IsReady());
        EXPECT_EQ(w->GetRate(), 44100u);
        EXPECT_EQ(w->GetChannels(), 2);
        EXPECT_EQ(w->DataStart(), c.dataStart);
        // 64 does not divide 200, so the last read is a short one of 8 bytes.
        EXPECT_EQ(ReadAll(w, 64), c.played);
        EXPECT_TRUE(w->IsEnd());
        delete w;
    }
}

TEST_F(WaverTest, SingleFrameReadsStopAtTheDataEnd) {
    const Bytes pcm = testsupport::Ramp16(3, 1);
    // Stands right behind the 6 data bytes, so a read that ignored the end of the data would
    // return chunk bytes as sound.
    const Bytes info = Chunk("LIST", Bytes(10, 'x'));
    Velmora_Waver* w = OpenBytes(testsupport::MakeRiff({Fmt(8000, 1, 16), DataChunk(pcm), info}));
    uint8_t buffer[100];
    EXPECT_EQ(w->Read(buffer, 5), 5);  // byte-exact, odd counts included
    EXPECT_FALSE(w->IsEnd());
    EXPECT_EQ(w->Read(buffer + 5, 100), 1);
    EXPECT_EQ(Bytes(buffer, buffer + 6), pcm);
    EXPECT_TRUE(w->IsEnd());
    // At the end a read keeps answering 0; it neither fails nor starts again.
    EXPECT_EQ(w->Read(buffer, 100), 0);
    EXPECT_EQ(w->Read(buffer, 0), 0);
}

// For an engine error, message is the part before ": "; for a file error it is the whole text.
struct RefusalCase {
    const char* what;
    Bytes file;
    const char* message;
    bool fileError;  // a file error rather than an engine error
};

TEST_F(WaverTest, RefusedFilesAreClosedAtOnceWithTheirMessage) {
    const Bytes pcm = testsupport::Ramp16(10, 2);
    // The two messages tell how far the reader got: this one while no fmt chunk has been found,
    // the one with the underscore from the fmt chunk on. The spaces belong to the text, and the ":
    // " compared after it keeps one from passing for the other.
    const std::string header = " Invalid Wave File ";
    const std::string format = " Invalid Wave File _";
    Bytes rifx = testsupport::MakeWav(44100, 2, 16, pcm);
    rifx[3] = 'X';
    Bytes notWave = testsupport::MakeWav(44100, 2, 16, pcm);
    notWave[11] = 'Y';
    // The tag is whole but only two of its four size bytes are there, which is a file error. A
    // file that ends inside a tag, as cutTag does, counts instead as having no further chunks, and
    // so as an engine error about missing data.
    Bytes cutSize = testsupport::MakeRiff({Fmt(44100, 2, 16)});
    PutTag(cutSize, "data");
    cutSize.push_back(1);
    cutSize.push_back(0);
    Bytes cutTag = testsupport::MakeRiff({Fmt(44100, 2, 16)});
    cutTag.push_back('L');
    cutTag.push_back('I');
    // Promises 16 bytes and holds 6, so reading the body fails.
    Bytes cutFmt = testsupport::MakeRiff({});
    PutTag(cutFmt, "fmt ");
    PutU32(cutFmt, 16);
    cutFmt.insert(cutFmt.end(), 6, 1);
    // Unlike cutFmt, this chunk is complete and its size field honestly says 14. The read
    // succeeds, and the refusal comes from the body being too short for a format.
    Bytes shortFmtBody = testsupport::FmtBody(44100, 2, 16);
    shortFmtBody.resize(14);

    // The rate limit is pinned from both sides: 768001 is refused here and 768000 plays in the
    // test of combinations. 4000000000 does not fit a signed 32-bit integer and would turn
    // negative in one, slipping under a signed upper limit.
    const std::vector<RefusalCase> cases = {
        {"empty file", {}, header.c_str(), false},
        {"10 bytes", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A'}, header.c_str(), false},
        {"RIFX", rifx, header.c_str(), false},
        {"no WAVE tag", notWave, header.c_str(), false},
        {"data before fmt", testsupport::MakeRiff({DataChunk(pcm), Fmt(44100, 2, 16)}),
         header.c_str(), false},
        {"no fmt at all", testsupport::MakeRiff({Chunk("LIST", Bytes(4))}), header.c_str(), false},
        {"fmt but no data", testsupport::MakeRiff({Fmt(44100, 2, 16), Chunk("LIST", Bytes(4))}),
         format.c_str(), false},
        {"file ends inside a tag", cutTag, format.c_str(), false},
        {"float samples", testsupport::MakeRiff({Fmt(44100, 2, 32, 3), DataChunk(pcm)}),
         format.c_str(), false},
        {"compressed", testsupport::MakeRiff({Fmt(44100, 2, 16, 2), DataChunk(pcm)}),
         format.c_str(), false},
        {"extensible float",
         testsupport::MakeRiff({ExtensibleFmt(44100, 2, 16, 3), DataChunk(pcm)}), format.c_str(),
         false},
        {"extensible without sub-format",
         testsupport::MakeRiff({Fmt(44100, 2, 16, 0xFFFE), DataChunk(pcm)}), format.c_str(), false},
        {"three channels", testsupport::MakeRiff({Fmt(44100, 3, 16), DataChunk(pcm)}),
         format.c_str(), false},
        {"no channels", testsupport::MakeRiff({Fmt(44100, 0, 16), DataChunk(pcm)}), format.c_str(),
         false},
        {"24 bits", testsupport::MakeRiff({Fmt(44100, 2, 24), DataChunk(pcm)}), format.c_str(),
         false},
        {"4 bits", testsupport::MakeRiff({Fmt(44100, 1, 4), DataChunk(pcm)}), format.c_str(),
         false},
        {"rate 0", testsupport::MakeRiff({Fmt(0, 2, 16), DataChunk(pcm)}), format.c_str(), false},
        {"rate above 768 kHz", testsupport::MakeRiff({Fmt(768001, 2, 16), DataChunk(pcm)}),
         format.c_str(), false},
        {"rate 4 GHz", testsupport::MakeRiff({Fmt(4000000000u, 1, 8), DataChunk(pcm)}),
         format.c_str(), false},
        {"fmt body under 16 bytes",
         testsupport::MakeRiff({Chunk("fmt ", shortFmtBody), DataChunk(pcm)}), format.c_str(),
         false},
        {"data size cut off", cutSize, "not enough data in stream", true},
        {"chunk size cut off", Cat({testsupport::MakeRiff({}), Bytes{'J', 'U', 'N', 'K', 1}}),
         "not enough data in stream", true},
        {"fmt body cut off", cutFmt, "not enough data in stream", true},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.File("bad.wav");
        testsupport::WriteFile(file, c.file);
        auto* w = new Velmora_Waver();
        try {
            w->Open(file);
            ADD_FAILURE() << "opened";
        } catch (const Velmora_Exception& e) {
            EXPECT_FALSE(c.fileError);
            // The message, then why after ": ".
            EXPECT_EQ(std::string(e.what()).rfind(std::string(c.message) + ": ", 0), 0u)
                << e.what();
        } catch (const Velmora_FileError& e) {
            EXPECT_TRUE(c.fileError);
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_FALSE(w->IsReady());
        // Checked before the delete, so it is the failed Open that must have closed the file, not
        // the destructor.
        EXPECT_EQ(testsupport::DescriptorsOn(file), 0);
        delete w;
    }
}

TEST_F(WaverTest, ChannelAndWidthCombinationsThatPlay) {
    // 1 and 768000 are the lowest and highest rates accepted. The 8 data bytes are whole frames in
    // every row, as frames here take 1, 2 or 4 bytes.
    const struct {
        uint32_t rate;
        uint16_t channels, bits;
    } cases[] = {{8000, 1, 8},   {11025, 2, 8}, {22050, 1, 16},
                 {48000, 2, 16}, {1, 1, 8},     {768000, 2, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Velmora_Waver* w =
            OpenBytes(testsupport::MakeWav(c.rate, c.channels, c.bits, Bytes(8, 0x80)));
        EXPECT_EQ(w->GetChannels(), c.channels);
        EXPECT_EQ(w->GetBitsPerSample(), c.bits);
        EXPECT_EQ(w->GetBytesPerSecond(), c.rate * c.channels * c.bits / 8u);
        delete w;
    }
}

// Where a seek lands, as a byte offset into the data.
int64_t DataOffset(Velmora_Waver* w, size_t dataBytes) {
    // Finds the position by reading what is left and subtracting, which uses the source up. The 16
    // spare bytes keep the buffer from being empty, and a reader that ran past its data would give
    // a negative offset.
    Bytes rest = Bytes(dataBytes + 16);
    int64_t left = 0;
    for (int32_t got; (got = w->Read(rest.data(), static_cast<int32_t>(rest.size()))) > 0;)
        left += got;
    return static_cast<int64_t>(dataBytes) - left;
}

TEST_F(WaverTest, MillisecondsBecomeWholeFramesRoundedUp) {
    // A seek cuts the product to whole bytes, then rounds up to a frame: 1000 * 176.39999 gives
    // 176399, and the next multiple of 4 is 176400. With one-byte frames 22049 stays as it is.
    // Tell cuts as well, so byte 176 is 0 ms and byte 22049 is 999 ms.
    const struct {
        uint32_t rate;
        uint16_t channels, bits;
        int32_t seekTo;
        int64_t offset;
        int32_t tell;
    } cases[] = {
        {44100, 2, 16, 1000, 176400, 1000},  // 176399.99... rounds up to the frame
        {44100, 2, 16, 1, 176, 0},
        {44100, 2, 16, 0, 0, 0},
        {22050, 1, 8, 1000, 22049, 999},  // one byte short, no frame to round to
        {8000, 1, 16, 3, 48, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.seekTo);
        const size_t bytes = size_t{c.rate} * c.channels * c.bits / 8u * 2u;  // two seconds
        Velmora_Waver* w =
            OpenBytes(testsupport::MakeWav(c.rate, c.channels, c.bits, Bytes(bytes, 1)));
        w->Seek(c.seekTo, true);
        // Tell has to come first, because DataOffset reads to the end and moves the position.
        EXPECT_EQ(w->Tell(), c.tell);
        EXPECT_EQ(DataOffset(w, bytes), c.offset);
        delete w;
    }
}

TEST_F(WaverTest, FactorsHeldAsThirtyTwoBitFloats) {
    Velmora_Waver* w = OpenBytes(testsupport::MakeWav(22050, 1, 8, Bytes(100)));
    EXPECT_EQ(w->BytesPerMillisecond(), 22.05f);
    // This shortfall is why a seek to 1000 ms lands on byte 22049 in the test above. Keeping the
    // factor in a wider type would fail here and shift such seeks.
    EXPECT_LT(static_cast<double>(w->BytesPerMillisecond()), 22.05);
    // With no file open there is no format to derive a factor from, and the answer is NaN. It
    // never equals itself, hence isnan and not a comparison.
    EXPECT_TRUE(std::isnan(Velmora_Waver().BytesPerMillisecond()));
}

TEST_F(WaverTest, SeeksNeverLandBeforeTheFirstSample) {
    // 1000 Hz 16-bit mono: two bytes per millisecond, 2000 ms of data.
    const Bytes pcm = testsupport::Ramp16(2000, 1);
    Velmora_Waver* w = OpenBytes(testsupport::MakeWav(1000, 1, 16, pcm));
    // The steps build on each other, since a relative one starts where the last ended: 500, then
    // +300 gives 800, then -200 gives 600, and -5000 stops at 0. The smallest 32-bit integer is
    // tried both ways, as adding it to a position or scaling it to bytes must not wrap.
    const struct {
        int32_t position;
        bool fromStart;
        int32_t tell;
    } steps[] = {
        {500, true, 500},           {300, false, 800},  {-200, false, 600},
        {-5000, false, 0},          {1200, true, 1200}, {-1, true, 0},
        {-2147483647 - 1, true, 0}, {700, false, 700},  {-2147483647 - 1, false, 0},
    };
    for (const auto& s : steps) {
        w->Seek(s.position, s.fromStart);
        EXPECT_EQ(w->Tell(), s.tell) << s.position << (s.fromStart ? " from start" : " relative");
    }
    uint8_t two[2];
    // Tell alone could hide a wrong file position. Ten milliseconds are 20 bytes here, so a seek
    // not held at the first sample would land at file offset 24, inside the header, and read that
    // as sound.
    w->Seek(-10, true);
    ASSERT_EQ(w->Read(two, 2), 2);
    EXPECT_EQ(Bytes(two, two + 2), Bytes(pcm.begin(), pcm.begin() + 2));
}

TEST_F(WaverTest, SeekPastTheEndEndsTheSoundAtTheNextBlock) {
    Velmora_Waver* w = OpenBytes(testsupport::MakeWav(1000, 1, 8, Bytes(1000, 7)));
    w->Seek(5000, true);
    EXPECT_TRUE(w->IsEnd());
    // Relative to a position already past the start, the largest 32-bit integer would overflow a
    // 32-bit sum and could come out as a place before the end.
    w->Seek(2147483647, false);
    auto result = testsupport::PlayOut(w, 100, 5);
    EXPECT_TRUE(result.destroyed);
    EXPECT_EQ(result.blocks, 1);
    EXPECT_TRUE(result.bytes.empty());
}

TEST_F(WaverTest, SourceIsReleasedAfterTheBlockThatReachedTheEnd) {
    // 10000 bytes take blocks of 4000, 4000 and 2000. With 8000 the second block is full and also
    // reaches the end, so no empty third one follows. A file without data still needs one block,
    // as the release happens there.
    const struct {
        uint32_t dataBytes;
        int32_t block;
        int blocks;
    } cases[] = {{10000, 4000, 3}, {8000, 4000, 2}, {1, 4000, 1}, {0, 4000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataBytes);
        Velmora_Waver* w =
            OpenBytes(testsupport::MakeWav(1000, 1, 8, testsupport::Ramp8(c.dataBytes, 1)));
        auto result = testsupport::PlayOut(w, c.block, 100);
        EXPECT_TRUE(result.destroyed);
        EXPECT_EQ(result.blocks, c.blocks);
        EXPECT_EQ(result.bytes.size(), c.dataBytes);
        EXPECT_EQ(testsupport::DescriptorsOn(path), 0);
    }
}

TEST_F(WaverTest, PausedSourceAtItsEndIsStillReleased) {
    Velmora_Waver* w = OpenBytes(testsupport::MakeWav(1000, 1, 8, Bytes(100, 1)));
    w->Pause();
    // At one byte per millisecond this is exactly the end of the data. A paused source plays
    // nothing further, so the end has to be noticed without a read that returns sound.
    w->Seek(100, true);
    auto result = testsupport::PlayOut(w, 50, 5);
    EXPECT_TRUE(result.destroyed);
    EXPECT_EQ(result.blocks, 1);
}

// The data plays once and then once per loop, so plays is loopCount + 1, except that a count of 0
// loops once, just as 1 does.
struct CountCase {
    int32_t loopCount;
    int plays;  // passes through the whole data; 0 for endless
};

TEST_F(WaverTest, LoopCountsAtTheEndOfTheData) {
    const Bytes pcm = testsupport::Ramp16(300, 2);
    const CountCase cases[] = {{0, 2}, {1, 2}, {2, 3}, {5, 6}, {VLW_LOOP_FOREVER, 0}};
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.loopCount);
        Velmora_Waver* w = OpenBytes(testsupport::MakeWav(44100, 2, 16, pcm));
        // The order is loop end, loop start, count.
        w->AddLoopInfo({VLW_LOOP_TO_END, 0, c.loopCount});
        // Blocks that do not divide the data: the short last block ends each pass.
        auto result = testsupport::PlayOut(w, 500, 200);
        if (c.plays == 0) {
            EXPECT_FALSE(result.destroyed);
            // A pass of 1200 bytes takes blocks of 500, 500 and 200. 200 blocks are therefore 66
            // whole passes and two more blocks of 500, 80200 bytes in all.
            ASSERT_EQ(result.bytes.size(), 200u / 3u * pcm.size() + 2u * 500u);
        } else {
            EXPECT_TRUE(result.destroyed);
            ASSERT_EQ(result.bytes.size(), pcm.size() * static_cast<size_t>(c.plays));
        }
        // Compares pass by pass, so a jump that lost or repeated bytes shows at the pass where it
        // happened. The last pass may be cut short, hence the minimum.
        for (size_t i = 0; i < result.bytes.size(); i += pcm.size()) {
            const size_t n = std::min(pcm.size(), result.bytes.size() - i);
            ASSERT_TRUE(std::equal(pcm.begin(), pcm.begin() + static_cast<long>(n),
                                   result.bytes.begin() + static_cast<long>(i)));
        }
        // An endless loop outlives PlayOut, and the test still owns the source.
        if (!result.destroyed) delete w;
    }
}

TEST_F(WaverTest, LoopPointsInsideTheDataAtBlockGranularity) {
    // 1000 Hz 8-bit mono: one byte per millisecond; 500 ms blocks.
    const Bytes pcm = testsupport::Ramp8(5000, 1);
    Velmora_Waver* w = OpenBytes(testsupport::MakeWav(1000, 1, 8, pcm));
    // Both points are multiples of the block, so the jump comes exactly at 3000 and each block is
    // full. 30 blocks are 15000 bytes: the first 3000, then six rounds of 2000.
    w->AddLoopInfo({3000, 1000, VLW_LOOP_FOREVER});
    auto result = testsupport::PlayOut(w, 500, 30);
    EXPECT_FALSE(result.destroyed);
    Bytes expected(pcm.begin(), pcm.begin() + 3000);
    while (expected.size() < result.bytes.size())
        expected.insert(expected.end(), pcm.begin() + 1000, pcm.begin() + 3000);
    expected.resize(result.bytes.size());
    EXPECT_EQ(result.bytes, expected);
    EXPECT_EQ(result.bytes.size(), 30u * 500u);
}

TEST_F(WaverTest, LoopThatCrossesItsEndMidBlockPlaysTheWholeBlockFirst) {
    const Bytes pcm = testsupport::Ramp8(1000, 1);
    Velmora_Waver* w = OpenBytes(testsupport::MakeWav(1000, 1, 8, pcm));
    // The end at 250 is looked at only after a block, so bytes 250 to 299 still play. The next
    // block runs from 100 to 400 and crosses 250 again, but the single loop is used up and the
    // sound goes on to its end.
    w->AddLoopInfo({250, 100, 1});
    auto result = testsupport::PlayOut(w, 300, 20);
    EXPECT_TRUE(result.destroyed);
    // 0..300, jump to 100, then 100..1000 to the end.
    Bytes expected(pcm.begin(), pcm.begin() + 300);
    expected.insert(expected.end(), pcm.begin() + 100, pcm.end());
    EXPECT_EQ(result.bytes, expected);
}

struct UnreachableEndCase {
    LoopInfo loop;
    int plays;  // passes from the loop start to the end after the first; 0: endless
};

// A loop end past the data can never be reached: at the end of the data the
// source jumps and counts as a loop to the end would, then ends as usual.
TEST_F(WaverTest, LoopEndBeyondTheDataJumpsAtTheEndOfTheData) {
    const Bytes pcm = testsupport::Ramp8(1000, 1);  // one byte per millisecond
    // 1001 lies just one millisecond past the data, and VLW_LOOP_TO_END - 1 is next to the special
    // value without being it, so the rule must depend on the data's length. {1001, 600, 1} plays
    // 1000 bytes and then the last 400.
    const UnreachableEndCase cases[] = {{{9000, 0, 1}, 1},
                                        {{99999, 0, 2}, 2},
                                        {{1001, 600, 1}, 1},
                                        {{VLW_LOOP_TO_END - 1, 0, VLW_LOOP_FOREVER}, 0}};
    for (const UnreachableEndCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loop.loopEnd << "," << c.loop.loopStart);
        Velmora_Waver* w = OpenBytes(testsupport::MakeWav(1000, 1, 8, pcm));
        w->AddLoopInfo(c.loop);
        auto result = testsupport::PlayOut(w, 400, 50);
        Bytes expected = pcm;
        for (int i = 0; c.plays == 0 ? expected.size() < result.bytes.size() : i < c.plays; ++i) {
            expected.insert(expected.end(), pcm.begin() + c.loop.loopStart, pcm.end());
        }
        EXPECT_EQ(result.destroyed, c.plays != 0);
        if (c.plays == 0) {
            expected.resize(result.bytes.size());
            // expected is cut to the length of the result, so a sound that stopped early would
            // still match. 50 blocks give 16 passes of three blocks and two blocks more, 16800
            // bytes, well above this bound.
            EXPECT_GT(result.bytes.size(), 10u * pcm.size());
            delete w;
        }
        EXPECT_EQ(result.bytes, expected);
    }
}

// A jump that lands at the end again plays nothing, so even an endless loop
// back to past the data ends the sound.
TEST_F(WaverTest, LoopBackToPastTheDataEndsTheSound) {
    const Bytes pcm = testsupport::Ramp8(1000, 1);
    for (const LoopInfo& loop :
         {LoopInfo{VLW_LOOP_TO_END, 5000, VLW_LOOP_FOREVER}, LoopInfo{500, 1000, 3}}) {
        SCOPED_TRACE(loop.loopStart);
        Velmora_Waver* w = OpenBytes(testsupport::MakeWav(1000, 1, 8, pcm));
        w->AddLoopInfo(loop);
        auto result = testsupport::PlayOut(w, 400, 50);
        EXPECT_TRUE(result.destroyed);
        // The first loop plays 400, 400 and 200 bytes and then jumps to nowhere. The second passes
        // its end at 500 during the second block, so 800 bytes are heard before the jump to 1000,
        // which is already the end.
        EXPECT_LE(result.blocks, 3);
        EXPECT_EQ(result.bytes,
                  Bytes(pcm.begin(), pcm.begin() + (loop.loopEnd == 500 ? 800 : 1000)));
    }
}

TEST_F(WaverTest, LoopStartPastTheFirstSample) {
    const Bytes pcm = testsupport::Ramp8(1000, 1);
    Velmora_Waver* w = OpenBytes(testsupport::MakeWav(1000, 1, 8, pcm));
    // One block holds the whole data, so the jump falls between the first block and a second one
    // that is only 400 bytes long.
    w->AddLoopInfo({VLW_LOOP_TO_END, 600, 1});
    auto result = testsupport::PlayOut(w, 1000, 10);
    EXPECT_TRUE(result.destroyed);
    Bytes expected = pcm;
    expected.insert(expected.end(), pcm.begin() + 600, pcm.end());
    EXPECT_EQ(result.bytes, expected);
}

TEST_F(WaverTest, MissingFileLeavesTheReaderFree) {
    Velmora_Waver w;
    const std::string name = dir.File("absent.wav");
    try {
        w.Open(name);
        FAIL() << "opened";
    } catch (const Velmora_FileError& e) {
        // The text carries the file name and the system's own reason, so both must reach the
        // caller unchanged.
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open or create file '" + name + "': No such file or directory");
    }
    EXPECT_FALSE(w.IsOpen());
    EXPECT_FALSE(w.IsReady());
}

}  // namespace
