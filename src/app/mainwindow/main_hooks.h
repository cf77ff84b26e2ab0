// The one place that joins the dialogs of other parts of the program to the main window's
// hooks. Every TMainHook must be set once this has run: a command whose hook is missing would
// otherwise do nothing, so the main window logs that as an error.
#pragma once

namespace sv {

class TMainDlg;

void InstallMainHooks(TMainDlg& mainDlg);

} // namespace sv
