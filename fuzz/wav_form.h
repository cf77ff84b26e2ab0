// A WAV file's RIFF form as a tag write must leave it, for the targets that write WAV files:
// everything but what a write of its ID3v2 kind changes.
#pragma once

#include "audio/tags/ape_tag.h"
#include "components/core/exceptions.h"
#include "components/core/string_conversions.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace fuzz {

// Where the tags behind the audio begin, as the APEv2 reader finds them.
inline std::int64_t TagsBehind(const std::string& path)
{
    try {
        sv::TAPEV2Tag ape;
        ape.ReadFromFile(sv::Utf8ToWideText(path));
        return ape.TrailingTagsStart();
    } catch (const sv::Exception&) {
        return std::numeric_limits<std::int64_t>::max();
    }
}

// A WAV file's RIFF form without what a write of its ID3v2 kind changes (the form's size, its id3
// chunk, the pad byte a last chunk of odd size gets in front of a new chunk), then the bytes
// behind the form up to the tags behind it: what no tag write may change. A form whose chunks
// do not end where it says is taken up to those tags at most.
inline std::string WavForm(const std::string& bytes, std::int64_t tagsBehind)
{
    auto le32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 |
               std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
    };
    if (bytes.size() < 12) return bytes;
    std::size_t behind =
        static_cast<std::size_t>(std::clamp<std::int64_t>(tagsBehind, 0, std::int64_t(bytes.size())));
    const std::size_t stated = 8 + std::size_t{le32(4)};
    auto walk = [&](std::size_t end, std::size_t& at) {
        std::string form = bytes.substr(8, 4);
        at = 12;
        while (at + 8 <= end) {
            const std::size_t size = le32(at + 4);
            if (at + 8 + size > end) break;
            const std::string id = bytes.substr(at, 4);
            if (id != "id3 " && id != "ID3 ") form += bytes.substr(at, 8 + size);
            at = std::min(at + 8 + size + (size & 1), end);
        }
        return form;
    };
    std::size_t end = std::min(stated, bytes.size());
    std::size_t at = 0;
    std::string form = walk(end, at);
    if (at != stated) {
        end = std::min(end, behind);
        form = walk(end, at);
    } else if (behind < end) {
        behind = bytes.size(); // "tags" inside a form whose chunks end where it says: chunk bytes
    }
    if (at < end) form += bytes.substr(at, end - at);
    if (behind > end) form += bytes.substr(end, behind - end);
    return form;
}

} // namespace fuzz
