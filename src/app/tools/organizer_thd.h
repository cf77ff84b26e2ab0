// TOrganizerThd: renames, moves or copies audio files to paths built from their tags. The
// organizer and the USB transfer both run it. It never touches the library: it fills its own
// list of renamed files, and the dialog applies them on the GUI thread once it has ended.
#pragma once

#include "app/library/library_changes.h"
#include "app/library/worker_job.h"
#include "app/shared/organizer_naming.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sv {

// Opens the file through the audio layer and reads its fields; false when it does not open.
bool ReadSongFields(const std::string& path, LogSink& log, SongFields& out);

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
    // The files come from outside the library and join it at their targets (the USB
    // transfer): each copy or move is noted as a new song there, for the same reason.
    bool NewSongs = false;
    // The library's songs. Overwrite never replaces one of them, nor a file this run placed,
    // whatever path reaches the file (same device and inode): the option is for a file that
    // was at the destination before, not for another song.
    std::vector<std::string> LibraryPaths;

    void Execute() override;

    // (source, target) of each file transferred, in order; read once Finished().
    const std::vector<std::pair<std::string, std::string>>& Renamed() const { return renamed_; }
    // (source, target) of each file left where it was because a file stood at its target and
    // was not to be replaced, in order; read once Finished().
    const std::vector<std::pair<std::string, std::string>>& Blocked() const { return blocked_; }

private:
    std::vector<std::pair<std::string, std::string>> renamed_;
    std::vector<std::pair<std::string, std::string>> blocked_;
};

} // namespace sv
