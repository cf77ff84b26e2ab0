// Helpers on the application's forms.
#include "app/desktop/widget_utils.h"

#include "components/visual/prompt_service.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace sv {

void SetInputControlsEnabled(QObject* component, bool enabled)
{
    if (component == nullptr) return;
    // Recursion also descends into matched controls and plain containers, so controls inside
    // panels are reached; only buttons, combo boxes and line edits change state.
    for (QObject* child : component->children()) {
        if (qobject_cast<QAbstractButton*>(child) != nullptr || qobject_cast<QComboBox*>(child) != nullptr ||
            qobject_cast<QLineEdit*>(child) != nullptr)
            static_cast<QWidget*>(child)->setEnabled(enabled);
        SetInputControlsEnabled(child, enabled);
    }
}

void CentreOverShownOwner(QWidget* dialog)
{
    if (dialog == nullptr) return;
    QWidget* owner = dialog->parentWidget() != nullptr ? dialog->parentWidget()->window() : nullptr;
    // A hidden owner window is skipped in favour of its own owner, so the climb ends at the first
    // visible window or at none.
    while (owner != nullptr && !owner->isVisible())
        owner = owner->parentWidget() != nullptr ? owner->parentWidget()->window() : nullptr;
    QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect workArea = screen->availableGeometry();
    // Not shown yet: its frame is unknown, and its layout may still grow it to its minimum.
    const QSize size = dialog->size().expandedTo(dialog->minimumSizeHint());
    // With a shown owner the box centres on its frame, otherwise on the screen's free area; when
    // dialogPosition gives no position the dialog is not moved.
    const auto placement = owner != nullptr ? DialogPlacement::OwnerCentre : DialogPlacement::ScreenCentre;
    const QRect ownerRect = owner != nullptr ? owner->frameGeometry() : QRect();
    if (const auto position = dialogPosition(placement, size, workArea, ownerRect)) dialog->move(*position);
}

void ShowWhole(QLineEdit* box, const QString& text, int typedLength)
{
    // The limit is the larger length, e.g. typedLength 4 and "1998-03-14" (10 characters) gives
    // 10, so setText keeps the whole value.
    box->setMaxLength(std::max(typedLength, static_cast<int>(text.size())));
    box->setText(text);
}

} // namespace sv
