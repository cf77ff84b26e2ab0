// Reading ID3v2, ID3v1 and APEv2 together.
#include "audio/tags/standard_tags.h"

#include "audio/audio_file.h"
#include "audio/tags/ape_tag.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/id3v2_tag.h"
#include "common/wide_file_stream.h"

namespace sv {

TStandardTags ReadStandardTags(const WideString& fileName, TWideStringList& lines, std::uint32_t kinds)
{
    TWFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
    return ReadStandardTags(stream, fileName, lines, kinds);
}

TStandardTags ReadStandardTags(TStream& stream, const WideString& fileName, TWideStringList& lines,
                               std::uint32_t kinds)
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
    try {
        hasId3v1 = (kinds & tkId3v1) && id3v1.ReadFromFile(fileName) && id3v1.Exists();
    } catch (const Exception&) {
    }
    try {
        hasApe = (kinds & tkApeV2) && ape.ReadFromFile(fileName) && ape.Exists();
    } catch (const Exception&) {
    }
    TStandardTags tags;
    if (hasId3v2) tags.leadingBytes = id3v2.TagSize();
    // A footer whose stated size reaches back into the ID3v2 tag in front claims that tag's
    // bytes and the audio's: no tag, however its items parse, and not the kind shown. (A tag in
    // front that grows moves such a footer away from the file's start: one that stated more
    // than the file held may then state this.)
    hasApe = hasApe && ape.TagStart() >= tags.leadingBytes;
    tags.present = (hasId3v1 ? tkId3v1 : 0) | (hasId3v2 ? tkId3v2 : 0) | (hasApe ? tkApeV2 : 0);
    if (hasApe && ape.TagStart() <= fileSize)
        tags.trailingBytes = fileSize - ape.TagStart();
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
