// The SOCKS 5 user-name and password exchange: the proxy's answer is two bytes, and what the
// client makes of each answer, against a python proxy that sends the bytes each case names.
#include "internet/socket/wsocket.h"

#include "support/loopback_server.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sv {
namespace {

using test::pumpUntil;
using test::ScriptedServer;
using test::TempDir;

// Asks for method 2, reads the user/password message and answers it with the bytes argv[2]
// gives in hexadecimal, in one write. After the answer "0100" it grants the connect (bound
// address 127.0.0.1:8080) and echoes. Every byte the client sends is kept as socks.bin.
const char* const kSocks5AuthScript = R"PY(
import asyncio, os, sys
folder = sys.argv[1]
answer = bytes.fromhex(sys.argv[2])
async def handle(reader, writer):
    got = bytearray()
    async def take(n):
        data = await reader.readexactly(n)
        got.extend(data)
        with open(os.path.join(folder, "socks.bin"), "wb") as f:
            f.write(got)
        return data
    try:
        await take(3)
        writer.write(bytes([5, 2]))
        await writer.drain()
        head = await take(2)
        user_and_length = await take(head[1] + 1)
        await take(user_and_length[-1])
        writer.write(answer)
        await writer.drain()
        if answer != b"\x01\x00":
            while await reader.read(4096):
                pass
            writer.close()
            return
        head = await take(5)
        await take({1: 5, 3: head[4] + 2, 4: 17}[head[3]])
        writer.write(bytes([5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90]))
        await writer.drain()
        await pipe(reader, writer)
    except (ConnectionError, OSError, asyncio.IncompleteReadError):
        pass
serve(handle)
)PY";

TEST(SocksWSocketAuth, TheAnswerIsTwoBytesAndNothingMore)
{
    struct Case
    {
        const char* answer; // hexadecimal
        int error;          // 0: connected through the proxy
        const char* text;
    };
    const Case cases[] = {
        {"0100", 0, ""},
        {"010045585452", 20001, "too much data availaible"}, // success, then "EXTR"
        {"0101", 20015, "socks authentication failed"},
        {"0200", 20015, "socks authentication failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        TempDir dir;
        ScriptedServer proxy(kSocks5AuthScript, {dir.path().string(), c.answer});
        ASSERT_TRUE(proxy.ok());
        TWSocket socket;
        int connected = -1, socksError = 0;
        std::string socksText;
        std::vector<TSocksAuthState> states;
        socket.OnSessionConnected = [&](TCustomWSocket*, std::uint16_t e) { connected = e; };
        socket.OnSocksError = [&](TCustomWSocket*, int e, const std::string& text) {
            socksError = e;
            socksText = text;
        };
        socket.OnSocksAuthState = [&](TCustomWSocket*, TSocksAuthState s) { states.push_back(s); };
        socket.SetSocks("127.0.0.1", proxy.portText(), "secret", "alice");
        socket.SetAddr("media.example");
        socket.SetPort("4321");
        socket.Connect();
        ASSERT_TRUE(pumpUntil([&] { return connected >= 0; }));
        EXPECT_EQ(connected, c.error);
        EXPECT_EQ(socksError, c.error);
        EXPECT_EQ(socksText, c.text);
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.front(), TSocksAuthState::socksAuthStart);
        if (c.error == 0) {
            EXPECT_EQ(states.back(), TSocksAuthState::socksAuthSuccess);
        } else {
            // No connect request follows a refused exchange.
            ASSERT_TRUE(pumpUntil([&] { return socket.State() == TSocketState::wsClosed; }));
            pumpUntil([] { return false; }, 4); // what the proxy may still receive
            EXPECT_EQ(test::readFile(dir / "socks.bin"), std::string("\x05\x01\x02\x01\x05"
                                                                     "alice\x06"
                                                                     "secret",
                                                                     3 + 2 + 5 + 1 + 6));
        }
    }
}

} // namespace
} // namespace sv
