// Bandwidth limit: 20 MiB at 2 MiB/s through the throttled socket, and through the HTTP client with
// httpoBandwidthControl from a canned-reply server, all on 127.0.0.1. The receiving end counts
// bytes in 100 ms bins from the connect (where the limit starts); reported are the rate over the
// first 10 s, the rate from the connect to the last byte, the worst deviation from the limit of
// those and of the following 10 s windows, the same over sliding windows, and the fullest single
// second. The goal is every 10 s window from the connect (and the whole transfer) within 5 % of
// the limit.
#include "components/core/memory_stream.h"
#include "internet/http/http_cli.h"
#include "internet/socket/wsocket.h"
#include "internet/utils/net_utils.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

#include "machine_kind.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace sv;

constexpr std::uint64_t kRate = 2ull * 1024 * 1024;   // bytes per second
constexpr std::uint64_t kTotal = 20ull * 1024 * 1024; // ten seconds' worth
constexpr std::uint32_t kBinMs = 100;
constexpr std::uint32_t kWindowMs = 10000;
constexpr int kSendBlock = 256 * 1024;

// Bytes seen per bin since the start tick.
struct Histogram
{
    std::uint32_t start = 0;
    std::vector<std::uint64_t> bins;
    std::uint64_t total = 0;
    std::uint32_t lastTick = 0;

    void add(std::uint64_t n)
    {
        const std::uint32_t now = NetGetTickCount();
        const std::size_t bin = NetDiffTicks(start, now) / kBinMs;
        if (bins.size() <= bin) bins.resize(bin + 1, 0);
        bins[bin] += n;
        total += n;
        lastTick = now;
    }
};

struct Figures
{
    double windowWorst = 0;  // largest deviation from the limit of a 10 s window from the connect
                             // (0-10 s, 10-20 s ...) or of the whole transfer, in %
    double slidingWorst = 0; // the same for every 10 s window inside the transfer: one that starts
                             // inside the first interval misses that interval's allowance
    double firstWindow = 0;  // rate over [0, 10 s), bytes per second
    double toLastByte = 0;   // total / (last byte - connect), bytes per second
    double secondMax = 0;    // the fullest 1 s (ten bins) after the first second
};

Figures evaluate(const Histogram& h)
{
    Figures f;
    const std::size_t binsPerWindow = kWindowMs / kBinMs;
    const double seconds = NetDiffTicks(h.start, h.lastTick) / 1000.0;
    f.toLastByte = seconds > 0 ? h.total / seconds : 0;
    f.windowWorst = std::fabs(f.toLastByte - kRate) * 100.0 / kRate;
    // Every 10 s window (in steps of one bin) that lies inside the transfer; the bin of the last
    // byte counts as full.
    for (std::size_t first = 0; first + binsPerWindow <= h.bins.size(); ++first) {
        std::uint64_t bytes = 0;
        for (std::size_t b = first; b < first + binsPerWindow; ++b)
            bytes += h.bins[b];
        const double deviation = std::fabs(bytes / (kWindowMs / 1000.0) - kRate) * 100.0 / kRate;
        if (first == 0) f.firstWindow = bytes / (kWindowMs / 1000.0);
        f.slidingWorst = std::max(f.slidingWorst, deviation);
        if (first % binsPerWindow == 0) f.windowWorst = std::max(f.windowWorst, deviation);
    }
    for (std::size_t b = 10; b + 10 <= h.bins.size(); ++b) {
        std::uint64_t bytes = 0;
        for (std::size_t k = b; k < b + 10; ++k)
            bytes += h.bins[k];
        f.secondMax = std::max(f.secondMax, static_cast<double>(bytes));
    }
    return f;
}

void report(benchmark::State& state, const Figures& f, std::uint64_t got)
{
    state.counters["MiB_per_s_first_10s"] = f.firstWindow / (1024.0 * 1024.0);
    state.counters["MiB_per_s_to_last_byte"] = f.toLastByte / (1024.0 * 1024.0);
    state.counters["worst_10s_window_dev_pct"] = f.windowWorst;
    state.counters["worst_sliding_10s_dev_pct"] = f.slidingWorst;
    state.counters["fullest_1s_MiB"] = f.secondMax / (1024.0 * 1024.0);
    state.counters["goal_met"] = (got == kTotal && f.windowWorst <= 5.0) ? 1 : 0;
}

void BM_ThrottledSocketSend(benchmark::State& state)
{
    for (auto _ : state) {
        TWSocket listener;
        TWSocket served;
        TWSocket client;
        Histogram h;
        std::vector<char> buffer(256 * 1024);
        served.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
            const int n = s->Receive(buffer.data(), static_cast<int>(buffer.size()));
            if (n > 0) h.add(static_cast<std::uint64_t>(n));
        };
        listener.OnSessionAvailable = [&](TCustomWSocket* l, std::uint16_t) { served.Dup(l->Accept()); };
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.Listen();

        std::vector<char> block(kSendBlock, 'x');
        std::uint64_t queued = 0;
        auto feed = [&](TCustomWSocket* s, std::uint16_t) {
            while (queued < kTotal && s->BufferedByteCount() < kSendBlock * 2 &&
                   s->State() == TSocketState::wsConnected) {
                const int n = static_cast<int>(std::min<std::uint64_t>(kSendBlock, kTotal - queued));
                s->Send(block.data(), n);
                queued += static_cast<std::uint64_t>(n);
            }
        };
        client.OnSessionConnected = [&](TCustomWSocket* s, std::uint16_t e) {
            h.start = NetGetTickCount();
            feed(s, e);
        };
        client.OnDataSent = feed;
        client.SetSamplingInterval(1000);
        client.SetRateLimit(static_cast<std::uint32_t>(kRate));
        client.SetAddr("127.0.0.1");
        client.SetPort(listener.GetLocalPort());
        client.Connect();
        const std::uint32_t began = NetGetTickCount();
        while (h.total < kTotal && NetDiffTicks(began, NetGetTickCount()) < 60000) {
            netloop::waitForInput(20);
            netloop::pumpAll();
        }
        state.SetIterationTime(NetDiffTicks(h.start, h.lastTick) / 1000.0);
        report(state, evaluate(h), h.total);
    }
}
BENCHMARK(BM_ThrottledSocketSend)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_HttpClientBandwidthControl(benchmark::State& state)
{
    for (auto _ : state) {
        test::TempDir dir;
        std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kTotal) + "\r\n\r\n";
        reply.append(kTotal, 'y');
        dir.write("reply0.bin", reply);
        dir.write("reply0.mode", "close");
        test::ScriptedServer server(test::kCannedHttpScript, {dir.path().string()});
        if (!server.ok()) {
            state.SkipWithError("canned server did not start");
            return;
        }
        THttpCli cli;
        TMemoryStream body;
        Histogram h;
        bool done = false;
        cli.ReceiveStream = &body;
        cli.URL = "http://127.0.0.1:" + server.portText() + "/big";
        cli.BandwidthSampling = 1000;
        cli.BandwidthLimit = static_cast<int>(kRate); // per 1000 ms
        cli.SetOptions(cli.Options() | httpoBandwidthControl);
        cli.Timeout = 60;
        cli.OnSessionConnected = [&](THttpCli*) { h.start = NetGetTickCount(); };
        cli.OnDocData = [&](THttpCli*, const void*, std::size_t n) { h.add(n); };
        cli.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t) { done = true; };
        cli.GetASync();
        const std::uint32_t began = NetGetTickCount();
        while (!done && NetDiffTicks(began, NetGetTickCount()) < 60000) {
            netloop::waitForInput(20);
            netloop::pumpAll();
        }
        state.SetIterationTime(NetDiffTicks(h.start, h.lastTick) / 1000.0);
        report(state, evaluate(h), h.total);
    }
}
BENCHMARK(BM_HttpClientBandwidthControl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

SV_BENCHMARK_MAIN()
