// The HTTPS client against python's TLS server, directly and through a CONNECT proxy.
#include "internet/http/ssl_http_cli.h"

#include "components/core/memory_stream.h"
#include "internet/http/answer_before_body.h"
#include "support/canned_folder.h"
#include "support/loopback_server.h"
#include "support/openssl_server.h"
#include "support/scripted_server.h"
#include "support/stream_text.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "support/tools.h"

#include "internet/socket/net_socket_errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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
        server = std::make_unique<test::ScriptedServer>(
            test::kCannedHttpScript,
            std::vector<std::string>{canned.path().string(), fx.serverCert.string(), fx.serverKey.string()});
        ASSERT_TRUE(server->ok());
        ctx.SetSslCAFile(fx.caCert.string());
        cli.SetSslContext(&ctx);
        cli.ReceiveStream = &body;
        cli.Accept.clear();
        cli.Agent = "UA";
        cli.SetRequestVer("1.1");
    }
    void reply(int n, const std::string& bytes, const std::string& mode = "close")
    {
        canned.reply(n, bytes, mode);
    }
    // A client of a test's own, set up as the fixture's.
    void prepare(TSslHttpCli& one, TMemoryStream& doc)
    {
        one.SetSslContext(&ctx);
        one.ReceiveStream = &doc;
        one.SetRequestVer("1.1");
        one.Agent = "UA";
        one.Accept.clear();
    }
    std::string request(int n) const
    {
        pumpUntil([&] { return canned.hasRequest(n); }, 40);
        return canned.request(n);
    }
    // A server of test::kAnswerBeforeBodyScript over TLS, keeping its connections in folder.
    std::unique_ptr<test::ScriptedServer> answerBeforeBodyServer(const std::filesystem::path& folder) const
    {
        std::filesystem::create_directories(folder);
        return std::make_unique<test::ScriptedServer>(
            test::kAnswerBeforeBodyScript,
            std::vector<std::string>{folder.string(), fx.serverCert.string(), fx.serverKey.string()});
    }
    // The lines a client set up as the fixture's writes between a POST's request line and its
    // Content-Length, to server.
    static std::string postHeaders(const test::ScriptedServer& server)
    {
        return std::string("Content-Type: application/x-www-form-urlencoded\r\n") + "User-Agent: UA\r\n" +
               "Host: localhost:" + server.portText() + "\r\n";
    }

    test::TempDir dir;
    test::CannedFolder canned{dir / "srv"};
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
    other.SetSslCAFile(fx.otherCaCert.string());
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
    // The tunnel leads to the origin: the proxy's field goes only on the CONNECT.
    EXPECT_EQ(request(0),
              "GET /t HTTP/1.1\r\nUser-Agent: UA\r\nHost: localhost:" + server->portText() + "\r\n\r\n");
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
        const test::CannedFolder proxyCanned(proxyDir.path());
        proxyCanned.reply(0, c.reply);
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
        EXPECT_EQ(proxyCanned.request(0).rfind("CONNECT localhost:", 0), 0u);
    }
}

// A proxy may send interim answers before its final answer to CONNECT, as any server may before
// any answer: they are passed over within the bounds of any answer's header, and the final
// answer opens the tunnel or refuses it.
TEST_F(SslHttpCliTest, InterimAnswersToConnectArePassedOver)
{
    std::string many;
    for (int i = 0; i < kHttpMaxInterimAnswers; ++i)
        many += "HTTP/1.1 102 Processing\r\n\r\n";
    const std::string opened = "HTTP/1.1 200 Connection established\r\n\r\n";
    // A 100 whose short fields come to 80 KB: more than any answer to CONNECT may bring, as the
    // tunnel socket reads the same answers.
    std::string continueOf80KB = "HTTP/1.1 100 Continue\r\n";
    for (int i = 0; continueOf80KB.size() < 80 * 1024; ++i)
        continueOf80KB += "X-Field-" + std::to_string(i) + ": " + std::string(30, 'v') + "\r\n";
    continueOf80KB += "\r\n";
    const struct
    {
        const char* name;
        std::string answer;
        int error;
    } cases[] = {
        {"100, then 200", "HTTP/1.1 100 Continue\r\n\r\n" + opened, 0},
        {"100, a pause, then 200", "HTTP/1.1 100 Continue\r\n\r\n<pause>" + opened, 0},
        {"102 and 103 with fields of their own, then 200",
         "HTTP/1.1 102 Processing\r\nContent-Length: 5\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: "
         "</s>\r\n\r\n" +
             opened,
         0},
        {"as many as a request may meet", many + opened, 0},
        {"one more", many + "HTTP/1.1 102 Processing\r\n\r\n" + opened, kHttpErrTooLarge},
        {"a 100 with 80 KB of fields", continueOf80KB + opened, kHttpErrTooLarge},
        {"100, then a refusal",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
         kHttpErrTunnel + 403},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir proxyDir;
        test::writeFile(proxyDir / "answer.bin", c.answer);
        test::ScriptedServer proxy(test::kConnectProxyScript, {proxyDir.path().string()});
        ASSERT_TRUE(proxy.ok());
        reply(n, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nvia", "keep");
        TSslHttpCli one;
        TMemoryStream doc;
        prepare(one, doc);
        one.Timeout = 5; // read as the proxy's document, the 200 waits for a close that never comes
        one.ResponseNoException = true;
        one.URL = "https://localhost:" + server->portText() + "/t";
        one.Proxy = "127.0.0.1";
        one.ProxyPort = proxy.portText();
        one.Get();
        EXPECT_EQ(one.LastErrCode(), c.error) << one.ResponseReason();
        if (c.error == 0) {
            EXPECT_EQ(one.StatusCode(), 200);
            EXPECT_EQ(StreamText(doc), "via");
            EXPECT_EQ(request(n).rfind("GET /t HTTP/1.1\r\n", 0), 0u);
            ++n; // a refused tunnel carries no request: its reply answers the next case's
        } else {
            EXPECT_EQ(StreamText(doc), "");
        }
        EXPECT_EQ(test::readFile(proxyDir / "connect0.bin").rfind("CONNECT localhost:", 0), 0u);
    }
}

// A proxy's refusal of the tunnel ends the https request with 21000 + the proxy's status, and
// nothing of its answer is taken: no relocation (to plain http, or around again to another
// CONNECT), no body, no cookie.
TEST_F(SslHttpCliTest, AProxysRefusalOfTheTunnelEndsTheRequest)
{
    struct Case
    {
        const char* name;
        int status;
        std::string head; // the proxy's answer, up to its body "forged"
    };
    const Case cases[] = {
        {"to plain http", 302, "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{proxy}/forged\r\n"},
        {"to https", 302, "HTTP/1.1 302 Found\r\nLocation: https://localhost:{proxy}/forged\r\n"},
        {"no credentials", 407, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n"},
        {"forbidden", 403, "HTTP/1.1 403 Forbidden\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir proxyDir;
        const test::CannedFolder proxyCanned(proxyDir.path());
        test::ScriptedServer proxy(test::kCannedHttpScript, {proxyDir.path().string()});
        ASSERT_TRUE(proxy.ok());
        std::string head = c.head;
        if (const auto at = head.find("{proxy}"); at != std::string::npos) head.replace(at, 7, proxy.portText());
        const std::string answer = head + "Set-Cookie: s=1\r\nContent-Length: 6\r\n\r\nforged";
        // Whatever the client might send next is answered the way a forger would: the refusal
        // again, and a forged document at the plain-http address.
        auto answerAll = [&](const std::string& second) {
            for (int n = 0; n < 8; ++n)
                proxyCanned.reply(n, n == 1 ? second : answer, "keep");
        };
        answerAll(std::string(c.name) == "to plain http"
                      ? "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged"
                      : answer);
        TSslHttpCli one;
        one.SetSslContext(&ctx);
        TMemoryStream doc;
        one.ReceiveStream = &doc;
        one.SetRequestVer("1.1");
        one.ResponseNoException = true;
        int cookies = 0;
        one.OnCookie = [&](THttpCli*, const std::string&, bool&) { ++cookies; };
        one.URL = "https://localhost:" + server->portText() + "/cover.jpg";
        one.Proxy = "127.0.0.1";
        one.ProxyPort = proxy.portText();
        one.Get();
        EXPECT_EQ(one.LastErrCode(), kHttpErrTunnel + c.status) << one.ResponseReason();
        EXPECT_EQ(one.StatusCode(), c.status);
        EXPECT_EQ(StreamText(doc), "");
        EXPECT_EQ(cookies, 0);
        EXPECT_EQ(one.LocationChangeCurCount(), 0);
        EXPECT_EQ(proxyCanned.request(0).rfind("CONNECT localhost:", 0), 0u);
        EXPECT_FALSE(proxyCanned.hasRequest(1));
        // A synchronous caller gets the refusal as its exception.
        answerAll(answer);
        one.ResponseNoException = false;
        one.URL = "https://localhost:" + server->portText() + "/again";
        try {
            one.Get();
            ADD_FAILURE() << "no exception";
        } catch (const EHttpException& e) {
            EXPECT_EQ(e.ErrorCode, kHttpErrTunnel + c.status);
        }
    }
}

// Through a proxy a tunnel leads to the one target it was opened to: a client pointed at
// another host or port, or relocated there, opens a new tunnel and a new TLS session to it, and
// nothing meant for the new target goes to the old one.
TEST_F(SslHttpCliTest, ATunnelServesOnlyTheTargetItWasOpenedTo)
{
    for (const bool relocated : {false, true}) {
        SCOPED_TRACE(relocated ? "relocated" : "pointed");
        test::TempDir proxyDir, aDir, bDir;
        const test::CannedFolder aCanned(aDir.path()), bCanned(bDir.path());
        test::ScriptedServer proxy(test::kConnectProxyScript, {proxyDir.path().string()});
        test::ScriptedServer b(test::kCannedHttpScript,
                               {bDir.path().string(), fx.serverCert.string(), fx.serverKey.string()});
        ASSERT_TRUE(proxy.ok() && b.ok());
        const std::string bUrl = "https://localhost:" + b.portText() + "/b";
        aCanned.reply(0,
                      relocated ? "HTTP/1.1 302 Found\r\nLocation: " + bUrl + "\r\nContent-Length: 0\r\n\r\n"
                                : std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nfrom A"),
                      "keep");
        aCanned.reply(1, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nA again", "keep");
        test::ScriptedServer a(test::kCannedHttpScript,
                               {aDir.path().string(), fx.serverCert.string(), fx.serverKey.string()});
        ASSERT_TRUE(a.ok());
        bCanned.reply(0, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nfrom B", "keep");

        TSslHttpCli one;
        TMemoryStream doc;
        prepare(one, doc);
        std::vector<std::string> peers; // the subject of each certificate the handshakes saw
        one.OnSslHandshakeDone = [&](THttpCli*, std::uint16_t err, TX509Base* cert, bool&) {
            peers.push_back(err == 0 && cert ? cert->SubjectCName() : std::string("<failed>"));
        };
        one.Proxy = "127.0.0.1";
        one.ProxyPort = proxy.portText();
        one.URL = "https://localhost:" + a.portText() + "/a";
        if (!relocated) {
            one.Get();
            EXPECT_EQ(StreamText(doc), "from A");
            doc.Clear();
            one.URL = bUrl;
            one.Username = "bu";
            one.Password = "bp";
            one.ServerAuth = THttpAuthType::httpAuthBasic;
        }
        one.Get();
        EXPECT_EQ(one.StatusCode(), 200);
        EXPECT_EQ(StreamText(doc), "from B");
        EXPECT_FALSE(aCanned.hasRequest(1)) << aCanned.request(1);
        EXPECT_EQ(test::readFile(proxyDir / "connect1.bin").rfind("CONNECT localhost:" + b.portText() + " ", 0),
                  0u);
        const std::string atB = bCanned.request(0);
        EXPECT_EQ(atB.rfind("GET ", 0), 0u) << atB;
        EXPECT_NE(atB.find("/b HTTP/1.1\r\n"), std::string::npos) << atB;
        EXPECT_EQ(atB.find("Authorization: Basic YnU6YnA=") != std::string::npos, !relocated) << atB;
        EXPECT_EQ(peers, (std::vector<std::string>{"localhost", "localhost"}));
    }
}

// A body that runs until the close is whole only when the server ended TLS with its
// close_notify: an end without it (a proxy that forwards part of the stream and closes) fails
// the request. A body whose own framing says it is whole stays whole however TLS ended.
TEST_F(SslHttpCliTest, ABodyUntilTheCloseNeedsTheServersCloseNotify)
{
    const struct
    {
        const char* name;
        std::string reply;
        const char* mode;
        int error;
    } cases[] = {
        {"until the close, with close_notify", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhalf a page",
         "close", 0},
        {"until the close, cut", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhalf a page", "abort",
         kHttpErrBadBody},
        {"a length, cut after it", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhalf a page", "abort", 0},
        {"chunked, cut after it",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\nhalf a page\r\n0\r\n\r\n", "abort", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n++, c.reply, c.mode);
        body.Clear();
        cli.URL = "https://localhost:" + server->portText() + "/cover";
        cli.ResponseNoException = true;
        std::vector<int> errors;
        cli.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) { errors.push_back(e); };
        cli.GetASync();
        ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }));
        EXPECT_EQ(errors, std::vector<int>{c.error}) << cli.ResponseReason();
        EXPECT_EQ(StreamText(body), "half a page");
        // Whatever the end of the connection brings later changes nothing.
        pumpUntil([&] { return cli.CtrlSocket()->State() == TSocketState::wsClosed; }, 40);
        EXPECT_EQ(cli.LastErrCode(), c.error);
    }
}

// Through a proxy's tunnel the request line carries the path alone: a relative relocation is
// resolved against the request's own https address.
TEST_F(SslHttpCliTest, ARelativeRelocationInsideATunnelKeepsTheRequestsOrigin)
{
    const struct
    {
        const char* name;
        const char* start;
        const char* location;
        const char* path;
    } cases[] = {
        {"from the root", "/dir/start", "/landing", "/landing"},
        {"beside the page", "/dir/start", "landing", "/dir/landing"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir proxyDir;
        test::ScriptedServer proxy(test::kConnectProxyScript, {proxyDir.path().string()});
        ASSERT_TRUE(proxy.ok());
        reply(n,
              std::string("HTTP/1.1 302 Found\r\nLocation: ") + c.location + "\r\nContent-Length: 0\r\n\r\n",
              "keep");
        reply(n + 1, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "keep");
        TSslHttpCli one;
        TMemoryStream doc;
        prepare(one, doc);
        one.Proxy = "127.0.0.1";
        one.ProxyPort = proxy.portText();
        const std::string origin = "https://localhost:" + server->portText();
        one.URL = origin + c.start;
        one.Get();
        EXPECT_EQ(request(n + 1), std::string("GET ") + c.path +
                                      " HTTP/1.1\r\nUser-Agent: UA\r\nHost: localhost:" + server->portText() +
                                      "\r\n\r\n");
        EXPECT_EQ(one.Location(), origin + c.path);
        EXPECT_EQ(StreamText(doc), "ok");
        n += 2;
    }
}

// A 307 that comes while the body of a POST is still going out over TLS: what went on the old
// connection is a part of that POST and nothing else; the relocated POST goes whole on a new one.
TEST_F(SslHttpCliTest, AnAnswerBeforeTheWholeBodyWentRelocatesOnANewConnection)
{
    const auto folder = dir / "early";
    const auto early = answerBeforeBodyServer(folder);
    ASSERT_TRUE(early->ok());
    test::postAnsweredBeforeTheWholeBody(
        cli, body, folder, "https://localhost:" + early->portText() + "/start", postHeaders(*early));
}

// Any other answer that comes while the body of a POST is still going out over TLS ends the
// request and its connection: the next request goes whole on a new one.
TEST_F(SslHttpCliTest, AnAnswerBeforeTheWholeBodyWentEndsItsConnection)
{
    int n = 0;
    for (const auto& answer : test::answersThatEndTheRequest()) {
        SCOPED_TRACE(answer.name);
        const auto folder = dir / ("early" + std::to_string(n++));
        const auto early = answerBeforeBodyServer(folder);
        ASSERT_TRUE(early->ok());
        TSslHttpCli one;
        TMemoryStream doc;
        prepare(one, doc);
        test::postAgainAfterAnAnswerBeforeTheWholeBody(one, doc, folder,
                                                       "https://localhost:" + early->portText() + "/start",
                                                       postHeaders(*early), answer);
    }
}

// An international host name goes as its A-labels into the CONNECT line, Host:, the server name
// of the handshake and the certificate check.
TEST_F(SslHttpCliTest, AnInternationalHostNameGoesAsItsALabels)
{
    const auto cert = test::makeServerCertFor(fx, "idn", "DNS:xn--bcher-kva.localhost");
    ASSERT_FALSE(cert.empty());
    test::TempDir srvDir, proxyDir;
    const test::CannedFolder srvCanned(srvDir.path());
    srvCanned.reply(0, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nidn");
    test::ScriptedServer idn(test::kCannedHttpScript,
                             {srvDir.path().string(), cert.string(), fx.serverKey.string()});
    test::ScriptedServer proxy(test::kConnectProxyScript, {proxyDir.path().string()});
    ASSERT_TRUE(idn.ok() && proxy.ok());
    cli.URL = "https://b\xc3\xbc"
              "cher.localhost:" +
              idn.portText() + "/x";
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = proxy.portText();
    cli.ResponseNoException = true;
    cli.Get();
    EXPECT_EQ(cli.LastErrCode(), 0) << cli.ResponseReason();
    EXPECT_EQ(StreamText(body), "idn");
    const std::string host = "xn--bcher-kva.localhost:" + idn.portText();
    EXPECT_EQ(test::readFile(proxyDir / "connect0.bin"),
              "CONNECT " + host + " HTTP/1.1\r\nUser-Agent: UA\r\nHost: " + host +
                  "\r\nProxy-Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n");
    EXPECT_NE(srvCanned.request(0).find("\r\nHost: " + host + "\r\n"), std::string::npos);
    EXPECT_EQ(cli.SslSocket()->SslSniHost, "xn--bcher-kva.localhost");
}

// Every code a request can end with is named in words for the log line beside it.
TEST(HttpRequestErrorText, EveryCodeTheClientEndsWithHasItsWords)
{
    THttpCli plain;
    std::vector<int> codes = {0,
                              kHttpErrAborted,
                              kHttpErrBadInput,
                              kHttpErrTls,
                              kHttpErrTimeout,
                              kHttpErrNoStatus,
                              kHttpErrOutOfMemory,
                              kHttpErrException,
                              kHttpErrTooLarge,
                              kHttpErrBadBody,
                              kHttpErrBodyNotSent,
                              kHttpErrTunnel};
    for (int status = 100; status < 600; ++status)
        codes.push_back(kHttpErrTunnel + status);
    for (int socks = 20001; socks <= 20017; ++socks)
        codes.push_back(socks);
    for (const int winsock : {10053, 10054, 10060, 10061, 10065,
                              11001}) // aborted, reset, timed out, refused, unreachable, no such host
        codes.push_back(winsock);
    for (const int code : codes) {
        SCOPED_TRACE(code);
        const std::string text = HttpRequestErrorText(plain, code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("Not a"), std::string::npos) << text;
        EXPECT_NE(text, "network error");
        EXPECT_NE(text, "unknown error");
    }
    const struct
    {
        int code;
        const char* text;
    } named[] = {
        {kHttpErrBodyNotSent, "request body not sent"},
        {kHttpErrTunnel, "proxy tunnel refused, unreadable answer"},
        {kHttpErrTunnel + 302, "proxy tunnel refused, status 302 (Found)"},
        {kHttpErrTunnel + 407, "proxy tunnel refused, status 407 (Proxy Authentication Required)"},
        {20015, "SOCKS proxy: Authentication Failed"},
        {kHttpErrTls, "TLS handshake failed"},
    };
    for (const auto& n : named)
        EXPECT_EQ(HttpRequestErrorText(plain, n.code), n.text);
}

} // namespace
} // namespace sv
