// Connects the tag editor, the settings dialog, the about box and the library files dialog to
// the main window's hooks. Each dialog is made on first use and lives as long as the window.
#pragma once

namespace sv {

class TMainDlg;

void InstallEditorDialogs(TMainDlg& mainDlg);

} // namespace sv
