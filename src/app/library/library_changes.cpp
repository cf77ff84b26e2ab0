// The notes of changes the library file has not learnt yet.
#include "app/library/library_changes.h"

#include "app/desktop/log_sink.h"
#include "app/library/library_file.h"
#include "common/klog.h"
#include "components/core/exceptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sv {

namespace {

// Moves followed from one path: a song is moved once or twice by one run, never in a circle
// that matters; a circle in a damaged file ends here.
constexpr int kMaxMoveChain = 16;

void raiseErrno(const std::string& what)
{
    const int error = errno;
    throw EOSError(error, what + " [" + std::strerror(error) + "]");
}

} // namespace

LibraryChanges::LibraryChanges(std::string file) : file_(std::move(file)) {}

void LibraryChanges::append(std::string_view line)
{
    std::lock_guard lock(mutex_);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) raiseErrno("Unable to note a library change in " + file_);
    // One write of the whole line: two threads' notes never interleave, and a kill leaves at
    // most a line without its end, which the reader skips.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            raiseErrno("Unable to note a library change in " + file_);
        }
        done += static_cast<std::size_t>(n);
    }
    // On disk before the change it announces.
    const bool synced = ::fdatasync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced) {
        errno = error;
        raiseErrno("Unable to note a library change in " + file_);
    }
    ++notes_;
}

void LibraryChanges::NoteMove(const std::string& from, const std::string& to)
{
    if (PathBreaksLine(from) || PathBreaksLine(to)) return;
    append("M\t" + from + "\t" + to + "\r\n");
}

void LibraryChanges::NoteTagWrite(const std::string& path)
{
    if (PathBreaksLine(path)) return;
    append("T\t" + path + "\r\n");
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

std::uint64_t LibraryChanges::Mark() const
{
    std::lock_guard lock(mutex_);
    return notes_;
}

void LibraryChanges::ClearIfSaved(std::uint64_t mark)
{
    std::lock_guard lock(mutex_);
    if (runs_ > 0 || notes_ != mark) return;
    ::unlink(file_.c_str());
}

bool NoteTagWriteOrLog(LibraryChanges* changes, const std::string& path, LogSink& log)
{
    if (changes == nullptr) return true;
    try {
        changes->NoteTagWrite(path);
        return true;
    } catch (const std::exception& e) {
        log.Add(e.what(), llError);
        return false;
    }
}

bool NoteMoveOrLog(LibraryChanges* changes, const std::string& from, const std::string& to, LogSink& log)
{
    if (changes == nullptr) return true;
    try {
        changes->NoteMove(from, to);
        return true;
    } catch (const std::exception& e) {
        log.Add(e.what(), llError);
        return false;
    }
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
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        // A line without its end was being written when the program was killed: its change
        // was never made.
        if (end == std::string_view::npos) break;
        const std::string_view line = content.substr(start, end - start);
        start = end + 2;
        if (line.size() < 3 || line[1] != '\t') continue;
        const std::string_view rest = line.substr(2);
        if (line[0] == 'T') {
            if (!PathBreaksLine(rest)) notes.rewritten.emplace(rest);
        } else if (line[0] == 'M') {
            const auto tab = rest.find('\t');
            if (tab == std::string_view::npos || tab == 0 || tab + 1 == rest.size()) continue;
            const std::string_view from = rest.substr(0, tab);
            const std::string_view to = rest.substr(tab + 1);
            if (PathBreaksLine(from) || PathBreaksLine(to)) continue;
            notes.moves[std::string(from)] = std::string(to);
        }
    }
    return notes;
}

} // namespace sv
