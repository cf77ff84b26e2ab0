// The state a worker thread shares with the dialog that runs it. The worker fills only this
// object (its progress, its log lines, its result); the dialog polls it on the GUI thread and
// the caller applies the result there in one step. The dialog keeps the job through a
// shared_ptr, and so does the thread: a worker set aside while stalled keeps its own job alive
// and touches nothing else.
#pragma once

#include "app/desktop/log_sink.h"

#include <atomic>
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

    // Runs Execute and marks the job finished (the runner's thread body).
    void RunToEnd() noexcept;

protected:
    void SetCurrentIndex(int index) { currentIndex_ = index; }
    void SetCurrentPath(std::string path)
    {
        std::lock_guard lock(pathMutex_);
        currentPath_.swap(path);
    }
    void SetOk(bool ok) { ok_ = ok; }

private:
    std::atomic<bool> terminated_{false};
    std::atomic<int> currentIndex_{0};
    mutable std::mutex pathMutex_;
    std::string currentPath_;
    std::atomic<bool> ok_{false};
    std::atomic<bool> finished_{false};
    BufferedLogSink log_;
};

} // namespace sv
