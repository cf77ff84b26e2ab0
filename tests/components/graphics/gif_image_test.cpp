// GIF reading: frames made by Pillow decode to Pillow's pixels; hand-built files cover the
// extension rules, interlacing, corrupt and malformed data.
#include "components/graphics/gif_image.h"

#include <gtest/gtest.h>

#include <sstream>

#include "components/core/exceptions.h"
#include "components/core/memory_stream.h"
#include "components/graphics/px32_errors.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace sv {
namespace {

// Makes a GIF with Pillow: argv = path w h colors frames interlace; prints every frame's
// pixels as composited RGB, one "r g b" per line, frames one after another.
constexpr const char* kPillowMake = R"PY(
import sys, random
from PIL import Image, ImageSequence
path, w, h, colors, frames, interlace = sys.argv[1], *map(int, sys.argv[2:7])
rnd = random.Random(w * 1000 + h * 7 + colors + frames)
ims = []
for f in range(frames):
    im = Image.new('P', (w, h))
    pal = [rnd.randrange(256) for _ in range(colors * 3)]
    im.putpalette(pal)
    im.putdata([rnd.randrange(colors) if (x + y + f) % 5 else (x * y) % colors
                for y in range(h) for x in range(w)])
    ims.append(im)
ims[0].save(path, save_all=frames > 1, append_images=ims[1:], interlace=bool(interlace),
            optimize=False, duration=70, loop=3 if frames > 1 else None, disposal=1) if frames > 1 else \
    ims[0].save(path, interlace=bool(interlace), optimize=False)
im = Image.open(path)
for frame in ImageSequence.Iterator(im):
    rgb = frame.convert('RGB')
    for y in range(h):
        for x in range(w):
            print(*rgb.getpixel((x, y)))
)PY";

// One Pillow-made GIF: its size, palette size, frame count and whether it is interlaced.
struct PillowCase
{
    int width, height, colors, frames;
    bool interlace;
};

class GifPillow : public ::testing::TestWithParam<PillowCase>
{
};

TEST_P(GifPillow, FramesEqualPillowPixels)
{
    const PillowCase c = GetParam();
    test::TempDir dir;
    const auto path = dir / "made.gif";
    // The script seeds its generator from the case's numbers, so each case makes the same file on
    // every run, and prints the reference pixels after saving.
    const test::ToolResult r = test::runPython(
        kPillowMake, {path.string(), std::to_string(c.width), std::to_string(c.height), std::to_string(c.colors),
                      std::to_string(c.frames), c.interlace ? "1" : "0"});
    if (r.err.find("No module named 'PIL'") != std::string::npos) GTEST_SKIP() << "python3-pil missing";
    ASSERT_TRUE(r.ok()) << r.err;

    const std::string bytes = test::readFile(path);
    TCustomMemoryStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    TVcGIFImage image;
    image.LoadFromStream(stream);
    ASSERT_EQ(image.FrameCount(), c.frames);
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Height(), c.height);
    // Pillow saves animated cases with loop=3 and duration=70, so only those carry a repeat count
    // and delays.
    if (c.frames > 1) {
        EXPECT_TRUE(image.Looping);
        EXPECT_EQ(image.RepeatCount, 3);
    }
    std::istringstream in(r.out);
    for (int f = 0; f < c.frames; ++f) {
        TVcGIFFrame& frame = image.Frame(f);
        EXPECT_FALSE(frame.Corrupted);
        EXPECT_EQ(frame.Interlaced, c.interlace);
        if (c.frames > 1) {
            // 70 is Pillow's duration in milliseconds and must come back unchanged.
            EXPECT_EQ(frame.Delay, 70);
        }
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                unsigned rr = 0, gg = 0, bb = 0;
                ASSERT_TRUE(in >> rr >> gg >> bb);
                // Pillow's RGB has no alpha, so only the low 24 bits of our ARGB pixel are
                // compared.
                const std::uint32_t ours = frame.PixelArgb(x, y) & 0xFFFFFF;
                ASSERT_EQ(ours, (rr << 16) | (gg << 8) | bb) << "frame " << f << " at " << x << "," << y;
            }
    }
}

// Cases run from 1 by 1 to 200 by 120, with 2 to 256 palette entries, interlaced and not, plus one
// three-frame animation.
INSTANTIATE_TEST_SUITE_P(Sizes, GifPillow,
                         ::testing::Values(PillowCase{1, 1, 2, 1, false}, PillowCase{7, 3, 2, 1, false},
                                           PillowCase{17, 19, 16, 1, true}, PillowCase{40, 33, 256, 1, false},
                                           PillowCase{31, 17, 5, 1, true}, PillowCase{200, 120, 256, 1, false},
                                           PillowCase{20, 10, 64, 3, false}));

// ---- hand-built files ----

// LZW data for palette indices 0..3 at code size 2: a clear before every pair keeps codes 3 bits.
std::string lzwSmall(const std::vector<int>& indices)
{
    // Code 4 is the clear code and 5 the end code at this code size. Codes are packed three bits
    // each, least significant first: {1, 2, 3} becomes 4, 1, 2, 4, 3, 5, which is 18 bits in 3
    // bytes, the last byte holding the 2 leftover bits.
    std::vector<int> codes;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (i % 2 == 0) codes.push_back(4);
        codes.push_back(indices[i]);
    }
    codes.push_back(5);
    std::string data;
    std::uint32_t acc = 0;
    int bits = 0;
    for (int code : codes) {
        acc |= std::uint32_t(code) << bits;
        bits += 3;
        while (bits >= 8) {
            data += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) data += static_cast<char>(acc & 0xFF);
    // The result is the code size byte 2, one sub-block whose single length byte limits the data
    // to 255 bytes, and the zero block terminator.
    std::string out(1, '\x02');
    out += static_cast<char>(data.size());
    out += data;
    out += '\0';
    return out;
}

// Two bytes, low byte first, for values up to 65535.
std::string le16(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// Header with a 4-entry global table.
std::string header(int w, int h, const std::string& table = std::string("\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 12))
{
    // Signature, screen width and height, three fixed bytes, then the colour table as given.
    return "GIF89a" + le16(w) + le16(h) + std::string("\x91\x00\x00", 3) + table;
}

std::string descriptor(int w, int h, bool interlaced = false)
{
    // Image separator, position (0, 0), size, and a last byte of 0x40 for interlaced frames or 0
    // otherwise.
    return std::string("\x2C", 1) + le16(0) + le16(0) + le16(w) + le16(h) + std::string(1, interlaced ? '\x40' : '\0');
}

std::string gce(int packed, int delay, int index)
{
    // Graphic control extension: introducer, label and block size 4, then the packed byte, delay,
    // transparent index and the zero terminator.
    return std::string("\x21\xF9\x04", 3) + static_cast<char>(packed) + le16(delay) + static_cast<char>(index) +
           std::string(1, '\0');
}

// Reads the bytes through a memory stream and returns the image by value.
TVcGIFImage load(const std::string& bytes)
{
    TCustomMemoryStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    TVcGIFImage image;
    image.LoadFromStream(stream);
    return image;
}

// Collects the palette index in column 0 of each row, to show where each row's data landed.
std::vector<int> rows(TVcGIFFrame& f)
{
    std::vector<int> out;
    for (int y = 0; y < f.Height(); ++y) out.push_back(f.Bitmap().Indices[static_cast<std::size_t>(y) * f.Width()]);
    return out;
}

TEST(GifRead, ZeroWidthTakesScreenWidth)
{
    // A descriptor width of 0 makes the frame take the screen width of 3, so all three indices
    // fall on one row.
    TVcGIFImage image = load(header(3, 1) + descriptor(0, 1) + lzwSmall({1, 2, 3}) + ";");
    ASSERT_EQ(image.FrameCount(), 1);
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.Frame(0).Bitmap().Indices, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(image.BackgroundColor, 0u);
}

TEST(GifRead, TransparentColourMadeUniqueAndDelaysCombine)
{
    // Entries 0 and 2 are both (0,0,0): the key entry 2 moves its blue byte up from 0.
    const std::string table("\x00\x00\x00\xFF\x00\x00\x00\x00\x00\x00\x00\x01", 12);
    TVcGIFImage image = load(header(2, 1, table) + gce(0x05, 30, 2) + gce(0x09, 12, 2) + descriptor(2, 1) +
                             lzwSmall({2, 1}) + ";");
    TVcGIFFrame& f = image.Frame(0);
    EXPECT_EQ(f.Item->Table.Entries[2][2], 2);  // 0 -> 1 clashes with entry 3 -> 2
    EXPECT_EQ(f.KeyColor, 0x020000u);
    // 300 is ten times the first extension's 30, so the second extension's 12 does not add to it,
    // while Disposal 2 comes from the later extension.
    EXPECT_EQ(f.Delay, 300);
    EXPECT_EQ(f.Disposal, 2);
    // Pixel 0 uses the transparent index 2 and reads as 0, alpha included; pixel 1 is opaque.
    EXPECT_EQ(f.PixelArgb(0, 0), 0u);
    EXPECT_EQ(f.PixelArgb(1, 0), 0xFFFF0000u);
}

TEST(GifRead, LoopingExtensionsAndTrailingComments)
{
    const struct { const char* id; int count; int expected; } cases[] = {
        {"NETSCAPE2.0", 40000, 30000}, {"ANIMEXTS1.0", 5, 5}, {"OTHERAPP1.0", 5, 1}};
    for (const auto& c : cases) {
        // Application extension: an 11-byte identifier, then a 3-byte sub-block of 1 and the
        // little-endian repeat count.
        const std::string app = std::string("\x21\xFF\x0B", 3) + c.id + std::string("\x03\x01", 2) + le16(c.count) +
                                std::string(1, '\0');
        // Two comment extensions, the first split into two sub-blocks, placed after the frame and
        // before the trailer.
        const std::string comments = std::string("\x21\xFE\x02hi\x03you\x00", 10) +
                                     std::string("\x21\xFE\x03two\x00", 8);
        TVcGIFImage image = load(header(1, 1) + app + descriptor(1, 1) + lzwSmall({1}) + comments + ";");
        // NETSCAPE2.0 and ANIMEXTS1.0 both set the count, 40000 coming back as 30000; any other
        // identifier is ignored, leaving a count of 1 and no looping.
        EXPECT_EQ(image.RepeatCount, c.expected) << c.id;
        EXPECT_EQ(image.Looping, c.expected != 1) << c.id;
        // Each sub-block becomes its own entry, and a separate entry of two CR LF pairs stands
        // between the two extensions.
        EXPECT_EQ(image.Data->Comment, (std::vector<std::string>{"hi", "you", "\r\n\r\n", "two"}));
    }
}

TEST(GifRead, InterlacedRowOrder)
{
    TVcGIFImage three = load(header(1, 3) + descriptor(1, 3, true) + lzwSmall({1, 2, 3}) + ";");
    EXPECT_EQ(rows(three.Frame(0)), (std::vector<int>{1, 3, 2}));  // rows written 0, 2, 1
    TVcGIFImage one = load(header(1, 1) + descriptor(1, 1, true) + lzwSmall({3}) + ";");
    EXPECT_EQ(rows(one.Frame(0)), (std::vector<int>{3}));
    // For 10 rows: 0 + 8 = 8; 8 + 8 passes the end so the next pass starts at 4; 4 + 8 passes it
    // so the next starts at 2; 6 + 4 reaches 10 so the last pass starts at 1; after 9 comes the
    // height 10, meaning done.
    EXPECT_EQ(NextInterlacedRow(0, 10), 8);
    EXPECT_EQ(NextInterlacedRow(8, 10), 4);
    EXPECT_EQ(NextInterlacedRow(4, 10), 2);
    EXPECT_EQ(NextInterlacedRow(6, 10), 1);
    EXPECT_EQ(NextInterlacedRow(9, 10), 10);
}

TEST(GifRead, TruncatedDataMarksCorruptedOrRaises)
{
    std::string data = lzwSmall({1, 2, 3, 1, 2, 3});
    // Dropping the last two bytes removes the block terminator and one data byte, and no trailer
    // follows.
    const std::string file = header(6, 1) + descriptor(6, 1) + data.substr(0, data.size() - 2);
    // With AcceptCorruptGIF set the frame is kept and flagged; cleared, the same bytes raise
    // EInvalidGraphic carrying the read-error text.
    TVcGIFImage image = load(file);
    EXPECT_TRUE(image.Frame(0).Corrupted);
    AcceptCorruptGIF = false;
    try {
        load(file);
        ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), SReadError);
    }
    // The flag is set back so later loads in the same process accept corrupt data again.
    AcceptCorruptGIF = true;
}

TEST(GifRead, MalformedFilesRaiseTheirMessages)
{
    // Each case's text must match exactly: a wrong signature, an unknown extension label shown in
    // hex, stray bytes after an empty comment, a header cut short, a descriptor cut short, and a
    // 65535 by 65535 frame whose data runs out, which raises even while corrupt frames are
    // accepted.
    const struct { std::string bytes; const char* message; } cases[] = {
        {"GIF88a" + std::string(20, '\0'), "Unknown GIF version"},
        {"PNG", "Unknown GIF version"},
        {header(1, 1) + std::string("\x21\x77", 2), "Unrecognized extension block: 77"},
        {header(1, 1) + std::string("\x21\xFE\x00", 3) + "XY", SReadError},
        {"GIF89a\x01\x00", SReadError},
        {header(1, 1) + std::string("\x2C\x00", 2), SReadError},
        {header(65535, 65535) + descriptor(65535, 65535) + lzwSmall({1}), SReadError},
    };
    for (const auto& c : cases) {
        try {
            load(c.bytes);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(GifRead, EmptyStreamAndSizeChangesRefused)
{
    // An empty stream gives an empty image with no current frame rather than an error.
    TVcGIFImage image = load("");
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.CurrentIndex, -1);
    // Setting the width of a GIF image directly is refused.
    EXPECT_THROW(image.SetWidth(3), EInvalidGraphic);
}

} // namespace
} // namespace sv
