// Small helpers on the application's forms.
#pragma once

class QObject;

namespace sv {

// Enables or disables every check box, button, combo box and line edit below component.
void SetInputControlsEnabled(QObject* component, bool enabled);

} // namespace sv
