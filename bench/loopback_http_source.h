// A plain HTTP source on 127.0.0.1 for the benchmarks, on its own thread: it takes one connection
// at a time, reads the request's header and lets the bench answer it, then closes the connection.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cstddef>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sv {

class LoopbackHttpSource
{
public:
    // answer writes the whole answer to the connection; the request's header is its second argument.
    using Answer = std::function<void(int connection, const std::string& request)>;

    explicit LoopbackHttpSource(Answer answer) : answer_(std::move(answer))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(listener_, 8);
        socklen_t len = sizeof(a);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackHttpSource()
    {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    LoopbackHttpSource(const LoopbackHttpSource&) = delete;
    LoopbackHttpSource& operator=(const LoopbackHttpSource&) = delete;

    std::string portText() const { return std::to_string(port_); }
    std::string url(const char* path) const { return "http://127.0.0.1:" + portText() + path; }

    // Sends all of it; false when the connection ended first.
    static bool sendAll(int connection, const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::send(connection, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    void run()
    {
        while (!stop_) {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) return;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof(buf), 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            answer_(c, request);
            ::close(c);
        }
    }

    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace sv
