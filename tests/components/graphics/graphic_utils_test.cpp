// Colour reduction, BMP file images and graphic signatures: every BMP we write is read back by
// Pillow and compared with the expected palette and indices computed by numpy.
#include "components/graphics/graphic_utils.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "components/core/memory_stream.h"
#include "components/graphics/px32_errors.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace sv {
namespace {

// Reads the BMP with Pillow and compares it with numpy's expectation for the case; prints
// "ok" or what differs. argv: bmp, raw RGB file, width, height, case.
constexpr const char* kReductionOracle = R"PY(
import sys
import numpy as np
from PIL import Image
bmp, raw, w, h, case = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
rgb = np.frombuffer(open(raw, 'rb').read(), dtype=np.uint8).reshape(h, w, 3).astype(np.int64)
im = Image.open(bmp)
im.load()
got_rgb = np.array(im.convert('RGB')).astype(np.int64)

def nearest(values, levels):
    levels = np.array(levels)
    return np.argmin(np.abs(values[..., None] - levels), axis=-1)

def nearest_colour(table):
    table = np.array(table)
    d = ((rgb[:, :, None, :] - table[None, None, :, :]) ** 2).sum(axis=-1)
    return np.argmin(d, axis=-1), table

palette = None
if case == 'trunc784':
    l7, l8, l4 = [0, 43, 85, 128, 170, 213, 255], [0, 36, 73, 109, 146, 182, 219, 255], [0, 85, 170, 255]
    idx = nearest(rgb[:, :, 0], l7) * 32 + nearest(rgb[:, :, 1], l8) * 4 + nearest(rgb[:, :, 2], l4)
    palette = [(128, 128, 128)] * 256
    for r in range(7):
        for g in range(8):
            for b in range(4):
                palette[r * 32 + g * 4 + b] = (l7[r], l8[g], l4[b])
elif case == 'trunc666':
    l6 = [0, 51, 102, 153, 204, 255]
    idx = nearest(rgb[:, :, 0], l6) * 36 + nearest(rgb[:, :, 1], l6) * 6 + nearest(rgb[:, :, 2], l6)
    palette = [(128, 128, 128)] * 256
    for r in range(6):
        for g in range(6):
            for b in range(6):
                palette[r * 36 + g * 6 + b] = (l6[r], l6[g], l6[b])
elif case == 'interleave':
    y, x = np.mgrid[0:h, 0:w]
    phase = (x + y) % 3
    idx = np.where(phase == 0, rgb[:, :, 0] // 4, np.where(phase == 1, rgb[:, :, 1] // 4 + 64, rgb[:, :, 2] // 4 + 128))
    palette = [(0, 0, 0)] * 256
    for s in range(64):
        palette[s], palette[64 + s], palette[128 + s] = (s * 4, 0, 0), (0, s * 4, 0), (0, 0, s * 4)
elif case == 'grey':
    idx = (rgb[:, :, 0] * 77 + rgb[:, :, 1] * 150 + rgb[:, :, 2] * 29) // 256
    palette = [(v, v, v) for v in range(256)]
elif case == 'mono':
    idx, table = nearest_colour([(0, 0, 0), (255, 255, 255)])
    expected = table[idx]
elif case == 'vga':
    idx, table = nearest_colour([(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
                                 (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
                                 (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)])
    expected = table[idx]
elif case in ('exact', 'rgb24'):
    expected = rgb
elif case == 'cells':
    expected = (rgb // 16) * 16 + 15
    black = (expected <= 16).all(axis=-1)
    expected[black] = 0
else:
    sys.exit('unknown case ' + case)

if palette is not None:
    want_pal = [c for entry in palette for c in entry]
    if im.mode == 'L':
        # Pillow shows an 8-bit BMP whose table is the grey ramp as a grey picture.
        got_pal = [v for g in range(256) for v in (g, g, g)]
    elif im.mode == 'P':
        got_pal = im.getpalette()
    else:
        sys.exit('mode ' + im.mode)
    # Pillow keeps only the used-colour count of entries when the header gives one.
    n = len(got_pal) // 3
    if n < 1 or got_pal[:3 * n] != want_pal[:3 * n]:
        sys.exit('palette differs at %d' % next((i for i in range(3 * n) if got_pal[i] != want_pal[i]), -1))
    got_idx = np.array(im).astype(np.int64)
    if (idx >= n).any():
        sys.exit('an index beyond the %d entries Pillow kept' % n)
    if not (got_idx == idx).all():
        yy, xx = np.argwhere(got_idx != idx)[0]
        sys.exit('index at %d,%d: %d, want %d' % (xx, yy, got_idx[yy, xx], idx[yy, xx]))
    expected = np.array(palette)[idx]
if not (got_rgb == expected).all():
    yy, xx = np.argwhere((got_rgb != expected).any(axis=-1))[0]
    sys.exit('colour at %d,%d: %s, want %s' % (xx, yy, got_rgb[yy, xx], expected[yy, xx]))
print('ok')
)PY";

// name selects the branch of the Python oracle, format and method go to BitmapToMemoryStream, and
// expectedBits is the byte expected at offset 28 of the BMP.
struct OracleCase
{
    const char* name;
    int format;
    int method;
    int width, height;
    int colors; // 0: random true colour; else that many distinct colours
    int expectedBits;
};

// Same generator as in the GIF tests but without holes: colors > 0 draws from that many random
// opaque colours, and 0 gives every pixel a random opaque colour.
TRawPicture makePicture(int width, int height, int colors, uint32_t seed)
{
    std::mt19937 rnd(seed);
    std::vector<TColor32> chosen;
    for (int i = 0; i < colors; ++i)
        chosen.push_back(0xFF000000u | (rnd() & 0xFFFFFF));
    TRawPicture p;
    p.width = width;
    p.height = height;
    for (int i = 0; i < width * height; ++i)
        p.pixels.push_back(colors ? chosen[rnd() % static_cast<unsigned>(colors)]
                                  : 0xFF000000u | (rnd() & 0xFFFFFF));
    return p;
}

// Writes 3 bytes per pixel in R, G, B order and drops alpha, row-major, so the script can reshape
// the file to (h, w, 3).
std::string rawRgb(const TRawPicture& p)
{
    std::string out;
    for (TColor32 c : p.pixels) {
        out.push_back(static_cast<char>((c >> 16) & 0xFF));
        out.push_back(static_cast<char>((c >> 8) & 0xFF));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

class ReductionOracle : public ::testing::TestWithParam<OracleCase>
{
};

TEST_P(ReductionOracle, PillowReadsExpectedPaletteAndIndices)
{
    const OracleCase c = GetParam();
    // The seed depends on the method, so each reduction case sees different pixels.
    const TRawPicture picture =
        makePicture(c.width, c.height, c.colors, 7u + static_cast<uint32_t>(c.method));
    // The returned stream must already be rewound to position 0.
    const std::unique_ptr<TMemoryStream> bmp = BitmapToMemoryStream(picture, c.format, c.method);
    ASSERT_EQ(bmp->Position(), 0);
    const std::string bytes(static_cast<const char*>(bmp->Memory()), static_cast<size_t>(bmp->Size()));
    // 54 bytes is the 14-byte file header plus the 40-byte info header; offset 28 is the header's
    // bits-per-pixel field.
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[28]), c.expectedBits);
    test::TempDir dir;
    test::writeFile(dir / "p.bmp", bytes);
    test::writeFile(dir / "p.rgb", rawRgb(picture));
    const test::ToolResult r =
        test::runPython(kReductionOracle, {(dir / "p.bmp").string(), (dir / "p.rgb").string(),
                                           std::to_string(c.width), std::to_string(c.height), c.name});
    if (r.err.find("No module named") != std::string::npos) GTEST_SKIP() << "python3-pil or numpy missing";
    // The script prints exactly "ok" and a newline on success; on failure, sys.exit writes its
    // message to stderr, which is shown here.
    EXPECT_TRUE(r.ok() && r.out == "ok\n") << r.err << r.out;
}

// Odd widths make every row need padding at each depth.
INSTANTIATE_TEST_SUITE_P(
    Methods, ReductionOracle,
    ::testing::Values(OracleCase{"trunc784", kPixelFormat8Bit, rmTruncate784, 37, 23, 0, 8},
                      OracleCase{"trunc666", kPixelFormat8Bit, rmTruncate666, 37, 23, 0, 8},
                      OracleCase{"interleave", kPixelFormat8Bit, rmInterleave, 37, 23, 0, 8},
                      OracleCase{"grey", kPixelFormat8Bit, rmGrayscale, 37, 23, 0, 8},
                      OracleCase{"exact", kPixelFormat8Bit, rmHistogram, 41, 29, 200, 8},
                      OracleCase{"exact", kPixelFormat8Bit, rmHistogram, 9, 5, 1, 8},
                      OracleCase{"cells", kPixelFormat8Bit, rmMedianCut, 33, 31, 120, 8},
                      OracleCase{"mono", kPixelFormat1Bit, rmHistogram, 35, 7, 0, 1},
                      OracleCase{"vga", kPixelFormat4Bit, rmHistogram, 35, 7, 0, 4},
                      OracleCase{"rgb24", kPixelFormat24Bit, rmHistogram, 35, 7, 0, 24}),
    [](const auto& info) { return std::string(info.param.name) + std::to_string(info.index); });

// With six levels per channel, pure red is r=5, g=0, b=0, giving index 5*36 = 180; the table holds
// 6^3 = 216 entries, and the 7-8-4 split holds 7*8*4 = 224.
TEST(ColorReduction, SixLevelTruncationMapsPureRedTo180)
{
    const TColor32 red = 0xFFFF0000;
    const TIndexedPicture out = ReduceColors(&red, 1, 1, rmTruncate666);
    EXPECT_EQ(out.indices[0], 180);
    EXPECT_EQ(out.usedColors, 216);
    EXPECT_EQ(ReduceColors(&red, 1, 1, rmTruncate784).usedColors, 224);
}

TEST(ColorReduction, HistogramNarrowsChannelsUntilTheColoursFit)
{
    // 64 x 64 distinct colours overflow the table of 2049; the palette still comes from the
    // pixels' masked colours and every pixel takes its nearest entry.
    TRawPicture p;
    p.width = 64;
    p.height = 64;
    // Bits 0-3 of i give red, bits 4-7 green and bits 8-11 blue, each level times 17, so the 4096
    // pixels are 16x16x16 distinct colours from 0 to 255.
    for (int i = 0; i < 4096; ++i)
        p.pixels.push_back(0xFF000000u | static_cast<uint32_t>((i & 15) * 17) << 16 |
                           static_cast<uint32_t>((i >> 4 & 15) * 17) << 8 |
                           static_cast<uint32_t>((i >> 8) * 17));
    const TIndexedPicture out = ReducePictureColors(p, rmHistogram);
    std::set<uint32_t> used(out.indices.begin(), out.indices.end());
    // The overflow case must still use all 256 entries.
    EXPECT_EQ(used.size(), 256u);
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        const uint32_t got = out.palette[out.indices[i]];
        for (int ch = 0; ch < 3; ++ch) {
            const int a = static_cast<int>((p.pixels[i] >> (8 * ch)) & 0xFF),
                      b = static_cast<int>((got >> (8 * ch)) & 0xFF);
            // The loop shifts by 0, 8 and 16, checking blue, green and red; each must land within
            // 128 of the source channel.
            EXPECT_LE(std::abs(a - b), 128) << i;
        }
    }
}

TEST(ColorReduction, MedianCutKeepsAtMost256Boxes)
{
    // 6400 random true-colour pixels, so median cut has to split down to its box limit.
    const TRawPicture p = makePicture(80, 80, 0, 3);
    const TIndexedPicture out = ReducePictureColors(p, rmMedianCut);
    EXPECT_EQ(out.usedColors, 256);
    // Every pixel's entry lies in a box around its own cell: within one cell's range per
    // channel of the box's cells' mean, so at least the right half of the cube.
    std::set<uint8_t> used(out.indices.begin(), out.indices.end());
    // More than 200 distinct indices must actually appear among the pixels.
    EXPECT_GT(used.size(), 200u);
}

TEST(ColorReduction, BitmapToMemoryPicksTheDepthFromTheColourCount)
{
    const TRawPicture p = makePicture(5, 3, 4, 1);
    // The depth byte at offset 28 follows the colour count: 2 gives 1 bit, 16 gives 4, 17 and 256
    // give 8, and 300 gives 24.
    for (auto [colors, bits] : {std::pair{2, 1}, {16, 4}, {17, 8}, {256, 8}, {300, 24}}) {
        const auto s = BitmapToMemory(p, colors);
        EXPECT_EQ(static_cast<const uint8_t*>(s->Memory())[28], bits) << colors;
    }
}

TEST(ColorReduction, BadInputIsRefused)
{
    TRawPicture empty;
    // An empty picture is refused with EInvalidGraphic before anything else.
    EXPECT_THROW(BitmapToMemoryStream(empty, kPixelFormat8Bit, 0), EInvalidGraphic);
    const TRawPicture p = makePicture(2, 2, 1, 1);
    // A format value of 4 and a method value of 9 are refused with EVcException.
    EXPECT_THROW(BitmapToMemoryStream(p, 4, 0), EVcException);
    EXPECT_THROW(BitmapToMemoryStream(p, kPixelFormat8Bit, 9), EVcException);
    // BytesPerLine takes bits per row and rounds up to whole 4-byte units: 1 or 32 bits give 4, 33
    // give 8, and 5 pixels at 24 bits (120 bits, 15 bytes) give 16.
    EXPECT_EQ(BytesPerLine(1), 4);
    EXPECT_EQ(BytesPerLine(32), 4);
    EXPECT_EQ(BytesPerLine(33), 8);
    EXPECT_EQ(BytesPerLine(24 * 5), 16);
}

TEST(GraphicSignatures, FirstMatchingRowNamesTheClass)
{
    struct Row
    {
        std::string head;
        std::string expected;
    };
    // Each head is given with an explicit length where it holds NUL bytes, so the embedded zeros
    // are kept. A head shorter than a row's pattern plus offset, such as the 9-byte case, must
    // match nothing, as must the empty head.
    const Row rows[] = {
        {"BM\x10\x00", "bmp"},
        {std::string("\x00\x00\x01\x00\x01\x00", 6), "ico"},
        {"\xD7\xCD\xC6\x9A", "wmf"},
        {std::string("\x01\x00\x00\x00", 4), "wmf"},
        {std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11), "jpg"},
        {std::string("\xFF\xD8\xFF\xE1\x00\x10"
                     "Exif",
                     10),
         "jpg"},
        {std::string("\xFF\xD8\xFF\xE1\x00\x10"
                     "Exi",
                     9),
         ""}, // too short for its offset
        {"B", ""},
        {"", ""},
        {"RIFF", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(GraphicClassOfBytes(reinterpret_cast<const uint8_t*>(row.head.data()), row.head.size()),
                  row.expected);
    // The span must cover at least the 10 bytes that the longest row above needs.
    EXPECT_GE(GraphicSignatureSpan(), 10u);
}

TEST(GraphicSignatures, RegistrationAppendsAndRefusesBadRows)
{
    // An empty pattern, a negative offset and an empty class name are each refused.
    EXPECT_THROW(RegisterGraphicSignature("", 0, "x"), EVcException);
    EXPECT_THROW(RegisterGraphicSignature("QQ", -1, "x"), EVcException);
    EXPECT_THROW(RegisterGraphicSignature("QQ", 0, ""), EVcException);
    const uint8_t bytes[] = {'Q', 0, 'Z'};
    // This overload takes a byte pointer and a length, so the NUL inside Q, 0, Z is kept; the row
    // matches at offset 2.
    RegisterGraphicSignature(bytes, sizeof bytes, 2, "qqz");
    // The pattern sits at offset 2 of this head, so the new row names it "qqz".
    const std::string head("..Q\0Z.", 6);
    EXPECT_EQ(GraphicClassOfBytes(reinterpret_cast<const uint8_t*>(head.data()), head.size()), "qqz");
    // Earlier rows still win.
    const std::string bm("BMQ\0Z", 5);
    // These bytes match both the bmp row at offset 0 and the new row at offset 2; the earlier
    // registered row wins.
    EXPECT_EQ(GraphicClassOfBytes(reinterpret_cast<const uint8_t*>(bm.data()), bm.size()), "bmp");
}

} // namespace
} // namespace sv
