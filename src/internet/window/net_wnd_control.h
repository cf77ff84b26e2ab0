// The hidden-window component model of the internet suite, on netloop.
//
// Every asynchronous component (socket, HTTP client) is a TNetWndControl: it takes message ids
// on a hidden window of its thread and receives everything that happens to it as messages on
// that window. Windows are shared: one window serves the ids 1025..1124 (100 ids), and the
// components of one thread share that thread's windows, taking a new one when no window has
// enough free ids. TNetWndHandler is one such window with its id map; TNetWndHandlerPool keeps
// the windows of every thread. TNetTimer is a window timer owned by a control.
//
// Ownership in C++: a control owns the TNetTimer objects created on it (they are deleted with
// it unless deleted earlier). A control that uses PostRelease must live on the heap: the release
// message deletes it. Descendants that register ids of their own must call ReleaseOnDestroy()
// in their own destructor, because the base destructor can no longer reach their overrides.
#pragma once

#include "internet/netloop/netloop.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace sv {

class TNetWndControl;
class TNetWndHandlerList;
class TNetTimer;

// The message record every window procedure of the suite receives (id, WParam, LParam, Result).
using TNetMessage = netloop::Message;

constexpr const char* kNetWndClassName = "NetWndControlWindowClass";
constexpr std::uint16_t kNetWndMsgHandlersPerWindow = 100;                 // ids served by one hidden window
constexpr std::uint32_t kNetWndFirstMessageId = netloop::kUserMessage + 1; // 1025

using TNetBgExceptionEvent =
    std::function<void(TNetWndControl* Sender, const std::exception& E, bool& CanClose)>;
using TNetMessagePumpEvent = std::function<void(TNetWndControl* Sender)>;
using TNetNotifyEvent = std::function<void(TNetTimer* Sender)>;

// One hidden window and the map of the 100 ids it serves.
class TNetWndHandler
{
public:
    using TNetMsgMap = std::array<TNetWndControl*, kNetWndMsgHandlersPerWindow>;
    using ExceptionHook =
        std::function<void(TNetWndHandler* Sender, const std::exception& E, bool& CanClose)>;
    using MessageHook = std::function<void(TNetWndHandler* Sender, TNetMessage& Msg, bool& Handled)>;

    explicit TNetWndHandler(TNetWndHandlerList* ownerList);
    ~TNetWndHandler();
    TNetWndHandler(const TNetWndHandler&) = delete;
    TNetWndHandler& operator=(const TNetWndHandler&) = delete;

    // Takes the lowest free id for the control; raises "No more free message" when none is free.
    std::uint32_t RegisterMessage(TNetWndControl* control);
    // Frees the id (0: nothing), drops its queued messages and sets id to 0; destroys the window
    // when it was the last id in use.
    void UnregisterMessage(std::uint32_t& id);

    netloop::WindowId Handle() const { return FHandle; }
    std::uint32_t FirstId() const { return FMsgLow; }
    std::int32_t UsedCount() const { return FUsedCount; }
    TNetWndHandlerList* OwnerList() const { return FOwnerList; }

    ExceptionHook OnException; // both unset by the suite's own components
    MessageHook OnMessage;

private:
    friend class TNetWndControl;
    friend class TNetWndHandlerPool;

    void AllocateHWnd();
    void DeallocateHWnd();
    void WndProc(TNetMessage& msg);

    netloop::WindowId FHandle = 0;
    TNetMsgMap FMsgMap{};
    std::uint32_t FMsgLow = kNetWndFirstMessageId;
    std::int32_t FUsedCount = 0;
    TNetWndHandlerList* FOwnerList = nullptr;
};

// The handlers of one thread, in creation order.
class TNetWndHandlerList
{
public:
    explicit TNetWndHandlerList(std::uint32_t threadId) : ThreadId(threadId) {}
    std::vector<TNetWndHandler*> Items;
    const std::uint32_t ThreadId;
};

// Every thread's windows; one per process, created on first need.
class TNetWndHandlerPool
{
public:
    // A handler of the thread with at least count free ids (creating one when needed).
    // More than 100 ids fails the assertion "NET message IDs out of bounds!".
    TNetWndHandler* GetWndHandler(int count, std::uint32_t threadId);
    // Removes the handler from its thread's list (dropping an empty list) and frees it.
    void FreeWndHandler(TNetWndHandler*& handler);

    std::size_t ListCount() const { return FLists.size(); }

    ~TNetWndHandlerPool();

private:
    std::vector<TNetWndHandlerList*> FLists;
};

class TNetWndControl
{
public:
    TNetWndControl();
    virtual ~TNetWndControl();
    TNetWndControl(const TNetWndControl&) = delete;
    TNetWndControl& operator=(const TNetWndControl&) = delete;

    // The hidden window, allocated on first use.
    netloop::WindowId Handle();
    // The window without allocating one (0 while none).
    netloop::WindowId HandleAllocated() const { return FHandle; }
    std::uint32_t ThreadId() const { return FThreadId; }
    TNetWndHandler* WndHandler() const { return FWndHandler; }
    bool MultiThreaded() const { return FMultiThreaded; }
    const TNetBgExceptionEvent& OnBgException() const { return FOnBgException; }

    // The owner abort hook: the HTTP client points its socket's hook at its own AbortComponent.
    std::function<void(const std::exception& E)> OwnerAbort;

    virtual void ReleaseOnDestroy();
    virtual void SetMultiThreaded(bool value);
    virtual bool IsTerminated();
    virtual void SetTerminated(bool value);
    virtual void SetOnMessagePump(TNetMessagePumpEvent event);
    virtual void SetOnBgException(TNetBgExceptionEvent event);
    virtual void WndProc(TNetMessage& msg);
    virtual void HandleBgException(const std::exception& E, const std::string& method);
    virtual void FireBgException(const std::exception& E, bool& CanClose);
    virtual void HandleReleaseMessage();
    virtual void AllocateWindow();
    virtual void ReleaseWindow();
    virtual int MsgHandlersCount();
    virtual void AllocateMsgHandlers();
    virtual void FreeMsgHandlers();
    virtual void AbortComponent(const std::exception& E);
    virtual void PostRelease();
    virtual void ThreadAttach();
    virtual void ThreadDetach();
    virtual void RunMessageLoop();
    virtual bool PumpOneMessage();
    virtual void PumpMessages();
    virtual void DoMessagePump();

    std::uint32_t ReleaseMessageId() const { return FMsgRelease; }

protected:
    bool FReleasedOnDestroy = false;
    netloop::WindowId FHandle = 0;
    std::uint32_t FThreadId = 0;
    bool FTerminated = false;
    bool FMultiThreaded = false;
    TNetWndHandler* FWndHandler = nullptr;
    std::uint32_t FMsgRelease = 0;
    TNetBgExceptionEvent FOnBgException;
    TNetMessagePumpEvent FOnMessagePump;

private:
    friend class TNetTimer;
    void DestroyOwnedTimers();
    std::vector<TNetTimer*> FTimers; // owned, deleted with the control
};

// A window timer on its owner's hidden window.
class TNetTimer
{
public:
    explicit TNetTimer(TNetWndControl* AOwner);
    virtual ~TNetTimer();
    TNetTimer(const TNetTimer&) = delete;
    TNetTimer& operator=(const TNetTimer&) = delete;

    bool Enabled() const { return FEnabled; }
    std::uint32_t Interval() const { return FInterval.load(std::memory_order_relaxed); }
    const TNetNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetEnabled(bool value);
    void SetInterval(std::uint32_t value);
    void SetOnTimer(TNetNotifyEvent event);

    // Process-unique, never reused, never 0; the timer's messages carry it instead of an address.
    std::uint64_t TimerId() const { return FTimerId; }
    std::uint32_t StartTick() const { return FStartTick; }
    TNetWndControl* Owner() const { return FOwner; }

    virtual void UpdateTimer();
    virtual void Trigger();

    // The live timer with this id, or nullptr: how a timer message finds its timer. Only the
    // timer's own thread may use the pointer.
    static TNetTimer* FindTimer(std::uint64_t id);

protected:
    void CheckWindow() const;

    std::uint64_t FTimerId = 0;
    std::atomic<std::uint32_t> FInterval{1000}; // also read by the clock thread of thread timers
    bool FEnabled = true;
    TNetNotifyEvent FOnTimer;
    std::uint32_t FStartTick = 0;
    TNetWndControl* FOwner = nullptr;

private:
    friend class TNetWndControl;
};

// What happens to an exception that no hook took (per thread, 0 in every thread): 1 hands it to
// the GUI application's exception handler when one is installed, 2 writes it to standard error,
// any other value drops it.
void NetSetExceptionReportMode(std::uint8_t mode);
std::uint8_t NetExceptionReportMode();
void NetReportException(const std::exception& E);

// The process's hidden-window pool, created on first need.
TNetWndHandlerPool& NetWndHandlerPool();
// Hidden windows alive in the process; the window class counts as registered while above 0.
std::int32_t NetWndLiveWindowCount();
bool NetWndClassRegistered();

} // namespace sv
