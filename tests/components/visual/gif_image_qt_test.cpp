// GIF frames as QImages, drawing with the key colour left out, and the clipboard round trip.
#include "components/visual/gif_image_qt.h"

#include "components/core/memory_stream.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>

namespace sv {
namespace {

TVcGIFImage twoByTwo()
{
    TVcGIFImage image;
    TGIFColorTable table;
    table.Count = 2;
    table.Entries[0][1] = 255;   // green
    table.Entries[1][0] = 255;   // red
    image.AppendFrame(2, 2, {0, 1, 1, 0}, table);
    return image;
}

TEST(GifImageQt, FrameAndClipboardRoundTrip)
{
    TVcGIFImage image = twoByTwo();
    const QImage q = GifFrameToQImage(image.Frame(0));
    EXPECT_EQ(q.pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(q.pixel(1, 0), qRgb(255, 0, 0));

    QMimeData mime;
    SaveGifToMimeData(image, mime);   // not encoded yet: the picture only
    EXPECT_TRUE(mime.hasImage());
    TVcGIFImage back;
    // The plain picture serves when the program's own format is missing.
    ASSERT_TRUE(LoadGifFromMimeData(back, mime));
    ASSERT_EQ(back.FrameCount(), 1);
    EXPECT_EQ(back.Frame(0).PixelArgb(0, 0), 0xFF00FF00u);
    EXPECT_EQ(back.Frame(0).PixelArgb(1, 0), 0xFFFF0000u);
    EXPECT_FALSE(LoadGifFromMimeData(back, QMimeData()));

    TMemoryStream sink;
    image.SaveToStream(sink);         // encodes every frame
    QMimeData withGif;
    SaveGifToMimeData(image, withGif);
    ASSERT_TRUE(LoadGifFromMimeData(back, withGif));
    ASSERT_EQ(back.FrameCount(), 1);
    EXPECT_EQ(back.Frame(0).Bitmap().Indices, (std::vector<std::uint8_t>{0, 1, 1, 0}));
}

TEST(GifImageQt, DrawStretchesTheCurrentFrame)
{
    TVcGIFImage image = twoByTwo();
    QImage target(4, 4, QImage::Format_RGB32);
    target.fill(Qt::blue);
    {
        QPainter painter(&target);
        DrawGifImage(painter, QRect(0, 0, 4, 4), image);
    }
    EXPECT_EQ(target.pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(target.pixel(3, 0), qRgb(255, 0, 0));
}

} // namespace
} // namespace sv
