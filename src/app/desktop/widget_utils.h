// Small helpers on the application's forms.
#pragma once

class QLineEdit;
class QObject;
class QString;
class QWidget;

namespace sv {

// Enables or disables every check box, button, combo box and line edit below component.
void SetInputControlsEnabled(QObject* component, bool enabled);

// Moves a dialog about to be shown to the centre of the nearest shown window among its owners
// (the screen's free area when none is shown). A tool's progress window is owned by the tool's
// own form, which is not shown yet when the progress runs: left to itself, the window would be
// centred over that form's unset geometry, in the screen's top-left corner.
void CentreOverShownOwner(QWidget* dialog);

// Shows text whole in a box that limits what the user types: the limit stays typedLength
// unless text is longer (a stored value such as the full date "1998-03-14" in a year box).
void ShowWhole(QLineEdit* box, const QString& text, int typedLength);

} // namespace sv
