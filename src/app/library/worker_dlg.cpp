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

#include <algorithm>

namespace sv {

namespace {
// Serves as both the poll interval and the start delay: the worker thread starts 100 ms after
// exec, so the dialog shows before any work begins.
constexpr int kPollMs = 100; // display timer and start delay
}

// The runner is built with OnClose::Wait, so closing never abandons a running job. Only the stall
// watchdog lets one go.
TWorkerDlg::TWorkerDlg(QWidget* parent, const QString& caption, const QString& displayTimerName)
    : QDialog(parent), ui_(std::make_unique<Ui::WorkerDlg>()),
      runner_(new TWorkerRunner(this, kPollMs, TWorkerRunner::OnClose::Wait))
{
    ui_->setupUi(this);
    setWindowTitle(caption);
    setModal(true);
    filename_lbl = ui_->filename_lbl;
    pb = ui_->pb;
    cancel_btn = ui_->cancel_btn;
    runner_->SetStartDelayMs(kPollMs);
    // Both timers belong to the runner. The dialog names them, and only exposes them; the display
    // timer's name is chosen by each subclass.
    Tm = runner_->StartTimer();
    Tm->setObjectName("Tm");
    tmDisplay = runner_->PollTimer();
    tmDisplay->setObjectName(displayTimerName);
    runner_->SetOnProgress([this](WorkerJob& job) { showProgress(job); });
    errorPrompt_ = [](QWidget* owner, TKLog* log) { CheckErrors(log, owner); };
    connect(cancel_btn, &QPushButton::clicked, this, [this] { cancel_btnClick(); });
}

TWorkerDlg::~TWorkerDlg() = default;

void TWorkerDlg::SetProgressVisible(bool visible)
{
    pb->setVisible(visible);
}

bool TWorkerDlg::Running() const
{
    return runner_->Running();
}

bool TWorkerDlg::StoppedForClose() const
{
    return runner_->StoppedForClose();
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
    // A refused job leaves the dialog's state untouched.
    if (runner_->Running()) {
        // A worker that runs already stops: nobody would take what it makes.
        if (job && started) job->Terminate();
        return false;
    }
    log_ = log;
    onDone_ = std::move(onDone);
    // finished_ must be reset before the runner is called. Watch on a worker that has already
    // ended runs ThreadDone inside the call, and that sets it back to true.
    finished_ = false;
    stallCounter_ = 0;
    filename_lbl->clear();
    cancel_btn->setEnabled(true);
    pb->setValue(0);
    // A negative maximum is clamped to 0. A range of 0 to 0 makes QProgressBar show its busy
    // indicator.
    pb->setRange(0, std::max(progressMaximum, 0));
    const auto onEnd = [this](bool ok) { ThreadDone(ok); };
    const bool running = started ? runner_->Watch(std::move(job), log, onEnd)
                                 : runner_->Start(std::move(job), log, nullptr, onEnd);
    // The runner refused the job (null job, another one running, or a close that refuses later
    // jobs), so onDone is dropped and never called.
    if (!running) {
        onDone_ = nullptr;
        finished_ = true;
        return false;
    }
    // A worker ended already is taken at once, without the dialog.
    const int result = finished_ ? this->result() : exec();
    onDone_ = nullptr;
    return result == QDialog::Accepted;
}

void TWorkerDlg::showPath(const WorkerJob& job)
{
    const std::string path = job.CurrentPath();
    filename_lbl->setText(pathToQt(fileNameOnly_ ? ExtractFileName(path) : path));
}

void TWorkerDlg::showProgress(WorkerJob& job)
{
    const int index = job.CurrentIndex();
    // Each poll without progress adds one timer interval. At 100 ms and a limit of 20000, the
    // watchdog trips on the 201st unchanged poll, when the counter reaches 20100.
    if (index == pb->value()) {
        stallCounter_ += tmDisplay->interval();
    } else {
        stallCounter_ = 0;
        pb->setValue(index);
    }
    showPath(job);
    if (stallLimitMs_ > 0 && stallCounter_ > stallLimitMs_) {
        // The worker may be blocked inside a read: it is asked to stop and left to end on its
        // own. It owns nothing but its job, so nothing it holds blocks the program.
        const std::string path = job.CurrentPath();
        // The lines are forwarded before Abandon, because Abandon clears the job's log target.
        // Abandon also drops the runner's onEnd, so the dialog closes itself through
        // ThreadDone(false), and onDone still runs with false.
        job.ForwardLog(log_);
        runner_->Abandon();
        ThreadDone(false);
        TKLog::Add(log_, "Loading stopped because of corrupted file : " + path, llError);
        if (onStall_) onStall_(path);
    }
}

void TWorkerDlg::cancel_btnClick()
{
    // The button stays disabled, so repeated clicks do nothing. The worker's end still arrives
    // through the runner as usual.
    cancel_btn->setEnabled(false);
    runner_->Cancel();
}

void TWorkerDlg::StopForClose(bool refuseLaterJobs)
{
    cancel_btn->setEnabled(false);
    runner_->StopForClose(refuseLaterJobs);
}

void TWorkerDlg::ThreadDone(bool ok)
{
    // An exception from onDone is logged and turns the outcome into Rejected.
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
    if (errorPrompt_ && !runner_->StoppedForClose()) errorPrompt_(this, log_);
    finished_ = true;
    // done() stores the result and ends the exec loop started in run.
    done(ok ? QDialog::Accepted : QDialog::Rejected);
}

void TWorkerDlg::closeEvent(QCloseEvent* event)
{
    // The close box is ignored while a worker runs.
    if (!finished_)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void TWorkerDlg::reject()
{
    // Escape goes through reject and is ignored until the worker has ended.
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
    // A job with no lines returns false without showing the dialog.
    if (!job || job->LineCount() == 0) return false;
    return RunJob(job, log, job->LineCount(), std::move(onDone));
}

bool TRestoreDlg::Watch(const std::shared_ptr<TRestoreThd>& job, TKLog* log, std::function<void(bool)> onDone)
{
    // There is no zero-line check here, since a running worker may not have read any line yet.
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
    // The bar is hidden for a single path. Its maximum is PathCount()-1 because the index starts
    // at 0: three paths give a range of 0 to 2.
    SetProgressVisible(job->PathCount() > 1);
    return RunJob(job, log, job->PathCount() - 1, std::move(onDone));
}

TLoadLibDlg::TLoadLibDlg(QWidget* parent)
    : TWorkerDlg(parent, QStringLiteral("Loading Library..."), "tmDisplay")
{
    setObjectName("TLoadLibDlg");
    // The library load shows only file names and turns the stall watchdog on.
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
