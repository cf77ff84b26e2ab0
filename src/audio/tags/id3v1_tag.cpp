// ID3v1 reading, writing and removal, and the genre list.
#include "audio/tags/id3v1_tag.h"

#include "audio/tags/meta_tag.h"
#include "audio/tags/tag_bytes.h"
#include "audio/tags/tag_file.h"
#include "audio/tags/trailing_tags.h"

#include <charconv>
#include <optional>

namespace sv {

namespace {

// A name's position is the byte ID3v1 stores for it. GenreName reads by position and GenreIndex
// searches from index 0, so moving or inserting an entry changes what every stored genre byte
// means.
constexpr std::array<std::string_view, kId3v1GenreCount> kGenres = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "Alt. Rock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta Rap",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychedelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
    "Folk",
    "Folk/Rock",
    "National Folk",
    "Swing",
    "Fast-Fusion",
    "Bebob",
    "Latin",
    "Revival",
    "Celtic",
    "Bluegrass",
    "Avantgarde",
    "Gothic Rock",
    "Progressive Rock",
    "Psychedelic Rock",
    "Symphonic Rock",
    "Slow Rock",
    "Big Band",
    "Chorus",
    "Easy Listening",
    "Acoustic",
    "Humour",
    "Speech",
    "Chanson",
    "Opera",
    "Chamber Music",
    "Sonata",
    "Symphony",
    "Booty Bass",
    "Primus",
    "Porn Groove",
    "Satire",
    "Slow Jam",
    "Club",
    "Tango",
    "Samba",
    "Folklore",
    "Ballad",
    "Power Ballad",
    "Rhythmic Soul",
    "Freestyle",
    "Duet",
    "Punk Rock",
    "Drum Solo",
    "A Cappella",
    "Euro-House",
    "Dance Hall",
    "Goa",
    "Drum & Bass",
    "Club-House",
    "Hardcore",
    "Terror",
    "Indie",
    "BritPop",
    "Negerpunk",
    "Polsk Punk",
    "Beat",
    "Christian Gangsta Rap",
    "Heavy Metal",
    "Black Metal",
    "Crossover",
    "Contemporary Christian",
    "Christian Rock",
    "Merengue",
    "Salsa",
    "Thrash Metal",
    "Anime",
    "JPop",
    "Synthpop",
};

// Field widths of the 128-byte block.
constexpr std::size_t kTitleAt = 3, kArtistAt = 33, kAlbumAt = 63, kYearAt = 93, kCommentAt = 97;
// Title, artist and album take 30 bytes each at 3, 33 and 63, and the year takes 4 at 93. The
// comment at 97 takes 30 bytes in ID3v1, or 28 in ID3v1.1, where byte 125 is the zero byte and 126
// the track; 97 + 28 = 125.
constexpr std::size_t kTextWidth = 30, kYearWidth = 4, kShortCommentWidth = 28;
constexpr std::size_t kZeroByteAt = 125, kTrackAt = 126, kGenreAt = 127;
// The genre byte for no genre; GenreIndex gives it for any text it cannot place.
constexpr int kNoGenre = 255;

// Each byte becomes one UTF-16 unit, which is right for the ASCII genre names and decimal digits
// it is given.
WideString Ascii(std::string_view text)
{
    return WideString(text.begin(), text.end());
}

// Field bytes without their trailing padding: spaces, NULs and control characters.
std::string_view StripPadding(std::string_view field)
{
    // Only the end is stripped, so leading spaces of a field stay part of its value.
    while (!field.empty() && static_cast<unsigned char>(field.back()) <= ' ')
        field.remove_suffix(1);
    return field;
}

// A wide text made only of decimal digits (at least one), as a number; nullopt otherwise.
std::optional<long long> DecimalNumber(std::u16string_view text)
{
    // At most 18 digits keeps value * 10 + digit within long long (18 nines are below 2^63), so no
    // input overflows. "017" gives 17; "", "1a" and "-3" give nullopt.
    if (text.empty() || text.size() > 18) return std::nullopt;
    long long value = 0;
    for (WideChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// Strips units up to and including space at both ends: " 3 " becomes "3".
WideString Trimmed(std::u16string_view text)
{
    while (!text.empty() && text.front() <= u' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() <= u' ')
        text.remove_suffix(1);
    return WideString(text);
}

// The block was filled with spaces, so a value shorter than width leaves spaces behind it as
// padding, which StripPadding drops on reading. A longer value is cut to width, and the block
// keeps its 128 bytes because as many bytes are replaced as are written.
void PutField(std::string& block, std::size_t at, std::size_t width, std::u16string_view value)
{
    std::string bytes = WideToLatin1(value);
    if (bytes.size() > width) bytes.resize(width);
    block.replace(at, bytes.size(), bytes);
}

} // namespace

const std::array<std::string_view, kId3v1GenreCount>& Id3v1Genres()
{
    return kGenres;
}

// A byte outside the list, such as 200, becomes the text "200", which GenreIndex turns back into
// byte 200.
WideString GenreName(int index)
{
    if (index >= 0 && index < kId3v1GenreCount) return Ascii(kGenres[static_cast<std::size_t>(index)]);
    return Ascii(std::to_string(index));
}

int GenreIndex(std::u16string_view text)
{
    // The byte holds 0..254 and none; the reader gives a byte outside the list (which other
    // readers' longer lists name) as its number, and it goes back as it came. A larger number
    // names no genre: its low bits would name one the user never gave ("300" is not "Space").
    if (auto number = DecimalNumber(text)) return *number < kNoGenre ? static_cast<int>(*number) : kNoGenre;
    // "(17)" from an ID3v2 tag is the genre Rock too.
    const WideString named = NamedGenre(text);
    // The search finds the first name equal ignoring case, so "rock", "17" and "(17)" all give 17.
    for (int i = 0; i < kId3v1GenreCount; ++i)
        if (SameFieldName(named, Ascii(kGenres[static_cast<std::size_t>(i)]))) return i;
    return kNoGenre;
}

WideString NamedGenre(std::u16string_view text)
{
    // Without parentheses the whole text is taken as the number. "(17)Rock" takes "17". A "(" with
    // no ")" leaves the whole text, which is then no number.
    std::u16string_view number = text;
    if (text.starts_with(u'(')) {
        const auto close = text.find(u')');
        if (close != std::u16string_view::npos) number = text.substr(1, close - 1);
    }
    // Three digits at most: the list ends at 147.
    const auto index = number.size() <= 3 ? DecimalNumber(number) : std::nullopt;
    // "(148)", "abc" and "(x)" come back unchanged.
    if (!index || *index >= kId3v1GenreCount) return WideString(text);
    return GenreName(static_cast<int>(*index));
}

Id3v1Contents ParseId3v1(std::string_view block)
{
    Id3v1Contents contents;
    // A short block gives no lines and version 1.
    if (block.size() < static_cast<std::size_t>(kId3v1TagSize)) return contents;
    auto field = [&](std::size_t at, std::size_t width) {
        return LegacyBytesToWide(StripPadding(block.substr(at, width)));
    };
    unsigned char zero = ByteAt(block, kZeroByteAt), track = ByteAt(block, kTrackAt);
    // ID3v1.1 is taken when byte 125 is NUL before a nonzero track byte, or a space before a
    // non-space one. Bytes 0, 5 give version 2 with TRACK=5 and a 28-byte comment.
    contents.version = ((zero == 0 && track != 0) || (zero == ' ' && track != ' ')) ? 2 : 1;
    contents.lines.push_back(u"TITLE=" + field(kTitleAt, kTextWidth));
    contents.lines.push_back(u"ARTIST=" + field(kArtistAt, kTextWidth));
    contents.lines.push_back(u"ALBUM=" + field(kAlbumAt, kTextWidth));
    contents.lines.push_back(u"YEAR=" + field(kYearAt, kYearWidth));
    if (contents.version == 1) {
        // Version 1 reads all 30 comment bytes, bytes 125 and 126 included.
        contents.lines.push_back(u"COMMENTS=" + field(kCommentAt, kTextWidth));
    } else {
        contents.lines.push_back(u"COMMENTS=" + field(kCommentAt, kShortCommentWidth));
        contents.lines.push_back(u"TRACK=" + Ascii(std::to_string(track)));
    }
    // Byte 255 (none) is shown as "255", since the list ends at 147.
    contents.lines.push_back(u"GENRE=" + GenreName(ByteAt(block, kGenreAt)));
    return contents;
}

std::string BuildId3v1Fields(std::u16string_view title, std::u16string_view artist, std::u16string_view album,
                             std::u16string_view year, std::u16string_view comments,
                             std::u16string_view track, std::u16string_view genre)
{
    // Every byte no field writes stays a space; the first three bytes hold "TAG".
    std::string block(kId3v1TagSize, ' ');
    block.replace(0, 3, "TAG");
    PutField(block, kTitleAt, kTextWidth, title);
    PutField(block, kArtistAt, kTextWidth, artist);
    PutField(block, kAlbumAt, kTextWidth, album);
    PutField(block, kYearAt, kYearWidth, year);
    // A track is often stored as "3/12" (number/total): ID3v1.1 keeps the number.
    std::u16string_view trackNumber = track.substr(0, track.find(u'/'));
    // "3/12" gives 3 and " 07 " gives 7. "0", "" or "x" give no track number, and the comment then
    // keeps its full 30 bytes.
    auto number = DecimalNumber(Trimmed(trackNumber));
    if (number && *number > 0) {
        PutField(block, kCommentAt, kShortCommentWidth, comments);
        block[kZeroByteAt] = '\0';
        block[kTrackAt] = static_cast<char>(*number & 0xFF);
    } else {
        PutField(block, kCommentAt, kTextWidth, comments);
    }
    // GenreIndex gives 0..254 or 255, which always fits the byte.
    block[kGenreAt] = static_cast<char>(GenreIndex(genre) & 0xFF);
    return block;
}

// fileSize_ of -1 keeps Writable false until a read finds the file's size; tagSize_ returns to
// 128.
void TId3V1Tag::forget(const WideString& fileName)
{
    fileName_ = fileName;
    lines_.Clear();
    exists_ = false;
    closesLyrics_ = false;
    fileSize_ = -1;
    tagSize_ = kId3v1TagSize;
}

bool TId3V1Tag::ReadFromFile(const WideString& fileName)
{
    // Any exception from opening or reading ends in the forgotten state and false.
    try {
        TagFileReader file(fileName);
        return ReadFromFile(fileName, file);
    } catch (...) {
        forget(fileName);
        return false;
    }
}

bool TId3V1Tag::ReadFromFile(const WideString& fileName, TagFileReader& file)
{
    try {
        // The trailing tags are looked for with the end of any leading ID3v2 tag given to
        // FindTrailingTags.
        return ReadFromFile(fileName, file, FindTrailingTags(file, LeadingId3v2End(file)));
    } catch (...) {
        forget(fileName);
        return false;
    }
}

bool TId3V1Tag::ReadFromFile(const WideString& fileName, TagFileReader& file, const TrailingTags& found)
{
    // Forgetting first means a failed read never leaves the lines of an earlier file.
    forget(fileName);
    try {
        fileSize_ = found.fileSize;
        // A file shorter than 128 bytes cannot hold a tag; the size kept here makes Writable
        // false.
        if (fileSize_ < kId3v1TagSize) return false;
        tagOffset_ = fileSize_ - kId3v1TagSize;
        // No tag is not a failure: Exists stays false, and tagOffset_ already marks where a tag
        // would begin.
        if (!found.hasId3v1()) return true;
        std::string block = file.readAt(tagOffset_, kId3v1TagSize);
        if (block.size() != static_cast<std::size_t>(kId3v1TagSize)) return false;
        exists_ = true;
        closesLyrics_ = found.lyricsBeforeId3v1;
        Id3v1Contents contents = ParseId3v1(block);
        version_ = contents.version;
        for (const auto& line : contents.lines)
            lines_.Add(line);
        return true;
    } catch (...) {
        // fileSize_ survives an exception here, so Writable still reflects the size found.
        lines_.Clear();
        exists_ = false;
        return false;
    }
}

bool TId3V1Tag::WriteToFile()
{
    bool hasTag;
    {
        // The size is read again because the file may have changed since the last read; the reader
        // closes at the end of this block, before the file is rewritten.
        TagFileReader file(fileName_);
        fileSize_ = file.size();
        if (!Writable()) return false;
        hasTag = EndsWithId3v1Tag(file);
    }
    const std::int64_t size = fileSize_;
    tagSize_ = kId3v1TagSize;
    tagOffset_ = size - kId3v1TagSize;
    // Each field's value comes from the lines through Id3WriterValue, by its case-blind name.
    std::string block = BuildId3v1([this](std::u16string_view name) { return Id3WriterValue(lines_, name); });
    // With a tag, its last 128 bytes are overwritten; without one, 128 bytes are inserted at the
    // end. A 1000-byte file without a tag becomes 1128 bytes with the tag at 1000.
    if (hasTag)
        RewriteFileRegion(fileName_, size, tagOffset_, kId3v1TagSize, block);
    else
        RewriteFileRegion(fileName_, size, size, 0, block);
    // With a tag already there, the offset stays at size - 128; an appended tag begins at the old
    // size.
    tagOffset_ = hasTag ? tagOffset_ : size;
    return true;
}

bool TId3V1Tag::RemoveFromFile()
{
    std::int64_t size;
    bool hasTag = false;
    {
        TagFileReader file(fileName_); // the open error passes to the caller
        size = file.size();
        // A file shorter than a tag holds none: cutting 128 bytes off it would destroy it.
        const TrailingTags found = FindTrailingTags(file, LeadingId3v2End(file));
        // FindTrailingTags refuses a file shorter than a tag, so a short file is never cut.
        hasTag = found.hasId3v1();
        // The Lyrics3v2 block in front would stay last, where no reader looks for it.
        if (found.lyricsBeforeId3v1) return false;
    }
    // A file without a tag is left as it is and the call still succeeds.
    if (hasTag) RewriteFileRegion(fileName_, size, size - kId3v1TagSize, kId3v1TagSize, {});
    return true;
}

} // namespace sv
