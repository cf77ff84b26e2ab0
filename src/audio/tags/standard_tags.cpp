// Reading ID3v2, ID3v1 and APEv2 together.
#include "audio/tags/standard_tags.h"

#include "audio/audio_file.h"
#include "audio/tags/ape_tag.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/id3v2_tag.h"
#include "audio/tags/tag_file.h"
#include "audio/tags/trailing_tags.h"
#include "common/wide_file_stream.h"

#include <algorithm>

namespace sv {

TStandardTags ReadStandardTags(const WideString& fileName, TWideStringList& lines, std::uint32_t kinds,
                               std::int64_t formEnd)
{
    TWFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
    return ReadStandardTags(stream, fileName, lines, kinds, formEnd);
}

TStandardTags ReadStandardTags(TStream& stream, const WideString& fileName, TWideStringList& lines,
                               std::uint32_t kinds, std::int64_t formEnd)
{
    const std::int64_t fileSize = stream.Size();
    TId3V2Tag id3v2;
    TId3V1Tag id3v1;
    TAPEV2Tag ape;
    bool hasId3v2 = false;
    bool hasId3v1 = false;
    bool hasApe = false;
    try {
        hasId3v2 = (kinds & tkId3v2) && id3v2.ReadFromStream(stream) && id3v2.Exists();
    } catch (const Exception&) {
    }
    TStandardTags tags;
    if (hasId3v2) tags.leadingBytes = id3v2.TagSize();
    const std::int64_t leadingEnd = std::max(tags.leadingBytes, formEnd);
    std::int64_t trailingStart = fileSize;
    try {
        TagFileReader file(fileName);
        const TrailingTags found = FindTrailingTags(file, leadingEnd);
        if (kinds & tkApeV2) trailingStart = std::max(found.start, tags.leadingBytes);
        try {
            hasId3v1 = (kinds & tkId3v1) && id3v1.ReadFromFile(fileName, file, found) && id3v1.Exists();
        } catch (const Exception&) {
        }
        try {
            hasApe = (kinds & tkApeV2) && ape.ReadFromFile(fileName, file, found) && ape.Exists();
        } catch (const Exception&) {
        }
        // An ID3v1 tag inside the format's own leading part lies inside one of its blocks: no
        // tag. (One inside the ID3v2 tag in front counts as found: the check before a write
        // refuses to write behind the audio of such a file.)
        hasId3v1 = hasId3v1 && id3v1.TagOffset() >= formEnd;
    } catch (const Exception&) {
    }
    tags.present = (hasId3v1 ? tkId3v1 : 0) | (hasId3v2 ? tkId3v2 : 0) | (hasApe ? tkApeV2 : 0);
    if (kinds & tkApeV2)
        tags.trailingBytes = fileSize - trailingStart;
    else if (hasId3v1)
        tags.trailingBytes = kId3v1TagSize;
    lines.Clear();
    if (hasApe) {
        lines.Assign(ape.Lines());
        tags.linesFrom = tkApeV2;
    } else if (hasId3v2) {
        lines.Assign(id3v2.Lines());
        tags.linesFrom = tkId3v2;
    } else if (hasId3v1) {
        lines.Assign(id3v1.Lines());
        tags.linesFrom = tkId3v1;
    }
    return tags;
}

} // namespace sv
