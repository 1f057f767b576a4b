/*
 * Decodes WAVE files through libsndfile, which reaches the InputFile by way of the callbacks
 * below. Constructing a WaveVariantDecoder probes the tag, opens the stream, rejects what cannot
 * be played and allocates one scratch chunk. Each Decode call then reads up to a chunk and has the
 * PcmFolder convert it, or lets the library write 16-bit samples straight to the output. The
 * InputFile is borrowed and its position is shared with the library, so it must outlive the
 * decoder and not be moved by others between calls.
 */
#include "velmora/readers/wave_variants.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kChunkFrames = 4096;  // frames decoded per library call
constexpr uint16_t kMostChannels = 8;
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// libsndfile reads RF64 only under its own tag; BW64 is the same layout.
struct VirtualFile {
    InputFile* input;
    // Set when the file begins with BW64, which makes ReadInto show the library RF64 instead.
    bool bw64;
};

// Exceptions stop inside each callback, because they must not unwind through the library's C code;
// -1 reports the failure instead.
sf_count_t Length(void* data) {
    try {
        return static_cast<sf_count_t>(static_cast<VirtualFile*>(data)->input->Size());
    } catch (const std::exception&) {
        return -1;
    }
}

sf_count_t SeekTo(sf_count_t offset, int whence, void* data) {
    const SeekOrigin origin = whence == SEEK_SET   ? SeekOrigin::Start
                              : whence == SEEK_CUR ? SeekOrigin::Current
                                                   : SeekOrigin::End;
    try {
        return static_cast<sf_count_t>(
            static_cast<VirtualFile*>(data)->input->Seek(offset, origin));
    } catch (const std::exception&) {
        return -1;
    }
}

sf_count_t ReadInto(void* buffer, sf_count_t count, void* data) {
    auto* file = static_cast<VirtualFile*>(data);
    auto* bytes = static_cast<uint8_t*>(buffer);
    sf_count_t done = 0;
    // An exception ends the read early, and the library sees a short count of the bytes already
    // stored.
    try {
        // Only a BW64 file's first bytes are rewritten; others need no position.
        const uint64_t start = file->bw64 ? file->input->Position() : 4;
        while (done < count) {
            // The cap of 2^30 bytes keeps each request within uint32_t, while the loop still
            // serves larger counts.
            const auto n = static_cast<uint32_t>(std::min<sf_count_t>(count - done, 1 << 30));
            const uint32_t got = file->input->ReadBlock(bytes + done, n);
            if (got == 0) break;
            done += got;
        }
        if (file->bw64 && start < 4) {
            const char* tag = "RF64";
            // A read may begin inside the tag, so the replacement is aligned by file position:
            // from byte 2, the buffer's first two bytes get '6' and '4'. The second condition
            // keeps the patch within the bytes really read.
            for (uint64_t i = start; i < 4 && i - start < uint64_t(done); ++i)
                bytes[i - start] = static_cast<uint8_t>(tag[i]);
        }
    } catch (const std::exception&) {
    }
    return done;
}

// The file is opened for reading, so this only fills the write slot of SF_VIRTUAL_IO.
sf_count_t NoWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t TellAt(void* data) {
    try {
        return static_cast<sf_count_t>(static_cast<VirtualFile*>(data)->input->Position());
    } catch (const std::exception&) {
        return -1;
    }
}

// The library numbers its positions differently from Speaker, so they are matched by name rather
// than cast. A position without a counterpart becomes Unknown, which the downmix treats as centre.
Speaker SpeakerOf(int position) {
    switch (position) {
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT:
            return Speaker::FrontLeft;
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT:
            return Speaker::FrontRight;
        case SF_CHANNEL_MAP_MONO:
        case SF_CHANNEL_MAP_CENTER:
        case SF_CHANNEL_MAP_FRONT_CENTER:
            return Speaker::FrontCenter;
        case SF_CHANNEL_MAP_REAR_CENTER:
            return Speaker::BackCenter;
        case SF_CHANNEL_MAP_REAR_LEFT:
            return Speaker::BackLeft;
        case SF_CHANNEL_MAP_REAR_RIGHT:
            return Speaker::BackRight;
        case SF_CHANNEL_MAP_LFE:
            return Speaker::LowFrequency;
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
            return Speaker::FrontLeftOfCenter;
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
            return Speaker::FrontRightOfCenter;
        case SF_CHANNEL_MAP_SIDE_LEFT:
            return Speaker::SideLeft;
        case SF_CHANNEL_MAP_SIDE_RIGHT:
            return Speaker::SideRight;
        case SF_CHANNEL_MAP_TOP_CENTER:
            return Speaker::TopCenter;
        case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
            return Speaker::TopFrontLeft;
        case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
            return Speaker::TopFrontRight;
        case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
            return Speaker::TopFrontCenter;
        case SF_CHANNEL_MAP_TOP_REAR_LEFT:
            return Speaker::TopBackLeft;
        case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
            return Speaker::TopBackRight;
        case SF_CHANNEL_MAP_TOP_REAR_CENTER:
            return Speaker::TopBackCenter;
        default:
            return Speaker::Unknown;
    }
}

// The library also opens other containers, such as AIFF, so the type is checked after opening. The
// mask removes the sample encoding and byte order from the format word.
bool IsWave(int format) {
    const int type = format & SF_FORMAT_TYPEMASK;
    return type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX || type == SF_FORMAT_RF64;
}

class WaveVariantDecoder final : public Velmora_Decoder {
public:
    explicit WaveVariantDecoder(InputFile& input) : file{&input, false} {
        uint8_t tag[4] = {};
        input.Seek(0, SeekOrigin::Start);
        const uint32_t got = input.ReadBlock(tag, 4);
        // A file shorter than four bytes is not compared as a tag; it goes on to the library,
        // which gives the reason for refusing it.
        file.bw64 = got == 4 && std::memcmp(tag, "BW64", 4) == 0;
        input.Seek(0, SeekOrigin::Start);
        // The library copies the callback table, so a local is enough, but it keeps the pointer to
        // file. That member must therefore stay at one address for as long as the stream is open.
        SF_VIRTUAL_IO io{Length, SeekTo, ReadInto, NoWrite, TellAt};
        // For reading, the library expects the format field to be zero on entry.
        SF_INFO info{};
        sound = sf_open_virtual(&io, SFM_READ, &info, &file);
        // With no handle to ask, a null argument returns the error of the failed open.
        if (!sound) throw std::runtime_error(sf_strerror(nullptr));
        if (!IsWave(info.format)) Fail("not a WAVE file");
        if (info.channels < 1 || info.channels > kMostChannels) {
            Fail(std::to_string(info.channels) + " channels; 1 to 8 are played");
        }
        if (info.samplerate <= 0) Fail("sample rate " + std::to_string(info.samplerate));
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        floats = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
        format.rate = static_cast<uint32_t>(info.samplerate);
        format.channels = static_cast<uint16_t>(info.channels);
        // A negative length from the library is passed on as -1.
        format.frames = info.frames >= 0 ? info.frames : -1;
        std::vector<int> map(format.channels, 0);
        // One or two channels are never folded, so their positions are not asked for. If the file
        // gives no map, speakers stays empty, and a PcmFolder built from an empty list uses the
        // usual WAVE order.
        if (format.channels > 2 &&
            sf_command(sound, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                       static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
            for (int position : map) format.speakers.push_back(SpeakerOf(position));
        }
        // Left uninitialized: every read writes what it hands on, and zeroing
        // a chunk would cost each voice as much as seconds of its reads.
        const size_t samples = size_t{kChunkFrames} * format.channels;
        if (floats) {
            floatScratch.reset(new float[samples]);
        } else {
            scratch.reset(new int32_t[samples]);
        }
    }

    ~WaveVariantDecoder() override { sf_close(sound); }

    const DecodedFormat& Format() const override { return format; }

    // The folder must have been built for this format's channel count, because it steps through
    // the scratch chunk by its own. Out needs room for the requested frames at the folder's
    // FrameBytes().
    uint32_t Decode(uint8_t* out, uint32_t frames, const PcmFolder& folder, bool round) override {
        // At most 4096 frames come back per call, so a count below the request does not mean the
        // end; 0 does.
        const uint32_t n = std::min(frames, kChunkFrames);
        sf_count_t got = 0;
        if (floats) {
            got = sf_readf_float(sound, floatScratch.get(), n);
            if (got > 0)
                folder.FromFloat(floatScratch.get(), static_cast<uint32_t>(got), out, round);
        } else if (!round && kLittleEndian && folder.Bits() == 16 && !folder.Downmixes()) {
            // libsndfile's own cut to 16 bits keeps the top 16 bits: the exact rule.
            got = sf_readf_short(sound, reinterpret_cast<int16_t*>(out), n);
        } else {
            got = sf_readf_int(sound, scratch.get(), n);
            if (got > 0) folder.FromInt32(scratch.get(), static_cast<uint32_t>(got), out, round);
        }
        // An error is raised only when no frame was read; frames decoded before it are delivered
        // first.
        if (got <= 0 && sf_error(sound) != SF_ERR_NO_ERROR) {
            throw std::runtime_error(std::string("Reading WAVE data: ") + sf_strerror(sound));
        }
        return got > 0 ? static_cast<uint32_t>(got) : 0;
    }

    // The library returns the new frame position, or -1 on failure, so landing anywhere but on the
    // requested frame counts as failure.
    bool SeekFrame(int64_t frame) override { return sf_seek(sound, frame, SEEK_SET) == frame; }

private:
    // Used from the constructor, where a throw means the destructor does not run, so the handle
    // has to be closed here.
    [[noreturn]] void Fail(const std::string& reason) {
        sf_close(sound);
        sound = nullptr;
        throw std::runtime_error(reason);
    }

    VirtualFile file;
    // Owned: closed by the destructor, or by Fail when construction is abandoned.
    SNDFILE* sound = nullptr;
    DecodedFormat format;
    bool floats = false;
    // One chunk of decoded frames, in the library's integer or float form.
    std::unique_ptr<int32_t[]> scratch;
    // Only one of the two buffers is allocated, as floats decides, and Decode must choose by the
    // same flag.
    std::unique_ptr<float[]> floatScratch;
};

}  // namespace

std::unique_ptr<Velmora_Decoder> OpenWaveVariant(InputFile& input) {
    return std::make_unique<WaveVariantDecoder>(input);
}
