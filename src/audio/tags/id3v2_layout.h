// The layout of ID3v2 frames that the reader, the writer and the tag file share: flag bits,
// header sizes, frame identifiers.
#pragma once

#include "audio/tags/id3v2_frames.h"
#include "audio/tags/tag_bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sv::id3v2 {

// Header flag bits.
constexpr std::uint8_t kUnsynchronisation = 0x80;
constexpr std::uint8_t kExtendedHeader = 0x40; // version 2.2: compression of the whole tag
constexpr std::uint8_t kFooterPresent = 0x10;

// Frame format flags, version 2.3.
constexpr std::uint8_t kV3Compressed = 0x80, kV3Encrypted = 0x40, kV3Grouped = 0x20;
// Frame format flags, version 2.4.
constexpr std::uint8_t kV4Grouped = 0x40, kV4Compressed = 0x08, kV4Encrypted = 0x04, kV4Unsync = 0x02,
                       kV4DataLength = 0x01;
// Frame status flags, 2.4 -> 2.3: tag alter, file alter and read-only preservation.
constexpr std::uint8_t kV4TagAlter = 0x40, kV4FileAlter = 0x20, kV4ReadOnly = 0x10;
constexpr std::uint8_t kV3TagAlter = 0x80, kV3FileAlter = 0x40, kV3ReadOnly = 0x20;

constexpr std::size_t kFrameHeaderSize = 10, kFrameHeaderSize22 = 6;

// The bytes a version 2.3 frame's format flags add in front of its data: the decompressed
// size, the encryption method, the group.
inline std::size_t AddedBytes23(std::uint8_t format)
{
    return (format & kV3Compressed ? 4 : 0) + (format & kV3Encrypted ? 1 : 0) + (format & kV3Grouped ? 1 : 0);
}

// Whether the reader turns a frame's value into a line: only then is compressed data inflated.
inline bool DecodedFrame(std::string_view id, int majorVersion)
{
    const Id3FrameRow* row = FindId3FrameRow(id, majorVersion == 2 ? 2 : 3);
    return row && row->handled();
}

inline bool IsFrameIdChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

inline bool IsFrameId(std::string_view id)
{
    return !id.empty() && id[0] >= 'A' && id[0] <= 'Z' && std::all_of(id.begin(), id.end(), IsFrameIdChar);
}

inline std::string FrameHeader23(std::string_view id, std::size_t size, std::uint8_t status, std::uint8_t format)
{
    std::string header(id);
    AppendBigEndian(header, static_cast<std::uint32_t>(size), 4);
    header.push_back(static_cast<char>(status));
    header.push_back(static_cast<char>(format));
    return header;
}

} // namespace sv::id3v2
