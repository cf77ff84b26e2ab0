// Animated cursors and icons as pictures: the frames of an ANI file decoded by Qt's icon
// reader, played on a timer, drawn at their real size, and handed out as a Qt cursor.
#pragma once

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

#include "components/graphics/ani_file.h"
#include "components/graphics/bitmap32.h"

class QPainter;

namespace sv {

class TStream;

inline constexpr const char* SChangeIconSize = "Impossible de modifier la taille d'une icône";
inline constexpr const char* SIconToClipboard = "Le Presse-papiers ne supporte pas les icônes";
inline constexpr const char* SInvalidImage = "Image non valide";
// What the picture-format list calls the "ani" format.
inline constexpr const char* SAniImage = "ANI Image";

class TVcIconFrame
{
public:
    QImage Icon;
    bool IsIcon = true;
    int32_t HotSpotX = 0;
    int32_t HotSpotY = 0;
    uint32_t Rate = 0; // jiffies of 1/60 s
    // The frame in its icon-file layout, as read or as Qt's writer made it.
    std::vector<uint8_t> Stored;
};

class TVcAni : public QObject
{
    Q_OBJECT
public:
    explicit TVcAni(QObject* parent = nullptr);
    ~TVcAni() override;

    void Clear();
    bool Empty() const { return frames_.empty(); }

    // Reads from the stream's position to its end; the picture is emptied when that fails.
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
    // Raises EInvalidGraphic "Image non valide" without frames.
    void SaveToStream(TStream& stream) const;
    void SaveToFile(const std::string& fileName) const;
    // Clipboard exchange is refused with "Le Presse-papiers ne supporte pas les icônes".
    [[noreturn]] void LoadFromClipboardFormat() const;
    [[noreturn]] void SaveToClipboardFormat() const;

    // A new frame from a picture, stored through Qt's icon writer (type 2 with the hot spot
    // for a cursor); steps follow the frames when there is no sequence.
    void AppendFrame(const QImage& image, bool isIcon = true, int32_t hotSpotX = 0, int32_t hotSpotY = 0);

    int GetFrameCount() const { return static_cast<int>(stepCount_); }
    // The step's frame with the step's rate; nullptr outside the steps. The result changes at
    // the next call. A sequence entry beyond the frames raises EListError.
    const TVcIconFrame* GetFrames(int step);
    const QImage* GetIcons(int index) const;

    int CurrentStep() const { return currentStep_; }
    void SetCurrentStep(int step);

    int Width() const;
    int Height() const;
    [[noreturn]] void SetWidth(int) const;
    [[noreturn]] void SetHeight(int) const;
    bool Transparent() const { return true; }
    const QString& Title() const { return title_; }
    const QString& Author() const { return author_; }
    const TAniHeader& Header() const { return header_; }
    uint16_t ColorCount() const { return colorCount_; }

    bool Animated() const { return timer_.isActive(); }
    void SetAnimated(bool on);
    // The interval the timer runs at now, in milliseconds.
    int TimerInterval() const { return timer_.interval(); }

    // The current step's icon at its real size, its top-left at the rectangle's.
    void Draw(QPainter& painter, const QRect& rect) const;
    // Clears on nullptr; otherwise a full copy of the other picture. Emptied on failure.
    void Assign(const TVcAni* source);
    // The current step's icon (a null image without steps).
    QImage AssignToIcon() const;
    // Every step side by side (or one above the other) on the background; with reduce, cut
    // to max(colour count, 16) colours through the BMP reduction.
    QImage RenderStrip(const QColor& background, bool vertical, bool reduceColors);
    // The current step as a cursor with its hot spot; the arrow without steps.
    QCursor Cursor() const;

    // One tick of the animation (what the timer runs).
    void Tick();

signals:
    void Changed();

private:
    void readFile(const TAniFile& file);
    TAniFile toFile() const;
    int frameOfStep(int step) const;

    TAniHeader header_;
    QString title_, author_;
    std::vector<std::unique_ptr<TVcIconFrame>> frames_;
    uint16_t colorCount_ = 0;
    int currentStep_ = -1;
    std::vector<uint32_t> rates_;
    std::vector<uint32_t> sequence_;
    uint32_t stepCount_ = 0;
    QTimer timer_;
    TVcIconFrame result_;
};

// Decodes one icon-file image with Qt's reader (cursors as well); a null image when it cannot.
QImage DecodeIconImage(const std::vector<uint8_t>& bytes);

// The "ani" picture format: the first step's icon as pixels.
TRawPicture ReadAniPicture(TStream& stream);

} // namespace sv
