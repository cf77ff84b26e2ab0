// Resamplers and transfers: the edge cases, the mended faults, and the integer mapping and
// packing of every transfer against an independent numpy implementation, exactly.
#include "components/graphics/resamplers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "components/graphics/function_registry.h"
#include "components/graphics/px32_errors.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace sv {
namespace {

// Sizes the bitmap and fills it from an mt19937 seeded with seed, so every pixel, alpha included,
// is random, yet the same seed always rebuilds the same image.
void fillPattern(TCustomBitmap32& b, int w, int h, uint32_t seed)
{
    b.SetSize(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, rng());
}

TEST(Resamplers, RegisteredClassesAndBindings)
{
    // The resampler list holds exactly these four classes, looked up by index in this order.
    const char* names[] = {"TNearestResampler", "TLinearResampler", "TDraftResampler", "TKernelResampler"};
    ASSERT_EQ(ResamplerList().Count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ResamplerList().Name(i), names[i]);
    EXPECT_EQ(ResamplersRegistry().Name, "Px32_Resamplers bindings");
}

TEST(Resamplers, NearestEqualSizeIsABlockTransfer)
{
    TCustomBitmap32 src, dst;
    fillPattern(src, 6, 5, 1);
    dst.SetSize(8, 8);
    dst.Clear(0);
    // Source (1,1)-(5,4) and destination (2,3)-(6,6) are both 4 by 3, so each pixel is copied
    // unchanged; the pixel just left of the destination rectangle keeps the cleared 0.
    StretchNearestRect(dst, MakeRect(2, 3, 6, 6), dst.BoundsRect(), src, MakeRect(1, 1, 5, 4),
                       TDrawMode::dmOpaque);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(dst.GetPixel(2 + x, 3 + y), src.GetPixel(1 + x, 1 + y));
    EXPECT_EQ(dst.GetPixel(1, 3), 0u);
}

TEST(Resamplers, NearestMappingCases)
{
    TCustomBitmap32 src, dst;
    fillPattern(src, 2, 3, 2);
    dst.SetSize(4, 1);
    // Per the oracle's nearest map, column i comes from trunc(i * 2 / 4), and a destination one
    // pixel tall reads row (0 + 3 - 1) div 2.
    StretchNearestRect(dst, MakeRect(0, 0, 4, 1), dst.BoundsRect(), src, MakeRect(0, 0, 2, 3),
                       TDrawMode::dmOpaque);
    // Edge-to-edge: columns 0, 0, 1, 1; one destination row takes the middle source row.
    const int cols[] = {0, 0, 1, 1};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(dst.GetPixel(x, 0), src.GetPixel(cols[x], 1)) << x;

    TCustomBitmap32 wide, narrow;
    fillPattern(wide, 5, 2, 3);
    narrow.SetSize(1, 2);
    // Five columns squeezed into one: a destination under two pixels wide takes the middle source
    // column rather than column 0.
    StretchNearestRect(narrow, MakeRect(0, 0, 1, 2), narrow.BoundsRect(), wide, MakeRect(0, 0, 5, 2),
                       TDrawMode::dmOpaque);
    EXPECT_EQ(narrow.GetPixel(0, 0), wide.GetPixel(2, 0)); // (0 + 5 - 1) div 2
}

TEST(Resamplers, EveryTransferRefusesASourceRectOutsideTheSource)
{
    TCustomBitmap32 src, dst;
    fillPattern(src, 4, 4, 4);
    dst.SetSize(8, 8);
    TLinearKernel kernel;
    // Left edge -1 lies outside the 4 by 4 source; the kernel and draft calls use their own bad
    // rectangles, reaching to column 5 and row 9.
    const TRect bad = MakeRect(-1, 0, 4, 4);
    const TRect dr = MakeRect(0, 0, 8, 8);
    // Runs f and expects an EPx32Error with the message Invalid SrcRect; returning normally
    // records a failure, and any other exception escapes and fails the test.
    auto check = [&](const std::function<void()>& f, const char* what) {
        try {
            f();
            ADD_FAILURE() << what << ": no error";
        } catch (const EPx32Error& e) {
            EXPECT_STREQ(e.what(), "Invalid SrcRect") << what;
        }
    };
    check([&] { StretchNearestRect(dst, dr, dr, src, bad, TDrawMode::dmOpaque); }, "nearest");
    check([&] { StretchLinearUp(dst, dr, dr, src, bad, TDrawMode::dmOpaque); }, "linear up");
    check([&] { ResampleRect(dst, dr, dr, src, MakeRect(0, 0, 5, 4), kernel, TDrawMode::dmOpaque); },
          "kernel");
    check(
        [&] {
            DraftResampleRect(dst, MakeRect(0, 0, 2, 2), dr, src, MakeRect(0, 0, 4, 9), kernel,
                              TDrawMode::dmOpaque);
        },
        "draft");
    check([&] { TransferBlock(dst, dr, src, 1, 1, TDrawMode::dmOpaque); }, "block");
}

TEST(Resamplers, AverageBlockTruncates)
{
    const TColor32 block[4] = {0, 0, 0, 0xFFFFFFFF};
    // Each channel averages 255 / 4 = 63.75, which truncates to 0x3F; rounding would have given
    // 0x40.
    EXPECT_EQ(AverageBlock(2, 2, block, 8), 0x3F3F3F3Fu); // 255 / 4 = 63
}

TEST(Resamplers, MappingClustersAreNeverEmptyAndStayInsideTheSource)
{
    TLanczosKernel narrow;
    narrow.SetWidth(0); // raised to the minimum: still some support
    // Covers enlargement (3 source pixels to 7), reduction (17 to 3) and equal size, with the
    // source span starting at offset 2.
    for (const auto& [dstW, srcW] : {std::pair{7, 3}, std::pair{3, 17}, std::pair{40, 40}}) {
        // The arguments are destination bounds, clip bounds and source bounds along one axis, in
        // the order of the oracle's mapping; one cluster is built per clip pixel.
        const TMappingTable table = BuildKernelMapping(0, dstW, 0, dstW, 2, 2 + srcW, narrow);
        ASSERT_EQ(table.size(), static_cast<size_t>(dstW));
        for (const TCluster& c : table) {
            ASSERT_FALSE(c.empty());
            int sum = 0;
            for (const TPointRec& p : c) {
                EXPECT_GE(p.Pos, 2);
                EXPECT_LT(p.Pos, 2 + srcW);
                sum += p.Weight;
            }
            // Weights are in 256ths and must total exactly 256, so a flat colour passes through
            // unchanged; in the oracle the middle entry of a cluster absorbs the rounding
            // difference.
            EXPECT_EQ(sum, 256);
        }
    }
    TLanczosKernel wide; // reduction with a wide kernel reaches past both ends: clamped
    // Reducing 50 to 5 divides the kernel's support by the scale 0.1, so the outer clusters reach
    // below 0 and past 49 before their positions are clamped.
    for (const TCluster& c : BuildKernelMapping(0, 5, 0, 5, 0, 50, wide))
        for (const TPointRec& p : c) {
            EXPECT_GE(p.Pos, 0);
            EXPECT_LT(p.Pos, 50);
        }
    // An empty source span (3 to 3) yields no clusters at all instead of clusters with nothing to
    // read.
    EXPECT_TRUE(BuildKernelMapping(0, 5, 0, 5, 3, 3, wide).empty());
}

TEST(Resamplers, KernelResamplerProperties)
{
    TCustomBitmap32 b;
    auto* r = new TKernelResampler(&b);
    // Constructing with the bitmap installs the resampler on it, and the kernel starts as a box.
    EXPECT_EQ(b.Resampler(), r);
    EXPECT_EQ(r->KernelClassName(), "TBoxKernel");
    // A table size of 1 is raised to 2; an unknown kernel class name leaves the current kernel in
    // place.
    r->SetTableSize(1);
    EXPECT_EQ(r->TableSize(), 2);
    r->SetKernelClassName("TNoSuchKernel");
    EXPECT_EQ(r->KernelClassName(), "TBoxKernel");
    r->SetKernelClassName("TMitchellKernel");
    EXPECT_EQ(r->KernelClassName(), "TMitchellKernel");
    EXPECT_EQ(r->GetWidth(), 2.0f);
}

TEST(Resamplers, KernelSamplingOutsideTheClip)
{
    TCustomBitmap32 b;
    fillPattern(b, 4, 4, 5);
    b.SetOuterColor(0x00ABCDEF);
    auto* r = new TKernelResampler(&b);
    // Each change of access or kernel mode is followed by PrepareSampling before sampling again.
    r->SetPixelAccessMode(TPixelAccessMode::pamTransparentEdge);
    r->PrepareSampling();
    EXPECT_EQ(r->GetSampleFloat(5.5f, 1), 0u); // one pixel beyond the inclusive bound
    // Safe mode answers the same out-of-bounds read with the bitmap's outer colour instead of 0.
    r->SetPixelAccessMode(TPixelAccessMode::pamSafe);
    r->PrepareSampling();
    EXPECT_EQ(r->GetSampleFloat(5.5f, 1), 0x00ABCDEFu);
    // Inside, a box kernel at a whole pixel reads that pixel.
    EXPECT_EQ(r->GetSampleFloat(2, 1), b.GetPixel(2, 1));
    // The table-driven kernel modes must still reproduce the exact pixel at a whole coordinate,
    // and each PrepareSampling is paired with FinalizeSampling.
    for (TKernelMode mode : {TKernelMode::kmTableNearest, TKernelMode::kmTableLinear}) {
        r->SetKernelMode(mode);
        r->PrepareSampling();
        EXPECT_EQ(r->GetSampleFloat(2, 1), b.GetPixel(2, 1));
        r->FinalizeSampling();
    }
}

TEST(Resamplers, NearestAndLinearReaders)
{
    TCustomBitmap32 b;
    fillPattern(b, 3, 3, 6);
    // A bitmap's default resampler is the nearest one, which the static_cast relies on.
    TNearestResampler* nearest = static_cast<TNearestResampler*>(b.Resampler());
    nearest->PrepareSampling();
    EXPECT_EQ(nearest->GetSampleFixed(0x18000, 0x10000), b.GetPixel(1, 1)); // 1.5 rounds down
    EXPECT_EQ(nearest->GetSampleFloat(1.5f, 0.4f), b.GetPixel(2, 0));       // halves to even
    nearest->SetPixelAccessMode(TPixelAccessMode::pamTransparentEdge);
    nearest->PrepareSampling();
    // In transparent-edge mode a coordinate left of the bitmap reads the nearest edge pixel,
    // column 0, with its alpha byte cleared.
    EXPECT_EQ(nearest->GetSampleInt(-3, 1), b.GetPixel(0, 1) & 0x00FFFFFF);

    auto* linear = new TLinearResampler(&b);
    linear->PrepareSampling();
    // At a whole pixel the linear resampler returns that pixel exactly, with no blending of
    // neighbours.
    EXPECT_EQ(linear->GetSampleInt(1, 1), b.GetPixel(1, 1));
    linear->SetPixelAccessMode(TPixelAccessMode::pamTransparentEdge);
    linear->PrepareSampling();
    // x = -3.0 in 16.16 fixed point is far enough outside for transparent-edge mode to return 0.
    EXPECT_EQ(linear->GetSampleFixed(-0x30000, 0), 0u);
}

TEST(Resamplers, DraftEnlargementFallsBack)
{
    TCustomBitmap32 src, a, b;
    fillPattern(src, 3, 3, 7);
    a.SetSize(6, 6);
    b.SetSize(6, 6);
    TLinearKernel kernel;
    // A 3 by 3 source enlarged to 6 by 6 by the draft resampler must equal StretchLinearUp's
    // output pixel for pixel.
    DraftResampleRect(a, a.BoundsRect(), a.BoundsRect(), src, src.BoundsRect(), kernel, TDrawMode::dmOpaque);
    StretchLinearUp(b, b.BoundsRect(), b.BoundsRect(), src, src.BoundsRect(), TDrawMode::dmOpaque);
    EXPECT_TRUE(a.SameImage(b));

    TCustomBitmap32 row, c, d;
    fillPattern(row, 3, 1, 8);
    c.SetSize(6, 2);
    d.SetSize(6, 2);
    // With a single source row the result instead matches ResampleRect with the same kernel; in
    // the oracle, linear up reads the pixel at p + 1 on each axis, which one row lacks.
    DraftResampleRect(c, c.BoundsRect(), c.BoundsRect(), row, row.BoundsRect(), kernel, TDrawMode::dmOpaque);
    ResampleRect(d, d.BoundsRect(), d.BoundsRect(), row, row.BoundsRect(), kernel, TDrawMode::dmOpaque);
    EXPECT_TRUE(c.SameImage(d));
}

TEST(Resamplers, CombineOperations)
{
    TCustomBitmap32 src, dst;
    src.SetSize(2, 1);
    src.SetPixel(0, 0, 0x80FF0000);
    src.SetPixel(1, 0, 0x12345678);
    src.SetOuterColor(0x12345678);
    dst.SetSize(2, 1);
    dst.Clear(0xFF0000FF);
    // Transparent mode copies the first pixel unblended despite its alpha of 0x80.
    StretchNearestRect(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(),
                       TDrawMode::dmTransparent);
    EXPECT_EQ(dst.GetPixel(0, 0), 0x80FF0000u);
    EXPECT_EQ(dst.GetPixel(1, 0), 0xFF0000FFu); // the outer colour is not copied
    dst.Clear(0xFF0000FF);
    StretchNearestRect(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), TDrawMode::dmBlend);
    EXPECT_EQ(dst.GetPixel(0, 0), BlendPixel(0x80FF0000, 0xFF0000FF));
    int calls = 0;
    // Counts calls and stores the third argument in the destination; one call per destination
    // pixel gives 2, and that argument arrives as 255.
    TPixelCombineEvent count = [&](TColor32, TColor32& d, uint32_t m) {
        ++calls;
        d = m;
    };
    TBoxKernel box;
    ResampleRect(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), box, TDrawMode::dmCustom,
                 count);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(dst.GetPixel(1, 0), 255u);
    // No callback: custom acts as opaque.
    ResampleRect(dst, dst.BoundsRect(), dst.BoundsRect(), src, src.BoundsRect(), box, TDrawMode::dmCustom);
    EXPECT_EQ(dst.GetPixel(1, 0), 0x12345678u);
}

// ---- numpy oracle ----

constexpr const char* kResampleOracle = R"PY(
import sys, math
import numpy as np

folder = sys.argv[1]
src = np.fromfile(folder + '/src.bin', dtype='<u4').astype(np.int64)
SW, SH = 41, 29
src = src.reshape(SH, SW)
FILL = 0x11111111

w_idx = np.arange(256, dtype=np.int64)
P = np.round(np.outer(w_idx, w_idx) / 255.0).astype(np.int64)

def f32(v):
    return float(np.float32(v))

def evaluate(kernel, x):
    x = f32(x)
    if kernel == 'box':
        return 1.0 if -0.5 <= x <= 0.5 else 0.0
    if x < -1 or x >= 1:
        return 0.0
    return f32(1 - abs(x))

def mapping(dlo, dhi, clo, chi, slo, shi, kernel, e2e):
    cw, sw, dw = chi - clo, shi - slo, dhi - dlo
    if sw <= 0 or cw <= 0:
        return []
    if sw == 1:
        return [[(slo, 256)] for _ in range(cw)]
    scale = dw / sw if e2e else (dw - 1) / (sw - 1)
    if scale == 0:
        return [[((slo + shi) // 2, 256)] for _ in range(cw)]
    R = 1.0
    out = []
    for i in range(cw):
        c = (i + clo - dlo + 0.5) / scale + slo - 0.5 if e2e else (i + clo - dlo) / scale + slo
        cl = []
        if scale >= 1:
            for j in range(math.floor(c - R), math.ceil(c + R) + 1):
                w = round(evaluate(kernel, c - j) * 256.0)
                if w:
                    cl.append((min(max(j, slo), shi - 1), w))
        else:
            sup = R / scale
            for j in range(math.floor(c - sup), math.ceil(c + sup) + 1):
                w = round(scale * evaluate(kernel, (c - j) * scale) * 256.0)
                if w:
                    cl.append((min(max(j, slo), shi - 1), w))
        if not cl:
            cl.append((min(max(math.floor(c), slo), shi - 1), 256))
        s = sum(w for _, w in cl)
        if s != 256:
            k = (len(cl) - 1) // 2
            cl[k] = (cl[k][0], cl[k][1] + 256 - s)
        out.append(cl)
    return out

def chans(c):
    return [(c >> 24) & 255, (c >> 16) & 255, (c >> 8) & 255, c & 255]

def kernel_transfer(dst, dr, clip, sr, kernel, e2e):
    mx = mapping(dr[0], dr[2], clip[0], clip[2], sr[0], sr[2], kernel, e2e)
    my = mapping(dr[1], dr[3], clip[1], clip[3], sr[1], sr[3], kernel, e2e)
    if not mx or not my:
        return
    for j, cy in enumerate(my):
        for i, cx in enumerate(mx):
            acc = [0, 0, 0, 0]
            for (px, wx) in cx:
                col = [0, 0, 0, 0]
                for (py, wy) in cy:
                    ch = chans(int(src[py, px]))
                    for k in range(4):
                        col[k] += wy * ch[k]
                for k in range(4):
                    acc[k] += wx * col[k]
            a, r, g, b = acc
            dst[clip[1] + j, clip[0] + i] = ((a & 0xFF0000) << 8) | (r & 0xFF0000) | ((g & 0xFF0000) >> 8) | ((b >> 16) & 0xFF)

def nearest_map(count, clo, dlo, dw, sw, slo, shi, e2e):
    out = []
    for i in range(count):
        if dw < 2:
            e = (slo + shi - 1) // 2
        elif e2e:
            e = math.trunc((i + clo - dlo) * (sw / dw) + slo)
        else:
            e = round((i + clo - dlo) * ((sw - 1) / (dw - 1)) + slo)
        out.append(min(max(e, slo), shi - 1))
    return out

def nearest_transfer(dst, dr, clip, sr, e2e):
    cols = nearest_map(clip[2] - clip[0], clip[0], dr[0], dr[2] - dr[0], sr[2] - sr[0], sr[0], sr[2], e2e)
    rows = nearest_map(clip[3] - clip[1], clip[1], dr[1], dr[3] - dr[1], sr[3] - sr[1], sr[1], sr[3], e2e)
    for j, sy in enumerate(rows):
        for i, sx in enumerate(cols):
            dst[clip[1] + j, clip[0] + i] = src[sy, sx]

def combine(x, y, w):
    if w == 0:
        return y
    if w >= 255:
        return x
    cx, cy = chans(x), chans(y)
    return (cx[0] << 24) | sum((int(P[w, cx[k]]) + int(P[255 - w, cy[k]])) << (24 - 8 * k) for k in (1, 2, 3))

def linear_map(count, clo, dlo, dw, slo, shi, sw, size, e2e):
    out = []
    for i in range(count):
        if e2e:
            p = (sw / dw) * (i + clo - dlo + 0.5) + (slo - 0.5)
        else:
            p = (i + clo - dlo) * ((sw - 1) / (dw - 1) if dw > 1 else 0.0) + slo
        p = min(max(p, 0), size - 1)
        fl = math.floor(p)
        out.append([fl, 256 - round((p - fl) * 256)])
    for e in reversed(out):
        if e[0] + 1 < shi:
            break
        e[0], e[1] = shi - 2, 0
    return out

def linear_up(dst, dr, clip, sr, e2e):
    cols = linear_map(clip[2] - clip[0], clip[0], dr[0], dr[2] - dr[0], sr[0], sr[2], sr[2] - sr[0], SW, e2e)
    rows = linear_map(clip[3] - clip[1], clip[1], dr[1], dr[3] - dr[1], sr[1], sr[3], sr[3] - sr[1], SH, e2e)
    for j, (py, wy) in enumerate(rows):
        for i, (px, wx) in enumerate(cols):
            wx2, wy2 = min(wx, 255), min(wy, 255)
            top = combine(int(src[py, px]), int(src[py, px + 1]), wx2)
            bottom = combine(int(src[py + 1, px]), int(src[py + 1, px + 1]), wx2)
            dst[clip[1] + j, clip[0] + i] = combine(top, bottom, wy2)

def average(dx, dy, x0, y0):
    area = dx * dy
    scale = 0x1000000 // area
    s = [0, 0, 0, 0]
    for y in range(y0, y0 + dy):
        for x in range(x0, x0 + dx):
            ch = chans(int(src[y, x]))
            for k in range(4):
                s[k] += ch[k]
    v = [((t * scale) & 0xFFFFFFFF) >> 24 for t in s]
    return (v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3]

def draft(dst, dr, clip, sr):
    sw, sh, dw, dh = sr[2] - sr[0], sr[3] - sr[1], dr[2] - dr[0], dr[3] - dr[1]
    def spans(count, scale):
        step = math.trunc(scale * 65536)
        out, prev = [], 0
        for k in range(1, count + 1):
            b = math.trunc(scale) if k == 1 else (k * step) >> 16
            out.append(b - prev)
            prev = b
        return out
    sx_, sy_ = sw / dw, sh / dh
    spx, spy = spans(clip[2] - clip[0], sx_), spans(clip[3] - clip[1], sy_)
    firstx = sr[0] + math.trunc((clip[0] - dr[0]) * sx_)
    y = sr[1] + math.trunc((clip[1] - dr[1]) * sy_)
    for j in range(clip[3] - clip[1]):
        dy = max(1, min(spy[j], sr[3] - y))
        syy = min(y, sr[3] - 1)
        x = firstx
        for i in range(clip[2] - clip[0]):
            sxx = min(x, sr[2] - 1)
            dx = max(1, min(spx[i], sr[2] - sxx))
            dst[clip[1] + j, clip[0] + i] = average(dx, max(1, min(dy, sr[3] - syy)), sxx, syy)
            x += spx[i]
        y += spy[j]

results = []
for n, line in enumerate(open(folder + '/cases.txt')):
    f = line.split()
    kind, kernel = f[0], f[1]
    dw, dh = int(f[2]), int(f[3])
    dr = tuple(map(int, f[4:8]))
    clip = tuple(map(int, f[8:12]))
    sr = tuple(map(int, f[12:16]))
    e2e = f[16] == '1'
    dst = np.full((dh, dw), FILL, dtype=np.int64)
    # The clip the transfers actually draw: clip ∩ bounds ∩ destination rectangle.
    c = (max(clip[0], 0, dr[0]), max(clip[1], 0, dr[1]), min(clip[2], dw, dr[2]), min(clip[3], dh, dr[3]))
    if c[0] < c[2] and c[1] < c[3]:
        if kind == 'kernel': kernel_transfer(dst, dr, c, sr, kernel, e2e)
        elif kind == 'nearest': nearest_transfer(dst, dr, c, sr, e2e)
        elif kind == 'linearup': linear_up(dst, dr, c, sr, e2e)
        elif kind == 'draft': draft(dst, dr, c, sr)
    got = np.fromfile('%s/out%d.bin' % (folder, n), dtype='<u4').astype(np.int64).reshape(dh, dw)
    bad = np.argwhere(got != dst)
    if len(bad):
        y, x = bad[0]
        results.append('%d:%d@%d,%d:%08x!=%08x' % (n, len(bad), x, y, got[y, x], dst[y, x]))
    else:
        results.append('%d:0' % n)
print(' '.join(results))
)PY";

// One oracle case; its fields are written as one line of cases.txt, in the order the script splits
// them.
struct TransferCase
{
    const char* kind;   // kernel, nearest, linearup, draft
    const char* kernel; // box or linear (kernel transfers)
    // Size of the destination bitmap, which starts filled with 0x11111111 in both the test and the
    // oracle.
    int dstW, dstH;
    // Each is Left, Top, Right, Bottom. The oracle draws only inside clip ∩ bitmap bounds ∩
    // dstRect, so clip and dstRect may reach outside the bitmap.
    TRect dstRect, clip, srcRect;
    // Copied into the global EdgeToEdgeMapping for this case; false selects the (size - 1) / (size
    // - 1) scale in the oracle.
    bool edgeToEdge;
};

TEST(ResamplersOracle, IntegerMappingAndPackingMatchNumpy)
{
    // src.bin, cases.txt and one outN.bin per case are written to this directory, whose path is
    // the script's only argument.
    test::TempDir dir;
    TCustomBitmap32 src;
    // The script hard-codes SW, SH = 41, 29 and reads src.bin as little-endian 32-bit words, so
    // the source size must stay 41 by 29.
    fillPattern(src, 41, 29, 99);
    {
        std::ofstream out(dir / "src.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(src.Bits()), 41 * 29 * 4);
    }
    // The cases mix reduction and enlargement, a destination rectangle partly outside the bitmap,
    // clips smaller than the destination, a source offset from the origin, and both mappings; the
    // draft cases only reduce.
    const TransferCase cases[] = {
        {"kernel", "box", 13, 9, {0, 0, 13, 9}, {0, 0, 13, 9}, {0, 0, 41, 29}, true},
        {"kernel", "linear", 13, 9, {0, 0, 13, 9}, {0, 0, 13, 9}, {0, 0, 41, 29}, true},
        {"kernel", "box", 60, 50, {-3, 2, 57, 47}, {5, 4, 40, 30}, {3, 2, 30, 25}, true},
        {"kernel", "linear", 60, 50, {0, 0, 60, 50}, {0, 0, 60, 50}, {0, 0, 41, 29}, true},
        {"kernel", "linear", 20, 70, {1, 1, 19, 69}, {0, 0, 20, 70}, {5, 0, 38, 29}, false},
        {"kernel", "box", 17, 11, {0, 0, 17, 11}, {2, 3, 15, 10}, {4, 4, 40, 28}, false},
        {"nearest", "", 30, 20, {0, 0, 30, 20}, {0, 0, 30, 20}, {0, 0, 41, 29}, true},
        {"nearest", "", 90, 70, {-5, -5, 85, 66}, {3, 3, 80, 60}, {1, 2, 40, 27}, true},
        {"nearest", "", 90, 70, {0, 0, 90, 70}, {0, 0, 90, 70}, {1, 2, 40, 27}, false},
        {"linearup", "", 90, 70, {0, 0, 90, 70}, {0, 0, 90, 70}, {0, 0, 41, 29}, true},
        {"linearup", "", 64, 48, {2, 2, 62, 46}, {10, 5, 50, 40}, {3, 3, 33, 25}, false},
        {"draft", "", 13, 9, {0, 0, 13, 9}, {0, 0, 13, 9}, {0, 0, 41, 29}, true},
        {"draft", "", 19, 12, {0, 0, 19, 12}, {3, 2, 17, 11}, {2, 1, 40, 28}, true},
    };
    std::ofstream list(dir / "cases.txt");
    int n = 0;
    for (const TransferCase& c : cases) {
        TCustomBitmap32 dst;
        dst.SetSize(c.dstW, c.dstH);
        // Pixels outside the drawn clip must keep this value, matching the oracle's FILL.
        dst.Clear(0x11111111);
        // EdgeToEdgeMapping is global state read by the transfers; it is set per case and put back
        // to true afterwards, so later tests see edge-to-edge mapping.
        EdgeToEdgeMapping = c.edgeToEdge;
        TBoxKernel box;
        TLinearKernel linear;
        // When no kernel is named, the linear kernel is chosen; only the kernel and draft calls
        // take it.
        const TCustomKernel& kernel =
            std::string(c.kernel) == "box" ? static_cast<const TCustomKernel&>(box) : linear;
        const std::string kind = c.kind;
        // The oracle multiplies each channel by an x and a y weight in 256ths, so full weight on
        // both axes scales it by 65536 and bits 16 to 23 of the sum hold the result; for example,
        // channel 0x7F with weights 256 and 256 gives 0x7F0000.
        if (kind == "kernel")
            ResampleRect(dst, c.dstRect, c.clip, src, c.srcRect, kernel, TDrawMode::dmOpaque);
        // The oracle's nearest map truncates with edge-to-edge mapping and rounds otherwise, then
        // clamps into the source rectangle.
        if (kind == "nearest")
            StretchNearestRect(dst, c.dstRect, c.clip, src, c.srcRect, TDrawMode::dmOpaque);
        // The oracle weights the left or upper pixel with 256 - round(frac * 256), capped at 255,
        // and blends through round(a * b / 255); samples whose right neighbour would fall outside
        // the source rectangle move to shi - 2 with weight 0, which takes the last pixel outright.
        if (kind == "linearup") StretchLinearUp(dst, c.dstRect, c.clip, src, c.srcRect, TDrawMode::dmOpaque);
        // The oracle's draft averages blocks whose widths step by a 16.16 fixed-point scale, each
        // at least one pixel and cut at the source rectangle's edge.
        if (kind == "draft")
            DraftResampleRect(dst, c.dstRect, c.clip, src, c.srcRect, kernel, TDrawMode::dmOpaque);
        EdgeToEdgeMapping = true;
        // outN.bin carries the case's index N, which the oracle matches to the Nth line of
        // cases.txt.
        std::ofstream out(dir / ("out" + std::to_string(n++) + ".bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(dst.Bits()),
                  static_cast<std::streamsize>(c.dstW) * c.dstH * 4);
        // An empty kernel is written as -, so split() on the oracle side still finds every later
        // field in place.
        list << c.kind << ' ' << (c.kernel[0] ? c.kernel : "-") << ' ' << c.dstW << ' ' << c.dstH;
        for (const TRect* r : {&c.dstRect, &c.clip, &c.srcRect})
            list << ' ' << r->Left << ' ' << r->Top << ' ' << r->Right << ' ' << r->Bottom;
        list << ' ' << (c.edgeToEdge ? 1 : 0) << '\n';
    }
    list.close();
    // The script prints one token per case: n:0 when every pixel matches, otherwise
    // n:count@x,y:got!=want for the first differing pixel.
    const test::ToolResult r = test::runPython(kResampleOracle, {dir.path().string()});
    // Only a missing numpy module skips the test; any other script failure fails it.
    if (r.err.find("No module named 'numpy'") != std::string::npos) GTEST_SKIP() << "python3-numpy missing";
    ASSERT_TRUE(r.ok()) << r.err;
    std::istringstream in(r.out);
    std::string result;
    int checked = 0;
    while (in >> result) {
        // Everything from the first colon must be :0, that is, no differing pixel.
        EXPECT_EQ(result.substr(result.find(':')), ":0") << cases[checked].kind << " case " << result;
        ++checked;
    }
    // Every case must have produced a token, so short script output fails instead of passing.
    EXPECT_EQ(checked, n);
}

} // namespace
} // namespace sv
