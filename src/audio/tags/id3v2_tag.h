// The ID3v2 tag at the start of a file: read in versions 2.2, 2.3 and 2.4 into NAME=value
// lines, written back as version 2.3, removed.
//
// The writer never guesses: it rewrites only a tag that its own read parsed from end to end
// (or a file without a tag) and whose every frame it can carry into version 2.3, keeps every
// frame it does not produce itself (pictures, lyrics, user texts, private frames ...) with
// every byte, whatever its flags, and replaces exactly the old tag's bytes.
#pragma once

#include "audio/tags/field_values.h"
#include "audio/tags/tag_file.h"
#include "components/core/types.h"
#include "components/core/wide_string_list.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

class TStream;

constexpr std::size_t kId3v2HeaderSize = 10;
// Largest body a syncsafe size can state (2^28 - 1 bytes).
constexpr std::uint32_t kId3v2MaxBodySize = 0x0FFFFFFF;

struct Id3v2Header
{
    int version = 0; // major version byte
    int revision = 0;
    std::uint8_t flags = 0;
    std::uint32_t bodySize = 0;
    bool footer = false;
    bool sizeValid = false; // the size bytes form a syncsafe integer
    std::int64_t totalSize() const { return kId3v2HeaderSize + std::int64_t(bodySize) + (footer ? 10 : 0); }
};

// The header in the first 10 bytes; nullopt when they do not begin with "ID3".
std::optional<Id3v2Header> ParseId3v2Header(std::string_view bytes);

// A frame of the tag as read, kept so that a rewrite can carry it.
struct Id3v2Frame
{
    std::string id;                // identifier as in the file
    std::string id23;              // its version 2.3 identifier; empty when it has none
    std::string bytes23;           // the complete frame in version 2.3 form, when it had to be converted
    std::string_view verbatim23;   // else the frame as it is in the body read, already in 2.3 form
    bool decoded = false;          // its value went into the lines
    bool writtenFromLines = false; // primary frame of a name the writer produces from the lines

    // The complete frame in version 2.3 form; empty when it cannot be carried.
    std::string_view Bytes23() const { return bytes23.empty() ? verbatim23 : std::string_view(bytes23); }
};

// What a read found: the lines, the frames behind them, and whether the whole body parsed.
struct Id3v2Contents
{
    std::vector<WideString> lines;
    std::vector<LineRole> roles; // what each line is (field_values.h)
    std::vector<Id3v2Frame> frames;
    std::set<WideString> namesWithPrimary; // names that a decoded primary frame gave
    // The values read for each field (the first line of a name that is the field), a NUL
    // between two, as the writer is given a field's values.
    std::map<WideString, WideString> readValues;
    bool consistent = true;
    // Every frame has a version 2.3 form (false: a 2.4 frame whose flags claim more bytes than
    // it has, or whose compressed or encrypted data would lose its stated length; a 2.2 frame
    // that 2.3 has no frame for, such as CRM or an unknown one): a rewrite would lose none of
    // them.
    bool allCarried = true;
};

// Parses the body (the bytes after the 10-byte header, footer excluded). Frames that are
// carried as they are point into body (a tag can hold a picture of megabytes: it is not
// copied), so body must outlive the contents.
Id3v2Contents ParseId3v2Body(const Id3v2Header& header, std::string_view body);

// Builds a complete version 2.3 tag into tag, whose memory is reused, from the lines (valueOf
// gives a name's value) and the frames of the previous read (nullptr for a file without a
// tag). The tag is at least padTo bytes long (zero padding), so that it can take the old tag's
// place. Answers false (tag unspecified) when the frames would not fit a tag. tag must not
// hold the bytes that previous views.
// carried, when given, sees each frame of previous that goes into the tag as it is: its bytes
// and where they start in tag.
// valueOf gives a field's values, a NUL between two (FieldValuesOf): a text frame of several
// values holds each as a value of its own; a frame of one value holds it whatever it holds.
using Id3ValueOf = std::function<WideString(std::u16string_view name)>;
using Id3CarriedAt = std::function<void(std::string_view frame, std::size_t at)>;
bool BuildId3v2Tag(const Id3v2Contents* previous, const Id3ValueOf& valueOf, std::uint8_t textEncoding,
                   std::size_t padTo, std::string& tag, const Id3CarriedAt& carried = {});

class TId3V2Tag
{
public:
    TId3V2Tag() = default;
    // The frames read point into the tag's own bytes.
    TId3V2Tag(const TId3V2Tag&) = delete;
    TId3V2Tag& operator=(const TId3V2Tag&) = delete;

    // Stores the name and reads the tag at the start of the file; false for any failure.
    bool ReadFromFile(const WideString& fileName);
    // The same through a reader the caller has opened on that file.
    bool ReadFromFile(const WideString& fileName, TagFileReader& file);
    // Reads a tag at the stream's current position and restores that position afterwards
    // (also when an error passes). The stream's remaining size bounds the sizes read.
    bool ReadFromStream(TStream& stream);
    // Writes Lines as the file's tag in place of the tag read. Refuses (false, file left
    // as it was) when the last read found a tag it could not parse consistently, or one with
    // a frame that has no version 2.3 form. Open and write errors pass to the caller.
    bool WriteToFile();
    // The tag WriteToFile would write in place of the tag read, built into tag (at least padTo
    // bytes) and written nowhere: for a format that keeps its ID3v2 tag elsewhere than at the
    // file's start (read there with ReadFromStream) and places it itself. False, tag
    // unspecified, when WriteToFile would refuse the tag read or the frames do not fit a tag.
    bool BuildTag(std::size_t padTo, std::string& tag);
    // Whether WriteToFile takes the tag as the last read found it (false: it refuses). A
    // write of several tags asks each before it writes any.
    bool Writable();
    // Whether the last read found the tag at the start of a named file and read it through:
    // what a write from this tag needs before the checks of the write itself.
    bool ReadWhole() const { return !readFailed_ && !fileName_.empty() && tagOffset_ == 0; }
    // Removes the tag; false (nothing cut) when the tag's extent is not known.
    bool RemoveFromFile();

    bool Exists() const { return exists_; }
    // True when no tag was found or the tag found parsed from end to end.
    bool Consistent() const { return contents_.consistent; }
    std::int64_t TagOffset() const { return tagOffset_; }
    // Total size of the tag found (header, body, footer); 0 when none, or when its stated
    // size runs past the end of the file.
    std::int32_t TagSize() const { return tagSize_; }
    const WideString& FileName() const { return fileName_; }
    TWideStringList& Lines() { return lines_; }
    const TWideStringList& Lines() const { return lines_; }
    std::int32_t Version() const { return version_; }
    std::uint8_t TextEncoding() const { return textEncoding_; }
    void SetTextEncoding(std::uint8_t encoding) { textEncoding_ = encoding; }

private:
    // Reads a tag whose first byte is at readAt's offset 0, with `available` bytes from there
    // to the end of the file (the bound of every size the header may state). readAt(offset,
    // n, out) puts up to n bytes at offset into out.
    // lazyFrom, when given, is the file as it is while its stamp tells: the payloads of large
    // frames that are carried as they are stay in it, unread (see unread_).
    bool readTag(std::int64_t available,
                 const std::function<void(std::int64_t, std::size_t, std::string&)>& readAt,
                 TagFileReader* lazyFrom = nullptr);
    // Reads the tag of the given size from file, leaving out what readTag says.
    bool readSkippingLargeFrames(TagFileReader& file, std::size_t size, std::size_t bodyEnd);
    // How a write in place of a tag read with parts unread ends: not done, as it needs the
    // unread parts (they are read then, and the caller builds again); done without a byte to
    // write (the new tag is the tag read); or written.
    enum class TUnreadWrite
    {
        NotDone,
        Unchanged,
        Written
    };
    // The write of built in place of the tag read with parts unread.
    // placedAsRead: every frame with unread parts lies in built where it lay in the tag read.
    TUnreadWrite writeLeavingUnread(const std::string& built, bool placedAsRead);
    // Reads the unread parts into tagBytes_, from the file as long as it has its stamp.
    void readUnread();
    // Takes built as the tag the file now holds, in place of one of oldSize bytes. written:
    // the file was written; else it is still the file read, and keeps its stamp as read.
    void finishWrite(TagBuffer& built, std::int64_t oldSize, bool written);

    bool exists_ = false;
    std::int64_t tagOffset_ = 0;
    std::int32_t tagSize_ = 0;
    WideString fileName_;
    // Field names are keys the formats define, not words of the user's language (a Turkish
    // user's "title" must still find TITLE): compared in the C locale.
    TWideStringList lines_{kLocaleInvariant};
    std::int32_t version_ = 0;
    std::uint8_t textEncoding_ = 1;
    Id3v2Contents contents_;
    bool readFailed_ = false; // the last read broke off: where the audio starts is unknown
    // What the last read saw, checked again before a write: a file changed since then is
    // not written on the strength of an old read.
    std::int64_t fileSize_ = 0;
    std::string headerBytes_;
    TagBuffer tagBytes_;         // the whole tag as read (or as last written)
    bool contentsStale_ = false; // contents_ predate the last write: parse tagBytes_ again
    TagFileStamp stamp_;         // the file as the tag was read from it
    // Spans of tagBytes_ (offset, length) left unread in the file: most of the payloads of
    // large frames carried as they are (a cover picture), never looked into. They hold zeros
    // here and are never written from here; a write that would needs them read first, from
    // the file as long as it has its stamp.
    std::vector<std::pair<std::size_t, std::size_t>> unread_;
    bool unchangedSinceRead(TagFileReader& file);
};

} // namespace sv
