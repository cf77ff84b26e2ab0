// The wait layer of the socket: pump the thread's messages until a flag is set.
#include "internet/socket/wsocket.h"

#include "internet/utils/net_utils.h"

#include <algorithm>

namespace sv {
namespace {

// Longest sleep between two pumps: the flag is mostly set by a message, which ends the sleep
// at once, but a flag set by another thread is only seen when the wait wakes.
constexpr int kWaitSliceMs = 20;

} // namespace

int TCustomSyncWSocket::WaitUntilReady(bool& done)
{
    const std::uint32_t start = NetGetTickCount();
    while (!done) {
        int slice = kWaitSliceMs;
        if (SyncTimeout > 0) {
            const std::uint32_t waited = NetDiffTicks(start, NetGetTickCount());
            if (waited >= SyncTimeout) return kWaitTimeoutResult;
            slice = static_cast<int>(std::min<std::uint32_t>(SyncTimeout - waited, kWaitSliceMs));
        }
        if (IsTerminated()) return kWaitTimeoutResult;
        // Waiting for input instead of yielding in a loop: the thread sleeps until a message or
        // the slice's end.
        netloop::guiWaitForInput(slice);
        DoMessagePump();
    }
    return 0;
}

int TCustomSyncWSocket::Synchronize(const std::function<void()>& procedure, bool& done)
{
    done = false;
    if (procedure) procedure();
    return WaitUntilReady(done);
}

} // namespace sv
