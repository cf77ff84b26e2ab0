// Summing the size and playing time of a list of audio files.
#include "app/tools/compute_stats_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/widget_utils.h"
#include "app/library/library_service_point.h"
#include "app/shared/program_functions.h"
#include "audio/audio_file_facade.h"
#include "common/klog.h"
#include "components/core/path_text.h"

#include "ui_compute_stats_dlg.h"

#include <QCloseEvent>
#include <QTimer>

#include <thread>

namespace sv {

namespace {
constexpr int kStartMs = 100;
constexpr int kPollMs = 50;
} // namespace

void TComputeStatsThd::Execute()
{
    totalDuration_ = 0;
    totalSize_ = 0;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        if (Terminated()) return;
        SetCurrentIndex(static_cast<int>(i));
        SetCurrentPath(paths_[i]);
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(paths_[i]));
        SafeOpenAudioFile(file, Log());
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
    : QDialog(parent), ui_(std::make_unique<Ui::TComputeStatsDlg>()), Tm(new QTimer(this)),
      pollTimer_(new QTimer(this))
{
    ui_->setupUi(this);
    Tm->setObjectName("Tm");
    Tm->setInterval(kStartMs);
    Tm->setSingleShot(true);
    connect(Tm, &QTimer::timeout, this, [this] { startWorker(); });
    pollTimer_->setInterval(kPollMs);
    connect(pollTimer_, &QTimer::timeout, this, [this] { poll(); });
    connect(ui_->cancel_btn, &QPushButton::clicked, this, [this] { cancel_btnClick(); });
}

TComputeStatsDlg::~TComputeStatsDlg()
{
    if (job_) job_->Terminate();
}

bool TComputeStatsDlg::Execute()
{
    if (Paths.empty()) return false;
    TotalDuration = 0;
    TotalSize = 0;
    ui_->pb->setValue(0);
    ui_->filename_lbl->clear();
    ui_->cancel_btn->setEnabled(true);
    closing_ = false;
    CentreOverShownOwner(this);
    Tm->start();
    return exec() == QDialog::Accepted;
}

void TComputeStatsDlg::startWorker()
{
    Tm->stop();
    job_ = std::make_shared<TComputeStatsThd>(Paths);
    TLibraryServicePoint* sp = ServicePoint();
    job_->Log().SetKeepVerbose(sp != nullptr && sp->Log() != nullptr && sp->Log()->Enabled());
    ui_->pb->setMaximum(job_->PathCount());
    std::thread([job = job_] { job->RunToEnd(); }).detach();
    pollTimer_->start();
}

void TComputeStatsDlg::cancel_btnClick()
{
    ui_->cancel_btn->setEnabled(false);
    if (job_) {
        job_->Terminate();
    } else {
        // Cancelled before the first tick: nothing runs, nothing to wait for.
        Tm->stop();
        closing_ = true;
        done(QDialog::Rejected);
    }
}

void TComputeStatsDlg::poll()
{
    if (!job_) return;
    ui_->pb->setValue(job_->CurrentIndex());
    ui_->filename_lbl->setText(QString::fromStdString(EscapeAmpersands(job_->CurrentPath())));
    if (job_->Finished()) {
        pollTimer_->stop();
        StatsDone();
    }
}

void TComputeStatsDlg::StatsDone()
{
    auto job = std::move(job_);
    job_.reset();
    TotalDuration = job->TotalDuration();
    TotalSize = job->TotalSize();
    if (TLibraryServicePoint* sp = ServicePoint()) {
        job->Log().ForwardTo(sp->Log());
        sp->CheckErrors();
    }
    closing_ = true;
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
    event->ignore();
    if (ui_->cancel_btn->isEnabled()) cancel_btnClick();
}

} // namespace sv
