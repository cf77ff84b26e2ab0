// GIF pictures from true colour: Pillow reads back the palette and pixels we write; our own
// reader serves "gif" picture loading and the "GIF" signature; progress and the abort reset.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "components/core/memory_stream.h"
#include "components/graphics/bitmap32.h"
#include "components/graphics/gif_image.h"
#include "components/graphics/graphic_utils.h"
#include "components/graphics/picture_formats.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace sv {
namespace {

// "W H transparency-index" then the palette as "r g b" lines, then each pixel's RGBA.
constexpr const char* kGifPillowDump = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
print(im.size[0], im.size[1], im.info.get('transparency', -1))
pal = im.getpalette()
for i in range(len(pal) // 3):
    print(*pal[3 * i:3 * i + 3])
rgba = im.convert('RGBA')
for y in range(im.size[1]):
    for x in range(im.size[0]):
        print(*rgba.getpixel((x, y)))
)PY";

// Builds a reproducible test picture from a fixed seed. With colors > 0, each pixel draws from
// that many random opaque colours. With 0, every pixel gets its own random opaque colour. With
// holes, each pixel whose row-major index i has i % 7 == 3 is zeroed, so alpha 0; for 31x17 these
// are pixels 3, 10, 17 and so on.
TRawPicture picture(int width, int height, int colors, bool holes, uint32_t seed)
{
    std::mt19937 rnd(seed);
    std::vector<TColor32> chosen;
    for (int i = 0; i < colors; ++i)
        chosen.push_back(0xFF000000u | (rnd() & 0xFFFFFF));
    TRawPicture p;
    p.width = width;
    p.height = height;
    // Pixels are stored row-major (i = y * width + x), the same order in which the Pillow script
    // prints them and in which reduced.indices is read.
    for (int i = 0; i < width * height; ++i) {
        TColor32 c =
            colors ? chosen[rnd() % static_cast<unsigned>(colors)] : 0xFF000000u | (rnd() & 0xFFFFFF);
        if (holes && i % 7 == 3) c = 0;
        p.pixels.push_back(c);
    }
    return p;
}

// Saves the whole image into a memory stream and copies the stream's bytes into a string, so they
// can be written to a file or fed to the signature check.
std::string gifBytes(TVcGIFImage& image)
{
    TMemoryStream out;
    image.SaveToStream(out);
    return std::string(static_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

struct TrueColourCase
{
    int width, height, colors;
    bool holes;
};

class GifTrueColour : public ::testing::TestWithParam<TrueColourCase>
{
};

// Writes the picture as a GIF, dumps it with Pillow, then checks the palette against an
// independent histogram reduction of the same picture and checks the pixels against the source
// colours.
TEST_P(GifTrueColour, PillowReadsThePaletteAndPixels)
{
    const TrueColourCase c = GetParam();
    const TRawPicture p = picture(c.width, c.height, c.colors, c.holes, 5);
    // The expected palette comes from reducing the same pixels with rmHistogram, so the test
    // requires AppendFrame to produce that same palette.
    const TIndexedPicture reduced = ReducePictureColors(p, rmHistogram);
    TVcGIFImage image;
    image.AppendFrame(p);
    // The image must report transparency exactly when the picture has holes.
    EXPECT_EQ(image.Transparent(), c.holes);
    ASSERT_NE(image.Palette(), nullptr);
    test::TempDir dir;
    test::writeFile(dir / "t.gif", gifBytes(image));
    const test::ToolResult r = test::runPython(kGifPillowDump, {(dir / "t.gif").string()});
    // A missing Pillow module shows up as "No module named" on stderr and skips the test instead
    // of failing it.
    if (r.err.find("No module named") != std::string::npos) GTEST_SKIP() << "python3-pil missing";
    ASSERT_TRUE(r.ok()) << r.err;
    std::istringstream in(r.out);
    // The script prints -1 for transparency when the GIF declares no transparent index.
    int w = 0, h = 0, transparency = -1;
    in >> w >> h >> transparency;
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    EXPECT_EQ(transparency >= 0, c.holes);
    // Exactly 256 palette triples must follow the size line; fewer lines make the ASSERT fail.
    std::vector<uint32_t> palette(256);
    for (uint32_t& e : palette) {
        unsigned r8 = 0, g8 = 0, b8 = 0;
        ASSERT_TRUE(in >> r8 >> g8 >> b8);
        // Packs the channels the way the low 24 bits of TColor32 are laid out, e.g. 255,0,0
        // becomes 0xFF0000.
        e = r8 << 16 | g8 << 8 | b8;
    }
    // The transparent entry is skipped because its colour is not part of the expectation.
    for (int i = 0; i < 256; ++i)
        if (i != transparency) {
            EXPECT_EQ(palette[static_cast<size_t>(i)], reduced.palette[static_cast<size_t>(i)]) << i;
        }
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        unsigned r8 = 0, g8 = 0, b8 = 0, a8 = 0;
        ASSERT_TRUE(in >> r8 >> g8 >> b8 >> a8);
        // Source alpha below 128 counts as transparent, and Pillow must give alpha 0; the holes
        // have alpha 0, so they always take this branch.
        if ((p.pixels[i] >> 24) < 128) {
            EXPECT_EQ(a8, 0u) << i;
            continue;
        }
        ASSERT_EQ(a8, 255u) << i;
        // With 1 to 256 distinct colours every source colour must come back exactly. The 64x48
        // case has colors 0, i.e. up to 3072 random colours, so the expected colour is the palette
        // entry that the reduction chose for that pixel.
        const uint32_t want =
            c.colors && c.colors <= 256 ? p.pixels[i] & 0xFFFFFF : reduced.palette[reduced.indices[i]];
        ASSERT_EQ(r8 << 16 | g8 << 8 | b8, want) << "pixel " << i;
    }
}

// Covers 40 colours without and with holes, a random true-colour picture that forces real
// reduction, and a single 1x1 pixel.
INSTANTIATE_TEST_SUITE_P(Pictures, GifTrueColour,
                         ::testing::Values(TrueColourCase{31, 17, 40, false},
                                           TrueColourCase{31, 17, 40, true}, TrueColourCase{64, 48, 0, false},
                                           TrueColourCase{1, 1, 1, false}));

// The same GIF bytes must load into TCustomBitmap32 under a .gif name, under another extension and
// with no extension at all, so recognition has to work from the bytes themselves.
TEST(GifPicture, OurReaderServesGifLoadingByExtensionAndSignature)
{
    const TRawPicture p = picture(13, 9, 20, true, 9);
    TVcGIFImage image;
    image.Assign(p);
    const std::string bytes = gifBytes(image);
    // The format registry must know a loader under the name "GIF".
    const TPictureLoader* loader = FindPictureFormat("GIF");
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(GraphicClassOfBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "gif");
    test::TempDir dir;
    for (const char* name : {"a.gif", "cover.dat", "noextension"}) {
        test::writeFile(dir / name, bytes);
        TCustomBitmap32 bitmap;
        bitmap.LoadFromFile((dir / name).string());
        ASSERT_EQ(bitmap.Width(), 13) << name;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x) {
                const TColor32 want = p.pixels[static_cast<size_t>(y * 13 + x)];
                // Transparent source pixels must read back as 0; the others keep their exact
                // colour, because 20 colours fit the palette.
                EXPECT_EQ(bitmap.GetPixel(x, y), (want >> 24) < 128 ? 0u : want)
                    << name << " " << x << "," << y;
            }
    }
}

// Assign from another image must copy every frame with its fields, the pixels and the screen size.
// Assign from a single frame gives a one-frame image, and a default image is empty.
TEST(GifPicture, AssignSharesDataAndCopiesFrames)
{
    TVcGIFImage a;
    a.AppendFrame(picture(8, 6, 5, false, 1));
    a.AppendFrame(picture(4, 9, 3, true, 2));
    // A non-default Left on the second frame shows that per-frame fields survive Assign.
    a.Frame(1).Left = 3;
    TVcGIFImage b;
    b.Assign(a);
    EXPECT_TRUE(b.Equals(a));
    ASSERT_EQ(b.FrameCount(), 2);
    EXPECT_EQ(b.Frame(1).Left, 3);
    EXPECT_EQ(b.ToPicture().pixels, a.ToPicture().pixels);
    TRawPicture assigned;
    b.Frame(0).AssignTo(assigned);
    EXPECT_EQ(assigned.width, 8);
    EXPECT_EQ(assigned.pixels, a.Frame(0).ToPicture().pixels);
    // The expected screen is 8x9: width 8 comes from the first frame and height 9 from the second.
    EXPECT_EQ(b.ScreenWidth, 8);
    EXPECT_EQ(b.ScreenHeight, 9);
    TVcGIFImage one;
    one.Assign(a.Frame(0));
    ASSERT_EQ(one.FrameCount(), 1);
    // A one-frame copy of frame 0 must not compare equal to the two-frame source.
    EXPECT_FALSE(one.Equals(a));
    EXPECT_EQ(one.ToPicture().pixels, a.Frame(0).ToPicture().pixels);
    // A default-constructed image has no palette, no transparency and yields an empty picture.
    TVcGIFImage none;
    EXPECT_EQ(none.Palette(), nullptr);
    EXPECT_FALSE(none.Transparent());
    EXPECT_TRUE(none.ToPicture().pixels.empty());
}

// The progress callback must open with psStarting at 0 and close with psEnding at 100, both when
// saving and when loading.
TEST(GifPicture, ProgressRunsFromStartToEndBothWays)
{
    TVcGIFImage image;
    image.AppendFrame(picture(40, 30, 0, false, 4));
    std::vector<std::pair<TProgressStage, int>> seen;
    // Records only stage and percent; the message argument is ignored here.
    image.OnProgress = [&](TProgressStage stage, int percent, const std::string&) {
        seen.emplace_back(stage, percent);
    };
    const std::string bytes = gifBytes(image);
    // At least three reports are needed: the start, a running report at 100 and the end.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), std::make_pair(TProgressStage::psStarting, 0));
    EXPECT_EQ(seen.back(), std::make_pair(TProgressStage::psEnding, 100));
    // The report just before psEnding must be a psRunning report at 100.
    EXPECT_EQ(seen[seen.size() - 2], std::make_pair(TProgressStage::psRunning, 100));

    seen.clear();
    TVcGIFImage back;
    // Copies the callback so that loading fills the same cleared seen vector.
    back.OnProgress = image.OnProgress;
    TCustomMemoryStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
    back.LoadFromStream(in);
    // Bitmap is called before the checks, so any progress it reports is recorded before the last
    // entry is examined.
    back.Frame(0).Bitmap();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().first, TProgressStage::psStarting);
    EXPECT_EQ(seen.back(), std::make_pair(TProgressStage::psEnding, 100));
}

// Aborting from the progress callback halfway through a save must propagate EAbort and leave the
// frame reset.
TEST(GifPicture, AbortWhileWritingResetsTheFrame)
{
    TVcGIFImage image;
    image.AppendFrame(picture(40, 30, 0, true, 4));
    image.Frame(0).Left = 5;
    image.Frame(0).Delay = 200;
    std::string lastMessage;
    image.OnProgress = [&](TProgressStage stage, int percent, const std::string& message) {
        // Throws at the first running report of 50% or more, i.e. in the middle of writing.
        if (stage == TProgressStage::psRunning && percent >= 50) throw EAbort();
        // An ending report with a non-empty message must still arrive even though the save was
        // aborted.
        if (stage == TProgressStage::psEnding) lastMessage = message;
    };
    TMemoryStream out;
    EXPECT_THROW(image.SaveToStream(out), EAbort);
    EXPECT_FALSE(lastMessage.empty());
    TVcGIFFrame& f = image.Frame(0);
    // After the abort, the frame's position, delay, key colour, encoded bytes and bitmap are all
    // back to their empty values.
    EXPECT_EQ(f.Left, 0);
    EXPECT_EQ(f.Delay, 0);
    EXPECT_EQ(f.KeyColor, clNone);
    EXPECT_TRUE(f.Item->Encoded.empty());
    EXPECT_FALSE(f.HasBitmap());
}

} // namespace
} // namespace sv
