#include "velmora/high/variable_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "velmora/kernels/kernels_high.h"
#include "velmora/pitch.h"

namespace {

// The filter: a sinc cut at kCutoff of the Nyquist frequency under a Kaiser
// window kHalfTaps source frames either side. Its passband is flat to 0.85 of
// Nyquist and it rejects more than 90 dB from Nyquist up.
constexpr int kHalfTaps = 40;
constexpr double kCutoff = 0.925;
constexpr double kKaiserBeta = 9.4;
// Table points per source frame; a position between two is interpolated
// linearly, which keeps its error far under the rejection.
constexpr int kPhases = 256;
constexpr size_t kLanes = 8;  // the filter kernel sums this many taps a step
constexpr double kFixedOne = 65536.0;
constexpr double kPi = 3.14159265358979323846;

// The zeroth-order modified Bessel function, by its series.
double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64 && term > 1e-17 * sum; ++k) {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
    }
    return sum;
}

// The filter at kPhases points per source frame from -kHalfTaps to
// +kHalfTaps, with each point's slope to the next; zeros after it for the
// kernel's reads past the last tap. Made once, read by every converter.
struct FilterTable {
    std::vector<float> value, slope;

    FilterTable() {
        const size_t points = size_t{2 * kHalfTaps * kPhases} + 1;
        const size_t padded = points + kLanes * kPhases + kLanes;
        std::vector<double> h(points);
        for (size_t i = 0; i < points; ++i) {
            const double t = static_cast<double>(i) / kPhases - kHalfTaps;
            const double edge = t / kHalfTaps;
            const double window =
                BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - edge * edge))) /
                BesselI0(kKaiserBeta);
            const double x = kPi * kCutoff * t;
            h[i] = kCutoff * (x == 0.0 ? 1.0 : std::sin(x) / x) * window;
        }
        // Unity gain at 0 Hz: the taps of one phase sum to 1.
        double dc = 0.0;
        for (size_t i = 0; i < points; i += kPhases) dc += h[i];
        value.assign(padded, 0.0f);
        slope.assign(padded, 0.0f);
        for (size_t i = 0; i < points; ++i) value[i] = static_cast<float>(h[i] / dc);
        for (size_t i = 0; i + 1 < padded; ++i) slope[i] = value[i + 1] - value[i];
    }
};

const FilterTable& Table() {
    static const FilterTable table;
    return table;
}

}  // namespace

Velmora_VariableConverter::Velmora_VariableConverter(uint32_t fromRate, uint32_t toRate,
                                                     uint16_t count, Pull source, void* owner,
                                                     uint32_t chunk)
    : pull(source),
      state(owner),
      channels(count),
      chunkFrames(std::max(chunk, 1u)),
      topRatio(double{velmora::kMaxPitch} * fromRate / toRate),
      reach(static_cast<size_t>(std::ceil(kHalfTaps * std::max(1.0, topRatio))) + 2 * kLanes),
      capacity(2 * reach + chunkFrames + 2 * kLanes),
      planes(capacity * count, 0.0f) {
    Table();
    Restart();
    SetRatio(static_cast<double>(fromRate) / toRate, 0);
}

void Velmora_VariableConverter::Restart() {
    std::fill(planes.begin(), planes.end(), 0.0f);
    // Silence before the first frame, so the first output frame is the first source frame.
    filled = reach;
    at = static_cast<double>(reach);
    ended = false;
    endAt = 0;
}

void Velmora_VariableConverter::SetRatio(double sourcePerOutput, size_t slewFrames) {
    if (!(sourcePerOutput > 0.0)) throw std::runtime_error("Cannot set the rate converter's ratio");
    target = std::min(sourcePerOutput, topRatio);
    slideLeft = slewFrames;
    slide = slewFrames ? (target - ratio) / static_cast<double>(slewFrames) : 0.0;
    if (!slewFrames) ratio = target;
    Follow();
}

void Velmora_VariableConverter::Follow() {
    // Reading the source faster than the output lowers the cutoff to the
    // output's Nyquist: the filter stretches by the ratio.
    stretch = std::max(1.0, ratio);
    scale = 1.0 / stretch;
    halfWidth = kHalfTaps * stretch;
    tableStep = static_cast<uint32_t>(std::lround(kPhases * kFixedOne / stretch));
}

size_t Velmora_VariableConverter::Compact() {
    const auto keepFrom = static_cast<size_t>(std::max(0.0, std::floor(at) - double(reach)));
    if (keepFrom == 0) return 0;
    for (uint16_t c = 0; c < channels; ++c) {
        float* plane = planes.data() + size_t{c} * capacity;
        std::memmove(plane, plane + keepFrom, (filled - keepFrom) * sizeof(float));
        std::fill(plane + filled - keepFrom, plane + filled, 0.0f);
    }
    at -= static_cast<double>(keepFrom);
    if (ended) {
        // Past the input's end the planes hold silence to their end.
        endAt -= keepFrom;
    } else {
        filled -= keepFrom;
    }
    return keepFrom;
}

void Velmora_VariableConverter::Fill(size_t end) {
    if (end <= filled) return;
    end -= Compact();
    while (filled < end && !ended) {
        const void* data = nullptr;
        const size_t room = std::min<size_t>(chunkFrames, capacity - filled);
        const size_t got = std::min(pull(state, &data, room), room);
        if (got == 0 || !data) {
            // The planes past the input's end are silent (Compact keeps them so).
            ended = true;
            endAt = filled;
            filled = capacity;
            return;
        }
        const auto* frames = static_cast<const float*>(data);
        for (uint16_t c = 0; c < channels; ++c) {
            float* plane = planes.data() + size_t{c} * capacity + filled;
            for (size_t f = 0; f < got; ++f) plane[f] = frames[f * channels + c];
        }
        filled += got;
    }
}

void Velmora_VariableConverter::Frame(float* out, size_t first, size_t taps) {
    // The first tap's place in the table, in 16.16 fixed point.
    const double offset = (static_cast<double>(first) - at) * scale + kHalfTaps;
    const auto u = static_cast<uint32_t>(std::lround(offset * kPhases * kFixedOne));
    const FilterTable& table = Table();
    float sums[2];
    for (uint16_t c = 0; c < channels; c += 2) {
        const float* x0 = planes.data() + size_t{c} * capacity + first;
        const float* x1 = c + 1 < channels ? x0 + capacity : nullptr;
        velmora::kernels::FilterTaps(sums, x0, x1, table.value.data(), table.slope.data(), u,
                                     tableStep, taps);
        out[c] = sums[0] * static_cast<float>(scale);
        if (x1) out[c + 1] = sums[1] * static_cast<float>(scale);
    }
}

size_t Velmora_VariableConverter::Output(float* out, size_t frames) {
    size_t made = 0;
    for (; made < frames; ++made) {
        // The source frames strictly inside the filter's reach of the position.
        const auto first = static_cast<size_t>(std::floor(at - halfWidth)) + 1;
        const auto past = static_cast<size_t>(std::ceil(at + halfWidth));
        const size_t taps = (past - first + kLanes - 1) / kLanes * kLanes;
        Fill(first + taps);
        if (ended && at >= static_cast<double>(endAt)) break;
        // Fill may have moved the planes: the taps lie as far from the position.
        const auto moved = static_cast<size_t>(std::floor(at - halfWidth)) + 1;
        Frame(out + made * channels, moved, taps);
        at += ratio;
        if (slideLeft) {
            ratio = --slideLeft ? ratio + slide : target;
            Follow();
        }
    }
    return made;
}
