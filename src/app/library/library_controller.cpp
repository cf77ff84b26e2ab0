// The library's steps on the GUI thread: restore, save, scan, load, drops, hand-over.
#include "app/library/library_controller.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/folder_walk.h"
#include "app/library/library_file.h"
#include "app/library/library_order.h"
#include "app/library/worker_dlg.h"
#include "app/shared/beside_event_loop.h"
#include "app/shared/program_functions.h"
#include "common/klog.h"
#include "components/core/safe_file.h"
#include "components/core/text_format.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace sv {

namespace {

constexpr int kLoadTimerMs = 1000; // how often queued hand-overs are looked at
// A load that runs when the close arrives stops; one that starts later, when a tool that
// changed songs ends during the close, still reads them, so that the library saved at the close
// holds them with the tags their files have now (a load that stops keeps them under their old
// tags, and the change notes, until a later load reads them).
constexpr bool kRefuseLaterLoads = false;

// Marks the library busy for a scope, so that a hand-over waits.
class BusyScope
{
public:
    explicit BusyScope(int& busy) : busy_(busy) { ++busy_; }
    ~BusyScope() { --busy_; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    int& busy_;
};

} // namespace

TLibraryController::TLibraryController(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), model_(std::make_unique<LibraryTreeModel>(tree_)),
      loadTimer_(new QTimer(this))
{
    if (!options_.dataDir.empty() && options_.dataDir.back() != '/') options_.dataDir += '/';
    changes_ = std::make_shared<LibraryChanges>(LibraryFilePath() + kChangesFileSuffix);
    fdb_.Log = options_.log;
    fdb_.Tree = &tree_;
    fdb_.OnDelete = [this](int index, const TFDB::BetweenSlices& betweenSlices) {
        tree_.FDBDelete(index, betweenSlices);
    };
    fdb_.OnDeleteMany = [this](const std::vector<int>& indexes, const TFDB::BetweenSlices& betweenSlices) {
        tree_.FDBDeleteMany(indexes, betweenSlices);
    };
    fdb_.OnRenumber = [this](const std::vector<int>& newIndexOf, const TFDB::BetweenSlices& betweenSlices) {
        tree_.FDBRenumber(newIndexOf, betweenSlices);
    };
    fdb_.OnClear = [this] {
        tree_.Clear();
        UpdateStatus();
    };
    fdb_.OnChange = [this] { UpdateStatus(); };
    fdb_.PendingLoader = [this](TFDB& fdb) { return runLoadLib(fdb); };
    loadTimer_->setObjectName("LoadTimer");
    loadTimer_->setInterval(kLoadTimerMs);
    connect(loadTimer_, &QTimer::timeout, this, [this] {
        try {
            LoadTimerTimer();
        } catch (const std::exception& e) {
            TKLog::Add(options_.log, std::string("Error : ") + e.what(), llError);
        }
    });
}

TLibraryController::~TLibraryController()
{
    // A restore prepared for a LoadDB that never came stops at its next line.
    if (preparedRestore_) preparedRestore_->Terminate();
    if (stalledNotes_) {
        // Clearing waits for a call under way: no end is posted to this object afterwards.
        stalledNotes_->SetEndNotifier(nullptr);
        stalledNotes_->Terminate();
    }
    if (ServicePoint() == this) SetServicePoint(nullptr);
    delete restoreDlg_.data();
    delete loadFilesDlg_.data();
    delete loadLibDlg_.data();
    fdb_.OnDelete = nullptr;
    fdb_.OnDeleteMany = nullptr;
    fdb_.OnRenumber = nullptr;
    fdb_.OnClear = nullptr;
    fdb_.OnChange = nullptr;
    fdb_.PendingLoader = nullptr;
}

std::string TLibraryController::Text(std::string_view english)
{
    return options_.translate ? options_.translate(english) : std::string(english);
}

void TLibraryController::CheckErrors()
{
    if (closing_) return;
    sv::CheckErrors(options_.log, options_.window, Text("An error has been detected. Open log file ?"));
}

TRestoreDlg& TLibraryController::RestoreDlg()
{
    if (!restoreDlg_) {
        restoreDlg_ = new TRestoreDlg(options_.window);
        restoreDlg_->SetErrorPrompt([this](QWidget*, TKLog*) { CheckErrors(); });
        if (closing_) restoreDlg_->StopForClose();
    }
    return *restoreDlg_;
}

TLoadFilesDlg& TLibraryController::LoadFilesDlg()
{
    if (!loadFilesDlg_) {
        loadFilesDlg_ = new TLoadFilesDlg(options_.window);
        loadFilesDlg_->SetErrorPrompt([this](QWidget*, TKLog*) { CheckErrors(); });
        if (closing_) loadFilesDlg_->StopForClose();
    }
    return *loadFilesDlg_;
}

TLoadLibDlg& TLibraryController::LoadLibDlg()
{
    if (!loadLibDlg_) {
        loadLibDlg_ = new TLoadLibDlg(options_.window);
        loadLibDlg_->SetStallLimitMs(options_.stallLimitMs);
        loadLibDlg_->SetErrorPrompt([this](QWidget*, TKLog*) { CheckErrors(); });
        if (closing_) loadLibDlg_->StopForClose(kRefuseLaterLoads);
    }
    return *loadLibDlg_;
}

// --- Library file -----------------------------------------------------------------------------

std::string TLibraryController::LibraryFilePath() const
{
    return options_.dataDir + kLibraryFileName;
}

void TLibraryController::PrepareDB()
{
    if (preparedRestore_ || !IsFileNotFolder(LibraryFilePath())) return;
    preparedAt_ = std::chrono::steady_clock::now();
    preparedRestore_ = TRestoreThd::ForFile(LibraryFilePath());
    setUpRestore(*preparedRestore_);
    StartWorkerThread(preparedRestore_);
}

void TLibraryController::setUpRestore(TRestoreThd& job)
{
    job.FixFile(LibraryFilePath(), options_.readerFactory ? options_.readerFactory() : nullptr);
    job.SetStallLimitMs(options_.stallLimitMs);
    job.Log().SetKeepVerbose(options_.log != nullptr && options_.log->Enabled());
}

void TLibraryController::LoadDB()
{
    TKLog::Add(options_.log, "Loading DB...", llInfo);
    const std::string file = LibraryFilePath();
    std::shared_ptr<TRestoreThd> job = std::move(preparedRestore_);
    const bool fileFound = IsFileNotFolder(file);
    if (!fileFound) {
        if (job) job->Terminate();
        job.reset();
        TKLog::Add(options_.log, "DB file not found", llInfo);
        // A first session that ended before its first save (killed, its display lost) may
        // have noted songs a tool placed for the library: they join it as after any other end
        // of that kind.
        if (!IsFileNotFolder(changes_->File())) return;
    }
    BusyScope busy(busy_);
    // The restore's time counts from the moment the file's reading began.
    const auto start = job ? preparedAt_ : std::chrono::steady_clock::now();
    const auto keepUnreadableFile = [&] {
        // An unreadable file is not an empty library: keep it for the next start.
        TKLog::Add(options_.log, "Unable to read DB : " + file, llError);
        keepLibraryFile_ = true;
    };
    bool restored = false;
    if (!fileFound) {
        // No lines: the worker applies the notes alone, and writes the library file when they
        // brought songs.
        job = std::make_shared<TRestoreThd>(std::vector<std::string>{});
        setUpRestore(*job);
        StartWorkerThread(job);
        restored = RestoreDlg().Watch(job, options_.log);
    } else if (job) {
        restored = RestoreDlg().Watch(job, options_.log);
        if (job->ReadFailed()) {
            keepUnreadableFile();
            return;
        }
    } else {
        bool readOk = false;
        const std::string content = ReadLibraryFile(file, readOk);
        if (!readOk) {
            keepUnreadableFile();
            return;
        }
        job = std::make_shared<TRestoreThd>(SplitLibraryLines(content));
        setUpRestore(*job);
        restored = job->LineCount() == 0 || RestoreDlg().Execute(job, options_.log);
    }
    if (restored) {
        applyRestore(*job, start);
        // The notes of the songs the restore did not read stay for a later start.
        for (const UnreadSong& song : job->LeftUnread())
            changes_->LeftUnread(song.path, song.isNew, song.stalled);
        readStalledNotes(job->StalledBefore());
    } else {
        fdb_.Clear();
        keepLibraryFile_ = true;
        unrestoredToRead_ = true;
        changes_->KeepEveryNote();
        TKLog::Add(options_.log, closing_ ? "Restore stopped: the program is closing" : "Aborted by user",
                   llInfo);
    }
}

void TLibraryController::applyRestore(TRestoreThd& job, std::chrono::steady_clock::time_point start)
{
    // One update for the whole result: the view sees a single reset, and its end comes
    // whatever ends the restore.
    const LibraryTree::UpdateScope update(tree_);
    int kept = 0;
    // At start-up the library is still empty: it takes the worker's library, built and sorted
    // already, as it is. Otherwise the lines are applied and the tree sorted here, in slices,
    // as after a load: between them the window paints and answers while the library stays busy
    // (see LoadPendingAndSave).
    const bool takeWhole = job.Ok() && fdb_.Count() == 0 && fdb_.PendingCount() == 0 && tree_.Count() == 0;
    if (takeWhole) {
        fdb_.TakeFilesOf(job.Library());
        tree_.TakeNodesOf(job.LibraryTreeOf());
        job.LibraryLog().ForwardTo(options_.log);
        kept = job.LibraryKept();
    } else {
        kept = ApplyRestoredLines(fdb_, tree_, job.Restored(), options_.log, TurnWithoutUserInput);
    }
    UpdateStatus();
    // The restore's own time: a prompt that stayed open after its worker ended is not part of it.
    const auto ended =
        job.EndedAt().time_since_epoch().count() != 0 ? job.EndedAt() : std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended - start).count();
    TKLog::Add(options_.log, FormatText("DB loaded (%lldms): %d entries", static_cast<long long>(ms), kept),
               llInfo);
    if (!takeWhole) SortTree(TurnWithoutUserInput);
    // The worker fixed the file already when it dropped lines of its own.
    if (kept != job.LineCount() && !job.FixTried()) {
        TKLog::Add(options_.log, "Fixing DB", llInfo);
        keepAsideBeforeFix(job.LineCount() - kept, job.LineCount());
        SaveDB();
    }
}

void TLibraryController::keepAsideBeforeFix(int dropped, int lines)
{
    if (dropped <= 0 || !IsFileNotFolder(LibraryFilePath())) return;
    try {
        const std::string aside = KeepLibraryFileAside(LibraryFilePath());
        TKLog::Add(options_.log,
                   FormatText("DB entries dropped : %d of %d; the previous DB is kept as : %s", dropped,
                              lines, aside.c_str()),
                   llInfo);
    } catch (const std::exception& e) {
        // The song list stays as it was rather than losing the dropped ones for good.
        TKLog::Add(options_.log, std::string("Unable to keep the previous DB : ") + e.what(), llError);
        keepLibraryFile_ = true;
    }
}

void TLibraryController::readStalledNotes(std::vector<UnreadSong> songs)
{
    if (songs.empty() || closing_ || stalledNotes_) return;
    auto job = std::make_shared<TStalledNotesThd>(
        std::move(songs), options_.readerFactory ? options_.readerFactory() : nullptr, options_.stallLimitMs);
    job->Log().SetKeepVerbose(options_.log != nullptr && options_.log->Enabled());
    stalledNotes_ = job;
    // Posted from the worker's thread; cleared before this object goes.
    job->SetEndNotifier([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                try {
                    applyStalledNotes();
                } catch (const std::exception& e) {
                    TKLog::Add(options_.log, std::string("Error : ") + e.what(), llError);
                }
            },
            Qt::QueuedConnection);
    });
    StartWorkerThread(job);
}

void TLibraryController::applyStalledNotes()
{
    if (!stalledNotes_ || !stalledNotes_->Finished()) return;
    // A close leaves the notes as they are: the next start tries them again.
    if (closing_) return;
    if (loading_ || busy_ > 0 || (holdHandOvers_ && holdHandOvers_())) {
        QTimer::singleShot(kLoadTimerMs, this, [this] {
            try {
                applyStalledNotes();
            } catch (const std::exception& e) {
                TKLog::Add(options_.log, std::string("Error : ") + e.what(), llError);
            }
        });
        return;
    }
    const std::shared_ptr<TStalledNotesThd> job = std::move(stalledNotes_);
    job->ForwardLog(options_.log);
    BusyScope busy(busy_);
    std::vector<LoadedSong> songs;
    std::vector<std::string> read;
    for (TStalledNotesThd::Outcome& outcome : job->Outcomes()) {
        const std::string& path = outcome.song.path;
        if (!outcome.reached || outcome.read == SongRead::Unreadable) continue;
        read.push_back(path);
        if (outcome.read != SongRead::Song) continue;
        // A new song the library took meanwhile is read again where it is, as a held one is.
        if (fdb_.IndexOf(path) >= 0)
            fdb_.ReadAgain(path);
        else if (outcome.song.isNew)
            fdb_.Add(path);
        else
            continue; // the song left the library meanwhile
        if (fdb_.IndexOf(path) < 0 || !fdb_.IsPending(path)) continue;
        if (outcome.song.isNew && !fdb_.ReadingAgain(path))
            TKLog::Add(options_.log, "DB entry added for a new song : " + path, llInfo);
        songs.push_back(LoadedSong{path, std::move(outcome.texts), true, false, false});
    }
    if (!songs.empty()) {
        const LibraryTree::UpdateScope update(tree_);
        ApplyLoadedSongs(fdb_, tree_, songs, options_.log, TurnWithoutUserInput);
        SortTree(TurnWithoutUserInput);
    }
    changes_->Read(read);
    UpdateStatus();
    if (!read.empty()) SaveDB(TurnWithoutUserInput);
}

void TLibraryController::logKeptNotes(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths)
        TKLog::Add(options_.log, "Not read into the library, its change note is kept : " + path, llInfo);
}

bool TLibraryController::saveFailed(const std::exception& e)
{
    // The tree already shows what the file lacks, and the next start would bring back what
    // the user removed: he is told at once, whoever asked for the save. The log line gives the
    // system's own words, not the error's text, whose line break it could only show escaped.
    TKLog::Add(options_.log, "Unable to save DB : " + LibraryFilePath() + " [" + FailureReason(e) + "]",
               llError);
    CheckErrors();
    return false;
}

bool TLibraryController::SaveDB(const std::function<void()>& betweenSlices)
{
    TKLog::Add(options_.log, "Saving DB...", llInfo);
    const std::string file = LibraryFilePath();
    if (keepLibraryFile_) {
        // The library was never restored: an empty tree says nothing about the stored songs.
        if (tree_.CountAtLevel(kSongLevel) == 0) {
            TKLog::Add(options_.log, "DB not saved : the library was not restored", llInfo);
            return true;
        }
        try {
            if (IsFileNotFolder(file)) {
                const std::string aside = KeepLibraryFileAside(file);
                TKLog::Add(options_.log, "Previous DB kept as : " + aside, llInfo);
            }
        } catch (const std::exception& e) {
            return saveFailed(e);
        }
        keepLibraryFile_ = false;
    }
    // The notes of changes made so far are taken into this save only if the tree holds them
    // already: one noted while the file is built stays for the next save.
    const std::uint64_t changesMark = changes_->Mark();
    // The songs are taken from the tree here, in slices; writing and syncing the library file,
    // which for 100,000 songs takes a while, is one step that runs beside the event loop.
    std::vector<LibraryLine> lines = CollectLibraryLines(tree_, fdb_, betweenSlices, kSaveSliceSongs);
    TKLogSink sink(options_.log);
    int written = 0;
    const auto write = [&] {
        // Every song the library holds keeps its line, also one whose file cannot be found now:
        // a drive that is away, a share that is lost, comes back. The next start looks at
        // every file and drops what is still missing, keeping the file as it was beside it
        // and saying how many songs it dropped.
        if (unrestoredToRead_ || !unrestored_.empty()) addUnrestoredLines(lines, sink);
        const std::string content =
            BuildLibraryFile(lines, sink, written, [](const std::string&) { return true; });
        // The lines are freed by the step that used them: beside the event loop, on its thread.
        std::vector<LibraryLine>().swap(lines);
        ReplaceFileContent(file, content);
    };
    try {
        if (betweenSlices)
            RunBesideEventLoop(write, betweenSlices);
        else
            write();
    } catch (const std::exception& e) {
        return saveFailed(e);
    }
    try {
        changes_->ClearIfSaved(changesMark);
    } catch (const std::exception& e) {
        // The notes stay whole: the next start applies them again.
        TKLog::Add(options_.log, "Unable to update the change notes : " + FailureReason(e), llError);
    }
    TKLog::Add(options_.log, FormatText("DB saved : %d entries", written), llInfo);
    return true;
}

void TLibraryController::addUnrestoredLines(std::vector<LibraryLine>& lines, LogSink& log)
{
    if (unrestoredToRead_) {
        // Nothing of this session wrote the file yet: it is the one the restore began to read.
        unrestoredToRead_ = false;
        bool readOk = false;
        const std::string content = ReadLibraryFile(LibraryFilePath(), readOk);
        if (!readOk) {
            // It was kept aside before this save (see SaveDB): it is not lost.
            log.Add("Unable to read DB : " + LibraryFilePath(), llError);
            return;
        }
        for (const std::string_view line : SplitLibraryLineViews(content)) {
            LibraryLine entry;
            if (ParseLibraryLine(line, entry)) unrestored_.push_back(std::move(entry));
        }
    }
    // A song the tree holds now is written from the tree, from now on.
    std::unordered_set<std::string_view> inTree;
    inTree.reserve(lines.size());
    for (const LibraryLine& line : lines)
        inTree.insert(line.path);
    std::erase_if(unrestored_, [&](const LibraryLine& line) { return inTree.count(line.path) != 0; });
    inTree.clear();
    if (unrestored_.empty()) return;
    lines.insert(lines.end(), unrestored_.begin(), unrestored_.end());
    // One run of lines for each artist, and for each of its albums, as the tree's own lines
    // come: a start makes one node of each run.
    std::unordered_map<std::string_view, std::size_t> artistRank;
    std::map<std::pair<std::string_view, std::string_view>, std::size_t> albumRank;
    std::vector<std::pair<std::size_t, std::size_t>> rank(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t artist = artistRank.try_emplace(lines[i].artist, artistRank.size()).first->second;
        const std::size_t album =
            albumRank.try_emplace({lines[i].artist, lines[i].album}, albumRank.size()).first->second;
        rank[i] = {artist, album};
    }
    std::vector<std::size_t> order(lines.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
    std::vector<LibraryLine> grouped;
    grouped.reserve(lines.size());
    for (const std::size_t i : order)
        grouped.push_back(std::move(lines[i]));
    lines.swap(grouped);
}

void TLibraryController::SortTree(const std::function<void()>& betweenSlices)
{
    SortLibraryTree(tree_, fdb_, betweenSlices);
}

// --- Loading ----------------------------------------------------------------------------------

void TLibraryController::StopForClose()
{
    closing_ = true;
    if (stalledNotes_) stalledNotes_->Terminate();
    loadTimer_->stop();
    for (TWorkerDlg* dlg :
         {static_cast<TWorkerDlg*>(restoreDlg_.data()), static_cast<TWorkerDlg*>(loadFilesDlg_.data())})
        if (dlg != nullptr) dlg->StopForClose();
    if (loadLibDlg_) loadLibDlg_->StopForClose(kRefuseLaterLoads);
}

void TLibraryController::SetBusy(bool busy)
{
    busy_ += busy ? 1 : (busy_ > 0 ? -1 : 0);
}

void TLibraryController::LoadFiles(const std::vector<std::string>& paths)
{
    if (paths.empty()) return;
    loading_ = true;
    BusyScope busy(busy_);
    try {
        TKLog::Add(options_.log, FormatText("Files loader initialized. Files Count : %d", fdb_.Count()),
                   llInfo);
        // The scan compares what it finds with the library's files on its own copy of their
        // paths; for a large library that copy is taken in slices, as the window still answers.
        auto job =
            std::make_shared<TLoadFilesThd>(paths, CopyPathsInSlices(fdb_.Files(), TurnWithoutUserInput));
        const bool ok = LoadFilesDlg().Execute(job, options_.log, [this, job](bool done) {
            // A cancelled scan adds nothing: the library stays as it was before it. The dialog
            // is still modal, so the turns between slices take nothing but its own input,
            // paints and timers.
            if (done) {
                fdb_.Reserve(job->Found().size(), &job->Room());
                std::size_t inSlice = 0;
                for (const std::string& path : job->Found()) {
                    if (inSlice++ == kAddSlicePaths) {
                        inSlice = 1;
                        QCoreApplication::processEvents();
                    }
                    fdb_.Add(path);
                }
                FreeOnAThreadOfItsOwn(std::move(job->Found()));
            }
            TKLog::Add(options_.log,
                       FormatText("Files loaded. Files Count : %d. To be loaded into library : %d",
                                  fdb_.Count(), fdb_.PendingCount()),
                       llInfo);
        });
        // A noted song the scan did not reach is not the library's yet: its note stays. One it
        // looked at and did not queue (held already, under this name or another, or gone) is
        // owed nothing.
        std::vector<std::string> looked;
        std::vector<std::string> unread;
        for (const std::string& path : paths)
            if (changes_->Owes(path) && !fdb_.IsPending(path)) (ok ? looked : unread).push_back(path);
        changes_->Read(looked);
        logKeptNotes(unread);
        if (ok) LoadPendingAndSave();
        CheckErrors();
    } catch (...) {
        loading_ = false;
        throw;
    }
    loading_ = false;
}

bool TLibraryController::SaveDBBetweenTurns()
{
    BusyScope busy(busy_);
    return SaveDB(TurnWithoutUserInput);
}

std::vector<std::string> TLibraryController::CopyPathsBetweenTurns()
{
    BusyScope busy(busy_);
    return CopyPathsInSlices(fdb_.Files(), TurnWithoutUserInput);
}

std::vector<std::string> TLibraryController::CopyPathsBetweenTurns(const std::vector<int>& indexes)
{
    BusyScope busy(busy_);
    std::vector<std::string> copy;
    copy.reserve(indexes.size());
    for (const int index : indexes) {
        if (!copy.empty() && copy.size() % kCopySlicePaths == 0) TurnWithoutUserInput();
        copy.push_back(fdb_.GetPath(index));
    }
    return copy;
}

void TLibraryController::LoadPendingAndSave()
{
    if (fdb_.PendingCount() == 0) return;
    BusyScope busy(busy_);
    // Whether the load ended or was stopped, the tree holds the library as it was plus the
    // songs read: saving it loses nothing. The sort and the save go in slices: between them
    // the window paints and its timers run, while what the user does waits until the library
    // is saved, so no step of his changes the tree under them. A close asked meanwhile waits
    // too (the library is busy), and the save still ends.
    {
        // The load and the sort are one update: the view lays out 100,000 new rows once, sorted,
        // rather than once unsorted and again sorted.
        const LibraryTree::UpdateScope update(tree_);
        fdb_.LoadPending();
        // Freeing the load's results and closing its dialog, then dropping the artists' index
        // before the sort's first turn, would be one long stretch without this turn.
        TurnWithoutUserInput();
        SortTree(TurnWithoutUserInput);
    }
    SaveDB(TurnWithoutUserInput);
}

void ApplyLoadedSongs(TFDB& fdb, LibraryTree& tree, std::vector<LoadedSong>& songs, TKLog* log,
                      const std::function<void()>& betweenSlices, std::size_t sliceSongs)
{
    // The update stays open across the slices: the view resets once, when every song is in.
    const LibraryTree::UpdateScope update(tree);
    std::size_t inSlice = 0;
    std::string previousArtist;
    std::string previousAlbum;
    LibraryNode* artistNode = nullptr;
    LibraryNode* albumNode = nullptr;
    // A song read again where it is leaves its old node once its file has been read; one that
    // was not read keeps it, as it was.
    if (fdb.ReadingAgainCount() > 0) {
        std::vector<int> replaced;
        for (const LoadedSong& song : songs)
            if (song.opened && fdb.ReadingAgain(song.path)) replaced.push_back(fdb.IndexOf(song.path));
        std::sort(replaced.begin(), replaced.end());
        tree.DropSongNodes(replaced);
    }
    // Each slice takes its own songs out of Pending: clearing them all at the end would be the
    // longest stall of the whole apply.
    std::vector<std::string> processed;
    processed.reserve(betweenSlices && sliceSongs > 0 ? std::min(sliceSongs, songs.size()) : songs.size());
    for (LoadedSong& song : songs) {
        if (betweenSlices && sliceSongs > 0 && inSlice++ == sliceSongs) {
            inSlice = 1;
            fdb.ClearPending(processed);
            processed.clear();
            betweenSlices();
        }
        // The path moves on with the processed ones, so that its memory is freed with its slice
        // rather than with the whole list at the end.
        processed.push_back(std::move(song.path));
        const std::string& path = processed.back();
        if (song.failed) {
            if (!fdb.ReadingAgain(path)) fdb.Remove(path);
            continue;
        }
        if (!song.opened) continue;
        const SongTexts& t = song.texts;
        bool newArtist = false;
        if (artistNode == nullptr || t.artist != previousArtist || previousArtist.empty()) {
            artistNode = tree.FindOrAddNode(nullptr, t.artist);
            newArtist = true;
        }
        if (newArtist || albumNode == nullptr || t.album != previousAlbum || previousAlbum.empty())
            albumNode = tree.FindOrAddNode(artistNode, t.album);
        const int before = tree.Count();
        LibraryNode* node = tree.FindOrAddNode(albumNode, t.title);
        node->data = fdb.IndexOf(path);
        if (tree.Count() == before)
            TKLog::Add(log, "Collision at " + t.artist + " / " + t.album + " / " + t.title, llError);
        previousArtist = t.artist;
        previousAlbum = t.album;
    }
    fdb.ClearPending(processed);
}

std::vector<std::string> CopyPathsInSlices(const std::vector<std::string>& paths,
                                           const std::function<void()>& betweenSlices, std::size_t slicePaths)
{
    if (!betweenSlices || slicePaths == 0) return paths;
    std::vector<std::string> copy;
    copy.reserve(paths.size());
    while (copy.size() < paths.size()) {
        const std::size_t end = std::min(paths.size(), copy.size() + slicePaths);
        copy.insert(copy.end(), paths.begin() + static_cast<std::ptrdiff_t>(copy.size()),
                    paths.begin() + static_cast<std::ptrdiff_t>(end));
        if (copy.size() < paths.size()) betweenSlices();
    }
    return copy;
}

bool RunLibraryLoad(TFDB& fdb, LibraryTree& tree, TLoadLibDlg& dlg, TKLog* log,
                    std::unique_ptr<SongTagReader> reader, const std::function<void()>& betweenSlices,
                    LoadLeftUnread* leftUnread)
{
    auto job =
        std::make_shared<TLoadLibThd>(CopyPathsInSlices(fdb.Pending(), betweenSlices), std::move(reader));
    bool applied = false;
    std::vector<UnreadSong> unreadable;
    const auto noteUnreadable = [&](const std::vector<LoadedSong>& songs) {
        for (const LoadedSong& song : songs)
            // A song read only to take its texts again (KeepOnly) owes nothing.
            if (song.unreadable && !fdb.ReadingAsItIs(song.path))
                unreadable.push_back(UnreadSong{song.path, !fdb.ReadingAgain(song.path)});
    };
    const bool ok = dlg.Execute(job, log, [&](bool) {
        std::vector<LoadedSong> songs = job->TakeResults();
        noteUnreadable(songs);
        // The dialog is still modal here, so the turns between slices take nothing but its own
        // input, paints and timers; a close of the program waits for the dialog's end.
        ApplyLoadedSongs(fdb, tree, songs, log, [] { QCoreApplication::processEvents(); });
        applied = true;
        FreeOnAThreadOfItsOwn(std::move(songs));
    });
    if (!applied) {
        std::vector<LoadedSong> songs = job->TakeResults();
        noteUnreadable(songs);
        ApplyLoadedSongs(fdb, tree, songs, log);
    }
    if (leftUnread != nullptr) *leftUnread = LoadLeftUnread{{}, {}, unreadable};
    if (!ok) {
        // Paths the interrupted load did not read (the stalled one among them) leave the
        // library: they have no node, and reading them again would stop at the same file. A
        // song that was being read again stays as it was, under its node; one that nothing
        // changed (KeepOnly) owes nothing more.
        std::vector<std::string> unread;
        std::vector<std::string> kept;
        std::vector<std::string> asItIs;
        for (const std::string& path : fdb.Pending())
            (fdb.ReadingAsItIs(path) ? asItIs : fdb.ReadingAgain(path) ? kept : unread).push_back(path);
        fdb.ClearPending(asItIs);
        fdb.ClearPending(kept);
        fdb.RemoveList(unread);
        if (leftUnread != nullptr)
            *leftUnread = LoadLeftUnread{std::move(kept), std::move(unread), std::move(unreadable)};
    }
    return ok;
}

bool TLibraryController::runLoadLib(TFDB& fdb)
{
    // Busy while the songs are applied: a hand-over, whose timer may fire between the slices,
    // waits for the end.
    BusyScope busy(busy_);
    // The songs an earlier load that stopped left unread are read with this one (a song the
    // library no longer holds is skipped).
    for (const std::string& path : unreadAgain_)
        fdb.ReadAgain(path);
    unreadAgain_.clear();
    // The noted songs this load is to read.
    std::vector<std::string> noted;
    for (const UnreadSong& song : changes_->Unread())
        if (fdb.IsPending(song.path)) noted.push_back(song.path);
    auto reader = options_.readerFactory ? options_.readerFactory() : MakeAudioSongTagReader();
    LoadLeftUnread left;
    const bool ok = RunLibraryLoad(fdb, tree_, LoadLibDlg(), options_.log, std::move(reader),
                                   TurnWithoutUserInput, &left);
    // The notes of the songs it read go with the next save. A song it left unread keeps its
    // note: one read again stays under its old texts until a later load or the next start reads
    // it; a new one, which left the library, joins it at the next start.
    if (!noted.empty()) {
        std::unordered_set<std::string_view> unread(left.added.begin(), left.added.end());
        unread.insert(left.readAgain.begin(), left.readAgain.end());
        for (const UnreadSong& song : left.unreadable)
            unread.insert(song.path);
        std::erase_if(noted, [&](const std::string& path) { return unread.count(path) != 0; });
        changes_->Read(noted);
    }
    for (const std::string& path : left.readAgain)
        changes_->LeftUnread(path, false);
    // A file the system would not let be read is not read: a song the library holds keeps its
    // line, and the note of any song stays, as for a load that stopped before it.
    std::vector<std::string> keptUnreadable;
    for (const UnreadSong& song : left.unreadable)
        if (!song.isNew || changes_->Owes(song.path)) {
            changes_->LeftUnread(song.path, song.isNew);
            keptUnreadable.push_back(song.path);
        }
    std::vector<std::string> keptNew;
    for (const std::string& path : left.added)
        if (changes_->Owes(path)) keptNew.push_back(path);
    logKeptNotes(left.readAgain);
    logKeptNotes(keptNew);
    logKeptNotes(keptUnreadable);
    unreadAgain_ = std::move(left.readAgain);
    return ok;
}

// --- Drops and hand-over ----------------------------------------------------------------------

void TLibraryController::FilesDropped()
{
    std::vector<std::string> paths;
    paths.swap(dropList_);
    LoadFiles(paths);
}

void TLibraryController::CmdLineReceived(const std::vector<std::string>& parameters)
{
    if (parameters.empty()) return;
    cmdLineQueue_.push_back(parameters.front());
    if (!loadTimer_->isActive()) loadTimer_->start();
}

void TLibraryController::LoadTimerTimer()
{
    if (closing_ || cmdLineQueue_.empty() || loading_ || busy_ > 0) return;
    if (holdHandOvers_ && holdHandOvers_()) {
        if (!handOversHeld_)
            TKLog::Add(options_.log, "Items from external command line wait for the open window to close",
                       llInfo);
        handOversHeld_ = true;
        return;
    }
    handOversHeld_ = false;
    TKLog::Add(options_.log, "Adding items from external command line...", llInfo);
    std::vector<std::string> paths;
    paths.swap(cmdLineQueue_);
    LoadFiles(paths);
}

void TLibraryController::DropHandOvers()
{
    loadTimer_->stop();
    for (const std::string& path : cmdLineQueue_)
        TKLog::Add(options_.log, "Not added from external command line, the program is closing : " + path,
                   llError);
    cmdLineQueue_.clear();
}

// --- Status -----------------------------------------------------------------------------------

QString TLibraryController::StatusText() const
{
    auto* self = const_cast<TLibraryController*>(this);
    const std::string text = FormatText(
        "%d %s %d %s %d %s %d %s", tree_.CountAtLevel(kArtistLevel), self->Text("Artists").c_str(),
        tree_.CountAtLevel(kAlbumLevel), self->Text("Albums").c_str(), tree_.CountAtLevel(kSongLevel),
        self->Text("Songs").c_str(), fdb_.Count(), self->Text("Files").c_str());
    return QString::fromStdString(text);
}

void TLibraryController::UpdateStatus()
{
    emit statusChanged(StatusText());
}

} // namespace sv
