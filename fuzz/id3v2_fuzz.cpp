// ID3v2 reader on arbitrary bytes: header, extended headers, unsynchronisation, frames of
// every version, and a rebuild of the parsed tag.
#include "audio/tags/id3v2_tag.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto header = sv::ParseId3v2Header(bytes);
    if (!header) return 0;
    std::string_view body = bytes.substr(sv::kId3v2HeaderSize);
    if (body.size() > header->bodySize) body = body.substr(0, header->bodySize);
    sv::Id3v2Contents contents = sv::ParseId3v2Body(*header, body);
    std::string tag;
    const bool built = sv::BuildId3v2Tag(
        &contents,
        [&](std::u16string_view name) {
            for (const auto& line : contents.lines)
                if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
                    line[name.size()] == u'=')
                    return line.substr(name.size() + 1);
            return sv::WideString();
        },
        1, 0, tag);
    if (built) {
        // What we build must parse back completely.
        auto again = sv::ParseId3v2Header(tag);
        if (!again || !again->sizeValid || again->totalSize() != static_cast<int64_t>(tag.size()))
            __builtin_trap();
        if (!sv::ParseId3v2Body(*again, std::string_view(tag).substr(sv::kId3v2HeaderSize)).consistent)
            __builtin_trap();
    }
    return 0;
}
