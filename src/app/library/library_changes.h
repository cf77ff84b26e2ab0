// LibraryChanges: the notes of what is about to change under the library. The library file
// learns that a song's file was moved or its tags written only when the tool's worker has ended
// and the library is saved; a kill in between would leave it naming a path that is gone, or the
// old title. So a tool notes each change in "sv.sel.changes", beside the library file, before
// it makes it, and the next start's restore applies the notes to the file's lines (see
// ApplyChangeNotes): a song whose file is gone from its path but found at the path it was being
// moved to takes that path, a song whose file was being written is read again, and a file that
// was being brought into the library from outside it (the USB transfer's copies) joins it.
//
// One rule decides which notes go: a note goes only when the song it names was read into the
// library (added, or read again; a file that turned out to hold no song was read too), and
// stays otherwise, whatever stopped the reading (a Cancel, a close, a file that stalls it).
// LibraryChanges keeps the songs still owed a read (UnreadSong); the restore and each save
// leave exactly their notes (KeepNotesOfUnreadSongs).
//
// One line a note, CR LF after each: "M" TAB old path TAB new path, "T" TAB path, or "N" TAB
// path (a new song); a note whose song stalled a start's reading is kept with "S" TAB in front
// of it (an older version, which finds each note at the end of its line, reads it as ever).
// Only a path that a scan could have put into the library is noted, and only such a path is
// followed (IsNotablePath). A note cut short by a kill or a power loss (its end missing, or
// zeros in its place) was never acted on: the next note is written after the last whole one,
// and the reader finds each note at the end of its line whatever came before it on that line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sv {

inline constexpr const char* kChangesFileSuffix = ".changes";

// A song a note names that the library has not read yet: a new one to be added ("N" note) or
// one the library holds, to be read again ("T" note).
struct UnreadSong
{
    std::string path;
    bool isNew = false;
    // Its reading stalled a start (the file did not answer within the stall limit): later
    // starts read it only once the library is up, beside the event loop, so that it never
    // holds them again.
    bool stalled = false;
    bool operator==(const UnreadSong&) const = default;
};

// Leaves in the notes' file the notes of the songs not read yet, in their order, and nothing
// else; with none, the file goes. The file is replaced whole (a kill leaves the old notes or
// the new ones). Raises when it cannot be written: the notes then stay as they were.
void KeepNotesOfUnreadSongs(const std::string& file, const std::vector<UnreadSong>& unread);

class LibraryChanges
{
public:
    // file: the notes' file ("<library file>.changes").
    explicit LibraryChanges(std::string file);

    // Each note is on disk before the call returns (with the file's name in its folder, when
    // the note made the file). Any thread. False, writing nothing, for a path that cannot be
    // noted (IsNotablePath); raises when the note cannot be written. Either way the change
    // must then not be made.
    [[nodiscard]] bool NoteMove(const std::string& from, const std::string& to);
    [[nodiscard]] bool NoteTagWrite(const std::string& path);
    // A file about to be placed at path from outside the library (copied or moved there), for
    // the library to take.
    [[nodiscard]] bool NoteNewSong(const std::string& path);

    // A tool whose changes the library takes only when its worker ends holds the notes for that
    // time: a save in between (which knows nothing of the worker's moves yet) keeps them.
    void BeginRun();
    void EndRun();

    // The library read these paths into it (added, or read again where it is): their notes
    // may go.
    void Read(const std::vector<std::string>& paths);
    // A load stopped before it read path (a song the library holds when not isNew): its note
    // stays until a later read. A new song is owed its read from its note on (NoteNewSong).
    // stalled: its reading stalled (UnreadSong::stalled); a song owed already keeps its kind
    // and takes the mark.
    void LeftUnread(const std::string& path, bool isNew, bool stalled = false);
    // The songs noted that the library has not read yet, in the order they became owed.
    std::vector<UnreadSong> Unread() const;
    bool Owes(const std::string& path) const;
    // The notes of an earlier session were not applied (the restore did not end): every note
    // stays for the next start.
    void KeepEveryNote();

    // The number of notes written so far, taken just before a save reads the library.
    std::uint64_t Mark() const;
    // After a save, when no note came after mark and no run is open: the notes of the songs the
    // library read go, those of songs not read yet stay (KeepNotesOfUnreadSongs). Raises when
    // the kept notes cannot be written (the notes then stay whole).
    void ClearIfSaved(std::uint64_t mark);

    const std::string& File() const { return file_; }

private:
    void append(std::string_view line);

    std::string file_;
    mutable std::mutex mutex_;
    std::uint64_t notes_ = 0;
    int runs_ = 0;
    bool keepEveryNote_ = false;
    std::vector<UnreadSong> unread_; // in the order they became owed
    std::unordered_set<std::string> owed_; // the paths of unread_
};

// One tool run's hold on the notes: begun when made, ended by End or when it goes, whatever
// ends the scope (an exception included). Ending it must come before the save that holds the
// run's changes. A run whose changes the library never took is kept open with Keep: its notes
// then stay for the next start.
class LibraryChangesRun
{
public:
    LibraryChangesRun() = default;
    explicit LibraryChangesRun(std::shared_ptr<LibraryChanges> changes);
    ~LibraryChangesRun() { End(); }
    LibraryChangesRun(LibraryChangesRun&& other) noexcept : changes_(std::move(other.changes_)) {}
    LibraryChangesRun& operator=(LibraryChangesRun&& other) noexcept;
    LibraryChangesRun(const LibraryChangesRun&) = delete;
    LibraryChangesRun& operator=(const LibraryChangesRun&) = delete;

    void End() noexcept;
    void Keep() noexcept;
    bool Open() const { return changes_ != nullptr; }

private:
    std::shared_ptr<LibraryChanges> changes_;
};

// Whether the notes can hold a path and the next start may follow it: what a scan puts into
// the library (an absolute path without a "." or ".." component, with a library extension)
// that a line can hold (no TAB, CR or LF).
bool IsNotablePath(std::string_view path);

class LogSink;

// Notes a tag write of path through changes (none: nothing to note); false, with an Error line,
// when the note could not be written: the write must then not be made.
[[nodiscard]] bool NoteTagWriteOrLog(LibraryChanges* changes, const std::string& path, LogSink& log);
// The same for a move from one path to another.
[[nodiscard]] bool NoteMoveOrLog(LibraryChanges* changes, const std::string& from, const std::string& to,
                                 LogSink& log);
// The same for a new song placed at path.
[[nodiscard]] bool NoteNewSongOrLog(LibraryChanges* changes, const std::string& path, LogSink& log);

// What the notes of a changes file say, for the restore.
struct ChangeNotes
{
    std::unordered_map<std::string, std::string> moves; // old path -> new path (the last one noted)
    std::unordered_set<std::string> rewritten;          // paths whose tags were being written
    std::vector<std::string> newSongs;                  // files being placed for the library, once each
    std::unordered_set<std::string> stalled;            // paths whose note stalled a start (UnreadSong)

    bool empty() const { return moves.empty() && rewritten.empty() && newSongs.empty(); }
    // Where the song at path went: the end of its chain of moves whose file exists (exists),
    // or empty when there is none.
    std::string MovedTo(const std::string& path, const std::function<bool(const std::string&)>& exists) const;
};

// The notes of a text in the changes file's form; a line of another form, and a note with a
// path that IsNotablePath refuses, are skipped.
ChangeNotes ParseChangeNotes(std::string_view content);

} // namespace sv
