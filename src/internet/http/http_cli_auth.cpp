// THttpCli: authentication to the server (401, WWW-Authenticate) and to the proxy (407,
// Proxy-Authenticate) with NTLM, Digest and Basic: the parsed challenges, the six states, the
// decision taken when a request ends and the header lines that answer.
//
// The states (server and proxy alike): Basic and Digest 0 none, 1 credentials go out with the
// next request, 2 armed or done; NTLM 0 none, 1 the negotiate message goes out, 3 the
// authenticate message goes out, 4 done. A request ending with anything but a 401 (proxy: 407)
// makes the state in progress done; a 401 (407) makes a done state start over. A scheme whose
// credentials were refused ends the request with the refusal, whatever else was offered. When the
// caller named a scheme (ServerAuth, ProxyAuth), a challenge is answered only in that scheme: no
// Digest for a caller that set Basic, no Basic under Digest or NTLM, no MD5 Digest under the
// SHA-256 family. Of the proxy's schemes NTLM alone authenticates a connection: on a kept one
// Basic credentials go again with each request.
//
// Credentials are a user name (the password may be empty). The server's go only to the origin
// the caller addressed (relocation drops them, see DropCredentialsFor); the proxy's only on what
// the proxy itself reads, and only in answer to a 407 the proxy itself sent.
#include "internet/http/http_cli.h"

#include "components/core/stream.h"
#include "internet/http/http_url.h"
#include "internet/socket/net_winsock.h"
#include "internet/utils/net_utils.h"

#include <algorithm>

namespace sv {

namespace {

constexpr std::size_t kMaxChallengeParam = 999; // longer realm, charset or uri values are cut
// The largest request body read into memory to hash it for Digest "auth-int".
constexpr std::int64_t kMaxAuthIntBody = 64ll * 1024 * 1024;
constexpr int kAuthStateError = 6; // the error code of an impossible authentication state

// The quoted value of a challenge parameter: the key (any case, at a parameter boundary), "=",
// and the quoted string after it, its backslash escapes undone.
bool ChallengeParam(const std::string& value, const std::string& key, std::string& out)
{
    const std::string lower = NetLowerCase(value);
    for (std::size_t at = lower.find(key); at != std::string::npos; at = lower.find(key, at + 1)) {
        if (at > 0 && lower[at - 1] != ' ' && lower[at - 1] != ',' && lower[at - 1] != '\t') continue;
        std::size_t i = at + key.size();
        while (i < value.size() && value[i] == ' ')
            ++i;
        if (i >= value.size() || value[i] != '=') continue;
        ++i;
        while (i < value.size() && value[i] == ' ')
            ++i;
        if (i >= value.size() || value[i] != '"') continue;
        AuthReadQuoted(value, i, out); // an unterminated value runs to the end
        if (out.size() > kMaxChallengeParam) out.resize(kMaxChallengeParam);
        return true;
    }
    return false;
}

// The scheme token of a challenge, case-blind: "Basic", "Digest" (the SHA-256 family when its
// algorithm parameter names a "-256" algorithm), "NTLM"; any other scheme is none of ours.
THttpAuthType ChallengeType(const std::string& value)
{
    const std::string lower = NetLowerCase(value);
    auto scheme = [&](std::string_view name) {
        return lower.compare(0, name.size(), name) == 0 &&
               (lower.size() == name.size() || lower[name.size()] == ' ' || lower[name.size()] == ',');
    };
    if (scheme("basic")) return THttpAuthType::httpAuthBasic;
    if (scheme("digest")) {
        // Only the algorithm counts: "-256" in a realm or a nonce names no hash.
        TAuthDigestInfo parsed;
        AuthDigestParseChallenge(value.substr(6), parsed);
        const auto sha256 = parsed.Algorithm.find("-256");
        return sha256 != std::string::npos && sha256 >= 2 ? THttpAuthType::httpAuthDigest2
                                                          : THttpAuthType::httpAuthDigest;
    }
    if (scheme("ntlm")) return THttpAuthType::httpAuthNtlm;
    return THttpAuthType::httpAuthNone;
}

bool IsDigest(THttpAuthType type)
{
    return type == THttpAuthType::httpAuthDigest || type == THttpAuthType::httpAuthDigest2;
}

// Whether a challenge in the offered scheme is answered when the caller named a scheme (asked):
// only in that scheme, never one the caller did not choose (a proxy that offers Digest beside
// Basic gets Basic from a caller that set Basic), and never MD5 Digest under the SHA-256 family.
// Without a scheme of these named, any scheme is answered.
bool SchemeAnswers(THttpAuthType offered, THttpAuthType asked)
{
    switch (asked) {
    case THttpAuthType::httpAuthBasic:
    case THttpAuthType::httpAuthNtlm:
        return offered == asked;
    case THttpAuthType::httpAuthDigest:
        return IsDigest(offered);
    case THttpAuthType::httpAuthDigest2:
        return offered == THttpAuthType::httpAuthDigest2;
    default:
        return true;
    }
}

// The workstation name of an NTLM authenticate message; a host without a name sends none.
std::string WorkstationName()
{
    try {
        return LocalHostName();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

int THttpCli::GetAuthInfoIndex(THttpAuthType type, bool proxy) const
{
    for (std::size_t i = 0; i < FAuthInfos.size(); ++i) {
        if (FAuthInfos[i].AuthType == type && FAuthInfos[i].Proxy == proxy) return static_cast<int>(i);
    }
    return -1;
}

void THttpCli::ParseAuthInfos()
{
    FAuthInfos.clear();
    for (const auto& challenge : FAuthChallenges) {
        const auto colon = challenge.find(':');
        if (colon == std::string::npos) continue;
        TWWWAuthInfo info;
        info.Proxy = NetLowerCase(NetTrim(challenge.substr(0, colon))) == "proxy-authenticate";
        info.Header = NetTrim(challenge.substr(colon + 1));
        info.AuthType = ChallengeType(info.Header);
        if (!ChallengeParam(info.Header, "realm", info.Realm)) info.Realm = URL;
        ChallengeParam(info.Header, "charset", info.Charset);
        if (!ChallengeParam(info.Header, "uri", info.Uri)) info.Uri = URL;
        FAuthInfos.push_back(std::move(info));
    }
}

void THttpCli::ArmPreemptiveAuth(bool keptConnection)
{
    FAuthBasicState = FAuthDigestState = FAuthNTLMState = 0;
    FProxyAuthBasicState = FProxyAuthDigestState = FProxyAuthNTLMState = 0;
    const bool keepAliveNeeded = FRequestVer == "1.0" || FResponseVer == "1.0" || FResponseVer.empty();
    if (!Proxy.empty() && ProxyAuth != THttpAuthType::httpAuthNone && !ProxyUsername.empty()) {
        if (ProxyAuth == THttpAuthType::httpAuthNtlm) {
            // NTLM alone authenticates a connection: a kept one went through the handshake.
            if (keptConnection) {
                FProxyAuthNTLMState = 4;
            } else {
                FProxyAuthNTLMState = 1;
                if (keepAliveNeeded) FCurProxyConnection = "Keep-alive";
            }
        } else if (IsDigest(ProxyAuth)) {
            FProxyAuthDigestState = 2; // answered once the proxy sent its challenge
        } else if (ProxyAuth == THttpAuthType::httpAuthBasic) {
            // Basic credentials go with every request the proxy reads, on a kept connection as
            // on a new one; inside an open tunnel it reads none.
            FProxyAuthBasicState = keptConnection && FTunnelEstablished ? 2 : 1;
        }
    }
    if (ServerAuth != THttpAuthType::httpAuthNone && !FCurUsername.empty()) {
        if (ServerAuth == THttpAuthType::httpAuthBasic) {
            FAuthBasicState = 1;
        } else if (ServerAuth == THttpAuthType::httpAuthNtlm) {
            FAuthNTLMState = 1;
            if (keepAliveNeeded) FCurConnection = "Keep-alive";
        } else if (IsDigest(ServerAuth)) {
            FAuthDigestState = 2;
        }
    }
}

void THttpCli::AdvanceAuthStates()
{
    const int s = FResponseStatus;
    const bool serverRefused = s == 401;
    const bool proxyRefused = s == 407;
    auto advance = [](int& state, int inProgress, int done, bool passed, bool challenged) {
        if (state == inProgress && passed)
            state = done;
        else if (state == done && challenged)
            state = 0;
    };
    advance(FAuthNTLMState, 3, 4, !serverRefused && !proxyRefused, serverRefused);
    advance(FAuthDigestState, 1, 2, !serverRefused && !proxyRefused, serverRefused);
    advance(FAuthBasicState, 1, 2, !serverRefused && !proxyRefused, serverRefused);
    advance(FProxyAuthNTLMState, 3, 4, !proxyRefused, proxyRefused);
    advance(FProxyAuthDigestState, 1, 2, !proxyRefused, proxyRefused);
    advance(FProxyAuthBasicState, 1, 2, !proxyRefused, proxyRefused);
}

void THttpCli::AuthOnRelocation()
{
    // The server relocated the request that carried the authenticate message: the handshake
    // is over, and repeating the message would only get it refused.
    if (FAuthNTLMState == 3) FAuthNTLMState = 4;
    if (FProxyAuthNTLMState == 3) FProxyAuthNTLMState = 4;
}

bool THttpCli::AuthDecision()
{
    AdvanceAuthStates();
    if (FAuthInfos.empty()) ParseAuthInfos();
    const int s = FResponseStatus;
    if (s != 401 && s != 407) return false;
    if (!TryNtlmAuth() && !TryDigestAuth() && !TryBasicAuth()) return false;
    if (s == 401) {
        // The request goes again to the server; the proxy in between needs its credentials
        // again on a new connection, and nothing half-done on a kept one.
        if (ConnectionClosing(NextCarriesBody())) {
            if (FProxyAuthNTLMState == 4)
                FProxyAuthNTLMState = 1;
            else if (FProxyAuthDigestState == 2)
                FProxyAuthDigestState = 1;
            else if (FProxyAuthBasicState == 2)
                FProxyAuthBasicState = 1;
        } else {
            if (FProxyAuthNTLMState < 4)
                FProxyAuthNTLMState = 0;
            else if (FProxyAuthDigestState < 2)
                FProxyAuthDigestState = 0;
            else if (FProxyAuthBasicState < 2)
                FProxyAuthBasicState = 0;
        }
    }
    RestoreStreams();
    DropReceived();
    ResetResponse(false, true);
    PostRestart();
    return true;
}

bool THttpCli::AnswerableChallenge(bool proxy) const
{
    // Through an https tunnel a 407 comes from the server at its end, not from the proxy; and
    // the proxy's own answer to CONNECT is never the server's 401.
    if (proxy) return !Proxy.empty() && (FProtocol != "https" || FConnectReply);
    return !FConnectReply;
}

bool THttpCli::BeforeAuth(THttpAuthType type, bool proxy, const std::string& header)
{
    bool allow = true;
    if (OnBeforeAuth) OnBeforeAuth(this, type, proxy, header, allow);
    return allow;
}

bool THttpCli::ConnectionClosing(bool bodyFollows) const
{
    return FCloseAfterResponse || !ConnectionCarriesNext(bodyFollows);
}

bool THttpCli::TryNtlmAuth()
{
    const bool proxy = FResponseStatus == 407;
    if (!AnswerableChallenge(proxy) || (FOptions & httpoNoNTLMAuth)) return false;
    if (!SchemeAnswers(THttpAuthType::httpAuthNtlm, proxy ? ProxyAuth : ServerAuth)) return false;
    const int index = GetAuthInfoIndex(THttpAuthType::httpAuthNtlm, proxy);
    if (index < 0) return false;
    const std::string& header = FAuthInfos[static_cast<std::size_t>(index)].Header;
    if (proxy) {
        if (FProxyAuthBasicState != 0 || FProxyAuthDigestState != 0 || ProxyUsername.empty()) return false;
        if (!BeforeAuth(THttpAuthType::httpAuthNtlm, true, header)) return false;
        ProxyNtlmStep();
        return FProxyAuthNTLMState == 1 || FProxyAuthNTLMState == 3;
    }
    if (FAuthBasicState != 0 || FAuthDigestState != 0 || FCurUsername.empty()) return false;
    if (!BeforeAuth(THttpAuthType::httpAuthNtlm, false, header)) return false;
    NtlmStep();
    return FAuthNTLMState == 1 || FAuthNTLMState == 3;
}

bool THttpCli::TryDigestAuth()
{
    const bool proxy = FResponseStatus == 407;
    if (!AnswerableChallenge(proxy) || (FOptions & httpoNoDigestAuth)) return false;
    if (proxy ? FProxyAuthNTLMState != 0 || FProxyAuthBasicState != 0 || ProxyUsername.empty()
              : FAuthNTLMState != 0 || FAuthBasicState != 0 || FCurUsername.empty()) {
        return false;
    }
    // The first challenge this client can answer, in the order the peer gave them. A caller that
    // asked for the SHA-256 family is never answered with MD5; an algorithm not known here is
    // never answered at all.
    const THttpAuthType configured = proxy ? ProxyAuth : ServerAuth;
    const TWWWAuthInfo* chosen = nullptr;
    TAuthDigestInfo parsed;
    for (const auto& info : FAuthInfos) {
        if (info.Proxy != proxy || !IsDigest(info.AuthType)) continue;
        if (!SchemeAnswers(info.AuthType, configured)) continue;
        TAuthDigestInfo candidate;
        if (info.Header.size() > 7 && AuthDigestParseChallenge(info.Header.substr(7), candidate) &&
            AuthDigestCheckAlgorithm(candidate)) {
            chosen = &info;
            parsed = candidate;
            break;
        }
    }
    if (!chosen || !BeforeAuth(chosen->AuthType, proxy, chosen->Header)) return false;
    if (proxy) {
        FProxyAuthDigestInfo = parsed;
        ProxyDigestStep();
        return FProxyAuthDigestState == 1;
    }
    FAuthDigestInfo = parsed;
    DigestStep();
    return FAuthDigestState == 1;
}

bool THttpCli::TryBasicAuth()
{
    const bool proxy = FResponseStatus == 407;
    if (!AnswerableChallenge(proxy) || (FOptions & httpoNoBasicAuth)) return false;
    if (!SchemeAnswers(THttpAuthType::httpAuthBasic, proxy ? ProxyAuth : ServerAuth)) return false;
    const int index = GetAuthInfoIndex(THttpAuthType::httpAuthBasic, proxy);
    if (index < 0) return false;
    const std::string& header = FAuthInfos[static_cast<std::size_t>(index)].Header;
    if (proxy) {
        if (FProxyAuthNTLMState != 0 || FProxyAuthDigestState != 0 || ProxyUsername.empty()) return false;
        if (!BeforeAuth(THttpAuthType::httpAuthBasic, true, header)) return false;
        ProxyBasicStep();
        return FProxyAuthBasicState == 1;
    }
    if (FAuthNTLMState != 0 || FAuthDigestState != 0 || FCurUsername.empty()) return false;
    if (!BeforeAuth(THttpAuthType::httpAuthBasic, false, header)) return false;
    BasicStep();
    return FAuthBasicState == 1;
}

void THttpCli::RefuseAuth(int& state)
{
    // The credentials went out and were refused: that refusal is the answer, and no other
    // scheme of the same response gets a turn.
    FAuthChallenges.clear();
    FAuthInfos.clear();
    state = 0;
}

void THttpCli::BasicStep()
{
    switch (FAuthBasicState) {
    case 0:
        FAuthBasicState = 1;
        FAuthNTLMState = 0;
        FAuthDigestState = 0;
        break;
    case 1:
        RefuseAuth(FAuthBasicState);
        break;
    default:
        throw EHttpException("Unexpected AuthBasicState", kAuthStateError);
    }
}

void THttpCli::ProxyBasicStep()
{
    switch (FProxyAuthBasicState) {
    case 0:
        FProxyAuthBasicState = 1;
        FProxyAuthNTLMState = 0;
        FProxyAuthDigestState = 0;
        break;
    case 1:
        RefuseAuth(FProxyAuthBasicState);
        break;
    default:
        throw EHttpException("Unexpected ProxyAuthBasicState", kAuthStateError);
    }
}

void THttpCli::DigestStep()
{
    switch (FAuthDigestState) {
    case 0:
        FAuthDigestState = 1;
        FAuthNTLMState = 0;
        FAuthBasicState = 0;
        break;
    case 1:
        RefuseAuth(FAuthDigestState);
        break;
    default:
        throw EHttpException("Unexpected AuthDigestState", kAuthStateError);
    }
}

void THttpCli::ProxyDigestStep()
{
    switch (FProxyAuthDigestState) {
    case 0:
        FProxyAuthDigestState = 1;
        FProxyAuthNTLMState = 0;
        FProxyAuthBasicState = 0;
        break;
    case 1:
        RefuseAuth(FProxyAuthDigestState);
        break;
    default:
        throw EHttpException("Unexpected ProxyAuthDigestState", kAuthStateError);
    }
}

void THttpCli::NtlmStep()
{
    switch (FAuthNTLMState) {
    case 0:
        FAuthNTLMState = 1;
        FAuthBasicState = 0;
        // The three messages must share one connection: an HTTP/1.0 peer keeps it only when asked.
        if (FRequestVer == "1.0" || FResponseVer == "1.0" || FResponseVer.empty())
            FCurConnection = "Keep-alive";
        break;
    case 1: {
        const int index = GetAuthInfoIndex(THttpAuthType::httpAuthNtlm, false);
        const std::string header =
            index < 0 ? std::string() : FAuthInfos[static_cast<std::size_t>(index)].Header;
        // The challenge follows the scheme name ("NTLM <Base64>").
        FNtlmMsg2Info = NtlmGetMessage2(NetTrim(header.substr(std::min<std::size_t>(4, header.size()))));
        // The challenge belongs to this connection: on another one the answer (with the body,
        // if any) could only be refused, and an answer to a broken challenge proves nothing.
        FAuthNTLMState = 3;
        if (!FNtlmMsg2Info.Valid || ConnectionClosing(NextCarriesBody())) RefuseAuth(FAuthNTLMState);
        break;
    }
    case 3:
        RefuseAuth(FAuthNTLMState);
        break;
    default:
        throw EHttpException("Unexpected AuthNTLMState", kAuthStateError);
    }
}

void THttpCli::ProxyNtlmStep()
{
    switch (FProxyAuthNTLMState) {
    case 0:
        FProxyAuthNTLMState = 1;
        FProxyAuthBasicState = 0;
        FProxyAuthDigestState = 0;
        if (FRequestVer == "1.0" || FResponseVer == "1.0" || FResponseVer.empty())
            FCurProxyConnection = "Keep-alive";
        break;
    case 1: {
        const int index = GetAuthInfoIndex(THttpAuthType::httpAuthNtlm, true);
        const std::string header =
            index < 0 ? std::string() : FAuthInfos[static_cast<std::size_t>(index)].Header;
        // The challenge follows the scheme name ("NTLM <Base64>").
        FProxyNtlmMsg2Info = NtlmGetMessage2(NetTrim(header.substr(std::min<std::size_t>(4, header.size()))));
        FProxyAuthNTLMState = 3;
        if (!FProxyNtlmMsg2Info.Valid || ConnectionClosing(NextCarriesBody()))
            RefuseAuth(FProxyAuthNTLMState);
        break;
    }
    case 3:
        RefuseAuth(FProxyAuthNTLMState);
        break;
    default:
        throw EHttpException("Unexpected ProxyAuthNTLMState", kAuthStateError);
    }
}

bool THttpCli::ProxyReadsRequest(const std::string& method) const
{
    return !Proxy.empty() && (method == "CONNECT" || FProtocol != "https");
}

bool THttpCli::NtlmNegotiating() const
{
    return (FAuthNTLMState == 1 && FProxyAuthNTLMState != 1) ||
           (FProxyAuthNTLMState == 1 && ProxyReadsRequest(MethodName(FRequestType)));
}

std::string THttpCli::BodyForDigest(const TAuthDigestInfo& info, const std::string& method)
{
    const bool withBody = method != "CONNECT" &&
                          (FRequestType == THttpRequest::httpPOST || FRequestType == THttpRequest::httpPUT ||
                           FRequestType == THttpRequest::httpPATCH);
    if (info.Qop != "auth-int" || !withBody || !SendStream) return {};
    // The bytes that follow this header, read and put back.
    const std::int64_t start = SendStream->Position();
    const std::int64_t size = SendStream->GetSize() - start;
    if (size > kMaxAuthIntBody)
        throw EHttpException("Request body too large for Digest auth-int", kHttpErrTooLarge);
    std::string body(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
    const std::int64_t got = body.empty() ? 0 : SendStream->Read(body.data(), size);
    SendStream->Seek(start, TSeekOrigin::soBeginning);
    body.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    return body;
}

void THttpCli::AddServerAuthorization(std::vector<std::string>& lines, const std::string& method)
{
    // While the proxy negotiates NTLM, the server waits its turn.
    if (FProxyAuthNTLMState == 1 && ProxyReadsRequest(method)) return;
    if (FAuthNTLMState == 1) {
        lines.push_back("Authorization: NTLM " + NtlmGetMessage1({}, {}, LmCompatLevel));
    } else if (FAuthNTLMState == 3) {
        std::string domain, user;
        NtlmSplitDomainUser(FCurUsername, domain, user);
        lines.push_back("Authorization: NTLM " + NtlmGetMessage3(domain, WorkstationName(), user,
                                                                 FCurPassword, LmCompatLevel, 0,
                                                                 FNtlmMsg2Info));
    } else if (FAuthDigestState == 1) {
        std::string uri = FRequestPath;
        if (uri.find("://") != std::string::npos) {
            std::string path, a, b, c, d, e;
            ParseURL(uri, path, a, b, c, d, e);
            uri = path.empty() ? "/" : path;
        }
        FAuthDigestInfo.NonceCount = 1;
        lines.push_back("Authorization: Digest " +
                        AuthDigestGenerateRequest(FCurUsername, FCurPassword, method, uri, FAuthDigestInfo,
                                                  BodyForDigest(FAuthDigestInfo, method)));
    } else if (FAuthBasicState == 1) {
        lines.push_back("Authorization: Basic " + NetBase64EncodeA(FCurUsername + ":" + FCurPassword));
    }
}

void THttpCli::AddProxyAuthorization(std::vector<std::string>& lines, const std::string& method)
{
    if (!ProxyReadsRequest(method)) return;
    if (FProxyAuthNTLMState == 1) {
        lines.push_back("Proxy-Authorization: NTLM " + NtlmGetMessage1({}, {}, LmCompatLevel));
    } else if (FProxyAuthNTLMState == 3) {
        std::string domain, user;
        NtlmSplitDomainUser(ProxyUsername, domain, user);
        lines.push_back("Proxy-Authorization: NTLM " + NtlmGetMessage3(domain, WorkstationName(), user,
                                                                       ProxyPassword, LmCompatLevel, 0,
                                                                       FProxyNtlmMsg2Info));
    } else if (FProxyAuthDigestState == 1) {
        std::string uri = NetBracketHost(FTargetHost) + ":" + FTargetPort;
        if (method != "CONNECT") {
            uri = FRequestPath;
            if (uri.find("://") != std::string::npos) {
                std::string path, a, b, c, d, e;
                ParseURL(uri, path, a, b, c, d, e);
                uri = path.empty() ? "/" : path;
            }
        }
        ++FProxyAuthDigestInfo.NonceCount;
        lines.push_back("Proxy-Authorization: Digest " +
                        AuthDigestGenerateRequest(ProxyUsername, ProxyPassword, method, uri,
                                                  FProxyAuthDigestInfo,
                                                  BodyForDigest(FProxyAuthDigestInfo, method)));
    } else if (FProxyAuthBasicState == 1) {
        lines.push_back("Proxy-Authorization: Basic " +
                        NetBase64EncodeA(ProxyUsername + ":" + ProxyPassword));
    }
}

void THttpCli::DropServerAuth()
{
    FCurUsername.clear();
    FCurPassword.clear();
    FAuthBasicState = 0;
    FAuthDigestState = 0;
    FAuthNTLMState = 0;
    FAuthDigestInfo = TAuthDigestInfo{};
    FNtlmMsg2Info = TNTLM_Msg2Info{};
}

} // namespace sv
