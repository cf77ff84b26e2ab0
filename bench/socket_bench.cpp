// Bulk transfer over loopback: 1 GiB through TWSocket-level send and receive (sender and
// receiver each on their own thread and loop), beside socat moving the same bytes between two
// processes in the same run. Reports both rates and ours / socat's.
#include "internet/socket/wsocket.h"

#include "support/openssl_server.h"
#include "support/tools.h"

#include "machine_kind.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared here so posix_spawnp can hand each child the current environment.
extern char** environ;

namespace {

using namespace sv;
using Clock = std::chrono::steady_clock;

// 1 << 30 is exactly 1 GiB, which is 4096 sends of kSendBlock. So the rate below divides 1.0 by
// the seconds taken.
constexpr std::uint64_t kTotalBytes = 1ULL << 30;
constexpr int kSendBlock = 256 * 1024;       // what the sender hands to Send at a time
// feed checks the buffered count before each Send and then adds up to 256 KiB. The queue can
// therefore reach just under 1 MiB + 256 KiB.
constexpr int kQueueHighWater = 1024 * 1024; // refill the chain below this
constexpr int kReceiveBuffer = 256 * 1024;

// Seconds our sockets need for kTotalBytes; 0 on failure.
double transferWithTWSocket(int bufSize)
{
    // Stays 0 until the receiver thread has bound its listener. The main thread spins on it, so
    // Connect never runs before Listen.
    std::atomic<int> port{0};
    std::atomic<std::uint64_t> received{0};
    std::thread receiver([&] {
        TWSocket listener;
        TWSocket served;
        bool finished = false;
        std::vector<char> buffer(kReceiveBuffer);
        std::uint64_t got = 0;
        // Each readiness event takes at most one 256 KiB buffer. got is touched only on this
        // thread and is published through received after the loop ends.
        served.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
            const int n = s->Receive(buffer.data(), static_cast<int>(buffer.size()));
            if (n > 0) got += static_cast<std::uint64_t>(n);
        };
        served.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) { finished = true; };
        // served takes over the accepted connection. Only one transfer connection is served, and
        // its close ends this thread's loop.
        listener.OnSessionAvailable = [&](TCustomWSocket* l, std::uint16_t) { served.Dup(l->Accept()); };
        listener.SetAddr("127.0.0.1");
        // Port "0" lets the system choose a free port, which is read back through GetLocalPort.
        listener.SetPort("0");
        listener.Listen();
        port = std::stoi(listener.GetLocalPort());
        while (!finished) {
            netloop::waitForInput(100);
            netloop::pumpAll();
        }
        received = got;
    });
    while (port == 0)
        std::this_thread::yield();

    // Timing starts before Connect and stops after join. Setup and the receiver's final reads are
    // both counted.
    const auto start = Clock::now();
    TWSocket client;
    client.SetBufSize(bufSize);
    std::vector<char> block(kSendBlock, 'x');
    std::uint64_t queued = 0;
    bool closed = false;
    // Runs on connect and on every data-sent event, topping the queue up to the high-water mark.
    // Close is issued once, only after everything queued has gone out, because later events call
    // feed again.
    auto feed = [&](TCustomWSocket* s, std::uint16_t) {
        while (queued < kTotalBytes && s->BufferedByteCount() < kQueueHighWater &&
               s->State() == TSocketState::wsConnected) {
            // Since kTotalBytes divides evenly into 256 KiB blocks, n is always kSendBlock here.
            const int n = static_cast<int>(std::min<std::uint64_t>(kSendBlock, kTotalBytes - queued));
            s->Send(block.data(), n);
            queued += static_cast<std::uint64_t>(n);
        }
        if (queued >= kTotalBytes && s->AllDataSent() && !closed) {
            closed = true;
            s->Close();
        }
    };
    client.OnSessionConnected = feed;
    client.OnDataSent = feed;
    client.SetAddr("127.0.0.1");
    client.SetPort(std::to_string(port.load()));
    client.Connect();
    while (!closed) {
        netloop::waitForInput(100);
        netloop::pumpAll();
    }
    receiver.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A short count gives 0, and the caller then skips the result with an error.
    return received == kTotalBytes ? seconds : 0.0;
}

pid_t spawn(const std::vector<std::string>& argv)
{
    // The pointers come from argv's strings, which outlive the posix_spawnp call. The trailing
    // nullptr ends the list.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // The p variant searches PATH for args[0]. This returns as soon as the child starts, without
    // waiting for it.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

bool portOpen(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A successful connect means the listener is up. The probe itself is one of the two accepts.
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(s);
    return ok;
}

// Seconds socat needs for the same bytes, /dev/zero to /dev/null through 127.0.0.1; 0 on failure.
double transferWithSocat()
{
    if (!test::haveTool("socat")) return 0.0;
    const int port = std::stoi(test::freeLoopbackPort());
    // The receiver accepts twice: once for the readiness probe, once for the transfer.
    const pid_t rx =
        spawn({"socat", "-u", "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
               "OPEN:/dev/null"});
    if (rx <= 0) return 0.0;
    // Waits at most 200 × 10 ms, about 2 s. The transfer is attempted either way.
    for (int i = 0; i < 200 && !portOpen(port); ++i)
        usleep(10000);
    // Measured around the whole runTool call.
    const auto start = Clock::now();
    const auto r = test::runTool({"socat", "-u", "OPEN:/dev/zero,readbytes=" + std::to_string(kTotalBytes),
                                  "TCP4:127.0.0.1:" + std::to_string(port)});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    kill(rx, SIGTERM); // our own receiver process, started above
    // Reaps the killed receiver so no zombie process is left behind.
    waitpid(rx, nullptr, 0);
    return r.ok() ? seconds : 0.0;
}

void BM_LoopbackBulk1GiB(benchmark::State& state)
{
    const int bufSize = static_cast<int>(state.range(0));
    double ours = 0, theirs = 0;
    // Iterations(1) makes this run once. Only our time is reported as the iteration time; socat's
    // feeds the counters alone.
    for (auto _ : state) {
        ours = transferWithTWSocket(bufSize);
        theirs = transferWithSocat();
        state.SetIterationTime(ours);
    }
    if (ours <= 0) {
        state.SkipWithError("TWSocket transfer failed");
        return;
    }
    // gib is 1.0, so the rate is 1 / seconds. For example, socat at 0.5 s and ours at 0.4 s give a
    // ratio of 1.25.
    const double gib = static_cast<double>(kTotalBytes) / (1 << 30);
    state.counters["TWSocket_GiBps"] = gib / ours;
    if (theirs > 0) {
        state.counters["socat_GiBps"] = gib / theirs;
        state.counters["ratio"] = theirs / ours; // >1: we are faster
        std::printf("BufSize %d: TWSocket %.2f s, socat %.2f s, ratio %.2f\n", bufSize, ours, theirs,
                    theirs / ours);
    }
}

// Each Arg is the client's SetBufSize value and runs as a separate benchmark, reported in
// milliseconds.
BENCHMARK(BM_LoopbackBulk1GiB)
    ->Arg(1460)
    ->Arg(16384)
    ->Arg(65536)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

SV_BENCHMARK_MAIN()
