// The main window's hooks for the tag editor, settings, about box and library files dialog.
#include "app/dialogs/editor_hooks.h"

#include "app/dialogs/about_dlg.h"
#include "app/dialogs/files_dlg.h"
#include "app/dialogs/settings_dlg.h"
#include "app/dialogs/tag_editor_dlg.h"
#include "app/mainwindow/main_dlg.h"
#include "common/klog.h"
#include "components/visual/language_choice.h"

#include <QPointer>

#include <memory>

namespace sv {

void InstallEditorDialogs(TMainDlg& mainDlg, TagEditorServices services)
{
    TMainDlg* main = &mainDlg;
    // The form lives for the whole run; each Execute starts afresh from the caller's queue.
    auto tagEditor = std::make_shared<QPointer<TTagEditorDlg>>();
    main->SetHook(TMainHook::TagEditor, [main, tagEditor, services](TMainHookCall& call) {
        if (tagEditor->isNull()) {
            *tagEditor = new TTagEditorDlg(main, *main, services);
            // Runs only right after a new tag editor is built; a tag editor kept from an earlier
            // call skips it.
            main->ApplyLanguage();
        }
        // The hook answers what the tag editor's Execute answers, given the paths and index the
        // caller put in the call.
        return (*tagEditor)->Execute(call.paths, call.index);
    });
    main->SetHook(TMainHook::Settings, [main](TMainHookCall&) {
        TSettingsDlg::Hooks hooks;
        hooks.registerShellVerbs = [main] { main->RegisterShellVerbs(); };
        hooks.unregisterShellVerbs = [main] { main->UnregisterShellVerbs(); };
        hooks.bindLanguageList = [main](QListWidget& list) {
            auto* choice = new LanguageChoiceController(&list, nullptr);
            // A language list that fails is logged as an Error, and CheckErrors runs. The list is
            // the connection's context, so the connection ends when the list is destroyed.
            QObject::connect(choice, &LanguageChoiceController::failed, &list, [main](const QString& message) {
                TKLog::Add(main->Log(), "Error : " + message.toStdString(), llError);
                main->CheckErrors();
            });
            choice->SetLanguageList(&main->langue());
        };
        // Unlike the tag editor, the settings, about and files dialogs are local objects, built
        // anew for each call and destroyed when the hook returns.
        TSettingsDlg dlg(main, main->Log(), hooks);
        main->ApplyLanguage();
        return dlg.Execute();
    });
    main->SetHook(TMainHook::About, [main](TMainHookCall&) {
        TAboutDlg dlg(main);
        main->ApplyLanguage();
        return dlg.Execute();
    });
    main->SetHook(TMainHook::LibraryFiles, [main](TMainHookCall& call) {
        TFilesDlg dlg(main, main->FDB());
        main->ApplyLanguage();
        // The paths are set after ApplyLanguage and before Execute, from the paths in the call.
        dlg.SetPaths(call.paths);
        return dlg.Execute();
    });
}

} // namespace sv
