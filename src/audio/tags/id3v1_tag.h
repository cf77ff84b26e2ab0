// The 128-byte ID3v1 / ID3v1.1 tag at the end of a file, and the genre name list.
#pragma once

#include "components/core/types.h"
#include "components/core/wide_string_list.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

class TagFileReader;
struct TrailingTags;

// Whether the file's last 128 bytes are an ID3v1 tag. Their "TAG" is not always one when an
// APEv2 tag ends the file: the "TAG" of the "APETAGEX" header of a tag of exactly 131 bytes
// stands at that very place, and so may the start of an ID3v1 tag cut short in front of an
// APEv2 tag added later. Such a file ends with the APEv2 footer, where an ID3v1 tag has its
// comment. (Part of FindTrailingTags, trailing_tags.cpp.)
bool EndsWithId3v1Tag(TagFileReader& file);

constexpr int kId3v1GenreCount = 148;
constexpr std::int32_t kId3v1TagSize = 128;

// The genre names, index 0 to 147, spelt exactly as stored and compared.
const std::array<std::string_view, kId3v1GenreCount>& Id3v1Genres();

// The list's name for 0..147, else the index in decimal.
WideString GenreName(int index);
// The byte ID3v1 stores for a genre: a non-negative decimal number below 255 gives that number
// (a byte outside the list stays the byte it was read from), a larger one 255 (none); else the
// first name equal to the text (named by NamedGenre) ignoring case, searched from index 0; 255
// when none.
int GenreIndex(std::u16string_view text);
// A genre as its name: a number of the list (0..147), alone or in parentheses ("17", "(17)"),
// or in parentheses before more text ("(17)Rock", as ID3v2.3 refines a genre), gives the
// list's name ("Rock"); any other text stands as it is. The one place a genre given by its
// number becomes its name: what the tools show, compare and pass on.
WideString NamedGenre(std::u16string_view text);

// The lines of a 128-byte tag block (which must begin with "TAG"), and the tag's version.
struct Id3v1Contents
{
    std::vector<WideString> lines;
    int version = 1;
};
Id3v1Contents ParseId3v1(std::string_view block);

// The 128 bytes the writer stores for the fields found through valueOf (case-blind names).
template <typename ValueOf> std::string BuildId3v1(ValueOf valueOf);
std::string BuildId3v1Fields(std::u16string_view title, std::u16string_view artist, std::u16string_view album,
                             std::u16string_view year, std::u16string_view comments,
                             std::u16string_view track, std::u16string_view genre);

template <typename ValueOf> std::string BuildId3v1(ValueOf valueOf)
{
    return BuildId3v1Fields(valueOf(u"title"), valueOf(u"artist"), valueOf(u"album"), valueOf(u"year"),
                            valueOf(u"comments"), valueOf(u"track"), valueOf(u"genre"));
}

class TId3V1Tag
{
public:
    TId3V1Tag() = default;

    // Stores the name and reads; false when there is no readable tag (never raises).
    bool ReadFromFile(const WideString& fileName);
    // The same through a reader the caller has opened on that file.
    bool ReadFromFile(const WideString& fileName, TagFileReader& file);
    // The same from the tags behind the audio as the caller found them through file.
    bool ReadFromFile(const WideString& fileName, TagFileReader& file, const TrailingTags& found);
    // Writes Lines into the file named by the last read, over its tag or appended; false when
    // it refuses the file (Writable). A file that cannot be read or written raises, the file
    // then left as it was.
    bool WriteToFile();
    // Whether WriteToFile takes the file as the last read found it (false: it refuses): a
    // file shorter than a tag has no room for one behind its audio. A write of several tags
    // asks each before it writes any.
    bool Writable() const { return fileSize_ >= kId3v1TagSize; }
    // Cuts the tag off the file; a missing tag is not a failure. An open error passes. False,
    // the file left as it was, when the tag closes a Lyrics3v2 block (ClosesLyrics3v2Block).
    bool RemoveFromFile();
    // Whether a Lyrics3v2 block ends where the tag begins, as the last read found it. Readers
    // look for such a block only in front of an ID3v1 tag, and for an APEv2 tag in front of
    // the block only through it: without the tag, the lyrics it holds and the tags in front of
    // it would be lost to them.
    bool ClosesLyrics3v2Block() const { return closesLyrics_; }

    bool Exists() const { return exists_; }
    std::int64_t TagOffset() const { return tagOffset_; }
    std::int32_t TagSize() const { return tagSize_; }
    const WideString& FileName() const { return fileName_; }
    TWideStringList& Lines() { return lines_; }
    const TWideStringList& Lines() const { return lines_; }
    // 1 (ID3v1) or 2 (ID3v1.1, with a track number).
    std::int32_t Version() const { return version_; }

private:
    // Forgets what an earlier read found, before a read of fileName or when it failed.
    void forget(const WideString& fileName);

    bool exists_ = false;
    bool closesLyrics_ = false;
    std::int64_t fileSize_ = -1; // as the last read or write found it; -1: not read
    std::int64_t tagOffset_ = 0;
    std::int32_t tagSize_ = kId3v1TagSize;
    WideString fileName_;
    // Field names are keys the formats define, not words of the user's language (a Turkish
    // user's "title" must still find TITLE): compared in the C locale.
    TWideStringList lines_{kLocaleInvariant};
    std::int32_t version_ = 1;
};

} // namespace sv
