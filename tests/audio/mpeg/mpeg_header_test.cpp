// Frame header decoding: rates, lengths, payload sizes and durations against the values of
// the MPEG audio standards, and the headers the search must reject.
#include "audio/mpeg/mpeg_header.h"

#include <gtest/gtest.h>

#include "support/mpeg_fixtures.h"

namespace sv {
namespace {

using test::MpegHeaderFields;
using test::mpegHeaderWord;
using test::MpegVersion;

struct HeaderCase
{
    const char* name;
    MpegHeaderFields fields;
    int32_t bitrate;
    int32_t sampleRate;
    int32_t frameLength;
    int32_t payloadSize;
    double durationMs;
    int32_t channels;
};

void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeaderDecode : public ::testing::TestWithParam<HeaderCase>
{
};

TEST_P(HeaderDecode, MatchesTheStandard)
{
    const HeaderCase& c = GetParam();
    TMpegHeader header;
    header.Decode(mpegHeaderWord(c.fields));
    ASSERT_TRUE(header.IsValid());
    EXPECT_EQ(header.Bitrate(), c.bitrate);
    EXPECT_EQ(header.SampleRate(), c.sampleRate);
    EXPECT_EQ(header.FrameLength, c.frameLength);
    EXPECT_EQ(header.PayloadSize, c.payloadSize);
    EXPECT_NEAR(header.FrameDurationMs(), c.durationMs, 1e-4);
    EXPECT_EQ(header.Channels(), c.channels);
    EXPECT_EQ(header.IsStereo(), c.channels == 2);
}

// Frame length = samples per frame / 8 * bit rate / sample rate (+ padding); duration =
// samples per frame / sample rate.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Tables, HeaderDecode,
    ::testing::Values(
        HeaderCase{"Mpeg1L3_128k_44100", {MpegVersion::Mpeg1, 3, false, 9, 0, 0, 1}, 128000, 44100, 417, 417 - 4 - 32, 26.12245, 2},
        HeaderCase{"Mpeg1L3_128k_44100_padded_crc", {MpegVersion::Mpeg1, 3, true, 9, 0, 1, 0}, 128000, 44100, 418, 418 - 6 - 32, 26.12245, 2},
        HeaderCase{"Mpeg1L3_320k_48000_mono", {MpegVersion::Mpeg1, 3, false, 14, 1, 0, 3}, 320000, 48000, 960, 960 - 4 - 17, 24.0, 1},
        HeaderCase{"Mpeg1L3_32k_32000", {MpegVersion::Mpeg1, 3, false, 1, 2, 0, 0}, 32000, 32000, 144, 144 - 4 - 32, 36.0, 2},
        HeaderCase{"Mpeg1L2_192k_48000", {MpegVersion::Mpeg1, 2, false, 10, 1, 0, 0}, 192000, 48000, 576, 572, 24.0, 2},
        HeaderCase{"Mpeg1L2_384k_32000_padded", {MpegVersion::Mpeg1, 2, false, 14, 2, 1, 0}, 384000, 32000, 1729, 1725, 36.0, 2},
        HeaderCase{"Mpeg1L1_384k_44100", {MpegVersion::Mpeg1, 1, false, 12, 0, 0, 0}, 384000, 44100, 416, 412, 8.707483, 2},
        HeaderCase{"Mpeg1L1_448k_48000_padded", {MpegVersion::Mpeg1, 1, false, 14, 1, 1, 0}, 448000, 48000, 452, 448, 8.0, 2},
        HeaderCase{"Mpeg2L3_64k_22050", {MpegVersion::Mpeg2, 3, false, 8, 0, 0, 1}, 64000, 22050, 208, 208 - 4 - 17, 26.12245, 2},
        HeaderCase{"Mpeg2L3_8k_16000_mono", {MpegVersion::Mpeg2, 3, false, 1, 2, 0, 3}, 8000, 16000, 36, 36 - 4 - 9, 36.0, 1},
        HeaderCase{"Mpeg2L3_160k_24000", {MpegVersion::Mpeg2, 3, false, 14, 1, 0, 0}, 160000, 24000, 480, 480 - 4 - 17, 24.0, 2},
        HeaderCase{"Mpeg2L2_64k_24000", {MpegVersion::Mpeg2, 2, false, 8, 1, 0, 0}, 64000, 24000, 384, 380, 48.0, 2},
        HeaderCase{"Mpeg2L2_160k_22050", {MpegVersion::Mpeg2, 2, false, 14, 0, 0, 0}, 160000, 22050, 1044, 1040, 52.24490, 2},
        HeaderCase{"Mpeg2L1_256k_16000", {MpegVersion::Mpeg2, 1, false, 14, 2, 0, 0}, 256000, 16000, 768, 764, 24.0, 2},
        HeaderCase{"Mpeg25L3_8k_8000_mono", {MpegVersion::Mpeg25, 3, false, 1, 2, 0, 3}, 8000, 8000, 72, 72 - 4 - 9, 72.0, 1},
        HeaderCase{"Mpeg25L3_32k_11025", {MpegVersion::Mpeg25, 3, false, 4, 0, 0, 1}, 32000, 11025, 208, 208 - 4 - 17, 52.24490, 2},
        HeaderCase{"Mpeg25L3_64k_12000_padded", {MpegVersion::Mpeg25, 3, false, 8, 1, 1, 0}, 64000, 12000, 385, 385 - 4 - 17, 48.0, 2}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(MpegHeader, RejectsFreeFormatReservedLayerAndReservedRates)
{
    const MpegHeaderFields cases[] = {
        {MpegVersion::Mpeg1, 3, false, 0, 0, 0, 0},  // free format
        {MpegVersion::Mpeg1, 3, false, 15, 0, 0, 0}, // bit-rate index 15
        {MpegVersion::Mpeg1, 3, false, 9, 3, 0, 0},  // reserved sample rate: length out of range
        {MpegVersion::Mpeg2, 2, false, 9, 3, 0, 0},
    };
    for (const auto& fields : cases) {
        TMpegHeader header;
        header.Decode(mpegHeaderWord(fields));
        EXPECT_EQ(header.FrameLength, 0);
        EXPECT_EQ(header.PayloadSize, 0);
        EXPECT_EQ(header.HeaderWord, 0u);
    }
    TMpegHeader reservedLayer;
    reservedLayer.Decode(0xFFF90000u | (9u << 12)); // layer bits 00
    EXPECT_EQ(reservedLayer.FrameLength, 0);
    TMpegHeader noSync;
    noSync.Decode(mpegHeaderWord({}) & ~(1u << 25));
    EXPECT_FALSE(noSync.IsValid());
}

TEST(MpegHeader, FieldAccessors)
{
    TMpegHeader header;
    header.Decode(0xFFFB92C4u); // MPEG-1 Layer III, 128 kbit/s, 48000 Hz, padded, mono, flags
    ASSERT_TRUE(header.IsValid());
    EXPECT_EQ(header.VersionBit(), 1u);
    EXPECT_EQ(header.Mpeg25Bit(), 1u);
    EXPECT_EQ(header.LayerIndex(), 2u);
    EXPECT_FALSE(header.IsProtected());
    EXPECT_EQ(header.BitrateIndex(), 9u);
    EXPECT_EQ(header.SampleRateIndex(), 0u);
    EXPECT_EQ(header.Padding(), 1u);
    EXPECT_EQ(header.ChannelMode(), 3u);
    EXPECT_EQ(header.ModeExtension(), 0u);
    EXPECT_EQ(header.Copyright(), 0u);
    EXPECT_EQ(header.Original(), 1u);
    EXPECT_EQ(header.Emphasis(), 0u);
    EXPECT_EQ(header.SamplesPerFrame(), 1152);
}

// The bit rate comes from one lookup by the header's version, layer, protection and rate bits:
// for every combination of them it is the rate table's value for the version and layer, and 0
// for the reserved layer.
TEST(MpegHeader, BitrateOfEveryVersionLayerAndIndex)
{
    for (uint32_t bits = 0; bits < 256; ++bits) {
        TMpegHeader header;
        header.HeaderWord = 0xFFE00000u | (bits << 12);
        const uint32_t layer = header.LayerIndex();
        const int32_t expected =
            layer == 3 ? 0 : mpeg_tables::kBitrates[header.VersionBit()][layer][header.BitrateIndex()] * 1000;
        EXPECT_EQ(header.Bitrate(), expected) << std::hex << header.HeaderWord;
    }
}

// The walk's look-up from the header bytes in place gives the length the decoded word gives,
// for every second and third byte, behind a sync byte and behind bytes that are not one.
TEST(MpegHeader, LengthFromTheBytesInPlaceMatchesTheDecodedWord)
{
    for (const uint32_t first : {0xFFu, 0xFEu, 0x7Fu, 0x00u})
        for (uint32_t second = 0; second < 256; ++second)
            for (uint32_t third = 0; third < 256; ++third) {
                const uint8_t bytes[4] = {static_cast<uint8_t>(first), static_cast<uint8_t>(second),
                                          static_cast<uint8_t>(third), 0xC4};
                const uint32_t word = (first << 24) | (second << 16) | (third << 8) | 0xC4;
                ASSERT_EQ(mpeg_tables::FrameLengthAt(bytes), mpeg_tables::FrameLengthOf(word)) << std::hex << word;
            }
}

} // namespace
} // namespace sv
