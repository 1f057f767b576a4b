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
constexpr size_t kLanes = 8;  // the filter kernels take this many taps a step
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

constexpr size_t kTaps = 2 * kHalfTaps;              // a frame's taps, a multiple of kLanes
constexpr double kFixedPoint = kPhases * kFixedOne;  // one source frame in table steps

}  // namespace

// The filter at kPhases points per source frame from -kHalfTaps to
// +kHalfTaps, laid out by phase: row r holds the points r, r + kPhases, ...
// that the taps of a position at that phase read, each with its slope to the
// next point, so a frame reads them side by side. Made once, read by every
// converter.
struct Velmora_VariableConverter::Table {
    std::vector<float> rowValue, rowSlope;  // kPhases + 1 rows of kTaps

    Table() {
        const size_t points = kTaps * kPhases + 1;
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
        std::vector<float> value(points + 1, 0.0f);
        for (size_t i = 0; i < points; ++i) value[i] = static_cast<float>(h[i] / dc);
        rowValue.resize((kPhases + 1) * kTaps);
        rowSlope.resize(rowValue.size());
        for (size_t r = 0; r <= kPhases; ++r) {
            for (size_t k = 0; k < kTaps; ++k) {
                const size_t i = r + k * kPhases;
                rowValue[r * kTaps + k] = value[i];
                rowSlope[r * kTaps + k] = value[i + 1] - value[i];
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
      capacity(3 * reach + chunkFrames + 2 * kLanes),
      planes(capacity * count, 0.0f),
      table(&SharedTable()),
      sumCapacity(4096 + 4 * kTaps),
      spreadSums(sumCapacity * count, 0.0f) {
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
    spreading = false;
    if (ratio > 1.0) StartSpreading();
}

void Velmora_VariableConverter::SetRatio(double sourcePerOutput, size_t slewFrames) {
    if (!(sourcePerOutput > 0.0)) throw std::runtime_error("Cannot set the rate converter's ratio");
    target = std::min(sourcePerOutput, topRatio);
    slideLeft = slewFrames;
    slide = slewFrames ? (target - ratio) / static_cast<double>(slewFrames) : 0.0;
    if (slewFrames) return;
    // At once: the frames already spread were placed at the old ratio, so
    // the position is handed over and taken up again at the new one.
    if (spreading) StopSpreading();
    ratio = target;
    if (ratio > 1.0) StartSpreading();
}

size_t Velmora_VariableConverter::Compact() {
    // Spreading, `whole` runs up to a filter's reach ahead of the next output
    // frame's position, which must keep its own reach behind it for the hand
    // back to gathering.
    const size_t keep = spreading ? 2 * reach : reach;
    if (whole <= keep) return 0;
    const size_t keepFrom = whole - keep;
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
        if (spreading) {
            if (!Spread(frame, loops)) break;
        } else {
            // The kTaps source frames around the position, every tap at the
            // position's own phase.
            if (whole + 1 + kHalfTaps > filled) Fill(whole + 1 + kHalfTaps);
            if (ended && whole >= endAt) break;
            const auto u = static_cast<uint32_t>((1.0 - fraction) * kFixedPoint + 0.5);
            const size_t row = (u >> 16) * kTaps;
            const float f = static_cast<float>(u & 0xFFFF) * (1.0f / static_cast<float>(kFixedOne));
            const float* value = table->rowValue.data() + row;
            const float* slope = table->rowSlope.data() + row;
            const float* x0 = planes.data() + whole + 1 - kHalfTaps;
            if (channels <= 2) {
                loops.phase(frame, x0, channels == 2 ? x0 + capacity : nullptr, value, slope, f,
                            kTaps);
            } else {
                float sums[2];
                for (uint16_t c = 0; c < channels; c += 2, x0 += 2 * capacity) {
                    const bool pair = c + 1 < channels;
                    loops.phase(sums, x0, pair ? x0 + capacity : nullptr, value, slope, f, kTaps);
                    frame[c] = sums[0];
                    if (pair) frame[c + 1] = sums[1];
                }
            }
            // The position moves on in the whole and the fraction apart, so it
            // rounds alike wherever the planes happen to start.
            fraction += ratio;
            const size_t step = Below(fraction);
            whole += step;
            fraction -= static_cast<double>(step);
        }
        if (slideLeft) {
            ratio = --slideLeft ? ratio + slide : target;
            if ((ratio > 1.0) != spreading) ratio > 1.0 ? StartSpreading() : StopSpreading();
        }
    }
    return made;
}

void Velmora_VariableConverter::StartSpreading() {
    std::fill(spreadSums.begin(), spreadSums.end(), 0.0f);
    // Room below the next output frame for the taps of the frames before it.
    outAt = kTaps + kLanes;
    // The first source frame whose taps reach the next output frame (at
    // source position whole + fraction), and its output position.
    const size_t first = whole - reach + Below(fraction - kHalfTaps * ratio + double(reach)) + 1;
    const double y =
        static_cast<double>(outAt) - (static_cast<double>(whole - first) + fraction) / ratio;
    nextWhole = Below(y);
    nextFraction = y - static_cast<double>(nextWhole);
    whole = first;
    endKnown = false;
    spreading = true;
}

void Velmora_VariableConverter::StopSpreading() {
    // The next output frame lies this many source frames before `whole`
    // (after it, before any output frame was made).
    const double back =
        (static_cast<double>(nextWhole) - static_cast<double>(outAt) + nextFraction) * ratio;
    if (back >= 0.0) {
        const size_t above = Above(back);
        whole -= above;
        fraction = static_cast<double>(above) - back;
    } else {
        const size_t below = Below(-back);
        whole += below;
        fraction = -back - static_cast<double>(below);
    }
    spreading = false;
}

void Velmora_VariableConverter::MoveSums() {
    // No tap reaches below the next output frame once it has started.
    for (uint16_t c = 0; c < channels; ++c) {
        float* plane = spreadSums.data() + size_t{c} * sumCapacity;
        std::memmove(plane, plane + outAt, (sumCapacity - outAt) * sizeof(float));
        std::fill(plane + sumCapacity - outAt, plane + sumCapacity, 0.0f);
    }
    nextWhole -= outAt;
    if (endKnown) endWhole -= outAt;
    outAt = 0;
}

bool Velmora_VariableConverter::Spread(float* frame, const velmora::kernels::FilterLoops& loops) {
    const double inverse = 1.0 / ratio;
    const auto gain = static_cast<float>(inverse);
    // Output frame outAt has all it gets once the next source frame lies a
    // half filter past it.
    while (!endKnown && nextWhole < outAt + kHalfTaps) {
        if (whole + 1 > filled) Fill(whole + 1);
        if (ended && whole >= endAt) {
            endKnown = true;
            endWhole = nextWhole;
            endFraction = nextFraction;
            break;
        }
        const auto u = static_cast<uint32_t>((1.0 - nextFraction) * kFixedPoint + 0.5);
        const size_t row = (u >> 16) * kTaps;
        const float f = static_cast<float>(u & 0xFFFF) * (1.0f / static_cast<float>(kFixedOne));
        const float* value = table->rowValue.data() + row;
        const float* slope = table->rowSlope.data() + row;
        const size_t first = nextWhole + 1 - kHalfTaps;
        for (uint16_t c = 0; c < channels; c += 2) {
            float* sum0 = spreadSums.data() + size_t{c} * sumCapacity + first;
            const float w0 = planes[size_t{c} * capacity + whole] * gain;
            const bool pair = c + 1 < channels;
            const float w1 = pair ? planes[(size_t{c} + 1) * capacity + whole] * gain : 0.0f;
            loops.spread(sum0, pair ? sum0 + sumCapacity : nullptr, w0, w1, value, slope, f, kTaps);
        }
        ++whole;
        nextFraction += inverse;
        const size_t step = Below(nextFraction);
        nextWhole += step;
        nextFraction -= static_cast<double>(step);
    }
    // The output ends where the input's end lands.
    if (endKnown && !(outAt < endWhole || (outAt == endWhole && endFraction > 0.0))) return false;
    for (uint16_t c = 0; c < channels; ++c) frame[c] = spreadSums[size_t{c} * sumCapacity + outAt];
    ++outAt;
    if (nextWhole + kTaps + kLanes >= sumCapacity) MoveSums();
    return true;
}
