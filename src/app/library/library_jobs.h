// The three workers of the library: restoring the tree from the library file, scanning
// files and folders for library files, and reading the pending files' tags. Each fills its
// own result (the restore a whole library of its own, which no view observes); the GUI thread
// applies it (library_controller.h).
#pragma once

#include "app/library/fdb.h"
#include "app/library/library_changes.h"
#include "app/library/library_file.h"
#include "app/library/library_tree.h"
#include "app/library/worker_job.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sv {

class TKLog;

// The ten library extensions, with or without the leading dot, any case.
bool IsSupportedExt(std::string_view ext);
// Whether the extension of a path's file name is one of them: the files a scan keeps.
bool HasLibraryExtension(std::string_view path);

// Songs applied between two turns of the event loop: a few milliseconds of work, also where
// fresh memory is dear and the machine busy.
inline constexpr std::size_t kApplySliceSongs = 256;

// One file may hold a read of songs this long before the reading stops at it: the load's
// dialog, and the restore's reading of the songs its notes name.
inline constexpr int kLoadStallLimitMs = 20000;

// Puts restored library-file lines into fdb (after its pending paths were loaded) and the tree,
// grouping consecutive lines of one artist and album. A path already in the library, or met
// twice, is dropped with an Error line. Answers the number of songs restored. betweenSlices,
// when set, runs after every sliceLines lines checked and every sliceLines songs put into the
// tree; it must not touch fdb or tree.
int ApplyRestoredLines(TFDB& fdb, LibraryTree& tree, const std::vector<LibraryLine>& lines, LogSink& log,
                       const std::function<void()>& betweenSlices = {},
                       std::size_t sliceLines = kApplySliceSongs);
int ApplyRestoredLines(TFDB& fdb, LibraryTree& tree, const std::vector<LibraryLine>& lines, TKLog* log,
                       const std::function<void()>& betweenSlices = {},
                       std::size_t sliceLines = kApplySliceSongs);

struct SongTexts
{
    std::string artist;
    std::string album;
    std::string title;
};

// Reads a file's artist, album and title: false when the file did not open (errors logged);
// raises for any other failure.
class SongTagReader
{
public:
    virtual ~SongTagReader() = default;
    virtual bool Read(const std::string& path, LogSink& log, SongTexts& out) = 0;
};

// What the library made of one file: the library reads a file (it is owed nothing more) when it
// got its song's texts (Song) or read the file and found no song in it (NoSong: no reader takes
// it, or the file is gone or no regular file); a file the system would not let be read (an
// error of its look, open or read: a drive that fails, a file without permission) is not read
// yet (Unreadable): a noted song keeps its note, a song the library holds keeps its line.
enum class SongRead
{
    Song,
    NoSong,
    Unreadable,
};

// Identity of a file looked at before its read.
struct SongFileId
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The one decision of what reading path gave; every reading of a file for the library asks it.
// reader answers whether it took the file's texts; when it did not, the file itself is read
// (its first kReadLookBytes) to tell a file with no song from one the system cannot read, and
// for the latter the system's reason is logged ("Unable to open file : <path> [<reason>]") in
// place of the reader's lines. With looked (the restore's reading), the path is looked at
// first: anything but a regular file (gone, a FIFO whose reading would wait for a writer, a
// device) is NoSong without a read, and looked receives the file's identity. An exception of
// reader passes through (the caller's "open failed").
SongRead ReadLibrarySong(SongTagReader& reader, const std::string& path, LogSink& log, SongTexts& out,
                         SongFileId* looked = nullptr);
// Bytes of a file read to tell whether the system lets it be read: the head every reader looks
// at first.
inline constexpr std::size_t kReadLookBytes = 1 << 20;

// Through the audio-file layer, one file object and one tag view for a whole run.
std::unique_ptr<SongTagReader> MakeAudioSongTagReader();
// "Unknown" for an empty artist or album, "Unknown <file name>" for an empty title.
void FillMissingTexts(const std::string& path, SongTexts& texts);

// Restores the lines of the library file whose files exist, then builds from them a library of
// its own, as the GUI thread would (ApplyRestoredLines, then the library order): a TFDB and a
// tree that no view observes, which the GUI thread takes as they are when its own library is
// still empty (the start-up), so that the window only re-parents the artists.
//
// The lines are parsed and the existence of the songs' files checked by a few threads at once:
// on a cold disk each look waits for the drive, and several looks under way keep it busy.
//
// Given the library file to fix (FixFile), a worker whose library kept fewer songs than the
// file had lines writes that library to the file itself, after keeping the file as it was
// beside it (KeepLibraryFileAside): a drive that is only unplugged loses nothing for good, and
// the GUI thread writes nothing at the end of a start.
class TRestoreThd : public WorkerJob
{
public:
    // The lines of a library file read already.
    explicit TRestoreThd(std::vector<std::string> lines);
    // The library file at path, read by the worker itself.
    static std::shared_ptr<TRestoreThd> ForFile(std::string path);
    void Execute() override;
    // Its line a song, forwarded while the library is built.
    bool ForwardsItsOwnLog() const override { return true; }
    // Set before the worker starts. The notes of changes beside the file (library_changes.h)
    // are applied to its lines too: a song found at the path it was being moved to takes it, and
    // such a song, a song that was being written and a song whose line holds a path it was
    // moved to already are read again through reader (the audio-file layer when none is
    // given); the file is then written whole and the notes removed. Only a path that names a
    // regular file is read: anything else (a FIFO, a device) could hold the start for good.
    // A job given no lines (a start without a library file) applies the notes alone.
    void FixFile(std::string libraryFile, std::unique_ptr<SongTagReader> reader = nullptr);
    // Set before the worker starts: the songs the notes name are read on a thread of their own,
    // and one file that holds that reading this long stops it as it stops a load (the rest keep
    // their lines as they are, new ones stay out, and the notes of all of them stay); 0 waits
    // as long as a file takes. The look at what a noted path names is part of its reading. The
    // worker leaves the reading at once when it is asked to stop.
    void SetStallLimitMs(int limitMs) { stallLimitMs_ = limitMs; }

    // The number of lines; for a job given a file, 0 until the worker has read it.
    int LineCount() const { return lineCount_; }
    // Once Finished(), for a job given a file: the file could not be read (not a regular file,
    // far too large for a library, or unreadable); nothing else was done.
    bool ReadFailed() const { return readFailed_; }
    // Valid lines of existing files, in file order. Read once Finished().
    std::vector<LibraryLine>& Restored() { return restored_; }

    // The library built from Restored(), sorted, once Finished() with Ok(): the songs it kept
    // and the Error lines of the paths it dropped (see ApplyRestoredLines).
    TFDB& Library() { return *libraryFdb_; }
    LibraryTree& LibraryTreeOf() { return *libraryTree_; }
    int LibraryKept() const { return libraryKept_; }
    BufferedLogSink& LibraryLog() { return libraryLog_; }
    // Once Finished(): whether the worker wrote the library file (FixFile), failed or not.
    bool FixTried() const { return fixTried_; }
    // Once Finished(): the songs the notes name that the reading never reached (it stalled on
    // one of them, the last here): their notes stay in the file.
    const std::vector<UnreadSong>& LeftUnread() const { return leftUnread_; }
    // Once Finished(): the songs the notes name whose reading stalled an earlier start, left
    // unread (they are among LeftUnread()): to be read once the library is up.
    const std::vector<UnreadSong>& StalledBefore() const { return stalledBefore_; }
    // When the worker's own work ended (the epoch when it never ran).
    std::chrono::steady_clock::time_point EndedAt() const { return endedAt_; }

private:
    TRestoreThd();
    std::vector<char> readLines(const std::vector<std::string_view>& lines,
                                std::vector<LibraryLine>& entries) const;
    void buildLibrary();
    void fixLibraryFile();
    void keepUnreadNotes();
    std::string changesFile() const;
    ChangeNotes readChangeNotes() const;
    void readNotedSongs(const std::vector<std::size_t>& moved, std::vector<std::size_t> rewritten,
                        const std::vector<std::string>& newSongs,
                        const std::unordered_set<std::string>& stalledBefore);

    std::string path_; // the library file, when the worker reads it
    std::vector<std::string> lines_;
    std::atomic<int> lineCount_{0};
    std::atomic<bool> readFailed_{false};
    std::vector<LibraryLine> restored_;
    std::unique_ptr<TFDB> libraryFdb_;
    std::unique_ptr<LibraryTree> libraryTree_;
    int libraryKept_ = 0;
    BufferedLogSink libraryLog_;
    std::string fixFile_;
    std::unique_ptr<SongTagReader> fixReader_;
    int stallLimitMs_ = kLoadStallLimitMs;
    bool changedByNotes_ = false;
    int newSongs_ = 0; // entries the notes added to the file's lines
    std::vector<UnreadSong> leftUnread_;
    std::vector<UnreadSong> stalledBefore_;
    bool fixTried_ = false;
    std::chrono::steady_clock::time_point endedAt_{};
};

// Reads the songs whose notes stalled an earlier start (TRestoreThd::StalledBefore), once the
// library is up: its thread runs beside the window, which stays free, and one file that holds
// the reading longer than the stall limit stops it there. A song that is read (or holds no
// song) is owed nothing more; the others keep their notes, marked as ever, for a later try.
class TStalledNotesThd : public WorkerJob
{
public:
    TStalledNotesThd(std::vector<UnreadSong> songs, std::unique_ptr<SongTagReader> reader, int stallLimitMs);
    void Execute() override;

    struct Outcome
    {
        UnreadSong song;
        SongRead read = SongRead::Unreadable;
        SongTexts texts;      // the file's, for a Song
        bool reached = false; // false: the reading stalled at or before it, or was stopped
    };
    // Once Finished(), one for each song, in their order.
    std::vector<Outcome>& Outcomes() { return outcomes_; }

private:
    std::vector<UnreadSong> songs_;
    std::unique_ptr<SongTagReader> reader_;
    int stallLimitMs_;
    std::vector<Outcome> outcomes_;
};

// Walks the given files and folders and keeps every file with a library extension. A file is
// one song whatever its names: a second name of a file met in the walk (a symbolic or a hard
// link; the link gives way to the real name) or of a file the library holds already (same
// device and inode) is left out.
class TLoadFilesThd : public WorkerJob
{
public:
    // library: the paths the library holds when the scan starts.
    explicit TLoadFilesThd(std::vector<std::string> paths, std::vector<std::string> library = {});
    ~TLoadFilesThd() override;
    void Execute() override;
    // A line a file, forwarded as the walk goes.
    bool ForwardsItsOwnLog() const override { return true; }

    int PathCount() const { return static_cast<int>(paths_.size()); }
    // Library files found, in walk order. Read once Finished().
    std::vector<std::string>& Found() { return found_; }
    // When the library held no path: its hash indexes, made here with room for what was found.
    TFDB::Room& Room() { return room_; }

private:
    using FileId = std::pair<std::uint64_t, std::uint64_t>; // device, inode

    void ScanPath(const std::string& path);
    void AddFile(const std::string& path);
    void dropNamesTheLibraryHolds();

    std::vector<std::string> paths_;
    std::vector<std::string> library_;
    std::vector<std::string> found_;
    TFDB::Room room_;
    std::map<FileId, std::size_t> foundIds_; // index in found_
    std::size_t filesLogged_ = 0;
    struct Walk;
    std::unique_ptr<Walk> walk_;
};

// One pending file as the load worker left it.
struct LoadedSong
{
    std::string path;
    SongTexts texts;
    bool opened = false;     // false: no node (the path stays in the library)
    bool unreadable = false; // not opened because the system would not let it be read (SongRead)
    bool failed = false;     // an error other than opening: the path leaves the library
};

class TLoadLibThd : public WorkerJob
{
public:
    TLoadLibThd(std::vector<std::string> paths, std::unique_ptr<SongTagReader> reader);
    void Execute() override;
    // A line a file, forwarded as the load goes.
    bool ForwardsItsOwnLog() const override { return true; }

    int PathCount() const { return static_cast<int>(paths_.size()); }
    // What was read so far; safe at any time (the worker may still run when it was set aside).
    std::vector<LoadedSong> TakeResults();

private:
    std::vector<std::string> paths_;
    std::unique_ptr<SongTagReader> reader_;
    std::mutex resultsMutex_;
    std::vector<LoadedSong> results_;
};

} // namespace sv
