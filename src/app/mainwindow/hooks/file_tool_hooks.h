// Connects the duplicate finder, the organizer and the USB transfer to the main window's hooks.
#pragma once

namespace sv {

class TMainDlg;

void InstallFileToolDialogs(TMainDlg& mainDlg);

} // namespace sv
