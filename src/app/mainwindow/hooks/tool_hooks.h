// Connects the cleaner, the quality analyser, the incomplete-tags finder, the search, the
// statistics and the disc-burning hand-off to the main window's hooks. Each dialog is made on
// first use and lives as long as the window.
#pragma once

#include "app/dialogs/tag_editor_dlg.h"

namespace sv {

class TMainDlg;

void InstallToolDialogs(TMainDlg& mainDlg);

// The tag editor's "Fast Clean": the cleaner on the given files, starting by itself.
TagEditorServices ToolServicesForTagEditor(TMainDlg& mainDlg);

} // namespace sv
