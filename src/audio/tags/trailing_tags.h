// Where a file's tags end: the blocks that stand behind the audio, found from the file's end
// (an ID3v1 tag last; in front of it Lyrics3v2 blocks and ID3v2 tags appended with their
// footer; in front of those an APEv2 tag). Every reader, writer and remover of those tags, and
// the check that comes before a write, take them from FindTrailingTags.
#pragma once

#include <cstdint>

namespace sv {

class TagFileReader;

// The APEv2 tag as its footer states it.
enum class TrailingApe : std::uint8_t
{
    None,    // no APEv2 footer there, or one that claims bytes of the part in front: no tag
    Tag,     // a tag of known extent (its items are not looked at)
    Unsound, // a footer whose sizes cannot be right, or that lies inside the part in front:
             // the bytes it claims are left alone
};

struct TrailingTags
{
    std::int64_t fileSize = 0;
    // Where the tags behind the audio begin: the audio's end (the file's size: no tag).
    std::int64_t start = 0;
    // The ID3v1 tag, the file's last 128 bytes (-1: none).
    std::int64_t id3v1At = -1;
    // A Lyrics3v2 block ends where the ID3v1 tag begins. Readers look for such a block only
    // in front of an ID3v1 tag, and for the tags in front of the block only through it.
    bool lyricsBeforeId3v1 = false;
    TrailingApe ape = TrailingApe::None;
    std::int64_t apeAt = 0;         // the tag's first byte (its header's, when it has one)
    std::int64_t apeItemsSize = 0;  // the size of its item area
    bool apeHasHeader = false;
    // Where the blocks behind an APEv2 tag begin (an ID3v1 tag, Lyrics3v2 blocks, appended
    // ID3v2 tags; else the file's end): where the tag ends, or where a new one goes.
    std::int64_t apeEnd = 0;
    // A block found from the end begins inside the part in front of the audio: the file's ends
    // overlap, and a write or removal behind the audio would go over that part.
    bool overlapsLeading = false;

    bool hasId3v1() const { return id3v1At >= 0; }
};

// The tags behind the audio of the file read through file, whose leading part (an ID3v2 tag
// in front, or a format's own header) ends at leadingEnd. An APEv2 footer that lies behind
// that part but states a tag beginning inside it (or in front of the file, when there is such
// a part) is no tag: its bytes are the audio's, and a new tag goes behind it. A read error
// passes to the caller; bounded reads, most of them served from the block the reader holds of
// the file's end.
TrailingTags FindTrailingTags(TagFileReader& file, std::int64_t leadingEnd);

// Where the ID3v2 tag in front of the file ends, as its header states it (0: none), also
// when that is past the file's end.
std::int64_t LeadingId3v2End(TagFileReader& file);

} // namespace sv
