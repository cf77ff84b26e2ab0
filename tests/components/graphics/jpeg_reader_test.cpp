// JPEG loading equals libjpeg-turbo's own djpeg output, pixel for pixel.
#include "components/graphics/jpeg_reader.h"

#include <gtest/gtest.h>

#include "components/core/memory_stream.h"
#include "components/graphics/px32_errors.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace sv {
namespace {

// Reads a binary PPM (P6) or PGM (P5) as opaque TColor32 pixels.
bool readNetpbm(const std::string& bytes, int& w, int& h, std::vector<TColor32>& pixels)
{
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    if ((magic != "P6" && magic != "P5") || maxval != 255) return false;
    const int channels = magic == "P6" ? 3 : 1;
    std::string data(static_cast<size_t>(w * h * channels), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    pixels.clear();
    for (int i = 0; i < w * h; ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(&data[static_cast<size_t>(i * channels)]);
        pixels.push_back(channels == 3 ? Color32(p[0], p[1], p[2]) : Color32(p[0], p[0], p[0]));
    }
    return true;
}

struct JpegCase
{
    const char* name;
    std::vector<std::string> cjpegArgs;
    const char* source; // netpbm picture made by Pillow
};

TEST(JpegReader, EqualsDjpegPixelForPixel)
{
    SV_REQUIRE_TOOLS("cjpeg", "djpeg");
    test::TempDir dir;
    constexpr const char* kMake = R"PY(
import sys
from PIL import Image
w, h = 61, 37
im = Image.new('RGB', (w, h))
for y in range(h):
    for x in range(w):
        im.putpixel((x, y), ((x * 7) % 256, (y * 11) % 256, (x * y) % 256))
im.save(sys.argv[1] + '/colour.ppm')
im.convert('L').save(sys.argv[1] + '/grey.pgm')
)PY";
    const test::ToolResult made = test::runPython(kMake, {dir.path().string()});
    if (made.err.find("No module named 'PIL'") != std::string::npos) GTEST_SKIP() << "python3-pil missing";
    ASSERT_TRUE(made.ok()) << made.err;

    const JpegCase cases[] = {
        {"baseline", {"-quality", "85"}, "colour.ppm"},
        {"progressive", {"-progressive", "-quality", "60"}, "colour.ppm"},
        {"subsampled", {"-sample", "2x2", "-quality", "40"}, "colour.ppm"},
        {"grey", {"-quality", "90"}, "grey.pgm"},
    };
    for (const JpegCase& c : cases) {
        const auto jpg = dir / (std::string(c.name) + ".jpg");
        std::vector<std::string> args = {"cjpeg"};
        args.insert(args.end(), c.cjpegArgs.begin(), c.cjpegArgs.end());
        args.insert(args.end(), {"-outfile", jpg.string(), (dir / c.source).string()});
        ASSERT_TRUE(test::runTool(args).ok()) << c.name;
        const test::ToolResult ref = test::runTool({"djpeg", jpg.string()});
        ASSERT_TRUE(ref.ok()) << ref.err;
        int w = 0, h = 0;
        std::vector<TColor32> expected;
        ASSERT_TRUE(readNetpbm(ref.out, w, h, expected)) << c.name;

        TCustomBitmap32 b;
        b.LoadFromFile(jpg.string());
        ASSERT_EQ(b.Width(), w) << c.name;
        ASSERT_EQ(b.Height(), h) << c.name;
        int mismatches = 0;
        for (int i = 0; i < w * h; ++i)
            mismatches += b.Bits()[i] != expected[static_cast<size_t>(i)];
        EXPECT_EQ(mismatches, 0) << c.name;
    }
}

TEST(JpegReader, BrokenDataRaisesInvalidGraphic)
{
    const std::string notJpeg = "\xFF\xD8\xFF\xE0 this is not a real picture";
    TCustomMemoryStream stream(notJpeg.data(), static_cast<int64_t>(notJpeg.size()));
    EXPECT_THROW(ReadJpegPicture(stream), EInvalidGraphic);

    test::TempDir dir;
    const auto path = dir.write("cover.xyz", "plain text");
    TCustomBitmap32 b;
    try {
        b.LoadFromFile(path.string());
        FAIL() << "no error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_NE(std::string(e.what()).find("xyz"), std::string::npos);
    }
}

} // namespace
} // namespace sv
