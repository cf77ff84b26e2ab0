// Name look-up of the asynchronous socket: forward and reverse look-ups through the thread's
// look-up workers, their cancellation, and the connect that waits for one.
#include "internet/socket/wsocket.h"

#include "components/core/string_conversions.h"
#include "internet/utils/net_idn.h"
#include "internet/utils/net_utils.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>

namespace sv {

namespace {
// Longest address text that ReverseDnsLookupSync accepts; anything longer is refused before the
// resolver is called.
constexpr std::size_t kMaxReverseAddressLength = 256;
}

// The error is reported (raised when nobody handles it) and OnDnsLookupDone fires either way.
void TCustomWSocket::ReportLookupRefused(const std::string& message, int error)
{
    // ReportError can throw when no handler takes the error, so the catch fires OnDnsLookupDone
    // with WSAEINVAL before rethrowing; listeners hear of the refusal on both paths.
    try {
        ReportError(message, error);
    } catch (...) {
        TriggerDNSLookupDone(WSAEINVAL);
        throw;
    }
    TriggerDNSLookupDone(WSAEINVAL);
}

TNetAsyncDnsLookup* TCustomWSocket::ThreadDnsLookup()
{
    // The worker object is fetched on first use only and then reused for every later look-up of
    // this socket, along with the id of the thread that fetched it.
    if (!FDnsLookupRegistered) {
        FThreadDnsLookup = AcquireThreadDnsLookup();
        FDnsLookupThreadId = NetGetCurrentThreadId();
        FDnsLookupRegistered = true;
    }
    return FThreadDnsLookup;
}

void TCustomWSocket::TriggerDNSLookupDone(std::uint16_t errCode)
{
    if (OnDnsLookupDone) OnDnsLookupDone(this, errCode);
    // Only a look-up started for a connect goes further; the flag is cleared first, so a second
    // completion cannot start a second connect.
    if (!FDnsLookupThenConnect) return;
    FDnsLookupThenConnect = false;
    // A failed look-up ends the pending connect: the socket leaves wsDnsLookup for wsClosed and
    // the session-connected event carries the look-up error.
    if (errCode != 0) {
        if (FState == TSocketState::wsDnsLookup) SetState(TSocketState::wsClosed);
        NotifySessionConnected(errCode);
        return;
    }
    try {
        // The port is read through the in4 view before the address is rebuilt, because the IPv4
        // branch zeroes all of FSin and the other branch refills it from the result; it is written
        // back afterwards.
        const std::uint16_t port = FSin.in4.sin_port;
        if (FSocketFamily == TSocketFamily::sfIPv4) {
            std::memset(&FSin, 0, sizeof(FSin));
            FSin.in4.sin_family = AF_INET;
            FSin.in4.sin_addr.s_addr = ResolveHostAddress(FDnsResult);
        } else {
            ResolveHostAddress(FDnsResult, FSin, FSocketFamily, FProto);
        }
        FSin.in4.sin_port = port;
        FAddrResolved = true;
        // OnError is detached while Connect runs and restored whether Connect returns or throws;
        // any exception from resolving or connecting ends in HandleBgException instead of leaving
        // this method.
        TSocketNotifyEvent savedOnError = std::move(OnError);
        OnError = nullptr;
        try {
            Connect();
        } catch (...) {
            OnError = std::move(savedOnError);
            throw;
        }
        OnError = std::move(savedOnError);
    } catch (const std::exception& e) {
        HandleBgException(e, "TCustomWSocket.TriggerDNSLookupDone");
    }
}

void TCustomWSocket::DnsLookup(const std::string& hostName, int proto)
{
    // An empty name changes nothing else: a look-up already running keeps going and its results
    // stay.
    if (hostName.empty()) {
        ReportLookupRefused("DNS lookup: invalid host name.");
        return;
    }
    // A running look-up is dropped without an event, and the old results are cleared before
    // anything new is stored.
    CancelDnsLookupSilently();
    FDnsResult.clear();
    FDnsResultList.clear();

    const std::string host = NetTrim(hostName);
    // An IPv6 literal is answered at once without the workers, but one carrying a '%' scope goes
    // through them; in this branch FLookupHost keeps the untrimmed text.
    if (FSocketFamily != TSocketFamily::sfIPv4 && host.find('%') == std::string::npos) {
        bool ok = false;
        std::uint32_t scope = 0;
        const TIPv6Address addr = TextToIPv6(host, ok, scope);
        if (ok) {
            FLookupHost = hostName;
            FDnsResult = IPv6ToText(addr);
            FDnsResultList.push_back(FDnsResult);
            TriggerDNSLookupDone(0);
            return;
        }
    }
    if (FComponentOptions & wsoIgnoreIDNA) {
        FLookupHost = host;
    } else {
        // A failed conversion clears FLookupHost and ends with WSAEINVAL through OnDnsLookupDone,
        // without an error report.
        bool failed = false;
        FLookupHost =
            NetIdnToAscii(Utf8ToWideText(host), (FComponentOptions & wsoUseSTD3AsciiRules) != 0, failed);
        if (failed) {
            FLookupHost.clear();
            TriggerDNSLookupDone(WSAEINVAL);
            return;
        }
    }
    // Dotted IPv4 text is answered locally unless the socket is IPv6-only; if inet_addr still
    // rejects it with INADDR_NONE, it falls through to the workers.
    if (FSocketFamily != TSocketFamily::sfIPv6 && IsDottedIPv4(FLookupHost)) {
        const std::uint32_t ip = WSocket_inet_addr(NetTrim(FLookupHost).c_str());
        if (ip != INADDR_NONE) {
            FDnsResult = IPv4ToText(ip);
            FDnsResultList.push_back(FDnsResult);
            TriggerDNSLookupDone(0);
            return;
        }
    }
    // Every other look-up runs on the thread's workers; IPv4-only look-ups ask for IPv4 there.
    FDnsLookupCheckMsg = false;
    const netloop::WindowId window = Handle();
    // The completion can arrive before QueueRequest returns: ProcessLookupCompletion then sees a
    // zero handle and parks the message, which is replayed below once the handle is recorded. A
    // zero handle here means the request could not be queued.
    FDnsLookupHandle = ThreadDnsLookup()->QueueRequest(window, FMsg_WM_ASYNCGETHOSTBYNAME, proto, false,
                                                       FLookupHost, FSocketFamily);
    if (FDnsLookupHandle == 0) {
        const int error = WSocket_WSAGetLastError();
        ReportLookupRefused(FLookupHost + ": can't start DNS lookup - " + WinsockErrorTextNum(error), error);
        return;
    }
    // Replays the parked completion now that FDnsLookupHandle matches it.
    if (FDnsLookupCheckMsg) {
        FDnsLookupCheckMsg = false;
        WMAsyncGetHostByName(FDnsLookupTempMsg);
    }
}

void TCustomWSocket::ReverseDnsLookup(const std::string& hostAddr, int proto)
{
    if (hostAddr.empty()) {
        ReportLookupRefused("Reverse DNS Lookup: Invalid host name.");
        return;
    }
    CancelDnsLookupSilently();
    FDnsResult.clear();
    FDnsResultList.clear();
    FDnsLookupCheckMsg = false;
    const netloop::WindowId window = Handle();
    FDnsLookupHandle = ThreadDnsLookup()->QueueRequest(window, FMsg_WM_ASYNCGETHOSTBYADDR, proto, true,
                                                       NetTrim(hostAddr), FSocketFamily);
    // A failure to queue only reports the error; unlike in DnsLookup, no OnDnsLookupDone follows.
    if (FDnsLookupHandle == 0) {
        const int error = WSocket_WSAGetLastError();
        ReportError(hostAddr + ": can't start reverse DNS lookup - " + WinsockErrorTextNum(error), error);
        return;
    }
    if (FDnsLookupCheckMsg) {
        FDnsLookupCheckMsg = false;
        WMAsyncGetHostByAddr(FDnsLookupTempMsg);
    }
}

void TCustomWSocket::ReverseDnsLookupSync(const std::string& hostAddr, int proto)
{
    if (hostAddr.empty() || hostAddr.size() > kMaxReverseAddressLength) {
        ReportLookupRefused("Reverse DNS Lookup: Invalid host name.");
        return;
    }
    CancelDnsLookupSilently();
    FDnsResult.clear();
    FDnsResultList.clear();
    // The resolver runs on this thread and fills FDnsResultList itself; FDnsResult takes the first
    // entry only on success, and OnDnsLookupDone gets the returned code narrowed to 16 bits.
    const int error = NetResolveName(NetTrim(hostAddr), true, FSocketFamily, proto, FDnsResultList);
    if (error == 0 && !FDnsResultList.empty()) FDnsResult = FDnsResultList.front();
    TriggerDNSLookupDone(static_cast<std::uint16_t>(error));
}

void TCustomWSocket::CancelDnsLookupSilently()
{
    if (FDnsLookupHandle == 0) return;
    // Clearing the connect flag keeps a late completion from starting a connect.
    FDnsLookupThenConnect = false;
    // FDnsLookupHandle is zeroed after this, so a completion that still arrives carries no
    // matching handle and is not treated as this look-up.
    if (FThreadDnsLookup) FThreadDnsLookup->CancelRequest(FDnsLookupHandle); // a delivered one is dropped too
    FDnsLookupHandle = 0;
}

void TCustomWSocket::CancelDnsLookup()
{
    if (FDnsLookupHandle == 0) return;
    FDnsLookupThenConnect = false;
    // Without a worker object the cancel counts as a failure, as SOCKET_ERROR.
    const int rc = FThreadDnsLookup ? FThreadDnsLookup->CancelRequest(FDnsLookupHandle) : SOCKET_ERROR;
    FDnsLookupHandle = 0;
    // A result already on its way counts as cancelled too: its message will find no request.
    if (rc != 0 && WSocket_WSAGetLastError() != WSAEALREADY) {
        ReportSocketError("WSACancelAsyncRequest");
        return;
    }
    // While the socket is being destroyed, no event fires and the state is left as it is.
    if (FDestroying) return;
    // The connect flag is already clear, so this only calls OnDnsLookupDone; the wsDnsLookup state
    // is closed afterwards.
    TriggerDNSLookupDone(WSAEINTR);
    if (FState == TSocketState::wsDnsLookup) SetState(TSocketState::wsClosed);
}

void TCustomWSocket::ProcessLookupCompletion(TNetMessage& msg, bool /*reverse*/)
{
    const TNetDnsRequestId request = msg.wParam;
    // The handle is still zero while DnsLookup or ReverseDnsLookup waits for QueueRequest to
    // return.
    if (FDnsLookupHandle == 0) {
        // A completion that overtook the recording of its request is kept for DnsLookup.
        FDnsLookupTempMsg = msg;
        FDnsLookupCheckMsg = true;
        return;
    }
    // Completions of an older or cancelled request are ignored and leave the current one pending.
    if (request != FDnsLookupHandle) return;
    FDnsLookupHandle = 0;
    // The error sits in the high word of lParam: 0x00050000 gives 5, and 0x0000FFFF gives 0.
    const auto error = static_cast<std::uint16_t>(NetHiWord(static_cast<std::uint32_t>(msg.lParam)));
    std::vector<std::string> results;
    // Results are taken whatever the error but stored only on success; if nothing was taken, the
    // list stays as the look-up cleared it and FDnsResult stays empty.
    const bool taken = FThreadDnsLookup && FThreadDnsLookup->TakeResult(request, results);
    if (error == 0) {
        if (taken) FDnsResultList = std::move(results);
        if (!FDnsResultList.empty()) FDnsResult = FDnsResultList.front();
    }
    TriggerDNSLookupDone(error);
}

void TCustomWSocket::WMAsyncGetHostByName(TNetMessage& msg)
{
    // Forward look-ups are queued with FMsg_WM_ASYNCGETHOSTBYNAME and reach this handler.
    ProcessLookupCompletion(msg, false);
}

void TCustomWSocket::WMAsyncGetHostByAddr(TNetMessage& msg)
{
    // Reverse look-ups are queued with FMsg_WM_ASYNCGETHOSTBYADDR and reach this handler.
    ProcessLookupCompletion(msg, true);
}

} // namespace sv
