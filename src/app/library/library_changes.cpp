// The notes of changes the library file has not learnt yet.
#include "app/library/library_changes.h"

#include "app/desktop/log_sink.h"
#include "app/library/library_file.h"
#include "app/library/library_jobs.h"
#include "common/klog.h"
#include "components/core/exceptions.h"
#include "components/core/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace sv {

namespace {

// Moves followed from one path: a song is moved once or twice by one run, never in a circle
// that matters; a circle in a damaged file ends here.
constexpr int kMaxMoveChain = 16;
// Bytes read at a time while looking back for the end of the last whole note.
constexpr std::size_t kTailBlock = 4096;

[[noreturn]] void raiseError(int error, const std::string& what)
{
    throw EOSError(error, what + " [" + std::strerror(error) + "]");
}

bool writeAllAt(int fd, std::string_view bytes, off_t at)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The length of the file up to the CR LF of its last whole note (0 when there is none), or -1
// when it cannot be read. Whatever follows was cut short by a kill or a power loss.
off_t endOfWholeNotes(int fd, off_t size)
{
    char tail[2];
    if (size >= 2 && ::pread(fd, tail, 2, size - 2) == 2 && tail[0] == '\r' && tail[1] == '\n') return size;
    std::string block;
    off_t end = size; // the bytes before end are still to be looked at
    while (end > 0) {
        const off_t start = end > static_cast<off_t>(kTailBlock) ? end - static_cast<off_t>(kTailBlock) : 0;
        // One byte more, when there is one, for a CR LF across two blocks.
        const off_t stop = std::min(size, end + 1);
        block.resize(static_cast<std::size_t>(stop - start));
        if (::pread(fd, block.data(), block.size(), start) != static_cast<ssize_t>(block.size())) return -1;
        const std::size_t found = block.rfind("\r\n");
        if (found != std::string::npos) return start + static_cast<off_t>(found) + 2;
        end = start;
    }
    return 0;
}

std::string folderOf(const std::string& file)
{
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

// What stands before the note of a song whose reading stalled a start.
constexpr const char* kStalledMark = "S\t";

bool isNoteKind(char c)
{
    return c == 'M' || c == 'T' || c == 'N';
}

// Where the note of a line begins: at its last "M", "T" or "N" followed by a TAB. A line
// written by an older version after a note cut short holds the remains of that note first; no
// path that may be noted ends in one of these letters (its extension does not), so the note of
// the line is the last such start.
std::string_view noteOfLine(std::string_view line)
{
    for (std::size_t at = line.size(); at-- > 0;)
        if (isNoteKind(line[at]) && at + 1 < line.size() && line[at + 1] == '\t') return line.substr(at);
    return {};
}

bool isDotComponent(std::string_view path, std::size_t start, std::size_t end)
{
    const std::string_view component = path.substr(start, end - start);
    return component == "." || component == "..";
}

} // namespace

bool IsNotablePath(std::string_view path)
{
    if (path.empty() || path.front() != '/' || PathBreaksLine(path) || !HasLibraryExtension(path))
        return false;
    std::size_t start = 1;
    for (std::size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') {
            if (isDotComponent(path, start, i)) return false;
            start = i + 1;
        }
    return true;
}

LibraryChanges::LibraryChanges(std::string file) : file_(std::move(file)) {}

void LibraryChanges::append(std::string_view line)
{
    std::lock_guard lock(mutex_);
    const std::string failed = "Unable to note a library change in " + file_;
    bool made = false;
    int fd = ::open(file_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        made = fd >= 0;
    }
    if (fd < 0) raiseError(errno, failed);
    // What this note leaves behind when it cannot be written: the file as it was, or no file
    // when the note made it (a full data folder keeps no empty notes file).
    off_t end = -1;
    const auto fail = [&](int error) {
        if (made)
            ::unlink(file_.c_str());
        else if (end >= 0 && ::ftruncate(fd, end) == 0)
            ::fdatasync(fd);
        ::close(fd);
        raiseError(error, failed);
    };
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) fail(errno);
    end = endOfWholeNotes(fd, st.st_size);
    if (end < 0) fail(errno != 0 ? errno : EIO);
    // The remains of a note cut short go: this one starts a line of its own.
    if (end != st.st_size && ::ftruncate(fd, end) != 0) fail(errno);
    // One write of the whole line, under the lock: two threads' notes never interleave, and a
    // kill leaves at most a line without its end, which the next note cuts off.
    if (!writeAllAt(fd, line, end)) fail(errno);
    // On disk before the change it announces, and so is the file's name when the note made it.
    if (::fdatasync(fd) != 0) fail(errno);
    ::close(fd);
    if (made) SyncFolder(folderOf(file_));
    ++notes_;
}

bool LibraryChanges::NoteMove(const std::string& from, const std::string& to)
{
    if (!IsNotablePath(from) || !IsNotablePath(to)) return false;
    append("M\t" + from + "\t" + to + "\r\n");
    return true;
}

bool LibraryChanges::NoteTagWrite(const std::string& path)
{
    if (!IsNotablePath(path)) return false;
    append("T\t" + path + "\r\n");
    return true;
}

bool LibraryChanges::NoteNewSong(const std::string& path)
{
    if (!IsNotablePath(path)) return false;
    append("N\t" + path + "\r\n");
    // The library takes a new song only by reading it: until then its note stays.
    LeftUnread(path, true);
    return true;
}

void LibraryChanges::Read(const std::vector<std::string>& paths)
{
    std::lock_guard lock(mutex_);
    if (unread_.empty()) return;
    std::size_t gone = 0;
    for (const std::string& path : paths)
        gone += owed_.erase(path);
    if (gone == 0) return;
    std::erase_if(unread_, [this](const UnreadSong& song) { return owed_.count(song.path) == 0; });
}

void LibraryChanges::LeftUnread(const std::string& path, bool isNew, bool stalled)
{
    std::lock_guard lock(mutex_);
    if (owed_.insert(path).second) {
        unread_.push_back(UnreadSong{path, isNew, stalled});
        return;
    }
    if (!stalled) return;
    for (UnreadSong& song : unread_)
        if (song.path == path) song.stalled = true;
}

std::vector<UnreadSong> LibraryChanges::Unread() const
{
    std::lock_guard lock(mutex_);
    return unread_;
}

bool LibraryChanges::Owes(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    return owed_.count(path) != 0;
}

void LibraryChanges::KeepEveryNote()
{
    std::lock_guard lock(mutex_);
    keepEveryNote_ = true;
}

void LibraryChanges::BeginRun()
{
    std::lock_guard lock(mutex_);
    ++runs_;
}

void LibraryChanges::EndRun()
{
    std::lock_guard lock(mutex_);
    if (runs_ > 0) --runs_;
}

LibraryChangesRun::LibraryChangesRun(std::shared_ptr<LibraryChanges> changes) : changes_(std::move(changes))
{
    if (changes_) changes_->BeginRun();
}

LibraryChangesRun& LibraryChangesRun::operator=(LibraryChangesRun&& other) noexcept
{
    if (this != &other) {
        End();
        changes_ = std::move(other.changes_);
    }
    return *this;
}

void LibraryChangesRun::End() noexcept
{
    if (changes_) std::exchange(changes_, nullptr)->EndRun();
}

void LibraryChangesRun::Keep() noexcept
{
    // The run's count stays with the notes: no save of this process removes them.
    changes_.reset();
}

std::uint64_t LibraryChanges::Mark() const
{
    std::lock_guard lock(mutex_);
    return notes_;
}

void LibraryChanges::ClearIfSaved(std::uint64_t mark)
{
    std::lock_guard lock(mutex_);
    if (keepEveryNote_ || runs_ > 0 || notes_ != mark) return;
    KeepNotesOfUnreadSongs(file_, unread_);
}

void KeepNotesOfUnreadSongs(const std::string& file, const std::vector<UnreadSong>& unread)
{
    std::string notes;
    for (const UnreadSong& song : unread)
        if (IsNotablePath(song.path))
            notes += std::string(song.stalled ? kStalledMark : "") + (song.isNew ? "N\t" : "T\t") +
                     song.path + "\r\n";
    if (notes.empty())
        ::unlink(file.c_str());
    else
        ReplaceFileContent(file, notes);
}

namespace {

// The Error line of each path that the notes cannot hold; the change is not made.
void logPathsNotNoted(LogSink& log, std::initializer_list<const std::string*> paths)
{
    for (const std::string* path : paths)
        if (!IsNotablePath(*path))
            log.Add("Not changed, a change of this file could not be noted : " + EscapeControlChars(*path),
                    llError);
}

// Notes a change of paths through changes by note; false, with the Error lines, when it could
// not be noted.
template <typename Note>
bool noteOrLog(LibraryChanges* changes, LogSink& log, std::initializer_list<const std::string*> paths,
               Note note)
{
    if (changes == nullptr) return true;
    try {
        if (note(*changes)) return true;
        logPathsNotNoted(log, paths);
    } catch (const std::exception& e) {
        log.Add(e.what(), llError);
    }
    return false;
}

} // namespace

bool NoteTagWriteOrLog(LibraryChanges* changes, const std::string& path, LogSink& log)
{
    return noteOrLog(changes, log, {&path}, [&](LibraryChanges& notes) { return notes.NoteTagWrite(path); });
}

bool NoteMoveOrLog(LibraryChanges* changes, const std::string& from, const std::string& to, LogSink& log)
{
    return noteOrLog(changes, log, {&from, &to},
                     [&](LibraryChanges& notes) { return notes.NoteMove(from, to); });
}

bool NoteNewSongOrLog(LibraryChanges* changes, const std::string& path, LogSink& log)
{
    return noteOrLog(changes, log, {&path}, [&](LibraryChanges& notes) { return notes.NoteNewSong(path); });
}

std::string ChangeNotes::MovedTo(const std::string& path,
                                 const std::function<bool(const std::string&)>& exists) const
{
    std::string at = path;
    std::string found;
    for (int step = 0; step < kMaxMoveChain; ++step) {
        const auto it = moves.find(at);
        if (it == moves.end()) break;
        at = it->second;
        if (exists(at)) found = at;
    }
    return found;
}

ChangeNotes ParseChangeNotes(std::string_view content)
{
    ChangeNotes notes;
    std::unordered_set<std::string_view> newSongs;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        // A line without its end was being written when the program was killed: its change
        // was never made.
        if (end == std::string_view::npos) break;
        const std::string_view whole = content.substr(start, end - start);
        const std::string_view line = noteOfLine(whole);
        start = end + 2;
        if (line.size() < 3) continue;
        const std::string_view rest = line.substr(2);
        const bool stalled = whole.substr(0, whole.size() - line.size()) == kStalledMark;
        if (stalled && line[0] != 'M' && IsNotablePath(rest)) notes.stalled.emplace(rest);
        if (line[0] == 'T') {
            if (IsNotablePath(rest)) notes.rewritten.emplace(rest);
        } else if (line[0] == 'N') {
            if (IsNotablePath(rest) && newSongs.insert(rest).second) notes.newSongs.emplace_back(rest);
        } else {
            const auto tab = rest.find('\t');
            if (tab == std::string_view::npos) continue;
            const std::string_view from = rest.substr(0, tab);
            const std::string_view to = rest.substr(tab + 1);
            if (!IsNotablePath(from) || !IsNotablePath(to)) continue;
            notes.moves[std::string(from)] = std::string(to);
        }
    }
    return notes;
}

} // namespace sv
