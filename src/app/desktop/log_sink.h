// Where application code writes its log lines: straight into the program log, or into a
// buffer a worker owns and the GUI thread forwards. A worker that is abandoned (a stalled
// library load) therefore never writes to a log that may be gone.
#pragma once

#include "common/klog.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sv {

class LogSink
{
public:
    virtual ~LogSink() = default;
    virtual void Add(std::string_view message, std::int32_t level) = 0;
};

// Writes into a TKLog; nothing when the log is absent.
class TKLogSink : public LogSink
{
public:
    explicit TKLogSink(TKLog* log) : log_(log) {}
    void Add(std::string_view message, std::int32_t level) override { TKLog::Add(log_, message, level); }

private:
    TKLog* log_;
};

// Keeps the lines until the owner forwards them (any thread may add). Verbose lines are kept
// only when asked for, as the log would drop them anyway.
class BufferedLogSink : public LogSink
{
public:
    void SetKeepVerbose(bool keep) { keepVerbose_ = keep; }
    void Add(std::string_view message, std::int32_t level) override
    {
        if (level <= llVerbose && !keepVerbose_) return;
        // Capped already here: a worker may quote huge outside data many times before the
        // lines are forwarded.
        std::string capped = TKLog::CapMessage(message);
        std::lock_guard lock(mutex_);
        lines_.emplace_back(std::move(capped), level);
    }
    // Moves the lines kept so far into log, in the order they were added.
    void ForwardTo(TKLog* log)
    {
        std::vector<std::pair<std::string, std::int32_t>> lines;
        {
            std::lock_guard lock(mutex_);
            lines.swap(lines_);
        }
        for (const auto& [message, level] : lines)
            TKLog::Add(log, message, level);
    }

private:
    std::atomic<bool> keepVerbose_{true};
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::int32_t>> lines_;
};

} // namespace sv
