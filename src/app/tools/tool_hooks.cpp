// The main window's hooks for the screening, cleaning, statistics and burning tools.
#include "app/tools/tool_hooks.h"

#include "app/mainwindow/main_dlg.h"
#include "app/app_utils.h"
#include "app/program_functions.h"
#include "app/tools/burner_dlg.h"
#include "app/tools/cleaner_dlg.h"
#include "app/tools/compute_stats_dlg.h"
#include "app/tools/dwcd_dlg.h"
#include "components/core/shell.h"

#include <QPointer>

#include <memory>

namespace sv {

namespace {

// Reuses the cleaner that is a direct child of main, found by its object name. A new one gets
// DataFolder only when it is created.
TCleanerDlg& cleanerOf(TMainDlg& main)
{
    auto* dlg = main.findChild<TCleanerDlg*>(QStringLiteral("TCleanerDlg"), Qt::FindDirectChildrenOnly);
    if (dlg == nullptr) {
        dlg = new TCleanerDlg(&main);
        dlg->DataFolder = main.DataFolder();
    }
    return *dlg;
}

// Any direct child of type T is reused. Otherwise a new one is made with main as its parent, so it
// lives as long as the main window and is shared by later calls.
template <typename T> T& dialogOf(TMainDlg& main)
{
    auto* dlg = main.findChild<T*>(QString(), Qt::FindDirectChildrenOnly);
    return dlg != nullptr ? *dlg : *new T(&main);
}

// Uses the main window's ShellOpen when one is set, else ShellExecEx.
void openWith(TMainDlg& main, const std::string& target)
{
    if (main.ShellOpen)
        main.ShellOpen(target);
    else
        ShellExecEx(target);
}

} // namespace

void InstallToolDialogs(TMainDlg& mainDlg)
{
    TMainDlg* main = &mainDlg;
    main->SetHook(TMainHook::Cleaner, [main](TMainHookCall& call) {
        TCleanerDlg& cleaner = cleanerOf(*main);
        // FileList points into call.paths only for this run and is reset afterwards, so the
        // cleaner holds no pointer into a finished call.
        cleaner.FileList = &call.paths;
        const bool ok = cleaner.Execute();
        cleaner.FileList = nullptr;
        return ok;
    });
    main->SetHook(TMainHook::ComputeStats, [main](TMainHookCall& call) {
        auto& stats = dialogOf<TComputeStatsDlg>(*main);
        // The paths are moved in and cleared after the run; the totals are read only after Execute
        // has returned, and go back to the caller through call.
        stats.Paths = std::move(call.paths);
        const bool ok = stats.Execute();
        stats.Paths.clear();
        call.totalSize = stats.TotalSize;
        call.totalDuration = stats.TotalDuration;
        return ok;
    });
    main->SetHook(TMainHook::CdBurner, [main](TMainHookCall& call) {
        auto& burner = dialogOf<TBurnerDlg>(*main);
        burner.DataFolder = main->DataFolder();
        burner.OpenUrl = [main](const std::string& url) { openWith(*main, url); };
        burner.Paths = std::move(call.paths);
        const bool ok = burner.Execute();
        burner.Paths.clear();
        return ok;
    });
    // The tree's burn entries: the main window has written "temp_0.dwc" of the selection.
    main->SetHook(TMainHook::Burn, [main](TMainHookCall& call) {
        // Without Discwright nothing is burnt and false comes back, whether or not the user opens
        // the download page.
        if (GetDiscwrightPath().empty()) {
            if (ShowMsgBox(main,
                           main->Text("DiscwrightDVD is required to burn CDs or DVDs. Do you want to download it now ?"),
                           1, 1) == kIdYes)
                openWith(*main, GetBurnerPageURL());
            return false;
        }
        auto& dwcd = dialogOf<TDWCDDlg>(*main);
        // The burn dialog reads the single "temp" file that the main window wrote into DataFolder.
        dwcd.FileCount = 1;
        dwcd.AudioMode = call.audio;
        dwcd.IsoOnly = false;
        dwcd.BaseName = "temp";
        dwcd.DataFolder = main->DataFolder();
        return dwcd.Execute();
    });
}

TagEditorServices ToolServicesForTagEditor(TMainDlg& mainDlg)
{
    TMainDlg* main = &mainDlg;
    TagEditorServices services;
    services.fastClean = [main](QWidget*, const std::vector<std::string>& files) {
        // FileList takes a pointer to a list it can change, so files is copied first.
        std::vector<std::string> list = files;
        TCleanerDlg& cleaner = cleanerOf(*main);
        cleaner.FileList = &list;
        // AutoLaunch is set only for this run and cleared afterwards, so the Cleaner hook later
        // shows the dialog as usual.
        cleaner.AutoLaunch = true;
        cleaner.Execute();
        cleaner.FileList = nullptr;
        cleaner.AutoLaunch = false;
    };
    return services;
}

} // namespace sv
