#pragma once
// How near the MP3 reader's samples come to Debian's own decoder (mpg123 -w)
// on each build. libmpg123 synthesizes in floats: the 32-bit DLL's copy has no
// x86-64 synthesis and rounds a few samples one step the other way; the Linux
// library and the 64-bit DLL give the same samples.

#include <cstdlib>
#include <string>

#include "support/fixtures.h"

namespace testsupport {

#if defined(_WIN32) && !defined(_WIN64)
constexpr int kMp3Steps = 1;
#else
constexpr int kMp3Steps = 0;
#endif

// The steps a sound of this name may be off its reference decoder: MP3's, or 0.
inline int StepsOff(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".mp3") == 0 ? kMp3Steps : 0;
}

// True when both hold as many samples of the width (16-bit signed, or 8-bit
// unsigned) and none differs by more than steps; with 0 steps, the same bytes.
inline bool Within(const Bytes& a, const Bytes& b, int bits, int steps) {
    if (steps == 0 || a.size() != b.size()) return a == b;
    if (bits == 8) {
        for (size_t i = 0; i < a.size(); ++i) {
            if (std::abs(int{a[i]} - int{b[i]}) > steps) return false;
        }
        return true;
    }
    const std::vector<int16_t> x = Samples16(a), y = Samples16(b);
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::abs(int{x[i]} - int{y[i]}) > steps) return false;
    }
    return true;
}

}  // namespace testsupport
