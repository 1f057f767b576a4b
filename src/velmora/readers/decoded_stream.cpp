/*
 * Plays a compressed sound as PCM through a decoder. Open has the opener build a decoder for the
 * file, refuses formats that cannot be played, and wraps the decoder in a stream whose folder
 * turns decoded frames into the output's channels and bits. Read pulls frames through that folder
 * and advances position, the frame count that Seek, Tell and IsEnd work from. Once ended is set,
 * Read yields nothing until a Seek moves the decoder successfully.
 */
#include "velmora/readers/decoded_stream.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/pcm_format.h"
#include "velmora/filer.h"
#include "velmora/inputfile.h"

namespace {

constexpr uint16_t kMostChannels = 8;

// Why a decoded format cannot be played, or "" when it can.
std::string UnplayableReason(const DecodedFormat& format, uint16_t outputBits) {
    // The message below spells out the limit, so it must change together with kMostChannels.
    if (format.channels < 1 || format.channels > kMostChannels) {
        return std::to_string(format.channels) + " channels; 1 to 8 are played";
    }
    if (format.rate == 0 || format.rate > velmora::platform::kMaxRate) {
        return "sample rate " + std::to_string(format.rate) + " Hz; up to " +
               std::to_string(velmora::platform::kMaxRate) + " Hz is played";
    }
    if (outputBits != 8 && outputBits != 16) {
        return "no decoding to " + std::to_string(outputBits) + "-bit output";
    }
    return "";
}

}  // namespace

std::unique_ptr<DecodedStream> DecodedStream::Open(InputFile& file, DecoderOpener opener,
                                                   uint16_t outputChannels, uint16_t outputBits) {
    try {
        std::unique_ptr<Velmora_Decoder> decoder = opener(file);
        const std::string reason = UnplayableReason(decoder->Format(), outputBits);
        if (!reason.empty()) throw std::runtime_error(reason);
        return std::make_unique<DecodedStream>(std::move(decoder), outputChannels, outputBits);
    } catch (const std::bad_alloc&) {
        // Caught apart from the rest so that running out of memory keeps its type; other standard
        // exceptions become a runtime_error with the same text.
        file.Close();
        throw;
    } catch (const std::exception& e) {
        file.Close();  // a refused file is never held open
        throw std::runtime_error(e.what());
    }
}

DecodedStream::DecodedStream(std::unique_ptr<Velmora_Decoder> source, uint16_t outputChannels,
                             uint16_t outputBits)
    : decoder(std::move(source)) {
    const DecodedFormat& format = decoder->Format();
    folder = PcmFolder(format.channels, format.speakers, outputChannels, outputBits);
    decoder->UseFolder(folder);
}

int32_t DecodedStream::Read(uint8_t* buffer, int32_t size, bool round) {
    const uint32_t frameBytes = folder.FrameBytes();
    if (size <= 0 || ended || frameBytes == 0) return 0;
    // Whole frames only: 10 bytes at 4 bytes a frame give 2 frames, and Read returns 8.
    int64_t wanted = static_cast<uint32_t>(size) / frameBytes;
    const int64_t total = decoder->Format().frames;
    // A negative total means the length is unknown; then only a Decode of 0 frames, or one that
    // throws, ends the stream.
    if (total >= 0) wanted = std::min(wanted, std::max<int64_t>(total - position, 0));
    int64_t done = 0;
    while (done < wanted) {
        uint32_t got = 0;
        try {
            got = decoder->Decode(buffer + done * frameBytes, static_cast<uint32_t>(wanted - done),
                                  folder, round);
        } catch (...) {
            ended = true;
            throw;
        }
        if (got == 0) {
            ended = true;
            break;
        }
        done += got;
        position += got;
    }
    return static_cast<int32_t>(done * frameBytes);
}

// At 44100 Hz from frame 44100, -500 ms gives 44100 - 22050 = 22050; -2000 ms would give -44100
// and is held at 0.
int64_t DecodedSeekTarget(int64_t position, int32_t ms, bool fromDataStart, uint32_t rate) {
    const int64_t offset = int64_t{ms} * rate / 1000;
    return std::max<int64_t>((fromDataStart ? 0 : position) + offset, 0);
}

// Whole milliseconds of a frame count, saturating for the counts a damaged
// stream may claim.
int32_t DecodedFramesToMs(int64_t frames, uint32_t rate) {
    if (rate == 0) return 0;
    // Tested before the multiplication by 1000, which would overflow int64_t above this count.
    if (frames > INT64_MAX / 1000) return INT32_MAX;
    return TruncateToInt32(static_cast<double>(frames * 1000 / rate));
}

void DecodedStream::Seek(int32_t ms, bool fromDataStart) {
    const uint32_t rate = Rate();
    if (rate == 0) return;
    const int64_t target = DecodedSeekTarget(position, ms, fromDataStart, rate);
    const int64_t total = decoder->Format().frames;
    if (total >= 0 && target >= total) {
        // Past the end is allowed, as for WAVE: the next block ends the sound.
        position = total;
        // The decoder is not moved: Read wants no frames at total, and a later seek back
        // repositions it through SeekFrame.
        return;
    }
    // On failure position and ended stay as they were, so an ended stream remains ended.
    if (!decoder->SeekFrame(target)) return;
    position = target;
    ended = false;
}

int32_t DecodedStream::Tell() const { return DecodedFramesToMs(position, Rate()); }

bool DecodedStream::IsEnd() const {
    const int64_t total = decoder->Format().frames;
    return ended || (total >= 0 && position >= total);
}

int32_t DecodedStream::DurationMs() const {
    const int64_t total = decoder->Format().frames;
    return total < 0 || Rate() == 0 ? -1 : DecodedFramesToMs(total, Rate());
}
