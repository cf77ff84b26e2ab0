// The client against a canned-reply server on 127.0.0.1: the exact request bytes it sends and
// what it makes of the replies.
#include "internet/http/http_cli.h"

#include "components/core/memory_stream.h"
#include "internet/http/answer_before_body.h"
#include "internet/http/ssl_http_cli.h"
#include "internet/netloop/netloop.h"
#include "support/canned_folder.h"
#include "support/loopback_server.h"
#include "support/proxy_daemon.h"
#include "support/scripted_server.h"
#include "support/stream_text.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

namespace sv {
namespace {

using test::pumpUntil;

using test::StreamText;

class HttpCliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<test::ScriptedServer>(test::kCannedHttpScript,
                                                        std::vector<std::string>{dir.path().string()});
        ASSERT_TRUE(server->ok());
        cli.ReceiveStream = &body;
        cli.OnRequestDone = [this](THttpCli*, THttpRequest, std::uint16_t err) {
            ++doneCount;
            doneError = err;
        };
    }

    void reply(int n, const std::string& bytes, const std::string& mode = "close")
    {
        canned.reply(n, bytes, mode);
    }
    std::string request(int n) const
    {
        pumpUntil([&] { return canned.hasRequest(n); }, 40);
        return canned.request(n);
    }
    std::string base() const { return "http://127.0.0.1:" + server->portText(); }
    std::string hostHeader() const { return "Host: 127.0.0.1:" + server->portText() + "\r\n"; }

    void runAsync()
    {
        cli.GetASync();
        ASSERT_TRUE(pumpUntil([&] { return doneCount > 0; }));
    }

    test::TempDir dir;
    test::CannedFolder canned{dir.path()};
    std::unique_ptr<test::ScriptedServer> server;
    THttpCli cli;
    TMemoryStream body;
    int doneCount = 0;
    int doneError = -1;
};

TEST_F(HttpCliTest, PlainGetSendsExactlyTheApplicationsHeader)
{
    reply(0, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
    cli.URL = base() + "/a/b.txt?x=1#frag";
    cli.Accept = "text/html, */*";
    cli.AcceptLanguage = "en";
    cli.Agent = "Sonovault";
    cli.Get();
    EXPECT_EQ(request(0), "GET /a/b.txt?x=1 HTTP/1.0\r\nAccept: text/html, */*\r\nAccept-Language: en\r\n"
                          "User-Agent: Sonovault\r\n" +
                              hostHeader() + "\r\n");
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(cli.ResponseReason(), "OK");
    EXPECT_EQ(cli.ContentLength(), 5);
    EXPECT_EQ(cli.ContentType(), "text/plain");
    EXPECT_EQ(cli.DocName(), "b.txt");
    EXPECT_EQ(StreamText(body), "hello");
    EXPECT_EQ(cli.State(), THttpClientState::hcsReady);
    ASSERT_TRUE(pumpUntil([&] { return doneCount == 1; }));
    EXPECT_EQ(doneError, 0);
}

TEST_F(HttpCliTest, HeaderFieldsInTheirOrder)
{
    reply(0, "HTTP/1.1 204 No Content\r\n\r\n", "keep");
    cli.URL = base() + "/";
    cli.SetRequestVer("1.1");
    cli.Sender = "me@example.com";
    cli.Reference = "http://ref.example/";
    cli.NoCache = true;
    cli.Cookie = "a=b";
    cli.ContentRangeBegin = "10";
    cli.ExtraHeaders = {"X-One: 1", "broken line"};
    cli.ProxyConnection = "Keep-Alive"; // no proxy reads this request: not sent
    runAsync();
    EXPECT_EQ(request(0), "GET / HTTP/1.1\r\nFrom: me@example.com\r\nAccept: image/gif, image/x-xbitmap, "
                          "image/jpeg, image/pjpeg, */*\r\nReferer: http://ref.example/\r\nUser-Agent: "
                          "Mozilla/4.0\r\n" +
                              hostHeader() +
                              "Cache-Control: no-cache\r\nCookie: a=b\r\n"
                              "Range: bytes=10-\r\nX-One: 1\r\n\r\n");
    EXPECT_EQ(cli.StatusCode(), 204);
    EXPECT_TRUE(cli.ContentRangeBegin.empty());
}

TEST_F(HttpCliTest, ChunkedBodyOverAKeptConnectionThenASecondRequest)
{
    // The trailer arrives in a segment of its own, after the last chunk: it still belongs to the
    // first answer, never to the second.
    reply(0,
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
          "5;ext=1\r\nhello\r\nA\r\n, chunked \r\na\r\nworld!!!!!\r\n0\r\n<pause>X-Trailer: t\r\n\r\n",
          "keep");
    reply(1, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", "keep");
    cli.URL = base() + "/one";
    cli.SetRequestVer("1.1");
    cli.Get();
    EXPECT_EQ(StreamText(body), "hello, chunked world!!!!!");
    EXPECT_EQ(cli.RcvdCount(), 25);
    body.Clear();
    cli.URL = base() + "/two";
    cli.Get();
    EXPECT_EQ(StreamText(body), "abc");
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(cli.LastErrCode(), 0);
    EXPECT_EQ(request(1).substr(0, 20), "GET /two HTTP/1.1\r\nA");
}

TEST_F(HttpCliTest, InterimContinueAndABodyUntilClose)
{
    reply(0, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 Fine\r\nX-A: b\r\n\r\nall of it");
    cli.URL = base() + "/";
    cli.SetRequestVer("1.1");
    int headerBegins = 0;
    cli.OnHeaderBegin = [&](THttpCli*) { ++headerBegins; };
    runAsync();
    EXPECT_EQ(doneError, 0);
    EXPECT_EQ(headerBegins, 1);
    ASSERT_EQ(cli.RcvdHeader().size(), 2u);
    EXPECT_EQ(cli.RcvdHeader()[0], "HTTP/1.0 200 Fine");
    EXPECT_EQ(StreamText(body), "all of it");
}

TEST_F(HttpCliTest, ContentCodingDecodesWhatPythonCompressed)
{
    RegisterZlibContentCodings();
    THttpCli coding; // built after the registration, so it offers gzip and deflate
    const std::string plain(20000, 'z');
    const auto packed =
        test::runTool({test::systemPython(), "-c",
                       "import gzip,sys; sys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read()))"},
                      plain);
    ASSERT_EQ(packed.exitCode, 0);
    reply(0, "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                 std::to_string(packed.out.size()) + "\r\n\r\n" + packed.out);
    coding.URL = base() + "/z";
    coding.Agent.clear();
    coding.Accept.clear();
    coding.SetOptions(coding.Options() | httpoEnableContentCoding);
    coding.ReceiveStream = &body;
    coding.Get();
    EXPECT_EQ(request(0), "GET /z HTTP/1.0\r\nAccept-Encoding: gzip, deflate\r\n" + hostHeader() + "\r\n");
    EXPECT_EQ(StreamText(body), plain);
}

TEST_F(HttpCliTest, RelocationOnTheSameHostAndMethodChanges)
{
    reply(0, "HTTP/1.0 302 Found\r\nLocation: next?q=a b#x\r\n\r\n");
    reply(1, "HTTP/1.0 307 Again\r\nLocation: /final\r\nContent-Length: 4\r\n\r\nxxxx");
    reply(2, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    TMemoryStream post;
    post.Write("data=1", 6);
    post.SetPosition(0);
    cli.SendStream = &post;
    cli.URL = base() + "/dir/start";
    cli.Accept.clear();
    cli.Agent.clear();
    int changes = 0;
    cli.OnLocationChange = [&](THttpCli*) { ++changes; };
    cli.Post();
    EXPECT_EQ(request(0), "POST /dir/start HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                              hostHeader() + "Content-Length: 6\r\n\r\ndata=1");
    EXPECT_EQ(request(1), "GET /dir/next?q=a%20b HTTP/1.0\r\n" + hostHeader() + "\r\n");
    EXPECT_EQ(request(2), "GET /final HTTP/1.0\r\n" + hostHeader() + "\r\n");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(StreamText(body), "ok"); // the 307's own body was taken back
    EXPECT_EQ(cli.Location(), base() + "/final");
    EXPECT_EQ(cli.StatusCode(), 200);
}

TEST_F(HttpCliTest, PostAnswered307StaysAPostWithTheBodyRewound)
{
    reply(0, "HTTP/1.0 307 Again\r\nLocation: /again\r\n\r\n");
    reply(1, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    TMemoryStream post;
    post.Write("abc", 3);
    post.SetPosition(0);
    cli.SendStream = &post;
    cli.URL = base() + "/p";
    cli.Post();
    EXPECT_EQ(request(1).substr(0, 21), "POST /again HTTP/1.0\r");
    EXPECT_EQ(request(1).substr(request(1).size() - 7), "\r\n\r\nabc");
}

// A POST relocated by 307 or 308 on a kept connection goes again on it with its whole body.
TEST_F(HttpCliTest, PostAnswered307Or308OnAKeptConnectionCarriesItsWholeBodyAgain)
{
    int n = 0;
    for (const char* status : {"307 Temporary Redirect", "308 Permanent Redirect"}) {
        SCOPED_TRACE(status);
        reply(n, "HTTP/1.1 " + std::string(status) + "\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n",
              "keep");
        reply(n + 1, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "keep");
        THttpCli one;
        TMemoryStream doc, post;
        post.Write("abc", 3);
        post.SetPosition(0);
        one.ReceiveStream = &doc;
        one.SendStream = &post;
        one.SetRequestVer("1.1");
        one.Accept.clear();
        one.Agent.clear();
        one.URL = base() + "/p";
        bool keptAtRelocation = false;
        one.OnLocationChange = [&](THttpCli* c) {
            keptAtRelocation = c->CtrlSocket()->State() == TSocketState::wsConnected;
        };
        one.Post();
        EXPECT_TRUE(keptAtRelocation);
        EXPECT_EQ(request(n + 1),
                  "POST /again HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                      hostHeader() + "Content-Length: 3\r\n\r\nabc");
        EXPECT_EQ(StreamText(doc), "ok");
        EXPECT_EQ(one.StatusCode(), 200);
        n += 2;
    }
}

// A plain-TCP client sending no Accept or User-Agent, receiving into doc, and a server of
// test::kAnswerBeforeBodyScript keeping its connections in dir.
struct PlainAnswerBeforeBody
{
    PlainAnswerBeforeBody()
    {
        cli.ReceiveStream = &doc;
        cli.SetRequestVer("1.1");
        cli.Accept.clear();
        cli.Agent.clear();
    }
    std::string url() const { return "http://127.0.0.1:" + server.portText() + "/start"; }
    // The lines cli writes between a POST's request line and its Content-Length.
    std::string headers() const
    {
        return "Content-Type: application/x-www-form-urlencoded\r\nHost: 127.0.0.1:" + server.portText() +
               "\r\n";
    }

    test::TempDir dir;
    test::ScriptedServer server{test::kAnswerBeforeBodyScript, {dir.path().string()}};
    TMemoryStream doc;
    THttpCli cli;
};

// A 307 that comes while the body of a POST is still going out: the server answered after the
// head and a little of the body and reads nothing more for now. It frames the request by its
// Content-Length, so nothing may follow the part of the body that went: the old connection ends
// with the body cut short, and the relocated POST goes whole on a new one.
TEST(HttpCliRelocation, AnAnswerBeforeTheWholeBodyWentRelocatesOnANewConnection)
{
    PlainAnswerBeforeBody run;
    ASSERT_TRUE(run.server.ok());
    test::postAnsweredBeforeTheWholeBody(run.cli, run.doc, run.dir.path(), run.url(), run.headers());
}

// A proxy that answers one request per connection and ends the connection without saying so: a
// POST it relocates by 307 or 308 goes with its whole body on a new connection, as a POST that
// met the proxy's close on the old one could not go again.
TEST(HttpCliRelocation, APostRelocatedThroughAProxyThatMayNotKeepTheConnectionGoesOnANewOne)
{
    for (const char* status : {"307 Temporary Redirect", "308 Permanent Redirect"}) {
        SCOPED_TRACE(status);
        test::TempDir dir;
        const std::string origin = "http://origin.invalid:8080";
        test::writeFile(dir.path() / "reply0.bin", "HTTP/1.1 " + std::string(status) + "\r\nLocation: " +
                                                       origin + "/again\r\nContent-Length: 0\r\n\r\n");
        test::writeFile(dir.path() / "reply1.bin", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        test::ScriptedServer proxy(test::kOneAnswerPerConnectionScript, {dir.path().string()});
        ASSERT_TRUE(proxy.ok());
        TMemoryStream doc, post;
        post.Write("abc", 3);
        post.SetPosition(0);
        THttpCli cli;
        cli.ReceiveStream = &doc;
        cli.SendStream = &post;
        cli.SetRequestVer("1.1");
        cli.Accept.clear();
        cli.Agent.clear();
        cli.Proxy = "127.0.0.1";
        cli.ProxyPort = proxy.portText();
        cli.URL = origin + "/start";
        cli.ResponseNoException = true;
        cli.Post();
        EXPECT_EQ(cli.LastErrCode(), 0) << cli.ResponseReason();
        EXPECT_EQ(cli.StatusCode(), 200);
        EXPECT_EQ(StreamText(doc), "ok");
        const auto request = [&](const std::string& path) {
            return "POST " + origin + path +
                   " HTTP/1.1\r\n"
                   "Content-Type: application/x-www-form-urlencoded\r\n"
                   "Host: origin.invalid:8080\r\n"
                   "Content-Length: 3\r\n\r\nabc";
        };
        EXPECT_EQ(test::readFile(dir.path() / "conn0.bin"), request("/start"));
        EXPECT_EQ(test::readFile(dir.path() / "conn1.bin"), request("/again"));
    }
}

// tinyproxy is such a proxy: a POST its origin relocates by 307 arrives whole at the new target.
TEST(HttpCliRelocation, APostRelocatedThroughTinyproxyArrivesWhole)
{
    if (!test::haveTool("tinyproxy") && !std::filesystem::exists("/usr/sbin/tinyproxy"))
        GTEST_SKIP() << "tinyproxy is not installed";
    test::ProxyDaemon proxy(test::ProxyDaemon::Kind::Tinyproxy);
    ASSERT_TRUE(proxy.ok()) << proxy.log();
    test::TempDir dir;
    const test::CannedFolder canned(dir.path());
    canned.reply(0, "HTTP/1.1 307 Temporary Redirect\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
    canned.reply(1, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    test::ScriptedServer origin(test::kCannedHttpScript, {dir.path().string()});
    ASSERT_TRUE(origin.ok());
    TMemoryStream doc, post;
    post.Write("abc", 3);
    post.SetPosition(0);
    THttpCli cli;
    cli.ReceiveStream = &doc;
    cli.SendStream = &post;
    cli.SetRequestVer("1.1");
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = proxy.portText();
    cli.URL = "http://127.0.0.1:" + origin.portText() + "/start";
    cli.ResponseNoException = true;
    cli.Post();
    EXPECT_EQ(cli.LastErrCode(), 0) << cli.ResponseReason();
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(StreamText(doc), "ok");
    const std::string again = canned.request(1);
    EXPECT_EQ(again.rfind("POST /again HTTP/1.", 0), 0u) << again;
    EXPECT_EQ(again.substr(again.size() - 7), "\r\n\r\nabc") << again;
}

// A server on a loopback address of its own (sys.argv[2]) that logs every request line behind
// "<name>-<the connection's number>" to <dir>/<name>.log (sys.argv[1], sys.argv[3]). A request
// whose query names a target ("to") is answered by a relocation there, with the status the query
// gives and neither a length nor chunks, and then, "gap" milliseconds later, by an answer of the
// server's own on the same connection; any other request by a framed answer "real <name>". Each
// answer sets a cookie named after what it is.
const char* const kUnframedRelocationScript = R"PY(
import asyncio, os, sys, urllib.parse

folder, name = sys.argv[1], sys.argv[3].encode()
counter = [0]

async def handle(reader, writer):
    n = counter[0]
    counter[0] += 1
    try:
        while True:
            head = await read_head(reader)
            if head is None:
                break
            line = head.split(b"\r\n")[0]
            with open(os.path.join(folder, sys.argv[3] + ".log"), "ab") as log:
                log.write(b"%s-%d %s\n" % (name, n, line))
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(line.split(b" ")[1].decode()).query)
            if "to" in query:
                writer.write(b"HTTP/1.1 %s Moved\r\nLocation: %s\r\nSet-Cookie: %s=moved\r\n\r\n"
                             % (query["status"][0].encode(), query["to"][0].encode(), name))
                await writer.drain()
                await asyncio.sleep(int(query["gap"][0]) / 1000)
                writer.write(b"HTTP/1.1 200 OK\r\nSet-Cookie: forged=1\r\nContent-Length: 6\r\n\r\nforged")
                await writer.drain()
            else:
                body = b"real " + name
                writer.write(b"HTTP/1.1 200 OK\r\nSet-Cookie: %s=real\r\nContent-Length: %d\r\n\r\n%s"
                             % (name, len(body), body))
                await writer.drain()
    except (ConnectionError, OSError):
        pass
    writer.close()

serve(handle, host=sys.argv[2])
)PY";

// A 301 or 302 with neither a length nor chunks runs to the close: what its server sends behind
// its header is its body, never the answer to the relocated request, which goes on a new
// connection. Directly, the server's own bytes would otherwise pass for its answer to another of
// its URLs; through tinyproxy, which relays such a body until the close, for the answer of
// another host that was never asked. However late those bytes come, the relocated request gets
// its real answer from the host it names, and each cookie is reported under the URL that set it.
TEST(HttpCliRelocation, AnAnswerWithoutALengthBeforeARelocationEndsItsConnection)
{
    constexpr int kRuns = 30;
    constexpr int kLongestGapMs = 200;
    // The requests a server logged, each with the connection it came on.
    const auto requests = [](const std::filesystem::path& log) {
        std::vector<std::pair<std::string, std::string>> lines;
        std::istringstream in(test::readFile(log));
        for (std::string line; std::getline(in, line);) {
            const auto space = line.find(' ');
            if (space != std::string::npos) lines.emplace_back(line.substr(0, space), line.substr(space + 1));
        }
        return lines;
    };
    for (const bool viaTinyproxy : {false, true}) {
        SCOPED_TRACE(viaTinyproxy ? "through tinyproxy to a second host" : "direct, the same origin");
        if (viaTinyproxy && !test::haveTool("tinyproxy") && !std::filesystem::exists("/usr/sbin/tinyproxy"))
            GTEST_SKIP() << "tinyproxy is not installed";
        test::TempDir dir;
        test::ScriptedServer first(kUnframedRelocationScript, {dir.path().string(), "127.0.0.1", "first"});
        test::ScriptedServer second(kUnframedRelocationScript, {dir.path().string(), "127.0.0.2", "second"});
        ASSERT_TRUE(first.ok());
        ASSERT_TRUE(second.ok());
        std::unique_ptr<test::ProxyDaemon> proxy;
        if (viaTinyproxy) {
            proxy = std::make_unique<test::ProxyDaemon>(test::ProxyDaemon::Kind::Tinyproxy);
            ASSERT_TRUE(proxy->ok()) << proxy->log();
        }
        const std::string firstBase = "http://127.0.0.1:" + first.portText();
        const std::string target =
            viaTinyproxy ? "http://127.0.0.2:" + second.portText() + "/next" : firstBase + "/next";
        const std::string asked = viaTinyproxy ? "second" : "first";
        int wrong = 0;
        std::string firstWrong;
        for (int run = 0; run < kRuns; ++run) {
            const int gap = run * kLongestGapMs / (kRuns - 1);
            const std::string status = run % 2 ? "301" : "302";
            std::filesystem::remove(dir.path() / "first.log");
            std::filesystem::remove(dir.path() / "second.log");
            const std::string url =
                firstBase + "/start?status=" + status + "&gap=" + std::to_string(gap) + "&to=" + target;
            THttpCli cli;
            TMemoryStream doc;
            cli.ReceiveStream = &doc;
            cli.SetRequestVer("1.1");
            cli.Timeout = 10;
            cli.ResponseNoException = true;
            if (proxy) {
                cli.Proxy = "127.0.0.1";
                cli.ProxyPort = proxy->portText();
            }
            std::string cookies;
            cli.OnCookie = [&](THttpCli* c, const std::string& value, bool&) {
                cookies += value + " from " + c->Location() + "; ";
            };
            cli.URL = url;
            cli.Get();
            // Which server was asked what, and whether the relocated request had a connection of
            // its own.
            auto logged = requests(dir.path() / "first.log");
            const auto atSecond = requests(dir.path() / "second.log");
            logged.insert(logged.end(), atSecond.begin(), atSecond.end());
            std::string asks;
            for (const auto& [connection, line] : logged)
                asks += line + (connection == logged.front().first ? " (first connection)" : "") + "; ";
            const std::string seen = "error " + std::to_string(cli.LastErrCode()) + ", " +
                                     std::to_string(cli.StatusCode()) + " " + StreamText(doc) +
                                     "\ncookies: " + cookies + "\nasked: " + asks;
            const std::string expected = "error 0, 200 real " + asked + "\ncookies: first=moved from " + url +
                                         "; " + asked + "=real from " + target +
                                         "; \nasked: GET /start?status=" + status +
                                         "&gap=" + std::to_string(gap) + "&to=" + target +
                                         " HTTP/1.1 (first connection); GET /next HTTP/1.1; ";
            if (seen != expected && wrong++ == 0)
                firstWrong = status + " after a gap of " + std::to_string(gap) + " ms:\n" + seen +
                             "\nexpected:\n" + expected;
        }
        EXPECT_EQ(wrong, 0) << firstWrong;
    }
}

// A server on a loopback address of its own (sys.argv[2]) that logs every request line behind
// "<name>-<the connection's number>" to <dir>/<name>.log (sys.argv[1], sys.argv[3]). A request
// whose query names a "kind" gets an answer whose end tinyproxy cannot tell (a relocation to "to"
// when the query names one), and then, "gap" milliseconds later, an answer of the server's own on
// the same connection: "length0" (Content-Length: 0), "chunked", "204", "304", "head" (the
// length of a body an answer to HEAD leaves out) and "101" (a protocol switch). Any other
// request gets a framed answer "real <name>" (its header alone to HEAD).
const char* const kUnframeableAnswerScript = R"PY(
import asyncio, os, sys, urllib.parse

folder, name = sys.argv[1], sys.argv[3].encode()
counter = [0]
FRAMING = {
    "length0": b"Content-Length: 0\r\n\r\n",
    "chunked": b"Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n",
    "head": b"Content-Length: 4\r\n\r\n",
    "101": b"Upgrade: echo\r\nConnection: Upgrade\r\n\r\n",
}
STATUS = {"204": b"204 No Content", "304": b"304 Not Modified", "101": b"101 Switching Protocols"}

async def handle(reader, writer):
    n = counter[0]
    counter[0] += 1
    try:
        while True:
            head = await read_head(reader)
            if head is None:
                break
            line = head.split(b"\r\n")[0]
            method = line.split(b" ")[0]
            with open(os.path.join(folder, sys.argv[3] + ".log"), "ab") as log:
                log.write(b"%s-%d %s\n" % (name, n, line))
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(line.split(b" ")[1].decode()).query)
            if "kind" in query:
                kind = query["kind"][0]
                status = (b"302 Found\r\nLocation: " + query["to"][0].encode() if "to" in query
                          else STATUS.get(kind, b"200 OK"))
                writer.write(b"HTTP/1.1 %s\r\nSet-Cookie: %s=%s\r\n%s"
                             % (status, name, kind.encode(), FRAMING.get(kind, b"\r\n")))
                await writer.drain()
                await asyncio.sleep(int(query["gap"][0]) / 1000)
                writer.write(b"HTTP/1.1 200 OK\r\nSet-Cookie: forged=1\r\nContent-Length: 6\r\n\r\nforged")
                await writer.drain()
            else:
                body = b"real " + name
                writer.write(b"HTTP/1.1 200 OK\r\nSet-Cookie: %s=real\r\nContent-Length: %d\r\n\r\n%s"
                             % (name, len(body), b"" if method == b"HEAD" else body))
                await writer.drain()
    except (ConnectionError, OSError):
        pass
    writer.close()

serve(handle, host=sys.argv[2])
)PY";

// The requests a server of kUnframeableAnswerScript logged, each with the connection it came on.
std::vector<std::pair<std::string, std::string>> LoggedRequests(const std::filesystem::path& log)
{
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(test::readFile(log));
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        if (space != std::string::npos) lines.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
    return lines;
}

bool HaveTinyproxy()
{
    return test::haveTool("tinyproxy") || std::filesystem::exists("/usr/sbin/tinyproxy");
}

// Two servers of kUnframeableAnswerScript, "first" on 127.0.0.1 and "second" on 127.0.0.2, and
// tinyproxy in front of them when asked.
struct TwoHosts
{
    explicit TwoHosts(bool viaTinyproxy)
    {
        if (viaTinyproxy) proxy = std::make_unique<test::ProxyDaemon>(test::ProxyDaemon::Kind::Tinyproxy);
    }
    bool ok() const { return first.ok() && second.ok() && (!proxy || proxy->ok()); }
    void prepare(THttpCli& cli) const
    {
        cli.SetRequestVer("1.1");
        cli.Timeout = 10;
        cli.ResponseNoException = true;
        if (proxy) {
            cli.Proxy = "127.0.0.1";
            cli.ProxyPort = proxy->portText();
        }
    }
    void forget() const
    {
        std::filesystem::remove(dir.path() / "first.log");
        std::filesystem::remove(dir.path() / "second.log");
    }
    // What each server was asked, with "(connection N)" in the order the connections came.
    std::string asked() const
    {
        std::string text;
        for (const char* name : {"first", "second"}) {
            std::vector<std::string> connections;
            for (const auto& [connection, line] : LoggedRequests(dir.path() / (std::string(name) + ".log"))) {
                auto at = std::find(connections.begin(), connections.end(), connection);
                if (at == connections.end()) at = connections.insert(connections.end(), connection);
                text += std::string(name) + " (connection " + std::to_string(at - connections.begin()) +
                        "): " + line + "; ";
            }
        }
        return text;
    }
    std::string firstBase() const { return "http://127.0.0.1:" + first.portText(); }
    std::string secondBase() const { return "http://127.0.0.2:" + second.portText(); }

    test::TempDir dir;
    test::ScriptedServer first{kUnframeableAnswerScript, {dir.path().string(), "127.0.0.1", "first"}};
    test::ScriptedServer second{kUnframeableAnswerScript, {dir.path().string(), "127.0.0.2", "second"}};
    std::unique_ptr<test::ProxyDaemon> proxy;
};

// Through a plain proxy that never said it keeps the connection, a request for another origin
// goes on a new connection: after an answer whose end tinyproxy cannot tell, it relays the
// connection to the first origin, whose bytes would pass for the second host's answer. The
// relocation to a second host and the caller's next request there get that host's real answer,
// from that host, however late the first origin's own bytes come.
TEST(HttpCliRelocation, ARequestForAnotherOriginThroughAProxyThatMayRelayGoesOnANewConnection)
{
    if (!HaveTinyproxy()) GTEST_SKIP() << "tinyproxy is not installed";
    constexpr int kRuns = 30;
    constexpr int kLongestGapMs = 200;
    TwoHosts hosts(true);
    ASSERT_TRUE(hosts.ok()) << (hosts.proxy ? hosts.proxy->log() : "");
    const struct
    {
        const char* kind;
        bool relocation; // else the caller's next request goes to the second host
    } cases[] = {
        {"length0", true},  {"chunked", true}, {"head", true}, {"length0", false},
        {"chunked", false}, {"204", false},    {"304", false}, {"head", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.relocation ? ", a relocation" : ", the next request"));
        const bool head = std::string_view(c.kind) == "head";
        const std::string target = hosts.secondBase() + "/next";
        int wrong = 0;
        std::string firstWrong;
        for (int run = 0; run < kRuns; ++run) {
            const int gap = run * kLongestGapMs / (kRuns - 1);
            hosts.forget();
            const std::string url = hosts.firstBase() + "/start?kind=" + c.kind +
                                    "&gap=" + std::to_string(gap) + (c.relocation ? "&to=" + target : "");
            THttpCli cli;
            TMemoryStream doc;
            cli.ReceiveStream = &doc;
            hosts.prepare(cli);
            std::string cookies;
            cli.OnCookie = [&](THttpCli*, const std::string& value, bool&) { cookies += value + "; "; };
            cli.URL = url;
            if (head)
                cli.Head();
            else
                cli.Get();
            std::string seen =
                "error " + std::to_string(cli.LastErrCode()) + ", " + std::to_string(cli.StatusCode()) + "; ";
            if (!c.relocation) {
                doc.Clear();
                cli.URL = target;
                cli.Get();
                seen += "then error " + std::to_string(cli.LastErrCode()) + ", " +
                        std::to_string(cli.StatusCode()) + " " + StreamText(doc);
            } else {
                seen += StreamText(doc);
            }
            seen += "\ncookies: " + cookies + "\nasked: " + hosts.asked();
            const std::string method = head && c.relocation ? "HEAD" : "GET";
            const std::string firstStatus = c.relocation                        ? "200"
                                            : std::string_view(c.kind) == "204" ? "204"
                                            : std::string_view(c.kind) == "304" ? "304"
                                                                                : "200";
            const std::string secondBody = method == "HEAD" ? "" : "real second";
            const std::string expected =
                (c.relocation ? "error 0, 200; " + secondBody
                              : "error 0, " + firstStatus + "; then error 0, 200 " + secondBody) +
                "\ncookies: first=" + c.kind +
                "; second=real; \nasked: first (connection 0): " + (head ? "HEAD " : "GET ") +
                url.substr(url.find("/start")) + " HTTP/1.1; second (connection 0): " + method +
                " /next HTTP/1.1; ";
            if (seen != expected && wrong++ == 0)
                firstWrong =
                    "after a gap of " + std::to_string(gap) + " ms:\n" + seen + "\nexpected:\n" + expected;
        }
        EXPECT_EQ(wrong, 0) << firstWrong;
    }
}

// An origin on a loopback address of its own (sys.argv[2]) that says it keeps the connection in
// every answer, in both Connection and Proxy-Connection, and logs each request behind
// "<name>-<the connection's number>" to <dir>/<name>.log (sys.argv[1], sys.argv[3]) with the
// Proxy-Authorization it carried ("-" for none). A request whose query names a "kind" gets an
// answer whose end a proxy does not read itself: "length0" (Content-Length: 0), "chunked",
// "204", "304", "head" (the length of a body an answer to HEAD leaves out) or "continue" (a 100
// in front of a framed answer); a relocation to "to" when the query names one. Any other
// request with "to" is relocated there (Content-Length: 0); any other gets "real <name>".
const char* const kKeepAliveOriginScript = R"PY(
import asyncio, os, sys, urllib.parse

folder, name = sys.argv[1], sys.argv[3].encode()
counter = [0]
KEEP = b"Connection: keep-alive\r\nProxy-Connection: keep-alive\r\n"
FRAMING = {
    "length0": b"Content-Length: 0\r\n\r\n",
    "chunked": b"Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n",
    "head": b"Content-Length: 4\r\n\r\n",
    "continue": b"Content-Length: 4\r\n\r\nbody",
}
STATUS = {"204": b"204 No Content", "304": b"304 Not Modified"}

async def handle(reader, writer):
    n = counter[0]
    counter[0] += 1
    try:
        while True:
            head = await read_head(reader)
            if head is None:
                break
            lines = head.split(b"\r\n")
            method, target = lines[0].split(b" ")[0], lines[0].split(b" ")[1]
            auth = [l.split(b":", 1)[1].strip() for l in lines[1:] if l.lower().startswith(b"proxy-authorization:")]
            with open(os.path.join(folder, sys.argv[3] + ".log"), "ab") as log:
                log.write(b"%s-%d %s | %s\n" % (name, n, lines[0], b", ".join(auth) or b"-"))
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(target.decode()).query)
            relocation = b"302 Found\r\nLocation: " + query["to"][0].encode() if "to" in query else None
            if "kind" in query:
                kind = query["kind"][0]
                front = b"HTTP/1.1 100 Continue\r\n\r\n" if kind == "continue" else b""
                writer.write(front + b"HTTP/1.1 %s\r\n%s%s"
                             % (relocation or STATUS.get(kind, b"200 OK"), KEEP, FRAMING.get(kind, b"\r\n")))
            elif relocation:
                writer.write(b"HTTP/1.1 %s\r\n%sContent-Length: 0\r\n\r\n" % (relocation, KEEP))
            else:
                body = b"real " + name
                writer.write(b"HTTP/1.1 200 OK\r\n%sContent-Length: %d\r\n\r\n%s"
                             % (KEEP, len(body), b"" if method == b"HEAD" else body))
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    writer.close()

serve(handle, host=sys.argv[2])
)PY";

// Escapes the characters a query value of kKeepAliveOriginScript holds.
std::string QueryValue(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == ':' || c == '/' || c == '?' || c == '=' || c == '&') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// tinyproxy relays a connection raw to the origin after an answer whose end it does not read
// itself; from then on every byte the client reads is the origin's, its keep-alive included. So
// after such an answer the connection carries nothing more, whatever the answer says: not the
// caller's next request, not a relocation, not the request that follows either of them to a
// second host, which would otherwise go down the first origin's pipe and get its answer. Nor do
// the proxy's credentials ever reach an origin: with tinyproxy's BasicAuth, a relocation to the
// same origin goes on a new connection, where tinyproxy takes them.
TEST(HttpCliRelocation, AfterAnAnswerTheProxyMayHaveRelayedTheConnectionCarriesNothingMore)
{
    if (!HaveTinyproxy()) GTEST_SKIP() << "tinyproxy is not installed";
    test::TempDir dir;
    test::ScriptedServer first(kKeepAliveOriginScript, {dir.path().string(), "127.0.0.1", "first"});
    test::ScriptedServer second(kKeepAliveOriginScript, {dir.path().string(), "127.0.0.2", "second"});
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    const std::string firstBase = "http://127.0.0.1:" + first.portText();
    const std::string next = "http://127.0.0.2:" + second.portText() + "/next";
    // What each origin was asked, with "(connection N)" in the order its connections came.
    const auto asked = [&] {
        std::string text;
        for (const char* name : {"first", "second"}) {
            std::vector<std::string> connections;
            for (const auto& [connection, line] : LoggedRequests(dir.path() / (std::string(name) + ".log"))) {
                auto at = std::find(connections.begin(), connections.end(), connection);
                if (at == connections.end()) at = connections.insert(connections.end(), connection);
                text += std::string(name) + " (connection " + std::to_string(at - connections.begin()) +
                        "): " + line + "; ";
            }
        }
        return text;
    };
    const struct
    {
        const char* kind;
        bool relocation; // else the caller's next requests
    } cases[] = {
        {"length0", false},  {"chunked", false}, {"204", false},    {"304", false},     {"head", false},
        {"continue", false}, {"length0", true},  {"chunked", true}, {"continue", true},
    };
    for (const bool basicAuth : {false, true}) {
        SCOPED_TRACE(basicAuth ? "tinyproxy with BasicAuth" : "open tinyproxy");
        test::ProxyDaemon proxy(test::ProxyDaemon::Kind::Tinyproxy, basicAuth ? "vault" : "",
                                basicAuth ? "s3cret" : "");
        ASSERT_TRUE(proxy.ok()) << proxy.log();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.kind) + (c.relocation ? ", relocations" : ", the next requests"));
            std::filesystem::remove(dir.path() / "first.log");
            std::filesystem::remove(dir.path() / "second.log");
            const bool head = std::string_view(c.kind) == "head";
            THttpCli cli;
            TMemoryStream doc;
            cli.ReceiveStream = &doc;
            cli.SetRequestVer("1.1");
            cli.Timeout = 10;
            cli.ResponseNoException = true;
            cli.Proxy = "127.0.0.1";
            cli.ProxyPort = proxy.portText();
            if (basicAuth) {
                cli.ProxyUsername = "vault";
                cli.ProxyPassword = "s3cret";
                cli.ProxyAuth = THttpAuthType::httpAuthBasic;
            }
            std::string seen;
            const auto note = [&] {
                seen += "error " + std::to_string(cli.LastErrCode()) + ", " +
                        std::to_string(cli.StatusCode()) + " " + StreamText(doc) + "; ";
                doc.Clear();
            };
            const std::string start = "/start?kind=" + std::string(c.kind) +
                                      (c.relocation ? "&to=" + QueryValue("/hop?to=" + next) : std::string());
            cli.URL = firstBase + start;
            if (c.relocation) {
                cli.Get();
                note();
            } else {
                if (head)
                    cli.Head();
                else
                    cli.Get();
                note();
                for (const std::string& url : {firstBase + "/again", next}) {
                    cli.URL = url;
                    cli.Get();
                    note();
                }
            }
            const std::string method = head ? "HEAD " : "GET ";
            const std::string status = std::string_view(c.kind) == "204"   ? "204"
                                       : std::string_view(c.kind) == "304" ? "304"
                                                                           : "200";
            const std::string firstBody =
                std::string_view(c.kind) == "chunked" || std::string_view(c.kind) == "continue" ? "body" : "";
            const std::string expected =
                c.relocation
                    ? "error 0, 200 real second; \nasked: first (connection 0): GET " + start +
                          " HTTP/1.1 | -; first (connection 1): GET /hop?to=" + next +
                          " HTTP/1.1 | -; second (connection 0): GET /next HTTP/1.1 | -; "
                    : "error 0, " + status + " " + firstBody +
                          "; error 0, 200 real first; error 0, 200 real second; \nasked: first (connection "
                          "0): " +
                          method + start +
                          " HTTP/1.1 | -; first (connection 1): GET /again HTTP/1.1 | -; second "
                          "(connection 0): GET /next HTTP/1.1 | -; ";
            EXPECT_EQ(seen + "\nasked: " + asked(), expected);
        }
    }
}

// A 101 to a request that asked for no upgrade is no answer to it: the request fails, its
// connection ends, and the next request, to the same host directly or to a second one through
// tinyproxy, gets its real answer on a connection of its own.
TEST(HttpCliRelocation, AProtocolSwitchNobodyAskedForEndsTheConnectionAndFailsTheRequest)
{
    constexpr int kRuns = 5;
    for (const bool viaTinyproxy : {false, true}) {
        SCOPED_TRACE(viaTinyproxy ? "through tinyproxy to a second host" : "direct, the same host");
        if (viaTinyproxy && !HaveTinyproxy()) GTEST_SKIP() << "tinyproxy is not installed";
        TwoHosts hosts(viaTinyproxy);
        ASSERT_TRUE(hosts.ok()) << (hosts.proxy ? hosts.proxy->log() : "");
        const std::string next = (viaTinyproxy ? hosts.secondBase() : hosts.firstBase()) + "/next";
        const std::string nextHost = viaTinyproxy ? "second" : "first";
        for (int run = 0; run < kRuns; ++run) {
            const int gap = run * 50;
            SCOPED_TRACE("a gap of " + std::to_string(gap) + " ms");
            hosts.forget();
            THttpCli cli;
            TMemoryStream doc;
            cli.ReceiveStream = &doc;
            hosts.prepare(cli);
            cli.URL = hosts.firstBase() + "/start?kind=101&gap=" + std::to_string(gap);
            cli.Get();
            EXPECT_EQ(cli.LastErrCode(), kHttpErrBadBody);
            EXPECT_EQ(cli.ResponseReason(),
                      "HTTP 101 Switching Protocols to a request that asked for no upgrade");
            EXPECT_EQ(cli.CtrlSocket()->State(), TSocketState::wsClosed);
            cli.URL = next;
            cli.Get();
            EXPECT_EQ(cli.LastErrCode(), 0) << cli.ResponseReason();
            EXPECT_EQ(cli.StatusCode(), 200);
            EXPECT_EQ(StreamText(doc), "real " + nextHost);
            const std::string start = "GET /start?kind=101&gap=" + std::to_string(gap) + " HTTP/1.1; ";
            EXPECT_EQ(hosts.asked(),
                      viaTinyproxy
                          ? "first (connection 0): " + start + "second (connection 0): GET /next HTTP/1.1; "
                          : "first (connection 0): " + start + "first (connection 1): GET /next HTTP/1.1; ");
        }
    }
}

// A request that asked for the upgrade takes the 101 as its answer; the connection, which no
// longer speaks HTTP, carries nothing more.
TEST(HttpCliRelocation, AProtocolSwitchAskedForEndsTheRequestAndItsConnection)
{
    TwoHosts hosts(false);
    ASSERT_TRUE(hosts.ok());
    THttpCli cli;
    TMemoryStream doc;
    cli.ReceiveStream = &doc;
    hosts.prepare(cli);
    cli.ExtraHeaders = {"Upgrade: echo", "Connection: Upgrade"};
    cli.URL = hosts.firstBase() + "/start?kind=101&gap=0";
    cli.Get();
    EXPECT_EQ(cli.LastErrCode(), 0) << cli.ResponseReason();
    EXPECT_EQ(cli.StatusCode(), 101);
    cli.ExtraHeaders.clear();
    cli.URL = hosts.firstBase() + "/next";
    cli.Get();
    EXPECT_EQ(StreamText(doc), "real first");
    EXPECT_EQ(hosts.asked(),
              "first (connection 0): GET /start?kind=101&gap=0 HTTP/1.1; first (connection 1): GET "
              "/next HTTP/1.1; ");
}

// A proxy that did not promise to keep the connection may end it after each answer, and it may
// do so only when the next request comes on it: the caller's next request that carries a body
// could not go again after that, so it goes on a new connection and arrives whole. A proxy of our
// own ends the connection so; tinyproxy (1.11) ends it right behind its one answer, so that the
// client meets the end before its next request, and must go on doing so.
TEST(HttpCliRelocation, ARequestWithABodyAfterAnAnswerThroughAProxyGoesOnANewConnection)
{
    for (const bool viaTinyproxy : {false, true}) {
        SCOPED_TRACE(viaTinyproxy ? "tinyproxy" : "a proxy that ends the connection at the next request");
        if (viaTinyproxy && !test::haveTool("tinyproxy") && !std::filesystem::exists("/usr/sbin/tinyproxy"))
            GTEST_SKIP() << "tinyproxy is not installed";
        test::TempDir dir;
        const test::CannedFolder canned(dir.path());
        // Our own proxy keeps connection N's requests in conn<N>.bin and answers it with reply<N>.bin;
        // behind tinyproxy the canned origin answers request N with reply<N>.bin.
        test::ScriptedServer server(viaTinyproxy ? test::kCannedHttpScript
                                                 : test::kOneAnswerPerConnectionScript,
                                    {dir.path().string()});
        ASSERT_TRUE(server.ok());
        std::unique_ptr<test::ProxyDaemon> tinyproxy;
        if (viaTinyproxy) {
            tinyproxy = std::make_unique<test::ProxyDaemon>(test::ProxyDaemon::Kind::Tinyproxy);
            ASSERT_TRUE(tinyproxy->ok()) << tinyproxy->log();
        }
        const std::string base = viaTinyproxy ? "http://127.0.0.1:" + server.portText()
                                              : std::string("http://origin.invalid:8080");
        int n = 0;
        for (const std::string method : {"POST", "PUT", "PATCH"}) {
            SCOPED_TRACE(method);
            canned.reply(n, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst", "keep");
            canned.reply(n + 1, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext", "keep");
            THttpCli cli;
            TMemoryStream doc, send;
            cli.ReceiveStream = &doc;
            cli.SetRequestVer("1.1");
            cli.Proxy = "127.0.0.1";
            cli.ProxyPort = viaTinyproxy ? tinyproxy->portText() : server.portText();
            cli.ResponseNoException = true;
            cli.URL = base + "/first";
            cli.Get();
            EXPECT_EQ(StreamText(doc), "first");
            send.Write("abc", 3);
            send.SetPosition(0);
            cli.SendStream = &send;
            cli.URL = base + "/next";
            doc.Clear();
            if (method == "POST")
                cli.Post();
            else if (method == "PUT")
                cli.Put();
            else
                cli.Patch();
            EXPECT_EQ(cli.LastErrCode(), 0) << cli.ResponseReason();
            EXPECT_EQ(cli.StatusCode(), 200);
            EXPECT_EQ(StreamText(doc), "next");
            const std::string sent =
                viaTinyproxy ? canned.request(n + 1)
                             : test::readFile(dir.path() / ("conn" + std::to_string(n + 1) + ".bin"));
            EXPECT_EQ(sent.rfind(method + " " + (viaTinyproxy ? "" : base) + "/next HTTP/1.1\r\n", 0), 0u)
                << sent;
            EXPECT_TRUE(sent.ends_with("\r\n\r\nabc")) << sent;
            n += 2;
        }
    }
}

// Any other answer that comes while the body of a POST is still going out ends the request with
// the body cut short: the connection that carries part of it ends, and the next request goes
// whole on a new one, never behind the cut body where the server would read it as body.
TEST(HttpCliEarlyAnswer, AnAnswerBeforeTheWholeBodyWentEndsItsConnection)
{
    for (const auto& answer : test::answersThatEndTheRequest()) {
        SCOPED_TRACE(answer.name);
        PlainAnswerBeforeBody run;
        ASSERT_TRUE(run.server.ok());
        test::postAgainAfterAnAnswerBeforeTheWholeBody(run.cli, run.doc, run.dir.path(), run.url(),
                                                       run.headers(), answer);
    }
}

// A server that answers while the body goes out and then ends the connection at once (a reset,
// as the body is still coming). The reset meets the client anywhere: before, while or after it
// reads the answer, while it sends. However it falls, the request ends once, with the answer the
// server sent: never a second end, an "OK" no server sent, or the answer lost to the reset.
TEST(HttpCliEarlyAnswer, AnAnswerFollowedByAResetEndsTheRequestOnceWithThatAnswer)
{
    const struct
    {
        const char* name;
        std::string reply;
    } cases[] = {
        {"close announced",
         "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 9\r\n\r\ntoo large"},
        {"close unannounced", "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 9\r\n\r\ntoo large"},
    };
    constexpr int kRuns = 60;
    // Far more than the socket buffers hold while the server reads nothing.
    const std::string payload = test::LoopbackServer::pattern(8u << 20);
    TMemoryStream post;
    post.Write(payload.data(), static_cast<std::int64_t>(payload.size()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::writeFile(dir.path() / "reply.bin", c.reply);
        test::ScriptedServer server(test::kAnswerThenCloseScript, {dir.path().string()});
        ASSERT_TRUE(server.ok());
        TMemoryStream doc;
        THttpCli cli;
        cli.ReceiveStream = &doc;
        cli.SendStream = &post;
        cli.SetRequestVer("1.1");
        cli.URL = "http://127.0.0.1:" + server.portText() + "/upload";
        int done = 0;
        int error = -1;
        cli.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) {
            ++done;
            error = e;
        };
        const std::string expected = "1 end, error 0, 413 Payload Too Large: too large";
        int wrong = 0;
        std::string firstWrong;
        for (int run = 0; run < kRuns; ++run) {
            post.SetPosition(0);
            doc.Clear();
            done = 0;
            cli.PostASync();
            ASSERT_TRUE(pumpUntil([&] { return done > 0; }, 2400));
            // Whatever else the connection brings comes before its end.
            ASSERT_TRUE(pumpUntil([&] { return cli.CtrlSocket()->State() == TSocketState::wsClosed; }, 2400));
            netloop::pumpAll();
            const std::string seen = std::to_string(done) + (done == 1 ? " end" : " ends") + ", error " +
                                     std::to_string(error) + ", " + std::to_string(cli.StatusCode()) + " " +
                                     cli.ResponseReason() + ": " + StreamText(doc);
            if (seen != expected && wrong++ == 0) firstWrong = "run " + std::to_string(run) + ": " + seen;
        }
        EXPECT_EQ(wrong, 0) << firstWrong;
    }
}

// An exception of the socket (a send that failed, say) once the answer came whole ends the
// connection and nothing else: the request keeps the server's answer and ends once, whether
// its end was still on its way or already reported.
TEST_F(HttpCliTest, AnExceptionAfterTheAnswerKeepsItsOutcome)
{
    const struct
    {
        const char* name;
        bool reported; // the exception comes after OnRequestDone, else before the end is reported
        const char* connection;
    } cases[] = {
        {"before the end is reported", false, ""},
        {"before the close that ends the request", false, "Connection: close\r\n"},
        {"after the end", true, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool reported = c.reported;
        reply(n++,
              std::string("HTTP/1.1 413 Payload Too Large\r\n") + c.connection +
                  "Content-Length: 9\r\n\r\ntoo large",
              "keep");
        THttpCli one;
        TMemoryStream doc;
        one.ReceiveStream = &doc;
        one.SetRequestVer("1.1");
        one.URL = base() + "/x";
        int done = 0;
        one.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) {
            ++done;
            doneError = e;
        };
        const std::runtime_error failure("send failed");
        if (!reported) one.OnDocEnd = [&](THttpCli* client) { client->CtrlSocket()->OwnerAbort(failure); };
        one.GetASync();
        ASSERT_TRUE(pumpUntil([&] { return done > 0; }));
        if (reported) one.CtrlSocket()->OwnerAbort(failure);
        pumpUntil([] { return false; }, 3);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(doneError, 0);
        EXPECT_EQ(one.StatusCode(), 413);
        EXPECT_EQ(one.ResponseReason(), "Payload Too Large");
        EXPECT_EQ(StreamText(doc), "too large");
        EXPECT_EQ(one.CtrlSocket()->State(), TSocketState::wsClosed);
    }
}

// An exception the caller's OnDocEnd throws ends the request with it, as one thrown by any other
// of its handlers does, however the body ended: the request never passes for a success.
TEST_F(HttpCliTest, AnExceptionOfTheCallersOnDocEndEndsTheRequestWithIt)
{
    const struct
    {
        const char* name;
        std::string reply;
        const char* mode;
        bool outOfMemory;
        int error;
        const char* reason;
    } cases[] = {
        {"a body by its length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "keep", false,
         kHttpErrException, "Abort on Exception: caller failed"},
        {"a chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         "keep", false, kHttpErrException, "Abort on Exception: caller failed"},
        {"a body until the close", "HTTP/1.1 200 OK\r\n\r\nok", "close", false, kHttpErrException,
         "Abort on Exception: caller failed"},
        {"out of memory", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "keep", true, kHttpErrOutOfMemory,
         "Abort on Exception: std::bad_alloc"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n++, c.reply, c.mode);
        THttpCli one;
        TMemoryStream doc;
        one.ReceiveStream = &doc;
        one.SetRequestVer("1.1");
        one.URL = base() + "/doc";
        const bool outOfMemory = c.outOfMemory;
        one.OnDocEnd = [outOfMemory](THttpCli*) {
            if (outOfMemory) throw std::bad_alloc();
            throw std::runtime_error("caller failed");
        };
        std::vector<int> errors;
        one.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) { errors.push_back(e); };
        one.GetASync();
        ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }));
        pumpUntil([] { return false; }, 5); // a second end would come now
        EXPECT_EQ(errors, std::vector<int>{c.error});
        EXPECT_EQ(one.ResponseReason(), c.reason);
        EXPECT_EQ(one.State(), THttpClientState::hcsReady);
    }
}

// Real nginx answers by the path before it reads the body, then reads the body past as its
// Content-Length frames it. Whatever the answer, the next request is the next one nginx reads:
// never one that the next POST's body holds.
TEST(HttpCliEarlyAnswer, NginxReadsTheNextRequestAsARequestAfterAnyEarlyAnswer)
{
    if (!test::haveTool("nginx") && !std::filesystem::exists("/usr/sbin/nginx"))
        GTEST_SKIP() << "nginx is not installed";
    test::ProxyDaemon nginx(test::ProxyDaemon::Kind::Nginx);
    ASSERT_TRUE(nginx.ok()) << nginx.log();
    const struct
    {
        const char* path;
        int status;
        const char* document; // nullptr: nginx's own page
        bool follow;
    } cases[] = {
        {"/ok", 200, "early", true},
        {"/deny", 403, "denied", true},
        {"/moved", 302, nullptr, false},
    };
    constexpr int kRuns = 3;
    const std::string payload = test::LoopbackServer::pattern(16u << 20);
    std::string smuggling;
    for (int i = 0; i < 64; ++i)
        smuggling += "GET /echo/SMUGGLED-BY-BODY HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    TMemoryStream doc, big, small;
    big.Write(payload.data(), static_cast<std::int64_t>(payload.size()));
    small.Write(smuggling.data(), static_cast<std::int64_t>(smuggling.size()));
    THttpCli cli;
    cli.ReceiveStream = &doc;
    cli.SetRequestVer("1.1");
    int done = 0;
    int error = -1;
    cli.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) {
        ++done;
        error = e;
    };
    const std::string base = "http://127.0.0.1:" + nginx.portText();
    for (const auto& c : cases) {
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE(std::string(c.path) + " run " + std::to_string(run));
            doc.Clear();
            big.SetPosition(0);
            cli.SendStream = &big;
            cli.URL = base + c.path;
            cli.FollowRelocation = c.follow;
            done = 0;
            cli.PostASync();
            ASSERT_TRUE(pumpUntil([&] { return done > 0; }, 2400));
            EXPECT_EQ(error, 0) << cli.ResponseReason();
            EXPECT_EQ(cli.StatusCode(), c.status);
            if (c.document) {
                EXPECT_EQ(StreamText(doc), c.document);
            }

            doc.Clear();
            small.SetPosition(0);
            cli.SendStream = &small;
            cli.URL = base + "/next";
            done = 0;
            cli.PostASync();
            ASSERT_TRUE(pumpUntil([&] { return done > 0; }, 2400));
            EXPECT_EQ(error, 0) << cli.ResponseReason();
            EXPECT_EQ(cli.StatusCode(), 200);
            EXPECT_EQ(StreamText(doc), "next");
        }
    }
    EXPECT_EQ(nginx.log().find("SMUGGLED"), std::string::npos) << nginx.log();
}

// A Location is read as RFC 3986 reads a reference: one with a scheme other than http or https
// is absolute and not followed (the request ends with the answer as it came, its body kept); the
// authority ends at a "#"; blanks after the value are not part of it.
TEST_F(HttpCliTest, ALocationIsFollowedOnlyWhereItLeads)
{
    const std::string port = server->portText();
    const struct
    {
        std::string location;
        const char* sent; // the request line of the relocated request; nullptr: not followed
    } cases[] = {
        {"file:///etc/passwd", nullptr},
        {"ftp://127.0.0.1:" + port + "/x", nullptr},
        {"javascript:alert(1)", nullptr},
        {"data:text/html,hi", nullptr},
        {"mailto:someone@127.0.0.1", nullptr},
        {"gopher://127.0.0.1:" + port + "/x", nullptr},
        {"Web+Cal.1-x:next", nullptr},
        {"HTTP://127.0.0.1:" + port + "/up", "GET /up HTTP/1.0"},
        {"next  ", "GET /dir/next HTTP/1.0"},
        {"/abs \t ", "GET /abs HTTP/1.0"},
        {"http://127.0.0.1:" + port + "#@elsewhere.invalid/x", "GET / HTTP/1.0"},
        // Dot segments go as the reference is resolved; a query keeps its own.
        {"../echo/x", "GET /echo/x HTTP/1.0"},
        {"../../../up", "GET /up HTTP/1.0"},
        {"./here/.", "GET /dir/here/ HTTP/1.0"},
        {"/a/./b/../c?q=../d", "GET /a/c?q=../d HTTP/1.0"},
        {"http://127.0.0.1:" + port + "/x/../y", "GET /y HTTP/1.0"},
        // A query right behind the authority goes behind the root.
        {"http://127.0.0.1:" + port + "?q=1", "GET /?q=1 HTTP/1.0"},
        // A query alone replaces the request's own; a fragment alone keeps the request's target.
        {"?q=1", "GET /dir/start?q=1 HTTP/1.0"},
        {"#part", "GET /dir/start HTTP/1.0"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        reply(n, "HTTP/1.0 302 Found\r\nLocation: " + c.location + "\r\nContent-Length: 5\r\n\r\nmoved");
        reply(n + 1, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        THttpCli one;
        TMemoryStream doc;
        one.ReceiveStream = &doc;
        one.Accept.clear();
        one.Agent.clear();
        one.Username = "user";
        one.Password = "secret";
        one.ServerAuth = THttpAuthType::httpAuthBasic;
        one.URL = base() + "/dir/start";
        one.ResponseNoException = true;
        one.Get();
        EXPECT_EQ(one.LastErrCode(), 0);
        if (c.sent) {
            const std::string sent = request(n + 1);
            EXPECT_EQ(sent.substr(0, sent.find("\r\n")), c.sent);
            EXPECT_EQ(one.StatusCode(), 200);
            EXPECT_EQ(StreamText(doc), "ok");
            n += 2;
        } else {
            EXPECT_EQ(one.StatusCode(), 302);
            EXPECT_EQ(one.ResponseReason(), "Found");
            EXPECT_EQ(one.LocationChangeCurCount(), 0);
            EXPECT_EQ(StreamText(doc), "moved");
            EXPECT_FALSE(canned.hasRequest(n + 1)) << request(n + 1);
            n += 1; // the unused reply answers the next case's first request
        }
    }
}

// Only 301, 302, 303, 307 and 308 send a request elsewhere: any other answer with a Location (a
// 304 to a conditional request, a 300 that leaves the choice, the unused 305 and 306) ends the
// request as it came.
TEST_F(HttpCliTest, OnlyTheRelocatingStatusesAreFollowed)
{
    int n = 0;
    for (const int status : {300, 301, 302, 303, 304, 305, 306, 307, 308}) {
        SCOPED_TRACE(status);
        const bool follows = status != 300 && status != 304 && status != 305 && status != 306;
        reply(n, "HTTP/1.0 " + std::to_string(status) +
                     " Status\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n");
        if (follows) reply(n + 1, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        THttpCli one;
        TMemoryStream doc;
        one.ReceiveStream = &doc;
        one.ResponseNoException = true;
        one.ModifiedSince = 45000; // a conditional request, as a 304 answers
        one.URL = base() + "/start";
        one.Get();
        EXPECT_EQ(one.LastErrCode(), 0) << one.ResponseReason();
        if (follows) {
            EXPECT_EQ(one.StatusCode(), 200);
            EXPECT_EQ(StreamText(doc), "ok");
            EXPECT_EQ(request(n + 1).rfind("GET /next HTTP/1.0\r\n", 0), 0u);
            n += 2;
        } else {
            EXPECT_EQ(one.StatusCode(), status);
            EXPECT_EQ(one.LocationChangeCurCount(), 0);
            EXPECT_FALSE(canned.hasRequest(n + 1)) << request(n + 1);
            n += 1;
        }
    }
}

// A cookie reaches the caller while Location() names the URL of the answer that set it: a
// relocating answer's before its Location is acted on (whichever of the two fields comes first),
// the relocated answer's under its own URL.
TEST_F(HttpCliTest, ACookieIsReportedUnderTheUrlThatSetIt)
{
    test::TempDir otherDir;
    const test::CannedFolder otherCanned(otherDir.path());
    test::ScriptedServer other(test::kCannedHttpScript, {otherDir.path().string()});
    ASSERT_TRUE(other.ok());
    const std::string otherBase = "http://127.0.0.1:" + other.portText();
    const struct
    {
        const char* name;
        std::string fields; // of the relocating answer
        std::string next;   // the relocated request's URL
        bool otherOrigin;
    } cases[] = {
        {"inside the origin, the cookie first", "Set-Cookie: a=1\r\nLocation: /next\r\n", base() + "/next",
         false},
        {"inside the origin, the Location first", "Location: /next\r\nSet-Cookie: a=1\r\n", base() + "/next",
         false},
        {"to another origin", "Location: " + otherBase + "/x\r\nSet-Cookie: a=1\r\n", otherBase + "/x", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n++, "HTTP/1.0 302 Found\r\n" + c.fields + "Content-Length: 0\r\n\r\n");
        const std::string answer = "HTTP/1.0 200 OK\r\nSet-Cookie: b=2\r\nContent-Length: 0\r\n\r\n";
        if (c.otherOrigin)
            otherCanned.reply(0, answer);
        else
            reply(n++, answer);
        THttpCli one;
        std::vector<std::string> cookies;
        one.OnCookie = [&](THttpCli* client, const std::string& value, bool&) {
            cookies.push_back(value + " from " + client->Location());
        };
        one.URL = base() + "/start";
        one.Get();
        EXPECT_EQ(one.StatusCode(), 200);
        EXPECT_EQ(cookies, (std::vector<std::string>{"a=1 from " + base() + "/start", "b=2 from " + c.next}));
    }
}

TEST_F(HttpCliTest, TooManyRelocationsEndWithTheLastAnswer)
{
    for (int i = 0; i < 6; ++i)
        reply(i, "HTTP/1.0 302 Found\r\nLocation: /r" + std::to_string(i) + "\r\n\r\n");
    reply(6, "HTTP/1.0 200 OK\r\n\r\n");
    cli.URL = base() + "/start";
    runAsync();
    EXPECT_EQ(doneError, 0);
    EXPECT_EQ(cli.StatusCode(), 302);
    EXPECT_EQ(request(6), "<none>");
}

TEST_F(HttpCliTest, BasicAuthenticationAfterAChallengeAndNoLoopOnRefusal)
{
    const std::string challenge =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n";
    reply(0, challenge, "keep");
    reply(1, challenge, "keep");
    reply(2, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nin", "keep");
    reply(3, challenge, "keep");
    reply(4, challenge, "keep");
    reply(5, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "keep");
    cli.URL = base() + "/secret";
    cli.SetRequestVer("1.1");
    cli.Accept.clear();
    cli.Agent.clear();
    cli.Password = "pa:ss";
    cli.ResponseNoException = true;
    cli.Get(); // no user name: the 401 is the answer
    EXPECT_EQ(cli.StatusCode(), 401);
    cli.Username = "user";
    body.Clear();
    cli.Get();
    EXPECT_EQ(request(1), "GET /secret HTTP/1.1\r\n" + hostHeader() + "\r\n");
    EXPECT_EQ(request(2),
              "GET /secret HTTP/1.1\r\n" + hostHeader() + "Authorization: Basic dXNlcjpwYTpzcw==\r\n\r\n");
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(StreamText(body), "in");
    cli.Get(); // refused: ends with the second 401, no third try
    EXPECT_EQ(cli.StatusCode(), 401);
    EXPECT_NE(request(4).find("Authorization: Basic"), std::string::npos);
    pumpUntil([] { return false; }, 4);
    EXPECT_FALSE(canned.hasRequest(5));
}

TEST_F(HttpCliTest, DigestAnswerCheckedByPython)
{
    reply(0, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"vault\", qop=\"auth\", "
             "nonce=\"abc123\", opaque=\"op\"\r\nContent-Length: 0\r\n\r\n");
    reply(1, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    cli.URL = base() + "/d/e?f=1";
    cli.Username = "ann";
    cli.Password = "s3cret";
    cli.Get();
    EXPECT_EQ(cli.StatusCode(), 200);
    const auto check = test::runTool({test::systemPython(), "-c", R"PY(
import hashlib, re, sys
req = sys.stdin.read()
line = [l for l in req.split("\r\n") if l.startswith("Authorization: Digest ")][0]
p = dict(re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', line[len("Authorization: Digest "):]) and
         [(k, a or b) for k, a, b in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', line[len("Authorization: Digest "):])])
h = lambda s: hashlib.md5(s.encode()).hexdigest()
ha1 = h("ann:vault:s3cret"); ha2 = h("GET:" + p["uri"])
want = h(":".join([ha1, "abc123", p["nc"], p["cnonce"], "auth", ha2]))
print("ok" if want == p["response"] and p["uri"] == "/d/e?f=1" and p["opaque"] == "op" else "bad " + line)
)PY"},
                                     request(1));
    EXPECT_EQ(check.out, "ok\n") << check.err;
}

TEST_F(HttpCliTest, CredentialsNeverFollowARelocationToAnotherHost)
{
    test::TempDir otherDir;
    const test::CannedFolder otherCanned(otherDir.path());
    test::ScriptedServer other(test::kCannedHttpScript, {otherDir.path().string()});
    ASSERT_TRUE(other.ok());
    otherCanned.reply(0, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"o\"\r\n\r\n");
    reply(0, "HTTP/1.0 302 Found\r\nLocation: http://localhost:" + other.portText() + "/x\r\n\r\n");
    cli.URL = base() + "/start";
    cli.Username = "user";
    cli.Password = "pw";
    cli.ServerAuth = THttpAuthType::httpAuthBasic; // pre-emptive to the first host
    runAsync();
    EXPECT_NE(request(0).find("Authorization: Basic dXNlcjpwdw=="), std::string::npos);
    ASSERT_TRUE(pumpUntil([&] { return otherCanned.hasRequest(0); }, 40));
    const std::string second = otherCanned.request(0);
    EXPECT_EQ(second.find("Authorization"), std::string::npos) << second;
    EXPECT_NE(second.find("Host: localhost:" + other.portText()), std::string::npos);
    EXPECT_EQ(cli.StatusCode(), 401);
    EXPECT_FALSE(otherCanned.hasRequest(1));
}

TEST_F(HttpCliTest, ControlCharactersNeverReachTheRequest)
{
    cli.URL = base() + "/a\r\nX-Evil: 1";
    try {
        cli.GetASync();
        FAIL();
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, kHttpErrBadInput);
    }
    cli.URL = base() + "/";
    cli.ExtraHeaders = {"X-A: b\nc"};
    EXPECT_THROW(cli.GetASync(), EHttpException);
    cli.ExtraHeaders.clear();
    // A relocation target with a control character is not followed.
    reply(0, std::string("HTTP/1.0 302 Found\r\nLocation: /x\x01y\r\n\r\n"));
    runAsync();
    EXPECT_EQ(cli.StatusCode(), 302);
    EXPECT_EQ(request(1), "<none>");
}

struct FailureCase
{
    const char* name;
    std::string reply;
    int status;
    int error;
};

TEST_F(HttpCliTest, FailuresEndTheRequestWithTheirCodes)
{
    // Each case on its own server folder reply index: served in order by one server.
    const std::vector<FailureCase> cases = {
        {"closed before any status", "", 0, kHttpErrNoStatus},
        {"header line beyond its bound", "HTTP/1.0 200 OK\r\nX: " + std::string(70000, 'a'), 200,
         kHttpErrTooLarge},
        {"header line beyond its bound that arrives whole",
         "HTTP/1.0 200 OK\r\nX: " + std::string(65600, 'a') + "\r\n\r\nok", 200, kHttpErrTooLarge},
        {"chunk size beyond its bound",
         "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", 200,
         kHttpErrTooLarge},
        {"server error", "HTTP/1.0 503 Busy\r\nContent-Length: 0\r\n\r\n", 503, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply.empty())
            reply(n, "", "close");
        else
            reply(n, c.reply);
        ++n;
        cli.URL = base() + "/f";
        doneCount = 0;
        runAsync();
        EXPECT_EQ(doneError, c.error);
        if (c.status) {
            EXPECT_EQ(cli.StatusCode(), c.status);
        }
    }
    // A body beyond MaxResponseSize.
    reply(n, "HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'b'));
    cli.MaxResponseSize = 1000;
    doneCount = 0;
    runAsync();
    EXPECT_EQ(doneError, kHttpErrTooLarge);
}

TEST_F(HttpCliTest, SynchronousErrorsRaiseWithStatusOrCode)
{
    reply(0, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    cli.URL = base() + "/missing";
    try {
        cli.Get();
        FAIL();
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, 404);
        EXPECT_STREQ(e.what(), "Not Found");
    }
    reply(1, "", "hang");
    cli.Timeout = 1;
    try {
        cli.Get();
        FAIL();
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, kHttpErrTimeout);
        EXPECT_STREQ(e.what(), "Request aborted on timeout");
    }
    EXPECT_EQ(cli.State(), THttpClientState::hcsReady);
}

TEST_F(HttpCliTest, BusyUnknownSchemeAndIdleAbort)
{
    reply(0, "", "hang");
    cli.URL = base() + "/slow";
    cli.GetASync();
    try {
        cli.GetASync();
        FAIL();
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, 1);
    }
    cli.Abort();
    ASSERT_TRUE(pumpUntil([&] { return doneCount == 1; }));
    EXPECT_EQ(doneError, kHttpErrAborted);
    EXPECT_EQ(cli.ResponseReason(), "Connection aborted on request");

    cli.URL = "ftp://127.0.0.1:" + server->portText() + "/x";
    doneCount = 0;
    runAsync();
    EXPECT_EQ(doneError, kHttpErrBadInput);
    EXPECT_EQ(cli.StatusCode(), 0);
    EXPECT_EQ(cli.ResponseReason(), "Protocol \"ftp\" not implemented");

    doneCount = 0;
    cli.Abort(); // idle: at once, with OK
    EXPECT_EQ(doneCount, 1);
    EXPECT_EQ(doneError, 0);
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(cli.ResponseReason(), "OK");
    EXPECT_THROW(cli.SetRequestVer("2.0"), EHttpException);
}

// Compresses data count times with gzip (Python's own zlib).
std::string GzipLayers(const std::string& data, int count)
{
    const auto packed =
        test::runTool({test::systemPython(), "-c",
                       "import gzip,sys; d=sys.stdin.buffer.read()\nfor _ in range(" + std::to_string(count) +
                           "): d=gzip.compress(d)\nsys.stdout.buffer.write(d)"},
                      data);
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    return packed.out;
}

TEST_F(HttpCliTest, ContentCodingStopsAtTheBoundAndRefusesAThirdLayer)
{
    RegisterZlibContentCodings();
    const struct
    {
        const char* name;
        std::string plain;
        int layers;
        int error;
    } cases[] = {
        // 16 MiB of zeros in two layers is a few hundred bytes on the wire.
        {"two layers beyond the bound", std::string(16 << 20, '\0'), 2, kHttpErrTooLarge},
        {"three layers of a few bytes", "hello", 3, kHttpErrTooLarge},
        {"two layers within the bound", std::string(30000, 'x'), 2, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wire = GzipLayers(c.plain, c.layers);
        std::string codings = "gzip";
        for (int i = 1; i < c.layers; ++i)
            codings += ", gzip";
        reply(n, "HTTP/1.0 200 OK\r\nContent-Encoding: " + codings +
                     "\r\nContent-Length: " + std::to_string(wire.size()) + "\r\n\r\n" + wire);
        THttpCli coding; // built after the registration, so it offers gzip and deflate
        TMemoryStream decoded;
        int done = 0, error = -1;
        coding.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) { ++done, error = e; };
        coding.URL = base() + "/bomb" + std::to_string(n++);
        coding.SetOptions(coding.Options() | httpoEnableContentCoding);
        coding.MaxResponseSize = 64 * 1024;
        coding.ReceiveStream = &decoded;
        coding.GetASync();
        ASSERT_TRUE(pumpUntil([&] { return done > 0; }));
        EXPECT_EQ(error, c.error);
        // Decoding stops within the bound: nothing beyond it ever reaches the stream.
        EXPECT_LE(decoded.GetSize(), coding.MaxResponseSize);
        if (c.error == 0) {
            EXPECT_EQ(StreamText(decoded), c.plain);
        }
    }
}

// A compressed body whose stream stops before its end is cut short, however whole the framing
// that carried it: the request fails, and the part is never taken for the document. A gzip body
// of several members is all of them; bytes behind the stream fail the body as corrupt.
TEST_F(HttpCliTest, ACompressedBodyThatStopsBeforeItsEndFails)
{
    RegisterZlibContentCodings();
    std::string plain;
    for (int i = 0; i < 3000; ++i)
        plain += "line " + std::to_string(i * 7919 % 10007) + "\n";
    const auto pack = [&](const std::string& code) {
        const auto packed = test::runTool(
            {test::systemPython(), "-c", "import sys,zlib,gzip; d=sys.stdin.buffer.read(); " + code}, plain);
        EXPECT_EQ(packed.exitCode, 0) << packed.err;
        return packed.out;
    };
    const std::string gz = pack("sys.stdout.buffer.write(gzip.compress(d))");
    const std::string zl = pack("sys.stdout.buffer.write(zlib.compress(d))");
    const std::string raw =
        pack("c=zlib.compressobj(9,zlib.DEFLATED,-15); sys.stdout.buffer.write(c.compress(d)+c.flush())");
    const std::string members =
        pack("h=len(d)//2; sys.stdout.buffer.write(gzip.compress(d[:h])+gzip.compress(d[h:]))");
    std::string badTrailer = gz;
    badTrailer[badTrailer.size() - 8] ^= 1; // the stored CRC
    const auto byLength = [](const std::string& coding, const std::string& wire) {
        return "HTTP/1.0 200 OK\r\nContent-Encoding: " + coding +
               "\r\nContent-Length: " + std::to_string(wire.size()) + "\r\n\r\n" + wire;
    };
    const auto chunked = [](const std::string& coding, const std::string& wire) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx", wire.size());
        return "HTTP/1.1 200 OK\r\nContent-Encoding: " + coding + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
               size + "\r\n" + wire + "\r\n0\r\n\r\n";
    };
    const struct
    {
        const char* name;
        std::string reply;
        int error;
    } cases[] = {
        {"gzip whole", byLength("gzip", gz), 0},
        {"gzip without its trailer", byLength("gzip", gz.substr(0, gz.size() - 8)), kHttpErrBadBody},
        {"gzip cut in its blocks", byLength("gzip", gz.substr(0, gz.size() / 2)), kHttpErrBadBody},
        {"gzip cut in its blocks, chunked", chunked("gzip", gz.substr(0, gz.size() / 2)), kHttpErrBadBody},
        {"gzip cut in its blocks, until the close",
         "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz.substr(0, gz.size() / 2), kHttpErrBadBody},
        {"zlib deflate whole", byLength("deflate", zl), 0},
        {"zlib deflate without its check", byLength("deflate", zl.substr(0, zl.size() - 4)), kHttpErrBadBody},
        {"raw deflate cut in its blocks", byLength("deflate", raw.substr(0, raw.size() / 2)),
         kHttpErrBadBody},
        {"raw deflate whole", byLength("deflate", raw), 0},
        // A stored check that does not match is a corrupt stream, as before.
        {"gzip with a wrong trailer", byLength("gzip", badTrailer), kHttpErrBadBody},
        // A gzip body is every member it holds; bytes behind a stream are none of the document.
        {"gzip of two members", byLength("gzip", members), 0},
        {"gzip of two members, chunked", chunked("gzip", members), 0},
        {"gzip of two members, until the close",
         "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + members, 0},
        {"junk behind gzip", byLength("gzip", gz + "junk"), kHttpErrBadBody},
        {"junk behind gzip, until the close",
         "HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz + "\r\n", kHttpErrBadBody},
        {"junk behind zlib deflate", byLength("deflate", zl + "junk"), kHttpErrBadBody},
        {"junk behind raw deflate", chunked("deflate", raw + "junk"), kHttpErrBadBody},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n, c.reply);
        THttpCli coding; // built after the registration, so it offers gzip and deflate
        TMemoryStream decoded;
        int done = 0, error = -1;
        coding.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) { ++done, error = e; };
        coding.URL = base() + "/packed" + std::to_string(n++);
        coding.SetOptions(coding.Options() | httpoEnableContentCoding);
        coding.ReceiveStream = &decoded;
        coding.GetASync();
        ASSERT_TRUE(pumpUntil([&] { return done > 0; }));
        EXPECT_EQ(error, c.error) << coding.ResponseReason();
        EXPECT_EQ(done, 1);
        if (c.error == 0) {
            EXPECT_EQ(StreamText(decoded), plain);
        } else if (std::string_view(c.name).starts_with("junk")) {
            EXPECT_EQ(coding.ResponseReason(), "HTTP compressed body followed by other bytes");
            EXPECT_EQ(HttpRequestErrorText(coding, error), "compressed reply unreadable");
        } else if (std::string_view(c.name) == "gzip with a wrong trailer") {
            EXPECT_EQ(HttpRequestErrorText(coding, error), "compressed reply unreadable");
        } else {
            EXPECT_EQ(coding.ResponseReason(), "HTTP compressed body incomplete");
            EXPECT_EQ(HttpRequestErrorText(coding, error), "reply cut short");
        }
    }
}

// A request that cannot leave (a port no socket takes or written with more than its digits, a
// scheme this client does not speak), as the URL or as a relocation's target, ends with an error
// and without a status no server sent.
TEST_F(HttpCliTest, ARequestThatNeverLeftEndsWithAnErrorAndNoStatus)
{
    const std::string port = server->portText();
    const struct
    {
        std::string url;
        std::string location; // of the answer to the URL, when it is followed
    } cases[] = {
        {"http://127.0.0.1:99999/x", ""},
        {"http://127.0.0.1:65536/x", ""},
        {"http://127.0.0.1:-1/x", ""},
        // Read up to its first other byte, the port would be the test server's own.
        {"http://127.0.0.1:" + port + "x/x", ""},
        {"ftp://127.0.0.1:" + port + "/x", ""},
        {"gopher://127.0.0.1:" + port + "/x", ""},
        // An authority that reads more than one way: read up to its last ":", the host would be
        // a guess.
        {"http://[::1]x:" + port + "/x", ""},
        {"http://::1:" + port + "/x", ""},
        {"http://[127.0.0.1]x:" + port + "/x", ""},
        {"http://127.0.0.1]:" + port + "/x", ""},
        {base() + "/moved", "http://127.0.0.1:99999/x"},
        {base() + "/moved", "http://127.0.0.1:65536/x"},
        {base() + "/moved", "http://127.0.0.1:-1/x"},
        {base() + "/moved", "http://127.0.0.1:" + port + "x/x"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.location);
        if (!c.location.empty())
            reply(n++, "HTTP/1.0 302 Found\r\nLocation: " + c.location + "\r\nContent-Length: 0\r\n\r\n");
        THttpCli one;
        int done = 0, error = -1;
        one.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) { ++done, error = e; };
        one.URL = c.url;
        one.GetASync();
        ASSERT_TRUE(pumpUntil([&] { return done > 0; }));
        EXPECT_EQ(error, kHttpErrBadInput) << one.ResponseReason();
        EXPECT_EQ(one.StatusCode(), 0);
        EXPECT_EQ(done, 1);
        EXPECT_EQ(HttpRequestErrorText(one, error), "invalid request");
    }
    EXPECT_FALSE(canned.hasRequest(n)) << request(n);
}

// A port written with leading zeros is its number: the Host field, a proxy's request target and
// a relocation's carry the number, never the text as written.
TEST_F(HttpCliTest, APortWithLeadingZerosGoesAsItsNumber)
{
    const std::string port = server->portText();
    reply(0,
          "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:00" + port + "/next\r\nContent-Length: 0\r\n\r\n",
          "keep");
    reply(1, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "keep");
    cli.SetRequestVer("1.1");
    cli.Accept.clear();
    cli.Agent.clear();
    cli.URL = "http://127.0.0.1:0" + port + "/start";
    runAsync();
    EXPECT_EQ(doneError, 0) << cli.ResponseReason();
    EXPECT_EQ(request(0), "GET /start HTTP/1.1\r\n" + hostHeader() + "\r\n");
    EXPECT_EQ(request(1), "GET /next HTTP/1.1\r\n" + hostHeader() + "\r\n");
    EXPECT_EQ(cli.Location(), base() + "/next");
    EXPECT_EQ(StreamText(body), "ok");

    // Through a proxy (this server answers as one) the request target carries it too.
    reply(2, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    THttpCli proxied;
    proxied.SetRequestVer("1.1");
    proxied.Accept.clear();
    proxied.Agent.clear();
    proxied.Proxy = "127.0.0.1";
    proxied.ProxyPort = port;
    proxied.ResponseNoException = true;
    proxied.URL = "http://origin.invalid:08080/p";
    proxied.Get();
    EXPECT_EQ(request(2), "GET http://origin.invalid:8080/p HTTP/1.1\r\nHost: origin.invalid:8080\r\n\r\n");
}

// The proxy's host is a field of its own, its port another: a bare IPv6 literal there is the
// host, never a host ":" and a port "1".
TEST(HttpCliProxy, AProxyGivenAsABareIPv6LiteralIsThatHost)
{
    test::TempDir dir;
    test::ScriptedServer proxy(kUnframeableAnswerScript, {dir.path().string(), "::1", "proxy"});
    ASSERT_TRUE(proxy.ok());
    for (const std::string host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        std::filesystem::remove(dir.path() / "proxy.log");
        THttpCli cli;
        TMemoryStream doc;
        cli.ReceiveStream = &doc;
        cli.ResponseNoException = true;
        cli.Proxy = host;
        cli.ProxyPort = proxy.portText();
        cli.URL = "http://origin.invalid/x";
        cli.Get();
        EXPECT_EQ(cli.LastErrCode(), 0) << cli.ResponseReason();
        EXPECT_EQ(cli.StatusCode(), 200);
        EXPECT_EQ(StreamText(doc), "real proxy");
        EXPECT_EQ(LoggedRequests(dir.path() / "proxy.log"),
                  (std::vector<std::pair<std::string, std::string>>{
                      {"proxy-" + std::string(host == "::1" ? "0" : "1"),
                       "GET http://origin.invalid/x HTTP/1.0"}}));
    }
}

// Three peers of one port, on 127.0.0.1, 127.0.0.2 and [::1] (sys.argv[1]: the folder of their
// log). Each request is logged to asked.log as "<peer> <method> <target> <Host>"; one whose query
// is "to=" and a percent-encoded URL is answered by a relocation there, any other by "200".
// The peer on 127.0.0.1 answers a request in the absolute form too: it is the tests' proxy.
const char* const kThreePeersScript = R"PY(
import asyncio, os, sys, urllib.parse

folder = sys.argv[1]

async def handle(reader, writer, name):
    try:
        while True:
            head = await read_head(reader)
            if head is None:
                break
            lines = head.split(b"\r\n")
            method, target = lines[0].split(b" ")[:2]
            host = next((l[5:].strip() for l in lines[1:] if l.lower().startswith(b"host:")), b"-")
            with open(os.path.join(folder, "asked.log"), "ab") as log:
                log.write(b"%s %s %s %s\n" % (name, method, target, host))
            query = urllib.parse.urlsplit(target.decode()).query
            if query.startswith("to="):
                to = urllib.parse.unquote_to_bytes(query[3:])
                writer.write(b"HTTP/1.1 302 Found\r\nLocation: " + to + b"\r\nContent-Length: 0\r\n\r\n")
            else:
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(name), name))
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    writer.close()

def peer(name):
    return lambda reader, writer: handle(reader, writer, name)

async def main():
    servers = []
    while not servers:
        first = await asyncio.start_server(peer(b"127.0.0.1"), "127.0.0.1", 0)
        port = first.sockets[0].getsockname()[1]
        try:
            second = await asyncio.start_server(peer(b"127.0.0.2"), "127.0.0.2", port)
            try:
                third = await asyncio.start_server(peer(b"[::1]"), "::1", port)
            except OSError:
                second.close()
                raise
            servers = [first, second, third]
        except OSError:
            first.close()
    print(port, flush=True)
    loop = asyncio.get_running_loop()
    stdin_closed = loop.create_future()
    loop.add_reader(sys.stdin.fileno(), lambda: stdin_closed.done() or stdin_closed.set_result(None))
    await asyncio.wait_for(stdin_closed, timeout=600)

asyncio.run(main())
)PY";

// Every byte but letters and digits percent-encoded: a URL as the query of another.
std::string EncodeForQuery(const std::string& text)
{
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The authority of a URL is read once, one way, and where the client connects, what a proxy's
// request target names and the Host field all come from that reading: the caller's URL, the URL
// through a proxy and a Location, each checked against the peer that got the request. What
// cannot be read one way (two "@", brackets in the user information, a port that is not a
// number a connection takes, a blank or an escape in the host, a zone for a proxy) ends with
// error 4 before anything leaves. curl, where it goes somewhere, goes to the same peer.
TEST(HttpCliAuthority, EveryUseOfAUrlTakesTheOneReadingOfItsAuthority)
{
    test::TempDir dir;
    test::ScriptedServer peers(kThreePeersScript, {dir.path().string()});
    ASSERT_TRUE(peers.ok());
    const std::string port = peers.portText();
    const auto withPort = [&](std::string text) {
        for (auto at = text.find("{P}"); at != std::string::npos; at = text.find("{P}"))
            text.replace(at, 3, port);
        return text;
    };
    const struct
    {
        const char* url;
        const char* direct;   // the peer and what it was asked; "": refused with error 4
        const char* viaProxy; // what the proxy (the peer on 127.0.0.1) was asked; "": refused
        bool asLocation;      // also checked as a Location (a URL with a scheme)
    } cases[] = {
        // A reader that takes a "[" at the authority's start goes to [::1]; one that takes the
        // host after the last "@" to 127.0.0.2.
        {"http://[::1]:{P}@127.0.0.2:{P}/x", "", "", true},
        {"http://[::1]@127.0.0.2:{P}/x", "", "", true},
        {"http://a@[::1]@127.0.0.2:{P}/x", "", "", true},
        {"http://a@b@127.0.0.2:{P}/x", "", "", true},
        // Without a scheme the authority is read as well.
        {"[::1]x:{P}/x", "", "", false},
        {"127.0.0.2:{P}/x", "127.0.0.2 GET /x 127.0.0.2:{P}",
         "127.0.0.1 GET http://127.0.0.2:{P}/x 127.0.0.2:{P}", false},
        // A port is a number a connection takes, through a proxy as directly.
        {"http://127.0.0.2:{P}x/x", "", "", true},
        {"http://127.0.0.2:+{P}/x", "", "", true},
        {"http://127.0.0.2:65536/x", "", "", true},
        {"http://127.0.0.2:-1/x", "", "", true},
        {"http://127.0.0.2:%20{P}/x", "", "", true},
        {"http://127.0.0.2:0{P}/x", "127.0.0.2 GET /x 127.0.0.2:{P}",
         "127.0.0.1 GET http://127.0.0.2:{P}/x 127.0.0.2:{P}", true},
        // A host holds no blank, and no escape a proxy would decode and the look-up would not.
        {"http://127.0.0.2 x:{P}/x", "", "", true},
        {"http://%31%32%37.0.0.2:{P}/x", "", "", true},
        {"http://[v1.x]:{P}/x", "", "", true},
        // A zone is this machine's: it goes to the connection, never into Host or to a proxy.
        {"http://[::1%25lo]:{P}/x", "[::1] GET /x [::1]:{P}", "", true},
        {"http://127.0.0.2:{P}/x", "127.0.0.2 GET /x 127.0.0.2:{P}",
         "127.0.0.1 GET http://127.0.0.2:{P}/x 127.0.0.2:{P}", true},
        {"http://u:p@[::1]:{P}/x", "[::1] GET /x [::1]:{P}", "127.0.0.1 GET http://[::1]:{P}/x [::1]:{P}",
         true},
    };
    const auto asked = [&] { return test::readFile(dir.path() / "asked.log"); };
    for (const auto& c : cases) {
        const std::string url = withPort(c.url);
        for (const bool relocated : {false, true}) {
            if (relocated && !c.asLocation) continue;
            for (const bool proxied : {false, true}) {
                SCOPED_TRACE(url + (relocated ? " as a Location" : "") + (proxied ? " through a proxy" : ""));
                std::filesystem::remove(dir.path() / "asked.log");
                THttpCli cli;
                TMemoryStream doc;
                cli.ReceiveStream = &doc;
                int done = 0, error = -1;
                cli.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) { ++done, error = e; };
                if (proxied) {
                    cli.Proxy = "127.0.0.1";
                    cli.ProxyPort = port;
                }
                std::string first;
                if (relocated) {
                    cli.URL = "http://127.0.0.1:" + port + "/start?to=" + EncodeForQuery(url);
                    first = std::string("127.0.0.1 GET ") +
                            (proxied ? cli.URL : "/start?to=" + EncodeForQuery(url)) + " 127.0.0.1:" + port +
                            "\n";
                } else {
                    cli.URL = url;
                }
                cli.GetASync();
                ASSERT_TRUE(pumpUntil([&] { return done > 0; }));
                const std::string expected = withPort(proxied ? c.viaProxy : c.direct);
                if (expected.empty()) {
                    EXPECT_EQ(error, kHttpErrBadInput) << cli.ResponseReason();
                    EXPECT_EQ(cli.StatusCode(), 0);
                    EXPECT_EQ(asked(), first);
                } else {
                    EXPECT_EQ(error, 0) << cli.ResponseReason();
                    EXPECT_EQ(cli.StatusCode(), 200);
                    EXPECT_EQ(asked(), first + expected + "\n");
                    EXPECT_EQ(StreamText(doc), expected.substr(0, expected.find(' ')));
                }
                EXPECT_EQ(done, 1);
                if (relocated || !test::haveTool("curl")) continue;
                // curl goes to the same peer, or nowhere where this client refuses (except for
                // user information with brackets, which curl takes as such: it goes to the
                // host after the "@"; a zone, which curl drops for a proxy; an escaped host name,
                // which curl decodes).
                std::filesystem::remove(dir.path() / "asked.log");
                std::vector<std::string> argv = {"curl", "-s", "-g", "-o", "/dev/null", "--max-time", "10"};
                if (proxied)
                    argv.insert(argv.end(), {"-x", "http://127.0.0.1:" + port});
                else
                    argv.insert(argv.end(), {"--noproxy", "*"});
                argv.push_back(url);
                const auto curl = test::runTool(argv);
                const std::string byCurl = asked();
                if (!expected.empty()) {
                    EXPECT_EQ(byCurl, expected + "\n");
                } else if (url.find("@127.0.0.2") == std::string::npos &&
                           url.find("%25lo") == std::string::npos && url.find("%31") == std::string::npos) {
                    EXPECT_NE(curl.exitCode, 0);
                    EXPECT_EQ(byCurl, "");
                }
            }
        }
    }
}

TEST_F(HttpCliTest, NothingSetForTheOriginFollowsARelocationToAnotherOrigin)
{
    // The other origin is the same host on another port.
    test::TempDir otherDir;
    const test::CannedFolder otherCanned(otherDir.path());
    test::ScriptedServer other(test::kCannedHttpScript, {otherDir.path().string()});
    ASSERT_TRUE(other.ok());
    const struct
    {
        const char* name;
        THttpAuthType auth;
        const char* sentFirst; // what the first origin gets
    } cases[] = {
        {"basic", THttpAuthType::httpAuthBasic, "Authorization: Basic dXNlcjpwdw=="},
        {"bearer", THttpAuthType::httpAuthBearer, "Authorization: Bearer tok"},
        {"jwt", THttpAuthType::httpAuthJWT, "Authorization: JWT tok"},
        {"oauth", THttpAuthType::httpAuthOAuth, "Authorization: OAuth tok"},
        {"token", THttpAuthType::httpAuthToken, "X-Auth-Token: tok"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n, "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + other.portText() + "/x\r\n\r\n");
        otherCanned.reply(n, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
        cli.URL = base() + "/start";
        cli.Username = "user";
        cli.Password = "pw";
        cli.ServerAuth = c.auth;
        cli.AuthBearerToken = "tok";
        cli.Cookie = "session=secret";
        cli.ExtraHeaders = {"X-Api-Key: k", "Authorization: Custom c", "X-Trace: 1"};
        doneCount = 0;
        runAsync();
        EXPECT_EQ(doneError, 0);
        EXPECT_EQ(cli.StatusCode(), 200);
        const std::string first = request(n);
        EXPECT_NE(first.find(c.sentFirst), std::string::npos) << first;
        EXPECT_NE(first.find("Cookie: session=secret"), std::string::npos) << first;
        EXPECT_NE(first.find("X-Api-Key: k"), std::string::npos) << first;
        ASSERT_TRUE(pumpUntil([&] { return otherCanned.hasRequest(n); }, 40));
        const std::string second = otherCanned.request(n);
        for (const char* never : {"Authorization", "X-Auth-Token", "Cookie", "X-Api-Key", "tok", "secret"}) {
            EXPECT_EQ(second.find(never), std::string::npos) << never << " in\n" << second;
        }
        EXPECT_NE(second.find("X-Trace: 1"), std::string::npos) << second;
        ++n;
    }
    // A relocation inside the origin keeps what was set for it.
    reply(n, "HTTP/1.0 302 Found\r\nLocation: " + base() + "/same\r\n\r\n");
    reply(n + 1, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    cli.ServerAuth = THttpAuthType::httpAuthBearer;
    doneCount = 0;
    runAsync();
    const std::string same = request(n + 1);
    EXPECT_NE(same.find("Authorization: Bearer tok"), std::string::npos) << same;
    EXPECT_NE(same.find("Cookie: session=secret"), std::string::npos) << same;
}

TEST_F(HttpCliTest, ACutOrMalformedReplyIsAFailedRequest)
{
    const std::vector<FailureCase> cases = {
        {"closed before Content-Length", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly part", 200,
         kHttpErrBadBody},
        {"closed before any body byte", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n", 200,
         kHttpErrBadBody},
        {"closed inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", 200,
         kHttpErrBadBody},
        {"closed between chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", 200,
         kHttpErrBadBody},
        {"chunk size without digits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\nmore\r\n0\r\n\r\n", 200,
         kHttpErrBadBody},
        {"closed inside the header", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", 200, kHttpErrBadBody},
        {"a body until close is whole", "HTTP/1.0 200 OK\r\n\r\nuntil close", 200, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n++, c.reply);
        cli.URL = base() + "/cut";
        doneCount = 0;
        runAsync();
        EXPECT_EQ(doneError, c.error);
        EXPECT_EQ(cli.StatusCode(), c.status);
        if (c.error != 0) {
            // A chunk size that is no number is framing refused; the other failures are cuts.
            EXPECT_EQ(HttpRequestErrorText(cli, doneError),
                      c.reply.find("zz") != std::string::npos ? "reply framing refused" : "reply cut short");
        }
    }
    // The synchronous drive raises it.
    reply(n, "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\n9.9");
    try {
        cli.Get();
        FAIL();
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, kHttpErrBadBody);
    }
}

TEST_F(HttpCliTest, AContentLengthBeyondAnyCountIsRefused)
{
    const std::vector<FailureCase> cases = {
        {"twenty digits", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc", 200,
         kHttpErrTooLarge},
        {"nineteen digits", "HTTP/1.0 200 OK\r\nContent-Length: 9999999999999999999\r\n\r\nabc", 200,
         kHttpErrTooLarge},
        {"leading zeros", "HTTP/1.0 200 OK\r\nContent-Length: 000000000000000000000003\r\n\r\nabc", 200, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n++, c.reply);
        cli.URL = base() + "/len";
        doneCount = 0;
        body.Clear();
        runAsync();
        EXPECT_EQ(doneError, c.error);
        EXPECT_EQ(cli.StatusCode(), c.status);
        if (c.error == 0) {
            EXPECT_EQ(StreamText(body), "abc");
        }
    }
}

// A server that trickles bytes, repeats interim answers or stays silent cannot hold a request
// beyond its deadlines, in either drive. (The bounds on pumping only guard against a hang.)
TEST_F(HttpCliTest, EveryRequestEndsWithinItsDeadlines)
{
    const std::string slowBody = "HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n" + std::string(40, 'x');
    const struct
    {
        const char* name;
        std::string reply;
        const char* mode;
        bool synchronous;
    } cases[] = {
        {"synchronous, a byte every half second", slowBody, "drip", true},
        {"asynchronous, a byte every half second", slowBody, "drip", false},
        {"asynchronous, endless 100 Continue", "HTTP/1.1 100 Continue\r\n\r\n", "repeat", false},
        {"asynchronous, silent", "", "hang", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n++, c.reply, c.mode);
        cli.URL = base() + "/slow";
        cli.SetRequestVer("1.1");
        cli.Timeout = 2;        // idle: every case but the silent one keeps the socket busy
        cli.MaxRequestTime = 4; // overall
        doneCount = 0;
        if (c.synchronous) {
            try {
                cli.Get();
                FAIL();
            } catch (const EHttpException& e) {
                EXPECT_EQ(e.ErrorCode, kHttpErrTimeout);
            }
        } else {
            cli.GetASync();
        }
        // Either drive also reports the end through OnRequestDone.
        ASSERT_TRUE(pumpUntil([&] { return doneCount > 0; }, 400));
        EXPECT_EQ(doneError, kHttpErrTimeout);
        EXPECT_EQ(cli.ResponseReason(), "Request aborted on timeout");
        EXPECT_EQ(cli.State(), THttpClientState::hcsReady);
    }
}

std::string Repeated(const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

// A client whose deadline timer never gets its turn, as on a thread kept busy by a flood.
class StarvedTimerCli : public THttpCli
{
public:
    void StarveTimer() { FDeadlineTimer->SetEnabled(false); }
};

// The deadlines are looked at whenever bytes arrive, not only when the timer gets its turn: a
// request whose MaxRequestTime passed reads nothing more and ends with the time-out at the next
// bytes, however the thread's events were served meanwhile.
TEST_F(HttpCliTest, TheDeadlineIsMetAsBytesArrive)
{
    // A byte every half second: about twelve seconds for the whole answer.
    const std::string answer = "HTTP/1.0 200 OK\r\n\r\nabcdef";
    reply(0, answer, "drip");
    StarvedTimerCli slow;
    TMemoryStream doc;
    slow.ReceiveStream = &doc;
    slow.URL = base() + "/slow";
    slow.Timeout = 600;      // only the overall deadline is in play
    slow.MaxRequestTime = 1; // seconds
    int done = 0, error = -1;
    slow.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) { ++done, error = e; };
    const auto start = std::chrono::steady_clock::now();
    slow.GetASync();
    slow.StarveTimer();
    ASSERT_TRUE(pumpUntil([&] { return done > 0; }, 600));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error, kHttpErrTimeout);
    EXPECT_EQ(slow.ResponseReason(), "Request aborted on timeout");
    EXPECT_GE(elapsed, std::chrono::seconds(1)); // never before the deadline
    EXPECT_NE(StreamText(doc), "abcdef");        // the bytes after it were not read
}

// How an answer frames itself: interim answers before the final one, its lengths, its transfer
// codings (in one field, several, or folded over lines), its status line. A framing that cannot
// be trusted fails the request; nothing of it passes as the document.
TEST_F(HttpCliTest, AnAnswerIsReadByItsFramingOrRefused)
{
    const std::string chunkedHello = "5\r\nhello\r\n0\r\n\r\n";
    const struct
    {
        const char* name;
        std::string reply;
        int status;
        int error;
        const char* body; // when the request succeeds
    } cases[] = {
        {"103 Early Hints before the answer",
         "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         200, 0, "ok"},
        {"102 on HTTP/1.0 with a length of its own, then 100",
         "HTTP/1.0 102 Processing\r\nContent-Length: 50\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         200, 0, "ok"},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\nContent-Length: 5\r\n\r\nHELLO",
         200, kHttpErrBadBody, nullptr},
        {"two different lengths in one field", "HTTP/1.1 200 OK\r\nContent-Length: 5, 50\r\n\r\nHELLO", 200,
         kHttpErrBadBody, nullptr},
        {"one length twice", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nHELLO", 200, 0,
         "HELLO"},
        {"one length listed twice", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nHELLO", 200, 0, "HELLO"},
        {"gzip, then chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunkedHello,
         200, kHttpErrBadBody, nullptr},
        {"gzip and chunked in two fields",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedHello,
         200, kHttpErrBadBody, nullptr},
        {"chunked folded onto a second line",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n" + chunkedHello, 200, 0, "hello"},
        {"chunked with a trailer field",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n", 200, 0,
         "hello"},
        {"as many 102 Processing as a request may meet, then the answer",
         Repeated("HTTP/1.1 102 Processing\r\n\r\n", kHttpMaxInterimAnswers) +
             "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         200, 0, "ok"},
        {"one 102 Processing more",
         Repeated("HTTP/1.1 102 Processing\r\n\r\n", kHttpMaxInterimAnswers + 1) +
             "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         102, kHttpErrTooLarge, nullptr},
        {"no status line", "X-Trailer: t\r\nContent-Length: 2\r\n\r\nok", 0, kHttpErrNoStatus, nullptr},
        {"a status line without a code", "HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok", 0, kHttpErrNoStatus,
         nullptr},
        {"letters before the code", "HTTP/1.1 abc200 OK\r\nContent-Length: 2\r\n\r\nok", 0, kHttpErrNoStatus,
         nullptr},
        {"a code of four digits", "HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nok", 0, kHttpErrNoStatus,
         nullptr},
        {"four digits that would be an interim answer",
         "HTTP/1.1 1000 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0, kHttpErrNoStatus,
         nullptr},
        {"a code below 100", "HTTP/1.1 099 OK\r\nContent-Length: 2\r\n\r\nok", 0, kHttpErrNoStatus, nullptr},
        // The bound on the header's lines is a number of fields, the status line and the blank
        // line beside them.
        {"as many fields as a header may hold",
         "HTTP/1.1 200 OK\r\n" + Repeated("X-Any: 1\r\n", 499) + "Content-Length: 2\r\n\r\nok", 200, 0, "ok"},
        {"one field more",
         "HTTP/1.1 200 OK\r\n" + Repeated("X-Any: 1\r\n", 500) + "Content-Length: 2\r\n\r\nok", 200,
         kHttpErrTooLarge, nullptr},
    };
    cli.SetRequestVer("1.1");
    cli.Timeout = 5; // a framing misread waits for bytes that never come
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n, c.reply, "keep");
        cli.URL = base() + "/framing" + std::to_string(n++);
        body.Clear();
        doneCount = 0;
        runAsync();
        EXPECT_EQ(doneError, c.error) << cli.ResponseReason();
        EXPECT_EQ(cli.StatusCode(), c.status); // no status of an unreadable line beside its failure
        if (c.body) {
            EXPECT_EQ(StreamText(body), c.body);
        }
    }
}

// An answer whose framing could be read two ways (a length or a chunk size that is no number,
// a field name with whitespace before its colon) is refused, and the connection it came on ends:
// neither its body nor whatever follows it is taken for a document.
TEST_F(HttpCliTest, AnAnswerFramedTwoWaysIsRefusedAndItsConnectionEnds)
{
    const std::string forged = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";
    const struct
    {
        const char* name;
        std::string reply;
        const char* reason;
    } cases[] = {
        {"a length with a sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello",
         "HTTP Content-Length unreadable"},
        {"a length in hexadecimal", "HTTP/1.1 200 OK\r\nContent-Length: 0x5\r\n\r\nhello",
         "HTTP Content-Length unreadable"},
        {"a chunk size in the C notation",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n",
         "HTTP chunk size unreadable"},
        {"a transfer coding with whitespace before the colon",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + forged,
         "HTTP header field name ends with whitespace"},
        {"a length with whitespace before the colon",
         "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\nhello" + forged,
         "HTTP header field name ends with whitespace"},
        {"a lone carriage return before a length",
         "HTTP/1.1 200 OK\r\nX-A: a\rContent-Length: 5\r\n\r\nhello" + forged,
         "HTTP header line holds a NUL or a lone carriage return"},
        {"a NUL in a field",
         "HTTP/1.1 200 OK\r\nX-A: a" + std::string(1, '\0') + "b\r\nContent-Length: 5\r\n\r\nhello",
         "HTTP header line holds a NUL or a lone carriage return"},
        {"a lone carriage return in the status line", "HTTP/1.1 200 OK\rContent-Length: 5\r\n\r\nhello",
         "HTTP header line holds a NUL or a lone carriage return"},
    };
    cli.SetRequestVer("1.1");
    cli.Timeout = 3; // read otherwise, a body until the close waits for a close that never comes
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n, c.reply, "keep");
        cli.URL = base() + "/twice" + std::to_string(n++);
        body.Clear();
        doneCount = 0;
        runAsync();
        EXPECT_EQ(doneError, kHttpErrBadBody) << cli.ResponseReason();
        EXPECT_EQ(cli.ResponseReason(), c.reason);
        EXPECT_EQ(HttpRequestErrorText(cli, doneError), "reply framing refused");
        EXPECT_EQ(StreamText(body), "");
        EXPECT_TRUE(pumpUntil([&] { return cli.CtrlSocket()->State() == TSocketState::wsClosed; }));
    }
}

// Interim answers share the final answer's header bounds: lines and bytes are counted over the
// whole answer, so that a stream of interim answers cannot bring a header's worth each.
TEST_F(HttpCliTest, InterimAnswersCountForTheHeadersBounds)
{
    const std::string interimLines = "HTTP/1.1 102 Processing\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n";
    const std::string interimBytes =
        "HTTP/1.1 102 Processing\r\nX-Long: " + std::string(60000, 'x') + "\r\n\r\n";
    const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const struct
    {
        const char* name;
        std::string reply;
        int maxLines;
        int error;
    } cases[] = {
        {"lines within the bound", Repeated(interimLines, 2) + final, 7, 0},
        {"lines beyond the bound", Repeated(interimLines, 3) + final, 7, kHttpErrTooLarge},
        {"bytes within the bound", Repeated(interimBytes, 4) + final, 500, 0},
        {"bytes beyond the bound", Repeated(interimBytes, 5) + final, 500, kHttpErrTooLarge},
    };
    cli.SetRequestVer("1.1");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n, c.reply, "keep");
        cli.URL = base() + "/interim" + std::to_string(n++);
        cli.MaxHeaderLines = c.maxLines;
        body.Clear();
        doneCount = 0;
        runAsync();
        EXPECT_EQ(doneError, c.error) << cli.ResponseReason();
        if (c.error == 0) {
            EXPECT_EQ(StreamText(body), "ok");
            continue;
        }
        EXPECT_EQ(cli.ResponseReason(), "HTTP header too long");
        EXPECT_EQ(StreamText(body), "");
        EXPECT_TRUE(pumpUntil([&] { return cli.CtrlSocket()->State() == TSocketState::wsClosed; }));
    }
}

// Only the final answer's cookies reach the caller, and only when its header was accepted.
TEST_F(HttpCliTest, CookiesAreTheFinalAnswersOnly)
{
    const struct
    {
        const char* name;
        std::string reply;
        std::vector<std::string> cookies;
    } cases[] = {
        {"an interim answer's cookie",
         "HTTP/1.1 103 Early Hints\r\nSet-Cookie: early=1\r\n\r\n"
         "HTTP/1.1 200 OK\r\nSet-Cookie: final=2\r\nSet-Cookie: final=3\r\nContent-Length: 2\r\n\r\nok",
         {"final=2", "final=3"}},
        {"an answer refused after its cookie",
         "HTTP/1.1 200 OK\r\nSet-Cookie: refused=1\r\nContent-Length: x\r\n\r\nok",
         {}},
        {"an answer refused on its last field",
         "HTTP/1.1 200 OK\r\nSet-Cookie: refused=2\r\nTransfer-Encoding : "
         "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         {}},
        {"an answer refused for too many lines",
         "HTTP/1.1 200 OK\r\nSet-Cookie: refused=3\r\n" + Repeated("X: y\r\n", 10) +
             "Content-Length: 2\r\n\r\nok",
         {}},
    };
    cli.SetRequestVer("1.1");
    cli.Timeout = 3; // read otherwise, a body until the close waits for a close that never comes
    cli.MaxHeaderLines = 8;
    std::vector<std::string> cookies;
    cli.OnCookie = [&](THttpCli*, const std::string& value, bool&) { cookies.push_back(value); };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n, c.reply, "keep");
        cli.URL = base() + "/cookie" + std::to_string(n++);
        cookies.clear();
        doneCount = 0;
        runAsync();
        EXPECT_EQ(cookies, c.cookies);
        EXPECT_EQ(doneError != 0, c.cookies.empty()) << cli.ResponseReason();
    }
}

// A peer that sends its answer's header a few bytes at a time: a long line, then the rest.
const char* const kTricklingHeaderScript = R"PY(
import asyncio, socket, sys

size = int(sys.argv[1])

async def handle(reader, writer):
    try:
        writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if await read_head(reader) is None:
            return
        line = b"HTTP/1.1 200 OK\r\nX-Long: " + b"a" * size
        for i in range(0, len(line), 16):
            writer.write(line[i:i + 16])
            await writer.drain()
            await asyncio.sleep(0.001)
        writer.write(b"\r\nContent-Length: 2\r\n\r\nok")
        await writer.drain()
        await reader.read(1)
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()

serve(handle)
)PY";

class SearchCountingCli : public THttpCli
{
public:
    std::size_t Searched() const { return FReader.BytesSearched(); }
};

// A header line that arrives in many small reads is looked through once: each read searches
// only its own bytes for the line end, whatever came before them.
TEST(HttpCli, AHeaderLineInSmallReadsIsSearchedOnce)
{
    constexpr int kLong = 16000;
    test::ScriptedServer peer(kTricklingHeaderScript, {std::to_string(kLong)});
    ASSERT_TRUE(peer.ok());
    SearchCountingCli cli;
    TMemoryStream doc;
    cli.ReceiveStream = &doc;
    cli.SetRequestVer("1.1");
    cli.URL = "http://127.0.0.1:" + peer.portText() + "/";
    std::size_t searched = 0;
    cli.OnHeaderEnd = [&](THttpCli*) { searched = cli.Searched(); };
    int done = 0, error = -1;
    cli.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) { ++done, error = e; };
    cli.GetASync();
    ASSERT_TRUE(pumpUntil([&] { return done > 0; }, 600));
    EXPECT_EQ(error, 0) << cli.ResponseReason();
    EXPECT_EQ(StreamText(doc), "ok");
    const std::size_t header =
        std::string("HTTP/1.1 200 OK\r\nX-Long: \r\nContent-Length: 2\r\n\r\n").size() + kLong;
    // Every byte once, and the status line once more: it is found, then read.
    EXPECT_GT(searched, 0u);
    EXPECT_LE(searched, header + 17);
}

TEST_F(HttpCliTest, FoldedHeaderLinesAreUnfolded)
{
    reply(0, "HTTP/1.1 200 OK\r\nX-Long: one\r\n two\r\n\tthree\r\nContent-Length: 2\r\n\r\nok", "keep");
    cli.URL = base() + "/fold";
    cli.SetRequestVer("1.1");
    cli.Get();
    EXPECT_EQ(cli.RcvdHeader(),
              (std::vector<std::string>{"HTTP/1.1 200 OK", "X-Long: one two three", "Content-Length: 2"}));
}

// An answer that ends its connection leaves nothing there for the next request: what the server
// sends after it (here a forged answer, sent a moment later) is never taken for the answer to the
// next request, which goes on a connection of its own. Such an answer is one framed both by
// Transfer-Encoding and Content-Length, or by Transfer-Encoding in HTTP/1.0 (a proxy on the path
// may have read it otherwise: its body is read by the Transfer-Encoding), and one whose
// connection options name "close", whatever else its fields name.
TEST_F(HttpCliTest, AnAnswerThatEndsItsConnectionLeavesNothingForTheNextRequest)
{
    const std::string chunkedHello = "5\r\nhello\r\n0\r\n\r\n";
    const std::string forged = "<pause>HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";
    const auto withOptions = [](const char* fields) {
        return std::string("HTTP/1.1 200 OK\r\n") + fields + "Content-Length: 5\r\n\r\nhello";
    };
    const struct
    {
        const char* name;
        std::string reply;
        bool kept;
    } cases[] = {
        {"chunked alone", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedHello, true},
        {"chunked beside a length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + chunkedHello + forged,
         false},
        {"a length before chunked",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedHello +
             forged,
         false},
        {"chunked beside a length of 0",
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedHello + forged,
         false},
        {"chunked in HTTP/1.0 kept alive",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedHello +
             forged,
         false},
        {"keep-alive alone", withOptions("Connection: keep-alive\r\n"), true},
        {"keep-alive, then close", withOptions("Connection: keep-alive, close\r\n") + forged, false},
        {"close, then keep-alive in a field of its own",
         withOptions("Connection: close\r\nConnection: keep-alive\r\n") + forged, false},
        {"close in capitals beside another option", withOptions("Connection: Upgrade, CLOSE\r\n") + forged,
         false},
        {"Proxy-Connection naming close", withOptions("Proxy-Connection: keep-alive, close\r\n") + forged,
         false},
    };
    cli.SetRequestVer("1.1");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n, c.reply, "keep");
        reply(n + 1, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nreal", "keep");
        cli.URL = base() + "/framed";
        body.Clear();
        cli.Get();
        EXPECT_EQ(StreamText(body), "hello");
        EXPECT_EQ(cli.CtrlSocket()->State(), c.kept ? TSocketState::wsConnected : TSocketState::wsClosed);
        body.Clear();
        cli.Get();
        EXPECT_EQ(StreamText(body), "real");
        EXPECT_EQ(cli.LastErrCode(), 0);
        // The next case starts on a connection of its own.
        cli.Close();
        n += 2;
    }
}

// A connection that ends with an error inside an answer fails the request with that error, and
// the reason says so: never the status line's "OK" beside the failure.
TEST_F(HttpCliTest, AnAnswerCutByAnErrorSaysSoInItsReason)
{
    const struct
    {
        const char* name;
        const char* reply;
        const char* reason;
    } cases[] = {
        {"inside a length body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc<pause>",
         "HTTP body incomplete (connection ended with error #10054)"},
        {"inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab<pause>",
         "HTTP body incomplete (connection ended with error #10054)"},
        {"inside the header", "HTTP/1.1 200 OK\r\nX-Any: 1\r\n<pause>",
         "HTTP header incomplete (connection ended with error #10054)"},
    };
    cli.SetRequestVer("1.1");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n, c.reply, "reset");
        cli.URL = base() + "/reset" + std::to_string(n++);
        body.Clear();
        doneCount = 0;
        runAsync();
        EXPECT_EQ(doneError, WSAECONNRESET) << cli.ResponseReason();
        EXPECT_NE(cli.ResponseReason(), "OK");
        // A reset drops what the client had not read yet: the status line may be lost with it,
        // and the answer with no status has no reason of its own to replace.
        if (cli.StatusCode() != 0) {
            EXPECT_EQ(cli.StatusCode(), 200);
            EXPECT_EQ(cli.ResponseReason(), c.reason);
        }
    }
}

// Bytes a server sends after its answer on a kept connection were never asked for: the
// connection that carried them ends (or serves no further request), and the client does not
// grow with them.
TEST_F(HttpCliTest, BytesNobodyAskedForEndTheKeptConnection)
{
    reply(0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "flood");
    reply(1, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", "keep");
    reply(2, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew", "keep");
    cli.URL = base() + "/idle";
    cli.SetRequestVer("1.1");
    cli.Get();
    EXPECT_EQ(StreamText(body), "ok");
    EXPECT_TRUE(pumpUntil([&] { return cli.CtrlSocket()->State() == TSocketState::wsClosed; }, 40));
    EXPECT_EQ(cli.LastErrCode(), 0); // the request was over: nothing after it is its failure

    body.Clear();
    cli.Get();
    EXPECT_EQ(StreamText(body), "ok");
    const std::string firstPort = cli.CtrlSocket()->GetLocalPort();
    body.Clear();
    cli.Get();
    EXPECT_EQ(StreamText(body), "new");
    EXPECT_NE(cli.CtrlSocket()->GetLocalPort(), firstPort);
}

// Bytes that came behind a relocating answer, with it, were never asked for either: the
// relocation goes on a new connection, and they are never read as its answer.
TEST_F(HttpCliTest, BytesBehindARelocatingAnswerEndItsConnection)
{
    const std::string forged = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";
    const struct
    {
        const char* name;
        std::string reply;
    } cases[] = {
        {"a relocation without a body", "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"},
        {"a relocation with a body",
         "HTTP/1.1 307 Temporary Redirect\r\nLocation: /next\r\nContent-Length: 5\r\n\r\nmoved"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n, c.reply + forged, "keep");
        reply(n + 1, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nreal", "keep");
        THttpCli one;
        TMemoryStream doc;
        one.ReceiveStream = &doc;
        one.SetRequestVer("1.1");
        one.URL = base() + "/start";
        bool keptAtRelocation = true;
        one.OnLocationChange = [&](THttpCli* client) {
            keptAtRelocation = client->CtrlSocket()->State() == TSocketState::wsConnected;
        };
        one.Get();
        EXPECT_FALSE(keptAtRelocation);
        EXPECT_EQ(StreamText(doc), "real");
        EXPECT_EQ(request(n + 1).rfind("GET /next HTTP/1.1\r\n", 0), 0u);
        n += 2;
    }
}

// A challenge whose connection the server then closes (without saying so) is answered on a new
// connection: the request ends once, with the answer to the retry.
TEST_F(HttpCliTest, AChallengeFollowedByACloseIsAnsweredOnANewConnection)
{
    const struct
    {
        const char* name;
        std::string challenge;
        bool viaProxy;
        const char* credentials;
    } cases[] = {
        {"server",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n",
         false, "Authorization: Basic dXNlcjpwdw=="},
        {"proxy",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
         "Content-Length: 0\r\n\r\n",
         true, "Proxy-Authorization: Basic cHU6cHA="},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n, c.challenge, "close");
        reply(n + 1, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nin", "keep");
        THttpCli one;
        TMemoryStream doc;
        one.ReceiveStream = &doc;
        one.SetRequestVer("1.1");
        if (c.viaProxy) {
            one.URL = "http://target.example/doc";
            one.Proxy = "127.0.0.1";
            one.ProxyPort = server->portText();
            one.ProxyUsername = "pu";
            one.ProxyPassword = "pp";
        } else {
            one.URL = base() + "/secret";
            one.Username = "user";
            one.Password = "pw";
        }
        std::vector<int> errors;
        std::string docAtDone;
        one.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) {
            errors.push_back(e);
            docAtDone = StreamText(doc);
        };
        one.GetASync();
        ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }));
        pumpUntil([] { return false; }, 10); // a second end would come now
        EXPECT_EQ(errors, std::vector<int>{0});
        EXPECT_EQ(one.StatusCode(), 200);
        EXPECT_EQ(docAtDone, "in");
        EXPECT_EQ(StreamText(doc), "in");
        EXPECT_NE(request(n + 1).find(c.credentials), std::string::npos) << request(n + 1);
        n += 2;
    }
}

// A server that reads a request on a kept connection and then ends it without a word (an end
// of stream or a reset) may have acted on it: only a request that means the same done twice goes
// again on a new connection. A POST or PATCH ends with the error the connection met, and the
// server saw it once.
TEST_F(HttpCliTest, OnlyAnIdempotentRequestGoesAgainAfterAKeptConnectionEnded)
{
    const struct
    {
        const char* name;
        const char* method;
        const char* ending; // how the server ends the kept connection after reading the request
        int error;          // 0: sent again on a new connection, answered there
        const char* reason;
    } cases[] = {
        {"POST after a POST, end of stream", "POST", "close", kHttpErrNoStatus,
         "HTTP no status code (connection closed prematurely)"},
        {"POST after a POST, reset", "POST", "reset", WSAECONNRESET, ""}, // not the last answer's "OK"
        {"PATCH, end of stream", "PATCH", "close", kHttpErrNoStatus,
         "HTTP no status code (connection closed prematurely)"},
        {"PUT, end of stream", "PUT", "close", 0, "OK"},
        {"GET, reset", "GET", "reset", 0, "OK"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(n, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "keep");
        reply(n + 1, "", c.ending);
        reply(n + 2, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain", "keep"); // a repeat meets it
        THttpCli one;
        TMemoryStream doc;
        TMemoryStream first;
        first.Write("order=1&pay=100", 15);
        first.SetPosition(0);
        one.ReceiveStream = &doc;
        one.SendStream = &first;
        one.SetRequestVer("1.1");
        one.URL = base() + "/order";
        std::vector<int> errors;
        one.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) { errors.push_back(e); };
        one.PostASync();
        ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }));
        ASSERT_EQ(errors, std::vector<int>{0});

        // The second request goes out on the kept connection, which the server then ends.
        TMemoryStream second;
        second.Write("order=2&pay=200", 15);
        second.SetPosition(0);
        one.SendStream = &second;
        doc.Clear();
        errors.clear();
        const std::string method = c.method;
        if (method == "POST")
            one.PostASync();
        else if (method == "PATCH")
            one.PatchASync();
        else if (method == "PUT")
            one.PutASync();
        else
            one.GetASync();
        ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }));
        pumpUntil([] { return false; }, 10); // a second end would come now
        EXPECT_EQ(errors, std::vector<int>{c.error}) << one.ResponseReason();
        if (c.reason) {
            EXPECT_EQ(one.ResponseReason(), c.reason);
        }
        const std::string sent = request(n + 1);
        EXPECT_EQ(sent.substr(0, method.size() + 1), method + " ");
        if (c.error == 0) {
            // Sent again, whole (its body rewound), and answered on the new connection.
            EXPECT_EQ(request(n + 2), sent);
            EXPECT_EQ(StreamText(doc), "again");
        } else {
            EXPECT_FALSE(canned.hasRequest(n + 2)) << request(n + 2);
            EXPECT_EQ(StreamText(doc), "");
        }
        n += c.error == 0 ? 3 : 2; // the next case's replies take the places no request came for
    }
}

// An international host name goes on the wire as its A-labels, in the request line and Host:.
TEST_F(HttpCliTest, AnInternationalHostNameGoesAsItsALabels)
{
    reply(0, "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\np");
    cli.URL = "http://b\xc3\xbc"
              "cher.localhost:8080/doc";
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = server->portText();
    cli.Accept.clear();
    cli.Agent.clear();
    cli.Get();
    EXPECT_EQ(request(0), "GET http://xn--bcher-kva.localhost:8080/doc HTTP/1.0\r\n"
                          "Host: xn--bcher-kva.localhost:8080\r\n\r\n");
    EXPECT_EQ(cli.Hostname(), "xn--bcher-kva.localhost");
}

TEST(HttpCli, RefusedConnectionEndsWith404)
{
    test::LoopbackServer probe("echo");
    ASSERT_TRUE(probe.ok());
    const std::string port = probe.portText();
    THttpCli cli;
    int done = 0, err = -1;
    cli.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) { ++done, err = e; };
    cli.URL = "http://127.0.0.1:1/";
    cli.GetASync();
    ASSERT_TRUE(pumpUntil([&] { return done == 1; }));
    EXPECT_EQ(err, 10061);
    EXPECT_EQ(cli.StatusCode(), 404);
    EXPECT_NE(cli.ResponseReason().find("(Error #10061)"), std::string::npos) << cli.ResponseReason();
}

} // namespace
} // namespace sv

namespace sv {
namespace {

TEST_F(HttpCliTest, ThroughAnHttpProxyWithBasicProxyCredentials)
{
    reply(0, "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\np");
    cli.URL = "http://target.example:8080/doc?x=1";
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = server->portText();
    cli.ProxyUsername = "pu";
    cli.ProxyPassword = "pp";
    cli.ProxyAuth = THttpAuthType::httpAuthBasic;
    cli.Accept.clear();
    cli.Agent.clear();
    cli.Get();
    EXPECT_EQ(request(0), "GET http://target.example:8080/doc?x=1 HTTP/1.0\r\nHost: target.example:8080\r\n"
                          "Proxy-Authorization: Basic cHU6cHA=\r\n\r\n");
    EXPECT_EQ(StreamText(body), "p");
}

// An IPv6 literal keeps its brackets wherever a host goes with a port: in the absolute target
// the proxy reads and in Host, for the URL and for a relocation's target alike.
TEST_F(HttpCliTest, AnIpv6LiteralKeepsItsBracketsThroughAProxy)
{
    // A literal with a dotted tail (IPv4-mapped, or a NAT64 prefix) is an IPv6 literal too.
    const struct
    {
        const char* first;
        const char* next;
    } cases[] = {
        {"::1", "fd00::2"},
        {"::ffff:127.0.0.1", "64:ff9b::192.0.2.1"},
    };
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = server->portText();
    cli.Accept.clear();
    cli.Agent.clear();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string first = std::string("[") + c.first + "]";
        const std::string next = std::string("[") + c.next + "]";
        reply(n, "HTTP/1.0 302 Found\r\nLocation: http://" + next + "/next?x=1\r\nContent-Length: 0\r\n\r\n");
        reply(n + 1, "HTTP/1.0 302 Found\r\nLocation: /last\r\nContent-Length: 0\r\n\r\n");
        reply(n + 2, "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\np");
        cli.URL = "http://" + first + ":23010/doc";
        body.Clear();
        doneCount = 0;
        runAsync();
        EXPECT_EQ(doneError, 0);
        EXPECT_EQ(request(n),
                  "GET http://" + first + ":23010/doc HTTP/1.0\r\nHost: " + first + ":23010\r\n\r\n");
        EXPECT_EQ(request(n + 1), "GET http://" + next + "/next?x=1 HTTP/1.0\r\nHost: " + next + "\r\n\r\n");
        EXPECT_EQ(request(n + 2), "GET http://" + next + "/last HTTP/1.0\r\nHost: " + next + "\r\n\r\n");
        EXPECT_EQ(cli.Location(), "http://" + next + "/last");
        EXPECT_EQ(StreamText(body), "p");
        n += 3;
    }
}

// A query right behind the authority still goes behind the root's "/", to a server and to a
// proxy alike.
TEST_F(HttpCliTest, AQueryWithoutAPathGoesBehindTheRoot)
{
    reply(0, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    reply(1, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    cli.Accept.clear();
    cli.Agent.clear();
    cli.URL = base() + "?x=1";
    runAsync();
    EXPECT_EQ(request(0), "GET /?x=1 HTTP/1.0\r\n" + hostHeader() + "\r\n");
    cli.URL = "http://target.example?x=1#f";
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = server->portText();
    doneCount = 0;
    runAsync();
    EXPECT_EQ(request(1), "GET http://target.example/?x=1 HTTP/1.0\r\nHost: target.example\r\n\r\n");
}

TEST_F(HttpCliTest, HttpsThroughAProxyStartsWithConnectAndAProxyRefusalIsTheAnswer)
{
    reply(0, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
             "Content-Length: 0\r\n\r\n");
    cli.URL = "https://secure.example/path";
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = server->portText();
    cli.SetRequestVer("1.1");
    cli.Agent = "UA";
    cli.Username = "server-user"; // never shown to the proxy
    cli.Password = "server-pass";
    cli.ServerAuth = THttpAuthType::httpAuthBasic;
    cli.ResponseNoException = true;
    cli.Get();
    EXPECT_EQ(request(0), "CONNECT secure.example:443 HTTP/1.1\r\nUser-Agent: UA\r\nHost: secure.example\r\n"
                          "Proxy-Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(cli.StatusCode(), 407);
}

// The proxy's refusal of CONNECT is its own answer, with its own body, whatever the request
// inside the tunnel is: read past whole, it leaves the connection fit for the next round of
// the proxy's handshake.
TEST_F(HttpCliTest, AProxysRefusalOfConnectIsReadWithItsBodyForAHeadRequest)
{
    reply(0,
          "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
          "Content-Length: 6\r\n\r\ndenied",
          "keep");
    reply(1, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "keep");
    cli.URL = "https://secure.example/path";
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = server->portText();
    cli.ProxyUsername = "pu";
    cli.ProxyPassword = "pp";
    cli.SetRequestVer("1.1");
    cli.ResponseNoException = true;
    std::vector<std::string> answeredOn;
    cli.OnHeaderEnd = [&](THttpCli* c) { answeredOn.push_back(c->CtrlSocket()->GetLocalPort()); };
    cli.Head();
    ASSERT_EQ(answeredOn.size(), 2u);
    EXPECT_EQ(answeredOn[0], answeredOn[1]); // the second CONNECT went on the same connection
    EXPECT_NE(request(1).find("Proxy-Authorization: Basic cHU6cHA="), std::string::npos) << request(1);
    EXPECT_EQ(cli.StatusCode(), 403);
    EXPECT_EQ(cli.LastErrCode(), kHttpErrTunnel + 403);
    EXPECT_EQ(StreamText(body), "");
}

} // namespace
} // namespace sv

namespace sv {
namespace {

TEST_F(HttpCliTest, ThroughASocks5ProxyWithAndWithoutAuthentication)
{
    test::TempDir socksDir;
    test::ScriptedServer socks(test::kSocks5ProxyScript, {socksDir.path().string()});
    ASSERT_TRUE(socks.ok());
    reply(0, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nsocks");
    reply(1, "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nany");
    cli.URL = "http://localhost:" + server->portText() + "/s";
    cli.SocksServer = "127.0.0.1";
    cli.SocksPort = socks.portText();
    cli.Get();
    EXPECT_EQ(StreamText(body), "socks");
    const std::uint16_t port = static_cast<std::uint16_t>(server->port());
    std::string expected = std::string("\x05\x01\x00\x05\x01\x00\x03\x09localhost", 17);
    expected += static_cast<char>(port >> 8);
    expected += static_cast<char>(port & 0xFF);
    EXPECT_EQ(test::readFile(socksDir / "socks0.bin"), expected);

    body.Clear();
    cli.SocksUsercode = "su";
    cli.SocksPassword = "sp";
    cli.SocksAuthentication = TSocksAuthentication::socksAuthenticateUsercode;
    cli.URL = "http://127.0.0.1:" + server->portText() + "/t";
    cli.Get();
    EXPECT_EQ(StreamText(body), "any");
    std::string expected2 = std::string("\x05\x01\x02\x01\x02su\x02sp\x05\x01\x00\x01\x7f\x00\x00\x01", 18);
    expected2 += static_cast<char>(port >> 8);
    expected2 += static_cast<char>(port & 0xFF);
    EXPECT_EQ(test::readFile(socksDir / "socks1.bin"), expected2);

    // Refused credentials end the request with the SOCKS code.
    cli.SocksPassword = "wrong";
    cli.ResponseNoException = true;
    cli.Get();
    EXPECT_EQ(cli.LastErrCode(), 20015);
}

} // namespace
} // namespace sv
