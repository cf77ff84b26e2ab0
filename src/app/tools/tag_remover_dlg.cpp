// Removing tag kinds from the library's files.
#include "app/tools/tag_remover_dlg.h"

#include "app/library/fdb.h"
#include "app/library/worker_runner.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "audio/audio_file_facade.h"
#include "common/klog.h"
#include "components/core/path_text.h"

#include "ui_tag_remover_dlg.h"

namespace sv {

namespace {
// How often, in milliseconds, the runner polls the worker to move the progress bar and to notice
// its end.
constexpr int kTagRemoverPollMs = 100;
// One bit per tag kind: the checked boxes are ORed into a mask, and the worker matches that mask
// against the kinds each file holds.
constexpr std::uint8_t kId3v1 = 1;
constexpr std::uint8_t kId3v2 = 2;
constexpr std::uint8_t kApeV2 = 4;
constexpr std::uint8_t kVorbis = 8;
} // namespace

TTagRemoveThd::TTagRemoveThd(std::vector<std::string> paths, std::uint8_t mask)
    : paths_(std::move(paths)), mask_(mask)
{
}

void TTagRemoveThd::Execute()
{
    // The index counts files begun: 0 before the first, then i + 1. With three paths the bar reads
    // 1, 2, 3 and so ends at PathCount(), its maximum.
    SetCurrentIndex(0);
    // Terminated() is checked only between files, so a file under way is always finished before
    // the loop stops.
    for (std::size_t i = 0; i < paths_.size() && !Terminated(); ++i) {
        const std::string& path = paths_[i];
        SetCurrentIndex(static_cast<int>(i) + 1);
        SetCurrentPath(path);
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(path));
        // A file that fails to open is only closed again: it is not noted in Changes and not
        // listed in changed_.
        SafeOpenAudioFile(file, Log());
        // Files without any of the kinds are left as they are: not rewritten, not re-read.
        if (file.IsOpened() && (file.Decoder()->TagsPresent() & mask_) != 0 &&
            NoteTagWriteOrLog(Changes.get(), path, Log())) {
            RemoveFileTags(&file, Log(), mask_);
            // A failure may come after other kinds were removed: the file is read again.
            changed_.push_back(path);
        }
        file.Close();
    }
    // Ok is set after the loop, whether it ran to the last path or stopped on Terminated().
    SetOk(true);
}

TTagRemoverDlg::TTagRemoverDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TTagRemoverDlg>()),
      runner_(new TWorkerRunner(this, kTagRemoverPollMs, TWorkerRunner::OnClose::Wait))
{
    ui_->setupUi(this);
    id3v1_chk = ui_->id3v1_chk;
    id3v2_chk = ui_->id3v2_chk;
    apev2_chk = ui_->apev2_chk;
    vorbis_chk = ui_->vorbis_chk;
    rem_btn = ui_->rem_btn;
    pb = ui_->pb;
    // Called on each poll of the runner; rem_btnClick sets the bar's maximum for each run.
    runner_->SetOnProgress([this](WorkerJob& job) { pb->setValue(job.CurrentIndex()); });
    connect(rem_btn, &QPushButton::clicked, this, [this] { rem_btnClick(); });
}

TTagRemoverDlg::~TTagRemoverDlg() = default;

bool TTagRemoverDlg::Running() const
{
    return runner_->Running();
}

bool TTagRemoverDlg::Execute()
{
    // An empty list returns false without showing the dialog or touching the settings.
    if (Paths.empty()) return false;
    id3v1_chk->setChecked(ReadSetting("Remove_TagsID3v1") == "1");
    id3v2_chk->setChecked(ReadSetting("Remove_TagsID3v2") == "1");
    apev2_chk->setChecked(ReadSetting("Remove_TagsAPEv2") == "1");
    vorbis_chk->setChecked(ReadSetting("Remove_TagsVorbis") == "1");
    pb->setValue(0);
    const bool ok = exec() == QDialog::Accepted;
    // The boxes are saved whichever way the dialog closed, so even a cancelled dialog keeps its
    // choice for next time.
    WriteSettingBool("Remove_TagsID3v1", id3v1_chk->isChecked());
    WriteSettingBool("Remove_TagsID3v2", id3v2_chk->isChecked());
    WriteSettingBool("Remove_TagsAPEv2", apev2_chk->isChecked());
    WriteSettingBool("Remove_TagsVorbis", vorbis_chk->isChecked());
    return ok;
}

void TTagRemoverDlg::setInputsEnabled(bool enabled)
{
    // The inputs are disabled while the worker runs, so the mask cannot change and a second run
    // cannot start.
    for (QWidget* w : std::initializer_list<QWidget*>{id3v1_chk, id3v2_chk, apev2_chk, vorbis_chk, rem_btn})
        w->setEnabled(enabled);
}

void TTagRemoverDlg::rem_btnClick()
{
    TLibraryServicePoint* sp = ServicePoint();
    // For example, ID3v1 and APEv2 checked give 1 | 4 = 5; no box checked gives 0, which starts
    // nothing.
    const std::uint8_t mask = static_cast<std::uint8_t>(
        (id3v1_chk->isChecked() ? kId3v1 : 0) | (id3v2_chk->isChecked() ? kId3v2 : 0) |
        (apev2_chk->isChecked() ? kApeV2 : 0) | (vorbis_chk->isChecked() ? kVorbis : 0));
    if (mask == 0) {
        ShowMsgBox(this, sp != nullptr ? sp->Text("Nothing to do !") : "Nothing to do !", 0, 1);
        return;
    }
    setInputsEnabled(false);
    // The job takes its own copy of Paths, so the caller's list may change while the job runs.
    auto job = std::make_shared<TTagRemoveThd>(Paths, mask);
    if (sp != nullptr) job->Changes = sp->Changes();
    pb->setMaximum(job->PathCount());
    pb->setValue(0);
    // The lambda holds the job's shared pointer, which keeps Changed() readable until RemoveDone
    // has run.
    runner_->Start(job, sp != nullptr ? sp->Log() : nullptr, job->Changes,
                   [this, job](bool) { RemoveDone(*job); });
}

void TTagRemoverDlg::RemoveDone(const TTagRemoveThd& job)
{
    TLibraryServicePoint* sp = ServicePoint();
    setInputsEnabled(true);
    if (sp != nullptr) {
        // Re-reading happens here, on the dialog's side and after the worker ended. The library is
        // saved only once every changed file is queued.
        for (const std::string& path : job.Changed())
            sp->FDB().Refresh(path);
        sp->LoadPendingAndSave();
    }
    pb->setValue(0);
    if (sp != nullptr) sp->CheckErrors();
    ShowMsgBox(this, sp != nullptr ? sp->Text("Done !") : "Done !", 0, 4);
}

// Escape and the window's close button both end up here.
void TTagRemoverDlg::reject()
{
    // The worker runs to its end: closing now would leave files half done unnoticed.
    if (!runner_->LetsWindowClose()) return;
    QDialog::reject();
}

} // namespace sv
