// A WAV file's RIFF form as a tag write must leave it, for the targets that write WAV files:
// everything but what a write of its ID3v2 kind changes.
#pragma once

#include "audio/tags/ape_tag.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/tag_file.h"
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

// Whether the file ends with an ID3v1 tag, as the ID3v1 reader finds it.
inline bool EndsWithId3v1(const std::string& path)
{
    try {
        sv::TagFileReader file(sv::Utf8ToWideText(path));
        return sv::EndsWithId3v1Tag(file);
    } catch (const sv::Exception&) {
        return false;
    }
}

// The chunks of the RIFF form the bytes begin with, walked by their sizes up to end (id3
// chunks left out, and the pad byte a last chunk of odd size gets in front of a new chunk):
// where the walk stopped, and whether it met the audio data.
struct FormWalk
{
    std::string chunks;
    std::size_t at = 0;
    bool audio = false;
};

inline std::uint32_t Le32At(const std::string& bytes, std::size_t at)
{
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
}

inline FormWalk WalkForm(const std::string& bytes, std::size_t end)
{
    FormWalk walk{bytes.substr(8, 4), 12, false};
    while (walk.at + 8 <= end) {
        const std::size_t size = Le32At(bytes, walk.at + 4);
        if (walk.at + 8 + size > end) break;
        const std::string id = bytes.substr(walk.at, 4);
        if (id != "id3 " && id != "ID3 ") walk.chunks += bytes.substr(walk.at, 8 + size);
        walk.audio = walk.audio || id == "data";
        walk.at = std::min(walk.at + 8 + size + (size & 1), end);
    }
    return walk;
}

// Where the form says it ends.
inline std::size_t StatedEnd(const std::string& bytes)
{
    return 8 + std::size_t{Le32At(bytes, 4)};
}

// Whether the form's chunks, the audio data among them, end where it says, inside the file.
inline bool FormTiled(const std::string& bytes)
{
    if (bytes.size() < 12) return false;
    const FormWalk walk = WalkForm(bytes, std::min(StatedEnd(bytes), bytes.size()));
    return walk.audio && walk.at == StatedEnd(bytes);
}

// Whether tags the readers find from the end (beginning at tagsBehind) lie inside such a form:
// bytes of a chunk, no tags.
inline bool TagsInsideForm(const std::string& bytes, std::int64_t tagsBehind)
{
    return FormTiled(bytes) && tagsBehind < static_cast<std::int64_t>(StatedEnd(bytes));
}

// A WAV file's RIFF form without what a write of its ID3v2 kind changes (the form's size, its id3
// chunk, the pad byte a last chunk of odd size gets in front of a new chunk, also when the file
// held that byte behind the form), then the bytes
// behind the form up to the tags behind it: what no tag write may change. A form whose chunks
// do not end where it says is taken up to those tags at most; tags found inside a form whose
// chunks end where it says are bytes of a chunk (an ID3v1 tag behind it still counts).
inline std::string WavForm(const std::string& bytes, std::int64_t tagsBehind, bool id3v1)
{
    if (bytes.size() < 12) return bytes;
    std::size_t behind =
        static_cast<std::size_t>(std::clamp<std::int64_t>(tagsBehind, 0, std::int64_t(bytes.size())));
    std::size_t end = std::min(StatedEnd(bytes), bytes.size());
    FormWalk walk = WalkForm(bytes, end);
    if (!FormTiled(bytes)) {
        end = std::min(end, behind);
        walk = WalkForm(bytes, end);
    } else if (behind < end) {
        behind = id3v1 && bytes.size() >= end + 128 ? bytes.size() - 128 : bytes.size();
    }
    if (walk.at < end) walk.chunks += bytes.substr(walk.at, end - walk.at);
    // The pad byte of a last chunk of odd size that the form leaves out, the byte in the file,
    // is the one a new chunk follows.
    if (FormTiled(bytes) && (end & 1) && behind > end) ++end;
    if (behind > end) walk.chunks += bytes.substr(end, behind - end);
    return walk.chunks;
}

} // namespace fuzz
