// One MPEG audio frame header (MPEG-1, MPEG-2 and MPEG-2.5, Layers I to III): the 32-bit word,
// the values read from its fields, and the frame's length and playing time.
#pragma once

#include <cstdint>

namespace sv {

class MpegFileReader;

class TMpegHeader
{
public:
    // The frame search and frame loader read headers through these (frame_search.cpp).
    // Finds the next valid header: behind the held frame when cont is set, else from the
    // reader's position (with ID3v2 and leading-zero skipping at offset 0).
    bool ReadNext(MpegFileReader& stream, bool cont);
    // Reads the header at offset (and its CRC when the frame is protected).
    bool ReadAt(MpegFileReader& stream, int64_t offset);

    // Stores the word and derives FrameLength and PayloadSize; all three are 0 when the
    // header is not usable.
    void Decode(uint32_t word);
    bool IsValid() const;

    // Raw fields (bit 31 is the first bit of the first byte).
    uint32_t Sync() const { return HeaderWord >> 21; }
    uint32_t Mpeg25Bit() const { return (HeaderWord >> 20) & 1; }     // 0 marks MPEG-2.5
    uint32_t VersionBit() const { return (HeaderWord >> 19) & 1; }      // 1 = MPEG-1
    uint32_t LayerIndex() const { return (3 - ((HeaderWord >> 17) & 3)) & 3; } // 0 = Layer I
    bool IsProtected() const { return ((HeaderWord >> 16) & 1) == 0; }
    uint32_t BitrateIndex() const { return (HeaderWord >> 12) & 15; }
    uint32_t SampleRateIndex() const { return (HeaderWord >> 10) & 3; }
    uint32_t Padding() const { return (HeaderWord >> 9) & 1; }
    uint32_t PrivateBit() const { return (HeaderWord >> 8) & 1; }
    uint32_t ChannelMode() const { return (HeaderWord >> 6) & 3; }
    uint32_t ModeExtension() const { return (HeaderWord >> 4) & 3; }
    uint32_t Copyright() const { return (HeaderWord >> 3) & 1; }
    uint32_t Original() const { return (HeaderWord >> 2) & 1; }
    uint32_t Emphasis() const { return HeaderWord & 3; }

    // MPEG-1 needs both the version bit and the 2.5 marker bit set.
    bool IsMpeg1() const { return VersionBit() == 1 && Mpeg25Bit() == 1; }
    bool IsMpeg25() const { return VersionBit() == 0 && Mpeg25Bit() == 0; }

    int32_t Bitrate() const;    // bit/s; 0 for free format and index 15
    int32_t SampleRate() const; // Hz; 1 for the reserved index
    int32_t Channels() const { return ChannelMode() == 3 ? 1 : 2; }
    bool IsStereo() const { return ChannelMode() != 3; }
    int32_t SamplesPerFrame() const;
    float FrameDurationMs() const;

    uint32_t HeaderWord = 0;
    int32_t FrameLength = 0;
    int32_t PayloadSize = 0;
    int64_t FramePos = 0;
    uint16_t Crc = 0;
};

} // namespace sv
