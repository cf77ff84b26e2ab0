/*
 * Tests the synchronization primitives: a locked compare-exchange, an optex lock that is recursive
 * and process-local when unnamed and shared across forked processes when named, and auto- and
 * manual-reset events waited on alone, in groups and across a fork. Named tests derive their names
 * from the pid and, after their objects leave scope, unlink the backing shared object under the
 * prefix shown at the end of each test.
 */
#include "components/core/sync_objects.h"

#include "components/core/file_mapping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sv {
namespace {

// The pid suffix keeps test binaries running at the same time from sharing named objects.
std::string UniqueName(const char* what)
{
    return std::string("test_") + what + "_" + std::to_string(::getpid());
}

int WaitChild(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // Returns the exit code, or 128 plus the signal number if the child was killed, or -1 if
    // waitpid fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SyncObjectsTest, LockedCompareExchange)
{
    std::int32_t value = 5;
    // The value is swapped only when it equals the third argument, and the old value is always
    // returned: 4 does not match 5, so 5 stays; 5 matches, so 9 is stored.
    EXPECT_EQ(LockedCompareExchange(value, 9, 4), 5);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(LockedCompareExchange(value, 9, 5), 5);
    EXPECT_EQ(value, 9);
}

TEST(SyncObjectsTest, ProcessLocalOptexIsRecursive)
{
    TCoreOptex optex;
    EXPECT_TRUE(optex.IsProcessLocal());
    optex.Enter();
    optex.Enter();
    std::atomic<bool> otherGotIt{false};
    std::thread other([&] {
        EXPECT_FALSE(optex.TryEnter());
        optex.Enter();
        otherGotIt = true;
        optex.Leave();
    });
    // One Leave against two Enters still holds the lock, so the 20 ms sleep gives the other thread
    // time to acquire it wrongly before the check.
    optex.Leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherGotIt); // still held once
    optex.Leave();
    other.join();
    EXPECT_TRUE(otherGotIt);
}

TEST(SyncObjectsTest, NamedOptexAcrossProcessesAndDeadOwner)
{
    const std::string name = UniqueName("optex");
    {
        TCoreOptex first(name);
        EXPECT_FALSE(first.IsProcessLocal());
        // The first constructor creates the shared object; a second one with the same name finds
        // it and reports Existed.
        EXPECT_FALSE(first.Existed());
        TCoreOptex second(name);
        EXPECT_TRUE(second.Existed());

        first.Enter();
        first.Enter();
        int tried[2];
        ASSERT_EQ(::pipe(tried), 0);
        const pid_t waiter = ::fork();
        ASSERT_GE(waiter, 0);
        if (waiter == 0) {
            TCoreOptex mine(name);
            // The child's TryEnter runs while the parent holds the lock twice, and the pipe makes
            // the parent wait for that answer before it releases.
            const char got = mine.TryEnter() ? 'y' : 'n'; // must still be held
            if (::write(tried[1], &got, 1) != 1 || got == 'y') ::_exit(2);
            mine.Enter();
            mine.Leave();
            ::_exit(0);
        }
        char got = 0;
        ASSERT_EQ(::read(tried[0], &got, 1), 1);
        EXPECT_EQ(got, 'n');
        ::close(tried[0]);
        ::close(tried[1]);
        // Two Leaves balance the two Enters; only then can the child's blocking Enter succeed so
        // it exits with 0.
        first.Leave();
        first.Leave();
        EXPECT_EQ(WaitChild(waiter), 0);

        // A holder that dies inside does not block the next one.
        const pid_t dier = ::fork();
        ASSERT_GE(dier, 0);
        if (dier == 0) {
            // This child takes the lock and exits without Leave.
            TCoreOptex mine(name);
            mine.Enter();
            ::_exit(0);
        }
        EXPECT_EQ(WaitChild(dier), 0);
        first.Enter();
        // The next Enter still succeeds and reports OwnerDied; the acquisition after it reports
        // false again.
        EXPECT_TRUE(first.OwnerDied());
        first.Leave();
        first.Enter();
        EXPECT_FALSE(first.OwnerDied());
        first.Leave();
    }
    // The unlink comes after the block, once both optex objects have been destroyed.
    UnlinkSharedObject("Optex_MMF_" + name);
}

TEST(SyncObjectsTest, Events)
{
    // The first argument selects manual reset and the second the initial state: this event starts
    // signaled, and the first successful wait consumes the signal.
    TCoreEvent autoReset(false, true);
    EXPECT_EQ(autoReset.WaitFor(0), TWaitResult::Signaled);
    EXPECT_EQ(autoReset.WaitFor(10), TWaitResult::TimeOut);
    TCoreEvent manual(true, false);
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::TimeOut);
    manual.SetEvent();
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::Signaled);
    // A manual-reset event stays signaled through any number of waits until Reset.
    EXPECT_EQ(manual.WaitInfinite(), TWaitResult::Signaled);
    manual.Reset();
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::TimeOut);

    std::thread setter([&] { autoReset.SetEvent(); });
    EXPECT_EQ(autoReset.WaitInfinite(), TWaitResult::Signaled);
    setter.join();

    EXPECT_EQ(WaitForDispatcherObjects({&manual, &autoReset}, false, 0), kWaitTimeout);
    autoReset.SetEvent();
    // With wait-all false the result is kWaitObject0 plus the index of the signaled object, here 1
    // for autoReset; that wait also consumes its signal.
    EXPECT_EQ(WaitForDispatcherObjects({&manual, &autoReset}, false, 0), kWaitObject0 + 1);
    manual.SetEvent();
    // With wait-all true, every object must be signaled at once; autoReset was consumed above, so
    // this times out until it is set again.
    EXPECT_EQ(WaitForDispatcherObjects({&manual, &autoReset}, true, 0), kWaitTimeout);
    autoReset.SetEvent();
    EXPECT_EQ(WaitForDispatcherObjects({&manual, &autoReset}, true, 0), kWaitObject0);
}

TEST(SyncObjectsTest, NamedEventWakesAnotherProcess)
{
    const std::string name = UniqueName("event");
    {
        // The parent creates the event first, so the child's constructor reports Existed; the
        // child waits up to 20 s and exits with 0 only if woken.
        TCoreEvent event(false, false, name);
        EXPECT_FALSE(event.Existed());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TCoreEvent mine(false, false, name);
            ::_exit(mine.Existed() && mine.WaitFor(20000) == TWaitResult::Signaled ? 0 : 1);
        }
        // SetEvent may come before the child starts waiting; the auto-reset event stays signaled
        // until one wait consumes it.
        event.SetEvent();
        EXPECT_EQ(WaitChild(child), 0);
    }
    UnlinkSharedObject("Event_" + name);
}

} // namespace
} // namespace sv
