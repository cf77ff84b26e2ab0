// The dynamics compressor: the knee table against an independent computation, the curve
// look-up, block levels, gain smoothing and limiting, the setters' bounds and the automatic
// amount.
#include "audio/compressor.h"

#include "support/pcm_source.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sv {
namespace {

using test::PcmSource;
using test::Samples16;

TEST(Compressor, KneeTableMatchesAnIndependentComputation)
{
    PcmSource source("", 2, 44100, 16);
    TCompressor compressor(&source);
    for (int amount : {0, 5, 25, 49, 60}) {
        compressor.SetAmount(amount);
        ASSERT_EQ(compressor.Knots().size(), 20u);
        const double strength = std::min(amount, 49) / 50.0;
        for (int k = 0; k < 20; ++k) {
            const double input = -(20 - k) * 100.0 / 21.0; // ascending: -95.24 ... -4.76
            EXPECT_NEAR(compressor.Knots()[k].Input, input, 1e-4);
            EXPECT_NEAR(compressor.Knots()[k].Output, input * (1 - strength), 1e-3) << amount << " " << k;
        }
    }
    compressor.SetAmount(5);
    EXPECT_NEAR(compressor.Knots().front().Output, -85.71, 0.01);
}

TEST(Compressor, CurveLookUp)
{
    PcmSource source("", 2, 44100, 16);
    TCompressor compressor(&source);
    compressor.SetAmount(0);
    const struct
    {
        double in, out;
    } identity[] = {{-120, -120},      {-100, -100}, {-50, -50}, {-4.77, -4.77},
                    {-2, -100.0 / 21}, {0, 0},       {3, 3}};
    for (const auto& c : identity)
        EXPECT_NEAR(compressor.Curve(c.in), c.out, 1e-3) << c.in;
    compressor.SetAmount(25); // half strength
    // Between two knots the curve is the straight line through them.
    const double x0 = -10 * 100.0 / 21, x1 = -9 * 100.0 / 21;
    EXPECT_NEAR(compressor.Curve((x0 + x1) / 2), (x0 + x1) / 4, 1e-3);
    // Between -100 and the first knot: towards (-100, -100).
    const double k0 = -20 * 100.0 / 21;
    EXPECT_NEAR(compressor.Curve((-100 + k0) / 2), (-100 + k0 / 2) / 2, 1e-3);
}

TEST(Compressor, BlockLevels)
{
    EXPECT_NEAR(TCompressor::BlockLevel(nullptr, 0), 10 * std::log10(10 * std::ldexp(1.0, -30)), 1e-9);
    const auto silent = std::vector<std::int16_t>(1000, 0);
    EXPECT_NEAR(TCompressor::BlockLevel(silent.data(), 2000), -80.31, 0.01);
    std::vector<std::int16_t> full(1000, 32767);
    // Mean square over the 16-bit values: half of them count as pairs.
    EXPECT_NEAR(TCompressor::BlockLevel(full.data(), 2000),
                10 * std::log10(32767.0 * 32767 * 500 / 1000 * std::ldexp(1.0, -30)), 1e-6);
}

TEST(Compressor, LimitsAndSmoothsTheGain)
{
    PcmSource source(Samples16({32767, -32768, 32767, -32768}), 2, 44100, 16);
    TCompressor compressor(&source);
    compressor.SetFall(1);
    compressor.SetRise(1);
    compressor.SetAmount(0);
    // A +1 dB gain would overflow: the samples stop at the limit.
    std::vector<std::int16_t> loud = {32767, 32767, -32768, -32768};
    compressor.SetAmount(0);
    compressor.SetLimit(-1.5f); // |x| capped at 1
    EXPECT_EQ(compressor.LimitSample(), 32766);
    std::vector<std::int16_t> quiet(200, 100);
    compressor.ProcessBlock(quiet.data(), 400); // level far below the knees: identity, gain 0
    EXPECT_NEAR(compressor.CurrentGain(), 0, 1e-4);
    EXPECT_EQ(quiet[0], 100);
    // A block at about -3 dB is pulled down to the curve's ceiling at -4.76 dB.
    const double level = TCompressor::BlockLevel(loud.data(), 8);
    compressor.ProcessBlock(loud.data(), 8);
    const double gain = -100.0 / 21 - level;
    EXPECT_NEAR(compressor.CurrentGain(), gain, 1e-4);
    EXPECT_EQ(loud[0], static_cast<std::int16_t>(32767 * std::pow(10.0, compressor.CurrentGain() / 20)));

    // Gain +1 dB on a full-scale sample: limited to 32766.
    TCompressor boost(&source);
    boost.SetAmount(49);
    boost.SetRise(1);
    std::vector<std::int16_t> sample = {32767, 32767, 0, 0};
    std::vector<std::int16_t> quietBlock(400, 300);
    boost.ProcessBlock(quietBlock.data(), 800); // raises the gain a lot
    ASSERT_GT(boost.CurrentGain(), 1);
    boost.SetFall(0);
    boost.SetRise(0);
    boost.ProcessBlock(sample.data(), 8);
    EXPECT_EQ(sample[0], 32766);
}

TEST(Compressor, SetterBounds)
{
    PcmSource source("", 2, 44100, 16);
    TCompressor c(&source);
    EXPECT_EQ(c.Amount(), 5);
    EXPECT_EQ(c.Target(), -12);
    EXPECT_EQ(c.Range(), 30);
    EXPECT_EQ(c.Gate(), -60);
    EXPECT_FLOAT_EQ(c.Rise(), 0.07f);
    EXPECT_FLOAT_EQ(c.Fall(), 0.5f);
    EXPECT_TRUE(c.IsEnabled());
    EXPECT_FALSE(c.IsAutomatic());
    const struct
    {
        int in, gate;
    } gates[] = {{-20, -40}, {-39, -40}, {-40, -40}, {-41, -41}, {-200, -100}};
    for (const auto& g : gates) {
        c.SetGate(g.in);
        EXPECT_EQ(c.Gate(), g.gate) << g.in;
    }
    c.SetTarget(5);
    EXPECT_EQ(c.Target(), 0);
    c.SetTarget(-500);
    EXPECT_EQ(c.Target(), -100);
    c.SetRange(-1);
    EXPECT_EQ(c.Range(), 0);
    c.SetRange(1000);
    EXPECT_EQ(c.Range(), 100);
    c.SetRise(2);
    EXPECT_EQ(c.Rise(), 1);
    c.SetFall(-1);
    EXPECT_EQ(c.Fall(), 0);
    c.SetLimit(0.5f);
    EXPECT_EQ(c.LimitSample(), 16383);
}

TEST(Compressor, AutomaticAmountFollowsTheTargetAboveTheGate)
{
    PcmSource source("", 2, 44100, 16);
    TCompressor c(&source);
    c.SetAutomatic(true);
    std::vector<std::int16_t> silent(400, 0); // -80 dB: below the gate, nothing moves
    c.ProcessBlock(silent.data(), 800);
    EXPECT_EQ(c.Amount(), 5);
    std::vector<std::int16_t> loud(400, 30000); // above the target: less compression
    c.ProcessBlock(loud.data(), 800);
    EXPECT_EQ(c.Amount(), 4);
    c.SetGate(-100);
    c.SetTarget(-10);
    c.SetRange(5);
    std::vector<std::int16_t> soft(400, 100); // far below target - range: more compression
    c.ProcessBlock(soft.data(), 800);
    EXPECT_EQ(c.Amount(), 5);
}

TEST(Compressor, PassesEverythingElseThroughAndCanBeSwitchedOff)
{
    PcmSource source(Samples16({30000, 30000, 30000, 30000}), 2, 48000, 16);
    TCompressor c(&source);
    EXPECT_EQ(c.GetSampleRate(), 48000);
    EXPECT_EQ(c.GetPcmSize(), 8);
    EXPECT_EQ(c.GetFileType(), source.GetFileType());
    c.SetEnabled(false);
    std::int16_t buffer[4];
    std::int32_t n = 8;
    ASSERT_TRUE(c.Read(buffer, n));
    EXPECT_EQ(buffer[0], 30000);
    c.Seek(0);
    EXPECT_EQ(source.GetPosition(), 0);
    c.SetEnabled(true);
    n = 8;
    ASSERT_TRUE(c.Read(buffer, n));
    EXPECT_LT(buffer[0], 30000);
}

} // namespace
} // namespace sv
