#include "app/desktop/http_setup.h"

#include "app/desktop/ssl_version.h"
#include "internet/http/http_cli.h"
#include "internet/tls/net_openssl.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace sv {
namespace {

TEST(HttpSetup, ClientDefaults)
{
    THttpCli client;
    CustomizeHttpCli(client);
    EXPECT_EQ(client.Agent, "Mozilla/5.0");
    EXPECT_EQ(client.RequestVer(), "1.1");
    EXPECT_EQ(client.Accept, "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8");
    EXPECT_EQ(client.AcceptLanguage, "fr,fr-fr;q=0.8,en-us;q=0.5,en;q=0.3");
    EXPECT_EQ(client.Timeout, 3u);
    EXPECT_EQ(client.MaxRequestTime, 60u);
    EXPECT_EQ(client.ProxyAuth, THttpAuthType::httpAuthBasic);
    EXPECT_TRUE(client.Proxy.empty());
    EXPECT_TRUE(client.ProxyUsername.empty());
}

TEST(HttpSetup, DowngradeOnlyWithoutTls)
{
    EXPECT_EQ(DowngradeHttpsUrl("HTTPS://example.com/v", false), "http://example.com/v");
    EXPECT_EQ(DowngradeHttpsUrl("https://example.com/v", true), "https://example.com/v");
    EXPECT_EQ(DowngradeHttpsUrl("http://example.com/v", false), "http://example.com/v");
    EXPECT_EQ(IsSSLAvailable(), GetSSLVersionText() != "Not Available");
    if (IsSSLAvailable()) {
        EXPECT_EQ(DowngradeHttpsUrl("https://x/"), "https://x/");
    }
}

// The check is the run-time binding's own loader with its load options: a library folder
// without OpenSSL means no TLS even on a system that has it, and a loader told to skip the 3.x
// libraries is told to try them first again.
TEST(HttpSetup, TlsCheckAsksTheBindingsLoader)
{
    TNetSslLoadOptions& options = NetSslLoadOptions();
    const TNetSslLoadOptions saved = options;
    NetSslUnitEnd(); // nothing loaded yet
    test::TempDir empty;
    options.libFolder = empty.path().string() + "/";
    EXPECT_FALSE(IsSSLAvailable());
    EXPECT_EQ(NetOpenSslLoadedVersion(), kNetOsslLoadFailed);
    EXPECT_EQ(GetSSLVersionText(), "Not Available");
    EXPECT_EQ(DowngradeHttpsUrl("HTTPS://example.com/v"), "http://example.com/v");

    options = saved;
    NetSslUnitEnd();
    void* crypto = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (crypto != nullptr) {
        ::dlclose(crypto);
        options.skip3 = true;
        EXPECT_TRUE(IsSSLAvailable());
        EXPECT_FALSE(options.skip3);
        EXPECT_FALSE(options.retry3);
        EXPECT_GE(NetOpenSslLoadedVersion(), 0x30000000u);
        EXPECT_NE(NetLibCryptoFileName().find("libcrypto.so.3"), std::string::npos) << NetLibCryptoFileName();
        EXPECT_EQ(GetSSLVersionText(), NetOpenSslVersionText());
        EXPECT_EQ(DowngradeHttpsUrl("https://x/"), "https://x/");
    }
    options = saved;
    NetSslUnitEnd();
}

} // namespace
} // namespace sv
