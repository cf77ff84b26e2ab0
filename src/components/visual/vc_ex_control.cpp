// Free routines of the extension layer.
#include "components/visual/vc_ex_control.h"

#include <QApplication>
#include <QPointer>

namespace sv {

// Each shift bit sets one high bit of the key flags; Shift+Ctrl gives 0x18000000, and other bits
// are ignored.
std::uint32_t ShiftToKeyFlags(unsigned shift)
{
    std::uint32_t flags = 0;
    if (shift & vcShift) flags |= 0x08000000u;
    if (shift & vcAlt) flags |= 0x20000000u;
    if (shift & vcCtrl) flags |= 0x10000000u;
    return flags;
}

namespace {
// Pairs a dialog-code bit with its layer flag; one table serves both conversions.
struct CodeBit
{
    std::uint32_t code;
    unsigned flag;
};
// dcNative has no entry, so it is lost in a round trip. 0x0005 maps to dcWantAllKeys |
// dcWantArrows, which maps back to 0x0005.
constexpr CodeBit kCodeBits[] = {{0x0004, dcWantAllKeys}, {0x0001, dcWantArrows}, {0x0080, dcWantChars},
                                 {0x2000, dcButton},      {0x0008, dcHasSetSel},  {0x0002, dcWantTab}};
} // namespace

unsigned DialogCodeToFlags(std::uint32_t dialogCode)
{
    unsigned flags = 0;
    for (const CodeBit& bit : kCodeBits)
        if (dialogCode & bit.code) flags |= bit.flag;
    return flags;
}

std::uint32_t FlagsToDialogCode(unsigned flags)
{
    std::uint32_t code = 0;
    for (const CodeBit& bit : kCodeBits)
        if (flags & bit.flag) code |= bit.code;
    return code;
}

// The top byte is dropped, so 0x0000FF gives pure red.
QColor ColorFromValue(std::uint32_t value)
{
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

// An explicit colour wins. For clDefault, parents are walked upward, skipping those without the
// property, until one holds clNone (the application's colour) or an explicit colour. Without
// parents, or with only defaults, the result is the inactive tooltip base.
QColor ResolveHintColor(const QWidget* control, std::uint32_t color)
{
    const QColor application = QToolTip::palette().color(QPalette::Inactive, QPalette::ToolTipBase);
    if (color == clNone) return application;
    if (color != clDefault) return ColorFromValue(color);
    for (const QWidget* parent = control != nullptr ? control->parentWidget() : nullptr; parent != nullptr;
         parent = parent->parentWidget()) {
        const QVariant value = parent->property(kHintColorProperty);
        if (!value.isValid()) continue;
        const std::uint32_t parentColor = value.toUInt();
        if (parentColor == clNone) return application;
        if (parentColor != clDefault) return ColorFromValue(parentColor);
    }
    return application;
}

void DrawFlatBorder(QPainter& painter, QRect rect, const QColor& controlColor, bool highlighted)
{
    // When highlighted, both frames use the highlight colour. save and restore keep the caller's
    // pen and brush.
    const QColor outer = ColorFromValue(highlighted ? kFlatHighlight : kFlatIdle);
    const QColor inner = highlighted ? ColorFromValue(kFlatHighlight) : controlColor;
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(outer);
    // A one-pixel pen draws one pixel past the right and bottom edges, hence the -1 to stay inside
    // rect. The inner frame sits one pixel in on each side.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.setPen(inner);
    painter.drawRect(rect.adjusted(1, 1, -2, -2));
    painter.restore();
}

namespace {
// Installed on the application once: sees every FocusOut before the FocusIn that follows it.
class FocusTracker : public QObject
{
public:
    // As a QPointer, it reads as null once that widget is deleted.
    QPointer<QWidget> lastLost;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::FocusOut && watched->isWidgetType())
            lastLost = static_cast<QWidget*>(watched);
        // Returning false lets every event go on to its target.
        return false;
    }
};

// Owned by the application, so a new application object gets a new tracker.
FocusTracker* Tracker()
{
    // The tracker is a child of the application, so the pointer goes null when the application is
    // destroyed and the next call builds a new tracker. With no application it returns null.
    static QPointer<FocusTracker> tracker;
    if (tracker == nullptr && QCoreApplication::instance() != nullptr) {
        tracker = new FocusTracker;
        tracker->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(tracker);
    }
    return tracker;
}
} // namespace

QWidget* PreviousFocusWidget()
{
    const FocusTracker* tracker = Tracker();
    // Null until some widget has lost focus after the tracker was installed, or once that widget
    // is gone.
    return tracker != nullptr ? tracker->lastLost.data() : nullptr;
}

ParentColorWatcher::ParentColorWatcher(QWidget* owner, std::function<void()> callback)
    : QObject(owner), callback_(std::move(callback))
{
    // This installs the tracker before any control of the layer can gain focus.
    Tracker(); // focus changes are followed from the first control on
}

void ParentColorWatcher::Watch(QWidget* parent)
{
    // The same parent is not watched twice, and the old parent's filter is removed, so only one
    // parent is watched.
    if (parent_ == parent) return;
    if (parent_ != nullptr) parent_->removeEventFilter(this);
    parent_ = parent;
    if (parent_ != nullptr) parent_->installEventFilter(this);
}

bool ParentColorWatcher::eventFilter(QObject* watched, QEvent* e)
{
    // The filter sees the event before the parent handles it; the parent's palette is already
    // the new one by then, so the handler reads the new colour.
    if (watched == parent_ && e->type() == QEvent::PaletteChange && callback_) callback_();
    // The event is never consumed.
    return false;
}

} // namespace sv
