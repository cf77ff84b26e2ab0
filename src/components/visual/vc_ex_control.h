// The extension layer shared by the check-list box and the tree views: mouse enter/leave and
// parent-colour events, a per-control hint colour that can defer to the parent, and an
// optional flat two-pixel highlight border. TVcExControl<Base> adds the same set to any widget.
#pragma once

#include <QColor>
#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QPalette>
#include <QRect>
#include <QToolTip>
#include <QWidget>

#include <cstdint>
#include <functional>

class QListWidget;
class QTreeWidget;

namespace sv {

// Colour values of the class library: "default" asks the parent, "none" means the application's.
inline constexpr std::uint32_t clDefault = 0x20000000;
inline constexpr std::uint32_t clNone = 0x1FFFFFFF;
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

template <class Base> class TVcExControl : public Base
{
public:
    explicit TVcExControl(QWidget* parent = nullptr) : Base(parent) { SetHintColor(clDefault); }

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

    std::function<void(QObject* sender)> OnMouseEnter;
    std::function<void(QObject* sender)> OnMouseLeave;
    std::function<void(QObject* sender)> OnParentColorChange;

protected:
    virtual void AfterBoundsChange() {}

    bool event(QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::Enter:
            mouseOver_ = true;
            if (OnMouseEnter) OnMouseEnter(this);
            break;
        case QEvent::ToolTip: {
            QPalette palette = QToolTip::palette();
            palette.setColor(QPalette::ToolTipBase, EffectiveHintColor());
            QToolTip::setPalette(palette);
            break;
        }
        default:
            break;
        }
        const bool result = Base::event(e);
        switch (e->type()) {
        case QEvent::Leave:
            mouseOver_ = false;
            if (OnMouseLeave) OnMouseLeave(this);
            break;
        case QEvent::ParentChange:
        case QEvent::PaletteChange:
            if (OnParentColorChange && e->type() == QEvent::ParentChange) OnParentColorChange(this);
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

    void paintEvent(QPaintEvent* e) override
    {
        Base::paintEvent(e);
        if (!dotNet_) return;
        QPainter painter(this->viewport());
        DrawFlatBorder(painter, this->viewport()->rect(), this->palette().color(QPalette::Base),
                       this->hasFocus() || mouseOver_);
    }

private:
    std::uint32_t hintColor_ = clDefault;
    bool dotNet_ = false;
    bool mouseOver_ = false;
};

} // namespace sv
