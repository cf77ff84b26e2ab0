// The asynchronous socket: properties, connect, listen, accept, send, receive and close.
#include "internet/socket/wsocket.h"

#include "components/core/string_conversions.h"
#include "internet/net_exceptions.h"
#include "internet/utils/net_idn.h"
#include "internet/utils/net_utils.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <utility>

namespace sv {
namespace {

// When no OnDataAvailable handler is set, ASyncReceive reads and throws away one chunk of this
// size on each pass. A stream that nobody reads is therefore drained 1024 bytes at a time.
constexpr int kDiscardChunk = 1024;  // unclaimed data is read away this much at a time
// ReceiveString uses this when FIONREAD reports 0. ReceiveBytes uses it when the count is 0 or an
// error (-1), unless minLength is larger. For example, 0 pending and minLength 10 gives a 255-byte
// buffer.
constexpr int kDefaultPending = 255; // what ReceiveString asks for when nothing is reported waiting

// The select masks of the component, in Winsock's bits.
constexpr std::uint32_t kMaskDatagram = FD_READ | FD_WRITE;                             // 3
// PrepareStreamSocket uses this for outgoing streams. FD_CONNECT reports the end of the
// non-blocking connect, and FD_CLOSE reports the peer's close.
constexpr std::uint32_t kMaskStreamClient = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE; // 51
// Only stream listeners use this mask. A datagram or raw listener watches kMaskDatagram instead,
// because it never accepts.
constexpr std::uint32_t kMaskListen = FD_ACCEPT | FD_CLOSE;                             // 40
// Dup takes a handle that is already connected, so there is no FD_CONNECT to wait for.
constexpr std::uint32_t kMaskAdopted = FD_READ | FD_WRITE | FD_CLOSE;                   // 35

// Returns days as a fraction, so at the Unix epoch the result is exactly 25569.0, and twelve hours
// later it is 25569.5. TWSocketCounter::SetConnected stores it as ConnectTime, next to the tick
// counts.
double nowAsDays()
{
    using namespace std::chrono;
    // Days since 1899-12-30, the suite's date-time origin.
    const double unixDays = duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0;
    return unixDays + 25569.0;
}

// Compares text only. Only these exact spellings count as the wildcard address that lets the
// system choose the interface or the local address.
bool isAnyAddress(const std::string& text, bool ipv6)
{
    return ipv6 ? text == "::" : text == "0.0.0.0";
}

} // namespace

// ---- TWSocketCounter ---------------------------------------------------------------------------

void TWSocketCounter::SetConnected()
{
    // Zeroing ReceiveTick and SendTick makes LastAliveTick start at the moment of connection, not
    // at ticks left from an earlier connection.
    ConnectedTick = NetGetTickCount();
    ConnectTime = nowAsDays();
    ReceiveTick = 0;
    SendTick = 0;
}

// Takes the largest of the three ticks. For example, connected 1000, received 5000 and sent 3000
// gives 5000. The timeout layer measures idle time from this value.
std::uint32_t TWSocketCounter::LastAliveTick() const
{
    std::uint32_t t = ConnectedTick;
    if (ReceiveTick > t) t = ReceiveTick;
    if (SendTick > t) t = SendTick;
    return t;
}

// ---- creation ------------------------------------------------------------------------------------

TCustomWSocket::TCustomWSocket()
{
    // The buffer size is set before ResetDefaults, which leaves the send buffer alone.
    FBufHandler.SetBufSize(kNetDefaultBufSize);
    // CreateCounter calls this factory, so a derived class can replace it to make a counter of its
    // own type.
    CounterClass = [] { return std::make_unique<TWSocketCounter>(); };
    ResetDefaults();
    // This is paired with LowerWinsockUseCount in the destructor. The last instance to go unloads
    // the socket library.
    RaiseWinsockUseCount();
    // The hidden window is taken on first need, so that layers deriving from this one can still
    // add message ids of their own.
}

TCustomWSocket::~TCustomWSocket()
{
    // Set first so that CloseSocket, called below, fires no OnSessionClosed while the object is
    // being torn down.
    FDestroying = true;
    // The owner of the handlers is usually being destroyed too: nothing fires from here on.
    OnDataAvailable = nullptr;
    OnDataSent = nullptr;
    OnSendData = nullptr;
    OnSessionClosed = nullptr;
    OnSessionAvailable = nullptr;
    OnSessionConnected = nullptr;
    OnChangeState = nullptr;
    OnDnsLookupDone = nullptr;
    OnAddressListChanged = nullptr;
    OnRoutingInterfaceChanged = nullptr;
    try {
        // A destructor must not throw, so any failure while cancelling a look-up is swallowed.
        CancelDnsLookupSilently();
    } catch (...) {
    }
    // The thread's DNS look-up registration is released only on the thread that made it.
    if (FDnsLookupRegistered && FDnsLookupThreadId == NetGetCurrentThreadId()) {
        FThreadDnsLookup = nullptr;
        FDnsLookupRegistered = false;
        ReleaseThreadDnsLookup();
    }
    // Runs when the state or the handle shows a live socket. CloseSocket returns early when the
    // state is already closed but a handle is still open, which the branch below handles.
    if (FState != TSocketState::wsClosed || FHSocket != INVALID_SOCKET) {
        try {
            OnError = nullptr; // nothing may be raised or reported from a destructor
            onException = nullptr;
            // Passing false skips the write shutdown. FDestroying keeps OnSessionClosed from
            // firing.
            CloseSocket(false, 0);
        } catch (...) {
        }
        // Covers the case where CloseSocket left the descriptor open. It stops the netloop watch
        // first and then closes the descriptor directly.
        if (FHSocket != INVALID_SOCKET) {
            netloop::unwatchSocket(FHSocket);
            WSocket_closesocket(FHSocket);
            FHSocket = INVALID_SOCKET;
        }
    }
    LowerWinsockUseCount();
    // The library is unloaded only when no socket instance is left.
    if (WinsockUseCount() == 0) WSocketUnloadWinsock();
    ReleaseOnDestroy();
}

TWSocket::~TWSocket() = default;

void TCustomWSocket::ResetDefaults()
{
    // Any family other than IPv6 is stored as IPv4.
    InitSockAddr(FSin,
                 FSocketFamily == TSocketFamily::sfIPv6 ? TSocketFamily::sfIPv6 : TSocketFamily::sfIPv4);
    FAddrAssigned = false;
    FAddrResolved = false;
    FPortAssigned = false;
    FPortResolved = false;
    // Proto starts as assigned to "tcp", so a fresh socket needs only Addr and Port before
    // Connect.
    FProtoAssigned = true;
    FProtoResolved = false;
    FLocalPortResolved = false;
    FProto = IPPROTO_TCP;
    FProtoStr = "tcp";
    FType = SOCK_STREAM;
    // Port "0" lets the system choose the local port. Bind reads the chosen port back into
    // FLocalPortStr.
    FLocalPortStr = "0";
    FLocalAddr6 = "::";
    FLocalAddr = "0.0.0.0";
    // With a zero timeout, ApplyLinger turns this default into l_onoff 0, so the close continues
    // in the background.
    FLingerOnOff = TSocketLingerOnOff::wsLingerOn;
    FLingerTimeout = 0;
    FHSocket = INVALID_SOCKET;
    FSelectEvent = 0;
    FState = TSocketState::wsClosed;
    // True means nothing is queued. Send clears it before TryToSend and TryToSend sets it again.
    FAllDataSent = true;
    FSendBroken = 0;
    FPaused = false;
    FCloseInvoked = false;
    FFlushTimeout = 60;
    FDnsLookupThenConnect = false;
    FResolvedAddr.clear();
    FLookupHost.clear();
}

// ---- window machinery --------------------------------------------------------------------------

int TCustomWSocket::MsgHandlersCount()
{
    // The 6 must match the number of RegisterMessage calls in AllocateMsgHandlers. Change both
    // together.
    return TNetWndControl::MsgHandlersCount() + 6;
}

void TCustomWSocket::AllocateMsgHandlers()
{
    TNetWndControl::AllocateMsgHandlers();
    // WndProc tells these ids apart by comparing them, so each must be a distinct registration on
    // the window handler.
    FMsg_WM_ASYNCSELECT = FWndHandler->RegisterMessage(this);
    FMsg_WM_ASYNCGETHOSTBYNAME = FWndHandler->RegisterMessage(this);
    FMsg_WM_ASYNCGETHOSTBYADDR = FWndHandler->RegisterMessage(this);
    FMsg_WM_CLOSE_DELAYED = FWndHandler->RegisterMessage(this);
    FMsg_WM_WSOCKET_TEST = FWndHandler->RegisterMessage(this);
    FMsg_WM_TRIGGER_DATA_AVAILABLE = FWndHandler->RegisterMessage(this);
}

void TCustomWSocket::FreeMsgHandlers()
{
    // FWndHandler is null if no handle was ever allocated. In that case there is nothing to
    // unregister.
    if (FWndHandler) {
        FWndHandler->UnregisterMessage(FMsg_WM_ASYNCSELECT);
        FWndHandler->UnregisterMessage(FMsg_WM_ASYNCGETHOSTBYNAME);
        FWndHandler->UnregisterMessage(FMsg_WM_ASYNCGETHOSTBYADDR);
        FWndHandler->UnregisterMessage(FMsg_WM_CLOSE_DELAYED);
        FWndHandler->UnregisterMessage(FMsg_WM_WSOCKET_TEST);
        FWndHandler->UnregisterMessage(FMsg_WM_TRIGGER_DATA_AVAILABLE);
    }
    TNetWndControl::FreeMsgHandlers();
}

void TCustomWSocket::WndProc(TNetMessage& msg)
{
    try {
        // Messages that are not this layer's own go on to the base window control.
        if (msg.id == FMsg_WM_ASYNCSELECT)
            WMASyncSelect(msg);
        else if (msg.id == FMsg_WM_ASYNCGETHOSTBYNAME)
            WMAsyncGetHostByName(msg);
        else if (msg.id == FMsg_WM_ASYNCGETHOSTBYADDR)
            WMAsyncGetHostByAddr(msg);
        else if (msg.id == FMsg_WM_CLOSE_DELAYED)
            Close();
        else if (msg.id == FMsg_WM_WSOCKET_TEST)
            throw ESocketException("Test exception in WSocket");
        else
            TNetWndControl::WndProc(msg);
    } catch (const std::exception& e) {
        // Any std::exception from a handler called during dispatch ends here with the message id.
        // None leaves the window procedure.
        HandleBgException(e, "TCustomWSocket.WndProc, Msg=" + std::to_string(msg.id));
    }
}

// Abort is tried first, and its own failure is swallowed, so the base abort always runs with the
// original exception.
void TCustomWSocket::AbortComponent(const std::exception& E)
{
    try {
        Abort();
    } catch (...) {
    }
    TNetWndControl::AbortComponent(E);
}

void TCustomWSocket::ThreadAttach()
{
    TNetWndControl::ThreadAttach();
    // ThreadDetach stopped the watch on the old thread. The saved FSelectEvent is armed again from
    // the new thread.
    if (FHSocket != INVALID_SOCKET) AsyncSelect(FSelectEvent);
}

void TCustomWSocket::ThreadDetach()
{
    // The watch is stopped only from the thread that owns the socket.
    if (NetGetCurrentThreadId() == FThreadId && FHSocket != INVALID_SOCKET) netloop::unwatchSocket(FHSocket);
    TNetWndControl::ThreadDetach();
}

// Our twin of WSAAsyncSelect: netloop posts the select message under Winsock's re-arming rules.
bool TCustomWSocket::AsyncSelect(std::uint32_t mask)
{
    // Without a handle this returns false without setting an error code. Callers that report will
    // show whatever error was last set.
    if (FHSocket == INVALID_SOCKET) return false;
    // Only bits that netloop knows are kept. A mask left empty after filtering stops the watch
    // instead of failing.
    const std::uint32_t events = mask & netloop::kFdAllEvents;
    if (events == 0) {
        netloop::unwatchSocket(FHSocket);
        return true;
    }
    // Handle() makes the window on first use. That also registers the message ids, including
    // FMsg_WM_ASYNCSELECT.
    const netloop::WindowId window = Handle(); // allocates the ids the line below reads
    if (!netloop::watchSocket(FHSocket, window, FMsg_WM_ASYNCSELECT, events)) {
        // A refused watch is reported as WSAENOTSOCK, so callers' ReportSocketError has an error
        // to name.
        WSocket_WSASetLastError(WSAENOTSOCK);
        return false;
    }
    return true;
}

// ---- property setters --------------------------------------------------------------------------

void TCustomWSocket::SetAddr(const std::string& value)
{
    // Trimmed before comparing, so " host " and "host" count as the same value.
    const std::string addr = NetTrim(value);
    // Setting the current value again is allowed in any state. Only a real change needs the socket
    // closed.
    if (FAddrAssigned && addr == FAddrStr) return;
    if (FState != TSocketState::wsClosed) {
        ReportError("Cannot change Addr if not closed");
        return;
    }
    FAddrStr = addr;
    // An empty address leaves Addr unassigned, so Connect and Listen will refuse with "No ...
    // Address" errors.
    FAddrAssigned = !addr.empty();
    FAddrResolved = false;
    TSocketFamily family;
    if (IsIPLiteral(addr, family)) {
        if (family == TSocketFamily::sfIPv4)
            FSocketFamily = TSocketFamily::sfIPv4;
        else
            FSocketFamily = NetIPv6Available() ? TSocketFamily::sfIPv6 : FOldSocketFamily;
    } else {
        FSocketFamily = FOldSocketFamily;
    }
}

void TCustomWSocket::SetSocketFamily(TSocketFamily value)
{
    if (value == FSocketFamily) return;
    // The family cannot change while the socket is open or while a DNS look-up holds a handle.
    if (FState != TSocketState::wsClosed || FDnsLookupHandle != 0) {
        ReportError("Cannot change SocketFamily when not closed or in DNS lookup");
        return;
    }
    // Asking for any non-IPv4 family without IPv6 support quietly gives IPv4.
    if (value != TSocketFamily::sfIPv4 && !NetIPv6Available())
        FSocketFamily = TSocketFamily::sfIPv4;
    else
        FSocketFamily = value;
    // Remembers the explicit choice, so that SetAddr can return to it after an IPv4 literal has
    // overridden it.
    FOldSocketFamily = FSocketFamily;
}

void TCustomWSocket::SetPort(const std::string& value)
{
    const std::string port = NetTrim(value);
    if (FPortAssigned && port == FPortStr) return;
    if (FState != TSocketState::wsClosed) {
        ReportError("Cannot change Port if not closed");
        return;
    }
    FPortStr = port;
    // An empty port leaves Port unassigned, and Connect or Listen reports it.
    FPortAssigned = !port.empty();
    // Clearing the flag makes the next Connect resolve the port text again.
    FPortResolved = false;
}

void TCustomWSocket::SetProto(const std::string& value)
{
    const std::string proto = NetTrim(value);
    if (FProtoAssigned && proto == FProtoStr) return;
    if (FState != TSocketState::wsClosed) {
        ReportError("Cannot change Proto if not closed");
        return;
    }
    FProtoStr = proto;
    FProtoAssigned = !proto.empty();
    FProtoResolved = false;
}

void TCustomWSocket::SetLocalPort(const std::string& value)
{
    // There is no same-value shortcut here. Any call on an open socket is reported.
    if (FState != TSocketState::wsClosed) {
        ReportError("Cannot change LocalPort if not closed");
        return;
    }
    FLocalPortStr = NetTrim(value);
    FLocalPortResolved = false;
}

void TCustomWSocket::SetLocalAddr(const std::string& value)
{
    if (FState != TSocketState::wsClosed) {
        ReportError("Cannot change LocalAddr if not closed");
        return;
    }
    FLocalAddr = NetTrim(value);
    // An empty local address means the IPv4 wildcard. LocalAddr6 below falls back to "::" the same
    // way.
    if (FLocalAddr.empty()) FLocalAddr = "0.0.0.0";
}

void TCustomWSocket::SetLocalAddr6(const std::string& value)
{
    if (FState != TSocketState::wsClosed) {
        ReportError("Cannot change LocalAddr6 if not closed");
        return;
    }
    FLocalAddr6 = NetTrim(value);
    if (FLocalAddr6.empty()) FLocalAddr6 = "::";
}

void TCustomWSocket::SetMultiCastAddrStr(const std::string& value)
{
    FMultiCastAddrStr = NetTrim(value);
}

TSocketSendFlags TCustomWSocket::SendFlags() const
{
    // Maps the stored raw flag back to the enum. Any other stored value throws instead of
    // reporting.
    switch (FSendFlags) {
    case 0:
        return TSocketSendFlags::wsSendNormal;
    case MSG_OOB:
        return TSocketSendFlags::wsSendUrgent;
    default:
        throw ESocketException("Invalid internal SendFlags");
    }
}

void TCustomWSocket::SetSendFlags(TSocketSendFlags value)
{
    switch (value) {
    case TSocketSendFlags::wsSendNormal:
        FSendFlags = 0;
        break;
    case TSocketSendFlags::wsSendUrgent:
        FSendFlags = MSG_OOB;
        break;
    default:
        ReportError("Invalid SendFlags");
        break;
    }
}

void TCustomWSocket::SetBufSize(int value)
{
    // Taken under the buffer's own lock, because QueueSendData and TryToSend change the buffer
    // under the same lock.
    std::lock_guard lock(FBufHandler);
    FBufHandler.SetBufSize(value);
}

void TCustomWSocket::SetReceiveBufferSize(int value)
{
    // Applied straight to the current handle. The cached size changes only when setsockopt
    // succeeds; on failure the error is reported and the old value kept.
    if (WSocket_setsockopt(FHSocket, SOL_SOCKET, SO_RCVBUF, &value, sizeof(value)) != 0)
        ReportSocketError("setsockopt(SO_RCVBUF)");
    else
        FSocketRcvBufSize = value;
}

void TCustomWSocket::SetSendBufferSize(int value)
{
    if (WSocket_setsockopt(FHSocket, SOL_SOCKET, SO_SNDBUF, &value, sizeof(value)) != 0)
        ReportSocketError("setsockopt(SO_SNDBUF)");
    else
        FSocketSndBufSize = value;
}

// ---- state and triggers ------------------------------------------------------------------------

void TCustomWSocket::SetState(TSocketState newState)
{
    const TSocketState old = FState;
    FState = newState;
    // OnChangeState fires only on a real change. A handler may change the state again, which is
    // why OpenConnectSocket re-checks FState after it.
    if (old != newState) TriggerChangeState(old, newState);
}

void TCustomWSocket::TriggerChangeState(TSocketState oldState, TSocketState newState)
{
    if (OnChangeState) OnChangeState(this, oldState, newState);
}

void TCustomWSocket::TriggerSendData(int bytesSent)
{
    if (OnSendData) OnSendData(this, bytesSent);
}

bool TCustomWSocket::TriggerDataAvailable(std::uint16_t errCode)
{
    // Returning false tells ASyncReceive that nobody took the data, so it reads and discards a
    // chunk itself.
    if (!OnDataAvailable) return false;
    OnDataAvailable(this, errCode);
    return true;
}

void TCustomWSocket::TriggerSessionAvailable(std::uint16_t errCode)
{
    if (OnSessionAvailable) OnSessionAvailable(this, errCode);
}

void TCustomWSocket::TriggerSessionConnected(std::uint16_t errCode)
{
    // Only a successful stream connection marks the counter. Datagram "connects" and failures
    // leave it as it was.
    if (FCounter && FType == SOCK_STREAM && errCode == 0) FCounter->SetConnected();
    NotifySessionConnected(errCode);
}

void TCustomWSocket::NotifySessionConnected(std::uint16_t errCode)
{
    // The byte counts start at zero for each connection before the handler sees it.
    FReadCount = 0;
    FWriteCount = 0;
    if (OnSessionConnected) OnSessionConnected(this, errCode);
}

void TCustomWSocket::TriggerSessionClosed(std::uint16_t errCode)
{
    if (OnSessionClosed) OnSessionClosed(this, errCode);
}

void TCustomWSocket::TriggerDataSent(std::uint16_t errCode)
{
    if (OnDataSent) OnDataSent(this, errCode);
}

void TCustomWSocket::TriggerError()
{
    if (OnError) OnError(this);
}

void TCustomWSocket::TriggerException(ESocketException& e)
{
    if (onException) onException(this, e);
}

void TCustomWSocket::CreateCounter()
{
    // The old counter is freed before the factory runs. A null factory falls back to the plain
    // counter.
    FCounter.reset();
    FCounter = CounterClass ? CounterClass() : std::make_unique<TWSocketCounter>();
}

// ---- error reporting ---------------------------------------------------------------------------

void TCustomWSocket::ReportSocketError(const std::string& function, int errCode, const std::string& friendly)
{
    // An errCode of 0 means "use the last socket error". For example, Send failing with error 5
    // gives "<text> (#5 in Send)" in verbose mode.
    int error = errCode == 0 ? WSocket_WSAGetLastError() : errCode;
    const std::string text = WinsockErrorText(error);
    std::string message;
    if (FSocketErrs == TSocketErrs::wsErrFriendly)
        message = text + " in " + function;
    else
        message = text + " (#" + std::to_string(error) + " in " + function + ")";
    // A reset or a "not connected" error ends the connection here. The handle is closed,
    // OnSessionClosed fires at most once (guarded by FCloseInvoked), and the state becomes closed,
    // all before the error is reported.
    if (error == WSAECONNRESET || error == WSAENOTCONN) {
        if (FHSocket != INVALID_SOCKET) {
            netloop::unwatchSocket(FHSocket);
            WSocket_closesocket(FHSocket);
        }
        FHSocket = INVALID_SOCKET;
        if (FState != TSocketState::wsClosed && !FCloseInvoked) {
            FCloseInvoked = true;
            TriggerSessionClosed(static_cast<std::uint16_t>(error));
        }
        SetState(TSocketState::wsClosed);
    }
    // Stored before ReportError, so an OnError handler, which gets no message, can read the code.
    FLastError = error;
    ReportError(message, error, FProtoStr, FPortStr, FAddrStr, function, friendly, text);
}

void TCustomWSocket::ReportError(const std::string& message, int errCode, const std::string& protocol,
                                 const std::string& port, const std::string& address,
                                 const std::string& function, const std::string& friendly,
                                 const std::string& description)
{
    // Precedence runs as follows: an OnError handler takes everything; otherwise onException gets
    // the built exception; otherwise it is thrown.
    if (OnError) {
        TriggerError();
        return;
    }
    const std::string text =
        FSocketErrs == TSocketErrs::wsErrFriendly && !friendly.empty() ? friendly : message;
    ESocketException e(text, protocol, port, address, function, friendly, description, errCode);
    if (onException) {
        TriggerException(e);
        return;
    }
    throw e;
}

// ---- socket options ------------------------------------------------------------------------------

void TCustomWSocket::ApplyLinger()
{
    // wsLingerNoSet leaves the system default untouched.
    if (FLingerOnOff == TSocketLingerOnOff::wsLingerNoSet) return;
    if (FHSocket == INVALID_SOCKET) {
        ReportError("Cannot set linger option at this time");
        return;
    }
    // Linger on with no time turns every close into a reset on Linux, throwing away data the
    // peer has not yet received; the component's default (on, 0 s) therefore means "close in the
    // background". A hard reset is what Abort asks for, and it sets that itself.
    linger value{};
    // On with a timeout of 0 gives l_onoff 0, a background close. On with 5 gives l_onoff 1 and a
    // 5 s linger. Off always gives 0.
    value.l_onoff = FLingerOnOff == TSocketLingerOnOff::wsLingerOn && FLingerTimeout > 0 ? 1 : 0;
    value.l_linger = FLingerTimeout;
    if (WSocket_setsockopt(FHSocket, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) != 0)
        ReportSocketError("setsockopt(SO_LINGER)");
}

void TCustomWSocket::ApplyKeepAlive()
{
    // Off leaves SO_KEEPALIVE as the system has it. Nothing is switched off.
    if (FKeepAliveOnOff == TSocketKeepAliveOnOff::wsKeepAliveOff) return;
    const int on = 1;
    // The system form turns keep-alive on and leaves idle time and interval to the kernel.
    if (FKeepAliveOnOff == TSocketKeepAliveOnOff::wsKeepAliveOnSystem) {
        if (WSocket_setsockopt(FHSocket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0)
            ReportSocketError("setsockopt(SO_KEEPALIVE)");
        return;
    }
    // The custom form gives milliseconds; the kernel counts whole seconds, at least one.
    const int idle = std::max(1, (FKeepAliveTime + 999) / 1000);
    const int interval = std::max(1, (FKeepAliveInterval + 999) / 1000);
    // The || stops at the first failing option, so at most one report is made. The later options
    // are then not tried.
    if (WSocket_setsockopt(FHSocket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0 ||
        WSocket_setsockopt(FHSocket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) != 0 ||
        WSocket_setsockopt(FHSocket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) != 0)
        ReportSocketError("WSocket_WSAIoctl(SIO_KEEPALIVE_VALS)");
}

bool TCustomWSocket::ApplyTcpNoDelay()
{
    // This writes both on and off. The callers shown call it only when wsoTcpNoDelay is set.
    const int value = (FComponentOptions & wsoTcpNoDelay) ? 1 : 0;
    if (WSocket_setsockopt(FHSocket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0) {
        ReportSocketError("setsockopt(IPPROTO_TCP, TCP_NODELAY)");
        return false;
    }
    return true;
}

void TCustomWSocket::ReadBufferSizes()
{
    int value = 0;
    int len = sizeof(value);
    // SO_SNDBUF is read first. If it fails, SO_RCVBUF is not read and the cached receive size
    // keeps its old value.
    if (WSocket_getsockopt(FHSocket, SOL_SOCKET, SO_SNDBUF, &value, &len) != 0) {
        ReportSocketError("getsockopt(SO_SNDBUF)");
        return;
    }
    FSocketSndBufSize = value;
    len = sizeof(value);
    if (WSocket_getsockopt(FHSocket, SOL_SOCKET, SO_RCVBUF, &value, &len) != 0) {
        ReportSocketError("getsockopt(SO_RCVBUF)");
        return;
    }
    FSocketRcvBufSize = value;
}

// Neither notification exists for a socket here (the kernel reports address and route changes
// through netlink to whoever listens there); both report "not supported".
bool TCustomWSocket::SetAddressListChangeNotification()
{
    // Without a handle this returns false without setting an error. With a handle it sets
    // WSAEOPNOTSUPP, so WatchSocketEvents reports "not supported".
    if (FHSocket == INVALID_SOCKET) return false;
    WSocket_WSASetLastError(WSAEOPNOTSUPP);
    return false;
}

bool TCustomWSocket::SetRoutingInterfaceChangeNotification()
{
    if (FHSocket == INVALID_SOCKET) return false;
    WSocket_WSASetLastError(WSAEOPNOTSUPP);
    return false;
}

// ---- connect -------------------------------------------------------------------------------------

void TCustomWSocket::Connect()
{
    // Each step reports its own failure and returns false. ResolveConnectTarget also returns
    // false, without an error, when it has started an asynchronous look-up instead.
    FLastError = 0;
    if (!ConnectAllowed() || !ResolveConnectTarget()) return;
    if (!OpenConnectSocket()) return;
    // Every type other than datagram, raw included, is prepared as a stream socket.
    const bool ready = FType == SOCK_DGRAM ? PrepareDatagramSocket() : PrepareStreamSocket();
    if (!ready || !WatchSocketEvents("WSAAsyncSelect", "Connect")) return;
    StartConnecting();
}

bool TCustomWSocket::ConnectAllowed()
{
    // The socket counts as in use when a handle is open outside the closed and DNS-look-up states,
    // or when a look-up-then-connect is pending but the state has left wsDnsLookup. The DNS state
    // is allowed so that Connect can run again once the look-up is done.
    if ((FHSocket != INVALID_SOCKET && FState != TSocketState::wsClosed &&
         FState != TSocketState::wsDnsLookup) ||
        (FDnsLookupThenConnect && FState != TSocketState::wsDnsLookup)) {
        ReportError("Connect: Socket already in use");
        return false;
    }
    // Port, address and protocol are checked in that order. Only the first missing one is
    // reported.
    if (!FPortAssigned) {
        ReportError("Connect: No Port Specified");
        return false;
    }
    if (!FAddrAssigned) {
        ReportError("Connect: No IP Address Specified");
        return false;
    }
    if (!FProtoAssigned) {
        ReportError("Connect: No Protocol Specified");
        return false;
    }
    return true;
}

bool TCustomWSocket::ResolveConnectTarget()
{
    try {
        // Each part is resolved only while its flag is clear. The setters and ResetDefaults clear
        // the flags, so changed settings are resolved again.
        if (!FProtoResolved) {
            FProto = ResolveProtocolNumber(FProtoStr);
            // TCP gives a stream socket, UDP a datagram socket, and any other protocol a raw
            // socket.
            FType = FProto == IPPROTO_TCP ? SOCK_STREAM : FProto == IPPROTO_UDP ? SOCK_DGRAM : SOCK_RAW;
            FProtoResolved = true;
        }
        if (!FPortResolved) {
            FPortNum = ResolvePortNumber(FPortStr, FProtoStr);
            FPortResolved = true;
        }
        // sin_port lies where an IPv6 address keeps its port, so this one write serves both
        // families.
        FSin.in4.sin_port = htons(FPortNum);
        if (!FLocalPortResolved) {
            FLocalPortNum = ResolvePortNumber(FLocalPortStr, FProtoStr);
            FLocalPortResolved = true;
        }
        if (!FAddrResolved) {
            // The asynchronous path is taken only with wsoAsyncDnsLookup and an address that is
            // not dotted IPv4. An IPv6 literal takes it too.
            if ((FComponentOptions & wsoAsyncDnsLookup) && !IsDottedIPv4(FAddrStr)) {
                StartLookupThenConnect();
                // Returning false ends Connect quietly. The look-up runs on its own from here.
                return false;
            }
            ResolveHostNow();
        }
    } catch (const std::exception& e) {
        ReportError(std::string("connect: ") + e.what());
        return false;
    }
    // Reached only after a synchronous resolution, or when the address was already resolved.
    FAddrResolved = true;
    // The family and the address text come from the resolved address, not from the SocketFamily
    // setting.
    FSocketFamilyValue = FSin.sa.sa_family;
    FResolvedAddr = FSocketFamilyValue == AF_INET6 ? IPv6ToText(FSin.in6.sin6_addr)
                                                   : IPv4ToText(FSin.in4.sin_addr.s_addr);
    return true;
}

void TCustomWSocket::StartLookupThenConnect()
{
    // While the look-up starts, OnError is set aside: what fails throws, and Connect reports it
    // as its own, once.
    TSocketNotifyEvent savedOnError = std::move(OnError);
    OnError = nullptr;
    try {
        // BeginConnection runs before the state changes, so this look-up already belongs to a new
        // connection serial.
        BeginConnection();
        SetState(TSocketState::wsDnsLookup);
        DnsLookup(FAddrStr);
    } catch (...) {
        // OnError is restored before rethrowing, so the catch in ResolveConnectTarget reports the
        // failure through the normal path.
        OnError = std::move(savedOnError);
        throw;
    }
    OnError = std::move(savedOnError);
    // The look-up may have failed at once and already reported through the triggers.
    if (FDnsLookupHandle != 0) FDnsLookupThenConnect = true;
}

void TCustomWSocket::ResolveHostNow()
{
    // With wsoIgnoreIDNA the name is used as typed. Otherwise it is converted to ASCII form, with
    // the STD3 rules when that option is set.
    if (FComponentOptions & wsoIgnoreIDNA) {
        FLookupHost = NetTrim(FAddrStr);
    } else {
        bool failed = false;
        FLookupHost = NetIdnToAscii(Utf8ToWideText(NetTrim(FAddrStr)),
                                    (FComponentOptions & wsoUseSTD3AsciiRules) != 0, failed);
        if (failed) {
            FLookupHost.clear();
            // Caught in ResolveConnectTarget, where it is reported with a "connect: " prefix.
            throw ESocketException("Connect: Invalid Host Name Specified");
        }
    }
    // The port is saved because the IPv4 branch clears all of FSin and the other branch refills
    // it.
    const std::uint16_t port = FSin.in4.sin_port;
    if (FSocketFamily == TSocketFamily::sfIPv4) {
        std::memset(&FSin, 0, sizeof(FSin));
        FSin.in4.sin_family = AF_INET;
        FSin.in4.sin_addr.s_addr = ResolveHostAddress(FLookupHost);
    } else {
        ResolveHostAddress(FLookupHost, FSin, FSocketFamily, FProto);
    }
    FSin.in4.sin_port = port;
}

bool TCustomWSocket::OpenConnectSocket()
{
    // Data queued for an earlier connection is dropped before the new socket exists.
    DiscardSendData();
    // Only raw sockets pass the protocol number. For stream and datagram sockets 0 lets the system
    // pick the matching protocol.
    FHSocket = WSocket_socket(FSocketFamilyValue, FType, FType == SOCK_RAW ? FProto : 0);
    if (FHSocket == INVALID_SOCKET) {
        ReportSocketError("Connect (socket)");
        return false;
    }
    BeginConnection();
    ReadBufferSizes();
    SetState(TSocketState::wsOpened);
    // An OnChangeState handler may close the socket or move its state. Connect stops with
    // WSAEINVAL if it is no longer wsOpened.
    if (FState != TSocketState::wsOpened) {
        WSocket_WSASetLastError(WSAEINVAL);
        ReportSocketError("Connect (Invalid operation in OnChangeState)");
        return false;
    }
    return true;
}

bool TCustomWSocket::PrepareDatagramSocket()
{
    const bool ipv6 = FSocketFamilyValue == AF_INET6;
    // Datagram sockets are always bound, with the wildcard address and port 0 when nothing else is
    // set.
    Bind();
    if (FMultiCast && !SetMulticastSending()) return false;
    // Limited IPv4 broadcast, or an IPv6 address whose first byte is FF (multicast), needs
    // SO_BROADCAST before a send will go out.
    const bool broadcast =
        ipv6 ? IsFirstByteFF(&FSin.in6.sin6_addr) : FSin.in4.sin_addr.s_addr == INADDR_BROADCAST;
    if (broadcast) {
        const int on = 1;
        if (WSocket_setsockopt(FHSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
            ReportSocketError("setsockopt(SO_BROADCAST)");
            return false;
        }
    }
    // A datagram socket watches only read and write. There is no connect or close event for it.
    FSelectEvent = kMaskDatagram;
    return true;
}

bool TCustomWSocket::SetMulticastSending()
{
    const bool ipv6 = FSocketFamilyValue == AF_INET6;
    // A TTL of 1 is the system's own default for multicast, so the option is set only for other
    // values.
    if (FMultiCastIpTTL != 1) {
        const int ttl = FMultiCastIpTTL;
        const int rc =
            ipv6 ? WSocket_setsockopt(FHSocket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof(ttl))
                 : WSocket_setsockopt(FHSocket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
        if (rc != 0) {
            ReportSocketError("setsockopt(IP_MULTICAST_TTL)");
            return false;
        }
    }
    // With the wildcard local address no outgoing interface is chosen, and the system routes by
    // itself.
    if (isAnyAddress(ipv6 ? FLocalAddr6 : FLocalAddr, ipv6)) return true;
    int rc;
    if (ipv6) {
        const unsigned index = 0;
        rc = WSocket_setsockopt(FHSocket, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index));
    } else {
        in_addr local{};
        try {
            // The IPv4 outgoing interface is the resolved local address. A failure to resolve it
            // stops Connect with a report.
            local.s_addr = ResolveHostAddress(FLocalAddr);
        } catch (const std::exception& e) {
            ReportError(std::string("connect: ") + e.what());
            return false;
        }
        rc = WSocket_setsockopt(FHSocket, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local));
    }
    if (rc != 0) {
        ReportSocketError("setsockopt(IP_MULTICAST_IF)");
        return false;
    }
    return true;
}

bool TCustomWSocket::PrepareStreamSocket()
{
    const bool ipv6 = FSocketFamilyValue == AF_INET6;
    const int on = 1;
    // SO_REUSEADDR is set before any bind, so a local port still in TIME_WAIT can be bound again.
    if (WSocket_setsockopt(FHSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        ReportSocketError("setsockopt(SO_REUSEADDR)");
        return false;
    }
    // A failure here stops Connect. ApplyTcpNoDelay has already reported it.
    if ((FComponentOptions & wsoTcpNoDelay) && !ApplyTcpNoDelay()) return false;
    // Linger and keep-alive failures are reported, but Connect goes on.
    ApplyLinger();
    ApplyKeepAlive();
    // The socket is bound only for a fixed local port or a specific local address. Otherwise
    // connect() chooses both.
    if (FLocalPortNum != 0 || !isAnyAddress(ipv6 ? FLocalAddr6 : FLocalAddr, ipv6)) Bind();
    FSelectEvent = kMaskStreamClient;
    return true;
}

bool TCustomWSocket::WatchSocketEvents(const std::string& selectName, const std::string& caller)
{
    // The notification bits are added to the mask before watching, so ThreadAttach and Resume arm
    // them again too.
    if (FComponentOptions & wsoNotifyAddressListChange) FSelectEvent |= FD_ADDRESS_LIST_CHANGE;
    if (FComponentOptions & wsoNotifyRoutingInterfaceChange) FSelectEvent |= FD_ROUTING_INTERFACE_CHANGE;
    // A failure is reported under the name the caller gives, which differs between Connect and
    // Listen.
    if (!AsyncSelect(FSelectEvent)) {
        ReportSocketError(selectName);
        return false;
    }
    // Both notification setters shown return false for an open socket, so with either option on
    // the call ends here with a "not supported" report.
    if ((FComponentOptions & wsoNotifyAddressListChange) && !SetAddressListChangeNotification()) {
        ReportSocketError(caller + ": SetAddressListChangeNotification");
        return false;
    }
    if ((FComponentOptions & wsoNotifyRoutingInterfaceChange) && !SetRoutingInterfaceChangeNotification()) {
        ReportSocketError(caller + ": SetRoutingInterfaceChangeNotification");
        return false;
    }
    return true;
}

void TCustomWSocket::StartConnecting()
{
    // The datagram connect result is not checked. The state becomes connected and
    // OnSessionConnected fires at once with 0, inside Connect.
    if (FType == SOCK_DGRAM) {
        // A datagram "connect" fixes the peer for Send; sendto would work without it.
        WSocket_connect(FHSocket, &FSin.sa, SockAddrSize(FSin));
        SetState(TSocketState::wsConnected);
        TriggerSessionConnected(0);
        return;
    }
    // A non-blocking connect gives WSAEWOULDBLOCK while in progress. The state becomes
    // wsConnecting, and FD_CONNECT later moves it to wsConnected.
    if (WSocket_connect(FHSocket, &FSin.sa, SockAddrSize(FSin)) == 0 ||
        WSocket_WSAGetLastError() == WSAEWOULDBLOCK) {
        // netloop is told about the connect call, so it arms the connect event under the re-arming
        // rules.
        netloop::socketCalled(FHSocket, netloop::SocketCall::Connect);
        SetState(TSocketState::wsConnecting);
        return;
    }
    // Any other connect error is stored first, and ReportSocketError then uses it as the last
    // error.
    FLastError = WSocket_WSAGetLastError();
    ReportSocketError("Connect");
}

void TCustomWSocket::Bind()
{
    const bool ipv6 = FSocketFamilyValue == AF_INET6;
    const std::string& local = ipv6 ? FLocalAddr6 : FLocalAddr;
    TSockAddrIn6 addr{};
    try {
        // The plain IPv4 form is used only when both the SocketFamily setting and the resolved
        // family are IPv4.
        if (FSocketFamily == TSocketFamily::sfIPv4 && !ipv6) {
            addr.in4.sin_family = AF_INET;
            addr.in4.sin_addr.s_addr = ResolveHostAddress(local);
        } else {
            ResolveHostAddress(local, addr, ipv6 ? TSocketFamily::sfIPv6 : TSocketFamily::sfIPv4, FProto);
        }
    } catch (const std::exception& e) {
        ReportError(std::string("Bind socket failed - ") + e.what());
        return;
    }
    // Port 0 asks the system for a free port. getsockname below reads which one it gave.
    addr.in4.sin_port = htons(FLocalPortNum);
    if (WSocket_bind(FHSocket, &addr.sa, SockAddrSize(addr)) != 0) {
        const int error = WSocket_WSAGetLastError();
        std::string friendly;
        if (error == WSAEADDRINUSE || error == WSAEACCES)
            friendly = "Another client is using address " + local + ":" + std::to_string(FLocalPortNum);
        ReportError("Bind socket failed - " + WinsockErrorTextNum(error), error, FProtoStr, FLocalPortStr,
                    local, "Bind Socket", friendly);
        return;
    }
    // The bound port is read back. A local port of "0" becomes whatever the system gave, for
    // example "40123", in both FLocalPortNum and FLocalPortStr.
    int len = sizeof(addr);
    // Unlike the bind failure above, this failure throws instead of reporting.
    if (WSocket_getsockname(FHSocket, &addr.sa, &len) != 0)
        throw ESocketException("Winsock get socket name failed - " +
                               WinsockErrorTextNum(WSocket_WSAGetLastError()));
    FLocalPortNum = ntohs(addr.in4.sin_port);
    FLocalPortStr = std::to_string(FLocalPortNum);
}

// ---- listen and accept ---------------------------------------------------------------------------

void TCustomWSocket::Listen()
{
    FLastError = 0;
    // Each step reports its own failure. Buffer sizes and watching follow only after the socket is
    // listening.
    if (!ListenAllowed() || !ResolveListenAddress() || !OpenListenSocket() || !StartListening()) return;
    ReadBufferSizes();
    // A stream listener watches accept and close. Datagram and raw listeners watch read and write.
    FSelectEvent = FType == SOCK_STREAM ? kMaskListen : kMaskDatagram;
    WatchSocketEvents("WSAASyncSelect", "Listen");
}

bool TCustomWSocket::ListenAllowed()
{
    // Checked in the order port, protocol, address. The first missing one is reported as
    // WSAEINVAL, with the text standing as the function name.
    const char* missing = !FPortAssigned    ? "listen: port not assigned"
                          : !FProtoAssigned ? "listen: protocol not assigned"
                          : !FAddrAssigned  ? "listen: address not assigned"
                                            : nullptr;
    if (!missing) return true;
    WSocket_WSASetLastError(WSAEINVAL);
    ReportSocketError(missing);
    return false;
}

bool TCustomWSocket::ResolveListenAddress()
{
    try {
        // The "raw_" prefix is matched in any case. "RAW_icmp" gives a raw socket for the protocol
        // named "icmp", taken from at most ten characters after the prefix.
        if (NetLowerCase(FProtoStr.substr(0, 4)) == "raw_") {
            FType = SOCK_RAW;
            FProto = ResolveProtocolNumber(FProtoStr.substr(4, 10));
        } else {
            FProto = ResolveProtocolNumber(FProtoStr);
            // When listening, everything that is not UDP becomes a stream socket, while Connect
            // would make it raw.
            FType = FProto == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
        }
        FProtoResolved = true;
        // Unlike Connect, the port is resolved again on every Listen, whatever its flag says.
        FPortNum = ResolvePortNumber(FPortStr, FProtoStr);
        FPortResolved = true;
        if (!FAddrResolved) {
            if (FSocketFamily == TSocketFamily::sfIPv4) {
                std::memset(&FSin, 0, sizeof(FSin));
                FSin.in4.sin_family = AF_INET;
                FSin.in4.sin_addr.s_addr = ResolveHostAddress(FAddrStr);
            } else {
                ResolveHostAddress(FAddrStr, FSin, FSocketFamily, FProto);
            }
            FAddrResolved = true;
        }
        // Set after the address, because resolving the address clears FSin.
        FSin.in4.sin_port = htons(FPortNum);
    } catch (const std::exception& e) {
        ReportError(std::string("listen: ") + e.what());
        return false;
    }
    FSocketFamilyValue = FSin.sa.sa_family;
    return true;
}

bool TCustomWSocket::OpenListenSocket()
{
    DiscardSendData();
    // This is refused before a descriptor is made, so nothing needs to be closed.
    if (FType == SOCK_RAW && (FComponentOptions & wsoSIO_RCVALL)) {
        // Capturing every packet of an interface has no socket option here (it needs a packet
        // socket and privileges), so it is refused before anything is opened.
        WSocket_WSASetLastError(WSAEOPNOTSUPP);
        ReportSocketError("WSAIoctl(SIO_RCVALL)");
        return false;
    }
    FHSocket = WSocket_socket(FSocketFamilyValue, FType, FType == SOCK_RAW ? FProto : 0);
    if (FHSocket == INVALID_SOCKET) {
        ReportSocketError("socket");
        return false;
    }
    BeginConnection();
    // Used on every failure after the socket exists, so no descriptor is left open. The callers
    // read the error before calling it, because closing may change the last error.
    auto closeHandle = [this] {
        WSocket_closesocket(FHSocket);
        FHSocket = INVALID_SOCKET;
    };
    // Address reuse is offered to datagram listeners only, when FReuseAddr is set.
    if (FType == SOCK_DGRAM && FReuseAddr) {
        const int on = 1;
        if (WSocket_setsockopt(FHSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
            const int error = WSocket_WSAGetLastError();
            closeHandle();
            ReportSocketError("setsockopt(SO_REUSEADDR)", error);
            return false;
        }
    }
    // FExclusiveAddr always fails here with WSAENOPROTOOPT, after the descriptor is closed.
    if (FExclusiveAddr) {
        // Linux binds exclusively unless SO_REUSEADDR/SO_REUSEPORT says otherwise; there is no
        // option that forbids others to share, so asking for one is refused.
        closeHandle();
        ReportSocketError("setsockopt(SO_EXCLUSIVEADDRUSE)", WSAENOPROTOOPT);
        return false;
    }
    if (WSocket_bind(FHSocket, &FSin.sa, SockAddrSize(FSin)) != 0) {
        const int error = WSocket_WSAGetLastError();
        closeHandle();
        std::string friendly;
        if (error == WSAEADDRINUSE || error == WSAEACCES)
            friendly = "Another server is already listening on " + FAddrStr + ":" + FPortStr;
        ReportSocketError("listen: Bind", error, friendly);
        return false;
    }
    // The state goes first to wsBound and then to wsListening in StartListening. OnChangeState
    // sees both changes.
    SetState(TSocketState::wsBound);
    return true;
}

bool TCustomWSocket::StartListening()
{
    if (FType == SOCK_STREAM) {
        if (WSocket_listen(FHSocket, FListenBacklog) != 0) {
            ReportSocketError("Listen");
            return false;
        }
    } else if (FType == SOCK_DGRAM) {
        // A datagram socket has no listen(). It only joins its multicast group when FMultiCast is
        // set.
        if (FMultiCast && !JoinMulticastGroup()) return false;
    } else if (FType != SOCK_RAW) {
        ReportSocketError("Listen: unexpected protocol.", WSAEPROTONOSUPPORT);
        return false;
    }
    SetState(TSocketState::wsListening);
    return true;
}

bool TCustomWSocket::JoinMulticastGroup()
{
    if (FSocketFamilyValue != AF_INET6) {
        ip_mreq request{};
        // The group address text is parsed as dotted IPv4. The interface is the bound address, so
        // a wildcard listen lets the system choose.
        request.imr_multiaddr.s_addr = WSocket_inet_addr(FMultiCastAddrStr.c_str());
        request.imr_interface.s_addr = FSin.in4.sin_addr.s_addr;
        if (WSocket_setsockopt(FHSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0) {
            ReportSocketError("setsockopt(IP_ADD_MEMBERSHIP)");
            return false;
        }
        return true;
    }
    bool ok = false;
    std::uint32_t scope = 0;
    const TIPv6Address group = TextToIPv6(FMultiCastAddrStr, ok, scope);
    // Text that does not parse as an IPv6 address is reported as WSAEINVAL, before any option is
    // set.
    if (!ok) {
        ReportSocketError("setsockopt(IPV6_ADD_MEMBERSHIP) Invalid multicast address", WSAEINVAL);
        return false;
    }
    ipv6_mreq request{};
    std::memcpy(&request.ipv6mr_multiaddr, group.data(), 16);
    // Interface 0 lets the system choose where to join the group.
    request.ipv6mr_interface = 0;
    if (WSocket_setsockopt(FHSocket, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof(request)) != 0) {
        ReportSocketError("setsockopt(IPV6_ADD_MEMBERSHIP)");
        return false;
    }
    return true;
}

int TCustomWSocket::Accept()
{
    // Accept is allowed only in wsListening. Otherwise it reports WSAEINVAL and returns
    // INVALID_SOCKET.
    if (FState != TSocketState::wsListening) {
        WSocket_WSASetLastError(WSAEINVAL);
        ReportSocketError("not a listening socket");
        return INVALID_SOCKET;
    }
    TSockAddrIn6 addr{};
    // The peer's address lands in a local structure and is dropped. The caller gets only the new
    // handle, also kept in FASocket.
    int len = SockAddrSize(FSin);
    FASocket = WSocket_accept(FHSocket, &addr.sa, &len);
    // netloop is told after every accept, success or not, so it arms the accept event again under
    // the re-arming rules.
    netloop::socketCalled(FHSocket, netloop::SocketCall::Accept);
    if (FASocket == INVALID_SOCKET) {
        ReportSocketError("Accept");
        return INVALID_SOCKET;
    }
    return FASocket;
}

void TCustomWSocket::Dup(int newHSocket)
{
    // Both 0 and INVALID_SOCKET are refused as handles to adopt.
    if (newHSocket == 0 || newHSocket == INVALID_SOCKET) {
        WSocket_WSASetLastError(WSAEINVAL);
        ReportSocketError("Dup");
        return;
    }
    // The connection being replaced is closed without OnSessionClosed. Only the change to wsClosed
    // is reported.
    if (FState != TSocketState::wsClosed) {
        if (FHSocket != INVALID_SOCKET) {
            netloop::unwatchSocket(FHSocket);
            // If the old handle fails to close, the new one is not adopted.
            if (WSocket_closesocket(FHSocket) != 0) {
                FHSocket = INVALID_SOCKET;
                ReportSocketError("Dup (closesocket)");
                return;
            }
        }
        FHSocket = INVALID_SOCKET;
        SetState(TSocketState::wsClosed);
    }
    FHSocket = newHSocket;
    // A new serial for the adopted handle. FCloseInvoked and FSendBroken start clear.
    BeginConnection();
    sockaddr_storage local{};
    socklen_t localLen = sizeof(local);
    // The family is taken from the handle itself. If getsockname fails, the earlier value stays.
    if (::getsockname(FHSocket, reinterpret_cast<sockaddr*>(&local), &localLen) == 0)
        FSocketFamilyValue = local.ss_family;
    ReadBufferSizes();
    // If TCP_NODELAY fails, adoption stops before watching. The handle is kept but never watched.
    if ((FComponentOptions & wsoTcpNoDelay) && !ApplyTcpNoDelay()) return;
    ApplyLinger();
    ApplyKeepAlive();
    FSelectEvent = kMaskAdopted;
    if (!AsyncSelect(FSelectEvent)) {
        ReportSocketError("WSAAsyncSelect");
        return;
    }
    // Virtual: the timeout and throttling layers start their timers here.
    AdoptedConnected();
}

void TCustomWSocket::AdoptedConnected()
{
    // Unlike TriggerSessionConnected, this marks the counter whatever the socket type.
    if (FCounter) FCounter->SetConnected();
    FReadCount = 0;
    FWriteCount = 0;
    // Only OnChangeState fires for an adopted handle. OnSessionConnected does not.
    SetState(TSocketState::wsConnected);
}

// ---- sending -------------------------------------------------------------------------------------

void TCustomWSocket::QueueSendData(const void* data, int len)
{
    // Null data or a length of zero or less queues nothing and leaves FAllDataSent as it is.
    if (!data || len <= 0) return;
    std::lock_guard lock(FBufHandler);
    FBufHandler.Write(data, len);
    // FBufferedByteCount counts queued bytes. TryToSend lowers it as bytes go out.
    FBufferedByteCount += len;
    FAllDataSent = false;
}

int TCustomWSocket::QueueSendString(const std::string& s)
{
    QueueSendData(s.data(), static_cast<int>(s.size()));
    // Returns the string's length, not what was sent. Sending happens only in TryToSend.
    return static_cast<int>(s.size());
}

void TCustomWSocket::DiscardSendData()
{
    std::lock_guard lock(FBufHandler);
    FBufHandler.Clear();
    FBufferedByteCount = 0;
}

// Virtual: the throttling layer narrows the length here. A datagram goes to FSin with sendto, and
// every other type uses send.
int TCustomWSocket::SendChunk(const void* data, int len)
{
    int count;
    if (FType == SOCK_DGRAM)
        count = WSocket_sendto(FHSocket, data, len, FSendFlags, &FSin.sa, SockAddrSize(FSin));
    else
        count = WSocket_send(FHSocket, data, len, FSendFlags);
    if (count > 0) {
        if (FCounter) FCounter->SendTick = NetGetTickCount();
        TriggerSendData(count);
    } else if (count < 0 && WSocket_WSAGetLastError() == WSAEWOULDBLOCK) {
        // netloop is told about a refused send, so the write event is armed again and TryToSend
        // runs once there is room.
        netloop::socketCalled(FHSocket, netloop::SocketCall::SendWouldBlock);
    }
    return count;
}

bool TCustomWSocket::TryToSend()
{
    // A unique_lock, so it can be released before Close, posting, or reporting, each of which may
    // run handlers that queue more data.
    std::unique_lock lock(FBufHandler);
    // An earlier send already met the end of the connection. Everything queued is dropped until
    // that close is handled.
    if (FSendBroken != 0) {
        // The connection ends as soon as its close is handled: nothing more can go.
        FBufHandler.Clear();
        FBufferedByteCount = 0;
        return false;
    }
    if (FHSocket == INVALID_SOCKET || FBufHandler.IsEmpty()) {
        FAllDataSent = true;
        return true;
    }
    while (true) {
        const std::uint8_t* data = nullptr;
        // Peek gives the next contiguous block. The loop ends when nothing is left, and only then
        // is FAllDataSent set.
        const int len = FBufHandler.Peek(data);
        if (len < 1) {
            FAllDataSent = true;
            return true;
        }
        const int count = SendChunk(data, len);
        // A send of 0 bytes stops without marking the data sent.
        if (count == 0) return false;
        if (count < 0) {
            const int error = WSocket_WSAGetLastError();
            switch (error) {
            case WSAEWOULDBLOCK:
                return false; // the write event resumes
            case WSAECONNABORTED:
            case WSAECONNRESET:
            case WSAESHUTDOWN:
                // Only a connected stream waits for its close to be handled. Any other socket
                // falls through and closes now.
                if (FType == SOCK_STREAM && FState == TSocketState::wsConnected) {
                    // The peer has gone, but what it sent before it went may still wait to be
                    // read (an answer that ends the exchange): the connection ends the way a
                    // close from the peer does, once that is read, and never inside this call.
                    FSendBroken = static_cast<std::uint16_t>(error);
                    FBufHandler.Clear();
                    FBufferedByteCount = 0;
                    lock.unlock();
                    // This queues a close event that carries the error. HandleCloseEvent will
                    // first read what the peer sent and then close, passing this error to
                    // OnSessionClosed.
                    netloop::postMessage(
                        Handle(), FMsg_WM_ASYNCSELECT, static_cast<std::uint64_t>(FHSocket),
                        netloop::makeSelectReply(FD_CLOSE, static_cast<std::uint32_t>(error)));
                    return false;
                }
                [[fallthrough]];
            case WSAEINVAL:
            case WSAENOTSOCK:
            case WSAENOTCONN:
                lock.unlock();
                {
                    // FCloseInvoked is set before Close, so CloseSocket does not fire
                    // OnSessionClosed with 0. The event then fires here with the send error,
                    // unless an earlier close has already fired it.
                    const bool alreadyReported = FCloseInvoked;
                    FCloseInvoked = true;
                    Close();
                    if (!alreadyReported) TriggerSessionClosed(static_cast<std::uint16_t>(error));
                }
                return false;
            default:
                lock.unlock();
                // Any other error is reported with its code, and the unsent data stays queued.
                ReportSocketError("TryToSend failed", error);
                return false;
            }
        }
        // Bookkeeping after a full or partial send. The byte count is clamped at 0.
        FBufferedByteCount = std::max(0, FBufferedByteCount - count);
        FWriteCount += static_cast<std::uint64_t>(count);
        FBufHandler.Remove(count);
        // Linux takes part of a chunk when its buffer is nearly full, where Winsock would refuse the
        // whole send; only a refused send re-arms the write event, so keep going until one is.
    }
}

void TCustomWSocket::PostWriteNotification()
{
    // A write event posted to itself. HandleWriteEvent then fires OnDataSent from the message
    // loop, not inside Send.
    const netloop::WindowId window = Handle();
    netloop::postMessage(window, FMsg_WM_ASYNCSELECT, static_cast<std::uint64_t>(FHSocket),
                         netloop::makeSelectReply(FD_WRITE, 0));
}

int TCustomWSocket::Send(const void* data, int len)
{
    // Sending is allowed when connected, or when SOCKS-connected, which is the path a proxy opens.
    if (FState != TSocketState::wsConnected && FState != TSocketState::wsSocksConnected) {
        WSocket_WSASetLastError(WSAENOTCONN);
        // With wsoNoSendException the caller only gets -1 and WSAENOTCONN.
        if (!(FComponentOptions & wsoNoSendException)) ReportSocketError("Send");
        return -1;
    }
    // Cleared so that a call with nothing to queue still runs TryToSend. For example,
    // Send(nullptr, 0) returns 0 and still posts the write event that fires OnDataSent.
    FAllDataSent = false;
    if (len <= 0)
        len = 0;
    else
        QueueSendData(data, len);
    TryToSend();
    if (FAllDataSent && FHSocket != INVALID_SOCKET) PostWriteNotification();
    // Returns the number of bytes queued, not the number the kernel took.
    return len;
}

int TCustomWSocket::SendByte(std::uint8_t value)
{
    return Send(&value, 1);
}

int TCustomWSocket::SendBytes(const std::vector<std::uint8_t>& bytes, int len)
{
    const int size = static_cast<int>(bytes.size());
    // A negative length, or one past the end, means the whole vector. For 10 bytes, len -1 gives
    // 10 and len 4 gives 4.
    const int count = len < 0 || len > size ? size : len;
    if (count == 0) return 0;
    return Send(bytes.data(), count);
}

int TCustomWSocket::SendStr(const std::string& s)
{
    return Send(s.data(), static_cast<int>(s.size()));
}

// Sends straight with sendto, not through the queue or SendChunk, so nothing queued is involved in
// this send.
int TCustomWSocket::SendTo(const sockaddr_in& dest, int destLen, const void* data, int len)
{
    const int count =
        WSocket_sendto(FHSocket, data, len, FSendFlags, reinterpret_cast<const sockaddr*>(&dest), destLen);
    // Zero bytes counts as a failure too. The error is stored but not reported.
    if (count < 1) {
        FLastError = WSocket_WSAGetLastError();
        return count;
    }
    FWriteCount += static_cast<std::uint64_t>(count);
    if (FCounter) FCounter->SendTick = NetGetTickCount();
    TriggerSendData(count);
    // Datagram sockets get the same posted write event as Send, so OnDataSent follows.
    if (FType == SOCK_DGRAM && FAllDataSent) PostWriteNotification();
    return count;
}

int TCustomWSocket::SendTo6(const sockaddr_in6& dest, int destLen, const void* data, int len)
{
    return SendTo(reinterpret_cast<const sockaddr_in&>(dest), destLen, data, len);
}

int TCustomWSocket::SendToBytes(const sockaddr_in& dest, int destLen, const std::vector<std::uint8_t>& bytes)
{
    return SendTo(dest, destLen, bytes.data(), static_cast<int>(bytes.size()));
}

int TCustomWSocket::SendToBytes6(const sockaddr_in6& dest, int destLen,
                                 const std::vector<std::uint8_t>& bytes)
{
    return SendTo6(dest, destLen, bytes.data(), static_cast<int>(bytes.size()));
}

// ---- receiving -----------------------------------------------------------------------------------

int TCustomWSocket::RecvRaw(void* buffer, int len, int flags)
{
    // Virtual: the throttling layer caps the length before it reaches here.
    const int count = WSocket_recv(FHSocket, buffer, len, flags);
    // netloop is told after each read, so the read event, or the out-of-band read event for
    // MSG_OOB, is armed again.
    if (FHSocket != INVALID_SOCKET)
        netloop::socketCalled(FHSocket, (flags & MSG_OOB) ? netloop::SocketCall::ReceiveOob
                                                          : netloop::SocketCall::Receive);
    // True when the buffer was filled, a hint that more may be waiting. An error (-1) with a
    // positive length gives false.
    FLastReadFilled = count >= len;
    if (count > 0) {
        // Only an exact MSG_PEEK is left out of the count. A peek combined with other flags is
        // counted.
        if (flags != MSG_PEEK) FReadCount += static_cast<std::uint64_t>(count);
        if (FCounter) FCounter->ReceiveTick = NetGetTickCount();
    }
    return count;
}

int TCustomWSocket::RecvFromRaw(void* buffer, int len, int flags, sockaddr* from, int* fromLen)
{
    const int count = WSocket_recvfrom(FHSocket, buffer, len, flags, from, fromLen);
    if (FHSocket != INVALID_SOCKET) netloop::socketCalled(FHSocket, netloop::SocketCall::Receive);
    FLastReadFilled = count >= len;
    if (count > 0) {
        FReadCount += static_cast<std::uint64_t>(count);
        if (FCounter) FCounter->ReceiveTick = NetGetTickCount();
    }
    return count;
}

int TCustomWSocket::Receive(void* buffer, int bufferSize)
{
    const int count = RecvRaw(buffer, bufferSize, 0);
    // FLastError changes only on an error. A successful read leaves the older value.
    if (count < 0) FLastError = WSocket_WSAGetLastError();
    return count;
}

int TCustomWSocket::ReceiveBytes(std::vector<std::uint8_t>* bytes, int minLength)
{
    if (!bytes) return -1;
    // An error (-1), already reported, and 0 both fall back to kDefaultPending. For example, 0
    // pending with minLength 1000 asks for 1000.
    int count = PendingCount();
    if (count <= 0) count = kDefaultPending;
    if (count < minLength) count = minLength;
    bytes->resize(static_cast<std::size_t>(count));
    const int got = Receive(bytes->data(), count);
    // Trimmed to what arrived. An error or a closed peer leaves an empty vector.
    bytes->resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return got;
}

std::string TCustomWSocket::ReceiveString()
{
    int count = PendingCount();
    // An error from PendingCount gives an empty string. The error was already reported there.
    if (count < 0) return {};
    if (count == 0) count = kDefaultPending;
    std::string s(static_cast<std::size_t>(count), '\0');
    const int got = Receive(s.data(), count);
    s.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return s;
}

int TCustomWSocket::ReceiveFrom(void* buffer, int bufferSize, sockaddr_in& from, int& fromLen)
{
    const int count = RecvFromRaw(buffer, bufferSize, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (count < 0) FLastError = WSocket_WSAGetLastError();
    return count;
}

int TCustomWSocket::ReceiveFrom6(void* buffer, int bufferSize, sockaddr_in6& from, int& fromLen)
{
    const int count = RecvFromRaw(buffer, bufferSize, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (count < 0) FLastError = WSocket_WSAGetLastError();
    return count;
}

int TCustomWSocket::ReceiveFromBytes(std::vector<std::uint8_t>& bytes, sockaddr_in& from, int& fromLen,
                                     int size)
{
    // A size below 1 means 2048 bytes. The vector is trimmed to what arrived.
    if (size < 1) size = 2048;
    bytes.resize(static_cast<std::size_t>(size));
    const int got = ReceiveFrom(bytes.data(), size, from, fromLen);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return got;
}

int TCustomWSocket::ReceiveFromBytes6(std::vector<std::uint8_t>& bytes, sockaddr_in6& from, int& fromLen,
                                      int size)
{
    if (size < 1) size = 2048;
    bytes.resize(static_cast<std::size_t>(size));
    const int got = ReceiveFrom6(bytes.data(), size, from, fromLen);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return got;
}

int TCustomWSocket::PendingCount()
{
    unsigned long count = 0;
    // FIONREAD gives the bytes waiting. Its failure is reported and returns -1.
    if (WSocket_ioctlsocket_FIONREAD(FHSocket, &count) != 0) {
        ReportSocketError("ioctlSocket");
        return -1;
    }
    return static_cast<int>(count);
}

void TCustomWSocket::ASyncReceive(std::uint16_t errCode, TWSocketOptions options)
{
    try {
        while (true) {
            // Cleared on each pass, so only an error from this pass's reads ends the loop.
            FLastError = 0;
            // Saved to see whether the handler read anything. The check at the end of the loop
            // uses it.
            const std::uint64_t readBefore = FReadCount;
            if (!TriggerDataAvailable(errCode)) {
                char discard[kDiscardChunk];
                if (FHSocket != INVALID_SOCKET && RecvRaw(discard, sizeof(discard), 0) < 0) {
                    const int error = WSocket_WSAGetLastError();
                    // Would-block means the socket is drained, not that something failed. The loop
                    // ends either way.
                    if (error != WSAEWOULDBLOCK) FLastError = error;
                    break;
                }
            }
            // With wsoNoReceiveLoop there is one OnDataAvailable per read event. The throttling
            // layer sets it so that its count is checked between blocks.
            if (options & wsoNoReceiveLoop) break;
            if (FLastError != 0 || FHSocket == INVALID_SOCKET) break;
            unsigned long count = 0;
            if (WSocket_ioctlsocket_FIONREAD(FHSocket, &count) != 0) {
                FLastError = WSocket_WSAGetLastError();
                break;
            }
            // Nothing left waiting ends the loop.
            if (count == 0) break;
            // A handler that leaves the data where it is (paused, waiting for more) would make
            // this loop spin for ever; the next read event asks it again.
            if (FReadCount == readBefore) break;
        }
    } catch (const std::exception& e) {
        // Any std::exception from a handler ends here, so the select dispatch that called this
        // goes on with its next event.
        HandleBgException(e, "TCustomWSocket.ASyncReceive");
    }
}

// ---- select messages -----------------------------------------------------------------------------

void TCustomWSocket::WMASyncSelect(TNetMessage& msg)
{
    // Ignored when the message was posted for another descriptor (a number reused after a close),
    // when there is no handle, or while paused.
    if (static_cast<int>(msg.wParam) != FHSocket || FHSocket == INVALID_SOCKET || FPaused) return;
    const std::uint32_t events = netloop::selectEvent(msg.lParam);
    const auto error = static_cast<std::uint16_t>(netloop::selectError(msg.lParam));
    struct Step
    {
        std::uint32_t bit;
        void (TCustomWSocket::*handler)(std::uint16_t);
    };
    // A fixed order: connect before read, and read before close, so data that arrived with the
    // close reaches OnDataAvailable before OnSessionClosed.
    static constexpr Step kOrder[] = {
        {FD_CONNECT, &TCustomWSocket::HandleConnectEvent},
        {FD_READ, &TCustomWSocket::HandleReadEvent},
        {FD_WRITE, &TCustomWSocket::HandleWriteEvent},
        {FD_ACCEPT, &TCustomWSocket::HandleAcceptEvent},
        {FD_CLOSE, &TCustomWSocket::HandleCloseEvent},
        {FD_ROUTING_INTERFACE_CHANGE, &TCustomWSocket::HandleRoutingChangeEvent},
        {FD_ADDRESS_LIST_CHANGE, &TCustomWSocket::HandleAddressListChangeEvent},
    };
    for (const Step& step : kOrder) {
        if (!(events & step.bit)) continue;
        // Names the event being handled, so a handler can tell why it runs. It is cleared after
        // each one.
        FSelectMessage = step.bit;
        (this->*step.handler)(error);
        FSelectMessage = 0;
    }
}

void TCustomWSocket::HandleConnectEvent(std::uint16_t err)
{
    // A second connect event for a socket that is already connected is ignored.
    if (FState == TSocketState::wsConnected) return;
    // The state becomes connected even on failure. OnSessionConnected sees the error, and then
    // Close runs unless the handler already closed.
    SetState(TSocketState::wsConnected);
    TriggerSessionConnected(err);
    if (err != 0 && FState != TSocketState::wsClosed) Close();
}

void TCustomWSocket::HandleReadEvent(std::uint16_t err)
{
    // A stream read event that arrives before the connect event stands in for it. The connection
    // is reported first, then the data.
    if (FState != TSocketState::wsConnected && FType == SOCK_STREAM) {
        SetState(TSocketState::wsConnected);
        TriggerSessionConnected(err);
    }
    ASyncReceive(err, FComponentOptions);
}

void TCustomWSocket::HandleWriteEvent(std::uint16_t err)
{
    // Sends what is queued. OnDataSent fires only once the queue is empty.
    TryToSend();
    if (FAllDataSent) TriggerDataSent(err);
}

void TCustomWSocket::HandleAcceptEvent(std::uint16_t err)
{
    TriggerSessionAvailable(err);
}

void TCustomWSocket::HandleCloseEvent(std::uint16_t err)
{
    // Ignored while connecting or without a handle.
    if (FState == TSocketState::wsConnecting || FHSocket == INVALID_SOCKET) return;
    // The receive loop is forced on, so everything the peer sent is read before the close.
    // Listeners have nothing to read.
    if (FState != TSocketState::wsListening)
        ASyncReceive(0, static_cast<TWSocketOptions>(FComponentOptions & ~wsoNoReceiveLoop));
    // A read handler may have closed the connection (and reported it) already.
    if (FHSocket == INVALID_SOCKET || FState == TSocketState::wsClosed) return;
    // The handle goes before the event: a handler that connects again at once finds the socket
    // closed, as after its own Close. A send that met the end first knows its cause.
    FPeerCloseError = err != 0 ? err : FSendBroken;
    // Close passes FPeerCloseError to OnSessionClosed. If err is 0, a send that met the end first
    // (FSendBroken) supplies the reason.
    Close();
    FPeerCloseError = 0;
}

void TCustomWSocket::HandleRoutingChangeEvent(std::uint16_t err)
{
    if (OnRoutingInterfaceChanged) OnRoutingInterfaceChanged(this, err);
}

void TCustomWSocket::HandleAddressListChangeEvent(std::uint16_t err)
{
    if (OnAddressListChanged) OnAddressListChanged(this, err);
}

// ---- closing ---------------------------------------------------------------------------------------

void TCustomWSocket::Close()
{
    // A close that first shuts down the write side, so the peer sees the end of the stream.
    CloseSocket(true, 0);
}

void TCustomWSocket::Abort()
{
    AbortSocket(0);
}

void TCustomWSocket::CloseLater()
{
    // The close runs later, from the message loop (WndProc calls Close), outside the handler that
    // asked for it.
    const netloop::WindowId window = Handle();
    netloop::postMessage(window, FMsg_WM_CLOSE_DELAYED, 0, 0);
}

void TCustomWSocket::BeginConnection()
{
    // The serial changes with each new connection. Code running handlers can tell by it whether
    // one of them began another connection.
    ++FSocketSerial;
    FCloseInvoked = false; // a handler of the last close may be opening this one
    // A broken send from the last connection must not block sending on this one.
    FSendBroken = 0;
}

void TCustomWSocket::CloseSocket(bool shut, std::uint16_t error)
{
    // Taken at once: it belongs to this close alone, whatever a handler does next.
    const std::uint16_t peerError = std::exchange(FPeerCloseError, std::uint16_t{0});
    // A look-up in progress is cancelled first, without reporting.
    CancelDnsLookupSilently();
    if (FHSocket != INVALID_SOCKET) {
        // With a handle open but the state already closed, nothing is done.
        if (FState == TSocketState::wsClosed) return;
        // Only a normal Close shuts down the write side. Abort and the destructor skip it.
        if (shut) WSocket_shutdown(FHSocket, SHUT_WR);
        // Watches end before the descriptor does: Linux hands its number to the next socket.
        netloop::unwatchSocket(FHSocket);
        // Select messages already queued for this handle are removed, so none reaches the next
        // socket that gets the same number.
        if (HandleAllocated() != 0) netloop::removeMessages(HandleAllocated(), FMsg_WM_ASYNCSELECT);
        // When closing fails, the handle is forgotten anyway. The "not initialised" error is
        // stored but not reported.
        if (WSocket_closesocket(FHSocket) != 0) {
            FLastError = WSocket_WSAGetLastError();
            FHSocket = INVALID_SOCKET;
            if (FLastError != WSANOTINITIALISED) ReportSocketError("Disconnect (closesocket)");
            return;
        }
        FHSocket = INVALID_SOCKET;
        // Runs the change to wsClosed and OnSessionClosed, and reports whether the connection is
        // still the one that was being closed.
        const bool same = SameConnectionAfter([&] {
            SetState(TSocketState::wsClosed);
            if (!FDestroying && !FCloseInvoked) {
                FCloseInvoked = true;
                // An explicit error wins over the peer's. With error 0 and peer error 5, the
                // handler gets 5.
                TriggerSessionClosed(error != 0 ? error : peerError);
            }
        });
        // A handler that already began the next connection keeps its handle and its settings.
        if (!same) return;
        try {
            // Clears handle, state and resolution flags, so the next Connect resolves everything
            // again. Any exception is swallowed.
            ResetDefaults();
        } catch (...) {
        }
    } else if (FState != TSocketState::wsClosed) {
        // No handle but not closed, as during a DNS look-up: only the state change is reported,
        // with no OnSessionClosed.
        if (!SameConnectionAfter([&] { SetState(TSocketState::wsClosed); })) return;
        try {
            ResetDefaults();
        } catch (...) {
        }
    }
}

void TCustomWSocket::AbortSocket(std::uint16_t error)
{
    CancelDnsLookupSilently();
    // Abort drops queued data instead of sending it.
    DiscardSendData();
    if (FState == TSocketState::wsConnected && FType == SOCK_STREAM && FHSocket != INVALID_SOCKET) {
        FLingerOnOff = TSocketLingerOnOff::wsLingerOff;
        // A zero linger time turns the close into a reset, as an abort should be.
        linger value{1, 0};
        // The result is not checked. The close goes on whether or not the option was set.
        WSocket_setsockopt(FHSocket, SOL_SOCKET, SO_LINGER, &value, sizeof(value));
    }
    // No write shutdown, so the peer sees the reset.
    CloseSocket(false, error);
}

void TCustomWSocket::ShutDown(int how)
{
    // how goes to shutdown unchanged. Without a handle nothing happens.
    if (FHSocket != INVALID_SOCKET) WSocket_shutdown(FHSocket, how);
}

void TCustomWSocket::Flush()
{
    // Waits in 100 ms slices while pumping messages, until the queue empties or the handle goes.
    // This loop has no time limit of its own.
    while (FHSocket != INVALID_SOCKET && !FAllDataSent) {
        if (TryToSend()) break;
        netloop::waitForInput(100);
        DoMessagePump();
    }
}

void TCustomWSocket::WaitForClose()
{
    // Each pass pumps messages, offers waiting data to OnDataAvailable, then reads one probe byte,
    // which is discarded. A failing FIONREAD, or a read error other than would-block, ends the
    // wait.
    while (FHSocket != INVALID_SOCKET && FState != TSocketState::wsClosed) {
        netloop::waitForInput(100);
        DoMessagePump();
        if (FHSocket == INVALID_SOCKET) break;
        unsigned long count = 0;
        if (WSocket_ioctlsocket_FIONREAD(FHSocket, &count) != 0) break;
        if (count > 0) TriggerDataAvailable(0);
        if (FHSocket == INVALID_SOCKET) break;
        char c;
        if (RecvRaw(&c, 1, 0) < 1 && WSocket_WSAGetLastError() != WSAEWOULDBLOCK) break;
    }
}

void TCustomWSocket::Pause()
{
    // Stops the watch. WMASyncSelect also drops messages already queued while FPaused is set.
    FPaused = true;
    if (FHSocket != INVALID_SOCKET) netloop::unwatchSocket(FHSocket);
}

void TCustomWSocket::Resume()
{
    FPaused = false;
    // Arms the watch again with the saved mask, notification bits included.
    if (FHSocket != INVALID_SOCKET) AsyncSelect(FSelectEvent);
}

// ---- names of the connection -----------------------------------------------------------------------

std::string TCustomWSocket::GetPeerAddr()
{
    // The text "error" stands for both "not connected" and a failed getpeername.
    if (FState != TSocketState::wsConnected) return "error";
    TSockAddrIn6 addr{};
    int len = sizeof(addr);
    if (WSocket_getpeername(FHSocket, &addr.sa, &len) != 0) {
        ReportSocketError("GetPeerAddr");
        return "error";
    }
    return addr.sa.sa_family == AF_INET6 ? SockAddr6ToText(&addr.in6) : IPv4ToText(addr.in4.sin_addr.s_addr);
}

std::string TCustomWSocket::GetPeerPort()
{
    if (FState != TSocketState::wsConnected) return "error";
    TSockAddrIn6 addr{};
    int len = sizeof(addr);
    if (WSocket_getpeername(FHSocket, &addr.sa, &len) != 0) {
        ReportSocketError("GetPeerPort");
        return "error";
    }
    // sin_port lies at the same place in both families, so this reads the port of an IPv6 peer as
    // well.
    return std::to_string(ntohs(addr.in4.sin_port));
}

int TCustomWSocket::GetPeerName(TSockAddrIn6& addr, int& len)
{
    // -1 when not connected. Otherwise it returns getpeername's own result.
    if (FState != TSocketState::wsConnected) return -1;
    return WSocket_getpeername(FHSocket, &addr.sa, &len);
}

int TCustomWSocket::GetSockName(TSockAddrIn6& addr, int& len)
{
    return WSocket_getsockname(FHSocket, &addr.sa, &len);
}

std::string TCustomWSocket::GetLocalPort()
{
    // The local name is read only in the states where the socket has one: bound, connected or
    // listening.
    if (FState != TSocketState::wsBound && FState != TSocketState::wsConnected &&
        FState != TSocketState::wsListening)
        return "error";
    TSockAddrIn6 addr{};
    int len = sizeof(addr);
    if (WSocket_getsockname(FHSocket, &addr.sa, &len) != 0) return "error";
    return std::to_string(ntohs(addr.in4.sin_port));
}

std::string TCustomWSocket::GetLocalAddr()
{
    if (FState != TSocketState::wsBound && FState != TSocketState::wsConnected &&
        FState != TSocketState::wsListening)
        return "error";
    TSockAddrIn6 addr{};
    int len = sizeof(addr);
    if (WSocket_getsockname(FHSocket, &addr.sa, &len) != 0) return "error";
    return addr.sa.sa_family == AF_INET6 ? SockAddr6ToText(&addr.in6) : IPv4ToText(addr.in4.sin_addr.s_addr);
}

} // namespace sv
