// The SOCKS layer's settings and refusals, and SOCKS 4 and 4A on the wire: against Dante as a
// real proxy, and against a python SOCKS 4 server that keeps the request bytes and answers with
// the reply code each test asks for (SOCKS 5 runs against a python proxy in the HTTP client's
// tests and against microsocks in the transfer tests).
#include "internet/socket/wsocket.h"

#include "support/loopback_server.h"
#include "support/proxy_daemon.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sv {
namespace {

using test::LoopbackServer;
using test::ProxyDaemon;
using test::pumpUntil;
using test::ScriptedServer;
using test::TempDir;

// Connection N is answered with reply code argv[2 + N] (90 grants: the reply and "EXTRA" go out
// in one write, then the server echoes); the request bytes are kept as socks<N>.bin.
const char* const kSocks4Script = R"PY(
import asyncio, os, sys

folder = sys.argv[1]
codes = [int(c) for c in sys.argv[2:]]
counter = [0]

async def read_to_nul(reader):
    data = b""
    while not data.endswith(b"\0"):
        data += await reader.readexactly(1)
    return data

async def handle(reader, writer):
    try:
        n = counter[0]
        counter[0] += 1
        head = await reader.readexactly(8)
        req = head + await read_to_nul(reader)
        if head[4:7] == b"\0\0\0" and head[7] != 0:
            req += await read_to_nul(reader)
        with open(os.path.join(folder, "socks%d.bin" % n), "wb") as f:
            f.write(req)
        code = codes[n] if n < len(codes) else 91
        reply = bytes([0, code]) + head[2:4] + head[4:8]
        if code != 90:
            writer.write(reply)
            await writer.drain()
            writer.close()
            return
        writer.write(reply + b"EXTRA")
        await writer.drain()
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
        writer.close()
    except (ConnectionError, OSError, asyncio.IncompleteReadError):
        pass

serve(handle)
)PY";

// Collects what a SOCKS client socket reports.
struct SocksClient
{
    TWSocket socket;
    std::vector<std::string> events;
    std::string received;
    int connectedError = -1;
    int socksError = 0;
    std::string socksErrorText;

    SocksClient()
    {
        socket.OnSocksConnected = [this](TCustomWSocket*, std::uint16_t e) {
            events.push_back("socks connected " + std::to_string(e));
        };
        socket.OnSocksError = [this](TCustomWSocket*, int e, const std::string& msg) {
            socksError = e;
            socksErrorText = msg;
            events.push_back("socks error " + std::to_string(e));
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
    }

    void connect(const std::string& level, const std::string& proxyPort, const std::string& addr,
                 const std::string& port, const std::string& user = {})
    {
        socket.SetSocksServer("127.0.0.1");
        socket.SetSocksPort(proxyPort);
        socket.SetSocksLevel(level);
        socket.SocksUsercode = user;
        socket.SetAddr(addr);
        socket.SetPort(port);
        socket.Connect();
    }
    bool waitConnected()
    {
        return pumpUntil([&] { return connectedError >= 0; });
    }
};

TEST(SocksWSocket, LevelsAndRefusals)
{
    TWSocket socket;
    EXPECT_EQ(socket.SocksLevel(), "5");
    socket.SetSocksLevel("4a");
    EXPECT_EQ(socket.SocksLevel(), "4A");
    socket.SetSocksLevel("4");
    EXPECT_EQ(socket.SocksLevel(), "4");
    EXPECT_THROW(socket.SetSocksLevel("6"), ESocketException);
    EXPECT_EQ(socket.SocksLevel(), "4");
}

TEST(SocksWSocket, SetSocksFillsAndClears)
{
    TWSocket socket;
    socket.SetSocks(" proxy.example ", "1080", "pw", "user");
    EXPECT_EQ(socket.SocksServer(), "proxy.example");
    EXPECT_EQ(socket.SocksPort(), "1080");
    EXPECT_EQ(socket.SocksUsercode, "user");
    EXPECT_EQ(socket.SocksPassword, "pw");
    EXPECT_EQ(socket.SocksAuthentication, TSocksAuthentication::socksAuthenticateUsercode);
    socket.SetSocks("", "", "", "");
    EXPECT_EQ(socket.SocksServer(), "");
    EXPECT_EQ(socket.SocksAuthentication, TSocksAuthentication::socksNoAuthentication);
}

TEST(SocksWSocket, OnlyTcpAndNoListeningThroughSocks)
{
    TWSocket socket;
    socket.SetSocksServer("127.0.0.1");
    socket.SetSocksPort("1080");
    socket.SetAddr("example.com");
    socket.SetPort("80");
    socket.SetProto("udp");
    try {
        socket.Connect();
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_NE(std::string(e.what()).find("TCP is the only protocol supported thru socks server"),
                  std::string::npos);
    }
    EXPECT_THROW(socket.Listen(), ESocketException);
}

TEST(SocksWSocket, Socks4RequestBytesAndGrantWithDataBehindIt)
{
    struct Case
    {
        const char* level;
        std::string addr, user;
        std::string request; // what the proxy must receive
    };
    const Case cases[] = {
        {"4", "127.0.0.1", "", std::string("\x04\x01\x10\xE1\x7F\x00\x00\x01\x00", 9)},
        {"4", "127.0.0.1", "bob",
         std::string("\x04\x01\x10\xE1\x7F\x00\x00\x01"
                     "bob\x00",
                     12)},
        {"4a", "media.example", "bob",
         std::string("\x04\x01\x10\xE1\x00\x00\x00\x01"
                     "bob\x00"
                     "media.example\x00",
                     26)},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::string(tc.level) + " " + tc.addr + " " + tc.user);
        TempDir dir;
        ScriptedServer proxy(kSocks4Script, {dir.path().string(), "90"});
        ASSERT_TRUE(proxy.ok());
        SocksClient c;
        c.connect(tc.level, proxy.portText(), tc.addr, "4321", tc.user);
        EXPECT_EQ(c.socket.SocksLevel(), tc.level == std::string("4a") ? "4A" : tc.level);
        ASSERT_TRUE(c.waitConnected());
        EXPECT_EQ(c.connectedError, 0);
        EXPECT_EQ(test::readFile(dir / "socks0.bin"), tc.request);
        // The bytes behind the 8-byte reply are the application's first.
        ASSERT_TRUE(pumpUntil([&] { return c.received.size() >= 5; }));
        EXPECT_EQ(c.received, "EXTRA");
        c.socket.SendStr("echo me");
        ASSERT_TRUE(pumpUntil([&] { return c.received.size() >= 12; }));
        EXPECT_EQ(c.received, "EXTRAecho me");
        const std::vector<std::string> expected = {"socks connected 0", "connected 0"};
        EXPECT_EQ(c.events, expected);
    }
}

TEST(SocksWSocket, Socks4RefusalsMapToTheirCodes)
{
    struct Case
    {
        int reply;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {91, 20016, "request rejected or failed"},
        {92, 20008, "connection refused"},
        {93, 20015, "authentification failed"},
        {77, 20012, "unassigned error #77"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.reply);
        TempDir dir;
        ScriptedServer proxy(kSocks4Script, {dir.path().string(), std::to_string(tc.reply)});
        ASSERT_TRUE(proxy.ok());
        SocksClient c;
        c.connect("4A", proxy.portText(), "media.example", "80");
        ASSERT_TRUE(c.waitConnected());
        EXPECT_EQ(c.socksError, tc.code);
        EXPECT_EQ(c.socksErrorText, tc.text);
        EXPECT_EQ(c.connectedError, tc.code);
        EXPECT_TRUE(pumpUntil([&] { return c.socket.State() == TSocketState::wsClosed; }));
    }
}

// Dante speaks SOCKS 4 (not 4A): a granted tunnel carries an echo session; a refused target is
// reply 91.
TEST(SocksWSocket, Socks4ThroughDante)
{
    ProxyDaemon dante(ProxyDaemon::Kind::Dante);
    if (!dante.ok()) GTEST_SKIP() << "danted not installed";
    LoopbackServer echo("echo");
    ASSERT_TRUE(echo.ok());
    SocksClient c;
    c.connect("4", dante.portText(), "127.0.0.1", echo.portText());
    ASSERT_TRUE(c.waitConnected()) << dante.log();
    ASSERT_EQ(c.connectedError, 0) << dante.log();
    c.socket.SendStr("socks four");
    ASSERT_TRUE(pumpUntil([&] { return c.received.size() >= 10; }));
    EXPECT_EQ(c.received, "socks four");

    SocksClient refused;
    refused.connect("4", dante.portText(), "127.0.0.1", test::freeLoopbackPort());
    ASSERT_TRUE(refused.waitConnected());
    EXPECT_EQ(refused.socksError, 20016);
    EXPECT_EQ(refused.connectedError, 20016);
}

} // namespace
} // namespace sv
