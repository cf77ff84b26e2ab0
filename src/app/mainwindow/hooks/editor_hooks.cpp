// The main window's hooks for the tag editor, settings, about box and library files dialog.
#include "app/mainwindow/hooks/editor_hooks.h"

#include "app/dialogs/about_dlg.h"
#include "app/dialogs/files_dlg.h"
#include "app/dialogs/freedb_dlg.h"
#include "app/dialogs/get_cover_dlg.h"
#include "app/dialogs/settings_dlg.h"
#include "app/dialogs/tag_editor_dlg.h"
#include "app/language/language_choice.h"
#include "app/mainwindow/hooks/tool_hooks.h"
#include "app/mainwindow/main_dlg.h"
#include "common/klog.h"
#include "components/visual/prompt_service.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>

#include <memory>
#include <utility>

namespace sv {

// Returns a function that fills result from the look-up dialog. The function returns false,
// leaving result unchanged, when the dialog's Execute fails or when no track row is selected
// afterwards.
std::function<bool(QWidget*, const TagLookupRequest&, TagLookupResult&)>
MakeCddbIdentification(TMainDlg& mainDlg)
{
    TMainDlg* main = &mainDlg;
    // The category list lives in a shared pointer captured by the returned function. The dialog
    // keeps only a raw pointer to it (Categories), which stays valid for as long as that function
    // exists.
    auto categories = std::make_shared<std::vector<std::string>>();
    return [main, categories](QWidget*, const TagLookupRequest& request, TagLookupResult& result) {
        // One look-up form for the whole run, whichever editor asks: its list of fetched
        // discs grows across look-ups.
        auto* dlg = main->findChild<TFreeDBDlg*>(QString(), Qt::FindDirectChildrenOnly);
        if (dlg == nullptr) {
            dlg = new TFreeDBDlg(main, main->Log());
            main->ApplyLanguage();
        }
        TFreeDBDlg& d = *dlg;
        *categories = request.categories;
        d.Categories = categories.get();
        // AutoSearch is set, and the artist and album boxes are filled below, so the dialog can
        // start searching with those texts.
        d.AutoSearch = true;
        d.UseProxy = request.useProxy;
        d.ProxyHost = request.proxyHost;
        d.ProxyPort = request.proxyPort;
        d.ProxyUserName = request.proxyUserName;
        d.ProxyPassword = request.proxyPassword;
        d.Server = request.server;
        d.CgiPath = request.cgiPath;
        d.SingleTrack = request.singleTrack;
        d.TrackIndex = request.preselectedTrack;
        d.AppVersion = TAboutDlg::GetFileVersionText();
        d.artistsearch_txt->setText(QString::fromStdString(request.artist));
        d.albumsearch_txt->setText(QString::fromStdString(request.album));
        if (!d.Execute()) return false;
        // The selected row is both the chosen title's source and result.trackIndex. A row of -1
        // means nothing was chosen, and the function returns false.
        const int row = d.freedbtracks_lst->currentRow();
        if (row < 0) return false;
        result.title = d.freedbtracks_lst->item(row)->text().toStdString();
        result.artist = d.freedbartist_txt->text().toStdString();
        result.album = d.freedbalbum_txt->text().toStdString();
        result.year = d.freedbyear_txt->text().toStdString();
        result.genre = d.freedbgenre_txt->currentText().toStdString();
        result.trackIndex = row;
        return true;
    };
}

// The cover dialog is reused in the same way as the look-up dialog. After it closes, CheckErrors
// offers to open the log if anything was logged as an error. The returned bool is Execute's
// result.
std::function<bool(QWidget*, const std::string&, const std::string&)> MakeCoverSearch(TMainDlg& mainDlg)
{
    TMainDlg* main = &mainDlg;
    return [main](QWidget*, const std::string& searchText, const std::string& folder) {
        auto* dlg = main->findChild<TGetCoverDlg*>(QString(), Qt::FindDirectChildrenOnly);
        if (dlg == nullptr) {
            dlg = new TGetCoverDlg(main, main->Log());
            main->ApplyLanguage();
        }
        dlg->txt->setText(QString::fromStdString(searchText));
        dlg->out_txt->setText(pathToQt(folder));
        const bool saved = dlg->Execute();
        main->CheckErrors();
        return saved;
    };
}

// Starts from the tool services (Fast Clean and open-with) and adds the disc look-up and the cover
// search. The result therefore has all four services set.
TagEditorServices EditorServices(TMainDlg& mainDlg)
{
    TagEditorServices services = ToolServicesForTagEditor(mainDlg);
    services.identify = MakeCddbIdentification(mainDlg);
    services.downloadCover = MakeCoverSearch(mainDlg);
    return services;
}

void InstallEditorDialogs(TMainDlg& mainDlg, TagEditorServices services)
{
    TMainDlg* main = &mainDlg;
    // Builds a complete set once and fills in only the services the caller left empty. Example:
    // passing services with only identify set keeps that identify and takes downloadCover,
    // fastClean and openWith from EditorServices.
    const TagEditorServices all = EditorServices(mainDlg);
    if (!services.identify) services.identify = all.identify;
    if (!services.downloadCover) services.downloadCover = all.downloadCover;
    if (!services.fastClean) services.fastClean = all.fastClean;
    if (!services.openWith) services.openWith = all.openWith;
    // The form lives for the whole run; each Execute starts afresh from the caller's queue.
    auto tagEditor = std::make_shared<QPointer<TTagEditorDlg>>();
    main->SetHook(TMainHook::TagEditor, [main, tagEditor, services](TMainHookCall& call) {
        if (tagEditor->isNull()) {
            *tagEditor = new TTagEditorDlg(main, *main, services);
            main->ApplyLanguage();
        }
        return (*tagEditor)->Execute(call.paths, call.index);
    });
    // Settings, About and the library files dialog are stack objects made fresh for each call and
    // destroyed when the hook returns, unlike the tag editor.
    main->SetHook(TMainHook::Settings, [main](TMainHookCall&) {
        TSettingsDlg::Hooks hooks;
        hooks.registerShellVerbs = [main] { main->RegisterShellVerbs(); };
        hooks.unregisterShellVerbs = [main] { main->UnregisterShellVerbs(); };
        hooks.bindLanguageList = [main](QListWidget& list) {
            auto* choice = new LanguageChoiceController(&list, nullptr);
            // Failures reported by the language controller are logged as errors and then shown
            // through CheckErrors.
            QObject::connect(choice, &LanguageChoiceController::failed, &list,
                             [main](const QString& message) {
                                 TKLog::Add(main->Log(), "Error : " + message.toStdString(), llError);
                                 main->CheckErrors();
                             });
            choice->SetLanguageList(&main->langue());
        };
        TSettingsDlg dlg(main, main->Log(), hooks);
        main->ApplyLanguage();
        return dlg.Execute();
    });
    main->SetHook(TMainHook::About, [main](TMainHookCall&) {
        TAboutDlg dlg(main);
        dlg.OpenWith = [main](const std::string& target) { main->OpenWith(target); };
        main->ApplyLanguage();
        return dlg.Execute();
    });
    main->SetHook(TMainHook::LibraryFiles, [main](TMainHookCall& call) {
        TFilesDlg dlg(main, main->FDB());
        dlg.SongsLeft = SongsLeftLibrary(*main);
        main->ApplyLanguage();
        // The paths are moved into the dialog, so call.paths is left in a moved-from state after
        // this hook runs.
        dlg.SetPaths(std::move(call.paths));
        return dlg.Execute();
    });
}

} // namespace sv
