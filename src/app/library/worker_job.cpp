// Running a worker job to its end.
#include "app/library/worker_job.h"

#include <exception>

namespace sv {

void WorkerJob::RunToEnd() noexcept
{
    try {
        Execute();
    } catch (const std::exception& e) {
        ok_ = false;
        log_.Add(std::string("Worker stopped by an error : ") + e.what(), llError);
    } catch (...) {
        ok_ = false;
    }
    markEnded();
}

void WorkerJob::EndUnstarted(const std::string& reason) noexcept
{
    ok_ = false;
    try {
        log_.Add("Unable to start the worker : " + reason, llError);
    } catch (...) {
        // The job still ends: its failure is its outcome.
    }
    markEnded();
}

void WorkerJob::markEnded() noexcept
{
    finished_ = true;
    std::lock_guard lock(notifyMutex_);
    if (notify_) {
        try {
            notify_();
        } catch (...) {
            // The owner still sees the end at its next look.
        }
    }
}

} // namespace sv
