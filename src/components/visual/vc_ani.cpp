// Animated cursors: frames through Qt's icon reader and writer, the timer, drawing and strips.
#include "components/visual/vc_ani.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cstring>

#include "components/core/exceptions.h"
#include "components/core/handle_stream.h"
#include "components/core/memory_stream.h"
#include "components/core/safe_file.h"
#include "components/core/text_format.h"
#include "components/graphics/bmp_format.h"
#include "components/graphics/graphic_utils.h"
#include "components/graphics/picture_formats.h"
#include "components/graphics/px32_errors.h"
#include "components/visual/bitmap32_qt.h"

namespace sv {

namespace {

// Files larger than this are refused before they are read: far above any cursor.
constexpr int64_t kMaxAniFileSize = int64_t{64} << 20;

} // namespace

// Returns a null image for fewer than six bytes, for bytes Qt's icon reader rejects, or for a size
// PictureSizeAcceptable refuses. The edits below go to a copy, so the caller's bytes stay as they
// were.
QImage DecodeIconImage(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < 6) return {};
    // Qt's reader takes cursors as icons once the type says so; the hot-spot fields then
    // stand where planes and bit count would, which the reader takes from the image itself.
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    // A low type byte of 2 marks a cursor. It is rewritten to 1, and for each 16-byte directory
    // entry after the 6-byte header, bytes 4 to 7 are zeroed. With a count of 2, bytes 10 to 13
    // and 26 to 29 are cleared.
    if (data[2] == 2) {
        data[2] = 1;
        // The count is little-endian. The loop stops at the end of the data even when the count
        // claims more entries than the bytes hold.
        const int count = static_cast<uint8_t>(data[4]) | static_cast<uint8_t>(data[5]) << 8;
        for (int i = 0; i < count && 6 + i * 16 + 8 <= data.size(); ++i)
            for (int b = 4; b < 8; ++b)
                data[6 + i * 16 + b] = 0;
    }
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    QImage image = reader.read();
    if (image.isNull() || !PictureSizeAcceptable(image.width(), image.height())) return {};
    return image;
}

// The timer runs Tick, which moves to the next step and sets the next interval. Clear leaves no
// steps and the current step at -1.
TVcAni::TVcAni(QObject* parent) : QObject(parent)
{
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    Clear();
}

TVcAni::~TVcAni() = default;

// A running timer keeps running. Width, Height, Draw, AssignToIcon and Cursor all take a current
// step of -1 as no picture.
void TVcAni::Clear()
{
    frames_.clear();
    rates_.clear();
    sequence_.clear();
    stepCount_ = 0;
    title_.clear();
    author_.clear();
    header_ = TAniHeader{};
    header_.headerSize = 0;
    colorCount_ = 0;
    currentStep_ = -1;
}

// Replaces all state with the parsed file and decodes the frames one by one. The step count
// follows the sequence when there is one, else the frames kept. If every frame fails to decode,
// the picture is left empty and EReadError is raised.
void TVcAni::readFile(const TAniFile& file)
{
    Clear();
    header_ = file.header;
    title_ = QString::fromLocal8Bit(file.title.data(), static_cast<qsizetype>(file.title.size()));
    author_ = QString::fromLocal8Bit(file.author.data(), static_cast<qsizetype>(file.author.size()));
    rates_ = file.rates;
    sequence_ = file.sequence;
    colorCount_ = file.colorCount;
    for (const TAniIconImage& stored : file.frames) {
        auto frame = std::make_unique<TVcIconFrame>();
        frame->Icon = DecodeIconImage(stored.bytes);
        frame->IsIcon = stored.isIcon;
        // An icon has no hot spot of its own: it points with its centre.
        frame->HotSpotX = stored.isIcon ? frame->Icon.width() / 2 : stored.hotSpotX;
        frame->HotSpotY = stored.isIcon ? frame->Icon.height() / 2 : stored.hotSpotY;
        // The read bytes are kept, and toFile writes these bytes rather than the decoded image.
        frame->Stored = stored.bytes;
        // Frames without an icon go, as the file reader would have dropped them.
        if (!frame->Icon.isNull()) frames_.push_back(std::move(frame));
    }
    // For example, 3 kept frames with a 5-entry sequence give 5 steps, and 3 steps without a
    // sequence.
    stepCount_ =
        sequence_.empty() ? static_cast<uint32_t>(frames_.size()) : static_cast<uint32_t>(sequence_.size());
    // The header's frame count is made to match the frames kept, so it can be lower than the
    // file's.
    header_.frameCount = static_cast<uint32_t>(frames_.size());
    if (frames_.empty()) {
        Clear();
        throw EReadError();
    }
}

// Titles go back through the local 8-bit encoding. Each frame contributes its stored bytes, its
// icon flag and its hot spot.
TAniFile TVcAni::toFile() const
{
    TAniFile file;
    file.header = header_;
    const QByteArray title = title_.toLocal8Bit(), author = author_.toLocal8Bit();
    file.title.assign(title.constData(), static_cast<size_t>(title.size()));
    file.author.assign(author.constData(), static_cast<size_t>(author.size()));
    file.rates = rates_;
    file.sequence = sequence_;
    for (const auto& frame : frames_) {
        TAniIconImage stored;
        stored.bytes = frame->Stored;
        stored.isIcon = frame->IsIcon;
        stored.hotSpotX = frame->HotSpotX;
        stored.hotSpotY = frame->HotSpotY;
        file.frames.push_back(std::move(stored));
    }
    return file;
}

// The size is checked before anything is read. An empty remainder gives an empty picture without
// raising. Any failure, the size check included, clears the picture and rethrows, and Changed is
// emitted only on success.
void TVcAni::LoadFromStream(TStream& stream)
{
    try {
        // Only what lies after the current position counts, so a partly read stream loads from
        // there.
        const int64_t length = stream.GetSize() - stream.Position();
        if (length > kMaxAniFileSize) throw EReadError();
        Clear();
        if (length > 0) {
            std::vector<uint8_t> bytes(static_cast<size_t>(length));
            stream.ReadBuffer(bytes.data(), length);
            readFile(ReadAniFile(bytes.data(), bytes.size()));
        }
        // A loaded picture starts at its first step; the timer is left as it was.
        if (stepCount_ > 0) currentStep_ = 0;
    } catch (...) {
        Clear();
        throw;
    }
    emit Changed();
}

void TVcAni::LoadFromFile(const std::string& fileName)
{
    TFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
    LoadFromStream(stream);
}

void TVcAni::SaveToStream(TStream& stream) const
{
    // An empty picture is refused before WriteAniFile is asked to build anything.
    if (frames_.empty()) throw EInvalidGraphic(SInvalidImage);
    const std::vector<uint8_t> bytes = WriteAniFile(toFile());
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TVcAni::SaveToFile(const std::string& fileName) const
{
    // The check is repeated here so that an empty picture raises before ReplaceFileContent is
    // called.
    if (frames_.empty()) throw EInvalidGraphic(SInvalidImage);
    ReplaceFileContent(fileName, [&](TStream& out) { SaveToStream(out); });
}

void TVcAni::LoadFromClipboardFormat() const
{
    throw EInvalidGraphic(SIconToClipboard);
}

void TVcAni::SaveToClipboardFormat() const
{
    throw EInvalidGraphic(SIconToClipboard);
}

// Qt's writer encodes the image as a one-image icon file. Fewer than 22 bytes (the 6-byte header
// plus one 16-byte entry) would leave bytes 10 to 13 out of range, so such output is refused.
void TVcAni::AppendFrame(const QImage& image, bool isIcon, int32_t hotSpotX, int32_t hotSpotY)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    if (image.isNull() || !writer.write(image) || data.size() < 22) throw EInvalidGraphic(SInvalidImage);
    auto frame = std::make_unique<TVcIconFrame>();
    frame->Stored.assign(reinterpret_cast<const uint8_t*>(data.constData()),
                         reinterpret_cast<const uint8_t*>(data.constData()) + data.size());
    // For a cursor, the type becomes 2 and the hot spot goes little-endian into the first entry's
    // bytes 10 to 13. Only the low 16 bits survive, so 70000 is stored as 4464.
    if (!isIcon) {
        frame->Stored[2] = 2;
        frame->Stored[10] = static_cast<uint8_t>(hotSpotX);
        frame->Stored[11] = static_cast<uint8_t>(hotSpotX >> 8);
        frame->Stored[12] = static_cast<uint8_t>(hotSpotY);
        frame->Stored[13] = static_cast<uint8_t>(hotSpotY >> 8);
    }
    // The stored bytes are decoded again, so the frame's image is what a reload would give.
    // DecodeIconImage zeroes the hot spot only in its own copy.
    frame->Icon = DecodeIconImage(frame->Stored);
    if (frame->Icon.isNull()) throw EInvalidGraphic(SInvalidImage);
    frame->IsIcon = isIcon;
    frame->HotSpotX = isIcon ? frame->Icon.width() / 2 : hotSpotX;
    frame->HotSpotY = isIcon ? frame->Icon.height() / 2 : hotSpotY;
    // The icon flag is set for every appended frame, cursor or not. frameCount already counts the
    // frame about to be pushed.
    header_.flags |= kAniFlagIcon;
    header_.frameCount = static_cast<uint32_t>(frames_.size() + 1);
    frames_.push_back(std::move(frame));
    // With a sequence, the step count stays as it is, so the new frame appears only where a
    // sequence entry names it.
    if (sequence_.empty()) stepCount_ = static_cast<uint32_t>(frames_.size());
    if (currentStep_ < 0) currentStep_ = 0;
    emit Changed();
}

// Without a sequence, the step is the frame index; otherwise the sequence entry is. An entry at or
// past the frame count raises EPx32ListError with that entry.
int TVcAni::frameOfStep(int step) const
{
    if (sequence_.empty()) return step;
    const uint32_t frame = sequence_[static_cast<size_t>(step)];
    if (frame >= frames_.size()) throw EPx32ListError(FormatText(SListIndexError, static_cast<int>(frame)));
    return static_cast<int>(frame);
}

// result_ is overwritten on each call and returned by address, so callers copy what they need
// before calling again. Its Stored is cleared, so it carries only the decoded image.
const TVcIconFrame* TVcAni::GetFrames(int step)
{
    if (step < 0 || static_cast<uint32_t>(step) >= stepCount_) return nullptr;
    const int index = frameOfStep(step);
    if (index < 0 || static_cast<size_t>(index) >= frames_.size())
        throw EPx32ListError(FormatText(SListIndexError, index));
    const TVcIconFrame& frame = *frames_[static_cast<size_t>(index)];
    result_.Icon = frame.Icon;
    result_.IsIcon = frame.IsIcon;
    result_.HotSpotX = frame.HotSpotX;
    result_.HotSpotY = frame.HotSpotY;
    // A step without its own rate takes the header's display rate. With rates [4, 8], step 2 uses
    // the display rate.
    result_.Rate =
        static_cast<size_t>(step) < rates_.size() ? rates_[static_cast<size_t>(step)] : header_.displayRate;
    result_.Stored.clear();
    return &result_;
}

// This indexes frames, not steps, so the sequence plays no part.
const QImage* TVcAni::GetIcons(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= frames_.size()) return nullptr;
    return &frames_[static_cast<size_t>(index)]->Icon;
}

void TVcAni::SetCurrentStep(int step)
{
    // Out-of-range steps and the step already current are ignored, so Changed fires only on a real
    // change.
    if (step < 0 || static_cast<uint32_t>(step) >= stepCount_ || step == currentStep_) return;
    currentStep_ = step;
    emit Changed();
}

int TVcAni::Width() const
{
    const auto* self = const_cast<TVcAni*>(this);
    if (currentStep_ < 0) return 0;
    const TVcIconFrame* f = const_cast<TVcAni*>(self)->GetFrames(currentStep_);
    return f ? f->Icon.width() : 0;
}

int TVcAni::Height() const
{
    if (currentStep_ < 0) return 0;
    const TVcIconFrame* f = const_cast<TVcAni*>(this)->GetFrames(currentStep_);
    return f ? f->Icon.height() : 0;
}

void TVcAni::SetWidth(int) const
{
    throw EInvalidGraphic(SChangeIconSize);
}

void TVcAni::SetHeight(int) const
{
    throw EInvalidGraphic(SChangeIconSize);
}

void TVcAni::SetAnimated(bool on)
{
    if (on)
        timer_.start();
    else
        timer_.stop();
}

// The timer is stopped first, and the new interval is set before the restart.
void TVcAni::Tick()
{
    timer_.stop();
    // The step advances and wraps: with 3 steps, step 2 goes to 0, and from -1 the next step is 0.
    if (stepCount_ > 0) SetCurrentStep((currentStep_ + 1) % static_cast<int>(stepCount_));
    if (currentStep_ >= 0) {
        const TVcIconFrame* f = GetFrames(currentStep_);
        // Rates are in sixtieths of a second. Multiplying by 100 and dividing by 6, in 64 bits,
        // gives milliseconds: a rate of 6 gives 100 ms and 10 gives 166 ms. A zero result falls
        // back to 100 ms.
        const int interval = f ? static_cast<int>(int64_t{f->Rate} * 100 / 6) : 0;
        timer_.setInterval(interval > 0 ? interval : 100);
    }
    timer_.start();
}

// Only the rectangle's top-left is used; the icon is drawn at its own size and is not scaled to
// the rectangle.
void TVcAni::Draw(QPainter& painter, const QRect& rect) const
{
    if (frames_.empty() || currentStep_ < 0) return;
    const TVcIconFrame* f = const_cast<TVcAni*>(this)->GetFrames(currentStep_);
    if (f == nullptr || f->Icon.isNull()) return;
    painter.drawImage(rect.topLeft(), f->Icon);
}

// Self-assignment does nothing and emits nothing. Frames are deep-copied, so the two pictures
// share none. Whether the timer runs is copied, but its interval is not.
void TVcAni::Assign(const TVcAni* source)
{
    if (source == this) return;
    if (source == nullptr) {
        Clear();
        emit Changed();
        return;
    }
    try {
        Clear();
        header_ = source->header_;
        title_ = source->title_;
        author_ = source->author_;
        colorCount_ = source->colorCount_;
        stepCount_ = source->stepCount_;
        rates_ = source->rates_;
        sequence_ = source->sequence_;
        for (const auto& f : source->frames_)
            frames_.push_back(std::make_unique<TVcIconFrame>(*f));
        currentStep_ = source->currentStep_;
        SetAnimated(source->Animated());
    } catch (...) {
        Clear();
        throw;
    }
    emit Changed();
}

QImage TVcAni::AssignToIcon() const
{
    if (stepCount_ == 0 || currentStep_ < 0) return {};
    const TVcIconFrame* f = const_cast<TVcAni*>(this)->GetFrames(currentStep_);
    return f ? f->Icon : QImage();
}

// The strip is sized from the first frame times the step count. For example, 32×32 frames and 4
// steps give 128×32 side by side, or 32×128 stacked.
QImage TVcAni::RenderStrip(const QColor& background, bool vertical, bool reduceColors)
{
    if (frames_.empty() || stepCount_ == 0) return {};
    const QImage& first = frames_.front()->Icon;
    const int steps = static_cast<int>(stepCount_);
    QImage strip(vertical ? first.width() : first.width() * steps,
                 vertical ? first.height() * steps : first.height(), QImage::Format_ARGB32);
    strip.fill(background);
    const int saved = currentStep_;
    {
        // The painter is scoped so it has finished before the strip is reduced.
        QPainter painter(&strip);
        for (int step = 0; step < steps; ++step) {
            // Each step is made current so that Draw paints it, which emits Changed once per
            // change; the saved step is restored afterwards.
            SetCurrentStep(step);
            const TVcIconFrame* f = GetFrames(step);
            const QPoint at =
                vertical ? QPoint(0, step * f->Icon.height()) : QPoint(step * f->Icon.width(), 0);
            Draw(painter, QRect(at, f->Icon.size()));
        }
    }
    SetCurrentStep(saved);
    // The strip is written as a BMP with max(colour count, 16) colours and read back as pixels.
    if (reduceColors) {
        const std::unique_ptr<TMemoryStream> bmp =
            BitmapToMemory(RawPictureFromImage(strip), std::max<int>(colorCount_, 16));
        strip = ImageFromRawPicture(ReadBmpPicture(*bmp));
    }
    return strip;
}

// The hot spot is the stored one for a cursor frame and the icon's centre for an icon frame.
QCursor TVcAni::Cursor() const
{
    if (currentStep_ < 0) return QCursor(Qt::ArrowCursor);
    const TVcIconFrame* f = const_cast<TVcAni*>(this)->GetFrames(currentStep_);
    if (f == nullptr || f->Icon.isNull()) return QCursor(Qt::ArrowCursor);
    return QCursor(QPixmap::fromImage(f->Icon), f->HotSpotX, f->HotSpotY);
}

// After a load the current step is 0, so the result is the first step's icon. An empty stream
// loads nothing, and EInvalidGraphic is raised here.
TRawPicture ReadAniPicture(TStream& stream)
{
    TVcAni ani;
    ani.LoadFromStream(stream);
    const QImage icon = ani.AssignToIcon();
    if (icon.isNull()) throw EInvalidGraphic(SInvalidBitmap);
    return RawPictureFromImage(icon);
}

} // namespace sv
