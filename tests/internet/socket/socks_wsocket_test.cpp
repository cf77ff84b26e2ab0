// The SOCKS layer's settings and refusals, and SOCKS 4 and 4A on the wire: against Dante as a
// real proxy, and against a python SOCKS 4 server that keeps the request bytes and answers with
// the reply code each test asks for (SOCKS 5 runs against a python proxy in the HTTP client's
// tests and against microsocks in the transfer tests).
#include "internet/socket/wsocket.h"
#include "internet/utils/net_utils.h"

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

// A SOCKS 5 proxy that answers the greeting with the method argv[2] names, whatever was offered;
// after method 0 it grants the connect with a bound address of type 3 (domain name) argv[3] bytes
// long, port 8080, sends "EXTRA" behind the reply and echoes. Every byte the client sends on
// connection N is kept as socks<N>.bin.
const char* const kSocks5Script = R"PY(
import asyncio, os, sys

folder = sys.argv[1]
method = int(sys.argv[2])
name_length = int(sys.argv[3])
counter = [0]

async def handle(reader, writer):
    n = counter[0]
    counter[0] += 1
    got = bytearray()
    def keep(data):
        got.extend(data)
        with open(os.path.join(folder, "socks%d.bin" % n), "wb") as f:
            f.write(got)
    try:
        keep(await reader.readexactly(3))
        writer.write(bytes([5, method]))
        await writer.drain()
        if method != 0:
            while True:
                data = await reader.read(4096)
                if not data:
                    break
                keep(data)
            writer.close()
            return
        head = await reader.readexactly(5)
        keep(head)
        keep(await reader.readexactly({1: 5, 3: head[4] + 2, 4: 17}[head[3]]))
        name = bytes(ord("a") + i % 26 for i in range(name_length))
        writer.write(bytes([5, 0, 0, 3, name_length]) + name + b"\x1f\x90" + b"EXTRA")
        await writer.drain()
        await pipe(reader, writer)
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

// The bound address of a SOCKS 5 reply may be a name of any length its one-byte length allows:
// the whole reply is read, the name becomes BoundAddr and the bytes behind it the application's.
TEST(SocksWSocket, Socks5BoundNameOfAnyLength)
{
    for (const int length : {100, 255}) {
        SCOPED_TRACE(length);
        TempDir dir;
        ScriptedServer proxy(kSocks5Script, {dir.path().string(), "0", std::to_string(length)});
        ASSERT_TRUE(proxy.ok());
        SocksClient c;
        c.connect("5", proxy.portText(), "media.example", "4321");
        ASSERT_TRUE(c.waitConnected());
        ASSERT_EQ(c.connectedError, 0);
        std::string name;
        for (int i = 0; i < length; ++i)
            name += static_cast<char>('a' + i % 26);
        EXPECT_EQ(c.socket.BoundAddr(), name);
        EXPECT_EQ(c.socket.BoundPort(), "8080");
        ASSERT_TRUE(pumpUntil([&] { return c.received.size() >= 5; }));
        EXPECT_EQ(c.received, "EXTRA");
        c.socket.SendStr("echo me");
        ASSERT_TRUE(pumpUntil([&] { return c.received.size() >= 12; }));
        EXPECT_EQ(c.received, "EXTRAecho me");
    }
}

// A proxy that picks a method the greeting did not offer is refused: with authentication off the
// user code and password never leave the socket, and an unknown method ends the attempt too.
TEST(SocksWSocket, Socks5MethodNotOfferedIsRefused)
{
    for (const int method : {2, 0xFF}) {
        SCOPED_TRACE(method);
        TempDir dir;
        ScriptedServer proxy(kSocks5Script, {dir.path().string(), std::to_string(method), "9"});
        ASSERT_TRUE(proxy.ok());
        SocksClient c;
        c.socket.SocksPassword = "secret";
        c.connect("5", proxy.portText(), "media.example", "4321", "alice");
        ASSERT_TRUE(c.waitConnected());
        EXPECT_EQ(c.socksError, 20003);
        EXPECT_EQ(c.socksErrorText, "authentification method not acceptable");
        EXPECT_EQ(c.connectedError, 20003);
        ASSERT_TRUE(pumpUntil([&] { return c.socket.State() == TSocketState::wsClosed; }));
        pumpUntil([] { return false; }, 4); // what the proxy may still receive
        EXPECT_EQ(test::readFile(dir / "socks0.bin"), std::string("\x05\x01\x00", 3));
    }
}

// A handler that opens the next SOCKS connection as the refused one ends keeps it: from the close
// event, or after closing the refused one itself from the connect event.
TEST(SocksWSocket, ReconnectFromAHandlerOfTheRefusalKeepsTheNewConnection)
{
    for (const bool fromClose : {true, false}) {
        SCOPED_TRACE(fromClose ? "from OnSessionClosed" : "from OnSessionConnected");
        TempDir dir;
        ScriptedServer proxy(kSocks4Script, {dir.path().string(), "91", "90"});
        ASSERT_TRUE(proxy.ok());
        SocksClient c;
        int attempts = 0;
        auto reconnect = [&] {
            if (++attempts > 1) return;
            if (c.socket.State() != TSocketState::wsClosed) c.socket.Close();
            c.connect("4A", proxy.portText(), "media.example", "4321");
        };
        std::vector<int> connected;
        c.socket.OnSessionConnected = [&](TCustomWSocket*, std::uint16_t e) {
            connected.push_back(e);
            if (!fromClose && e != 0) reconnect();
        };
        c.socket.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) {
            if (fromClose) reconnect();
        };
        c.connect("4A", proxy.portText(), "media.example", "4321");
        ASSERT_TRUE(pumpUntil([&] { return connected.size() >= 2; }, 100));
        EXPECT_EQ(connected, (std::vector<int>{20016, 0}));
        EXPECT_FALSE(c.socket.SocksNegotiating());
        ASSERT_TRUE(pumpUntil([&] { return c.received.size() >= 5; }, 100));
        EXPECT_EQ(c.received, "EXTRA");
        c.socket.SendStr("echo me");
        ASSERT_TRUE(pumpUntil([&] { return c.received.size() >= 12; }, 100));
        EXPECT_EQ(c.received, "EXTRAecho me");
    }
}

// A SOCKS 5 proxy whose reply stops inside what it announced: the greeting is answered with
// method 0, the request with argv[1] (hex), then nothing more, the connection held open.
const char* const kStalledSocks5Script = R"PY(
import asyncio, sys

reply = bytes.fromhex(sys.argv[1])

async def handle(reader, writer):
    try:
        await reader.readexactly(3)
        writer.write(b"\x05\x00")
        await writer.drain()
        head = await reader.readexactly(5)
        await reader.readexactly({1: 5, 3: head[4] + 2, 4: 17}[head[3]])
        writer.write(reply)
        await writer.drain()
        await reader.read()
    except (ConnectionError, OSError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()

serve(handle)
)PY";

// A negotiation that stalls ends after HttpTunnelTimeout with WSAETIMEDOUT, as the tunnel's does:
// a reply cut in its bound address, and one cut in its header.
TEST(SocksWSocket, StalledNegotiationTimesOut)
{
    for (const char* reply : {"0500000103", "050000037465", "0500"}) {
        SCOPED_TRACE(reply);
        ScriptedServer proxy(kStalledSocks5Script, {reply});
        ASSERT_TRUE(proxy.ok());
        SocksClient c;
        c.socket.SetHttpTunnelTimeout(300);
        const std::uint32_t start = NetGetTickCount();
        c.connect("5", proxy.portText(), "media.example", "4321");
        ASSERT_TRUE(c.waitConnected());
        EXPECT_GE(NetDiffTicks(start, NetGetTickCount()), 300u);
        EXPECT_EQ(c.connectedError, WSAETIMEDOUT);
        EXPECT_EQ(c.socksError, WSAETIMEDOUT);
        EXPECT_EQ(c.socksErrorText, "SOCKS server did not open the connection in time");
        EXPECT_TRUE(pumpUntil([&] { return c.socket.State() == TSocketState::wsClosed; }));
        EXPECT_FALSE(c.socket.SocksNegotiating());
    }
}

// Through SOCKS too the peer's close reaches the handler with the handle closed: connecting again
// from OnSessionClosed opens the next path through the proxy.
TEST(SocksWSocket, ReconnectFromTheCloseHandlerAfterThePeerClosed)
{
    TempDir dir;
    ScriptedServer proxy(test::kSocks5ProxyScript, {dir.path().string()});
    LoopbackServer closing("close 4");
    LoopbackServer echo("echo");
    ASSERT_TRUE(proxy.ok() && closing.ok() && echo.ok());
    SocksClient c;
    std::vector<TSocketState> statesAtClose;
    c.socket.OnSessionClosed = [&](TCustomWSocket* s, std::uint16_t) {
        statesAtClose.push_back(s->State());
        if (statesAtClose.size() == 1) c.connect("5", proxy.portText(), "127.0.0.1", echo.portText());
    };
    c.connect("5", proxy.portText(), "127.0.0.1", closing.portText());
    ASSERT_TRUE(pumpUntil([&] { return !statesAtClose.empty(); }));
    EXPECT_EQ(statesAtClose[0], TSocketState::wsClosed);
    EXPECT_EQ(c.received, LoopbackServer::pattern(4));
    ASSERT_TRUE(pumpUntil(
        [&] { return c.socket.State() == TSocketState::wsConnected && !c.socket.SocksNegotiating(); }, 100));
    c.received.clear();
    c.socket.SendStr("echo me");
    ASSERT_TRUE(pumpUntil([&] { return c.received == "echo me"; }, 100));
    EXPECT_EQ(statesAtClose.size(), 1u);
    EXPECT_EQ(test::readFile(dir / "socks1.bin").substr(0, 3), std::string("\x05\x01\x00", 3));
}

} // namespace
} // namespace sv
