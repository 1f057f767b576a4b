#pragma once
// The output's sample format and the rules every layer checks a format by:
// which formats play, the bytes of a frame, the highest rate. The engine's
// output, its sources and the devices all ask here.

#include <cstdint>
#include <string>

namespace velmora::platform {

struct PcmFormat {
    uint16_t formatTag = 1;  // integer PCM
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraBytes = 0;
};

// Bytes of one frame: a sample of each channel.
constexpr uint32_t FrameBytes(uint32_t channels, uint32_t bitsPerSample) {
    return channels * bitsPerSample / 8u;
}

// The highest rate an output or a source may have. Above every real format;
// higher output rates overflow a device's byte counts, and an absurd source
// rate would make each block's read allocate without bound.
constexpr uint32_t kMaxRate = 768000;

// Why an output of this rate, channel count and width cannot be played
// ("Unsupported output format: ..."), or "" when it can: 8 or 16 bits, one or
// two channels, 1 to kMaxRate Hz.
std::string FormatProblem(uint32_t rate, uint32_t channels, uint32_t bitsPerSample);

// Why a device cannot take this description of a format, or "" when it can:
// the devices play integer PCM of any channel count, 8 to 32 bits, whose
// frame size is given right. The engine asks FormatProblem first.
std::string DescriptionProblem(const PcmFormat& format);

// The integer PCM format of that output, its frame size and byte rate filled in.
PcmFormat MakePcmFormat(uint32_t rate, uint16_t channels, uint16_t bitsPerSample);

}  // namespace velmora::platform
