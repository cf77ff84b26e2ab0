// The resampler stage: widening of 8-bit sources, channel mapping, sizes and positions at the
// target rate, a source without a rate, and its transparency when nothing changes.
#include "audio/resample/rsmp_filter.h"

#include "support/pcm_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace sv {
namespace {

using test::PcmSource;
using test::Samples16;

// `block` counts bytes, so the buffer holds block/2 samples. Read takes the byte capacity in n and
// leaves the number of bytes delivered there. The loop stops only when Read returns false.
std::vector<std::int16_t> ReadAll(TAbstractAudioFile& file, std::int32_t block = 1000)
{
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(block / 2));
    for (;;) {
        std::int32_t n = block;
        if (!file.Read(buffer.data(), n)) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n / 2);
    }
    return out;
}

// Stereo pairs (i, −i) at the target rate and channel count must come out byte for byte as they
// went in, with the reported size equal to the source's.
TEST(RsmpFilter, SameRateAndChannelsIsTransparent)
{
    std::string pcm;
    for (int i = 0; i < 5000; ++i)
        pcm += Samples16({i, -i});
    PcmSource source(pcm, 2, 44100, 16);
    TRsmpFilter filter(&source, 2, 44100);
    EXPECT_FALSE(filter.RateChange());
    EXPECT_FALSE(filter.ChannelChange());
    EXPECT_EQ(filter.GetPcmSize(), static_cast<std::int64_t>(pcm.size()));
    const auto out = ReadAll(filter);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size() * 2), pcm);
}

TEST(RsmpFilter, StereoBecomesMonoByHalves)
{
    // Each channel is halved with truncation toward zero before the halves are summed. For
    // example, −3, −3 gives −1 + −1 = −2; 100, 51 gives 50 + 25 = 75; and 32767, 32767 gives
    // 32766.
    PcmSource source(Samples16({-3, -3, 100, 51, 32767, 32767, -32768, -32768}), 2, 44100, 16);
    TRsmpFilter filter(&source, 1, 44100);
    // Four mono 16-bit frames make 8 bytes.
    EXPECT_EQ(filter.GetPcmSize(), 8);
    EXPECT_EQ(ReadAll(filter), (std::vector<std::int16_t>{-2, 75, 32766, -32768}));
}

TEST(RsmpFilter, EightBitMonoBecomesSixteenBitStereo)
{
    // Unsigned 8-bit samples map as (b − 128)·256, so 0x00 → −32768, 0x80 → 0, 0xFF → 32512 and
    // 0x40 → −16384. Each value is copied to both output channels.
    PcmSource source(std::string("\x00\x80\xFF\x40", 4), 1, 44100, 8);
    TRsmpFilter filter(&source, 2, 44100);
    EXPECT_EQ(filter.GetPcmSize(), 4 * 2 * 2);
    EXPECT_EQ(filter.GetBitsPerSample(), 16);
    EXPECT_EQ(ReadAll(filter),
              (std::vector<std::int16_t>{-32768, -32768, 0, 0, 32512, 32512, -16384, -16384}));
}

TEST(RsmpFilter, EightBitMonoAt22050IsResampledAndDuplicated)
{
    std::string pcm;
    for (int i = 0; i < 22050; ++i)
        pcm.push_back(
            static_cast<char>(128 + std::lround(100 * std::sin(2 * std::numbers::pi * 441 * i / 22050.0))));
    PcmSource source(pcm, 1, 22050, 8);
    TRsmpFilter filter(&source, 2, 44100);
    EXPECT_TRUE(filter.RateChange());
    // The size doubles three times, once each for the rate, the channel count and the sample
    // width: 22050 bytes become 22050·8.
    EXPECT_EQ(filter.GetPcmSize(), 22050 * 2 * 2 * 2);
    const auto out = ReadAll(filter, 4096);
    ASSERT_NEAR(double(out.size()), 44100.0 * 2, 64);
    // The first and last 2000 samples are skipped, leaving out the filter's start-up and the drain
    // at the end.
    for (std::size_t i = 2000; i + 2000 < out.size(); i += 2) {
        ASSERT_EQ(out[i], out[i + 1]);
        const double t = double(i / 2) / 44100;
        ASSERT_NEAR(out[i], 25600 * std::sin(2 * std::numbers::pi * 441 * t), 400) << i;
    }
}

TEST(RsmpFilter, SizesAndPositionsScaleToTheTargetAndBack)
{
    // 48000·4 bytes is one second of 16-bit stereo. Positions are in bytes and scale by
    // 44100/48000, so the filter's 88200 maps to the source's 96000.
    PcmSource source(std::string(48000 * 4, '\0'), 2, 48000, 16);
    TRsmpFilter filter(&source, 2, 44100);
    EXPECT_EQ(filter.GetPcmSize(), 44100 * 4);
    EXPECT_EQ(filter.GetSampleRate(), 44100);
    filter.Seek(44100 * 2);
    EXPECT_EQ(source.GetPosition(), 48000 * 2);
    EXPECT_EQ(filter.GetPosition(), 44100 * 2);

    PcmSource mono(std::string(1000, '\0'), 1, 44100, 8);
    TRsmpFilter widened(&mono, 2, 44100);
    // 1000 bytes of 8-bit mono become 4000 bytes of 16-bit stereo, and seeking to 400 divides by 4
    // to reach source position 100.
    EXPECT_EQ(widened.GetPcmSize(), 4000);
    widened.Seek(400);
    EXPECT_EQ(mono.GetPosition(), 100);
}

TEST(RsmpFilter, ASourceWithoutRateIsPassedAtItsOwnPace)
{
    // A rate of 0 counts as no rate change, so the samples pass through untouched.
    PcmSource source(Samples16({1, 2, 3, 4}), 2, 0, 16);
    TRsmpFilter filter(&source, 2, 44100);
    EXPECT_FALSE(filter.RateChange());
    EXPECT_EQ(filter.GetPcmSize(), 8);
    EXPECT_EQ(ReadAll(filter), (std::vector<std::int16_t>{1, 2, 3, 4}));
}

TEST(RsmpFilter, ResampledStreamEndsWithTheSource)
{
    std::string pcm;
    for (int i = 0; i < 48000; ++i)
        pcm += Samples16({1000, -1000});
    PcmSource source(pcm, 2, 48000, 16);
    TRsmpFilter filter(&source, 2, 44100);
    const auto out = ReadAll(filter, 4000);
    // One second at 48000 should give about 88200 stereo samples at 44100.
    EXPECT_NEAR(double(out.size()), 44100.0 * 2, 100);
    std::int16_t buffer[8];
    std::int32_t n = sizeof buffer;
    // Once the stream has ended, a further read returns false and sets the byte count to 0.
    EXPECT_FALSE(filter.Read(buffer, n));
    EXPECT_EQ(n, 0);
}

} // namespace
} // namespace sv
