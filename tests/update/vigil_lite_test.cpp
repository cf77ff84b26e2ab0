// The update self-check against a canned-reply server on 127.0.0.1: the exact request and the
// result flags for newer, same and malformed replies, and failures.
#include "update/vigil_lite.h"

#include "common/klog.h"
#include "internet/http/ssl_http_cli.h"
#include "internet/tls/ssl_context.h"
#include "support/canned_folder.h"
#include "support/loopback_server.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace sv {
namespace {

// Builds the query-string encoder handed to the client: ASCII letters, digits, '.', '-' and '_'
// pass through and every other byte becomes '%' plus two upper-case hex digits, so "Maker & Co"
// becomes "Maker%20%26%20Co" as the first test expects.
std::string Percent(std::string_view text)
{
    std::string out;
    for (char c : text) {
        // The cast to unsigned char keeps bytes above 0x7F out of isalnum as negative values,
        // which the C library does not accept.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')
            out += c;
        else {
            // Four bytes hold '%', two hex digits and the terminating null.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        }
    }
    return out;
}

class VigilLiteTest : public ::testing::Test
{
protected:
    // Starts a canned-reply server serving the temporary folder, points the check at its port and
    // installs a client setup of three parts: the user agent, a URL rewrite and Percent as the
    // encoder.
    void SetUp() override
    {
        server = std::make_unique<test::ScriptedServer>(test::kCannedHttpScript,
                                                        std::vector<std::string>{dir.path().string()});
        ASSERT_TRUE(server->ok());
        vigil.SetServiceHost("127.0.0.1:" + server->portText());
        // As when no TLS library loads: the check falls back to plain http.
        vigil.SetClientSetup({[](THttpCli& c) { c.Agent = "Sonovault-test"; },
                              [](const std::string& url) { return "http" + url.substr(5); }, Percent});
    }

    void reply(const std::string& status, const std::string& body)
    {
        canned.reply(0, "HTTP/1.0 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    // Starts one check and waits for its callback, which must report this object and run exactly
    // once.
    void run(const std::string& version = "3.5.1.20")
    {
        vigil.CheckIdentity("Sono Vault", "Maker & Co", version, [this](TVigilLite* s) {
            EXPECT_EQ(s, &vigil);
            ++done;
        });
        // The callback may already have run inside CheckIdentity, as with an immediate failure;
        // otherwise the check must still be busy.
        EXPECT_TRUE(vigil.Busy() || done == 1);
        ASSERT_TRUE(test::pumpUntil([&] { return done > 0; }));
        EXPECT_FALSE(vigil.Busy());
    }

    bool logHas(const std::string& part) const
    {
        const auto lines = log.Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != l.npos; });
    }

    // Declared first because canned and log are built from its path; log precedes vigil, which
    // keeps a pointer to it and is destroyed before it.
    test::TempDir dir;
    test::CannedFolder canned{dir.path()};
    // Held by pointer so a test can stop the server or start a new one on another port.
    std::unique_ptr<test::ScriptedServer> server;
    TKLog log{(dir / "sv.log").string(), false, 1000, true};
    TVigilLite vigil{&log, "Sonovault"};
    int done = 0;
};

// The version is sent as two packed words: VH = 3*65536+5 = 196613 and VL = 1*65536+20 = 65556.
TEST_F(VigilLiteTest, SendsProductCompanyAndPackedVersion)
{
    reply("200 OK", "3.5.1.20");
    run();
    const std::string req = canned.request(0);
    EXPECT_EQ(
        req.substr(0, req.find("\r\n")),
        "GET /vigil/check.php?uid=0&ProductName=Sono%20Vault&Company=Maker%20%26%20Co&VH=196613&VL=65556 "
        "HTTP/1.0");
    EXPECT_NE(req.find("User-Agent: Sonovault-test\r\n"), std::string::npos);
    // The rewrite installed in SetUp turned the https address into plain http.
    EXPECT_EQ(vigil.LastUrl().substr(0, 7), "http://");
    EXPECT_TRUE(logHas("Sonovault Update self check : Initialization"));
    EXPECT_TRUE(logHas("VigilLite : No SSL / Back to HTTP"));
    EXPECT_TRUE(logHas("Sonovault Update self check : Server replied 3.5.1.20 in "));
    EXPECT_EQ(vigil.HttpClient()->Timeout, 10u);
}

// The reply with a trailing newline stays valid but is not newer, because its last field parses as
// 0, giving 3.5.1.0.
TEST_F(VigilLiteTest, ResultFlagsPerReply)
{
    const struct
    {
        const char* status;
        const char* body;
        bool valid;
        bool newer;
    } cases[] = {
        {"200 OK", "3.5.1.21", true, true},
        {"200 OK", "4.0", true, true},
        {"200 OK", "3.5.1.20", true, false},
        {"200 OK", "3.5.1.19", true, false},
        {"200 OK", "3.5.1.21\n", true, false},
        {"200 OK", "", false, false},
        {"404 Not Found", "<html>no</html>", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " / " + c.body);
        // Each case starts with no recorded request and a new server on a new port, which the
        // check is then pointed at.
        std::filesystem::remove(canned.requestFile(0));
        server = std::make_unique<test::ScriptedServer>(test::kCannedHttpScript,
                                                        std::vector<std::string>{dir.path().string()});
        vigil.SetServiceHost("127.0.0.1:" + server->portText());
        reply(c.status, c.body);
        done = 0;
        run();
        EXPECT_EQ(vigil.ReplyValid(), c.valid);
        EXPECT_EQ(vigil.NewVersionAvailable(), c.newer);
    }
    // The 404 case leaves this line, yet no case may count as a logged error.
    EXPECT_TRUE(logHas("Update self check : Server error (0 Cause : Not Found)"));
    EXPECT_FALSE(log.HasErrors());
}

TEST_F(VigilLiteTest, NetworkFailureEndsWithAnErrorLine)
{
    // The check still targets the old port, where nothing answers now.
    server.reset(); // nothing listens there any more
    run();
    EXPECT_FALSE(vigil.ReplyValid());
    EXPECT_FALSE(vigil.NewVersionAvailable());
    EXPECT_TRUE(logHas("Sonovault Update self check : Server error ("));
    // Unlike an HTTP error reply, a failed connection counts as a logged error.
    EXPECT_TRUE(log.HasErrors());
}

// Without a complete version reply the log says that the check failed, and why, instead of
// reporting a reply of 0.0.0.0.
TEST_F(VigilLiteTest, OnlyACompleteOkReplyIsAVersion)
{
    const struct
    {
        const char* name;
        std::string reply;
        bool valid;
        const char* logged;
    } cases[] = {
        {"error page holding a version", "HTTP/1.0 404 Not Found\r\nContent-Length: 7\r\n\r\n9.9.9.9", false,
         "Sonovault Update self check : Failed, no version received (HTTP status 404 Not Found)"},
        {"server error holding a version", "HTTP/1.0 500 Oops\r\n\r\n9.9.9.9", false,
         "Sonovault Update self check : Failed, no version received (HTTP status 500 Oops)"},
        {"cut before its announced length", "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\n9.9", false,
         "Sonovault Update self check : Server error (13) : reply cut short"},
        {"cut inside a chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n7\r\n9.9", false,
         "Sonovault Update self check : Server error (13) : reply cut short"},
        {"complete", "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\n9.9.9.9", true,
         "Sonovault Update self check : Server replied 9.9.9.9 in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log lets each case's expected line, and the absence of "Server replied", be
        // judged on that case alone.
        log.Clear();
        std::filesystem::remove(canned.requestFile(0));
        server = std::make_unique<test::ScriptedServer>(test::kCannedHttpScript,
                                                        std::vector<std::string>{dir.path().string()});
        vigil.SetServiceHost("127.0.0.1:" + server->portText());
        canned.reply(0, c.reply);
        done = 0;
        run();
        EXPECT_EQ(vigil.ReplyValid(), c.valid);
        EXPECT_EQ(vigil.NewVersionAvailable(), c.valid);
        EXPECT_TRUE(logHas(c.logged));
        EXPECT_EQ(logHas("Server replied"), c.valid);
    }
}

// The check runs asynchronously; its client's deadlines still end it against a silent service.
TEST_F(VigilLiteTest, ASilentServiceEndsTheCheck)
{
    // The "hang" reply stands for a service that accepts the request and stays silent.
    canned.reply(0, "", "hang");
    vigil.CheckIdentity("Sono Vault", "Maker & Co", "3.5.1.20", [this](TVigilLite*) { ++done; });
    // The client exists only once CheckIdentity has started, so its limits can only be read and
    // changed from here on.
    ASSERT_NE(vigil.HttpClient(), nullptr);
    EXPECT_EQ(vigil.HttpClient()->MaxRequestTime, 30u);
    // Shortened for the test: the client reads its limits while it waits.
    vigil.HttpClient()->Timeout = 1;
    ASSERT_TRUE(test::pumpUntil([&] { return done > 0; }, 600));
    EXPECT_FALSE(vigil.Busy());
    EXPECT_FALSE(vigil.ReplyValid());
    // Both the error code and the "time-out" reason must reach the log.
    EXPECT_TRUE(logHas("Sonovault Update self check : Server error (8)"));
    EXPECT_TRUE(logHas("Sonovault Update self check : Server error (8) : time-out"));
}

TEST_F(VigilLiteTest, AQuietCheckLogsItsFailureAsInfo)
{
    server.reset(); // nothing listens there any more
    vigil.SetQuietFailures(true);
    run();
    EXPECT_FALSE(vigil.ReplyValid());
    const auto lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        // rfind with position 0 is a prefix test, so the failure must be logged at Info level
        // rather than as an error.
        return l.rfind("Info", 0) == 0 && l.find("Sonovault Update self check : Server error (") != l.npos;
    }));
    EXPECT_FALSE(log.HasErrors());
}

TEST_F(VigilLiteTest, ProxySettingsReachTheClient)
{
    // The proxy is the canned server itself, so the request arrives there in proxy form.
    vigil.SetProxy(true, "127.0.0.1", static_cast<int>(server->port()), "u", "p");
    reply("200 OK", "9.0.0.0");
    run();
    EXPECT_EQ(vigil.HttpClient()->Proxy, "127.0.0.1");
    EXPECT_EQ(vigil.HttpClient()->ProxyPort, server->portText());
    EXPECT_EQ(vigil.HttpClient()->ProxyUsername, "u");
    // Through a proxy the request line carries the whole address.
    const std::string req = canned.request(0);
    // The prefix check requires the absolute URL at the very start of the request line.
    EXPECT_EQ(req.rfind("GET http://127.0.0.1:" + server->portText() + "/vigil/check.php?uid=0&", 0), 0u);
    EXPECT_TRUE(vigil.NewVersionAvailable());
}

// A trusted server answers; a refused certificate is a failure that names what was wrong.
TEST(VigilLiteHttpsTest, TrustedServerAnswersAndRefusedCertificatesSayWhy)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "pki");
    const auto fx = test::makeTlsFixtures(dir / "pki");
    ASSERT_TRUE(fx.ok);
    // A certificate naming only other.invalid, while the check connects to "localhost", so host
    // verification must refuse it.
    const auto otherHost = test::makeServerCertFor(fx, "other-host", "DNS:other.invalid");
    ASSERT_FALSE(otherHost.empty());
    const struct
    {
        const char* name;
        std::filesystem::path ca;
        std::filesystem::path serverCert;
        const char* failure; // empty: the check succeeds
    } cases[] = {
        {"trusted", fx.caCert, fx.serverCert, ""},
        {"unknown issuer", fx.otherCaCert, fx.serverCert, "Server error (7) : certificate not trusted"},
        {"certificate for another host", fx.caCert, otherHost,
         "Server error (7) : certificate host mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty failure text marks the one case where the check must succeed.
        const bool trusted = *c.failure == '\0';
        test::TempDir srv;
        test::CannedFolder(srv.path()).reply(0, "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\n9.9.9.9");
        // The canned-reply server over TLS (its certificate and key as further arguments).
        test::ScriptedServer server(test::kCannedHttpScript,
                                    {srv.path().string(), c.serverCert.string(), fx.serverKey.string()});
        ASSERT_TRUE(server.ok());
        TKLog log{(dir / "sv.log").string(), false, 1000, true};
        TSslContext context;
        context.SetSslCAFile(c.ca.string());
        TVigilLite vigil(&log, "Sonovault");
        vigil.SetServiceHost("localhost:" + server.portText());
        vigil.SetClientSetup({[&](THttpCli& cli) { static_cast<TSslHttpCli&>(cli).SetSslContext(&context); },
                              nullptr, nullptr});
        int done = 0;
        // The context is captured by reference and outlives the check because both live in this
        // loop pass.
        vigil.CheckIdentity("Sonovault", "Maker", "3.5.1.20", [&](TVigilLite*) { ++done; });
        ASSERT_TRUE(test::pumpUntil([&] { return done > 0; }));
        EXPECT_EQ(vigil.LastUrl().substr(0, 8), "https://");
        EXPECT_EQ(vigil.ReplyValid(), trusted);
        EXPECT_EQ(vigil.NewVersionAvailable(), trusted);
        EXPECT_EQ(log.HasErrors(), !trusted);
        const auto lines = log.Lines();
        const auto logged = [&](const std::string& part) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(part) != l.npos; });
        };
        if (trusted) {
            EXPECT_EQ(vigil.HttpClient()->ResponseReason(), "OK");
        } else {
            EXPECT_TRUE(logged(std::string("Sonovault Update self check : ") + c.failure));
            EXPECT_FALSE(logged("Server replied"));
        }
    }
}

} // namespace
} // namespace sv
