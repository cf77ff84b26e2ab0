// The state a worker thread shares with the dialog that runs it. The worker fills only this
// object (its progress, its log lines, its result); the dialog polls its progress on the GUI
// thread, hears of its end through a posted call, and the caller applies the result there. The dialog keeps
// the job through a shared_ptr, and so does the thread: a worker set aside while stalled keeps its own job
// alive and touches nothing else.
#pragma once

#include "app/desktop/log_sink.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace sv {

class WorkerJob
{
public:
    virtual ~WorkerJob() = default;

    // Runs on the worker thread. Exceptions are caught by the runner (the job then fails).
    virtual void Execute() = 0;

    // Asks the worker to stop between files.
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

    int CurrentIndex() const { return currentIndex_; }
    // A whole copy of the path, consistent while the worker replaces it.
    std::string CurrentPath() const
    {
        std::lock_guard lock(pathMutex_);
        return currentPath_;
    }

    bool Ok() const { return ok_; }
    bool Finished() const { return finished_; }
    BufferedLogSink& Log() { return log_; }
    // Moves the lines kept so far into log. Forwards from two threads keep the lines in order.
    void ForwardLog(TKLog* log)
    {
        std::lock_guard lock(forwardMutex_);
        log_.ForwardTo(log);
    }
    // Whether the worker forwards its lines itself once it has a log target: its owner then
    // leaves them to it while it runs, and forwards only what is left at its end.
    virtual bool ForwardsItsOwnLog() const { return false; }
    // The log the worker may forward its lines to from its own thread (ForwardToLogTarget),
    // sparing its owner's thread that work; nullptr (the start): only the owner forwards. The
    // owner sets it once what it logs before the worker's lines is in the log, and clears it
    // before it lets go of the job (clearing waits for a forward under way).
    void SetLogTarget(TKLog* log)
    {
        std::lock_guard lock(forwardMutex_);
        logTarget_ = log;
    }

    // Runs Execute and marks the job finished (the runner's thread body).
    void RunToEnd() noexcept;
    // Ends a job whose thread could not start: it fails with reason in its log, and its end is
    // told as if it had run.
    void EndUnstarted(const std::string& reason) noexcept;

    // Called on the worker thread right after the job is marked finished, so that its owner
    // hears of the end at once instead of at its next look. Clearing it waits for a call under
    // way: once cleared, the notifier is never called again and may reference what it likes.
    void SetEndNotifier(std::function<void()> notify)
    {
        std::lock_guard lock(notifyMutex_);
        notify_ = std::move(notify);
    }

protected:
    void SetCurrentIndex(int index) { currentIndex_ = index; }
    void SetCurrentPath(std::string path)
    {
        std::lock_guard lock(pathMutex_);
        currentPath_.swap(path);
    }
    void SetOk(bool ok) { ok_ = ok; }
    // Forwards the lines kept so far to the log target, when there is one.
    void ForwardToLogTarget()
    {
        std::lock_guard lock(forwardMutex_);
        if (logTarget_ != nullptr) log_.ForwardTo(logTarget_);
    }

private:
    // Marks the job finished and tells its owner.
    void markEnded() noexcept;

    std::atomic<bool> terminated_{false};
    std::atomic<int> currentIndex_{0};
    mutable std::mutex pathMutex_;
    std::string currentPath_;
    std::atomic<bool> ok_{false};
    std::atomic<bool> finished_{false};
    BufferedLogSink log_;
    std::mutex forwardMutex_;
    TKLog* logTarget_ = nullptr;
    std::mutex notifyMutex_;
    std::function<void()> notify_;
};

} // namespace sv
