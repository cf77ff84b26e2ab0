// Finding the tags behind the audio from the end of a file.
#include "audio/tags/trailing_tags.h"

#include "audio/tags/ape_tag.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/id3v2_tag.h"
#include "audio/tags/tag_bytes.h"
#include "audio/tags/tag_file.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace sv {

namespace {

constexpr std::uint32_t kApeHasHeaderFlag = 0x80000000u;
constexpr std::size_t kLyricsSizeDigits = 6;
constexpr std::string_view kLyricsEnd = "LYRICS200";
constexpr std::string_view kLyricsBegin = "LYRICSBEGIN";
constexpr std::int64_t kId3v2FrameSize = 10; // the header, and the footer an appended tag has
constexpr int kMaxTrailingBlocks = 4;

enum class BlockKind
{
    None,
    Lyrics3v2,
    AppendedId3v2,
};

struct Block
{
    BlockKind kind = BlockKind::None;
    std::int64_t start = -1;
};

// The block that ends at end when it is one of those that stand behind an APEv2 tag: a
// Lyrics3v2 block (which must stay right before the ID3v1 tag) or an ID3v2 tag appended with
// its footer. last holds the bytes before end (up to an APEv2 footer's size), so that a file
// without such a block costs no further read.
Block TrailingBlock(TagFileReader& file, std::int64_t end, std::string_view last)
{
    const std::size_t lyricsTail = kLyricsSizeDigits + kLyricsEnd.size();
    if (last.size() >= lyricsTail) {
        const std::string_view tail = last.substr(last.size() - lyricsTail);
        if (tail.substr(kLyricsSizeDigits) == kLyricsEnd &&
            std::all_of(tail.begin(), tail.begin() + kLyricsSizeDigits,
                        [](char c) { return c >= '0' && c <= '9'; })) {
            // The size counts the block from "LYRICSBEGIN" up to the size digits.
            const std::int64_t size = std::stoll(std::string(tail.substr(0, kLyricsSizeDigits)));
            const std::int64_t start = end - static_cast<std::int64_t>(lyricsTail) - size;
            if (size >= static_cast<std::int64_t>(kLyricsBegin.size()) && start >= 0 &&
                file.readAt(start, kLyricsBegin.size()) == kLyricsBegin)
                return {BlockKind::Lyrics3v2, start};
        }
    }
    if (last.size() >= static_cast<std::size_t>(kId3v2FrameSize) && end >= 2 * kId3v2FrameSize) {
        const std::string_view footer = last.substr(last.size() - kId3v2FrameSize);
        if (footer.substr(0, 3) == "3DI") {
            if (const auto body = ReadSyncsafe(footer.substr(6, 4))) {
                const std::int64_t start = end - 2 * kId3v2FrameSize - static_cast<std::int64_t>(*body);
                if (start >= 0 && file.readAt(start, 3) == "ID3") return {BlockKind::AppendedId3v2, start};
            }
        }
    }
    return {};
}

} // namespace

bool EndsWithId3v1Tag(TagFileReader& file)
{
    const std::int64_t size = file.size();
    if (size < kId3v1TagSize || file.readAt(size - kId3v1TagSize, 3) != "TAG") return false;
    return file.readAt(size - kApeFooterSize, 8) != "APETAGEX";
}

std::int64_t LeadingId3v2End(TagFileReader& file)
{
    const auto header = ParseId3v2Header(file.readAt(0, kId3v2HeaderSize));
    return header && header->sizeValid ? header->totalSize() : 0;
}

TrailingTags FindTrailingTags(TagFileReader& file, std::int64_t leadingEnd)
{
    TrailingTags found;
    found.fileSize = file.size();
    const auto inLeading = [&](std::int64_t at) {
        if (at < leadingEnd) found.overlapsLeading = true;
    };
    std::int64_t footerEnd = found.fileSize;
    if (EndsWithId3v1Tag(file)) {
        found.id3v1At = found.fileSize - kId3v1TagSize;
        footerEnd = found.id3v1At;
        inLeading(found.id3v1At);
    }
    // The APEv2 tag is not always the last thing before ID3v1: Lyrics3v2 blocks and appended
    // ID3v2 tags may follow it. A new tag goes in front of those too.
    std::string footer;
    for (int blocks = 0;; ++blocks) {
        const std::int64_t length = std::min<std::int64_t>(footerEnd, kApeFooterSize);
        footer = file.readAt(footerEnd - length, static_cast<std::size_t>(length));
        if (footer.size() == static_cast<std::size_t>(kApeFooterSize) && footer.compare(0, 8, "APETAGEX") == 0)
            break;
        const Block block = blocks < kMaxTrailingBlocks ? TrailingBlock(file, footerEnd, footer) : Block{};
        footer.clear();
        if (block.kind == BlockKind::None) break;
        if (blocks == 0 && found.hasId3v1() && block.kind == BlockKind::Lyrics3v2) found.lyricsBeforeId3v1 = true;
        inLeading(block.start);
        footerEnd = block.start;
    }
    found.apeEnd = footerEnd;
    found.start = footerEnd;
    if (footer.empty() ||
        ReadLittleEndian32(std::string_view(footer).substr(8, 4)) != static_cast<std::uint32_t>(kApeVersion2))
        return found;
    const std::int64_t footerAt = footerEnd - kApeFooterSize;
    const std::int64_t tagSize = ReadLittleEndian32(std::string_view(footer).substr(12, 4));
    const std::uint32_t flags = ReadLittleEndian32(std::string_view(footer).substr(20, 4));
    const bool hasHeader = (flags & kApeHasHeaderFlag) != 0;
    const std::int64_t total = tagSize + (hasHeader ? kApeFooterSize : 0);
    if (footerAt < leadingEnd) {
        // The footer itself lies inside the part in front: no tag, and its bytes are left alone.
        found.overlapsLeading = true;
        found.ape = TrailingApe::Unsound;
        return found;
    }
    if (leadingEnd > 0 && footerEnd - total < leadingEnd) {
        // It states a tag that begins inside the part in front, which is no APEv2 tag: the
        // footer is bytes of the audio. (A tag in front that grows moves such a footer away
        // from the file's start: one that stated more than the file held may then state this.)
        return found;
    }
    if (tagSize < kApeFooterSize || total > kApeMaxTagSize || total > footerEnd) {
        found.ape = TrailingApe::Unsound;
        return found;
    }
    found.ape = TrailingApe::Tag;
    found.apeAt = footerEnd - total;
    found.apeItemsSize = tagSize - kApeFooterSize;
    found.apeHasHeader = hasHeader;
    found.start = found.apeAt;
    return found;
}

} // namespace sv
