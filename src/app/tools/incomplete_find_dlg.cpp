// Finding files with empty tag fields.
#include "app/tools/incomplete_find_dlg.h"

#include "app/library/fdb.h"
#include "app/library/worker_runner.h"
#include "app/shared/beside_event_loop.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "audio/audio_file_facade.h"
#include "audio/tags/meta_tag.h"
#include "common/klog.h"
#include "components/core/path_text.h"
#include "components/visual/prompt_service.h"

#include "ui_incomplete_find_dlg.h"

#include <algorithm>
#include <unordered_set>

namespace sv {

namespace {

// Interval in milliseconds at which the worker runner updates the progress bar during a search.
constexpr int kIncompletePollMs = 50;
// Bit c of the criteria mask tests kFields[c], so bit 0 is artist and bit 6 is comments.
constexpr std::u16string_view kFields[kIncompleteCriteria] = {u"artist", u"title", u"album",   u"year",
                                                              u"genre",  u"track", u"comments"};

} // namespace

void TIncompleteFindThd::Execute()
{
    found_.clear();
    // A termination stops before the next file, and found_ keeps the matches so far.
    for (std::size_t i = 0; i < paths_.size() && !Terminated(); ++i) {
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(paths_[i]));
        // A file that fails to open is skipped and never counted as incomplete.
        SafeOpenAudioFile(file, Log());
        if (file.IsOpened()) {
            TAbstractAudioFile& reader = *file.Decoder();
            TMetaTag tag;
            tag.SetOptions(static_cast<std::uint8_t>(reader.TagsPresent()));
            tag.SetLines(&reader.Tags());
            // Criteria changed during the search count for the songs not yet tested.
            const std::uint32_t criteria = criteria_->load();
            // A file is listed once, at its first empty selected field; with mask 0b101 it is
            // listed when artist or album is empty.
            for (int c = 0; c < kIncompleteCriteria; ++c) {
                if ((criteria & (1u << c)) != 0 && tag.GetValue(kFields[c]).empty()) {
                    found_.push_back(paths_[i]);
                    break;
                }
            }
            // Progress moves only on files that opened.
            SetCurrentIndex(static_cast<int>(i));
        }
        // Each file is closed before the next one is opened.
        file.Close();
    }
    SetOk(true);
}

// criteria_ is shared with every search job, so ticking a box during a search reaches the worker
// through the atomic.
TIncompleteFindDlg::TIncompleteFindDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TIncompleteFindDlg>()),
      criteria_(std::make_shared<std::atomic<std::uint32_t>>(0)),
      runner_(new TWorkerRunner(this, kIncompletePollMs, TWorkerRunner::OnClose::Wait))
{
    ui_->setupUi(this);
    crit_lst = ui_->crit_lst;
    search_btn = ui_->search_btn;
    pb = ui_->pb;
    res_lst = ui_->res_lst;
    edit_btn = ui_->edit_btn;
    rem_btn = ui_->rem_btn;
    runner_->SetOnProgress([this](WorkerJob& job) { pb->setValue(job.CurrentIndex()); });
    // Every change of a check state rebuilds the mask at once.
    connect(crit_lst, &QListWidget::itemChanged, this, [this] { updateCriteria(); });
    connect(search_btn, &QPushButton::clicked, this, [this] { search_btnClick(); });
    connect(edit_btn, &QPushButton::clicked, this, [this] { edit_btnClick(); });
    connect(res_lst, &QTreeWidget::itemDoubleClicked, this, [this] { edit_btnClick(); });
    connect(rem_btn, &QPushButton::clicked, this, [this] { rem_btnClick(); });
}

TIncompleteFindDlg::~TIncompleteFindDlg() = default;

bool TIncompleteFindDlg::Running() const
{
    return runner_->Running();
}

void TIncompleteFindDlg::updateCriteria()
{
    std::uint32_t mask = 0;
    // Row i sets bit i; rows past kIncompleteCriteria are ignored.
    for (int i = 0; i < crit_lst->count() && i < kIncompleteCriteria; ++i)
        if (crit_lst->item(i)->checkState() == Qt::Checked) mask |= 1u << i;
    criteria_->store(mask);
}

bool TIncompleteFindDlg::Execute()
{
    if (Paths.empty()) return false;
    edit_btn->setEnabled(false);
    rem_btn->setEnabled(false);
    Changed = false;
    res_lst->clear();
    Found.clear();
    // Each opening starts with rows 0 to 2 checked, bits 0 to 2 of the mask: artist, title and
    // album.
    for (int i = 0; i < 3; ++i)
        crit_lst->item(i)->setCheckState(Qt::Checked);
    updateCriteria();
    pb->setValue(0);
    exec();
    Found.clear();
    // True only when the tag editor was asked for during this opening.
    return Changed;
}

void TIncompleteFindDlg::search_btnClick()
{
    if (Running() || Paths.empty()) return;
    updateCriteria();
    auto job = std::make_shared<TIncompleteFindThd>(Paths, criteria_);
    TLibraryServicePoint* sp = ServicePoint();
    search_btn->setEnabled(false);
    // The worker's index reaches at most PathCount - 1, the last file, so that is the bar's
    // maximum.
    pb->setMaximum(std::max(job->PathCount() - 1, 0));
    pb->setValue(0);
    // The finish callback holds the job, so SearchDone can still read its results.
    runner_->Start(job, sp != nullptr ? sp->Log() : nullptr, nullptr,
                   [this, job](bool) { SearchDone(*job); });
}

void TIncompleteFindDlg::SearchDone(const TIncompleteFindThd& job)
{
    TLibraryServicePoint* sp = ServicePoint();
    search_btn->setEnabled(true);
    // Found is a copy of the job's list; the result list and both buttons follow it.
    Found = job.Found();
    res_lst->clear();
    for (const std::string& path : Found)
        (new QTreeWidgetItem(res_lst))->setText(0, pathToQt(path));
    edit_btn->setEnabled(!Found.empty());
    rem_btn->setEnabled(!Found.empty());
    ShowMsgBox(this, sp != nullptr ? sp->Text("Done !") : "Done !", 0, 0);
    pb->setValue(0);
    if (sp != nullptr) sp->CheckErrors();
}

void TIncompleteFindDlg::edit_btnClick()
{
    if (Found.empty() || Running()) return;
    std::vector<std::string> files;
    for (int i = 0; i < res_lst->topLevelItemCount(); ++i)
        files.push_back(pathFromQt(res_lst->topLevelItem(i)->text(0)));
    if (files.empty()) return;
    // With no current row the editor starts at the first file.
    const int index = std::max(res_lst->indexOfTopLevelItem(res_lst->currentItem()), 0);
    if (OpenTagEditor) OpenTagEditor(files, index);
    // Marked changed even without an editor callback; the search then reruns so files that are now
    // complete leave the list.
    Changed = true;
    search_btnClick();
}

void TIncompleteFindDlg::rem_btnClick()
{
    if (Running()) return;
    // Taken before Found is cleared, so SongsLeft is called only when songs were removed.
    const bool removed = !Found.empty();
    // The found songs may be most of a large library: the library's renumbering and the tree's
    // walk go beside the event loop, which turns without user input meanwhile (the dialog is
    // modal, so a hand-over or a close waits).
    if (TLibraryServicePoint* sp = ServicePoint()) sp->FDB().RemoveList(Found, TurnWithoutUserInput);
    // The removed songs are no longer the library's: the editor must not open them.
    const std::unordered_set<std::string> removedPaths(Found.begin(), Found.end());
    // Paths keeps its order and only loses the removed paths, so later searches and the editor
    // skip them.
    std::vector<std::string> left;
    for (const std::string& path : Paths)
        if (removedPaths.count(path) == 0) left.push_back(path);
    Paths.swap(left);
    Found.clear();
    res_lst->clear();
    edit_btn->setEnabled(false);
    rem_btn->setEnabled(false);
    if (removed && SongsLeft) SongsLeft();
}

void TIncompleteFindDlg::reject()
{
    // A search that runs ends first: its result belongs to this opening.
    if (!runner_->LetsWindowClose()) return;
    QDialog::reject();
}

} // namespace sv
