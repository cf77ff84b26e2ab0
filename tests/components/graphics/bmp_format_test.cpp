// BMP files: ours read back by Pillow both ways up, Pillow's read by us, bad headers refused.
#include "components/graphics/bmp_format.h"

#include <gtest/gtest.h>

#include <cstring>

#include "components/core/exceptions.h"
#include "components/core/memory_stream.h"
#include "components/graphics/px32_errors.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace sv {
namespace {

// Gives every pixel of a 5 by 3 image a different colour, alpha included, so swapped rows, columns
// or channels show up.
TColor32 pattern(int x, int y)
{
    return Color32(x * 40, y * 50, (x * y * 13) & 255, 0x40 + x * 16 + y);
}

// Resizes b to w by h and paints pattern into every pixel.
void fill(TCustomBitmap32& b, int w, int h)
{
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, pattern(x, y));
}

// Pillow's view of a BMP: "W H" then one "x y r g b a" line per pixel.
constexpr const char* kBmpPillowDump = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
print(im.size[0], im.size[1], im.mode)
rgba = im.convert('RGBA')
for y in range(im.size[1]):
    for x in range(im.size[0]):
        print(x, y, *rgba.getpixel((x, y)))
)PY";

// Runs once top-down and once bottom-up; the parameter is passed straight to SaveToFile.
class BmpPillow : public ::testing::TestWithParam<bool>
{
};

TEST_P(BmpPillow, WrittenFileReadsBackInPillowAndInUs)
{
    const bool bottomUp = GetParam();
    test::TempDir dir;
    const auto path = dir / "out.bmp";
    TCustomBitmap32 b;
    fill(b, 5, 3);
    b.SaveToFile(path.string(), bottomUp);

    const std::string bytes = test::readFile(path);
    // A 54-byte header, then 4 bytes per pixel: 5 * 3 * 4 = 60, with no row padding because 32-bit
    // rows are already whole multiples of four bytes.
    ASSERT_EQ(bytes.size(), 54u + 5 * 3 * 4);
    int32_t height = 0;
    // Offset 22 holds the BMP height, which is negative for a top-down file.
    std::memcpy(&height, bytes.data() + 22, 4);
    EXPECT_EQ(height, bottomUp ? 3 : -3);
    uint32_t firstPixel = 0;
    std::memcpy(&firstPixel, bytes.data() + 54, 4);
    // Bottom-up files store the last row first, so the first stored pixel is (0, 2); top-down ones
    // start at (0, 0).
    EXPECT_EQ(firstPixel, bottomUp ? pattern(0, 2) : pattern(0, 0));

    const test::ToolResult r = test::runPython(kBmpPillowDump, {path.string()});
    // Without Pillow the comparison is skipped rather than failed.
    if (r.err.find("No module named 'PIL'") != std::string::npos) GTEST_SKIP() << "python3-pil missing";
    ASSERT_TRUE(r.ok()) << r.err;
    std::istringstream in(r.out);
    int w = 0, h = 0;
    std::string mode;
    in >> w >> h >> mode;
    ASSERT_EQ(w, 5);
    ASSERT_EQ(h, 3);
    int x, y, cr, cg, cb, ca;
    int seen = 0;
    // Each line names its own x and y, so the order Pillow prints in does not matter; only the
    // total of 5 * 3 = 15 lines is checked afterwards.
    while (in >> x >> y >> cr >> cg >> cb >> ca) {
        const TColor32 want = pattern(x, y);
        EXPECT_EQ(static_cast<uint32_t>(cr), RedOf(want));
        EXPECT_EQ(static_cast<uint32_t>(cg), GreenOf(want));
        EXPECT_EQ(static_cast<uint32_t>(cb), BlueOf(want));
        // Pillow keeps the fourth byte of a 32-bit BMP when it reads it as RGBA.
        if (mode == "RGBA") {
            EXPECT_EQ(static_cast<uint32_t>(ca), AlphaOf(want));
        }
        ++seen;
    }
    EXPECT_EQ(seen, 15);

    TCustomBitmap32 back;
    // Our own reader must give back exactly the saved image in either orientation.
    back.LoadFromFile(path.string());
    EXPECT_TRUE(back.SameImage(b));
}

// The name generator labels the two instances TopDown and BottomUp instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(BothWaysUp, BmpPillow, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BottomUp" : "TopDown"; });

TEST(BmpFormat, OtherLayoutsFromPillowComeOutOpaque)
{
    test::TempDir dir;
    constexpr const char* kMake = R"PY(
import sys
from PIL import Image
w, h = 7, 5
for mode, name in (('RGB', '24.bmp'), ('P', '8.bmp'), ('1', '1.bmp'), ('L', 'grey.bmp')):
    im = Image.new('RGB', (w, h))
    for y in range(h):
        for x in range(w):
            im.putpixel((x, y), (x * 36, y * 60, (x + y) * 20))
    if mode != 'RGB':
        im = im.convert(mode)
    im.save(sys.argv[1] + '/' + name)
    rgb = im.convert('RGB')
    print(name, ' '.join('%d,%d,%d' % rgb.getpixel((x, y)) for y in range(h) for x in range(w)))
)PY";
    // The script writes four BMPs in Pillow's other layouts and prints, per file, its name and
    // Pillow's RGB for every pixel in row-major order.
    const test::ToolResult r = test::runPython(kMake, {dir.path().string()});
    if (r.err.find("No module named 'PIL'") != std::string::npos) GTEST_SKIP() << "python3-pil missing";
    ASSERT_TRUE(r.ok()) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    int files = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string name;
        in >> name;
        TCustomBitmap32 b;
        b.LoadFromFile((dir / name).string());
        ASSERT_EQ(b.Width(), 7) << name;
        ASSERT_EQ(b.Height(), 5) << name;
        // Triple i belongs to x = i % 7, y = i / 7; layouts without alpha must load with alpha
        // 255.
        for (int i = 0; i < 35; ++i) {
            std::string triple;
            in >> triple;
            unsigned cr = 0, cg = 0, cb = 0;
            ASSERT_EQ(std::sscanf(triple.c_str(), "%u,%u,%u", &cr, &cg, &cb), 3);
            EXPECT_EQ(b.GetPixel(i % 7, i / 7), Color32(cr, cg, cb, 255)) << name << " pixel " << i;
        }
        ++files;
    }
    EXPECT_EQ(files, 4);
}

// A 32-bit BMP header claiming the given size, followed by `pixelBytes` bytes.
std::string bmpHeader(int32_t width, int32_t height, size_t pixelBytes, uint16_t bitCount = 32)
{
    // The header is 54 bytes: file size at offset 2, pixel offset 54 at 10, info header size 40 at
    // 14, width and height at 18 and 22, one plane at 26 and the bit count at 28; every other
    // byte, pixels included, stays zero.
    std::string s(54 + pixelBytes, '\0');
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); };
    s[0] = 'B';
    s[1] = 'M';
    put32(2, static_cast<uint32_t>(s.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    s[26] = 1;
    s[28] = static_cast<char>(bitCount);
    return s;
}

TEST(BmpFormat, SizesAreCheckedBeforeAllocating)
{
    struct Case
    {
        const char* what;
        int32_t width, height;
        size_t pixelBytes;
        uint16_t bitCount;
        bool readError; // short stream (the stream error) rather than an invalid picture
    };
    const Case cases[] = {
        {"huge width", 0x7FFFFFFF, 1, 16, 32, false},
        {"huge height", 1, -0x7FFFFFFF, 16, 32, false},
        {"smallest height", 1, INT32_MIN, 16, 32, false},
        {"zero width, huge height", 0, 0x7FFFFFFF, 16, 32, false},
        {"zero width, smallest height", 0, INT32_MIN, 16, 32, false},
        {"huge width, zero height", 0x7FFFFFFF, 0, 16, 32, false},
        {"negative width", -4, 4, 64, 32, false},
        {"truncated pixels", 100, 100, 16, 32, true},
        {"24-bit huge", 0x40000000, 0x40000000, 16, 24, false},
        {"24-bit truncated", 100, 100, 16, 24, true},
    };
    // Every header claims pixels the stream cannot hold: impossible sizes must be refused as an
    // invalid picture, while plausible ones such as 100 by 100, needing 40000 bytes at 32 bits,
    // fail only when the 16-byte payload runs short.
    for (const Case& c : cases) {
        const std::string bytes = bmpHeader(c.width, c.height, c.pixelBytes, c.bitCount);
        TCustomMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
        TCustomBitmap32 b;
        b.SetSize(2, 2);
        if (c.readError)
            EXPECT_THROW(b.LoadFromStream(stream), EReadError) << c.what;
        else
            EXPECT_THROW(b.LoadFromStream(stream), EInvalidGraphic) << c.what;
        EXPECT_EQ(b.Width(), 2) << c.what; // nothing allocated, nothing lost
    }
}

TEST(BmpFormat, StreamedDataProperty)
{
    TCustomBitmap32 a, b, empty;
    fill(a, 3, 2);
    TMemoryStream stream;
    a.WriteData(stream);
    // WriteData puts an 8-byte prefix before the pixels, so this 3 by 2 image takes 8 + 24 = 32
    // bytes.
    EXPECT_EQ(stream.GetSize(), 8 + 3 * 2 * 4);
    stream.SetPosition(0);
    b.ReadData(stream);
    EXPECT_TRUE(b.SameImage(a));
    EXPECT_FALSE(b.DataDiffers(&a));
    b.SetPixel(0, 0, 0);
    EXPECT_TRUE(b.DataDiffers(&a));
    // An empty bitmap compared with null counts as not differing.
    EXPECT_FALSE(empty.DataDiffers(nullptr));

    // A prefix of two 32-bit values of 100000 with no pixels behind it must be refused as an
    // invalid picture.
    const int32_t bogus[2] = {100000, 100000};
    TCustomMemoryStream bad(bogus, sizeof bogus);
    EXPECT_THROW(b.ReadData(bad), EInvalidGraphic);
}

} // namespace
} // namespace sv
