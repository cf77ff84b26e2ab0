#include "app/mainwindow/main_hooks.h"

#include "app/dialogs/editor_hooks.h"
#include "app/mainwindow/main_dlg.h"
#include "app/tools/album_hooks.h"
#include "app/tools/file_tool_hooks.h"
#include "app/tools/tool_hooks.h"

namespace sv {

void InstallMainHooks(TMainDlg& mainDlg)
{
    InstallToolDialogs(mainDlg);
    InstallFileToolDialogs(mainDlg);
    InstallEditorDialogs(mainDlg);
    InstallAlbumDialogs(mainDlg);
}

} // namespace sv
