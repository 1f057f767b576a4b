/*
 * Decodes Ogg Opus through libopusfile, which pulls bytes by the callbacks below and returns
 * interleaved float frames that Decode folds into the output form. The first link of a chained
 * stream sets the channel count; the constructor adds up the links that share it, and foreignLink
 * marks the one where the sound has to end. The callbacks turn exceptions into error values, since
 * none may pass through the C library. No decoded frames are kept between calls, so a seek has
 * nothing to drop.
 */
#include "velmora/readers/opuser.h"

#include <opus/opusfile.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Opus decodes at 48 kHz whatever rate the sound was recorded at; the rate in its header is only
// informative.
constexpr uint32_t kOpusRate = 48000;
constexpr uint32_t kChunkFrames = 5760;  // 120 ms, the longest Opus packet
constexpr int kMostChannels = 8;

int ReadCallback(void* data, unsigned char* buffer, int bytes) {
    try {
        // A negative count would become a huge one in the unsigned cast. 0 tells the library the
        // data has ended, -1 that reading failed.
        if (bytes <= 0) return 0;
        return static_cast<int>(
            static_cast<InputFile*>(data)->ReadBlock(buffer, static_cast<uint32_t>(bytes)));
    } catch (const std::exception&) {
        return -1;
    }
}

int SeekCallback(void* data, opus_int64 offset, int whence) {
    const SeekOrigin origin = whence == SEEK_SET   ? SeekOrigin::Start
                              : whence == SEEK_CUR ? SeekOrigin::Current
                                                   : SeekOrigin::End;
    try {
        static_cast<InputFile*>(data)->Seek(offset, origin);
        // The library wants 0 for success here, as from fseek, not the new position.
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

opus_int64 TellCallback(void* data) {
    try {
        return static_cast<opus_int64>(static_cast<InputFile*>(data)->Position());
    } catch (const std::exception&) {
        return -1;
    }
}

// Words for the library's negative codes, used for a refused open and for errors while decoding; a
// code without words of its own keeps its number.
std::string OpenFailure(int code) {
    switch (code) {
        case OP_ENOTFORMAT:
            return "not an Opus stream";
        case OP_EBADHEADER:
            return "bad Opus header";
        case OP_EVERSION:
            return "unsupported Opus version";
        case OP_EIMPL:
            return "unsupported channel mapping";
        case OP_EREAD:
            return "read error";
        case OP_EFAULT:
            return "decoder failure";
        case OP_EBADLINK:
        case OP_EBADTIMESTAMP:
            return "damaged Ogg Opus stream";
        default:
            return "cannot be decoded (" + std::to_string(code) + ")";
    }
}

// The speakers of the Vorbis channel order, which Opus mapping family 1 uses.
std::vector<Speaker> VorbisOrder(int channels) {
    using S = Speaker;
    // Vorbis puts the low frequency channel last, where the WAVE order has it fourth, and the
    // centre between left and right, so three channels and more need their speakers named. One and
    // two channels fall to the empty list, the usual order.
    switch (channels) {
        case 3:
            return {S::FrontLeft, S::FrontCenter, S::FrontRight};
        case 4:
            return {S::FrontLeft, S::FrontRight, S::BackLeft, S::BackRight};
        case 5:
            return {S::FrontLeft, S::FrontCenter, S::FrontRight, S::BackLeft, S::BackRight};
        case 6:
            return {S::FrontLeft, S::FrontCenter, S::FrontRight,
                    S::BackLeft,  S::BackRight,   S::LowFrequency};
        case 7:
            return {S::FrontLeft, S::FrontCenter, S::FrontRight,  S::SideLeft,
                    S::SideRight, S::BackCenter,  S::LowFrequency};
        case 8:
            return {S::FrontLeft, S::FrontCenter, S::FrontRight, S::SideLeft,
                    S::SideRight, S::BackLeft,    S::BackRight,  S::LowFrequency};
        default:
            return {};
    }
}

class OpusStreamDecoder final : public Velmora_Decoder {
public:
    explicit OpusStreamDecoder(InputFile& input) {
        input.Seek(0, SeekOrigin::Start);
        // The null close callback leaves the file open when the stream is freed; closing it stays
        // with the reader.
        const OpusFileCallbacks callbacks{ReadCallback, SeekCallback, TellCallback, nullptr};
        int error = 0;
        stream = op_open_callbacks(&input, &callbacks, nullptr, 0, &error);
        if (!stream) throw std::runtime_error(OpenFailure(error));
        // The library gives the length of a link only for a seekable stream, and
        // CountPlayableFrames needs those lengths.
        if (!op_seekable(stream)) Fail("cannot seek in the stream");
        const int channels = op_channel_count(stream, 0);
        if (channels < 1 || channels > kMostChannels) {
            Fail(std::to_string(channels) + " channels; 1 to 8 are played");
        }
        format.rate = kOpusRate;
        format.channels = static_cast<uint16_t>(channels);
        const OpusHead* head = op_head(stream, 0);
        if (head && head->mapping_family == 1) format.speakers = VorbisOrder(channels);
        // Family 0 is mono or stereo in the usual order and leaves the list empty. Families above
        // 1 do not follow the Vorbis order, so each channel is marked Unknown rather than given a
        // wrong speaker.
        if (head && head->mapping_family > 1) {
            format.speakers.assign(static_cast<size_t>(channels), Speaker::Unknown);
        }
        // Needs format.channels set, as each link is compared with it.
        CountPlayableFrames();
        scratch.resize(size_t{kChunkFrames} * format.channels);
    }

    ~OpusStreamDecoder() override { op_free(stream); }

    const DecodedFormat& Format() const override { return format; }

    uint32_t Decode(uint8_t* out, uint32_t frames, const PcmFolder& folder, bool round) override {
        const uint32_t n = std::min(frames, kChunkFrames);
        int link = 0;
        // The size is given in floats but the result counts frames: for stereo, 5760 frames ask
        // for 11520 values and bring back 5760 at most, often fewer.
        const int got =
            op_read_float(stream, scratch.data(), static_cast<int>(n * format.channels), &link);
        if (got == 0 || got == OP_EOF) return 0;
        if (got < 0) {
            throw std::runtime_error("Reading Opus data: " + OpenFailure(got));
        }
        // These samples are interleaved by the other link's channel count, and folding them by the
        // first link's would mix up the channels. They are dropped, and 0 reports the end.
        if (op_channel_count(stream, link) != format.channels) {
            foreignLink = link;  // counted lengths that did not hold
            return 0;
        }
        folder.FromFloat(scratch.data(), static_cast<uint32_t>(got), out, round);
        return static_cast<uint32_t>(got);
    }

    // The frame counts across all links of the chain, as the sum in CountPlayableFrames does.
    bool SeekFrame(int64_t frame) override { return op_pcm_seek(stream, frame) == 0; }

    int ForeignLink() const override { return foreignLink; }

private:
    // For use in the constructor, whose throw leaves the destructor uncalled, so the stream is
    // freed here.
    [[noreturn]] void Fail(const std::string& reason) {
        op_free(stream);
        stream = nullptr;
        throw std::runtime_error(reason);
    }

    // The links from the first on that share its channel count; a link with
    // another count ends the sound.
    void CountPlayableFrames() {
        int64_t frames = 0;
        const int links = op_link_count(stream);
        for (int link = 0; link < links; ++link) {
            // Links of 2, 2 and 1 channels with 48000, 96000 and 48000 frames give 144000 frames,
            // 3 seconds, and a foreignLink of 2. Later links are not counted even if their
            // channels match again.
            if (op_channel_count(stream, link) != format.channels) {
                foreignLink = link;
                break;
            }
            const ogg_int64_t length = op_pcm_total(stream, link);
            // A negative length is an error code and adds nothing. The room left is compared
            // before adding, so the sum stops at INT64_MAX instead of overflowing.
            if (length > 0) frames = length > INT64_MAX - frames ? INT64_MAX : frames + length;
        }
        format.frames = frames;
    }

    OggOpusFile* stream = nullptr;
    DecodedFormat format;
    int foreignLink = -1;
    std::vector<float> scratch;  // one chunk of decoded frames
};

}  // namespace

std::unique_ptr<Velmora_Decoder> OpenOpusDecoder(InputFile& input) {
    return std::make_unique<OpusStreamDecoder>(input);
}

Velmora_Opuser::Velmora_Opuser()
    : Velmora_DecodingReader("velmora.readers.opuser.Velmora_Opuser", "an Opus", OpenOpusDecoder) {
    extensions.push_back("opus");
}

void Velmora_Opuser::CreateSpare() { new Velmora_Opuser(); }

// An Ogg page whose first packet is an Opus identification header.
bool Velmora_Opuser::Recognises(const uint8_t* head, size_t size) {
    constexpr size_t kFirstPacket = 28;  // after a first page's header and one lacing value
    // The page header takes 27 bytes and the lacing value one, so OpusHead lies in bytes 28 to 35
    // and a head shorter than 36 bytes is refused before anything is compared.
    return size >= kFirstPacket + 8 && std::memcmp(head, "OggS", 4) == 0 &&
           std::memcmp(head + kFirstPacket, "OpusHead", 8) == 0;
}
