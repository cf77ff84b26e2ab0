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

class TSslHttpCli : public THttpCli
{
public:
    TSslHttpCli();
    ~TSslHttpCli() override;

    TSslContext* SslContext() const { return FSslContext; }
    void SetSslContext(TSslContext* context); // nullptr: back to the own default context
    std::vector<std::string> AlpnProtocols;   // kept for callers; not negotiated here

    THttpSslHandshakeDone OnSslHandshakeDone;
    THttpSslVerifyPeer OnSslVerifyPeer;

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

} // namespace sv
