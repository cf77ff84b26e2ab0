// THttpCli: requests, connection, responses, relocation, authentication and both drives.
#include "internet/http/http_cli.h"

#include "components/core/stream.h"
#include "components/core/string_conversions.h"
#include "internet/http/http_url.h"
#include "internet/utils/net_dates.h"
#include "internet/utils/net_idn.h"
#include "internet/utils/net_utils.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sv {

namespace {

constexpr std::size_t kMaxLineLength = 65536;
constexpr std::size_t kReceiveRoom = 66536;
// A chunked body's trailer fields are read past, never kept: bounded like one header line.
constexpr std::size_t kMaxTrailerBytes = kMaxLineLength;
// Reads of bytes nobody asked for, per event: the connection ends after them anyway.
constexpr int kMaxUnaskedReads = 16;

bool SameText(std::string_view a, std::string_view b)
{
    return NetCompareText(a, b) == 0;
}

std::string CleanLocationPath(std::string s)
{
    const auto hash = s.find('#');
    if (hash != std::string::npos) s.erase(hash);
    std::string out;
    for (char c : s) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

std::string UrlDirPart(const std::string& path)
{
    const auto q = path.find('?');
    const std::string head = path.substr(0, q);
    const auto p = head.find_last_of("/:");
    if (p == std::string::npos) return {};
    return head.substr(0, p + 1);
}

std::string DefaultPort(const std::string& scheme)
{
    return scheme == "https" ? "443" : "80";
}

// 18 digits always fit a signed 64-bit count; longer is no length this client could receive.
constexpr std::size_t kMaxContentLengthDigits = 18;
// How often an armed request looks at its deadlines.
constexpr std::uint32_t kDeadlineCheckMs = 200;

// Header names of the caller's ExtraHeaders that carry credentials or session state, which must
// not follow a relocation to another origin. A proxy's own credentials stay with the proxy.
bool IsCredentialHeader(const std::string& name, bool viaProxy)
{
    const std::string n = NetLowerCase(NetTrim(name));
    if (n == "proxy-authorization") return !viaProxy;
    for (const char* part :
         {"auth", "cookie", "token", "secret", "password", "api-key", "apikey", "session"}) {
        if (n.find(part) != std::string::npos) return true;
    }
    return false;
}

// A host name as it goes on the wire (DNS, SNI, the certificate check, CONNECT and Host:): an
// international name becomes its A-labels. False when the name has no ASCII form.
bool WireHost(const std::string& host, std::string& wire)
{
    if (std::all_of(host.begin(), host.end(), [](unsigned char c) { return c < 128; })) {
        wire = host;
        return true;
    }
    bool failed = false;
    wire = NetIdnToAscii(Utf8ToWideText(host), false, failed);
    return !failed && !wire.empty();
}

// Methods whose effect on the server is the same however often they arrive (RFC 9110,
// section 9.2.2): only these may go again after a connection ended without an answer.
bool IdempotentRequest(THttpRequest type)
{
    switch (type) {
    case THttpRequest::httpGET:
    case THttpRequest::httpHEAD:
    case THttpRequest::httpPUT:
    case THttpRequest::httpDELETE:
    case THttpRequest::httpOPTIONS:
    case THttpRequest::httpTRACE:
        return true;
    default:
        return false;
    }
}

// The items of a comma-separated header value, trimmed, empty ones kept.
std::vector<std::string> HeaderListItems(const std::string& value)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= value.size()) {
        auto comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        items.push_back(NetTrim(value.substr(start, comma - start)));
        start = comma + 1;
    }
    return items;
}

} // namespace

bool HttpHasControlChar(std::string_view text)
{
    for (unsigned char c : text) {
        if (c < 32 || c == 127) return true;
    }
    return false;
}

THttpCli::THttpCli()
{
    FContCodHandler =
        std::make_unique<THttpContCodHandler>(&ReceiveStream, [this](const void* b, std::size_t n) {
            FDecodedCount += static_cast<std::int64_t>(n);
            if (OnDocData) OnDocData(this, b, n);
        });
    FCtrlSocket = MakeSocket();
    WireSocket();
}

void THttpCli::WireSocket()
{
    FCtrlSocket->OnDnsLookupDone = [this](TCustomWSocket*, std::uint16_t e) { OnLookupDone(e); };
    FCtrlSocket->OnSessionConnected = [this](TCustomWSocket*, std::uint16_t e) { OnSocketConnected(e); };
    FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { OnSocketClosed(e); };
    FCtrlSocket->OnDataAvailable = [this](TCustomWSocket*, std::uint16_t e) { OnSocketData(e); };
    FCtrlSocket->OnDataSent = [this](TCustomWSocket*, std::uint16_t e) { OnSocketDataSent(e); };
    FCtrlSocket->OwnerAbort = [this](const std::exception& e) { AbortComponent(e); };
    FCtrlSocket->OnSocksConnected = [this](TCustomWSocket*, std::uint16_t e) {
        if (OnSocksConnected) OnSocksConnected(this, e);
    };
    FCtrlSocket->OnSocksAuthState = [this](TCustomWSocket*, TSocksAuthState state) {
        if (OnSocksAuthState) OnSocksAuthState(this, state);
    };
    FCtrlSocket->OnSocksError = [this](TCustomWSocket*, int e, const std::string& msg) {
        if (OnSocksError) OnSocksError(this, e, msg);
    };
    // A time-out armed on the socket by a caller ends the request the way the client's own
    // deadline does, once: the request is over (and the socket closed) when it returns.
    FCtrlSocket->OnTimeout = [this](TCustomWSocket*, int) {
        if (FState != THttpClientState::hcsReady && FState != THttpClientState::hcsAborting) GiveUp(false);
    };
    FCtrlSocket->SetMultiThreaded(MultiThreaded());
    FCtrlSocket->SetOnBgException(OnBgException());
}

std::uint32_t HttpBandwidthToRate(int bytesPerPeriod, int periodMs)
{
    if (bytesPerPeriod <= 0) return 0;
    // The client counts per period, the socket per second.
    const std::int64_t period = periodMs > 0 ? periodMs : 1000;
    const std::int64_t rate = (static_cast<std::int64_t>(bytesPerPeriod) * 1000 + period / 2) / period;
    // A limit rounds to the nearest byte per second but never to "no limit".
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(rate, 1, 0xFFFFFFFFll));
}

void THttpCli::SetMultiThreaded(bool value)
{
    TNetWndControl::SetMultiThreaded(value);
    if (FCtrlSocket) FCtrlSocket->SetMultiThreaded(value);
}

void THttpCli::SetOnBgException(TNetBgExceptionEvent event)
{
    TNetWndControl::SetOnBgException(event);
    if (FCtrlSocket) FCtrlSocket->SetOnBgException(std::move(event));
}

THttpCli::~THttpCli()
{
    if (FCtrlSocket) {
        FCtrlSocket->OnDnsLookupDone = nullptr;
        FCtrlSocket->OnSessionConnected = nullptr;
        FCtrlSocket->OnSessionClosed = nullptr;
        FCtrlSocket->OnDataAvailable = nullptr;
        FCtrlSocket->OnDataSent = nullptr;
        FCtrlSocket->OwnerAbort = nullptr;
        FCtrlSocket->OnSocksConnected = nullptr;
        FCtrlSocket->OnSocksAuthState = nullptr;
        FCtrlSocket->OnSocksError = nullptr;
        FCtrlSocket->OnTimeout = nullptr;
    }
    FCtrlSocket.reset();
    ReleaseOnDestroy();
}

std::unique_ptr<TWSocket> THttpCli::MakeSocket()
{
    return std::make_unique<TWSocket>();
}

int THttpCli::MsgHandlersCount()
{
    return TNetWndControl::MsgHandlersCount() + 3;
}

void THttpCli::AllocateMsgHandlers()
{
    TNetWndControl::AllocateMsgHandlers();
    FMsgRequestDone = FWndHandler->RegisterMessage(this);
    FMsgSetReady = FWndHandler->RegisterMessage(this);
    FMsgRestart = FWndHandler->RegisterMessage(this);
}

void THttpCli::FreeMsgHandlers()
{
    if (FWndHandler) {
        FWndHandler->UnregisterMessage(FMsgRequestDone);
        FWndHandler->UnregisterMessage(FMsgSetReady);
        FWndHandler->UnregisterMessage(FMsgRestart);
    }
    TNetWndControl::FreeMsgHandlers();
}

void THttpCli::WndProc(TNetMessage& msg)
{
    try {
        if (msg.id == FMsgRequestDone && FMsgRequestDone != 0) {
            if (OnRequestDone) OnRequestDone(this, FRequestType, static_cast<std::uint16_t>(FLastErrCode));
        } else if (msg.id == FMsgSetReady && FMsgSetReady != 0) {
            SetState(THttpClientState::hcsReady);
        } else if (msg.id == FMsgRestart && FMsgRestart != 0) {
            // A request given up meanwhile stays ended.
            if (FState != THttpClientState::hcsReady) OpenConnection();
        } else {
            TNetWndControl::WndProc(msg);
        }
    } catch (const std::exception& e) {
        HandleBgException(e, "Unknown");
    }
}

void THttpCli::AbortComponent(const std::exception& E)
{
    FResponseReason = std::string("Abort on Exception: ") + E.what();
    FLastErrCode = dynamic_cast<const std::bad_alloc*>(&E) ? kHttpErrOutOfMemory : kHttpErrException;
    try {
        Abort();
    } catch (...) {
    }
}

void THttpCli::SetRequestVer(const std::string& value)
{
    if (value != "1.0" && value != "1.1") throw EHttpException("Insupported HTTP version", 5);
    FRequestVer = value;
}

THttpCliOptions THttpCli::Options() const
{
    THttpCliOptions o = FOptions & ~(httpoEnableContentCoding | httpoUseQuality);
    if (FContCodHandler->Enabled()) o |= httpoEnableContentCoding;
    if (FContCodHandler->UseQuality()) o |= httpoUseQuality;
    return o;
}

void THttpCli::SetOptions(THttpCliOptions value)
{
    FOptions = value;
    FContCodHandler->SetEnabled((value & httpoEnableContentCoding) != 0);
    FContCodHandler->SetUseQuality((value & httpoUseQuality) != 0);
}

void THttpCli::SetSocketFamily(TSocketFamily value)
{
    if (value != FSocketFamily) {
        FSocketFamily = value;
        FLastGoodAddr.clear();
        FAddrIndex = -1;
    }
}

// ---------------------------------------------------------------- requests

void THttpCli::Get()
{
    FLocationChangeCurCount = 0;
    RunRequest(THttpRequest::httpGET);
}
void THttpCli::Post()
{
    FLocationChangeCurCount = 0;
    RunRequest(THttpRequest::httpPOST);
}
void THttpCli::Put()
{
    FLocationChangeCurCount = 0;
    RunRequest(THttpRequest::httpPUT);
}
void THttpCli::Patch()
{
    FLocationChangeCurCount = 0;
    RunRequest(THttpRequest::httpPATCH);
}
void THttpCli::Head()
{
    FLocationChangeCurCount = 0;
    RunRequest(THttpRequest::httpHEAD);
}
void THttpCli::Del()
{
    FLocationChangeCurCount = 0;
    RunRequest(THttpRequest::httpDELETE);
}
void THttpCli::OptionsRequest()
{
    FLocationChangeCurCount = 0;
    RunRequest(THttpRequest::httpOPTIONS);
}
void THttpCli::Trace()
{
    FLocationChangeCurCount = 0;
    RunRequest(THttpRequest::httpTRACE);
}
void THttpCli::Close()
{
    RunRequest(THttpRequest::httpCLOSE);
}
void THttpCli::GetASync()
{
    FLocationChangeCurCount = 0;
    StartRequest(THttpRequest::httpGET);
}
void THttpCli::PostASync()
{
    FLocationChangeCurCount = 0;
    StartRequest(THttpRequest::httpPOST);
}
void THttpCli::PutASync()
{
    FLocationChangeCurCount = 0;
    StartRequest(THttpRequest::httpPUT);
}
void THttpCli::PatchASync()
{
    FLocationChangeCurCount = 0;
    StartRequest(THttpRequest::httpPATCH);
}
void THttpCli::HeadASync()
{
    FLocationChangeCurCount = 0;
    StartRequest(THttpRequest::httpHEAD);
}
void THttpCli::DelASync()
{
    FLocationChangeCurCount = 0;
    StartRequest(THttpRequest::httpDELETE);
}
void THttpCli::OptionsASync()
{
    FLocationChangeCurCount = 0;
    StartRequest(THttpRequest::httpOPTIONS);
}
void THttpCli::TraceASync()
{
    FLocationChangeCurCount = 0;
    StartRequest(THttpRequest::httpTRACE);
}
void THttpCli::CloseAsync()
{
    StartRequest(THttpRequest::httpCLOSE);
}

std::string THttpCli::MethodName(THttpRequest type) const
{
    switch (type) {
    case THttpRequest::httpPOST:
        return "POST";
    case THttpRequest::httpPUT:
        return "PUT";
    case THttpRequest::httpHEAD:
        return "HEAD";
    case THttpRequest::httpDELETE:
        return "DELETE";
    case THttpRequest::httpPATCH:
        return "PATCH";
    case THttpRequest::httpOPTIONS:
        return "OPTIONS";
    case THttpRequest::httpTRACE:
        return "TRACE";
    default:
        return "GET";
    }
}

void THttpCli::ResetResponse(bool keepLocation, bool keepDocName)
{
    FRcvdHeader.clear();
    FLastErrCode = 0;
    if (!keepDocName) FDocName.clear();
    FResponseStatus = 0;
    FRcvdCount = 0;
    FDecodedCount = 0;
    DropReceived();
    FSentCount = 0;
    FLineCount = 0;
    FBodyStarted = false;
    FInHeader = false;
    FHeldField.clear();
    FInterimAnswers = 0;
    FChunked = false;
    FHasBodyHandler = false;
    FNoHandler = false;
    FContentLength = -1;
    FContentType.clear();
    FTransferEncoding.clear();
    FRespDate = FRespLastModified = FRespExpires = 0;
    FContentEncoding.clear();
    FCacheControl.clear();
    FRespAge = -1;
    FSendingBody = false;
    FDoneAfterBody = false;
    if (!keepLocation) FLocation = URL;
    FAuthChallenges.clear();
    FAuthInfos.clear();
    FConnectReply = false;
    FCloseAfterResponse = FRequestVer == "1.0";
}

void THttpCli::StartRequest(THttpRequest type)
{
    if (type != THttpRequest::httpCLOSE && FState != THttpClientState::hcsReady) {
        throw EHttpException("HTTP component THttpCli is busy", 1);
    }
    if ((type == THttpRequest::httpPOST || type == THttpRequest::httpPUT ||
         type == THttpRequest::httpPATCH) &&
        !SendStream) {
        throw EHttpException("HTTP component has nothing to post, put or patch", 2);
    }
    if (type == THttpRequest::httpCLOSE) {
        FResponseStatus = 200;
        FResponseReason = "OK";
        ArmDeadline();
        SetState(THttpClientState::hcsClosing);
        if (FCtrlSocket->State() == TSocketState::wsClosed) {
            FRelocating = false;
            FRequestType = THttpRequest::httpCLOSE;
            ResetResponse();
            auto wnd = Handle();
            netloop::postMessage(wnd, FMsgSetReady, 0, 0);
        } else {
            FCtrlSocket->CloseLater();
        }
        return;
    }
    // Nothing the caller set may smuggle a line break or other control character into the request.
    for (const std::string* s :
         {&URL, &Proxy, &ProxyPort, &ProxyURL, &Sender, &Agent, &Accept, &AcceptLanguage, &Reference,
          &Connection, &ProxyConnection, &Cookie, &ContentTypePost, &ContentRangeBegin, &ContentRangeEnd,
          &ContentIfRange, &ReqIfMatch, &ReqIfNoneMatch, &AuthBearerToken}) {
        if (HttpHasControlChar(*s))
            throw EHttpException("Control character in HTTP request field", kHttpErrBadInput);
    }
    for (const auto& line : ExtraHeaders) {
        if (HttpHasControlChar(line))
            throw EHttpException("Control character in HTTP request field", kHttpErrBadInput);
    }

    FRequestType = type;
    ResetResponse();
    FBodyWithheld = false;
    FCurUsername = Username;
    FCurPassword = Password;
    FCurConnection = Connection;
    FCurProxyConnection = ProxyConnection;

    std::string path, proto, user, pass, host, port;
    if (ProxyURL.size() > 6 && ProxyURL.find(':', 5) != std::string::npos && ProxyURL.find(':', 5) > 4) {
        ParseURL(ProxyURL, path, proto, user, pass, host, port);
        if (proto == "http") {
            Proxy = host;
            ProxyPort = port;
            ProxyUsername = user;
            ProxyPassword = pass;
            if (!user.empty() && !pass.empty()) ProxyAuth = THttpAuthType::httpAuthBasic;
        }
    }
    path.clear();
    ParseURL(URL, path, proto, user, pass, host, port);
    if (!WireHost(host, host)) throw EHttpException("Invalid international host name", kHttpErrBadInput);
    FTargetHost = host;
    FTargetPort = port.empty() ? DefaultPort(proto) : port;
    FDocName = path.empty() ? "/" : path;
    if (!user.empty() || !pass.empty()) {
        FCurUsername = user;
        FCurPassword = pass;
    }
    if (!Proxy.empty()) {
        if (proto.empty())
            FRequestPath = "http://" + host + (port.empty() ? "" : ":" + port) + FDocName;
        else if (proto != "https")
            FRequestPath = proto + "://" + host + (port.empty() ? "" : ":" + port) + FDocName;
        else
            FRequestPath = FDocName;
        FProtocol = proto;
        std::string ppath, pproto, puser, ppass, phost, pport;
        ParseURL(Proxy, ppath, pproto, puser, ppass, phost, pport);
        FConnHost = phost;
        FConnPort = pport.empty() ? ProxyPort : pport;
    } else {
        FRequestPath = path;
        FProtocol = proto;
        FConnHost = FTargetHost;
        FConnPort = FTargetPort;
    }
    if (FProtocol.empty()) FProtocol = "http";
    if (!(Options() & httpoAllowAnchor)) {
        const auto hash = FRequestPath.find('#');
        if (hash != std::string::npos) FRequestPath.erase(hash);
    }
    if (FRequestPath.empty()) FRequestPath = "/";
    if (type == THttpRequest::httpOPTIONS && FRequestPath == "/*") FRequestPath = "*";
    FOrigHost = FTargetHost;
    FOrigPort = FTargetPort;
    FOrigProtocol = FProtocol;
    FLeftOrigin = false;
    FRetriedOnNewConnection = false;
    SetDocName();

    ArmDeadline();
    ArmPreemptiveAuth();

    if (FConnected && FCtrlSocket->State() == TSocketState::wsConnected) {
        if (KeptConnectionFits()) {
            FOnKeptConnection = true;
            OnSocketConnected(0);
            return;
        }
        FCtrlSocket->OnSessionClosed = nullptr; // the old connection ends silently
        FCtrlSocket->Abort();
        FConnected = false;
    }
    FTunnelEstablished = false;
    SetState(THttpClientState::hcsStarting);
    OpenConnection();
}

bool THttpCli::KeptConnectionFits() const
{
    if (FConnectionUnfit) return false;
    if (FConnHost != FCurrConnHost || FConnPort != FCurrConnPort || FProtocol != FCurrProtocol) return false;
    // A tunnel the proxy opened leads to its one target: another host or port needs its own
    // CONNECT and its own TLS handshake, never the old target's session.
    return !FTunnelEstablished || (SameText(FTargetHost, FTunnelHost) && FTargetPort == FTunnelPort);
}

void THttpCli::SetDocName()
{
    std::string name = FDocName;
    const auto q = name.find('?');
    if (q != std::string::npos) name.erase(q);
    if (FRequestType == THttpRequest::httpOPTIONS)
        name = "options.htm";
    else if (name.empty() || name.back() == '/')
        name = "document.htm";
    else {
        const auto slash = name.rfind('/');
        if (slash != std::string::npos) name = name.substr(slash + 1);
        if (name.size() > 255) name.resize(255);
    }
    FDocName = name;
}

void THttpCli::OpenConnection()
{
    FRestartPosted = false;
    FResponseStatus = 0;
    FRelocating = false;
    FResponseReason.clear();
    FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { OnSocketClosed(e); };
    if (FConnected && FCtrlSocket->State() == TSocketState::wsConnected) {
        if (!FConnectionUnfit) {
            FOnKeptConnection = true;
            OnSocketConnected(0);
            return;
        }
        FCtrlSocket->OnSessionClosed = nullptr; // the old connection ends silently
        FCtrlSocket->Abort();
        FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { OnSocketClosed(e); };
        FConnected = false;
    }
    try {
        FDnsResult.clear();
        SetState(THttpClientState::hcsResolving);
        FCtrlSocket->SetLocalAddr(LocalAddr);
        FCtrlSocket->SetLocalAddr6(LocalAddr6);
        FCtrlSocket->SetSocketErrs(SocketErrs);
        FCtrlSocket->SetSocketFamily(FSocketFamily);
        FCtrlSocket->SetAddr(FConnHost);
        if (!SocksServer.empty() && SocksLevel != "4") {
            OnLookupDone(0); // the SOCKS server resolves the name itself
            return;
        }
        FCtrlSocket->DnsLookup(FConnHost);
    } catch (const std::exception& e) {
        FResponseStatus = 404;
        FResponseReason = e.what();
        FConnected = false;
        SetState(THttpClientState::hcsReady);
    }
}

void THttpCli::ConfigureSocket()
{
    FCtrlSocket->SetAddr(FDnsResult);
    FCtrlSocket->SetLocalAddr(LocalAddr);
    FCtrlSocket->SetLocalAddr6(LocalAddr6);
    FCtrlSocket->SetPort(FConnPort);
    FCtrlSocket->SetProto("tcp");
    FCtrlSocket->SetSocketErrs(SocketErrs);
    FCtrlSocket->SetSocksServer(SocksServer);
    if (!SocksLevel.empty()) FCtrlSocket->SetSocksLevel(SocksLevel);
    FCtrlSocket->SetSocksPort(SocksPort);
    FCtrlSocket->SocksUsercode = SocksUsercode;
    FCtrlSocket->SocksPassword = SocksPassword;
    FCtrlSocket->SocksAuthentication = SocksAuthentication;
    DropReceived();
    FConnectionUnfit = false;
    FOnKeptConnection = false;
    if (Options() & httpoBandwidthControl) {
        FCtrlSocket->SetSamplingInterval(static_cast<std::uint32_t>(std::max(BandwidthSampling, 0)));
        FCtrlSocket->SetRateLimit(HttpBandwidthToRate(BandwidthLimit, BandwidthSampling));
    } else {
        FCtrlSocket->SetRateLimit(0);
    }
}

void THttpCli::OnLookupDone(std::uint16_t err)
{
    const bool viaSocks = !SocksServer.empty() && SocksLevel != "4";
    if (err == 0 && !viaSocks && FCtrlSocket->DnsResultList().empty() && FCtrlSocket->DnsResult().empty()) {
        err = 11001; // "Host not found": a look-up without any address
    }
    if (err != 0) {
        if (FState != THttpClientState::hcsAborting) {
            FLastErrCode = err;
            FResponseStatus = 404;
            FResponseReason = "can't resolve hostname to IP address";
            OnSocketClosed(err);
        }
        return;
    }
    const auto& list = FCtrlSocket->DnsResultList();
    if (viaSocks) {
        FDnsResult = FConnHost;
    } else if (OnSelectDns) {
        FDnsResult = list.empty() ? FCtrlSocket->DnsResult() : list.front();
        OnSelectDns(this, list, FDnsResult);
    } else if (list.size() <= 1) {
        FDnsResult = list.empty() ? FCtrlSocket->DnsResult() : list.front();
    } else {
        const auto it = std::find(list.begin(), list.end(), FLastGoodAddr);
        if (!FLastGoodAddr.empty() && it != list.end()) {
            FAddrIndex = static_cast<int>(it - list.begin());
        } else {
            FAddrIndex = (FAddrIndex + 1) % static_cast<int>(list.size());
        }
        FDnsResult = list[static_cast<std::size_t>(FAddrIndex)];
    }
    SetState(THttpClientState::hcsResolved);
    ConfigureSocket();
    FCurrConnHost = FConnHost;
    FCurrConnPort = FConnPort;
    FCurrProtocol = FProtocol;
    if (FProtocol != "http" && FProtocol != "https") {
        FLastErrCode = FCtrlSocket->LastError();
        FResponseStatus = 501;
        FResponseReason = "Protocol \"" + FProtocol + "\" not implemented";
        FCtrlSocket->Close();
        OnSocketClosed(static_cast<std::uint16_t>(FLastErrCode));
        return;
    }
    try {
        FCtrlSocket->Connect();
    } catch (const std::exception&) {
        FLastErrCode = FCtrlSocket->LastError();
        FResponseStatus = 404;
        FResponseReason = "can't connect: " + WSocketErrorDesc(FLastErrCode) + " (Error #" +
                          std::to_string(FLastErrCode) + ")";
        FCtrlSocket->Close();
        OnSocketClosed(static_cast<std::uint16_t>(FLastErrCode));
    }
}

void THttpCli::OnSocketConnected(std::uint16_t err)
{
    if (err != 0) {
        FLastErrCode = err;
        FResponseStatus = 404;
        FResponseReason = WSocketErrorDesc(err) + " (Error #" + std::to_string(err) + ") to " + FDnsResult +
                          ":" + FConnPort;
        FLastGoodAddr.clear();
        if (OnSessionConnected) OnSessionConnected(this);
        return;
    }
    FRelocating = false;
    FConnected = true;
    FLastGoodAddr = FCtrlSocket->GetPeerAddr();
    SetState(THttpClientState::hcsConnected);
    if (OnSessionConnected) OnSessionConnected(this);
    FHasBodyHandler = false;
    FNoHandler = false;
    try {
        if (!Proxy.empty() && FProtocol == "https" &&
            (!FTunnelEstablished || FProxyAuthNTLMState == 1 || FProxyAuthNTLMState == 3 ||
             FProxyAuthBasicState == 1 || FProxyAuthDigestState == 1)) {
            SetState(THttpClientState::hcsAwaitingTunnel);
            if (FRequestVer == "1.0" || FResponseVer == "1.0" || FResponseVer.empty())
                FCurProxyConnection = "Keep-Alive";
            WriteRequest("CONNECT");
            return;
        }
        SendRequestNow();
    } catch (const EHttpException& e) {
        FLastErrCode = e.ErrorCode;
        FResponseStatus = 404;
        FResponseReason = e.what();
        CloseOnError();
    } catch (const std::exception& e) {
        FResponseReason = e.what();
        CloseOnError();
    }
}

void THttpCli::SendRequestNow()
{
    SetState(THttpClientState::hcsAwaitingHeader);
    WriteRequest(MethodName(FRequestType));
    const bool withBody = FRequestType == THttpRequest::httpPOST || FRequestType == THttpRequest::httpPUT ||
                          FRequestType == THttpRequest::httpPATCH;
    if (withBody && NtlmNegotiating()) {
        // The negotiate message goes without the body: until the body goes out, no answer is
        // the answer to this request.
        FBodyWithheld = true;
    } else if (withBody) {
        FBodyWithheld = false;
        if (OnSendBegin) OnSendBegin(this);
        FSendingBody = true;
        FDoneAfterBody = false;
        OnSocketDataSent(0);
    }
}

void THttpCli::CloseOnError()
{
    FConnected = false;
    FCtrlSocket->Close();
}

void THttpCli::WriteRequest(const std::string& method)
{
    if (OnRequestHeaderBegin) OnRequestHeaderBegin(this);
    const std::string host = NetTrim(FTargetHost);
    const std::string& v = FRequestVer;
    std::vector<std::string> lines;
    const bool withBody = FRequestType == THttpRequest::httpPOST || FRequestType == THttpRequest::httpPUT ||
                          FRequestType == THttpRequest::httpPATCH;
    if (method == "CONNECT") {
        // The tunnel request names the target and carries nothing meant for the target itself.
        lines.push_back("CONNECT " + NetBracketHost(host) + ":" + FTargetPort + " HTTP/" + v);
        if (!Agent.empty()) lines.push_back("User-Agent: " + Agent);
        lines.push_back(
            "Host: " + NetBracketHost(host) +
            (FTargetPort == "80" || FTargetPort == "443" || FTargetPort.empty() ? "" : ":" + FTargetPort));
        if (!FCurProxyConnection.empty()) lines.push_back("Proxy-Connection: " + FCurProxyConnection);
        lines.push_back("Content-Length: 0");
        // A new connection to the proxy knows nothing of an NTLM handshake done on an older one.
        if (!FTunnelEstablished && FProxyAuthNTLMState == 4) FProxyAuthNTLMState = 1;
        AddProxyAuthorization(lines, method);
        std::string buffer;
        for (auto line : lines) {
            if (OnCommand) OnCommand(this, line);
            if (HttpHasControlChar(line))
                throw EHttpException("Control character in HTTP request field", kHttpErrBadInput);
            buffer += line + "\r\n";
        }
        if (OnRequestHeaderEnd) OnRequestHeaderEnd(this);
        FCtrlSocket->SendStr(buffer + "\r\n");
        return;
    }
    lines.push_back(method + " " + FRequestPath + " HTTP/" + v);
    if (!Sender.empty()) lines.push_back("From: " + Sender);
    if (!Accept.empty()) lines.push_back("Accept: " + Accept);
    if (!Reference.empty()) lines.push_back("Referer: " + Reference);
    if (!FCurConnection.empty()) lines.push_back("Connection: " + FCurConnection);
    if (!AcceptLanguage.empty()) lines.push_back("Accept-Language: " + AcceptLanguage);
    const std::string encodings = FContCodHandler->HeaderText();
    if (!encodings.empty() && FRequestType != THttpRequest::httpHEAD)
        lines.push_back("Accept-Encoding: " + encodings);
    if (withBody) lines.push_back("Content-Type: " + ContentTypePost);
    if (!Agent.empty()) lines.push_back("User-Agent: " + Agent);
    if (FTargetPort == "80" || FTargetPort == "443" || FTargetPort.empty())
        lines.push_back("Host: " + host);
    else
        lines.push_back("Host: " + host + ":" + FTargetPort);
    if (NoCache) lines.push_back(v == "1.0" ? "Pragma: no-cache" : "Cache-Control: no-cache");
    if (!FCurProxyConnection.empty()) lines.push_back("Proxy-Connection: " + FCurProxyConnection);
    if (withBody) {
        // An NTLM negotiate message carries no body: it goes with the authenticated request.
        lines.push_back("Content-Length: " +
                        (NtlmNegotiating() ? std::string("0")
                                           : std::to_string(SendStream->GetSize() - SendStream->Position())));
    }
    if (ModifiedSince != 0)
        lines.push_back("If-Modified-Since: " + NetHttpDateText(ModifiedSince, false) + " GMT");
    if (!ReqIfMatch.empty()) lines.push_back("If-Match: " + ReqIfMatch);
    if (!ReqIfNoneMatch.empty()) lines.push_back("If-None-Match: " + ReqIfNoneMatch);
    // Once a relocation left the origin the caller addressed, nothing it set for that origin
    // goes out: tokens, cookies and credential headers of its own.
    if (!AuthBearerToken.empty() && !FLeftOrigin) {
        switch (ServerAuth) {
        case THttpAuthType::httpAuthBearer:
            lines.push_back("Authorization: Bearer " + AuthBearerToken);
            break;
        case THttpAuthType::httpAuthToken:
            lines.push_back("X-Auth-Token: " + AuthBearerToken);
            break;
        case THttpAuthType::httpAuthJWT:
            lines.push_back("Authorization: JWT " + AuthBearerToken);
            break;
        case THttpAuthType::httpAuthOAuth:
            lines.push_back("Authorization: OAuth " + AuthBearerToken);
            break;
        default:
            break;
        }
    }
    AddServerAuthorization(lines, method);
    AddProxyAuthorization(lines, method);
    if (!Cookie.empty() && !FLeftOrigin) lines.push_back("Cookie: " + Cookie);
    if (!ContentRangeBegin.empty() || !ContentRangeEnd.empty()) {
        lines.push_back("Range: bytes=" + ContentRangeBegin + "-" + ContentRangeEnd);
        if (!ContentIfRange.empty()) lines.push_back("If-Range: " + ContentIfRange);
        ContentRangeBegin.clear();
        ContentRangeEnd.clear();
    }
    FAcceptRanges.clear();
    for (const auto& line : ExtraHeaders) {
        const auto p = line.find(": ");
        if (p == std::string::npos || p == 0) continue;
        if (FLeftOrigin && IsCredentialHeader(line.substr(0, p), !Proxy.empty())) continue;
        lines.push_back(line);
    }
    if (OnBeforeHeaderSend) OnBeforeHeaderSend(this, method, lines);
    std::string buffer;
    for (auto line : lines) {
        if (OnCommand) OnCommand(this, line);
        // The last guard: a relocation target or a handler may have brought in a line break.
        if (HttpHasControlChar(line))
            throw EHttpException("Control character in HTTP request field", kHttpErrBadInput);
        buffer += line;
        buffer += "\r\n";
    }
    if (OnRequestHeaderEnd) OnRequestHeaderEnd(this);
    buffer += "\r\n";
    FCtrlSocket->SendStr(buffer);
}

void THttpCli::StartTunnelHandshake()
{
    // Without TLS there is nothing to run inside the tunnel: an https request needs TSslHttpCli.
    FLastErrCode = kHttpErrTls;
    FResponseStatus = 404;
    FResponseReason = "SSL handshake failed - no TLS in this client";
    CloseOnError();
}

void THttpCli::OnSocketDataSent(std::uint16_t)
{
    if (!FSendingBody || !SendStream) return;
    std::uint8_t block[8192];
    const auto n = SendStream->Read(block, sizeof block);
    if (n > 0) {
        FSentCount += n;
        if (OnSendData) OnSendData(this, block, static_cast<std::size_t>(n));
        FCtrlSocket->Send(block, static_cast<int>(n));
        return;
    }
    FSendingBody = false;
    if (OnSendEnd) OnSendEnd(this);
    if (FDoneAfterBody) {
        FDoneAfterBody = false;
        auto wnd = Handle();
        netloop::postMessage(wnd, FMsgSetReady, 0, 0);
    }
}

// ---------------------------------------------------------------- responses

void THttpCli::FailRequest(int errCode, const std::string& reason)
{
    FLastErrCode = errCode;
    FResponseReason = reason;
    FRelocating = false;
    FHasBodyHandler = false;
    FNoHandler = true;
    DropReceived();
    FConnected = false;
    FCtrlSocket->Abort(); // the session-closed path ends the request
    if (FCtrlSocket->State() == TSocketState::wsClosed && FState != THttpClientState::hcsReady &&
        FState != THttpClientState::hcsAborting) {
        PostSetReady();
    }
}

void THttpCli::DropReceived()
{
    FRcvdFill = 0;
    FRcvdPos = 0;
}

bool THttpCli::AwaitingAnswer() const
{
    return FState == THttpClientState::hcsConnected || FState == THttpClientState::hcsAwaitingHeader ||
           FState == THttpClientState::hcsAwaitingBody || FState == THttpClientState::hcsAwaitingTunnel;
}

void THttpCli::DropUnaskedBytes()
{
    std::uint8_t scrap[4096];
    for (int i = 0; i < kMaxUnaskedReads && FCtrlSocket->Receive(scrap, sizeof scrap) > 0; ++i) {
    }
    FConnectionUnfit = true;
    // Between requests (or before a restart goes out) nothing will read the connection again:
    // it ends now rather than pile up whatever the server goes on sending.
    const bool idle = FState == THttpClientState::hcsReady || FState == THttpClientState::hcsStarting;
    if (idle && FCtrlSocket->State() != TSocketState::wsClosed) {
        FCtrlSocket->OnSessionClosed = nullptr;
        FCtrlSocket->Abort();
        FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { OnSocketClosed(e); };
        FConnected = false;
        FTunnelEstablished = false;
    }
}

void THttpCli::OnSocketData(std::uint16_t)
{
    if (!AwaitingAnswer()) {
        DropUnaskedBytes();
        return;
    }
    // A server that keeps the connection busy can keep the timer from its turn for long: the
    // deadlines are looked at before anything more is read.
    if (CheckDeadline(false)) return;
    // What is left of the last pass moves to the front once per pass, not once per line.
    if (FRcvdPos > 0) {
        std::memmove(FRcvdBuffer.data(), FRcvdBuffer.data() + FRcvdPos, FRcvdFill - FRcvdPos);
        FRcvdFill -= FRcvdPos;
        FRcvdPos = 0;
    }
    if (FRcvdBuffer.size() < FRcvdFill + kReceiveRoom) FRcvdBuffer.resize(FRcvdFill + kReceiveRoom + 1);
    const int len = FCtrlSocket->Receive(FRcvdBuffer.data() + FRcvdFill,
                                         static_cast<int>(FRcvdBuffer.size() - FRcvdFill - 1));
    if (FRequestType == THttpRequest::httpABORT || len <= 0) return;
    FOnKeptConnection = false; // the server answers on it
    ProcessReceived(static_cast<std::size_t>(len));
}

void THttpCli::ProcessReceived(std::size_t len)
{
    FRcvdFill += len;
    if (FState == THttpClientState::hcsAwaitingTunnel) {
        // The proxy's reply to CONNECT is judged on its complete header and its status alone:
        // whatever a 2xx reply carries after its header is not ours to read as a document.
        const auto* begin = reinterpret_cast<const char*>(FRcvdBuffer.data() + FRcvdPos);
        const std::string_view seen(begin, FRcvdFill - FRcvdPos);
        std::size_t headerEnd = std::string_view::npos;
        if (const auto crlf = seen.find("\r\n\r\n"); crlf != std::string_view::npos) headerEnd = crlf + 4;
        if (const auto lf = seen.find("\n\n"); lf != std::string_view::npos && lf + 2 < headerEnd)
            headerEnd = lf + 2;
        if (headerEnd == std::string_view::npos) {
            if (seen.size() > kMaxLineLength) FailRequest(kHttpErrTooLarge, "HTTP header too long");
            return; // wait for the rest of the proxy's header
        }
        int status = 0;
        if (NetStartsTextCI(seen, "HTTP/1.0 ") || NetStartsTextCI(seen, "HTTP/1.1 ")) {
            std::size_t i = 8;
            while (i < headerEnd && seen[i] == ' ')
                ++i;
            if (i + 3 <= headerEnd) {
                for (std::size_t k = i; k < i + 3; ++k)
                    status = seen[k] >= '0' && seen[k] <= '9' ? status * 10 + (seen[k] - '0') : -1000;
            }
        }
        if (status >= 200 && status <= 299) {
            // Only an open tunnel is established: after any other answer the next try on this
            // connection is a CONNECT again, never the request in the clear.
            FTunnelEstablished = true;
            FTunnelHost = FTargetHost;
            FTunnelPort = FTargetPort;
            if (FProxyAuthNTLMState != 0) FProxyAuthNTLMState = 4;
            if (FProxyAuthBasicState != 0) FProxyAuthBasicState = 2;
            if (FProxyAuthDigestState != 0) FProxyAuthDigestState = 2;
            const bool early = seen.size() > headerEnd;
            DropReceived();
            FState = THttpClientState::hcsAwaitingHeader;
            if (early) {
                // A TLS server speaks only after our hello: bytes already here came from the
                // proxy itself, and the handshake could never succeed on them.
                FLastErrCode = kHttpErrTls;
                FResponseStatus = 404;
                FResponseReason =
                    "SSL handshake failed - proxy sent data into the tunnel before the handshake";
                CloseOnError();
                return;
            }
            StartTunnelHandshake();
            return;
        }
        // Anything else ends the request with the proxy's own status (or lets proxy
        // authentication answer a 407): its header is read for that, but nothing it carries
        // (a relocation, a cookie, a body) is taken for the https document's.
        FConnectReply = true;
        FState = THttpClientState::hcsAwaitingHeader;
    }

    while (FState != THttpClientState::hcsAwaitingBody || !FHasBodyHandler) {
        if (FNoHandler) {
            // The answer is complete: what follows it on the connection was never asked for.
            if (FRcvdFill > FRcvdPos) FConnectionUnfit = true;
            DropReceived();
            break;
        }
        auto* begin = FRcvdBuffer.data() + FRcvdPos;
        const std::size_t unread = FRcvdFill - FRcvdPos;
        auto* lf = static_cast<std::uint8_t*>(std::memchr(begin, '\n', unread));
        if (!lf) {
            if (unread > kMaxLineLength) FailRequest(kHttpErrTooLarge, "HTTP header line too long");
            break;
        }
        std::size_t lineLen = static_cast<std::size_t>(lf - begin);
        FRcvdPos += lineLen + 1;
        if (lineLen > 0 && begin[lineLen - 1] == '\r') --lineLen;
        const std::string line(reinterpret_cast<const char*>(begin), lineLen);
        if (FState == THttpClientState::hcsAwaitingHeader || FState == THttpClientState::hcsAwaitingBody)
            HandleHeaderLine(line);
        else if (OnDataPush)
            OnDataPush(this, 0);
        if (FState == THttpClientState::hcsReady || FRcvdPos >= FRcvdFill) break;
    }
    if (FRcvdPos >= FRcvdFill) DropReceived();
    if (FState == THttpClientState::hcsAwaitingBody && FHasBodyHandler && FRcvdFill > FRcvdPos) {
        if (FRequestType == THttpRequest::httpHEAD) {
            DropReceived();
            FCtrlSocket->Abort();
            return;
        }
        DeliverBufferedBody();
    }
}

void THttpCli::DeliverBufferedBody()
{
    const std::size_t unread = FRcvdFill - FRcvdPos;
    if (unread == 0) return;
    std::size_t count = unread;
    if (FContentLength >= 0 && !FChunked && static_cast<std::int64_t>(count) > FContentLength - FRcvdCount) {
        count = static_cast<std::size_t>(std::max<std::int64_t>(0, FContentLength - FRcvdCount));
        // Bytes beyond the announced length belong to nobody: they are dropped, and so is the
        // connection that carried them.
        FConnectionUnfit = true;
    }
    const std::uint8_t* data = FRcvdBuffer.data() + FRcvdPos;
    DropReceived();
    HandleBodyData(data, count);
}

void THttpCli::HandleHeaderLine(const std::string& line)
{
    // The line end after a chunked body's last chunk may arrive late, ahead of the next answer
    // on a kept connection: a blank line before any status line is not an end of header.
    if (FLineCount == 0 && line.empty()) return;
    if (FLineCount == 0) {
        FInHeader = true;
        if (OnHeaderBegin) OnHeaderBegin(this);
    } else if (FLineCount == -1) {
        FLineCount = 0;
    }
    ++FLineCount;
    if (FLineCount > MaxHeaderLines) {
        FailRequest(kHttpErrTooLarge, "HTTP header too long");
        return;
    }
    if (FLineCount == 1 && (NetStartsTextCI(line, "<HTML>") || NetStartsTextCI(line, "<!DOCTYPE"))) {
        if (FContentType.empty()) FContentType = "text/html";
        SetState(THttpClientState::hcsAwaitingBody);
        FHasBodyHandler = true;
        FInHeader = false;
        if (OnHeaderEnd) OnHeaderEnd(this);
        const std::string withEol = line + "\r\n";
        HandleBodyData(reinterpret_cast<const std::uint8_t*>(withEol.data()), withEol.size());
        return;
    }
    if (FLineCount == 1) {
        FResponseStatus = 0;
        if (line.size() >= 8 &&
            (line.compare(0, 8, "HTTP/1.0") == 0 || line.compare(0, 8, "HTTP/1.1") == 0)) {
            FRcvdHeader.push_back(line);
            FResponseVer = line.substr(5, 3);
            if (FRequestVer == "1.0" || FResponseVer == "1.0")
                FCloseAfterResponse = true;
            else
                FCloseAfterResponse = false;
            std::size_t i = 9;
            while (i < line.size() && !(line[i] >= '0' && line[i] <= '9'))
                ++i;
            if (i + 3 <= line.size()) {
                int code = 0;
                bool ok = true;
                for (std::size_t k = i; k < i + 3; ++k) {
                    if (line[k] < '0' || line[k] > '9')
                        ok = false;
                    else
                        code = code * 10 + (line[k] - '0');
                }
                FResponseStatus = ok ? code : 0;
            }
            FResponseReason = i + 4 <= line.size() ? line.substr(i + 4) : std::string();
        } else if (OnDataPush2) {
            OnDataPush2(this);
        }
        if (FResponseStatus < 100) {
            // No status, no answer: a status-less reply is no success whatever follows it.
            // The proxy's own unreadable answer to CONNECT keeps the tunnel's code.
            FailRequest(FConnectReply ? kHttpErrTunnel : kHttpErrNoStatus, "HTTP status line unreadable");
            return;
        }
        if (OnHeaderData) OnHeaderData(this);
        return;
    }
    if (!line.empty()) {
        // An obsolete line folding: a line starting with a space or a tab continues the field
        // before it.
        if ((line[0] == ' ' || line[0] == '\t') && !FHeldField.empty()) {
            FHeldField += ' ';
            FHeldField += NetTrim(line);
            return;
        }
        if (!FlushHeldField()) return;
        FHeldField = line;
        return;
    }
    // The blank line.
    if (!FlushHeldField()) return;
    const int s = FResponseStatus;
    // Every 1xx but a protocol switch is interim: the final answer follows on the connection.
    if (s >= 100 && s < 200 && s != 101) {
        if (++FInterimAnswers > kHttpMaxInterimAnswers) {
            FailRequest(kHttpErrTooLarge, "HTTP too many interim answers");
            return;
        }
        ForgetInterimHeader();
        return;
    }
    FInHeader = false;
    if (OnHeaderEnd) OnHeaderEnd(this);
    if (FState == THttpClientState::hcsReady) {
        DropReceived();
        return;
    }
    const std::string refusedCoding = ReadTransferCodings();
    // A Transfer-Encoding beside a Content-Length, or in an HTTP/1.0 answer, is framing that
    // something on the path may have read the other way: the body is read by the
    // Transfer-Encoding, and the connection ends after it, so that nothing a proxy read as a
    // body can be taken for the next answer (RFC 9112, sections 6.1 and 6.3).
    if (!FTransferEncoding.empty() && (FContentLength >= 0 || FResponseVer == "1.0"))
        FCloseAfterResponse = true;
    bool noBody =
        (FContentLength == -1 && !FChunked && (s < 200 || s == 204 || s == 301 || s == 302 || s == 304)) ||
        (FContentLength == 0 && !FChunked) || FRequestType == THttpRequest::httpHEAD || s == 304 || s == 204;
    if (noBody) {
        FNoHandler = true;
        if (FRelocating) {
            RelocateOnOpenConnection();
        } else if (FCloseAfterResponse) {
            FCtrlSocket->CloseLater();
        } else {
            PostSetReady();
        }
        return;
    }
    if (!refusedCoding.empty()) {
        // Its framing could not be undone: the raw bytes are no document.
        FailRequest(kHttpErrBadBody, "HTTP transfer coding not supported: " + refusedCoding);
        return;
    }
    if (FContentType == "text/html") {
        std::string ext;
        const auto dot = FDocName.rfind('.');
        if (dot != std::string::npos) ext = NetLowerCase(FDocName.substr(dot));
        if (ext == ".exe")
            FDocName = FDocName.substr(0, dot) + ".htm";
        else if (dot == std::string::npos)
            FDocName += ".htm";
    }
    SetState(THttpClientState::hcsAwaitingBody);
    FHasBodyHandler = true;
    DeliverBufferedBody();
}

bool THttpCli::FlushHeldField()
{
    if (FHeldField.empty()) return true;
    const std::string field = std::move(FHeldField);
    FHeldField.clear();
    return HandleHeaderField(field);
}

void THttpCli::ForgetInterimHeader()
{
    FRcvdHeader.clear();
    FLineCount = -1;
    FContentLength = -1;
    FTransferEncoding.clear();
    FChunked = false;
    FContentType.clear();
    FContentEncoding.clear();
    FAuthChallenges.clear();
}

std::string THttpCli::ReadTransferCodings()
{
    FChunked = false;
    std::vector<std::string> codings;
    for (std::string coding : HeaderListItems(FTransferEncoding)) {
        // Parameters name no coding this client could undo either.
        if (const auto semi = coding.find(';'); semi != std::string::npos)
            coding = NetTrim(coding.substr(0, semi));
        if (!coding.empty() && coding != "identity") codings.push_back(coding);
    }
    if (codings.empty()) return {};
    // Chunked framing is undone when it was applied last; no other transfer coding is asked
    // for, and one this client does not undo leaves the body unreadable.
    for (std::size_t i = 0; i < codings.size(); ++i) {
        if (codings[i] != "chunked" || i + 1 != codings.size()) return codings[i];
    }
    FChunked = true;
    return {};
}

bool THttpCli::HandleHeaderField(const std::string& line)
{
    FRcvdHeader.push_back(line);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        const std::string name = NetLowerCase(line.substr(0, colon));
        std::size_t vs = colon + 1;
        while (vs < line.size() && line[vs] == ' ')
            ++vs;
        std::string value = line.substr(vs);
        if (name == "location") {
            if (value.compare(0, 2, "//") == 0) value = FProtocol + ":" + value;
            if (!FConnectReply) ApplyLocation(value);
        } else if (name == "content-length") {
            if (!ReadContentLength(value)) return false;
        } else if (name == "transfer-encoding") {
            // Repeated fields make one list, in their order.
            const std::string codings = NetLowerCase(NetTrim(value));
            FTransferEncoding = FTransferEncoding.empty() ? codings : FTransferEncoding + ", " + codings;
        } else if (name == "content-range") {
            const auto dash = value.find('-');
            const auto slash = value.find('/');
            if (dash != std::string::npos && dash >= 6)
                ContentRangeBegin = NetTrim(value.substr(6, dash - 6));
            if (dash != std::string::npos && slash != std::string::npos && slash > dash)
                ContentRangeEnd = value.substr(dash + 1, slash - dash - 1);
        } else if (name == "accept-ranges") {
            FAcceptRanges = value;
        } else if (name == "content-type") {
            FContentType = NetLowerCase(value);
        } else if (name == "www-authenticate" || name == "proxy-authenticate") {
            FAuthChallenges.push_back(line.substr(0, colon) + ": " + value);
        } else if (name == "set-cookie") {
            bool accept = true;
            if (OnCookie && !FConnectReply) OnCookie(this, value, accept);
        } else if (name == "connection" || name == "proxy-connection") {
            const std::string t = NetLowerCase(NetTrim(value));
            if (t == "close")
                FCloseAfterResponse = true;
            else if (t == "keep-alive")
                FCloseAfterResponse = false;
        } else if (name == "date") {
            FRespDate = NetParseHttpDate(value, true);
        } else if (name == "last-modified") {
            FRespLastModified = NetParseHttpDate(value, true);
        } else if (name == "expires") {
            FRespExpires = NetParseHttpDate(value, true);
        } else if (name == "age") {
            FRespAge = static_cast<int>(NetAtoi(NetTrim(value).c_str()));
        } else if (name == "cache-control") {
            FCacheControl = value;
        } else if (name == "etag") {
            FResponseEtag = value;
        } else if (name == "content-encoding") {
            FContentEncoding = value;
        }
    }
    if (OnHeaderData) OnHeaderData(this);
    return true;
}

bool THttpCli::ReadContentLength(const std::string& value)
{
    // A list ("5, 5") holds one length per field it was merged from.
    const std::vector<std::string> values = HeaderListItems(value);
    for (const std::string& t : values) {
        const bool digits =
            !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) return true; // unreadable: as if absent
    }
    for (const std::string& t : values) {
        std::size_t first = 0;
        while (first + 1 < t.size() && t[first] == '0')
            ++first;
        if (t.size() - first > kMaxContentLengthDigits) {
            FailRequest(kHttpErrTooLarge, "HTTP response too large");
            return false;
        }
        std::int64_t n = 0;
        for (std::size_t i = first; i < t.size(); ++i)
            n = n * 10 + (t[i] - '0');
        if (FContentLength >= 0 && n != FContentLength) {
            // Two lengths for one body: whichever is taken, the other end of the framing is a lie.
            FailRequest(kHttpErrBadBody, "HTTP Content-Length values differ");
            return false;
        }
        FContentLength = n;
    }
    return true;
}

void THttpCli::HandleBodyData(const std::uint8_t* data, std::size_t count)
{
    if (!FBodyStarted) {
        FBodyStarted = true;
        FChunkState = 0;
        FChunkSize = 0;
        FChunkRcvd = 0;
        FChunkDigits = 0;
        if (OnDocBegin && !FConnectReply) OnDocBegin(this);
        FStreamSizeAtBodyStart = ReceiveStream ? ReceiveStream->GetSize() : 0;
        FContCodHandler->SetMaxOutput(MaxResponseSize);
        try {
            FContCodHandler->Prepare(FContentEncoding);
        } catch (const EHttpContentTooLarge& e) {
            FailRequest(kHttpErrTooLarge, e.what());
            return;
        }
    }
    auto deliver = [&](const std::uint8_t* p, std::size_t n) -> bool {
        FRcvdCount += static_cast<std::int64_t>(n);
        if (FRcvdCount > MaxResponseSize) {
            FailRequest(kHttpErrTooLarge, "HTTP response too large");
            return false;
        }
        if (FConnectReply) return true; // the proxy's page is read past, never kept
        try {
            FContCodHandler->WriteBuffer(p, n);
        } catch (const EHttpContentTooLarge& e) {
            FailRequest(kHttpErrTooLarge, e.what());
            return false;
        } catch (const EHttpContentCodingException& e) {
            FailRequest(kHttpErrException, e.what());
            return false;
        }
        if (FDecodedCount > MaxResponseSize) {
            FailRequest(kHttpErrTooLarge, "HTTP response too large");
            return false;
        }
        return true;
    };
    if (!FChunked) {
        if (count > 0 && !deliver(data, count)) return;
        if (FRcvdCount == FContentLength) {
            EndOfBody();
            if (FCloseAfterResponse)
                FCtrlSocket->CloseLater();
            else if (FRelocating)
                RelocateOnOpenConnection();
            else
                PostSetReady();
        }
        return;
    }
    std::size_t i = 0;
    while (i < count && FChunkState != 4) {
        const std::uint8_t c = data[i];
        switch (FChunkState) {
        case 0: {
            const int nib = NetHexToNibble(static_cast<char>(c));
            if (nib >= 0 && IsXDigit(static_cast<char>(c))) {
                if (++FChunkDigits > 15) {
                    FailRequest(kHttpErrTooLarge, "HTTP chunk too large");
                    return;
                }
                FChunkSize = FChunkSize * 16 + nib;
                ++i;
            } else if (FChunkDigits == 0) {
                // Read as size 0 it would end the body early and report the cut as success.
                FailRequest(kHttpErrBadBody, "HTTP chunk size missing");
                return;
            } else {
                FChunkState = 1;
            }
            break;
        }
        case 1:
            if (c == '\n') {
                FChunkState = FChunkSize == 0 ? 5 : 2;
                FTrailerLineLength = 0;
                FTrailerBytes = 0;
            }
            ++i;
            break;
        case 2: {
            const std::size_t n =
                std::min<std::size_t>(static_cast<std::size_t>(FChunkSize - FChunkRcvd), count - i);
            if (!deliver(data + i, n)) return;
            FChunkRcvd += static_cast<std::int64_t>(n);
            i += n;
            if (FChunkRcvd >= FChunkSize) FChunkState = 3;
            break;
        }
        case 3:
            if (c == '\n') {
                FChunkState = FChunkSize == 0 ? 4 : 0;
                FChunkSize = 0;
                FChunkRcvd = 0;
                FChunkDigits = 0;
            }
            ++i;
            break;
        case 5:
            // The trailer section: fields read past up to the empty line that ends the body.
            if (++FTrailerBytes > kMaxTrailerBytes) {
                FailRequest(kHttpErrTooLarge, "HTTP trailer too long");
                return;
            }
            if (c == '\n') {
                if (FTrailerLineLength == 0) FChunkState = 4;
                FTrailerLineLength = 0;
            } else if (c != '\r') {
                ++FTrailerLineLength;
            }
            ++i;
            break;
        default:
            break;
        }
    }
    if (FChunkState == 4) {
        // Bytes after the body's end were never asked for: the connection that carried them
        // serves no further request.
        if (i < count) FConnectionUnfit = true;
        EndOfBody();
        if (FCloseAfterResponse)
            FCtrlSocket->CloseLater();
        else if (FRelocating)
            RelocateOnOpenConnection();
        else
            PostSetReady();
    }
}

void THttpCli::EndOfBody()
{
    FBodyStarted = false;
    FHasBodyHandler = false;
    FNoHandler = true;
    SetState(THttpClientState::hcsBodyReceived);
    try {
        FContCodHandler->Complete();
    } catch (const std::exception&) {
    }
    if (OnDocEnd && !FConnectReply) OnDocEnd(this);
}

bool THttpCli::BodyCutShort() const
{
    if (FState != THttpClientState::hcsAwaitingBody || !FHasBodyHandler) return false;
    if (FChunked) return !FBodyStarted || FChunkState != 4;
    // Without a length the close is the body's end.
    return FContentLength >= 0 && FRcvdCount < FContentLength;
}

void THttpCli::OnSocketClosed(std::uint16_t err)
{
    DropReceived();
    FConnected = false;
    FTunnelEstablished = false;
    if (FRestartPosted && !FRelocating && FState != THttpClientState::hcsReady) {
        // The request is done with this connection: its restart opens a new one.
        ProxyAuthOnNewConnection();
        return;
    }
    if (RetryOnNewConnection()) return;
    // An answer already complete stays complete however its connection ended; a body that only
    // the close ends is whole only when the connection ended without an error (over TLS: with
    // the server's close_notify).
    const bool answered =
        FState == THttpClientState::hcsReady || FState == THttpClientState::hcsBodyReceived || FNoHandler;
    if (err != 0 && FLastErrCode == 0 && !answered) {
        if (FState == THttpClientState::hcsAwaitingBody && FHasBodyHandler && !FChunked &&
            FContentLength < 0) {
            FLastErrCode = kHttpErrBadBody;
            FResponseReason =
                "HTTP body incomplete (connection ended with error #" + std::to_string(err) + ")";
        } else {
            FLastErrCode = err; // a TLS failure keeps its own code
        }
    }
    // A reply cut short is a failed request, whatever its status line said: the caller must
    // never take part of a document for the whole of it.
    if (!FRelocating && FLastErrCode == 0 && FResponseStatus != 0) {
        if (FInHeader) {
            FLastErrCode = kHttpErrBadBody;
            FResponseReason = "HTTP header incomplete (connection closed prematurely)";
        } else if (BodyCutShort()) {
            FLastErrCode = kHttpErrBadBody;
            FResponseReason = "HTTP body incomplete (connection closed prematurely)";
        }
    }
    if (FInHeader) {
        FInHeader = false;
        if (OnHeaderEnd) OnHeaderEnd(this);
        if (FRelocating) {
            RelocateAfterClose(err);
            return;
        }
    }
    if (FBodyStarted) EndOfBody();
    if (FRelocating) {
        RelocateAfterClose(err);
        return;
    }
    if (OnSessionClosed) OnSessionClosed(this);
    if (FState != THttpClientState::hcsReady) {
        if (FLastErrCode == 0 && FResponseStatus == 0) {
            FLastErrCode = kHttpErrNoStatus;
            FResponseReason = "HTTP no status code (connection closed prematurely)";
        }
        auto wnd = Handle();
        netloop::postMessage(wnd, FMsgSetReady, 0, 0);
    }
}

bool THttpCli::RetryOnNewConnection()
{
    if (!FOnKeptConnection || FRetriedOnNewConnection || FRelocating || FLastErrCode != 0) return false;
    if (FState != THttpClientState::hcsAwaitingHeader && FState != THttpClientState::hcsAwaitingTunnel)
        return false;
    if (FLineCount != 0 || FResponseStatus != 0) return false;
    // A server that closes without answering may have acted on the request all the same: only
    // one that means the same done twice goes again. While the tunnel is asked for, only the
    // CONNECT went out, never the request itself.
    if (FState != THttpClientState::hcsAwaitingTunnel && !IdempotentRequest(FRequestType)) return false;
    FRetriedOnNewConnection = true;
    FOnKeptConnection = false;
    FSendingBody = false;
    if (SendStream && FSentCount > 0) {
        SendStream->Seek(-FSentCount, TSeekOrigin::soCurrent);
        FSentCount = 0;
    }
    ProxyAuthOnNewConnection();
    PostRestart();
    return true;
}

void THttpCli::ProxyAuthOnNewConnection()
{
    // NTLM authenticates a connection, not a request: a new one starts the handshake again.
    // Basic credentials the proxy took go again with the first request on the new connection.
    if (FProxyAuthNTLMState != 0)
        FProxyAuthNTLMState = 1;
    else if (FProxyAuthBasicState == 2)
        FProxyAuthBasicState = 1;
}

void THttpCli::PostSetReady()
{
    if (FSendingBody && (FResponseStatus == 401 || FResponseStatus == 407)) {
        FDoneAfterBody = true;
        return;
    }
    auto wnd = Handle();
    netloop::postMessage(wnd, FMsgSetReady, 0, 0);
}

void THttpCli::PostRequestDone()
{
    auto wnd = Handle();
    netloop::postMessage(wnd, FMsgRequestDone, 0, 0);
}

void THttpCli::PostRestart()
{
    if (FRestartPosted) return;
    FRestartPosted = true;
    auto wnd = Handle();
    netloop::postMessage(wnd, FMsgRestart, 0, 0);
}

// ---------------------------------------------------------------- relocation

void THttpCli::DropCredentialsFor(const std::string& newHost, const std::string& newPort,
                                  const std::string& newProto)
{
    const std::string proto = newProto.empty() ? "http" : newProto;
    const std::string port = newPort.empty() ? DefaultPort(proto) : newPort;
    const bool otherOrigin =
        !SameText(newHost, FOrigHost) || port != FOrigPort || !SameText(proto, FOrigProtocol);
    const bool downgrade = FOrigProtocol == "https" && proto != "https";
    if (otherOrigin || downgrade) {
        FLeftOrigin = true;
        DropServerAuth();
    }
}

void THttpCli::ApplyLocation(const std::string& rawValue)
{
    if (FRequestType == THttpRequest::httpPUT || FRequestType == THttpRequest::httpPATCH ||
        FResponseStatus == 201) {
        FLocation = rawValue;
        return;
    }
    if (!FollowRelocation || FResponseStatus <= 300 || FResponseStatus > 308) return;
    // A target that would put a control character into the next request is not followed.
    if (HttpHasControlChar(rawValue) || rawValue.empty()) return;
    const std::string& value = rawValue;
    FRelocating = true;
    const bool absolute = NetStartsTextCI(value, "http://") || NetStartsTextCI(value, "https://");
    if (Proxy.empty()) {
        if (value[0] == '/') {
            FRequestPath = CleanLocationPath(value);
            std::string p, proto, u, pw, h, po;
            ParseURL(URL, p, proto, u, pw, h, po);
            FLocation = (proto.empty() ? "http" : proto) + "://" + NetBracketHost(FConnHost) +
                        (FConnPort == DefaultPort(proto.empty() ? "http" : proto) ? "" : ":" + FConnPort) +
                        FRequestPath;
        } else if (!absolute) {
            FRequestPath = CleanLocationPath(UrlDirPart(FRequestPath) + value);
            std::string p, proto, u, pw, h, po;
            ParseURL(URL, p, proto, u, pw, h, po);
            FLocation = (proto.empty() ? "http" : proto) + "://" + NetBracketHost(FConnHost) +
                        (FConnPort == DefaultPort(proto.empty() ? "http" : proto) ? "" : ":" + FConnPort) +
                        FRequestPath;
        } else {
            std::string path, proto, user, pass, host, port;
            ParseURL(value, path, proto, user, pass, host, port);
            if (!WireHost(host, host)) {
                FRelocating = false; // a host with no ASCII form is not followed
                return;
            }
            FRequestPath = CleanLocationPath(path);
            DropCredentialsFor(host, port, proto);
            FConnHost = host;
            FConnPort = port.empty() ? DefaultPort(proto) : port;
            FProtocol = proto;
            if (!user.empty() && !pass.empty()) {
                FCurUsername = user;
                FCurPassword = pass;
            }
            FTargetHost = host;
            FTargetPort = FConnPort;
            FLocation = proto + "://" + host + (port.empty() ? "" : ":" + port);
            if (FRequestPath.empty())
                FRequestPath = "/";
            else
                FLocation += FRequestPath;
        }
    } else if (FProtocol == "https") {
        // Inside the tunnel the request line carries the path alone: a relative target is
        // resolved against the request's own scheme, host and port.
        if (value[0] == '/')
            FRequestPath = CleanLocationPath(value);
        else if (!absolute)
            FRequestPath = CleanLocationPath(UrlDirPart(FRequestPath) + value);
        if (!absolute) {
            FLocation = FProtocol + "://" + NetBracketHost(FTargetHost) +
                        (FTargetPort == DefaultPort(FProtocol) ? "" : ":" + FTargetPort) + FRequestPath;
            return;
        }
    }
    if (!Proxy.empty()) {
        if (value[0] == '/') {
            std::string p, proto, u, pw, h, po;
            ParseURL(FRequestPath, p, proto, u, pw, h, po);
            FLocation = (proto.empty() ? "http" : proto) + "://" + h + (po.empty() ? "" : ":" + po) +
                        CleanLocationPath(value);
            FRequestPath = FLocation;
        } else if (!absolute) {
            FRequestPath = UrlDirPart(FRequestPath) + CleanLocationPath(value);
            FLocation = FRequestPath;
        } else {
            std::string path, proto, user, pass, host, port;
            ParseURL(value, path, proto, user, pass, host, port);
            if (!WireHost(host, host)) {
                FRelocating = false; // a host with no ASCII form is not followed
                return;
            }
            DropCredentialsFor(host, port, proto);
            if (!user.empty() && !pass.empty()) {
                FCurUsername = user;
                FCurPassword = pass;
            }
            FTargetHost = host;
            FTargetPort = port.empty() ? DefaultPort(proto) : port;
            FProtocol = proto;
            FLocation = proto + "://" + host + (port.empty() ? "" : ":" + port) +
                        CleanLocationPath(path.empty() ? "/" : path);
            FRequestPath = FLocation;
        }
    }
}

bool THttpCli::RelocationAllowed()
{
    ++FLocationChangeCurCount;
    if (FLocationChangeCurCount > LocationChangeMaxCount) {
        bool allow = false;
        if (OnLocationChangeExceeded) OnLocationChangeExceeded(this, FLocationChangeCurCount, allow);
        if (!allow) {
            FRelocating = false;
            auto wnd = Handle();
            netloop::postMessage(wnd, FMsgSetReady, 0, 0);
            return false;
        }
    }
    return true;
}

void THttpCli::RestoreStreams()
{
    if (ReceiveStream && ReceiveStream->GetSize() != FStreamSizeAtBodyStart) {
        ReceiveStream->SetSize(FStreamSizeAtBodyStart);
        ReceiveStream->Seek(FStreamSizeAtBodyStart, TSeekOrigin::soBeginning);
    }
    if (SendStream && FSentCount > 0) {
        SendStream->Seek(-FSentCount, TSeekOrigin::soCurrent);
        FSentCount = 0;
    }
}

void THttpCli::RelocateOnOpenConnection()
{
    AuthOnRelocation();
    FRcvdCount = 0;
    DropReceived();
    FLineCount = 0;
    FBodyStarted = false;
    if (!KeptConnectionFits() || FCloseAfterResponse) {
        FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { RelocateAfterClose(e); };
        FCtrlSocket->CloseLater();
        return;
    }
    if (!RelocationAllowed()) return;
    if (OnLocationChange) OnLocationChange(this);
    const int status = FResponseStatus;
    ResetResponse(true);
    FDocName = FRequestPath;
    SetDocName();
    if (status == 303 && FRequestType != THttpRequest::httpHEAD) FRequestType = THttpRequest::httpGET;
    if (FRequestType == THttpRequest::httpPOST && (status == 301 || status == 302))
        FRequestType = THttpRequest::httpGET;
    RestoreStreams();
    PostRestart();
}

void THttpCli::RelocateAfterClose(std::uint16_t)
{
    if (FProxyAuthNTLMState != 0) FProxyAuthNTLMState = 1; // a new connection renegotiates
    FConnected = false;
    FTunnelEstablished = false;
    if (FRestartPosted) {
        FRelocating = false;
        FRcvdHeader.clear();
        FLineCount = 0;
        FBodyStarted = false;
        FContentLength = -1;
        FContentType.clear();
        FTransferEncoding.clear();
        FChunked = false;
        FHeldField.clear();
        FResponseVer.clear();
        FContentEncoding.clear();
        return;
    }
    FRelocating = false;
    AuthOnRelocation();
    const int status = FResponseStatus;
    if (status == 303 && FRequestType != THttpRequest::httpHEAD) FRequestType = THttpRequest::httpGET;
    if (FRequestType == THttpRequest::httpPOST && (status == 301 || status == 302))
        FRequestType = THttpRequest::httpGET;
    FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { OnSocketClosed(e); };
    if (!RelocationAllowed()) return;
    if (OnLocationChange) OnLocationChange(this);
    std::string target = FLocation;
    const auto hash = target.find('#');
    if (hash != std::string::npos) target.erase(hash);
    std::string path, proto, user, pass, host, port;
    ParseURL(target, path, proto, user, pass, host, port);
    FDocName = path;
    SetDocName();
    FRcvdHeader.clear();
    FLineCount = 0;
    FContentLength = -1;
    FContentType.clear();
    FTransferEncoding.clear();
    FChunked = false;
    FHeldField.clear();
    FInterimAnswers = 0;
    FResponseVer.clear();
    FContentEncoding.clear();
    FAuthChallenges.clear();
    FAuthInfos.clear();
    FHasBodyHandler = false;
    FNoHandler = false;
    FRcvdCount = 0;
    FDecodedCount = 0;
    DropReceived();
    FCloseAfterResponse = FRequestVer == "1.0";
    if (!Proxy.empty()) FConnPort = ProxyPort;
    RestoreStreams();
    PostRestart();
}

// ---------------------------------------------------------------- end of a request

void THttpCli::SetState(THttpClientState state)
{
    if (state == FState) return;
    FState = state;
    if (OnStateChange) OnStateChange(this);
    if (state != THttpClientState::hcsReady) return;
    bool restarted = false;
    if (FRequestType != THttpRequest::httpCLOSE && FRequestType != THttpRequest::httpABORT &&
        FLastErrCode == 0) {
        restarted = AuthDecision();
    }
    if (restarted) {
        // The restart runs the same request again; the client stays busy meanwhile.
        FState = THttpClientState::hcsStarting;
        return;
    }
    if (FLastErrCode == 0 && FRequestType != THttpRequest::httpCLOSE &&
        FRequestType != THttpRequest::httpABORT) {
        if (FConnectReply) {
            // The proxy refused the tunnel: its status is the failure, never a document's.
            const int s = FResponseStatus;
            FLastErrCode = kHttpErrTunnel + (s >= 100 && s < 600 ? s : 0);
        } else if (FBodyWithheld && FResponseStatus != 401 && FResponseStatus != 407) {
            FLastErrCode = kHttpErrBodyNotSent;
            FResponseReason = "HTTP request body not sent (answered before the authentication ended)";
        }
    }
    if (FDeadlineTimer) FDeadlineTimer->SetEnabled(false);
    PostRequestDone();
}

void THttpCli::Abort()
{
    FRelocating = false;
    FRcvdCount = 0;
    DropReceived();
    if (FState != THttpClientState::hcsReady) {
        const THttpClientState was = FState;
        SetState(THttpClientState::hcsAborting);
        if (was == THttpClientState::hcsResolving) {
            try {
                FCtrlSocket->CancelDnsLookup();
            } catch (...) {
            }
        }
        FResponseStatus = 404;
        if (FResponseReason.empty()) FResponseReason = "Connection aborted on request";
        if (FLastErrCode == 0) FLastErrCode = kHttpErrAborted;
        FCtrlSocket->OnSessionClosed = nullptr;
        FRestartPosted = false;
        if (FCtrlSocket->State() != TSocketState::wsClosed) FCtrlSocket->Abort();
        FConnected = false;
        FBodyStarted = false;
        FInHeader = false;
        FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { OnSocketClosed(e); };
        SetState(THttpClientState::hcsReady);
        return;
    }
    if (FCtrlSocket->State() != TSocketState::wsClosed) {
        FCtrlSocket->OnSessionClosed = nullptr;
        FCtrlSocket->Abort();
        FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { OnSocketClosed(e); };
    }
    FConnected = false;
    FResponseReason = "OK";
    FResponseStatus = 200;
    FLastErrCode = 0;
    FState = THttpClientState::hcsReady;
    if (OnStateChange) OnStateChange(this);
    if (OnRequestDone) OnRequestDone(this, FRequestType, 0);
}

void THttpCli::ArmDeadline()
{
    FRequestStartTick = NetGetTickCount();
    if (!FCtrlSocket->Counter()) FCtrlSocket->CreateCounter();
    FCtrlSocket->Counter()->SendTick = FRequestStartTick;
    if (!FDeadlineTimer) {
        Handle(); // the timer lives on this control's window, made on the calling thread
        FDeadlineTimer = new TNetTimer(this);
        FDeadlineTimer->SetEnabled(false);
        FDeadlineTimer->SetInterval(kDeadlineCheckMs);
        FDeadlineTimer->SetOnTimer([this](TNetTimer*) { CheckDeadline(false); });
    }
    FDeadlineTimer->SetEnabled(true);
}

bool THttpCli::CheckDeadline(bool synchronous)
{
    if (FState == THttpClientState::hcsReady) return false;
    const bool terminated = synchronous && IsTerminated();
    const std::uint32_t now = NetGetTickCount();
    const std::uint32_t last = FCtrlSocket->Counter() ? FCtrlSocket->Counter()->LastAliveTick() : now;
    const bool idle = NetDiffTicks(last, now) >= Timeout * 1000;
    const bool overall = NetDiffTicks(FRequestStartTick, now) >= MaxRequestTime * 1000;
    if (!terminated && !idle && !overall) return false;
    GiveUp(terminated);
    return true;
}

void THttpCli::GiveUp(bool terminated)
{
    const THttpClientState was = FState;
    FState = THttpClientState::hcsAborting;
    if (was == THttpClientState::hcsResolving) {
        try {
            FCtrlSocket->CancelDnsLookup();
        } catch (...) {
        }
    }
    FResponseStatus = 404;
    if (terminated) {
        FResponseReason = "Request aborted on termination";
        FLastErrCode = kHttpErrAborted;
    } else {
        FResponseReason = "Request aborted on timeout";
        FLastErrCode = kHttpErrTimeout;
    }
    FRelocating = false;
    FRestartPosted = false;
    DropReceived();
    FBodyStarted = false;
    FHasBodyHandler = false;
    FInHeader = false;
    FCtrlSocket->OnSessionClosed = nullptr;
    FCtrlSocket->Abort();
    FConnected = false;
    FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { OnSocketClosed(e); };
    SetState(THttpClientState::hcsReady);
}

void THttpCli::RunRequest(THttpRequest type)
{
    StartRequest(type);
    while (FState != THttpClientState::hcsReady) {
        netloop::waitForInput(100);
        netloop::pumpAll();
        CheckDeadline(true);
    }
    if (ResponseNoException) return;
    if (FLastErrCode != 0) throw EHttpException(FResponseReason, FLastErrCode);
    if (FResponseStatus >= 400 && FResponseStatus != 401 && FResponseStatus != 407) {
        throw EHttpException(FResponseReason, FResponseStatus);
    }
}

} // namespace sv
