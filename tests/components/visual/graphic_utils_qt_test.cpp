// Transparent stretched drawing and real-size icons, checked pixel by pixel.
#include "components/visual/graphic_utils_qt.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>

#include "components/core/memory_stream.h"
#include "components/graphics/bmp_format.h"
#include "components/graphics/graphic_utils.h"
#include "components/graphics/px32_errors.h"

namespace sv {
namespace {

// Creates one QGuiApplication on the first call and reuses it afterwards. argc and argv are static
// because QGuiApplication keeps references to them, so they must outlive it; locals would dangle
// once this function returns.
void ensureApp()
{
    static int argc = 1;
    static char name[] = "graphic_utils_qt_test";
    static char* argv[] = {name, nullptr};
    if (QGuiApplication::instance() == nullptr) new QGuiApplication(argc, argv);
}

// Columns 0 and 1 are red and columns 2 and 3 are green on every row, so any row splits into a red
// left half and a green right half.
QImage twoColour()
{
    // Left half red, right half the mask colour green; bottom-left pixel red.
    QImage image(4, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, x < 2 ? qRgb(255, 0, 0) : qRgb(0, 255, 0));
    return image;
}

// The 4 x 4 source is stretched by 2 onto an 8 x 8 blue canvas. Source columns 0-1 (red) land on
// destination columns 0-3. The green columns 2-3 land on 4-7, match the mask colour and are
// skipped, so blue remains there.
TEST(GraphicUtilsQt, MaskedStretchLeavesTheMaskColourOut)
{
    QImage dest(8, 8, QImage::Format_RGB32);
    dest.fill(qRgb(0, 0, 255));
    {
        QPainter p(&dest);
        // Green sits in the middle byte, so 0x00FF00 reads the same whether the value is taken as
        // RGB or BGR.
        MaskedStretchBlt(p, QRect(0, 0, 8, 8), twoColour(), QRect(0, 0, 4, 4), 0x00FF00);
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(dest.pixel(x, y), x < 4 ? qRgb(255, 0, 0) : qRgb(0, 0, 255)) << x << "," << y;
}

// Three transparency choices over the same picture on a blue canvas. kTransparentNone copies every
// pixel. An explicit colour drops green, so the right half stays blue. kTransparentDefault takes
// the colour of the bottom-left pixel, which is red, so the left half stays blue and green shows
// on the right.
TEST(GraphicUtilsQt, DrawBitmapTransparentRules)
{
    struct Case
    {
        uint32_t colour;
        QRgb right; // what the right half shows
        QRgb left;
    } cases[] = {
        {kTransparentNone, qRgb(0, 255, 0), qRgb(255, 0, 0)},
        {0x00FF00, qRgb(0, 0, 255), qRgb(255, 0, 0)},
        {kTransparentDefault, qRgb(0, 255, 0), qRgb(0, 0, 255)}, // bottom-left is red
    };
    for (const Case& c : cases) {
        QImage dest(4, 4, QImage::Format_RGB32);
        dest.fill(qRgb(0, 0, 255));
        {
            QPainter p(&dest);
            // All sizes are zero, and the expectations show the picture drawn at its own 4 x 4
            // size at the origin.
            DrawBitmapTransparent(p, 0, 0, 0, 0, twoColour(), 0, 0, 0, 0, c.colour);
        }
        // Column 3 is in the right half and column 0 in the left half. A failure prints the case's
        // colour in hex.
        EXPECT_EQ(dest.pixel(3, 1), c.right) << std::hex << c.colour;
        EXPECT_EQ(dest.pixel(0, 1), c.left) << std::hex << c.colour;
    }
    // A source rectangle: only the right half, stretched over the whole destination.
    QImage dest(4, 4, QImage::Format_RGB32);
    dest.fill(qRgb(0, 0, 255));
    {
        QPainter p(&dest);
        // The source rectangle covers only the green columns 2-3, and it is widened to 4 columns.
        // With nothing transparent, green reaches (0, 0).
        StretchBitmapRectTransparent(p, 0, 0, 4, 4, QRect(2, 0, 2, 4), twoColour(), kTransparentNone);
    }
    EXPECT_EQ(dest.pixel(0, 0), qRgb(0, 255, 0));
}

// Encodes one image as a single-image ICO file through Qt's "ico" writer: a 6-byte header, one
// 16-byte directory entry, then the image data. EXPECT_TRUE is used rather than ASSERT_TRUE
// because gtest's fatal assertions only compile in functions returning void.
std::vector<uint8_t> icoOf(const QImage& image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    EXPECT_TRUE(writer.write(image));
    return std::vector<uint8_t>(data.begin(), data.end());
}

TEST(GraphicUtilsQt, RealSizeIconPicksTheEntryForTheDisplay)
{
    ensureApp();
    // Three single-image icon files joined into one directory; the colour-count bytes say
    // 16, 0 and 2 colours, and each image has its own size so the pick shows.
    const int sizes[3] = {8, 12, 20};
    const uint8_t colours[3] = {16, 0, 2};
    std::vector<std::vector<uint8_t>> parts;
    for (int s : sizes) {
        QImage image(s, s, QImage::Format_ARGB32);
        image.fill(qRgb(10 * s, 0, 0));
        parts.push_back(icoOf(image));
    }
    // The ICO header in little-endian: reserved 0, type 1 for icons, and an image count of 3.
    std::vector<uint8_t> file = {0, 0, 1, 0, 3, 0};
    std::vector<uint8_t> images;
    // Image data starts after the 6-byte header and three 16-byte entries, that is at byte 54.
    const size_t base = 6 + 3 * 16;
    for (int i = 0; i < 3; ++i) {
        // Takes bytes 6 to 21, the one directory entry of the single-image file.
        std::vector<uint8_t> entry(parts[static_cast<size_t>(i)].begin() + 6,
                                   parts[static_cast<size_t>(i)].begin() + 22);
        // Byte 2 of a directory entry is the colour count, overwritten here to 16, 0 and 2 so the
        // chooser has something to pick on.
        entry[2] = colours[i];
        // Each image's offset in the joined file is 54 plus the data already gathered. The first
        // image sits at 54, and the second at 54 plus the length of the first image's data.
        const uint32_t offset = static_cast<uint32_t>(base + images.size());
        // Writes the offset little-endian into entry bytes 12 to 15.
        for (int b = 0; b < 4; ++b)
            entry[static_cast<size_t>(12 + b)] = static_cast<uint8_t>(offset >> (8 * b));
        // The original data offset of the single-image file, read from its bytes 18 and 19 (entry
        // bytes 12 and 13).
        const uint32_t at =
            uint32_t{parts[static_cast<size_t>(i)][18]} | uint32_t{parts[static_cast<size_t>(i)][19]} << 8;
        // Copies the image data, from that offset to the end, behind the images already gathered.
        images.insert(images.end(), parts[static_cast<size_t>(i)].begin() + at,
                      parts[static_cast<size_t>(i)].end());
        file.insert(file.end(), entry.begin(), entry.end());
    }
    file.insert(file.end(), images.begin(), images.end());
    // 4 bits: 16 colours exactly; 24 bits: the 0 entry; 1 bit: 2 colours; 8 bits: most not
    // above 256 is 16; 32 bits wants 1 colour: none equal or below, so the first.
    const std::pair<int, int> picks[] = {{4, 8}, {24, 12}, {1, 20}, {8, 8}, {32, 12}};
    for (auto [bits, size] : picks) {
        const QImage icon = RealSizeIcon(file, bits);
        ASSERT_FALSE(icon.isNull()) << bits;
        EXPECT_EQ(icon.width(), size) << bits;
    }
    QImage canvas(30, 30, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        // Draws with a bit depth of 4, which picks the 8 x 8 entry filled with red 80 (10 * 8). It
        // covers (5, 6) through (12, 13); (13, 14) is just outside and stays white.
        DrawRealSizeIcon(p, file, 5, 6, 4);
    }
    EXPECT_EQ(canvas.pixel(5, 6), qRgb(80, 0, 0));
    EXPECT_EQ(canvas.pixel(12, 13), qRgb(80, 0, 0));
    EXPECT_EQ(canvas.pixel(13, 14), qRgb(255, 255, 255));
    // Three bytes are no icon directory, so a null image comes back.
    EXPECT_TRUE(RealSizeIcon({1, 2, 3}).isNull());
}

TEST(GraphicUtilsQt, PixelFormatsAndAnEightBitPictureKeepsItsOwnTable)
{
    EXPECT_EQ(GetBitmapPixelFormat(QImage(2, 2, QImage::Format_Mono)), kPixelFormat1Bit);
    EXPECT_EQ(GetBitmapPixelFormat(QImage(2, 2, QImage::Format_Indexed8)), kPixelFormat8Bit);
    EXPECT_EQ(GetBitmapPixelFormat(QImage(2, 2, QImage::Format_RGB888)), kPixelFormat24Bit);
    EXPECT_EQ(GetBitmapPixelFormat(QImage(2, 2, QImage::Format_ARGB32)), kPixelFormatOther);

    QImage indexed(3, 2, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(1, 2, 3), qRgb(200, 100, 50), qRgb(9, 9, 9)});
    const uint8_t pixels[2][3] = {{0, 1, 2}, {2, 1, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            indexed.setPixel(x, y, pixels[y][x]);
    // Byte 28 is the BMP bit count (the 14-byte file header plus offset 14 of the info header).
    // The palette starts at 54 with 4 bytes per entry. After 256 entries, the pixel rows begin at
    // 54 + 1024.
    const auto bmp = BitmapToMemoryStream(indexed, kPixelFormat8Bit, rmTruncate666);
    const auto* bytes = static_cast<const uint8_t*>(bmp->Memory());
    EXPECT_EQ(bytes[28], 8);
    // Table entry 1 as blue, green, red; bottom row first: 2 1 0.
    EXPECT_EQ(bytes[54 + 4], 50);
    EXPECT_EQ(bytes[54 + 6], 200);
    EXPECT_EQ(bytes[54 + 1024], 2);
    bmp->SetPosition(0);
    const TRawPicture back = ReadBmpPicture(*bmp);
    // 0xC86432 is 200, 100, 50 as red, green, blue, the picture's own table entry 1, read back
    // intact.
    EXPECT_EQ(back.pixels[1] & 0xFFFFFF, 0xC86432u);
    // The grey method reduces even an 8-bit picture.
    const auto grey = BitmapToMemoryStream(indexed, kPixelFormat8Bit, rmGrayscale);
    // The last grey palette entry starts with 255.
    EXPECT_EQ(static_cast<const uint8_t*>(grey->Memory())[54 + 4 * 255], 255);
    // With the argument 2, the written header's bit count comes out as 1.
    EXPECT_EQ(static_cast<const uint8_t*>(BitmapToMemory(indexed, 2)->Memory())[28], 1);
    // A null image has nothing to write and throws EInvalidGraphic.
    EXPECT_THROW(BitmapToMemoryStream(QImage(), kPixelFormat8Bit, 0), EInvalidGraphic);
}

} // namespace
} // namespace sv
