// TWorkerRunner: runs one WorkerJob at a time for a window on the GUI thread. It starts the job's
// thread (at once or after a delay), hears of its end as soon as it happens (posted from the
// worker's thread) and polls it meanwhile for the window's progress, forwards the job's log
// lines, asks the job to stop on Cancel, holds the library's change notes for the run, and
// decides what the window's close does while the job runs. The window keeps only its own work:
// what it gives the job, what it shows on each poll, and what it does with the job's result.
#pragma once

#include "app/library/library_changes.h"
#include "app/library/worker_job.h"

#include <QObject>

#include <functional>
#include <memory>

class QTimer;

namespace sv {

class TKLog;

// Starts job->RunToEnd() on a thread of its own and lets it go: a worker blocked inside a read
// (a dead drive) owns nothing but its job, so the program may still close. Every worker thread
// of the program starts here. A thread that cannot start ends the job with its failure.
void StartWorkerThread(std::shared_ptr<WorkerJob> job);

class TWorkerRunner : public QObject
{
    Q_OBJECT

public:
    // What closing the window (Escape, the close box, the program's close) does while a job runs.
    enum class OnClose
    {
        Wait, // the window stays until the job has ended and its result is applied
        Drop, // the job is asked to stop and left to end on its own; its result goes nowhere
    };

    // pollMs: how often the window hears of the job's progress.
    TWorkerRunner(QObject* owner, int pollMs, OnClose onClose);
    ~TWorkerRunner() override;

    // The thread starts this long after Start (0: within Start), so that the window shows first.
    void SetStartDelayMs(int delayMs);
    // Called on each poll while the job runs, after its lines went to the log.
    void SetOnProgress(std::function<void(WorkerJob& job)> onProgress)
    {
        onProgress_ = std::move(onProgress);
    }

    // Runs job: its lines go to log (verbose ones too when the log is enabled), and changes
    // (none: no notes) holds its notes from now until its end. onEnd runs on this thread once
    // the job has ended (ok: its outcome), after its notes' run has ended and its last lines
    // went to the log, so that it may apply the result and save. False, running nothing,
    // while another job runs or after a close that refuses later jobs.
    bool Start(std::shared_ptr<WorkerJob> job, TKLog* log, std::shared_ptr<LibraryChanges> changes,
               std::function<void(bool ok)> onEnd);
    // The same for a job whose thread was started already. A job that has ended already ends
    // here at once, onEnd included.
    bool Watch(std::shared_ptr<WorkerJob> job, TKLog* log, std::function<void(bool ok)> onEnd);

    // Asks the job to stop between files; its end comes as usual.
    void Cancel();
    // The job is asked to stop and left to end on its own thread: onEnd never runs, and its
    // notes' run stays open (the library never took its changes: the notes are for the next
    // start).
    void Abandon();

    bool Running() const { return job_ != nullptr; }

    // Whether the window may close now (see OnClose).
    bool LetsWindowClose();
    // The program is closing: a running job is asked to stop (whatever OnClose says), and
    // with refuseLaterJobs every later Start is refused.
    void StopForClose(bool refuseLaterJobs = true);
    bool StoppedForClose() const { return stoppedForClose_; }

    QTimer* StartTimer() const { return startTimer_; }
    QTimer* PollTimer() const { return pollTimer_; }

private:
    bool begin(std::shared_ptr<WorkerJob> job, TKLog* log, std::shared_ptr<LibraryChanges> changes,
               std::function<void(bool)> onEnd, bool started);
    void startThread();
    void watch();
    void poll();
    void ended();
    void finish(bool ok);
    void letGo();
    // Runs a step of the GUI thread; an exception leaving it ends the run as failed.
    void guarded(void (TWorkerRunner::*step)());

    OnClose onClose_;
    QTimer* startTimer_;
    QTimer* pollTimer_;
    std::shared_ptr<WorkerJob> job_;
    TKLog* log_ = nullptr;
    LibraryChangesRun changesRun_;
    std::function<void(bool)> onEnd_;
    std::function<void(WorkerJob&)> onProgress_;
    bool failed_ = false; // a step of this thread failed during the run
    bool stoppedForClose_ = false;
    bool refuseLaterJobs_ = false;
};

} // namespace sv
