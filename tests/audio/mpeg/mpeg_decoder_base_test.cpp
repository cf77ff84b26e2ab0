// The decoder base as opening a stream uses it: layer choice, PCM bytes per frame, and the
// frame positions a seek prepares.
#include "audio/mpeg/mpeg_decoder_base.h"

#include <gtest/gtest.h>

#include "audio/mpeg/frame_loader.h"
#include "components/core/string_conversions.h"
#include "support/mpeg_fixtures.h"
#include "support/temp_dir.h"

namespace sv {
namespace {

using test::mpegFrame;
using test::MpegHeaderFields;
using test::mpegHeaderWord;
using test::MpegVersion;

struct StreamCase
{
    const char* name;
    MpegHeaderFields fields;
    size_t frameLength;
    uint32_t layer;
    int32_t frameBytes;
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

std::filesystem::path writeFrames(const test::TempDir& dir, const StreamCase& c, int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += mpegFrame(mpegHeaderWord(c.fields), c.frameLength);
    return dir.write("s.mp3", bytes);
}

class DecoderOpen : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P(DecoderOpen, TakesTheLayerAndItsFrameBytes)
{
    const StreamCase& c = GetParam();
    test::TempDir dir;
    TFrameLoader loader(Utf8ToWideText(writeFrames(dir, c, 3).string()), false);
    TMpDec decoder;
    EXPECT_EQ(decoder.Layer(), TMpDec::kNoLayer);
    EXPECT_EQ(decoder.FrameBytes(), 0);
    ASSERT_TRUE(decoder.Open(&loader));
    EXPECT_EQ(decoder.Layer(), c.layer);
    EXPECT_EQ(decoder.FrameBytes(), c.frameBytes);
    EXPECT_TRUE(decoder.Open(&loader)); // same layer: kept
}

// 16-bit PCM, channels kept: samples per frame x channels x 2.
INSTANTIATE_TEST_SUITE_P(
    Layers, DecoderOpen,
    ::testing::Values(
        StreamCase{"Layer1Stereo", {MpegVersion::Mpeg1, 1, false, 12, 0, 0, 0}, 416, 0, 384 * 2 * 2},
        StreamCase{"Layer2Mono", {MpegVersion::Mpeg1, 2, false, 10, 1, 0, 3}, 576, 1, 1152 * 2},
        StreamCase{"Layer3Mpeg1", {MpegVersion::Mpeg1, 3, false, 9, 0, 0, 1}, 417, 2, 1152 * 2 * 2},
        StreamCase{"Layer3Mpeg2Mono", {MpegVersion::Mpeg2, 3, false, 8, 0, 0, 3}, 208, 2, 576 * 2},
        StreamCase{"Layer3Mpeg25", {MpegVersion::Mpeg25, 3, false, 4, 0, 0, 1}, 208, 2, 576 * 2 * 2}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(MpDec, OpenWithoutLoaderFails)
{
    TMpDec decoder;
    EXPECT_FALSE(decoder.Open(nullptr));
    EXPECT_FALSE(decoder.DecodeFrame(nullptr));
    EXPECT_FALSE(decoder.SeekFrame(3));
}

TEST(MpDec, SeekPreparation)
{
    test::TempDir dir;
    const StreamCase layer2{"", {MpegVersion::Mpeg1, 2, false, 10, 1, 0, 0}, 576, 1, 0};
    TFrameLoader loader2(Utf8ToWideText(writeFrames(dir, layer2, 30).string()), false);
    EXPECT_FALSE(loader2.ScanFrames(false));
    TMpDec decoder2;
    ASSERT_TRUE(decoder2.Open(&loader2));
    EXPECT_FALSE(decoder2.SeekFrame(0)); // frame 0 needs no preparation
    EXPECT_TRUE(decoder2.SeekFrame(5));
    EXPECT_EQ(loader2.CurrentFrame(), 3);
    ASSERT_TRUE(loader2.NextFrame()); // goes on behind the frame index the seek set
    EXPECT_EQ(loader2.CurrentFrame(), 4);

    const StreamCase layer3{"", {MpegVersion::Mpeg1, 3, false, 9, 0, 0, 1}, 417, 2, 0};
    test::TempDir dir3;
    TFrameLoader loader3(Utf8ToWideText(writeFrames(dir3, layer3, 30).string()), false);
    EXPECT_FALSE(loader3.ScanFrames(false));
    TMpDec decoder3;
    ASSERT_TRUE(decoder3.Open(&loader3));
    EXPECT_TRUE(decoder3.SeekFrame(20)); // primes frames 11..19
    EXPECT_EQ(loader3.CurrentFrame(), 19);
    EXPECT_TRUE(decoder3.SeekFrame(0));
    EXPECT_EQ(loader3.CurrentFrame(), 0);
    EXPECT_FALSE(decoder3.SeekFrame(40)); // beyond the index
}

// The inline reader gives the loader's own bits and positions for every width, from every
// bit offset, up to and past the end of the frame buffer, where both read zeros and stop.
TEST(FrameBitReader, ReadsWhatTheLoaderReads)
{
    test::TempDir dir;
    const StreamCase layer2{"", {MpegVersion::Mpeg1, 2, false, 10, 1, 0, 0}, 576, 1, 0};
    std::string frame = mpegFrame(mpegHeaderWord(layer2.fields), layer2.frameLength);
    uint32_t seed = 12345;
    for (size_t i = 4; i < frame.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        frame[i] = static_cast<char>(seed >> 24);
    }
    TFrameLoader loader(Utf8ToWideText(dir.write("b.mp2", frame).string()), false);
    const uint32_t end = TFrameLoader::kFrameBufferSize * 8;
    for (const uint32_t start : {0u, 3u, 13u * 8 + 5, end - 200, end - 70, end - 9}) {
        loader.SetBitPos(start);
        TFrameBitReader reader(loader.FrameBuffer(), end, start);
        for (int read = 0; read < 120; ++read) {
            const int n = 1 + (read * 7) % TFrameLoader::kMaxGetBits;
            const uint32_t expected = loader.GetBits(n);
            ASSERT_EQ(reader.Get(n), expected) << "from bit " << start << ", read " << read;
            ASSERT_EQ(reader.Position(), loader.BitPos()) << "from bit " << start << ", read " << read;
        }
    }
}

} // namespace
} // namespace sv
