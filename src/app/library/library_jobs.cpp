// Restore, scan and load workers.
#include "app/library/library_jobs.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/folder_walk.h"
#include "app/library/library_changes.h"
#include "app/library/library_order.h"
#include "app/shared/program_functions.h"
#include "audio/audio_file_facade.h"
#include "audio/tags/field_values.h"
#include "audio/tags/meta_tag.h"
#include "components/core/ansi_strings.h"
#include "components/core/path_text.h"
#include "components/core/safe_file.h"
#include "components/core/string_conversions.h"
#include "components/core/text_format.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sv {

bool IsSupportedExt(std::string_view ext)
{
    if (ext.size() < 2) return false;
    std::string e = LowerText(ext);
    if (e[0] == '.') e.erase(0, 1);
    static constexpr std::string_view kExtensions[] = {"mp3", "ogg",  "ape", "mpc", "mpp",
                                                       "mp+", "flac", "fla", "wv",  "wvc"};
    for (std::string_view known : kExtensions)
        if (e == known) return true;
    return false;
}

bool HasLibraryExtension(std::string_view path)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
    return IsSupportedExt(path.substr(dot));
}

namespace {

// Links followed: the only kind of file whose reading cannot wait for a writer or a device.
bool isRegularFile(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isSymbolicLink(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Keeps a reading's lines, to be logged as they are or dropped for a better one.
class HeldLines : public LogSink
{
public:
    void Add(std::string_view message, std::int32_t level) override { lines_.emplace_back(message, level); }
    void ForwardTo(LogSink& log) const
    {
        for (const auto& [message, level] : lines_)
            log.Add(message, level);
    }

private:
    std::vector<std::pair<std::string, std::int32_t>> lines_;
};

// Whether the system lets path be read: its open and the read of its first kReadLookBytes
// succeed. A path that is gone, or names no regular file, has nothing to read: true. reason
// receives the system's words otherwise.
bool fileLetsItselfBeRead(const std::string& path, std::string& reason)
{
    // O_NONBLOCK: a FIFO put in the file's place never holds the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return true;
        reason = std::strerror(errno);
        return false;
    }
    struct stat st
    {
    };
    bool ok = true;
    if (::fstat(fd, &st) != 0) {
        reason = std::strerror(errno);
        ok = false;
    } else if (S_ISREG(st.st_mode)) {
        std::vector<char> block(64 * 1024);
        for (std::size_t done = 0; done < kReadLookBytes;) {
            const ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                reason = std::strerror(errno);
                ok = false;
            }
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

long long millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

SongRead ReadLibrarySong(SongTagReader& reader, const std::string& path, LogSink& log, SongTexts& out,
                         SongFileId* looked)
{
    const auto unreadable = [&](const std::string& reason) {
        log.Add("Unable to open file : " + EscapeControlChars(path) + " [" + reason + "]", llError);
        return SongRead::Unreadable;
    };
    if (looked != nullptr) {
        // The look is part of the reading: on a drive that stops answering it waits as a read would.
        struct stat st
        {
        };
        if (::stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return SongRead::NoSong;
            return unreadable(std::strerror(errno));
        }
        if (!S_ISREG(st.st_mode)) return SongRead::NoSong;
        *looked = SongFileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    }
    HeldLines lines;
    bool opened = false;
    try {
        opened = reader.Read(path, lines, out);
    } catch (...) {
        lines.ForwardTo(log);
        throw;
    }
    std::string reason;
    if (!opened && !fileLetsItselfBeRead(path, reason)) return unreadable(reason);
    lines.ForwardTo(log);
    return opened ? SongRead::Song : SongRead::NoSong;
}

// --- Restore ----------------------------------------------------------------------------------

namespace {

// Threads that read the lines, or make the nodes, at once, and the fewest lines worth a thread
// of its own.
constexpr unsigned kMaxRestoreThreads = 4;
constexpr std::size_t kLinesPerRestoreThread = 4096;
// The scan and the load log a line a file. They forward their lines to the log themselves,
// this many files at a time, so the lines never pile up for the window's thread to forward.
constexpr std::size_t kFilesPerLogForward = 256;

std::size_t restoreThreadsFor(std::size_t lines)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(lines / kLinesPerRestoreThread, 1, std::min(cores, kMaxRestoreThreads));
}

// Helper threads of a worker. A helper's exception is kept and thrown on the thread that
// joins them, where the worker's own handling takes it; every helper is joined before that,
// and also when the starting thread leaves early, so none outlives what it works on.
class HelperThreads
{
public:
    template <class Work> void start(Work work)
    {
        threads_.emplace_back([this, work = std::move(work)]() mutable {
            try {
                work();
            } catch (...) {
                const std::lock_guard lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
        });
    }
    // Waits for every helper; throws the first exception one of them met.
    void joinAll()
    {
        for (std::jthread& thread : threads_)
            if (thread.joinable()) thread.join();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr failure_;
    std::vector<std::jthread> threads_; // last: joined on the way out before the rest goes
};

enum LineState : char
{
    kNotRead = 0, // the worker was asked to stop first
    kInvalidLine,
    kFileExists,
    kFileMissing,
};

} // namespace

int ApplyRestoredLines(TFDB& fdb, LibraryTree& tree, const std::vector<LibraryLine>& lines, TKLog* log,
                       const std::function<void()>& betweenSlices, std::size_t sliceLines)
{
    TKLogSink sink(log);
    return ApplyRestoredLines(fdb, tree, lines, sink, betweenSlices, sliceLines);
}

namespace {

// The lines a restore keeps, in file order: a path already in fdb, or met before in the file,
// is dropped with an Error line.
std::vector<const LibraryLine*> acceptRestoredLines(const TFDB& fdb, const std::vector<LibraryLine>& lines,
                                                    LogSink& log, const std::function<void()>& turn)
{
    std::vector<const LibraryLine*> accepted;
    accepted.reserve(lines.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(lines.size());
    for (const LibraryLine& line : lines) {
        turn();
        if (fdb.IndexOf(line.path) >= 0 || !seen.insert(line.path).second) {
            log.Add("Duplicate DB entry : " + line.path, llError);
            continue;
        }
        accepted.push_back(&line);
    }
    return accepted;
}

std::vector<std::string> pathsOf(const std::vector<const LibraryLine*>& accepted)
{
    std::vector<std::string> paths;
    paths.reserve(accepted.size());
    for (const LibraryLine* line : accepted)
        paths.push_back(line->path);
    return paths;
}

// The accepted lines' nodes, their songs numbered from base on. Nodes are appended in file
// order, so songs that sort alike keep the order the file gave them and a restore followed by
// a save reproduces the file.
void appendRestoredNodes(LibraryTree& tree, std::span<const LibraryLine* const> accepted, int base,
                         const std::function<void()>& turn)
{
    const LibraryTree::UpdateScope update(tree);
    std::string_view previousArtist;
    std::string_view previousAlbum;
    LibraryNode* artistNode = nullptr;
    LibraryNode* albumNode = nullptr;
    int index = base;
    for (const LibraryLine* line : accepted) {
        turn();
        bool newArtist = false;
        if (artistNode == nullptr || line->artist != previousArtist || previousArtist.empty()) {
            artistNode = tree.AppendNode(nullptr, line->artist);
            newArtist = true;
        }
        if (newArtist || line->album != previousAlbum || previousAlbum.empty())
            albumNode = tree.AppendNode(artistNode, line->album);
        tree.AppendNode(albumNode, line->title)->data = index++;
        previousArtist = line->artist;
        previousAlbum = line->album;
    }
}

} // namespace

int ApplyRestoredLines(TFDB& fdb, LibraryTree& tree, const std::vector<LibraryLine>& lines, LogSink& log,
                       const std::function<void()>& betweenSlices, std::size_t sliceLines)
{
    std::size_t inSlice = 0;
    const std::function<void()> turn = [&] {
        if (betweenSlices && sliceLines > 0 && ++inSlice == sliceLines) {
            inSlice = 0;
            betweenSlices();
        }
    };
    const std::vector<const LibraryLine*> accepted = acceptRestoredLines(fdb, lines, log, turn);
    // Pending paths are read first so that the restored indexes are final.
    if (fdb.PendingCount() > 0) fdb.LoadPending();
    const int base = fdb.Count();
    fdb.AddLoaded(pathsOf(accepted));
    appendRestoredNodes(tree, accepted, base, turn);
    return static_cast<int>(accepted.size());
}

TRestoreThd::TRestoreThd()
    : libraryFdb_(std::make_unique<TFDB>()), libraryTree_(std::make_unique<LibraryTree>())
{
}

TRestoreThd::TRestoreThd(std::vector<std::string> lines) : TRestoreThd()
{
    lines_ = std::move(lines);
    lineCount_ = static_cast<int>(lines_.size());
}

std::shared_ptr<TRestoreThd> TRestoreThd::ForFile(std::string path)
{
    std::shared_ptr<TRestoreThd> job(new TRestoreThd());
    job->path_ = std::move(path);
    return job;
}

// Every line parsed into entries, and one state per line: invalid, or whether the file its path
// names exists (a file, not a folder).
std::vector<char> TRestoreThd::readLines(const std::vector<std::string_view>& lines,
                                         std::vector<LibraryLine>& entries) const
{
    std::vector<char> states(lines.size(), kNotRead);
    entries.resize(lines.size());
    const auto readRange = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && !Terminated(); ++i) {
            if (!ParseLibraryLine(lines[i], entries[i]))
                states[i] = kInvalidLine;
            else
                states[i] = IsFileNotFolder(entries[i].path) ? kFileExists : kFileMissing;
        }
    };
    const std::size_t threads = restoreThreadsFor(lines.size());
    const std::size_t share = (lines.size() + threads - 1) / threads;
    HelperThreads helpers;
    for (std::size_t t = 1; t < threads; ++t)
        helpers.start([&readRange, from = std::min(lines.size(), t * share),
                       to = std::min(lines.size(), (t + 1) * share)] { readRange(from, to); });
    readRange(0, std::min(lines.size(), share));
    helpers.joinAll();
    return states;
}

void TRestoreThd::Execute()
{
    std::string content;
    std::vector<std::string_view> lines;
    if (!path_.empty()) {
        bool readOk = false;
        content = ReadLibraryFile(path_, readOk);
        if (!readOk) {
            readFailed_ = true;
            SetOk(false);
            return;
        }
        lines = SplitLibraryLineViews(content);
        lineCount_ = static_cast<int>(lines.size());
    } else {
        lines.assign(lines_.begin(), lines_.end());
    }
    // The lines are read by a few threads at once; what they found is told here in file order.
    const std::vector<char> states = readLines(lines, restored_);
    const ChangeNotes notes = readChangeNotes();
    // A line may hold the path a song was moved to already, under the texts it had before: the
    // library took the move and was saved before the song was read there (a load stopped
    // short). Its tags may have been written on the way, so it is read again as well.
    std::unordered_set<std::string_view> movedHere;
    for (const auto& move : notes.moves)
        movedHere.insert(move.second);
    std::vector<std::size_t> moved;     // kept entries that take the path their file went to
    std::vector<std::size_t> rewritten; // kept entries whose tags were being written
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines.size() && !Terminated() && states[i] != kNotRead; ++i) {
        if (states[i] == kInvalidLine) {
            Log().Add("Invalid DB entry : " + std::string(lines[i]), llError);
            continue;
        }
        LibraryLine& entry = restored_[i];
        SetCurrentPath(entry.path);
        if (states[i] == kFileMissing) {
            std::string movedTo = notes.MovedTo(entry.path, isRegularFile);
            if (movedTo.empty()) {
                Log().Add("File not found : " + entry.path, llError);
                continue;
            }
            Log().Add("DB entry follows its moved file : " + entry.path + " -> " + movedTo, llInfo);
            entry.path = std::move(movedTo);
            moved.push_back(kept);
        } else if (notes.rewritten.count(entry.path) != 0 || movedHere.count(entry.path) != 0) {
            rewritten.push_back(kept);
        }
        SetCurrentIndex(static_cast<int>(i));
        Log().Add("Restoring DB entry : " + entry.path, llVerbose);
        if (kept != i) restored_[kept] = std::move(entry);
        ++kept;
    }
    restored_.resize(kept);
    if (!Terminated()) readNotedSongs(moved, std::move(rewritten), notes.newSongs, notes.stalled);
    // The lines are freed here rather than on the GUI thread, which frees the job.
    lines.clear();
    std::string().swap(content);
    std::vector<std::string>().swap(lines_);
    // A line a song: the log takes them from a thread of their own while the library is built,
    // rather than from the GUI thread.
    HelperThreads forwarding;
    forwarding.start([this] { ForwardToLogTarget(); });
    if (!Terminated()) buildLibrary();
    forwarding.joinAll();
    if (!Terminated() && !fixFile_.empty()) {
        if (libraryKept_ != lineCount_ || changedByNotes_)
            fixLibraryFile();
        else
            // Nothing the notes say is news to the file (it was saved after them, or they hold
            // nothing but a note cut short, or nothing they name was read).
            keepUnreadNotes();
    }
    endedAt_ = std::chrono::steady_clock::now();
    SetOk(!Terminated());
}

void TRestoreThd::FixFile(std::string libraryFile, std::unique_ptr<SongTagReader> reader)
{
    fixFile_ = std::move(libraryFile);
    fixReader_ = std::move(reader);
}

std::string TRestoreThd::changesFile() const
{
    return fixFile_ + kChangesFileSuffix;
}

void TRestoreThd::keepUnreadNotes()
{
    try {
        KeepNotesOfUnreadSongs(changesFile(), leftUnread_);
    } catch (const std::exception& e) {
        // They stay whole: the next start applies them again.
        Log().Add("Unable to update the change notes : " + FailureReason(e), llError);
    }
}

ChangeNotes TRestoreThd::readChangeNotes() const
{
    if (fixFile_.empty() || !IsFileNotFolder(changesFile())) return {};
    bool ok = false;
    const std::string content = ReadLibraryFile(changesFile(), ok);
    return ok ? ParseChangeNotes(content) : ChangeNotes{};
}

namespace {

// What reading one song the notes name gave, and the lines the reading logged.
struct NotedRead
{
    bool link = false; // another spelling of its file's name: a symbolic link, or with "//"
    std::pair<std::uint64_t, std::uint64_t> id{}; // the regular file's device and inode
    SongRead read = SongRead::NoSong;             // Song: texts are the file's
    SongTexts texts;
    std::vector<std::pair<std::string, std::int32_t>> lines;
};

// Keeps a read's lines with its result, for the restore to log when it takes the result.
class ReadLines : public LogSink
{
public:
    explicit ReadLines(std::vector<std::pair<std::string, std::int32_t>>& lines) : lines_(lines) {}
    void Add(std::string_view message, std::int32_t level) override { lines_.emplace_back(message, level); }

private:
    std::vector<std::pair<std::string, std::int32_t>>& lines_;
};

// How often a restore that waits for a read looks whether it was asked to stop.
constexpr auto kStopLookInterval = std::chrono::milliseconds(50);

// What the thread that reads the noted songs shares with the restore. The thread owns it with
// the restore, which may leave it: it touches nothing else.
struct NotedReading
{
    std::vector<std::string> paths;
    std::unique_ptr<SongTagReader> reader;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable progress;
    std::vector<NotedRead> done; // under mutex
    bool ended = false;          // under mutex
};

void readNotedPaths(NotedReading& reading)
{
    for (std::size_t i = 0; i < reading.paths.size() && !reading.stop; ++i) {
        NotedRead read;
        ReadLines lines(read.lines);
        SongFileId id;
        try {
            // Only a regular file is read: anything else could hold the start for good.
            read.read = ReadLibrarySong(*reading.reader, reading.paths[i], lines, read.texts, &id);
        } catch (...) {
            read.read = SongRead::NoSong;
            lines.Add("Loading library open failed : " + reading.paths[i], llError);
        }
        if (read.read == SongRead::Song) {
            read.id = {id.device, id.inode};
            read.link = isSymbolicLink(reading.paths[i]) || reading.paths[i].find("//") != std::string::npos;
        }
        const std::lock_guard lock(reading.mutex);
        reading.done.push_back(std::move(read));
        reading.progress.notify_all();
    }
    const std::lock_guard lock(reading.mutex);
    reading.ended = true;
    reading.progress.notify_all();
}

// Reads paths through reader on a thread of its own, which the caller can leave: a file on a
// drive that hangs, or one far larger than any song, would otherwise hold the start (and a
// close asked meanwhile) for as long as it takes. Answers what was read, in the order of the
// paths: every path, or those read before one file held the reading longer than stallLimitMs
// (0: no limit; stalled then names that file) or before stop answered true; the thread left
// behind stops after the file it is in. whileWaiting is told each path as its read begins.
std::vector<NotedRead> readWithStallLimit(std::vector<std::string> paths,
                                          std::unique_ptr<SongTagReader> reader, int stallLimitMs,
                                          const std::function<bool()>& stop,
                                          const std::function<void(const std::string&)>& whileWaiting,
                                          std::string& stalled)
{
    const auto reading = std::make_shared<NotedReading>();
    reading->paths = std::move(paths);
    reading->reader = std::move(reader);
    try {
        std::thread([reading] { readNotedPaths(*reading); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the songs are read here, as a load without its dialog would.
        readNotedPaths(*reading);
    }
    const auto limit = std::chrono::milliseconds(stallLimitMs);
    std::unique_lock lock(reading->mutex);
    std::size_t seen = 0;
    auto progressAt = std::chrono::steady_clock::now();
    if (!reading->paths.empty()) whileWaiting(reading->paths.front());
    while (!reading->ended && !stop()) {
        if (reading->done.size() != seen) {
            seen = reading->done.size();
            progressAt = std::chrono::steady_clock::now();
            if (seen < reading->paths.size()) whileWaiting(reading->paths[seen]);
        }
        if (stallLimitMs > 0 && std::chrono::steady_clock::now() - progressAt > limit) {
            stalled = reading->paths[seen];
            break;
        }
        reading->progress.wait_for(lock, kStopLookInterval);
    }
    reading->stop = true;
    std::vector<NotedRead> done = std::move(reading->done);
    reading->done.clear();
    return done;
}

} // namespace

void TRestoreThd::readNotedSongs(const std::vector<std::size_t>& moved, std::vector<std::size_t> rewritten,
                                 const std::vector<std::string>& newSongs,
                                 const std::unordered_set<std::string>& stalledBefore)
{
    // A new song the library holds already (it took the file, or held another one there) is
    // read again as it is; one the kill came before is not there; one placed through a
    // temporary name is whole.
    std::vector<std::string> added;
    if (!newSongs.empty()) {
        std::unordered_map<std::string_view, std::size_t> held;
        for (std::size_t i = 0; i < restored_.size(); ++i)
            held.emplace(restored_[i].path, i);
        for (const std::string& path : newSongs) {
            const auto found = held.find(path);
            if (found == held.end()) {
                added.push_back(path);
            } else if (std::find(rewritten.begin(), rewritten.end(), found->second) == rewritten.end()) {
                rewritten.push_back(found->second);
            }
        }
    }
    // A file moved by a tool may have had its tags written on the way: both are read again.
    std::vector<std::size_t> again;
    const std::vector<std::size_t>& written = rewritten;
    for (const auto* list : {&moved, &written})
        again.insert(again.end(), list->begin(), list->end());
    if (!moved.empty() || !rewritten.empty()) changedByNotes_ = true;
    // A song whose reading stalled an earlier start is not read here: it would hold this start
    // as long again. It keeps its line (a new one stays out) and its note, and is read once the
    // library is up (TStalledNotesThd).
    if (!stalledBefore.empty()) {
        std::erase_if(again, [&](std::size_t index) {
            if (stalledBefore.count(restored_[index].path) == 0) return false;
            stalledBefore_.push_back(UnreadSong{restored_[index].path, false, true});
            return true;
        });
        std::erase_if(added, [&](const std::string& path) {
            if (stalledBefore.count(path) == 0) return false;
            stalledBefore_.push_back(UnreadSong{path, true, true});
            return true;
        });
        leftUnread_.insert(leftUnread_.end(), stalledBefore_.begin(), stalledBefore_.end());
    }
    if (again.empty() && added.empty()) return;

    std::vector<std::string> paths;
    paths.reserve(again.size() + added.size());
    for (std::size_t index : again)
        paths.push_back(restored_[index].path);
    paths.insert(paths.end(), added.begin(), added.end());
    std::string stalled;
    std::vector<NotedRead> done = readWithStallLimit(
        paths, fixReader_ ? std::move(fixReader_) : MakeAudioSongTagReader(), stallLimitMs_,
        [this] { return Terminated(); }, [this](const std::string& path) { SetCurrentPath(path); }, stalled);
    // A new song is one file whatever its names: one the library holds under another (a link,
    // a path with "//") is not added again, and of two names of one file noted, the real one
    // is kept, as a scan does.
    using FileId = std::pair<std::uint64_t, std::uint64_t>;
    const std::size_t heldLines = restored_.size();
    std::map<FileId, std::size_t> heldIds; // index in restored_, made at the first new song read
    bool heldLooked = false;
    std::map<FileId, std::pair<std::size_t, bool>> addedIds; // index in restored_, a link
    for (std::size_t i = 0; i < done.size(); ++i) {
        NotedRead& read = done[i];
        for (const auto& [message, level] : read.lines)
            Log().Add(message, level);
        // What a load would not take (a file its readers do not open) is not taken here either;
        // a path that names no regular file (gone, a FIFO, a device) is not read at all. A file
        // the system would not let be read is not read yet: its note stays.
        if (read.read == SongRead::Unreadable) {
            Log().Add("Not read into the library, its change note is kept : " + paths[i], llInfo);
            leftUnread_.push_back(UnreadSong{paths[i], i >= again.size()});
            continue;
        }
        if (read.read != SongRead::Song) continue;
        FillMissingTexts(paths[i], read.texts);
        SongTexts& texts = read.texts;
        if (i < again.size()) {
            LibraryLine& entry = restored_[again[i]];
            entry.title = std::move(texts.title);
            entry.album = std::move(texts.album);
            entry.artist = std::move(texts.artist);
            continue;
        }
        if (!heldLooked) {
            heldLooked = true;
            for (std::size_t k = 0; k < heldLines; ++k) {
                struct stat st
                {
                };
                if (::stat(restored_[k].path.c_str(), &st) == 0)
                    heldIds.emplace(
                        FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}, k);
            }
        }
        if (const auto held = heldIds.find(read.id); held != heldIds.end()) {
            Log().Add("Already in the library as " + EscapeControlChars(restored_[held->second].path) + " : " +
                          EscapeControlChars(paths[i]),
                      llInfo);
            continue;
        }
        if (const auto known = addedIds.find(read.id); known != addedIds.end()) {
            LibraryLine& earlier = restored_[known->second.first];
            if (known->second.second && !read.link) {
                Log().Add("Same file as " + EscapeControlChars(paths[i]) + " : " + EscapeControlChars(earlier.path),
                          llInfo);
                earlier = LibraryLine{paths[i], std::move(texts.title), std::move(texts.album),
                                      std::move(texts.artist)};
                known->second.second = false;
            } else {
                Log().Add("Same file as " + EscapeControlChars(earlier.path) + " : " + EscapeControlChars(paths[i]),
                          llInfo);
            }
            continue;
        }
        addedIds.emplace(read.id, std::make_pair(restored_.size(), read.link));
        Log().Add("DB entry added for a new song : " + paths[i], llInfo);
        restored_.push_back(
            LibraryLine{paths[i], std::move(texts.title), std::move(texts.album), std::move(texts.artist)});
        ++newSongs_;
        changedByNotes_ = true;
    }
    if (!stalled.empty()) Log().Add("Loading stopped because of corrupted file : " + stalled, llError);
    // The songs the reading never reached keep their notes (library_changes.h); the one that
    // stalled it goes last, so that the next start reads the others before it waits for it.
    std::vector<std::size_t> unread;
    const std::size_t firstUnread = done.size() + (stalled.empty() ? 0 : 1);
    for (std::size_t i = firstUnread; i < paths.size(); ++i)
        unread.push_back(i);
    if (!stalled.empty()) unread.push_back(done.size());
    for (std::size_t i : unread) {
        Log().Add("Not read into the library, its change note is kept : " + paths[i], llInfo);
        leftUnread_.push_back(UnreadSong{paths[i], i >= again.size(), !stalled.empty() && i == done.size()});
    }
}

void TRestoreThd::fixLibraryFile()
{
    fixTried_ = true;
    Log().Add("Fixing DB", llInfo);
    try {
        const int dropped = lineCount_ + newSongs_ - libraryKept_;
        // A start without a library file has none to keep.
        if (dropped > 0 && IsFileNotFolder(fixFile_)) {
            const std::string aside = KeepLibraryFileAside(fixFile_);
            Log().Add(FormatText("DB entries dropped : %d of %d; the previous DB is kept as : %s", dropped,
                                 lineCount_.load(), aside.c_str()),
                      llInfo);
        }
        int written = 0;
        // Every file was looked at a moment ago: the library holds only those that exist.
        const std::string content = BuildLibraryFile(*libraryTree_, *libraryFdb_, Log(), written,
                                                     [](const std::string&) { return true; });
        ReplaceFileContent(fixFile_, content);
        Log().Add(FormatText("DB saved : %d entries", written), llInfo);
    } catch (const std::exception& e) {
        Log().Add("Unable to save DB : " + fixFile_ + " [" + FailureReason(e) + "]", llError);
        return;
    }
    keepUnreadNotes();
}

namespace {

// Whether appendRestoredNodes makes a new artist node at line i whatever came before it.
bool startsAnArtist(const std::vector<const LibraryLine*>& lines, std::size_t i)
{
    return i == 0 || lines[i]->artist != lines[i - 1]->artist || lines[i - 1]->artist.empty();
}

} // namespace

void TRestoreThd::buildLibrary()
{
    // ApplyRestoredLines into an empty library. A library file holds each path once, so the
    // paths and the nodes are made at once, each from every line, and the index of paths tells
    // whether a path came twice after all; only then is the library made again the long way,
    // which drops the second one.
    const std::function<void()> noTurn = [] {};
    std::vector<const LibraryLine*> lines;
    lines.reserve(restored_.size());
    for (const LibraryLine& line : restored_)
        lines.push_back(&line);
    int added = 0;
    HelperThreads paths;
    paths.start([&] { added = libraryFdb_->AddLoaded(pathsOf(lines)); });
    // The nodes in parts that each begin where a new artist node begins anyway, a part a
    // thread, put one after another at the end.
    std::vector<std::size_t> starts{0};
    const std::size_t parts = restoreThreadsFor(lines.size());
    for (std::size_t part = 1; part < parts; ++part) {
        std::size_t at = std::max(starts.back() + 1, part * lines.size() / parts);
        while (at < lines.size() && !startsAnArtist(lines, at))
            ++at;
        if (at >= lines.size()) break;
        starts.push_back(at);
    }
    starts.push_back(lines.size());
    std::vector<std::unique_ptr<LibraryTree>> partTrees;
    HelperThreads helpers;
    for (std::size_t part = 0; part + 1 < starts.size(); ++part) {
        partTrees.push_back(std::make_unique<LibraryTree>());
        const std::span<const LibraryLine* const> partLines(lines.data() + starts[part],
                                                            starts[part + 1] - starts[part]);
        const auto make = [&, tree = partTrees.back().get(), partLines,
                           base = static_cast<int>(starts[part])] {
            appendRestoredNodes(*tree, partLines, base, noTurn);
        };
        helpers.start(make);
    }
    helpers.joinAll();
    for (const auto& partTree : partTrees)
        libraryTree_->AppendNodesOf(*partTree);
    paths.joinAll();
    libraryKept_ = added;
    if (added != static_cast<int>(lines.size())) {
        libraryFdb_ = std::make_unique<TFDB>();
        libraryTree_ = std::make_unique<LibraryTree>();
        libraryKept_ = ApplyRestoredLines(*libraryFdb_, *libraryTree_, restored_, libraryLog_);
    }
    if (!Terminated()) SortLibraryTree(*libraryTree_, *libraryFdb_);
}

// --- Songs that stalled an earlier start ---------------------------------------------------------

TStalledNotesThd::TStalledNotesThd(std::vector<UnreadSong> songs, std::unique_ptr<SongTagReader> reader,
                                   int stallLimitMs)
    : songs_(std::move(songs)), reader_(std::move(reader)), stallLimitMs_(stallLimitMs)
{
}

void TStalledNotesThd::Execute()
{
    std::vector<std::string> paths;
    paths.reserve(songs_.size());
    for (const UnreadSong& song : songs_)
        paths.push_back(song.path);
    std::string stalled;
    std::vector<NotedRead> done = readWithStallLimit(
        paths, reader_ ? std::move(reader_) : MakeAudioSongTagReader(), stallLimitMs_,
        [this] { return Terminated(); }, [this](const std::string& path) { SetCurrentPath(path); }, stalled);
    for (std::size_t i = 0; i < songs_.size(); ++i) {
        Outcome outcome{songs_[i], SongRead::Unreadable, {}, i < done.size()};
        if (outcome.reached) {
            NotedRead& read = done[i];
            for (const auto& [message, level] : read.lines)
                Log().Add(message, level);
            outcome.read = read.read;
            outcome.texts = std::move(read.texts);
            if (outcome.read == SongRead::Song) FillMissingTexts(paths[i], outcome.texts);
            if (outcome.read == SongRead::Unreadable)
                Log().Add("Not read into the library, its change note is kept : " + paths[i], llInfo);
        } else if (!Terminated()) {
            Log().Add("Not read into the library, its file does not answer; its change note is kept : " +
                          paths[i],
                      llInfo);
        }
        outcomes_.push_back(std::move(outcome));
    }
    SetOk(!Terminated());
}

// --- Scan -------------------------------------------------------------------------------------

struct TLoadFilesThd::Walk
{
    explicit Walk(TLoadFilesThd& job) : walker([&job] { return job.Terminated(); }) {}
    FolderWalker walker;
};

TLoadFilesThd::TLoadFilesThd(std::vector<std::string> paths, std::vector<std::string> library)
    : paths_(std::move(paths)), library_(std::move(library)), walk_(std::make_unique<Walk>(*this))
{
}

TLoadFilesThd::~TLoadFilesThd() = default;

void TLoadFilesThd::Execute()
{
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        SetCurrentIndex(static_cast<int>(i));
        SetCurrentPath(paths_[i]);
        ScanPath(paths_[i]);
        if (Terminated()) break;
    }
    dropNamesTheLibraryHolds();
    // An empty library takes hash indexes made here: their bucket arrays are fresh memory,
    // slow to touch first on the window's thread.
    if (library_.empty() && !Terminated()) room_ = TFDB::MakeRoom(found_.size());
    // What only the walk needed is freed here, on the worker's thread, not where the window
    // drops the job.
    foundIds_.clear();
    walk_.reset();
    library_ = {};
    if (Terminated()) Log().Add("Aborted by user", llInfo);
    SetOk(!Terminated());
}

void TLoadFilesThd::ScanPath(const std::string& path)
{
    if (Terminated()) return;
    SetCurrentPath(path);
    if (!IsFolder(path)) {
        AddFile(path);
        return;
    }
    walk_->walker.Walk(path, [this](const FolderEntry& entry) {
        if (entry.isFolder) {
            SetCurrentPath(entry.path);
            return true;
        }
        AddFile(entry.path);
        return false;
    });
}

void TLoadFilesThd::AddFile(const std::string& path)
{
    if (Terminated()) return;
    if (IsFileNotFolder(path)) {
        const bool supported = HasLibraryExtension(path);
        // Refused now rather than lost at the next start: the library file could not hold it.
        if (supported && PathBreaksLine(path)) {
            Log().Add(LineBreakingPathMessage("Not added", path), llError);
            return;
        }
        Log().Add("Loading file : " + EscapeControlChars(path), llVerbose);
        if (++filesLogged_ % kFilesPerLogForward == 0) ForwardToLogTarget();
        struct stat st
        {
        };
        if (!supported || ::stat(path.c_str(), &st) != 0) return;
        const auto [known, added] = foundIds_.try_emplace(
            FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
            found_.size());
        if (added) {
            found_.push_back(path);
            return;
        }
        std::string& kept = found_[known->second];
        if (isSymbolicLink(kept) && !isSymbolicLink(path)) {
            Log().Add("Same file as " + EscapeControlChars(path) + " : " + EscapeControlChars(kept),
                      llVerbose);
            kept = path;
        } else {
            Log().Add("Same file as " + EscapeControlChars(kept) + " : " + EscapeControlChars(path),
                      llVerbose);
        }
    } else if (!IsFolder(path)) {
        Log().Add("File does not exist : " + path, llError);
    }
}

void TLoadFilesThd::dropNamesTheLibraryHolds()
{
    // Only files the library does not hold by the same path can be held by another one.
    if (library_.empty()) return;
    const std::unordered_set<std::string_view> held(library_.begin(), library_.end());
    std::map<FileId, std::size_t> fresh;
    for (const auto& [id, index] : foundIds_)
        if (held.count(found_[index]) == 0) fresh.emplace(id, index);
    if (fresh.empty()) return;
    std::vector<bool> dropped(found_.size(), false);
    for (const std::string& path : library_) {
        if (Terminated()) return;
        struct stat st
        {
        };
        if (::stat(path.c_str(), &st) != 0) continue;
        const auto it =
            fresh.find(FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
        if (it == fresh.end() || found_[it->second] == path) continue;
        dropped[it->second] = true;
        Log().Add("Already in the library as " + EscapeControlChars(path) + " : " +
                      EscapeControlChars(found_[it->second]),
                  llInfo);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < found_.size(); ++i) {
        if (dropped[i]) continue;
        if (kept != i) found_[kept] = std::move(found_[i]);
        ++kept;
    }
    found_.resize(kept);
}

// --- Load -------------------------------------------------------------------------------------

namespace {

// A node's text: every value of the field, as the ID3v2 reader shows a frame's several values.
// Whichever kind the file shows (an edit may build the APEv2 tag that is shown from then on, a
// FLAC or Ogg file holds a comment line a value), the node says the same.
WideString NodeText(const TMetaTag& tag, std::u16string_view field, std::uint32_t shownKind)
{
    // An ID3v1 field is one text, which a NUL ends.
    if (shownKind == tkId3v1) return tag.GetValue(field);
    WideString text;
    for (const WideString& value : tag.GetValues(field)) {
        if (!text.empty()) text += kListedValueSeparator;
        text += value;
    }
    return text;
}

class AudioSongTagReader : public SongTagReader
{
public:
    bool Read(const std::string& path, LogSink& log, SongTexts& out) override
    {
        file_.Close();
        file_.SetFileName(Utf8PathToWide(path));
        SafeOpenAudioFile(file_, log);
        if (!file_.IsOpened()) return false;
        TAbstractAudioFile& reader = *file_.Decoder();
        tag_.SetOptions(static_cast<std::uint8_t>(reader.TagsPresent()));
        tag_.SetLines(&reader.Tags());
        out.artist = WideToUtf8Text(NodeText(tag_, u"artist", reader.TagsReadFrom()));
        out.album = WideToUtf8Text(NodeText(tag_, u"album", reader.TagsReadFrom()));
        out.title = WideToUtf8Text(NodeText(tag_, u"title", reader.TagsReadFrom()));
        tag_.SetLines(nullptr);
        file_.Close();
        return true;
    }

private:
    TAudioFile file_;
    TMetaTag tag_;
};

} // namespace

void FillMissingTexts(const std::string& path, SongTexts& texts)
{
    if (texts.artist.empty()) texts.artist = "Unknown";
    if (texts.album.empty()) texts.album = "Unknown";
    if (texts.title.empty()) texts.title = "Unknown <" + ExtractFileName(path) + ">";
}

std::unique_ptr<SongTagReader> MakeAudioSongTagReader()
{
    return std::make_unique<AudioSongTagReader>();
}

TLoadLibThd::TLoadLibThd(std::vector<std::string> paths, std::unique_ptr<SongTagReader> reader)
    : paths_(std::move(paths)), reader_(std::move(reader))
{
}

void TLoadLibThd::Execute()
{
    Log().Add(FormatText("Loading Library. Initilization : %d files to be loaded", PathCount()), llInfo);
    const auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (std::size_t i = 0; i < paths_.size() && !Terminated(); ++i) {
        const std::string& path = paths_[i];
        SetCurrentIndex(static_cast<int>(i));
        SetCurrentPath(path);
        Log().Add("Loading library : " + path, llVerbose);
        if ((i + 1) % kFilesPerLogForward == 0) ForwardToLogTarget();
        LoadedSong song;
        try {
            const SongRead read = ReadLibrarySong(*reader_, path, Log(), song.texts);
            song.opened = read == SongRead::Song;
            song.unreadable = read == SongRead::Unreadable;
            if (song.opened) FillMissingTexts(path, song.texts);
        } catch (const std::exception&) {
            song.opened = false;
            song.failed = true;
            ++failed;
            Log().Add("Loading library open failed : " + path, llError);
        }
        // The worker's own copy of the path is not read again: the result takes it, so the
        // list the GUI thread frees at the end holds no text.
        song.path = std::move(paths_[i]);
        std::lock_guard lock(resultsMutex_);
        results_.push_back(std::move(song));
    }
    if (Terminated()) {
        Log().Add("Aborted by user", llInfo);
        return;
    }
    Log().Add(
        FormatText("%d files loaded to library in %lldms", PathCount() - failed, millisecondsSince(start)),
        llInfo);
    SetOk(true);
}

std::vector<LoadedSong> TLoadLibThd::TakeResults()
{
    std::vector<LoadedSong> taken;
    std::lock_guard lock(resultsMutex_);
    taken.swap(results_);
    return taken;
}

} // namespace sv
