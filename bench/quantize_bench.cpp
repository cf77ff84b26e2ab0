// Reducing a 3000 x 3000 true-colour picture to 256 colours with each of the six methods,
// beside Pillow's quantize on the same pixels in the same run (median cut against its median
// cut, the histogram method against its fast octree, the fixed palettes against quantizing to
// a given palette). Reported as megapixels per second.
#include "machine_kind.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "components/graphics/graphic_utils.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace {

using namespace sv;

// For 3000 x 3000 this is 9.0 megapixels, the unit every rate below is counted in.
constexpr int kSide = 3000;
constexpr double kMegapixels = kSide * double(kSide) / 1e6;

// Builds the picture on the first call and keeps it in a function-local static. Later calls,
// including those from the Pillow benchmarks, get the same pixels, and an empty pixel vector marks
// that it is not built yet.
const TRawPicture& picture()
{
    static TRawPicture p;
    if (p.pixels.empty()) {
        p.width = p.height = kSide;
        p.pixels.resize(static_cast<size_t>(kSide) * kSide);
        // A fixed seed for the linear congruential generator, so every run quantizes exactly the
        // same pixels.
        uint32_t state = 12345;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                // A smooth picture with some noise, like a photograph.
                state = state * 1664525u + 1013904223u;
                // Red steps every 12 columns and green every 12 rows, giving 250 levels each (x =
                // 2999 gives 249). Blue follows the diagonal, plus the generator's top four bits
                // (0 to 15) as noise. At x = y = 2999, (5998 / 24) + 15 = 264 wraps to 8 through
                // the & 255.
                const uint32_t r = (x / 12) & 255, g = (y / 12) & 255,
                               b = ((x + y) / 24 + (state >> 28)) & 255;
                // Packed as opaque ARGB, alpha 0xFF, row by row.
                p.pixels[static_cast<size_t>(y) * kSide + x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
    }
    return p;
}

void BM_Reduce(benchmark::State& state)
{
    const TRawPicture& p = picture();
    for (auto _ : state) {
        // state.range(0) carries the reduction method given by the Arg calls below.
        TIndexedPicture out = ReducePictureColors(p, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(out.indices.data());
    }
    // kIsRate divides by the elapsed time, so ten passes in 2 s would read 9 x 10 / 2 = 45 MP/s.
    state.counters["MP/s"] = benchmark::Counter(kMegapixels * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
// Wall-clock time, so any threads inside the reduction count as they run.
BENCHMARK(BM_Reduce)
    ->Arg(rmHistogram)
    ->Arg(rmMedianCut)
    ->Arg(rmTruncate784)
    ->Arg(rmTruncate666)
    ->Arg(rmInterleave)
    ->Arg(rmGrayscale)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Pillow on the same pixels: the time of quantize alone, measured inside Python.
constexpr const char* kPillow = R"PY(
import sys, time
from PIL import Image
raw = open(sys.argv[1], 'rb').read()
im = Image.frombytes('RGB', (int(sys.argv[2]), int(sys.argv[2])), raw)
which = sys.argv[3]
best = None
for _ in range(3):
    t = time.perf_counter()
    if which == 'mediancut':
        im.quantize(256, method=Image.Quantize.MEDIANCUT)
    elif which == 'octree':
        im.quantize(256, method=Image.Quantize.FASTOCTREE)
    elif which == 'palette':
        pal = Image.new('P', (1, 1))
        pal.putpalette([v for r in range(6) for g in range(6) for b in range(6) for v in (r * 51, g * 51, b * 51)] + [128] * 120)
        im.quantize(palette=pal, dither=Image.Dither.NONE)
    elif which == 'grey':
        im.convert('L')
    t = time.perf_counter() - t
    best = t if best is None or t < best else best
print(best)
)PY";

// Writes the pixels once as raw RGB into a temporary directory shared by all four captures. Each
// run then hands the file's path, the side and the method name to the Python script.
void BM_Pillow(benchmark::State& state, const char* which)
{
    static test::TempDir dir;
    static std::string raw;
    if (raw.empty()) {
        raw = (dir / "picture.rgb").string();
        std::string bytes;
        bytes.reserve(static_cast<size_t>(kSide) * kSide * 3);
        // The alpha byte is dropped, and red, green and blue are written in that order to match
        // Image.frombytes('RGB').
        for (TColor32 c : picture().pixels) {
            bytes.push_back(static_cast<char>(c >> 16));
            bytes.push_back(static_cast<char>(c >> 8));
            bytes.push_back(static_cast<char>(c));
        }
        test::writeFile(raw, bytes);
    }
    for (auto _ : state) {
        const test::ToolResult r = test::runPython(kPillow, {raw, std::to_string(kSide), which});
        if (!r.ok()) {
            state.SkipWithError("python3-pil not available");
            return;
        }
        // The script's best-of-three quantize time, so starting Python and reading the file are
        // left out.
        state.SetIterationTime(std::stod(r.out));
    }
    state.counters["MP/s"] = benchmark::Counter(kMegapixels * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
// One iteration, as the script already repeats the work three times and reports the best.
BENCHMARK_CAPTURE(BM_Pillow, mediancut, "mediancut")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pillow, fastoctree, "octree")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pillow, palette666, "palette")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pillow, grey, "grey")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

SV_BENCHMARK_MAIN()
