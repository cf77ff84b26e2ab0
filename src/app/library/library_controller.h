// TLibraryController: the library as the main window owns it. It holds the model (TFDB), the
// tree and its Qt model, the three loading dialogs, the drop list and the queue of paths that
// later starts hand over, and runs the library's steps: restore at start-up (PrepareDB,
// LoadDB), save
// (SaveDB), scan and load (LoadFiles, LoadPendingAndSave), drops and the hand-over timer.
//
// Everything here runs on the GUI thread. Workers fill their own results; each result is
// applied to TFDB and the tree in one tree update when its worker has ended (a load's songs in
// slices, with the event loop turning between them under the still modal dialog; the restore's
// library, built and sorted by its worker, taken whole into the empty library of a start).
#pragma once

#include "app/library/fdb.h"
#include "app/library/library_jobs.h"
#include "app/library/library_tree.h"
#include "app/library/library_tree_model.h"
#include "app/shared/library_service_point.h"

#include "app/library/worker_dlg.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QTimer;
class QWidget;

namespace sv {

class TKLog;

// Reads fdb's pending paths into tree under dlg (a library of its own, as the USB transfer
// keeps one, or the main one) and applies what was read in one tree update. Songs that were read get
// their nodes and leave Pending; a failed file leaves the library. When the load did not end
// (Cancel, stall), the paths it did not read leave the library too. A song read again where it
// is (TFDB::ReadAgain, TFDB::Rename) is never lost: it gets its new node once read, and keeps its old one
// when it was not read, failed or did not open. True when it ended.
// betweenSlices, when set, runs while the worker's copy of the pending paths is taken, before
// the dialog shows; it must not touch fdb or tree. leftUnread, when given, receives what a load
// which did not end left unread, and every file the system would not let be read.
struct LoadLeftUnread
{
    std::vector<std::string> readAgain; // songs read again, kept under their old texts
    std::vector<std::string> added;     // new paths, which left the library
    std::vector<UnreadSong> unreadable; // files the system would not let be read (SongRead);
                                        // isNew for a path the library was not reading again
};
bool RunLibraryLoad(TFDB& fdb, LibraryTree& tree, TLoadLibDlg& dlg, TKLog* log,
                    std::unique_ptr<SongTagReader> reader, const std::function<void()>& betweenSlices = {},
                    LoadLeftUnread* leftUnread = nullptr);
// Songs a save takes from the tree between two turns of the event loop.
inline constexpr std::size_t kSaveSliceSongs = 1024;
// Scanned paths put into the library between two turns of the event loop. Each one is copied
// four times (the list, its index, the pending list and its set), into fresh memory.
inline constexpr std::size_t kAddSlicePaths = 256;
// Paths copied for a worker between two turns of the event loop: their texts are fresh memory.
inline constexpr std::size_t kCopySlicePaths = 1024;

// A copy of paths taken a slice at a time, betweenSlices running between the slices. The list
// is read by index: one that changed meanwhile gives a copy of what it holds then, no fault.
std::vector<std::string> CopyPathsInSlices(const std::vector<std::string>& paths,
                                           const std::function<void()>& betweenSlices,
                                           std::size_t slicePaths = kCopySlicePaths);

// Inserts the songs of a load into tree (artists and albums reused by exact text, songs always
// new), removes failed paths from fdb and takes the processed ones out of Pending. The whole
// apply is one tree update. The songs' paths are taken (moved out) as they are processed.
// betweenSlices, when set, runs after every sliceSongs songs (the GUI thread lets its event
// loop turn there); it must not touch fdb or tree.
void ApplyLoadedSongs(TFDB& fdb, LibraryTree& tree, std::vector<LoadedSong>& songs, TKLog* log,
                      const std::function<void()>& betweenSlices = {},
                      std::size_t sliceSongs = kApplySliceSongs);

class TLibraryController : public QObject, public TLibraryServicePoint
{
    Q_OBJECT

public:
    struct Options
    {
        std::string dataDir;       // folder of "sv.sel", with or without a final "/"
        TKLog* log = nullptr;      // the program log (not owned)
        QWidget* window = nullptr; // owner of the dialogs and prompts
        // Translation of the main window's messages; the English text when unset.
        std::function<std::string(std::string_view)> translate;
        // Reader of a file's tags for the library load; the audio-file layer when unset.
        std::function<std::unique_ptr<SongTagReader>()> readerFactory;
        // A file that blocks the load, or the restore's reading of noted songs, this long stops it.
        int stallLimitMs = kLoadStallLimitMs;
    };

    explicit TLibraryController(Options options, QObject* parent = nullptr);
    ~TLibraryController() override;

    // --- service point -----------------------------------------------------------------------
    TKLog* Log() override { return options_.log; }
    TFDB& FDB() override { return fdb_; }
    LibraryTree& Tree() override { return tree_; }
    QWidget* Window() override { return options_.window; }
    std::string Text(std::string_view english) override;
    void CheckErrors() override;
    void LoadPendingAndSave() override;
    std::shared_ptr<LibraryChanges> Changes() override { return changes_; }

    LibraryTreeModel& Model() { return *model_; }
    TRestoreDlg& RestoreDlg();
    TLoadFilesDlg& LoadFilesDlg();
    TLoadLibDlg& LoadLibDlg();

    // --- library file ------------------------------------------------------------------------
    std::string LibraryFilePath() const;
    // Starts reading the library file on a worker thread, so that the restore's work is done
    // while the window is still being set up; LoadDB then takes what it made. Nothing happens
    // when there is no library file.
    void PrepareDB();
    // Rebuilds the tree from the library file (once, at start-up). With PrepareDB's worker, the
    // restore dialog shows only while that worker still runs; without, LoadDB reads the file
    // and the dialog runs the worker. Without a library file, notes of changes left by a
    // session that never saved are still applied (their new songs make the library).
    void LoadDB();
    // Writes every song of the tree, also one whose file is missing now (the next start drops
    // it, keeping the file as it was beside it); false when the file could not be written (the
    // old one is then untouched, and the user is asked whether to open the log). betweenSlices,
    // when set, runs after every kSaveSliceSongs songs taken from the tree, and while the
    // library file is written on a thread of its own; it must not touch the tree or the
    // library.
    bool SaveDB(const std::function<void()>& betweenSlices = {});
    // SaveDB made while a dialog stays open: between its slices, and while the file is
    // written, the event loop turns (paints, timers, the window's answers to the desktop, but
    // nothing the user does), and the library is busy, so that a hand-over or a close waits.
    bool SaveDBBetweenTurns();
    // The library's paths, copied a slice at a time (CopyPathsInSlices) with the event loop
    // turning between the slices as SaveDBBetweenTurns does: the copy of 200,000 paths is fresh
    // memory that would hold the window if taken in one go.
    std::vector<std::string> CopyPathsBetweenTurns() override;
    // The paths of the songs at indexes, in their order, copied the same way (an index that is
    // not the library's gives an empty path, as TFDB::GetPath does).
    std::vector<std::string> CopyPathsBetweenTurns(const std::vector<int>& indexes);

    // --- loading -----------------------------------------------------------------------------
    void LoadFiles(const std::vector<std::string>& paths);
    bool Loading() const { return loading_; }
    // Tools mark the time their worker runs, so that a hand-over waits for them.
    void SetBusy(bool busy);
    bool Busy() const { return busy_ > 0; }
    // The program is closing: the running job is asked to stop, no further job starts, no
    // prompt asks anything and queued hand-overs stay unread. What the library holds is kept
    // as it is; SaveDB still refuses a library that was not fully restored.
    void StopForClose();
    bool Closing() const { return closing_; }
    // Sorts the whole tree in library order; betweenSlices as in SortLibraryTree.
    void SortTree(const std::function<void()>& betweenSlices = {});

    // --- drops and hand-over -----------------------------------------------------------------
    std::vector<std::string>& DropList() { return dropList_; }
    void FilesDropped();
    // A later start's parameters: the first is queued and the timer enabled.
    void CmdLineReceived(const std::vector<std::string>& parameters);
    const std::vector<std::string>& CmdLineQueue() const { return cmdLineQueue_; }
    QTimer* LoadTimer() const { return loadTimer_; }
    void LoadTimerTimer();
    // held answers true while the window's work must not see the library change under it (a
    // tool's dialog keeps the library's paths as they were when it opened): the queued
    // hand-overs wait, as they wait for a running load.
    void HoldHandOversWhile(std::function<bool()> held) { holdHandOvers_ = std::move(held); }
    // The program closes: what later starts handed over and no load took yet is dropped, each
    // path named in the log (the user asked for it, and it is not in the library).
    void DropHandOvers();

    // --- status ------------------------------------------------------------------------------
    // "<artists> Artists <albums> Albums <songs> Songs <files> Files", translated.
    QString StatusText() const;
    void UpdateStatus();

signals:
    void statusChanged(const QString& text);

private:
    bool runLoadLib(TFDB& fdb);
    // Gives a restore the library file to fix, the reader of noted songs and a load's stall limit.
    void setUpRestore(TRestoreThd& job);
    void applyRestore(TRestoreThd& job, std::chrono::steady_clock::time_point start);
    // Keeps the library file beside itself before a start's save drops songs from it.
    void keepAsideBeforeFix(int dropped, int lines);
    // Names in the log each of paths whose song the library owes a read: its note stays.
    void logKeptNotes(const std::vector<std::string>& paths);
    // Adds to lines, the tree's, the lines of the songs the unfinished restore did not bring
    // in, and groups them all by artist and album as a save writes them. Runs beside the event
    // loop: it reads the library file the first time and nothing of the window's.
    void addUnrestoredLines(std::vector<LibraryLine>& lines, LogSink& log);
    // Reads the songs whose notes stalled an earlier start on a thread of its own, once the
    // restore has ended (TStalledNotesThd); applyStalledNotes takes what it read when it ends.
    void readStalledNotes(std::vector<UnreadSong> songs);
    // Puts the songs the stalled notes' reading read into the library and saves it, once the
    // library is free (no job, no tool window); until then it looks again every second. Their
    // notes go with the save; the notes of the others stay.
    void applyStalledNotes();
    // Logs a failed save and tells the user; answers false.
    bool saveFailed(const std::exception& e);

    Options options_;
    TFDB fdb_;
    LibraryTree tree_;
    std::unique_ptr<LibraryTreeModel> model_;
    QPointer<TRestoreDlg> restoreDlg_;
    QPointer<TLoadFilesDlg> loadFilesDlg_;
    QPointer<TLoadLibDlg> loadLibDlg_;
    std::vector<std::string> dropList_;
    std::vector<std::string> cmdLineQueue_;
    QTimer* loadTimer_;
    bool loading_ = false;
    int busy_ = 0;
    bool closing_ = false;
    std::function<bool()> holdHandOvers_;
    bool handOversHeld_ = false; // the wait for the window's work is in the log
    // Set when the restore was cancelled: the stored library file must survive the empty model.
    bool keepLibraryFile_ = false;
    // The restore did not end: the songs of the library file it did not bring in keep their
    // lines in every save, as the songs of a drive that is away do (unrestored_, read from the
    // file at the first save), so the next start has the old library and the new songs.
    bool unrestoredToRead_ = false;
    std::vector<LibraryLine> unrestored_;
    std::shared_ptr<LibraryChanges> changes_;
    // The songs read again that a stopped load left unread: the next load reads them too (their
    // notes stay until then, see LibraryChanges).
    std::vector<std::string> unreadAgain_;
    std::shared_ptr<TRestoreThd> preparedRestore_;   // PrepareDB's worker, until LoadDB takes it
    std::shared_ptr<TStalledNotesThd> stalledNotes_; // reading, or read and waiting to be applied
    std::chrono::steady_clock::time_point preparedAt_;
};

} // namespace sv
