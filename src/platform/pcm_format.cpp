/*
 * Decides which sample formats are accepted and fills in a format's derived fields, reporting a
 * refusal as text and acceptance as an empty string.
 */
#include "platform/pcm_format.h"

namespace velmora::platform {

// The first check to fail gives the message, so 24 bits at rate 0 is reported as a width problem
// only.
std::string FormatProblem(uint32_t rate, uint32_t channels, uint32_t bitsPerSample) {
    const std::string what = "Unsupported output format: ";
    if (bitsPerSample != 8 && bitsPerSample != 16) return what + "bits per sample must be 8 or 16";
    if (channels != 1 && channels != 2) return what + "channels must be 1 or 2";
    if (rate == 0) return what + "sample rate must be above 0";
    if (rate > kMaxRate) {
        return what + "sample rate must be at most " + std::to_string(kMaxRate) + " Hz";
    }
    return "";
}

// Looser than FormatProblem: more widths, any channel count above 0 and no kMaxRate limit.
// avgBytesPerSec is not compared with the other fields.
std::string DescriptionProblem(const PcmFormat& format) {
    const uint16_t bits = format.bitsPerSample;
    const bool ok = format.formatTag == 1 && format.channels > 0 && format.samplesPerSec > 0 &&
                    (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
                    format.blockAlign == FrameBytes(format.channels, bits);
    if (ok) return "";
    return "Unsupported output format: " + std::to_string(format.samplesPerSec) + " Hz, " +
           std::to_string(format.channels) + " channel(s), " + std::to_string(bits) + " bits, " +
           std::to_string(format.blockAlign) + " bytes a frame";
}

PcmFormat MakePcmFormat(uint32_t rate, uint16_t channels, uint16_t bitsPerSample) {
    PcmFormat format;
    format.channels = channels;
    format.samplesPerSec = rate;
    format.bitsPerSample = bitsPerSample;
    format.blockAlign = static_cast<uint16_t>(FrameBytes(channels, bitsPerSample));
    // 44100 Hz in 16-bit stereo gives 44100 * 4 = 176400. Within FormatProblem's limits the
    // largest product, 768000 * 4 = 3072000, fits 32 bits.
    format.avgBytesPerSec = rate * format.blockAlign;
    return format;
}

}  // namespace velmora::platform
