// TLS server sessions checked with `openssl s_client`, and the client's certificates, sessions,
// ALPN and revocation lists checked against `openssl s_server`; CA and certificates made per test.
#include "internet/tls/ssl_wsocket.h"

#include "support/loopback_server.h"
#include "support/openssl_server.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "support/tools.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace sv {
namespace {

// Reads a whole file as raw bytes, used to join PEM certificate and key files into one text for
// ReadFromText. A file that can't be opened reaches end-of-stream at once and gives an empty
// string, not an error.
std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// s_server serving its status page (-www), which tells whether the session was resumed.
struct SServer : test::OpenSslServer
{
    // Passes the fixtures' directory, the chosen certificate and key, -www and any extra s_server
    // options. Tests use these to serve a revoked certificate, staple an answer, or demand and
    // verify a client certificate.
    SServer(const test::TlsFixtures& fx, const std::vector<std::string>& extra,
            const std::filesystem::path& cert, const std::filesystem::path& key)
        : OpenSslServer(fx.dir, cert, key, "-www", extra)
    {
    }
};

// One of our TLS clients asking s_server's status page.
struct PageClient
{
    // Each client owns its context, so a CA file, CRL, ALPN list or own certificate set for one
    // case can't reach the next case.
    TSslContext ctx;
    TSslWSocket socket;
    // Stays -1 until OnSslHandshakeDone reports; 0 means success and anything else is a failure
    // code, so tests pump until it is 0 or more.
    int handshakeError = -1;
    std::string received;
    bool closed = false;

    // Wires a client that trusts the fixtures' CA, sends localhost by SNI, writes a one-line
    // HTTP/1.0 request once TCP is up, and collects every byte until the peer closes. Tests change
    // the context or replace handlers after construction and before run or Connect.
    PageClient(const test::TlsFixtures& fx, const std::string& port)
    {
        ctx.SetSslCAFile(fx.caCert.string());
        socket.SslContext = &ctx;
        socket.SslEnable = true;
        socket.SslSniHost = "localhost";
        socket.SetAddr("127.0.0.1");
        socket.SetPort(port);
        socket.SetProto("tcp");
        socket.OnSslHandshakeDone = [this](TSslWSocket*, std::uint16_t e, TX509Base*, bool&) {
            handshakeError = e;
        };
        // The request is written from the connect event; s_server's -www page answers it and
        // closes, and run waits for that close.
        socket.OnSessionConnected = [](TCustomWSocket* s, std::uint16_t) {
            s->SendStr("GET / HTTP/1.0\r\n\r\n");
        };
        // Appends whatever arrived; a read of zero or less adds nothing.
        socket.OnDataAvailable = [this](TCustomWSocket* s, std::uint16_t) {
            char buf[4096];
            const int n = s->Receive(buf, sizeof(buf));
            if (n > 0) received.append(buf, static_cast<std::size_t>(n));
        };
        socket.OnSessionClosed = [this](TCustomWSocket*, std::uint16_t) { closed = true; };
    }
    // Returns whether the close came before pumpUntil gave up. A failed handshake still sets
    // handshakeError, so some callers ignore this result and check that field instead.
    bool run()
    {
        socket.Connect();
        return test::pumpUntil([&] { return closed; }, 600);
    }
};

// Our server: a listener that hands each connection to one TLS socket in server mode.
struct OurServer
{
    // Holds the fixtures' server certificate and key, plus the CA file that client certificates
    // are verified against. Each test sets its own peer verification modes.
    TSslContext ctx;
    TWSocket listener;
    // Each accepted connection is duplicated into this one socket, so a second connection replaces
    // the first and tests run their clients one after another.
    TSslWSocket served;
    std::string port;
    int handshakeError = -1;
    std::string received;
    // Stays empty when the client sent no certificate, which the client-certificate cases compare
    // against.
    std::string peerCN;
    // Sent once after the first full line; tests refill it to re-arm the server for a second
    // connection.
    std::string reply = "HELLO\n";

    explicit OurServer(const test::TlsFixtures& fx)
    {
        ctx.SetSslCertFile(fx.serverCert.string());
        ctx.SetSslPrivKeyFile(fx.serverKey.string());
        ctx.SetSslCAFile(fx.caCert.string());
        served.SslContext = &ctx;
        served.SslEnable = true;
        served.SslMode = TSslMode::sslModeServer;
        // Exceptions from the served socket go to this empty handler, so a refused handshake
        // doesn't end the test through an exception.
        served.onException = [](TCustomWSocket*, ESocketException&) {};
        // Records the result and the subject CN of the client's certificate, when one came.
        served.OnSslHandshakeDone = [this](TSslWSocket*, std::uint16_t e, TX509Base* cert, bool&) {
            handshakeError = e;
            if (cert && cert->HasCert()) peerCN = cert->SubjectCName();
        };
        served.OnDataAvailable = [this](TCustomWSocket* s, std::uint16_t) {
            char buf[4096];
            const int n = s->Receive(buf, sizeof(buf));
            if (n > 0) received.append(buf, static_cast<std::size_t>(n));
            // Waiting for a newline means a request split across reads is answered only once it is
            // complete. Clearing reply stops later reads from answering again.
            if (received.find('\n') != std::string::npos && !reply.empty()) {
                s->SendStr(reply);
                reply.clear();
                // The close is requested through CloseLater rather than done inside the data
                // handler.
                s->CloseLater();
            }
        };
        listener.SetAddr("127.0.0.1");
        // Port 0 lets the system pick a free port; it is read back after Listen.
        listener.SetPort("0");
        // Every connection is accepted into served, which then runs the server side of TLS.
        listener.OnSessionAvailable = [this](TCustomWSocket* l, std::uint16_t) { served.Dup(l->Accept()); };
        listener.Listen();
        port = listener.GetLocalPort();
    }
};

// Runs s_client against our server on a helper thread while this thread drives our sockets.
test::ToolResult runSClient(const std::string& port, std::vector<std::string> extra, const std::string& input)
{
    // -ign_eof keeps s_client connected after its input runs out, so it waits for the server's
    // reply and close instead of quitting once stdin is done.
    std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + port, "-ign_eof"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // runTool blocks, so it runs on a helper thread while this thread pumps our sockets. With both
    // on one thread, our server could never answer s_client. done is atomic because the helper
    // writes it while this thread polls it.
    std::atomic<bool> done{false};
    test::ToolResult result;
    std::thread t([&] {
        result = test::runTool(argv, input);
        done = true;
    });
    // The pump's result is ignored. join waits for s_client in any case, and result is read only
    // after join, so the helper's write has finished.
    test::pumpUntil([&] { return done.load(); }, 600);
    t.join();
    return result;
}

class SslServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test here drives the openssl command-line tool.
        SV_REQUIRE_TOOLS("openssl");
        fx = test::makeTlsFixtures(dir.path());
        ASSERT_TRUE(fx.ok);
    }
    test::TempDir dir;
    test::TlsFixtures fx;
};

TEST_F(SslServerTest, ServesSniAlpnAndVerifiesTheClientCertificate)
{
    OurServer server(fx);
    // With both modes the server asks for a certificate and fails the handshake if none comes.
    server.ctx.SetSslVerifyPeerModes(kSslVerifyMode_PEER | kSslVerifyMode_FAIL_IF_NO_PEER_CERT);
    std::string askedFor;
    std::vector<std::string> offered;
    // Only records the name the client asked for; the context and int arguments are left alone, so
    // the same context serves.
    server.served.OnServerNameSelect = [&](TSslWSocket* s, TSslContext*&, int&) { askedFor = s->SslSniHost; };
    // Picks h2 whatever the order. s_client lists http/1.1 first, so the result shows that the
    // server's handler decides, not the client's order.
    server.served.OnAlpnChoose = [&](TSslWSocket*, const std::vector<std::string>& list, std::string& sel,
                                     int& err) {
        offered = list;
        sel = "h2";
        err = 0;
    };
    const auto out =
        runSClient(server.port,
                   {"-servername", "localhost", "-alpn", "http/1.1,h2", "-CAfile", fx.caCert.string(),
                    "-verify_return_error", "-cert", fx.clientCert.string(), "-key", fx.clientKey.string()},
                   "hello\n");
    // The handshake text is printed on failure to show why the handshake failed.
    EXPECT_EQ(server.handshakeError, 0) << server.served.SslHandshakeText();
    EXPECT_NE(out.out.find("ALPN protocol: h2"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("Verify return code: 0 (ok)"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("HELLO"), std::string::npos) << out.out;
    EXPECT_EQ(askedFor, "localhost");
    EXPECT_EQ(server.served.SslSniHost, "localhost");
    // The handler sees the list in the client's order, and SslAlpnOffered returns the same list
    // after the handshake.
    EXPECT_EQ(offered, (std::vector<std::string>{"http/1.1", "h2"}));
    EXPECT_EQ(server.served.SslAlpnOffered(), offered);
    EXPECT_EQ(server.served.SslAlpnProto(), "h2");
    EXPECT_EQ(server.received, "hello\n");
    EXPECT_EQ(server.peerCN, "Sonovault Client");
    EXPECT_EQ(server.served.SslVerifyResult(), X509_V_OK);
}

TEST_F(SslServerTest, ClientCertificateRequiredOrOptional)
{
    // One case per line: verification modes, whether s_client presents the client certificate,
    // whether the handshake should pass, and the CN our server should record.
    struct Case
    {
        const char* what;
        int modes;
        bool sendCert;
        bool accepted;
        const char* peer;
    } cases[] = {
        {"required, none sent", kSslVerifyMode_PEER | kSslVerifyMode_FAIL_IF_NO_PEER_CERT, false, false, ""},
        {"optional, none sent", kSslVerifyMode_PEER, false, true, ""},
        {"optional, one sent", kSslVerifyMode_PEER, true, true, "Sonovault Client"},
    };
    // Each case gets a new server on a new port, so no session or state carries over between
    // cases.
    for (const auto& tc : cases) {
        OurServer server(fx);
        server.ctx.SetSslVerifyPeerModes(tc.modes);
        std::vector<std::string> args = {"-CAfile", fx.caCert.string()};
        if (tc.sendCert)
            args.insert(args.end(), {"-cert", fx.clientCert.string(), "-key", fx.clientKey.string()});
        runSClient(server.port, args, "hello\n");
        // s_client can finish before our handshake event has been handled, so the test pumps until
        // a result is reported.
        ASSERT_TRUE(test::pumpUntil([&] { return server.handshakeError >= 0; })) << tc.what;
        EXPECT_EQ(server.handshakeError == 0, tc.accepted)
            << tc.what << ": " << server.served.SslHandshakeText();
        EXPECT_EQ(server.peerCN, tc.peer) << tc.what;
        // A refused handshake's text has to mention the certificate, which tells this refusal
        // apart from other failures.
        if (!tc.accepted) {
            EXPECT_NE(server.served.SslHandshakeText().find("certificate"), std::string::npos)
                << server.served.SslHandshakeText();
        }
    }
}

TEST_F(SslServerTest, NeverServesWithoutTheCertificatesKey)
{
    {
        TSslContext ctx;
        ctx.SetSslCertFile(fx.serverCert.string());
        ctx.SetSslPrivKeyFile(fx.foreignKey.string());
        try {
            // Building checks the private key against the certificate, and a mismatch throws
            // ESslContextException.
            ctx.SetUpContext();
            FAIL() << "a foreign key was accepted";
        } catch (const ESslContextException& e) {
            EXPECT_NE(std::string(e.what()).find("Private key does not match the certificate"),
                      std::string::npos)
                << e.what();
            // The refusal names the files' roles, never the key's contents.
            EXPECT_EQ(std::string(e.what()).find("PRIVATE KEY"), std::string::npos);
        }
        EXPECT_FALSE(ctx.IsBuilt());
    }
    // A certificate without any key: the context builds (a client may use it), the server refuses.
    OurServer server(fx);
    // Clearing the key file leaves OurServer's context with a certificate and no key.
    server.ctx.SetSslPrivKeyFile("");
    bool tcpClosed = false;
    // s_client runs with empty input on a helper thread while this thread pumps our server through
    // its refusal.
    std::thread t([&] {
        test::runTool({"openssl", "s_client", "-connect", "127.0.0.1:" + server.port}, "");
        tcpClosed = true;
    });
    ASSERT_TRUE(test::pumpUntil([&] { return server.handshakeError >= 0; }));
    test::pumpUntil([&] { return tcpClosed; });
    t.join();
    EXPECT_EQ(server.handshakeError, 1);
    // A refusal leaves the session in sstFailed, and the context reports that it has no key that
    // matches.
    EXPECT_EQ(server.served.SslSessionState(), TSslSessionState::sstFailed);
    EXPECT_FALSE(server.ctx.HasMatchingKey());
}

TEST_F(SslServerTest, PeersThatDoNotSpeakTlsGetPlainReasons)
{
    // Each reason code paired with the plain text SslReasonText gives for it.
    const std::pair<const char*, int> texts[] = {{"Error, HTTPS proxy request, no SSL handshake", 155},
                                                 {"Error, HTTP request, no SSL handshake", 156},
                                                 {"Error, unknown SSL protocol", 252},
                                                 {"Error, wrong SSL version", 267}};
    for (const auto& [text, code] : texts)
        EXPECT_EQ(SslReasonText(code), text);
    // A code without a plain reason gives an empty string.
    EXPECT_EQ(SslReasonText(134), "");

    // Plain requests sent to our TLS server.
    const std::pair<const char*, int> requests[] = {{"GET / HTTP/1.0\r\n\r\n", 156},
                                                    {"CONNECT example.org:443 HTTP/1.0\r\n\r\n", 155}};
    for (const auto& [request, code] : requests) {
        OurServer server(fx);
        TWSocket plain;
        plain.SetAddr("127.0.0.1");
        plain.SetPort(server.port);
        plain.SetProto("tcp");
        const std::string r = request;
        // The request text is copied into the handler, which lives on the socket.
        plain.OnSessionConnected = [r](TCustomWSocket* s, std::uint16_t) { s->SendStr(r); };
        plain.Connect();
        ASSERT_TRUE(test::pumpUntil([&] { return server.handshakeError >= 0; })) << request;
        EXPECT_EQ(server.handshakeError, code) << server.served.SslHandshakeText();
        // rfind from position 0 can only match at the start, so this checks that the handshake
        // text begins with the reason text followed by ", State: ".
        EXPECT_EQ(server.served.SslHandshakeText().rfind(SslReasonText(code) + ", State: ", 0), 0u)
            << server.served.SslHandshakeText();
        // The plain socket is closed before the next iteration builds a new server.
        plain.Close();
    }

    // Our TLS client answered in plain HTTP.
    TWSocket listener, served;
    // The reverse case: a plain TCP server that our TLS client connects to.
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    listener.OnSessionAvailable = [&](TCustomWSocket* l, std::uint16_t) { served.Dup(l->Accept()); };
    // Reads and drops what arrived, which is the client's hello, and answers in plain HTTP.
    served.OnDataAvailable = [](TCustomWSocket* s, std::uint16_t) {
        s->ReceiveString();
        s->SendStr("HTTP/1.0 400 Bad Request\r\n\r\n");
    };
    listener.Listen();
    PageClient c(fx, listener.GetLocalPort());
    // Connect rather than run, because the test waits for the handshake result and not for the
    // close.
    c.socket.Connect();
    ASSERT_TRUE(test::pumpUntil([&] { return c.handshakeError >= 0; }));
    // The same code as the "wrong SSL version" entry in the table above.
    EXPECT_EQ(c.handshakeError, 267);
    EXPECT_EQ(c.socket.SslHandshakeText().rfind("Error, wrong SSL version, State: ", 0), 0u)
        << c.socket.SslHandshakeText();
}

TEST_F(SslServerTest, ClientSendsCertificateAndNegotiatesAlpn)
{
    // -Verify 1 makes s_server require a client certificate, -verify_return_error ends the
    // handshake when the check fails, and -alpn lists the names it accepts.
    SServer server(
        fx, {"-Verify", "1", "-CAfile", fx.caCert.string(), "-verify_return_error", "-alpn", "h2,http/1.1"},
        fx.serverCert, fx.serverKey);
    struct Case
    {
        const char* what;
        bool fromHandler; // the certificate comes from OnSslCliCertRequest instead of the context
    } cases[] = {{"context certificate", false}, {"certificate from the request event", true}};
    for (const auto& tc : cases) {
        PageClient c(fx, server.port);
        // The client offers h2 first, which the server also lists first.
        c.ctx.SetSslAlpnProtocols({"h2", "http/1.1"});
        TX509Base own;
        bool asked = false;
        if (tc.fromHandler) {
            std::string errors;
            // The certificate and key are read as one text into own, and the handler hands out own
            // by pointer, so own must outlive the handshake.
            own.ReadFromText(readFile(fx.clientCert) + readFile(fx.clientKey), 2, errors);
            ASSERT_TRUE(own.HasKey()) << errors;
            // Runs when the server asks for a certificate; asked shows that it ran.
            c.socket.OnSslCliCertRequest = [&](TSslWSocket*, TX509Base*& cert) {
                asked = true;
                cert = &own;
            };
        } else {
            // In the context case the files go on the client's context and no request handler is
            // set.
            c.ctx.SetSslCertFile(fx.clientCert.string());
            c.ctx.SetSslPrivKeyFile(fx.clientKey.string());
        }
        ASSERT_TRUE(c.run()) << tc.what;
        EXPECT_EQ(c.handshakeError, 0) << tc.what << ": " << c.socket.SslHandshakeText();
        EXPECT_EQ(c.socket.SslAlpnProto(), "h2") << tc.what;
        EXPECT_EQ(c.socket.SslAlpnOffered(), (std::vector<std::string>{"h2", "http/1.1"}));
        EXPECT_EQ(asked, tc.fromHandler) << tc.what;
        // The status page shows the certificate the server verified.
        EXPECT_NE(c.received.find("Sonovault Client"), std::string::npos) << tc.what << ": " << c.received;
    }
    // Without a certificate this server refuses the client.
    PageClient none(fx, server.port);
    // The result of run is not checked, because the close can come whether or not the server
    // refused.
    none.run();
    EXPECT_TRUE(none.handshakeError != 0 || none.received.empty()) << none.received;
}

// ALPN names given to a context that is already built are offered at its next handshake.
TEST_F(SslServerTest, AlpnSetOnABuiltContextIsOffered)
{
    SServer server(fx, {"-alpn", "sv/1"}, fx.serverCert, fx.serverKey);
    PageClient c(fx, server.port);
    // Building the context first means the ALPN call below hits an already built context.
    c.ctx.SetUpContext();
    c.ctx.SetSslAlpnProtocols({"sv/1"});
    // The getter returns the new list straight away, before any handshake.
    EXPECT_EQ(c.ctx.SslAlpnProtocols(), (std::vector<std::string>{"sv/1"}));
    ASSERT_TRUE(c.run());
    EXPECT_EQ(c.handshakeError, 0) << c.socket.SslHandshakeText();
    EXPECT_EQ(c.socket.SslAlpnProto(), "sv/1");
}

// A client certificate that an intermediate CA issued reaches a server that trusts only the root
// when the own certificate carries the intermediate; without it the server refuses the client.
TEST_F(SslServerTest, ClientSendsTheIntermediatesOfItsOwnCertificate)
{
    const test::IntermediateChain chain = test::makeIntermediateChain(fx);
    ASSERT_TRUE(chain.ok);
    // This server trusts only the root, so it can link the leaf to the root only through an
    // intermediate that the client sends.
    SServer server(fx, {"-Verify", "1", "-CAfile", fx.caCert.string(), "-verify_return_error"}, fx.serverCert,
                   fx.serverKey);
    for (const bool withIntermediate : {true, false}) {
        SCOPED_TRACE(withIntermediate);
        PageClient c(fx, server.port);
        std::string errors;
        // Leaf, then the intermediate when this round uses it, then the key, all read as one PEM
        // text into the context's own certificate.
        c.ctx.OwnCert().ReadFromText(readFile(chain.leafCert) +
                                         (withIntermediate ? readFile(chain.interCert) : std::string()) +
                                         readFile(chain.leafKey),
                                     2, errors);
        ASSERT_TRUE(errors.empty()) << errors;
        // HasIntermediates follows whether the intermediate was in the text.
        ASSERT_EQ(c.ctx.OwnCert().HasIntermediates(), withIntermediate);
        // The own chain is then all the context trusts, and it holds no root to check the server by.
        c.ctx.SetSslVerifyPeer(false);
        ASSERT_TRUE(c.run());
        if (withIntermediate) {
            EXPECT_EQ(c.handshakeError, 0) << c.socket.SslHandshakeText();
            // The status page shows the certificate the server verified.
            EXPECT_NE(c.received.find("Sonovault Chained Client"), std::string::npos) << c.received;
        } else {
            // Under TLS 1.3 the server's refusal may come after the client's handshake is done.
            EXPECT_TRUE(c.handshakeError != 0 || c.received.empty()) << c.received;
            EXPECT_EQ(c.received.find("Sonovault Chained Client"), std::string::npos) << c.received;
        }
    }
}

// A sender that feeds from OnDataSent must not be asked for data while the handshake runs: what
// it sends then can only pile up unsent.
TEST_F(SslServerTest, DataSentWaitsForTheSession)
{
    // A plain s_server with no extra options.
    SServer server(fx, {}, fx.serverCert, fx.serverKey);
    PageClient c(fx, server.port);
    // With no connect handler, nothing is queued at connect, so any OnDataSent before the
    // handshake ends would come from the socket itself.
    c.socket.OnSessionConnected = nullptr;
    int early = 0, told = 0;
    c.socket.OnDataSent = [&](TCustomWSocket*, std::uint16_t) {
        // Counts events that arrive while the session is not yet established; the test requires
        // that there are none.
        if (c.socket.SslSessionState() != TSslSessionState::sstEstablished) ++early;
        ++told;
    };
    c.socket.Connect();
    // Waits for both the handshake result and a first OnDataSent, so told > 0 shows the event
    // still comes once the session is up.
    ASSERT_TRUE(test::pumpUntil([&] { return c.handshakeError >= 0 && told > 0; }));
    EXPECT_EQ(c.handshakeError, 0);
    EXPECT_EQ(early, 0);
    // Once the session is up the owed event arrives, and the request it sends is answered.
    c.socket.SendStr("GET / HTTP/1.0\r\n\r\n");
    // The -www page answers the request and closes, which ends the pump.
    ASSERT_TRUE(test::pumpUntil([&] { return c.closed; }, 600));
    EXPECT_NE(c.received.find("HTTP/1.0 200"), std::string::npos) << c.received;
}

TEST_F(SslServerTest, ClientResumesItsSessionWithTheServer)
{
    SServer server(fx, {}, fx.serverCert, fx.serverKey);
    // Keeps OpenSSL loaded for the kept session between the clients (each frees its context).
    TSslContext holder;
    // Verification is off because holder only needs to be built.
    holder.SetSslVerifyPeer(false);
    holder.SetUpContext();
    SSL_SESSION* kept = nullptr;
    std::vector<bool> newSessionReused;
    // Round 0 gets a new session and keeps it; round 1 offers it back and has to resume.
    for (int round = 0; round < 2; ++round) {
        PageClient c(fx, server.port);
        // Runs for each session the server gives the client, and TLS 1.3 can give more than one
        // per connection. Only the first is kept, with incRef set so kept holds its own reference
        // past round 0's socket.
        c.socket.OnSslCliNewSession = [&](TSslWSocket*, SSL_SESSION* s, bool reused, bool& incRef) {
            newSessionReused.push_back(reused);
            if (kept) return;
            kept = s;
            incRef = true;
        };
        // Offers kept as the client starts; in round 0 kept is still null, so nothing is offered.
        // Clearing kept while freeSession is set hands the reference to the socket, so the free at
        // the end never reaches this session.
        c.socket.OnSslCliGetSession = [&](TSslWSocket*, SSL_SESSION*& s, bool& freeSession) {
            s = kept;
            freeSession = true;
            kept = nullptr;
        };
        ASSERT_TRUE(c.run());
        ASSERT_EQ(c.handshakeError, 0) << c.socket.SslHandshakeText();
        // The server's own page says whether it resumed.
        const bool pageSaysReused = c.received.find("Reused, ") != std::string::npos;
        EXPECT_EQ(pageSaysReused, round == 1) << c.received;
        EXPECT_EQ(c.socket.SslSessionReused(), round == 1);
        if (round == 0) {
            // Round 1 needs a kept session to offer.
            ASSERT_NE(kept, nullptr);
        }
    }
    EXPECT_FALSE(newSessionReused.empty());
    // Whatever is still kept, such as a session that round 1's new-session event stored after kept
    // was cleared, is freed here with the reference taken above.
    if (kept) NetSsl().SSL_SESSION_free(kept);
}

TEST_F(SslServerTest, ServerResumesSessionsOfSClient)
{
    OurServer first(fx);
    // The session-id context is set by hand here; a later test covers the default one.
    first.ctx.SetSslDefaultSessionIDContext("sonovault-tests");
    const std::string sess = (fx.dir / "sess.pem").string();
    // -sess_out saves the session that s_client got, and -sess_in hands it back on the next run.
    auto out = runSClient(first.port, {"-CAfile", fx.caCert.string(), "-sess_out", sess}, "one\n");
    EXPECT_NE(out.out.find("New, "), std::string::npos) << out.out;
    EXPECT_EQ(first.handshakeError, 0);
    // The same context serves the next connection.
    first.served.SslContext = &first.ctx;
    // Resetting the per-connection fields lets the same OurServer take the second connection: -1
    // for a fresh result, an empty buffer and a new reply.
    first.handshakeError = -1;
    first.received.clear();
    first.reply = "AGAIN\n";
    out = runSClient(first.port, {"-CAfile", fx.caCert.string(), "-sess_in", sess}, "two\n");
    EXPECT_NE(out.out.find("Reused, "), std::string::npos) << out.out;
    EXPECT_EQ(first.handshakeError, 0) << first.served.SslHandshakeText();
    EXPECT_TRUE(first.served.SslSessionReused());
    EXPECT_GE(first.ctx.SessionCacheHits(), 1);
}

// Sessions kept by the program rather than by OpenSSL, found again by their id.
TEST_F(SslServerTest, ServerKeepsSessionsInTheHandlersCache)
{
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        OurServer server(fx);
        // Server caching with neither internal lookup nor internal store, so sessions live only in
        // the handlers' map below.
        server.ctx.SetSslSessionCacheModes({TSslSessCacheMode::sslSESS_CACHE_SERVER,
                                            TSslSessCacheMode::sslSESS_CACHE_NO_INTERNAL_LOOKUP,
                                            TSslSessCacheMode::sslSESS_CACHE_NO_INTERNAL_STORE});
        // With tickets off, resumption has to go through the server's lookup by session id, which
        // is OnSslSvrGetSession here.
        server.ctx.SslOptions2 = SSL_OP_NO_TICKET;
        std::map<std::string, SSL_SESSION*> cache;
        std::vector<std::string> looked;
        int sidAsked = 0;
        // Asked once per connection, and both connections get the same text, so the saved session
        // matches when it comes back.
        server.served.OnSslSetSessionIDContext = [&](TSslWSocket*, std::string& sid) {
            ++sidAsked;
            sid = "library-share";
        };
        server.served.OnSslSvrNewSession = [&](TSslWSocket*, SSL_SESSION* session, const unsigned char* id,
                                               int len, bool& keep) {
            // The key is the raw session-id bytes, len of them, not a C string.
            auto& slot = cache[std::string(reinterpret_cast<const char*>(id), static_cast<std::size_t>(len))];
            // A repeated id replaces the stored session, and the older reference is freed first.
            if (slot) NetSsl().SSL_SESSION_free(slot);
            slot = session;
            keep = true; // OpenSSL's reference is ours now
        };
        server.served.OnSslSvrGetSession = [&](TSslWSocket*, SSL_SESSION*& session, const unsigned char* id,
                                               int len, bool& incRefCount) {
            const std::string key(reinterpret_cast<const char*>(id), static_cast<std::size_t>(len));
            looked.push_back(key);
            const auto it = cache.find(key);
            if (it != cache.end()) session = it->second;
            // The session returned here stays in the map, so an extra reference is asked for.
            incRefCount = true; // the cache keeps its own
        };
        const std::string sess = (fx.dir / "ext.pem").string();
        auto out =
            runSClient(server.port, {version, "-CAfile", fx.caCert.string(), "-sess_out", sess}, "one\n");
        EXPECT_NE(out.out.find("New, "), std::string::npos) << out.out;
        EXPECT_EQ(server.handshakeError, 0) << server.served.SslHandshakeText();
        EXPECT_FALSE(cache.empty());
        EXPECT_EQ(server.ctx.SessionCacheCount(), 0); // nothing went to OpenSSL's own cache
        server.handshakeError = -1;
        server.received.clear();
        server.reply = "AGAIN\n";
        out = runSClient(server.port, {version, "-CAfile", fx.caCert.string(), "-sess_in", sess}, "two\n");
        EXPECT_NE(out.out.find("Reused, "), std::string::npos) << out.out;
        EXPECT_EQ(server.handshakeError, 0) << server.served.SslHandshakeText();
        EXPECT_TRUE(server.served.SslSessionReused());
        ASSERT_FALSE(looked.empty());
        // The last id looked up is one that the map holds.
        EXPECT_EQ(cache.count(looked.back()), 1u);
        // Once for each of the two connections.
        EXPECT_EQ(sidAsked, 2);
        // Frees every kept reference before the next version's round.
        for (auto& [id, session] : cache)
            NetSsl().SSL_SESSION_free(session);
    }
}

// A server that asks for client certificates resumes without a session-id context being set, and a
// flushed cache tells which sessions left it.
TEST_F(SslServerTest, ServerResumesWithItsDefaultSessionIdContext)
{
    OurServer server(fx);
    // By default this context verifies peers and has no session-id context text, which is the case
    // this test covers.
    ASSERT_TRUE(server.ctx.SslVerifyPeer());
    ASSERT_TRUE(server.ctx.SslDefaultSessionIDContext().empty());
    std::vector<SSL_SESSION*> removed;
    // Records every session that the context removes from its cache.
    server.ctx.OnRemoveSession = [&](TSslContext*, SSL_SESSION* session) { removed.push_back(session); };
    const std::string sess = (fx.dir / "default.pem").string();
    auto out = runSClient(server.port, {"-CAfile", fx.caCert.string(), "-sess_out", sess}, "one\n");
    EXPECT_EQ(server.handshakeError, 0) << server.served.SslHandshakeText();
    server.handshakeError = -1;
    server.received.clear();
    server.reply = "AGAIN\n";
    out = runSClient(server.port, {"-CAfile", fx.caCert.string(), "-sess_in", sess}, "two\n");
    EXPECT_NE(out.out.find("Reused, "), std::string::npos) << out.out;
    EXPECT_EQ(server.handshakeError, 0) << server.served.SslHandshakeText();
    EXPECT_TRUE(server.served.SslSessionReused());

    // The context is the certificate's SHA-256 digest, as openssl reckons it.
    const auto fp = test::runTool(
        {"openssl", "x509", "-in", fx.serverCert.string(), "-noout", "-fingerprint", "-sha256"});
    // Formats the effective context the way openssl x509 -fingerprint prints a digest: upper-case
    // hex byte pairs joined by colons.
    std::string hex;
    for (unsigned char c : server.ctx.EffectiveSessionIDContext()) {
        static const char* digits = "0123456789ABCDEF";
        if (!hex.empty()) hex += ':';
        // High nibble first, then low: for 0xB7, 0xB7 >> 4 = 11 gives 'B' and 0xB7 & 15 = 7 gives
        // '7', so "B7".
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    // 32 bytes is the length of a SHA-256 digest.
    EXPECT_EQ(server.ctx.EffectiveSessionIDContext().size(), 32u);
    EXPECT_NE(fp.out.find(hex), std::string::npos) << fp.out << " / " << hex;

    const long held = server.ctx.SessionCacheCount();
    ASSERT_GE(held, 1);
    EXPECT_TRUE(removed.empty());
    // Flushing with 0 empties the cache here, and each session removed is reported through
    // OnRemoveSession, so removed grows to held.
    server.ctx.FlushSessions(0);
    EXPECT_EQ(server.ctx.SessionCacheCount(), 0);
    EXPECT_EQ(static_cast<long>(removed.size()), held);
}

TEST_F(SslServerTest, ServerRecordsTheClientHello)
{
    OurServer server(fx);
    // The server accepts only sv/1 while the client offers h2 first, so the server's list decides
    // on sv/1.
    server.ctx.SetSslAlpnProtocols({"sv/1"});
    const auto out = runSClient(
        server.port,
        {"-tls1_2", "-CAfile", fx.caCert.string(), "-servername", "music.example", "-alpn", "h2,sv/1"},
        "hi\n");
    EXPECT_EQ(server.handshakeError, 0) << server.served.SslHandshakeText();
    // After the handshake, SslClientHello keeps what the client's hello carried: the SNI name, the
    // ALPN list as comma-joined text, the version field, the random, the ciphers and the extension
    // types.
    const TSslClientHello& hello = server.served.SslClientHello();
    EXPECT_EQ(hello.ServerName, "music.example");
    EXPECT_EQ(hello.AlpnText, "h2,sv/1");
    EXPECT_EQ(hello.LegacyVersion, 0x0303);
    // The hello's random is 32 bytes.
    EXPECT_EQ(hello.Random.size(), 32u);
    EXPECT_FALSE(hello.Ciphers.empty());
    // Both of these extension types have to appear in the recorded list.
    for (int type : {0, 16})
        EXPECT_NE(std::find(hello.Extensions.begin(), hello.Extensions.end(), type), hello.Extensions.end())
            << type;
    EXPECT_EQ(server.served.SslAlpnProto(), "sv/1");
}

TEST_F(SslServerTest, RevocationListRefusesARevokedCertificate)
{
    struct Case
    {
        const char* what;
        std::filesystem::path cert, key;
        bool accepted;
    } cases[] = {{"valid", fx.serverCert, fx.serverKey, true},
                 {"revoked", fx.revokedCert, fx.revokedKey, false}};
    for (const auto& tc : cases) {
        SServer server(fx, {}, tc.cert, tc.key);
        PageClient c(fx, server.port);
        // The CRL is set on the client, which checks the server's certificate against it.
        c.ctx.SslCRLFile = fx.crl.string();
        c.run();
        // Even a failed handshake reports a result, and this fails when none came.
        ASSERT_GE(c.handshakeError, 0) << tc.what;
        EXPECT_EQ(c.handshakeError == 0, tc.accepted) << tc.what << ": " << c.socket.SslHandshakeText();
        if (!tc.accepted) {
            EXPECT_NE(c.socket.SslHandshakeText().find("certificate revoked"), std::string::npos)
                << c.socket.SslHandshakeText();
        }
    }
    // Without the list the revoked certificate still passes: the list is what refuses it.
    SServer server(fx, {}, fx.revokedCert, fx.revokedKey);
    PageClient c(fx, server.port);
    c.run();
    EXPECT_EQ(c.handshakeError, 0) << c.socket.SslHandshakeText();
}

TEST_F(SslServerTest, DhParametersServeDheSuites)
{
    const auto dh = fx.dir / "dh.pem";
    // Generates DH parameters for a named 3072-bit group, so s_client's temp key line shows which
    // parameters served.
    ASSERT_TRUE(test::runTool({"openssl", "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt",
                               "group:ffdhe3072", "-out", dh.string()})
                    .ok());
    OurServer server(fx);
    server.ctx.SetSslDHParamFile(dh.string());
    server.ctx.SetSslVerifyPeer(false);
    // A DHE cipher under forced TLS 1.2 makes the key exchange DH; TLS 1.3 suites are not chosen
    // through -cipher.
    const auto out = runSClient(
        server.port, {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256", "-CAfile", fx.caCert.string()},
        "dh\n");
    EXPECT_EQ(server.handshakeError, 0) << server.served.SslHandshakeText();
    EXPECT_NE(out.out.find("Server Temp Key: DH, 3072 bits"), std::string::npos) << out.out;
    EXPECT_EQ(server.served.SslKeyExchange(), "DH");

    // Without a file the built-in group serves: RFC 7919's 4096-bit one.
    OurServer builtIn(fx);
    builtIn.ctx.SetSslVerifyPeer(false);
    const auto out2 = runSClient(
        builtIn.port, {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256", "-CAfile", fx.caCert.string()},
        "dh\n");
    EXPECT_EQ(builtIn.handshakeError, 0) << builtIn.served.SslHandshakeText();
    EXPECT_NE(out2.out.find("Server Temp Key: DH, 4096 bits"), std::string::npos) << out2.out;
    const auto pem = fx.dir / "builtin.pem";
    // Writes the built-in parameters to a file so that openssl can name their group.
    std::ofstream(pem, std::ios::binary) << kSslBuiltinDHParams;
    const auto text = test::runTool({"openssl", "pkeyparam", "-in", pem.string(), "-text", "-noout"});
    EXPECT_NE(text.out.find("GROUP: ffdhe4096"), std::string::npos) << text.out;

    TSslContext bad;
    // Valid PEM markers around a body that is not valid DH parameters. The error is expected when
    // the context is built, not when the lines are set.
    bad.SetSslDHParamLines("-----BEGIN DH PARAMETERS-----\nAAAA\n-----END DH PARAMETERS-----\n");
    EXPECT_THROW(bad.SetUpContext(), EX509Exception);
}

// The CA answering for one certificate, as `openssl ocsp` does; the DER response's path.
std::filesystem::path ocspAnswer(const test::TlsFixtures& fx, const std::filesystem::path& cert,
                                 const char* name)
{
    // The answer goes into the fixtures' directory. -index is the CA's database of issued and
    // revoked certificates, and the CA signs the answer itself, valid for one day.
    const auto out = fx.dir / name;
    const auto r =
        test::runTool({"openssl", "ocsp", "-index", fx.caIndex.string(), "-rsigner", fx.caCert.string(),
                       "-rkey", fx.caKey.string(), "-CA", fx.caCert.string(), "-issuer", fx.caCert.string(),
                       "-cert", cert.string(), "-respout", out.string(), "-ndays", "1"});
    // An empty path marks failure, which the test asserts against.
    return r.ok() ? out : std::filesystem::path();
}

TEST_F(SslServerTest, StapledOcspAnswersAreChecked)
{
    const auto good = ocspAnswer(fx, fx.serverCert, "good.der");
    const auto revoked = ocspAnswer(fx, fx.revokedCert, "revoked.der");
    ASSERT_FALSE(good.empty());
    ASSERT_FALSE(revoked.empty());
    // Each case gives the server's certificate and key, the staple file if any, whether the client
    // asks for status, whether the handshake should pass, and the certificate status expected, or
    // -1 when none is checked.
    struct Case
    {
        const char* what;
        std::filesystem::path cert, key, staple;
        bool ask;
        bool accepted;
        int certStatus;
    } cases[] = {
        {"good staple", fx.serverCert, fx.serverKey, good, true, true, V_OCSP_CERTSTATUS_GOOD},
        {"revoked staple", fx.revokedCert, fx.revokedKey, revoked, true, false, V_OCSP_CERTSTATUS_REVOKED},
        {"not asked for", fx.revokedCert, fx.revokedKey, revoked, false, true, -1},
        {"no staple", fx.serverCert, fx.serverKey, {}, true, true, -1},
    };
    for (const auto& tc : cases) {
        std::vector<std::string> extra;
        // -status_file gives s_server an answer to staple; with no file, nothing is stapled.
        if (!tc.staple.empty()) extra = {"-status_file", tc.staple.string()};
        SServer server(fx, extra, tc.cert, tc.key);
        PageClient c(fx, server.port);
        c.ctx.SslOcspStatus = tc.ask;
        c.run();
        ASSERT_GE(c.handshakeError, 0) << tc.what;
        EXPECT_EQ(c.handshakeError == 0, tc.accepted) << tc.what << ": " << c.socket.SslHandshakeText();
        EXPECT_EQ(c.socket.SslOcspCertStatus(), tc.certStatus) << tc.what;
        // The response status is checked only when the client asked and a staple was served.
        if (tc.ask && !tc.staple.empty()) {
            EXPECT_EQ(c.socket.SslOcspStatus(), OCSP_RESPONSE_STATUS_SUCCESSFUL) << tc.what;
        }
    }

    // Our server staples the answer for s_client.
    OurServer server(fx);
    server.ctx.SetSslVerifyPeer(false);
    // The DER answer that the served socket staples for clients asking for status.
    server.served.SslOcspStapleResponse = test::readFile(good);
    // -status makes s_client ask for a staple and print what it got.
    const auto out = runSClient(server.port, {"-status", "-CAfile", fx.caCert.string()}, "x\n");
    EXPECT_EQ(server.handshakeError, 0) << server.served.SslHandshakeText();
    EXPECT_NE(out.out.find("OCSP Response Status: successful"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("Cert Status: good"), std::string::npos) << out.out;
}

// A socket that served with a context forgets it when the context goes first.
// Our server ends the session after its reply, one way or both ways; s_client (-state) shows the
// close_notify it read, and answers it with its own.
TEST_F(SslServerTest, ServerShutsDownOneWayOrBothWays)
{
    for (const bool bidirectional : {false, true}) {
        SCOPED_TRACE(bidirectional ? "bidirectional" : "one-way");
        OurServer server(fx);
        std::vector<std::pair<bool, int>> completed;
        bool closed = false;
        // Records each completed shutdown with its direction and error; exactly one is expected,
        // with no error.
        server.served.OnSslShutDownComplete = [&](TSslWSocket*, bool bidi, int err) {
            completed.emplace_back(bidi, err);
        };
        server.served.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) { closed = true; };
        // The same reply logic as OurServer's handler, except that it ends with a TLS shutdown
        // instead of CloseLater.
        server.served.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
            char buf[256];
            const int n = s->Receive(buf, sizeof(buf));
            if (n > 0) server.received.append(buf, static_cast<std::size_t>(n));
            if (server.received.find('\n') == std::string::npos || server.reply.empty()) return;
            s->SendStr(server.reply);
            server.reply.clear();
            if (bidirectional)
                server.served.PostShutDownRequest(SHUT_WR, true);
            else
                server.served.ShutDown(SHUT_WR);
        };
        // -state prints s_client's state and alert trace, split between its output and its error
        // stream, so both are searched.
        const auto out = runSClient(server.port, {"-state"}, "hello\n");
        ASSERT_TRUE(test::pumpUntil([&] { return closed; }));
        EXPECT_EQ(server.handshakeError, 0) << server.served.SslHandshakeText();
        EXPECT_NE(out.out.find("HELLO"), std::string::npos) << out.out;
        const std::string trace = out.out + out.err;
        EXPECT_NE(trace.find("SSL3 alert read:warning:close notify"), std::string::npos) << trace;
        EXPECT_NE(trace.find("SSL3 alert write:warning:close notify"), std::string::npos) << trace;
        EXPECT_EQ(completed, (std::vector<std::pair<bool, int>>{{bidirectional, 0}}));
        // After a two-way shutdown TLS is off on the socket; after a one-way shutdown it stays on.
        EXPECT_EQ(server.served.SslEnable, !bidirectional);
    }
}

// A client session on an accepted connection has no host to check the server's certificate
// against: it is refused before anything is sent, unless host checking is off.
TEST_F(SslServerTest, ClientSessionWithoutAHostToCheckIsRefused)
{
    for (const bool checkHost : {true, false}) {
        SCOPED_TRACE(checkHost ? "host check on" : "host check off");
        TSslContext ctx;
        ctx.SetSslCAFile(fx.caCert.string());
        // With NO_HOST_CHECK, a missing host name no longer stops the handshake.
        if (!checkHost) ctx.SetSslCheckHostFlags({TSslCheckHostFlag::sslX509_NO_HOST_CHECK});
        TWSocket listener;
        TSslWSocket accepted;
        accepted.SslContext = &ctx;
        accepted.SslEnable = true; // client mode, on a connection it did not make
        int handshakeError = -1;
        std::string refusal;
        accepted.OnSslHandshakeDone = [&](TSslWSocket*, std::uint16_t e, TX509Base*, bool&) {
            handshakeError = e;
        };
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.OnSessionAvailable = [&](TCustomWSocket* l, std::uint16_t) {
            accepted.Dup(l->Accept());
            try {
                // Starts the client side on the accepted connection; with host checking on this
                // throws, and the message is kept.
                accepted.BeginClientHandshake();
            } catch (const std::exception& e) {
                refusal = e.what();
            }
        };
        listener.Listen();
        // peer is plain TCP and never answers the hello, so with checking off the socket stays in
        // sstHandshaking.
        TWSocket peer;
        peer.SetAddr("127.0.0.1");
        peer.SetPort(listener.GetLocalPort());
        peer.SetProto("tcp");
        peer.Connect();
        // Pumps until a refusal is reported or the handshake is under way.
        ASSERT_TRUE(test::pumpUntil([&] {
            return handshakeError >= 0 || accepted.SslSessionState() == TSslSessionState::sstHandshaking;
        }));
        if (checkHost) {
            EXPECT_EQ(handshakeError, 1);
            EXPECT_EQ(refusal, "No host name to check the peer certificate against");
        } else {
            EXPECT_EQ(accepted.SslSessionState(), TSslSessionState::sstHandshaking);
            EXPECT_EQ(refusal, "");
        }
        peer.Close();
        accepted.Close();
    }
}

TEST_F(SslServerTest, ASocketForgetsItsDestroyedContext)
{
    OurServer server(fx);
    // Held by a unique_ptr so that the test can destroy the context while the socket still points
    // at it.
    auto own = std::make_unique<TSslContext>();
    own->SetSslCertFile(fx.serverCert.string());
    own->SetSslPrivKeyFile(fx.serverKey.string());
    own->SetSslVerifyPeer(false);
    // Replaces OurServer's context for the next accepted connection.
    server.served.SslContext = own.get();
    runSClient(server.port, {"-CAfile", fx.caCert.string()}, "x\n");
    ASSERT_EQ(server.handshakeError, 0) << server.served.SslHandshakeText();
    EXPECT_EQ(server.served.SslContext, own.get());
    // Destroying the context must clear the socket's pointer to it, which the line below checks.
    own.reset();
    EXPECT_EQ(server.served.SslContext, nullptr);
}

} // namespace
} // namespace sv
