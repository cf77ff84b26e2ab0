// The main window's hooks for the album information dialog and the jukebox. Both forms are
// made on first use and live as long as the window.
#include "app/mainwindow/hooks/album_hooks.h"

#include "app/desktop/widget_utils.h"
#include "app/mainwindow/hooks/editor_hooks.h"
#include "app/mainwindow/main_dlg.h"
#include "app/tools/album_info_dlg.h"
#include "app/tools/jukebox_dlg.h"

#include <QComboBox>
#include <QLineEdit>

namespace sv {

// Each hook looks for its dialog among the window's direct children and makes one only when none
// exists, so every call reuses the same form. ApplyLanguage runs right after creation, so a new
// form gets the current language before it is first shown.
void InstallAlbumDialogs(TMainDlg& mainDlg)
{
    TMainDlg* main = &mainDlg;
    main->SetHook(TMainHook::AlbumInfo, [main](TMainHookCall& call) {
        auto* dlg = main->findChild<TAlbumInfoDlg*>(QString(), Qt::FindDirectChildrenOnly);
        if (dlg == nullptr) {
            dlg = new TAlbumInfoDlg(main, *main, MakeCoverSearch(*main));
            main->ApplyLanguage();
        }
        // Every call overwrites the folder, file list, caption and field texts. Nothing from the
        // previous album stays on the reused form. The year goes through ShowWhole with the
        // dialog's typed-year length.
        dlg->AlbumFolder = call.albumFolder;
        dlg->AlbumFiles = call.paths;
        dlg->setWindowTitle(QString::fromStdString(call.caption));
        dlg->sngedartist_txt->setText(QString::fromStdString(call.artist));
        dlg->sngedalbum_txt->setText(QString::fromStdString(call.album));
        ShowWhole(dlg->sngedyear_txt, QString::fromStdString(call.year), TAlbumInfoDlg::kTypedYearLength);
        dlg->sngedgenre_txt->setEditText(QString::fromStdString(call.genre));
        return dlg->Execute();
    });
    main->SetHook(TMainHook::Jukebox, [main](TMainHookCall&) {
        auto* dlg = main->findChild<Tjukeboxdlg*>(QString(), Qt::FindDirectChildrenOnly);
        if (dlg == nullptr) {
            dlg = new Tjukeboxdlg(main, *main,
                                  [main](const LibraryNode* firstSong) { main->PlayNodes(firstSong, true); });
            main->ApplyLanguage();
        }
        return dlg->Execute();
    });
}

} // namespace sv
