// Decoding speed of the MPEG layer decoders: seconds of audio decoded per second of wall
// time through the MPEG file class, beside ffmpeg decoding the same files to a null output
// and mpg123 (when installed) decoding them without output, in the same run: once with its
// default decoder (the vector code it picks for the processor) and once with its generic C one. The peers'
// figures are also given less the time they take to start and decode a 0.2-second file (their start-up cost),
// which the table calls "net". On a loaded machine the wall times swing widely, so a second table compares
// CPU time: the least of the runs, ours against the peer's less its start-up.
//
//   mpeg_decode_bench [--seconds=N] [--corpus=DIR] [--dump=DIR] [--narrow] [benchmark flags]
//
// --seconds: audio per file (default 60). --corpus: keep the generated files in DIR and reuse
// them on the next run. --dump: write our decoded PCM of each file to DIR/<name>.pcm, so that
// two builds can be compared sample by sample over the same corpus. --narrow: leave the
// 256-bit vector routines off, to see what they bring.
#include "machine_kind.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/mpeg/mpeg_file.h"
#include "audio/mpeg/polyphase_synth.h"
#include "components/core/string_conversions.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace {

struct Sample
{
    const char* name;
    std::string path;
};

enum Peer
{
    kFfmpeg,
    kMpg123,
    kMpg123Default,
    kPeers
};

double g_seconds = 60.0;
std::unique_ptr<sv::test::TempDir> g_dir;
std::filesystem::path g_corpus;
std::filesystem::path g_dump;
std::vector<Sample> g_samples;
bool g_haveMpg123 = false;
// audio seconds per wall second by [sample][0 ours, 1 + peer]
double g_speed[8][1 + kPeers] = {};
double g_startup[kPeers] = {}; // seconds a peer takes for a near-empty file
double g_peerWall[8][kPeers] = {};
// least CPU seconds of one decode by [sample][0 ours, 1 + peer], and a peer's start-up
double g_cpu[8][1 + kPeers] = {};
double g_startupCpu[kPeers] = {};

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void keepLeast(double& least, double value)
{
    if (least <= 0.0 || value < least) least = value;
}

std::vector<std::string> peerCommand(Peer peer, const std::string& path)
{
    // One thread, as our decoder runs on one; mpg123 both with its generic C path and with the
    // hand-written vector code it chooses by default.
    if (peer == kFfmpeg) return {"ffmpeg", "-v", "error", "-threads", "1", "-i", path, "-f", "null", "-"};
    if (peer == kMpg123Default) return {"mpg123", "-q", "-t", path};
    return {"mpg123", "-q", "-t", "--cpu", "generic", path};
}

bool makeSamples()
{
    if (g_corpus.empty()) g_dir = std::make_unique<sv::test::TempDir>();
    const std::filesystem::path root = g_corpus.empty() ? g_dir->path() : g_corpus;
    std::filesystem::create_directories(root);
    struct Mp3Case
    {
        const char* name;
        std::vector<std::string> args;
        int rate;
    };
    const std::vector<Mp3Case> mp3s = {
        {"mp3_cbr128_joint_44k", {"-b", "128"}, 44100},
        {"mp3_vbrV2_44k", {"-V", "2"}, 44100},
        {"mp3_cbr320_stereo_48k", {"-b", "320", "-m", "s"}, 48000},
        {"mp3_mpeg2_64k_22k", {"-b", "64"}, 22050},
    };
    for (const auto& s : mp3s) {
        const auto path = root / (std::string(s.name) + ".mp3");
        if (!std::filesystem::exists(path) && !sv::test::makeMp3(path, s.args, g_seconds, s.rate, 2))
            return false;
        g_samples.push_back({s.name, path.string()});
    }
    const auto wav = root / "src.wav";
    const auto mp2 = root / "mp2_192k_44k.mp2";
    if (!std::filesystem::exists(mp2) &&
        (!sv::test::makeWav(wav, g_seconds, 44100, 2) ||
         !sv::test::runTool({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-c:a", "mp2", "-b:a", "192k",
                             mp2.string()})
              .ok()))
        return false;
    g_samples.push_back({"mp2_192k_44k", mp2.string()});
    const auto tiny = root / "tiny.mp3";
    if (!std::filesystem::exists(tiny) && !sv::test::makeMp3(tiny, {"-b", "128"}, 0.2, 44100, 2))
        return false;
    for (int peer = 0; peer < kPeers; ++peer) {
        if ((peer == kMpg123 || peer == kMpg123Default) && !g_haveMpg123) continue;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) {
            const double cpu = cpuSeconds(RUSAGE_CHILDREN);
            sv::test::runTool(peerCommand(static_cast<Peer>(peer), tiny.string()));
            keepLeast(g_startupCpu[peer], cpuSeconds(RUSAGE_CHILDREN) - cpu);
        }
        g_startup[peer] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 5.0;
    }
    return true;
}

// Our decoded PCM of a sample, for comparing builds.
void dumpPcm(const Sample& sample)
{
    sv::TMpegAudioFile file(sv::Utf8ToWideText(sample.path));
    std::vector<int16_t> pcm(32768);
    FILE* out = std::fopen((g_dump / (std::string(sample.name) + ".pcm")).c_str(), "wb");
    if (out == nullptr) return;
    for (;;) {
        int32_t bytes = static_cast<int32_t>(pcm.size() * 2);
        const bool more = file.Read(pcm.data(), bytes);
        std::fwrite(pcm.data(), 1, static_cast<size_t>(bytes), out);
        if (!more || bytes == 0) break;
    }
    std::fclose(out);
}

void BM_OurDecoder(benchmark::State& state)
{
    const Sample& sample = g_samples[static_cast<size_t>(state.range(0))];
    std::vector<int16_t> pcm(32768);
    double audio = 0.0;
    double wall = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = cpuSeconds(RUSAGE_THREAD);
        sv::TMpegAudioFile file(sv::Utf8ToWideText(sample.path));
        const double bytesPerSecond = file.GetSampleRate() * file.GetChannels() * 2.0;
        int64_t total = 0;
        for (;;) {
            int32_t bytes = static_cast<int32_t>(pcm.size() * 2);
            const bool more = file.Read(pcm.data(), bytes);
            total += bytes;
            if (!more || bytes == 0) break;
        }
        benchmark::DoNotOptimize(pcm.data());
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        keepLeast(g_cpu[state.range(0)][0], cpuSeconds(RUSAGE_THREAD) - cpu);
        audio += static_cast<double>(total) / bytesPerSecond;
    }
    state.SetLabel(sample.name);
    state.counters["audio_s_per_s"] = wall > 0 ? audio / wall : 0.0;
    g_speed[state.range(0)][0] = wall > 0 ? audio / wall : 0.0;
}

void BM_Peer(benchmark::State& state, Peer peer)
{
    const Sample& sample = g_samples[static_cast<size_t>(state.range(0))];
    double wall = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = cpuSeconds(RUSAGE_CHILDREN);
        const auto r = sv::test::runTool(peerCommand(peer, sample.path));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        keepLeast(g_cpu[state.range(0)][1 + peer], cpuSeconds(RUSAGE_CHILDREN) - cpu);
        if (!r.ok()) state.SkipWithError("the peer decoder failed");
        ++runs;
    }
    state.SetLabel(sample.name);
    const double speed = wall > 0 ? g_seconds * static_cast<double>(runs) / wall : 0.0;
    state.counters["audio_s_per_s"] = speed;
    g_speed[state.range(0)][1 + peer] = speed;
    g_peerWall[state.range(0)][peer] = runs ? wall / static_cast<double>(runs) : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    sv::bench::printMachineAndLoad();
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            g_seconds = std::stod(argv[i] + 10);
        else if (std::strncmp(argv[i], "--corpus=", 9) == 0)
            g_corpus = argv[i] + 9;
        else if (std::strncmp(argv[i], "--dump=", 7) == 0)
            g_dump = argv[i] + 7;
        else if (std::strcmp(argv[i], "--narrow") == 0)
            sv::SetMpegWideVectors(false);
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    g_haveMpg123 = sv::test::haveTool("mpg123");
    if (!sv::test::haveTool("lame") || !sv::test::haveTool("ffmpeg") || !sv::test::haveTool("sox") ||
        !makeSamples()) {
        std::fprintf(stderr, "mpeg_decode_bench needs lame, sox and ffmpeg\n");
        return 1;
    }
    if (!g_dump.empty()) {
        std::filesystem::create_directories(g_dump);
        for (const Sample& sample : g_samples)
            dumpPcm(sample);
    }
    for (size_t i = 0; i < g_samples.size(); ++i) {
        benchmark::RegisterBenchmark("OurDecoder", BM_OurDecoder)
            ->Arg(static_cast<int64_t>(i))
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("Ffmpeg", BM_Peer, kFfmpeg)
            ->Arg(static_cast<int64_t>(i))
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        if (g_haveMpg123) {
            benchmark::RegisterBenchmark("Mpg123Generic", BM_Peer, kMpg123)
                ->Arg(static_cast<int64_t>(i))
                ->Iterations(5)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark("Mpg123Default", BM_Peer, kMpg123Default)
                ->Arg(static_cast<int64_t>(i))
                ->Iterations(5)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    std::printf("our 256-bit vector routines: %s\n", sv::MpegWideVectors() ? "on" : "off");
    benchmark::RunSpecifiedBenchmarks();
    // "time ratio" is our decoding time over the peer's net time (lower is better).
    std::printf("\n%-24s %14s %12s %12s %12s %12s %12s %12s\n", "file", "ours audio-s/s", "ffmpeg net",
                "time ratio", "mpg123g net", "time ratio", "mpg123 net", "time ratio");
    for (size_t i = 0; i < g_samples.size(); ++i) {
        std::printf("%-24s %14.1f", g_samples[i].name, g_speed[i][0]);
        for (int peer = 0; peer < kPeers; ++peer) {
            const double net = g_peerWall[i][peer] - g_startup[peer];
            const double netSpeed = net > 0 ? g_seconds / net : 0.0;
            if (netSpeed > 0 && g_speed[i][0] > 0)
                std::printf(" %12.1f %12.2f", netSpeed, netSpeed / g_speed[i][0]);
            else
                std::printf(" %12s %12s", "-", "-");
        }
        std::printf("\n");
    }
    std::printf("start-up: ffmpeg %.1f ms, mpg123 generic %.1f ms, mpg123 default %.1f ms\n",
                g_startup[kFfmpeg] * 1000.0, g_startup[kMpg123] * 1000.0, g_startup[kMpg123Default] * 1000.0);
    std::printf("(mpg123g: its generic C decoder; mpg123: its default decoder)\n");
    std::printf("\n%-24s %12s %12s %12s %12s %12s %12s %12s\n", "CPU time", "ours ms", "ffmpeg net", "ratio",
                "mpg123g net", "ratio", "mpg123 net", "ratio");
    for (size_t i = 0; i < g_samples.size(); ++i) {
        std::printf("%-24s %12.1f", g_samples[i].name, g_cpu[i][0] * 1000.0);
        for (int peer = 0; peer < kPeers; ++peer) {
            const double net = g_cpu[i][1 + peer] - g_startupCpu[peer];
            if (net > 0 && g_cpu[i][0] > 0)
                std::printf(" %12.1f %12.2f", net * 1000.0, g_cpu[i][0] / net);
            else
                std::printf(" %12s %12s", "-", "-");
        }
        std::printf("\n");
    }
    std::printf("start-up CPU: ffmpeg %.1f ms, mpg123 generic %.1f ms, mpg123 default %.1f ms\n",
                g_startupCpu[kFfmpeg] * 1000.0, g_startupCpu[kMpg123] * 1000.0,
                g_startupCpu[kMpg123Default] * 1000.0);
    benchmark::Shutdown();
    return 0;
}
