// Changing users' files without ever losing one.
//
// - A file is rewritten by writing a temporary file in its folder, syncing it, giving it the
//   original's permissions and renaming it over the original: a failure at any point leaves
//   the original untouched and raises the error.
// - A file is moved or renamed without replacing an existing file; across file systems it is
//   copied to a temporary file in the target folder, synced, renamed into place, and only
//   then is the source deleted.
// - A file reached by two paths (same device and inode) is one file.
// - A value from a tag, a server reply or a user pattern becomes one clean path component,
//   and a built path must stay inside its base folder.
//
// Paths are raw bytes (UTF-8 by convention). Failures raise EOSError (errno in ErrorCode()),
// or whatever the caller's writer raised.
#pragma once

#include "components/core/stream.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sv {

// --- Rewriting a file ------------------------------------------------------------------------

// Replaces the content of path (which may not exist yet) with what write() puts into the
// stream it is given, a stream over a new temporary file in the same folder. A symbolic link
// is followed: the file it points to is replaced and the link kept. The original's permission
// bits (and owner, where allowed) are carried over; a new file gets 0666 less the umask.
void ReplaceFileContent(const std::string& path, const std::function<void(TStream& out)>& write);
void ReplaceFileContent(const std::string& path, std::string_view bytes);

// One piece of a file being rebuilt: new bytes, or a byte range of the current file.
struct FilePiece
{
    static FilePiece Bytes(std::string bytes);
    // length -1: up to the end of the current file.
    static FilePiece OldRange(std::int64_t offset, std::int64_t length);

    bool fromOldFile = false;
    std::string bytes;
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

// Rebuilds path from the pieces in order (new tags + the old audio bytes, for instance),
// by way of a temporary file. A range that reaches past the current end raises EReadError
// and leaves the file as it was.
void ReplaceFileFromPieces(const std::string& path, const std::vector<FilePiece>& pieces);

// Overwrites regionLength bytes at offset in place, when bytes fit in the region: the rest of
// the region is filled with fillByte, the file is synced, and the answer is true. Answers
// false and writes nothing when bytes are longer than the region, the region does not lie
// wholly inside the file, or it does not lie inside one aligned disk sector (512 bytes):
// only such a write is done whole or not at all when the writer is killed or the power fails,
// so the file is then either old or new. Callers rewrite the file through a temporary file
// when the answer is false.
bool OverwriteRegionInPlace(const std::string& path, std::int64_t offset, std::int64_t regionLength,
                            std::string_view bytes, char fillByte = 0);

// What OverwriteCheckedRegionInPlace did.
enum class TCheckedOverwrite
{
    Written,    // the bytes are in place and synced
    NotInPlace, // the file is as expected, but the write cannot be done in place: nothing written
    Changed,    // the file no longer is as expected: nothing written
};

// OverwriteRegionInPlace for bytes exactly as long as the region at offset, through a single
// opening of the file that first makes sure it still has expectedSize bytes and still holds
// expected at expectedOffset (compared a block at a time through one buffer that the thread
// keeps): a file changed since it was read is never written into.
TCheckedOverwrite OverwriteCheckedRegionInPlace(const std::string& path, std::int64_t expectedSize,
                                                std::int64_t expectedOffset, std::string_view expected,
                                                std::int64_t offset, std::string_view bytes);

// --- Moving, renaming, copying ----------------------------------------------------------------

// Renames within one file system without replacing: false when target exists (another file).
// When both paths name one file already (same device and inode) the system rename is done,
// which changes only the spelling on file systems that ignore case, and the answer is true.
// Raises EOSError for other failures, EXDEV included.
bool RenameNoReplace(const std::string& from, const std::string& to);

// Moves a file, across file systems when needed. Without replaceExisting an existing target
// is never touched (answer false, nothing moved). With it, the target is replaced only once
// the new copy is complete. Permissions and modification time travel with the file.
bool MoveFile(const std::string& from, const std::string& to, bool replaceExisting = false);

// Copies a file through a temporary file in the target folder; same rules for the target as
// MoveFile. The source is left as it is.
bool CopyFile(const std::string& from, const std::string& to, bool replaceExisting = false);

// Deletes a file (a symbolic link itself, never what it points to, never a folder). Answers
// false, with errno set, when it could not.
bool DeleteFile(const std::string& path);

// Syncs a folder's entries (a file made, renamed or removed in it) to the disk. Best effort: a
// folder that cannot be synced (some file systems refuse it) must not turn a change that was
// made into a reported failure.
void SyncFolder(const std::string& folder);

// --- Names and identity -----------------------------------------------------------------------

// A file as the file system knows it, whatever path reaches it: device and inode.
using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;
// The identity of the file path names (symbolic links followed); none when it cannot be reached.
std::optional<FileIdentity> IdentityOfFile(const std::string& path);

// Same device and inode (symbolic links followed); false when either cannot be reached.
bool IsSameFile(const std::string& a, const std::string& b);

// path when nothing exists there, else the first free "name_n.ext" (n from 1) beside it.
// Another process may take the name before it is used: pair it with RenameNoReplace.
std::string UniqueFileName(const std::string& path);
// "dir/name.ext" with "_n" before the extension ("name_n" without one; ".hidden_n").
std::string NumberedFileName(const std::string& path, unsigned n);

// Makes one path component of an outside value: separators and control characters become
// the replacement character, and the components "." and ".." become underscores.
std::string CleanPathComponent(std::string_view value, char replacement = '_');

// The longest name of one folder entry on the file systems the program writes to, in bytes.
inline constexpr std::size_t kMaxEntryNameBytes = 255;

// A name built from outside values (tags, replies) as one folder entry that is neither hidden
// nor too long: CleanPathComponent of stem, with a leading "." replaced by "_" (as "." and ".."
// are), cut on a UTF-8 character boundary so that it and the extension after it fit in
// kMaxEntryNameBytes, then the extension, kept whole. An empty stem before an extension
// becomes "_".
std::string FitEntryName(std::string_view stem, std::string_view extension = {});

// True when path, taken lexically (no link resolved), lies inside base or is base itself.
bool IsInsideFolder(const std::string& base, const std::string& path);

// base + "/" + each cleaned component; EOSError (EINVAL) if the result leaves base.
std::string JoinInsideFolder(const std::string& base, const std::vector<std::string>& components);

} // namespace sv
