// Line mode over loopback: a peer sends N short lines ("line <n>\r\n", about 12 bytes each) in one
// block, and the line socket hands them out one by one to a handler that reads each with
// Receive, both ends on one thread and loop. Reports the time from the send to the last line,
// lines a second, and the bytes the line buffer moved (at most the bytes received).
#include "internet/socket/wsocket.h"

#include "machine_kind.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <string>

namespace {

using namespace sv;
using Clock = std::chrono::steady_clock;

class LineClient : public TWSocket
{
public:
    using TCustomLineWSocket::LineBytesMoved;
};

void BM_LineModeShortLines(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    std::uint64_t moved = 0;
    for (auto _ : state) {
        TWSocket listener;
        TWSocket peer;
        LineClient client;
        int count = 0;
        bool wrong = false;
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.OnSessionAvailable = [&](TCustomWSocket* l, std::uint16_t) { peer.Dup(l->Accept()); };
        listener.Listen();
        client.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
            char line[64];
            const int n = s->Receive(line, sizeof line);
            wrong = wrong || n <= 2 || line[n - 1] != '\n';
            ++count;
        };
        client.SetLineSplit(true);
        client.SetAddr("127.0.0.1");
        client.SetPort(listener.GetLocalPort());
        client.Connect();
        while (peer.State() != TSocketState::wsConnected || client.State() != TSocketState::wsConnected) {
            netloop::waitForInput(50);
            netloop::pumpAll();
        }
        const auto start = Clock::now();
        peer.SendStr(text);
        while (count < lines) {
            netloop::waitForInput(50);
            netloop::pumpAll();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (wrong) state.SkipWithError("a line came out cut");
        moved = client.LineBytesMoved();
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    state.counters["bytes_received"] = static_cast<double>(text.size());
    state.counters["bytes_moved"] = static_cast<double>(moved);
}

BENCHMARK(BM_LineModeShortLines)
    ->Arg(250000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

SV_BENCHMARK_MAIN()
