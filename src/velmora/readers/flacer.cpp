/*
 * Decodes FLAC through libFLAC's callbacks: the library pulls bytes from the InputFile and pushes
 * each decoded block to Deliver, which fills the caller's buffer and keeps what does not fit in
 * pending. Decode empties pending first and then has blocks decoded until the request is full or
 * the stream ends. The file callbacks turn exceptions into status codes, since none may pass
 * through the C library, and stream errors wait in fault until Decode or SeekFrame looks at it.
 * UseFolder must come before the first Decode or seek, because Deliver aborts without a folder.
 */
#include "velmora/readers/flacer.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMostChannels = 8;
constexpr uint32_t kMostDeliveredFrameBytes = 4;  // two 16-bit channels

class FlacDecoder final : public Velmora_Decoder {
public:
    explicit FlacDecoder(InputFile& input) : file(input) {
        decoder = FLAC__stream_decoder_new();
        if (!decoder) throw std::bad_alloc();
        // The MD5 result is told only when a decoder is finished, and nothing here asks for it.
        FLAC__stream_decoder_set_md5_checking(decoder, false);
        file.Seek(0, SeekOrigin::Start);
        const FLAC__StreamDecoderInitStatus init = FLAC__stream_decoder_init_stream(
            decoder, ReadCallback, SeekCallback, TellCallback, LengthCallback, EofCallback,
            WriteCallback, MetadataCallback, ErrorCallback, this);
        if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            Fail(FLAC__StreamDecoderInitStatusString[init]);
        }
        // The library can pass the metadata without having met a stream info block, so its success
        // alone is not enough: format, bits and maxBlock would still hold their defaults.
        if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder) || !haveInfo) {
            Fail(fault.empty() ? "not a FLAC stream" : fault);
        }
        if (format.channels < 1 || format.channels > kMostChannels) {
            Fail(std::to_string(format.channels) + " channels; 1 to 8 are played");
        }
        if (bits < 4 || bits > 32) Fail(std::to_string(bits) + "-bit samples");
        // A block's rest in the delivered form: at most two 16-bit channels.
        pending.assign(size_t{maxBlock} * kMostDeliveredFrameBytes, 0);
    }

    ~FlacDecoder() override { FLAC__stream_decoder_delete(decoder); }

    const DecodedFormat& Format() const override { return format; }

    // Only the address is kept, so the folder must outlive the decoding. Decode ignores its own
    // folder argument: a seek also decodes a block, outside Decode, and pending must be in the
    // same form as the rest.
    void UseFolder(const PcmFolder& use) override { folder = &use; }

    uint32_t Decode(uint8_t* out, uint32_t frames, const PcmFolder& /*folder*/,
                    bool round) override {
        // Kept after the call because the block decoded by a later seek is folded with it too.
        rounding = round;
        uint32_t done = TakePending(out, frames);
        while (done < frames) {
            // With 300 frames pending, 1000 wanted and blocks of 4096, TakePending gives 300, the
            // request asks for 700 at frame 300 of out, and Deliver leaves 3396 in pending.
            request = {out + size_t{done} * folder->FrameBytes(), frames - done, 0};
            // One call decodes at most one block and may deliver none, so a written count of 0
            // does not mean the end; only the state tells that.
            const bool ok = FLAC__stream_decoder_process_single(decoder);
            const uint32_t written = request.written;
            // The caller's buffer is not ours after this call; a null out sends a block decoded by
            // a later seek to pending instead.
            request = {};
            done += written;
            const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder);
            // The library reports lost sync or a bad checksum through the error callback and can
            // still return success, so fault is checked beside the result.
            if (!ok || !fault.empty() || state == FLAC__STREAM_DECODER_ABORTED) {
                throw std::runtime_error("Reading FLAC data: " +
                                         (fault.empty() ? std::string("decoder failure") : fault));
            }
            // The count may fall short here. The next call finds pending empty and the state
            // unchanged, and returns 0.
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM) break;
        }
        return done;
    }

    // Pending frames belong to the old position and are dropped first. The library decodes the
    // target's block during the seek and hands it over starting at the target frame; with no
    // request open, all of it goes to pending, where the next Decode begins.
    bool SeekFrame(int64_t frame) override {
        pendingFrames = 0;
        if (FLAC__stream_decoder_seek_absolute(decoder, static_cast<FLAC__uint64>(frame)) &&
            fault.empty()) {
            return true;
        }
        // A failed seek leaves the decoder to be flushed before it decodes again.
        pendingFrames = 0;
        // Deliver may have run before the seek failed, hence the second emptying above; a reason
        // left in fault would make the next Decode throw.
        fault.clear();
        FLAC__stream_decoder_flush(decoder);
        return false;
    }

private:
    // Where the block being decoded goes: straight into the caller's frames.
    struct Request {
        uint8_t* out = nullptr;  // null outside Decode (a seek's block goes to pending)
        uint32_t frames = 0;
        uint32_t written = 0;
    };

    // For use in the constructor: when that throws, the destructor does not run, so the decoder
    // has to be deleted here.
    [[noreturn]] void Fail(const std::string& reason) {
        FLAC__stream_decoder_delete(decoder);
        decoder = nullptr;
        throw std::runtime_error(reason);
    }

    uint32_t TakePending(uint8_t* out, uint32_t frames) {
        const uint32_t n = std::min(frames, pendingFrames);
        // Leaves before the folder is used, which may still be null; frames can be pending only
        // after Deliver had a folder.
        if (n == 0) return 0;
        const size_t frameBytes = folder->FrameBytes();
        std::memcpy(out, pending.data() + size_t{pendingFirst} * frameBytes, n * frameBytes);
        pendingFirst += n;
        pendingFrames -= n;
        return n;
    }

    static FlacDecoder& Self(void* data) { return *static_cast<FlacDecoder*>(data); }

    static FLAC__StreamDecoderReadStatus ReadCallback(const FLAC__StreamDecoder*,
                                                      FLAC__byte buffer[], size_t* bytes,
                                                      void* data) {
        try {
            // The cap keeps the cast from losing bits: a request of exactly 4 GiB would become 0
            // and look like the end of the file. Reading less than asked is allowed, as *bytes
            // returns the true count.
            const auto n = static_cast<uint32_t>(std::min<size_t>(*bytes, 1u << 30));
            *bytes = Self(data).file.ReadBlock(buffer, n);
            return *bytes ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                          : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        } catch (const std::exception&) {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
    }

    static FLAC__StreamDecoderSeekStatus SeekCallback(const FLAC__StreamDecoder*, FLAC__uint64 to,
                                                      void* data) {
        try {
            // A larger offset would turn negative in the cast below.
            if (to > static_cast<FLAC__uint64>(INT64_MAX))
                return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
            Self(data).file.Seek(static_cast<int64_t>(to), SeekOrigin::Start);
            return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
        } catch (const std::exception&) {
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        }
    }

    static FLAC__StreamDecoderTellStatus TellCallback(const FLAC__StreamDecoder*, FLAC__uint64* at,
                                                      void* data) {
        try {
            *at = Self(data).file.Position();
            return FLAC__STREAM_DECODER_TELL_STATUS_OK;
        } catch (const std::exception&) {
            return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
        }
    }

    static FLAC__StreamDecoderLengthStatus LengthCallback(const FLAC__StreamDecoder*,
                                                          FLAC__uint64* length, void* data) {
        try {
            *length = Self(data).file.Size();
            return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
        } catch (const std::exception&) {
            return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
        }
    }

    static FLAC__bool EofCallback(const FLAC__StreamDecoder*, void* data) {
        try {
            return Self(data).file.IsEnd();
        } catch (const std::exception&) {
            return true;
        }
    }

    static void MetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                                 void* data) {
        FlacDecoder& self = Self(data);
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || self.haveInfo) return;
        const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
        self.haveInfo = true;
        self.format.rate = info.sample_rate;
        self.format.channels = static_cast<uint16_t>(info.channels);
        // A total of 0 means unknown in FLAC, which DecodedFormat writes as -1.
        self.format.frames = info.total_samples > 0 ? static_cast<int64_t>(info.total_samples) : -1;
        self.bits = info.bits_per_sample;
        // 16 is the smallest block size FLAC allows, so pending has room even if the header says
        // 0. A usual 4096 makes it 16384 bytes.
        self.maxBlock = std::max<uint32_t>(info.max_blocksize, 16);
    }

    static FLAC__StreamDecoderWriteStatus WriteCallback(const FLAC__StreamDecoder*,
                                                        const FLAC__Frame* frame,
                                                        const FLAC__int32* const buffer[],
                                                        void* data) {
        return Self(data).Deliver(*frame, buffer);
    }

    // Splits one block between the open request, if there is one, and pending. Runs inside the
    // library's process and seek calls, so it reports trouble by fault and an abort status rather
    // than by throwing.
    FLAC__StreamDecoderWriteStatus Deliver(const FLAC__Frame& frame,
                                           const FLAC__int32* const buffer[]) {
        const uint32_t blockFrames = frame.header.blocksize;
        if (!folder) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        // FLAC frames carry their own channel count and sample width. With fewer channels than the
        // stream's, folding would read channel pointers the frame does not have; with another
        // width, it would scale the samples wrongly.
        if (frame.header.channels != format.channels || frame.header.bits_per_sample != bits) {
            fault = "a frame in another format than the stream's";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        uint32_t first = 0;
        if (request.out) {
            first = std::min(blockFrames, request.frames);
            folder->FromPlanar(buffer, 0, first, bits, request.out, rounding);
            // Set rather than added to, since each process call has a fresh request and brings one
            // block at most.
            request.written = first;
        }
        const uint32_t rest = blockFrames - first;
        // Pending holds maxBlock frames, so it is the rest that is measured, not the whole block.
        if (rest > maxBlock) {
            fault = "a block larger than the stream's largest";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // Overwrites pending from its start. Nothing is lost: Decode asks for a block only once
        // pending is used up, and SeekFrame empties it beforehand.
        if (rest > 0) folder->FromPlanar(buffer, first, rest, bits, pending.data(), rounding);
        pendingFirst = 0;
        pendingFrames = rest;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // Only notes the reason, the latest replacing an earlier one; the library goes on until its
    // call returns.
    static void ErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                              void* data) {
        Self(data).fault = FLAC__StreamDecoderErrorStatusString[status];
    }

    InputFile& file;
    FLAC__StreamDecoder* decoder = nullptr;
    DecodedFormat format;
    bool haveInfo = false;
    uint32_t bits = 16;
    uint32_t maxBlock = 16;
    std::string fault;  // why the stream cannot be decoded on; empty while it can
    Request request;
    const PcmFolder* folder = nullptr;  // the stream's, told before the first decode
    bool rounding = false;              // as the last Decode asked
    // The decoded block's frames the caller had no room for, delivered form.
    std::vector<uint8_t> pending;
    uint32_t pendingFirst = 0;
    uint32_t pendingFrames = 0;
};

}  // namespace

std::unique_ptr<Velmora_Decoder> OpenFlacDecoder(InputFile& input) {
    return std::make_unique<FlacDecoder>(input);
}

Velmora_Flacer::Velmora_Flacer()
    : Velmora_DecodingReader("velmora.readers.flacer.Velmora_Flacer", "a FLAC", OpenFlacDecoder) {
    extensions.push_back("flac");
}

void Velmora_Flacer::CreateSpare() { new Velmora_Flacer(); }

bool Velmora_Flacer::Recognises(const uint8_t* head, size_t size) {
    // The size test comes first so that a shorter head is not read past its end.
    return size >= 4 && std::memcmp(head, "fLaC", 4) == 0;
}
