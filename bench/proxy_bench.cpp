// 1 GiB through real proxies on 127.0.0.1: tinyproxy (HTTP CONNECT tunnel) and microsocks
// (SOCKS 5), from a plain HTTP source on its own thread. Our socket and curl fetch the same bytes
// through the same proxy in the same run; reports both rates and ours / curl's.
#include "internet/socket/wsocket.h"

#include "loopback_http_source.h"
#include "support/proxy_daemon.h"
#include "support/tools.h"

#include "machine_kind.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <sys/socket.h>

namespace {

using namespace sv;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kTotalBytes = 1ULL << 30;
constexpr int kSourceBlock = 1 << 20; // what the source writes at a time
constexpr int kReceiveBuffer = 256 * 1024;

// Answers each connection's request with an HTTP/1.0 header and kTotalBytes of one repeated
// block, then closes; as fast as the kernel takes it, so the proxy is what is measured.
class HttpSource
{
public:
    HttpSource() : source_([this](int c, const std::string&) { answer(c); }) {}
    std::string portText() const { return source_.portText(); }

private:
    void answer(int c) const
    {
        const std::string header =
            "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kTotalBytes) + "\r\n\r\n";
        bool ok =
            ::send(c, header.data(), header.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(header.size());
        for (std::uint64_t sent = 0; ok && sent < kTotalBytes;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(block_.size(), kTotalBytes - sent));
            const ssize_t n = ::send(c, block_.data(), want, MSG_NOSIGNAL);
            ok = n > 0;
            if (ok) sent += static_cast<std::uint64_t>(n);
        }
    }

    const std::string block_ = std::string(kSourceBlock, 'x');
    // Last: its thread answers from what is above, and it stops before they go.
    LoopbackHttpSource source_;
};

// Seconds our socket needs to fetch the source through the configured proxy; 0 on failure.
double fetchWithTWSocket(TWSocket& socket, const std::string& sourcePort)
{
    std::vector<char> buffer(kReceiveBuffer);
    std::uint64_t received = 0;
    bool closed = false;
    socket.OnSessionConnected = [&](TCustomWSocket* s, std::uint16_t e) {
        if (e == 0)
            s->SendStr("GET /data HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        else
            closed = true;
    };
    socket.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
        const int n = s->Receive(buffer.data(), static_cast<int>(buffer.size()));
        if (n > 0) received += static_cast<std::uint64_t>(n);
    };
    socket.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) { closed = true; };
    const auto start = Clock::now();
    socket.SetAddr("127.0.0.1");
    socket.SetPort(sourcePort);
    socket.Connect();
    while (!closed) {
        netloop::waitForInput(100);
        netloop::pumpAll();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return received > kTotalBytes ? seconds : 0.0; // the body and its header
}

double fetchWithCurl(const std::vector<std::string>& proxyArgs, const std::string& sourcePort)
{
    std::vector<std::string> argv = {"curl", "-sS", "--fail", "-o", "/dev/null"};
    argv.insert(argv.end(), proxyArgs.begin(), proxyArgs.end());
    argv.push_back("http://127.0.0.1:" + sourcePort + "/data");
    const auto start = Clock::now();
    const auto r = test::runTool(argv);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r.ok() ? seconds : 0.0;
}

void report(benchmark::State& state, const char* name, double ours, double theirs)
{
    if (ours <= 0) {
        state.SkipWithError("TWSocket transfer failed");
        return;
    }
    const double gib = static_cast<double>(kTotalBytes) / (1 << 30);
    state.counters["TWSocket_GiBps"] = gib / ours;
    if (theirs > 0) {
        state.counters["curl_GiBps"] = gib / theirs;
        state.counters["ratio"] = theirs / ours; // ours / curl's throughput
        std::printf("%s: TWSocket %.2f s, curl %.2f s, ratio %.2f\n", name, ours, theirs, theirs / ours);
    }
}

void BM_TunnelTinyproxy1GiB(benchmark::State& state)
{
    test::ProxyDaemon proxy(test::ProxyDaemon::Kind::Tinyproxy);
    if (!proxy.ok()) {
        state.SkipWithError("tinyproxy not installed");
        return;
    }
    HttpSource source;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        TWSocket socket;
        socket.SetHttpTunnelServer("127.0.0.1");
        socket.SetHttpTunnelPort(proxy.portText());
        ours = fetchWithTWSocket(socket, source.portText());
        theirs = fetchWithCurl({"--proxytunnel", "--proxy", "http://127.0.0.1:" + proxy.portText()},
                               source.portText());
        state.SetIterationTime(ours > 0 ? ours : 1);
    }
    report(state, "CONNECT via tinyproxy", ours, theirs);
}

void BM_Socks5Microsocks1GiB(benchmark::State& state)
{
    test::ProxyDaemon proxy(test::ProxyDaemon::Kind::Microsocks);
    if (!proxy.ok()) {
        state.SkipWithError("microsocks not installed");
        return;
    }
    HttpSource source;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        TWSocket socket;
        socket.SetSocksServer("127.0.0.1");
        socket.SetSocksPort(proxy.portText());
        ours = fetchWithTWSocket(socket, source.portText());
        theirs = fetchWithCurl({"--socks5-hostname", "127.0.0.1:" + proxy.portText()}, source.portText());
        state.SetIterationTime(ours > 0 ? ours : 1);
    }
    report(state, "SOCKS 5 via microsocks", ours, theirs);
}

BENCHMARK(BM_TunnelTinyproxy1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Socks5Microsocks1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

SV_BENCHMARK_MAIN()
