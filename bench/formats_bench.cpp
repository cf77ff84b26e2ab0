// Scanning a music library's Ogg Vorbis, FLAC, WAV, Monkey's Audio, Musepack, AC-3 and Windows
// Media files the way the application does: open each through the audio file façade, read
// bit rate, sample rate, duration and tags, close. Beside it TagLib, with its fast audio
// properties, on the same files in the same run (it reads every format here but AC-3), and
// ffprobe's cost per file for the four formats decoded through FFmpeg. Reports files per
// second, bytes read per file (the process's own read counter, so both libraries are
// measured alike) and the speed ratio per format.
//
//   formats_bench [--files=N] [benchmark flags]     (default 3000 files per format)
#include "machine_kind.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_file_facade.h"
#include "components/core/string_conversions.h"
#include "support/codec_fixtures.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include "read_values.h"

#ifdef SV_HAVE_TAGLIB
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/audioproperties.h>
#include <taglib/flacfile.h>
#include <taglib/mpcfile.h>
#include <taglib/tag.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#endif

namespace {

// Each value indexes kFormatNames, g_files and both rate tables, and is the benchmark's argument;
// kFormatCount sizes those arrays and ends the DenseRange.
enum Format
{
    kOgg,
    kFlac,
    kWav,
    kApe,
    kMpc,
    kAc3,
    kWma,
    kFormatCount
};
// These follow the enum's order; they label each benchmark and begin each printed line.
const char* const kFormatNames[kFormatCount] = {"Ogg Vorbis", "FLAC", "WAV",          "Monkey's Audio",
                                                "Musepack",   "AC-3", "Windows Media"};
// ffprobe starts a process per file: a sample of files gives its cost per file.
constexpr std::size_t kFfprobeSample = 20;
// This is filled only after the benchmarks, and only when ffprobe is found; a format left at 0
// prints no ffprobe line.
double g_ffprobeFilesPerSecond[kFormatCount] = {};

// Set from --files= before buildLibrary runs, so it fixes how many paths each format gets.
size_t g_fileCount = 3000;
// Created in buildLibrary and kept until the end of main, so the files stay on disk through every
// benchmark.
std::unique_ptr<sv::test::TempDir> g_dir;
std::vector<std::string> g_files[kFormatCount];
// scanFolder writes this at the end of each benchmark; main prints a ratio only where the TagLib
// entry is above 0.
double g_filesPerSecond[2][kFormatCount] = {}; // [0 = ours, 1 = TagLib][format]

// Returns rchar, the bytes the whole process has passed through read calls, cached or not, or 0
// when /proc/self/io cannot be read, in which case every difference taken from it is 0.
uint64_t bytesReadByProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// A few typical files per format (tagged and not, several rates), then hard links to them,
// each a path of its own.
bool buildLibrary()
{
    namespace fs = std::filesystem;
    g_dir = std::make_unique<sv::test::TempDir>();
    const fs::path root = g_dir->path();
    std::vector<fs::path> bases[kFormatCount];
    const struct
    {
        int rate, channels;
    } shapes[] = {{44100, 2}, {48000, 2}, {22050, 1}};
    for (const auto& s : shapes) {
        const std::string stem = std::to_string(s.rate) + "_" + std::to_string(s.channels);
        const auto ogg = root / (stem + ".ogg");
        const auto flac = root / (stem + ".flac");
        const auto wav = root / (stem + ".wav");
        // Any file that cannot be made ends the build with false, and main then exits with 1.
        if (!sv::test::makeOgg(ogg, 60.0, s.rate, s.channels) ||
            !sv::test::makeFlac(flac, 60.0, s.rate, s.channels) ||
            !sv::test::makeWav(wav, 60.0, s.rate, s.channels))
            return false;
        // Only the Ogg files are tagged here, by vorbiscomment; its result is not checked.
        sv::test::runTool({"vorbiscomment", "-w", "-t", "TITLE=Title " + stem, "-t", "ARTIST=Artist", "-t",
                           "ALBUM=Album", ogg.string()});
        bases[kOgg].push_back(ogg);
        bases[kFlac].push_back(flac);
        bases[kWav].push_back(wav);

        const auto ape = root / (stem + ".ape");
        const auto mpc = root / (stem + ".mpc");
        const auto ac3 = root / (stem + ".ac3");
        const auto wma = root / (stem + ".wma");
        sv::test::ApeLayout layout;
        // The APE layout is sixty seconds of blocks at the shape's rate, e.g. 60 × 44100 =
        // 2,646,000.
        layout.blocks = 60LL * s.rate;
        layout.rate = s.rate;
        layout.channels = s.channels;
        sv::test::writeFile(ape, sv::test::apeFileBytes(layout));
        const std::vector<std::string> metadata = {"-metadata",   "title=Title " + stem, "-metadata",
                                                   "album=Album", "-metadata",           "author=Artist"};
        // For the 22050 Hz shape, Musepack and AC-3 are made at 32000 Hz instead; WMA keeps the
        // shape's rate.
        if (!sv::test::makeMpc(mpc, 60.0, s.rate == 22050 ? 32000 : s.rate, s.channels,
                               {"--title", "Title " + stem, "--artist", "Artist", "--album", "Album"}) ||
            !sv::test::makeWithFfmpeg(ac3, "ac3", 60.0, s.rate == 22050 ? 32000 : s.rate, s.channels) ||
            !sv::test::makeWithFfmpeg(wma, "wmav2", 60.0, s.rate, s.channels, metadata))
            return false;
        // The APE files are tagged through the façade itself with APEv2; if Open fails, the file
        // stays untagged.
        sv::TAudioFile file;
        file.SetFileName(sv::Utf8ToWideText(ape.string()));
        if (file.Open()) {
            file.Decoder()->Tags().SetValue(u"TITLE", sv::Utf8ToWideText("Title " + stem));
            file.Decoder()->Tags().SetValue(u"ARTIST", u"Artist");
            file.Decoder()->WriteTags(sv::tkApeV2);
        }
        bases[kApe].push_back(ape);
        bases[kMpc].push_back(mpc);
        bases[kAc3].push_back(ac3);
        bases[kWma].push_back(wma);
    }
    // One FLAC with ID3 tags, the kind this program reads from FLAC files.
    {
        // The first FLAC base (44.1 kHz stereo) gets ID3v1 and ID3v2 tags, so a third of the FLAC
        // paths carry them.
        sv::TAudioFile file;
        file.SetFileName(sv::Utf8ToWideText(bases[kFlac][0].string()));
        if (file.Open()) {
            file.Decoder()->Tags().SetValue(u"TITLE", u"Tagged");
            file.Decoder()->WriteTags(sv::tkId3v1 | sv::tkId3v2);
        }
    }
    // File i of each format points at base i mod 3, so song4 shares the 48 kHz stereo base. Each
    // format goes in its own lib<N> folder.
    for (int format = 0; format < kFormatCount; ++format) {
        const fs::path folder = root / ("lib" + std::to_string(format));
        fs::create_directories(folder);
        for (size_t i = 0; i < g_fileCount; ++i) {
            const auto& base = bases[format][i % bases[format].size()];
            const auto link = folder / ("song" + std::to_string(i) + base.extension().string());
            std::error_code ec;
            // A hard link gives a path of its own without new data; if linking fails the base is
            // copied, and if that fails too the build ends.
            fs::create_hard_link(base, link, ec);
            if (ec) fs::copy_file(base, link, ec);
            if (ec) return false;
            g_files[format].push_back(link.string());
        }
    }
    return true;
}

// Times each pass over one format's files and sums seconds, bytes read and files over the
// iterations. library is 0 for the façade and 1 for TagLib.
template <typename ScanOne> void scanFolder(benchmark::State& state, int library, ScanOne scanOne)
{
    const auto format = static_cast<int>(state.range(0));
    uint64_t bytes = 0;
    uint64_t files = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const uint64_t before = bytesReadByProcess();
        const auto start = std::chrono::steady_clock::now();
        for (const auto& file : g_files[format])
            scanOne(file);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The read counter is process-wide, so it also counts any other reads this process makes
        // during the pass.
        bytes += bytesReadByProcess() - before;
        files += g_files[format].size();
    }
    state.SetLabel(kFormatNames[format]);
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
    state.counters["bytes_read_per_file"] =
        files ? static_cast<double>(bytes) / static_cast<double>(files) : 0.0;
    // The rate main compares, from the timed passes alone: e.g. 3 passes of 3000 files in 1.5 s
    // give 6000 files/s.
    g_filesPerSecond[library][format] = seconds > 0 ? static_cast<double>(files) / seconds : 0.0;
}

void BM_AudioFileFacade(benchmark::State& state)
{
    scanFolder(state, 0, [](const std::string& path) {
        sv::TAudioFile file;
        file.SetFileName(sv::Utf8ToWideText(path));
        // A file that fails to open is skipped yet still counted in the file total.
        if (!file.Open()) return;
        readOurValues(*file.Decoder());
        file.Close();
    });
}
// Every format from 0 to kFormatCount - 1 runs, each in three fixed passes.
BENCHMARK(BM_AudioFileFacade)
    ->DenseRange(0, kFormatCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

#ifdef SV_HAVE_TAGLIB
void BM_TagLib(benchmark::State& state)
{
    // WAV is reached through the default branch; AC-3 never arrives, since it is not among
    // BM_TagLib's arguments.
    switch (state.range(0)) {
    case kOgg:
        scanFolder(state, 1, readWithTagLib<TagLib::Ogg::Vorbis::File>);
        break;
    case kFlac:
        scanFolder(state, 1, readWithTagLib<TagLib::FLAC::File>);
        break;
    case kApe:
        scanFolder(state, 1, readWithTagLib<TagLib::APE::File>);
        break;
    case kMpc:
        scanFolder(state, 1, readWithTagLib<TagLib::MPC::File>);
        break;
    case kWma:
        scanFolder(state, 1, readWithTagLib<TagLib::ASF::File>);
        break;
    default:
        scanFolder(state, 1, readWithTagLib<TagLib::RIFF::WAV::File>);
        break;
    }
}
// TagLib does not read raw AC-3.
BENCHMARK(BM_TagLib)
    ->Arg(kOgg)
    ->Arg(kFlac)
    ->Arg(kWav)
    ->Arg(kApe)
    ->Arg(kMpc)
    ->Arg(kWma)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
#endif

} // namespace

int main(int argc, char** argv)
{
    sv::bench::printMachineAndLoad();
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // --files= is taken out here, so Initialize never sees it; every other argument is passed
        // on.
        if (std::strncmp(argv[i], "--files=", 8) == 0)
            g_fileCount = std::stoul(argv[i] + 8);
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    // count goes by pointer because Initialize removes the flags it consumes.
    benchmark::Initialize(&count, args.data());
    // The library is built after the flags are read, so g_fileCount is final.
    if (!buildLibrary()) {
        std::fprintf(
            stderr,
            "could not generate the files (sox, oggenc, vorbiscomment, flac, mpcenc and ffmpeg needed)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // ffprobe runs after the benchmarks on at most kFfprobeSample files of each format it decodes,
    // one process per file, so its start-up is part of each file's cost.
    if (sv::test::haveTool("ffprobe")) {
        for (int format : {kApe, kMpc, kAc3, kWma}) {
            const std::size_t n = std::min(kFfprobeSample, g_files[format].size());
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < n; ++i)
                sv::test::runTool(
                    {"ffprobe", "-v", "error", "-show_format", "-show_streams", g_files[format][i]});
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // e.g. 20 files in 2 s gives 10 files/s, printed below as 100 ms per file.
            g_ffprobeFilesPerSecond[format] = seconds > 0 ? static_cast<double>(n) / seconds : 0.0;
        }
    }
    for (int format = 0; format < kFormatCount; ++format) {
        // A ratio above 1 means the façade read more files per second than TagLib.
        if (g_filesPerSecond[1][format] > 0)
            std::printf("%s: audio file façade vs TagLib: %.2fx the files per second (%.0f vs %.0f)\n",
                        kFormatNames[format], g_filesPerSecond[0][format] / g_filesPerSecond[1][format],
                        g_filesPerSecond[0][format], g_filesPerSecond[1][format]);
        if (g_ffprobeFilesPerSecond[format] > 0)
            std::printf("%s: audio file façade %.0f files/s, ffprobe %.1f files/s (%.2f ms per file)\n",
                        kFormatNames[format], g_filesPerSecond[0][format], g_ffprobeFilesPerSecond[format],
                        1000.0 / g_ffprobeFilesPerSecond[format]);
    }
    // The path lists are cleared before the directory they name is removed.
    for (auto& files : g_files)
        files.clear();
    g_dir.reset();
    return 0;
}
