// The HTTPS client.
#include "internet/http/ssl_http_cli.h"

namespace sv {

TSslHttpCli::TSslHttpCli()
{
    // The base constructor made a plain socket (no virtual dispatch there): replace it.
    FCtrlSocket = MakeSocket();
    WireSocket();
    FOwnContext = std::make_unique<TSslContext>();
    FSslContext = FOwnContext.get();
    SslSocket()->SslContext = FSslContext;
}

TSslHttpCli::~TSslHttpCli()
{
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
    FSslContext = context ? context : FOwnContext.get();
    SslSocket()->SslContext = FSslContext;
}

void TSslHttpCli::ConfigureSocket()
{
    THttpCli::ConfigureSocket();
    TSslWSocket* socket = SslSocket();
    socket->SslContext = FSslContext;
    socket->SslSniHost = FTargetHost;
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
    if (!AlpnProtocols.empty() && AlpnProtocols != FSslContext->SslAlpnProtocols) {
        FSslContext->SslAlpnProtocols = AlpnProtocols;
        if (FSslContext->IsBuilt()) FSslContext->ApplyAlpnProtocols();
    }
    // Through a proxy, TLS starts only once the tunnel is open.
    socket->SslEnable = Proxy.empty() && FProtocol == "https";
}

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
        FResponseReason.clear();
        OnSslHandshakeDone(this, err, peerCert, disconnect);
    }
    if (err != 0 || disconnect) {
        FResponseStatus = 404;
        if (FResponseReason.empty())
            FResponseReason = "SSL handshake failed - " + SslSocket()->SslHandshakeText();
        FLastErrCode = kHttpErrTls;
        FConnected = false;
        disconnect = true;
        return;
    }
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
