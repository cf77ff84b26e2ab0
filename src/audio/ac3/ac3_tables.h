// The AC-3 (ATSC A/52) tables: sample rates, nominal bit rates, frame sizes and the channels of
// each audio coding mode, and the reading of a frame's synchronisation information and the
// start of its bit stream information.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace sv {

inline constexpr std::uint8_t kAc3Sync0 = 0x0B;
inline constexpr std::uint8_t kAc3Sync1 = 0x77;
inline constexpr std::int32_t kAc3SamplesPerFrame = 1536; // six blocks of 256
// Bytes a frame header needs to be read: sync word, CRC, rate and size codes, and the bit
// stream information up to the LFE flag.
inline constexpr std::size_t kAc3HeaderBytes = 8;

// By sample-rate code 0..2 (3 is reserved).
inline constexpr std::array<std::int32_t, 3> kAc3SampleRates = {48000, 44100, 32000};
// By frame-size code div 2, in kbit/s.
inline constexpr std::array<std::int32_t, 19> kAc3Bitrates = {
    32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
// 16-bit words per frame by frame-size code (0..37) and sample-rate code.
extern const std::array<std::array<std::uint16_t, 3>, 38> kAc3FrameWords;
// Full-bandwidth channels by audio coding mode (1+1 dual mono counts two).
inline constexpr std::array<std::int32_t, 8> kAc3ModeChannels = {2, 1, 2, 3, 3, 4, 4, 5};

struct TAc3FrameHeader
{
    std::uint8_t sampleRateCode = 0; // 0..2
    std::uint8_t frameSizeCode = 0;  // 0..37
    std::int32_t channels = 0;       // with the LFE channel
    std::int32_t sampleRate = 0;
    std::int32_t bitrate = 0;    // bit/s
    std::int32_t frameBytes = 0; // this frame's length
};

// Reads the header of a frame starting at bytes[0] (kAc3HeaderBytes of them); nullopt when
// the sync word is not there or a code is reserved, or the stream is not plain AC-3 (a bit
// stream id above 8, as Enhanced AC-3 has).
std::optional<TAc3FrameHeader> ParseAc3FrameHeader(const std::uint8_t* bytes);

} // namespace sv
