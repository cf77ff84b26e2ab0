// FLAC stream values from the STREAMINFO block, and the tags of FLAC files: the Vorbis comment
// block first, the ID3 tags beside it.
#include "audio/flac/flac_file.h"

#include "audio/flac/flac_tag.h"
#include "audio/tags/field_names.h"
#include "audio/tags/id3v2_tag.h"
#include "audio/tags/standard_tags.h"
#include "common/wide_file_stream.h"
#include "components/core/path_text.h"

#include <cstring>

namespace sv {

namespace {

constexpr std::uint32_t kStreamInfoSize = 34;
constexpr const char* kCommentBlockRefused = "its Vorbis comment block cannot be rewritten without damage";

} // namespace

std::optional<std::int64_t> WalkFlacBlocks(TStream& stream, std::int64_t start, std::int64_t streamSize,
                                           const std::function<bool(const TFlacBlock&)>& visit)
{
    if (start < 0 || streamSize - start < 4) return std::nullopt;
    stream.SetPosition(start);
    unsigned char marker[4];
    if (stream.Read(marker, 4) != 4 || std::memcmp(marker, "fLaC", 4) != 0) return std::nullopt;

    std::int64_t pos = start + 4;
    for (;;) {
        unsigned char header[4];
        if (streamSize - pos < 4) return std::nullopt;
        stream.SetPosition(pos);
        if (stream.Read(header, 4) != 4) return std::nullopt;
        TFlacBlock block;
        block.type = header[0] & ~kFlacLastBlockFlag;
        block.offset = pos;
        block.length = (std::uint32_t(header[1]) << 16) | (std::uint32_t(header[2]) << 8) | header[3];
        pos += 4;
        if (block.length > streamSize - pos) return std::nullopt;
        if (!visit(block)) return std::nullopt;
        pos += block.length;
        if (header[0] & kFlacLastBlockFlag) break;
    }
    return pos;
}

std::optional<TFlacStreamInfo> ReadFlacStreamInfo(TStream& stream, std::int64_t start,
                                                  std::int64_t streamSize,
                                                  const std::function<bool(const TFlacBlock&)>& visit)
{
    if (start < 0 || streamSize - start < 4 + 4 + kStreamInfoSize) return std::nullopt;
    TFlacStreamInfo info;
    bool first = true;
    const auto framesOffset = WalkFlacBlocks(stream, start, streamSize, [&](const TFlacBlock& block) {
        if (!first) {
            if (block.type == kFlacVorbisCommentBlock && info.commentOffset < 0) {
                info.commentOffset = block.offset;
                info.commentLength = block.length;
            }
            return !visit || visit(block);
        }
        first = false;
        // STREAMINFO is always the first block.
        if (block.type != kFlacStreamInfoBlock || block.length < kStreamInfoSize) return false;
        unsigned char b[kStreamInfoSize];
        stream.SetPosition(block.offset + 4);
        if (stream.Read(b, kStreamInfoSize) != kStreamInfoSize) return false;
        info.sampleRate = static_cast<std::int32_t>((std::uint32_t(b[10]) << 12) |
                                                    (std::uint32_t(b[11]) << 4) | (b[12] >> 4));
        info.channels = ((b[12] >> 1) & 0x07) + 1;
        info.bitsPerSample = (((b[12] & 0x01) << 4) | (b[13] >> 4)) + 1;
        info.totalSamples = (std::int64_t(b[13] & 0x0F) << 32) | (std::int64_t(b[14]) << 24) |
                            (std::int64_t(b[15]) << 16) | (std::int64_t(b[16]) << 8) | b[17];
        if (info.sampleRate == 0) return false; // not a valid stream
        return !visit || visit(block);
    });
    if (!framesOffset) return std::nullopt;
    info.framesOffset = *framesOffset;
    return info;
}

TFLACFile::TFLACFile(const WideString& fileName) : TAbstractAudioFile(fileName)
{
    TWFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
    FileSize = stream.Size();
    TWideStringList id3Lines;
    const TStandardTags tags = ReadStandardTags(stream, fileName, id3Lines, tkId3v1 | tkId3v2);
    if (tags.leadingBytes > 0) SetAudioStart(tags.leadingBytes);

    auto info = ReadFlacStreamInfo(stream, AudioStart(), FileSize);
    if (!info) throw EFlacError("Invalid FLAC file " + WidePathToUtf8(fileName));
    Info = *info;

    // The comment block is where every other program keeps the tags: its comments come first,
    // an ID3 tag's lines only when it has none. A block that cannot be read counts as absent.
    std::uint32_t present = tags.present;
    if (const auto comments = ReadFlacComments(stream, Info)) {
        present |= tkVorbis;
        VorbisCommentToLines(*comments, Tags());
    }
    std::uint32_t linesFrom = (present & tkVorbis) ? tkVorbis : 0;
    if (Tags().Count() == 0) {
        // Read as comments of the block they will be written to.
        if (present & tkVorbis) {
            LinesForKind(id3Lines, tags.linesFrom, tkVorbis, Tags());
        } else {
            Tags().Assign(id3Lines);
            linesFrom = tags.linesFrom;
        }
    }
    SetTagsPresent(present);
    SetTagsReadFrom(linesFrom);

    Bitrate = AverageBitrate(FileSize - Info.framesOffset - tags.trailingBytes, Info.totalSamples,
                             Info.channels, Info.sampleRate);
}

std::int32_t TFLACFile::GetBitrate()
{
    return Bitrate;
}

std::int32_t TFLACFile::GetChannels()
{
    return Info.channels;
}

std::int64_t TFLACFile::GetFileSize()
{
    return FileSize;
}

std::int64_t TFLACFile::GetPosition()
{
    return 0;
}

std::int64_t TFLACFile::GetPcmSize()
{
    return Info.totalSamples * Info.channels * ((Info.bitsPerSample + 7) / 8);
}

std::int32_t TFLACFile::GetSampleRate()
{
    return Info.sampleRate;
}

std::int32_t TFLACFile::GetBitsPerSample()
{
    return Info.bitsPerSample;
}

std::uint8_t TFLACFile::GetFileType()
{
    return aftFlac;
}

double TFLACFile::Duration()
{
    // From the sample count: bit depths like 20 do not fill whole bytes.
    return double(Info.totalSamples) / Info.sampleRate / kSecondsPerDay;
}

bool TFLACFile::CanDecode()
{
    return true;
}

bool TFLACFile::Read(std::int16_t* /*buffer*/, std::int32_t& byteCount)
{
    byteCount = 0;
    return false;
}

bool TFLACFile::RemoveTags(std::uint8_t mask)
{
    // Whole or nothing: the ID3 tags' removal is decided before the comment block goes.
    if (removalRefused(static_cast<std::uint8_t>(mask & (tkId3v1 | tkId3v2)))) return false;
    if (mask & tkVorbis) {
        TFlacTag tag;
        // A block that cannot be rewritten ends the removal, as a kind does in the base's.
        if (!tag.RemoveFromFile(FileName())) return Refuse(kCommentBlockRefused);
    }
    return TAbstractAudioFile::RemoveTags(mask & (tkId3v1 | tkId3v2));
}

bool TFLACFile::WriteTags(std::uint8_t mask)
{
    // Tags holds comment-block names when the file had a comment block, else the names of the
    // kind it was read from.
    const bool vorbisNames = (TagsPresent() & tkVorbis) != 0;
    // Only an ID3v2 tag already in front is kept in step with the comment block: a new one
    // would be a second place for the tags that other programs do not read. It is read first:
    // when it cannot be rewritten, the block is not written either.
    TId3V2Tag id3v2;
    const bool id3v2InFront = (mask & tkId3v2) && id3v2.ReadFromFile(FileName()) && id3v2.Exists();
    const auto kinds = static_cast<std::uint8_t>((mask & tkVorbis) | (id3v2InFront ? tkId3v2 : 0));
    if (const char* refused = kindRefused(kinds, &id3v2)) return refuseKind(refused);
    bool written = false;
    if (mask & tkVorbis) {
        TFlacTag tag;
        // The names the block already holds keep their spelling (TakeLines).
        const auto takeLines = [&](TFlacTag& read) {
            if (vorbisNames) {
                read.TakeLines(Tags());
                return;
            }
            TWideStringList lines;
            LinesForKind(Tags(), TagsReadFrom(), tkVorbis, lines);
            read.TakeLines(lines);
        };
        if (!tag.UpdateFile(FileName(), takeLines)) return Refuse(kCommentBlockRefused);
        written = true;
    }
    bool result = true;
    if (id3v2InFront) {
        // The block written changed the file the tag was read from.
        if (written) id3v2.ReadFromFile(FileName());
        GiveTagLines(tkId3v2, id3v2.Exists(), id3v2.Lines());
        result = id3v2.WriteToFile() || refuseKind("ID3v2");
        written = true;
    }
    // An ID3v1 tag behind the last audio frame makes the format's own decoder refuse the file,
    // so none is ever added or rewritten; one already there is still read and can be removed.
    if (!written && (mask & (tkId3v1 | tkId3v2 | tkVorbis))) return Refuse(kTagKindNotHeld);
    return result;
}

} // namespace sv
