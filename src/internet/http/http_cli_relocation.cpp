// THttpCli: relocation. The Location of a 3xx answer becomes the target of the request's next
// round (resolved against the request's own, and in the absolute form through a proxy); it goes
// out on the open connection when that one fits, else on a new one once the old has closed.
// Leaving the origin the caller addressed drops what the caller set for that origin.
#include "internet/http/http_cli.h"

#include "components/core/stream.h"
#include "internet/http/http_url.h"
#include "internet/utils/net_utils.h"

#include <algorithm>

namespace sv {

namespace {

// A resolved relocation target (a path, or an absolute URL) as the request line carries it: cut
// before its fragment, its dot segments removed (RFC 3986, section 5.2.2), a path in front of a
// bare query ("?x=1" is "/?x=1"), its spaces escaped.
std::string CleanLocationPath(std::string s)
{
    const auto hash = s.find('#');
    if (hash != std::string::npos) s.erase(hash);
    std::size_t pathStart = 0;
    if (const auto scheme = s.find("://"); scheme != std::string::npos && scheme < s.find('/'))
        pathStart = std::min(s.find_first_of("/?", scheme + 3), s.size());
    const std::size_t pathEnd = std::min(s.find('?', pathStart), s.size());
    std::string path = HttpRemoveDotSegments(std::string_view(s).substr(pathStart, pathEnd - pathStart));
    if (pathEnd < s.size() && (path.empty() || path[0] != '/')) path.insert(0, "/");
    s.replace(pathStart, pathEnd - pathStart, path);
    std::string out;
    for (char c : s) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

// The statuses that send a request elsewhere (RFC 9110, section 15.4): a 300 leaves the choice
// to the user, a 304 answers a conditional request, 305 and 306 are no longer used.
bool RelocatingStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The part of a path up to and including its last "/" or ":" before the query.
std::string UrlDirPart(const std::string& path)
{
    const auto q = path.find('?');
    const std::string head = path.substr(0, q);
    const auto p = head.find_last_of("/:");
    if (p == std::string::npos) return {};
    return head.substr(0, p + 1);
}

// A relative reference resolved against the request's target (RFC 3986, section 5.2.2): a query
// alone replaces the target's query, a fragment alone keeps the whole target; any other reference
// is merged with the target's folder.
std::string ResolveRelative(const std::string& target, const std::string& reference)
{
    const std::string base = target.substr(0, target.find('#'));
    if (reference[0] == '?') return base.substr(0, base.find('?')) + reference;
    if (reference[0] == '#') return base + reference;
    return UrlDirPart(base) + reference;
}

// The scheme a reference names, lower-cased: a letter, then letters, digits, "+", "-" or ".",
// up to a ":" before any "/", "?" or "#" (RFC 3986, section 3.1). Empty for a relative reference.
std::string ReferenceScheme(const std::string& s)
{
    const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (s.empty() || !isAlpha(s[0])) return {};
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ':') return NetLowerCase(s.substr(0, i));
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
    }
    return {};
}

// "scheme://host[:port]", the port left out where it is the scheme's own.
std::string OriginText(const std::string& scheme, const std::string& host, const std::string& port)
{
    return scheme + "://" + NetBracketHost(host) + (port == HttpDefaultPort(scheme) ? "" : ":" + port);
}

} // namespace

void THttpCli::DropCredentialsFor(const std::string& newHost, const std::string& newPort,
                                  const std::string& newProto)
{
    const std::string proto = newProto.empty() ? "http" : newProto;
    const std::string port = newPort.empty() ? HttpDefaultPort(proto) : newPort;
    const bool otherOrigin = NetCompareText(newHost, FOrigHost) != 0 || port != FOrigPort ||
                             NetCompareText(proto, FOrigProtocol) != 0;
    const bool downgrade = FOrigProtocol == "https" && proto != "https";
    if (otherOrigin || downgrade) {
        FLeftOrigin = true;
        DropServerAuth();
    }
}

bool THttpCli::TakeAbsoluteTarget(const std::string& value, std::string& path, std::string& proto,
                                  std::string& host, std::string& port, std::string& connHost)
{
    // Read as the caller's URL is: a target that names no host one could tell, or a port no
    // connection takes, ends the request with the same error before anything leaves; through a
    // proxy so does a zone, an interface of this machine.
    THttpUrl url;
    if (!HttpReadUrl(value, url) || (!Proxy.empty() && !url.Authority.Zone.empty()) ||
        !HttpWireHost(url.Authority.Host, host)) {
        FTargetRefused = true;
        return false;
    }
    path = url.Path;
    proto = url.Scheme;
    port = url.Authority.Port;
    THttpAuthority wire = url.Authority;
    wire.Host = host;
    connHost = HttpSocketHost(wire);
    DropCredentialsFor(host, port, proto);
    if (!url.Authority.User.empty() && !url.Authority.Password.empty()) {
        FCurUsername = url.Authority.User;
        FCurPassword = url.Authority.Password;
    }
    FTargetHost = host;
    FTargetPort = port.empty() ? HttpDefaultPort(proto) : port;
    FProtocol = proto;
    return true;
}

bool THttpCli::EndOnRefusedTarget()
{
    if (!std::exchange(FTargetRefused, false)) return false;
    FRelocating = false;
    RestoreStreams();
    FLastErrCode = kHttpErrBadInput;
    FResponseStatus = 0;
    FResponseReason = "Invalid host or port in URL";
    auto wnd = Handle();
    netloop::postMessage(wnd, FMsgSetReady, 0, 0);
    return true;
}

void THttpCli::ApplyLocation(const std::string& rawValue)
{
    if (FRequestType == THttpRequest::httpPUT || FRequestType == THttpRequest::httpPATCH ||
        FResponseStatus == 201) {
        FLocation = rawValue;
        return;
    }
    FTargetRefused = false;
    if (!FollowRelocation || !RelocatingStatus(FResponseStatus)) return;
    // A target that would put a control character into the next request is not followed.
    if (HttpHasControlChar(rawValue) || rawValue.empty()) return;
    const std::string& value = rawValue;
    // A target with a scheme of its own is absolute: one other than http or https is nowhere
    // this client goes, and never a path on the server that named it.
    const std::string scheme = ReferenceScheme(value);
    if (!scheme.empty() && scheme != "http" && scheme != "https") return;
    FRelocating = true;
    const bool absolute = NetStartsTextCI(value, "http://") || NetStartsTextCI(value, "https://");
    if (Proxy.empty()) {
        if (!absolute) {
            FRequestPath = CleanLocationPath(value[0] == '/' ? value : ResolveRelative(FRequestPath, value));
            std::string p, proto, u, pw, h, po;
            ParseURL(URL, p, proto, u, pw, h, po);
            FLocation = OriginText(proto.empty() ? "http" : proto, FConnHost, FConnPort) + FRequestPath;
        } else {
            std::string path, proto, host, port, connHost;
            if (!TakeAbsoluteTarget(value, path, proto, host, port, connHost)) return;
            FRequestPath = CleanLocationPath(path);
            FConnHost = connHost;
            FConnPort = FTargetPort;
            FLocation = proto + "://" + NetBracketHost(host) + (port.empty() ? "" : ":" + port);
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
            FRequestPath = CleanLocationPath(ResolveRelative(FRequestPath, value));
        if (!absolute) {
            FLocation = OriginText(FProtocol, FTargetHost, FTargetPort) + FRequestPath;
            return;
        }
    }
    if (!Proxy.empty()) {
        if (value[0] == '/') {
            std::string p, proto, u, pw, h, po;
            ParseURL(FRequestPath, p, proto, u, pw, h, po);
            FLocation = (proto.empty() ? "http" : proto) + "://" + NetBracketHost(h) +
                        (po.empty() ? "" : ":" + po) + CleanLocationPath(value);
            FRequestPath = FLocation;
        } else if (!absolute) {
            FRequestPath = CleanLocationPath(ResolveRelative(FRequestPath, value));
            FLocation = FRequestPath;
        } else {
            std::string path, proto, host, port, connHost;
            if (!TakeAbsoluteTarget(value, path, proto, host, port, connHost)) return;
            std::string cleanPath = CleanLocationPath(path);
            if (cleanPath.empty()) cleanPath = "/";
            FLocation = proto + "://" + NetBracketHost(host) + (port.empty() ? "" : ":" + port) + cleanPath;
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
    FBodyStarted = false;
    if (FTargetRefused) {
        // Nothing goes out for a target that does not read one way; a connection whose answer
        // was framed by its close, or that still carries a body, is of no further use.
        if (FCloseAfterResponse || BodyGoingOut()) EndConnectionSilently();
        EndOnRefusedTarget();
        return;
    }
    // The server frames the request by its Content-Length: whatever went behind a body still
    // going out would be read as the rest of that body, and the body's own tail as requests.
    // Such a body is cut short with its connection and the relocated request goes on a new one.
    // Otherwise the connection carries the relocated request only as any next request: when its
    // peer promised it (through a plain proxy that did not, neither a body nor another origin).
    const int status = FResponseStatus;
    const bool bodyFollows =
        (FRequestType == THttpRequest::httpPOST && status != 301 && status != 302 && status != 303) ||
        ((FRequestType == THttpRequest::httpPUT || FRequestType == THttpRequest::httpPATCH) && status != 303);
    if (FCloseAfterResponse || BodyGoingOut() || !ConnectionCarriesNext(bodyFollows)) {
        FSendingBody = false;
        FDoneAfterBody = false;
        FCtrlSocket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) { RelocateAfterClose(e); };
        FCtrlSocket->CloseLater();
        return;
    }
    if (!RelocationAllowed()) return;
    if (OnLocationChange) OnLocationChange(this);
    // The streams go back first: the reset forgets how much of the body went out.
    RestoreStreams();
    ResetResponse(true);
    FDocName = FRequestPath;
    SetDocName();
    if (status == 303 && FRequestType != THttpRequest::httpHEAD) FRequestType = THttpRequest::httpGET;
    if (FRequestType == THttpRequest::httpPOST && (status == 301 || status == 302))
        FRequestType = THttpRequest::httpGET;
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
        ResetReader();
        FBodyStarted = false;
        FContentType.clear();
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
    if (EndOnRefusedTarget()) return;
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
    ResetReader();
    FContentType.clear();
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

} // namespace sv
