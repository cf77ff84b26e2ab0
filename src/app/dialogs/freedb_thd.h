// TFreeDBThd: the album wizard's worker. For each file of the album it writes the disc's data
// into the tags, renames and moves the file by the patterns and takes the album's "folder.jpg"
// along; the wizard writes the playlist once it has ended. Like the organizer's worker it never
// touches the library: it lists what it refreshed and moved, and the wizard applies that on the
// GUI thread.
//
// Nothing is ever lost: a move never replaces a file (two files given one name keep both, the
// second stays where it was, logged), every part built from reply text is one path component
// inside the folder the user chose, and tag kinds outside the mask are removed only after the
// file took the disc's data in a kind it can hold.
#pragma once

#include "app/library/library_changes.h"
#include "app/library/worker_job.h"
#include "app/shared/chosen_tag_kinds.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sv {

struct SongFields;
class TAudioFile;

// The move folder below base for one file ("\" or "/" in the pattern separate folders; title
// and track stay unexpanded); ends with "/". Raises EOSError when it would leave base.
std::string WizardMoveFolder(const std::string& base, const std::string& pattern, const SongFields& fields);

class TFreeDBThd : public WorkerJob
{
public:
    bool Rename = false;
    bool Move = false;
    std::string MovePattern;
    std::string MoveBaseDir;
    std::string RenamePattern;
    std::int32_t Mask = 0;
    // The album's files in track order, fillers included; a moved file's entry takes its new path.
    std::vector<std::string> FileList;
    std::string Artist;
    std::string Album;
    std::vector<std::string> Titles;
    std::string Year;
    std::string Genre;
    std::string PlaylistFolder;
    std::string PlaylistPattern;
    // The expanded playlist path (without ".m3u"), from the first file that opened; empty when none did.
    std::string PlaylistPath;
    bool VaArtist = false;
    bool VaTitle = false;
    std::string Separator;
    // Each tag write and move is noted here before it is made, so that a kill before the
    // library is saved leaves the library able to follow the file (none: not noted).
    std::shared_ptr<LibraryChanges> Changes;

    void Execute() override;

    // Files whose tags were written, and (old, new) of each move; read once Finished().
    const std::vector<std::string>& Refreshed() const { return refreshed_; }
    const std::vector<std::pair<std::string, std::string>>& Renamed() const { return renamed_; }

private:
    void moveFile(std::size_t index, const SongFields& fields, bool firstOpened);
    // Notes a tag write of path (to empty) or a move; false, logged, when the note failed: the
    // change is then not made.
    bool noteChange(const std::string& path, const std::string& to);

    std::vector<std::string> refreshed_;
    std::vector<std::pair<std::string, std::string>> renamed_;
};

} // namespace sv
