// The Qt back-end: text and painting through QPainter on the bitmap's own bits.
#include "components/visual/bitmap32_qt.h"

#include "components/visual/vc_ani.h"

#include <QByteArray>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <cstring>
#include <mutex>

#include "components/core/stream.h"
#include "components/graphics/picture_formats.h"
#include "components/graphics/px32_errors.h"

namespace sv {

namespace {

// Right and Bottom are treated as exclusive edges, so the width is Right - Left; for example {10,
// 20, 30, 50} becomes a 20 by 30 QRect at (10, 20).
QRect toQRect(const TRect& r)
{
    return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

// A cover file larger than this is refused before it is read.
constexpr int64_t kMaxQtPictureFileSize = int64_t{256} << 20;

// Reads everything from the stream's position to its end and lets Qt detect the format from the
// bytes. An empty remainder, one above kMaxQtPictureFileSize, data Qt cannot decode, and a size
// PictureSizeAcceptable refuses all throw EInvalidGraphic.
TRawPicture readWithQt(TStream& stream)
{
    const int64_t length = stream.GetSize() - stream.Position();
    if (length <= 0 || length > kMaxQtPictureFileSize) throw EInvalidGraphic(SInvalidBitmap);
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    stream.ReadBuffer(bytes.data(), length);
    QImage image;
    if (!image.loadFromData(bytes) || !PictureSizeAcceptable(image.width(), image.height()))
        throw EInvalidGraphic(SInvalidBitmap);
    return RawPictureFromImage(image);
}

} // namespace

// Runs its body once per process, even when called from several threads. It registers readWithQt
// for each lowercased format name Qt lists, except the names that keep their own readers, and then
// registers ani explicitly with ReadAniPicture.
void RegisterQtPictureFormats()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (const QByteArray& format : QImageReader::supportedImageFormats()) {
            const std::string ext = format.toLower().toStdString();
            // Our own readers keep BMP, JPEG, GIF and animated cursors.
            if (ext == "bmp" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "ani") continue;
            RegisterPictureFormat(ext, &readWithQt);
        }
        RegisterPictureFormat("ani", &ReadAniPicture, SAniImage);
    });
}

// ---- back-end ----

TQtBackend::TQtBackend(TCustomBitmap32* owner) : TMemoryBackend(owner) {}

// image_ wraps bits_ without owning it, so it is released here while that memory still exists.
TQtBackend::~TQtBackend()
{
    image_ = QImage();
}

// The clear flag is ignored: the base makes the block without clearing it, and it is zeroed here,
// which is transparent black in ARGB32. image_ is then laid over the same memory with a stride of
// width * 4 bytes, so painting into image_ writes the bitmap's pixels directly.
void TQtBackend::MakeSurface(int32_t width, int32_t height, bool)
{
    // A new surface is all zero, whatever the clear flag says: transparent black.
    TMemoryBackend::MakeSurface(width, height, false);
    std::memset(bits_, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(TColor32));
    image_ = QImage(reinterpret_cast<uchar*>(bits_), width, height, width * 4, QImage::Format_ARGB32);
}

// image_ is dropped before the base frees the block it points into.
void TQtBackend::FreeSurface()
{
    image_ = QImage();
    TMemoryBackend::FreeSurface();
}

// A missing or empty owner is skipped. In measuring mode nothing is drawn, but the area is still
// reported. CompositionMode_Source replaces the destination pixels, alpha included, instead of
// blending over them. QRect's right() and bottom() are inclusive, hence + 1: a 4 by 3 rect at (0,
// 0) is reported as {0, 0, 4, 3}.
void TQtBackend::DrawFrom(const QImage& source, const QRect& sourceRect, const QRect& destinationRect)
{
    if (Owner == nullptr || Owner->IsEmpty()) return;
    if (!Owner->MeasuringMode()) {
        QPainter painter(&image_);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(destinationRect, source, sourceRect);
    }
    Owner->AreaChanged(TRect{destinationRect.left(), destinationRect.top(), destinationRect.right() + 1,
                             destinationRect.bottom() + 1});
}

// Draws nothing while there is no surface.
void TQtBackend::DrawTo(QPainter& painter, const QPoint& at)
{
    if (!image_.isNull()) painter.drawImage(at, image_);
}

void TQtBackend::DrawTo(QPainter& painter, const QRect& destinationRect, const QRect& sourceRect)
{
    if (!image_.isNull()) painter.drawImage(destinationRect, image_, sourceRect);
}

void TQtBackend::SetFont(const QFont& font)
{
    font_ = font;
    if (OnFontChange) OnFontChange();
}

void TQtBackend::SetFontColor(const QColor& color)
{
    fontColor_ = color;
    if (OnFontChange) OnFontChange();
}

// Shared by the Textout forms. It paints through draw with the current font and colour, clipped
// when clip is given. It reports area to the owner whenever there is one, even in measuring mode
// or without a surface, so measurement still sees the change.
void TQtBackend::drawText(const QRect& area, const std::function<void(QPainter&)>& draw, const QRect* clip)
{
    if (Owner == nullptr) return;
    if (!Owner->MeasuringMode() && !image_.isNull()) {
        QPainter painter(&image_);
        painter.setFont(font_);
        painter.setPen(fontColor_);
        if (clip != nullptr) painter.setClipRect(*clip);
        draw(painter);
    }
    Owner->AreaChanged(
        TRect{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()});
}

// The reported area is the text extent plus one pixel in each direction. drawText takes a baseline
// point, so the ascent is added to make y the top of the text: with ascent 12 and y 5 the baseline
// is 17. The owner's clip rectangle is applied only while its Clipping is on.
void TQtBackend::Textout(int x, int y, const QString& text)
{
    const QSize size = TextExtent(text);
    const QRect area(x, y, size.width() + 1, size.height() + 1);
    const QRect clip = toQRect(Owner != nullptr ? Owner->ClipRect() : TRect{});
    const bool clipping = Owner != nullptr && Owner->Clipping();
    const int ascent = QFontMetrics(font_).ascent();
    drawText(
        area, [&](QPainter& p) { p.drawText(QPoint(x, y + ascent), text); }, clipping ? &clip : nullptr);
}

// Like the form above, but always clipped to the given rectangle, whatever the owner's clipping
// says.
void TQtBackend::Textout(int x, int y, const QRect& clip, const QString& text)
{
    const QSize size = TextExtent(text);
    const QRect area(x, y, size.width() + 1, size.height() + 1);
    const int ascent = QFontMetrics(font_).ascent();
    drawText(
        area, [&](QPainter& p) { p.drawText(QPoint(x, y + ascent), text); }, &clip);
}

// The whole rect is reported as changed, not just the part the text covers.
void TQtBackend::Textout(const QRect& rect, int flags, const QString& text)
{
    drawText(
        rect, [&](QPainter& p) { p.drawText(rect, flags, text); }, nullptr);
}

// The width is the horizontal advance and the height is the font's line height, whatever glyphs
// the text holds.
QSize TQtBackend::TextExtent(const QString& text) const
{
    const QFontMetrics metrics(font_);
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

// With no dirty rectangles the whole area is copied. Otherwise each dirty rectangle is copied to
// the same position in the target.
void TQtBackend::DoPaint(QPainter& target, const TRectList& dirtyRects, const QRect& whole)
{
    if (image_.isNull()) return;
    if (dirtyRects.Count() == 0) {
        target.drawImage(whole.topLeft(), image_, whole);
        return;
    }
    for (int32_t i = 0; i < dirtyRects.Count(); ++i) {
        const QRect r = toQRect(*dirtyRects.Item(i));
        target.drawImage(r.topLeft(), image_, r);
    }
}

// ---- bitmap ----

TBitmap32::TBitmap32()
{
    // Format registration happens on the first construction; the once flag makes later calls do
    // nothing.
    RegisterQtPictureFormats();
    InstallBackend(CreateBackend());
}

TBitmap32::~TBitmap32() = default;

TCustomBackend* TBitmap32::CreateBackend()
{
    return new TQtBackend(this);
}

// A new backend changes the handle, so OnHandleChanged is fired after the base has finished its
// own work.
void TBitmap32::AfterBackendChange()
{
    TCustomBitmap32::AfterBackendChange();
    HandleChanged();
}

void TBitmap32::HandleChanged()
{
    if (OnHandleChanged) OnHandleChanged(this);
}

void TBitmap32::Assign(const QImage& image)
{
    TCustomBitmap32::Assign(RawPictureFromImage(image));
}

// Copies row by row through scanLine and ScanLine, width_ * 4 bytes per row.
QImage TBitmap32::ToImage() const
{
    QImage image(width_, height_, QImage::Format_ARGB32);
    if (IsEmpty()) return image;
    for (int y = 0; y < height_; ++y)
        std::memcpy(image.scanLine(y), ScanLine(y), static_cast<size_t>(width_) * 4);
    return image;
}

// Converting to Format_ARGB32 first gives every source format the same 32-bit layout. Rows are
// then packed with no gap, so row y starts at y * width.
TRawPicture RawPictureFromImage(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    TRawPicture picture;
    picture.width = argb.width();
    picture.height = argb.height();
    picture.pixels.resize(static_cast<size_t>(argb.width()) * static_cast<size_t>(argb.height()));
    for (int y = 0; y < argb.height(); ++y)
        std::memcpy(&picture.pixels[static_cast<size_t>(y) * static_cast<size_t>(argb.width())],
                    argb.constScanLine(y), static_cast<size_t>(argb.width()) * 4);
    return picture;
}

// The inverse of RawPictureFromImage: pixels must hold width * height entries laid out row after
// row.
QImage ImageFromRawPicture(const TRawPicture& picture)
{
    QImage image(picture.width, picture.height, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(image.scanLine(y),
                    &picture.pixels[static_cast<size_t>(y) * static_cast<size_t>(picture.width)],
                    static_cast<size_t>(picture.width) * 4);
    return image;
}

} // namespace sv
