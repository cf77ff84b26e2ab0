// The clock pool, clocks, clock threads and the thread timer.
#include "internet/window/net_thread_timer.h"

#include "internet/net_exceptions.h"
#include "internet/utils/net_critical_section.h"
#include "internet/utils/net_utils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace sv {

class TNetClockPool;

// The clock thread: sleeps for its interval, then posts the due timers' messages.
class TNetClockThread
{
public:
    explicit TNetClockThread(TNetClock* clock) : FClock(clock)
    {
        // Started in the body so the mutex, condition variable and atomics declared after FThread
        // are already constructed before Execute touches them.
        FThread = std::thread([this] { Execute(); });
    }

    // Freeing the thread terminates it, wakes it and waits for it to end.
    ~TNetClockThread()
    {
        // Set before the wake-up so that Execute breaks out. The thread takes only the list lock,
        // so joining while a caller holds the clock lock cannot deadlock.
        FTerminated.store(true);
        Signal();
        if (FThread.joinable()) FThread.join();
    }

    void SetInterval(std::uint32_t ms)
    {
        // Unsigned comparison: kNetClockInfinite stays infinite.
        FInterval.store(std::max(ms, kNetClockResolution));
        // A wake-up skips that round's pass, and the next wait then uses the new interval in full.
        Signal();
    }

    std::uint32_t Interval() const { return FInterval.load(); }
    bool Terminated() const { return FTerminated.load(); }
    bool Finished() const { return FFinished.load(); }

private:
    void Signal()
    {
        {
            std::lock_guard lock(FEventMutex);
            // Set under the mutex, so a wake-up sent before the thread starts waiting is kept;
            // several wake-ups before one wait merge into one.
            FSignalled = true;
        }
        FEvent.notify_one();
    }

    // True when woken, false when the interval ran out (the event resets itself when taken).
    bool Wait()
    {
        std::unique_lock lock(FEventMutex);
        const std::uint32_t interval = FInterval.load();
        if (interval == kNetClockInfinite)
            FEvent.wait(lock, [&] { return FSignalled; });
        else
            FEvent.wait_for(lock, std::chrono::milliseconds(interval), [&] { return FSignalled; });
        // On timeout the flag is still false; clearing it here makes the event reset itself.
        const bool signalled = FSignalled;
        FSignalled = false;
        return signalled;
    }

    void Execute();

    TNetClock* FClock;
    std::thread FThread;
    std::mutex FEventMutex;
    std::condition_variable FEvent;
    bool FSignalled = false;
    std::atomic<std::uint32_t> FInterval{kNetClockResolution};
    std::atomic<bool> FTerminated{false};
    // Set last in Execute, after the timer list is cleared; AddTimer replaces a thread it finds
    // finished.
    std::atomic<bool> FFinished{false};
};

class TNetClock
{
public:
    TNetClock() = default;
    ~TNetClock()
    {
        std::lock_guard lock(FLock);
        delete FThread;
        FThread = nullptr;
    }

    void AddTimer(TNetThreadTimer* timer)
    {
        std::lock_guard lock(FLock);
        if (FThread && FThread->Finished()) {
            delete FThread;
            FThread = nullptr;
        }
        {
            std::lock_guard list(FListLock);
            if (std::find(FTimers.begin(), FTimers.end(), timer) != FTimers.end())
                throw ENetTimerException("Timer already exists");
        }
        // Handle may create the owner's window, so it runs outside the list lock. The clock lock
        // is held throughout, which keeps another AddTimer out between the duplicate check and the
        // push.
        const netloop::WindowId target = timer->Owner()->Handle();
        if (!FThread) FThread = new TNetClockThread(this);
        {
            std::lock_guard list(FListLock);
            // The first post comes one interval after adding: with interval 1000, it comes at the
            // first pass at least 1000 ms later.
            timer->FLastPostTick = NetGetTickCount();
            timer->FMsgPending = false;
            timer->FTargetWindow.store(target);
            FTimers.push_back(timer);
        }
        // A clock parked by RemoveTimer under keep-alive waits forever; this brings back passes
        // every 100 ms.
        if (FThread->Interval() == kNetClockInfinite) FThread->SetInterval(kNetClockResolution);
    }

    void RemoveTimer(TNetThreadTimer* timer)
    {
        std::lock_guard lock(FLock);
        bool empty;
        {
            std::lock_guard list(FListLock);
            std::erase(FTimers, timer);
            empty = FTimers.empty();
        }
        if (!empty || !FThread) return;
        // Keep-alive parks the thread on an infinite wait; otherwise deleting the thread joins it.
        if (FKeepThreadAlive) {
            FThread->SetInterval(kNetClockInfinite);
        } else {
            delete FThread;
            FThread = nullptr;
        }
    }

    void TimerHandled(TNetThreadTimer* timer)
    {
        std::lock_guard list(FListLock);
        timer->FMsgPending = false;
        // The next interval counts from handling, not from posting: interval 1000 and a 300 ms
        // handler put the next post at least 1300 ms after the last.
        timer->FLastPostTick = NetGetTickCount();
    }

    void SetKeepThreadAlive(bool value)
    {
        std::lock_guard lock(FLock);
        FKeepThreadAlive = value;
    }
    bool KeepThreadAlive()
    {
        std::lock_guard lock(FLock);
        return FKeepThreadAlive;
    }
    bool HasThread()
    {
        std::lock_guard lock(FLock);
        return FThread != nullptr && !FThread->Finished();
    }

private:
    friend class TNetClockThread;

    // One pass of the clock thread over its timers.
    void Pass(const TNetClockThread& thread)
    {
        const netloop::MessageId message = NetThreadTimerMessage();
        const std::uint32_t now = NetGetTickCount();
        // Held for the whole pass, so AddTimer, RemoveTimer and TimerHandled wait until it ends.
        std::lock_guard list(FListLock);
        for (TNetThreadTimer* timer : FTimers) {
            if (thread.Terminated()) return;
            const netloop::WindowId target = timer->FTargetWindow.load();
            // A dead target is skipped until AddTimer sets a new one.
            if (target == kNetInvalidTarget) continue;
            if (timer->FMsgPending) {
                // Its message waits in the queue: it does not fall due again, and its interval
                // restarts when the message is handled.
                timer->FLastPostTick = now;
                continue;
            }
            // Works across a wrap: from 0xFFFFFF00 to 0x100, NetDiffTicks gives 0xFF + 0x100 =
            // 511.
            if (NetDiffTicks(timer->FLastPostTick, now) < timer->Interval()) continue;
            // Both parameters carry the id, and the window handler checks both.
            const netloop::PostStatus status = netloop::postMessage(
                target, message, timer->TimerId(), static_cast<std::int64_t>(timer->TimerId()));
            // Ok marks the message pending. A dead window marks the target invalid. A full queue
            // ends the pass, leaving this timer and later ones for the next pass. Any other status
            // leaves the timer unchanged for a retry.
            if (status == netloop::PostStatus::Ok) {
                timer->FLastPostTick = now;
                timer->FMsgPending = true;
            } else if (status == netloop::PostStatus::InvalidWindow) {
                timer->FTargetWindow.store(kNetInvalidTarget);
            } else if (status == netloop::PostStatus::QueueFull) {
                return;
            }
        }
    }

    void ClearTimers()
    {
        std::lock_guard list(FListLock);
        FTimers.clear();
    }

    TNetClockThread* FThread = nullptr;
    std::mutex FListLock; // the timer list's own lock (the clock thread holds only this one)
    std::vector<TNetThreadTimer*> FTimers;
    TNetCriticalSection FLock; // the clock lock, taken before the list lock
    bool FKeepThreadAlive = false;
};

void TNetClockThread::Execute()
{
    // A pass runs only when a wait times out; a wake-up just rechecks termination. Finished is set
    // only after the list is cleared.
    while (!Terminated()) {
        if (Wait()) {
            if (Terminated()) break;
        } else {
            FClock->Pass(*this);
        }
        std::this_thread::yield();
    }
    FTerminated.store(true);
    FClock->ClearTimers();
    FFinished.store(true);
}

class TNetClockPool
{
public:
    struct Entry
    {
        TNetClock* clock;
        // The number of thread timers holding this clock, at most FTimersPerClock.
        std::uint32_t count;
    };
    std::vector<Entry> FEntries;
    const std::uint32_t FTimersPerClock = kNetTimersPerClock;
    const std::uint32_t FResolution = kNetClockResolution;
};

namespace {

struct ClockUnit
{
    TNetCriticalSection poolLock;
    TNetClockPool* pool = nullptr;
    // 0 means registration failed, and the timer constructor refuses it.
    netloop::MessageId message = netloop::registerMessage("TESSARON_NET_THREAD_TIMER");
};

ClockUnit& clockUnit()
{
    static ClockUnit* unit = new ClockUnit; // outlives the timers of threads ending at exit
    return *unit;
}

TNetClock* GetClock()
{
    ClockUnit& u = clockUnit();
    std::lock_guard lock(u.poolLock);
    if (!u.pool) u.pool = new TNetClockPool;
    // The first clock with room is shared: with 1000 per clock, the 1001st timer gets a second
    // clock. Every thread timer takes one when constructed, whether enabled or not.
    for (auto& entry : u.pool->FEntries)
        if (entry.count < u.pool->FTimersPerClock) {
            ++entry.count;
            return entry.clock;
        }
    auto* clock = new TNetClock();
    u.pool->FEntries.push_back({clock, 1});
    return clock;
}

void ReleaseClock(TNetClock* clock)
{
    ClockUnit& u = clockUnit();
    std::lock_guard lock(u.poolLock);
    if (!u.pool) return;
    auto it = std::find_if(u.pool->FEntries.begin(), u.pool->FEntries.end(),
                           [&](const TNetClockPool::Entry& e) { return e.clock == clock; });
    if (it == u.pool->FEntries.end()) return;
    // A clock that keeps its thread alive stays with its last user counted.
    if (!(clock->KeepThreadAlive() && it->count == 1)) --it->count;
    // A keep-alive clock at count 1 stays at 1 and is never deleted here. Deleting a clock joins
    // its thread, and the pool goes with its last clock.
    if (it->count == 0) {
        delete it->clock;
        u.pool->FEntries.erase(it);
    }
    if (u.pool->FEntries.empty()) {
        delete u.pool;
        u.pool = nullptr;
    }
}

} // namespace

netloop::MessageId NetThreadTimerMessage()
{
    return clockUnit().message;
}

std::size_t NetClockPoolClockCount()
{
    ClockUnit& u = clockUnit();
    std::lock_guard lock(u.poolLock);
    return u.pool ? u.pool->FEntries.size() : 0;
}

bool NetClockHasThread(const TNetClock* clock)
{
    return clock && const_cast<TNetClock*>(clock)->HasThread();
}

TNetThreadTimer::TNetThreadTimer(TNetWndControl* AOwner) : TNetTimer(AOwner)
{
    // Checked before a clock is taken, so a failure leaves no count behind.
    if (clockUnit().message == 0) throw ENetTimerException("Unable to register the thread timer message");
    FClock = GetClock();
}

TNetThreadTimer::~TNetThreadTimer()
{
    FEnabled = false;
    if (FClock) {
        // Removal comes first because ReleaseClock may delete the clock.
        FClock->RemoveTimer(this);
        ReleaseClock(FClock);
        FClock = nullptr;
    }
}

void TNetThreadTimer::SetKeepThreadAlive(bool value)
{
    if (FClock) FClock->SetKeepThreadAlive(value);
}

netloop::WindowId TNetThreadTimer::TargetWindow() const
{
    return FTargetWindow.load();
}

void TNetThreadTimer::UpdateTimer()
{
    // Always removed first, so any change restarts the period. The timer is added again only when
    // enabled, with a non-zero interval and a handler. No window timer is used.
    FClock->RemoveTimer(this);
    if (FEnabled && Interval() != 0 && FOnTimer) {
        try {
            FClock->AddTimer(this);
        } catch (...) {
            // A failed add leaves the timer disabled and off the list.
            FEnabled = false;
            throw;
        }
    }
}

void TNetThreadTimer::Trigger()
{
    if (FEnabled && FOnTimer) FOnTimer(this);
    // Called even when disabled, so a pending message never blocks the timer.
    if (FClock) FClock->TimerHandled(this);
}

} // namespace sv
