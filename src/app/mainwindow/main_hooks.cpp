/*
 * Sets the main window's hooks by calling, in turn, the installers of the tool, file tool, editor
 * and album dialogs on the given main window.
 */
#include "app/mainwindow/main_hooks.h"

#include "app/mainwindow/hooks/album_hooks.h"
#include "app/mainwindow/hooks/editor_hooks.h"
#include "app/mainwindow/hooks/file_tool_hooks.h"
#include "app/mainwindow/hooks/tool_hooks.h"
#include "app/mainwindow/main_dlg.h"

namespace sv {

void InstallMainHooks(TMainDlg& mainDlg)
{
    InstallToolDialogs(mainDlg);
    InstallFileToolDialogs(mainDlg);
    InstallEditorDialogs(mainDlg);
    InstallAlbumDialogs(mainDlg);
}

} // namespace sv
