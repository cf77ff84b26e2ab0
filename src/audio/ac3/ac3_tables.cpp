// The A/52 frame-size table and the frame header reader.
#include "audio/ac3/ac3_tables.h"

namespace sv {

// Two rows per nominal bit rate; at 44.1 kHz the odd code is the frame one word longer that
// encoders put in now and then to keep the average rate.
const std::array<std::array<std::uint16_t, 3>, 38> kAc3FrameWords = {{
    {64, 69, 96},       {64, 70, 96},       {80, 87, 120},      {80, 88, 120},      {96, 104, 144},
    {96, 105, 144},     {112, 121, 168},    {112, 122, 168},    {128, 139, 192},    {128, 140, 192},
    {160, 174, 240},    {160, 175, 240},    {192, 208, 288},    {192, 209, 288},    {224, 243, 336},
    {224, 244, 336},    {256, 278, 384},    {256, 279, 384},    {320, 348, 480},    {320, 349, 480},
    {384, 417, 576},    {384, 418, 576},    {448, 487, 672},    {448, 488, 672},    {512, 557, 768},
    {512, 558, 768},    {640, 696, 960},    {640, 697, 960},    {768, 835, 1152},   {768, 836, 1152},
    {896, 975, 1344},   {896, 976, 1344},   {1024, 1114, 1536}, {1024, 1115, 1536}, {1152, 1253, 1728},
    {1152, 1254, 1728}, {1280, 1393, 1920}, {1280, 1394, 1920},
}};

namespace {

constexpr std::uint8_t kMaxPlainAc3BitStreamId = 8;

// MSB-first bits of the bit stream information.
class BitReader
{
public:
    explicit BitReader(const std::uint8_t* bytes) : bytes_(bytes) {}
    unsigned Read(int count)
    {
        unsigned value = 0;
        for (int i = 0; i < count; ++i, ++bit_)
            value = (value << 1) | ((bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
        return value;
    }

private:
    const std::uint8_t* bytes_;
    int bit_ = 0;
};

} // namespace

std::optional<TAc3FrameHeader> ParseAc3FrameHeader(const std::uint8_t* bytes)
{
    if (bytes[0] != kAc3Sync0 || bytes[1] != kAc3Sync1) return std::nullopt;
    TAc3FrameHeader header;
    header.sampleRateCode = bytes[4] >> 6;
    header.frameSizeCode = bytes[4] & 0x3F;
    if (header.sampleRateCode >= kAc3SampleRates.size() || header.frameSizeCode >= kAc3FrameWords.size())
        return std::nullopt;
    BitReader bsi(bytes + 5);
    const unsigned bitStreamId = bsi.Read(5);
    if (bitStreamId > kMaxPlainAc3BitStreamId) return std::nullopt;
    bsi.Read(3); // bit stream mode
    const unsigned mode = bsi.Read(3);
    if ((mode & 1) && mode != 1) bsi.Read(2); // centre mix level
    if (mode & 4) bsi.Read(2);                // surround mix level
    if (mode == 2) bsi.Read(2);               // Dolby Surround mode
    const unsigned lfe = bsi.Read(1);
    header.channels = kAc3ModeChannels[mode] + static_cast<std::int32_t>(lfe);
    header.sampleRate = kAc3SampleRates[header.sampleRateCode];
    header.bitrate = kAc3Bitrates[header.frameSizeCode / 2] * 1000;
    header.frameBytes = kAc3FrameWords[header.frameSizeCode][header.sampleRateCode] * 2;
    return header;
}

} // namespace sv
