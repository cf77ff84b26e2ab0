// Waiting for a flag while the thread's messages are pumped.
#include "internet/socket/wsocket.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

TEST(SyncWSocket, WaitUntilReadyReturnsOnceTheFlagIsSet)
{
    TWSocket socket;
    bool done = false;
    // The flag is set by a message the wait itself has to pump.
    socket.Handle();
    TNetTimer timer(&socket);
    timer.SetInterval(50);
    timer.SetOnTimer([&](TNetTimer* t) {
        done = true;
        t->SetEnabled(false);
    });
    socket.SyncTimeout = 0;
    EXPECT_EQ(socket.WaitUntilReady(done), 0);
    EXPECT_TRUE(done);
}

TEST(SyncWSocket, WaitUntilReadyTimesOutOrStopsOnTermination)
{
    TWSocket socket;
    bool done = false;
    socket.SyncTimeout = 200;
    EXPECT_EQ(socket.WaitUntilReady(done), kWaitTimeoutResult);
    EXPECT_FALSE(done);

    socket.SyncTimeout = 0; // no limit: only termination ends it
    socket.SetTerminated(true);
    EXPECT_EQ(socket.WaitUntilReady(done), kWaitTimeoutResult);
}

TEST(SyncWSocket, SynchronizeClearsTheFlagAndRunsTheProcedure)
{
    TWSocket socket;
    bool done = true;
    int calls = 0;
    EXPECT_EQ(socket.Synchronize(
                  [&] {
                      ++calls;
                      EXPECT_FALSE(done);
                      done = true;
                  },
                  done),
              0);
    EXPECT_EQ(calls, 1);
    socket.SyncTimeout = 100;
    EXPECT_EQ(socket.Synchronize(nullptr, done), kWaitTimeoutResult);
}

} // namespace
} // namespace sv
