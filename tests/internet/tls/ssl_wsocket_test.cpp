// TLS client sessions against `openssl s_server` on 127.0.0.1 with a CA made for the test.
#include "internet/tls/ssl_wsocket.h"
#include "internet/window/net_wnd_control.h"

#include "support/canned_folder.h"
#include "support/loopback_server.h"
#include "support/openssl_server.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "support/tools.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace sv {
namespace {

// An s_server process for one test: "-rev" echoes each line reversed, "-WWW" serves files of the
// fixtures folder.
struct Server : test::OpenSslServer
{
    Server(const test::TlsFixtures& fx, const std::vector<std::string>& extra,
           const std::string& mode = "-rev")
        : test::OpenSslServer(fx.dir, fx.serverCert, fx.serverKey, mode, extra)
    {
    }
};

struct TlsClient
{
    TSslContext ctx;
    TSslWSocket socket;
    int handshakeError = -1;
    std::string received;
    std::string peerCN;
    bool closed = false;
    int closeError = -1;

    TlsClient(const test::TlsFixtures& fx, const std::string& host, const std::string& port)
    {
        ctx.SetSslCAFile(fx.caCert.string());
        socket.SslContext = &ctx;
        socket.SslEnable = true;
        socket.SslSniHost = host;
        socket.SetAddr("127.0.0.1");
        socket.SetPort(port);
        socket.SetProto("tcp");
        socket.OnSslHandshakeDone = [this](TSslWSocket*, std::uint16_t e, TX509Base* cert, bool&) {
            handshakeError = e;
            if (cert) peerCN = cert->SubjectCName();
        };
        socket.OnDataAvailable = [this](TCustomWSocket* s, std::uint16_t) {
            char buf[4096];
            const int n = s->Receive(buf, sizeof(buf));
            if (n > 0) received.append(buf, static_cast<std::size_t>(n));
        };
        socket.OnSessionClosed = [this](TCustomWSocket*, std::uint16_t e) {
            closed = true;
            closeError = e;
        };
    }
};

class SslWSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SV_REQUIRE_TOOLS("openssl");
        fx = test::makeTlsFixtures(dir.path());
        ASSERT_TRUE(fx.ok);
    }
    test::TempDir dir;
    test::TlsFixtures fx;
};

// The TLS layer's message id goes back with the socket, as the plain socket's do.
TEST(SslWSocketIds, DestroyedSocketsGiveBackEveryMessageId)
{
    const int before = NetWndLiveWindowCount();
    // More sockets than one window serves, so that an id kept by each would hold a window.
    for (int i = 0; i < 150; ++i) {
        TSslWSocket socket;
        socket.Handle();
    }
    EXPECT_EQ(NetWndLiveWindowCount(), before);
}

TEST_F(SslWSocketTest, HandshakeSniAndRoundTrip)
{
    // The server refuses any client whose server name is not "localhost".
    Server server(fx, {"-servername", "localhost", "-cert2", fx.serverCert.string(), "-key2",
                       fx.serverKey.string(), "-servername_fatal"});
    TlsClient c(fx, "localhost", server.port);
    // Written as soon as TCP connects: it waits for the handshake.
    c.socket.OnSessionConnected = [](TCustomWSocket* s, std::uint16_t) { s->SendStr("hello tls\n"); };
    c.socket.Connect();
    ASSERT_TRUE(test::pumpUntil([&] { return c.received.find('\n') != std::string::npos || c.closed; }));
    EXPECT_EQ(c.handshakeError, 0) << c.socket.SslHandshakeText();
    EXPECT_EQ(c.socket.SslSessionState(), TSslSessionState::sstEstablished);
    EXPECT_EQ(c.peerCN, "localhost");
    EXPECT_EQ(c.socket.SslVerifyResult(), X509_V_OK);
    EXPECT_NE(c.socket.SslHandshakeText().find("SSL Connected OK with TLSv1."), std::string::npos);
    EXPECT_EQ(c.received, "slt olleh\n");
    c.socket.Close();
}

TEST_F(SslWSocketTest, LargeDownloadEndsWithThePeersCloseNotify)
{
    std::string body;
    for (int i = 0; i < 400000; ++i)
        body += static_cast<char>('a' + (i * 7) % 26);
    body += "\n";
    std::ofstream(fx.dir / "big.txt", std::ios::binary) << body;
    Server server(fx, {}, "-WWW");
    TlsClient c(fx, "localhost", server.port);
    c.socket.OnSessionConnected = [](TCustomWSocket* s, std::uint16_t) {
        s->SendStr("GET /big.txt HTTP/1.0\r\n\r\n");
    };
    c.socket.Connect();
    ASSERT_TRUE(test::pumpUntil([&] { return c.closed; }, 1000)) << c.received.size();
    EXPECT_EQ(c.handshakeError, 0);
    const auto headerEnd = c.received.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    EXPECT_EQ(c.received.rfind("HTTP/1.0 200", 0), 0u);
    EXPECT_TRUE(c.received.substr(headerEnd + 4) == body) << c.received.size() - headerEnd - 4;
}

TEST_F(SslWSocketTest, HandshakeDetailsAndVerifiedChain)
{
    Server server(fx, {});
    TlsClient c(fx, "localhost", server.port);
    std::vector<std::string> seen;
    c.socket.OnSslVerifyPeer = [&](TSslWSocket*, int& ok, TX509Base* cert) {
        seen.push_back(cert->SubjectCName() + " " + std::to_string(ok));
    };
    c.socket.Connect();
    ASSERT_TRUE(test::pumpUntil([&] { return c.handshakeError >= 0; }));
    ASSERT_EQ(c.handshakeError, 0) << c.socket.SslHandshakeText();
    EXPECT_EQ(seen, (std::vector<std::string>{"Sonovault Test CA 1", "localhost 1"}));
    EXPECT_EQ(c.socket.VerifiedCerts().Count(), 2);
    EXPECT_EQ(c.socket.PeerCert()->VerifyResult, X509_V_OK);
    EXPECT_GE(c.socket.SslVersionNumber(), TLS1_2_VERSION);
    EXPECT_GE(c.socket.SslCipherBits(), 128);
    const std::string text = c.socket.SslHandshakeText();
    // TLS 1.3 suites name no key exchange or authentication of their own.
    if (c.socket.SslKeyAuth() == "any") {
        EXPECT_EQ(text, "SSL Connected OK with " + c.socket.SslVersion() + ", cipher " +
                            c.socket.SslCipher() + ", encryption " + c.socket.SslEncryption() +
                            ", message auth " + c.socket.SslMessAuth());
    } else {
        EXPECT_NE(text.find(", key auth " + c.socket.SslKeyAuth()), std::string::npos) << text;
    }
    c.socket.Close();
    EXPECT_EQ(c.socket.SslSessionState(), TSslSessionState::sstClosed);
}

TEST_F(SslWSocketTest, VerifyHandlerMayAcceptAnUntrustedChain)
{
    Server server(fx, {});
    TlsClient c(fx, "localhost", server.port);
    c.ctx.SetSslCAFile(fx.otherCaCert.string());
    int refused = 0;
    c.socket.OnSslVerifyPeer = [&](TSslWSocket*, int& ok, TX509Base*) {
        if (!ok) ++refused;
        ok = 1; // the user looked at the certificate and trusts it
    };
    c.socket.Connect();
    ASSERT_TRUE(test::pumpUntil([&] { return c.handshakeError >= 0; }));
    EXPECT_EQ(c.handshakeError, 0) << c.socket.SslHandshakeText();
    EXPECT_GE(refused, 1);
    EXPECT_NE(c.socket.PeerCert()->VerifyResult, X509_V_OK);
    c.socket.Close();
}

TEST_F(SslWSocketTest, RefusedSessions)
{
    const std::vector<std::string> sniFatal = {"-servername",          "localhost", "-cert2",
                                               fx.serverCert.string(), "-key2",     fx.serverKey.string(),
                                               "-servername_fatal"};
    struct Case
    {
        const char* what;
        std::string host;
        bool ownCa;
        bool checkHost;
        std::vector<std::string> serverArgs;
        const char* expected;
    } cases[] = {
        {"wrong host name", "wrong.example", true, true, {}, "Verify: hostname mismatch"},
        {"untrusted chain", "localhost", false, true, {}, "certificate verify failed"},
        {"TLS 1.1 only server",
         "localhost",
         true,
         true,
         {"-tls1_1", "-cipher", "ALL:@SECLEVEL=0"},
         "protocol version"},
        // Without the host check the name still goes out as SNI, which this server refuses.
        {"server name refused", "other.example", true, false, sniFatal, "unrecognized name"},
    };
    for (auto& tc : cases) {
        Server server(fx, tc.serverArgs);
        TlsClient c(fx, tc.host, server.port);
        if (!tc.ownCa) c.ctx.SetSslCAFile(fx.otherCaCert.string());
        if (!tc.checkHost) c.ctx.SetSslCheckHostFlags({TSslCheckHostFlag::sslX509_NO_HOST_CHECK});
        c.socket.Connect();
        ASSERT_TRUE(test::pumpUntil([&] { return c.handshakeError >= 0; })) << tc.what;
        EXPECT_NE(c.handshakeError, 0) << tc.what;
        EXPECT_EQ(c.socket.SslSessionState(), TSslSessionState::sstFailed) << tc.what;
        EXPECT_NE(c.socket.SslHandshakeText().find(tc.expected), std::string::npos)
            << tc.what << ": " << c.socket.SslHandshakeText();
        EXPECT_TRUE(c.peerCN.empty() || tc.checkHost) << tc.what;
        c.socket.Close();
    }
}

// A certificate the test CA issued for "other.example" only: trusted, but for another host.
bool makeOtherHostCert(const test::TlsFixtures& fx, std::filesystem::path& cert, std::filesystem::path& key)
{
    cert = fx.dir / "other-host.pem";
    key = fx.dir / "other-host.key";
    const auto csr = fx.dir / "other-host.csr";
    const auto ext = fx.dir / "other-host.ext";
    std::ofstream(ext) << "subjectAltName=DNS:other.example\nbasicConstraints=CA:FALSE\n";
    return test::runTool({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-subj",
                          "/CN=other.example", "-keyout", key.string(), "-out", csr.string()})
               .ok() &&
           test::runTool({"openssl", "x509", "-req", "-in", csr.string(), "-CA", fx.caCert.string(), "-CAkey",
                          fx.caKey.string(), "-CAcreateserial", "-days", "30", "-sha256", "-extfile",
                          ext.string(), "-out", cert.string()})
               .ok();
}

// Without SslSniHost the certificate is checked against the host connected to; an address is
// checked as an address (the fixture's certificate carries IP:127.0.0.1) and never sent as SNI.
TEST_F(SslWSocketTest, HostCheckWithoutSniHostAndForAddresses)
{
    std::filesystem::path otherCert, otherKey;
    ASSERT_TRUE(makeOtherHostCert(fx, otherCert, otherKey));
    // This server refuses any server name but "localhost"; a client sending none passes.
    const std::vector<std::string> sniLocalhostOnly = {
        "-servername", "localhost",           "-cert2",           fx.serverCert.string(),
        "-key2",       fx.serverKey.string(), "-servername_fatal"};
    struct Case
    {
        const char* what;
        std::string sniHost;
        std::string addr;
        bool otherHostCert;
        bool checkHost;
        std::vector<std::string> serverArgs;
        const char* expected; // empty: the handshake succeeds
    } cases[] = {
        {"no SNI host, address, certificate of another host",
         "",
         "127.0.0.1",
         true,
         true,
         {},
         "Verify: IP address mismatch"},
        {"no SNI host, name, certificate of another host",
         "",
         "localhost",
         true,
         true,
         {},
         "Verify: hostname mismatch"},
        {"no SNI host, address in the certificate", "", "127.0.0.1", false, true, {}, ""},
        {"address as SNI host, in the certificate", "127.0.0.1", "127.0.0.1", false, true, sniLocalhostOnly,
         ""},
        {"address as SNI host, certificate of another host",
         "127.0.0.1",
         "127.0.0.1",
         true,
         true,
         {},
         "Verify: IP address mismatch"},
        {"host check switched off", "", "127.0.0.1", true, false, {}, ""},
    };
    for (auto& tc : cases) {
        test::OpenSslServer server(fx.dir, tc.otherHostCert ? otherCert : fx.serverCert,
                                   tc.otherHostCert ? otherKey : fx.serverKey, "-rev", tc.serverArgs);
        ASSERT_TRUE(server.ok()) << tc.what;
        TlsClient c(fx, tc.sniHost, server.port);
        c.socket.SetAddr(tc.addr);
        if (!tc.checkHost) c.ctx.SetSslCheckHostFlags({TSslCheckHostFlag::sslX509_NO_HOST_CHECK});
        c.socket.Connect();
        ASSERT_TRUE(test::pumpUntil([&] { return c.handshakeError >= 0; })) << tc.what;
        const std::string text = c.socket.SslHandshakeText();
        if (*tc.expected == 0) {
            EXPECT_EQ(c.handshakeError, 0) << tc.what << ": " << text;
        } else {
            EXPECT_NE(c.handshakeError, 0) << tc.what;
            EXPECT_NE(text.find(tc.expected), std::string::npos) << tc.what << ": " << text;
            // What the caller sees of the refusal: the peer certificate's verification result.
            EXPECT_EQ(c.socket.PeerCert()->VerifyResult,
                      tc.addr == "localhost" ? X509_V_ERR_HOSTNAME_MISMATCH : X509_V_ERR_IP_ADDRESS_MISMATCH)
                << tc.what;
        }
        c.socket.Close();
    }
}

// What a TLS shutdown told: each OnSslShutDownComplete as (bidirectional, error), and the close.
struct ShutdownWatch
{
    std::vector<std::pair<bool, int>> completed;
    explicit ShutdownWatch(TlsClient& c)
    {
        c.socket.OnSslShutDownComplete = [this](TSslWSocket*, bool bidirectional, int err) {
            completed.emplace_back(bidirectional, err);
        };
    }
};

// Our client ends the session after one echoed line: one way (close_notify, then the connection
// closes), or both ways (the peer's close_notify answers ours and the connection stays, TLS off).
TEST_F(SslWSocketTest, ClientShutsDownOneWayOrBothWays)
{
    for (const bool bidirectional : {false, true}) {
        SCOPED_TRACE(bidirectional ? "bidirectional" : "one-way");
        Server server(fx, {});
        TlsClient c(fx, "localhost", server.port);
        ShutdownWatch watch(c);
        c.socket.OnSessionConnected = [](TCustomWSocket* s, std::uint16_t) { s->SendStr("ping\n"); };
        c.socket.Connect();
        ASSERT_TRUE(test::pumpUntil([&] { return c.received == "gnip\n" || c.closed; }));
        ASSERT_EQ(c.handshakeError, 0);
        if (bidirectional)
            c.socket.PostShutDownRequest(SHUT_WR, true);
        else
            c.socket.ShutDown(SHUT_WR);
        ASSERT_TRUE(test::pumpUntil([&] { return !watch.completed.empty() && (bidirectional || c.closed); }));
        EXPECT_EQ(watch.completed, (std::vector<std::pair<bool, int>>{{bidirectional, 0}}));
        EXPECT_EQ(c.socket.SslShutDownProgress(), 2);
        if (!bidirectional) {
            EXPECT_EQ(c.socket.SslSessionState(), TSslSessionState::sstClosed);
        } else {
            EXPECT_FALSE(c.socket.SslEnable);
            EXPECT_EQ(c.socket.SslSessionState(), TSslSessionState::sstNone);
        }
        c.socket.Close();
        EXPECT_EQ(watch.completed.size(), 1u);
    }
}

// The peer says close_notify first (s_server after the file): the body is whole, the session ends
// one way without answering, and the connection closes.
TEST_F(SslWSocketTest, PeerClosesFirst)
{
    std::ofstream(fx.dir / "page.txt", std::ios::binary) << "the whole page\n";
    Server server(fx, {}, "-WWW");
    TlsClient c(fx, "localhost", server.port);
    ShutdownWatch watch(c);
    c.socket.OnSessionConnected = [](TCustomWSocket* s, std::uint16_t) {
        s->SendStr("GET /page.txt HTTP/1.0\r\n\r\n");
    };
    c.socket.Connect();
    ASSERT_TRUE(test::pumpUntil([&] { return c.closed; }));
    EXPECT_EQ(c.handshakeError, 0);
    EXPECT_EQ(c.received.substr(c.received.size() - 15), "the whole page\n");
    EXPECT_EQ(watch.completed, (std::vector<std::pair<bool, int>>{{false, 0}}));
    EXPECT_EQ(c.socket.SslSessionState(), TSslSessionState::sstClosed);
}

// Whether the peer's data ended with its close_notify or the connection just ended, what came is
// delivered; the close says which it was, so that a caller whose data only the end delimits can
// tell a whole stream from a cut one.
TEST_F(SslWSocketTest, AnEndWithoutTheCloseNotifyIsAnErrorToTheCaller)
{
    SV_REQUIRE_TOOLS("python3");
    const struct
    {
        const char* mode;
        int error;
    } cases[] = {{"close", 0}, {"abort", WSAECONNABORTED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        test::TempDir srv;
        test::CannedFolder(srv.path()).reply(0, "all that came", c.mode);
        test::ScriptedServer peer(test::kCannedHttpScript,
                                  {srv.path().string(), fx.serverCert.string(), fx.serverKey.string()});
        ASSERT_TRUE(peer.ok());
        TlsClient client(fx, "localhost", peer.portText());
        client.socket.OnSessionConnected = [](TCustomWSocket* s, std::uint16_t) {
            s->SendStr("GET / HTTP/1.0\r\n\r\n");
        };
        client.socket.Connect();
        ASSERT_TRUE(test::pumpUntil([&] { return client.closed; }));
        EXPECT_EQ(client.handshakeError, 0);
        EXPECT_EQ(client.received, "all that came");
        EXPECT_EQ(client.closeError, c.error);
    }
}

// The server name and the certificate check take an international host name as its A-labels.
TEST_F(SslWSocketTest, AnInternationalServerNameGoesAsItsALabels)
{
    const auto cert = test::makeServerCertFor(fx, "idn", "DNS:xn--bcher-kva.localhost");
    ASSERT_FALSE(cert.empty());
    test::OpenSslServer server(fx.dir, cert, fx.serverKey, "-rev", {});
    ASSERT_TRUE(server.ok());
    TlsClient c(fx,
                "b\xc3\xbc"
                "cher.localhost",
                server.port);
    c.socket.Connect();
    ASSERT_TRUE(test::pumpUntil([&] { return c.handshakeError >= 0; }));
    EXPECT_EQ(c.handshakeError, 0) << c.socket.SslHandshakeText();
    c.socket.Close();
}

// A peer that hears our close_notify and never answers it; "drop" then ends the connection,
// "stay" keeps it until the test ends.
const char* const kSilentTlsPeer = R"PY(
import os, socket, ssl
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(sys.argv[1], sys.argv[2])
listener = socket.create_server(("127.0.0.1", 0))
print(listener.getsockname()[1], flush=True)
listener.settimeout(60)
conn, _ = listener.accept()
conn.settimeout(60)
peer = tls.wrap_socket(conn, server_side=True)
while True:
    data = peer.recv(4096)
    if not data:
        break  # the client's close_notify
    peer.sendall(data)
if sys.argv[3] == "stay":
    sys.stdin.read()
os.close(peer.detach())  # no close_notify of ours
sys.stdin.read()
)PY";

// The wait for the peer's close_notify is bounded by the connection: it ends with "connection
// aborted" when the peer leaves, or when we close.
TEST_F(SslWSocketTest, BidirectionalShutdownWithAPeerThatNeverAnswers)
{
    SV_REQUIRE_TOOLS("python3");
    for (const std::string mode : {"drop", "stay"}) {
        SCOPED_TRACE(mode);
        test::ScriptedServer peer(kSilentTlsPeer, {fx.serverCert.string(), fx.serverKey.string(), mode});
        ASSERT_TRUE(peer.ok());
        TlsClient c(fx, "localhost", peer.portText());
        ShutdownWatch watch(c);
        c.socket.OnSessionConnected = [](TCustomWSocket* s, std::uint16_t) { s->SendStr("echo"); };
        c.socket.Connect();
        ASSERT_TRUE(test::pumpUntil([&] { return c.received == "echo" || c.closed; }));
        ASSERT_EQ(c.handshakeError, 0);
        c.socket.PostShutDownRequest(SHUT_WR, true);
        if (mode == "stay") {
            ASSERT_TRUE(test::pumpUntil([&] { return c.socket.SslShutDownProgress() == 1 || c.closed; }));
            EXPECT_TRUE(watch.completed.empty());
            c.socket.Close();
        }
        ASSERT_TRUE(test::pumpUntil([&] { return c.closed; }));
        EXPECT_EQ(watch.completed, (std::vector<std::pair<bool, int>>{{true, WSAECONNABORTED}}));
    }
}

TEST_F(SslWSocketTest, PeerClosingDuringHandshake)
{
    test::LoopbackServer server("close 0");
    ASSERT_TRUE(server.ok());
    TlsClient c(fx, "localhost", server.portText());
    c.socket.Connect();
    ASSERT_TRUE(test::pumpUntil([&] { return c.handshakeError >= 0; }));
    EXPECT_EQ(c.handshakeError, 1);
    const std::string text = c.socket.SslHandshakeText();
    EXPECT_EQ(text.substr(text.size() - 32), ", connection closed unexpectedly") << text;
    ASSERT_TRUE(test::pumpUntil([&] { return c.closed; }));
}

TEST_F(SslWSocketTest, DisabledTlsPassesDataUnchanged)
{
    test::LoopbackServer server("echo");
    ASSERT_TRUE(server.ok());
    TlsClient c(fx, "localhost", server.portText());
    c.socket.SslEnable = false;
    c.socket.OnSessionConnected = [](TCustomWSocket* s, std::uint16_t) { s->SendStr("plain"); };
    c.socket.Connect();
    ASSERT_TRUE(test::pumpUntil([&] { return c.received.size() >= 5; }));
    EXPECT_EQ(c.received, "plain");
    EXPECT_EQ(c.handshakeError, -1);
    c.socket.Close();
}

TEST_F(SslWSocketTest, MissingContextFailsTheHandshake)
{
    Server server(fx, {});
    TlsClient c(fx, "localhost", server.port);
    c.socket.SslContext = nullptr;
    c.socket.onException = [](TCustomWSocket*, ESocketException&) {};
    c.socket.Connect();
    ASSERT_TRUE(test::pumpUntil([&] { return c.handshakeError >= 0; }));
    EXPECT_EQ(c.handshakeError, 1);
    EXPECT_FALSE(c.socket.SslEnable);
}

// A status callback that OpenSSL refuses fails the session, with the text in the context.
TEST_F(SslWSocketTest, RefusedStatusCallbackFailsTheSession)
{
    Server server(fx, {});
    TlsClient c(fx, "localhost", server.port);
    c.socket.onException = [](TCustomWSocket*, ESocketException&) {};
    c.ctx.SetUpContext(); // OpenSSL is bound now and stays so: the stand-in below is not overwritten
    TNetSslFunctions& f = NetSsl();
    static decltype(f.SSL_CTX_callback_ctrl) real;
    real = f.SSL_CTX_callback_ctrl;
    struct Restore
    {
        ~Restore() { NetSsl().SSL_CTX_callback_ctrl = real; }
    } restore;
    f.SSL_CTX_callback_ctrl = [](SSL_CTX* ctx, int cmd, void (*fp)()) -> long {
        return cmd == SSL_CTRL_SET_TLSEXT_STATUS_REQ_CB ? 0 : real(ctx, cmd, fp);
    };
    c.socket.Connect();
    ASSERT_TRUE(test::pumpUntil([&] { return c.handshakeError >= 0; }));
    EXPECT_EQ(c.handshakeError, 1);
    EXPECT_EQ(c.ctx.LastOpenSslText.rfind("SSL_CTX_set_tlsext_status_cb failed - ", 0), 0u)
        << c.ctx.LastOpenSslText;
    EXPECT_NE(c.socket.SslSessionState(), TSslSessionState::sstEstablished);
}

// Line mode above TLS: the lines are cut from the decrypted bytes and read from the line buffer.
TEST_F(SslWSocketTest, LineModeDeliversDecryptedLines)
{
    Server server(fx, {});
    TlsClient c(fx, "localhost", server.port);
    std::vector<std::string> lines;
    c.socket.SetLineSplit(true);
    c.socket.LineTerminator = "\n";
    c.socket.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) { lines.push_back(s->ReceiveString()); };
    c.socket.OnSessionConnected = [](TCustomWSocket* s, std::uint16_t) { s->SendStr("hello tls\nsecond\n"); };
    c.socket.Connect();
    ASSERT_TRUE(test::pumpUntil([&] { return lines.size() >= 2 || c.closed; }));
    EXPECT_EQ(c.handshakeError, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"slt olleh\n", "dnoces\n"}));
    c.socket.Close();
}

} // namespace
} // namespace sv
