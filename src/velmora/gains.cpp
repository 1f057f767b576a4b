/*
 * Turns a pan into one factor for each of two output channels, and raises an error for a pan,
 * volume or group out of range. PanFactors keeps the near side at 1 and lowers only the far side;
 * it counts on the range CheckPan enforces.
 */
#include "velmora/gains.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "velmora/core.h"

namespace {

constexpr double kQuarterPi = 0.78539816339744830962;
constexpr double kSqrt2 = 1.41421356237309504880;

// The far channel's factor for a pan of size `size` (0 to 1).
float FarFactor(double size, uint16_t sourceChannels) {
    if (sourceChannels == 2) return static_cast<float>(1.0 - size);
    // Size 0 gives 1, 0.5 about 0.541 and 1 gives 0; fmin stops rounding from lifting the result
    // above 1.
    return static_cast<float>(std::fmin(1.0, kSqrt2 * std::sin((1.0 - size) * kQuarterPi)));
}

// Text that reads back as the same float.
std::string FloatText(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

}  // namespace

ChannelGains PanFactors(float pan, uint16_t sourceChannels, uint16_t outChannels) {
    if (outChannels != 2 || pan == 0.0f) return ChannelGains{};
    const float far = FarFactor(std::fabs(static_cast<double>(pan)), sourceChannels);
    return pan < 0.0f ? ChannelGains{1.0f, far} : ChannelGains{far, 1.0f};
}

void CheckPan(float pan) {
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
    if (!(pan >= -1.0f && pan <= 1.0f)) RaiseError("Invalid pan: " + FloatText(pan) + " (-1 to 1)");
}

void CheckGroupVolume(float volume) {
    if (!(volume >= 0.0f) || std::isinf(volume)) {
        RaiseError("Invalid volume: " + FloatText(volume) + " (0 or more)");
    }
}

void CheckGroup(int32_t group) {
    if (group < 0 || group >= kGroups) {
        RaiseError("Invalid group: " + std::to_string(group) + " (0 to " +
                   std::to_string(kGroups - 1) + ")");
    }
}
