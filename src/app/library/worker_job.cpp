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
    finished_ = true;
}

} // namespace sv
