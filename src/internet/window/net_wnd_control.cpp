// Hidden windows shared by the components of a thread, id allocation, dispatch, pumps, timers.
#include "internet/window/net_wnd_control.h"

#include "internet/net_exceptions.h"
#include "internet/utils/net_critical_section.h"
#include "internet/utils/net_utils.h"
#include "internet/window/net_thread_timer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace sv {
namespace {

// Unit-wide state. Leaked on purpose: threads that end during process exit still release their
// windows through it.
struct UnitState
{
    // Guards the pool, its handler lists and every handler's message map. The same thread takes it
    // again inside GetWndHandler, RegisterMessage and UnregisterMessage while AllocateWindow or
    // ReleaseWindow already holds it.
    TNetCriticalSection poolLock;
    TNetCriticalSection classLock; // window "class" registration and the live-window count
    TNetWndHandlerPool* pool = nullptr;
    // Live hidden windows; classRegistered is cleared when this returns to 0.
    std::int32_t windowCount = 0;
    bool classRegistered = false;

    std::mutex timersMutex;
    // Maps each id to its live timer. Window and thread timer messages carry the id and are
    // resolved here, so a message for a freed timer finds nothing.
    std::unordered_map<std::uint64_t, TNetTimer*> timers;
    // Pre-incremented, so the first id is 1 and 0 never names a timer.
    std::atomic<std::uint64_t> nextTimerId{0};
};

UnitState& unit()
{
    static UnitState* state = new UnitState;
    return *state;
}

// Once set, AllocateWindow refuses, and the last ReleaseWindow frees the pool.
std::atomic<bool> unitFinalized{false};

// Sets the finalized flag when the process's static objects are destroyed; frees the pool when
// no thread holds windows any more.
struct UnitGuard
{
    UnitGuard() { unit(); }
    // The pool is freed here only when no thread holds a handler list; otherwise the last
    // ReleaseWindow after finalization frees it.
    ~UnitGuard()
    {
        UnitState& u = unit();
        std::lock_guard lock(u.poolLock);
        if (u.pool && u.pool->ListCount() == 0) {
            delete u.pool;
            u.pool = nullptr;
        }
        unitFinalized.store(true);
    }
} unitGuard;

// Per thread: 1 sends exceptions to the GUI handler, 2 prints them to stderr, and anything else (0
// by default) drops them.
thread_local std::uint8_t exceptionReportMode = 0;

} // namespace

// ---- exception report --------------------------------------------------------------------------

void NetSetExceptionReportMode(std::uint8_t mode)
{
    exceptionReportMode = mode;
}
std::uint8_t NetExceptionReportMode()
{
    return exceptionReportMode;
}

void NetReportException(const std::exception& E)
{
    switch (exceptionReportMode) {
    case 1:
        netloop::guiHandleException(E);
        break;
    case 2:
        std::fprintf(stderr, "%s\n", E.what());
        break;
    default:
        break;
    }
}

TNetWndHandlerPool& NetWndHandlerPool()
{
    UnitState& u = unit();
    std::lock_guard lock(u.poolLock);
    if (!u.pool) u.pool = new TNetWndHandlerPool;
    return *u.pool;
}

std::int32_t NetWndLiveWindowCount()
{
    UnitState& u = unit();
    std::lock_guard lock(u.classLock);
    return u.windowCount;
}

bool NetWndClassRegistered()
{
    UnitState& u = unit();
    std::lock_guard lock(u.classLock);
    return u.classRegistered;
}

// ---- TNetWndHandler ----------------------------------------------------------------------------

TNetWndHandler::TNetWndHandler(TNetWndHandlerList* ownerList) : FOwnerList(ownerList) {}

TNetWndHandler::~TNetWndHandler()
{
    DeallocateHWnd();
}

void TNetWndHandler::AllocateHWnd()
{
    if (FHandle != 0) return;
    UnitState& u = unit();
    std::lock_guard lock(u.classLock);
    // Set before creating so that a failure can undo it; it is cleared only when no other window
    // exists.
    u.classRegistered = true; // the class is a flag here: it exists while windows do
    try {
        FHandle = netloop::createWindow([this](netloop::Message& msg) { WndProc(msg); });
    } catch (const std::exception& e) {
        if (u.windowCount == 0) u.classRegistered = false;
        throw ENetException(std::string("Unable to create TNetWndControl hidden window.  Error: ") +
                            e.what());
    }
    // Counted only after a successful create, so a failure leaves the count as it was.
    ++u.windowCount;
}

void TNetWndHandler::DeallocateHWnd()
{
    if (FHandle == 0) return;
    FMsgMap.fill(nullptr);
    netloop::destroyWindow(FHandle); // drops every message still queued for it
    FHandle = 0;
    UnitState& u = unit();
    std::lock_guard lock(u.classLock);
    // Clamped so that an extra release cannot drive the count below 0.
    if (--u.windowCount <= 0) {
        u.windowCount = 0;
        u.classRegistered = false;
    }
}

std::uint32_t TNetWndHandler::RegisterMessage(TNetWndControl* control)
{
    std::lock_guard lock(unit().poolLock);
    // FMsgLow must be 1024 or above before any id is handed out.
    if (FMsgLow < 1024) throw ENetException("MsgLow not defined");
    if (FUsedCount >= kNetWndMsgHandlersPerWindow) throw ENetException("No more free message");
    auto it = std::find(FMsgMap.begin(), FMsgMap.end(), nullptr);
    if (it == FMsgMap.end()) throw ENetException("No more free message");
    *it = control;
    ++FUsedCount;
    // An id is FMsgLow plus the first free slot: with FMsgLow 2048 and slots 0 and 1 taken, the
    // next control gets 2050. Freed slots are reused.
    return FMsgLow + static_cast<std::uint32_t>(it - FMsgMap.begin());
}

void TNetWndHandler::UnregisterMessage(std::uint32_t& id)
{
    // 0 means no id, so a second call after the reset below does nothing.
    if (id == 0) return;
    std::lock_guard lock(unit().poolLock);
    if (FMsgLow < 1024) throw ENetException("MsgLow not defined");
    // Valid ids run from FMsgLow to FMsgLow + kNetWndMsgHandlersPerWindow - 1.
    if (id < FMsgLow || id > FMsgLow + kNetWndMsgHandlersPerWindow - 1)
        throw ENetException("Msg value out of bound");
    TNetWndControl*& entry = FMsgMap[id - FMsgLow];
    if (entry == nullptr) throw ENetException("Msg not registered");
    entry = nullptr;
    --FUsedCount;
    // Drops the messages already queued for the id, so a control that later takes the same slot
    // gets none of them.
    if (FHandle != 0) netloop::removeMessages(FHandle, id);
    id = 0;
    // When the last id is gone the window is destroyed; the handler object stays until
    // FreeWndHandler.
    if (FUsedCount <= 0) DeallocateHWnd();
}

void TNetWndHandler::WndProc(TNetMessage& msg)
{
    try {
        // Control ids are tried first, then OnMessage, then the two timer messages; anything left
        // gets result 0.
        if (msg.id >= FMsgLow && msg.id < FMsgLow + kNetWndMsgHandlersPerWindow) {
            if (TNetWndControl* control = FMsgMap[msg.id - FMsgLow]) {
                control->WndProc(msg);
                return;
            }
        }
        if (OnMessage) {
            bool handled = false;
            OnMessage(this, msg, handled);
            if (handled) return;
        }
        // Timer messages carry the timer's id, never its address: a timer freed in between is
        // simply not found (where probing the address for readability could hit reused memory).
        if (msg.id == netloop::kTimerMessage) {
            TNetTimer* timer = TNetTimer::FindTimer(msg.wParam);
            // Thread timers are skipped here, and the owner's window must be the one the message
            // arrived on.
            if (timer && !dynamic_cast<TNetThreadTimer*>(timer) && timer->Owner() &&
                timer->Owner()->HandleAllocated() == msg.window)
                timer->Trigger();
            return;
        }
        if (msg.id == NetThreadTimerMessage()) {
            auto* timer = dynamic_cast<TNetThreadTimer*>(TNetTimer::FindTimer(msg.wParam));
            // lParam must repeat the id and the clock's target window must match, so a stale
            // message from an earlier window is ignored.
            if (timer && timer->TimerId() == static_cast<std::uint64_t>(msg.lParam) &&
                timer->TargetWindow() == msg.window)
                timer->Trigger();
            return;
        }
        msg.result = 0; // the default procedure: nothing to do for a hidden window
    } catch (const std::exception& e) {
        if (OnException) {
            bool canClose = true;
            OnException(this, e, canClose);
        } else {
            NetReportException(e);
        }
    }
}

// ---- TNetWndHandlerPool ------------------------------------------------------------------------

TNetWndHandlerPool::~TNetWndHandlerPool()
{
    // Deleting each handler also destroys its window.
    for (TNetWndHandlerList* list : FLists) {
        for (TNetWndHandler* handler : list->Items)
            delete handler;
        delete list;
    }
}

TNetWndHandler* TNetWndHandlerPool::GetWndHandler(int count, std::uint32_t threadId)
{
    // A control that needs more ids than one window holds can never be served.
    if (count > kNetWndMsgHandlersPerWindow) throw ENetAssertionFailed("NET message IDs out of bounds!");
    std::lock_guard lock(unit().poolLock);
    TNetWndHandlerList* list = nullptr;
    // Searched from the newest list. Each thread has its own list, so handlers and their windows
    // are never shared between threads.
    for (auto it = FLists.rbegin(); it != FLists.rend(); ++it)
        if ((*it)->ThreadId == threadId) {
            list = *it;
            break;
        }
    if (!list) {
        list = new TNetWndHandlerList(threadId);
        FLists.push_back(list);
    }
    // The first handler with count free ids is reused. A new handler starts without a window until
    // AllocateHWnd.
    for (TNetWndHandler* handler : list->Items)
        if (kNetWndMsgHandlersPerWindow - handler->FUsedCount >= count) return handler;
    auto* handler = new TNetWndHandler(list);
    list->Items.push_back(handler);
    return handler;
}

void TNetWndHandlerPool::FreeWndHandler(TNetWndHandler*& handler)
{
    if (!handler) return;
    std::lock_guard lock(unit().poolLock);
    TNetWndHandlerList* list = handler->FOwnerList;
    if (list) {
        std::erase(list->Items, handler);
        // A thread's list goes away with its last handler.
        if (list->Items.empty()) {
            std::erase(FLists, list);
            delete list;
        }
    }
    delete handler;
    // Nulled through the reference so that the caller's pointer does not dangle.
    handler = nullptr;
}

// ---- TNetWndControl ----------------------------------------------------------------------------

TNetWndControl::TNetWndControl()
{
    // Makes sure the shared pool exists; the window itself is created lazily by Handle.
    NetWndHandlerPool();
    FTerminated = false;
}

TNetWndControl::~TNetWndControl()
{
    // Timers go first, while the window still exists, so that their window timers are killed
    // rather than left ticking on a window other components share.
    DestroyOwnedTimers();
    ReleaseOnDestroy();
}

void TNetWndControl::DestroyOwnedTimers()
{
    while (!FTimers.empty())
        delete FTimers.back(); // each timer removes itself from the list
}

netloop::WindowId TNetWndControl::Handle()
{
    // The first call binds the control to the window of whichever thread makes it.
    if (FHandle == 0) AllocateWindow();
    return FHandle;
}

void TNetWndControl::ReleaseOnDestroy()
{
    if (FReleasedOnDestroy) return;
    // Set first, so the window is released at most once.
    FReleasedOnDestroy = true;
    ReleaseWindow();
}

void TNetWndControl::SetMultiThreaded(bool value)
{
    FMultiThreaded = value;
}

bool TNetWndControl::IsTerminated()
{
    return FTerminated || netloop::guiIsTerminating();
}

void TNetWndControl::SetTerminated(bool value)
{
    FTerminated = value;
}

void TNetWndControl::SetOnMessagePump(TNetMessagePumpEvent event)
{
    FOnMessagePump = std::move(event);
}

void TNetWndControl::SetOnBgException(TNetBgExceptionEvent event)
{
    FOnBgException = std::move(event);
}

void TNetWndControl::WndProc(TNetMessage& msg)
{
    try {
        // A posted release message destroys the control, so nothing may follow it here.
        if (msg.id == FMsgRelease)
            HandleReleaseMessage();
        else
            msg.result = 0;
    } catch (const std::exception& e) {
        HandleBgException(e, "TNetWndControl.WndProc");
    }
}

void TNetWndControl::HandleBgException(const std::exception& E, const std::string& /*method*/)
{
    // Aborts are ignored entirely.
    if (dynamic_cast<const ENetAbort*>(&E)) return;
    bool canClose = true;
    if (FOnBgException) {
        try {
            // The user handler may set canClose to false to skip the aborts below. Exceptions from
            // every handler called here are swallowed.
            FireBgException(E, canClose);
        } catch (...) {
        }
    }
    if (canClose) {
        try {
            if (OwnerAbort) OwnerAbort(E);
        } catch (...) {
        }
        try {
            AbortComponent(E);
        } catch (...) {
        }
    }
    // Reported only when no user handler is set.
    if (!FOnBgException) NetReportException(E);
}

void TNetWndControl::FireBgException(const std::exception& E, bool& CanClose)
{
    if (FOnBgException) FOnBgException(this, E, CanClose);
}

void TNetWndControl::HandleReleaseMessage()
{
    // The control must have been created with new; PostRelease lets it be destroyed from its own
    // thread's message loop.
    delete this;
}

void TNetWndControl::AllocateWindow()
{
    if (FHandle != 0) return;
    // No new window may be made once static destruction has begun.
    if (unitFinalized.load())
        throw ENetAssertionFailed("Unit is already finalized, check your threads!!! (TessaronNetWndControl)");
    TNetWndHandlerPool& pool = NetWndHandlerPool();
    // The window belongs to the calling thread; ThreadDetach later checks against this id.
    FThreadId = NetGetCurrentThreadId();
    std::lock_guard lock(unit().poolLock);
    // Picks a handler in this thread's list with MsgHandlersCount free ids, then creates its
    // window, then registers the ids.
    if (!FWndHandler) FWndHandler = pool.GetWndHandler(MsgHandlersCount(), FThreadId);
    FWndHandler->AllocateHWnd();
    FHandle = FWndHandler->FHandle;
    AllocateMsgHandlers();
}

void TNetWndControl::ReleaseWindow()
{
    if (FHandle == 0) return;
    // Window timers live on the (shared) window, not on the control: stop ours before leaving it,
    // or they would tick on for a window that no longer knows them.
    for (TNetTimer* timer : FTimers)
        netloop::killTimer(FHandle, timer->TimerId());
    UnitState& u = unit();
    {
        std::lock_guard lock(u.poolLock);
        FreeMsgHandlers();
        // The handler is freed only when no other control still uses its ids; in that case
        // FreeMsgHandlers has already destroyed its window.
        if (FWndHandler && FWndHandler->FUsedCount <= 0) NetWndHandlerPool().FreeWndHandler(FWndHandler);
        FHandle = 0;
        FWndHandler = nullptr;
        FThreadId = 0;
    }
    // After finalization, the last released window also frees the pool.
    if (unitFinalized.load()) {
        std::lock_guard lock(u.poolLock);
        if (u.pool && u.pool->ListCount() == 0) {
            delete u.pool;
            u.pool = nullptr;
        }
    }
}

int TNetWndControl::MsgHandlersCount()
{
    // The one id that AllocateMsgHandlers registers, for the release message; the two must agree.
    return 1;
}

void TNetWndControl::AllocateMsgHandlers()
{
    FMsgRelease = FWndHandler->RegisterMessage(this);
}

void TNetWndControl::FreeMsgHandlers()
{
    if (FWndHandler) FWndHandler->UnregisterMessage(FMsgRelease);
}

void TNetWndControl::AbortComponent(const std::exception& /*E*/) {}

void TNetWndControl::PostRelease()
{
    // FMsgRelease is valid before the post because Handle allocates the window if needed.
    const netloop::WindowId window = Handle(); // allocates the window and with it the release id
    netloop::postMessage(window, FMsgRelease, 0, 0);
}

void TNetWndControl::ThreadAttach()
{
    // Attaching rebinds a detached control to the calling thread's window.
    if (FHandle != 0) throw ENetException("Cannot attach when not detached");
    AllocateWindow();
}

void TNetWndControl::ThreadDetach()
{
    // Only the owning thread may detach a control that has a window.
    if (FHandle != 0 && NetGetCurrentThreadId() != FThreadId)
        throw ENetException("Cannot detach from another thread");
    ReleaseWindow();
}

void TNetWndControl::RunMessageLoop()
{
    netloop::Message msg;
    while (!IsTerminated()) {
        // The loop ends when getMessage returns false; either way, the control is marked
        // terminated afterwards.
        if (!netloop::getMessage(msg)) break;
        netloop::dispatchMessage(msg);
    }
    SetTerminated(true);
}

bool TNetWndControl::PumpOneMessage()
{
    netloop::Message msg;
    if (!netloop::peekMessage(msg)) return false;
    // A quit message for the thread (window 0) only marks the control terminated and is not
    // dispatched.
    if (msg.id == netloop::kQuitMessage && msg.window == 0)
        SetTerminated(true);
    else
        netloop::dispatchMessage(msg);
    return true;
}

void TNetWndControl::PumpMessages()
{
    while (PumpOneMessage()) {
    }
}

void TNetWndControl::DoMessagePump()
{
    // A pump handler takes priority; otherwise multi-threaded controls pump their own thread's
    // queue and the others use the GUI's.
    if (FOnMessagePump)
        FOnMessagePump(this);
    else if (FMultiThreaded)
        PumpMessages();
    else
        netloop::guiProcessMessages();
}

// ---- TNetTimer ---------------------------------------------------------------------------------

TNetTimer* TNetTimer::FindTimer(std::uint64_t id)
{
    // 0 is never assigned, so it always means no timer.
    if (id == 0) return nullptr;
    UnitState& u = unit();
    std::lock_guard lock(u.timersMutex);
    auto it = u.timers.find(id);
    return it == u.timers.end() ? nullptr : it->second;
}

TNetTimer::TNetTimer(TNetWndControl* AOwner)
{
    if (!AOwner) throw ENetTimerException("Owner not assigned");
    FOwner = AOwner;
    FEnabled = true;
    FInterval = 1000;
    UnitState& u = unit();
    // The atomic increment keeps ids unique across threads.
    FTimerId = ++u.nextTimerId;
    {
        std::lock_guard lock(u.timersMutex);
        // No window timer exists yet; it starts through UpdateTimer, which every setter calls.
        u.timers.emplace(FTimerId, this);
    }
    FOwner->FTimers.push_back(this);
}

TNetTimer::~TNetTimer()
{
    {
        UnitState& u = unit();
        std::lock_guard lock(u.timersMutex);
        u.timers.erase(FTimerId); // a timer message still queued now finds nothing
    }
    if (FOwner) {
        // The window timer is killed only from the owner's thread and only when a window exists.
        if (FOwner->HandleAllocated() != 0 && FOwner->ThreadId() == NetGetCurrentThreadId()) {
            FEnabled = false;
            netloop::killTimer(FOwner->HandleAllocated(), FTimerId);
        }
        // DestroyOwnedTimers relies on this removal to end its loop.
        std::erase(FOwner->FTimers, this);
    }
}

void TNetTimer::CheckWindow() const
{
    // A zero thread id from the owner counts as no window.
    if (!FOwner || FOwner->ThreadId() == 0) throw ENetTimerException("No window available");
}

void TNetTimer::SetEnabled(bool value)
{
    // An unchanged value returns before the window check, so it never throws.
    if (value == FEnabled) return;
    CheckWindow();
    FEnabled = value;
    UpdateTimer();
}

void TNetTimer::SetInterval(std::uint32_t value)
{
    if (value == Interval()) return;
    CheckWindow();
    FInterval = value;
    UpdateTimer();
}

void TNetTimer::SetOnTimer(TNetNotifyEvent event)
{
    CheckWindow();
    FOnTimer = std::move(event);
    UpdateTimer();
}

void TNetTimer::UpdateTimer()
{
    const netloop::WindowId window = FOwner->Handle();
    // Killed first, so any change restarts the period. It is set again only when enabled, with a
    // non-zero interval and a handler.
    netloop::killTimer(window, FTimerId);
    if (Interval() != 0 && FEnabled && FOnTimer) {
        if (!netloop::setTimer(window, FTimerId, Interval())) {
            FEnabled = false;
            // A failed set leaves the timer disabled before throwing.
            throw ENetTimerException("No more timers");
        }
        FStartTick = NetGetTickCount();
    }
}

void TNetTimer::Trigger()
{
    if (FOnTimer) FOnTimer(this);
}

} // namespace sv
