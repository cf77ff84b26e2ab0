// The library's modal progress dialog and its three uses.
#include "app/library/worker_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/shared/program_functions.h"
#include "common/klog.h"
#include "components/visual/prompt_service.h"
#include "ui_worker_dlg.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <thread>

namespace sv {

namespace {
constexpr int kPollMs = 100; // display timer and start delay
}

TWorkerDlg::TWorkerDlg(QWidget* parent, const QString& caption, const QString& displayTimerName)
    : QDialog(parent), ui_(std::make_unique<Ui::WorkerDlg>())
{
    ui_->setupUi(this);
    setWindowTitle(caption);
    setModal(true);
    filename_lbl = ui_->filename_lbl;
    pb = ui_->pb;
    cancel_btn = ui_->cancel_btn;
    Tm = new QTimer(this);
    Tm->setObjectName("Tm");
    Tm->setInterval(kPollMs);
    Tm->setSingleShot(true);
    tmDisplay = new QTimer(this);
    tmDisplay->setObjectName(displayTimerName);
    tmDisplay->setInterval(kPollMs);
    errorPrompt_ = [](QWidget* owner, TKLog* log) { CheckErrors(log, owner); };
    // No exception may leave a Qt slot: one that escapes a step ends the run as failed.
    const auto guarded = [this](void (TWorkerDlg::*step)()) {
        return [this, step] {
            try {
                (this->*step)();
            } catch (const std::exception& e) {
                TKLog::Add(log_, std::string("Error : ") + e.what(), llError);
                if (job_) {
                    job_->Terminate();
                    ThreadDone(false);
                }
            }
        };
    };
    workerEnded_ = guarded(&TWorkerDlg::workerEnded);
    connect(Tm, &QTimer::timeout, this, guarded(&TWorkerDlg::TmTimer));
    connect(tmDisplay, &QTimer::timeout, this, guarded(&TWorkerDlg::tmDisplayTimer));
    connect(cancel_btn, &QPushButton::clicked, this, guarded(&TWorkerDlg::cancel_btnClick));
}

TWorkerDlg::~TWorkerDlg()
{
    // A worker still running when the dialog goes keeps its job alive and stops at its next file.
    if (job_) {
        job_->SetEndNotifier({});
        job_->SetLogTarget(nullptr);
        job_->Terminate();
    }
}

void TWorkerDlg::SetProgressVisible(bool visible)
{
    pb->setVisible(visible);
}

bool TWorkerDlg::RunJob(std::shared_ptr<WorkerJob> job, TKLog* log, int progressMaximum,
                        std::function<void(bool ok)> onDone)
{
    return run(std::move(job), log, progressMaximum, std::move(onDone), false);
}

bool TWorkerDlg::WatchJob(std::shared_ptr<WorkerJob> job, TKLog* log, int progressMaximum,
                          std::function<void(bool ok)> onDone)
{
    return run(std::move(job), log, progressMaximum, std::move(onDone), true);
}

bool TWorkerDlg::run(std::shared_ptr<WorkerJob> job, TKLog* log, int progressMaximum,
                     std::function<void(bool ok)> onDone, bool started)
{
    if (!job || job_ || (stoppedForClose_ && refuseLaterJobs_)) {
        // A worker that runs already stops: nobody would take what it makes.
        if (job && started) job->Terminate();
        return false;
    }
    job_ = std::move(job);
    log_ = log;
    job_->Log().SetKeepVerbose(log != nullptr && log->Enabled());
    job_->SetLogTarget(log);
    onDone_ = std::move(onDone);
    progressMaximum_ = progressMaximum;
    finished_ = false;
    stallCounter_ = 0;
    filename_lbl->clear();
    cancel_btn->setEnabled(true);
    pb->setValue(0);
    if (started && job_->Finished()) {
        ThreadDone(job_->Ok());
        onDone_ = nullptr;
        return result() == QDialog::Accepted;
    }
    if (started)
        watchWorker();
    else
        Tm->start();
    const int result = exec();
    onDone_ = nullptr;
    return result == QDialog::Accepted;
}

void TWorkerDlg::TmTimer()
{
    Tm->stop();
    if (!job_) return;
    watchWorker();
    std::thread([job = job_] { job->RunToEnd(); }).detach();
}

void TWorkerDlg::watchWorker()
{
    pb->setRange(0, std::max(progressMaximum_, 0));
    // The worker's end is posted to this thread as soon as it happens; the display timer only
    // shows progress (and still notices an end, should the posted call be lost).
    const auto postEnd = [this] {
        QMetaObject::invokeMethod(
            this, [this] { workerEnded_(); }, Qt::QueuedConnection);
    };
    job_->SetEndNotifier(postEnd);
    // A worker started earlier may have ended before the notifier was set.
    if (job_->Finished()) postEnd();
    tmDisplay->start();
}

void TWorkerDlg::showPath()
{
    const std::string path = job_->CurrentPath();
    filename_lbl->setText(pathToQt(fileNameOnly_ ? ExtractFileName(path) : path));
}

void TWorkerDlg::workerEnded()
{
    // A posted end may belong to a worker set aside earlier: only the current job's end counts.
    if (!job_ || !job_->Finished()) return;
    job_->ForwardLog(log_);
    ThreadDone(job_->Ok());
}

void TWorkerDlg::tmDisplayTimer()
{
    if (!job_) return;
    if (!job_->ForwardsItsOwnLog()) job_->ForwardLog(log_);
    if (job_->Finished()) {
        ThreadDone(job_->Ok());
        return;
    }
    const int index = job_->CurrentIndex();
    if (index == pb->value()) {
        stallCounter_ += tmDisplay->interval();
    } else {
        stallCounter_ = 0;
        pb->setValue(index);
    }
    showPath();
    if (stallLimitMs_ > 0 && stallCounter_ > stallLimitMs_) {
        // The worker may be blocked inside a read: it is asked to stop and left to end on its
        // own. It owns nothing but its job, so nothing it holds blocks the program.
        const std::string path = job_->CurrentPath();
        job_->Terminate();
        ThreadDone(false);
        TKLog::Add(log_, "Loading stopped because of corrupted file : " + path, llError);
        if (onStall_) onStall_(path);
    }
}

void TWorkerDlg::cancel_btnClick()
{
    cancel_btn->setEnabled(false);
    if (job_) job_->Terminate();
}

void TWorkerDlg::StopForClose(bool refuseLaterJobs)
{
    stoppedForClose_ = true;
    refuseLaterJobs_ = refuseLaterJobs;
    cancel_btn->setEnabled(false);
    if (job_) job_->Terminate();
}

void TWorkerDlg::ThreadDone(bool ok)
{
    tmDisplay->stop();
    std::shared_ptr<WorkerJob> job = std::move(job_);
    job_.reset();
    job->SetEndNotifier({});
    job->SetLogTarget(nullptr);
    job->ForwardLog(log_);
    if (onDone_) {
        try {
            onDone_(ok);
        } catch (const std::exception& e) {
            TKLog::Add(log_, std::string("Error : ") + e.what(), llError);
            ok = false;
        }
    }
    // A question now would hold the closing program until someone answers it; the log keeps
    // the errors.
    if (errorPrompt_ && !stoppedForClose_) errorPrompt_(this, log_);
    finished_ = true;
    done(ok ? QDialog::Accepted : QDialog::Rejected);
}

void TWorkerDlg::closeEvent(QCloseEvent* event)
{
    if (!finished_)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void TWorkerDlg::reject()
{
    if (finished_) QDialog::reject();
}

// --- The three dialogs ------------------------------------------------------------------------

TRestoreDlg::TRestoreDlg(QWidget* parent)
    : TWorkerDlg(parent, QStringLiteral("Restore Database"), "tmdisplay")
{
    setObjectName("TRestoreDlg");
}

bool TRestoreDlg::Execute(const std::shared_ptr<TRestoreThd>& job, TKLog* log,
                          std::function<void(bool)> onDone)
{
    if (!job || job->LineCount() == 0) return false;
    return RunJob(job, log, job->LineCount(), std::move(onDone));
}

bool TRestoreDlg::Watch(const std::shared_ptr<TRestoreThd>& job, TKLog* log, std::function<void(bool)> onDone)
{
    return WatchJob(job, log, job ? job->LineCount() : 0, std::move(onDone));
}

TLoadFilesDlg::TLoadFilesDlg(QWidget* parent)
    : TWorkerDlg(parent, QStringLiteral("Loading Files"), "tmDisplay")
{
    setObjectName("TLoadFilesDlg");
}

bool TLoadFilesDlg::Execute(const std::shared_ptr<TLoadFilesThd>& job, TKLog* log,
                            std::function<void(bool)> onDone)
{
    if (!job || job->PathCount() == 0) return false;
    SetProgressVisible(job->PathCount() > 1);
    return RunJob(job, log, job->PathCount() - 1, std::move(onDone));
}

TLoadLibDlg::TLoadLibDlg(QWidget* parent)
    : TWorkerDlg(parent, QStringLiteral("Loading Library..."), "tmDisplay")
{
    setObjectName("TLoadLibDlg");
    SetFileNameOnly(true);
    SetStallLimitMs(kStallLimitMs);
}

bool TLoadLibDlg::Execute(const std::shared_ptr<TLoadLibThd>& job, TKLog* log,
                          std::function<void(bool)> onDone)
{
    if (!job) return false;
    return RunJob(job, log, job->PathCount(), std::move(onDone));
}

} // namespace sv
