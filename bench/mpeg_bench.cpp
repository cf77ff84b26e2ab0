// Scanning a music library's MP3s: open each file through the MPEG file class and read bit
// rate, sample rate, duration and tags, beside TagLib with its fast audio properties on the
// same files in the same run. Reports files per second and bytes read per file (from the
// process's own read counter, so both libraries are measured alike) and the speed ratio, by
// wall time and by the CPU time the process spent (user and kernel, which holds steady on a
// loaded machine where wall times swing). It starts with what a fresh mapping of a file costs
// on this machine beside a read into a reused buffer, which tells the kind of machine the
// figures come from: on a virtual machine, where the first touch of a mapped page traps to the
// hypervisor, mapping costs many times what reading does.
//
//   mpeg_bench [--files=N] [--keep=DIR] [benchmark flags]   (default 10000 files)
//   mpeg_bench --values [--keep=DIR] [FILE...]   (the values of each corpus file, or of the files
//                                                 named, one line each: for comparing builds;
//                                                 nothing is timed)
// The files are generated afresh in a temporary folder and removed afterwards; with --keep they
// are made in DIR once, left there and used as they are by every later run given the same DIR,
// so that two builds are measured and compared on the very same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "audio/mpeg/mpeg_file.h"
#include "components/core/string_conversions.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include "machine_kind.h"
#include "read_values.h"

#ifdef SV_HAVE_TAGLIB
#include <taglib/audioproperties.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#endif

namespace {

using sv::bench::printMappingCost;
using sv::bench::processCpuSeconds;

struct Library
{
    std::unique_ptr<sv::test::TempDir> dir; // unless kept
    std::filesystem::path root;
    std::vector<std::string> files;      // every kind
    std::vector<std::string> cbrFiles;   // constant bit rate only
    std::vector<std::string> vbrFiles;   // variable bit rate only
    std::vector<std::string> noiseFiles; // variable bit rate of noise-like music only
    std::vector<std::string> bases;      // one of each kind
    std::string vbrBase;                 // the first VBR kind
};

// The sets of files timed, in the order of the benchmarks' arguments.
constexpr int kSubsets = 4;
const char* const kSubsetNames[kSubsets] = {"all files", "CBR files", "VBR files", "noise VBR files"};

size_t g_fileCount = 10000;
std::filesystem::path g_keep; // --keep: the folder the files are made in once and kept
Library g_library;
// files per second by [library][subset]
double g_filesPerSecond[2][kSubsets] = {};
// CPU microseconds per file, likewise
double g_cpuMicrosPerFile[2][kSubsets] = {};

const std::vector<std::string>& subsetFiles(int subset)
{
    const std::vector<std::string>* lists[kSubsets] = {&g_library.files, &g_library.cbrFiles,
                                                       &g_library.vbrFiles, &g_library.noiseFiles};
    return *lists[subset];
}

// Bytes this process has read through read(2) and friends so far.
uint64_t bytesReadByProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// Makes an MP3 of a sine tone with lame, unless a kept folder holds it already.
bool makeOrKeepMp3(const std::filesystem::path& path, const std::vector<std::string>& lameArgs,
                   double seconds, int rate, int channels)
{
    if (!g_keep.empty() && std::filesystem::is_regular_file(path)) return true;
    return sv::test::makeMp3(path, lameArgs, seconds, rate, channels);
}

// Likewise of pink noise, which keeps a variable bit rate up the way music with many instruments
// does: its frames are longer than a tone's, and a walk over the same number of them reads more.
bool makeOrKeepNoiseMp3(const std::filesystem::path& path, const std::vector<std::string>& lameArgs,
                        double seconds, int rate, int channels)
{
    if (!g_keep.empty() && std::filesystem::is_regular_file(path)) return true;
    auto wav = path;
    wav += ".src.wav";
    bool ok =
        sv::test::runTool({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b",
                           "16", wav.string(), "synth", std::to_string(seconds), "pinknoise", "vol", "0.5"})
            .ok();
    if (ok) {
        std::vector<std::string> argv = {"lame", "--quiet"};
        argv.insert(argv.end(), lameArgs.begin(), lameArgs.end());
        argv.push_back(wav.string());
        argv.push_back(path.string());
        ok = sv::test::runTool(argv).ok();
    }
    std::error_code ec;
    std::filesystem::remove(wav, ec);
    return ok;
}

// A handful of typical files (CBR and VBR, MPEG-1 and MPEG-2, tagged several ways, tones and
// noise), then as many hard links to them as the library should hold, each a path of its own.
bool buildLibrary()
{
    if (g_keep.empty()) {
        g_library.dir = std::make_unique<sv::test::TempDir>();
        g_library.root = g_library.dir->path();
    } else {
        std::error_code ec;
        std::filesystem::create_directories(g_keep, ec);
        g_library.root = g_keep;
    }
    const auto& root = g_library.root;
    struct Variant
    {
        const char* name;
        std::vector<std::string> lameArgs;
        int rate;
        bool cbr;
        bool noise = false;
    };
    const std::vector<Variant> variants = {
        {"cbr128_id3v2.mp3",
         {"-b", "128", "--add-id3v2", "--pad-id3v2-size", "1024", "--tt", "Title", "--ta", "Artist", "--tl",
          "Album", "--ty", "1999", "--tn", "3"},
         44100,
         true},
        {"vbr_id3v2.mp3",
         {"-V", "2", "--id3v2-only", "--tt", "Song", "--ta", "Band", "--tl", "Record"},
         44100,
         false},
        {"cbr192_id3v1.mp3", {"-b", "192", "--id3v1-only", "--tt", "Old", "--ta", "Singer"}, 48000, true},
        {"cbr64_mpeg2.mp3", {"-b", "64", "-t", "--tt", "Low", "--ta", "Voice"}, 22050, true},
        {"vbr_untagged.mp3", {"-V", "5"}, 44100, false},
        {"vbr_pink_id3v2.mp3",
         {"-V", "2", "--id3v2-only", "--tt", "Noise", "--ta", "Band", "--tl", "Record"},
         44100,
         false,
         true},
    };
    std::vector<std::filesystem::path> bases;
    for (const auto& v : variants) {
        const auto path = root / v.name;
        const bool made = v.noise ? makeOrKeepNoiseMp3(path, v.lameArgs, 180.0, v.rate, 2)
                                  : makeOrKeepMp3(path, v.lameArgs, 180.0, v.rate, 2);
        if (!made) return false;
        bases.push_back(path);
        g_library.bases.push_back(path.string());
        if (!v.cbr && g_library.vbrBase.empty()) g_library.vbrBase = path.string();
    }
    std::filesystem::create_directories(root / "lib");
    for (size_t i = 0; i < g_fileCount; ++i) {
        const auto link = root / "lib" / ("song" + std::to_string(i) + ".mp3");
        std::error_code ec;
        if (!g_keep.empty() && std::filesystem::is_regular_file(link))
            ec.clear();
        else
            std::filesystem::create_hard_link(bases[i % bases.size()], link, ec);
        if (ec) std::filesystem::copy_file(bases[i % bases.size()], link, ec);
        if (ec) return false;
        const Variant& variant = variants[i % variants.size()];
        g_library.files.push_back(link.string());
        (variant.cbr ? g_library.cbrFiles : g_library.vbrFiles).push_back(link.string());
        if (variant.noise) g_library.noiseFiles.push_back(link.string());
    }
    return true;
}

template <typename ScanOne> void scanLibrary(benchmark::State& state, int library, ScanOne scanOne)
{
    const int subset = static_cast<int>(state.range(0));
    const auto& list = subsetFiles(subset);
    uint64_t bytes = 0;
    uint64_t files = 0;
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    for (auto _ : state) {
        const uint64_t before = bytesReadByProcess();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processCpuSeconds();
        for (const auto& file : list)
            scanOne(file);
        cpuSeconds += processCpuSeconds() - cpuStart;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes += bytesReadByProcess() - before;
        files += list.size();
    }
    state.SetLabel(kSubsetNames[subset]);
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
    state.counters["bytes_read_per_file"] =
        files ? static_cast<double>(bytes) / static_cast<double>(files) : 0.0;
    g_filesPerSecond[library][subset] = seconds > 0 ? static_cast<double>(files) / seconds : 0.0;
    state.counters["cpu_us_per_file"] = files ? cpuSeconds * 1e6 / static_cast<double>(files) : 0.0;
    g_cpuMicrosPerFile[library][subset] = files ? cpuSeconds * 1e6 / static_cast<double>(files) : 0.0;
}

// One file opened as the program opens it, for the values it shows.
void openOurs(const std::string& path)
{
    sv::TMpegAudioFile file(sv::Utf8ToWideText(path));
    readOurValues(file);
}

void BM_MpegAudioFile(benchmark::State& state)
{
    scanLibrary(state, 0, openOurs);
}
BENCHMARK(BM_MpegAudioFile)
    ->DenseRange(0, kSubsets - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

#ifdef SV_HAVE_TAGLIB
constexpr auto openTagLib = readWithTagLib<TagLib::MPEG::File>;

void BM_TagLib(benchmark::State& state)
{
    scanLibrary(state, 1, openTagLib);
}
BENCHMARK(BM_TagLib)
    ->DenseRange(0, kSubsets - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
#endif

#ifdef SV_HAVE_TAGLIB
// The two libraries over the same files in alternating chunks (ours first in one chunk, TagLib
// first in the next), three times over: both meet the same machine, which on a shared one
// changes speed from one second to the next. CPU microseconds per file, ours and TagLib's.
std::pair<double, double> sideBySide(const std::vector<std::string>& list)
{
    constexpr size_t kChunk = 250;
    double seconds[2] = {};
    size_t files = 0;
    for (int pass = 0; pass < 3; ++pass)
        for (size_t from = 0; from < list.size(); from += kChunk) {
            const size_t to = std::min(list.size(), from + kChunk);
            for (int turn = 0; turn < 2; ++turn) {
                const int which = (turn + static_cast<int>(from / kChunk)) % 2;
                const double start = processCpuSeconds();
                for (size_t i = from; i < to; ++i)
                    which == 0 ? openOurs(list[i]) : openTagLib(list[i]);
                seconds[which] += processCpuSeconds() - start;
            }
            files += to - from;
        }
    if (files == 0) return {0.0, 0.0};
    return {seconds[0] * 1e6 / static_cast<double>(files), seconds[1] * 1e6 / static_cast<double>(files)};
}
#endif

// What the MPEG file class reports for each kind of file in the corpus, to the last digit.
void printValue(const std::string& path)
{
    sv::TMpegAudioFile file(sv::Utf8ToWideText(path));
    const int bitrate = file.GetBitrate();
    const double estimate = file.Duration();
    file.Loader().ScanFrames(false);
    std::printf("%s rate=%d channels=%d bitrate=%d duration=%.17g frames=%lld pcm=%lld exact=%.17g\n",
                std::filesystem::path(path).filename().c_str(), file.GetSampleRate(), file.GetChannels(),
                bitrate, estimate, static_cast<long long>(file.Loader().FrameCount()),
                static_cast<long long>(file.GetPcmSize()), file.Duration());
}

void printValues()
{
    // Beside the timed kinds: MPEG-2.5 mono with CRCs, a file shorter than the estimate's
    // frames, a low-rate VBR file, and a Layer II file.
    const auto& root = g_library.root;
    struct Extra
    {
        const char* name;
        std::vector<std::string> lameArgs;
        double seconds;
        int rate;
        int channels;
    };
    const std::vector<Extra> extras = {
        {"mpeg25_mono_crc.mp3", {"-b", "16", "-p"}, 30.0, 8000, 1},
        {"short_cbr.mp3", {"-b", "160"}, 2.0, 44100, 2},
        {"vbr_mpeg2.mp3", {"-V", "6"}, 60.0, 16000, 2},
        {"vbr_tiny.mp3", {"-V", "0", "--id3v2-only", "--tt", "x"}, 0.5, 32000, 1},
    };
    std::vector<std::string> paths = g_library.bases;
    for (const auto& e : extras) {
        const auto path = root / e.name;
        if (makeOrKeepMp3(path, e.lameArgs, e.seconds, e.rate, e.channels)) paths.push_back(path.string());
    }
    const auto mp2 = root / "layer2.mp2";
    const auto wav = root / "layer2.wav";
    if (!g_keep.empty() && std::filesystem::is_regular_file(mp2))
        paths.push_back(mp2.string());
    else if (sv::test::makeWav(wav, 20.0, 48000, 2) &&
             std::system(
                 ("ffmpeg -v quiet -y -i '" + wav.string() + "' -c:a mp2 -b:a 192k '" + mp2.string() + "'")
                     .c_str()) == 0)
        paths.push_back(mp2.string());
    for (const auto& path : paths)
        printValue(path);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    bool values = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--values") == 0)
            values = true, g_fileCount = 0;
        else if (std::strncmp(argv[i], "--files=", 8) == 0)
            g_fileCount = std::stoul(argv[i] + 8);
        else if (std::strncmp(argv[i], "--keep=", 7) == 0)
            g_keep = argv[i] + 7;
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    if (!values) benchmark::Initialize(&count, args.data());
    if (values && args.size() > 1) {
        for (size_t i = 1; i < args.size(); ++i)
            printValue(args[i]);
        return 0;
    }
    if (!buildLibrary()) {
        std::fprintf(stderr, "could not generate the MP3 files (lame and sox needed)\n");
        return 1;
    }
    if (values) {
        std::printf("files in %s\n", g_library.root.c_str());
        printValues();
        g_library = {};
        return 0;
    }
    printMappingCost(g_library.vbrBase);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int subset = 0; subset < kSubsets; ++subset) {
        if (g_filesPerSecond[1][subset] > 0 && g_cpuMicrosPerFile[0][subset] > 0)
            std::printf("MPEG file vs TagLib, %s: %.2fx the files per second (%.0f vs %.0f); "
                        "by CPU time %.2fx (%.1f vs %.1f us per file)\n",
                        kSubsetNames[subset], g_filesPerSecond[0][subset] / g_filesPerSecond[1][subset],
                        g_filesPerSecond[0][subset], g_filesPerSecond[1][subset],
                        g_cpuMicrosPerFile[1][subset] / g_cpuMicrosPerFile[0][subset],
                        g_cpuMicrosPerFile[0][subset], g_cpuMicrosPerFile[1][subset]);
    }
#ifdef SV_HAVE_TAGLIB
    for (int subset = 0; subset < kSubsets; ++subset) {
        const auto [ours, theirs] = sideBySide(subsetFiles(subset));
        if (ours > 0)
            std::printf(
                "Side by side in chunks of 250 files, %s: by CPU time %.2fx (%.1f vs %.1f us per file)\n",
                kSubsetNames[subset], theirs / ours, ours, theirs);
    }
#endif
    g_library = {};
    return 0;
}
