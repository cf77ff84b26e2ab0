// Resizing a 3000 x 3000 cover to a 150 x 150 thumbnail with each resampler, beside
// ImageMagick's convert -resize with the matching filter (single-threaded, measured in the
// same run: its time to read the raw picture alone is taken off).
#include "machine_kind.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "components/graphics/resamplers.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace {

using namespace sv;

// The source is 3000 x 3000 = 9.0 megapixels, and rates count source pixels, not thumbnail pixels.
constexpr int kSource = 3000;
constexpr int kThumb = 150;
constexpr double kSourceMegapixels = kSource * double(kSource) / 1e6;

// Built once and kept static; IsEmpty marks the first call. Both our resamplers and the raw file
// for ImageMagick read this bitmap.
TCustomBitmap32& cover()
{
    static TCustomBitmap32 bitmap;
    if (bitmap.IsEmpty()) {
        bitmap.SetSize(kSource, kSource);
        uint32_t state = 12345;
        for (int y = 0; y < kSource; ++y)
            for (int x = 0; x < kSource; ++x) {
                // A smooth picture with some noise, like a photograph.
                state = state * 1664525u + 1013904223u;
                bitmap.SetPixel(
                    x, y, Color32((x / 12) & 255, (y / 12) & 255, ((x + y) / 24 + (state >> 28)) & 255));
            }
    }
    return bitmap;
}

// Returns the first of the two paths that opens, or an empty string, which imageMagickRate takes
// as ImageMagick being absent.
std::string imageMagick()
{
    for (const char* p : {"/usr/bin/convert-im6.q16", "/usr/bin/convert"})
        if (std::ifstream(p).good()) return p;
    return {};
}

// Times the whole tool run, process start included; ok reports whether it succeeded.
double secondsOf(const std::vector<std::string>& argv, bool& ok)
{
    const auto start = std::chrono::steady_clock::now();
    ok = test::runTool(argv).ok();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ImageMagick's megapixels per second for one filter, best of five; 0 when unavailable.
double imageMagickRate(const std::string& filter)
{
    // One rate per filter, kept for the run. Draft and KernelBox both ask for Box, so it is
    // measured once; an unavailable or failed filter is cached as 0 too.
    static std::map<std::string, double> cache;
    static test::TempDir dir;
    static std::string raw;
    if (auto it = cache.find(filter); it != cache.end()) return it->second;
    const std::string convert = imageMagick();
    if (convert.empty()) return cache[filter] = 0;
    if (raw.empty()) {
        raw = (dir / "cover.bgra").string();
        std::ofstream out(raw, std::ios::binary);
        // Written once as kSource * kSource * 4 bytes from the bitmap's memory, which convert
        // reads back through the bgra: prefix below.
        out.write(reinterpret_cast<const char*>(cover().Bits()), std::streamsize(kSource) * kSource * 4);
    }
    const std::string size = std::to_string(kSource) + "x" + std::to_string(kSource);
    // MAGICK_THREAD_LIMIT=1 keeps convert on one thread.
    const std::vector<std::string> base = {
        "env", "MAGICK_THREAD_LIMIT=1", convert, "-size", size, "-depth", "8", "bgra:" + raw};
    // Starting high so the first measurement always becomes the minimum.
    double readOnly = 1e9, resized = 1e9;
    bool ok = true;
    // Up to five rounds, stopping once any run fails.
    for (int i = 0; i < 5 && ok; ++i) {
        auto read = base;
        // null: discards the output, so the read-only run costs reading the raw picture and
        // process start alone.
        read.push_back("null:");
        readOnly = std::min(readOnly, secondsOf(read, ok));
        auto resize = base;
        // The ! forces exactly 150 x 150, whatever the aspect ratio.
        resize.insert(resize.end(), {"-filter", filter, "-resize",
                                     std::to_string(kThumb) + "x" + std::to_string(kThumb) + "!", "null:"});
        resized = std::min(resized, secondsOf(resize, ok));
    }
    // Reading is taken off the resize time. With resized 0.50 s and readOnly 0.30 s, net is 0.20 s
    // and the rate is 9 / 0.20 = 45 MP/s. A net of zero or less gives 0.
    const double net = resized - readOnly;
    return cache[filter] = (ok && net > 0) ? kSourceMegapixels / net : 0;
}

// One row of the table main prints after the benchmarks.
struct Figures
{
    std::string filter;
    double ours = 0;
    double imageMagick = 0;
};
// A std::map, so the table comes out in alphabetical order of resampler name.
std::map<std::string, Figures>& figures()
{
    static std::map<std::string, Figures> table;
    return table;
}

void report(benchmark::State& state, const std::string& name, const std::string& filter, double seconds)
{
    // Rate over the whole timed loop. For example, 20 iterations in 3 s give 9 x 20 / 3 = 60 MP/s.
    const double ours = seconds > 0 ? kSourceMegapixels * double(state.iterations()) / seconds : 0;
    const double im = imageMagickRate(filter);
    state.counters["MP/s"] = ours;
    state.counters["IM_MP/s"] = im;
    // The ratio is 0 when ImageMagick gave no rate.
    state.counters["ratio"] = im > 0 ? ours / im : 0;
    state.SetLabel("vs ImageMagick -filter " + filter);
    // Overwrites the row if the same benchmark runs again, so the last run's figures are printed.
    figures()[name] = Figures{filter, ours, im};
}

// The destination is sized once outside the loop, and the clock spans the whole loop, so the
// figure is passed to report rather than taken from the library's timer.
template <typename Transfer>
void runTransfer(benchmark::State& state, const std::string& name, const std::string& filter,
                 Transfer transfer)
{
    TCustomBitmap32& src = cover();
    TCustomBitmap32 dst;
    dst.SetSize(kThumb, kThumb);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        transfer(dst, src);
        benchmark::DoNotOptimize(dst.Bits());
    }
    report(state, name, filter,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void BM_Nearest(benchmark::State& state)
{
    // Nearest neighbour is set against ImageMagick's Point filter.
    runTransfer(state, "Nearest", "Point", [](TCustomBitmap32& dst, TCustomBitmap32& src) {
        TNearestResampler r;
        // The whole source rectangle is mapped onto the whole thumbnail, drawn opaque.
        r.Resample(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), TDrawMode::dmOpaque, {});
    });
}

void BM_Linear(benchmark::State& state)
{
    runTransfer(state, "Linear", "Triangle", [](TCustomBitmap32& dst, TCustomBitmap32& src) {
        TLinearResampler r;
        r.Resample(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), TDrawMode::dmOpaque, {});
    });
}

void BM_Draft(benchmark::State& state)
{
    // Draft and KernelBox are both compared with Box, so they share one cached ImageMagick rate.
    runTransfer(state, "Draft", "Box", [](TCustomBitmap32& dst, TCustomBitmap32& src) {
        TDraftResampler r;
        r.Resample(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), TDrawMode::dmOpaque, {});
    });
}

void BM_KernelBox(benchmark::State& state)
{
    runTransfer(state, "KernelBox", "Box", [](TCustomBitmap32& dst, TCustomBitmap32& src) {
        TKernelResampler r;
        r.Resample(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), TDrawMode::dmOpaque, {});
    });
}

void BM_KernelLanczos(benchmark::State& state)
{
    runTransfer(state, "KernelLanczos", "Lanczos", [](TCustomBitmap32& dst, TCustomBitmap32& src) {
        TKernelResampler r;
        // Chooses the Lanczos kernel by its class name.
        r.SetKernelClassName("TLanczosKernel");
        r.Resample(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), TDrawMode::dmOpaque, {});
    });
}

// No fixed iteration count, so the library decides how many passes each resampler gets.
BENCHMARK(BM_Nearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Linear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draft)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelBox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelLanczos)->Unit(benchmark::kMillisecond);

} // namespace

// Prints the machine description, runs the benchmarks, then prints the table collected in
// figures().
int main(int argc, char** argv)
{
    sv::bench::printMachineAndLoad();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The ratios, one line per resampler, for the record.
    std::printf("\n%-18s %-9s %10s %10s %8s\n", "resampler", "IM filter", "ours MP/s", "IM MP/s", "ratio");
    for (const auto& [name, f] : figures()) {
        // A row gets a ratio only when ImageMagick produced a rate.
        if (f.imageMagick > 0)
            std::printf("%-18s %-9s %10.1f %10.1f %8.2f\n", name.c_str(), f.filter.c_str(), f.ours,
                        f.imageMagick, f.ours / f.imageMagick);
        else // ImageMagick missing, or its resize too quick to tell from reading the picture
            std::printf("%-18s %-9s %10.1f %10s %8s\n", name.c_str(), f.filter.c_str(), f.ours, "n/a", "n/a");
    }
    benchmark::Shutdown();
    return 0;
}
