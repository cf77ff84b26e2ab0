// Rename-to-tags: the text a user gives a tree node is written into one tag field of every
// song below it: the artist for an artist node, the album for an album node, the title for a
// song. TOnFlyEditThd writes the files; it works on its own copy of the paths and never
// touches the library or the tree, which the main window updates on the GUI thread once the
// worker has ended. Each write is noted for the library before it is made (library_changes.h),
// so that a kill before the library learns of it loses nothing.
#pragma once

#include "app/library/worker_dlg.h"
#include "app/library/worker_job.h"

#include <memory>
#include <string>
#include <vector>

namespace sv {

class LibraryChanges;

// The field a node level writes: "artist", "album" or "title"; empty for anything else.
std::u16string FieldOfLevel(int level);

class TOnFlyEditThd : public WorkerJob
{
public:
    TOnFlyEditThd(std::vector<std::string> paths, int level, std::string newText);
    void Execute() override;

    int PathCount() const { return static_cast<int>(paths_.size()); }
    // Paths whose tags were written.
    int Written() const { return written_; }

    // Where each write is noted before it is made; none: nothing is noted.
    std::shared_ptr<LibraryChanges> Changes;

private:
    std::vector<std::string> paths_;
    int level_;
    std::string newText_;
    std::atomic<int> written_{0};
};

// "Please Wait...": runs the worker over the songs' paths; it cannot be cancelled.
class TOnFlyEditDlg : public TWorkerDlg
{
public:
    explicit TOnFlyEditDlg(QWidget* parent = nullptr);

    // The songs' library indexes and paths (same order), the node's level and the new text.
    void SetInput(std::vector<int> indexes, std::vector<std::string> paths, int level, std::string newText);
    // False unless an input was set; the input is forgotten either way. True when the worker
    // ended normally. The writes are noted in the library's notes (the service point's).
    bool Execute(TKLog* log);

    const std::vector<int>& Indexes() const { return indexes_; }

private:
    std::vector<int> indexes_;
    std::vector<std::string> paths_;
    int level_ = -1;
    std::string newText_;
    bool hasInput_ = false;
};

} // namespace sv
