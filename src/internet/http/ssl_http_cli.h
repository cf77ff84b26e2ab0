// TSslHttpCli: the HTTP client over a TLS socket, for "https" addresses (directly, or inside a
// proxy's CONNECT tunnel). It owns a default TLS context (verifying peers against the system
// store) unless the caller gives one of its own.
#pragma once

#include "internet/http/http_cli.h"
#include "internet/tls/ssl_wsocket.h"

#include <memory>
#include <string>
#include <vector>

namespace sv {

using THttpSslHandshakeDone =
    std::function<void(THttpCli* Sender, std::uint16_t ErrCode, TX509Base* PeerCert, bool& Disconnect)>;
using THttpSslVerifyPeer = std::function<void(THttpCli* Sender, int& Ok, TX509Base* Cert)>;
using THttpSslCliGetSession =
    std::function<void(THttpCli* Sender, SSL_SESSION*& SslSession, bool& FreeSession)>;
using THttpSslCliNewSession =
    std::function<void(THttpCli* Sender, SSL_SESSION* SslSession, bool WasReused, bool& IncRefCount)>;
using THttpSslCliCertRequest = std::function<void(THttpCli* Sender, TX509Base*& Cert)>;

class TSslHttpCli : public THttpCli
{
public:
    TSslHttpCli();
    ~TSslHttpCli() override;

    TSslContext* SslContext() const { return FSslContext; }
    void SetSslContext(TSslContext* context); // nullptr: back to the own default context
    // Offered to the server through the context when not empty (the context's own list otherwise).
    std::vector<std::string> AlpnProtocols;
    std::vector<std::string> SslAcceptableHosts; // handed to the socket, for the owner's handlers
    // The protocols that actually went out in the last handshake, and the one the server chose.
    const std::vector<std::string>& AlpnProtocolsSent() const { return SslSocket()->SslAlpnOffered(); }
    const std::string& AlpnProtocolSelected() const { return SslSocket()->SslAlpnProto(); }

    THttpSslHandshakeDone OnSslHandshakeDone;
    THttpSslVerifyPeer OnSslVerifyPeer;
    THttpSslCliGetSession OnSslCliGetSession;
    THttpSslCliNewSession OnSslCliNewSession;
    THttpSslCliCertRequest OnSslCliCertRequest;

    TSslWSocket* SslSocket() const { return static_cast<TSslWSocket*>(FCtrlSocket.get()); }

protected:
    std::unique_ptr<TWSocket> MakeSocket() override;
    void ConfigureSocket() override;
    void StartTunnelHandshake() override;
    void OnTlsHandshakeDone(std::uint16_t err, TX509Base* peerCert, bool& disconnect);

private:
    std::unique_ptr<TSslContext> FOwnContext;
    TSslContext* FSslContext = nullptr;
};

// A few words saying what an OnRequestDone error code of the client means, for log lines
// beside the code: "time-out", "certificate host mismatch", "Connection refused" ... A TLS
// failure is named by the certificate check's result when the client is a TSslHttpCli.
std::string HttpRequestErrorText(const THttpCli& client, int errorCode);

} // namespace sv
