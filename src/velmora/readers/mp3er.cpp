#include "velmora/readers/mp3er.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kChunkFrames = 4608;  // four MPEG-1 layer III frames
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

mpg123_ssize_t ReadCallback(void* data, void* buffer, size_t bytes) {
    try {
        const auto n = static_cast<uint32_t>(std::min<size_t>(bytes, 1u << 30));
        return static_cast<InputFile*>(data)->ReadBlock(buffer, n);
    } catch (const std::exception&) {
        return -1;
    }
}

off_t SeekCallback(void* data, off_t offset, int whence) {
    const SeekOrigin origin = whence == SEEK_SET   ? SeekOrigin::Start
                              : whence == SEEK_CUR ? SeekOrigin::Current
                                                   : SeekOrigin::End;
    try {
        return static_cast<off_t>(static_cast<InputFile*>(data)->Seek(offset, origin));
    } catch (const std::exception&) {
        return -1;
    }
}

class Mp3Decoder final : public Velmora_Decoder {
public:
    explicit Mp3Decoder(InputFile& input) {
        // Scanning reads the whole stream once, for the exact length and seek
        // points of a VBR file too. It runs on a handle of its own: a scanned
        // stream goes back to its start by a seek, after which libmpg123
        // decodes some frames a step unlike a fresh start (MPEG-2 streams), so
        // the handle that plays opens fresh and takes the scan's seek index.
        mpg123_handle* scan = OpenHandle(input);
        if (mpg123_scan(scan) != MPG123_OK) Fail(scan);
        const off_t length = mpg123_length(scan);
        off_t* offsets = nullptr;
        off_t step = 0;
        size_t fill = 0;
        if (mpg123_index(scan, &offsets, &step, &fill) != MPG123_OK) Fail(scan);
        try {
            handle = OpenHandle(input);
        } catch (...) {
            mpg123_delete(scan);
            throw;
        }
        const int indexed = fill > 0 ? mpg123_set_index(handle, offsets, step, fill) : MPG123_OK;
        mpg123_delete(scan);
        if (indexed != MPG123_OK) Fail(handle);
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK) Fail(handle);
        if (rate <= 0 || channels < 1 || channels > 2) Fail(handle, "no playable MPEG audio");
        format.rate = static_cast<uint32_t>(rate);
        format.channels = static_cast<uint16_t>(channels);
        format.frames = length >= 0 ? static_cast<int64_t>(length) : -1;
        scratch.resize(size_t{kChunkFrames} * format.channels);
    }

    ~Mp3Decoder() override { mpg123_delete(handle); }

    const DecodedFormat& Format() const override { return format; }

    uint32_t Decode(uint8_t* out, uint32_t frames, const PcmFolder& folder, bool round) override {
        const uint32_t n = std::min(frames, kChunkFrames);
        const bool direct = kLittleEndian && folder.Bits() == 16;
        auto* target = direct ? out : reinterpret_cast<uint8_t*>(scratch.data());
        const size_t frameBytes = size_t{2} * format.channels;
        size_t done = 0;
        while (done < n * frameBytes) {
            size_t got = 0;
            const int status = mpg123_read(handle, target + done, n * frameBytes - done, &got);
            done += got;
            if (status == MPG123_DONE) break;
            if (status == MPG123_NEW_FORMAT) {
                if (!SameFormat()) break;  // the rest is another stream's: the sound ends here
                continue;
            }
            if (status != MPG123_OK) {
                if (done > 0) break;
                throw std::runtime_error(std::string("Reading MP3 data: ") +
                                         mpg123_strerror(handle));
            }
        }
        const auto whole = static_cast<uint32_t>(done / frameBytes);
        if (!direct) folder.FromInt16(scratch.data(), whole, out, round);
        return whole;
    }

    bool SeekFrame(int64_t frame) override {
        return mpg123_seek(handle, static_cast<off_t>(frame), SEEK_SET) ==
               static_cast<off_t>(frame);
    }

private:
    // A handle over the file from its first byte, set to give 16-bit samples.
    static mpg123_handle* OpenHandle(InputFile& input) {
        int error = MPG123_OK;
        mpg123_handle* h = mpg123_new(nullptr, &error);
        if (!h) throw std::runtime_error(mpg123_plain_strerror(error));
        mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
        // One format out, whatever the stream: 16-bit samples at its own rate.
        mpg123_format_none(h);
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i) {
            mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        }
        input.Seek(0, SeekOrigin::Start);
        if (mpg123_replace_reader_handle(h, ReadCallback, SeekCallback, nullptr) != MPG123_OK ||
            mpg123_open_handle(h, &input) != MPG123_OK) {
            Fail(h);
        }
        return h;
    }

    // Releases a handle and refuses with its reason, or the one given.
    [[noreturn]] static void Fail(mpg123_handle* h, const char* reason = nullptr) {
        const std::string why = reason ? reason : mpg123_strerror(h);
        mpg123_delete(h);
        throw std::runtime_error(why);
    }

    bool SameFormat() {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        return mpg123_getformat(handle, &rate, &channels, &encoding) == MPG123_OK &&
               int64_t{rate} == int64_t{format.rate} && channels == int{format.channels};
    }

    mpg123_handle* handle = nullptr;
    DecodedFormat format;
    std::vector<int16_t> scratch;  // one chunk of decoded frames, for 8-bit output
};

}  // namespace

std::unique_ptr<Velmora_Decoder> OpenMp3Decoder(InputFile& input) {
    return std::make_unique<Mp3Decoder>(input);
}

Velmora_Mp3er::Velmora_Mp3er()
    : Velmora_DecodingReader("velmora.readers.mp3er.Velmora_Mp3er", "an MP3", OpenMp3Decoder) {
    extensions.push_back("mp3");
}

void Velmora_Mp3er::CreateSpare() { new Velmora_Mp3er(); }

// An ID3v2 tag, or the sync word of an MPEG audio frame header whose layer,
// bit rate and sample rate fields are valid.
bool Velmora_Mp3er::Recognises(const uint8_t* head, size_t size) {
    if (size >= 3 && std::memcmp(head, "ID3", 3) == 0) return true;
    if (size < 4 || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0) return false;
    const bool layer = (head[1] & 0x06) != 0;
    const bool bitRate = (head[2] >> 4) != 0x0F;
    const bool sampleRate = ((head[2] >> 2) & 0x03) != 0x03;
    return layer && bitRate && sampleRate;
}
