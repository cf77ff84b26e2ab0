// The ASF header of Windows Media files, read by our own parser: the file properties, the
// stream properties (with an audio stream's wave format), the content description, the
// extended content description and the metadata objects of the header extension, turned into
// the attributes a Windows Media reader lists.
//
// Every object's size is checked against the header that holds it and the header's against
// the file before anything is read or allocated; a header that breaks a bound is refused
// whole rather than half read.
#pragma once

#include "components/core/stream.h"
#include "components/core/types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sv {

// The largest header read: room for cover pictures in the attributes, and a bound on what a
// damaged size field can make us allocate.
inline constexpr std::int64_t kMaxAsfHeaderSize = 32 * 1024 * 1024;
// Objects in the header; real files have about a dozen.
inline constexpr std::uint32_t kMaxAsfHeaderObjects = 4096;

// The attribute data types of the Windows Media reader.
enum TWmAttrType : std::uint16_t
{
    wmtDword = 0,
    wmtString = 1,
    wmtBinary = 2,
    wmtBool = 3,
    wmtQword = 4,
    wmtWord = 5,
    wmtGuid = 6,
};

struct TAsfAttribute
{
    WideString Name;
    std::uint16_t Type = wmtString; // a TWmAttrType; others are kept as found
    std::string Value;              // the value's bytes as stored (little-endian, strings UTF-16LE)
};

using TGuid = std::array<std::uint8_t, 16>;

struct TAsfStream
{
    std::uint16_t Number = 0;
    bool Audio = false;
    TGuid Type{};
    // An audio stream's wave format.
    std::uint16_t FormatTag = 0;
    std::uint16_t Channels = 0;
    std::uint32_t SampleRate = 0;
    std::uint32_t AverageBytesPerSecond = 0;
    std::uint16_t BlockAlign = 0;
    std::uint16_t BitsPerSample = 0;
};

struct TAsfHeader
{
    std::uint64_t FileSize = 0;
    std::uint64_t PlayDuration = 0; // 100 ns units, preroll included
    std::uint64_t PrerollMs = 0;
    std::uint32_t Flags = 0; // bit 0 broadcast, bit 1 seekable
    std::uint32_t MaxBitrate = 0;
    std::vector<TAsfStream> Streams;
    // In the order a reader lists them: Duration, Bitrate, Seekable, Broadcast, the content
    // description's fields that are set, the extended content descriptors, then the file's
    // entries of the metadata and metadata library objects in the header extension.
    std::vector<TAsfAttribute> Attributes;

    // The play time without the preroll, in 100 ns units.
    std::uint64_t Duration() const;
};

// Parses the header object at the start of stream (size bytes long). nullopt, with the reason
// in why, when it is not ASF or breaks a bound.
std::optional<TAsfHeader> ReadAsfHeader(TStream& stream, std::int64_t size, std::string& why);

// The same over bytes in memory (the fuzz target's entry).
std::optional<TAsfHeader> ParseAsfHeader(const std::uint8_t* data, std::size_t size, std::string& why);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a GUID stored in ASF's byte order.
std::string GuidText(const TGuid& guid);

} // namespace sv
