// The HTTP CONNECT tunnel layer: the exact CONNECT requests and the canned proxy answers they
// meet (a python proxy that records every request and plays its replies), then tinyproxy as a
// real proxy for plain and Basic tunnels.
#include "internet/socket/wsocket.h"
#include "internet/tls/ssl_wsocket.h"
#include "internet/utils/net_utils.h"
#include "internet/window/net_wnd_control.h"

#include "support/canned_folder.h"
#include "support/loopback_server.h"
#include "support/openssl_server.h"
#include "support/proxy_daemon.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace sv {
namespace {

using test::LoopbackServer;
using test::ProxyDaemon;
using test::pumpUntil;
using test::ScriptedServer;
using test::TempDir;

// The canned proxy: request N (over all connections) is answered with the reply given for it,
// which keeps the connection unless it says otherwise; a request without a reply is answered by
// a close.
class CannedProxy
{
public:
    CannedProxy() : server_(test::kCannedHttpScript, {canned_.path().string()}) {}

    bool ok() const { return server_.ok(); }
    std::string portText() const { return server_.portText(); }
    void reply(int n, const std::string& bytes, const std::string& mode = "keep") const
    {
        canned_.reply(n, bytes, mode);
    }
    std::string request(int n) const { return canned_.request(n); }
    bool hasRequest(int n) const { return canned_.hasRequest(n); }

private:
    TempDir dir_;
    test::CannedFolder canned_{dir_.path()};
    ScriptedServer server_;
};

// Collects what a tunnelled client socket reports.
struct TunnelClient
{
    TWSocket socket;
    std::vector<std::string> events;
    std::string received;
    int connectedError = -1;
    int tunnelError = -1;
    THttpTunnelServerAuthTypes offered = 0;
    std::string tunnelErrorText;
    int closedCount = 0;

    TunnelClient()
    {
        socket.OnHttpTunnelConnected = [this](TCustomWSocket*, std::uint16_t e) {
            events.push_back("proxy connected " + std::to_string(e));
        };
        socket.OnHttpTunnelError = [this](TCustomWSocket*, std::uint16_t e, THttpTunnelServerAuthTypes types,
                                          const std::string& msg) {
            tunnelError = e;
            offered = types;
            tunnelErrorText = msg;
            events.push_back("tunnel error " + std::to_string(e));
        };
        socket.OnSessionConnected = [this](TCustomWSocket*, std::uint16_t e) {
            connectedError = e;
            events.push_back("connected " + std::to_string(e));
        };
        socket.OnDataAvailable = [this](TCustomWSocket* s, std::uint16_t) {
            char buf[65536];
            const int n = s->Receive(buf, sizeof(buf));
            if (n > 0) received.append(buf, static_cast<std::size_t>(n));
        };
        socket.OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) {
            ++closedCount;
            events.push_back("closed " + std::to_string(e));
        };
    }

    void connect(const std::string& proxyPort, const std::string& addr, const std::string& port)
    {
        socket.SetHttpTunnelServer("127.0.0.1");
        socket.SetHttpTunnelPort(proxyPort);
        socket.SetAddr(addr);
        socket.SetPort(port);
        socket.Connect();
    }
    bool waitConnected()
    {
        return pumpUntil([&] { return connectedError >= 0; });
    }
};

const std::string kPlainConnect = "CONNECT 127.0.0.1:4321 HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n"
                                  "Proxy-Connection: Keep-Alive\r\n\r\n";

// Every message id a socket takes goes back when it is destroyed, the tunnel layer's own
// included: a thread that makes and drops sockets keeps no window for ids nobody holds.
TEST(HttpTunnelWSocket, DestroyedSocketsGiveBackEveryMessageId)
{
    const int before = NetWndLiveWindowCount();
    // More sockets than one window serves, so that an id kept by each would hold a window.
    for (int i = 0; i < 150; ++i) {
        TWSocket socket;
        socket.Handle();
    }
    EXPECT_EQ(NetWndLiveWindowCount(), before);
}

TEST(HttpTunnelWSocket, PlainConnectAndBytesAfterTheAnswerComeFirst)
{
    CannedProxy proxy;
    ASSERT_TRUE(proxy.ok());
    proxy.reply(0, "HTTP/1.1 200 Connection established\r\nProxy-agent: canned\r\n\r\nHELLO");
    TunnelClient c;
    c.connect(proxy.portText(), "127.0.0.1", "4321");
    ASSERT_TRUE(c.waitConnected());
    EXPECT_EQ(c.connectedError, 0);
    EXPECT_EQ(proxy.request(0), kPlainConnect);
    ASSERT_TRUE(pumpUntil([&] { return c.received.size() >= 5; }));
    EXPECT_EQ(c.received, "HELLO");
    EXPECT_FALSE(c.socket.HttpTunnelNegotiating());
    const std::vector<std::string> expected = {"proxy connected 0", "connected 0"};
    EXPECT_EQ(c.events, expected);
    // From here the socket carries the application's bytes unchanged.
    c.socket.SendStr("ping\r\n\r\n");
    ASSERT_TRUE(pumpUntil([&] { return proxy.hasRequest(1); }));
    EXPECT_EQ(proxy.request(1), "ping\r\n\r\n");
}

// The 200, the first bytes and the close in one go: the bytes still reach the application, before
// it hears of the close.
TEST(HttpTunnelWSocket, BytesAfterTheAnswerSurviveAnImmediateClose)
{
    CannedProxy proxy;
    ASSERT_TRUE(proxy.ok());
    proxy.reply(0, "HTTP/1.1 200 Connection established\r\n\r\nBYE", "close");
    TunnelClient c;
    std::string atClose;
    c.socket.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) { atClose = c.received; };
    c.connect(proxy.portText(), "127.0.0.1", "4321");
    ASSERT_TRUE(
        pumpUntil([&] { return c.socket.State() == TSocketState::wsClosed && c.connectedError >= 0; }));
    EXPECT_EQ(c.connectedError, 0);
    EXPECT_EQ(atClose, "BYE");
}

// A 2xx answer to CONNECT has no body: whatever its headers announce, the bytes behind its blank
// line are the tunnel's first.
TEST(HttpTunnelWSocket, HeadersOfThe200AnnounceNoBody)
{
    const std::string headers[] = {
        "Content-Length: 5\r\n",
        "Content-Length: 0\r\n",
        "Transfer-Encoding: chunked\r\n",
    };
    for (const std::string& header : headers) {
        SCOPED_TRACE(header);
        CannedProxy proxy;
        ASSERT_TRUE(proxy.ok());
        proxy.reply(0, "HTTP/1.1 200 Connection established\r\n" + header + "\r\nHELLO");
        TunnelClient c;
        c.connect(proxy.portText(), "127.0.0.1", "4321");
        ASSERT_TRUE(c.waitConnected());
        EXPECT_EQ(c.connectedError, 0);
        ASSERT_TRUE(pumpUntil([&] { return c.received.size() >= 5; }));
        EXPECT_EQ(c.received, "HELLO");
    }
}

// The layers above the tunnel (line mode, time-outs) must treat the proxy's answer as part of
// connecting: the application's first line is the first line behind the 200.
TEST(HttpTunnelWSocket, LineModeStartsBehindTheProxysAnswer)
{
    CannedProxy proxy;
    ASSERT_TRUE(proxy.ok());
    proxy.reply(0, "HTTP/1.1 200 Connection established\r\n\r\nline one\r\nline two\r\n");
    TunnelClient c;
    std::vector<std::string> lines;
    c.socket.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
        char buf[256];
        const int n = s->Receive(buf, sizeof(buf));
        if (n > 0) lines.emplace_back(buf, static_cast<std::size_t>(n));
    };
    c.socket.SetLineSplit(true);
    c.connect(proxy.portText(), "127.0.0.1", "4321");
    ASSERT_TRUE(c.waitConnected());
    EXPECT_EQ(c.connectedError, 0);
    ASSERT_TRUE(pumpUntil([&] { return lines.size() >= 2; }));
    const std::vector<std::string> expected = {"line one\r\n", "line two\r\n"};
    EXPECT_EQ(lines, expected);
}

TEST(HttpTunnelWSocket, ConnectTimeoutCoversAProxyThatNeverAnswersTheConnect)
{
    LoopbackServer proxy("sink"); // accepts and reads, never answers
    ASSERT_TRUE(proxy.ok());
    TunnelClient c;
    std::vector<int> reasons;
    c.socket.OnTimeout = [&](TCustomWSocket*, int reason) { reasons.push_back(reason); };
    c.socket.ConnectTimeout = 300;
    c.socket.TimeoutSampling = 100;
    c.connect(proxy.portText(), "127.0.0.1", "4321");
    ASSERT_TRUE(pumpUntil([&] { return !reasons.empty(); }, 100));
    EXPECT_EQ(reasons, std::vector<int>{kTimeoutReasonConnect});
    EXPECT_EQ(c.connectedError, -1);
    EXPECT_TRUE(c.socket.HttpTunnelNegotiating());
    c.socket.Abort();
}

TEST(HttpTunnelWSocket, IPv6TargetIsBracketed)
{
    CannedProxy proxy;
    ASSERT_TRUE(proxy.ok());
    proxy.reply(0, "HTTP/1.1 200 OK\r\n\r\n");
    TunnelClient c;
    c.connect(proxy.portText(), "::1", "443");
    ASSERT_TRUE(c.waitConnected());
    EXPECT_EQ(c.connectedError, 0);
    EXPECT_EQ(proxy.request(0).rfind("CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n", 0), 0u);
}

// Every host holding a ":" is bracketed, by the HTTP client's rule: an IPv4-mapped literal with
// its dotted tail too, or the proxy would read its last group as the port.
TEST(HttpTunnelWSocket, EveryIPv6TargetIsBracketedAsTheClientBracketsIt)
{
    for (const std::string target : {"::ffff:127.0.0.1", "::1", "fe80::1:2"}) {
        SCOPED_TRACE(target);
        CannedProxy proxy;
        ASSERT_TRUE(proxy.ok());
        proxy.reply(0, "HTTP/1.1 200 OK\r\n\r\n");
        TunnelClient c;
        c.connect(proxy.portText(), target, "48950");
        ASSERT_TRUE(c.waitConnected());
        EXPECT_EQ(c.connectedError, 0) << c.tunnelErrorText;
        const std::string bracketed = "[" + target + "]:48950";
        EXPECT_EQ(proxy.request(0), "CONNECT " + bracketed + " HTTP/1.1\r\nHost: " + bracketed +
                                        "\r\nProxy-Connection: Keep-Alive\r\n\r\n");
    }
}

// A proxy that keeps the connection: the challenge's body (by length or in chunks) is skipped
// and the Basic CONNECT goes on the same connection.
TEST(HttpTunnelWSocket, BasicOnAKeptConnectionSkipsTheBody)
{
    const std::string bodies[] = {
        "Content-Length: 11\r\n\r\nhello world",
        "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        CannedProxy proxy;
        ASSERT_TRUE(proxy.ok());
        proxy.reply(
            0,
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"r\"\r\n" + body);
        proxy.reply(1, "HTTP/1.1 200 OK\r\n\r\nAPP");
        TunnelClient c;
        c.socket.SetHttpTunnelUsercode("alice");
        c.socket.SetHttpTunnelPassword("s3cret");
        c.connect(proxy.portText(), "127.0.0.1", "4321");
        ASSERT_TRUE(c.waitConnected());
        EXPECT_EQ(c.connectedError, 0);
        EXPECT_NE(proxy.request(1).find("Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"),
                  std::string::npos);
        ASSERT_TRUE(pumpUntil([&] { return c.received.size() >= 3; }));
        EXPECT_EQ(c.received, "APP");
        const std::vector<std::string> expected = {"proxy connected 0", "connected 0"};
        EXPECT_EQ(c.events, expected);
    }
}

// A proxy that closes after its 407, saying so or not: the answer goes on a new connection (where
// the proxy kept the connection, the answer it was sent there goes again); the application sees
// one connect and no close, and the credentials never enter the tunnel.
TEST(HttpTunnelWSocket, AnswerGoesOnANewConnectionToAClosingProxy)
{
    struct Case
    {
        const char* name;
        std::string challenge; // the 407's headers and body
        std::string answer;    // the header line the CONNECT on the new connection begins with
    };
    const Case cases[] = {
        {"announced, basic",
         "Proxy-Authenticate: Basic realm=\"canned\"\r\nProxy-Connection: close\r\nContent-Length: "
         "5\r\n\r\nnope!",
         "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"},
        {"silent, basic", "Proxy-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n",
         "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"},
        {"silent, digest",
         "Proxy-Authenticate: Digest realm=\"r\", nonce=\"5ccc069c403ebaf9f0171e9517f40e41\", "
         "qop=\"auth\"\r\n"
         "Content-Length: 0\r\n\r\n",
         "Proxy-Authorization: Digest username=\"alice\", realm=\"r\""},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        CannedProxy proxy;
        ASSERT_TRUE(proxy.ok());
        proxy.reply(0, "HTTP/1.1 407 Proxy Authentication Required\r\n" + tc.challenge, "close");
        proxy.reply(1, "HTTP/1.1 200 OK\r\n\r\nAPP");
        TunnelClient c;
        c.socket.SetHttpTunnelUsercode("alice");
        c.socket.SetHttpTunnelPassword("s3cret");
        c.connect(proxy.portText(), "127.0.0.1", "4321");
        ASSERT_TRUE(c.waitConnected());
        EXPECT_EQ(c.connectedError, 0) << c.tunnelErrorText;
        EXPECT_EQ(proxy.request(0), kPlainConnect);
        const std::string request = proxy.request(1);
        EXPECT_EQ(request.rfind("CONNECT 127.0.0.1:4321 HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n" + tc.answer, 0),
                  0u)
            << request;
        EXPECT_EQ(request.find("\r\n\r\n"), request.size() - 4) << request;
        ASSERT_TRUE(pumpUntil([&] { return c.received.size() >= 3; }));
        EXPECT_EQ(c.received, "APP");
        const std::vector<std::string> expected = {"proxy connected 0", "proxy connected 0", "connected 0"};
        EXPECT_EQ(c.events, expected);
        EXPECT_EQ(c.closedCount, 0);
        c.socket.SendStr("data\r\n\r\n");
        ASSERT_TRUE(pumpUntil([&] { return proxy.hasRequest(2); }));
        EXPECT_EQ(proxy.request(2), "data\r\n\r\n");
    }
}

// A proxy's Connection and Proxy-Connection fields are read token by token, every field of them,
// as the HTTP client reads them: a "close" anywhere ends the connection whatever else they say,
// so the answer to the 407 goes on a new one and never behind the proxy's announced end.
TEST(HttpTunnelWSocket, AProxysCloseCountsInAnyListItIsIn)
{
    const std::string fields[] = {
        "Proxy-Connection: keep-alive, close\r\n",
        "Connection: close, keep-alive\r\n",
        "Connection: close\r\nProxy-Connection: keep-alive\r\n",
    };
    for (const std::string& field : fields) {
        SCOPED_TRACE(field);
        TempDir dir;
        // Connection N answers its first request and ends when the next one's head comes on it.
        ScriptedServer proxy(test::kOneAnswerPerConnectionScript, {dir.path().string()});
        ASSERT_TRUE(proxy.ok());
        test::writeFile(dir.path() / "reply0.bin", "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                                   "Proxy-Authenticate: Basic realm=\"r\"\r\n" +
                                                       field + "Content-Length: 5\r\n\r\nnope!");
        test::writeFile(dir.path() / "reply1.bin", "HTTP/1.1 200 OK\r\n\r\nAPP");
        TunnelClient c;
        c.socket.SetHttpTunnelUsercode("alice");
        c.socket.SetHttpTunnelPassword("s3cret");
        c.connect(proxy.portText(), "127.0.0.1", "4321");
        ASSERT_TRUE(c.waitConnected());
        EXPECT_EQ(c.connectedError, 0) << c.tunnelErrorText;
        ASSERT_TRUE(pumpUntil([&] { return c.received.size() >= 3; }));
        EXPECT_EQ(c.received, "APP");
        EXPECT_EQ(test::readFile(dir.path() / "conn0.bin"), kPlainConnect);
        const std::string answer = test::readFile(dir.path() / "conn1.bin");
        EXPECT_EQ(answer.rfind("CONNECT 127.0.0.1:4321 HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n"
                               "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n",
                               0),
                  0u)
            << answer;
    }
}

// Once only: a proxy that closes again before answering the answer ends the attempt.
TEST(HttpTunnelWSocket, AnswerGoesAgainOnlyOnce)
{
    CannedProxy proxy;
    ASSERT_TRUE(proxy.ok());
    proxy.reply(0,
                "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"r\"\r\n"
                "Content-Length: 0\r\n\r\n",
                "close");
    TunnelClient c;
    c.socket.SetHttpTunnelUsercode("alice");
    c.socket.SetHttpTunnelPassword("s3cret");
    c.connect(proxy.portText(), "127.0.0.1", "4321");
    ASSERT_TRUE(c.waitConnected());
    EXPECT_EQ(c.connectedError, 21001);
    EXPECT_EQ(c.tunnelError, 21001);
    EXPECT_NE(proxy.request(1).find("Proxy-Authorization: Basic "), std::string::npos);
    pumpUntil([] { return false; }, 4); // a third request would reach the proxy by now
    EXPECT_FALSE(proxy.hasRequest(2));
}

// Without a user name a challenge is not answered, in detect mode as in the others: no empty
// credentials go to the proxy.
TEST(HttpTunnelWSocket, NoUserNoAnswer)
{
    const std::string challenges[] = {
        "Basic realm=\"r\"",
        "Digest realm=\"r\", nonce=\"5ccc069c403ebaf9f0171e9517f40e41\"",
    };
    for (const THttpTunnelAuthType type :
         {THttpTunnelAuthType::htatDetect, THttpTunnelAuthType::htatDigest}) {
        for (const std::string& challenge : challenges) {
            for (const bool closes : {false, true}) {
                SCOPED_TRACE(challenge + (closes ? " closing " : " keeping ") +
                             std::to_string(static_cast<int>(type)));
                CannedProxy proxy;
                ASSERT_TRUE(proxy.ok());
                proxy.reply(0,
                            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + challenge +
                                "\r\n" + (closes ? "Proxy-Connection: close\r\n" : "") +
                                "Content-Length: 0\r\n\r\n",
                            closes ? "close" : "keep");
                proxy.reply(1, "HTTP/1.1 200 OK\r\n\r\n");
                TunnelClient c;
                c.socket.SetHttpTunnelAuthType(type);
                c.connect(proxy.portText(), "127.0.0.1", "4321");
                ASSERT_TRUE(c.waitConnected());
                EXPECT_EQ(c.connectedError, 21407);
                EXPECT_EQ(c.tunnelError, 21407);
                pumpUntil([] { return false; }, 4); // an answer would reach the proxy by now
                EXPECT_FALSE(proxy.hasRequest(1)) << proxy.request(1);
            }
        }
    }
}

// The Digest answer checked by an independent computation (python's hashlib), for each
// algorithm answered, with and without qop.
TEST(HttpTunnelWSocket, DigestAnswerOnAKeptConnection)
{
    const std::string challenges[] = {
        "qop=\"auth\", algorithm=MD5, opaque=\"op\"",
        "qop=\"auth\", algorithm=SHA-256, opaque=\"op\"",
        "algorithm=SHA-512-256, opaque=\"op\"",
        "opaque=\"op\"",
    };
    for (const std::string& challenge : challenges) {
        SCOPED_TRACE(challenge);
        CannedProxy proxy;
        ASSERT_TRUE(proxy.ok());
        proxy.reply(
            0, "HTTP/1.1 407 Proxy Authentication Required\r\n"
               "Proxy-Authenticate: Digest realm=\"tunnel\", nonce=\"5ccc069c403ebaf9f0171e9517f40e41\", " +
                   challenge + "\r\nContent-Length: 0\r\n\r\n");
        proxy.reply(1, "HTTP/1.1 200 OK\r\n\r\n");
        TunnelClient c;
        c.socket.SetHttpTunnelUsercode("alice");
        c.socket.SetHttpTunnelPassword("s3cret");
        c.connect(proxy.portText(), "127.0.0.1", "4321");
        ASSERT_TRUE(c.waitConnected());
        EXPECT_EQ(c.connectedError, 0);
        EXPECT_EQ(c.socket.HttpTunnelServerAuthTypes(), 0); // the 200 carried no challenge
        const std::string request = proxy.request(1);
        const auto check = test::runPython(R"PY(
import hashlib, re, sys
req = sys.argv[1]
prefix = "Proxy-Authorization: Digest "
line = [l for l in req.split("\r\n") if l.startswith(prefix)][0]
p = {k: a or b for k, a, b in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', line[len(prefix):])}
algorithm = p.get("algorithm", "MD5")
names = {"MD5": "md5", "SHA-256": "sha256", "SHA-512-256": "sha512_256"}
h = lambda s: hashlib.new(names[algorithm], s.encode()).hexdigest()
ha1 = h("alice:tunnel:s3cret")
ha2 = h("CONNECT:" + p["uri"])
if "qop" in p:
    want = h(":".join([ha1, p["nonce"], p["nc"], p["cnonce"], p["qop"], ha2]))
else:
    want = h(":".join([ha1, p["nonce"], ha2]))
assert req.startswith("CONNECT 127.0.0.1:4321 HTTP/1.1\r\n"), req
assert p["username"] == "alice" and p["realm"] == "tunnel" and p["opaque"] == "op", p
assert p["uri"] == "127.0.0.1:4321", p["uri"]
assert p["response"] == want, (p["response"], want)
print("ok")
)PY",
                                           {request});
        EXPECT_EQ(check.out, "ok\n") << check.err << request;
    }
}

// Digest with an algorithm this client does not know is not answered at all: no weaker answer.
TEST(HttpTunnelWSocket, UnknownDigestAlgorithmIsNotAnswered)
{
    CannedProxy proxy;
    ASSERT_TRUE(proxy.ok());
    proxy.reply(
        0, "HTTP/1.1 407 Proxy Authentication Required\r\n"
           "Proxy-Authenticate: Digest realm=\"tunnel\", nonce=\"abcdef0123456789\", algorithm=MD5-sess\r\n"
           "Content-Length: 0\r\n\r\n");
    proxy.reply(1, "HTTP/1.1 200 OK\r\n\r\n");
    TunnelClient c;
    c.socket.SetHttpTunnelUsercode("alice");
    c.socket.SetHttpTunnelPassword("s3cret");
    c.connect(proxy.portText(), "127.0.0.1", "4321");
    ASSERT_TRUE(c.waitConnected());
    EXPECT_EQ(c.connectedError, 21407);
    EXPECT_EQ(c.tunnelError, 21407);
    EXPECT_EQ(c.offered, htsatDigest);
    EXPECT_FALSE(proxy.hasRequest(1));
}

// A user code that would break the request line is not sent to the proxy.
TEST(HttpTunnelWSocket, DigestUserWithALineBreakIsRefused)
{
    CannedProxy proxy;
    ASSERT_TRUE(proxy.ok());
    proxy.reply(0, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                   "Proxy-Authenticate: Digest realm=\"tunnel\", nonce=\"abcdef0123456789\"\r\n"
                   "Content-Length: 0\r\n\r\n");
    proxy.reply(1, "HTTP/1.1 200 OK\r\n\r\n");
    TunnelClient c;
    c.socket.SetHttpTunnelAuthType(THttpTunnelAuthType::htatDigest);
    c.socket.SetHttpTunnelUsercode("alice\r\nX-Evil: 1");
    c.socket.SetHttpTunnelPassword("s3cret");
    c.connect(proxy.portText(), "127.0.0.1", "4321");
    ASSERT_TRUE(c.waitConnected());
    EXPECT_EQ(c.connectedError, 21000);
    EXPECT_EQ(c.tunnelErrorText, "Refused to send a control character to the HTTP proxy");
    pumpUntil([] { return false; }, 4);
    EXPECT_FALSE(proxy.hasRequest(1));
}

// An NTLM type-2 challenge (server challenge 0123456789abcdef, domain TUNNELDOM) in Base64, made by
// python; empty when python failed.
std::string ntlmType2Challenge()
{
    const auto challenge = test::runPython(R"PY(
import base64, struct
target = "TUNNELDOM".encode("utf-16-le")
info = (struct.pack("<HH", 2, len(target)) + target +
        struct.pack("<HH", 1, 10) + "PROXY".encode("utf-16-le") + struct.pack("<HH", 0, 0))
flags = 0x1 | 0x4 | 0x200 | 0x8000 | 0x10000 | 0x80000 | 0x800000 | 0x20000000 | 0x80000000
msg = (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), 48) +
       struct.pack("<I", flags) + bytes.fromhex("0123456789abcdef") + b"\0" * 8 +
       struct.pack("<HHI", len(info), len(info), 48 + len(target)) + target + info)
print(base64.b64encode(msg).decode())
)PY");
    if (!challenge.ok()) return {};
    return challenge.out.substr(0, challenge.out.find('\n'));
}

// NTLM on a kept connection: negotiate, the proxy's challenge, authenticate. The type-3 answer
// is checked with python3-impacket's NTLMv2 computation.
TEST(HttpTunnelWSocket, NtlmNegotiateAndAuthenticate)
{
    const std::string type2 = ntlmType2Challenge();
    ASSERT_FALSE(type2.empty());

    CannedProxy proxy;
    ASSERT_TRUE(proxy.ok());
    proxy.reply(0, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
                   "Content-Length: 0\r\n\r\n");
    proxy.reply(1, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " + type2 +
                       "\r\nContent-Length: 0\r\n\r\n");
    proxy.reply(2, "HTTP/1.1 200 OK\r\n\r\n");
    TunnelClient c;
    c.socket.SetHttpTunnelUsercode("alice");
    c.socket.SetHttpTunnelPassword("s3cret");
    c.connect(proxy.portText(), "127.0.0.1", "4321");
    ASSERT_TRUE(c.waitConnected());
    EXPECT_EQ(c.connectedError, 0) << c.tunnelErrorText;
    const std::string negotiate = proxy.request(1);
    EXPECT_EQ(negotiate.rfind("CONNECT 127.0.0.1:4321 HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n"
                              "Proxy-Authorization: NTLM TlRMTVNTUAABAAAA",
                              0),
              0u)
        << negotiate;
    EXPECT_NE(negotiate.find("\r\nProxy-Connection: Keep-Alive\r\n\r\n"), std::string::npos);
    const auto check = test::runPython(R"PY(
import base64, hmac, hashlib, struct, sys
from impacket import ntlm
req = sys.argv[1]
prefix = "Proxy-Authorization: NTLM "
line = [l for l in req.split("\r\n") if l.startswith(prefix)][0]
m = base64.b64decode(line[len(prefix):])
assert m[:8] == b"NTLMSSP\0" and struct.unpack("<I", m[8:12])[0] == 3
def field(at):
    length, _, offset = struct.unpack("<HHI", m[at:at + 8])
    return m[offset:offset + length]
nt = field(20)
domain = field(28).decode("utf-16-le")
user = field(36).decode("utf-16-le")
assert domain == "TUNNELDOM", domain
assert user == "alice", user
key = ntlm.NTOWFv2(user, "s3cret", domain)
proof = hmac.new(key, bytes.fromhex("0123456789abcdef") + nt[16:], hashlib.md5).digest()
assert len(nt) > 24, "not an NTLMv2 response"
assert proof == nt[:16], "NTLMv2 proof differs"
print("ok")
)PY",
                                       {proxy.request(2)});
    EXPECT_EQ(check.out, "ok\n") << check.err << proxy.request(2);
}

// Detect mode answers the strongest scheme the proxy offers: Digest of an algorithm this client
// computes, then NTLM, then Basic, whatever the order of the offers, on a kept connection and
// after the reconnect a closing proxy asks for.
TEST(HttpTunnelWSocket, DetectAnswersTheStrongestSchemeOffered)
{
    const std::string ntlm = "Proxy-Authenticate: NTLM\r\n";
    const std::string basic = "Proxy-Authenticate: Basic realm=\"r\"\r\n";
    const std::string sha256 =
        "Proxy-Authenticate: Digest realm=\"tunnel\", nonce=\"abcdef0123456789\", algorithm=SHA-256, "
        "qop=\"auth\"\r\n";
    const std::string unknown =
        "Proxy-Authenticate: Digest realm=\"tunnel\", nonce=\"0123456789abcdef\", algorithm=MD5-sess, "
        "qop=\"auth\"\r\n";
    struct Case
    {
        const char* name;
        std::string offers;
        const char* mode;
        std::string answer; // the start of the Proxy-Authorization line of the second request
    };
    const Case cases[] = {
        {"NTLM, SHA-256 Digest, Basic", ntlm + sha256 + basic, "keep", "Digest username=\"alice\""},
        {"Basic, SHA-256 Digest, NTLM", basic + sha256 + ntlm, "keep", "Digest username=\"alice\""},
        {"Basic, NTLM", basic + ntlm, "keep", "NTLM TlRMTVNTUAABAAAA"},
        {"unknown Digest, Basic, NTLM", unknown + basic + ntlm, "keep", "NTLM TlRMTVNTUAABAAAA"},
        {"SHA-256 then unknown Digest, Basic", sha256 + unknown + basic, "keep", "Digest username=\"alice\""},
        {"Basic", basic, "keep", "Basic YWxpY2U6czNjcmV0"},
        {"closing: NTLM, SHA-256 Digest, Basic", ntlm + sha256 + basic, "close", "Digest username=\"alice\""},
        {"closing: Basic, NTLM", basic + ntlm, "close", "NTLM TlRMTVNTUAABAAAA"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        CannedProxy proxy;
        ASSERT_TRUE(proxy.ok());
        const std::string closing = tc.mode == std::string("close") ? "Proxy-Connection: close\r\n" : "";
        proxy.reply(0,
                    "HTTP/1.1 407 Proxy Authentication Required\r\n" + tc.offers + closing +
                        "Content-Length: 0\r\n\r\n",
                    tc.mode);
        proxy.reply(1, "HTTP/1.1 200 OK\r\n\r\n");
        TunnelClient c;
        c.socket.SetHttpTunnelUsercode("alice");
        c.socket.SetHttpTunnelPassword("s3cret");
        c.connect(proxy.portText(), "127.0.0.1", "4321");
        ASSERT_TRUE(c.waitConnected());
        EXPECT_EQ(c.connectedError, 0) << c.tunnelErrorText;
        EXPECT_EQ(proxy.request(0), kPlainConnect);
        const std::string second = proxy.request(1);
        EXPECT_NE(second.find("\r\nProxy-Authorization: " + tc.answer), std::string::npos) << second;
        if (tc.answer.starts_with("Digest")) {
            EXPECT_NE(second.find("nonce=\"abcdef0123456789\""), std::string::npos) << second;
        }
    }
}

// An NTLM offer without a challenge is not answered with the challenge of an earlier connection:
// the attempt ends as a refusal, and no authenticate message goes out.
TEST(HttpTunnelWSocket, NtlmOfferWithoutChallengeIsNotAnsweredWithAnOldOne)
{
    const std::string type2 = ntlmType2Challenge();
    ASSERT_FALSE(type2.empty());
    CannedProxy proxy;
    ASSERT_TRUE(proxy.ok());
    proxy.reply(0, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " + type2 +
                       "\r\nContent-Length: 0\r\n\r\n");
    proxy.reply(1, "HTTP/1.1 200 OK\r\n\r\n", "close");
    proxy.reply(2, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
                   "Content-Length: 0\r\n\r\n");
    proxy.reply(3, "HTTP/1.1 200 OK\r\n\r\n");
    TunnelClient c;
    c.socket.SetHttpTunnelAuthType(THttpTunnelAuthType::htatNtlm);
    c.socket.SetHttpTunnelUsercode("alice");
    c.socket.SetHttpTunnelPassword("s3cret");
    c.connect(proxy.portText(), "127.0.0.1", "4321");
    ASSERT_TRUE(c.waitConnected());
    ASSERT_EQ(c.connectedError, 0) << c.tunnelErrorText;
    EXPECT_NE(proxy.request(1).find("Proxy-Authorization: NTLM "), std::string::npos);
    ASSERT_TRUE(pumpUntil([&] { return c.socket.State() == TSocketState::wsClosed; }));

    c.connectedError = -1;
    c.socket.Connect();
    ASSERT_TRUE(c.waitConnected());
    EXPECT_EQ(c.connectedError, 21407);
    EXPECT_EQ(c.tunnelError, 21407);
    EXPECT_EQ(proxy.request(2).find("Proxy-Authorization: NTLM TlRMTVNTUAABAAAA"),
              proxy.request(2).find("Proxy-Authorization: "));
    pumpUntil([] { return false; }, 4); // an authenticate message would reach the proxy by now
    EXPECT_FALSE(proxy.hasRequest(3));
}

// A proxy that never ends its refusal: an endless chunked body, a body announced as a terabyte,
// and an answer whose header never ends. The first two end the attempt by size (under a time-out
// no busy machine reaches), the last by time; the attempt never stays open for good.
const char* const kEndlessProxyScript = R"PY(
import asyncio, sys

mode = sys.argv[1]

async def handle(reader, writer):
    try:
        if await read_head(reader) is None:
            return
        status = b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"r\"\r\n"
        if mode == "chunked":
            writer.write(status + b"Transfer-Encoding: chunked\r\n\r\n")
            while True:
                writer.write(b"1000\r\n" + b"x" * 4096 + b"\r\n")
                await writer.drain()
        elif mode == "length":
            writer.write(status + b"Content-Length: 1000000000000\r\n\r\n")
            while True:
                writer.write(b"x" * 65536)
                await writer.drain()
        elif mode == "flood":
            writer.write(status)
            while True:
                writer.write(b"X-Filler: 1\r\n" * 256)
                await writer.drain()
        else:
            writer.write(status)
            while True:
                writer.write(b"X-Filler: 1\r\n")
                await writer.drain()
                await asyncio.sleep(0.1)
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()

serve(handle)
)PY";

TEST(HttpTunnelWSocket, EndlessRefusalEndsTheAttempt)
{
    struct Case
    {
        const char* mode;
        std::uint32_t timeout;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {"chunked", 600000, 21000, "The proxy's answer carries too large a body"},
        {"length", 600000, 21000, "The proxy's answer carries too large a body"},
        {"header", 1000, WSAETIMEDOUT, "HTTP proxy did not open the tunnel in time"},
        // The bound of an answer to CONNECT, however fast its lines come.
        {"flood", 600000, 21000, "HTTP header too long"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.mode);
        ScriptedServer proxy(kEndlessProxyScript, {tc.mode});
        ASSERT_TRUE(proxy.ok());
        TunnelClient c;
        c.socket.SetHttpTunnelTimeout(tc.timeout);
        c.socket.SetHttpTunnelUsercode("alice");
        c.socket.SetHttpTunnelPassword("s3cret");
        const std::uint32_t start = NetGetTickCount();
        c.connect(proxy.portText(), "127.0.0.1", "4321");
        // An endless stream makes every round short: the hang guard is the clock's, 60 s.
        pumpUntil([&] { return c.connectedError >= 0 || NetDiffTicks(start, NetGetTickCount()) > 60000; },
                  std::numeric_limits<int>::max());
        ASSERT_GE(c.connectedError, 0);
        if (tc.code == WSAETIMEDOUT) {
            EXPECT_GE(NetDiffTicks(start, NetGetTickCount()), tc.timeout);
        }
        EXPECT_EQ(c.connectedError, tc.code);
        EXPECT_EQ(c.tunnelError, tc.code);
        EXPECT_EQ(c.tunnelErrorText, tc.text);
        EXPECT_TRUE(pumpUntil([&] { return c.socket.State() == TSocketState::wsClosed; }));
        EXPECT_FALSE(c.socket.HttpTunnelNegotiating());
    }
}

// A socket whose negotiation timer never gets its turn, as on a thread a flood keeps busy: on
// its first tick the timer finds nothing to watch and stops.
class StarvedTimerSocket : public TWSocket
{
protected:
    bool ProxyNegotiationPending() const override { return false; }
};

// The negotiation's deadline is looked at whenever the proxy's bytes arrive, not only when the
// timer gets its turn: a proxy that sends header lines without end meets it at its next bytes.
// (A flood of them meets the header's bound first, as EndlessRefusalEndsTheAttempt shows.)
TEST(HttpTunnelWSocket, TheDeadlineIsMetAsBytesArrive)
{
    ScriptedServer proxy(kEndlessProxyScript, {"header"});
    ASSERT_TRUE(proxy.ok());
    StarvedTimerSocket socket;
    int connected = -1, tunnelError = -1;
    std::string text;
    socket.OnHttpTunnelError = [&](TCustomWSocket*, std::uint16_t e, THttpTunnelServerAuthTypes,
                                   const std::string& msg) {
        tunnelError = e;
        text = msg;
    };
    socket.OnSessionConnected = [&](TCustomWSocket*, std::uint16_t e) { connected = e; };
    socket.SetHttpTunnelTimeout(500);
    socket.SetHttpTunnelServer("127.0.0.1");
    socket.SetHttpTunnelPort(proxy.portText());
    socket.SetAddr("127.0.0.1");
    socket.SetPort("4321");
    const std::uint32_t start = NetGetTickCount();
    socket.Connect();
    // The hang guard is the clock's: an endless stream makes every round short.
    pumpUntil([&] { return connected >= 0 || NetDiffTicks(start, NetGetTickCount()) > 30000; },
              std::numeric_limits<int>::max());
    ASSERT_GE(connected, 0) << "the negotiation never ended";
    EXPECT_EQ(connected, WSAETIMEDOUT);
    EXPECT_EQ(tunnelError, WSAETIMEDOUT);
    EXPECT_EQ(text, "HTTP proxy did not open the tunnel in time");
    EXPECT_TRUE(pumpUntil([&] { return socket.State() == TSocketState::wsClosed; }));
    EXPECT_FALSE(socket.HttpTunnelNegotiating());
}

struct TunnelFailureCase
{
    const char* name;
    std::string reply; // empty: the proxy closes without answering
    TWSocketOptions options;
    int code;
    std::string text; // the start of the text OnHttpTunnelError passes
};

// Count interim answers, as a proxy that works on a CONNECT for long may send them.
std::string InterimAnswers(int count)
{
    std::string answers;
    for (int i = 0; i < count; ++i)
        answers += "HTTP/1.1 102 Processing\r\n\r\n";
    return answers;
}

// A 100 whose short fields come to at least bytes.
std::string InterimWithFields(std::size_t bytes)
{
    std::string answer = "HTTP/1.1 100 Continue\r\n";
    for (int i = 0; answer.size() < bytes; ++i)
        answer += "X-Field-" + std::to_string(i) + ": " + std::string(30, 'v') + "\r\n";
    return answer + "\r\n";
}

// A proxy may send interim answers before its answer to CONNECT, as any server may before any
// answer: they are passed over, and the bytes behind the 200 are the tunnel's first.
TEST(HttpTunnelWSocket, InterimAnswersBeforeThe200ArePassedOver)
{
    const struct
    {
        const char* name;
        std::string reply;
    } cases[] = {
        {"100, then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Connection established\r\n\r\nHELLO"},
        {"100, a pause, then 200",
         "HTTP/1.1 100 Continue\r\n\r\n<pause>HTTP/1.1 200 Connection established\r\n\r\nHELLO"},
        {"102 and 103 with fields of their own, then 200",
         "HTTP/1.1 102 Processing\r\nContent-Length: 5\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n"
         "Proxy-Connection: close\r\n\r\nHTTP/1.1 200 Connection established\r\n\r\nHELLO"},
        {"as many as a request may meet",
         InterimAnswers(kHttpMaxInterimAnswers) + "HTTP/1.1 200 OK\r\n\r\nHELLO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedProxy proxy;
        ASSERT_TRUE(proxy.ok());
        proxy.reply(0, c.reply);
        TunnelClient tunnel;
        tunnel.connect(proxy.portText(), "127.0.0.1", "4321");
        ASSERT_TRUE(tunnel.waitConnected());
        EXPECT_EQ(tunnel.connectedError, 0) << tunnel.tunnelErrorText;
        ASSERT_TRUE(pumpUntil([&] { return tunnel.received.size() >= 5; }));
        EXPECT_EQ(tunnel.received, "HELLO");
        EXPECT_EQ(proxy.request(0), kPlainConnect);
    }
}

TEST(HttpTunnelWSocket, FailuresReachBothEvents)
{
    const TunnelFailureCase cases[] = {
        {"one interim answer more than a request may meet",
         InterimAnswers(kHttpMaxInterimAnswers + 1) + "HTTP/1.1 200 OK\r\n\r\n", 0, 21000,
         "HTTP too many interim answers"},
        // The bounds of the HTTP client's reader of the same answers: each one's header at most
        // a header line's worth, whatever lines it comes in.
        {"a 100 with 80 KB of fields", InterimWithFields(80 * 1024) + "HTTP/1.1 200 OK\r\n\r\n", 0, 21000,
         "HTTP header too long"},
        {"101 is no interim answer", "HTTP/1.1 101 Switching Protocols\r\n\r\n", 0, 21101,
         "HTTP/1.1 101 Switching Protocols"},
        {"forbidden", "HTTP/1.1 403 Forbidden\r\nContent-Length: 4\r\n\r\nno!!", 0, 21403,
         "HTTP/1.1 403 Forbidden"},
        {"http/1.0 refused", "HTTP/1.0 200 Connection established\r\n\r\n", wsoNoHttp10Tunnel, 21002,
         "Proxy server must support HTTP/1.1"},
        {"not http", "SSH-2.0-OpenSSH_9.2\r\n\r\n", 0, 21000, "SSH-2.0-OpenSSH_9.2"},
        {"no status", "HTTP/1.1 abc\r\n\r\n", 0, 21000, "HTTP/1.1 abc"},
        {"closed during set-up", "", 0, 21001, "HTTP Proxy - General Failure"},
        {"header line too long", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n", 0,
         21000, "Received header line too long. Increase HttpTunnelBufferSize."},
        {"407 offering nothing known", "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Negotiate abc\r\n\r\n", 0,
         21407, "HTTP/1.1 407 Auth"},
        {"bad chunk", "HTTP/1.1 407 Auth\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0, 21000,
         "Invalid chunk size"},
        // The proxy's answer is read by the HTTP client's rules: its status, its fields, its framing.
        {"a status of four digits", "HTTP/1.1 2000 OK\r\n\r\n", 0, 21000, "HTTP/1.1 2000 OK"},
        {"letters before the status", "HTTP/1.1 abc200 OK\r\n\r\n", 0, 21000, "HTTP/1.1 abc200 OK"},
        {"a length with a sign", "HTTP/1.1 407 Auth\r\nContent-Length: +5\r\n\r\nhello", 0, 21000,
         "HTTP Content-Length unreadable"},
        {"lengths that differ", "HTTP/1.1 407 Auth\r\nContent-Length: 5\r\nContent-Length: 50\r\n\r\nhello",
         0, 21000, "HTTP Content-Length values differ"},
        {"a transfer coding with whitespace before the colon",
         "HTTP/1.1 407 Auth\r\nTransfer-Encoding : chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 0, 21000,
         "HTTP header field name ends with whitespace"},
        {"a transfer coding not undone",
         "HTTP/1.1 407 Auth\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 0, 21000,
         "HTTP transfer coding not supported: gzip"},
        {"a lone carriage return in a field", "HTTP/1.1 407 Auth\r\nX-A: a\rContent-Length: 5\r\n\r\nhello",
         0, 21000, "HTTP header line holds a NUL or a lone carriage return"},
        {"a NUL in the status line", "HTTP/1.1 200 OK" + std::string(1, '\0') + "\r\n\r\n", 0, 21000,
         "HTTP/1.1 200 OK"},
    };
    for (const TunnelFailureCase& fc : cases) {
        SCOPED_TRACE(fc.name);
        CannedProxy proxy;
        ASSERT_TRUE(proxy.ok());
        if (!fc.reply.empty()) proxy.reply(0, fc.reply);
        TunnelClient c;
        c.socket.SetComponentOptions(fc.options);
        c.connect(proxy.portText(), "127.0.0.1", "4321");
        ASSERT_TRUE(c.waitConnected());
        EXPECT_EQ(c.tunnelError, fc.code);
        EXPECT_EQ(c.connectedError, fc.code);
        EXPECT_EQ(c.tunnelErrorText.substr(0, fc.text.size()), fc.text);
        EXPECT_TRUE(pumpUntil([&] { return c.socket.State() == TSocketState::wsClosed; }));
        EXPECT_FALSE(c.socket.HttpTunnelNegotiating());
    }
}

// A second challenge after the credentials were sent ends the attempt (no loop).
TEST(HttpTunnelWSocket, RefusedCredentialsEndTheAttempt)
{
    CannedProxy proxy;
    ASSERT_TRUE(proxy.ok());
    const std::string challenge =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n";
    proxy.reply(0, challenge);
    proxy.reply(1, challenge);
    TunnelClient c;
    c.socket.SetHttpTunnelUsercode("alice");
    c.socket.SetHttpTunnelPassword("wrong");
    c.connect(proxy.portText(), "127.0.0.1", "4321");
    ASSERT_TRUE(c.waitConnected());
    EXPECT_EQ(c.connectedError, 21407);
    EXPECT_EQ(c.offered, htsatBasic);
    EXPECT_FALSE(proxy.hasRequest(2));
}

// A proxy that sends the answer to the next CONNECT ahead, behind its 407: bytes that came
// before a CONNECT went out are never its answer. Whether they are in the read that brought the
// 407 or still wait behind it (the layer reads 4096 bytes at a time), the tunnel is refused, no
// second CONNECT goes out, and nothing of them reaches the application.
TEST(HttpTunnelWSocket, AnAnswerSentBeforeItsConnectRefusesTheTunnel)
{
    constexpr std::size_t kLayerRead = 4096;
    const std::string challenge =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"r\"\r\n";
    const std::string ahead = "HTTP/1.1 200 OK\r\n\r\nEARLY";
    // A 407 whose body ends it at exactly one read of the layer: what follows waits unread.
    const std::size_t bodyLength =
        kLayerRead - challenge.size() - std::string("Content-Length: 1234\r\n\r\n").size();
    const std::string wholeRead = challenge + "Content-Length: " + std::to_string(bodyLength) + "\r\n\r\n" +
                                  std::string(bodyLength, 'x');
    ASSERT_EQ(wholeRead.size(), kLayerRead);
    const struct
    {
        const char* name;
        std::string reply;
    } cases[] = {
        {"in the read of the 407", challenge + "Content-Length: 0\r\n\r\n" + ahead},
        {"waiting behind a 407 that fills a read", wholeRead + ahead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedProxy proxy;
        ASSERT_TRUE(proxy.ok());
        proxy.reply(0, c.reply);
        proxy.reply(1, "HTTP/1.1 200 Connection established\r\n\r\n");
        TunnelClient client;
        client.socket.SetHttpTunnelUsercode("alice");
        client.socket.SetHttpTunnelPassword("s3cret");
        client.connect(proxy.portText(), "127.0.0.1", "4321");
        ASSERT_TRUE(client.waitConnected());
        EXPECT_EQ(client.connectedError, 21000);
        EXPECT_EQ(client.tunnelError, 21000);
        EXPECT_EQ(client.tunnelErrorText, "The proxy answered before the CONNECT request was sent");
        EXPECT_TRUE(pumpUntil([&] { return client.socket.State() == TSocketState::wsClosed; }));
        EXPECT_FALSE(proxy.hasRequest(1)) << proxy.request(1);
        EXPECT_EQ(client.received, "");
        EXPECT_FALSE(client.socket.HttpTunnelNegotiating());
    }
}

TEST(HttpTunnelWSocket, PropertiesRefusedWhileOpenAndExclusiveWithSocks)
{
    CannedProxy proxy;
    ASSERT_TRUE(proxy.ok());
    TunnelClient c;
    c.connect(proxy.portText(), "127.0.0.1", "4321");
    const std::pair<std::function<void()>, std::string> refusals[] = {
        {[&] { c.socket.SetHttpTunnelServer("other"); }, "Can't change HTTP proxy if not closed"},
        {[&] { c.socket.SetHttpTunnelPort("1"); }, "Can't change HTTP proxy port if not closed"},
        {[&] { c.socket.SetHttpTunnelAuthType(THttpTunnelAuthType::htatBasic); },
         "Can't change HTTP proxy authentication if not closed"},
        {[&] { c.socket.SetHttpTunnelUsercode("u"); }, "Can't change HTTP proxy usercode if not closed"},
        {[&] { c.socket.SetHttpTunnelPassword("p"); }, "Can't change HTTP proxy password if not closed"},
    };
    for (const auto& [change, text] : refusals) {
        try {
            change();
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ESocketException& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
    c.socket.Abort();

    TWSocket socket;
    socket.SetHttpTunnelServer(" proxy.example ");
    EXPECT_EQ(socket.HttpTunnelServer(), "proxy.example");
    EXPECT_THROW(socket.SetSocksServer("socks.example"), ESocketException);
    EXPECT_EQ(socket.SocksServer(), "");
    EXPECT_THROW(socket.Listen(), ESocketException);
    socket.SetProto("udp");
    socket.SetAddr("127.0.0.1");
    socket.SetPort("53");
    try {
        socket.Connect();
        ADD_FAILURE();
    } catch (const ESocketException& e) {
        EXPECT_EQ(std::string(e.what()), "TCP is the only protocol supported by HTTP proxies");
    }
    TWSocket other;
    other.SetSocksServer("socks.example");
    EXPECT_THROW(other.SetHttpTunnelServer("proxy.example"), ESocketException);
    EXPECT_EQ(other.HttpTunnelServer(), "");
}

// A target carrying a line break cannot smuggle a header into the CONNECT request.
TEST(HttpTunnelWSocket, TargetWithControlCharactersIsRefused)
{
    TWSocket socket;
    socket.SetHttpTunnelServer("127.0.0.1");
    socket.SetHttpTunnelPort("3128");
    socket.SetAddr("example.com\r\nX-Evil: 1");
    socket.SetPort("443");
    EXPECT_THROW(socket.Connect(), ESocketException);
    EXPECT_EQ(socket.State(), TSocketState::wsClosed);
}

// The target is read as a URL's host is, the one way it reads: anything a proxy could read as
// another host or a port of its own (user information, a ":" after a name, a blank, an escape,
// text behind an IPv6 literal) is refused before the connection, and so is a zone, an interface
// of this machine that the proxy cannot know.
TEST(HttpTunnelWSocket, ATargetThatDoesNotReadOneWayIsRefused)
{
    for (const char* target : {"a@127.0.0.2", "127.0.0.2:80", "127.0.0.2 x", "%31%32%37.0.0.2", "[::1]x",
                               "[::1]:80", "[::1]@127.0.0.2", "::1%1", "[::1%251]", "[v1.x]", ""}) {
        SCOPED_TRACE(target);
        TWSocket socket;
        socket.SetHttpTunnelServer("127.0.0.1");
        socket.SetHttpTunnelPort("3128");
        socket.SetAddr(target);
        socket.SetPort("443");
        EXPECT_THROW(socket.Connect(), ESocketException);
        EXPECT_EQ(socket.State(), TSocketState::wsClosed);
    }
    // A bracketed literal names the host its bare form does.
    CannedProxy proxy;
    ASSERT_TRUE(proxy.ok());
    proxy.reply(0, "HTTP/1.1 200 OK\r\n\r\n");
    TunnelClient c;
    c.connect(proxy.portText(), "[::1]", "443");
    ASSERT_TRUE(c.waitConnected());
    EXPECT_EQ(c.connectedError, 0);
    EXPECT_EQ(proxy.request(0).rfind("CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n", 0), 0u);
}

TEST(HttpTunnelWSocket, ProxyUrlSetsEitherProxy)
{
    TWSocket socket;
    socket.SetProxyURL("http://alice:s3cret@proxy.example:3128");
    EXPECT_EQ(socket.HttpTunnelServer(), "proxy.example");
    EXPECT_EQ(socket.HttpTunnelPort(), "3128");
    EXPECT_EQ(socket.HttpTunnelUsercode(), "alice");
    EXPECT_EQ(socket.HttpTunnelPassword(), "s3cret");
    EXPECT_EQ(socket.HttpTunnelAuthType(), THttpTunnelAuthType::htatBasic);
    EXPECT_EQ(socket.SocksServer(), "");
    EXPECT_EQ(socket.ProxyURL(), "http://alice:s3cret@proxy.example:3128");

    socket.SetProxyURL("socks5://su:sp@socks.example:1080");
    EXPECT_EQ(socket.HttpTunnelServer(), "");
    EXPECT_EQ(socket.SocksServer(), "socks.example");
    EXPECT_EQ(socket.SocksPort(), "1080");
    EXPECT_EQ(socket.SocksUsercode, "su");
    EXPECT_EQ(socket.SocksPassword, "sp");
    EXPECT_EQ(socket.SocksAuthentication, TSocksAuthentication::socksAuthenticateUsercode);

    socket.SetProxyURL("http://proxy.example:8080");
    EXPECT_EQ(socket.HttpTunnelAuthType(), THttpTunnelAuthType::htatNone);
    EXPECT_EQ(socket.HttpTunnelUsercode(), "");

    socket.SetProxyURL("");
    EXPECT_EQ(socket.HttpTunnelServer(), "");
    EXPECT_EQ(socket.SocksServer(), "");
    EXPECT_EQ(socket.ProxyURL(), "");

    const std::pair<std::string, std::string> refused[] = {
        {"proxy.example", "Error with proxy URL: proxy.example - it must contain proto and host"},
        {"socks5://su:sp@socks.example:1080/xy",
         "Error with proxy URL:socks5://su:sp@socks.example:1080/xy - path not allowed"},
        {"ftp://proxy.example:21", "Error with proxy URL \"ftp://proxy.example:21 - Unknown proxy protocol"},
    };
    for (const auto& [url, text] : refused) {
        try {
            socket.SetProxyURL(url);
            ADD_FAILURE() << url;
        } catch (const ESocketException& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
        EXPECT_EQ(socket.ProxyURL(), "");
    }
}

// ---- against tinyproxy ---------------------------------------------------------------------------------

TEST(HttpTunnelWSocket, TinyproxyPlainTunnelCarriesAnEchoSession)
{
    ProxyDaemon proxy(ProxyDaemon::Kind::Tinyproxy);
    if (!proxy.ok()) GTEST_SKIP() << "tinyproxy not installed";
    LoopbackServer echo("echo");
    ASSERT_TRUE(echo.ok());
    TunnelClient c;
    c.connect(proxy.portText(), "127.0.0.1", echo.portText());
    ASSERT_TRUE(c.waitConnected()) << proxy.log();
    ASSERT_EQ(c.connectedError, 0) << c.tunnelErrorText;
    c.socket.SendStr("through the tunnel");
    ASSERT_TRUE(pumpUntil([&] { return c.received.size() >= 18; }));
    EXPECT_EQ(c.received, "through the tunnel");
}

// tinyproxy is an HTTP/1.0 proxy that closes after its 407: in detect mode this is the reconnect
// with Basic credentials.
TEST(HttpTunnelWSocket, TinyproxyBasicAuthentication)
{
    ProxyDaemon proxy(ProxyDaemon::Kind::Tinyproxy, "alice", "s3cret");
    if (!proxy.ok()) GTEST_SKIP() << "tinyproxy not installed";
    LoopbackServer echo("echo");
    ASSERT_TRUE(echo.ok());
    const THttpTunnelAuthType types[] = {THttpTunnelAuthType::htatDetect, THttpTunnelAuthType::htatBasic};
    for (THttpTunnelAuthType type : types) {
        SCOPED_TRACE(static_cast<int>(type));
        TunnelClient good;
        good.socket.SetHttpTunnelAuthType(type);
        good.socket.SetHttpTunnelUsercode("alice");
        good.socket.SetHttpTunnelPassword("s3cret");
        good.connect(proxy.portText(), "127.0.0.1", echo.portText());
        ASSERT_TRUE(good.waitConnected()) << proxy.log();
        ASSERT_EQ(good.connectedError, 0) << good.tunnelErrorText;
        good.socket.SendStr("authenticated");
        ASSERT_TRUE(pumpUntil([&] { return good.received.size() >= 13; }));
        EXPECT_EQ(good.received, "authenticated");

        TunnelClient bad;
        bad.socket.SetHttpTunnelAuthType(type);
        bad.socket.SetHttpTunnelUsercode("alice");
        bad.socket.SetHttpTunnelPassword("wrong");
        bad.connect(proxy.portText(), "127.0.0.1", echo.portText());
        ASSERT_TRUE(bad.waitConnected());
        // tinyproxy refuses wrong credentials with a 401, not with a second 407.
        EXPECT_EQ(bad.connectedError, 21401);
        EXPECT_EQ(bad.tunnelError, 21401);
    }
}

// TLS starts only once the proxy opened the path: through the HTTP tunnel (a relaying python
// proxy) and through SOCKS 5 (microsocks), a handshake with openssl s_server and a round trip.
TEST(HttpTunnelWSocket, TlsStartsAfterTheProxyOpenedThePath)
{
    SV_REQUIRE_TOOLS("openssl");
    TempDir dir;
    const test::TlsFixtures fx = test::makeTlsFixtures(dir.path());
    ASSERT_TRUE(fx.ok);
    test::OpenSslServer server(fx.dir, fx.serverCert, fx.serverKey, "-rev", {});
    ASSERT_TRUE(server.ok());
    ScriptedServer tunnelProxy(test::kConnectProxyScript, {dir.path().string()});
    ASSERT_TRUE(tunnelProxy.ok());
    ProxyDaemon socksProxy(ProxyDaemon::Kind::Microsocks);

    for (const bool viaSocks : {false, true}) {
        SCOPED_TRACE(viaSocks ? "socks 5" : "http tunnel");
        if (viaSocks && !socksProxy.ok()) continue;
        TSslContext ctx;
        ctx.SetSslCAFile(fx.caCert.string());
        TSslWSocket socket;
        socket.SslContext = &ctx;
        socket.SslEnable = true;
        socket.SslSniHost = "localhost";
        int handshake = -1, connected = 0;
        std::string received;
        socket.OnSslHandshakeDone = [&](TSslWSocket*, std::uint16_t e, TX509Base*, bool&) { handshake = e; };
        socket.OnSessionConnected = [&](TCustomWSocket* s, std::uint16_t e) {
            ++connected;
            if (e == 0) s->SendStr("hello tls\n");
        };
        socket.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
            char buf[4096];
            const int n = s->Receive(buf, sizeof(buf));
            if (n > 0) received.append(buf, static_cast<std::size_t>(n));
        };
        if (viaSocks) {
            socket.SetSocksServer("127.0.0.1");
            socket.SetSocksPort(socksProxy.portText());
        } else {
            socket.SetHttpTunnelServer("127.0.0.1");
            socket.SetHttpTunnelPort(tunnelProxy.portText());
        }
        socket.SetAddr("127.0.0.1");
        socket.SetPort(server.port);
        socket.Connect();
        ASSERT_TRUE(pumpUntil([&] { return received.find('\n') != std::string::npos; }));
        EXPECT_EQ(handshake, 0) << socket.SslHandshakeText();
        EXPECT_EQ(received, "slt olleh\n");
        EXPECT_EQ(connected, 1);
        socket.Close();
    }
}

} // namespace
} // namespace sv
