// THttpCli: a request's life (its start, the connection, the request on the wire, the bytes that
// come back, its end) and both drives. Acting on the answer is in http_cli_response.cpp,
// relocation in http_cli_relocation.cpp, authentication in http_cli_auth.cpp.
#include "internet/http/http_cli.h"

#include "components/core/stream.h"
#include "internet/http/http_url.h"
#include "internet/utils/net_dates.h"
#include "internet/utils/net_utils.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sv {

namespace {

constexpr std::size_t kReceiveRoom = 66536;
// Reads of bytes nobody asked for, per event: the connection ends after them anyway.
constexpr int kMaxUnaskedReads = 16;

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
    // The answer came whole (the end of the request is on its way, or the client is idle): the
    // exception ends the connection and nothing else. The request keeps its outcome and ends once.
    if (FState == THttpClientState::hcsReady || (FNoHandler && !FRelocating)) {
        FDoneAfterBody = false;
        EndConnectionSilently();
        // An end that waited for the body or for the close comes now (once: a second
        // notice finds the client ready); a restart on its way goes on a new connection.
        if (FState != THttpClientState::hcsReady && !FRestartPosted) {
            auto wnd = Handle();
            netloop::postMessage(wnd, FMsgSetReady, 0, 0);
        }
        return;
    }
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
    FHeldCookies.clear();
    FLocationHeld = false;
    FLastErrCode = 0;
    if (!keepDocName) FDocName.clear();
    FResponseStatus = 0;
    FRcvdCount = 0;
    FDecodedCount = 0;
    DropReceived();
    FSentCount = 0;
    ResetReader();
    FBodyStarted = false;
    FInHeader = false;
    FHasBodyHandler = false;
    FNoHandler = false;
    FContentType.clear();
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
    FBodyUndecodable = false;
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
    // The last answer's reason is not this request's, whether it goes on a new connection or
    // on a kept one.
    FResponseReason.clear();
    FBodyWithheld = false;
    FTargetRefused = false;
    FCurUsername = Username;
    FCurPassword = Password;
    FCurConnection = Connection;
    FCurProxyConnection = ProxyConnection;

    if (ProxyURL.size() > 6 && ProxyURL.find(':', 5) != std::string::npos && ProxyURL.find(':', 5) > 4) {
        std::string path, proto, user, pass, host, port;
        ParseURL(ProxyURL, path, proto, user, pass, host, port);
        if (proto == "http") {
            if (host.empty()) return RefuseUnreadableTarget("Invalid host or port in proxy URL");
            Proxy = host;
            ProxyPort = port;
            ProxyUsername = user;
            ProxyPassword = pass;
            if (!user.empty() && !pass.empty()) ProxyAuth = THttpAuthType::httpAuthBasic;
        }
    }
    // The URL is read once, one way: the connection, the check of what it names, a proxy's request
    // target and Host all take what this reading gave. "http://[::1]@127.0.0.2:80/" or
    // "http://[::1]x:80/" names no host one could tell, "http://h:80x/" no port: the request never
    // leaves, through a proxy as directly, rather than go to a guess at it. A zone names an
    // interface of this machine, which a proxy cannot know.
    THttpUrl url;
    if (!HttpReadUrl(URL, url) || (!Proxy.empty() && !url.Authority.Zone.empty()))
        return RefuseUnreadableTarget("Invalid host or port in URL");
    const std::string& proto = url.Scheme;
    const std::string& port = url.Authority.Port;
    std::string host;
    if (!HttpWireHost(url.Authority.Host, host))
        throw EHttpException("Invalid international host name", kHttpErrBadInput);
    // A query or fragment right behind the authority still goes behind the root's "/": the
    // request target of an origin or proxy is never "?x=1".
    std::string path = url.Path;
    if (!path.empty() && path[0] != '/') path.insert(0, "/");
    FTargetHost = host;
    FTargetPort = port.empty() ? HttpDefaultPort(proto) : port;
    FDocName = path.empty() ? "/" : path;
    if (!url.Authority.User.empty() || !url.Authority.Password.empty()) {
        FCurUsername = url.Authority.User;
        FCurPassword = url.Authority.Password;
    }
    if (!Proxy.empty()) {
        // An IPv6 literal keeps its brackets in the absolute form, or its last group would be
        // read as the port.
        if (proto.empty())
            FRequestPath = "http://" + NetBracketHost(host) + (port.empty() ? "" : ":" + port) + FDocName;
        else if (proto != "https")
            FRequestPath = proto + "://" + NetBracketHost(host) + (port.empty() ? "" : ":" + port) + FDocName;
        else
            FRequestPath = FDocName;
        FProtocol = proto;
        // The proxy's port is a field of its own: a bare IPv6 literal ("::1") is the host whole.
        // Blanks around the setting are none of the host.
        const std::string proxyHost = NetTrim(Proxy);
        THttpUrl proxy;
        if (proxyHost.find('[') == std::string::npos &&
            std::count(proxyHost.begin(), proxyHost.end(), ':') > 1) {
            FConnHost = proxyHost;
            FConnPort = ProxyPort;
        } else if (HttpReadUrl(proxyHost, proxy)) {
            FConnHost = HttpSocketHost(proxy.Authority);
            FConnPort = proxy.Authority.Port.empty() ? ProxyPort : proxy.Authority.Port;
        } else {
            return RefuseUnreadableTarget("Invalid host or port of the proxy");
        }
    } else {
        FRequestPath = path;
        FProtocol = proto;
        // The connection goes to the literal's zone; the Host field and the name the server's
        // certificate is checked against never carry it (RFC 6874, section 4).
        THttpAuthority wire = url.Authority;
        wire.Host = FTargetHost;
        FConnHost = HttpSocketHost(wire);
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

    const bool withBody =
        type == THttpRequest::httpPOST || type == THttpRequest::httpPUT || type == THttpRequest::httpPATCH;
    const bool kept = ConnectionCarriesNext(withBody);
    ArmDeadline();
    ArmPreemptiveAuth(kept);

    if (kept) {
        FOnKeptConnection = true;
        OnSocketConnected(0);
        return;
    }
    if (FConnected && FCtrlSocket->State() == TSocketState::wsConnected) EndConnectionSilently();
    FTunnelEstablished = false;
    SetState(THttpClientState::hcsStarting);
    OpenConnection();
}

void THttpCli::RefuseUnreadableTarget(const char* reason)
{
    // Ends like a request to a port no socket takes: with the error and no status, through the
    // queue as every end does.
    SetState(THttpClientState::hcsStarting);
    FLastErrCode = kHttpErrBadInput;
    FResponseStatus = 0;
    FResponseReason = reason;
    PostSetReady();
}

bool THttpCli::ConnectionCarriesNext(bool bodyFollows) const
{
    if (!FConnected || FCtrlSocket->State() != TSocketState::wsConnected || !KeptConnectionFits())
        return false;
    // Directly, or inside a tunnel, the connection leads to the one server that answered on it.
    if (Proxy.empty() || FTunnelEstablished) return true;
    // A request for another origin would reach the last one's, should the proxy relay the
    // connection there: its bytes would pass for the other host's answer.
    const bool sameOrigin = NetCompareText(FTargetHost, FCarriedHost) == 0 && FTargetPort == FCarriedPort &&
                            FProtocol == FCarriedProtocol;
    return HttpProxyConnectionCarriesNext(FLastAnswer, bodyFollows, sameOrigin);
}

bool THttpCli::NextCarriesBody() const
{
    const bool withBody = FRequestType == THttpRequest::httpPOST || FRequestType == THttpRequest::httpPUT ||
                          FRequestType == THttpRequest::httpPATCH;
    const bool connectFirst = !Proxy.empty() && FProtocol == "https" && !FTunnelEstablished;
    return withBody && !connectFirst && !NtlmNegotiating();
}

bool THttpCli::UpgradeAsked() const
{
    return std::any_of(ExtraHeaders.begin(), ExtraHeaders.end(), [](const std::string& line) {
        const auto colon = line.find(':');
        return colon != std::string::npos && NetCompareText(NetTrim(line.substr(0, colon)), "upgrade") == 0;
    });
}

void THttpCli::ResetReader()
{
    FReader.Reset(FRequestType == THttpRequest::httpHEAD, UpgradeAsked());
}

bool THttpCli::KeptConnectionFits() const
{
    if (FConnectionUnfit) return false;
    if (FConnHost != FCurrConnHost || FConnPort != FCurrConnPort || FProtocol != FCurrProtocol) return false;
    // A tunnel the proxy opened leads to its one target: another host or port needs its own
    // CONNECT and its own TLS handshake, never the old target's session.
    return !FTunnelEstablished ||
           (NetCompareText(FTargetHost, FTunnelHost) == 0 && FTargetPort == FTunnelPort);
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
    if (ConnectionCarriesNext(NextCarriesBody())) {
        // A restart on the connection that carried the request (an answer to a challenge, a
        // relocation the connection may carry): its body, if any, goes as it went before.
        FOnKeptConnection = true;
        OnSocketConnected(0);
        return;
    }
    if (FConnected && FCtrlSocket->State() == TSocketState::wsConnected) EndConnectionSilently();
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
    FLastAnswer = THttpProxiedAnswer{};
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
    // A request that never left ends with the failure that kept it, never as a success and
    // never with a status no server sent.
    if (FProtocol != "http" && FProtocol != "https") {
        FLastErrCode = kHttpErrBadInput;
        FResponseStatus = 0;
        FResponseReason = "Protocol \"" + FProtocol + "\" not implemented";
        FCtrlSocket->Close();
        OnSocketClosed(static_cast<std::uint16_t>(FLastErrCode));
        return;
    }
    try {
        FCtrlSocket->Connect();
    } catch (const std::exception& e) {
        // The socket names the system's error when one stopped it; a port it could not read
        // ("99999", "-1") stopped it before any system call.
        FLastErrCode = FCtrlSocket->LastError();
        FResponseStatus = 0;
        if (FLastErrCode != 0) {
            FResponseReason = "can't connect: " + WSocketErrorDesc(FLastErrCode) + " (Error #" +
                              std::to_string(FLastErrCode) + ")";
        } else {
            FLastErrCode = kHttpErrBadInput;
            FResponseReason = std::string("can't connect: ") + e.what();
        }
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
            FConnectReader.Reset();
            FConnectScanned = 0;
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
    // The origin the connection carries a request for: through a proxy, the one it would relay
    // the connection to.
    FCarriedHost = FTargetHost;
    FCarriedPort = FTargetPort;
    FCarriedProtocol = FProtocol;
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
        lines.push_back("Host: " + NetBracketHost(host));
    else
        lines.push_back("Host: " + NetBracketHost(host) + ":" + FTargetPort);
    if (NoCache) lines.push_back(v == "1.0" ? "Pragma: no-cache" : "Cache-Control: no-cache");
    // Only a proxy reads this field: inside a tunnel, or without a proxy, it would reach the
    // origin, which takes no word of it.
    if (!FCurProxyConnection.empty() && ProxyReadsRequest(method))
        lines.push_back("Proxy-Connection: " + FCurProxyConnection);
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
    // Nothing more of the body goes once the answer came whole, unless the request waits for
    // the body to end before it answers a challenge; nor on a connection that has ended.
    if ((FNoHandler && !FDoneAfterBody) || FCtrlSocket->State() != TSocketState::wsConnected) return;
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
    if (idle) EndConnectionSilently();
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
    // What is left of the last pass (an incomplete line) stays where it is, as the reader has
    // looked through it already. It moves to the front only when the room behind runs short and
    // what was read before it is at least as long: each byte moves a few times at most,
    // however small the reads.
    if (FRcvdBuffer.size() < FRcvdFill + kReceiveRoom + 1) {
        const std::size_t unread = FRcvdFill - FRcvdPos;
        if (FRcvdPos > 0 && FRcvdPos >= unread) {
            std::memmove(FRcvdBuffer.data(), FRcvdBuffer.data() + FRcvdPos, unread);
            FRcvdFill = unread;
            FRcvdPos = 0;
        }
        if (FRcvdBuffer.size() < FRcvdFill + kReceiveRoom + 1)
            FRcvdBuffer.resize(FRcvdFill + kReceiveRoom + 1);
    }
    const int len = FCtrlSocket->Receive(FRcvdBuffer.data() + FRcvdFill,
                                         static_cast<int>(FRcvdBuffer.size() - FRcvdFill - 1));
    if (FRequestType == THttpRequest::httpABORT || len <= 0) return;
    FOnKeptConnection = false; // the server answers on it
    ProcessReceived(static_cast<std::size_t>(len));
}

void THttpCli::ProcessReceived(std::size_t len)
{
    FRcvdFill += len;
    if (FState == THttpClientState::hcsAwaitingTunnel && !ReadTunnelReply()) return;
    ReadAnswer();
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
        if (FState == THttpClientState::hcsAwaitingBody && FHasBodyHandler &&
            FReader.State() == THttpReadState::BodyUntilClose) {
            FLastErrCode = kHttpErrBadBody;
            FResponseReason =
                "HTTP body incomplete (connection ended with error #" + std::to_string(err) + ")";
        } else {
            FLastErrCode = err; // a TLS failure keeps its own code
            // The status line's reason ("OK") is no word on an answer the connection cut.
            if (FResponseStatus != 0)
                FResponseReason = std::string(FInHeader ? "HTTP header" : "HTTP body") +
                                  " incomplete (connection ended with error #" + std::to_string(err) + ")";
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
    if (FReader.AnswerStarted() || FResponseStatus != 0) return false;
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

// ---------------------------------------------------------------- end of a request

bool THttpCli::BodyGoingOut() const
{
    // The last block handed to the socket is on its way once the socket holds nothing more.
    return FSendingBody && SendStream &&
           (SendStream->Position() < SendStream->GetSize() || !FCtrlSocket->AllDataSent());
}

void THttpCli::EndConnectionUnderBody()
{
    // The server frames the request by its Content-Length: whatever went next on this
    // connection would be read as the rest of the body, and the body's own tail as requests.
    FDoneAfterBody = false;
    FConnectionUnfit = true;
    EndConnectionSilently(); // the request's end is on its way already
}

void THttpCli::EndConnectionSilently()
{
    if (FCtrlSocket->State() != TSocketState::wsClosed) {
        FCtrlSocket->OnSessionClosed = nullptr;
        FCtrlSocket->Abort();
        FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { OnSocketClosed(e); };
    }
    FConnected = false;
    FTunnelEstablished = false;
    FSendingBody = false;
}

void THttpCli::PostSetReady()
{
    // A challenge is answered on this connection once the body went out whole, when the
    // connection carries the answer with its body at all.
    if (FSendingBody && (FResponseStatus == 401 || FResponseStatus == 407) && ConnectionCarriesNext(true)) {
        FDoneAfterBody = true;
        return;
    }
    // Any other answer ends the request: a body still going out is cut short with its connection.
    if (BodyGoingOut()) EndConnectionUnderBody();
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

void THttpCli::SetState(THttpClientState state)
{
    if (state == FState) return;
    FState = state;
    if (OnStateChange) OnStateChange(this);
    if (state != THttpClientState::hcsReady) return;
    // However the request ended, nothing more of its body goes on the connection it used.
    if (BodyGoingOut()) EndConnectionUnderBody();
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
        FRestartPosted = false;
        EndConnectionSilently();
        FBodyStarted = false;
        FInHeader = false;
        SetState(THttpClientState::hcsReady);
        return;
    }
    EndConnectionSilently();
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
    EndConnectionSilently();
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
