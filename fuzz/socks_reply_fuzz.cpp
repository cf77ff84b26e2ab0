// The SOCKS 4, 4A and 5 reply readers: a socket asks a proxy on 127.0.0.1 (the fuzzer's own
// listener) for a path, and the proxy answers with the input's bytes, in pieces. The first byte
// picks the SOCKS level, whether a user name and password are offered and the form of the
// destination; the rest is what the proxy sends. Whatever it sends, the socket either opens the
// path or reports an error, reads nothing outside its buffers, and hands the application only
// bytes the proxy sent after its reply.
#include "loopback_peer.h"

#include "internet/socket/wsocket.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    static fuzz::LoopbackPeer peer;
    static constexpr const char* kLevels[4] = {"5", "4", "4A", "5"};
    static constexpr const char* kTargets[4] = {"fuzz.invalid", "127.0.0.1", "::1", "a.fuzz.invalid"};
    const std::string_view script(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string received;
    int connected = -1;
    {
        sv::TWSocket socket;
        socket.OnError = [](sv::TCustomWSocket*) {};
        socket.OnSocksError = [](sv::TCustomWSocket*, int, const std::string&) {};
        socket.OnSessionConnected = [&](sv::TCustomWSocket*, std::uint16_t error) {
            if (connected == 0) std::abort(); // the path opens once
            connected = error;
        };
        socket.OnDataAvailable = [&](sv::TCustomWSocket* s, std::uint16_t) {
            char buffer[1024];
            const int n = s->Receive(buffer, sizeof buffer);
            if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
        };
        try {
            const char* level = kLevels[data[0] & 3];
            socket.SetSocksServer("127.0.0.1");
            socket.SetSocksPort(peer.PortText());
            socket.SetSocksLevel(level);
            if (data[0] & 4) {
                socket.SocksAuthentication = sv::TSocksAuthentication::socksAuthenticateUsercode;
                socket.SocksUsercode = "user";
                socket.SocksPassword = "password";
            }
            // SOCKS 4 without its A carries an IPv4 address only.
            socket.SetAddr(level == std::string_view("4") ? "127.0.0.1" : kTargets[(data[0] >> 3) & 3]);
            socket.SetPort("9");
            socket.Connect();
            peer.Serve({script}, [&] { return socket.State() == sv::TSocketState::wsClosed; });
        } catch (const std::exception&) {
        }
        if (connected == 0) {
            if (socket.SocksNegotiating()) std::abort();
            if (socket.BoundAddr().size() > 255) std::abort();
        }
        socket.OnDataAvailable = nullptr;
        socket.OnSessionConnected = nullptr;
        try {
            socket.Abort();
        } catch (const std::exception&) {
        }
    }
    peer.CloseAll();
    sv::netloop::pumpAll();
    // The application's bytes are the proxy's, after its reply.
    if (!received.empty() && (connected != 0 || script.find(received) == std::string_view::npos)) std::abort();
    return 0;
}
