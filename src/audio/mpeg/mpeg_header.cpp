// Tables and arithmetic of the MPEG audio frame header.
#include "audio/mpeg/mpeg_header.h"

#include <array>

namespace sv {

namespace {

// Lengths outside 1 to 10000 bytes count as unusable, so a header with the reserved sample-rate
// index, whose rate of 1 gives a huge length, ends up as 0.
constexpr int32_t kMinFrameLength = 1;
constexpr int32_t kMaxFrameLength = 10000;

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
        // MPEG-1 Layer III at 128000 bit/s and 44100 Hz without padding: 144 * 128000 / 44100
        // gives 417 bytes.
        length = (header.IsMpeg1() ? 144 : 72) * bitrate / rate + padding;
        break;
    }
    return length < kMinFrameLength || length > kMaxFrameLength ? 0 : length;
}

} // namespace

namespace mpeg_tables {

// Each key is bits 20 to 9 of a word. The sync bits are added so the word can pass IsValid, and
// bits 8 to 0 stay zero because the length does not depend on them.
constexpr std::array<int16_t, kLengthKeyCount> kFrameLengths = [] {
    std::array<int16_t, kLengthKeyCount> lengths{};
    for (uint32_t key = 0; key < kLengthKeyCount; ++key)
        lengths[key] = static_cast<int16_t>(ComputeFrameLength(0xFFE00000u | (key << kLengthKeyShift)));
    return lengths;
}();

constexpr std::array<int16_t, 1u << 16> kFrameLengthsByBytes = [] {
    std::array<int16_t, 1u << 16> lengths{};
    for (uint32_t key = 0; key < lengths.size(); ++key) {
        // The key's low byte becomes the header's second byte (bits 23 to 16) and its high byte
        // the third.
        const uint32_t word = 0xFF000000u | ((key & 0xFF) << 16) | ((key >> 8) << 8);
        // A second byte without its top three sync bits leaves the entry at 0.
        if ((word & 0xFFE00000u) == 0xFFE00000u)
            lengths[key] = kFrameLengths[(word >> kLengthKeyShift) & (kLengthKeyCount - 1)];
    }
    return lengths;
}();

constexpr std::array<float, 64> kFrameDurations = [] {
    std::array<float, 64> durations{};
    for (uint32_t key = 0; key < 64; ++key) {
        TMpegHeader header;
        // The key's upper four bits land on bits 20 to 17 and its low two on the sample-rate
        // index, as DurationKey packs them.
        header.HeaderWord = ((key >> 2) << 17) | ((key & 3) << 10);
        durations[key] = header.SampleRateIndex() == 3
                             ? 0.0f
                             : static_cast<float>(header.SamplesPerFrame() * 1000.0 / header.SampleRate());
    }
    return durations;
}();

} // namespace mpeg_tables

void TMpegHeader::Decode(uint32_t word)
{
    HeaderWord = word;
    FrameLength = 0;
    PayloadSize = 0;
    const int32_t length = mpeg_tables::FrameLengthOf(word);
    if (length == 0) {
        // A zero word fails the sync test, so IsValid rejects the header afterwards.
        HeaderWord = 0;
        return;
    }
    FrameLength = length;
    PayloadSize = PayloadSizeOf();
}

} // namespace sv
