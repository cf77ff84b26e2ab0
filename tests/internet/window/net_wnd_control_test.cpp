// Hidden windows shared by components: ids, windows per thread, release, dispatch, exceptions,
// pumps and window timers.
#include "internet/window/net_wnd_control.h"

#include "internet/net_exceptions.h"
#include "internet/utils/net_utils.h"
#include "internet/window/net_thread_timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace sv {
namespace {

constexpr int kWindowPatienceMs = 5000;

// Checks for input in 10 ms steps and pumps every queued message only when some arrived, stopping
// once pred holds or 500 steps (kWindowPatienceMs / 10) have run; it returns a fresh pred() so a
// condition met by the last pump still counts.
template <class Pred> bool pumpWindowsUntil(Pred pred)
{
    for (int waited = 0; waited < kWindowPatienceMs && !pred(); waited += 10)
        if (netloop::waitForInput(10)) netloop::pumpAll();
    return pred();
}

// Returns what() of an exception of type E thrown by f; an exception of any other type escapes and
// fails the test, and a call that throws nothing yields the marker text, so EXPECT_EQ prints the
// difference.
template <class E> std::string messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// A control with one id of its own beside the release id, counting what arrives there.
class CountingControl : public TNetWndControl
{
public:
    // Called here rather than left to the base destructor, since once that runs, virtual calls no
    // longer reach this class's overrides.
    ~CountingControl() override { ReleaseOnDestroy(); }
    // Two ids per control: the release id the base takes plus FMsgOwn; a plain control takes one,
    // as HundredAndFirstComponentGetsASecondWindow shows with one id each.
    int MsgHandlersCount() override { return 2; }
    void AllocateMsgHandlers() override
    {
        // The base allocates first, so the release id is registered before FMsgOwn.
        TNetWndControl::AllocateMsgHandlers();
        FMsgOwn = FWndHandler->RegisterMessage(this);
    }
    void FreeMsgHandlers() override
    {
        // FWndHandler can be null when no window was ever allocated; UnregisterMessage takes the
        // id by reference and sets it to 0, as IdAllocationErrors shows.
        if (FWndHandler) FWndHandler->UnregisterMessage(FMsgOwn);
        TNetWndControl::FreeMsgHandlers();
    }
    // Messages for FMsgOwn are counted and then run toThrow; an exception from it goes to
    // HandleBgException instead of out of the dispatch, and every other id, including the release
    // id, falls through to the base.
    void WndProc(TNetMessage& msg) override
    {
        try {
            if (msg.id == FMsgOwn) {
                ++received;
                if (toThrow) toThrow();
                return;
            }
        } catch (const std::exception& e) {
            HandleBgException(e, "CountingControl.WndProc");
            return;
        }
        TNetWndControl::WndProc(msg);
    }
    // Keeps the text of each abort so tests can count how many reached the component.
    void AbortComponent(const std::exception& E) override { aborted.push_back(E.what()); }

    std::uint32_t FMsgOwn = 0;
    int received = 0;
    std::function<void()> toThrow;
    std::vector<std::string> aborted;
};

class GreedyControl : public TNetWndControl
{
public:
    // Asks for 101 ids, one more than the 100 a window holds (1025 to 1124 in IdAllocationErrors).
    int MsgHandlersCount() override { return 101; }
};

// A window serves 100 ids, 1025 to 1124, so controls 0 to 99 share it, and control 100 opens a
// second window whose numbering starts again at 1025.
TEST(NetWndControl, HundredAndFirstComponentGetsASecondWindow)
{
    std::vector<std::unique_ptr<TNetWndControl>> controls;
    for (int i = 0; i < 101; ++i) {
        controls.push_back(std::make_unique<TNetWndControl>());
        controls.back()->Handle();
    }
    const netloop::WindowId first = controls[0]->Handle();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(controls[i]->Handle(), first);
        EXPECT_EQ(controls[i]->ReleaseMessageId(), 1025U + i);
    }
    EXPECT_NE(controls[100]->Handle(), first);
    EXPECT_EQ(controls[100]->ReleaseMessageId(), 1025U);
    EXPECT_EQ(NetWndLiveWindowCount(), 2);
    EXPECT_EQ(controls[0]->WndHandler()->UsedCount(), 100);

    // A freed id is taken again by the next component of the thread, lowest first.
    controls[5].reset();
    // Freeing controls[5] gave back 1025 + 5 = 1030, the lowest free id, so the next control on
    // the thread reuses the first window and gets 1030.
    auto next = std::make_unique<TNetWndControl>();
    EXPECT_EQ(next->Handle(), first);
    EXPECT_EQ(next->ReleaseMessageId(), 1030U);
}

TEST(NetWndControl, MoreThanAHundredIdsFailsTheAssertion)
{
    GreedyControl greedy;
    EXPECT_EQ(messageOf<ENetAssertionFailed>([&] { greedy.Handle(); }), "NET message IDs out of bounds!");
}

TEST(NetWndControl, IdAllocationErrors)
{
    // The handler is taken straight from the pool, not through a control, so ids can be registered
    // and freed by hand.
    TNetWndHandler* handler = NetWndHandlerPool().GetWndHandler(1, NetGetCurrentThreadId());
    TNetWndControl owner;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 100; ++i)
        ids.push_back(handler->RegisterMessage(&owner));
    EXPECT_EQ(ids.front(), 1025U);
    EXPECT_EQ(ids.back(), 1124U);
    // All 100 ids are taken, so the 101st registration throws.
    EXPECT_EQ(messageOf<ENetException>([&] { handler->RegisterMessage(&owner); }), "No more free message");
    // 1125 is one past the last id, 1124.
    std::uint32_t outside = 1125;
    EXPECT_EQ(messageOf<ENetException>([&] { handler->UnregisterMessage(outside); }),
              "Msg value out of bound");
    std::uint32_t id = ids[3];
    handler->UnregisterMessage(id);
    EXPECT_EQ(id, 0U);
    // A copy of the original id, since the first unregister cleared ids[3] to 0.
    std::uint32_t again = ids[3];
    EXPECT_EQ(messageOf<ENetException>([&] { handler->UnregisterMessage(again); }), "Msg not registered");
    std::uint32_t zero = 0;
    // Zero is ignored, so unregistering an already cleared variable again does nothing.
    handler->UnregisterMessage(zero); // nothing
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (i != 3) handler->UnregisterMessage(ids[i]);
    EXPECT_EQ(handler->UsedCount(), 0);
    // FreeWndHandler also takes its pointer by reference and nulls it.
    NetWndHandlerPool().FreeWndHandler(handler);
    EXPECT_EQ(handler, nullptr);
}

// Once the last id of a window is released, the window is destroyed at once, the window class is
// unregistered and the pool empties; the two queued messages die with the window, so none is
// delivered.
TEST(NetWndControl, ReleasingTheLastIdDropsQueuedMessages)
{
    auto control = std::make_unique<CountingControl>();
    const netloop::WindowId window = control->Handle();
    EXPECT_TRUE(NetWndClassRegistered());
    EXPECT_EQ(NetWndLiveWindowCount(), 1);
    netloop::postMessage(window, control->FMsgOwn, 0, 0);
    netloop::postMessage(window, control->FMsgOwn, 0, 0);
    EXPECT_EQ(netloop::queuedMessageCount(window), 2U);
    control->ThreadDetach(); // gives both ids back: the window goes at once
    EXPECT_FALSE(netloop::isWindow(window));
    EXPECT_EQ(NetWndLiveWindowCount(), 0);
    EXPECT_FALSE(NetWndClassRegistered());
    netloop::pumpAll();
    EXPECT_EQ(control->received, 0);
    EXPECT_EQ(NetWndHandlerPool().ListCount(), 0U);
}

TEST(NetWndControl, UnregisteringAnIdDropsItsQueuedMessages)
{
    // A second control on the same window keeps it alive, so only the detached control's queued
    // message is dropped and the other one is still delivered.
    CountingControl keep; // keeps the window alive
    CountingControl control;
    const netloop::WindowId window = control.Handle();
    ASSERT_EQ(keep.Handle(), window);
    netloop::postMessage(window, control.FMsgOwn, 0, 0);
    netloop::postMessage(window, keep.FMsgOwn, 0, 0);
    control.ThreadDetach();
    EXPECT_TRUE(netloop::isWindow(window));
    netloop::pumpAll();
    EXPECT_EQ(control.received, 0);
    EXPECT_EQ(keep.received, 1);
}

TEST(NetWndControl, AttachAndDetach)
{
    CountingControl control;
    control.Handle();
    // Attaching requires a detached control, and detaching must happen on the thread that owns the
    // window.
    EXPECT_EQ(messageOf<ENetException>([&] { control.ThreadAttach(); }), "Cannot attach when not detached");
    std::string fromOther;
    std::thread([&] { fromOther = messageOf<ENetException>([&] { control.ThreadDetach(); }); }).join();
    EXPECT_EQ(fromOther, "Cannot detach from another thread");

    control.ThreadDetach();
    EXPECT_EQ(control.HandleAllocated(), 0U);
    std::uint32_t otherThread = 0;
    int receivedThere = 0;
    // After detaching, the control can attach on another thread, which then gets its own window
    // and pumps its messages there.
    std::thread([&] {
        control.ThreadAttach();
        otherThread = control.ThreadId();
        netloop::postMessage(control.Handle(), control.FMsgOwn, 0, 0);
        netloop::pumpAll();
        receivedThere = control.received;
        control.ThreadDetach();
    }).join();
    EXPECT_NE(otherThread, NetGetCurrentThreadId());
    EXPECT_EQ(receivedThere, 1);
}

TEST(NetWndControl, PumpOneMessageStopsAtQuit)
{
    CountingControl control;
    control.Handle();
    netloop::postMessage(control.Handle(), control.FMsgOwn, 0, 0);
    netloop::postQuitMessage(0);
    // PumpOneMessage returns true for each message taken; the quit message only sets IsTerminated,
    // and after it nothing is taken.
    EXPECT_TRUE(control.PumpOneMessage());
    EXPECT_EQ(control.received, 1);
    EXPECT_FALSE(control.IsTerminated());
    EXPECT_TRUE(control.PumpOneMessage()); // the quit message: taken, not dispatched
    EXPECT_TRUE(control.IsTerminated());
    EXPECT_FALSE(control.PumpOneMessage());
}

TEST(NetWndControl, RunMessageLoopEndsAtQuit)
{
    CountingControl control;
    control.Handle();
    netloop::postMessage(control.Handle(), control.FMsgOwn, 0, 0);
    netloop::postQuitMessage(0);
    control.RunMessageLoop();
    EXPECT_EQ(control.received, 1);
    EXPECT_TRUE(control.IsTerminated());
}

// ENetAbort is swallowed without any event. Any other exception reaches OnBgException, whose
// canClose (true here) lets OwnerAbort and AbortComponent both see it; setting canClose to false
// keeps the component open, so AbortComponent is not called again.
TEST(NetWndControl, BackgroundExceptions)
{
    CountingControl control;
    control.Handle();
    int events = 0;
    bool allowClose = true;
    control.SetOnBgException([&](TNetWndControl* sender, const std::exception& e, bool& canClose) {
        EXPECT_EQ(sender, &control);
        EXPECT_STREQ(e.what(), "boom");
        ++events;
        canClose = allowClose;
    });
    std::vector<std::string> ownerAborts;
    control.OwnerAbort = [&](const std::exception& e) { ownerAborts.push_back(e.what()); };

    control.toThrow = [] { throw ENetAbort(); };
    netloop::postMessage(control.Handle(), control.FMsgOwn, 0, 0);
    netloop::pumpAll();
    EXPECT_EQ(events, 0); // dropped silently
    EXPECT_TRUE(control.aborted.empty());

    control.toThrow = [] { throw std::runtime_error("boom"); };
    netloop::postMessage(control.Handle(), control.FMsgOwn, 0, 0);
    netloop::pumpAll();
    EXPECT_EQ(events, 1);
    EXPECT_EQ(ownerAborts, std::vector<std::string>{"boom"});
    EXPECT_EQ(control.aborted, std::vector<std::string>{"boom"});

    allowClose = false;
    netloop::postMessage(control.Handle(), control.FMsgOwn, 0, 0);
    netloop::pumpAll();
    EXPECT_EQ(events, 2);
    EXPECT_EQ(control.aborted.size(), 1U); // the handler kept the component open
}

TEST(NetWndControl, HandlerHooks)
{
    CountingControl control;
    control.Handle();
    TNetWndHandler* handler = control.WndHandler();
    std::string caught;
    // An exception thrown inside the OnMessage hook is handed to the handler's OnException hook
    // instead of leaving the pump.
    handler->OnException = [&](TNetWndHandler*, const std::exception& e, bool&) { caught = e.what(); };
    handler->OnMessage = [&](TNetWndHandler*, TNetMessage& msg, bool& handled) {
        if (msg.id == 2000) throw std::runtime_error("hook failed");
        handled = msg.id == 2001;
    };
    netloop::postMessage(control.Handle(), 2000, 0, 0);
    netloop::pumpAll();
    EXPECT_EQ(caught, "hook failed");
}

TEST(NetWndControl, PostReleaseFreesLater)
{
    static bool destroyed = false;
    struct Releasing : TNetWndControl
    {
        ~Releasing() override { destroyed = true; }
    };
    auto* control = new Releasing;
    // The deletion is posted, not done: the object survives until the pump handles that message.
    control->PostRelease();
    EXPECT_FALSE(destroyed);
    netloop::pumpAll();
    EXPECT_TRUE(destroyed);
}

TEST(NetWndControl, MessagePumpChoices)
{
    CountingControl control;
    int custom = 0;
    // DoMessagePump prefers the OnMessagePump handler; without one, a multi-threaded control pumps
    // its own queue, and otherwise the installed GUI hooks pump, their third hook reporting that
    // the application is terminating.
    control.SetOnMessagePump([&](TNetWndControl*) { ++custom; });
    control.DoMessagePump();
    EXPECT_EQ(custom, 1);
    control.SetOnMessagePump(nullptr);
    control.SetMultiThreaded(true);
    control.Handle();
    netloop::postMessage(control.Handle(), control.FMsgOwn, 0, 0);
    control.DoMessagePump();
    EXPECT_EQ(control.received, 1);
    control.SetMultiThreaded(false);
    int guiPumps = 0;
    netloop::installGuiHooks({[&] { ++guiPumps; }, nullptr, [] { return true; }, nullptr});
    control.DoMessagePump();
    EXPECT_EQ(guiPumps, 1);
    EXPECT_TRUE(control.IsTerminated()); // the application is terminating
    // Clearing the hooks clears the terminating state, since IsTerminated follows the hooks here.
    netloop::installGuiHooks({});
    EXPECT_FALSE(control.IsTerminated());
}

TEST(NetTimer, Errors)
{
    // A timer needs an owner; the defaults are enabled and 1000 ms, and setting an interval fails
    // while the owner has no window yet.
    EXPECT_EQ(messageOf<ENetTimerException>([] { TNetTimer timer(nullptr); }), "Owner not assigned");
    TNetWndControl owner;
    auto* timer = new TNetTimer(&owner);
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 1000U);
    EXPECT_EQ(messageOf<ENetTimerException>([&] { timer->SetInterval(10); }), "No window available");
}

TEST(NetTimer, FiresAndStops)
{
    TNetWndControl owner;
    owner.Handle();
    auto* timer = new TNetTimer(&owner);
    int fired = 0;
    timer->SetInterval(5);
    timer->SetOnTimer([&](TNetTimer* sender) {
        EXPECT_EQ(sender, timer);
        ++fired;
    });
    ASSERT_TRUE(pumpWindowsUntil([&] { return fired >= 2; }));
    timer->SetEnabled(false);
    // Drains ticks queued before the timer was disabled, so the count taken next is final.
    netloop::pumpAll();
    const int stopped = fired;
    for (int i = 0; i < 3; ++i)
        if (netloop::waitForInput(20)) netloop::pumpAll();
    EXPECT_EQ(fired, stopped);
}

TEST(NetTimer, MessageOfAFreedTimerIsIgnored)
{
    TNetWndControl owner;
    const netloop::WindowId window = owner.Handle();
    bool fired = false;
    auto* timer = new TNetTimer(&owner);
    timer->SetOnTimer([&](TNetTimer*) { fired = true; });
    const std::uint64_t id = timer->TimerId();
    delete timer;
    EXPECT_EQ(TNetTimer::FindTimer(id), nullptr);
    // Both a window timer message and a thread timer message carrying the freed id are ignored,
    // since FindTimer no longer knows it.
    netloop::postMessage(window, netloop::kTimerMessage, id, 0);
    netloop::postMessage(window, NetThreadTimerMessage(), id, static_cast<std::int64_t>(id));
    netloop::pumpAll();
    EXPECT_FALSE(fired);
    // Ids are never handed out twice.
    TNetTimer other(&owner);
    // Ids only grow, so a new timer never receives a freed timer's id.
    EXPECT_GT(other.TimerId(), id);
}

TEST(NetTimer, OwnerDeletesItsTimers)
{
    auto owner = std::make_unique<TNetWndControl>();
    owner->Handle();
    auto* timer = new TNetTimer(owner.get());
    timer->SetInterval(5);
    timer->SetOnTimer([](TNetTimer*) {});
    const std::uint64_t id = timer->TimerId();
    // Destroying the owner also deletes its timers, so FindTimer cannot find the id afterwards.
    owner.reset();
    EXPECT_EQ(TNetTimer::FindTimer(id), nullptr);
}

} // namespace
} // namespace sv
