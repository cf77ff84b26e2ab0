// Finding files with the same audio data and deleting the extra copies.
#include "app/tools/duplicates_dlg.h"

#include "app/library/fdb.h"
#include "app/library/worker_runner.h"
#include "app/shared/beside_event_loop.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "audio/tags/ape_tag.h"
#include "common/klog.h"
#include "common/sha1_hash.h"
#include "components/core/exceptions.h"
#include "components/core/path_text.h"
#include "components/core/safe_file.h"
#include "components/visual/check_list_box.h"

#include "components/visual/prompt_service.h"
#include "ui_duplicates_dlg.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace sv {

namespace {
// Interval in milliseconds at which the worker runner calls the progress handler set in the
// constructor while a scan runs.
constexpr int kDuplicatesPollMs = 100;

// Closes a descriptor on every way out.
struct Fd
{
    // A negative value, as open returns on failure, means there is nothing to close.
    int fd;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Audio regions are compared in blocks of 1 MiB, so a region of 2.5 MiB takes three reads per
// file: 1 MiB, 1 MiB, then 0.5 MiB.
constexpr std::size_t kCompareBlock = 1 << 20; // bytes of each file compared at a time

// False when the file ends before n bytes were read at offset.
bool readFully(int fd, char* buffer, std::size_t n, std::int64_t offset)
{
    // Each read starts at offset + got, so a partial read resumes where it stopped; an interrupted
    // call is retried and any other error is raised as EOSError.
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r =
            ::pread(fd, buffer + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw EOSError(errno, std::strerror(errno));
        }
        // Zero bytes means the file ended before n bytes; the caller then treats the two files as
        // different.
        if (r == 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}
} // namespace

TDuplicatesThd::TDuplicatesThd(std::vector<std::string> paths) : paths_(std::move(paths)) {}

std::string TDuplicatesThd::HashFile(const std::string& path, std::vector<unsigned char>& buffer,
                                     LogSink& log)
{
    struct stat st
    {
    };
    // A missing path or a folder gets an empty digest, which Execute skips, rather than an error.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
    // Hashing starts at the audio start, so two files with different leading tags but the same
    // audio get the same digest.
    const std::int64_t audioStart = FileAudioStart(path);
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw EOSError(errno, std::strerror(errno));
    if (::fstat(file.fd, &st) != 0) throw EOSError(errno, std::strerror(errno));
    // Only files larger than one block are hashed; a file of 65536 bytes or less is logged and
    // skipped.
    if (st.st_size <= static_cast<off_t>(kDuplicateBlock)) {
        log.Add("File too small : " + path, llInfo);
        return {};
    }
    buffer.assign(kDuplicateBlock, 0); // a short read is completed with zeros, never old data
    std::size_t got = 0;
    while (got < kDuplicateBlock) {
        const ssize_t n = ::pread(file.fd, buffer.data() + got, kDuplicateBlock - got,
                                  static_cast<off_t>(audioStart) + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EOSError(errno, std::strerror(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    THash_sha1 hash;
    // The whole block is hashed even after a short read, so the zero fill is part of the digest.
    hash.Update(buffer.data(), kDuplicateBlock);
    return hash.GetDigestString();
}

void TDuplicatesThd::Execute()
{
    // work is a copy, so a termination can cut it without touching paths_; after the loop, work
    // and digests always have the same length.
    std::vector<std::string> work = paths_;
    std::vector<std::string> digests;
    digests.reserve(work.size());
    // One buffer is reused for every file, and HashFile refills it each time.
    std::vector<unsigned char> buffer(kDuplicateBlock);
    Log().Add("Starting duplicate search", llInfo);
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (Terminated()) {
            // Cuts the list at the first path not hashed, so the grouping below only sees paths
            // that have a digest entry.
            work.resize(i);
            break;
        }
        SetCurrentIndex(static_cast<int>(i));
        SetCurrentPath(work[i]);
        Log().Add("Hashing file : " + work[i], llVerbose);
        std::string digest;
        try {
            digest = HashFile(work[i], buffer, Log());
        } catch (const std::exception&) {
            digest.clear();
            Log().Add("Hashing failed : " + work[i], llError);
        }
        digests.push_back(std::move(digest));
    }
    Log().Add("Ending duplicate search", llInfo);
    // Groups in the order of their first path; each group's paths in library order.
    std::vector<bool> used(work.size(), false);
    // Each unused path with a digest gathers every later path with the same digest; digests [A, B,
    // A, empty, A] give the candidate {0, 2, 4}, while B alone is dropped.
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (used[i] || digests[i].empty()) continue;
        TDuplicate group{digests[i], {work[i]}};
        for (std::size_t j = i + 1; j < work.size(); ++j) {
            if (!used[j] && digests[j] == digests[i]) {
                used[j] = true;
                group.Paths.push_back(work[j]);
            }
        }
        // Candidates of one path are dropped; confirm may still split a candidate into several
        // groups or into none.
        if (group.Paths.size() >= 2) confirm(std::move(group), groups_);
    }
    // A candidate may split into groups that start after a later candidate's first path.
    std::unordered_map<std::string, std::size_t> order;
    // emplace keeps the first index of a path that is listed twice.
    for (std::size_t i = 0; i < work.size(); ++i)
        order.emplace(work[i], i);
    // stable_sort keeps confirm's order for groups whose first paths have the same index.
    std::stable_sort(groups_.begin(), groups_.end(), [&order](const TDuplicate& a, const TDuplicate& b) {
        return order[a.Paths.front()] < order[b.Paths.front()];
    });
    // Set to the path count so the progress bar reaches the maximum that scan_btnClick gave it.
    SetCurrentIndex(static_cast<int>(work.size()));
    SetOk(true);
}

void TDuplicatesThd::confirm(TDuplicate candidate, std::vector<TDuplicate>& confirmed)
{
    // Each round takes the first remaining path as reference; paths with the same audio join its
    // group and the others wait for the next round. For [p, q, r, s] where q and s match p, the
    // group is [p, q, s], and then [r] alone ends the loop.
    std::vector<std::string> remaining = std::move(candidate.Paths);
    while (remaining.size() >= 2 && !Terminated()) {
        TDuplicate group{candidate.Digest, {remaining.front()}};
        std::vector<std::string> others;
        for (std::size_t i = 1; i < remaining.size(); ++i) {
            const std::string& path = remaining[i];
            SetCurrentPath(path);
            bool same = false;
            try {
                // Each path is compared with the reference only; byte equality is transitive, so
                // every member of the group holds the same audio.
                same = SameAudio(group.Paths.front(), path);
            } catch (const std::exception&) {
                Log().Add("Comparing failed : " + path, llError);
                continue; // what cannot be compared is never offered for deletion
            }
            // A termination during or after the comparison returns without reporting this
            // candidate's group.
            if (Terminated()) return;
            if (same)
                group.Paths.push_back(path);
            else {
                Log().Add("Same start, different audio : " + group.Paths.front() + " / " + path, llVerbose);
                others.push_back(path);
            }
        }
        // A reference that matched nothing forms no group, but the paths that differed from it
        // still get their own rounds.
        if (group.Paths.size() >= 2) confirmed.push_back(std::move(group));
        remaining = std::move(others);
    }
}

std::pair<std::int64_t, std::int64_t> TDuplicatesThd::AudioRegion(const std::string& path)
{
    const std::int64_t start = FileAudioStart(path);
    TAPEV2Tag trailing;
    trailing.ReadFromFile(Utf8PathToWide(path));
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0) throw EOSError(errno, std::strerror(errno));
    // The audio ends where the tags behind it begin (an APEv2 tag, Lyrics3v2 blocks, appended
    // ID3v2 tags, an ID3v1 tag).
    const std::int64_t end = std::min<std::int64_t>(st.st_size, trailing.TrailingTagsStart());
    // The end is the earlier of the file size and the start of the trailing tags; max keeps the
    // region empty rather than negative when those tags begin before the audio start.
    return {start, std::max(start, end)};
}

bool TDuplicatesThd::SameAudio(const std::string& a, const std::string& b)
{
    const auto [startA, endA] = AudioRegion(a);
    const auto [startB, endB] = AudioRegion(b);
    // Regions of different lengths cannot hold the same bytes, so neither file is opened then.
    if (endA - startA != endB - startB) return false;
    Fd fileA{::open(a.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fileA.fd < 0) throw EOSError(errno, std::strerror(errno));
    Fd fileB{::open(b.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fileB.fd < 0) throw EOSError(errno, std::strerror(errno));
    std::vector<char> bufferA(kCompareBlock), bufferB(kCompareBlock);
    // Both files are read at the same offset inside their own regions, so audio behind leading
    // tags of different sizes still lines up.
    for (std::int64_t done = 0; done < endA - startA;) {
        // Checked before each block, so a long comparison stops soon after a termination.
        if (Terminated()) return false;
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kCompareBlock, endA - startA - done));
        if (!readFully(fileA.fd, bufferA.data(), n, startA + done) ||
            !readFully(fileB.fd, bufferB.data(), n, startB + done))
            return false; // the file shrank since its region was measured
        // The first block that differs ends the comparison.
        if (std::memcmp(bufferA.data(), bufferB.data(), n) != 0) return false;
        done += static_cast<std::int64_t>(n);
    }
    return true;
}

// OnClose::Wait makes closing wait for a running scan; reject relies on it through
// LetsWindowClose.
TDuplicatesDlg::TDuplicatesDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TDuplicatesDlg>()),
      runner_(new TWorkerRunner(this, kDuplicatesPollMs, TWorkerRunner::OnClose::Wait))
{
    // The public widget pointers are filled from the generated form right after setupUi creates
    // the widgets.
    ui_->setupUi(this);
    scan_btn = ui_->scan_btn;
    pb = ui_->pb;
    lst = ui_->lst;
    hint_lbl = ui_->hint_lbl;
    delete_btn = ui_->delete_btn;
    play_btn = ui_->play_btn;
    skip_btn = ui_->skip_btn;
    duppb = ui_->duppb;
    close_btn = ui_->close_btn;
    lst->SetItemHeight(13);
    // The scan bar follows the worker's current index, which Execute moves from 0 up to the path
    // count.
    runner_->SetOnProgress([this](WorkerJob& job) { pb->setValue(job.CurrentIndex()); });
    connect(scan_btn, &QPushButton::clicked, this, [this] { scan_btnClick(); });
    connect(delete_btn, &QPushButton::clicked, this, [this] { delete_btnClick(); });
    connect(play_btn, &QPushButton::clicked, this, [this] { play_btnClick(); });
    connect(skip_btn, &QPushButton::clicked, this, [this] { skip_btnClick(); });
    connect(close_btn, &QPushButton::clicked, this, [this] { reject(); });
    // Double-clicking a row keeps that file and deletes the rest of the shown group.
    lst->OnDblClick = [this](TVcCheckListBox*, int row) { lstDblClick(row); };
}

TDuplicatesDlg::~TDuplicatesDlg() = default;

bool TDuplicatesDlg::Running() const
{
    return runner_->Running();
}

// Falls back to the English text when no service point is available.
std::string TDuplicatesDlg::text(const char* english) const
{
    TLibraryServicePoint* sp = ServicePoint();
    return sp != nullptr ? sp->Text(english) : english;
}

void TDuplicatesDlg::setActionsEnabled(bool enabled)
{
    play_btn->setEnabled(enabled);
    skip_btn->setEnabled(enabled);
    delete_btn->setEnabled(enabled);
}

bool TDuplicatesDlg::Execute()
{
    // An empty list shows no dialog at all and answers false.
    if (Paths.empty()) return false;
    // groups_ is emptied before and after the modal loop, so no group from an earlier opening is
    // shown or kept.
    groups_.clear();
    pb->setValue(0);
    duppb->setValue(0);
    scan_btn->setEnabled(true);
    setActionsEnabled(false);
    lst->ClearItems();
    // True only when the dialog was accepted; the close button goes through reject.
    const bool ok = exec() == QDialog::Accepted;
    groups_.clear();
    return ok;
}

void TDuplicatesDlg::scan_btnClick()
{
    // A click while a scan runs is ignored.
    if (Running() || Paths.empty()) return;
    TLibraryServicePoint* sp = ServicePoint();
    scan_btn->setEnabled(false);
    auto job = std::make_shared<TDuplicatesThd>(Paths);
    pb->setMaximum(job->PathCount());
    pb->setValue(0);
    // The finish callback holds the job's shared pointer, so the job lives until ScanDone has
    // moved its groups out.
    runner_->Start(job, sp != nullptr ? sp->Log() : nullptr, nullptr, [this, job](bool) { ScanDone(*job); });
}

void TDuplicatesDlg::ScanDone(TDuplicatesThd& job)
{
    TLibraryServicePoint* sp = ServicePoint();
    scan_btn->setEnabled(true);
    // Moves the groups out of the job, whose vector is not read again.
    groups_.assign(std::make_move_iterator(job.Groups().begin()),
                   std::make_move_iterator(job.Groups().end()));
    if (!groups_.empty()) setActionsEnabled(true);
    pb->setValue(0);
    // At least 1, so an empty result still gives the bar a non-empty range.
    duppb->setMaximum(std::max<int>(1, static_cast<int>(groups_.size())));
    duppb->setValue(0);
    // Shows the first group at once, or "Done !" when the scan found none.
    ShowNextGroup();
    if (sp != nullptr) sp->CheckErrors();
}

void TDuplicatesDlg::ShowNextGroup()
{
    lst->ClearItems();
    if (!groups_.empty()) {
        for (const std::string& path : groups_.front().Paths)
            lst->AddItem(pathToQt(path));
        // duppb counts the groups shown so far, one step per group.
        duppb->setValue(duppb->value() + 1);
        // Popping after showing leaves groups_ holding only the groups not shown yet, which
        // PendingGroups reports.
        groups_.pop_front();
        return;
    }
    // With no group left the list stays empty and the actions stay disabled until the next scan.
    ShowMsgBox(this, text("Done !"), 0, 4);
    setActionsEnabled(false);
}

void TDuplicatesDlg::delete_btnClick()
{
    std::vector<std::string> rows;
    std::vector<bool> checked;
    int checkedCount = 0;
    // Paths and check states are read before any prompt or deletion, so the loop below works on
    // one snapshot.
    for (int i = 0; i < lst->Count(); ++i) {
        rows.push_back(pathFromQt(lst->ItemText(i)));
        checked.push_back(lst->Checked(i));
        checkedCount += checked.back() ? 1 : 0;
    }
    // The user is warned only when every row is checked; with no row checked nothing is deleted
    // and the next group is shown.
    if (checkedCount > 0 && checkedCount == lst->Count() &&
        WarnYesNo(this, text("All copies from this song will be deleted. Continue ?")) != kIdYes)
        return;
    TLibraryServicePoint* sp = ServicePoint();
    int deleted = 0;
    std::vector<std::string> gone;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!checked[i]) continue;
        const std::string& path = rows[i];
        // Two paths of one file (a link): deleting this one would take the kept copy with it.
        const bool keptElsewhere = std::any_of(rows.begin(), rows.end(), [&](const std::string& other) {
            // any_of passes a reference into rows, so its index comes from the pointer difference
            // and selects the matching check state.
            const std::size_t j = static_cast<std::size_t>(&other - rows.data());
            return !checked[j] && IsSameFile(path, other);
        });
        if (keptElsewhere) {
            if (sp != nullptr)
                TKLog::Add(sp->Log(), "Not deleted, same file as a kept copy : " + path, llInfo);
            continue;
        }
        // A failed unlink is logged and the path stays in Paths, so the song stays in the library.
        if (::unlink(path.c_str()) != 0) {
            if (sp != nullptr) TKLog::Add(sp->Log(), "Unable to delete : " + path, llError);
            continue;
        }
        if (sp != nullptr) {
            TKLog::Add(sp->Log(), "File deleted : " + path, llInfo);
            gone.push_back(path);
        }
        // Removes every occurrence of the path from Paths.
        Paths.erase(std::remove(Paths.begin(), Paths.end(), path), Paths.end());
        ++deleted;
    }
    // One removal for the group, its renumbering and the tree's walk beside the event loop: each
    // song removed alone would walk a large library's whole tree once on the window's thread.
    if (!gone.empty()) sp->FDB().RemoveList(gone, TurnWithoutUserInput);
    // The songs are gone from the disk: the library file and the status bar follow at once,
    // not at the next save.
    if (deleted > 0 && SongsDeleted) SongsDeleted();
    // Called after every click, including one that deleted nothing.
    if (sp != nullptr) sp->LoadPendingAndSave();
    // The next group is shown whatever happened to the deletions.
    ShowNextGroup();
}

void TDuplicatesDlg::lstDblClick(int row)
{
    // A row outside the list is ignored.
    if (row < 0 || row >= lst->Count()) return;
    // Checks every row but the double-clicked one, so delete_btnClick keeps exactly that file;
    // double-clicking row 1 of two checks only row 0.
    for (int i = 0; i < lst->Count(); ++i)
        lst->SetChecked(i, i != row);
    delete_btnClick();
}

void TDuplicatesDlg::play_btnClick()
{
    std::string list;
    // One path per line, each ending with a newline, in the list's order.
    for (int i = 0; i < lst->Count(); ++i)
        list += pathFromQt(lst->ItemText(i)) + "\n";
    std::string folder = DataFolder;
    // A slash is added only when missing; an empty DataFolder leaves the relative name
    // "duplicates.m3u".
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string playlist = folder + "duplicates.m3u";
    try {
        ReplaceFileContent(playlist, list);
    } catch (const std::exception& e) {
        if (TLibraryServicePoint* sp = ServicePoint())
            TKLog::Add(sp->Log(), "Unable to write " + playlist + " [" + e.what() + "]", llError);
        // A playlist that could not be written is logged and not opened.
        return;
    }
    // Opened through ShellOpen beside the event loop, so the window keeps answering meanwhile.
    OpenBesideEventLoop(ShellOpen, playlist);
}

void TDuplicatesDlg::skip_btnClick()
{
    ShowNextGroup();
}

void TDuplicatesDlg::reject()
{
    // The worker runs to its end first: its results would otherwise be lost unnoticed.
    if (!runner_->LetsWindowClose()) return;
    QDialog::reject();
}

} // namespace sv
