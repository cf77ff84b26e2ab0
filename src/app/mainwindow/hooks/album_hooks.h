// Connects the album information dialog and the jukebox to the main window's hooks.
#pragma once

namespace sv {

class TMainDlg;

void InstallAlbumDialogs(TMainDlg& mainDlg);

} // namespace sv
