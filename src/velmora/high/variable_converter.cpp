#include "velmora/high/variable_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "velmora/kernels/kernels_high.h"
#include "velmora/pitch.h"

namespace {

// The filter: a sinc cut at kCutoff of the Nyquist frequency under a Kaiser
// window kHalfTaps source frames either side. Its passband droops less than
// 0.05 dB up to 0.85 of Nyquist and it rejects more than 95 dB from Nyquist up.
constexpr int kHalfTaps = 36;
constexpr double kCutoff = 0.915;
constexpr double kKaiserBeta = 9.6;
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

constexpr size_t kTaps = 2 * kHalfTaps;  // an unstretched filter's taps, a multiple of kLanes
constexpr double kFixedPoint = kPhases * kFixedOne;  // one source frame in table steps

}  // namespace

// The filter at kPhases points per source frame from -kHalfTaps to
// +kHalfTaps, with each point's slope to the next; zeros after it for the
// kernel's reads past the last tap. The same again by phase: row r holds the
// points r, r + kPhases, ... that an unstretched filter's taps read, so they
// lie side by side. Made once, read by every converter.
struct Velmora_VariableConverter::Table {
    std::vector<float> value, slope;
    std::vector<float> rowValue, rowSlope;  // kPhases + 1 rows of kTaps

    Table() {
        const size_t points = kTaps * kPhases + 1;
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
        rowValue.resize((kPhases + 1) * kTaps);
        rowSlope.resize(rowValue.size());
        for (size_t r = 0; r <= kPhases; ++r) {
            for (size_t k = 0; k < kTaps; ++k) {
                rowValue[r * kTaps + k] = value[r + k * kPhases];
                rowSlope[r * kTaps + k] = slope[r + k * kPhases];
            }
        }
    }
};

namespace {

const Velmora_VariableConverter::Table& SharedTable() {
    static const Velmora_VariableConverter::Table table;
    return table;
}

// floor and ceil of a position, which is never negative.
size_t Below(double x) { return static_cast<size_t>(x); }
size_t Above(double x) {
    const size_t below = Below(x);
    return static_cast<double>(below) < x ? below + 1 : below;
}

}  // namespace

// Runs sum(sums, x0, x1) over the channels two at a time from source frame
// first (x1 null for a last odd one), storing the sums into frame.
template <typename Sum>
void Velmora_VariableConverter::ForEachPair(float* frame, size_t first, Sum sum) const {
    const float* x0 = planes.data() + first;
    if (channels <= 2) {
        sum(frame, x0, channels == 2 ? x0 + capacity : nullptr);
        return;
    }
    float sums[2];
    for (uint16_t c = 0; c < channels; c += 2, x0 += 2 * capacity) {
        const float* x1 = c + 1 < channels ? x0 + capacity : nullptr;
        sum(sums, x0, x1);
        frame[c] = sums[0];
        if (x1) frame[c + 1] = sums[1];
    }
}

void Velmora_VariableConverter::PrepareTable() { SharedTable(); }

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
      planes(capacity * count, 0.0f),
      table(&SharedTable()) {
    Restart();
    SetRatio(static_cast<double>(fromRate) / toRate, 0);
}

void Velmora_VariableConverter::Restart() {
    std::fill(planes.begin(), planes.end(), 0.0f);
    // Silence before the first frame, so the first output frame is the first source frame.
    filled = reach;
    whole = reach;
    fraction = 0.0;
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
    tableStep = static_cast<uint32_t>(kFixedPoint / stretch + 0.5);
}

size_t Velmora_VariableConverter::Compact() {
    if (whole <= reach) return 0;
    const size_t keepFrom = whole - reach;
    for (uint16_t c = 0; c < channels; ++c) {
        float* plane = planes.data() + size_t{c} * capacity;
        std::memmove(plane, plane + keepFrom, (filled - keepFrom) * sizeof(float));
        std::fill(plane + filled - keepFrom, plane + filled, 0.0f);
    }
    whole -= keepFrom;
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
            break;
        }
        const auto* frames = static_cast<const float*>(data);
        for (uint16_t c = 0; c < channels; ++c) {
            float* plane = planes.data() + size_t{c} * capacity + filled;
            for (size_t f = 0; f < got; ++f) plane[f] = frames[f * channels + c];
        }
        filled += got;
    }
}

size_t Velmora_VariableConverter::Output(float* out, size_t frames) {
    const velmora::kernels::FilterLoops loops = velmora::kernels::ChosenFilterLoops();
    size_t made = 0;
    for (; made < frames; ++made) {
        float* frame = out + made * channels;
        if (stretch == 1.0) {
            // Unstretched: the kTaps frames around the position, every tap at
            // the position's own phase, read from the table by phase.
            if (whole + 1 + kHalfTaps > filled) Fill(whole + 1 + kHalfTaps);
            if (ended && whole >= endAt) break;
            const size_t first = whole + 1 - kHalfTaps;
            const auto u = static_cast<uint32_t>((1.0 - fraction) * kFixedPoint + 0.5);
            const size_t row = (u >> 16) * kTaps;
            const float f = static_cast<float>(u & 0xFFFF) * (1.0f / static_cast<float>(kFixedOne));
            const float* value = table->rowValue.data() + row;
            const float* slope = table->rowSlope.data() + row;
            ForEachPair(frame, first, [&](float* sums, const float* x0, const float* x1) {
                loops.phase(sums, x0, x1, value, slope, f, kTaps);
            });
        } else {
            // Stretched: the frames strictly inside the filter's reach.
            // Counted from reach frames back, which keeps them positive.
            const size_t from = Below(fraction - halfWidth + double(reach)) + 1;
            const size_t taps =
                (Above(fraction + halfWidth + double(reach)) - from + kLanes - 1) / kLanes * kLanes;
            if (whole - reach + from + taps > filled) Fill(whole - reach + from + taps);
            if (ended && whole >= endAt) break;
            const size_t first = whole - reach + from;
            // The first tap's place in the table, in 16.16 fixed point.
            const double offset =
                (static_cast<double>(from) - double(reach) - fraction) * scale + kHalfTaps;
            const auto u = static_cast<uint32_t>(offset * kFixedPoint + 0.5);
            const auto gain = static_cast<float>(scale);
            ForEachPair(frame, first, [&](float* sums, const float* x0, const float* x1) {
                // A stretched filter's taps sum to the stretch.
                loops.taps(sums, x0, x1, table->value.data(), table->slope.data(), u, tableStep,
                           taps, gain);
            });
        }
        // The position moves on in the whole and the fraction apart, so it
        // rounds alike wherever the planes happen to start.
        fraction += ratio;
        const size_t step = Below(fraction);
        whole += step;
        fraction -= static_cast<double>(step);
        if (slideLeft) {
            ratio = --slideLeft ? ratio + slide : target;
            Follow();
        }
    }
    return made;
}
