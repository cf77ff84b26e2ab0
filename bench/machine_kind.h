// What kind of machine a benchmark runs on, printed at its start so that its figures can be
// read against it.
#pragma once

#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace sv::bench {

inline double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The load average of the last minute, printed beside figures taken on a shared machine.
inline double loadAverage()
{
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

// What this machine charges for a fresh mapping of a file beside a read into a buffer reused
// from file to file, 300 opens each way, alternating in rounds so that both meet the same load.
// The file's pages are in the page cache either way; what differs is the price of a page
// fault, low on bare metal and high on a virtual machine where every first touch of a mapped
// page traps to the hypervisor.
inline void printMappingCost(const std::string& path)
{
    constexpr size_t kSpan = 1300 * 1000; // about what opening a VBR file walks over
    constexpr size_t kStride = 440;       // about one frame header in each frame
    constexpr int kRounds = 6;
    constexpr int kOpensPerRound = 50;
    std::error_code ec;
    const auto size = static_cast<size_t>(std::filesystem::file_size(path, ec));
    if (ec || size == 0) {
        std::printf("Mapping against reading: cannot read %s\n", path.c_str());
        return;
    }
    const size_t span = std::min(kSpan, size);
    std::vector<uint8_t> buffer(span);
    unsigned sum = 0;
    auto touch = [&](const uint8_t* bytes) {
        for (size_t i = 0; i < span; i += kStride)
            sum += bytes[i];
    };
    auto mapOnce = [&] {
        const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, f, 0);
        if (map != MAP_FAILED) {
            touch(static_cast<const uint8_t*>(map));
            ::munmap(map, size);
        }
        ::close(f);
    };
    auto readOnce = [&] {
        const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        size_t got = 0;
        while (got < span) {
            const ssize_t n = ::pread(f, buffer.data() + got, span - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        touch(buffer.data());
        ::close(f);
    };
    readOnce(); // the file into the page cache, the buffer into memory
    double seconds[2] = {};
    double cpuSeconds[2] = {};
    for (int round = 0; round < kRounds; ++round)
        for (int way = 0; way < 2; ++way) {
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = processCpuSeconds();
            for (int i = 0; i < kOpensPerRound; ++i)
                way == 0 ? mapOnce() : readOnce();
            cpuSeconds[way] += processCpuSeconds() - cpuStart;
            seconds[way] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    benchmark::DoNotOptimize(sum);
    const double perOpen = 1e6 / (kRounds * kOpensPerRound);
    std::printf(
        "Mapping against reading on this machine (%s, every %zuth byte of the first %.1f MB, %d opens "
        "each way): a fresh mapping %.0f us per open (CPU %.0f), a read into a reused buffer %.0f us "
        "(CPU %.0f): the mapping takes %.1fx the read's time\n",
        std::filesystem::path(path).filename().c_str(), kStride, static_cast<double>(span) / 1e6,
        kRounds * kOpensPerRound, seconds[0] * perOpen, cpuSeconds[0] * perOpen, seconds[1] * perOpen,
        cpuSeconds[1] * perOpen, seconds[1] > 0 ? seconds[0] / seconds[1] : 0.0);
    std::fflush(stdout);
}

// printMappingCost on a file of 3 MB made for it in a temporary folder, for a benchmark that
// has no file of that size of its own.
inline void printMachineKind()
{
    test::TempDir dir;
    const std::filesystem::path file = dir.path() / "machine_kind.bin";
    {
        std::ofstream out(file, std::ios::binary);
        const std::string block(1 << 20, '\x5a');
        for (int i = 0; i < 3; ++i)
            out << block;
    }
    printMappingCost(file.string());
}

// The machine's line and the load average, as every benchmark starts.
inline void printMachineAndLoad()
{
    printMachineKind();
    std::printf("load average at the start: %.2f\n", loadAverage());
    std::fflush(stdout);
}

} // namespace sv::bench

// BENCHMARK_MAIN, starting with the machine's line and the load average.
#define SV_BENCHMARK_MAIN()                                                                                  \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        sv::bench::printMachineAndLoad();                                                                    \
        benchmark::Initialize(&argc, argv);                                                                  \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                                    \
        benchmark::RunSpecifiedBenchmarks();                                                                 \
        benchmark::Shutdown();                                                                               \
        return 0;                                                                                            \
    }
