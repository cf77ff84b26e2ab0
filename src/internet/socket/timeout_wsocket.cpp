// The time-out layer of the socket: connect and idle time-outs checked by a thread timer.
#include "internet/socket/wsocket.h"

#include "internet/utils/net_utils.h"
#include "internet/window/net_thread_timer.h"

namespace sv {

TCustomTimeoutWSocket::~TCustomTimeoutWSocket()
{
    // The timer would otherwise live on until the base class frees it, calling into a layer that
    // is already gone.
    delete FTimeoutTimer;
    FTimeoutTimer = nullptr;
}

void TCustomTimeoutWSocket::TimeoutStartSampling()
{
    if (!FTimeoutTimer) {
        Handle(); // the timer posts to this control's window, made on the calling thread
        FTimeoutTimer = new TNetThreadTimer(this);
        FTimeoutTimer->SetEnabled(false);
        FTimeoutTimer->SetKeepThreadAlive(TimeoutKeepThreadAlive);
        FTimeoutTimer->SetOnTimer([this](TNetTimer*) { TimeoutHandleTimer(); });
    }
    if (FCounter)
        FCounter->SendTick = NetGetTickCount();
    else
        CreateCounter();
    FTimeoutTimer->SetInterval(TimeoutSampling);
    FTimeoutTimer->SetEnabled(true);
}

void TCustomTimeoutWSocket::TimeoutStopSampling()
{
    if (FTimeoutTimer) FTimeoutTimer->SetEnabled(false);
}

void TCustomTimeoutWSocket::TimeoutHandleTimer()
{
    const std::uint32_t now = NetGetTickCount();
    // A connection through a proxy is only made once the proxy has opened the path.
    const bool connecting = FState != TSocketState::wsConnected || ProxyNegotiating();
    if (ConnectTimeout > 0 && connecting) {
        if (NetDiffTicks(FTimeoutConnectStartTick, now) > ConnectTimeout) {
            TimeoutStopSampling();
            if (OnTimeout) OnTimeout(this, kTimeoutReasonConnect);
        }
    } else if (IdleTimeout > 0) {
        const std::uint32_t lastAlive = FCounter ? FCounter->LastAliveTick() : now;
        if (NetDiffTicks(lastAlive, now) > IdleTimeout) {
            TimeoutStopSampling();
            if (OnTimeout) OnTimeout(this, kTimeoutReasonIdle);
        }
    } else {
        TimeoutStopSampling();
    }
}

void TCustomTimeoutWSocket::Connect()
{
    if (ConnectTimeout > 0) {
        TimeoutStartSampling();
        FTimeoutConnectStartTick = NetGetTickCount();
    } else if (IdleTimeout > 0) {
        TimeoutStartSampling();
    }
    TCustomSyncWSocket::Connect();
}

void TCustomTimeoutWSocket::TriggerSessionConnected(std::uint16_t errCode)
{
    // Connected to the proxy only: the connect time-out still runs.
    if (errCode == 0 && ProxyNegotiating()) {
        TCustomSyncWSocket::TriggerSessionConnected(errCode);
        return;
    }
    if (errCode != 0 || IdleTimeout == 0)
        TimeoutStopSampling();
    else
        TimeoutStartSampling();
    TCustomSyncWSocket::TriggerSessionConnected(errCode);
}

void TCustomTimeoutWSocket::AdoptedConnected()
{
    if (IdleTimeout > 0)
        TimeoutStartSampling();
    else
        TimeoutStopSampling();
    TCustomSyncWSocket::AdoptedConnected();
}

void TCustomTimeoutWSocket::TriggerSessionClosed(std::uint16_t errCode)
{
    TimeoutStopSampling();
    TCustomSyncWSocket::TriggerSessionClosed(errCode);
}

void TCustomTimeoutWSocket::ThreadDetach()
{
    if (NetGetCurrentThreadId() == FThreadId && FTimeoutTimer) {
        FTimeoutOldTimerEnabled = FTimeoutTimer->Enabled();
        FTimeoutTimer->SetEnabled(false);
    }
    TCustomSyncWSocket::ThreadDetach();
}

void TCustomTimeoutWSocket::ThreadAttach()
{
    TCustomSyncWSocket::ThreadAttach();
    if (FTimeoutTimer && FTimeoutOldTimerEnabled) FTimeoutTimer->SetEnabled(true);
}

} // namespace sv
