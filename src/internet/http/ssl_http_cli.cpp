// The HTTPS client.
#include "internet/http/ssl_http_cli.h"

#include "internet/socket/net_socket_errors.h"

#include <openssl/x509_vfy.h>

namespace sv {

namespace {

// What the peer's certificate check found, when it found something wrong.
const char* certificateProblem(long verifyResult)
{
    // Several codes map to one text: the three mismatch codes all read as a host mismatch, and
    // five issuer or self-signature codes as not trusted.
    switch (verifyResult) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
        return "certificate host mismatch";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "certificate expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "certificate not yet valid";
    case X509_V_ERR_CERT_REVOKED:
        return "certificate revoked";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "certificate not trusted";
    default:
        // A positive code not named above reads as a refusal; zero (X509_V_OK) or below gives
        // null, so the caller falls back to the generic handshake text.
        return verifyResult > 0 ? "certificate refused" : nullptr;
    }
}

} // namespace

// Maps the client's error code to a short text: the client's own codes first, then a proxy's
// CONNECT status, then SOCKS codes, then socket errors.
std::string HttpRequestErrorText(const THttpCli& client, int errorCode)
{
    switch (errorCode) {
    case 0:
        return "no error";
    case kHttpErrAborted:
        return "aborted";
    case kHttpErrBadInput:
        return "invalid request";
    case kHttpErrTls: {
        // Only a TSslHttpCli with a socket can name a certificate problem; for a plain client the
        // cast gives null and the text stays "TLS handshake failed".
        const auto* tls = dynamic_cast<const TSslHttpCli*>(&client);
        const char* problem =
            tls && tls->SslSocket() ? certificateProblem(tls->SslSocket()->SslVerifyResult()) : nullptr;
        return problem ? problem : "TLS handshake failed";
    }
    case kHttpErrTimeout:
        return "time-out";
    case kHttpErrNoStatus:
        return "no readable reply";
    case kHttpErrOutOfMemory:
        return "out of memory";
    case kHttpErrException:
        return "internal error";
    case kHttpErrTooLarge:
        return "reply too large";
    case kHttpErrBadBody:
        // One code covers three causes, told apart by the client's flags: refused framing is
        // checked before an undecodable body, and neither means the body was cut short.
        return client.FramingRefused()    ? "reply framing refused"
               : client.BodyUndecodable() ? "compressed reply unreadable"
                                          : "reply cut short";
    case kHttpErrBodyNotSent:
        return "request body not sent";
    case kHttpErrTunnel:
        return "proxy tunnel refused, unreadable answer";
    default:
        break;
    }
    // The proxy's status to CONNECT rides on the tunnel code.
    if (errorCode > kHttpErrTunnel && errorCode < kHttpErrTunnel + 600) {
        // For example kHttpErrTunnel + 407 gives "proxy tunnel refused, status 407" with
        // HttpStatusText(407) in brackets.
        const int status = errorCode - kHttpErrTunnel;
        return "proxy tunnel refused, status " + std::to_string(status) + " (" + HttpStatusText(status) + ")";
    }
    // The text for -1 is taken as the "unknown code" text: a code whose SOCKS text differs from it
    // is a SOCKS error.
    if (SocksErrorText(errorCode) != SocksErrorText(-1)) return "SOCKS proxy: " + SocksErrorText(errorCode);
    const std::string text = WinsockErrorText(errorCode);
    // The same test against the socket error texts; a code that neither table knows gives "unknown
    // error".
    return text == WinsockErrorText(-1) ? "unknown error" : text;
}

TSslHttpCli::TSslHttpCli()
{
    // The base constructor made a plain socket (no virtual dispatch there): replace it.
    FCtrlSocket = MakeSocket();
    WireSocket();
    // The client owns this context and uses it until SetSslContext names another.
    FOwnContext = std::make_unique<TSslContext>();
    FSslContext = FOwnContext.get();
    SslSocket()->SslContext = FSslContext;
}

TSslHttpCli::~TSslHttpCli()
{
    // The handlers capture this: clearing them keeps the socket from calling back into a destroyed
    // client.
    if (FCtrlSocket) {
        SslSocket()->OnSslHandshakeDone = nullptr;
        SslSocket()->OnSslVerifyPeer = nullptr;
        SslSocket()->OnSslCliGetSession = nullptr;
        SslSocket()->OnSslCliNewSession = nullptr;
        SslSocket()->OnSslCliCertRequest = nullptr;
    }
}

std::unique_ptr<TWSocket> TSslHttpCli::MakeSocket()
{
    return std::make_unique<TSslWSocket>();
}

void TSslHttpCli::SetSslContext(TSslContext* context)
{
    // A null context goes back to the client's own one.
    FSslContext = context ? context : FOwnContext.get();
    SslSocket()->SslContext = FSslContext;
}

void TSslHttpCli::ConfigureSocket()
{
    THttpCli::ConfigureSocket();
    TSslWSocket* socket = SslSocket();
    socket->SslContext = FSslContext;
    socket->SslSniHost = FTargetHost;
    // The handshake's end always runs through OnTlsHandshakeDone; the other four handlers forward
    // only when the caller has set one.
    socket->OnSslHandshakeDone = [this](TSslWSocket*, std::uint16_t e, TX509Base* cert, bool& disconnect) {
        OnTlsHandshakeDone(e, cert, disconnect);
    };
    socket->OnSslVerifyPeer = [this](TSslWSocket*, int& ok, TX509Base* cert) {
        if (OnSslVerifyPeer) OnSslVerifyPeer(this, ok, cert);
    };
    socket->OnSslCliGetSession = [this](TSslWSocket*, SSL_SESSION*& session, bool& freeSession) {
        if (OnSslCliGetSession) OnSslCliGetSession(this, session, freeSession);
    };
    socket->OnSslCliNewSession = [this](TSslWSocket*, SSL_SESSION* session, bool reused, bool& incRefCount) {
        if (OnSslCliNewSession) OnSslCliNewSession(this, session, reused, incRefCount);
    };
    socket->OnSslCliCertRequest = [this](TSslWSocket*, TX509Base*& cert) {
        if (OnSslCliCertRequest) OnSslCliCertRequest(this, cert);
    };
    socket->SslAcceptableHosts = SslAcceptableHosts;
    // FSslContext may be a context the caller passed in, so this changes the protocols it offers
    // to every socket that uses it.
    if (!AlpnProtocols.empty() && AlpnProtocols != FSslContext->SslAlpnProtocols())
        FSslContext->SetSslAlpnProtocols(AlpnProtocols); // a built context offers them at once
    // Through a proxy, TLS starts only once the tunnel is open.
    socket->SslEnable = Proxy.empty() && FProtocol == "https";
}

// Once the tunnel is open, starts TLS over the connection already made; a throw sets the TLS
// error, status 404 and a reason with the exception's text, then closes.
void TSslHttpCli::StartTunnelHandshake()
{
    TSslWSocket* socket = SslSocket();
    socket->SslSniHost = FTargetHost;
    socket->SslEnable = true;
    try {
        socket->BeginClientHandshake();
    } catch (const std::exception& e) {
        FLastErrCode = kHttpErrTls;
        FResponseStatus = 404;
        FResponseReason = std::string("SSL handshake failed - ") + e.what();
        CloseOnError();
    }
}

void TSslHttpCli::OnTlsHandshakeDone(std::uint16_t err, TX509Base* peerCert, bool& disconnect)
{
    if (OnSslHandshakeDone) {
        // The reason is cleared first so that a reason set by the caller's handler is kept below
        // rather than replaced.
        FResponseReason.clear();
        OnSslHandshakeDone(this, err, peerCert, disconnect);
    }
    // An error or a disconnect asked by the handler fails the request alike: disconnect is forced
    // true, the status is 404 and the code kHttpErrTls.
    if (err != 0 || disconnect) {
        FResponseStatus = 404;
        if (FResponseReason.empty())
            FResponseReason = "SSL handshake failed - " + SslSocket()->SslHandshakeText();
        FLastErrCode = kHttpErrTls;
        FConnected = false;
        disconnect = true;
        return;
    }
    // Through a proxy the request goes out only now, over the secured tunnel.
    if (FTunnelEstablished) {
        FHasBodyHandler = false;
        FNoHandler = false;
        try {
            SendRequestNow();
        } catch (const std::exception& e) {
            FResponseReason = e.what();
            CloseOnError();
        }
    }
}

} // namespace sv
