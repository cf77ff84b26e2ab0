// The band-limited resampler compared with sox's rate conversion on tones, the linear mode,
// the filter tables' shape, and the guards on the factor.
#include "audio/resample/resampler.h"

#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace sv {
namespace {

// Builds one interleaved block of `frames` frames. Channel c carries a sine at hz + 100·c, so the
// channels differ and a swap between them would show. For example, a 440 Hz stereo tone puts 540
// Hz on channel 1. Each sample is amplitude·sin rounded with lround.
std::vector<std::int16_t> Tone(int rate, int frames, int channels, double hz, double amplitude = 12000)
{
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[static_cast<std::size_t>(i * channels + c)] = static_cast<std::int16_t>(
                std::lround(amplitude * std::sin(2 * std::numbers::pi * (hz + 100 * c) * i / rate)));
    return out;
}

// Runs the whole input through Process in blocks of `block` frames, as the stage does, and
// drains the look-ahead with silence.
std::vector<std::int16_t> Convert(TResampler& resampler, std::vector<std::int16_t> input, int channels,
                                  int block)
{
    // Appends Reach() + 1 frames of zeros per channel. Output near the end of the real input
    // depends on input beyond it, so without this padding the last stretch of the tone would never
    // come out.
    input.resize(input.size() + static_cast<std::size_t>((resampler.Reach() + 1) * channels), 0);
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> chunk(static_cast<std::size_t>(8192 * channels));
    std::size_t pos = 0;
    const std::size_t frames = input.size() / static_cast<std::size_t>(channels);
    while (pos < frames) {
        // Each call gets `block` frames, except the last, which gets whatever remains; blocks such
        // as 700 or 333 leave an uneven tail.
        int in = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), frames - pos));
        // Enters as the chunk's capacity in frames and is read back as the number of frames
        // written, which is why the insert below copies produced·channels samples.
        int produced = 8192;
        resampler.Process(in, produced, chunk.data(),
                          input.data() + pos * static_cast<std::size_t>(channels));
        out.insert(out.end(), chunk.begin(), chunk.begin() + produced * channels);
        pos += static_cast<std::size_t>(in);
        if (in == 0 && produced == 0) break;
    }
    return out;
}

// Writes the samples as raw signed 16-bit data in host byte order and describes both files to sox
// in that format, with the rates and channel count given. It then runs the "rate -v" effect and
// reads the converted samples back; a trailing odd byte would be dropped by the division by two.
std::vector<std::int16_t> SoxRate(const std::vector<std::int16_t>& input, int from, int to, int channels)
{
    test::TempDir dir;
    auto in = dir.write("in.raw", std::string(reinterpret_cast<const char*>(input.data()), input.size() * 2));
    auto out = dir / "out.raw";
    auto fmt = [&](int rate) {
        return std::vector<std::string>{"-t", "raw", "-r", std::to_string(rate),    "-e", "signed",
                                        "-b", "16",  "-c", std::to_string(channels)};
    };
    std::vector<std::string> argv = {"sox"};
    for (auto& a : fmt(from))
        argv.push_back(a);
    argv.push_back(in.string());
    for (auto& a : fmt(to))
        argv.push_back(a);
    argv.push_back(out.string());
    for (const char* a : {"rate", "-v"})
        argv.push_back(a);
    EXPECT_TRUE(test::runTool(argv).ok());
    const std::string bytes = test::readFile(out);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

TEST(Resampler, MatchesSoxOnTonesWithinTheFilterTolerance)
{
    SV_REQUIRE_TOOLS("sox");
    const struct
    {
        int from, to, channels, block;
        double hz;
    } cases[] = {
        {22050, 44100, 1, 1024, 1000}, {48000, 44100, 2, 1024, 440}, {8000, 44100, 2, 700, 300},
        {44100, 22050, 1, 4096, 2000}, {32000, 44100, 2, 333, 5000},
    };
    for (const auto& c : cases) {
        // Taking `from` frames makes the input exactly one second long at its own rate.
        const int frames = c.from; // one second
        const auto input = Tone(c.from, frames, c.channels, c.hz);
        TResampler resampler(false, false, false);
        // The factor is the ratio of output rate to input rate; for example, 48000 → 44100 gives
        // 0.91875.
        resampler.Init(c.channels, double(c.to) / c.from);
        const auto ours = Convert(resampler, input, c.channels, c.block);
        const auto sox = SoxRate(input, c.from, c.to, c.channels);
        const std::size_t n = std::min(ours.size(), sox.size());
        // The tolerance uses integer division. For 8000 → 44100 stereo, to/from is 5, so the
        // lengths may differ by 2·2·(5+2) = 28 samples.
        EXPECT_NEAR(double(ours.size()), double(sox.size()), 2.0 * c.channels * (c.to / c.from + 2))
            << c.from << "->" << c.to;
        // Compare away from the edges, where both start from silence differently.
        const std::size_t margin = static_cast<std::size_t>(c.to / 20 * c.channels);
        double error = 0, power = 0;
        for (std::size_t i = margin; i + margin < n; ++i) {
            const double d = double(ours[i]) - sox[i];
            error += d * d;
            power += double(sox[i]) * sox[i];
        }
        // Signal-to-error ratio in dB against sox's output. The 1e-9 floor keeps identical outputs
        // from dividing by zero. Passing 40 dB means the error power stays under a ten-thousandth
        // of the signal power.
        const double snr = 10 * std::log10(power / std::max(error, 1e-9));
        EXPECT_GT(snr, 40.0) << c.from << "->" << c.to << " " << c.hz << " Hz";
    }
}

// With the third constructor flag set and a factor of 2, each new sample lies halfway between two
// neighbours. A ramp rising by 100 per input sample therefore becomes one rising by 50, so out[i]
// = 50·i.
TEST(Resampler, LinearModeInterpolatesBetweenNeighbours)
{
    TResampler resampler(false, false, true);
    resampler.Init(1, 2.0);
    std::vector<std::int16_t> ramp;
    for (int i = 0; i < 100; ++i)
        ramp.push_back(static_cast<std::int16_t>(i * 100));
    const auto out = Convert(resampler, ramp, 1, 64);
    // 100 input samples span 99 intervals, which gives 198 exact points at factor 2; points after
    // them blend toward the zero padding.
    ASSERT_GE(out.size(), 198u);
    for (std::size_t i = 0; i < 198; ++i)
        EXPECT_EQ(out[i], static_cast<std::int16_t>(i * 50)) << i;
}

TEST(Resampler, ConstantsPassUnchangedAndSaturateInsteadOfWrapping)
{
    // Both values of the second constructor flag are run with the first flag set; each must keep a
    // constant within the stated ripple.
    for (bool large : {false, true}) {
        TResampler resampler(true, large, false);
        resampler.Init(1, 44100.0 / 22050);
        const auto out = Convert(resampler, std::vector<std::int16_t>(20000, 10000), 1, 512);
        // Indices 2000 to 30000 stay clear of the blend with silence at the start and at the end
        // of the roughly 40000 output samples. The tolerance of 25 on 10000 is 0.25 %.
        for (std::size_t i = 2000; i < 30000; ++i)
            ASSERT_NEAR(out[i], 10000, 25) << i; // the truncated wing ripples by a few 0.1 %
    }
    // A full-scale square wave rings above full scale after filtering: clipped, not wrapped.
    std::vector<std::int16_t> square;
    // Full-scale square wave with a period of 40 samples: 20 samples at 32767, then 20 at −32768.
    for (int i = 0; i < 20000; ++i)
        square.push_back((i / 20) % 2 ? 32767 : -32768);
    TResampler resampler(false, false, false);
    resampler.Init(1, 2.0);
    const auto out = Convert(resampler, square, 1, 1000);
    for (std::size_t i = 1000; i + 1000 < out.size(); ++i) {
        // At factor 2, output index i corresponds to input index i/2, so the expected half follows
        // from (i/2)/20.
        const bool high = (static_cast<int>(i / 2) / 20) % 2;
        // Only input positions 4 to 16 of each 20-sample half are checked, which leaves out the
        // ringing around the edges. An overshoot that wrapped past 32767 would turn negative and
        // fail the sign test.
        if ((i / 2) % 20 > 3 && (i / 2) % 20 < 17) {
            ASSERT_EQ(out[i] > 0, high) << i;
        }
    }
}

// Each table must hold as many differences as wing entries, with differences[i] = wing[i+1] −
// wing[i]. The wing must peak at its first entry and fall below a thousandth of that peak by its
// last; the final difference entry is not checked.
TEST(Resampler, FilterTablesHaveTheirDesignedShape)
{
    const struct
    {
        const TResampleFilter& filter;
        std::size_t entries;
        int crossings;
        int gain;
    } cases[] = {{SmallResampleFilter(), 1536, 13, 12471}, {LargeResampleFilter(), 8192, 65, 14008}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.filter.wing.size(), c.entries);
        EXPECT_EQ(c.filter.differences.size(), c.entries);
        EXPECT_EQ(c.filter.zeroCrossings, c.crossings);
        EXPECT_EQ(c.filter.gain, c.gain);
        EXPECT_EQ(c.filter.wing.front(), *std::max_element(c.filter.wing.begin(), c.filter.wing.end()));
        for (std::size_t i = 0; i + 1 < c.entries; ++i)
            ASSERT_EQ(c.filter.differences[i], c.filter.wing[i + 1] - c.filter.wing[i]);
        EXPECT_LT(std::abs(c.filter.wing.back()), c.filter.wing.front() / 1000);
    }
}

TEST(Resampler, OutputCapacityAndFactorGuards)
{
    TResampler up(false, false, false);
    up.Init(2, 2.0);
    // Doubling 4096 frames is expected to allow 8192 − 8 = 8184.
    EXPECT_EQ(up.OutputCapacity(4096), 8192 - 8);
    TResampler down(false, false, false);
    down.Init(2, 44100.0 / 48000);
    // 4096·0.91875 = 3763.2 truncates to 3763, and clearing the low two bits gives 3760, a
    // multiple of 4.
    EXPECT_EQ(down.OutputCapacity(4096), static_cast<int>(4096 * 44100.0 / 48000) & ~3);

    TResampler bad(false, false, false);
    // Zero, negative, infinite and NaN factors must each throw EResampleError.
    for (double factor : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_THROW(bad.Init(2, factor), EResampleError) << factor;
    try {
        // A positive but tiny factor is refused too, with this exact message.
        bad.Init(1, 0.001);
        FAIL();
    } catch (const EResampleError& error) {
        EXPECT_EQ(error.Message(), "IBUFFSIZE (or factor) is too small");
    }
}

// Four instances run at once on four threads over the same input must reproduce one lone
// instance's output sample for sample.
TEST(Resampler, InstancesOnSeveralThreadsGiveTheSameResult)
{
    const auto input = Tone(22050, 30000, 2, 440);
    TResampler alone(false, false, false);
    alone.Init(2, 2.0);
    const auto expected = Convert(alone, input, 2, 1024);
    std::vector<std::vector<std::int16_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&] {
            TResampler r(false, false, false);
            r.Init(2, 2.0);
            result = Convert(r, input, 2, 1024);
        });
    for (auto& t : threads)
        t.join();
    for (const auto& result : results)
        EXPECT_TRUE(result == expected);
}

} // namespace
} // namespace sv
