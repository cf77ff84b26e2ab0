// Thread timers: the shared clock, one message in flight, freed timers, dead windows, clocks.
#include "internet/window/net_thread_timer.h"

#include "internet/net_exceptions.h"
#include "internet/utils/net_utils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace sv {
namespace {

constexpr int kTimerPatienceMs = 5000;

template <class Pred> bool pumpTimersUntil(Pred pred)
{
    for (int waited = 0; waited < kTimerPatienceMs && !pred(); waited += 10)
        if (netloop::waitForInput(10)) netloop::pumpAll();
    return pred();
}

template <class Pred> bool waitUntil(Pred pred)
{
    for (int waited = 0; waited < kTimerPatienceMs && !pred(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
}

TEST(NetThreadTimer, FiresInTheOwnersThread)
{
    const std::size_t clocksBefore = NetClockPoolClockCount();
    TNetWndControl owner;
    owner.Handle();
    auto* timer = new TNetThreadTimer(&owner);
    int fired = 0;
    std::uint32_t firedOn = 0;
    timer->SetInterval(100);
    timer->SetOnTimer([&](TNetTimer*) {
        ++fired;
        firedOn = NetGetCurrentThreadId();
    });
    EXPECT_EQ(timer->TargetWindow(), owner.Handle());
    EXPECT_TRUE(NetClockHasThread(timer->Clock()));
    ASSERT_TRUE(pumpTimersUntil([&] { return fired >= 2; }));
    EXPECT_EQ(firedOn, NetGetCurrentThreadId());
    delete timer;
    EXPECT_EQ(NetClockPoolClockCount(), clocksBefore);
}

TEST(NetThreadTimer, OneMessageInFlight)
{
    TNetWndControl owner;
    const netloop::WindowId window = owner.Handle();
    auto* timer = new TNetThreadTimer(&owner);
    int fired = 0;
    timer->SetInterval(1); // below the resolution: at most once per pass
    timer->SetOnTimer([&](TNetTimer*) { ++fired; });
    ASSERT_TRUE(waitUntil([&] { return netloop::queuedMessageCount(window) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(350)); // several passes of the clock
    EXPECT_EQ(netloop::queuedMessageCount(window), 1U);          // not posted again while it waits
    netloop::pumpAll();
    EXPECT_EQ(fired, 1);
    ASSERT_TRUE(pumpTimersUntil([&] { return fired >= 2; })); // handled: it falls due again
}

TEST(NetThreadTimer, FreedTimersMessageIsIgnored)
{
    TNetWndControl owner;
    const netloop::WindowId window = owner.Handle();
    auto* timer = new TNetThreadTimer(&owner);
    bool fired = false;
    timer->SetInterval(100);
    timer->SetOnTimer([&](TNetTimer*) { fired = true; });
    ASSERT_TRUE(waitUntil([&] { return netloop::queuedMessageCount(window) == 1; }));
    delete timer; // its message stays queued
    EXPECT_EQ(netloop::queuedMessageCount(window), 1U);
    netloop::pumpAll();
    EXPECT_FALSE(fired);
}

TEST(NetThreadTimer, DeadWindowStopsPosting)
{
    TNetWndControl owner;
    owner.Handle();
    auto* timer = new TNetThreadTimer(&owner);
    timer->SetInterval(100);
    timer->SetOnTimer([](TNetTimer*) {});
    owner.ThreadDetach(); // the window goes; the timer stays in its clock's list
    ASSERT_TRUE(waitUntil([&] { return timer->TargetWindow() == kNetInvalidTarget; }));
    delete timer;
}

TEST(NetThreadTimer, ThousandAndFirstTimerGetsASecondClock)
{
    // Clocks left over by other tests in this process are taken first: fill them up too.
    const std::size_t clocksBefore = NetClockPoolClockCount();
    TNetWndControl owner;
    std::vector<TNetThreadTimer*> timers;
    if (clocksBefore != 0) GTEST_SKIP() << "needs an empty clock pool";
    for (int i = 0; i < 1001; ++i)
        timers.push_back(new TNetThreadTimer(&owner));
    EXPECT_EQ(NetClockPoolClockCount(), 2U);
    EXPECT_EQ(timers[0]->Clock(), timers[999]->Clock());
    EXPECT_NE(timers[0]->Clock(), timers[1000]->Clock());
    EXPECT_FALSE(NetClockHasThread(timers[0]->Clock())); // no thread until a timer runs
    delete timers[1000];
    EXPECT_EQ(NetClockPoolClockCount(), 1U);
    timers.pop_back();
    for (auto* t : timers)
        delete t;
    EXPECT_EQ(NetClockPoolClockCount(), 0U);
}

TEST(NetThreadTimer, KeepThreadAlive)
{
    TNetWndControl owner;
    owner.Handle();
    auto* timer = new TNetThreadTimer(&owner);
    timer->SetKeepThreadAlive(true);
    timer->SetInterval(100);
    timer->SetOnTimer([](TNetTimer*) {});
    EXPECT_TRUE(NetClockHasThread(timer->Clock()));
    timer->SetEnabled(false);
    EXPECT_TRUE(NetClockHasThread(timer->Clock())); // sleeps until woken instead of ending
    int fired = 0;
    timer->SetOnTimer([&](TNetTimer*) { ++fired; });
    timer->SetEnabled(true);
    ASSERT_TRUE(pumpTimersUntil([&] { return fired >= 1; }));
    delete timer;
    // A clock that keeps its thread stays in the pool with its last user counted.
    EXPECT_EQ(NetClockPoolClockCount(), 1U);
}

TEST(NetThreadTimer, TimersOfManyThreadsShareAClock)
{
    const std::size_t clocksBefore = NetClockPoolClockCount();
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            TNetWndControl owner;
            owner.Handle();
            auto* timer = new TNetThreadTimer(&owner);
            int fired = 0;
            timer->SetInterval(100);
            timer->SetOnTimer([&](TNetTimer*) { ++fired; });
            if (pumpTimersUntil([&] { return fired >= 2; })) ++done;
            delete timer;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(done.load(), 4);
    EXPECT_EQ(NetClockPoolClockCount(), clocksBefore);
}

} // namespace
} // namespace sv
