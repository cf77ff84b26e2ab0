// APEv2 reading, writing and removal.
#include "audio/tags/ape_tag.h"

#include "audio/tags/field_values.h"
#include "audio/tags/tag_bytes.h"
#include "audio/tags/tag_file.h"
#include "audio/tags/trailing_tags.h"
#include "components/core/ansi_strings.h"
#include "components/core/string_conversions.h"
#include "components/core/unicode_normalization.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace sv {

namespace {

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

bool TAPEV2Tag::ReadFromFile(const WideString& fileName, TagFileReader& file, const TrailingTags& found)
{
    fileName_ = fileName;
    read(file, found);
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
    read(file, FindTrailingTags(file, LeadingId3v2End(file)));
}

void TAPEV2Tag::read(TagFileReader& file, const TrailingTags& found)
{
    forget();
    fileSize_ = found.fileSize;
    hasId3v1_ = found.hasId3v1();
    appendAt_ = found.apeEnd;
    if (found.ape == TrailingApe::None) return;
    if (found.ape == TrailingApe::Unsound) {
        consistent_ = false; // a footer whose sizes cannot be right: leave those bytes alone
        return;
    }
    exists_ = true;
    tagStart_ = found.apeAt;
    tagTotal_ = static_cast<std::int32_t>(found.apeEnd - found.apeAt);
    itemsSize_ = static_cast<std::int32_t>(found.apeItemsSize);
    itemsStart_ = found.apeEnd - kApeFooterSize - found.apeItemsSize;
    if (found.apeHasHeader && file.readAt(tagStart_, 8) != "APETAGEX") {
        consistent_ = false;
        return;
    }
    extentKnown_ = true;
    std::string area = file.readAt(itemsStart_, static_cast<std::size_t>(itemsSize_));
    ApeItems parsed = ParseApeItems(area);
    consistent_ = parsed.consistent && area.size() == static_cast<std::size_t>(itemsSize_);
    for (auto& item : parsed.items) {
        if (item.isText()) {
            // An item of several values is shown as other lists are, and takes a typed text as
            // values again (field_values.h).
            const WideString line = ItemLine(item);
            lines_.AddObject(
                line, LineRoleMark(RoleOfValues(std::u16string_view(line).substr(line.find(u'=') + 1))));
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
