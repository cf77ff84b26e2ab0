// Fixtures and read-back for the tag tests: files tagged by python3-mutagen, and the tags
// that mutagen and ffprobe read from a file.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sv::test {

// Runs python code with `path` bound to the file and everything of mutagen.id3 and
// mutagen.apev2 imported. Answers whether it succeeded.
bool mutagenEdit(const std::filesystem::path& file, const std::string& code);

// The ID3v1 fields as mutagen parses the last 128 bytes (keys TIT2, TPE1, TALB, TDRC, COMM,
// TRCK, TCON); empty when there is no ID3v1 tag.
std::map<std::string, std::string> mutagenId3v1(const std::filesystem::path& file);

// Version of the ID3v2 tag mutagen finds ("2.3", "2.4" ...); empty when none.
std::string mutagenId3Version(const std::filesystem::path& file);

// Number of frames of each identifier and the byte size of APIC/PRIV data, as mutagen sees
// them without upgrading the tag: "APIC" -> "1", "APIC.bytes" -> "500000" ...
std::map<std::string, std::string> mutagenFrameStats(const std::filesystem::path& file);

// The ID3v2 frames alone (mutagen otherwise fills frames missing from ID3v2 out of an ID3v1
// tag), keyed as mutagenTags keys them ("TIT2", "COMM:desc:lang", "TXXX:desc" ...), one entry
// per value. asStored: the frames as the file holds them, without mutagen's upgrade to 2.4
// (which turns TYER into TDRC, or drops it when a TDRC is there).
std::multimap<std::string, std::string> mutagenId3v2Tags(const std::filesystem::path& file,
                                                         bool asStored = false);

// An Ogg Vorbis tone whose comment header holds exactly these NAME=value lines, in this
// order (repeated names included), written by vorbiscomment.
bool makeOggWithComments(const std::filesystem::path& out, const std::vector<std::string>& comments);

// The comments of an Ogg Vorbis file in file order, as vorbiscomment lists them (line breaks
// inside a value escaped as "\n"); empty when it cannot read the file.
std::vector<std::string> vorbisCommentLines(const std::filesystem::path& file);

// A FLAC tone whose comment block holds these NAME=value lines, in this order (repeated names
// included), set by metaflac as UTF-8 whatever the locale.
bool makeFlacWithComments(const std::filesystem::path& out, const std::vector<std::string>& comments);

// The comments of a FLAC file in file order, as metaflac exports them (UTF-8 as stored,
// whatever the locale); empty when it cannot read the file.
std::vector<std::string> flacCommentLines(const std::filesystem::path& file);

// The ways a file holds several values of one field, each made and read back by outside
// tools: comment lines of a FLAC or an Ogg file (metaflac, vorbiscomment), and on an MP3 made by
// lame an APEv2 item of NUL-separated values or an ID3v2.4 frame of several values (mutagen).
enum class ValuesHolder
{
    Flac,
    Ogg,
    Ape,
    Id3v24,
};
using FieldValues = std::vector<std::pair<std::string, std::vector<std::string>>>;
// A name for test output; the extension a file of that kind takes (".flac" ...).
const char* holderName(ValuesHolder holder);
std::string holderExtension(ValuesHolder holder);
// Makes the file with these fields ("ARTIST", "TITLE", "ALBUM", "GENRE"), each with its values
// in order. Answers whether the tools succeeded.
bool makeWithValues(ValuesHolder holder, const std::filesystem::path& file, const FieldValues& fields);
// The values of one of those fields, in order, as the kind's own tool reads them.
std::vector<std::string> valuesIn(ValuesHolder holder, const std::filesystem::path& file,
                                  const std::string& field);

// Spoils the stored checksum of the n-th Ogg page (from 0): readers that check it refuse the
// page. False when the file has no such page.
bool breakOggPageChecksum(const std::filesystem::path& file, int page);

// The pages of two Ogg files taken in turn, one of each, as a multiplexer interleaves two
// streams (files made apart have different serial numbers). Empty when either is not a run of
// whole Ogg pages.
std::string interleaveOggPages(const std::string& first, const std::string& second);

// Sets the extended-header flag of the file's leading ID3v2 tag although no extended header
// follows: the frame bytes are then read as one, of an impossible size.
bool setBogusId3v2ExtendedHeaderFlag(const std::filesystem::path& file);

// Format-level tags as ffprobe reports them, keys in lower case ("title", "artist" ...).
std::map<std::string, std::string> ffprobeTags(const std::filesystem::path& file);

} // namespace sv::test
