// The HTTP client's receiving path: 1 GiB answered with a Content-Length and 1 GiB answered in
// chunks, from a plain source on 127.0.0.1 on its own thread, fetched by THttpCli and by curl in
// the same run. Reports the wall time of each, the CPU time of the thread that ran THttpCli and
// curl's own CPU time, best of three.
#include "internet/http/http_cli.h"

#include "machine_kind.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace sv;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kTotalBytes = 1ULL << 30;
constexpr std::size_t kSourceBlock = 1 << 20; // what the source writes at a time
constexpr std::size_t kChunkSize = 16 * 1024; // a chunk as servers that stream a file send them
constexpr int kRounds = 3;

// Answers "/length" with a Content-Length and "/chunked" in kChunkSize chunks, kTotalBytes
// either way, then closes; as fast as the kernel takes it.
class HttpSource
{
public:
    HttpSource()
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
    ~HttpSource()
    {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    static bool sendAll(int c, const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::send(c, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void run()
    {
        const std::string block(kSourceBlock, 'x');
        std::string chunked;
        for (std::size_t at = 0; at < kSourceBlock; at += kChunkSize) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", kChunkSize);
            chunked += size + block.substr(0, kChunkSize) + "\r\n";
        }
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
            const bool inChunks = request.find(" /chunked ") != std::string::npos;
            const std::string header =
                inChunks ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                         : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kTotalBytes) +
                               "\r\nConnection: close\r\n\r\n";
            bool ok = sendAll(c, header.data(), header.size());
            for (std::uint64_t sent = 0; ok && sent < kTotalBytes; sent += kSourceBlock)
                ok = inChunks ? sendAll(c, chunked.data(), chunked.size())
                              : sendAll(c, block.data(), block.size());
            if (ok && inChunks) sendAll(c, "0\r\n\r\n", 5);
            ::close(c);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Fetch
{
    double seconds = 0; // 0 on failure
    double cpuSeconds = 0;
};

Fetch fetchWithTHttpCli(const std::string& url)
{
    THttpCli cli;
    cli.URL = url;
    cli.SetRequestVer("1.1");
    cli.MaxResponseSize = 2 * static_cast<std::int64_t>(kTotalBytes);
    cli.ResponseNoException = true;
    std::uint64_t received = 0;
    cli.OnDocData = [&](THttpCli*, const void*, std::size_t n) { received += n; };
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    cli.Get();
    Fetch fetch{std::chrono::duration<double>(Clock::now() - start).count(), threadCpuSeconds() - cpuStart};
    if (cli.LastErrCode() != 0 || received != kTotalBytes) fetch.seconds = 0;
    return fetch;
}

Fetch fetchWithCurl(const std::string& url)
{
    const double cpuStart = childrenCpuSeconds();
    const auto start = Clock::now();
    const auto r = test::runTool({"curl", "-sS", "--fail", "-o", "/dev/null", url});
    Fetch fetch{std::chrono::duration<double>(Clock::now() - start).count(), childrenCpuSeconds() - cpuStart};
    if (!r.ok()) fetch.seconds = 0;
    return fetch;
}

Fetch best(Fetch a, Fetch b)
{
    if (a.seconds <= 0) return b;
    if (b.seconds <= 0) return a;
    return {std::min(a.seconds, b.seconds), std::min(a.cpuSeconds, b.cpuSeconds)};
}

void fetchBoth(benchmark::State& state, const char* name, const char* path)
{
    HttpSource source;
    Fetch ours, theirs;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            ours = best(ours, fetchWithTHttpCli(source.url(path)));
            theirs = best(theirs, fetchWithCurl(source.url(path)));
        }
        state.SetIterationTime(ours.seconds > 0 ? ours.seconds : 1);
    }
    if (ours.seconds <= 0) {
        state.SkipWithError("THttpCli fetch failed");
        return;
    }
    const double gib = static_cast<double>(kTotalBytes) / (1 << 30);
    state.counters["THttpCli_GiBps"] = gib / ours.seconds;
    std::printf("%s: THttpCli %.2f s (its thread's CPU %.2f s)", name, ours.seconds, ours.cpuSeconds);
    if (theirs.seconds > 0) {
        state.counters["curl_GiBps"] = gib / theirs.seconds;
        std::printf(", curl %.2f s (CPU %.2f s), ratio %.2f by time, %.2f by CPU", theirs.seconds,
                    theirs.cpuSeconds, theirs.seconds / ours.seconds,
                    ours.cpuSeconds > 0 ? theirs.cpuSeconds / ours.cpuSeconds : 0.0);
    }
    std::printf("\n");
}

void BM_ContentLength1GiB(benchmark::State& state)
{
    fetchBoth(state, "Content-Length", "/length");
}

void BM_Chunked1GiB(benchmark::State& state)
{
    fetchBoth(state, "chunked", "/chunked");
}

BENCHMARK(BM_ContentLength1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chunked1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The kind of machine the figures come from (see machine_kind.h).
void printMachineKind()
{
    test::TempDir dir;
    bench::printMappingCost(dir.write("machine_kind.bin", std::string(3 << 20, '\x5a')).string());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    printMachineKind();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
