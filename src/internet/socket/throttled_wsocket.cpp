// The throttling layer of the socket: a bandwidth limit on sends and receives together.
//
// SampleBytes is what the connection moved that elapsed time has not yet paid for at RateLimit.
// A transfer may take the socket just past SampleMax (one sampling interval's worth), which
// pauses it; the sampler pays bytes back from the time that really passed since its last run and
// resumes the socket once SampleBytes is back under SampleMax. The first interval's allowance is
// paid back before anything else counts, so a connection's start is no faster than its rate.
#include "internet/socket/wsocket.h"

#include "internet/utils/net_utils.h"
#include "internet/window/net_thread_timer.h"

#include <algorithm>
#include <limits>

namespace sv {
namespace {

constexpr std::uint32_t kMinSamplingInterval = 500; // ms: shorter intervals are raised to this
// The sampler runs this many times per interval: the pause after a burst then lasts a fraction of
// an interval, and the rate over a few seconds stays within a few per cent of RateLimit.
constexpr std::uint32_t kSamplesPerInterval = 5;
constexpr std::uint32_t kMinSampleTick = 100; // ms: the thread timer's own resolution

} // namespace

TCustomThrottledWSocket::~TCustomThrottledWSocket()
{
    delete FThrottleTimer;
    FThrottleTimer = nullptr;
}

void TCustomThrottledWSocket::SetRateLimit(std::uint32_t value)
{
    if (value == FRateLimit) return;
    FRateLimit = value;
    // A connection that began without a limit has no timer yet: the limit starts on it now.
    if (FThrottleTimer || ThrottleConnected()) ThrottleStart();
}

void TCustomThrottledWSocket::SetSamplingInterval(std::uint32_t value)
{
    value = std::max(value, kMinSamplingInterval);
    if (value == FSamplingInterval) return;
    FSamplingInterval = value;
    if (FThrottleTimer || ThrottleConnected()) ThrottleStart();
}

bool TCustomThrottledWSocket::ThrottleConnected() const
{
    return FState == TSocketState::wsConnected && !ProxyNegotiating();
}

void TCustomThrottledWSocket::ThrottleStart()
{
    FSampleBytes = 0;
    FThrottleCredit = 0;
    if (FThrottlePaused) {
        FThrottlePaused = false;
        if (FHSocket != INVALID_SOCKET) Resume();
    }
    if (FRateLimit == 0) {
        if (FThrottleTimer) FThrottleTimer->SetEnabled(false);
        FThrottleActive = false;
        return;
    }
    if (!FThrottleTimer) {
        Handle(); // the timer posts to this control's window, made on the calling thread
        FThrottleTimer = new TNetThreadTimer(this);
        FThrottleTimer->SetEnabled(false);
        FThrottleTimer->SetKeepThreadAlive(ThrottleKeepThreadAlive);
        FThrottleTimer->SetOnTimer([this](TNetTimer*) { ThrottleSample(); });
    }
    FThrottleTimer->SetInterval(std::max(FSamplingInterval / kSamplesPerInterval, kMinSampleTick));
    FThrottleTimer->SetEnabled(true);
    const std::uint64_t max = static_cast<std::uint64_t>(FRateLimit) * FSamplingInterval / 1000;
    FSampleMax = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(max, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())));
    FThrottleAdvance = FSampleMax;
    FThrottleLastTick = NetGetTickCount();
    // One read event reads one block, so the count is consulted between blocks.
    FComponentOptions |= wsoNoReceiveLoop;
    FThrottleActive = true;
}

void TCustomThrottledWSocket::ThrottleStop()
{
    if (FThrottleTimer) FThrottleTimer->SetEnabled(false);
    FThrottleActive = false;
    FThrottlePaused = false;
}

void TCustomThrottledWSocket::ThrottleSample()
{
    if (!FThrottleActive) return;
    const std::uint32_t now = NetGetTickCount();
    FThrottleCredit += static_cast<std::uint64_t>(FRateLimit) * NetDiffTicks(FThrottleLastTick, now);
    FThrottleLastTick = now;
    auto paid = static_cast<std::int64_t>(FThrottleCredit / 1000);
    FThrottleCredit %= 1000;
    const std::int64_t advance = std::min(paid, FThrottleAdvance);
    FThrottleAdvance -= advance;
    paid -= advance;
    // Time that passed while nothing was sent is not saved up: after an idle spell the
    // connection may again move one interval's worth, no more.
    FSampleBytes = std::max<std::int64_t>(0, FSampleBytes - paid);
    if (FThrottlePaused && FSampleBytes <= FSampleMax) {
        FThrottlePaused = false;
        if (FHSocket != INVALID_SOCKET) Resume();
    }
}

int TCustomThrottledWSocket::ThrottleAllowed(int len) const
{
    if (FSampleBytes > FSampleMax) return 0;
    // One byte past the allowance pauses the socket: a transfer that starts exactly at SampleMax
    // moves that one byte instead of a whole block.
    const std::int64_t room = static_cast<std::int64_t>(FSampleMax) - FSampleBytes + 1;
    return static_cast<int>(std::min<std::int64_t>(len, room));
}

void TCustomThrottledWSocket::ThrottleCount(int count)
{
    FSampleBytes += count;
    if (FSampleBytes > FSampleMax && !FThrottlePaused) {
        FThrottlePaused = true;
        Pause();
    }
}

int TCustomThrottledWSocket::SendChunk(const void* data, int len)
{
    if (!FThrottleActive || len <= 0) return TCustomTimeoutWSocket::SendChunk(data, len);
    const int allowed = ThrottleAllowed(len);
    if (allowed == 0) {
        // The sampler's resume brings the write event that sends the rest.
        WSocket_WSASetLastError(WSAEWOULDBLOCK);
        return -1;
    }
    const int count = TCustomTimeoutWSocket::SendChunk(data, allowed);
    if (count > 0) ThrottleCount(count);
    return count;
}

int TCustomThrottledWSocket::RecvRaw(void* buffer, int len, int flags)
{
    if (!FThrottleActive || !(FComponentOptions & wsoNoReceiveLoop) || flags != 0 || len <= 0 ||
        LineReadsFromBuffer())
        return TCustomTimeoutWSocket::RecvRaw(buffer, len, flags);
    const int allowed = ThrottleAllowed(len);
    if (allowed == 0) {
        WSocket_WSASetLastError(WSAEWOULDBLOCK);
        FLastReadFilled = false;
        return -1;
    }
    const int count = TCustomTimeoutWSocket::RecvRaw(buffer, allowed, flags);
    if (count > 0) ThrottleCount(count);
    return count;
}

void TCustomThrottledWSocket::TriggerSessionConnected(std::uint16_t errCode)
{
    if (errCode == 0 && ProxyNegotiating()) {
        TCustomTimeoutWSocket::TriggerSessionConnected(errCode);
        return;
    }
    if (errCode == 0)
        ThrottleStart();
    else
        ThrottleStop();
    TCustomTimeoutWSocket::TriggerSessionConnected(errCode);
}

void TCustomThrottledWSocket::AdoptedConnected()
{
    TCustomTimeoutWSocket::AdoptedConnected();
    ThrottleStart();
}

void TCustomThrottledWSocket::TriggerSessionClosed(std::uint16_t errCode)
{
    ThrottleStop();
    TCustomTimeoutWSocket::TriggerSessionClosed(errCode);
}

void TCustomThrottledWSocket::ThreadDetach()
{
    if (NetGetCurrentThreadId() == FThreadId && FThrottleTimer) {
        FThrottleOldTimerEnabled = FThrottleTimer->Enabled();
        FThrottleTimer->SetEnabled(false);
    }
    TCustomTimeoutWSocket::ThreadDetach();
}

void TCustomThrottledWSocket::ThreadAttach()
{
    TCustomTimeoutWSocket::ThreadAttach();
    if (FThrottleTimer && FThrottleOldTimerEnabled) FThrottleTimer->SetEnabled(true);
}

} // namespace sv
