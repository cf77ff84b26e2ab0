// The main window's hooks for the screening, cleaning, statistics and burning tools.
#include "app/mainwindow/hooks/tool_hooks.h"

#include "app/desktop/app_utils.h"
#include "app/dialogs/about_dlg.h"
#include "app/dialogs/freedb_wizard_dlg.h"
#include "app/mainwindow/hooks/editor_hooks.h"
#include "app/mainwindow/main_dlg.h"
#include "app/shared/program_functions.h"
#include "app/tools/burner_dlg.h"
#include "app/tools/cleaner_dlg.h"
#include "app/tools/compute_stats_dlg.h"
#include "app/tools/dwcd_dlg.h"
#include "app/tools/incomplete_find_dlg.h"
#include "app/tools/quality_dlg.h"
#include "app/tools/search_dlg.h"
#include "components/core/shell.h"

#include <QPointer>

#include <memory>

namespace sv {

namespace {

// Looks for a direct child whose object name is "TCleanerDlg". When none is found, it makes one
// parented to the window and gives it the data folder. Both the Cleaner hook and the tag editor's
// Fast Clean go through here.
TCleanerDlg& cleanerOf(TMainDlg& main)
{
    auto* dlg = main.findChild<TCleanerDlg*>(QStringLiteral("TCleanerDlg"), Qt::FindDirectChildrenOnly);
    if (dlg == nullptr) {
        dlg = new TCleanerDlg(&main);
        dlg->DataFolder = main.DataFolder();
    }
    return *dlg;
}

// Returns the window's existing direct child of type T, or a new T parented to the window. The
// window then owns the new dialog, so it lives until the window is destroyed and is found again by
// later calls.
template <typename T> T& dialogOf(TMainDlg& main)
{
    auto* dlg = main.findChild<T*>(QString(), Qt::FindDirectChildrenOnly);
    return dlg != nullptr ? *dlg : *new T(&main);
}

// The tag editor the editor hooks made, or one of our own making with the same services.
bool openTagEditor(TMainDlg& main, std::vector<std::string>& files, int index)
{
    // A new editor made here is parented to the window, so later calls, and the search on this
    // same line, find it as a direct child.
    auto* editor = main.findChild<TTagEditorDlg*>(QString(), Qt::FindDirectChildrenOnly);
    if (editor == nullptr) editor = new TTagEditorDlg(&main, main, EditorServices(main));
    return editor->Execute(files, index);
}

} // namespace

void InstallToolDialogs(TMainDlg& mainDlg)
{
    TMainDlg* main = &mainDlg;
    main->SetHook(TMainHook::Cleaner, [main](TMainHookCall& call) {
        TCleanerDlg& cleaner = cleanerOf(*main);
        // FileList points into this call's paths only while Execute runs. It is reset to null
        // afterwards, so the long-lived cleaner never keeps a pointer into a call that has ended.
        cleaner.FileList = &call.paths;
        const bool ok = cleaner.Execute();
        cleaner.FileList = nullptr;
        return ok;
    });
    main->SetHook(TMainHook::QualityAnalysis, [main](TMainHookCall& call) {
        auto& quality = dialogOf<TQualityDlg>(*main);
        quality.SongsLeft = SongsLeftLibrary(*main);
        // The paths are moved in before Execute and cleared after it, so the reused dialog does
        // not hold the file list between runs. The hooks below follow the same pattern.
        quality.Paths = std::move(call.paths);
        const bool ok = quality.Execute();
        quality.Paths.clear();
        return ok;
    });
    main->SetHook(TMainHook::IncompleteTags, [main](TMainHookCall& call) {
        auto& finder = dialogOf<TIncompleteFindDlg>(*main);
        // The callback is reassigned on every call. The bool returned by openTagEditor is
        // discarded.
        finder.OpenTagEditor = [main](std::vector<std::string>& files, int index) {
            openTagEditor(*main, files, index);
        };
        finder.SongsLeft = SongsLeftLibrary(*main);
        finder.Paths = std::move(call.paths);
        const bool ok = finder.Execute();
        finder.Paths.clear();
        return ok;
    });
    main->SetHook(TMainHook::Search, [main](TMainHookCall& call) {
        auto& search = dialogOf<TSearchDlg>(*main);
        search.DataFolder = main->DataFolder();
        search.OpenWith = [main](const std::string& target) { main->OpenWith(target); };
        search.Paths = std::move(call.paths);
        const bool ok = search.Execute();
        search.Paths.clear();
        return ok;
    });
    main->SetHook(TMainHook::ComputeStats, [main](TMainHookCall& call) {
        auto& stats = dialogOf<TComputeStatsDlg>(*main);
        stats.Paths = std::move(call.paths);
        const bool ok = stats.Execute();
        stats.Paths.clear();
        // The totals are copied into the call after Execute, which is how the caller receives the
        // statistics.
        call.totalSize = stats.TotalSize;
        call.totalDuration = stats.TotalDuration;
        return ok;
    });
    main->SetHook(TMainHook::CdBurner, [main](TMainHookCall& call) {
        auto& burner = dialogOf<TBurnerDlg>(*main);
        burner.DataFolder = main->DataFolder();
        burner.OpenUrl = [main](const std::string& url) { main->OpenWith(url); };
        burner.Paths = std::move(call.paths);
        const bool ok = burner.Execute();
        burner.Paths.clear();
        return ok;
    });
    main->SetHook(TMainHook::IdentificationWizard, [main](TMainHookCall& call) {
        TFreeDBWizardDlg wizard(main, main->Log());
        main->ApplyLanguage();
        wizard.FileList = &call.paths;
        try {
            // ProgramFolder is the executable path up to and including its last '/'. Example:
            // "/opt/app/bin/prog" gives "/opt/app/bin/". With no '/', rfind gives npos, npos + 1
            // wraps to 0, and the result is empty. If ModuleFileName throws, "." is used.
            const std::string exe = ModuleFileName();
            wizard.ProgramFolder = exe.substr(0, exe.rfind('/') + 1);
        } catch (const std::exception&) {
            wizard.ProgramFolder = ".";
        }
        wizard.AppVersion = TAboutDlg::GetFileVersionText();
        wizard.OpenWith = [main](const std::string& path) { main->OpenWith(path); };
        wizard.DownloadCover = MakeCoverSearch(*main);
        const bool ok = wizard.Execute();
        // Pending loads are taken in and the library saved after the wizard, whether or not it
        // succeeded.
        main->LoadPendingAndSave();
        return ok;
    });
    // The burner counts as found whenever its path look-up returns a non-empty string.
    main->SetHook(TMainHook::BurnerFound, [](TMainHookCall&) { return !GetDiscwrightPath().empty(); });
    // The tree's burn entries: the main window found the burning program and wrote "temp_0.dwc"
    // of the selection.
    main->SetHook(TMainHook::Burn, [main](TMainHookCall& call) {
        auto& dwcd = dialogOf<TDWCDDlg>(*main);
        // Prepares one disc file with base name "temp" in the data folder, in the mode the call
        // asks for (audio or not), without limiting it to an ISO image.
        dwcd.FileCount = 1;
        dwcd.AudioMode = call.audio;
        dwcd.IsoOnly = false;
        dwcd.BaseName = "temp";
        dwcd.DataFolder = main->DataFolder();
        return dwcd.Execute();
    });
}

// The returned function captures the window by pointer, so it must not be called after the window
// is destroyed.
std::function<void()> SongsLeftLibrary(TMainDlg& mainDlg)
{
    TMainDlg* main = &mainDlg;
    return [main] {
        main->UpdateStatus();
        main->SaveDBBetweenTurns();
    };
}

TagEditorServices ToolServicesForTagEditor(TMainDlg& mainDlg)
{
    TMainDlg* main = &mainDlg;
    TagEditorServices services;
    // AutoLaunch is set only for this run. Both it and FileList are restored afterwards, so a
    // later Cleaner command from the tools list starts normally. Execute's result is ignored.
    services.fastClean = [main](QWidget*, std::vector<std::string>& files) {
        TCleanerDlg& cleaner = cleanerOf(*main);
        cleaner.FileList = &files;
        cleaner.AutoLaunch = true;
        cleaner.Execute();
        cleaner.FileList = nullptr;
        cleaner.AutoLaunch = false;
    };
    services.openWith = [main](const std::string& target) { main->OpenWith(target); };
    return services;
}

} // namespace sv
