// JPEG loading equals libjpeg-turbo's own djpeg output, pixel for pixel.
#include "components/graphics/jpeg_reader.h"

#include <gtest/gtest.h>

#include "components/core/memory_stream.h"
#include "components/graphics/px32_errors.h"
#include "support/jpeg_fixtures.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace sv {
namespace {

// Reads a binary PPM (P6) or PGM (P5) as opaque TColor32 pixels.
bool readNetpbm(const std::string& bytes, int& w, int& h, std::vector<TColor32>& pixels)
{
    // Stream extraction reads the four header fields separated by any whitespace, so "P6 61 37
    // 255" works on one line or across several.
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    in >> magic >> w >> h >> maxval;
    // Netpbm puts exactly one whitespace byte after maxval; consuming it here keeps that byte from
    // being read as the first sample, which would shift every channel by one.
    in.get();
    // Only 8-bit samples are accepted: a maxval of 65535, or any magic other than P5 or P6,
    // returns false, and each caller turns that into a failed assertion.
    if ((magic != "P6" && magic != "P5") || maxval != 255) return false;
    const int channels = magic == "P6" ? 3 : 1;
    // One byte per sample: a 61 x 37 colour picture needs 61 * 37 * 3 = 6771 bytes. The buffer
    // starts zeroed, so any bytes the stream does not supply stay 0.
    std::string data(static_cast<size_t>(w * h * channels), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    pixels.clear();
    for (int i = 0; i < w * h; ++i) {
        // Pixel i starts at byte i * channels. Reading through uint8_t keeps samples above 127
        // from turning negative.
        const auto* p = reinterpret_cast<const uint8_t*>(&data[static_cast<size_t>(i * channels)]);
        // A grey sample is copied into all three colour channels, so a PGM reference only matches
        // if the reader expands grey the same way.
        pixels.push_back(channels == 3 ? Color32(p[0], p[1], p[2]) : Color32(p[0], p[0], p[0]));
    }
    return true;
}

// One encoding run. The name labels failure messages and the .jpg file; the options go to cjpeg
// before the input; source names a file written by the generator script.
struct JpegCase
{
    const char* name;
    std::vector<std::string> cjpegArgs;
    const char* source; // netpbm picture made by Pillow
};

// Encodes one generated picture in four ways and takes djpeg's decode of each as the reference.
// TCustomBitmap32 must match every pixel exactly, with no tolerance.
TEST(JpegReader, EqualsDjpegPixelForPixel)
{
    SV_REQUIRE_TOOLS("cjpeg", "djpeg");
    test::TempDir dir;
    // Writes a 61 x 37 gradient whose channels are x*7, y*11 and x*y modulo 256, as PPM and as
    // PGM. Neither side is a multiple of JPEG's 8-pixel blocks, so the edge blocks are only partly
    // inside the picture.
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
    // A missing Pillow module skips the test. Any other script failure fails it and prints the
    // script's stderr.
    if (made.err.find("No module named 'PIL'") != std::string::npos) GTEST_SKIP() << "python3-pil missing";
    ASSERT_TRUE(made.ok()) << made.err;

    // Baseline, progressive, 2x2 chroma subsampling and single-component grey each take a
    // different path through the decoder.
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
        // Options must come before the input file on cjpeg's command line, so -outfile and the
        // source are appended last.
        args.insert(args.end(), {"-outfile", jpg.string(), (dir / c.source).string()});
        ASSERT_TRUE(test::runTool(args).ok()) << c.name;
        // With no format option, djpeg writes PPM for colour and PGM for grey to stdout, which
        // readNetpbm parses.
        const test::ToolResult ref = test::runTool({"djpeg", jpg.string()});
        ASSERT_TRUE(ref.ok()) << ref.err;
        int w = 0, h = 0;
        std::vector<TColor32> expected;
        ASSERT_TRUE(readNetpbm(ref.out, w, h, expected)) << c.name;

        TCustomBitmap32 b;
        b.LoadFromFile(jpg.string());
        ASSERT_EQ(b.Width(), w) << c.name;
        ASSERT_EQ(b.Height(), h) << c.name;
        // Mismatches are counted instead of asserted per pixel, so a bad case gives one message
        // rather than up to 2257.
        int mismatches = 0;
        for (int i = 0; i < w * h; ++i)
            mismatches += b.Bits()[i] != expected[static_cast<size_t>(i)];
        EXPECT_EQ(mismatches, 0) << c.name;
    }
}

// 16384 * 16384 = 268435456 pixels, four times the 67108864 (8192 * 8192) limit quoted in the
// message.
constexpr const char* kBombRefusal =
    "JPEG picture declares 16384 x 16384 pixels, more than the 67108864 a picture may have";

// A picture of w x h made by cjpeg from a netpbm file written here.
std::string smallJpeg(const test::TempDir& dir, int w, int h)
{
    // The P6 header is followed by w*h raw RGB triples.
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    // The channel values i*7, i*11 and i*13 wrap modulo 256 when cast to char. This gives varied
    // content without any picture library.
    for (int i = 0; i < w * h; ++i)
        ppm += {static_cast<char>(i * 7), static_cast<char>(i * 11), static_cast<char>(i * 13)};
    const auto source = dir.write("small.ppm", ppm);
    const auto jpg = dir / "small.jpg";
    // EXPECT_TRUE is used here because gtest's ASSERT macros only compile in functions returning
    // void.
    EXPECT_TRUE(test::runTool({"cjpeg", "-outfile", jpg.string(), source.string()}).ok());
    return test::readFile(jpg);
}

// The size fields of the first frame header (SOF0): height, then width, big-endian.
std::string declaring(std::string jpeg, int w, int h)
{
    // Finds the first FF C0 pair, the baseline frame marker; cjpeg's default output is baseline,
    // so the marker is there.
    const auto sof = jpeg.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    // After the two marker bytes come a two-byte length and a one-byte precision, so height sits
    // at +5..+6 and width at +7..+8, high byte first. 16384 is written as 0x40, 0x00. Only the
    // header changes; the compressed data still describes the small picture.
    jpeg[sof + 5] = static_cast<char>(h >> 8);
    jpeg[sof + 6] = static_cast<char>(h);
    jpeg[sof + 7] = static_cast<char>(w >> 8);
    jpeg[sof + 8] = static_cast<char>(w);
    return jpeg;
}

// Decoding for a box must pick the same eighths scale as the djpeg -scale given per case, and give
// identical pixels.
TEST(JpegReader, ScaledDecodingEqualsDjpegScaled)
{
    SV_REQUIRE_TOOLS("cjpeg", "djpeg");
    test::TempDir dir;
    const std::string jpeg = smallJpeg(dir, 61, 37);
    const auto path = dir.write("scaled.jpg", jpeg);
    const struct
    {
        int boxWidth, boxHeight;
        bool fill;
        // A box larger than the picture, or a 0 x 0 box, expects 8/8: the picture is never decoded
        // above its full size. A 1 x 1 box expects 1/8, the smallest scale djpeg offers.
        const char* scale; // the least eighths that still fill the box
    } cases[] = {
        {16, 16, false, "3/8"}, // 61 x 37 fitted in 16 x 16 is 16 x 10
        {30, 10, true, "4/8"},  // covering 30 x 10 takes 30 x 19
        {30, 10, false, "3/8"}, // fitted in it, 17 x 10
        {1, 1, false, "1/8"},   {100, 100, false, "8/8"}, {0, 0, false, "8/8"},
    };
    for (const auto& c : cases) {
        const test::ToolResult ref = test::runTool({"djpeg", "-scale", c.scale, path.string()});
        ASSERT_TRUE(ref.ok()) << ref.err;
        int w = 0, h = 0;
        std::vector<TColor32> expected;
        ASSERT_TRUE(readNetpbm(ref.out, w, h, expected)) << c.scale;
        // Decodes from memory the same bytes that were written to disk for djpeg, so both sides
        // read identical data.
        TCustomMemoryStream stream(jpeg.data(), static_cast<int64_t>(jpeg.size()));
        int declaredWidth = 0, declaredHeight = 0;
        const TRawPicture picture =
            ReadJpegPictureForBox(stream, c.boxWidth, c.boxHeight, c.fill, &declaredWidth, &declaredHeight);
        // The declared size is the header's full 61 x 37 whatever scale was chosen.
        EXPECT_EQ(declaredWidth, 61);
        EXPECT_EQ(declaredHeight, 37);
        ASSERT_EQ(picture.width, w) << c.scale;
        ASSERT_EQ(picture.height, h) << c.scale;
        EXPECT_TRUE(picture.pixels == expected) << c.scale;
    }
}

// The header claims 16384 x 16384 while the data still describes 8 x 8 pixels. The reader must
// refuse with the exact message rather than allocate.
TEST(JpegReader, PictureDeclaringTooManyPixelsIsRefusedBeforeDecoding)
{
    // A few hundred bytes declaring 16384 x 16384: decoded, a gigabyte of pixels.
    SV_REQUIRE_TOOLS("cjpeg");
    test::TempDir dir;
    const std::string bomb = declaring(smallJpeg(dir, 8, 8), 16384, 16384);
    // The input stays under 1000 bytes, so the refusal comes from the declared size and not from
    // the input's length.
    ASSERT_LT(bomb.size(), 1000u);
    TCustomMemoryStream stream(bomb.data(), static_cast<int64_t>(bomb.size()));
    // If decoding returns, ADD_FAILURE records the size it produced. Only EInvalidGraphic with the
    // exact text passes; any other exception escapes and fails the test.
    try {
        const TRawPicture picture = ReadJpegPicture(stream);
        ADD_FAILURE() << "decoded " << picture.width << " x " << picture.height;
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(std::string(e.what()), kBombRefusal);
    }
}

TEST(JpegReader, ScaledDecodingRefusesWhatFullDecodingRefuses)
{
    SV_REQUIRE_TOOLS("cjpeg");
    test::TempDir dir;
    const std::string small = smallJpeg(dir, 8, 8);
    const std::string bomb = declaring(small, 16384, 16384);
    TCustomMemoryStream stream(bomb.data(), static_cast<int64_t>(bomb.size()));
    try {
        // A 300 x 300 box would allow a 1/8 decode, yet the refusal must still come, so the
        // declared-pixel limit applies before the scale is chosen.
        const TRawPicture picture = ReadJpegPictureForBox(stream, 300, 300, false);
        ADD_FAILURE() << "decoded " << picture.width << " x " << picture.height;
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(std::string(e.what()), kBombRefusal);
    }
    // Within the limit, a picture that declares more than its data holds decodes as viewers
    // show it, at the size it is shown at.
    const std::string wide = declaring(small, 4000, 8);
    TCustomMemoryStream wideStream(wide.data(), static_cast<int64_t>(wide.size()));
    const TRawPicture picture = ReadJpegPictureForBox(wideStream, 300, 300, false);
    EXPECT_EQ(picture.width, 500);
    EXPECT_EQ(picture.height, 1);
}

// Progressive pictures of a kilobyte whose scans carry no data: each scan still walks the
// whole picture, and the picture's coefficients are kept until its last scan.
TEST(JpegReader, ProgressivePicturesAreBoundedByTheirMemoryAndTheirScans)
{
    const struct
    {
        const char* what;
        int side, components, scans;
        // Refusal text is compared exactly. The bytes figures are 3 per pixel for colour and 2 per
        // pixel for grey against a 48 MiB limit. The scan limit is 4096 * 4096 * 16 = 268435456
        // pixel-scans.
        const char* refusal; // empty: decoded, at decodedSide for a 300 x 300 box
        // 4096 at 1/8 is 512, the first eighth not below 300. For 640, 3/8 gives 240, so 4/8 gives
        // 320. The 4096 colour case in 16 scans sits exactly at both limits (50331648 bytes,
        // 268435456 pixel-scans) and must decode.
        int decodedSide;
    } cases[] = {
        {"8192 x 8192 in 84 scans: 192 MiB of coefficients", 8192, 3, 84,
         "JPEG picture of 8192 x 8192 pixels in several scans takes 201326592 bytes to decode, more than the "
         "50331648 a picture may take",
         0},
        {"8192 x 8192 grey in 2 scans: 128 MiB", 8192, 1, 2,
         "JPEG picture of 8192 x 8192 pixels in several scans takes 134217728 bytes to decode, more than the "
         "50331648 a picture may take",
         0},
        {"4096 x 4096 in 84 scans: five times the passes allowed", 4096, 3, 84,
         "JPEG picture of 4096 x 4096 pixels in more than 16 scans, more than the 268435456 pixels times "
         "scans a picture may have",
         0},
        {"4096 x 4096 grey in 17 scans: one pass too many", 4096, 1, 17,
         "JPEG picture of 4096 x 4096 pixels in more than 16 scans, more than the 268435456 pixels times "
         "scans a picture may have",
         0},
        {"4096 x 4096 in 16 scans", 4096, 3, 16, "", 512},
        {"640 x 640 in 100 scans", 640, 3, 100, "", 320},
    };
    for (const auto& c : cases) {
        const std::string jpeg = test::HeadersOnlyProgressiveJpeg(c.side, c.side, c.components, c.scans);
        // Headers-only pictures stay under 2000 bytes, so only the declared size and scan count
        // can trigger a refusal.
        ASSERT_LT(jpeg.size(), 2000u) << c.what;
        TCustomMemoryStream stream(jpeg.data(), static_cast<int64_t>(jpeg.size()));
        try {
            int width = 0, height = 0;
            const TRawPicture picture = ReadJpegPictureForBox(stream, 300, 300, false, &width, &height);
            // Reaching this line means decoding succeeded, which is right only when the case's
            // refusal is empty.
            EXPECT_STREQ(c.refusal, "") << c.what << ": decoded";
            // The reported width is the declared side, not the decoded one.
            EXPECT_EQ(width, c.side) << c.what;
            EXPECT_EQ(picture.width, c.decodedSide) << c.what;
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(std::string(e.what()), c.refusal) << c.what;
        }
    }
}

TEST(JpegReader, BrokenDataRaisesInvalidGraphic)
{
    // Starts with the JPEG start-of-image and APP0 marker bytes, so the JPEG decoder is reached
    // and must fail inside it with EInvalidGraphic.
    const std::string notJpeg = "\xFF\xD8\xFF\xE0 this is not a real picture";
    TCustomMemoryStream stream(notJpeg.data(), static_cast<int64_t>(notJpeg.size()));
    EXPECT_THROW(ReadJpegPicture(stream), EInvalidGraphic);

    test::TempDir dir;
    // A file whose extension has no loader must raise EInvalidGraphic, and the message must name
    // the extension.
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
