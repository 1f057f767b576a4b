#pragma once
// The range a sound's playback speed may take, as a ratio of its own rate.

namespace velmora {

constexpr float kMinPitch = 0.25f;
constexpr float kMaxPitch = 4.0f;
constexpr const char* kPitchRangeError = "Invalid pitch ratio: 0.25 to 4.0";

// False for NaN and every ratio outside the range.
constexpr bool PitchInRange(float ratio) { return ratio >= kMinPitch && ratio <= kMaxPitch; }

}  // namespace velmora
