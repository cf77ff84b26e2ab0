// 100 MB through real proxies: tinyproxy (HTTP CONNECT tunnel) and microsocks (SOCKS 5), from a
// local HTTP file server. What our socket receives must be byte for byte what curl receives
// through the same proxy in the same run.
#include "internet/socket/wsocket.h"

#include "support/loopback_server.h"
#include "support/proxy_daemon.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace sv {
namespace {

using test::ProxyDaemon;
using test::pumpUntil;
using test::ScriptedServer;
using test::TempDir;

// 100 MB counted in decimal, the exact body size both fetches must give.
constexpr std::size_t kTransferBytes = 100u * 1000u * 1000u;

// Serves the files of argv[1] over HTTP/1.0 (one request per connection).
const char* const kFileServerScript = R"PY(
import functools, http.server, sys, threading

class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

handler = functools.partial(Quiet, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
server.shutdown()
)PY";

// Pseudo-random bytes, so that a byte lost, doubled or moved changes the digest.
void writeFixture(const std::filesystem::path& file)
{
    // The whole fixture is built in memory, then written in one go.
    std::string data(kTransferBytes, '\0');
    std::uint32_t x = 0x12345678u;
    for (char& c : data) {
        // A linear congruential step whose top byte is kept, so the fixed seed gives the same byte
        // sequence on every run.
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string sha256File(const std::filesystem::path& file)
{
    const auto r = test::runTool({"sha256sum", file.string()});
    // sha256sum prints the 64-character hex digest first, then the file name.
    return r.out.substr(0, 64);
}

// GET /data.bin through the socket as configured; the body goes to file. False on any failure.
bool fetchThroughSocket(TWSocket& socket, const std::string& serverPort, const std::filesystem::path& file,
                        std::string& failure)
{
    // Reserving the full size plus room for the header keeps the buffer from being grown again and
    // again during the transfer.
    std::string received;
    received.reserve(kTransferBytes + 4096);
    bool closed = false;
    // This stays -1 until the connect handler runs, so a socket that never reports a connect
    // counts as a failure.
    int connected = -1;
    socket.OnSessionConnected = [&](TCustomWSocket* s, std::uint16_t e) {
        connected = e;
        // HTTP/1.0 makes the server close after the body, so the close marks the end of the data.
        if (e == 0) s->SendStr("GET /data.bin HTTP/1.0\r\nHost: 127.0.0.1:" + serverPort + "\r\n\r\n");
    };
    socket.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
        char buf[65536];
        const int n = s->Receive(buf, sizeof(buf));
        if (n > 0) received.append(buf, static_cast<std::size_t>(n));
    };
    socket.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) { closed = true; };
    // Address and port are the file server's; the proxy set on the socket beforehand carries the
    // connection.
    socket.SetAddr("127.0.0.1");
    socket.SetPort(serverPort);
    socket.Connect();
    // The transfer ends only with the close; 2400 bounds the wait.
    if (!pumpUntil([&] { return closed; }, 2400)) {
        failure = "no end after " + std::to_string(received.size()) + " bytes";
        return false;
    }
    if (connected != 0) {
        failure = "connect error " + std::to_string(connected);
        return false;
    }
    // The body starts after the first blank line, which ends the response header.
    const std::size_t body = received.find("\r\n\r\n");
    if (body == std::string::npos) {
        failure = "no HTTP header";
        return false;
    }
    std::ofstream(file, std::ios::binary)
        .write(received.data() + body + 4, static_cast<std::streamsize>(received.size() - body - 4));
    return true;
}

class ProxyTransfer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without curl there is nothing to compare against, so the test is skipped rather than
        // failed.
        if (!test::haveTool("curl")) GTEST_SKIP() << "curl not installed";
        writeFixture(dir_ / "data.bin");
        // The file server serves the temporary directory where the fixture was just written.
        server_ = std::make_unique<ScriptedServer>(kFileServerScript,
                                                   std::vector<std::string>{dir_.path().string()});
        ASSERT_TRUE(server_->ok());
    }

    std::string url() const { return "http://127.0.0.1:" + server_->portText() + "/data.bin"; }

    void compareWithCurl(TWSocket& socket, const std::vector<std::string>& curlProxyArgs)
    {
        std::string failure;
        ASSERT_TRUE(fetchThroughSocket(socket, server_->portText(), dir_ / "ours.bin", failure)) << failure;
        // --fail makes an HTTP error status a failed run instead of a saved error page.
        std::vector<std::string> argv = {"curl", "-sS", "--fail", "-o", (dir_ / "curls.bin").string()};
        argv.insert(argv.end(), curlProxyArgs.begin(), curlProxyArgs.end());
        argv.push_back(url());
        const auto curl = test::runTool(argv);
        ASSERT_TRUE(curl.ok()) << curl.err;
        const auto ours = std::filesystem::file_size(dir_ / "ours.bin");
        const auto theirs = std::filesystem::file_size(dir_ / "curls.bin");
        // curl's size is checked against the fixture too, so two equally short files are not taken
        // for agreement.
        EXPECT_EQ(theirs, kTransferBytes);
        EXPECT_EQ(ours, theirs);
        // Equal sizes alone would miss changed or reordered bytes; the digests catch them.
        EXPECT_EQ(sha256File(dir_ / "ours.bin"), sha256File(dir_ / "curls.bin"));
    }

    TempDir dir_;
    std::unique_ptr<ScriptedServer> server_;
};

TEST_F(ProxyTransfer, HundredMegabytesThroughTinyproxyTunnel)
{
    // The proxy is started for this test alone; when the program is missing, ok() is false and the
    // test is skipped.
    ProxyDaemon proxy(ProxyDaemon::Kind::Tinyproxy);
    if (!proxy.ok()) GTEST_SKIP() << "tinyproxy not installed";
    TWSocket socket;
    // The socket reaches the file server through an HTTP CONNECT tunnel, and curl is asked for the
    // same with --proxytunnel.
    socket.SetHttpTunnelServer("127.0.0.1");
    socket.SetHttpTunnelPort(proxy.portText());
    compareWithCurl(socket, {"--proxytunnel", "--proxy", "http://127.0.0.1:" + proxy.portText()});
}

TEST_F(ProxyTransfer, HundredMegabytesThroughMicrosocks)
{
    ProxyDaemon proxy(ProxyDaemon::Kind::Microsocks);
    if (!proxy.ok()) GTEST_SKIP() << "microsocks not installed";
    TWSocket socket;
    // The socket goes through SOCKS; curl uses SOCKS 5 with the host name handed to the proxy.
    socket.SetSocksServer("127.0.0.1");
    socket.SetSocksPort(proxy.portText());
    compareWithCurl(socket, {"--socks5-hostname", "127.0.0.1:" + proxy.portText()});
}

} // namespace
} // namespace sv
