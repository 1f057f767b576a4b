/*
 * Pins the sample arithmetic at its edges with tables of inputs and exact results. Silence is 0
 * for 16-bit samples and 127 for 8-bit ones, and results are limited, never wrapped. Infinite,
 * huge and NaN volumes have defined results too.
 */
#include "velmora/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(SampleMath, AddSaturates) {
    struct Case16 {
        int16_t a, b, sum;
    } cases16[] = {
        {32767, 1, 32767}, {-32768, -1, -32768}, {100, -50, 50}, {-20000, -20000, -32768}};
    for (const auto& c : cases16) EXPECT_EQ(AddSample16(c.a, c.b), c.sum) << c.a << "+" << c.b;

    // The sum is a + b - 127, held within 0 to 255: 200 + 200 - 127 = 273 gives 255, and 10 + 20 -
    // 127 = -97 gives 0. Adding silence, 127, changes nothing.
    struct Case8 {
        uint8_t a, b, sum;
    } cases8[] = {{200, 200, 255}, {10, 20, 0}, {127, 127, 127}, {90, 127, 90}, {0, 0, 0}};
    for (const auto& c : cases8) {
        EXPECT_EQ(AddSample8(c.a, c.b), c.sum) << int(c.a) << "+" << int(c.b);
        EXPECT_EQ(AddSample8(c.b, c.a), c.sum) << "symmetric";
    }
}

struct Scale16Case {
    float volume;
    int16_t in, out;
};

TEST(SampleMath, ScaleVolume16TruncatesAndLimits) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Fractions are cut toward zero: -3 x 0.5 = -1.5 gives -1. The lower limit is -32767, so even
    // volume 1.0 changes -32768, while AddSample16 does reach -32768. Silence stays 0 at infinite
    // volume, where a plain product would be NaN.
    Scale16Case cases[] = {
        {0.5f, -3, -1},         {0.5f, 3, 1},      {0.5f, -32768, -16384}, {1.0f, -32768, -32767},
        {1.0f, 1234, 1234},     {0.0f, -32768, 0}, {0.0f, 500, 0},         {2.0f, 20000, 32767},
        {2.0f, -20000, -32767}, {2.0f, 100, 200},  {1e30f, 1, 32767},      {1e30f, -1, -32767},
        {1e30f, 0, 0},          {inf, 5, 32767},   {inf, -5, -32767},      {inf, 0, 0},
        {-inf, 5, -32767},      {nan, 1234, 0},    {nan, -32768, 0},       {-1.0f, 100, -100},
    };
    for (const auto& c : cases) {
        int16_t s = c.in;
        ScaleVolume16(&s, 1, c.volume);
        EXPECT_EQ(s, c.out) << c.in << " x " << c.volume;
    }
}

struct Scale8Case {
    float volume;
    uint8_t in, out;
};

TEST(SampleMath, ScaleVolume8TruncatesAndLimits) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Scaling works on the distance from 127, and the fraction is cut after 127 is added back: (0
    // - 127) x 0.5 + 127 = 63.5 gives 63. A NaN volume gives silence.
    Scale8Case cases[] = {
        {0.5f, 0, 63},    {0.5f, 255, 191},  {0.5f, 127, 127}, {0.0f, 0, 127},
        {0.0f, 255, 127}, {2.0f, 250, 255},  {2.0f, 0, 0},     {1e30f, 128, 255},
        {1e30f, 126, 0},  {1e30f, 127, 127}, {inf, 200, 255},  {inf, 3, 0},
        {inf, 127, 127},  {nan, 0, 127},     {nan, 255, 127},  {1.0f, 42, 42},
    };
    for (const auto& c : cases) {
        uint8_t s = c.in;
        ScaleVolume8(&s, 1, c.volume);
        EXPECT_EQ(int(s), int(c.out)) << int(c.in) << " x " << c.volume;
    }
}

TEST(SampleMath, ScalesWholeArraysInPlace) {
    int16_t block[] = {-32768, -3, 3, 32767};
    ScaleVolume16(block, 4, 0.5f);
    EXPECT_EQ(block[0], -16384);
    EXPECT_EQ(block[1], -1);
    EXPECT_EQ(block[2], 1);
    EXPECT_EQ(block[3], 16383);
}

}  // namespace
