// Running a worker job for a window.
#include "app/library/worker_runner.h"

#include "common/klog.h"

#include <QTimer>

#include <exception>
#include <string>
#include <thread>
#include <utility>

namespace sv {

void StartWorkerThread(std::shared_ptr<WorkerJob> job)
{
    try {
        std::thread([job] { job->RunToEnd(); }).detach();
    } catch (const std::exception& e) {
        // No thread (the system's limits): the job ends at once with its failure, so that its
        // owner, waiting for its end, sees it and its reason.
        job->EndUnstarted(e.what());
    }
}

TWorkerRunner::TWorkerRunner(QObject* owner, int pollMs, OnClose onClose)
    : QObject(owner), onClose_(onClose), startTimer_(new QTimer(this)), pollTimer_(new QTimer(this))
{
    startTimer_->setSingleShot(true);
    startTimer_->setInterval(0);
    pollTimer_->setInterval(pollMs);
    connect(startTimer_, &QTimer::timeout, this, [this] { guarded(&TWorkerRunner::startThread); });
    connect(pollTimer_, &QTimer::timeout, this, [this] { guarded(&TWorkerRunner::poll); });
}

TWorkerRunner::~TWorkerRunner()
{
    // A worker still running when its window goes keeps its job alive and stops at its next file.
    if (job_) Abandon();
}

void TWorkerRunner::SetStartDelayMs(int delayMs)
{
    startTimer_->setInterval(delayMs);
}

bool TWorkerRunner::Start(std::shared_ptr<WorkerJob> job, TKLog* log, std::shared_ptr<LibraryChanges> changes,
                          std::function<void(bool ok)> onEnd)
{
    return begin(std::move(job), log, std::move(changes), std::move(onEnd), false);
}

bool TWorkerRunner::Watch(std::shared_ptr<WorkerJob> job, TKLog* log, std::function<void(bool ok)> onEnd)
{
    return begin(std::move(job), log, nullptr, std::move(onEnd), true);
}

bool TWorkerRunner::begin(std::shared_ptr<WorkerJob> job, TKLog* log, std::shared_ptr<LibraryChanges> changes,
                          std::function<void(bool)> onEnd, bool started)
{
    if (!job || job_ || (stoppedForClose_ && refuseLaterJobs_)) {
        // A worker that runs already stops: nobody would take what it makes.
        if (job && started) job->Terminate();
        return false;
    }
    job_ = std::move(job);
    log_ = log;
    onEnd_ = std::move(onEnd);
    job_->Log().SetKeepVerbose(log != nullptr && log->Enabled());
    job_->SetLogTarget(log);
    failed_ = false;
    changesRun_ = LibraryChangesRun(std::move(changes));
    if (started)
        watch();
    else if (startTimer_->interval() > 0)
        startTimer_->start();
    else
        startThread();
    return true;
}

void TWorkerRunner::startThread()
{
    startTimer_->stop();
    if (!job_) return;
    watch();
    StartWorkerThread(job_);
}

void TWorkerRunner::watch()
{
    // The worker's end is posted to this thread as soon as it happens; the poll only shows
    // progress (and still notices an end, should the posted call be lost).
    const auto postEnd = [this] {
        QMetaObject::invokeMethod(
            this, [this] { guarded(&TWorkerRunner::ended); }, Qt::QueuedConnection);
    };
    job_->SetEndNotifier(postEnd);
    pollTimer_->start();
    // A worker started earlier may have ended before the notifier was set.
    if (job_->Finished()) ended();
}

void TWorkerRunner::poll()
{
    if (!job_) return;
    // The window may let the job go while it looks at it (a stalled worker).
    const std::shared_ptr<WorkerJob> job = job_;
    if (!job->ForwardsItsOwnLog()) job->ForwardLog(log_);
    if (job->Finished()) {
        finish(job->Ok());
        return;
    }
    if (onProgress_) onProgress_(*job);
}

void TWorkerRunner::ended()
{
    // A posted end may belong to a worker let go earlier: only the current job's end counts.
    if (!job_ || !job_->Finished()) return;
    finish(job_->Ok());
}

void TWorkerRunner::finish(bool ok)
{
    std::shared_ptr<WorkerJob> job = job_;
    letGo();
    ok = ok && !std::exchange(failed_, false);
    job->ForwardLog(log_);
    // The library takes the run's changes in onEnd and saves: the notes' hold ends before.
    changesRun_.End();
    std::function<void(bool)> onEnd = std::move(onEnd_);
    onEnd_ = nullptr;
    if (onEnd) onEnd(ok);
}

void TWorkerRunner::letGo()
{
    startTimer_->stop();
    pollTimer_->stop();
    if (!job_) return;
    std::shared_ptr<WorkerJob> job = std::move(job_);
    job_.reset();
    job->SetEndNotifier({});
    job->SetLogTarget(nullptr);
}

void TWorkerRunner::Cancel()
{
    if (job_) job_->Terminate();
}

void TWorkerRunner::Abandon()
{
    if (!job_) return;
    job_->Terminate();
    const bool started = !startTimer_->isActive();
    letGo();
    onEnd_ = nullptr;
    if (started)
        changesRun_.Keep();
    else
        changesRun_.End(); // it never ran: it changed nothing
}

bool TWorkerRunner::LetsWindowClose()
{
    if (!job_) return true;
    switch (onClose_) {
    case OnClose::Wait:
        return false;
    case OnClose::Drop:
        Abandon();
        return true;
    }
    return false;
}

void TWorkerRunner::StopForClose(bool refuseLaterJobs)
{
    stoppedForClose_ = true;
    refuseLaterJobs_ = refuseLaterJobs;
    Cancel();
}

void TWorkerRunner::guarded(void (TWorkerRunner::*step)())
{
    // No exception may leave a Qt slot. One that escapes a step asks the worker to stop, and
    // the run then ends as failed: the worker's result is read only once it has ended.
    try {
        (this->*step)();
    } catch (const std::exception& e) {
        TKLog::Add(log_, std::string("Error : ") + e.what(), llError);
        failed_ = true;
        Cancel();
    }
}

} // namespace sv
