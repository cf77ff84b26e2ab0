// The extension layer shared by the check-list box and the tree views: mouse enter/leave and
// parent-colour events, a per-control hint colour that can defer to the parent, and an
// optional flat two-pixel highlight border. TVcExControl<Base> adds the same set to any widget.
#pragma once

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QRect>
#include <QToolTip>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "components/graphics/color32.h"

class QListWidget;
class QTreeWidget;

namespace sv {

// Colour values of the class library: "default" asks the parent, "none" (clNone) means the
// application's.
inline constexpr std::uint32_t clDefault = 0x20000000;
// The flat border's highlight colour (red 0, green 56, blue 115) and its idle grey.
inline constexpr std::uint32_t kFlatHighlight = 0x733800;
inline constexpr std::uint32_t kFlatIdle = 0x808080;

// Keyboard shift state and dialog-code flags as the layer exchanges them.
enum TVcShift : unsigned
{
    vcShift = 1,
    vcAlt = 2,
    vcCtrl = 4
};
enum TVcDialogCode : unsigned
{
    dcWantAllKeys = 1u << 0,
    dcWantArrows = 1u << 1,
    dcWantChars = 1u << 2,
    dcButton = 1u << 3,
    dcHasSetSel = 1u << 4,
    dcWantTab = 1u << 5,
    dcNative = 1u << 6
};

std::uint32_t ShiftToKeyFlags(unsigned shift);
unsigned DialogCodeToFlags(std::uint32_t dialogCode);
std::uint32_t FlagsToDialogCode(unsigned flags);
// A colour value (red in the low byte) as a Qt colour.
QColor ColorFromValue(std::uint32_t value);

// The hint colour for a control: its own colour; "default" asks the parents up the chain;
// "none" (or a chain that ends without one) gives the application's tooltip colour.
QColor ResolveHintColor(const QWidget* control, std::uint32_t color);

// Two one-pixel frames: outer dark blue or grey, inner dark blue or the control's colour.
void DrawFlatBorder(QPainter& painter, QRect rect, const QColor& controlColor, bool highlighted);

// The widget's hint colour, for ResolveHintColor to find on parents of any kind.
inline constexpr const char* kHintColorProperty = "svHintColor";

// Shows a hint in place of the application's tooltip: the control, the global point, the text and
// the colour the hint is to be shown in.
using TVcHintWindowClass =
    std::function<void(QWidget* control, const QPoint& globalPos, const QString& text, const QColor& color)>;

// Calls `callback` whenever `parent` changes its palette; the watcher lives as long as `owner`.
// The control receives its own PaletteChange also when only it changed, so the parent is watched.
// The widget that last lost the keyboard focus: during a FocusIn the application already names
// the new focus, so the one before it is remembered as it goes.
QWidget* PreviousFocusWidget();

class ParentColorWatcher : public QObject
{
public:
    ParentColorWatcher(QWidget* owner, std::function<void()> callback);
    void Watch(QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QPointer<QWidget> parent_;
    std::function<void()> callback_;
};

template <class Base> class TVcExControl : public Base
{
public:
    explicit TVcExControl(QWidget* parent = nullptr)
        : Base(parent), parentWatcher_(new ParentColorWatcher(this, [this] { ParentColorChanged(); }))
    {
        SetHintColor(clDefault);
        parentWatcher_->Watch(this->parentWidget());
    }

    std::uint32_t HintColor() const { return hintColor_; }
    void SetHintColor(std::uint32_t color)
    {
        hintColor_ = color;
        this->setProperty(kHintColorProperty, static_cast<unsigned>(color));
    }
    bool DotNetHighlighting() const { return dotNet_; }
    void SetDotNetHighlighting(bool on)
    {
        dotNet_ = on;
        this->update();
    }
    bool MouseOver() const { return mouseOver_; }
    // The colour hints of this control are shown in.
    QColor EffectiveHintColor() const { return ResolveHintColor(this, hintColor_); }
    const TVcHintWindowClass& HintWindowClass() const { return hintWindowClass_; }
    void SetHintWindowClass(TVcHintWindowClass hintWindow) { hintWindowClass_ = std::move(hintWindow); }

    std::function<void(QObject* sender)> OnMouseEnter;
    std::function<void(QObject* sender)> OnMouseLeave;
    std::function<void(QObject* sender)> OnParentColorChange;

    // Whether the control answers a mnemonic or shortcut key (Alt+key, say) before the window's
    // shortcuts see it; the base control's own answer by default.
    virtual bool AcceptsDialogChar(int key, unsigned shift)
    {
        Q_UNUSED(key);
        Q_UNUSED(shift);
        return baseAcceptsDialogChar_;
    }
    // Whether a mouse press at (x, y) belongs to this control; a press it declines goes on to the
    // parent as if the control were not there.
    virtual bool AnswerHitTest(int x, int y) { return this->rect().contains(x, y); }

protected:
    // The control's text (its window title) changed.
    virtual void HandleTextChange() {}
    virtual void AfterBoundsChange() {}
    // The keys the control wants from the dialog: the base control's set plus dcNative. Removing
    // dcNative makes the adjusted set count: Tab stays in the control only with dcWantTab, the
    // arrow keys only with dcWantArrows (or dcWantAllKeys).
    virtual void AdjustDialogCodes(unsigned& codes) { Q_UNUSED(codes); }
    virtual void AfterFocusGained(QWidget* previous) { Q_UNUSED(previous); }
    virtual void AfterFocusLost(QWidget* next) { Q_UNUSED(next); }
    // Paints the viewport's background under the items; true when it painted.
    virtual bool PaintBackground(QPainter& painter, const QRect& rect)
    {
        Q_UNUSED(painter);
        Q_UNUSED(rect);
        return false;
    }
    // The control's own extra reaction to the mouse entering or leaving (the list box's hot
    // tracking); runs before OnMouseEnter and after OnMouseLeave.
    virtual void MouseEntered() {}
    virtual void MouseLeft() {}

    void ParentColorChanged()
    {
        if (OnParentColorChange) OnParentColorChange(this);
    }

    bool event(QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::Enter:
            if (!mouseOver_) MouseEntered();
            mouseOver_ = true;
            if (OnMouseEnter) OnMouseEnter(this);
            break;
        case QEvent::ToolTip: {
            const QColor color = EffectiveHintColor();
            if (hintWindowClass_) {
                auto* help = static_cast<QHelpEvent*>(e);
                hintWindowClass_(this, help->globalPos(), this->toolTip(), color);
                return true;
            }
            QPalette palette = QToolTip::palette();
            palette.setColor(QPalette::ToolTipBase, color);
            QToolTip::setPalette(palette);
            break;
        }
        case QEvent::ShortcutOverride: {
            // Only character keys are dialog characters; Tab, arrows and the like are not.
            auto* key = static_cast<QKeyEvent*>(e);
            if (key->text().isEmpty() || key->text().at(0).unicode() < 0x20) break;
            e->ignore();
            Base::event(e);
            baseAcceptsDialogChar_ = e->isAccepted();
            const bool accepts = AcceptsDialogChar(key->key(), ShiftFromModifiers(key->modifiers()));
            e->setAccepted(accepts);
            return accepts;
        }
        case QEvent::KeyPress:
            if (!WantsKey(static_cast<QKeyEvent*>(e))) {
                e->ignore();
                return false;
            }
            if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab ||
                static_cast<QKeyEvent*>(e)->key() == Qt::Key_Backtab) {
                if (WantsTab()) {
                    this->keyPressEvent(static_cast<QKeyEvent*>(e));
                    return true;
                }
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            const QPoint at = static_cast<QMouseEvent*>(e)->position().toPoint();
            if (!AnswerHitTest(at.x(), at.y())) {
                e->ignore();
                return false;
            }
            break;
        }
        default:
            break;
        }
        const bool result = Base::event(e);
        switch (e->type()) {
        case QEvent::Leave:
            if (mouseOver_) MouseLeft();
            mouseOver_ = false;
            if (OnMouseLeave) OnMouseLeave(this);
            break;
        case QEvent::ParentChange:
            parentWatcher_->Watch(this->parentWidget());
            ParentColorChanged();
            break;
        case QEvent::WindowTitleChange:
            HandleTextChange();
            break;
        case QEvent::FocusIn:
            AfterFocusGained(PreviousFocusWidget());
            break;
        case QEvent::FocusOut:
            AfterFocusLost(QApplication::focusWidget());
            break;
        case QEvent::Move:
        case QEvent::Resize:
            AfterBoundsChange();
            break;
        default:
            break;
        }
        if (dotNet_ && (e->type() == QEvent::Enter || e->type() == QEvent::Leave ||
                        e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
            this->update();
        return result;
    }

    bool viewportEvent(QEvent* e) override
    {
        // The viewport takes the mouse presses of an item view; the hit test covers them too.
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) {
            const QPoint at =
                this->viewport()->mapTo(this, static_cast<QMouseEvent*>(e)->position().toPoint());
            if (!AnswerHitTest(at.x(), at.y())) {
                e->ignore();
                return false;
            }
        }
        return Base::viewportEvent(e);
    }

    void paintEvent(QPaintEvent* e) override
    {
        {
            QPainter background(this->viewport());
            PaintBackground(background, e->rect());
        }
        Base::paintEvent(e);
        if (!dotNet_) return;
        QPainter painter(this->viewport());
        DrawFlatBorder(painter, this->viewport()->rect(), this->palette().color(QPalette::Base),
                       this->hasFocus() || mouseOver_);
    }

private:
    static unsigned ShiftFromModifiers(Qt::KeyboardModifiers modifiers)
    {
        unsigned shift = 0;
        if (modifiers & Qt::ShiftModifier) shift |= vcShift;
        if (modifiers & Qt::AltModifier) shift |= vcAlt;
        if (modifiers & Qt::ControlModifier) shift |= vcCtrl;
        return shift;
    }
    // An item view wants the arrow keys and characters; Tab moves the focus on.
    unsigned DialogCodes()
    {
        unsigned codes = dcWantArrows | dcWantChars | dcNative;
        AdjustDialogCodes(codes);
        if (codes & dcNative) return dcWantArrows | dcWantChars;
        return codes;
    }
    bool WantsTab() { return (DialogCodes() & (dcWantTab | dcWantAllKeys)) != 0; }
    bool WantsKey(const QKeyEvent* key)
    {
        switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            return (DialogCodes() & (dcWantArrows | dcWantAllKeys)) != 0;
        default:
            return true;
        }
    }
    std::uint32_t hintColor_ = clDefault;
    bool dotNet_ = false;
    bool mouseOver_ = false;
    bool baseAcceptsDialogChar_ = false;
    TVcHintWindowClass hintWindowClass_;
    ParentColorWatcher* parentWatcher_;
};

} // namespace sv
