// TOggTag: the Vorbis comment header of an Ogg Vorbis file read into NAME=value lines, and
// written back. A rewrite pages the new comment header and the setup header afresh and copies
// every audio page byte for byte, changing only page sequence numbers (and checksums) when
// the header takes a different number of pages. Files it cannot rewrite without damage
// (several logical streams, chained or multiplexed) are refused and left as they are.
#pragma once

#include "components/core/types.h"
#include "components/core/wide_string_list.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

class TStream;

// The comment header packet (type 3) of the Vorbis I format.
struct VorbisCommentPacket
{
    std::string vendor;
    std::vector<std::string> comments; // UTF-8, as stored
};

// nullopt unless the packet is a comment header whose every length fits in it.
std::optional<VorbisCommentPacket> ParseVorbisCommentPacket(std::string_view packet);
std::string BuildVorbisCommentPacket(const VorbisCommentPacket& comment);
// The comment list alone (vendor, count, comments), without the packet's type and framing
// bytes: the body of a FLAC VORBIS_COMMENT block. nullopt unless every length fits.
std::optional<VorbisCommentPacket> ParseVorbisComments(std::string_view bytes);
std::string BuildVorbisComments(const VorbisCommentPacket& comment);
// The comments as NAME=value lines (decoded from UTF-8), in order.
void VorbisCommentToLines(const VorbisCommentPacket& comment, TWideStringList& lines);
// The lines as comments (encoded as UTF-8), in order; empty lines are left out. A line still
// as one of the comments read is shown (in the lines' form: composed, as a rule) keeps that
// comment's bytes (Utf8LinesRead).
std::vector<std::string> LinesToVorbisComments(const TWideStringList& lines,
                                               const std::vector<std::string>& read = {});

// The three header packets start with these.
bool IsVorbisIdentificationHeader(std::string_view packet);
bool IsVorbisHeaderTriple(const std::vector<std::string>& packets);

// Headers of larger packets are refused rather than read into memory.
inline constexpr std::size_t kMaxVorbisHeaderPacket = 256u << 20;

// What a tag kept as Vorbis comments holds: the file it was read from, the vendor string and
// the comments as lines. The Ogg and FLAC comment tags read and write it each their own way.
class TVorbisCommentTag
{
public:
    TVorbisCommentTag() = default;
    TVorbisCommentTag(const TVorbisCommentTag&) = delete;
    TVorbisCommentTag& operator=(const TVorbisCommentTag&) = delete;

    bool Exists() const { return exists_; }
    const WideString& FileName() const { return fileName_; }
    const std::string& Vendor() const { return vendor_; }
    TWideStringList& Lines() { return lines_; }
    const TWideStringList& Lines() const { return lines_; }
    // Lines takes these lines for the next write. A field name that the comments read hold,
    // spelled as they spell it, keeps that spelling; any other name is new and is written in
    // upper case, as other programs write (and some only read) the names.
    void TakeLines(const TWideStrings& lines);

protected:
    ~TVorbisCommentTag() = default;
    // Stores the name and keeps the comments that find answers from the file opened for
    // reading; false, with nothing kept, when it answers none or the file cannot be read.
    bool ReadComments(const WideString& fileName,
                      const std::function<std::optional<VorbisCommentPacket>(TStream& file)>& find);
    // Stores the name and keeps comment as ReadComments keeps what it finds; nothing kept
    // without one. For a writer that reads the comments in its own pass over the file.
    void KeepComments(const WideString& fileName, const VorbisCommentPacket* comment);

private:
    WideString fileName_;
    std::string vendor_;
    bool exists_ = false;
    // Field names are keys the formats define, not words of the user's language (a Turkish
    // user's "title" must still find TITLE): compared in the C locale.
    TWideStringList lines_{kLocaleInvariant};
};

class TOggTag : public TVorbisCommentTag
{
public:
    // Stores the name and reads the comments into Lines; false when the file cannot be
    // opened or is not an Ogg Vorbis stream.
    bool ReadFromFile(const WideString& fileName);
    // Writes Lines (empty lines left out) as the file's comments, keeping the vendor string.
    // False when the file cannot be opened, is not Ogg Vorbis, or cannot be rewritten without
    // damage; then it is unchanged. An error while writing passes to the caller, the file
    // unchanged.
    bool WriteToFile();
    // Writes an empty comment list.
    bool RemoveFromFile();

private:
    bool Write(const TWideStringList& lines);
};

} // namespace sv
