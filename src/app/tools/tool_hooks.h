// Connects the duplicate finder to the main window's hooks.
#pragma once

namespace sv {

class TMainDlg;

void InstallToolDialogs(TMainDlg& mainDlg);

} // namespace sv
