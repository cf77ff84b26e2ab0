// Blend operations: the edge cases, and every operation against an independent numpy
// implementation of the table formulas, exhaustively over each channel's 256 x 256 pairs.
#include "components/graphics/px32_blend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "components/graphics/function_registry.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace sv {
namespace {

TEST(Px32Blend, EdgeCases)
{
    const TColor32 b = 0x80102030;
    // b has alpha 0x80. A foreground with alpha 0 leaves b as it is; an opaque one replaces it.
    EXPECT_EQ(BlendPixel(0x00FFFFFF, b), b);
    EXPECT_EQ(BlendPixel(0xFF123456, b), 0xFF123456u);
    EXPECT_EQ(MergePixel(0x80123456, 0x00ABCDEF), 0x80123456u);
    // Channels saturate: 0x80 + 0x80 = 0x100 becomes 0xFF, and subtraction stops at 0.
    EXPECT_EQ(ChannelAdd(0x80808080, 0x80808080), 0xFFFFFFFFu);
    EXPECT_EQ(ChannelSubtract(0x10101010, 0x20202020), 0u);
    // Division by a zero channel gives 255 in that channel, matching the oracle's a == 0 case.
    EXPECT_EQ(ChannelDivide(0, 0x12345678), 0xFFFFFFFFu);
    EXPECT_EQ(CombinePixel(0x11223344, 0x55667788, 0), 0x55667788u);
    EXPECT_EQ(CombinePixel(0x11223344, 0x55667788, 255), 0x11223344u);
    // Weights above 255 act as 255 and return the first colour.
    EXPECT_EQ(CombinePixel(0x11223344, 0x55667788, 1000), 0x11223344u);
}

TEST(Px32Blend, RegistryNameAndRowForms)
{
    EXPECT_EQ(BlendRegistry().Name, "Px32_Blend bindings");
    std::vector<TColor32> src = {0x80FF0000, 0x00FFFFFF, 0xFF00FF00};
    std::vector<TColor32> dst = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
    std::vector<TColor32> expected;
    for (size_t i = 0; i < src.size(); ++i)
        expected.push_back(BlendPixel(src[i], dst[i]));
    // Row forms overwrite dst in place and must equal the per-pixel functions applied in order.
    BlendRow(src.data(), dst.data(), 3);
    EXPECT_EQ(dst, expected);

    dst = {0x40000000, 0x80FFFFFF, 0x00000000};
    expected.clear();
    for (size_t i = 0; i < src.size(); ++i)
        expected.push_back(MergePixelMaster(src[i], dst[i], 100));
    MergeRowMaster(src.data(), dst.data(), 3, 100);
    EXPECT_EQ(dst, expected);

    TColor32 y = 0x55667788;
    CombinePixelInPlace(0x11223344, &y, 77);
    EXPECT_EQ(y, CombinePixel(0x11223344, 0x55667788, 77));
}

// Inputs shared with the oracle. Three-variable operations walk n = w << 16 | i << 8 | j, the
// two-variable ones n = i << 8 | j; every channel sees all 256 x 256 pairs (i, j).
TColor32 foreground3(uint32_t w, uint32_t i, uint32_t j)
{
    // w becomes the alpha, so the 256 planes cover every foreground alpha.
    return w << 24 | i << 16 | j << 8 | (i ^ j);
}
TColor32 background3(uint32_t, uint32_t i, uint32_t j)
{
    // The background alpha (i*31 + j*7) & 255 hits 0 and 255 across the grid, which reaches
    // merge's special cases.
    return ((i * 31 + j * 7) & 255) << 24 | j << 16 | i << 8 | (255 - j);
}
uint32_t master3(uint32_t w, uint32_t i, uint32_t)
{
    return (w * 7 + i) & 255;
}
TColor32 x2(uint32_t i, uint32_t j)
{
    // Together x2 and y2 give alpha the pair (i, j), red (j, i), green (i, 255-j) and blue (j,
    // 255-i), so every channel meets all 65536 pairs.
    return i << 24 | j << 16 | i << 8 | j;
}
TColor32 y2(uint32_t i, uint32_t j)
{
    return j << 24 | i << 16 | (255 - j) << 8 | (255 - i);
}

// The script reads the results as little-endian 32-bit words. P[a][b] is round(a*b/255) and
// Q[a][b] is round(b*255/a) masked to a byte, or 0 when a is 0. It prints the mismatch count and
// the first mismatched index, or -1 if there is none.
constexpr const char* kBlendOracle = R"PY(
import sys
import numpy as np

op, path = sys.argv[1], sys.argv[2]
got = np.fromfile(path, dtype='<u4')

w_idx = np.arange(256, dtype=np.int64)
P = np.round(np.outer(w_idx, w_idx) / 255.0).astype(np.int64)
with np.errstate(divide='ignore', invalid='ignore'):
    Q = np.where(w_idx[:, None] > 0, np.round(w_idx[None, :] * 255.0 / np.maximum(w_idx[:, None], 1)), 0)
Q = Q.astype(np.int64) & 255

ch = lambda c, s: (c >> s) & 255
pack = lambda a, r, g, b: ((a << 24) | (r << 16) | (g << 8) | b).astype(np.uint32)

def blend(F, B):
    fa = ch(F, 24)
    cols = [P[fa, ch(F, s)] + P[255 - fa, ch(B, s)] for s in (16, 8, 0)]
    out = pack(ch(B, 24), *cols).astype(np.int64)
    out = np.where(fa == 0, B, out)
    return np.where(fa == 255, F, out)

def blend_master(F, B, M):
    d = P[M, ch(F, 24)]
    cols = [P[d, ch(F, s)] + P[255 - d, ch(B, s)] for s in (16, 8, 0)]
    out = pack(ch(B, 24), *cols).astype(np.int64)
    out = np.where(d == 0, B, out)
    return np.where(d == 255, F, out)

def combine(X, Y, W):
    Wc = np.minimum(W, 255)
    cols = [P[Wc, ch(X, s)] + P[255 - Wc, ch(Y, s)] for s in (16, 8, 0)]
    out = pack(ch(X, 24), *cols).astype(np.int64)
    out = np.where(W == 0, Y, out)
    return np.where(W >= 255, X, out)

def merge(F, B):
    fa, ba = ch(F, 24), ch(B, 24)
    ra = fa + ba - P[ba, fa]
    cols = []
    for s in (16, 8, 0):
        fc, bp = ch(F, s), P[ba, ch(B, s)]
        up = Q[ra, np.clip(bp + P[fa, np.clip(fc - bp, 0, 255)], 0, 255)]
        down = Q[ra, np.clip(bp - P[fa, np.clip(bp - fc, 0, 255)], 0, 255)]
        cols.append(np.where(fc >= bp, up, down))
    out = pack(ra & 255, *cols).astype(np.int64)
    out = np.where(ba == 255, blend(F, B), out)
    out = np.where(ba == 0, F, out)
    out = np.where(fa == 0, B, out)
    return np.where(fa == 255, F, out)

def per_channel(X, Y, f):
    return pack(*[f(ch(X, s), ch(Y, s)) & 255 for s in (24, 16, 8, 0)])

two = {
    'max': lambda a, b: np.maximum(a, b),
    'min': lambda a, b: np.minimum(a, b),
    'average': lambda a, b: (a + b) // 2,
    'add': lambda a, b: np.minimum(255, a + b),
    'subtract': lambda a, b: np.maximum(0, a - b),
    'divide': lambda a, b: np.where(a == 0, 255, np.minimum(255, (b * 256) // np.maximum(a, 1))),
    'modulate': lambda a, b: (a * b) >> 8,
    'difference': lambda a, b: np.abs(a - b),
    'exclusion': lambda a, b: a + b - (a * b) // 128,
}

bad = 0
first = None
if op in two or op == 'scale':
    n = np.arange(65536, dtype=np.int64)
    i, j = n >> 8, n & 255
    X = (i << 24) | (j << 16) | (i << 8) | j
    if op == 'scale':
        W = j * 2
        want = pack(*[np.minimum(255, (ch(X, s) * W) >> 8) for s in (24, 16, 8, 0)])
    else:
        Y = (j << 24) | (i << 16) | ((255 - j) << 8) | (255 - i)
        want = per_channel(X, Y, two[op])
    diff = np.nonzero(want != got)[0]
    bad, first = len(diff), (diff[0] if len(diff) else None)
else:
    m = np.arange(65536, dtype=np.int64)
    i, j = m >> 8, m & 255
    for w in range(256):
        F = (w << 24) | (i << 16) | (j << 8) | (i ^ j)
        B = (((i * 31 + j * 7) & 255) << 24) | (j << 16) | (i << 8) | (255 - j)
        M = (w * 7 + i) & 255
        if op == 'blend': want = blend(F, B)
        elif op == 'blendmaster': want = blend_master(F, B, M)
        elif op == 'combine': want = combine(F, B, np.full_like(F, w))
        elif op == 'merge': want = merge(F, B)
        elif op == 'mergemaster': want = merge((F & 0xFFFFFF) | (P[M, ch(F, 24)] << 24), B)
        else: raise SystemExit('unknown op ' + op)
        chunk = got[w * 65536:(w + 1) * 65536]
        diff = np.nonzero(want.astype(np.uint32) != chunk)[0]
        if len(diff) and first is None:
            first = w * 65536 + diff[0]
        bad += len(diff)
print(bad, -1 if first is None else first)
)PY";

struct BlendCase
{
    std::string op;
    bool threeVariables;
    // Takes the plane w and the pair i, j, and returns the operation's pixel, called in the same
    // order the oracle indexes.
    std::function<TColor32(uint32_t w, uint32_t i, uint32_t j)> compute;
};

// Lets gtest print a case by its op name instead of raw bytes of a struct holding a std::function.
void PrintTo(const BlendCase& c, std::ostream* os)
{
    *os << c.op;
}

class BlendOracle : public ::testing::TestWithParam<BlendCase>
{
};

TEST_P(BlendOracle, MatchesNumpyExactly)
{
    const BlendCase& c = GetParam();
    // Three-variable operations produce 256 * 65536 = 16777216 results, the rest 65536; index n =
    // w<<16 | i<<8 | j.
    const uint32_t planes = c.threeVariables ? 256 : 1;
    std::vector<uint32_t> results;
    results.reserve(planes * 65536);
    for (uint32_t w = 0; w < planes; ++w)
        for (uint32_t i = 0; i < 256; ++i)
            for (uint32_t j = 0; j < 256; ++j)
                results.push_back(c.compute(w, i, j));
    test::TempDir dir;
    const auto path = dir / (c.op + ".bin");
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(results.data(), 4, results.size(), f), results.size());
        // The file is closed, flushing its buffer, before the script reads it.
        std::fclose(f);
    }
    const test::ToolResult r = test::runPython(kBlendOracle, {c.op, path.string()});
    if (r.err.find("No module named 'numpy'") != std::string::npos) GTEST_SKIP() << "python3-numpy missing";
    ASSERT_TRUE(r.ok()) << r.err;
    long bad = -1, first = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%ld %ld", &bad, &first), 2) << r.out;
    // The first mismatch is indexed into results and printed in hex beside the oracle's verdict.
    EXPECT_EQ(bad, 0) << c.op << ": first mismatch at index " << first << ", ours " << std::hex
                      << (first >= 0 ? results[static_cast<size_t>(first)] : 0);
}

const BlendCase kCases[] = {
    {"blend", true,
     [](uint32_t w, uint32_t i, uint32_t j) {
         return BlendPixel(foreground3(w, i, j), background3(w, i, j));
     }},
    {"blendmaster", true,
     [](uint32_t w, uint32_t i, uint32_t j) {
         return BlendPixelMaster(foreground3(w, i, j), background3(w, i, j), master3(w, i, j));
     }},
    {"combine", true,
     [](uint32_t w, uint32_t i, uint32_t j) {
         return CombinePixel(foreground3(w, i, j), background3(w, i, j), w);
     }},
    {"merge", true,
     [](uint32_t w, uint32_t i, uint32_t j) {
         return MergePixel(foreground3(w, i, j), background3(w, i, j));
     }},
    {"mergemaster", true,
     [](uint32_t w, uint32_t i, uint32_t j) {
         // The oracle models this as merge with the foreground alpha replaced by P[master, alpha].
         return MergePixelMaster(foreground3(w, i, j), background3(w, i, j), master3(w, i, j));
     }},
    {"max", false, [](uint32_t, uint32_t i, uint32_t j) { return ChannelMax(x2(i, j), y2(i, j)); }},
    {"min", false, [](uint32_t, uint32_t i, uint32_t j) { return ChannelMin(x2(i, j), y2(i, j)); }},
    {"average", false, [](uint32_t, uint32_t i, uint32_t j) { return ChannelAverage(x2(i, j), y2(i, j)); }},
    {"add", false, [](uint32_t, uint32_t i, uint32_t j) { return ChannelAdd(x2(i, j), y2(i, j)); }},
    {"subtract", false, [](uint32_t, uint32_t i, uint32_t j) { return ChannelSubtract(x2(i, j), y2(i, j)); }},
    {"divide", false, [](uint32_t, uint32_t i, uint32_t j) { return ChannelDivide(x2(i, j), y2(i, j)); }},
    {"modulate", false, [](uint32_t, uint32_t i, uint32_t j) { return ChannelModulate(x2(i, j), y2(i, j)); }},
    {"difference", false,
     [](uint32_t, uint32_t i, uint32_t j) { return ChannelDifference(x2(i, j), y2(i, j)); }},
    {"exclusion", false,
     [](uint32_t, uint32_t i, uint32_t j) { return ChannelExclusion(x2(i, j), y2(i, j)); }},
    {"scale", false, [](uint32_t, uint32_t i, uint32_t j) { return ChannelScale(x2(i, j), j * 2); }},
};

// Each instance is named after its op, matching the oracle's argument.
INSTANTIATE_TEST_SUITE_P(AllOperations, BlendOracle, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.op; });

} // namespace
} // namespace sv
