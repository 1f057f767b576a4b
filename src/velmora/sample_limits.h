#pragma once
// The sample-format limits every mixing and converting path shares. Two 8-bit
// zero levels are in use, and the names keep them apart: the mixer's exact
// arithmetic centres 8-bit samples on 127 (and fills silence with it), while
// the format itself, the rate converter's width change and the high mode
// centre them on 128.

#include <cstdint>

namespace velmora {

constexpr int kMax16 = 32767;         // 16-bit full scale; the exact mix saturates at +-kMax16
constexpr int kMin16 = -32768;        // the lowest 16-bit sample a sum may reach before limiting
constexpr int kMax8 = 255;            // 8-bit full scale; the lowest is 0
constexpr int kMixerZero8 = 127;      // the exact mixer's 8-bit zero level and its silence
constexpr int kConverterZero8 = 128;  // the 8-bit format's own zero: converter and high mode

}  // namespace velmora
