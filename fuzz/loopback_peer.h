// The far end of a socket under test, inside the fuzzer's own process: a TCP listener on
// 127.0.0.1 whose connections are answered with the input's bytes while the calling thread's
// event loop runs the socket's side. The socket reads what a real peer would have sent, through
// its own receive path; nothing leaves the loopback interface.
#pragma once

#include "internet/netloop/netloop.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace fuzz {

class LoopbackPeer
{
public:
    LoopbackPeer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            __builtin_trap(); // no loopback: nothing can be fuzzed here
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackPeer()
    {
        CloseAll();
        ::close(listener_);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::string PortText() const { return std::to_string(port_); }

    // Serves the connections the socket under test opens, as a server that answers each message:
    // every time the socket has sent something, the next of the answers goes back, written in
    // pieces whose lengths the bytes themselves choose, with a round of the event loop after
    // each (an answer cut by a new connection is not resumed there). After the last answer, or
    // when the socket waits in silence, the peer shuts its writing side, as a server that has
    // said everything. What the socket sends is read and dropped. Ends once finished() holds,
    // or when nothing woke the event loop for a few rounds in a row.
    void Serve(const std::vector<std::string_view>& answers, const std::function<bool()>& finished)
    {
        std::size_t requests = 0;
        std::size_t started = 0;
        std::string_view current;
        std::size_t pos = 0;
        bool sending = false;
        bool shut = true;
        int idle = 0;
        for (int round = 0; round < kMaxRounds && idle < kMaxIdleRounds; ++round) {
            if (AcceptNext()) {
                sending = false;
                shut = false;
            }
            if (conn_ >= 0 && !shut) {
                if (Drain()) ++requests;
                if (!sending && started < requests && started < answers.size()) {
                    current = answers[started++];
                    pos = 0;
                    sending = true;
                }
                if (sending && pos < current.size()) {
                    const std::size_t piece = std::min<std::size_t>(
                        1 + static_cast<unsigned char>(current[pos]) % 97, current.size() - pos);
                    Send(current.substr(pos, piece));
                    pos += piece;
                }
                if (sending && pos == current.size()) {
                    sending = false;
                    if (started == answers.size()) Shut(shut);
                }
            } else if (conn_ >= 0) {
                Drain(); // a request after the last answer: nothing sent before it answers it
            }
            const bool woke = sv::netloop::waitForInput(kWaitMs);
            sv::netloop::pumpAll();
            if (finished()) break;
            if (woke) {
                idle = 0;
            } else if (conn_ >= 0 && !shut && !sending) {
                Shut(shut); // the socket waits for more than the server has to say
            } else {
                ++idle;
            }
        }
    }

    // What was sent on the connection served since the socket's last request came: from the
    // socket's side, its answer and whatever followed it. (An answer still being written when the
    // socket sent its next request goes on, and the socket cannot tell its rest from the answer to
    // that request: bytes of it are the socket's to read as such.)
    const std::string& SentSinceLastRequest() const { return sinceRequest_; }

    // Closes the connection served and any still waiting to be accepted.
    void CloseAll()
    {
        CloseConnection();
        while (AcceptNext())
            CloseConnection();
    }

private:
    static constexpr int kMaxRounds = 4096;
    static constexpr int kMaxIdleRounds = 4;
    static constexpr int kWaitMs = 3;

    bool AcceptNext()
    {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return false;
        // Every piece goes out at once, not held back until the last one is acknowledged.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        CloseConnection();
        conn_ = fd;
        sinceRequest_.clear();
        return true;
    }
    void CloseConnection()
    {
        if (conn_ >= 0) ::close(conn_);
        conn_ = -1;
    }
    // True when the socket had sent something.
    bool Drain()
    {
        char buffer[4096];
        bool any = false;
        while (::recv(conn_, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
            any = true;
        if (any) sinceRequest_.clear();
        return any;
    }
    void Shut(bool& shut)
    {
        ::shutdown(conn_, SHUT_WR);
        shut = true;
    }
    void Send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) return; // the socket under test closed, or stopped reading
            sinceRequest_.append(bytes.data(), static_cast<std::size_t>(n));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    int listener_ = -1;
    int conn_ = -1;
    std::uint16_t port_ = 0;
    std::string sinceRequest_; // sent on conn_ since the socket's last request came
};

// The application's side of a socket under test: the code of its connect event, which fires once
// with success at most, and every byte it received.
struct ApplicationSide
{
    int connected = -1;
    std::string received;

    template <class Socket> void Attach(Socket& socket)
    {
        socket.OnError = [](auto*) {};
        socket.OnSessionConnected = [this](auto*, std::uint16_t error) {
            if (connected == 0) std::abort();
            connected = error;
        };
        socket.OnDataAvailable = [this](auto* sender, std::uint16_t) {
            char buffer[1024];
            const int n = sender->Receive(buffer, sizeof buffer);
            if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
        };
    }
    // Drops the connection without telling this side any more.
    template <class Socket> void Detach(Socket& socket)
    {
        socket.OnDataAvailable = nullptr;
        socket.OnSessionConnected = nullptr;
        try {
            socket.Abort();
        } catch (const std::exception&) {
        }
    }
};

// The input cut at each occurrence of the separator (the separator itself dropped).
inline std::vector<std::string_view> SplitSegments(std::string_view input, std::string_view separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = input.find(separator);
        if (at == std::string_view::npos) break;
        parts.push_back(input.substr(0, at));
        input.remove_prefix(at + separator.size());
    }
    parts.push_back(input);
    return parts;
}

} // namespace fuzz
