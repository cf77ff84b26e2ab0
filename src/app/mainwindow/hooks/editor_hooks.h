// Connects the tag editor, the settings dialog, the about box and the library files dialog to
// the main window's hooks. Each dialog is made on first use and lives as long as the window.
#pragma once

#include "app/dialogs/tag_editor_dlg.h"

namespace sv {

class TMainDlg;

// The tag editor's Identification service on the CDDB look-up dialog (made on first use).
std::function<bool(QWidget*, const TagLookupRequest&, TagLookupResult&)>
MakeCddbIdentification(TMainDlg& mainDlg);

// The cover search dialog (made on first use): search text, folder with a final "/"; true when
// a cover was saved.
std::function<bool(QWidget*, const std::string&, const std::string&)> MakeCoverSearch(TMainDlg& mainDlg);

// Everything a tag editor opens of the other tools: the CDDB look-up, the cover search and the
// cleaner's Fast Clean. Every tool that opens a tag editor gives it these.
TagEditorServices EditorServices(TMainDlg& mainDlg);

// services: what the tag editor opens of the other tools; each unset one gets its service of
// EditorServices.
void InstallEditorDialogs(TMainDlg& mainDlg, TagEditorServices services = {});

} // namespace sv
