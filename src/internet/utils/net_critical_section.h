// TNetCriticalSection: the internet suite's lock.
//
// Re-entrant like the critical sections the suite was written against: the thread holding it
// may enter again (the window machinery relies on this when an allocation registers ids under
// the pool lock it already holds).
#pragma once

#include <mutex>

namespace sv {

class TNetCriticalSection
{
public:
    TNetCriticalSection() = default;
    TNetCriticalSection(const TNetCriticalSection&) = delete;
    TNetCriticalSection& operator=(const TNetCriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

    // So that std::lock_guard / std::scoped_lock can hold it.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex mutex_;
};

} // namespace sv
