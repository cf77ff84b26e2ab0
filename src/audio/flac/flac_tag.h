// TFlacTag: the Vorbis comment block of a FLAC file read into NAME=value lines, and written
// back. A write replaces the first comment block (the one every reader takes) and keeps every
// other block, pictures and further comment blocks included, byte for byte. The metadata keeps
// its size when a padding block can give or take the difference, so that the audio frames
// stay where they are and only the changed bytes are written; otherwise the file is rewritten
// through a temporary file with the audio frames copied unchanged.
#pragma once

#include "audio/flac/flac_file.h"
#include "audio/ogg/vorbis_comment.h"
#include "components/core/types.h"
#include "components/core/wide_string_list.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sv {

// Offset of the FLAC stream in a file: behind an ID3v2 tag that some programs put in front,
// else 0.
std::int64_t FlacStreamStart(TStream& stream, std::int64_t streamSize);

// The comments of the first comment block of the stream that info describes; nullopt when
// there is none, or when its lengths do not fit in it.
std::optional<VorbisCommentPacket> ReadFlacComments(TStream& stream, const TFlacStreamInfo& info);

// Metadata of more blocks or bytes than these is refused rather than read into memory.
inline constexpr std::size_t kMaxFlacBlocks = 1u << 16;
inline constexpr std::int64_t kMaxFlacMetadata = 256 << 20;

class TFlacTag : public TVorbisCommentTag
{
public:
    // Stores the name and reads the comments of the first comment block into Lines; false
    // when the file cannot be opened, is not FLAC, or has no comment block it can read.
    bool ReadFromFile(const WideString& fileName);
    // Writes Lines (empty lines left out) as the comments of the first comment block, keeping
    // its vendor string; a file without a comment block receives one. False, the file
    // unchanged, when it is not FLAC, its first comment block cannot be read, or the comments
    // do not fit in a block. An error while writing passes to the caller, the file unchanged.
    bool WriteToFile();
    // Writes an empty comment list into the first comment block; a file without one is left
    // as it is.
    bool RemoveFromFile();

    // ReadFromFile, then edit, then WriteToFile, from the one reading of the file the write
    // makes: edit sees the comments read in Lines (none when the file has no comment block)
    // and leaves there the lines to write. Where the write is refused before it reads the
    // comments, edit is not called.
    bool UpdateFile(const WideString& fileName, const std::function<void(TFlacTag&)>& edit);
    // ReadFromFile, then RemoveFromFile, from the one reading of the file the removal makes.
    bool RemoveFromFile(const WideString& fileName);

private:
    // Writes lines into the first comment block of fileName. With edit, the comments read are
    // kept as ReadFromFile keeps them, and edit runs before lines are taken.
    bool Write(const WideString& fileName, const TWideStringList& lines, bool addMissingBlock,
               const std::function<void(TFlacTag&)>& edit = {});
};

} // namespace sv
