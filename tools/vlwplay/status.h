#pragma once
// The one-line live status shown on a terminal: elapsed time, each sound's
// position and state, and a peak meter per output channel.

#include <cstdint>
#include <string>
#include <vector>

namespace vlwplay {

enum class SoundState { Waiting, Playing, Paused, Ended };

struct SoundStatus {
    SoundState state = SoundState::Waiting;
    int32_t position = -1;  // milliseconds, -1 when unknown
};

// "m:ss.cc"
std::string FormatTime(double milliseconds);

// A meter of width cells for a peak of 0..1 on a -60..0 dB scale, "!" at full scale.
std::string FormatMeter(float peak, int width);

std::string FormatStatus(double elapsedMs, const std::vector<SoundStatus>& sounds,
                         const std::vector<float>& peaks);

}  // namespace vlwplay
