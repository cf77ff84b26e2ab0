// GIF frames as QImages, drawing with the key colour left out, and the clipboard round trip.
#include "components/visual/gif_image_qt.h"

#include "components/core/memory_stream.h"
#include "components/graphics/ani_file.h"
#include "components/visual/vc_ani.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>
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

// An animated cursor of solid-coloured icon frames shown at the given rates (jiffies).
void loadAni(TVcAni& ani, const std::vector<QRgb>& colours, const std::vector<uint32_t>& rates)
{
    TAniFile file;
    file.header.flags = kAniFlagIcon;
    file.rates = rates;
    for (const QRgb colour : colours) {
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(QImageWriter(&buffer, "ico").write(icon));
        TAniIconImage stored;
        stored.bytes.assign(bytes.begin(), bytes.end());
        file.frames.push_back(stored);
    }
    const std::vector<uint8_t> bytes = WriteAniFile(file);
    TCustomMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    ani.LoadFromStream(stream);
}

TEST(GifImageQt, AnimatedCursorBecomesOneFramePerStep)
{
    TVcAni ani;
    loadAni(ani, {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 160, 0)}, {12, 0, 7});
    ASSERT_EQ(ani.GetFrameCount(), 3);
    TVcGIFImage image = twoByTwo(); // whatever was there goes
    AssignGifFromAni(image, ani);
    ASSERT_EQ(image.FrameCount(), 3);
    EXPECT_EQ(image.BackgroundColor, clWindow);
    const std::uint32_t centres[] = {0xFFFF0000u, 0xFF0000FFu, 0xFF00A000u};
    const std::uint16_t delays[] = {200, 100, 116}; // rate * 100 / 6, and 100 for a rate of 0
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(image.Frame(i).Width(), 16);
        EXPECT_EQ(image.Frame(i).PixelArgb(8, 8), centres[i]);
        EXPECT_EQ(image.Frame(i).Delay, delays[i]);
    }
    // The delays reach the file: a reader of the written GIF sees them in hundredths.
    TMemoryStream written;
    image.SaveToStream(written);
    TVcGIFImage back;
    written.SetPosition(0);
    back.LoadFromStream(written);
    ASSERT_EQ(back.FrameCount(), 3);
    EXPECT_EQ(back.Frame(0).Delay, 200);

    // A cursor without frames leaves an empty image.
    TVcAni empty;
    AssignGifFromAni(image, empty);
    EXPECT_EQ(image.FrameCount(), 0);
    EXPECT_TRUE(image.Empty());
}

} // namespace
} // namespace sv
