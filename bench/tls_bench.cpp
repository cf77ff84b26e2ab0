// Bulk transfer over TLS 1.3 on loopback: 1 GiB from our TLS client to our TLS server (each on
// its own thread and loop), beside `openssl s_client` feeding `openssl s_server` the same number
// of bytes in the same run. Reports both rates and ours / openssl's (goal: at least 0.8).
#include "internet/tls/ssl_wsocket.h"

#include "support/openssl_server.h"
#include "support/temp_dir.h"
#include "support/tls_fixtures.h"
#include "support/tools.h"

#include "machine_kind.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace sv;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kTotalBytes = 1ULL << 30;
constexpr int kSendBlock = 256 * 1024;
constexpr int kQueueHighWater = 1024 * 1024;
constexpr int kReceiveBuffer = 256 * 1024;

void tls13Only(TSslContext& ctx)
{
    ctx.SslMinVersion = TSslVerMethod::sslVerTLS1_3;
    ctx.SslMaxVersion = TSslVerMethod::sslVerTLS1_3;
}

// Seconds our TLS sockets need for kTotalBytes; 0 on failure.
double transferWithOurTls(const test::TlsFixtures& fx, std::string& cipher)
{
    std::atomic<int> port{0};
    std::atomic<std::uint64_t> received{0};
    std::thread receiver([&] {
        TSslContext ctx;
        ctx.SetSslCertFile(fx.serverCert.string());
        ctx.SetSslPrivKeyFile(fx.serverKey.string());
        ctx.SetSslVerifyPeer(false);
        tls13Only(ctx);
        TWSocket listener;
        TSslWSocket served;
        served.SslContext = &ctx;
        served.SslEnable = true;
        served.SslMode = TSslMode::sslModeServer;
        bool finished = false;
        std::vector<char> buffer(kReceiveBuffer);
        std::uint64_t got = 0;
        served.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) {
            int n;
            while ((n = s->Receive(buffer.data(), static_cast<int>(buffer.size()))) > 0)
                got += static_cast<std::uint64_t>(n);
            if (got >= kTotalBytes) finished = true;
        };
        served.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) { finished = true; };
        listener.OnSessionAvailable = [&](TCustomWSocket* l, std::uint16_t) { served.Dup(l->Accept()); };
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.Listen();
        port = std::stoi(listener.GetLocalPort());
        while (!finished) {
            netloop::waitForInput(100);
            netloop::pumpAll();
        }
        received = got;
        served.Close();
    });
    while (port == 0)
        std::this_thread::yield();

    TSslContext ctx;
    ctx.SetSslCAFile(fx.caCert.string());
    tls13Only(ctx);
    TSslWSocket client;
    client.SslContext = &ctx;
    client.SslEnable = true;
    client.SslSniHost = "localhost";
    std::vector<char> block(kSendBlock, 'x');
    std::uint64_t queued = 0;
    bool done = false;
    auto feed = [&](TCustomWSocket* s) {
        // Data sent during the handshake would only pile up in the session's queue.
        if (client.SslSessionState() != TSslSessionState::sstEstablished) return;
        while (queued < kTotalBytes && s->BufferedByteCount() < kQueueHighWater &&
               s->State() == TSocketState::wsConnected) {
            const int n = static_cast<int>(std::min<std::uint64_t>(kSendBlock, kTotalBytes - queued));
            if (s->Send(block.data(), n) <= 0) {
                done = true;
                return;
            }
            queued += static_cast<std::uint64_t>(n);
        }
    };
    client.OnSslHandshakeDone = [&](TSslWSocket* s, std::uint16_t err, TX509Base*, bool&) {
        if (err != 0) {
            done = true;
            return;
        }
        cipher = s->SslVersion() + " " + s->SslCipher();
        feed(s);
    };
    client.OnDataSent = [&](TCustomWSocket* s, std::uint16_t) { feed(s); };
    client.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) { done = true; };
    client.SetAddr("127.0.0.1");
    client.SetPort(std::to_string(port.load()));
    const auto start = Clock::now();
    client.Connect();
    while (!done && received.load() == 0) {
        netloop::waitForInput(100);
        netloop::pumpAll();
        if (queued >= kTotalBytes && client.AllDataSent()) break;
    }
    receiver.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    client.Close();
    return received == kTotalBytes ? seconds : 0.0;
}

// Starts argv with standard input from inFile, or from inFd when inFile is null, and standard
// output to outFd (or /dev/null when < 0); standard error is dropped.
pid_t spawn(const std::vector<std::string>& argv, const char* inFile, int outFd, int inFd = -1)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inFile)
        posix_spawn_file_actions_addopen(&actions, 0, inFile, O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Seconds s_client needs to bring kTotalBytes of zeros to s_server (counted from s_server's
// output); 0 on failure.
double transferWithOpenSsl(const test::TlsFixtures& fx)
{
    const int port = std::stoi(test::freeLoopbackPort());
    int out[2], in[2];
    if (pipe(out) != 0) return 0.0;
    // s_server ends at the end of its input: it gets a pipe that stays open until the end.
    if (pipe(in) != 0) {
        close(out[0]);
        close(out[1]);
        return 0.0;
    }
    const pid_t server = spawn({"openssl", "s_server", "-quiet", "-tls1_3", "-naccept", "1", "-accept",
                                "127.0.0.1:" + std::to_string(port), "-cert", fx.serverCert.string(), "-key",
                                fx.serverKey.string()},
                               nullptr, out[1], in[0]);
    close(out[1]);
    close(in[0]);
    if (server <= 0) {
        close(out[0]);
        close(in[1]);
        return 0.0;
    }
    // A probe connection would use up the single accept: give the server time to listen instead.
    usleep(500000);
    const auto start = Clock::now();
    const pid_t client = spawn({"openssl", "s_client", "-quiet", "-tls1_3", "-connect",
                                "127.0.0.1:" + std::to_string(port), "-CAfile", fx.caCert.string()},
                               "/dev/zero", -1);
    std::vector<char> buf(1 << 20);
    std::uint64_t got = 0;
    while (got < kTotalBytes) {
        const ssize_t n = read(out[0], buf.data(), buf.size());
        if (n <= 0) break;
        got += static_cast<std::uint64_t>(n);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Both processes were started above; end them by their ids.
    if (client > 0) {
        kill(client, SIGTERM);
        waitpid(client, nullptr, 0);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    close(out[0]);
    close(in[1]);
    return got >= kTotalBytes ? seconds : 0.0;
}

void BM_Tls13Bulk1GiB(benchmark::State& state)
{
    if (!test::haveTool("openssl")) {
        state.SkipWithError("openssl not installed");
        return;
    }
    test::TempDir dir;
    const test::TlsFixtures fx = test::makeTlsFixtures(dir.path());
    if (!fx.ok) {
        state.SkipWithError("fixtures failed");
        return;
    }
    double ours = 0, theirs = 0;
    std::string cipher;
    for (auto _ : state) {
        ours = transferWithOurTls(fx, cipher);
        theirs = transferWithOpenSsl(fx);
        state.SetIterationTime(ours > 0 ? ours : 1.0);
    }
    if (ours <= 0) {
        state.SkipWithError("our TLS transfer failed");
        return;
    }
    const double gib = static_cast<double>(kTotalBytes) / (1 << 30);
    state.counters["ours_GiBps"] = gib / ours;
    if (theirs > 0) {
        state.counters["openssl_GiBps"] = gib / theirs;
        state.counters["ratio"] = theirs / ours; // >= 0.8 is the goal; > 1: we are faster
        std::printf("%s: ours %.2f s, openssl s_client/s_server %.2f s, ratio %.2f\n", cipher.c_str(), ours,
                    theirs, theirs / ours);
    }
}

BENCHMARK(BM_Tls13Bulk1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

SV_BENCHMARK_MAIN()
