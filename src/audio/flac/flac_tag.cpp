// The Vorbis comment block of FLAC files: reading it, and rewriting it within the metadata.
#include "audio/flac/flac_tag.h"

#include "audio/tags/id3v2_tag.h"
#include "audio/tags/tag_bytes.h"
#include "audio/tags/tag_file.h"
#include "common/wide_file_stream.h"
#include "components/core/exceptions.h"
#include "components/core/path_text.h"

#include <algorithm>
#include <vector>

namespace sv {

namespace {

constexpr std::int64_t kBlockHeaderSize = 4;
// The vendor string of a comment block this program adds to a file that had none.
constexpr std::string_view kOwnVendor = "Sonovault";

// A block of the metadata being rebuilt; its body is a view of the metadata as read or of
// bytes made for it.
struct MetadataBlock
{
    std::uint8_t type = 0;
    std::string_view body;
};

bool ReadExactly(TStream& stream, std::int64_t offset, std::string& bytes)
{
    stream.SetPosition(offset);
    return stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size())) ==
           static_cast<std::int64_t>(bytes.size());
}

// Keeps the metadata's size when a padding block can give or take growth bytes: a block that
// grows takes them from the first padding block that has them (or that, header included, is
// exactly that large), a block that shrinks gives them to the first padding block (or to a
// new one at the end). Otherwise the metadata changes its size. padding holds the new body.
void BalanceWithPadding(std::vector<MetadataBlock>& blocks, std::int64_t growth, std::string& padding)
{
    if (growth > 0) {
        const auto needed = static_cast<std::size_t>(growth);
        for (auto it = blocks.begin(); it != blocks.end(); ++it) {
            if (it->type != kFlacPaddingBlock) continue;
            if (it->body.size() >= needed) {
                padding.assign(it->body.size() - needed, '\0');
                it->body = padding;
                return;
            }
            if (it->body.size() + kBlockHeaderSize == needed) {
                blocks.erase(it);
                return;
            }
        }
    } else if (growth < 0) {
        const auto freed = static_cast<std::size_t>(-growth);
        for (MetadataBlock& block : blocks) {
            if (block.type == kFlacPaddingBlock && block.body.size() + freed <= kFlacMaxBlockLength) {
                padding.assign(block.body.size() + freed, '\0');
                block.body = padding;
                return;
            }
        }
        if (freed >= kBlockHeaderSize) {
            padding.assign(freed - kBlockHeaderSize, '\0');
            blocks.push_back({kFlacPaddingBlock, padding});
        }
    }
}

} // namespace

std::int64_t FlacStreamStart(TStream& stream, std::int64_t streamSize)
{
    std::string header(kId3v2HeaderSize, '\0');
    if (streamSize < static_cast<std::int64_t>(kId3v2HeaderSize) || !ReadExactly(stream, 0, header)) return 0;
    const auto id3v2 = ParseId3v2Header(header);
    if (!id3v2 || !id3v2->sizeValid || id3v2->totalSize() > streamSize) return 0;
    return id3v2->totalSize();
}

std::optional<VorbisCommentPacket> ReadFlacComments(TStream& stream, const TFlacStreamInfo& info)
{
    if (info.commentOffset < 0) return std::nullopt;
    // The block walk checked that the body lies inside the stream.
    std::string body(info.commentLength, '\0');
    if (!ReadExactly(stream, info.commentOffset + kBlockHeaderSize, body)) return std::nullopt;
    return ParseVorbisComments(body);
}

bool TFlacTag::ReadFromFile(const WideString& fileName)
{
    return ReadComments(fileName, [](TStream& file) -> std::optional<VorbisCommentPacket> {
        const std::int64_t size = file.Size();
        const auto info = ReadFlacStreamInfo(file, FlacStreamStart(file, size), size);
        if (!info) return std::nullopt;
        return ReadFlacComments(file, *info);
    });
}

bool TFlacTag::WriteToFile()
{
    return Write(FileName(), Lines(), true);
}

bool TFlacTag::RemoveFromFile()
{
    TWideStringList none;
    return Write(FileName(), none, false);
}

bool TFlacTag::UpdateFile(const WideString& fileName, const std::function<void(TFlacTag&)>& edit)
{
    return Write(fileName, Lines(), true, edit);
}

bool TFlacTag::RemoveFromFile(const WideString& fileName)
{
    TWideStringList none;
    return Write(fileName, none, false, [](TFlacTag&) {});
}

bool TFlacTag::Write(const WideString& fileName, const TWideStringList& lines, bool addMissingBlock,
                     const std::function<void(TFlacTag&)>& edit)
{
    if (edit) KeepComments(fileName, nullptr);
    TWFileStream in(fileName, fmOpenRead | fmShareDenyNone);
    TagFileStamp stamp = TakeTagFileStamp(in.Handle());
    const std::int64_t fileSize = in.Size();
    const std::int64_t start = FlacStreamStart(in, fileSize);
    std::vector<TFlacBlock> found;
    const auto info = ReadFlacStreamInfo(in, start, fileSize, [&found](const TFlacBlock& block) {
        found.push_back(block);
        return found.size() <= kMaxFlacBlocks;
    });
    const std::int64_t metadataStart = start + 4; // behind "fLaC"
    if (!info || info->framesOffset - metadataStart > kMaxFlacMetadata) return false;
    const auto comments = std::find_if(found.begin(), found.end(),
                                       [](const TFlacBlock& block) { return block.type == kFlacVorbisCommentBlock; });

    // The comment block alone is read first: a rewrite that keeps its length replaces it
    // alone, and the rest of the metadata (pictures of megabytes among it) is not read at all.
    // Its bytes lie in the thread's spare buffers, as do those of a whole metadata.
    TagBuffer commentBuffer;
    std::string& commentBlock = commentBuffer.bytes();
    VorbisCommentPacket comment{std::string(kOwnVendor), {}};
    std::vector<std::string> read;
    if (comments != found.end()) {
        commentBlock.resize(kBlockHeaderSize + comments->length);
        if (!ReadExactly(in, comments->offset, commentBlock)) throw EReadError();
        // A block whose lengths do not fit cannot be rewritten without losing what it holds.
        auto old = ParseVorbisComments(std::string_view(commentBlock).substr(kBlockHeaderSize));
        if (!old) return false;
        if (edit) KeepComments(fileName, &*old);
        comment.vendor = old->vendor;
        read = std::move(old->comments);
    } else if (!addMissingBlock) {
        return true;
    }
    if (edit) edit(*this);
    comment.comments = LinesToVorbisComments(lines, read);
    const std::string body = BuildVorbisComments(comment);
    if (body.size() > kFlacMaxBlockLength) return false;
    if (comments != found.end() && body.size() == comments->length) {
        std::string region = commentBlock.substr(0, kBlockHeaderSize) + body;
        RewriteFileRegion(fileName, fileSize, comments->offset, static_cast<std::int64_t>(commentBlock.size()),
                          region, commentBlock);
        return true;
    }

    TagBuffer metadataBuffer;
    std::string& metadata = metadataBuffer.bytes();
    metadata.resize(static_cast<std::size_t>(info->framesOffset - metadataStart));
    if (!ReadExactly(in, metadataStart, metadata)) throw EReadError();
    ConfirmTagFileStamp(stamp, in.Handle());
    if (stamp.size != fileSize) stamp.telling = false;
    std::vector<MetadataBlock> blocks;
    for (const TFlacBlock& block : found)
        blocks.push_back({block.type, std::string_view(metadata).substr(
                                          static_cast<std::size_t>(block.offset + kBlockHeaderSize - metadataStart),
                                          block.length)});
    const auto target = std::find_if(blocks.begin(), blocks.end(), [](const MetadataBlock& block) {
        return block.type == kFlacVorbisCommentBlock;
    });
    // The metadata read must hold the comment block that was parsed: else the file changed.
    if (comments != found.end() && target->body != std::string_view(commentBlock).substr(kBlockHeaderSize))
        throw EStreamError("The file changed since its tags were read: " + WidePathToUtf8(fileName));
    std::int64_t growth = 0;
    if (target != blocks.end()) {
        growth = static_cast<std::int64_t>(body.size()) - static_cast<std::int64_t>(target->body.size());
        target->body = body;
    } else {
        // Right behind STREAMINFO, which is always first.
        growth = kBlockHeaderSize + static_cast<std::int64_t>(body.size());
        blocks.insert(blocks.begin() + 1, MetadataBlock{kFlacVorbisCommentBlock, body});
    }
    std::string padding;
    BalanceWithPadding(blocks, growth, padding);

    TagBuffer rebuiltBuffer;
    std::string& rebuilt = rebuiltBuffer.bytes();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const bool last = i + 1 == blocks.size();
        rebuilt.push_back(static_cast<char>(blocks[i].type | (last ? kFlacLastBlockFlag : 0)));
        AppendBigEndian(rebuilt, static_cast<std::uint32_t>(blocks[i].body.size()), 3);
        rebuilt += blocks[i].body;
    }
    RewriteFileRegion(fileName, fileSize, metadataStart, static_cast<std::int64_t>(metadata.size()), rebuilt,
                      metadata, &stamp);
    return true;
}

} // namespace sv
