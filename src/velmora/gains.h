#pragma once
// What scales one sound on each output channel: its volume, its group's and
// the master volume, and its pan. The pan law lives here, and the checks of
// the values a host may set.

#include <cstdint>
#include <cstring>

// The gain of each output channel (right equals left on a mono output).
struct ChannelGains {
    float left = 1.0f;
    float right = 1.0f;
    bool Even() const { return left == right; }
    bool operator==(const ChannelGains& other) const {
        return left == other.left && right == other.right;
    }
    // The same bits: what the high mode's steady paths test once a block
    // (gains are never NaN; a 0 and a -0 differ here, which only ramps from
    // silence to silence).
    bool Same(const ChannelGains& other) const {
        uint64_t a, b;
        std::memcpy(&a, this, sizeof a);
        std::memcpy(&b, &other, sizeof b);
        return a == b;
    }
};

static_assert(sizeof(ChannelGains) == 8, "Same() compares the two gains as one word");

// The factors a pan gives each output channel. On a stereo output, for a
// stereo source a balance: the far channel scaled by 1 - |pan|; for a mono
// source the far one by sqrt(2) * sin((1 - |pan|) * pi / 4), the
// constant-power law normalised to unity at the centre. The near channel is
// untouched, so a pan of 0 gives 1, 1. On a mono output, 1, 1.
ChannelGains PanFactors(float pan, uint16_t sourceChannels, uint16_t outChannels);

// volume * factor, where a factor of 0 silences even an infinite volume.
inline float ScaledGain(float volume, float factor) {
    return factor == 0.0f ? 0.0f : volume * factor;
}

// Raise the host's message for a value outside what the call takes.
void CheckPan(float pan);
void CheckGroupVolume(float volume);

// Groups a sound may join: 0 (where every sound starts) to kGroups - 1.
constexpr int32_t kGroups = 32;
void CheckGroup(int32_t group);
