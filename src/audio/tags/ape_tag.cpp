// APEv2 reading, writing and removal.
#include "audio/tags/ape_tag.h"

#include "audio/tags/id3v1_tag.h"
#include "audio/tags/tag_bytes.h"
#include "audio/tags/tag_file.h"
#include "components/core/ansi_strings.h"
#include "components/core/string_conversions.h"
#include "components/core/unicode_normalization.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace sv {

namespace {

constexpr std::uint32_t kHasHeaderFlag = 0x80000000u;
constexpr std::size_t kItemHeaderSize = 8; // value size, item flags
constexpr std::size_t kMaxKeyLength = 255;

bool AllZero(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

void AppendItem(std::string& out, std::string_view key, std::uint32_t flags, std::string_view value)
{
    AppendLittleEndian32(out, static_cast<std::uint32_t>(value.size()));
    AppendLittleEndian32(out, flags);
    out += key;
    out.push_back('\0');
    out += value;
}

constexpr std::size_t kLyricsSizeDigits = 6;
constexpr std::string_view kLyricsEnd = "LYRICS200";
constexpr std::string_view kLyricsBegin = "LYRICSBEGIN";
constexpr std::int64_t kId3v2FrameSize = 10; // the header, and the footer an appended tag has
constexpr int kMaxTrailingBlocks = 4;

// Start of the block that ends at end when it is one of those that stand behind an APEv2
// tag: a Lyrics3v2 block (which must stay right before the ID3v1 tag) or an ID3v2 tag
// appended with its footer; -1 for anything else. last holds the bytes before end (up to
// an APEv2 footer's size), so that a file without such a block costs no further read.
std::int64_t TrailingBlockStart(TagFileReader& file, std::int64_t end, std::string_view last)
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
                return start;
        }
    }
    if (last.size() >= static_cast<std::size_t>(kId3v2FrameSize) && end >= 2 * kId3v2FrameSize) {
        const std::string_view footer = last.substr(last.size() - kId3v2FrameSize);
        if (footer.substr(0, 3) == "3DI") {
            if (const auto body = ReadSyncsafe(footer.substr(6, 4))) {
                const std::int64_t start = end - 2 * kId3v2FrameSize - static_cast<std::int64_t>(*body);
                if (start >= 0 && file.readAt(start, 3) == "ID3") return start;
            }
        }
    }
    return -1;
}

// The line a text item is shown as, before the list puts it into its form.
WideString ItemLine(const ApeItem& item)
{
    return Utf8ToWideText(item.key) + u"=" + Utf8ToWideText(item.value);
}

} // namespace

ApeItems ParseApeItems(std::string_view area)
{
    ApeItems result;
    ByteReader reader(area);
    while (!reader.atEnd()) {
        // Some writers leave zeros after the last item.
        if (AllZero(reader.rest())) break;
        auto head = reader.take(kItemHeaderSize);
        if (!head) {
            result.consistent = false;
            break;
        }
        std::uint32_t valueSize = ReadLittleEndian32(head->substr(0, 4));
        std::uint32_t flags = ReadLittleEndian32(head->substr(4, 4));
        std::string_view rest = reader.rest();
        auto nul = rest.substr(0, kMaxKeyLength + 1).find('\0');
        if (nul == std::string_view::npos || nul == 0 || valueSize > rest.size() - nul - 1) {
            result.consistent = false;
            break;
        }
        ApeItem item;
        item.key = rest.substr(0, nul);
        item.flags = flags;
        reader.skip(nul + 1);
        item.value = *reader.take(valueSize);
        result.items.push_back(std::move(item));
    }
    return result;
}

bool IsValidApeKey(std::string_view key)
{
    if (key.size() < 2 || key.size() > kMaxKeyLength) return false;
    for (char c : key)
        if (c < 0x20 || c > 0x7E) return false;
    for (std::string_view reserved : {"ID3", "TAG", "OggS", "MP+"})
        if (SameText(key, reserved)) return false;
    return true;
}

std::string BuildApeTag(const std::vector<WideString>& lines, const std::vector<ApeItem>& carried,
                        Utf8LinesRead read, const std::vector<ApeItem>& textRead)
{
    std::string items;
    std::uint32_t count = 0;
    // Keys seen, folded: one look-up per item, however many items the tag holds.
    std::unordered_set<std::string> keys;
    // The flags of the text item a line was shown from: the first of its key, as the line is.
    std::unordered_map<std::string, std::uint32_t> flagsRead;
    for (const ApeItem& item : textRead)
        flagsRead.emplace(LowerText(item.key), item.flags);
    for (const auto& line : lines) {
        if (line.find(u'=') == WideString::npos) continue;
        // The first "=" of the bytes is that of the text: the key before it is ASCII.
        const std::string bytes = read.Encode(line);
        const auto eq = bytes.find('=');
        std::string key = bytes.substr(0, eq);
        if (!IsValidApeKey(key)) continue; // other readers reject the whole tag for one bad key
        // Keys are unique in an APEv2 tag; the first line of a name is its value, as in every
        // look-up of the list (readers would otherwise take the last).
        std::string folded = LowerText(key);
        const auto flags = flagsRead.find(folded);
        if (!keys.insert(std::move(folded)).second) continue;
        AppendItem(items, key, flags != flagsRead.end() ? flags->second : 0, bytes.substr(eq + 1));
        ++count;
    }
    for (const auto& item : carried) {
        if (keys.count(LowerText(item.key)) != 0) continue;
        AppendItem(items, item.key, item.flags, item.value);
        ++count;
    }
    std::string tag = items;
    tag += "APETAGEX";
    AppendLittleEndian32(tag, kApeVersion2);
    AppendLittleEndian32(tag, static_cast<std::uint32_t>(items.size() + kApeFooterSize));
    AppendLittleEndian32(tag, count);
    AppendLittleEndian32(tag, 0);
    tag.append(8, '\0');
    return tag;
}

bool TAPEV2Tag::ReadFromFile(const WideString& fileName)
{
    fileName_ = fileName;
    read();
    return exists_;
}

bool TAPEV2Tag::ReadFromFile(const WideString& fileName, TagFileReader& file)
{
    fileName_ = fileName;
    read(file);
    return exists_;
}

void TAPEV2Tag::forget()
{
    lines_.Clear();
    binaryItems_.clear();
    textItems_.clear();
    exists_ = false;
    consistent_ = true;
    extentKnown_ = false;
    hasId3v1_ = false;
    tagStart_ = itemsStart_ = 0;
    tagTotal_ = itemsSize_ = 0;
    appendAt_ = 0;
}

void TAPEV2Tag::read()
{
    forget(); // also when the file cannot be opened
    TagFileReader file(fileName_);
    read(file);
}

void TAPEV2Tag::read(TagFileReader& file)
{
    forget();
    fileSize_ = file.size();
    hasId3v1_ = EndsWithId3v1Tag(file);
    std::int64_t footerEnd = hasId3v1_ ? fileSize_ - kId3v1TagSize : fileSize_;
    // The tag is not always the last thing before ID3v1: a Lyrics3v2 block or an appended
    // ID3v2 tag may follow it. A new tag goes in front of those too.
    std::string footer;
    for (int blocks = 0;; ++blocks) {
        const std::int64_t length = std::min<std::int64_t>(footerEnd, kApeFooterSize);
        footer = file.readAt(footerEnd - length, static_cast<std::size_t>(length));
        if (footer.size() == static_cast<std::size_t>(kApeFooterSize) &&
            footer.compare(0, 8, "APETAGEX") == 0)
            break;
        const std::int64_t start =
            blocks < kMaxTrailingBlocks ? TrailingBlockStart(file, footerEnd, footer) : -1;
        footer.clear();
        if (start < 0) break;
        footerEnd = start;
    }
    appendAt_ = footerEnd;
    if (footer.empty() ||
        ReadLittleEndian32(std::string_view(footer).substr(8, 4)) != static_cast<std::uint32_t>(kApeVersion2))
        return;

    std::int64_t tagSize = ReadLittleEndian32(std::string_view(footer).substr(12, 4));
    std::uint32_t flags = ReadLittleEndian32(std::string_view(footer).substr(20, 4));
    bool hasHeader = flags & kHasHeaderFlag;
    std::int64_t total = tagSize + (hasHeader ? kApeFooterSize : 0);
    if (tagSize < kApeFooterSize || total > kApeMaxTagSize || total > footerEnd) {
        consistent_ = false; // a footer whose sizes cannot be right: leave those bytes alone
        return;
    }
    exists_ = true;
    tagStart_ = footerEnd - total;
    tagTotal_ = static_cast<std::int32_t>(total);
    itemsSize_ = static_cast<std::int32_t>(tagSize - kApeFooterSize);
    itemsStart_ = footerEnd - tagSize;
    if (hasHeader && file.readAt(tagStart_, 8) != "APETAGEX") {
        consistent_ = false;
        return;
    }
    extentKnown_ = true;
    std::string area = file.readAt(itemsStart_, static_cast<std::size_t>(itemsSize_));
    ApeItems parsed = ParseApeItems(area);
    consistent_ = parsed.consistent && area.size() == static_cast<std::size_t>(itemsSize_);
    for (auto& item : parsed.items) {
        if (item.isText()) {
            lines_.Add(ItemLine(item));
            textItems_.push_back(std::move(item));
        } else {
            binaryItems_.push_back(std::move(item));
        }
    }
}

bool TAPEV2Tag::WriteToFile()
{
    if (!Writable()) return false;
    std::vector<WideString> lines;
    for (int i = 0; i < lines_.Count(); ++i)
        lines.push_back(lines_.Strings(i));
    // An item read is compared in the form the lines are held in (composed, as a rule): one
    // stored otherwise (decomposed, as some systems write names) and left as read keeps its bytes.
    std::vector<std::string> readBytes;
    for (const ApeItem& item : textItems_)
        readBytes.push_back(item.key + "=" + item.value);
    std::vector<Utf8LinesRead::Line> shown;
    for (std::size_t i = 0; i < textItems_.size(); ++i)
        shown.push_back({WideNormalize(ItemLine(textItems_[i]), lines_.NormalizationForm()), readBytes[i]});
    std::string tag = BuildApeTag(lines, binaryItems_, Utf8LinesRead::Of(shown), textItems_);
    if (exists_)
        RewriteFileRegion(fileName_, fileSize_, tagStart_, tagTotal_, tag);
    else
        RewriteFileRegion(fileName_, fileSize_, appendAt_, 0, tag);
    TWideStringList written;
    written.Assign(lines_);
    read();
    lines_.Assign(written);
    return true;
}

bool TAPEV2Tag::RemoveFromFile()
{
    if (!exists_) return true;
    if (!extentKnown_) return false;
    RewriteFileRegion(fileName_, fileSize_, tagStart_, tagTotal_, {});
    read();
    return true;
}

} // namespace sv
