/*
 * Runs an asyncio script through ScriptedServer, with the mode word and its optional count as the
 * script's arguments. It also gives the C++ side of two script behaviours: the byte pattern that
 * "close" sends, and the extra connection that lets a waiting "sink" connection start reading.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace sv::test {

namespace {

// In "sink" mode the first connection waits on the event. Every later connection sets the event
// and is closed at once, which is the signal releaseSink sends. The connection counter is a
// one-element list so that handle can change it.
constexpr const char* kServerScript = R"PY(
import asyncio, hashlib, socket, struct, sys

mode = sys.argv[1]
arg = int(sys.argv[2]) if len(sys.argv) > 2 else 0

def pattern(n):
    return bytes((i * 7 + 3) % 251 for i in range(n))

# "sink": the first connection reads nothing until a later one arrives.
sink_release = asyncio.Event()
sink_connections = [0]

async def handle(reader, writer):
    try:
        if mode == "echo":
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                writer.write(data)
                await writer.drain()
        elif mode == "sink":
            sink_connections[0] += 1
            if sink_connections[0] > 1:
                sink_release.set()
                writer.close()
                return
            await sink_release.wait()
            h = hashlib.sha256()
            count = 0
            while True:
                data = await reader.read(4096)
                if not data:
                    break
                count += len(data)
                h.update(data)
            writer.write(("%d %s\n" % (count, h.hexdigest())).encode())
            await writer.drain()
        elif mode == "close":
            writer.write(pattern(arg))
            await writer.drain()
        elif mode == "reset":
            await reader.read(1)
            sock = writer.get_extra_info("socket")
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            writer.transport.abort()
            return
        writer.close()
        await writer.wait_closed()
    except (ConnectionError, OSError):
        pass

serve(handle)
)PY";

} // namespace

std::string LoopbackServer::pattern(std::size_t n)
{
    std::string s(n, '\0');
    // Must match the script's pattern byte for byte: i = 0 gives 3, i = 1 gives 10, and i = 36
    // gives 255 mod 251 = 4. Every value is below 251, so each fits in a char.
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + 3) % 251);
    return s;
}

namespace {

// "close N" is the mode and its count as two arguments of the script.
std::vector<std::string> modeArguments(const std::string& mode)
{
    // Only the first space splits: "close 1000" becomes {"close", "1000"}, and "echo" becomes
    // {"echo"}.
    const std::size_t space = mode.find(' ');
    if (space == std::string::npos) return {mode};
    return {mode.substr(0, space), mode.substr(space + 1)};
}

} // namespace

LoopbackServer::LoopbackServer(const std::string& mode) : server_(kServerScript, modeArguments(mode)) {}

bool LoopbackServer::releaseSink() const
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only the connection itself matters, so nothing is sent and the socket is closed at once.
    const bool connected = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(s);
    return connected;
}

} // namespace sv::test
