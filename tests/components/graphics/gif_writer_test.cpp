// GIF writing: Pillow reads back the frames we encode; code sizes, comments and repeat saves.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "components/core/memory_stream.h"
#include "components/graphics/gif_image.h"
#include "components/graphics/px32_errors.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace sv {
namespace {

// Every frame's composited pixels as "r g b" lines, after "frames loop" on the first line.
constexpr const char* kWrittenGifDump = R"PY(
import sys
from PIL import Image, ImageSequence
im = Image.open(sys.argv[1])
print(im.n_frames, im.info.get('loop', -1))
for frame in ImageSequence.Iterator(im):
    rgb = frame.convert('RGB')
    for y in range(rgb.size[1]):
        for x in range(rgb.size[0]):
            print(*rgb.getpixel((x, y)))
)PY";

// Fills count entries with random RGB bytes drawn from the caller's generator, so successive
// tables differ; entries at or beyond count are left untouched.
TGIFColorTable randomTable(int count, std::mt19937& rnd)
{
    TGIFColorTable t;
    t.Count = count;
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) t.Entries[i][c] = static_cast<std::uint8_t>(rnd());
    return t;
}

struct WriteCase
{
    int width, height, colors, frames;
    bool smooth;   // long runs make long strings; noise fills the table quickly
};

class GifWritePillow : public ::testing::TestWithParam<WriteCase>
{
};

// Encodes indexed frames with their own colour tables, checks the LZW code-size byte, and lets
// Pillow composite every frame. It then reads the bytes back with our reader and saves a second
// time to compare bytes.
TEST_P(GifWritePillow, PillowReadsBackOurFrames)
{
    const WriteCase c = GetParam();
    // The seed depends on width and colour count, so each case gets its own noise and tables.
    std::mt19937 rnd(static_cast<unsigned>(c.width * 31 + c.colors));
    TVcGIFImage image;
    std::vector<std::vector<std::uint8_t>> pictures;
    std::vector<TGIFColorTable> tables;
    for (int f = 0; f < c.frames; ++f) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(c.width) * c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                px[static_cast<std::size_t>(y) * c.width + x] =
                    static_cast<std::uint8_t>((c.smooth ? (x / 7 + y / 5 + f) : static_cast<int>(rnd() % 256u)) % c.colors);
        tables.push_back(randomTable(c.colors, rnd));
        pictures.push_back(px);
        image.AppendFrame(c.width, c.height, px, tables.back());
        image.Frame(f).Delay = 120;
    }
    // Looping with RepeatCount 4 is expected to show up as Pillow's loop value, but only for
    // multi-frame files.
    image.Looping = true;
    image.RepeatCount = 4;
    test::TempDir dir;
    const auto path = dir / "ours.gif";
    TMemoryStream out;
    image.SaveToStream(out);
    const std::string bytes(static_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.Size()));
    test::writeFile(path, bytes);
    // The minimum code size expected is 2 for at most 2 colours, 4 for at most 16, and 8
    // otherwise.
    const int expectedCodeSize = c.colors <= 2 ? 2 : c.colors <= 16 ? 4 : 8;
    // The global table takes 3 bytes per entry times 2^bits, e.g. 16 colours give 3 << 4 = 48
    // bytes.
    const std::size_t tableBytes = 3u << (c.colors <= 2 ? 1 : c.colors <= 16 ? 4 : 8);
    // The code-size byte is expected after the 13-byte header and screen descriptor, the table, a
    // 19-byte application extension when there are several frames, an 8-byte graphic control
    // extension and the 10-byte image descriptor. For 16 colours and 3 frames that is
    // 13+48+19+8+10 = 98.
    EXPECT_EQ(static_cast<int>(bytes[13 + tableBytes + (c.frames > 1 ? 19 : 0) + (c.frames > 1 ? 8 : 8) + 10]),
              expectedCodeSize);

    const test::ToolResult r = test::runPython(kWrittenGifDump, {path.string()});
    if (r.err.find("No module named 'PIL'") != std::string::npos) GTEST_SKIP() << "python3-pil missing";
    ASSERT_TRUE(r.ok()) << r.err;
    std::istringstream in(r.out);
    int frames = 0, loop = 0;
    in >> frames >> loop;
    EXPECT_EQ(frames, c.frames);
    // Single-frame files get no looping extension, so the loop value is only checked for several
    // frames.
    if (c.frames > 1) {
        EXPECT_EQ(loop, 4);
    }
    for (int f = 0; f < c.frames; ++f)
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                unsigned rr = 0, gg = 0, bb = 0;
                ASSERT_TRUE(in >> rr >> gg >> bb);
                // The expected colour is the frame's own table entry at the source index of that
                // pixel.
                const std::uint8_t* e = tables[f].Entries[pictures[f][static_cast<std::size_t>(y) * c.width + x]];
                ASSERT_EQ((rr << 16) | (gg << 8) | bb, (unsigned(e[0]) << 16) | (unsigned(e[1]) << 8) | e[2])
                    << "frame " << f << " at " << x << "," << y;
            }

    // Our reader gets the same indices back, and a second save gives the same bytes.
    TCustomMemoryStream back(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    TVcGIFImage again;
    again.LoadFromStream(back);
    ASSERT_EQ(again.FrameCount(), c.frames);
    for (int f = 0; f < c.frames; ++f) EXPECT_EQ(again.Frame(f).Bitmap().Indices, pictures[f]);
    // Saving the same image a second time must give identical bytes, so the first save leaves no
    // state that changes the output.
    TMemoryStream second;
    image.SaveToStream(second);
    EXPECT_EQ(std::string(static_cast<const char*>(second.Memory()), static_cast<std::size_t>(second.Size())), bytes);
}

// Covers a 1x1 picture, 2-colour noise, 16 smooth colours, 256-colour noise that fills the string
// table, a smooth 257-wide picture, and three frames.
INSTANTIATE_TEST_SUITE_P(Shapes, GifWritePillow,
                         ::testing::Values(WriteCase{1, 1, 2, 1, false}, WriteCase{9, 5, 2, 1, false},
                                           WriteCase{33, 21, 16, 1, true}, WriteCase{300, 200, 256, 1, false},
                                           WriteCase{257, 130, 256, 1, true}, WriteCase{40, 30, 16, 3, false}));

TEST(GifWrite, CommentsLoopingAndErrors)
{
    TVcGIFImage empty;
    TMemoryStream sink;
    // Saving an image with no frames throws EInvalidGraphic.
    EXPECT_THROW(empty.SaveToStream(sink), EInvalidGraphic);

    TVcGIFImage image;
    TGIFColorTable table;
    table.Count = 2;
    table.Entries[1][0] = 255;
    image.AppendFrame(2, 2, {0, 1, 1, 0}, table);
    image.Looping = true;   // one frame: no looping extension
    image.Data->Comment = {"made", "here"};
    TMemoryStream out;
    // WriteData's output must carry the GIF89a signature at offset 4 and, with a single frame, no
    // NETSCAPE2.0 block, even though Looping is set.
    image.WriteData(out);
    const std::string bytes(static_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.Size()));
    EXPECT_EQ(bytes.find("NETSCAPE2.0"), std::string::npos);
    EXPECT_EQ(bytes.substr(4, 6), "GIF89a");

    TCustomMemoryStream in(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    TVcGIFImage read;
    // ReadData must read the same layout back, keeping both comment strings in order and the four
    // indices.
    read.ReadData(in);
    EXPECT_EQ(read.Data->Comment, (std::vector<std::string>{"made", "here"}));
    EXPECT_EQ(read.Frame(0).Bitmap().Indices, (std::vector<std::uint8_t>{0, 1, 1, 0}));
    // A colour count of 3 is refused with EInvalidGraphic.
    EXPECT_THROW(BitsForColorCount(3), EInvalidGraphic);
}

} // namespace
} // namespace sv
