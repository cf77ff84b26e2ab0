// The application's HTTP client defaults and the TLS availability question.
#include "app/desktop/http_setup.h"

#include "internet/http/http_cli.h"
#include "internet/tls/net_openssl.h"
#include "internet/utils/net_utils.h"

namespace sv {

void CustomizeHttpCli(THttpCli& client)
{
    client.Agent = "Mozilla/5.0";
    client.SetRequestVer("1.1");
    client.Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8";
    client.AcceptLanguage = "fr,fr-fr;q=0.8,en-us;q=0.5,en;q=0.3";
    client.Timeout = 3;
    client.MaxRequestTime = 60;
    client.ProxyAuth = THttpAuthType::httpAuthBasic;
}

bool IsSSLAvailable()
{
    // With the 3.x libraries skipped by an earlier load, this asks for them to be tried first again.
    NetSslLoadOptions().retry3 = true;
    try {
        NetLoadLibCrypto(); // at once when a library is loaded already
    } catch (...) {
        // The recorded version below tells the outcome.
    }
    const std::uint32_t version = NetOpenSslLoadedVersion();
    return version != 0 && version != kNetOsslLoadFailed;
}

std::string DowngradeHttpsUrl(const std::string& url, bool sslAvailable)
{
    if (sslAvailable || !NetStartsTextCI(url, "https")) return url;
    return "http" + url.substr(5);
}

std::string DowngradeHttpsUrl(const std::string& url)
{
    return DowngradeHttpsUrl(url, IsSSLAvailable());
}

} // namespace sv
