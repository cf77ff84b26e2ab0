// THttpCli: the asynchronous HTTP/1.0 and 1.1 client of the internet suite.
//
// One request at a time over one TWSocket, driven by messages of the thread that created it.
// GetASync (and the other *ASync calls) return at once and end with OnRequestDone, always from a
// posted message; Get (and friends) pump the thread's messages until the request is done.
// Either way a request gives up (code kHttpErrTimeout) when no socket activity was seen for
// Timeout seconds, or when MaxRequestTime seconds passed since it started: a server that
// trickles bytes or repeats interim answers cannot keep it running. The deadlines are looked at
// by a timer and whenever bytes arrive, so a server that floods the connection meets them too.
//
// Safety rules the client keeps whatever its callers set:
//   * no request line or header line carries a control character (a URL, header field or
//     relocation target holding one is refused);
//   * every size read from the server is bounded: a header line at 65536 bytes, a header at
//     MaxHeaderLines field lines and kHttpMaxHeaderBytes bytes (its interim answers' counted with
//     the final one's), the interim (1xx) answers before the final one at
//     kHttpMaxInterimAnswers, chunk sizes, the body and every content-decoding step's output at
//     MaxResponseSize, stacked content codings at kMaxStackedCodings;
//   * a reply cut short (closed inside its header, before Content-Length bytes, inside a chunk;
//     a compressed body whose stream stops before its end), with framing that is unreadable or
//     could be read two ways (a Content-Length or chunk size that is no number, a field name with
//     whitespace before its colon, a NUL or lone carriage return in a header line), with a body
//     its content coding cannot undo (a corrupt stream, bytes behind its end), or a 101 to a
//     request that asked for no upgrade fails with kHttpErrBadBody, never passes as complete,
//     and its connection ends;
//   * a connection carries the next request (the caller's, a relocation, a restart) only when
//     its peer promised it, decided in one place (ConnectionCarriesNext): the same server or
//     proxy, through a tunnel the same target, nothing unasked for seen on it, and through a
//     plain proxy the rule of HttpProxyConnectionCarriesNext: nothing at all after an answer the
//     proxy may have relayed raw to its origin (one not framed by a positive Content-Length),
//     whatever that answer says of keep-alive; else, unless the proxy said it keeps the
//     connection, neither a body nor another origin;
//   * what the caller set for one origin (scheme, host, port) goes only there: a relocation to
//     another origin, or from https to http, drops the credentials (and any authentication in
//     progress, with the challenges it was built on), the bearer-style token, the Cookie and
//     credential-like ExtraHeaders;
//   * the proxy's credentials go only to the proxy: Proxy-Authorization is written only on what
//     the proxy itself reads (a plain-http request through it, or the CONNECT of an https one),
//     and only a 407 the proxy itself sent is answered with them;
//   * an https request through a proxy goes only into a tunnel opened to its own host and port
//     (another target gets a new connection, CONNECT and TLS handshake); a proxy's answer to
//     CONNECT other than 2xx ends the request with kHttpErrTunnel + its status, and nothing it
//     carries (Location, body, cookie) is used;
//   * a POST, PUT or PATCH succeeds only when its body went out: an answer to the bodyless NTLM
//     negotiate message other than a 401/407 ends it with kHttpErrBodyNotSent;
//   * a POST or PATCH is never sent twice behind the caller's back: when a kept connection ends
//     without an answer, only an idempotent request goes again on a new one, any other ends
//     with the error the connection met.
//
// Authentication (Basic, Digest, NTLM; to the server after a 401, to the proxy after a 407) is
// decided when a request ends, in http_cli_auth.cpp. NTLM answers with NTLMv2 unless
// LmCompatLevel asks for less; its three messages need one kept connection, and a challenge on a
// connection that is closing is not answered. Digest answers MD5, SHA-256 and SHA-512-256, never
// an algorithm it does not know. A scheme refused once ends the request with its 401/407, and a
// challenge is answered only in the scheme the caller named, when it named one.
#pragma once

#include "internet/http/http_content_coding.h"
#include "internet/http/http_digest.h"
#include "internet/http/http_ntlm.h"
#include "internet/http/http_response_reader.h"
#include "internet/socket/wsocket.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sv {

class TStream;

class EHttpException : public std::runtime_error
{
public:
    EHttpException(const std::string& message, int errorCode)
        : std::runtime_error(message), ErrorCode(errorCode)
    {
    }
    int ErrorCode;
};

enum class THttpRequest : std::uint8_t
{
    httpABORT,
    httpGET,
    httpPOST,
    httpPUT,
    httpHEAD,
    httpDELETE,
    httpCLOSE,
    httpPATCH,
    httpOPTIONS,
    httpTRACE
};

enum class THttpAuthType : std::uint8_t
{
    httpAuthNone,
    httpAuthBasic,
    httpAuthNtlm,
    httpAuthDigest,
    httpAuthBearer,
    httpAuthToken,
    httpAuthJWT,
    httpAuthOAuth,
    httpAuthDigest2
};

using THttpCliOptions = std::uint8_t;
enum THttpCliOption : THttpCliOptions
{
    httpoNoBasicAuth = 1u << 0,
    httpoNoNTLMAuth = 1u << 1,
    httpoBandwidthControl = 1u << 2,
    httpoEnableContentCoding = 1u << 3,
    httpoUseQuality = 1u << 4,
    httpoNoDigestAuth = 1u << 5,
    httpoAllowAnchor = 1u << 6,
};

enum class THttpClientState : std::uint8_t
{
    hcsReady,
    hcsStarting,
    hcsConnected,
    hcsResolving,
    hcsResolved,
    hcsAwaitingHeader,
    hcsAwaitingBody,
    hcsBodyReceived,
    hcsAwaitingTunnel,
    hcsClosing,
    hcsAborting
};

// Error codes given to OnRequestDone besides Winsock's.
constexpr int kHttpErrAborted = 3;
constexpr int kHttpErrTls = 7;
constexpr int kHttpErrTimeout = 8;
constexpr int kHttpErrNoStatus = 9;
constexpr int kHttpErrOutOfMemory = 10;
constexpr int kHttpErrException = 11;
constexpr int kHttpErrTooLarge = 12;    // a header line, header, chunk or body beyond its bound
// A control character in the request (EHttpException), or a request that cannot leave: a port
// no socket takes, a scheme other than http and https.
constexpr int kHttpErrBadInput = 4;
constexpr int kHttpErrBadBody = 13;     // the reply was cut short or its framing is unreadable
constexpr int kHttpErrBodyNotSent = 14; // the server answered a POST, PUT or PATCH whose body never went out
// The proxy refused the tunnel of an https request: 21000 + its status (21000 when unreadable),
// the codes of the tunnel socket.
constexpr int kHttpErrTunnel = 21000;

// One parsed WWW-Authenticate or Proxy-Authenticate value.
struct TWWWAuthInfo
{
    THttpAuthType AuthType = THttpAuthType::httpAuthNone;
    std::string Realm;   // the realm parameter, else the request's URL
    std::string Charset; // the charset parameter, else empty
    std::string Uri;     // the uri parameter, else the request's URL
    std::string Header;  // the raw value ("Digest realm=...")
    bool Proxy = false;  // from Proxy-Authenticate: the proxy's challenge, never the server's
};

class THttpCli;
using THttpNotify = std::function<void(THttpCli* Sender)>;
using THttpDocData = std::function<void(THttpCli* Sender, const void* Buffer, std::size_t Len)>;
using THttpRequestDone = std::function<void(THttpCli* Sender, THttpRequest RqType, std::uint16_t ErrCode)>;
using THttpCommand = std::function<void(THttpCli* Sender, std::string& S)>;
using THttpCookie = std::function<void(THttpCli* Sender, const std::string& Data, bool& Accept)>;
using THttpLocationExceeded = std::function<void(THttpCli* Sender, int RelocationCount, bool& AllowMore)>;
using THttpBeforeHeaderSend =
    std::function<void(THttpCli* Sender, const std::string& Method, std::vector<std::string>& Headers)>;
using THttpBeforeAuth = std::function<void(THttpCli* Sender, THttpAuthType AuthType, bool ProxyAuth,
                                           const std::string& AuthHdr, bool& Allow)>;
using THttpDataPush = std::function<void(THttpCli* Sender, std::uint16_t ErrCode)>;
using THttpSelectDns =
    std::function<void(THttpCli* Sender, const std::vector<std::string>& DnsList, std::string& NewDns)>;
using THttpSocksConnected = std::function<void(THttpCli* Sender, std::uint16_t ErrCode)>;
using THttpSocksAuthState = std::function<void(THttpCli* Sender, TSocksAuthState AuthState)>;
using THttpSocksError = std::function<void(THttpCli* Sender, int Error, const std::string& Msg)>;

// The socket's rate for a client limit of bytesPerPeriod every periodMs milliseconds, in bytes
// per second (0: no limit).
std::uint32_t HttpBandwidthToRate(int bytesPerPeriod, int periodMs);

class THttpCli : public TNetWndControl
{
public:
    THttpCli();
    ~THttpCli() override;

    // ---- properties ----
    std::string URL;
    std::string LocalAddr = "0.0.0.0";
    std::string LocalAddr6 = "::";
    std::string Proxy;
    std::string ProxyPort = "80";
    std::string ProxyURL;
    std::string Sender;
    std::string Agent = "Mozilla/4.0";
    std::string Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    std::string AcceptLanguage;
    std::string Reference;
    std::string Connection;
    std::string ProxyConnection;
    std::string Username;
    std::string Password;
    std::string ProxyUsername;
    std::string ProxyPassword;
    bool NoCache = false;
    double ModifiedSince = 0;
    std::string Cookie;
    std::vector<std::string> ExtraHeaders;
    bool ResponseNoException = false;
    std::string ContentTypePost = "application/x-www-form-urlencoded";
    std::string ContentRangeBegin;
    std::string ContentRangeEnd;
    std::string ContentIfRange;
    std::string ReqIfMatch;
    std::string ReqIfNoneMatch;
    bool FollowRelocation = true;
    int LocationChangeMaxCount = 5;
    THttpAuthType ServerAuth = THttpAuthType::httpAuthNone;
    THttpAuthType ProxyAuth = THttpAuthType::httpAuthNone;
    int BandwidthLimit = 10000;
    int BandwidthSampling = 1000;
    std::uint32_t Timeout = 30;         // seconds without socket activity
    std::uint32_t MaxRequestTime = 600; // seconds for the whole request, relocations included
    std::string AuthBearerToken;
    // NTLM compatibility level (see http_ntlm.h): NTLMv2 unless set below kNtlmDefaultLevel.
    int LmCompatLevel = kNtlmDefaultLevel;
    std::string SocksServer, SocksLevel, SocksPort, SocksUsercode, SocksPassword;
    TSocksAuthentication SocksAuthentication = TSocksAuthentication::socksNoAuthentication;
    TSocketErrs SocketErrs = TSocketErrs::wsErrTech;
    // Bounds of what the server may send.
    std::int64_t MaxResponseSize = 256ll * 1024 * 1024;
    int MaxHeaderLines = 500;

    const std::string& RequestVer() const { return FRequestVer; }
    void SetRequestVer(const std::string& value);
    THttpCliOptions Options() const;
    void SetOptions(THttpCliOptions value);
    TSocketFamily SocketFamily() const { return FSocketFamily; }
    void SetSocketFamily(TSocketFamily value);

    TStream* ReceiveStream = nullptr; // not owned
    TStream* SendStream = nullptr;    // not owned

    // ---- results ----
    THttpClientState State() const { return FState; }
    THttpRequest RequestType() const { return FRequestType; }
    int LastErrCode() const { return FLastErrCode; }
    // The request ended with kHttpErrBadBody on an answer whose framing could not be trusted (an
    // unreadable length or chunk size, a field read two ways), not on one cut short.
    bool FramingRefused() const
    {
        return FLastErrCode == kHttpErrBadBody && FReader.Error() == THttpReadError::BadBody;
    }
    // The request ended with kHttpErrBadBody on a body its content coding could not undo (a
    // corrupt stream, bytes behind its end).
    bool BodyUndecodable() const { return FLastErrCode == kHttpErrBadBody && FBodyUndecodable; }
    int StatusCode() const { return FResponseStatus; }
    const std::string& ResponseReason() const { return FResponseReason; }
    const std::string& ResponseVer() const { return FResponseVer; }
    std::int64_t ContentLength() const { return FReader.ContentLength(); }
    std::int64_t RcvdCount() const { return FRcvdCount; }
    std::int64_t SentCount() const { return FSentCount; }
    const std::string& ContentType() const { return FContentType; }
    const std::string& TransferEncoding() const { return FReader.TransferEncoding(); }
    const std::string& ContentEncoding() const { return FContentEncoding; }
    const std::vector<std::string>& RcvdHeader() const { return FRcvdHeader; }
    const std::vector<std::string>& AuthChallenges() const { return FAuthChallenges; }
    // The challenges of the last response, parsed when the request ended.
    const std::vector<TWWWAuthInfo>& AuthInfos() const { return FAuthInfos; }
    // Index in AuthInfos of the first challenge of the type, from the proxy or the server; -1 when none.
    int GetAuthInfoIndex(THttpAuthType type, bool proxy) const;
    const std::string& Location() const { return FLocation; }
    const std::string& DocName() const { return FDocName; }
    const std::string& AcceptRanges() const { return FAcceptRanges; }
    const std::string& ResponseEtag() const { return FResponseEtag; }
    const std::string& CacheControl() const { return FCacheControl; }
    double RespDate() const { return FRespDate; }
    double RespLastModified() const { return FRespLastModified; }
    double RespExpires() const { return FRespExpires; }
    int RespAge() const { return FRespAge; }
    int LocationChangeCurCount() const { return FLocationChangeCurCount; }
    const std::string& Hostname() const { return FTargetHost; }
    const std::string& TargetPort() const { return FTargetPort; }
    TWSocket* CtrlSocket() const { return FCtrlSocket.get(); }
    THttpContCodHandler& ContentCodingHnd() { return *FContCodHandler; }

    // ---- requests ----
    void Get();
    void Post();
    void Put();
    void Patch();
    void Head();
    void Del();
    void OptionsRequest();
    void Trace();
    void Close();
    void GetASync();
    void PostASync();
    void PutASync();
    void PatchASync();
    void HeadASync();
    void DelASync();
    void OptionsASync();
    void TraceASync();
    void CloseAsync();
    void Abort();

    // ---- events ----
    THttpNotify OnStateChange, OnSessionConnected, OnSessionClosed, OnRequestHeaderBegin, OnRequestHeaderEnd,
        OnHeaderBegin, OnHeaderEnd, OnHeaderData, OnDocBegin, OnDocEnd, OnSendBegin, OnSendEnd,
        OnLocationChange, OnDataPush2;
    THttpDocData OnDocData, OnSendData;
    THttpRequestDone OnRequestDone;
    THttpCommand OnCommand;
    THttpCookie OnCookie;
    THttpLocationExceeded OnLocationChangeExceeded;
    THttpBeforeHeaderSend OnBeforeHeaderSend;
    THttpBeforeAuth OnBeforeAuth;
    THttpDataPush OnDataPush;
    THttpSelectDns OnSelectDns;
    // Forwarded from the socket while it negotiates with a SOCKS proxy.
    THttpSocksConnected OnSocksConnected;
    THttpSocksAuthState OnSocksAuthState;
    THttpSocksError OnSocksError;

    // ---- window machinery ----
    int MsgHandlersCount() override;
    void AllocateMsgHandlers() override;
    void FreeMsgHandlers() override;
    void WndProc(TNetMessage& msg) override;
    void AbortComponent(const std::exception& E) override;
    // Both settings are the socket's too.
    void SetMultiThreaded(bool value) override;
    void SetOnBgException(TNetBgExceptionEvent event) override;

protected:
    virtual std::unique_ptr<TWSocket> MakeSocket();
    void WireSocket();
    void SendRequestNow();
    virtual void ConfigureSocket();
    void StartRequest(THttpRequest type);
    void RunRequest(THttpRequest type);
    void OpenConnection();
    void SetState(THttpClientState state);
    void ResetResponse(bool keepLocation = false, bool keepDocName = false);
    void WriteRequest(const std::string& method);
    // Forgets what the receive buffer holds.
    void DropReceived();
    // Bytes came while no request waits for any: read and dropped, and the connection they
    // came on serves no further request.
    void DropUnaskedBytes();
    bool AwaitingAnswer() const;
    // A kept connection the server had ended before the request reached it: true when the
    // request goes once more on a new connection (an idempotent one only: GET, HEAD, PUT,
    // DELETE, OPTIONS, TRACE; any other ends with the error the connection met).
    bool RetryOnNewConnection();
    // The proxy's authentication must start again on the next connection.
    void ProxyAuthOnNewConnection();
    void SetDocName();
    // Some of the body has not gone out yet: the stream holds more, or the socket does.
    bool BodyGoingOut() const;
    // The request ends before its body went out whole: nothing more of the body goes, and the
    // connection that carries part of it ends.
    void EndConnectionUnderBody();
    // Ends the connection without its close notice (the caller decides how the request ends) and
    // forgets what went with it: no tunnel stays open on it, no more of a body goes out.
    void EndConnectionSilently();
    void PostSetReady();
    void PostRequestDone();
    void PostRestart();
    void CloseOnError();
    void FailRequest(int errCode, const std::string& reason);
    // Whether the open connection may carry the request as it now stands (bodyFollows: a body
    // goes with it): the one rule the caller's next request, a relocation, a restart and the
    // proxy's credentials all ask. The peer must have promised it: the same proxy or server,
    // through a proxy's tunnel the same target, nothing unasked for seen on it; through a plain
    // proxy, HttpProxyConnectionCarriesNext on the last answer (never after one the proxy may
    // have relayed raw; without its promise to keep the connection, neither a body nor another
    // origin than the one it last carried a request for).
    bool ConnectionCarriesNext(bool bodyFollows) const;
    // The request as it now stands sends a body on the connection the proxy or server reads: not
    // an NTLM negotiate message, nor the CONNECT in front of an https request.
    bool NextCarriesBody() const;
    // The caller's extra fields ask the server for an upgrade: a 101 may answer the request.
    bool UpgradeAsked() const;
    // The reader made ready for the answer to the request as it now stands.
    void ResetReader();
    // Whether the open connection serves the request as it now stands: the same proxy or server,
    // and through a proxy's tunnel the same target.
    bool KeptConnectionFits() const;

    // Acting on the answer (http_cli_response.cpp).
    // One line of the answer's header, without its line end, read as if it had just arrived.
    void HandleHeaderLine(const std::string& line);
    // Reads what the receive buffer holds of the answer, one event of the reader at a time.
    void ReadAnswer();
    void HandleAnswerEvent(THttpReadEvent event);
    // The reader's field: kept in RcvdHeader and acted on.
    void HandleHeaderField();
    void EndOfHeader();
    // Body bytes, their framing undone: counted, bounded and handed to the content decoding.
    void HandleBodyData(const std::uint8_t* data, std::size_t count);
    // The first bytes of a body arrived: false when that failed the request.
    bool BeginBody();
    // The body ended: false when that failed the request (a compressed stream cut short).
    bool EndOfBody();
    // The connection closed while the announced body was still incomplete.
    bool BodyCutShort() const;
    // The proxy's answer to CONNECT: true when its bytes are to be read as an answer (a refusal).
    bool ReadTunnelReply();
    // A line that came before the request went out is announced (OnDataPush) and dropped;
    // false when no line is complete.
    bool SkipEarlyLine();

    // Relocation (http_cli_relocation.cpp).
    void RelocateOnOpenConnection();
    void RelocateAfterClose(std::uint16_t err);
    void ApplyLocation(const std::string& value);
    void RestoreStreams();
    bool RelocationAllowed();
    void DropCredentialsFor(const std::string& newHost, const std::string& newPort,
                            const std::string& newProto);
    // The scheme, host, port and credentials of an absolute target become the request's
    // target (connHost: the host to connect to, with an IPv6 literal's zone); false when its
    // authority does not read one way or its host has no ASCII form: the request then ends with
    // error 4 where it would have gone on (EndOnRefusedTarget).
    bool TakeAbsoluteTarget(const std::string& value, std::string& path, std::string& proto,
                            std::string& host, std::string& port, std::string& connHost);
    // True when the relocation's target was refused: the request has ended, nothing left.
    bool EndOnRefusedTarget();
    // A request whose URL (or proxy) does not read one way ends before anything leaves.
    void RefuseUnreadableTarget(const char* reason);

    // Authentication (http_cli_auth.cpp). The decision runs when a request ends; true when one
    // scheme restarted the request.
    bool AuthDecision();
    // keptConnection: the request goes on the open connection.
    void ArmPreemptiveAuth(bool keptConnection);
    void AdvanceAuthStates();
    void ParseAuthInfos();
    bool TryNtlmAuth();
    bool TryDigestAuth();
    bool TryBasicAuth();
    void RefuseAuth(int& state);
    // Whether a 407 (proxy) or 401 of this response may be answered at all.
    bool AnswerableChallenge(bool proxy) const;
    bool BeforeAuth(THttpAuthType type, bool proxy, const std::string& header);
    // The connection will not carry the restart (bodyFollows: with a body).
    bool ConnectionClosing(bool bodyFollows) const;
    // A relocation ended the request that carried an authenticate message.
    void AuthOnRelocation();
    // The body a Digest "auth-int" answer hashes: the bytes about to be sent.
    std::string BodyForDigest(const TAuthDigestInfo& info, const std::string& method);
    virtual void NtlmStep();
    virtual void ProxyNtlmStep();
    virtual void DigestStep();
    virtual void ProxyDigestStep();
    virtual void BasicStep();
    virtual void ProxyBasicStep();
    // Whether the proxy reads what goes out on this connection: the requests of plain http
    // through it, or the CONNECT of https.
    bool ProxyReadsRequest(const std::string& method) const;
    // An NTLM negotiate message goes out: the request carries no body.
    bool NtlmNegotiating() const;
    void AddServerAuthorization(std::vector<std::string>& lines, const std::string& method);
    // Forgets the server's credentials, challenges and authentication in progress.
    void DropServerAuth();
    // Deadlines: armed when a request starts, checked by the synchronous loop and by a timer.
    void ArmDeadline();
    // Gives up when a deadline passed (or, for the synchronous drive, on termination); true
    // when it did.
    bool CheckDeadline(bool synchronous);
    void GiveUp(bool terminated);
    std::string MethodName(THttpRequest type) const;

    void OnLookupDone(std::uint16_t err);
    void OnSocketConnected(std::uint16_t err);
    void OnSocketClosed(std::uint16_t err);
    void OnSocketData(std::uint16_t err);
    // Parses len bytes just placed behind the fill of the receive buffer.
    void ProcessReceived(std::size_t len);
    // The proxy opened the tunnel: start TLS on it (the TLS client does; the plain one fails).
    virtual void StartTunnelHandshake();
    void AddProxyAuthorization(std::vector<std::string>& lines, const std::string& method);
    void OnSocketDataSent(std::uint16_t err);

    std::unique_ptr<TWSocket> FCtrlSocket;
    std::unique_ptr<THttpContCodHandler> FContCodHandler;
    std::string FRequestVer = "1.0";
    THttpCliOptions FOptions = 0;
    TSocketFamily FSocketFamily = TSocketFamily::sfIPv4;

    THttpClientState FState = THttpClientState::hcsReady;
    THttpRequest FRequestType = THttpRequest::httpABORT;
    int FLastErrCode = 0;
    int FResponseStatus = 0;
    std::string FResponseReason;
    std::string FResponseVer;
    std::int64_t FRcvdCount = 0;
    std::int64_t FSentCount = 0;
    std::int64_t FDecodedCount = 0;
    std::string FContentType, FContentEncoding, FAcceptRanges, FResponseEtag, FCacheControl;
    double FRespDate = 0, FRespLastModified = 0, FRespExpires = 0;
    int FRespAge = -1;
    std::vector<std::string> FRcvdHeader;
    std::vector<std::string> FHeldCookies; // Set-Cookie values, raised when the header ends
    std::string FHeldLocation;             // the Location value, acted on when the header ends
    bool FLocationHeld = false;
    std::vector<std::string> FAuthChallenges;
    std::string FLocation;
    std::string FDocName;
    int FLocationChangeCurCount = 0;

    std::string FTargetHost, FTargetPort, FProtocol, FRequestPath, FConnHost, FConnPort;
    std::string FOrigHost, FOrigPort, FOrigProtocol; // the origin the caller addressed
    bool FLeftOrigin = false;                        // a relocation went to another origin
    std::uint32_t FRequestStartTick = 0;
    TNetTimer* FDeadlineTimer = nullptr; // owned by the control
    std::string FCurrConnHost, FCurrConnPort, FCurrProtocol;
    // The origin the open connection last carried a request for.
    std::string FCarriedHost, FCarriedPort, FCarriedProtocol;
    std::string FCurUsername, FCurPassword, FCurConnection, FCurProxyConnection;
    std::string FDnsResult, FLastGoodAddr;
    int FAddrIndex = -1;
    bool FConnected = false;
    bool FTunnelEstablished = false;
    bool FCloseAfterResponse = false;
    // The last answer on the open connection, for its next use through a plain proxy.
    THttpProxiedAnswer FLastAnswer;
    bool FRelocating = false;
    bool FTargetRefused = false; // the relocation's target does not read one way
    bool FRestartPosted = false;
    bool FSendingBody = false;
    bool FDoneAfterBody = false;
    bool FBodyStarted = false;
    bool FInHeader = false;
    // The connection carried bytes nobody asked for: it serves no further request.
    bool FConnectionUnfit = false;
    bool FOnKeptConnection = false; // the request went out on a connection kept from before
    bool FRetriedOnNewConnection = false;
    bool FHasBodyHandler = false; // line handler: header lines (false) or body data (true)
    bool FNoHandler = false;
    std::int64_t FStreamSizeAtBodyStart = 0;

    // Authentication states (server, proxy): Basic and Digest 0 none, 1 send, 2 armed or done;
    // NTLM 0 none, 1 negotiate, 3 authenticate, 4 done.
    int FAuthBasicState = 0, FAuthDigestState = 0, FAuthNTLMState = 0;
    int FProxyAuthBasicState = 0, FProxyAuthDigestState = 0, FProxyAuthNTLMState = 0;
    TAuthDigestInfo FAuthDigestInfo, FProxyAuthDigestInfo;
    TNTLM_Msg2Info FNtlmMsg2Info, FProxyNtlmMsg2Info;
    std::vector<TWWWAuthInfo> FAuthInfos;
    bool FConnectReply = false;             // the response is the proxy's own answer to our CONNECT
    THttpConnectReplyReader FConnectReader; // the proxy's answers to CONNECT
    std::size_t FConnectScanned = 0;        // bytes of its answer being read, from FRcvdPos on
    std::string FTunnelHost, FTunnelPort;   // the target of the open tunnel through the proxy
    bool FBodyWithheld = false; // a body went out as "Content-Length: 0" (NTLM negotiation) and not since
    bool FBodyUndecodable = false; // the content coding refused the body

    std::vector<std::uint8_t> FRcvdBuffer;
    std::size_t FRcvdFill = 0; // the end of what the buffer holds
    std::size_t FRcvdPos = 0;  // the start of what is not read yet
    THttpResponseReader FReader;

    std::uint32_t FMsgRequestDone = 0;
    std::uint32_t FMsgSetReady = 0;
    std::uint32_t FMsgRestart = 0;
};

// True when text holds a byte below 32 or DEL: such text never goes into a request.
bool HttpHasControlChar(std::string_view text);

} // namespace sv
