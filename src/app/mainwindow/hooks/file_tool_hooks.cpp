// The main window's hooks for the duplicate finder, the organizer and the USB transfer.
#include "app/mainwindow/hooks/file_tool_hooks.h"

#include "app/dialogs/tag_editor_dlg.h"
#include "app/mainwindow/hooks/editor_hooks.h"
#include "app/mainwindow/hooks/tool_hooks.h"
#include "app/mainwindow/main_dlg.h"
#include "app/tools/duplicates_dlg.h"
#include "app/tools/organizer_dlg.h"
#include "app/tools/usb_dlg.h"

namespace sv {

// All three dialogs are stack objects built for each call and destroyed when the hook returns.
void InstallFileToolDialogs(TMainDlg& mainDlg)
{
    TMainDlg* main = &mainDlg;
    main->SetHook(TMainHook::DuplicateFinder, [main](TMainHookCall& call) {
        TDuplicatesDlg dlg(main);
        dlg.Paths = call.paths;
        dlg.DataFolder = main->DataFolder();
        dlg.ShellOpen = [main](const std::string& target) { main->OpenWith(target); };
        // When the duplicate finder deletes files, SongsLeftLibrary refreshes the status bar and
        // saves the library while the dialog is still open.
        dlg.SongsDeleted = SongsLeftLibrary(*main);
        return dlg.Execute();
    });
    main->SetHook(TMainHook::Organizer, [main](TMainHookCall& call) {
        TOrganizerDlg dlg(main);
        dlg.SourceList = call.paths;
        dlg.OpenTagEditor = [main](const std::vector<std::string>& paths) {
            // Each request opens a new stack-based tag editor with the full editor services,
            // starting at the first file. Its result is ignored.
            TTagEditorDlg editor(main, *main, EditorServices(*main));
            editor.Execute(paths, 0);
        };
        return dlg.Execute();
    });
    main->SetHook(TMainHook::UsbToPc, [main](TMainHookCall&) {
        TUSBDlg dlg(main);
        dlg.LoadFiles = [main](const std::vector<std::string>& paths) { main->LoadFiles(paths); };
        return dlg.Execute();
    });
}

} // namespace sv
