// The pitched voice's converter on its own, in floats: a tone in the passband
// comes out at its level and nothing else beside it (images, aliases and the
// table's error all 90 dB under it), a tone that would fold past the output's
// Nyquist frequency is gone, the input's end ends the output, and however the
// input arrives the output is the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "velmora/high/band_converter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAmplitude = 12000.0;

// Interleaved floats handed out at most `most` frames a pull.
struct Input {
    std::vector<float> frames;
    uint16_t channels = 1;
    size_t most = 0;
    size_t at = 0;

    static size_t Pull(void* state, const void** data, size_t requested) {
        auto* input = static_cast<Input*>(state);
        const size_t left = input->frames.size() / input->channels - input->at;
        const size_t given = std::min({requested, left, input->most});
        *data = input->frames.data() + input->at * input->channels;
        input->at += given;
        return given;
    }
};

float Scale(uint16_t channel) { return channel == 0 ? 1.0f : channel == 1 ? -0.5f : 0.25f; }

// A tone of hz at rate; a second channel carries it at -0.5 times, a third
// at 0.25 times (each scale exact in floats, so each channel's output is the
// first one's at that scale exactly).
Input Tone(uint32_t rate, double hz, size_t frames, uint16_t channels, size_t most) {
    Input input{std::vector<float>(frames * channels), channels, most};
    for (size_t f = 0; f < frames; ++f) {
        const auto s = static_cast<float>(kAmplitude * std::sin(2 * kPi * hz * f / rate));
        for (uint16_t c = 0; c < channels; ++c) input.frames[f * channels + c] = Scale(c) * s;
    }
    return input;
}

// Every output frame the converter makes of the input at pitch.
std::vector<float> Convert(Input& input, uint32_t from, uint32_t to, double pitch,
                           size_t chunk = 4096) {
    auto converter = Velmora_BandConverter::Make(from, to, input.channels, &Input::Pull, &input,
                                                 static_cast<uint32_t>(chunk), true);
    converter->SetRatio(from * pitch / to, 0);
    std::vector<float> out;
    std::vector<float> block(1000 * input.channels);
    while (const size_t made = converter->Output(block.data(), 1000)) {
        out.insert(out.end(), block.begin(), block.begin() + made * input.channels);
    }
    return out;
}

struct Fit {
    double level;     // the tone's amplitude, over kAmplitude, in dB
    double residual;  // all else, over the input tone's power, in dB
    double total;     // everything, over the input tone's power, in dB
};

// The least-squares sine of hz through channel 0's frames [from, to), and
// what is left beside it: the residual's power is the sum of every bin of
// its DFT, so it counts every image and alias wherever it lands.
Fit FitTone(const std::vector<float>& out, uint16_t channels, uint32_t rate, double hz, size_t from,
            size_t to) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    const double w = 2 * kPi * hz / rate;
    for (size_t f = from; f < to; ++f) {
        const double s = std::sin(w * f), c = std::cos(w * f), y = out[f * channels];
        ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double rest = 0, all = 0;
    for (size_t f = from; f < to; ++f) {
        const double y = out[f * channels];
        const double e = y - a * std::sin(w * f) - b * std::cos(w * f);
        rest += e * e;
        all += y * y;
    }
    const double tonePower = kAmplitude * kAmplitude / 2;
    const double level = std::hypot(a, b) / kAmplitude;
    const auto decibels = [&](double energy) {
        return 10 * std::log10(std::max(energy / double(to - from), 1e-30) / tonePower);
    };
    return {20 * std::log10(std::max(level, 1e-30)), decibels(rest), decibels(all)};
}

TEST(VariableConverter, KeepsThePassbandAndRejectsImagesAndAliases) {
    struct Case {
        uint32_t from, to;
        double pitch;
        double toneHz;  // in the source
        uint16_t channels;
    };
    // The lower of the two Nyquist frequencies, in output Hz: the source's
    // at the pitch, or the output's. Passband tones come out at 0.8 of it;
    // the others land past the output's Nyquist frequency (and would fold),
    // or near the source's top (their images lie just above it).
    const Case cases[] = {
        {44100, 44100, 1.25, 0.8 * 22050 / 1.25, 2},  // out at 0.8 of the output's Nyquist
        {22050, 44100, 0.8, 0.8 * 11025, 1},          // interpolating: the source's is lower
        {48000, 44100, 3.0, 0.8 * 22050 / 3.0, 1},    // stretched threefold
        {44100, 44100, 4.0, 0.8 * 22050 / 4.0, 1},    // the fastest pitch
        {44100, 44100, 1.1, 0.849 * 22050 / 1.1, 1},  // the passband's top
        {44100, 48000, 0.25, 0.9 * 22050, 2},         // near the top: images just above
        {44100, 44100, 1.5, 0.9 * 22050, 3},          // folds from 1.35 of Nyquist
        {44100, 44100, 1.5, 1.02 * 22050 / 1.5, 1},   // just past the output's Nyquist
        {48000, 44100, 3.0, 0.95 * 24000, 1},         // folds from 3.1 of Nyquist
    };
    for (const Case& c : cases) {
        const double outHz = c.toneHz * c.pitch;
        const double lowerNyquist = std::min(c.to / 2.0, c.from / 2.0 * c.pitch);
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " at " +
                     std::to_string(c.pitch) + ", tone out at " + std::to_string(outHz) + " Hz");
        const size_t frames = 12000;
        Input input = Tone(c.from, c.toneHz, size_t(frames * c.from * c.pitch / c.to) + 2000,
                           c.channels, 4096);
        const std::vector<float> out = Convert(input, c.from, c.to, c.pitch);
        ASSERT_GE(out.size(), frames * c.channels);
        // Past the tone's onset, where the filter sees it whole.
        const Fit fit = FitTone(out, c.channels, c.to, outHz, 1000, frames);
        if (outHz >= c.to / 2.0) {
            // Nothing of it may stay: all that comes out is folded (a sine
            // past Nyquist, sampled, is its fold, so the fit holds it too).
            EXPECT_LT(fit.total, -90.0);
        } else {
            if (outHz <= 0.85 * lowerNyquist) EXPECT_NEAR(fit.level, 0.0, 0.1);
            EXPECT_LT(fit.residual, -90.0);
        }
        for (size_t f = 0; f < out.size() / c.channels; ++f) {
            for (uint16_t k = 1; k < c.channels; ++k)
                ASSERT_EQ(out[f * c.channels + k], Scale(k) * out[f * c.channels]) << "frame " << f;
        }
    }
}

// The output lasts as long as the input at the pitch, and short pulls or a
// restart change no frame of it; a ratio slid to over many frames lands on
// the same output length as one set at once when the slide is over.
TEST(VariableConverter, TheInputsEndAndItsPullsLeaveTheOutputAsItShouldBe) {
    struct Case {
        uint32_t from, to;
        double pitch;
    };
    for (const Case c :
         {Case{44100, 44100, 1.5}, Case{22050, 44100, 0.7}, Case{48000, 44100, 4.0}}) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " at " +
                     std::to_string(c.pitch));
        const size_t frames = 30011;
        Input whole = Tone(c.from, 1000.0, frames, 2, 1 << 20);
        const std::vector<float> want = Convert(whole, c.from, c.to, c.pitch);
        // Output frame j stands at source frame j x ratio, up to the last source frame.
        const double ratio = c.from * c.pitch / c.to;
        EXPECT_EQ(want.size() / 2, static_cast<size_t>(std::ceil(frames / ratio)));
        for (const size_t most : {size_t{1}, size_t{7}, size_t{1000}}) {
            Input piecemeal = Tone(c.from, 1000.0, frames, 2, most);
            EXPECT_EQ(Convert(piecemeal, c.from, c.to, c.pitch, 300), want) << most;
        }
    }
    // Spread while the planes move down often (one frame a pull), then
    // handed back to gathering at once or sliding, at each place between two
    // moves: a source rate whose largest ratio is just over 1 keeps the least
    // history, and the gathering frame still has all its taps inside the planes.
    for (const size_t slide : {size_t{0}, size_t{500}}) {
        for (size_t at = 3000; at < 3050; ++at) {
            SCOPED_TRACE(std::to_string(at) + " frames, sliding over " + std::to_string(slide));
            Input tone = Tone(12000, 1000.0, 8000, 1, 1);
            auto converter =
                Velmora_BandConverter::Make(12000, 44100, 1, &Input::Pull, &tone, 1, true);
            converter->SetRatio(4.0 * 12000 / 44100, 0);
            std::vector<float> out(at + 1500);
            ASSERT_EQ(converter->Output(out.data(), at), at);
            converter->SetRatio(0.5, slide);
            ASSERT_EQ(converter->Output(out.data() + at, 1500), 1500u);
            for (size_t f = 0; f < out.size(); ++f)
                ASSERT_LE(std::abs(out[f]), 1.01 * kAmplitude) << f;
        }
    }
    // Restarting forgets all input: the same input again gives the same output.
    Input input = Tone(44100, 500.0, 5000, 1, 4096);
    auto converter = Velmora_BandConverter::Make(44100, 44100, 1, &Input::Pull, &input, 4096, true);
    converter->SetRatio(1.3, 0);
    std::vector<float> first(6000), second(6000);
    const size_t made = converter->Output(first.data(), first.size());
    converter->SetRatio(0.6, 500);
    converter->Restart();
    input.at = 0;
    converter->SetRatio(1.3, 0);
    EXPECT_EQ(converter->Output(second.data(), second.size()), made);
    EXPECT_EQ(first, second);
}

}  // namespace
