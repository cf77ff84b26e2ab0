// The HTTP client's receiving path: 1 GiB answered with a Content-Length and 1 GiB answered in
// chunks, from a plain source on 127.0.0.1 on its own thread, fetched by THttpCli and by curl in
// the same run; and its sending path: a file of 256 MiB put to the same source by both. Reports
// the wall time of each, the CPU time of the thread that ran THttpCli and curl's own CPU time,
// best of three.
#include "internet/http/http_cli.h"

#include "components/core/handle_stream.h"

#include "loopback_http_source.h"
#include "machine_kind.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace {

using namespace sv;
using Clock = std::chrono::steady_clock;

// Each GET's body size, 1 GiB, sent as kTotalBytes / kSourceBlock = 1024 blocks.
constexpr std::uint64_t kTotalBytes = 1ULL << 30;
constexpr std::size_t kSourceBlock = 1 << 20; // what the source writes at a time
constexpr std::size_t kChunkSize = 16 * 1024; // a chunk as servers that stream a file send them
// The rounds of each client per benchmark; only the best is kept.
constexpr int kRounds = 3;
// The PUT file's size, written as 256 blocks of kSourceBlock.
constexpr std::uint64_t kPutBytes = 256ULL << 20;

// Answers "/length" with a Content-Length and "/chunked" in kChunkSize chunks, kTotalBytes
// either way, then closes; as fast as the kernel takes it.
class HttpSource
{
public:
    // The chunked form of one source block is built once: 64 chunks, each "4000\r\n" (16384 in
    // hex), 16 KiB of 'x' and "\r\n". block_ is already set, since every member's initializer runs
    // before this body.
    HttpSource() : source_([this](int c, const std::string& request) { answer(c, request); })
    {
        for (std::size_t at = 0; at < kSourceBlock; at += kChunkSize) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", kChunkSize);
            chunked_ += size + block_.substr(0, kChunkSize) + "\r\n";
        }
    }
    std::string url(const char* path) const { return source_.url(path); }

private:
    // A PUT goes to take. Otherwise " /chunked " in the request line picks chunked framing, and
    // the 1024 blocks follow the header, stopping at the first failed send.
    void answer(int c, const std::string& request) const
    {
        if (request.compare(0, 4, "PUT ") == 0) {
            take(c, request);
            return;
        }
        const bool inChunks = request.find(" /chunked ") != std::string::npos;
        const std::string header =
            inChunks ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                     : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kTotalBytes) +
                           "\r\nConnection: close\r\n\r\n";
        bool ok = LoopbackHttpSource::sendAll(c, header.data(), header.size());
        for (std::uint64_t sent = 0; ok && sent < kTotalBytes; sent += kSourceBlock)
            ok = inChunks ? LoopbackHttpSource::sendAll(c, chunked_.data(), chunked_.size())
                          : LoopbackHttpSource::sendAll(c, block_.data(), block_.size());
        // The closing zero-size chunk is sent only after every block got through, so a cut
        // transfer never looks complete.
        if (ok && inChunks) LoopbackHttpSource::sendAll(c, "0\r\n\r\n", 5);
    }

    // Reads the body its Content-Length announces, then answers with its count.
    static void take(int c, const std::string& request)
    {
        // Body bytes that arrived with the request's header already count toward the length.
        const auto end = request.find("\r\n\r\n") + 4;
        const auto at = request.find("Content-Length: ");
        // Without a Content-Length the expected length is 0, and the count answered is just what
        // came with the header.
        const std::uint64_t length = at == std::string::npos ? 0 : std::stoull(request.substr(at + 16));
        std::uint64_t got = request.size() - end;
        std::string buffer(kSourceBlock, '\0');
        while (got < length) {
            const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
            // On a closed or failed connection the source sends no answer, so the client sees the
            // PUT fail.
            if (n <= 0) return;
            got += static_cast<std::uint64_t>(n);
        }
        // The byte count is the answer's body; both PUT paths accept only the decimal form of
        // kPutBytes, 268435456.
        const std::string count = std::to_string(got);
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(count.size()) +
                                   "\r\nConnection: close\r\n\r\n" + count;
        LoopbackHttpSource::sendAll(c, answer.data(), answer.size());
    }

    const std::string block_ = std::string(kSourceBlock, 'x');
    std::string chunked_;
    // Last: its thread answers from what is above, and it stops before they go.
    LoopbackHttpSource source_;
};

// Only the calling thread's CPU, so the source's thread is not counted in THttpCli's figure.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Covers children that have ended and been waited for, so the difference around one runTool call
// is curl's user plus system time.
double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// seconds stays 0 for a failed transfer; best and report treat anything at or below 0 as failed.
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
    // The limit is twice the body, so it never cuts the 1 GiB response short.
    cli.MaxResponseSize = 2 * static_cast<std::int64_t>(kTotalBytes);
    cli.ResponseNoException = true;
    std::uint64_t received = 0;
    cli.OnDocData = [&](THttpCli*, const void*, std::size_t n) { received += n; };
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    cli.Get();
    Fetch fetch{std::chrono::duration<double>(Clock::now() - start).count(), threadCpuSeconds() - cpuStart};
    // A transfer counts only with no error and exactly kTotalBytes received.
    if (cli.LastErrCode() != 0 || received != kTotalBytes) fetch.seconds = 0;
    return fetch;
}

Fetch fetchWithCurl(const std::string& url)
{
    const double cpuStart = childrenCpuSeconds();
    const auto start = Clock::now();
    // curl discards the body into /dev/null, and --fail turns an HTTP error into a failing exit.
    const auto r = test::runTool({"curl", "-sS", "--fail", "-o", "/dev/null", url});
    Fetch fetch{std::chrono::duration<double>(Clock::now() - start).count(), childrenCpuSeconds() - cpuStart};
    if (!r.ok()) fetch.seconds = 0;
    return fetch;
}

Fetch putWithTHttpCli(const std::string& url, const std::string& file)
{
    THttpCli cli;
    cli.URL = url;
    cli.SetRequestVer("1.1");
    cli.ResponseNoException = true;
    TFileStream body(file, fmOpenRead);
    cli.SendStream = &body;
    std::string answer;
    cli.OnDocData = [&](THttpCli*, const void* data, std::size_t n) {
        answer.append(static_cast<const char*>(data), n);
    };
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    cli.Put();
    Fetch fetch{std::chrono::duration<double>(Clock::now() - start).count(), threadCpuSeconds() - cpuStart};
    // The source's answer is its count of received bytes, so a mismatch means the body was cut or
    // padded.
    if (cli.LastErrCode() != 0 || answer != std::to_string(kPutBytes)) fetch.seconds = 0;
    return fetch;
}

Fetch putWithCurl(const std::string& url, const std::string& file)
{
    const double cpuStart = childrenCpuSeconds();
    const auto start = Clock::now();
    // Without "Expect:" curl waits a second for a 100 Continue the source never sends.
    const auto r = test::runTool({"curl", "-sS", "--fail", "-H", "Expect:", "-T", file, url});
    Fetch fetch{std::chrono::duration<double>(Clock::now() - start).count(), childrenCpuSeconds() - cpuStart};
    if (!r.ok() || r.out != std::to_string(kPutBytes)) fetch.seconds = 0;
    return fetch;
}

// A failed side is ignored, and b is returned when both failed. Time and CPU are minimised apart,
// so they may come from different rounds.
Fetch best(Fetch a, Fetch b)
{
    if (a.seconds <= 0) return b;
    if (b.seconds <= 0) return a;
    return {std::min(a.seconds, b.seconds), std::min(a.cpuSeconds, b.cpuSeconds)};
}

void report(benchmark::State& state, const char* name, std::uint64_t bytes, const Fetch& ours,
            const Fetch& theirs)
{
    if (ours.seconds <= 0) {
        state.SkipWithError("THttpCli transfer failed");
        return;
    }
    // e.g. the 256 MiB PUT is 0.25 GiB; at 0.5 s that is 0.5 GiB/s.
    const double gib = static_cast<double>(bytes) / (1 << 30);
    state.counters["THttpCli_GiBps"] = gib / ours.seconds;
    std::printf("%s: THttpCli %.2f s (its thread's CPU %.2f s)", name, ours.seconds, ours.cpuSeconds);
    if (theirs.seconds > 0) {
        state.counters["curl_GiBps"] = gib / theirs.seconds;
        // Ratios above 1 favour THttpCli: curl at 2.0 s against 1.0 s prints 2.00. The CPU ratio
        // prints 0 when THttpCli's CPU time is 0.
        std::printf(", curl %.2f s (CPU %.2f s), ratio %.2f by time, %.2f by CPU", theirs.seconds,
                    theirs.cpuSeconds, theirs.seconds / ours.seconds,
                    ours.cpuSeconds > 0 ? theirs.cpuSeconds / ours.cpuSeconds : 0.0);
    }
    std::printf("\n");
}

void fetchBoth(benchmark::State& state, const char* name, const char* path)
{
    // One source per benchmark, shared by both clients; the two alternate within each round, so
    // they meet the same conditions.
    HttpSource source;
    Fetch ours, theirs;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            ours = best(ours, fetchWithTHttpCli(source.url(path)));
            theirs = best(theirs, fetchWithCurl(source.url(path)));
        }
        // Manual time is THttpCli's best, or 1 s when every round failed, so the iteration still
        // has a time before report marks it as an error.
        state.SetIterationTime(ours.seconds > 0 ? ours.seconds : 1);
    }
    report(state, name, kTotalBytes, ours, theirs);
}

void BM_Put256MiB(benchmark::State& state)
{
    test::TempDir dir;
    const std::string file = (dir.path() / "body.bin").string();
    {
        TFileStream out(file, fmCreate);
        const std::string block(kSourceBlock, 'y');
        for (std::uint64_t written = 0; written < kPutBytes; written += kSourceBlock)
            out.Write(block.data(), static_cast<std::int64_t>(block.size()));
    }
    HttpSource source;
    Fetch ours, theirs;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            ours = best(ours, putWithTHttpCli(source.url("/put"), file));
            theirs = best(theirs, putWithCurl(source.url("/put"), file));
        }
        state.SetIterationTime(ours.seconds > 0 ? ours.seconds : 1);
    }
    report(state, "PUT body", kPutBytes, ours, theirs);
}

void BM_ContentLength1GiB(benchmark::State& state)
{
    fetchBoth(state, "Content-Length", "/length");
}

void BM_Chunked1GiB(benchmark::State& state)
{
    fetchBoth(state, "chunked", "/chunked");
}

// One iteration, since each already runs kRounds of both clients on a whole GiB.
BENCHMARK(BM_ContentLength1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chunked1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Put256MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

SV_BENCHMARK_MAIN()
