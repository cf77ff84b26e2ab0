// Connects the cleaner, the quality analyser, the incomplete-tags finder, the search, the
// statistics and the disc-burning hand-off to the main window's hooks. Each dialog is made on
// first use and lives as long as the window.
#pragma once

#include "app/dialogs/tag_editor_dlg.h"

#include <functional>

namespace sv {

class TMainDlg;

void InstallToolDialogs(TMainDlg& mainDlg);

// The tag editor's "Fast Clean": the cleaner on the given files, starting by itself; and its
// Play: the main window's OpenWith.
TagEditorServices ToolServicesForTagEditor(TMainDlg& mainDlg);

// What a tool calls once songs left the library while it stays open (their files deleted, or
// the songs removed from it): the status bar counts the songs left and the library file is
// saved, so that a kill before the tool closes does not bring them back.
std::function<void()> SongsLeftLibrary(TMainDlg& mainDlg);

} // namespace sv
