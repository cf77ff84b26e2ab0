// Opening MP3s whose ID3v2 tag holds compressed frames, through the audio file as every scan,
// load and tool opens a song, each open in a process of its own so that its peak memory is its
// own: a file whose frame claims 128 MiB (version 2.4) or 256 MiB (version 2.3), and whose
// zlib stream truly gives it (a stream of one repeated byte: some 1,000 bytes per byte); a
// 4 MB file of 30 such frames; a file whose compressed frames are honest (a title and a
// comment of 120 KB, both read). Beside them the same MP3 without a tag. Each line gives the
// wall time of the open and the child's peak resident memory, and how much more that is than
// the plain file's.
//
// A child is stopped at 3 GiB of address space and after 120 s, so that a reader that trusts
// the claims cannot take the machine: such a run is reported as stopped.
#include "audio/audio_file_facade.h"
#include "audio/tags/tag_bytes.h"
#include "support/tools.h"

#include "machine_kind.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

constexpr rlim_t kChildAddressSpace = rlim_t{3} << 30;
constexpr unsigned kChildSeconds = 120;

std::string Deflated(std::string_view data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), Z_BEST_COMPRESSION);
    out.resize(size);
    return out;
}

// A compressed text frame: its Latin-1 text deflated, the size it inflates to in front.
std::string CompressedFrame(int version, std::string_view id, std::string_view text)
{
    const std::string data = std::string(1, '\0') + std::string(text);
    const std::string deflated = Deflated(data);
    std::string frame(id);
    std::string size;
    if (version == 4) {
        sv::AppendSyncsafe(size, static_cast<std::uint32_t>(data.size()));
        sv::AppendSyncsafe(frame, static_cast<std::uint32_t>(size.size() + deflated.size()));
        frame += std::string("\0\x09", 2); // compressed, with its data length
    } else {
        sv::AppendBigEndian(size, static_cast<std::uint32_t>(data.size()), 4);
        sv::AppendBigEndian(frame, static_cast<std::uint32_t>(size.size() + deflated.size()), 4);
        frame += std::string("\0\x80", 2); // compressed
    }
    return frame + size + deflated;
}

std::string Tag(int version, const std::string& frames)
{
    std::string tag = "ID3";
    tag.push_back(static_cast<char>(version));
    tag += std::string(2, '\0');
    sv::AppendSyncsafe(tag, static_cast<std::uint32_t>(frames.size()));
    return tag + frames;
}

struct Files
{
    sv::test::TempDir dir;
    fs::path plain, claims128v24, claims256v23, thirtyFrames, honest;
};

Files& TheFiles()
{
    static Files* files = [] {
        auto* f = new Files;
        f->plain = f->dir / "plain.mp3";
        if (!sv::test::makeMp3(f->plain, {}, 3.0)) {
            std::fprintf(stderr, "lame could not make the MP3\n");
            std::exit(1);
        }
        const std::string audio = sv::test::readFile(f->plain);
        const std::string bomb128 = CompressedFrame(4, "TIT2", std::string(128u << 20, 'x'));
        const std::string bomb256 = CompressedFrame(3, "TIT2", std::string(256u << 20, 'x'));
        const std::string bomb128v23 = CompressedFrame(3, "TIT2", std::string(128u << 20, 'x'));
        f->claims128v24 = f->dir.write("claims128v24.mp3", Tag(4, bomb128) + audio);
        f->claims256v23 = f->dir.write("claims256v23.mp3", Tag(3, bomb256) + audio);
        std::string thirty;
        for (int i = 0; i < 30; ++i)
            thirty += bomb128v23;
        f->thirtyFrames = f->dir.write("thirty.mp3", Tag(3, thirty) + audio);
        std::string letters(120 * 1024, 'a');
        std::uint32_t x = 777;
        for (auto& c : letters) {
            x = x * 1103515245 + 12345;
            c = static_cast<char>('a' + (x >> 16) % 26);
        }
        std::string comment = CompressedFrame(3, "COMM", std::string("eng\0", 4) + letters);
        f->honest = f->dir.write("honest.mp3",
                                 Tag(3, CompressedFrame(3, "TIT2", "An honest title") + comment) + audio);
        for (const fs::path& p : {f->plain, f->claims128v24, f->claims256v23, f->thirtyFrames, f->honest})
            std::printf("%-18s %9.1f KB\n", p.filename().c_str(),
                        static_cast<double>(fs::file_size(p)) / 1024);
        std::fflush(stdout);
        return f;
    }();
    return *files;
}

struct ChildRun
{
    double seconds = 0;
    double peakMb = 0;
    std::string outcome; // empty: opened
};

// Opens the file through the audio file in a child process and reads its title.
ChildRun OpenInAChild(const fs::path& path)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit space{kChildAddressSpace, kChildAddressSpace};
        ::setrlimit(RLIMIT_AS, &space);
        ::alarm(kChildSeconds);
        try {
            sv::TAudioFile file;
            file.SetFileName(path.u16string());
            if (!file.Open()) ::_exit(1);
            benchmark::DoNotOptimize(file.Decoder()->Tags().GetValue(u"TITLE").size());
            file.Close();
        } catch (const std::bad_alloc&) {
            ::_exit(2);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) {
        run.outcome = "could not run";
        return run;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024; // kilobytes on Linux
    if (WIFSIGNALED(status))
        run.outcome = WTERMSIG(status) == SIGALRM ? "stopped after 120 s" : "killed by a signal";
    else if (WEXITSTATUS(status) == 2)
        run.outcome = "stopped at 3 GiB";
    else if (WEXITSTATUS(status) != 0)
        run.outcome = "not opened";
    return run;
}

double PlainPeakMb()
{
    static const double peak = [] {
        double least = 1e9;
        for (int i = 0; i < 3; ++i)
            least = std::min(least, OpenInAChild(TheFiles().plain).peakMb);
        return least;
    }();
    return peak;
}

void Open(benchmark::State& state, fs::path Files::*which)
{
    const fs::path path = TheFiles().*which;
    const double plain = PlainPeakMb();
    ChildRun last;
    for (auto _ : state) {
        // A run that was stopped is not tried again: it would only be stopped again.
        if (last.outcome.empty()) last = OpenInAChild(path);
        state.SetIterationTime(last.seconds);
    }
    state.counters["peak_MB"] = last.peakMb;
    state.counters["more_than_plain_MB"] = last.peakMb - plain;
    state.SetLabel(last.outcome.empty() ? "opened" : last.outcome);
}

BENCHMARK_CAPTURE(Open, Plain, &Files::plain)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Open, Claims128MiB_v24, &Files::claims128v24)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Open, Claims256MiB_v23, &Files::claims256v23)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Open, ThirtyFramesClaiming128MiB_4MB, &Files::thirtyFrames)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Open, HonestCompressedFrames, &Files::honest)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

SV_BENCHMARK_MAIN()
