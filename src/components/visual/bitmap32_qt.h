// The Qt bitmap: TBitmap32 keeps its pixels in a block that a QImage (Format_ARGB32, the same
// byte order as TColor32) is laid over, so Qt can draw text into it and paint it onto widgets.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "components/graphics/bitmap32.h"
#include "components/graphics/containers.h"

class QPainter;

namespace sv {

// The image over the bitmap's bits, and copies between the bitmap and other pictures.
class IBackendImage
{
public:
    static constexpr const char* kIid = "{DD1109DA-4019-4A5C-A450-3631A73CF288}";
    virtual ~IBackendImage() = default;
    virtual QImage& Image() = 0;
    // Stretches a rectangle of a picture into a rectangle of the bitmap, then reports it.
    virtual void DrawFrom(const QImage& source, const QRect& sourceRect, const QRect& destinationRect) = 0;
    // Draws the bitmap, same size, at a point of the painter.
    virtual void DrawTo(QPainter& painter, const QPoint& at) = 0;
    // Draws a rectangle of the bitmap into a rectangle of the painter.
    virtual void DrawTo(QPainter& painter, const QRect& destinationRect, const QRect& sourceRect) = 0;
};

class IBackendFont
{
public:
    static constexpr const char* kIid = "{67C73044-1EFF-4FDE-AEA2-56BFADA50A48}";
    virtual ~IBackendFont() = default;
    virtual const QFont& Font() const = 0;
    virtual void SetFont(const QFont& font) = 0;
    virtual QColor FontColor() const = 0;
    virtual void SetFontColor(const QColor& color) = 0;
    std::function<void()> OnFontChange;
};

class IBackendText
{
public:
    virtual ~IBackendText() = default;
    virtual void Textout(int x, int y, const QString& text) = 0;
    virtual void Textout(int x, int y, const QRect& clip, const QString& text) = 0;
    // flags: Qt::AlignmentFlag | Qt::TextFlag, as QPainter::drawText takes them.
    virtual void Textout(const QRect& rect, int flags, const QString& text) = 0;
    virtual QSize TextExtent(const QString& text) const = 0;
    // The 8-bit forms take UTF-8.
    void Textout(int x, int y, const std::string& text) { Textout(x, y, QString::fromStdString(text)); }
    QSize TextExtent(const std::string& text) const { return TextExtent(QString::fromStdString(text)); }
};

class IBackendPaint
{
public:
    virtual ~IBackendPaint() = default;
    // Copies each dirty rectangle to the same place of the target; an empty list copies `whole`.
    virtual void DoPaint(QPainter& target, const TRectList& dirtyRects, const QRect& whole) = 0;
};

class TQtBackend : public TMemoryBackend,
                   public IBackendImage,
                   public IBackendFont,
                   public IBackendText,
                   public IBackendPaint
{
public:
    explicit TQtBackend(TCustomBitmap32* owner = nullptr);
    ~TQtBackend() override;

    QImage& Image() override { return image_; }
    void DrawFrom(const QImage& source, const QRect& sourceRect, const QRect& destinationRect) override;
    void DrawTo(QPainter& painter, const QPoint& at) override;
    void DrawTo(QPainter& painter, const QRect& destinationRect, const QRect& sourceRect) override;

    const QFont& Font() const override { return font_; }
    void SetFont(const QFont& font) override;
    QColor FontColor() const override { return fontColor_; }
    void SetFontColor(const QColor& color) override;

    using IBackendText::TextExtent;
    using IBackendText::Textout;
    void Textout(int x, int y, const QString& text) override;
    void Textout(int x, int y, const QRect& clip, const QString& text) override;
    void Textout(const QRect& rect, int flags, const QString& text) override;
    QSize TextExtent(const QString& text) const override;

    void DoPaint(QPainter& target, const TRectList& dirtyRects, const QRect& whole) override;

protected:
    void MakeSurface(int32_t width, int32_t height, bool clear) override;
    void FreeSurface() override;

private:
    void drawText(const QRect& area, const std::function<void(QPainter&)>& draw, const QRect* clip);

    QImage image_;
    QFont font_;
    QColor fontColor_ = Qt::black;
};

// Pixels of any QImage as a raw picture (ARGB32 rows top-down; no alpha comes out opaque), and
// back.
TRawPicture RawPictureFromImage(const QImage& image);
QImage ImageFromRawPicture(const TRawPicture& picture);

// The bitmap the user interface uses: a TQtBackend by default, copies from and to QImage,
// and every picture format Qt reads.
class TBitmap32 : public TCustomBitmap32
{
public:
    TBitmap32();
    ~TBitmap32() override;

    using TCustomBitmap32::Assign;
    // Any QImage; pictures without alpha come out opaque.
    void Assign(const QImage& image);
    // A Format_ARGB32 copy of the pixels.
    QImage ToImage() const;

    IBackendImage* ImageBackend() { return QueryBitmapInterface<IBackendImage>(*this); }
    IBackendFont* FontBackend() { return QueryBitmapInterface<IBackendFont>(*this); }
    IBackendText* TextBackend() { return QueryBitmapInterface<IBackendText>(*this); }
    IBackendPaint* PaintBackend() { return QueryBitmapInterface<IBackendPaint>(*this); }

    std::function<void(TBitmap32*)> OnHandleChanged;

protected:
    TCustomBackend* CreateBackend() override;
    void AfterBackendChange() override;
    virtual void HandleChanged();
};

// Adds the picture formats Qt reads (PNG, GIF, WebP, ...) to the picture loaders; done once.
void RegisterQtPictureFormats();

} // namespace sv
