#include "app/desktop/http_setup.h"

#include "app/desktop/ssl_version.h"
#include "internet/http/http_cli.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace sv
