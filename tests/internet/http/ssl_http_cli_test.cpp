// The HTTPS client against python's TLS server, directly and through a CONNECT proxy.
#include "internet/http/ssl_http_cli.h"

#include "components/core/memory_stream.h"
#include "support/loopback_server.h"
#include "support/openssl_server.h"
#include "support/scripted_server.h"
#include "support/stream_text.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "support/tools.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

using test::pumpUntil;

using test::StreamText;

class SslHttpCliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir / "pki");
        fx = test::makeTlsFixtures(dir / "pki");
        ASSERT_TRUE(fx.ok);
        std::filesystem::create_directories(dir / "srv");
        server = std::make_unique<test::ScriptedServer>(
            test::kCannedHttpScript,
            std::vector<std::string>{(dir / "srv").string(), fx.serverCert.string(), fx.serverKey.string()});
        ASSERT_TRUE(server->ok());
        ctx.SslCAFile = fx.caCert.string();
        cli.SetSslContext(&ctx);
        cli.ReceiveStream = &body;
        cli.Accept.clear();
        cli.Agent = "UA";
        cli.SetRequestVer("1.1");
    }
    void reply(int n, const std::string& bytes, const std::string& mode = "close")
    {
        dir.write("srv/reply" + std::to_string(n) + ".mode", mode);
        dir.write("srv/reply" + std::to_string(n) + ".bin", bytes);
    }
    std::string request(int n) const
    {
        const auto p = dir / "srv" / ("req" + std::to_string(n) + ".bin");
        pumpUntil([&] { return std::filesystem::exists(p); }, 40);
        return std::filesystem::exists(p) ? test::readFile(p) : std::string("<none>");
    }

    test::TempDir dir;
    test::TlsFixtures fx;
    std::unique_ptr<test::ScriptedServer> server;
    TSslContext ctx;
    TSslHttpCli cli;
    TMemoryStream body;
};

TEST_F(SslHttpCliTest, DirectGetOverTls)
{
    reply(0, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecret");
    cli.URL = "https://localhost:" + server->portText() + "/s?q=1";
    cli.Get();
    EXPECT_EQ(request(0),
              "GET /s?q=1 HTTP/1.1\r\nUser-Agent: UA\r\nHost: localhost:" + server->portText() + "\r\n\r\n");
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(StreamText(body), "secret");
}

TEST_F(SslHttpCliTest, AnUntrustedServerEndsWithCode7)
{
    TSslContext other;
    other.SslCAFile = fx.otherCaCert.string();
    cli.SetSslContext(&other);
    reply(0, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    cli.URL = "https://localhost:" + server->portText() + "/";
    cli.ResponseNoException = true;
    cli.Get();
    EXPECT_EQ(cli.LastErrCode(), kHttpErrTls);
    EXPECT_EQ(cli.StatusCode(), 404);
    EXPECT_EQ(cli.ResponseReason().rfind("SSL handshake failed - ", 0), 0u) << cli.ResponseReason();
    EXPECT_EQ(request(0), "<none>"); // nothing of the request reached the untrusted peer
}

// Against s_server's status page: the ALPN offer, resumed sessions and a client certificate
// handed over through the client's events.
TEST_F(SslHttpCliTest, AlpnSessionsAndClientCertificateAgainstOpenSsl)
{
    SV_REQUIRE_TOOLS("openssl");
    test::OpenSslServer peer(fx.dir, fx.serverCert, fx.serverKey, "-www",
                             {"-alpn", "http/1.1", "-Verify", "1", "-CAfile", fx.caCert.string()});
    ASSERT_TRUE(peer.ok());
    TX509Base own;
    std::string errors;
    own.ReadFromText(test::readFile(fx.clientCert) + test::readFile(fx.clientKey), 2, errors);
    ASSERT_TRUE(own.HasKey()) << errors;
    int certRequests = 0;
    cli.OnSslCliCertRequest = [&](THttpCli*, TX509Base*& cert) {
        ++certRequests;
        cert = &own;
    };
    SSL_SESSION* kept = nullptr;
    cli.OnSslCliNewSession = [&](THttpCli*, SSL_SESSION* s, bool, bool& incRef) {
        if (kept) return;
        kept = s;
        incRef = true;
    };
    cli.OnSslCliGetSession = [&](THttpCli*, SSL_SESSION*& s, bool& freeSession) {
        s = kept;
        freeSession = true;
        kept = nullptr;
    };
    cli.AlpnProtocols = {"h2", "http/1.1"};
    cli.SslAcceptableHosts = {"localhost"};
    cli.URL = "https://localhost:" + peer.port + "/";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        body.Clear();
        try {
            cli.Get();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << " " << cli.ResponseReason() << " [" << StreamText(body) << "] "
                          << cli.SslSocket()->SslHandshakeText();
        }
        EXPECT_EQ(cli.StatusCode(), 200);
        const std::string page = StreamText(body);
        EXPECT_NE(page.find(round == 0 ? "New, TLSv1.3" : "Reused, TLSv1.3"), std::string::npos) << page;
        EXPECT_NE(page.find("Sonovault Client"), std::string::npos) << page;
        EXPECT_EQ(cli.AlpnProtocolsSent(), (std::vector<std::string>{"h2", "http/1.1"}));
        EXPECT_EQ(cli.AlpnProtocolSelected(), "http/1.1");
        EXPECT_EQ(cli.SslSocket()->SslAcceptableHosts, cli.SslAcceptableHosts);
    }
    // A resumed session needs no certificate again.
    EXPECT_EQ(certRequests, 1);
    if (kept) NetSsl().SSL_SESSION_free(kept);
}

TEST_F(SslHttpCliTest, ThroughAConnectProxy)
{
    test::TempDir proxyDir;
    test::ScriptedServer proxy(test::kConnectProxyScript, {proxyDir.path().string()});
    ASSERT_TRUE(proxy.ok());
    reply(0, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nvia", "keep");
    cli.URL = "https://localhost:" + server->portText() + "/t";
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = proxy.portText();
    cli.Get();
    EXPECT_EQ(test::readFile(proxyDir / "connect0.bin"),
              "CONNECT localhost:" + server->portText() + " HTTP/1.1\r\nUser-Agent: UA\r\nHost: localhost:" +
                  server->portText() + "\r\nProxy-Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(request(0), "GET /t HTTP/1.1\r\nUser-Agent: UA\r\nHost: localhost:" + server->portText() +
                              "\r\nProxy-Connection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(StreamText(body), "via");
}

// A proxy's own reply to CONNECT never stands in for the https document: a 2xx opens the tunnel
// for TLS and nothing else, any other status ends the request with that status.
TEST_F(SslHttpCliTest, TheProxysConnectReplyIsNeverTheDocument)
{
    struct Case
    {
        std::string reply;
        int status;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n99.0.0.0", 404},
        {"HTTP/1.1 200 Connection established\r\n\r\n99.0.0.0", 404},
        {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", 502},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        test::TempDir proxyDir;
        proxyDir.write("reply0.mode", "close");
        proxyDir.write("reply0.bin", c.reply);
        test::ScriptedServer proxy(test::kCannedHttpScript, {proxyDir.path().string()});
        ASSERT_TRUE(proxy.ok());
        TSslHttpCli one;
        one.SetSslContext(&ctx);
        TMemoryStream doc;
        one.ReceiveStream = &doc;
        one.Agent = "UA";
        one.ResponseNoException = true;
        one.URL = "https://localhost:" + server->portText() + "/version";
        one.Proxy = "127.0.0.1";
        one.ProxyPort = proxy.portText();
        one.Get();
        EXPECT_EQ(one.StatusCode(), c.status) << one.ResponseReason();
        if (c.status == 404) {
            EXPECT_EQ(one.LastErrCode(), kHttpErrTls);
        }
        EXPECT_EQ(StreamText(doc).find("99.0.0.0"), std::string::npos);
        EXPECT_EQ(test::readFile(proxyDir / "req0.bin").rfind("CONNECT localhost:", 0), 0u);
    }
}

} // namespace
} // namespace sv
