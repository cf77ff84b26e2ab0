// TOrganizerThd: renames, moves or copies audio files to paths built from their tags. The
// organizer and the USB transfer both run it. It never touches the library: it fills its own
// list of renamed files, and the dialog applies them on the GUI thread once it has ended.
#pragma once

#include "app/library/library_changes.h"
#include "app/library/worker_job.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sv {

// The tag fields the patterns use (%1 artist ... %6 track).
struct SongFields
{
    std::string artist, title, album, year, genre, track;
};

// Opens the file through the audio layer and reads its fields; false when it does not open.
bool ReadSongFields(const std::string& path, LogSink& log, SongFields& out);

// Whether every placeholder used by patterns ("%1".."%6") has a non-empty field.
bool HasNeededTags(const std::string& patterns, const SongFields& fields);

// Expansion of the subfolder pattern below base: "\" and "/" typed in the pattern separate
// folders, a tag value always stays inside one folder name, folder names lose their trailing
// dots and a name made of dots only adds no level, and each name is visible and fits the file
// system (FitEntryName). Ends with "/". Raises EOSError when the result would leave base.
std::string OrganizerFolder(const std::string& base, const std::string& pattern, const SongFields& fields);
// The file name from the rename pattern (no folder: separators become "_") plus extension,
// visible and cut to the file system's limit with the extension kept (FitEntryName).
std::string OrganizerName(const std::string& pattern, const std::string& extension, const SongFields& fields);

// Folder components may not end with a dot (pattern text, "/" separated).
std::string StripFolderDots(std::string path);

class TOrganizerThd : public WorkerJob
{
public:
    bool CopyFiles = false;
    bool Overwrite = false;
    bool EnRestruct = false;
    bool EnRename = false;
    std::string BaseDir;
    std::string SubFolderPattern;
    std::string RenamePattern;
    // Sources; each transferred file's entry is replaced by its new path.
    std::vector<std::string> FileList;
    // Each move is noted here before it is made, so that a kill before the library is saved
    // leaves the library able to follow the file (none: not noted).
    std::shared_ptr<LibraryChanges> Changes;
    // The library's songs. Overwrite never replaces one of them, nor a file this run placed,
    // whatever path reaches the file (same device and inode): the option is for a file that
    // was at the destination before, not for another song.
    std::vector<std::string> LibraryPaths;

    void Execute() override;

    // (source, target) of each file transferred, in order; read once Finished().
    const std::vector<std::pair<std::string, std::string>>& Renamed() const { return renamed_; }

private:
    std::vector<std::pair<std::string, std::string>> renamed_;
};

} // namespace sv
