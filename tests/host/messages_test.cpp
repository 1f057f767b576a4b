// What VLW_GetLastError tells a host about a file it cannot play: the
// reader's message first, then why after ": "; and which names a reader takes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/fixtures.h"
#include "velmora.h"

namespace {

using testsupport::Bytes;
using testsupport::TempDir;

// Plays broken, unsupported and misnamed files on an offline engine and compares both the returned
// number and the full error text. Small builders make just enough of a WAVE or Ogg file to reach
// one particular refusal, and PlayBytes saves it, plays it and captures the message. A result of
// -1 means a reader took the name but refused the contents, while 0 means no reader takes the
// name. Each test gets its own folder and engine, made in SetUp and finished in TearDown.
class MessageHost : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELMORA_DEVICE", ("offline:" + dir.File("out.wav")).c_str(), 1);
        engine = VLW_Initialize(44100, 2, 16, 50);
        ASSERT_NE(engine, nullptr) << VLW_GetLastError();
    }
    void TearDown() override {
        // GoogleTest still runs TearDown after a fatal failure in SetUp, so the engine can be null
        // here.
        if (engine) VLW_Finish(engine);
        unsetenv("VELMORA_DEVICE");
    }
    // The result of playing bytes saved under name, and the message it left.
    int32_t PlayBytes(const std::string& name, const Bytes& bytes, std::string& message) {
        const std::string path = dir.File(name);
        testsupport::WriteFile(path, bytes);
        const int32_t id = VLW_PlaySound_cs(engine, path.c_str());
        // Copied at once, since the next call on the engine clears the message.
        message = VLW_GetLastError();
        return id;
    }

    TempDir dir;
    VLW_Engine* engine = nullptr;
};

Bytes Riff(const Bytes& fmtBody, bool withData = true) {
    std::vector<Bytes> chunks;
    Bytes fmt;
    testsupport::PutChunk(fmt, "fmt ", fmtBody);
    chunks.push_back(fmt);
    // Without this chunk the file ends after its format, which is what the "no data chunk" case
    // needs.
    if (withData) {
        Bytes data;
        testsupport::PutChunk(data, "data", Bytes(64, 0));
        chunks.push_back(data);
    }
    return testsupport::MakeRiff(chunks);
}

// An extensible fmt body whose sub-format starts with tag.
Bytes ExtensibleBody(uint16_t channels, uint16_t bits, uint16_t tag) {
    Bytes body = testsupport::FmtBody(8000, channels, bits, 0xFFFE);
    // 22 counts what follows: 2 bytes of valid bits, 4 of mask and 16 of sub-format, which are the
    // tag's 2 and the 14 in tail.
    testsupport::PutU16(body, 22);    // extension size
    testsupport::PutU16(body, bits);  // valid bits
    testsupport::PutU32(body, 3);     // channel mask
    testsupport::PutU16(body, tag);
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    body.insert(body.end(), tail, tail + sizeof tail);
    return body;
}

// One Ogg page holding the first packet of another codec, CRC included.
Bytes OggPage(const std::string& packet) {
    Bytes page = {'O', 'g', 'g', 'S', 0, 2};
    page.insert(page.end(), 8, 0);  // granule position
    testsupport::PutU32(page, 1);   // serial
    testsupport::PutU32(page, 0);   // sequence
    testsupport::PutU32(page, 0);   // CRC, filled in below
    page.push_back(1);              // one segment
    // The size must stay below 255, because in Ogg a segment of 255 bytes means that the packet
    // continues.
    page.push_back(static_cast<uint8_t>(packet.size()));
    page.insert(page.end(), packet.begin(), packet.end());
    // The sum covers the whole page with its own field still zero, so it can only be taken once
    // the packet is in place.
    uint32_t crc = 0;
    for (uint8_t byte : page) {
        crc ^= uint32_t{byte} << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    // The field starts at byte 22, after 6 + 8 + 4 + 4 bytes, and is stored low byte first:
    // 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return page;
}

TEST_F(MessageHost, RefusedWaveFilesSayWhy) {
    // The two prefixes differ by an underscore: the first goes with a format or data chunk that is
    // refused, the second with a file that isn't RIFF WAVE at all.
    const std::string format = " Invalid Wave File _: ";
    const std::string header = " Invalid Wave File : ";
    const struct {
        const char* name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"24bit.wav", Riff(testsupport::FmtBody(8000, 2, 24)),
         format + "24-bit samples; 8 and 16 bits are played"},
        {"float.wav", Riff(testsupport::FmtBody(8000, 2, 32, 3)), format + "IEEE float"},
        {"xfloat.wav", Riff(ExtensibleBody(2, 32, 3)), format + "IEEE float"},
        {"three.wav", Riff(testsupport::FmtBody(8000, 3, 16)),
         format + "3 channels; 1 or 2 are played"},
        {"alaw.wav", Riff(testsupport::FmtBody(8000, 1, 8, 6)), format + "A-law"},
        {"nodata.wav", Riff(testsupport::FmtBody(8000, 1, 16), false), format + "no data chunk"},
        {"text.wav", Bytes(100, 'x'), header + "not a RIFF WAVE file"},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(PlayBytes(c.name, c.bytes, message), -1) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
}

TEST_F(MessageHost, RefusedOggFilesSayWhy) {
    // The packets contain zero bytes, so their lengths, 19 and 9, are given explicitly; otherwise
    // the string would end at the first zero. "\x7f" stands apart from "FLAC" because F would be
    // read as another hex digit. The first case is a WAVE image under an Ogg name, so the
    // extension picks the reader.
    const struct {
        const char* name;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"wave.ogg", testsupport::MakeWav(8000, 1, 16, Bytes(64, 0)), "not an Ogg file"},
        {"opus.ogg", OggPage(std::string("OpusHead\x01\x02\x38\x01\x80\xBB\0\0\0\0\0", 19)),
         "not a Vorbis stream (Opus?)"},
        {"flac.oga",
         OggPage(std::string("\x7f"
                             "FLAC\x01\x00\x00\x01",
                             9)),
         "not a Vorbis stream (FLAC?)"},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(PlayBytes(c.name, c.bytes, message), -1) << c.name;
        // Unlike the WAVE messages above, this one includes the file's path.
        EXPECT_EQ(message, "Opening as a Ogg-Vorbis File: " + dir.File(c.name) + ": " + c.reason);
    }
}

// None of these files is created, so the name alone decides. The extension is reported in lower
// case, and a dot in a folder's name doesn't count as one.
TEST_F(MessageHost, NamesNoReaderTakesGiveZeroAndSayWhy) {
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"tune.mp3", "No reader for '.mp3' files (WAVE and Ogg Vorbis are played)"},
        {"TUNE.FLAC", "No reader for '.flac' files (WAVE and Ogg Vorbis are played)"},
        {"noextension",
         "No reader for files without an extension (WAVE and Ogg Vorbis are played)"},
        {"dir.d/noextension",
         "No reader for files without an extension (WAVE and Ogg Vorbis are played)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VLW_PlaySound_cs(engine, c.name), 0) << c.name;
        EXPECT_STREQ(VLW_GetLastError(), c.message);
    }
    // The next call clears it.
    EXPECT_EQ(VLW_GetBlockBytes(engine), 8820);
    EXPECT_STREQ(VLW_GetLastError(), "");
}

TEST_F(MessageHost, OggVorbisNamedOgaPlays) {
    for (const char* name : {"bell.oga", "BELL.OGA", "bell.ogg"}) {
        const std::string path = dir.File(name);
        // 2205 frames at 22050 Hz last 100 ms, the duration expected below; the rate reported is
        // the file's, not the engine's 44100.
        testsupport::WriteOgg(path, 22050, 1, testsupport::Sine(22050, 1, 2205, 880));
        const int32_t id = VLW_PlaySound_cs(engine, path.c_str());
        ASSERT_GT(id, 0) << name << ": " << VLW_GetLastError();
        VLW_SoundInfo info{};
        ASSERT_EQ(VLW_GetSoundInfo(engine, id, &info), 0);
        EXPECT_EQ(info.sampleRate, 22050u);
        EXPECT_EQ(info.durationMs, 100);
    }
}

}  // namespace
