// The main window's hooks for the duplicate finder.
#include "app/tools/tool_hooks.h"

#include "app/mainwindow/main_dlg.h"
#include "app/tools/duplicates_dlg.h"

namespace sv {

void InstallToolDialogs(TMainDlg& mainDlg)
{
    TMainDlg* main = &mainDlg;
    main->SetHook(TMainHook::DuplicateFinder, [main](TMainHookCall& call) {
        TDuplicatesDlg dlg(main);
        dlg.Paths = call.paths;
        dlg.DataFolder = main->DataFolder();
        dlg.ShellOpen = main->ShellOpen;
        return dlg.Execute();
    });
}

} // namespace sv
