/*
 * Pins the exact bytes Velmora_Resampler writes when it changes sample width, then channel count,
 * then rate. Resample is told only the source format, so the output format comes from the
 * TestEngine, which has to exist before the call and outlive it. Most cases go through Convert,
 * which builds an engine and a converter for one call and returns the whole destination, including
 * bytes that were not written. Failures are compared by message text through FailureOf. The last
 * test checks longer ramps against an independent formula for the three stages.
 */
#include "velmora/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/test_engine.h"

namespace {

using testsupport::Bytes;
using testsupport::Pcm16;
using testsupport::Samples16;

// Brace lists in the tests follow this member order, channels before bits. Resample takes bits
// before channels, and a swap of the two would still compile.
struct Format {
    uint32_t rate;
    uint8_t channels;
    uint8_t bits;
};

// Non-zero, so a byte the converter left alone can be told from a zero it wrote.
constexpr uint8_t kUntouched = 0xA5;

// Converts src from format in to format out into a destination of dstLength
// bytes that starts filled with kUntouched.
Bytes Convert(Format out, Format in, const Bytes& src, size_t dstLength) {
    testsupport::TestEngine engine(out.rate, out.channels, out.bits, 4096);
    Velmora_Resampler converter;
    Bytes dst(dstLength, kUntouched);
    converter.Resample(dst.data(), static_cast<uint32_t>(dst.size()), src.data(),
                       static_cast<uint32_t>(src.size()), in.rate, in.bits, in.channels);
    return dst;
}

// The engine error's message, or "" when the call succeeds.
std::string FailureOf(const std::function<void()>& call) {
    // Only the engine's own exception type becomes text. Anything else leaves the function and
    // fails the test that called it, so a wrong exception type is not mistaken for success.
    try {
        call();
    } catch (const Velmora_Exception& error) {
        return error.what();
    }
    return "";
}

std::string ConvertFailure(Format out, Format in, const Bytes& src, size_t dstLength) {
    return FailureOf([&] { Convert(out, in, src, dstLength); });
}

// A byte v becomes (v - 128) * 256: 255 gives 127 * 256 = 32512, and 0 gives -32768. Positive full
// scale therefore stops short of 32767.
TEST(Resampler, WidensEightBitsAboutLevel128) {
    const Bytes in = {128, 255, 0, 1};
    const Bytes dst = Convert({44100, 1, 16}, {44100, 1, 8}, in, 8);
    EXPECT_EQ(Samples16(dst), (std::vector<int16_t>{0, 32512, -32768, -32512}));
}

// A value s becomes (s >> 8) + 128. The shift rounds toward minus infinity, so -1 gives -1 + 128 =
// 127, while 0 and 255 both give 128.
TEST(Resampler, NarrowsSixteenBitsByArithmeticShift) {
    const Bytes in = Pcm16({32767, -32768, -1, 0, 255, 256});
    const Bytes dst = Convert({44100, 1, 8}, {44100, 1, 16}, in, 6);
    EXPECT_EQ(dst, (Bytes{255, 0, 127, 128, 128, 129}));
}

// At 16 bits each side is halved with truncation toward zero before the sum: 32767 twice gives
// 16383 + 16383 = 32766, and -1 twice gives 0. At 8 bits the result is left + right - 127, held to
// 0..255, so 128 twice gives 129 and 255 twice gives 255.
TEST(Resampler, FoldsStereoToMono) {
    struct Case16 {
        int16_t left, right, mono;
    } cases16[] = {{32767, 32767, 32766}, {-32768, -32768, -32768}, {-1, -1, 0}, {-3, 0, -1}};
    for (const auto& c : cases16) {
        const Bytes dst = Convert({44100, 1, 16}, {44100, 2, 16}, Pcm16({c.left, c.right}), 2);
        EXPECT_EQ(Samples16(dst), std::vector<int16_t>{c.mono}) << c.left << "," << c.right;
    }

    struct Case8 {
        uint8_t left, right, mono;
    } cases8[] = {{128, 128, 129}, {127, 127, 127}, {255, 255, 255}, {0, 0, 0}};
    for (const auto& c : cases8) {
        const Bytes dst = Convert({44100, 1, 8}, {44100, 2, 8}, Bytes{c.left, c.right}, 1);
        EXPECT_EQ(dst, Bytes{c.mono}) << int(c.left) << "," << int(c.right);
    }
}

TEST(Resampler, DuplicatesMonoIntoBothChannels) {
    EXPECT_EQ(Samples16(Convert({44100, 2, 16}, {44100, 1, 16}, Pcm16({-5, 300}), 8)),
              (std::vector<int16_t>{-5, -5, 300, 300}));
    EXPECT_EQ(Convert({44100, 2, 8}, {44100, 1, 8}, Bytes{7, 200}, 4), (Bytes{7, 7, 200, 200}));
}

TEST(Resampler, WidthAndChannelsTogether) {
    // 8-bit stereo into 16-bit mono: widened first, then averaged.
    const Bytes dst = Convert({44100, 1, 16}, {44100, 2, 8}, Bytes{255, 255, 0, 128}, 4);
    // The values also prove the order of the stages. Widened first, 0 and 128 are -32768 and 0,
    // whose halves add up to -16384; folded first at 8 bits they would be 1, which widens to
    // -32512.
    EXPECT_EQ(Samples16(dst), (std::vector<int16_t>{32512, -16384}));
}

// Output frame j takes source frame floor(j * step), where step is source rate over output rate.
// From 22050 Hz the step is 0.5 and frames repeat; from 88200 Hz it is 2, so j = 1 takes frame 2.
// The destination length sets how many frames come out, which is why the fifth frame is not
// reached there.
TEST(Resampler, RepeatsOrSkipsFramesByStep) {
    struct Case {
        uint32_t sourceRate;
        uint8_t channels;
        std::vector<int16_t> in, out;
    } cases[] = {
        {22050, 1, {1, 2, 3}, {1, 1, 2, 2, 3, 3}},
        {88200, 1, {1, 2, 3, 4, 5}, {1, 3}},
        {22050, 2, {1, -1, 2, -2}, {1, -1, 1, -1, 2, -2, 2, -2}},
        {88200, 2, {1, -1, 2, -2, 3, -3, 4, -4, 5, -5}, {1, -1, 3, -3}},
    };
    for (const auto& c : cases) {
        const std::vector<int16_t> got =
            Samples16(Convert({44100, c.channels, 16}, {c.sourceRate, c.channels, 16}, Pcm16(c.in),
                              c.out.size() * 2));
        EXPECT_EQ(got, c.out) << c.sourceRate << " Hz, " << int(c.channels) << " channels, 16 bits";

        // The same picks on 8-bit data work on bytes.
        Bytes in8, out8;
        // The offset keeps the negative right-channel values inside a byte: -5 becomes 5.
        for (int16_t v : c.in) in8.push_back(static_cast<uint8_t>(v + 10));
        for (int16_t v : c.out) out8.push_back(static_cast<uint8_t>(v + 10));
        EXPECT_EQ(Convert({44100, c.channels, 8}, {c.sourceRate, c.channels, 8}, in8, out8.size()),
                  out8)
            << c.sourceRate << " Hz, " << int(c.channels) << " channels, 8 bits";
    }
}

// Three bytes widen to six, and half the output rate doubles them to twelve, hence a destination
// of four times the input.
TEST(Resampler, WidthThenRateDoublesTheValueCount) {
    const Bytes in = {0, 128, 255};
    const Bytes dst = Convert({44100, 1, 16}, {22050, 1, 8}, in, in.size() * 4);
    EXPECT_EQ(Samples16(dst), (std::vector<int16_t>{-32768, -32768, 0, 0, 32512, 32512}));
}

TEST(Resampler, LargeBlockGetsItsFullCount) {
    // 200000 bytes times 44100 is far above 2^32.
    const uint32_t frames = 100000;
    const Bytes in = testsupport::Ramp16(frames, 1);
    const std::vector<int16_t> source = Samples16(in);
    const std::vector<int16_t> got =
        Samples16(Convert({44100, 1, 16}, {22050, 1, 16}, in, in.size() * 2));
    ASSERT_EQ(got.size(), size_t{frames} * 2);
    for (size_t j = 0; j < got.size(); ++j) {
        ASSERT_EQ(got[j], source[j / 2]) << "value " << j;
    }
}

// The sources cover a width change, a fold and a rate change, each of which has to accept zero
// bytes without an error and without padding the destination.
TEST(Resampler, EmptyInputLeavesDestinationAlone) {
    const Format sources[] = {{44100, 1, 8}, {44100, 2, 16}, {22050, 1, 16}, {22050, 2, 8}};
    for (const Format& in : sources) {
        EXPECT_EQ(Convert({44100, 1, 16}, in, Bytes{}, 8), Bytes(8, kUntouched))
            << in.rate << " Hz, " << int(in.channels) << " channels, " << int(in.bits) << " bits";
    }
}

// The message names the stage that met the odd length, and the comparison is exact, down to the
// trailing space that two of the messages carry. In the last case the source is even and the
// 7-byte destination is at fault, because the rate stage views both buffers as 16-bit values.
TEST(Resampler, OddSixteenBitBlocksFailInTheStageThatViewsThem) {
    struct Case {
        Format out, in;
        size_t srcLength, dstLength;
        const char* message;
    } cases[] = {
        {{44100, 1, 8}, {44100, 1, 16}, 3, 4, "Resampling Error (UnitBits) "},
        {{44100, 1, 16}, {44100, 2, 16}, 5, 4, "Resampling Error (Channels) "},
        {{44100, 2, 16}, {44100, 1, 16}, 3, 8, "Resampling Error (Channels) "},
        {{44100, 1, 16}, {22050, 1, 16}, 3, 8, "Resampling Error (SamplingFrequency)"},
        {{44100, 1, 16}, {22050, 1, 16}, 4, 7, "Resampling Error (SamplingFrequency)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertFailure(c.out, c.in, Bytes(c.srcLength, 1), c.dstLength), c.message)
            << c.srcLength << " source bytes, " << c.dstLength << " destination bytes";
    }
}

TEST(Resampler, OnlyTheChannelStageLogsItsFailure) {
    testsupport::TestEngine engine(44100, 1, 16, 4096);
    Velmora_Resampler converter;
    Bytes dst(8), odd(3, 1);
    testsupport::LogCapture log;
    const auto run = [&](uint32_t rate, uint8_t bits, uint8_t channels) {
        return FailureOf(
            [&] { converter.Resample(dst.data(), 8, odd.data(), 3, rate, bits, channels); });
    };

    EXPECT_EQ(run(44100, 16, 2), "Resampling Error (Channels) ");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("odd-length"), std::string::npos) << log.Lines()[0];

    EXPECT_EQ(run(22050, 16, 1), "Resampling Error (SamplingFrequency)");
    // The captured lines add up over both calls, so a count still at one means the rate stage
    // logged nothing.
    EXPECT_EQ(log.Lines().size(), 1u);
}

// The empty source fails too, so a zero rate has to be rejected before empty input is accepted as
// nothing to do.
TEST(Resampler, SourceRateZeroFails) {
    EXPECT_EQ(ConvertFailure({44100, 1, 16}, {0, 1, 16}, Pcm16({1, 2}), 4),
              "Resampling Error (SamplingFrequency)");
    EXPECT_EQ(ConvertFailure({44100, 1, 16}, {0, 1, 16}, Bytes{}, 4),
              "Resampling Error (SamplingFrequency)");
}

TEST(Resampler, IncompleteLastFrameRepeatsTheLastWholeFrame) {
    // Three stereo frames and a lone left sample, at half the output rate.
    const Bytes in = Pcm16({1, -1, 2, -2, 3, -3, 9});
    // The destination holds 28 / 4 = 7 frames. The last, j = 6, asks for frame 3, of which only
    // the left sample exists, so it is limited to frame 2.
    const std::vector<int16_t> got = Samples16(Convert({44100, 2, 16}, {22050, 2, 16}, in, 28));
    EXPECT_EQ(got, (std::vector<int16_t>{1, -1, 1, -1, 2, -2, 2, -2, 3, -3, 3, -3, 3, -3}));

    // An odd 8-bit stereo block: the lone byte is never read.
    EXPECT_EQ(Convert({44100, 2, 8}, {22050, 2, 8}, Bytes{10, 20, 99}, 6),
              (Bytes{10, 20, 10, 20, 10, 20}));

    // Folded to mono, the lone sample is dropped before the rate stage.
    EXPECT_EQ(Samples16(Convert({44100, 1, 16}, {22050, 2, 16}, Pcm16({10, 20, 7}), 6)),
              (std::vector<int16_t>{15, 15, 15}));
    // With equal rates nothing pads the output: 10 and 20 fold to 15, stored low byte first, and
    // the other two bytes keep their fill.
    EXPECT_EQ(Convert({44100, 1, 16}, {44100, 2, 16}, Pcm16({10, 20, 7}), 4),
              (Bytes{15, 0, kUntouched, kUntouched}));

    // No whole frame at all: nothing is written.
    EXPECT_EQ(Convert({44100, 2, 16}, {22050, 2, 16}, Pcm16({5}), 8), Bytes(8, kUntouched));
}

// With a rate change the destination decides the frame count. Two source frames into eight give j
// * 0.5 up to 3.5, and every j from 2 on is limited to frame 1.
TEST(Resampler, OversizedDestinationIsFilledWithTheLastFrame) {
    EXPECT_EQ(Samples16(Convert({44100, 1, 16}, {22050, 1, 16}, Pcm16({4, 5}), 16)),
              (std::vector<int16_t>{4, 4, 5, 5, 5, 5, 5, 5}));

    // A trailing part frame of the destination stays as it was.
    const Bytes dst = Convert({44100, 2, 16}, {22050, 2, 16}, Pcm16({4, -4}), 10);
    EXPECT_EQ(Samples16(Bytes(dst.begin(), dst.begin() + 8)), (std::vector<int16_t>{4, -4, 4, -4}));
    EXPECT_EQ(Bytes(dst.begin() + 8, dst.end()), Bytes(2, kUntouched));
}

// Without a rate change the source decides the count: three mono samples need 12 bytes as stereo.
// Eleven bytes throw rather than truncate, and of fourteen the last two stay as they were.
TEST(Resampler, CopyWithoutRateChangeMustFitTheDestination) {
    testsupport::TestEngine engine(44100, 2, 16, 4096);
    Velmora_Resampler converter;
    const Bytes in = Pcm16({1, 2, 3});
    Bytes dst(11, kUntouched);
    EXPECT_THROW(converter.Resample(dst.data(), 11, in.data(), 6, 44100, 16, 1), std::out_of_range);

    Bytes roomy(14, kUntouched);
    converter.Resample(roomy.data(), 14, in.data(), 6, 44100, 16, 1);
    EXPECT_EQ(Samples16(Bytes(roomy.begin(), roomy.begin() + 12)),
              (std::vector<int16_t>{1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(roomy[12], kUntouched);
    EXPECT_EQ(roomy[13], kUntouched);
}

TEST(Resampler, RampMatchesNearestEarlierFrameFormula) {
    struct Case {
        Format out, in;
    } cases[] = {
        {{48000, 2, 16}, {44100, 2, 16}},
        {{44100, 2, 16}, {48000, 2, 16}},
        {{48000, 2, 16}, {11025, 1, 8}},
        {{22050, 1, 8}, {44100, 2, 16}},
    };
    const uint32_t sourceFrames = 1000;
    for (const auto& c : cases) {
        const Bytes in = c.in.bits == 16 ? testsupport::Ramp16(sourceFrames, c.in.channels)
                                         : testsupport::Ramp8(sourceFrames, c.in.channels);
        const size_t outFrameBytes = size_t{c.out.channels} * c.out.bits / 8;
        const size_t outFrames = 1500;
        const Bytes got = Convert(c.out, c.in, in, outFrames * outFrameBytes);

        // Source sample (frame, channel) in the output's width.
        const auto widened = [&](size_t frame, size_t channel) -> int {
            const size_t index = frame * c.in.channels + channel;
            const int raw = c.in.bits == 8
                                ? in[index]
                                : static_cast<int16_t>(in[2 * index] | in[2 * index + 1] << 8);
            // Equal widths pass through; otherwise the width rule is applied before any channel
            // rule, matching the converter's order.
            if (c.in.bits == c.out.bits) return raw;
            return c.out.bits == 16 ? (raw - 128) * 256 : (raw >> 8) + 128;
        };
        // Output channel of source frame k.
        const auto expected = [&](size_t k, size_t channel) -> int {
            if (c.in.channels == c.out.channels) return widened(k, channel);
            if (c.in.channels == 1) return widened(k, 0);
            if (c.out.bits == 16) return widened(k, 0) / 2 + widened(k, 1) / 2;
            return std::clamp(widened(k, 0) + widened(k, 1) - 127, 0, 255);
        };
        // The narrowing to float is part of the expected result. For 44100 to 48000 the ratio
        // 0.91875 rounds slightly down, so j = 160 gives just under 147 and picks frame 146. A
        // step kept in double could pick another frame.
        const double step = static_cast<float>(static_cast<double>(c.in.rate) / c.out.rate);
        // In three of the four cases 1500 output frames run past the 1000 source frames, so the
        // limit to the last frame is exercised as well.
        for (size_t j = 0; j < outFrames; ++j) {
            const size_t k =
                std::min(static_cast<size_t>(std::floor(static_cast<double>(j) * step)),
                         size_t{sourceFrames} - 1);
            for (size_t ch = 0; ch < c.out.channels; ++ch) {
                const size_t at = j * outFrameBytes + ch * c.out.bits / 8;
                const int value =
                    c.out.bits == 16 ? static_cast<int16_t>(got[at] | got[at + 1] << 8) : got[at];
                ASSERT_EQ(value, expected(k, ch))
                    << "frame " << j << " channel " << ch << " from " << c.in.rate << " Hz";
            }
        }
    }
}

}  // namespace
