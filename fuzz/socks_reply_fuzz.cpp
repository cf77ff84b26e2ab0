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

    fuzz::ApplicationSide application;
    {
        sv::TWSocket socket;
        application.Attach(socket);
        socket.OnSocksError = [](sv::TCustomWSocket*, int, const std::string&) {};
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
        if (application.connected == 0) {
            if (socket.SocksNegotiating()) std::abort();
            if (socket.BoundAddr().size() > 255) std::abort();
        }
        application.Detach(socket);
    }
    peer.CloseAll();
    sv::netloop::pumpAll();
    // The application's bytes are the proxy's, after its reply.
    if (!application.received.empty() &&
        (application.connected != 0 || script.find(application.received) == std::string_view::npos))
        std::abort();
    return 0;
}
