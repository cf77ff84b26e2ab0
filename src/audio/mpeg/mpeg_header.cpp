// Tables and arithmetic of the MPEG audio frame header.
#include "audio/mpeg/mpeg_header.h"

#include <array>

namespace sv {

namespace {

constexpr int32_t kMinFrameLength = 1;
constexpr int32_t kMaxFrameLength = 10000;

// The header fields a frame's length depends on (version, layer, protection, bit rate, sample
// rate, padding) are bits 20 to 9 of the word: every combination is worked out once, so that
// a walk over thousands of headers looks each length up.
constexpr uint32_t kLengthKeyShift = 9;
constexpr uint32_t kLengthKeyCount = 1u << 12;

// The frame length of a header word by the header's own arithmetic; 0 when not usable.
constexpr int32_t ComputeFrameLength(uint32_t word)
{
    TMpegHeader header;
    header.HeaderWord = word;
    if (!header.IsValid()) return 0;
    // At most 448000 * 144: 32-bit arithmetic is enough.
    const int32_t bitrate = header.Bitrate();
    const int32_t rate = header.SampleRate();
    const int32_t padding = static_cast<int32_t>(header.Padding());
    int32_t length = 0;
    switch (header.LayerIndex()) {
    case 0:
        length = (12 * bitrate / rate + padding) * 4;
        break;
    case 1:
        length = 144 * bitrate / rate + padding;
        break;
    default:
        length = (header.IsMpeg1() ? 144 : 72) * bitrate / rate + padding;
        break;
    }
    return length < kMinFrameLength || length > kMaxFrameLength ? 0 : length;
}

constexpr std::array<int16_t, kLengthKeyCount> kFrameLengths = [] {
    std::array<int16_t, kLengthKeyCount> lengths{};
    for (uint32_t key = 0; key < kLengthKeyCount; ++key)
        lengths[key] = static_cast<int16_t>(ComputeFrameLength(0xFFE00000u | (key << kLengthKeyShift)));
    return lengths;
}();

int32_t PayloadSizeOf(const TMpegHeader& header)
{
    int32_t payload = header.FrameLength - 4;
    if (header.IsProtected()) payload -= 2;
    if (header.LayerIndex() == 2) {
        // Layer III side information precedes the main data.
        if (header.VersionBit() == 1)
            payload -= header.IsStereo() ? 32 : 17;
        else
            payload -= header.IsStereo() ? 17 : 9;
    }
    return payload;
}

// Playing time by version bits, layer and sample-rate index (bits 20 to 17 and 11 to 10).
uint32_t DurationKey(uint32_t word)
{
    return (((word >> 17) & 0xF) << 2) | ((word >> 10) & 3);
}

const std::array<float, 64>& FrameDurations()
{
    static const std::array<float, 64> table = [] {
        std::array<float, 64> durations{};
        for (uint32_t key = 0; key < 64; ++key) {
            TMpegHeader header;
            header.HeaderWord = ((key >> 2) << 17) | ((key & 3) << 10);
            durations[key] =
                header.SampleRateIndex() == 3
                    ? 0.0f
                    : static_cast<float>(header.SamplesPerFrame() * 1000.0 / header.SampleRate());
        }
        return durations;
    }();
    return table;
}

} // namespace

float TMpegHeader::FrameDurationMs() const
{
    return FrameDurations()[DurationKey(HeaderWord)];
}

void TMpegHeader::Decode(uint32_t word)
{
    HeaderWord = word;
    FrameLength = 0;
    PayloadSize = 0;
    const int32_t length =
        Sync() == 0x7FF ? kFrameLengths[(word >> kLengthKeyShift) & (kLengthKeyCount - 1)] : 0;
    if (length == 0) {
        HeaderWord = 0;
        return;
    }
    FrameLength = length;
    PayloadSize = PayloadSizeOf(*this);
}

void TMpegHeader::SetDecoded(uint32_t word, int32_t frameLength)
{
    HeaderWord = word;
    FrameLength = frameLength;
    PayloadSize = frameLength > 0 ? PayloadSizeOf(*this) : 0;
}

} // namespace sv
