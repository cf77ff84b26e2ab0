// Decoding speed of the MPEG layer decoders: seconds of audio decoded per second of wall
// time through the MPEG file class, beside ffmpeg decoding the same files to a null output
// in the same run. ffmpeg's figure is given twice: as measured, and less the time it takes to
// start and decode a 0.2-second file (its start-up cost), which the table calls "net".
//
//   mpeg_decode_bench [--seconds=N] [benchmark flags]     (default 60 s of audio per file)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/mpeg/mpeg_file.h"
#include "components/core/string_conversions.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace {

struct Sample
{
    const char* name;
    std::string path;
};

double g_seconds = 60.0;
std::unique_ptr<sv::test::TempDir> g_dir;
std::vector<Sample> g_samples;
// audio seconds per wall second by [sample][0 ours, 1 ffmpeg]
double g_speed[8][2] = {};
double g_startup = 0.0; // seconds ffmpeg takes for a near-empty file
double g_ffmpegWall[8] = {};

bool makeSamples()
{
    g_dir = std::make_unique<sv::test::TempDir>();
    const auto& root = g_dir->path();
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
        if (!sv::test::makeMp3(path, s.args, g_seconds, s.rate, 2)) return false;
        g_samples.push_back({s.name, path.string()});
    }
    const auto wav = root / "src.wav";
    const auto mp2 = root / "mp2_192k_44k.mp2";
    if (!sv::test::makeWav(wav, g_seconds, 44100, 2)) return false;
    if (!sv::test::runTool({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-c:a", "mp2", "-b:a", "192k",
                            mp2.string()})
             .ok())
        return false;
    g_samples.push_back({"mp2_192k_44k", mp2.string()});
    const auto tiny = root / "tiny.mp3";
    if (!sv::test::makeMp3(tiny, {"-b", "128"}, 0.2, 44100, 2)) return false;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        sv::test::runTool({"ffmpeg", "-v", "error", "-threads", "1", "-i", tiny.string(), "-f", "null", "-"});
    g_startup = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 5.0;
    return true;
}

void BM_OurDecoder(benchmark::State& state)
{
    const Sample& sample = g_samples[static_cast<size_t>(state.range(0))];
    std::vector<int16_t> pcm(32768);
    double audio = 0.0;
    double wall = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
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
        audio += static_cast<double>(total) / bytesPerSecond;
    }
    state.SetLabel(sample.name);
    state.counters["audio_s_per_s"] = wall > 0 ? audio / wall : 0.0;
    g_speed[state.range(0)][0] = wall > 0 ? audio / wall : 0.0;
}

void BM_Ffmpeg(benchmark::State& state)
{
    const Sample& sample = g_samples[static_cast<size_t>(state.range(0))];
    double wall = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // One thread, as our decoder runs on one.
        const auto r = sv::test::runTool(
            {"ffmpeg", "-v", "error", "-threads", "1", "-i", sample.path, "-f", "null", "-"});
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!r.ok()) state.SkipWithError("ffmpeg failed");
        ++runs;
    }
    state.SetLabel(sample.name);
    const double speed = wall > 0 ? g_seconds * static_cast<double>(runs) / wall : 0.0;
    state.counters["audio_s_per_s"] = speed;
    g_speed[state.range(0)][1] = speed;
    g_ffmpegWall[state.range(0)] = runs ? wall / static_cast<double>(runs) : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            g_seconds = std::stod(argv[i] + 10);
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (!sv::test::haveTool("lame") || !sv::test::haveTool("ffmpeg") || !sv::test::haveTool("sox") ||
        !makeSamples()) {
        std::fprintf(stderr, "mpeg_decode_bench needs lame, sox and ffmpeg\n");
        return 1;
    }
    for (size_t i = 0; i < g_samples.size(); ++i) {
        benchmark::RegisterBenchmark("OurDecoder", BM_OurDecoder)
            ->Arg(static_cast<int64_t>(i))
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("Ffmpeg", BM_Ffmpeg)
            ->Arg(static_cast<int64_t>(i))
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-24s %14s %14s %14s %10s\n", "file", "ours audio-s/s", "ffmpeg", "ffmpeg net",
                "ours/net");
    for (size_t i = 0; i < g_samples.size(); ++i) {
        const double net = g_ffmpegWall[i] - g_startup;
        const double netSpeed = net > 0 ? g_seconds / net : 0.0;
        std::printf("%-24s %14.1f %14.1f %14.1f %10.2f\n", g_samples[i].name, g_speed[i][0], g_speed[i][1], netSpeed,
                    netSpeed > 0 ? g_speed[i][0] / netSpeed : 0.0);
    }
    std::printf("ffmpeg start-up: %.1f ms\n", g_startup * 1000.0);
    benchmark::Shutdown();
    return 0;
}
