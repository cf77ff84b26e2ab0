// Summing the size and playing time of a list of audio files.
#include "app/tools/compute_stats_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/widget_utils.h"
#include "app/library/worker_runner.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "audio/audio_file_facade.h"
#include "common/klog.h"
#include "components/core/path_text.h"

#include "components/visual/prompt_service.h"
#include "ui_compute_stats_dlg.h"

#include <QCloseEvent>
#include <QTimer>

namespace sv {

namespace {
// This is the delay before the worker starts. While the start timer is still active, Cancel drops
// the run instead of waiting for it.
constexpr int kStatsStartMs = 100;
constexpr int kStatsPollMs = 50;
} // namespace

void TComputeStatsThd::Execute()
{
    // The totals are zeroed at each run, so a job run again does not add to old sums.
    totalDuration_ = 0;
    totalSize_ = 0;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        // Cancellation is checked before each file, so it takes effect between files and leaves
        // partial totals.
        if (Terminated()) return;
        SetCurrentIndex(static_cast<int>(i));
        SetCurrentPath(paths_[i]);
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(paths_[i]));
        SafeOpenAudioFile(file, Log());
        // A file that does not open adds neither its size nor its time.
        if (file.IsOpened()) {
            totalSize_ += WideFileSize(paths_[i]);
            totalDuration_ += AudioDurationSeconds(file);
        }
        file.Close();
    }
    SetCurrentIndex(static_cast<int>(paths_.size()));
    SetOk(true);
}

TComputeStatsDlg::TComputeStatsDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TComputeStatsDlg>()),
      runner_(new TWorkerRunner(this, kStatsPollMs, TWorkerRunner::OnClose::Wait))
{
    ui_->setupUi(this);
    runner_->SetStartDelayMs(kStatsStartMs);
    Tm = runner_->StartTimer();
    Tm->setObjectName("Tm");
    runner_->SetOnProgress([this](WorkerJob& job) {
        ui_->pb->setValue(job.CurrentIndex());
        ui_->filename_lbl->setText(pathToQt(EscapeAmpersands(job.CurrentPath())));
    });
    connect(ui_->cancel_btn, &QPushButton::clicked, this, [this] { cancel_btnClick(); });
}

TComputeStatsDlg::~TComputeStatsDlg() = default;

bool TComputeStatsDlg::Running() const
{
    return runner_->Running();
}

bool TComputeStatsDlg::Execute()
{
    if (Paths.empty()) return false;
    TotalDuration = 0;
    TotalSize = 0;
    ui_->pb->setValue(0);
    ui_->filename_lbl->clear();
    ui_->cancel_btn->setEnabled(true);
    // closing_ is cleared so that reject and closeEvent go through Cancel again for this run.
    closing_ = false;
    CentreOverShownOwner(this);
    auto job = std::make_shared<TComputeStatsThd>(Paths);
    ui_->pb->setMaximum(job->PathCount());
    TLibraryServicePoint* sp = ServicePoint();
    runner_->Start(job, sp != nullptr ? sp->Log() : nullptr, nullptr, [this, job](bool) { StatsDone(*job); });
    return exec() == QDialog::Accepted;
}

void TComputeStatsDlg::cancel_btnClick()
{
    // The disabled button also tells StatsDone that the run was cancelled, which makes its result
    // Rejected.
    ui_->cancel_btn->setEnabled(false);
    if (Tm->isActive()) {
        // Cancelled before the first tick: nothing runs, nothing to wait for.
        runner_->Abandon();
        closing_ = true;
        done(QDialog::Rejected);
    } else {
        // The worker stops before its next file; StatsDone then closes the dialog.
        runner_->Cancel();
    }
}

void TComputeStatsDlg::StatsDone(const TComputeStatsThd& job)
{
    TotalDuration = job.TotalDuration();
    TotalSize = job.TotalSize();
    if (TLibraryServicePoint* sp = ServicePoint()) sp->CheckErrors();
    closing_ = true;
    // The result is Accepted only when Cancel was never pressed; otherwise Execute returns false.
    done(ui_->cancel_btn->isEnabled() ? QDialog::Accepted : QDialog::Rejected);
}

void TComputeStatsDlg::reject()
{
    // Escape and the close box act as Cancel: the worker ends first, then the dialog.
    if (closing_) {
        QDialog::reject();
        return;
    }
    if (ui_->cancel_btn->isEnabled()) cancel_btnClick();
}

void TComputeStatsDlg::closeEvent(QCloseEvent* event)
{
    if (closing_) {
        QDialog::closeEvent(event);
        return;
    }
    // The close is refused until the worker has ended; StatsDone then sets closing_ and closes the
    // dialog.
    event->ignore();
    if (ui_->cancel_btn->isEnabled()) cancel_btnClick();
}

} // namespace sv
