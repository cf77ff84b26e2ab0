// The APEv2 tag at the end of a file (before a trailing ID3v1 tag, a Lyrics3v2 block and an
// appended ID3v2 tag), as NAME=value lines.
// Text items become lines; binary and external-locator items are carried through a rewrite
// byte for byte.
#pragma once

#include "audio/tags/utf8_lines_read.h"
#include "components/core/types.h"
#include "components/core/wide_string_list.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

class TagFileReader;
struct TrailingTags;

constexpr std::int32_t kApeFooterSize = 32;
constexpr std::int32_t kApeVersion2 = 2000;
// Tags larger than this are not taken for tags: no real tag comes near it.
constexpr std::int64_t kApeMaxTagSize = 16 * 1024 * 1024;

struct ApeItem
{
    std::string key; // as stored (ASCII)
    std::uint32_t flags = 0;
    std::string value; // raw bytes
    bool isText() const { return ((flags >> 1) & 3) == 0; }
};

// Item area of a tag: the items in order; consistent is false when an item runs past the
// area or has no key terminator.
struct ApeItems
{
    std::vector<ApeItem> items;
    bool consistent = true;
};
ApeItems ParseApeItems(std::string_view area);

// True for a key the APEv2 format allows: 2 to 255 printable ASCII characters, not one of
// the reserved keys.
bool IsValidApeKey(std::string_view key);

// Item area and footer of a new tag from lines (UTF-16 NAME=value) and the binary items to
// carry; lines without "=" or without a valid key are skipped, only the first line of a key
// (ignoring case) is written, and a carried item gives way to a line of the same key. A line
// as a text item read was shown is written as that item's bytes (Utf8LinesRead). Every item
// keeps the flags it was read with (read-only, its kind): a carried item its own, a line those
// of the first text item of its key in textRead, whatever its value now (a new one none).
std::string BuildApeTag(const std::vector<WideString>& lines, const std::vector<ApeItem>& carried,
                        Utf8LinesRead read = {}, const std::vector<ApeItem>& textRead = {});

class TAPEV2Tag
{
public:
    TAPEV2Tag() = default;

    // Stores the name and reads; the answer is Exists. The open error passes to the caller.
    bool ReadFromFile(const WideString& fileName);
    // The same through a reader the caller has opened on that file; a read error passes.
    bool ReadFromFile(const WideString& fileName, TagFileReader& file);
    // The same from the tags behind the audio as the caller found them through file.
    bool ReadFromFile(const WideString& fileName, TagFileReader& file, const TrailingTags& found);
    // Writes Lines in place of the tag read (or in front of the blocks that end the file: an
    // ID3v1 tag, a Lyrics3v2 block, an appended ID3v2 tag; else at the end).
    // Refuses (false, file left as it was) when the read found a tag it could not parse.
    bool WriteToFile();
    // Removes the tag; an ID3v1 tag behind it stays.
    bool RemoveFromFile();

    bool Exists() const { return exists_; }
    // Where the tags behind the audio begin, as the last read found them: this tag's start,
    // else the start of the blocks a new tag goes in front of (an ID3v1 tag, a Lyrics3v2
    // block, an appended ID3v2 tag), else the end of the file.
    std::int64_t TrailingTagsStart() const { return exists_ ? tagStart_ : appendAt_; }
    // False when the last read met APE tag bytes it could not parse from end to end.
    bool Consistent() const { return consistent_; }
    // Whether WriteToFile takes the tag as the last read found it (false: it refuses): bytes
    // that could not be parsed are left alone. A write of several tags asks each before it
    // writes any.
    bool Writable() const { return consistent_; }
    bool HasId3v1() const { return hasId3v1_; }
    std::int64_t TagStart() const { return tagStart_; }
    std::int64_t ItemsStart() const { return itemsStart_; }
    std::int32_t TagTotal() const { return tagTotal_; }
    std::int32_t ItemsSize() const { return itemsSize_; }
    const WideString& FileName() const { return fileName_; }
    TWideStringList& Lines() { return lines_; }
    const TWideStringList& Lines() const { return lines_; }

private:
    void forget(); // what a read finds, as before any read
    void read();
    void read(TagFileReader& file);
    void read(TagFileReader& file, const TrailingTags& found);

    bool exists_ = false;
    bool consistent_ = true;
    bool extentKnown_ = false;
    bool hasId3v1_ = false;
    std::int64_t tagStart_ = 0;
    std::int64_t itemsStart_ = 0;
    std::int32_t tagTotal_ = 0;
    std::int32_t itemsSize_ = 0;
    std::int64_t appendAt_ = 0; // where a new tag goes
    std::int64_t fileSize_ = 0;
    WideString fileName_;
    // Field names are keys the formats define, not words of the user's language (a Turkish
    // user's "title" must still find TITLE): compared in the C locale.
    TWideStringList lines_{kLocaleInvariant};
    std::vector<ApeItem> binaryItems_;
    std::vector<ApeItem> textItems_; // as read: a line left as read is written as its item was
};

} // namespace sv
