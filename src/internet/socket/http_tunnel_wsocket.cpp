// The HTTP CONNECT tunnel layer of the socket: the CONNECT requests, the reading of the proxy's
// answer (status line, headers, a body skipped by length or by chunks) and the answers to its
// Basic, Digest and NTLM challenges, including the reconnect a closing proxy asks for.
#include "internet/socket/wsocket.h"

#include "components/core/string_conversions.h"
#include "internet/http/http_ntlm.h"
#include "internet/http/http_url.h"
#include "internet/utils/net_utils.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace sv {
namespace {

constexpr int kMinTunnelBufferSize = 1024; // the smallest line limit the property takes
constexpr int kTunnelReadChunk = 4096;     // read from the proxy at a time while negotiating
constexpr int kNoStatus = 21000;           // the status before the proxy's status line came
constexpr int kMaxTunnelChunkDigits = 15;  // hex digits of a chunk size: below 2^60
// Challenges shorter than these carry no usable parameters.
constexpr std::size_t kMinDigestChallenge = 20;
constexpr std::size_t kMinNtlmChallengeLine = 100;
// A body the proxy sends with a refusal is skipped unread, up to this size; a longer one ends the
// attempt rather than keep it reading.
constexpr std::uint64_t kMaxSkippedBody = 1024 * 1024;
constexpr std::uint32_t kMinTunnelTimeout = 100;    // ms: shorter time-outs are raised to this
constexpr std::uint32_t kMaxTunnelTimerTick = 1000; // ms between checks of the time-out at most

bool startsWithNoCase(const std::string& text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           NetLowerCase(text.substr(0, prefix.size())) == NetLowerCase(std::string(prefix));
}

// The CONNECT line names the target as a URL's authority does, and the proxy reads it so: the
// target is read by the one reader of an authority, as a name, an IPv4 address or an IPv6 literal
// (bare or in brackets), and nothing else. A control character, a blank, an "@", a ":" or "%"
// after a name would let outside text forge request lines or give the proxy another host to read;
// a zone names an interface of this machine, which the proxy cannot know. host: without brackets.
bool readTargetHost(const std::string& text, std::string& host)
{
    const bool bareIPv6 =
        text.find('[') == std::string::npos && std::count(text.begin(), text.end(), ':') > 1;
    const std::string authority = bareIPv6 ? "[" + text + "]" : text;
    const auto close = authority.rfind(']');
    if (authority.find('@') != std::string::npos ||
        authority.find(':', close == std::string::npos ? 0 : close) != std::string::npos)
        return false;
    THttpAuthority read;
    if (!HttpReadAuthority(authority, read) || !read.Zone.empty()) return false;
    host = read.Host;
    return true;
}

bool validRequestLine(const std::string& line)
{
    return std::none_of(line.begin(), line.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

} // namespace

TCustomHttpTunnelWSocket::TCustomHttpTunnelWSocket() : FNtlmLevel(kNtlmDefaultLevel) {}

TCustomHttpTunnelWSocket::~TCustomHttpTunnelWSocket()
{
    // Freed here, not with the control: its ticks call into this layer.
    delete FTunnelTimer;
    FTunnelTimer = nullptr;
    // This layer's id goes back here: once the object is down to the plain socket, releasing
    // the window frees the plain socket's ids only.
    if (FWndHandler) FWndHandler->UnregisterMessage(FMsg_WM_TUNNEL_RECONNECT);
}

// ---- properties ------------------------------------------------------------------------------------

void TCustomHttpTunnelWSocket::ResetAuthState()
{
    FCurrentAuthType = FHttpTunnelAuthType;
    FDigestAcceptable = false;
    FDigestUsed = false;
}

void TCustomHttpTunnelWSocket::SetHttpTunnelServer(const std::string& value)
{
    if (FState != TSocketState::wsClosed) {
        ReportError("Can't change HTTP proxy if not closed");
        return;
    }
    const std::string server = NetTrim(value);
    if (server != FHttpTunnelServer) FTunnelAddrResolved = false;
    FHttpTunnelServer = server;
    ResetAuthState();
    if (!server.empty() && SocksServerInUse()) {
        FHttpTunnelServer.clear();
        throw ESocketException("Can't use HTTP proxy when Socks is used as well");
    }
}

void TCustomHttpTunnelWSocket::SetHttpTunnelPort(const std::string& value)
{
    if (FState != TSocketState::wsClosed) {
        ReportError("Can't change HTTP proxy port if not closed");
        return;
    }
    const std::string port = NetTrim(value);
    if (port != FHttpTunnelPort) FTunnelAddrResolved = false;
    FHttpTunnelPort = port;
    ResetAuthState();
}

void TCustomHttpTunnelWSocket::SetHttpTunnelAuthType(THttpTunnelAuthType value)
{
    if (FState != TSocketState::wsClosed) {
        ReportError("Can't change HTTP proxy authentication if not closed");
        return;
    }
    FHttpTunnelAuthType = value;
    ResetAuthState();
}

void TCustomHttpTunnelWSocket::SetHttpTunnelUsercode(const std::string& value)
{
    if (FState != TSocketState::wsClosed) {
        ReportError("Can't change HTTP proxy usercode if not closed");
        return;
    }
    FHttpTunnelUsercode = value;
    ResetAuthState();
}

void TCustomHttpTunnelWSocket::SetHttpTunnelPassword(const std::string& value)
{
    if (FState != TSocketState::wsClosed) {
        ReportError("Can't change HTTP proxy password if not closed");
        return;
    }
    FHttpTunnelPassword = value;
    ResetAuthState();
}

void TCustomHttpTunnelWSocket::SetHttpTunnelBufferSize(int value)
{
    FHttpTunnelBufferSize = std::max(value, kMinTunnelBufferSize);
}

void TCustomHttpTunnelWSocket::SetHttpTunnelTimeout(std::uint32_t value)
{
    FHttpTunnelTimeout = std::max(value, kMinTunnelTimeout);
}

void TCustomHttpTunnelWSocket::SetHttpTunnel(const std::string& host, const std::string& port,
                                             const std::string& password, const std::string& user)
{
    SetHttpTunnelServer(host);
    if (!host.empty()) SetHttpTunnelPort(port);
    SetHttpTunnelAuthType(!host.empty() && !user.empty() ? THttpTunnelAuthType::htatBasic
                                                         : THttpTunnelAuthType::htatNone);
    if (!host.empty()) {
        SetHttpTunnelUsercode(user);
        SetHttpTunnelPassword(password);
    } else {
        SetHttpTunnelPort("");
        SetHttpTunnelUsercode("");
        SetHttpTunnelPassword("");
    }
}

// ---- window machinery --------------------------------------------------------------------------

int TCustomHttpTunnelWSocket::MsgHandlersCount()
{
    return TCustomWSocket::MsgHandlersCount() + 1;
}

void TCustomHttpTunnelWSocket::AllocateMsgHandlers()
{
    TCustomWSocket::AllocateMsgHandlers();
    FMsg_WM_TUNNEL_RECONNECT = FWndHandler->RegisterMessage(this);
}

void TCustomHttpTunnelWSocket::FreeMsgHandlers()
{
    if (FWndHandler) FWndHandler->UnregisterMessage(FMsg_WM_TUNNEL_RECONNECT);
    TCustomWSocket::FreeMsgHandlers();
}

void TCustomHttpTunnelWSocket::WndProc(TNetMessage& msg)
{
    if (FMsg_WM_TUNNEL_RECONNECT == 0 || msg.id != FMsg_WM_TUNNEL_RECONNECT) {
        TCustomWSocket::WndProc(msg);
        return;
    }
    try {
        WMHttpTunnelReconnect();
    } catch (const std::exception& e) {
        HandleBgException(e, "TCustomHttpTunnelWSocket.WMHttpTunnelReconnect");
    }
}

void TCustomHttpTunnelWSocket::WMHttpTunnelReconnect()
{
    FReconnectPosted = false;
    if (FReconnectType == kReconnectNone) {
        ReportError("THttpTunnelWSocket - Fatal: Internal error in WMHttpTunnelReconnect");
        return;
    }
    try {
        Connect();
    } catch (const std::exception&) {
        // Reported below: the application waits for its connect event, not for an exception.
    }
    // A proxy that cannot be reached again ends the attempt as a close during set-up would.
    if (FState == TSocketState::wsClosed) {
        FTunnelErrorText = WSocketErrorDesc(21001);
        HttpTunnelError(21001);
    }
}

void TCustomHttpTunnelWSocket::StartNegotiationTimer()
{
    FTunnelStartTick = NetGetTickCount();
    Handle(); // the timer ticks on this control's window, made on the calling thread
    if (!FTunnelTimer) {
        FTunnelTimer = new TNetTimer(this);
        FTunnelTimer->SetEnabled(false);
        FTunnelTimer->SetOnTimer([this](TNetTimer*) { NegotiationTimerTick(); });
    }
    FTunnelTimer->SetInterval(std::min(FHttpTunnelTimeout, kMaxTunnelTimerTick));
    // Armed afresh: the window may be another one since the last attempt (a thread change).
    FTunnelTimer->SetEnabled(false);
    FTunnelTimer->SetEnabled(true);
}

void TCustomHttpTunnelWSocket::NegotiationTimerTick()
{
    if (!ProxyNegotiationPending()) {
        FTunnelTimer->SetEnabled(false); // the path is open, or the attempt ended
        return;
    }
    if (NetDiffTicks(FTunnelStartTick, NetGetTickCount()) < FHttpTunnelTimeout) return;
    FTunnelTimer->SetEnabled(false);
    ProxyNegotiationTimedOut();
}

bool TCustomHttpTunnelWSocket::ProxyNegotiationPending() const
{
    return FTunnelState != 0 || FReconnectType != kReconnectNone;
}

void TCustomHttpTunnelWSocket::ProxyNegotiationTimedOut()
{
    // A reconnect still waiting in the queue is not made any more.
    FReconnectPosted = false;
    if (HandleAllocated() != 0) netloop::removeMessages(HandleAllocated(), FMsg_WM_TUNNEL_RECONNECT);
    FTunnelErrorText = "HTTP proxy did not open the tunnel in time";
    HttpTunnelError(WSAETIMEDOUT);
}

// ---- connect, listen, close -------------------------------------------------------------------------

void TCustomHttpTunnelWSocket::Connect()
{
    if (FHttpTunnelServer.empty()) {
        TCustomWSocket::Connect();
        return;
    }
    const std::string proto = NetLowerCase(NetTrim(FProtoStr));
    if (proto != "tcp" && proto != "6") {
        ReportError("TCP is the only protocol supported by HTTP proxies");
        return;
    }
    if (FState != TSocketState::wsClosed || FHSocket != INVALID_SOCKET) {
        ReportError("Connect: Socket already in use");
        return;
    }
    if (FPortStr.empty()) {
        ReportError("Connect: No Port Specified");
        return;
    }
    if (FAddrStr.empty()) {
        ReportError("Connect: No IP Address Specified");
        return;
    }
    TSocketFamily family = FSocketFamily;
    if (IsIPLiteral(FHttpTunnelServer, family)) {
        if (family != TSocketFamily::sfIPv4 && !NetIPv6Available())
            throw ESocketException("IPv6 is not available");
        FSocketFamily = family;
    }
    try {
        std::string target;
        if (!readTargetHost(FAddrStr, target))
            throw ESocketException("Invalid character in the tunnel's target");
        if (!FTunnelAddrResolved) {
            FTunnelPortNum = ResolvePortNumber(FHttpTunnelPort, "tcp");
            if (FSocketFamily == TSocketFamily::sfIPv4) {
                std::memset(&FTunnelSin, 0, sizeof(FTunnelSin));
                FTunnelSin.in4.sin_family = AF_INET;
                FTunnelSin.in4.sin_addr.s_addr = ResolveHostAddress(FHttpTunnelServer);
            } else {
                ResolveHostAddress(FHttpTunnelServer, FTunnelSin, FSocketFamily, IPPROTO_TCP);
            }
            FTunnelAddrResolved = true;
        }
        FTargetPort = ResolvePortNumber(FPortStr, "tcp");
        FTargetHost = target;
    } catch (const std::exception& e) {
        ReportError(std::string("Connect: ") + e.what());
        return;
    }
    // The core connects to what FSin holds: the proxy.
    FSin = FTunnelSin;
    FAddrAssigned = true;
    FAddrResolved = true;
    FPortNum = FTunnelPortNum;
    FPortAssigned = true;
    FPortResolved = true;
    FReadCount = 0;
    FWriteCount = 0;
    FTunnelErrorText.clear();
    FStatusCode = kNoStatus;
    FBuffer.clear();
    FBufferPos = 0;
    FTunnelState = 1;
    ++FConnection;
    if (FReconnectType == kReconnectNone) {
        // A new attempt; a reconnect goes on with the time left.
        FResendOnClose = kReconnectNone;
        FResent = false;
        StartNegotiationTimer();
    }
    try {
        TCustomWSocket::Connect();
    } catch (...) {
        FTunnelState = 0;
        FReconnectType = kReconnectNone;
        throw;
    }
    if (FState == TSocketState::wsClosed) { // the core reported its failure
        FTunnelState = 0;
        FReconnectType = kReconnectNone;
    }
}

void TCustomHttpTunnelWSocket::Listen()
{
    if (!FHttpTunnelServer.empty()) {
        ReportError("Listening is not supported thru HTTP proxy servers");
        return;
    }
    TCustomWSocket::Listen();
}

void TCustomHttpTunnelWSocket::Close()
{
    if (FReconnectType != kReconnectNone && FHSocket == INVALID_SOCKET) {
        // Between the proxy's close and the new connection: the attempt just ends.
        FReconnectType = kReconnectNone;
        FReconnectPosted = false;
        if (HandleAllocated() != 0) netloop::removeMessages(HandleAllocated(), FMsg_WM_TUNNEL_RECONNECT);
        FTunnelState = 0;
        FCurrentAuthType = FHttpTunnelAuthType;
        SetState(TSocketState::wsClosed);
        return;
    }
    TCustomWSocket::Close();
}

// ---- the CONNECT requests ------------------------------------------------------------------------

void TCustomHttpTunnelWSocket::ResetAnswerState()
{
    FStatusCode = kNoStatus;
    FKeepAlive = true;
    FBodyLeft = 0;
    FBodySkipped = 0;
    FReply.Reset();
    FChunked = false;
    FHttp10 = false;
    // What the buffer still holds came after the last answer: it is kept, so that the request
    // about to go out sees it (SendTunnelRequest).
    FAnswerPart = TAnswerPart::Header;
    FTunnelErrorText.clear();
    FReconnectType = kReconnectNone;
    FDigestUsed = false;
    FServerAuthTypes = 0;
    // A challenge belongs to the answer that brought it: an NTLM offer without one is never
    // answered against an older one.
    FNtlmChallenge.clear();
}

bool TCustomHttpTunnelWSocket::ReceivedAhead()
{
    if (FBuffer.size() > FBufferPos) return true;
    return FHSocket != INVALID_SOCKET && TCustomWSocket::PendingCount() > 0;
}

void TCustomHttpTunnelWSocket::SendTunnelRequest(const std::vector<std::string>& headers, int tunnelState)
{
    // A proxy answers a request after reading it: bytes that came before this one went out
    // (after a 407, an answer sent ahead of the next CONNECT) are no answer to it, and whatever
    // follows them could be taken for the tunnel's bytes. Nothing of them reaches the application.
    if (ReceivedAhead()) {
        FBuffer.clear();
        FBufferPos = 0;
        FTunnelErrorText = "The proxy answered before the CONNECT request was sent";
        HttpTunnelError(kNoStatus);
        return;
    }
    const std::string target = NetColonPair(FTargetHost, std::to_string(FTargetPort));
    std::vector<std::string> lines = {"CONNECT " + target + " HTTP/1.1", "Host: " + target};
    lines.insert(lines.end(), headers.begin(), headers.end());
    std::string request;
    for (const std::string& line : lines) {
        // Credentials and the challenge's values end up in these lines: none may break them.
        if (!validRequestLine(line)) {
            FTunnelErrorText = "Refused to send a control character to the HTTP proxy";
            HttpTunnelError(kNoStatus);
            return;
        }
        request += line + "\r\n";
    }
    request += "\r\n";
    FTunnelState = tunnelState;
    try {
        SendStr(request);
    } catch (...) {
        // The proxy's silence ends in a close, reported as 21001.
    }
}

void TCustomHttpTunnelWSocket::SendPlainConnect()
{
    ResetAnswerState();
    SendTunnelRequest({"Proxy-Connection: Keep-Alive"}, 3);
}

void TCustomHttpTunnelWSocket::SendBasicConnect()
{
    ResetAnswerState();
    FCurrentAuthType = THttpTunnelAuthType::htatBasic;
    SendTunnelRequest(
        {"Proxy-Authorization: Basic " + NetBase64EncodeA(FHttpTunnelUsercode + ":" + FHttpTunnelPassword)},
        4);
}

void TCustomHttpTunnelWSocket::SendDigestConnect()
{
    ResetAnswerState();
    FCurrentAuthType = THttpTunnelAuthType::htatDigest;
    ++FDigestInfo.NonceCount;
    // The digest covers the request target as the request line gives it (host:port for CONNECT).
    const std::string uri = NetColonPair(FTargetHost, std::to_string(FTargetPort));
    SendTunnelRequest(
        {"Proxy-Authorization: Digest " +
         AuthDigestGenerateRequest(FHttpTunnelUsercode, FHttpTunnelPassword, "CONNECT", uri, FDigestInfo)},
        5);
}

void TCustomHttpTunnelWSocket::SendNtlmNegotiateConnect()
{
    ResetAnswerState();
    FCurrentAuthType = THttpTunnelAuthType::htatNtlm;
    std::vector<std::string> headers = {"Proxy-Authorization: NTLM " + NtlmGetMessage1("", "", FNtlmLevel)};
    if (!(FComponentOptions & wsoNoHttp10Tunnel)) headers.push_back("Proxy-Connection: Keep-Alive");
    SendTunnelRequest(headers, 4);
}

void TCustomHttpTunnelWSocket::SendNtlmAuthenticateConnect()
{
    const std::string challenge = FNtlmChallenge;
    ResetAnswerState();
    FCurrentAuthType = THttpTunnelAuthType::htatNtlm;
    std::string domain, user;
    NtlmSplitDomainUser(FHttpTunnelUsercode, domain, user);
    const TNTLM_Msg2Info info = NtlmGetMessage2(challenge);
    if (domain.empty() && user.find('@') == std::string::npos) domain = WideToUtf8Text(info.Domain);
    std::string host;
    try {
        host = LocalHostName();
    } catch (...) {
    }
    SendTunnelRequest({"Proxy-Authorization: NTLM " +
                       NtlmGetMessage3(domain, host, user, FHttpTunnelPassword, FNtlmLevel, 0, info)},
                      5);
}

void TCustomHttpTunnelWSocket::SendAnswer(TReconnect type)
{
    FReconnectType = kReconnectNone;
    switch (type) {
    case kReconnectBasic:
        SendBasicConnect();
        break;
    case kReconnectDigest:
        SendDigestConnect();
        break;
    case kReconnectNtlm:
        SendNtlmNegotiateConnect();
        break;
    case kReconnectNone:
        break;
    }
}

// ---- the session -----------------------------------------------------------------------------------

void TCustomHttpTunnelWSocket::TriggerSessionConnected(std::uint16_t errCode)
{
    if (FTunnelState != 1) {
        TCustomWSocket::TriggerSessionConnected(errCode);
        return;
    }
    if (errCode == 0) FTunnelState = 2;
    if (OnHttpTunnelConnected) OnHttpTunnelConnected(this, errCode);
    if (errCode != 0) {
        FTunnelState = 0;
        FReconnectType = kReconnectNone;
        TCustomWSocket::TriggerSessionConnected(errCode);
        return;
    }
    if (FTunnelState != 2) return; // the handler closed the socket
    if (FReconnectType != kReconnectNone) {
        SendAnswer(FReconnectType);
        return;
    }
    THttpTunnelAuthType type = FCurrentAuthType;
    if (FHttpTunnelUsercode.empty())
        type = THttpTunnelAuthType::htatNone;
    else if (FHttpTunnelAuthType != THttpTunnelAuthType::htatDetect)
        type = FHttpTunnelAuthType;
    switch (type) {
    case THttpTunnelAuthType::htatDetect:
    case THttpTunnelAuthType::htatNone:
        SendPlainConnect();
        break;
    case THttpTunnelAuthType::htatBasic:
        SendBasicConnect();
        break;
    case THttpTunnelAuthType::htatDigest:
        if (FDigestUsed && FDigestAcceptable)
            SendDigestConnect();
        else
            SendPlainConnect();
        break;
    case THttpTunnelAuthType::htatNtlm:
        SendNtlmNegotiateConnect();
        break;
    }
}

void TCustomHttpTunnelWSocket::TriggerSessionClosed(std::uint16_t errCode)
{
    if (FReconnectType == kReconnectNone && FResendOnClose != kReconnectNone && FTunnelState >= 4 &&
        FStatusCode == kNoStatus && FBuffer.size() == FBufferPos) {
        // The proxy kept the connection after its challenge but closed it before answering, as
        // if it had said so: the answer goes again on a new connection, once.
        FReconnectType = std::exchange(FResendOnClose, kReconnectNone);
        FResent = true;
        FTunnelState = 0;
    }
    if (FReconnectType != kReconnectNone) {
        // The proxy closed after its challenge: the answer goes on a new connection, and the
        // application never sees this one end.
        if (!FReconnectPosted) {
            FReconnectPosted = true;
            netloop::postMessage(Handle(), FMsg_WM_TUNNEL_RECONNECT, 0, 0);
        }
        return;
    }
    if (FTunnelState != 0) {
        FTunnelErrorText = WSocketErrorDesc(21001);
        HttpTunnelError(21001);
    }
    TCustomWSocket::TriggerSessionClosed(errCode);
}

void TCustomHttpTunnelWSocket::HttpTunnelError(int code)
{
    if (code < 600) code += 21000;
    if (OnHttpTunnelError)
        OnHttpTunnelError(this, static_cast<std::uint16_t>(code), FServerAuthTypes, FTunnelErrorText);
    FTunnelState = 0;
    FReconnectType = kReconnectNone;
    FCurrentAuthType = FHttpTunnelAuthType;
    const std::uint64_t connection = FConnection;
    TriggerSessionConnected(static_cast<std::uint16_t>(code));
    // A handler may already have closed the socket, or even started a new connection.
    if (connection == FConnection) CloseSocket(true, static_cast<std::uint16_t>(code));
}

// ---- the proxy's answer ------------------------------------------------------------------------------

bool TCustomHttpTunnelWSocket::TriggerDataAvailable(std::uint16_t errCode)
{
    if (FTunnelState == 0) return TCustomWSocket::TriggerDataAvailable(errCode);
    // A proxy that keeps sending can keep the timer from its turn for long: the deadline is
    // looked at before anything more is read.
    if (NetDiffTicks(FTunnelStartTick, NetGetTickCount()) >= FHttpTunnelTimeout) {
        if (FTunnelTimer) FTunnelTimer->SetEnabled(false);
        ProxyNegotiationTimedOut();
        return true;
    }
    if (errCode != 0) {
        FTunnelErrorText = "THttpTunnelWSocket - DataAvailable error";
        HttpTunnelError(errCode);
        return true;
    }
    if (FTunnelState < 3) {
        FTunnelErrorText = "THttpTunnelWSocket - Fatal: Invalid state in TriggerDataAvailable";
        HttpTunnelError(kNoStatus);
        return true;
    }
    char chunk[kTunnelReadChunk];
    const int n = TCustomWSocket::RecvRaw(chunk, sizeof(chunk), 0);
    if (n <= 0) return true; // nothing yet, or the close event follows
    FBuffer.append(chunk, static_cast<std::size_t>(n));
    ProcessAnswer();
    return true;
}

void TCustomHttpTunnelWSocket::ProcessAnswer()
{
    const std::uint64_t connection = FConnection;
    // Takes one line off the buffer, and how many bytes it took with its line end; false when
    // none is complete yet.
    std::size_t lineBytes = 0;
    auto takeLine = [this, &lineBytes](std::string& line) {
        const std::size_t lf = FBuffer.find('\n', FBufferPos);
        if (lf == std::string::npos) return false;
        std::size_t end = lf;
        if (end > FBufferPos && FBuffer[end - 1] == '\r') --end;
        line.assign(FBuffer, FBufferPos, end - FBufferPos);
        lineBytes = lf + 1 - FBufferPos;
        FBufferPos = lf + 1;
        return true;
    };
    auto evaluate = [this] {
        // Whatever follows the answer is the application's.
        FBuffer.erase(0, FBufferPos);
        FBufferPos = 0;
        EvaluateAnswer();
    };
    std::string line;
    while (FTunnelState >= 3 && connection == FConnection) {
        if (FAnswerPart == TAnswerPart::BodyByLength || FAnswerPart == TAnswerPart::ChunkData) {
            const std::uint64_t have = FBuffer.size() - FBufferPos;
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(have, FBodyLeft));
            FBufferPos += take;
            FBodyLeft -= take;
            if (FBodyLeft > 0) break;
            if (FAnswerPart == TAnswerPart::ChunkData) {
                FAnswerPart = TAnswerPart::ChunkEnd;
                continue;
            }
            evaluate();
            return;
        }
        if (!takeLine(line)) {
            const std::size_t pending = FBuffer.size() - FBufferPos;
            if (pending > static_cast<std::size_t>(FHttpTunnelBufferSize)) {
                FTunnelErrorText = "Received header line too long. Increase HttpTunnelBufferSize.";
                HttpTunnelError(kNoStatus);
                return;
            }
            if (FAnswerPart == TAnswerPart::Header && !FReply.PendingFits(pending)) {
                FTunnelErrorText = "HTTP header too long";
                HttpTunnelError(kNoStatus);
                return;
            }
            break;
        }
        switch (FAnswerPart) {
        case TAnswerPart::Header: {
            const bool statusLine = FStatusCode == kNoStatus;
            const THttpConnectReplyReader::TStep step = FReply.Read(line, lineBytes);
            if (statusLine) {
                if (!ProcessStatusLine(line)) return;
            } else if (step == THttpConnectReplyReader::TStep::Failed) {
                FTunnelErrorText = FReply.ErrorText();
                HttpTunnelError(kNoStatus);
                return;
            } else if (step == THttpConnectReplyReader::TStep::Line) {
                if (!ProcessHeaderLine(line)) return;
            } else if (step == THttpConnectReplyReader::TStep::InterimEnd) {
                // An interim answer: the final one follows, to CONNECT as to any request.
                FStatusCode = kNoStatus;
            } else if (FStatusCode / 100 == 2) {
                // A 2xx answer to CONNECT has no body, whatever its headers announce: the bytes
                // behind it are the tunnel's.
                evaluate();
                return;
            } else if (!ReadFraming()) {
                return;
            } else if (FChunked) {
                FAnswerPart = TAnswerPart::ChunkSize;
            } else if (FBodyLeft > 0) {
                if (FBodyLeft > kMaxSkippedBody) {
                    FTunnelErrorText = "The proxy's answer carries too large a body";
                    HttpTunnelError(kNoStatus);
                    return;
                }
                FAnswerPart = TAnswerPart::BodyByLength;
            } else {
                evaluate();
                return;
            }
            break;
        }
        case TAnswerPart::ChunkSize: {
            const std::string size = NetTrim(line.substr(0, line.find(';')));
            std::uint64_t value = 0;
            const bool valid = !size.empty() && size.size() <= kMaxTunnelChunkDigits &&
                               std::all_of(size.begin(), size.end(), [](char c) {
                                   return std::isxdigit(static_cast<unsigned char>(c));
                               });
            if (!valid) {
                FTunnelErrorText = "Invalid chunk size in the proxy's answer";
                HttpTunnelError(kNoStatus);
                return;
            }
            value = std::stoull(size, nullptr, 16);
            FBodySkipped += value;
            if (FBodySkipped > kMaxSkippedBody) {
                FTunnelErrorText = "The proxy's answer carries too large a body";
                HttpTunnelError(kNoStatus);
                return;
            }
            FBodyLeft = value;
            FAnswerPart = value == 0 ? TAnswerPart::Trailer : TAnswerPart::ChunkData;
            break;
        }
        case TAnswerPart::ChunkEnd:
            FAnswerPart = TAnswerPart::ChunkSize;
            break;
        case TAnswerPart::Trailer:
            // The trailer section ends with a blank line; the next answer starts after it.
            if (line.empty()) {
                evaluate();
                return;
            }
            break;
        case TAnswerPart::BodyByLength:
        case TAnswerPart::ChunkData:
            break;
        }
    }
    // Keep the buffer from growing by what was already taken.
    if (FBufferPos > 0 && connection == FConnection && FTunnelState >= 3) {
        FBuffer.erase(0, FBufferPos);
        FBufferPos = 0;
    }
}

bool TCustomHttpTunnelWSocket::ProcessStatusLine(const std::string& line)
{
    FResendOnClose = kReconnectNone; // the proxy answered what was sent
    // The status is read by the HTTP client's rule: "2000" or "abc200" is none.
    if (FReply.Failed()) {
        FTunnelErrorText = FReply.Error() == THttpReadError::NoStatus ? line : FReply.ErrorText();
        if (FTunnelErrorText.empty()) FTunnelErrorText = WSocketErrorDesc(kNoStatus);
        HttpTunnelError(kNoStatus);
        return false;
    }
    FTunnelErrorText = line;
    FHttp10 = FReply.Http10();
    if (FHttp10 && (FComponentOptions & wsoNoHttp10Tunnel)) {
        FTunnelErrorText = "Proxy server must support HTTP/1.1";
        HttpTunnelError(21002);
        return false;
    }
    FStatusCode = FReply.Status();
    return true;
}

bool TCustomHttpTunnelWSocket::ReadFraming()
{
    // A body the proxy frames otherwise than the HTTP client would read it is not skipped by a
    // guess: what the guess left, or took, would be read as the next answer or the tunnel's bytes.
    bool chunked = false;
    const THttpFieldReader& fields = FReply.Fields();
    const std::string refused = fields.TransferCodings(chunked);
    if (!refused.empty()) {
        FTunnelErrorText = "HTTP transfer coding not supported: " + refused;
        HttpTunnelError(kNoStatus);
        return false;
    }
    FChunked = chunked;
    if (!FChunked && fields.ContentLength() >= 0)
        FBodyLeft = static_cast<std::uint64_t>(fields.ContentLength());
    // Whether the proxy keeps the connection for the next CONNECT, by the rule every connection
    // to a plain proxy is judged by, on the fields read as the HTTP client reads them. An HTTP/1.0
    // answer ends it unless it says keep-alive; so does one with both framings, or a transfer
    // coding in HTTP/1.0 (RFC 9112, section 6.3): a proxy on the path may have read it the other
    // way. The proxy's own answer to CONNECT was never relayed: no tunnel is open behind it.
    THttpProxiedAnswer answer;
    answer.Word = fields.ConnectionWord();
    if ((FHttp10 && answer.Word != THttpConnectionWord::KeepAlive) ||
        (!fields.TransferEncoding().empty() && (fields.ContentLength() >= 0 || FHttp10)))
        answer.Word = THttpConnectionWord::Close;
    answer.MayBeRelayed = false;
    FKeepAlive = HttpProxyConnectionCarriesNext(answer, false, true);
    return true;
}

bool TCustomHttpTunnelWSocket::ProcessHeaderLine(const std::string& line)
{
    // The proxy's fields are read by the HTTP client's rules: a proxy's answer read one way here
    // and another way there would let its body pass for the tunnel's first bytes.
    const THttpFieldReader& fields = FReply.Fields();
    const std::string& name = fields.Name();
    // Connection and Proxy-Connection are read with the framing, at the header's end (ReadFraming).
    if (FStatusCode == 407 && line.size() > 23 && name == "proxy-authenticate") {
        const std::string value = NetTrim(fields.Value());
        const bool digestAccepted = FDigestAcceptable && (FServerAuthTypes & htsatDigest);
        if (startsWithNoCase(value, "Digest") && value.size() >= kMinDigestChallenge) {
            TAuthDigestInfo info;
            // The first challenge of an algorithm this client answers is the one answered.
            if (!digestAccepted && AuthDigestParseChallenge(NetTrim(value.substr(6)), info)) {
                FDigestInfo = info;
                FDigestAcceptable = AuthDigestCheckAlgorithm(info);
                FServerAuthTypes |= htsatDigest;
            }
        } else if (startsWithNoCase(value, "Basic")) {
            FServerAuthTypes |= htsatBasic;
        } else if (startsWithNoCase(value, "NTLM")) {
            if (FTunnelState == 4 && line.size() > kMinNtlmChallengeLine && value.size() > 5)
                FNtlmChallenge = NetTrim(value.substr(5));
            FServerAuthTypes |= htsatNtlm;
        }
    }
    return true;
}

void TCustomHttpTunnelWSocket::EvaluateAnswer()
{
    if (FStatusCode == 200) {
        FTunnelState = 0;
        FDigestUsed = FCurrentAuthType == THttpTunnelAuthType::htatDigest;
        const std::uint64_t connection = FConnection;
        TriggerSessionConnected(0);
        if (connection == FConnection && FBuffer.size() > FBufferPos) PostReadNotification();
        return;
    }
    const bool digestReady = FDigestAcceptable && (FServerAuthTypes & htsatDigest);
    // The answer to the strongest scheme offered: Digest, then NTLM, then Basic.
    const auto strongestOffered = [&] {
        if (digestReady) return kReconnectDigest;
        if (FServerAuthTypes & htsatNtlm) return kReconnectNtlm;
        if (FServerAuthTypes & htsatBasic) return kReconnectBasic;
        return kReconnectNone;
    };
    // Without a user name there is nothing to answer a challenge with: the refusal stands.
    if (FStatusCode == 407 && !FHttpTunnelUsercode.empty() &&
        (FCurrentAuthType == THttpTunnelAuthType::htatDetect ||
         FCurrentAuthType == THttpTunnelAuthType::htatDigest ||
         FCurrentAuthType == THttpTunnelAuthType::htatNtlm)) {
        if (!FKeepAlive) {
            TReconnect type = kReconnectNone;
            if (FTunnelState == 3) {
                if (FCurrentAuthType == THttpTunnelAuthType::htatDetect) {
                    type = strongestOffered();
                } else if (FCurrentAuthType == THttpTunnelAuthType::htatDigest && digestReady) {
                    type = kReconnectDigest;
                }
            }
            if (type != kReconnectNone) {
                FReconnectType = type;
                FTunnelState = 0;
                FStatusCode = kNoStatus;
                if (FHSocket != INVALID_SOCKET) CloseSocket(true, 0);
                return;
            }
        } else {
            TReconnect answer = kReconnectNone;
            switch (FCurrentAuthType) {
            case THttpTunnelAuthType::htatDigest:
                if (digestReady && (FTunnelState == 3 || FTunnelState == 4)) answer = kReconnectDigest;
                break;
            case THttpTunnelAuthType::htatNtlm:
                if ((FServerAuthTypes & htsatNtlm) && FTunnelState == 4 && !FNtlmChallenge.empty()) {
                    // Should the proxy close before answering, a new connection begins NTLM afresh.
                    FResendOnClose = FResent ? kReconnectNone : kReconnectNtlm;
                    SendNtlmAuthenticateConnect();
                    return;
                }
                break;
            case THttpTunnelAuthType::htatDetect:
                answer = strongestOffered();
                break;
            default:
                break;
            }
            if (answer != kReconnectNone) {
                // The proxy kept the connection; should it close before answering, the answer
                // goes once more on a new connection.
                FResendOnClose = FResent ? kReconnectNone : answer;
                SendAnswer(answer);
                return;
            }
        }
    }
    HttpTunnelError(FStatusCode);
}

// ---- the application's first bytes --------------------------------------------------------------------

void TCustomHttpTunnelWSocket::PostReadNotification()
{
    if (FHSocket == INVALID_SOCKET) return;
    netloop::postMessage(Handle(), FMsg_WM_ASYNCSELECT, static_cast<std::uint64_t>(FHSocket),
                         netloop::makeSelectReply(FD_READ, 0));
}

int TCustomHttpTunnelWSocket::RecvRaw(void* buffer, int len, int flags)
{
    if (FTunnelState != 0 || FBuffer.size() <= FBufferPos || len <= 0)
        return TCustomWSocket::RecvRaw(buffer, len, flags);
    const std::size_t n = std::min<std::size_t>(FBuffer.size() - FBufferPos, static_cast<std::size_t>(len));
    std::memcpy(buffer, FBuffer.data() + FBufferPos, n);
    if (flags & MSG_PEEK) return static_cast<int>(n);
    FBufferPos += n;
    FReadCount += n;
    if (FBufferPos == FBuffer.size()) {
        FBuffer.clear();
        FBufferPos = 0;
    } else if (FState == TSocketState::wsConnected) {
        PostReadNotification();
    }
    return static_cast<int>(n);
}

int TCustomHttpTunnelWSocket::PendingCount()
{
    if (FTunnelState == 0 && FBuffer.size() > FBufferPos)
        return static_cast<int>(FBuffer.size() - FBufferPos);
    return TCustomWSocket::PendingCount();
}

} // namespace sv
