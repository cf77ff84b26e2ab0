// Connects the tag editor, the settings dialog, the about box and the library files dialog to
// the main window's hooks. Each dialog is made on first use and lives as long as the window.
#pragma once

#include "app/dialogs/tag_editor_dlg.h"

namespace sv {

class TMainDlg;

// The tag editor's Identification service on the CDDB look-up dialog (made on first use).
std::function<bool(QWidget*, const TagLookupRequest&, TagLookupResult&)> MakeCddbIdentification(TMainDlg& mainDlg);

// services: what the tag editor opens of the other tools; an unset identify gets the CDDB look-up.
void InstallEditorDialogs(TMainDlg& mainDlg, TagEditorServices services = {});

} // namespace sv
