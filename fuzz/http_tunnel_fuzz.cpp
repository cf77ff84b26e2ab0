// The HTTP CONNECT tunnel's answer reader: a socket asks a proxy on 127.0.0.1 (the fuzzer's own
// listener) for a tunnel, and the proxy answers with the input's bytes, in pieces: status line,
// header lines, bodies by length or by chunks, Basic, Digest and NTLM challenges. The input is
// cut at "\n@@\n" into the proxy's successive answers, one to each request, on one connection
// or over the new one a closing proxy makes the socket open. The first byte picks the
// authentication, whether credentials are given and the refusal of HTTP/1.0 proxies. Whatever
// the proxy sends, the socket either opens the tunnel or reports an error, and hands the
// application only bytes the proxy sent after it read the socket's last CONNECT: never a byte
// that came before that request went out (say, an answer the proxy sent ahead, behind a 407).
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
    static constexpr sv::THttpTunnelAuthType kAuth[8] = {
        sv::THttpTunnelAuthType::htatDetect, sv::THttpTunnelAuthType::htatNone,
        sv::THttpTunnelAuthType::htatBasic,  sv::THttpTunnelAuthType::htatDigest,
        sv::THttpTunnelAuthType::htatNtlm,   sv::THttpTunnelAuthType::htatDetect,
        sv::THttpTunnelAuthType::htatDigest, sv::THttpTunnelAuthType::htatNtlm};
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto segments = fuzz::SplitSegments(input, "\n@@\n");

    fuzz::ApplicationSide application;
    {
        sv::TWSocket socket;
        application.Attach(socket);
        socket.OnHttpTunnelError = [](sv::TCustomWSocket*, std::uint16_t, sv::THttpTunnelServerAuthTypes,
                                      const std::string&) {};
        try {
            socket.SetHttpTunnelServer("127.0.0.1");
            socket.SetHttpTunnelPort(peer.PortText());
            socket.SetHttpTunnelAuthType(kAuth[data[0] & 7]);
            if (data[0] & 8) {
                socket.SetHttpTunnelUsercode((data[0] & 32) ? "DOMAIN\\user" : "user");
                socket.SetHttpTunnelPassword("password");
            }
            if (data[0] & 16) socket.SetComponentOptions(socket.ComponentOptions() | sv::wsoNoHttp10Tunnel);
            socket.SetHttpTunnelBufferSize(1024); // the smallest line limit: reached by small inputs
            socket.SetAddr((data[0] & 64) ? "::1" : "fuzz.invalid");
            socket.SetPort("443");
            socket.Connect();
            peer.Serve(segments, [&] { return socket.State() == sv::TSocketState::wsClosed; });
        } catch (const std::exception&) {
        }
        if (application.connected == 0 && socket.HttpTunnelNegotiating()) std::abort();
        application.Detach(socket);
    }
    const std::string afterLastRequest = peer.SentSinceLastRequest();
    peer.CloseAll();
    sv::netloop::pumpAll();
    // The application's bytes are the proxy's, after its answer to the last CONNECT.
    if (!application.received.empty()) {
        if (application.connected != 0 || afterLastRequest.find(application.received) == std::string::npos)
            std::abort();
    }
    return 0;
}
