// The Qt bitmap: shared bits, copies from and to QImage, text output and painting.
#include "components/visual/bitmap32_qt.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include "components/graphics/containers.h"

// Fontconfig keeps a block from parsing its configuration files that it never frees (Qt loads
// that configuration for the first text drawn); the leak checker of sanitized builds is told to
// leave that library's blocks alone. Ordinary builds never call this.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace sv {
namespace {

// Fonts and painters need the application object; the tests run offscreen.
class Bitmap32Qt : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "bitmap32_qt_test";
        static char* argv[] = {name, nullptr};
        if (QGuiApplication::instance() == nullptr) new QGuiApplication(argc, argv);
    }
};

TEST_F(Bitmap32Qt, NewPixelsAreTransparentBlack)
{
    TBitmap32 b;
    EXPECT_TRUE(b.ImageBackend() != nullptr);
    b.SetSize(2, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(b.GetPixel(x, y), 0x00000000u);
}

TEST_F(Bitmap32Qt, ImageSharesTheBits)
{
    TBitmap32 b;
    b.SetSize(3, 2);
    b.SetPixel(2, 1, 0x80112233);
    const QImage& image = b.ImageBackend()->Image();
    EXPECT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(image.pixel(2, 1), 0x80112233u);
    int handles = 0;
    b.OnHandleChanged = [&](TBitmap32*) { ++handles; };
    b.SetSize(5, 5);
    EXPECT_TRUE(handles >= 1);
    EXPECT_EQ(b.ImageBackend()->Image().size(), QSize(5, 5));
}

TEST_F(Bitmap32Qt, CopiesFromAndToQImage)
{
    QImage rgb(4, 3, QImage::Format_RGB888);
    rgb.fill(QColor(10, 20, 30));
    TBitmap32 b;
    b.Assign(rgb);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(b.GetPixel(3, 2), Color32(10, 20, 30, 255));
    b.SetPixel(0, 0, 0x40FF0000);
    const QImage back = b.ToImage();
    EXPECT_EQ(back.pixel(0, 0), 0x40FF0000u);
    EXPECT_EQ(back.pixel(1, 0), 0xFF0A141Eu);

    TCustomBitmap32 plain;
    plain.Assign(&b);
    EXPECT_TRUE(plain.SameImage(b));
}

TEST_F(Bitmap32Qt, TextIsDrawnAndReported)
{
    TBitmap32 b;
    b.SetSize(80, 30);
    b.Clear(0xFFFFFFFF);
    std::vector<TRect> areas;
    b.OnAreaChanged = [&](TCustomBitmap32*, const TRect& r, uint32_t) { areas.push_back(r); };
    IBackendText* text = b.TextBackend();
    EXPECT_TRUE(text != nullptr);
    const QSize extent = text->TextExtent(QStringLiteral("Hi"));
    EXPECT_TRUE(extent.width() > 0 && extent.height() > 0);

    // Measuring: the area is reported, nothing drawn.
    b.BeginMeasuring([&](TCustomBitmap32*, const TRect& r, uint32_t) { areas.push_back(r); });
    text->Textout(2, 2, QStringLiteral("Hi"));
    b.EndMeasuring();
    bool changed = false;
    for (int i = 0; i < 80 * 30; ++i)
        changed |= b.Bits()[i] != 0xFFFFFFFF;
    EXPECT_FALSE(changed);
    EXPECT_FALSE(areas.empty());
    EXPECT_EQ(areas.back(), MakeRect(2, 2, 2 + extent.width() + 1, 2 + extent.height() + 1));

    text->Textout(2, 2, std::string("Hi"));
    for (int i = 0; i < 80 * 30; ++i)
        changed |= b.Bits()[i] != 0xFFFFFFFF;
    EXPECT_TRUE(changed);
}

TEST_F(Bitmap32Qt, PaintsDirtyRectangles)
{
    TBitmap32 b;
    b.SetSize(10, 10);
    b.Clear(0xFF00FF00);
    QImage target(10, 10, QImage::Format_ARGB32);
    target.fill(0xFF000000);
    {
        QPainter painter(&target);
        TRectList dirty;
        RectListAdd(dirty, MakeRect(2, 2, 4, 4));
        b.PaintBackend()->DoPaint(painter, dirty, QRect(0, 0, 10, 10));
    }
    EXPECT_EQ(target.pixel(3, 3), 0xFF00FF00u);
    EXPECT_EQ(target.pixel(5, 5), 0xFF000000u);
}

TEST_F(Bitmap32Qt, LoadsWhatQtReads)
{
    QTemporaryDir dir;
    QImage png(6, 4, QImage::Format_ARGB32);
    png.fill(QColor(1, 2, 3, 128));
    const QString path = dir.filePath(QStringLiteral("cover.png"));
    EXPECT_TRUE(png.save(path));
    TBitmap32 b;
    b.LoadFromFile(path.toStdString());
    EXPECT_EQ(b.Width(), 6);
    EXPECT_EQ(b.GetPixel(5, 3), png.pixel(5, 3));
}

} // namespace
} // namespace sv
