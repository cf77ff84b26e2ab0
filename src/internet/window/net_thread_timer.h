// TNetThreadTimer: timers served by a shared clock thread instead of window timers.
//
// A clock thread watches up to 1000 timers at a 100 ms resolution and, when one is due, posts
// the registered message "TESSARON_NET_THREAD_TIMER" to the owner's hidden window (WParam and
// LParam = the timer's id); the owner's window handler finds the timer by that id and calls
// Trigger in the owner's thread. A timer never has more than one message waiting.
#pragma once

#include "internet/window/net_wnd_control.h"

#include <atomic>
#include <cstdint>

namespace sv {

class TNetClock;

constexpr std::uint32_t kNetTimersPerClock = 1000;
constexpr std::uint32_t kNetClockResolution = 100;      // ms: the wait interval of every clock thread
constexpr std::uint32_t kNetClockInfinite = 0xFFFFFFFF; // a clock without timers sleeps until woken
constexpr netloop::WindowId kNetInvalidTarget = ~netloop::WindowId{0}; // the target window died

// The registered message id of thread-timer notifications.
netloop::MessageId NetThreadTimerMessage();

class TNetThreadTimer : public TNetTimer
{
public:
    explicit TNetThreadTimer(TNetWndControl* AOwner);
    ~TNetThreadTimer() override;

    void SetKeepThreadAlive(bool value);
    void UpdateTimer() override;
    void Trigger() override;

    // The window the clock posts to (kNetInvalidTarget once found dead); read under the clock's
    // list lock by the clock thread.
    netloop::WindowId TargetWindow() const;
    TNetClock* Clock() const { return FClock; }

private:
    friend class TNetClock;
    friend class TNetClockThread;

    bool FMsgPending = false;
    std::uint32_t FLastPostTick = 0;
    TNetClock* FClock = nullptr;
    std::atomic<netloop::WindowId> FTargetWindow{0};
};

// Clocks (and so clock threads) in the process's pool; for tests and diagnostics.
std::size_t NetClockPoolClockCount();
// Whether the clock has a running thread.
bool NetClockHasThread(const TNetClock* clock);

} // namespace sv
