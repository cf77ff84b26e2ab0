// One MPEG audio frame header (MPEG-1, MPEG-2 and MPEG-2.5, Layers I to III): the 32-bit word,
// the values read from its fields, and the frame's length and playing time.
#pragma once

#include <array>
#include <cstdint>

namespace sv {

class MpegFileReader;

namespace mpeg_tables {

// kbit/s by [version bit][layer index][bit-rate index]; index 0 (free format) and 15 are 0 so
// that such headers fail the validity test.
inline constexpr int32_t kBitrates[2][3][16] = {
    {
        // version bit 0: MPEG-2 and MPEG-2.5
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
    {
        // version bit 1: MPEG-1
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    },
};

// bit/s by bits 19 to 12 of the header word (version bit, layer, protection bit, bit-rate
// index): a bit rate in one lookup, for walks that add up thousands of them.
inline constexpr std::array<int32_t, 256> kBitratesByKey = [] {
    std::array<int32_t, 256> rates{};
    for (uint32_t key = 0; key < 256; ++key) {
        const uint32_t layer = (3 - ((key >> 5) & 3)) & 3;
        rates[key] = layer > 2 ? 0 : kBitrates[(key >> 7) & 1][layer][key & 15] * 1000;
    }
    return rates;
}();

// Hz by row and sample-rate index. The reserved index holds 1, not 0: such a header passes
// the validity test and is then rejected by the frame-length range.
inline constexpr int32_t kSampleRates[3][4] = {
    {22050, 24000, 16000, 1}, // MPEG-2
    {44100, 48000, 32000, 1}, // MPEG-1
    {11025, 12000, 8000, 1},  // MPEG-2.5
};

// The header fields a frame's length depends on (version, layer, protection, bit rate, sample
// rate, padding) are bits 20 to 9 of the word: every combination is worked out once, so that
// a walk over thousands of headers looks each length up. 0 marks a header that is not usable.
inline constexpr uint32_t kLengthKeyShift = 9;
inline constexpr uint32_t kLengthKeyCount = 1u << 12;
extern const std::array<int16_t, kLengthKeyCount> kFrameLengths;

// Playing time in ms by version bits, layer and sample-rate index (bits 20 to 17 and 11 to 10).
extern const std::array<float, 64> kFrameDurations;
constexpr uint32_t DurationKey(uint32_t word)
{
    return (((word >> 17) & 0xF) << 2) | ((word >> 10) & 3);
}

// The length of the frame a header word starts; 0 when the word is not a usable header.
inline int32_t FrameLengthOf(uint32_t word)
{
    constexpr uint32_t kSyncMask = 0xFFE00000;
    return (word & kSyncMask) == kSyncMask ? kFrameLengths[(word >> kLengthKeyShift) & (kLengthKeyCount - 1)]
                                           : 0;
}

// The same lengths by a header's second and third bytes (the second in the low byte). A walk
// from frame to frame waits on each length before it can read the next header: from the bytes
// in place that is one two-byte load and one look-up, with the first byte checked beside them.
extern const std::array<int16_t, 1u << 16> kFrameLengthsByBytes;
inline int32_t FrameLengthAt(const uint8_t* header)
{
    return header[0] == 0xFF ? kFrameLengthsByBytes[header[1] | (header[2] << 8)] : 0;
}

} // namespace mpeg_tables

class TMpegHeader
{
public:
    // The frame search and frame loader read headers through these (frame_search.cpp).
    // Finds the next valid header: behind the held frame when cont is set, else from the
    // reader's position (with ID3v2 and leading-zero skipping at offset 0), where a header
    // counts only when the frame behind it agrees or it is the file's only frame.
    bool ReadNext(MpegFileReader& stream, bool cont);
    // Reads the header at offset (and its CRC when the frame is protected).
    bool ReadAt(MpegFileReader& stream, int64_t offset);

    // Stores the word and derives FrameLength and PayloadSize; all three are 0 when the
    // header is not usable.
    void Decode(uint32_t word);
    // Takes a word and frame length that Decode gave before (an index entry), as Decode would.
    void SetDecoded(uint32_t word, int32_t frameLength)
    {
        HeaderWord = word;
        FrameLength = frameLength;
        PayloadSize = frameLength > 0 ? PayloadSizeOf() : 0;
    }
    constexpr bool IsValid() const
    {
        return Sync() == 0x7FF && LayerIndex() != 3 && SampleRate() != 0 && Bitrate() != 0;
    }

    // Raw fields (bit 31 is the first bit of the first byte).
    constexpr uint32_t Sync() const { return HeaderWord >> 21; }
    constexpr uint32_t Mpeg25Bit() const { return (HeaderWord >> 20) & 1; }              // 0 marks MPEG-2.5
    constexpr uint32_t VersionBit() const { return (HeaderWord >> 19) & 1; }             // 1 = MPEG-1
    constexpr uint32_t LayerIndex() const { return (3 - ((HeaderWord >> 17) & 3)) & 3; } // 0 = Layer I
    constexpr bool IsProtected() const { return ((HeaderWord >> 16) & 1) == 0; }
    constexpr uint32_t BitrateIndex() const { return (HeaderWord >> 12) & 15; }
    constexpr uint32_t SampleRateIndex() const { return (HeaderWord >> 10) & 3; }
    constexpr uint32_t Padding() const { return (HeaderWord >> 9) & 1; }
    constexpr uint32_t PrivateBit() const { return (HeaderWord >> 8) & 1; }
    constexpr uint32_t ChannelMode() const { return (HeaderWord >> 6) & 3; }
    constexpr uint32_t ModeExtension() const { return (HeaderWord >> 4) & 3; }
    constexpr uint32_t Copyright() const { return (HeaderWord >> 3) & 1; }
    constexpr uint32_t Original() const { return (HeaderWord >> 2) & 1; }
    constexpr uint32_t Emphasis() const { return HeaderWord & 3; }

    // MPEG-1 needs both the version bit and the 2.5 marker bit set.
    constexpr bool IsMpeg1() const { return VersionBit() == 1 && Mpeg25Bit() == 1; }
    constexpr bool IsMpeg25() const { return VersionBit() == 0 && Mpeg25Bit() == 0; }

    // bit/s; 0 for free format and index 15
    constexpr int32_t Bitrate() const { return mpeg_tables::kBitratesByKey[(HeaderWord >> 12) & 0xFF]; }
    // Hz; 1 for the reserved index
    constexpr int32_t SampleRate() const
    {
        return mpeg_tables::kSampleRates[IsMpeg25() ? 2 : VersionBit()][SampleRateIndex()];
    }
    constexpr int32_t Channels() const { return ChannelMode() == 3 ? 1 : 2; }
    constexpr bool IsStereo() const { return ChannelMode() != 3; }
    constexpr int32_t SamplesPerFrame() const
    {
        switch (LayerIndex()) {
        case 0:
            return 384;
        case 1:
            return 1152;
        case 2:
            return IsMpeg1() ? 1152 : 576; // the lower rates carry one granule per frame
        default:
            return 0;
        }
    }
    // What follows the header (and CRC, and Layer III side information) in the frame.
    constexpr int32_t PayloadSizeOf() const
    {
        int32_t payload = FrameLength - 4;
        if (IsProtected()) payload -= 2;
        if (LayerIndex() == 2) {
            // Layer III side information precedes the main data.
            if (VersionBit() == 1)
                payload -= IsStereo() ? 32 : 17;
            else
                payload -= IsStereo() ? 17 : 9;
        }
        return payload;
    }
    float FrameDurationMs() const
    {
        return mpeg_tables::kFrameDurations[mpeg_tables::DurationKey(HeaderWord)];
    }

    uint32_t HeaderWord = 0;
    int32_t FrameLength = 0;
    int32_t PayloadSize = 0;
    int64_t FramePos = 0;
    uint16_t Crc = 0;
};

} // namespace sv
