// Preloaded into the real program by program_bench --stalls: records where the program's main
// (GUI) thread stays away from its event loop.
//
// The event loop waits in poll() or ppoll(); this library stands in front of both, so each call
// by the main thread marks the loop turning. A watcher thread looks every 3 ms: once the main
// thread has been out of poll for 20 ms, it signals that thread every few milliseconds and the
// handler keeps its stack. When the stall ends and lasted 40 ms or more, the watcher writes it:
// when it began (CLOCK_MONOTONIC), how long it lasted, how much of it the thread spent on a CPU
// and waiting for one (/proc/self/task/<tid>/schedstat), its page faults, and the stacks, as
// "<module>+0x<offset>" frames for addr2line.
//
// Active only when SV_STALL_PROBE names a file prefix; the report goes to "<prefix>.<pid>".
#include <dlfcn.h>
#include <execinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr long long kSampleAfterNs = 20'000'000; // out of poll this long: start taking stacks
constexpr long long kReportNs = 40'000'000;      // stalls written to the report
constexpr int kFrames = 48;
constexpr int kSamples = 8192;

struct Sample
{
    long long at;
    int depth;
    void* frames[kFrames];
};

Sample samples[kSamples];
std::atomic<int> sampleCount{0};
std::atomic<bool> active{false};
std::atomic<bool> inPoll{true}; // start-up is not looked at until the first turn of the loop
std::atomic<long long> lastMark{0};
pid_t mainTid = 0;
pthread_t mainThread;
int sampleSignal = 0;

long long nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

void takeSample(int)
{
    const int savedErrno = errno;
    const int i = sampleCount.load();
    if (i < kSamples) {
        samples[i].at = nowNs();
        samples[i].depth = backtrace(samples[i].frames, kFrames);
        sampleCount.store(i + 1);
    }
    errno = savedErrno;
}

struct ThreadStat
{
    long long at = 0;
    long long cpuNs = 0;
    long long waitNs = 0;
    long long faults = 0;
};

ThreadStat readStat()
{
    ThreadStat stat;
    stat.at = nowNs();
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", mainTid);
    if (FILE* f = std::fopen(path, "r")) {
        if (std::fscanf(f, "%lld %lld", &stat.cpuNs, &stat.waitNs) != 2) stat.cpuNs = stat.waitNs = 0;
        std::fclose(f);
    }
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", mainTid);
    if (FILE* f = std::fopen(path, "r")) {
        char text[1024];
        const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
        text[n] = 0;
        std::fclose(f);
        // After the name's ")": state ppid pgrp session tty_nr tpgid flags minflt.
        if (const char* p = std::strrchr(text, ')'))
            if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %lld", &stat.faults) != 1) stat.faults = 0;
    }
    return stat;
}

void writeStall(FILE* report, long long from, long long to, const ThreadStat& before, const ThreadStat& after,
                int firstSample)
{
    std::fprintf(report, "stall %lld %lld cpu %lld wait %lld faults %lld\n", from / 1'000'000,
                 (to - from) / 1'000'000, (after.cpuNs - before.cpuNs) / 1'000'000,
                 (after.waitNs - before.waitNs) / 1'000'000, after.faults - before.faults);
    const int last = sampleCount.load();
    for (int i = firstSample; i < last; ++i) {
        std::fprintf(report, "  sample %lld", (samples[i].at - from) / 1'000'000);
        // The first two frames are the handler and the signal's return trampoline.
        for (int f = 2; f < samples[i].depth; ++f) {
            Dl_info info{};
            if (dladdr(samples[i].frames[f], &info) != 0 && info.dli_fname != nullptr)
                // One byte back: the return address points past the call.
                std::fprintf(report, " %s+0x%lx", info.dli_fname,
                             static_cast<unsigned long>(static_cast<char*>(samples[i].frames[f]) -
                                                        static_cast<char*>(info.dli_fbase) - 1));
        }
        std::fprintf(report, "\n");
    }
    std::fflush(report);
}

void watch(std::string file)
{
    FILE* report = std::fopen(file.c_str(), "w");
    if (report == nullptr) return;
    // A reading before each stall began: the last one taken while the thread was not stalled.
    constexpr int kHistory = 32;
    ThreadStat history[kHistory];
    unsigned next = 0;
    bool stalled = false;
    long long from = 0;
    ThreadStat before;
    int firstSample = 0;
    for (;;) {
        usleep(3000);
        const long long now = nowNs();
        const long long mark = lastMark.load();
        const bool away = !inPoll.load() && now - mark > kSampleAfterNs;
        if (!stalled && !away) {
            history[next++ % kHistory] = readStat();
            continue;
        }
        if (!stalled) {
            stalled = true;
            from = mark;
            before = ThreadStat{};
            for (const ThreadStat& s : history)
                if (s.at != 0 && s.at <= from && s.at > before.at) before = s;
            firstSample = sampleCount.load();
        }
        if (away) {
            pthread_kill(mainThread, sampleSignal);
            usleep(4000);
            continue;
        }
        stalled = false;
        const long long to = lastMark.load();
        if (to - from >= kReportNs && before.at != 0) writeStall(report, from, to, before, readStat(), firstSample);
    }
}

void mark(bool entering)
{
    if (!active.load(std::memory_order_relaxed)) return;
    const int savedErrno = errno;
    if (static_cast<pid_t>(syscall(SYS_gettid)) == mainTid) {
        inPoll.store(entering);
        lastMark.store(nowNs());
    }
    errno = savedErrno;
}

__attribute__((constructor)) void start()
{
    const char* prefix = std::getenv("SV_STALL_PROBE");
    if (prefix == nullptr || *prefix == 0) return;
    mainTid = static_cast<pid_t>(syscall(SYS_gettid));
    mainThread = pthread_self();
    sampleSignal = SIGRTMIN + 7;
    void* warm[4];
    backtrace(warm, 4); // loads the unwinder now, not inside the signal handler
    struct sigaction action{};
    action.sa_handler = takeSample;
    action.sa_flags = SA_RESTART;
    sigaction(sampleSignal, &action, nullptr);
    lastMark.store(nowNs());
    std::thread(watch, std::string(prefix) + "." + std::to_string(getpid())).detach();
    active.store(true);
}

} // namespace

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    using Poll = int (*)(struct pollfd*, nfds_t, int);
    static const auto real = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    mark(true);
    const int result = real(fds, count, timeout);
    mark(false);
    return result;
}

extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask)
{
    using Ppoll = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
    static const auto real = reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"));
    mark(true);
    const int result = real(fds, count, timeout, mask);
    mark(false);
    return result;
}
