// Helpers on the application's forms.
#include "app/widget_utils.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

namespace sv {

// Walks every QObject below component, not only widgets, at any depth.
void SetInputControlsEnabled(QObject* component, bool enabled)
{
    if (component == nullptr) return;
    for (QObject* child : component->children()) {
        // qobject_cast confirms the child is one of these widget kinds before the static_cast.
        if (qobject_cast<QAbstractButton*>(child) != nullptr || qobject_cast<QComboBox*>(child) != nullptr ||
            qobject_cast<QLineEdit*>(child) != nullptr)
            static_cast<QWidget*>(child)->setEnabled(enabled);
        SetInputControlsEnabled(child, enabled);
    }
}

} // namespace sv
