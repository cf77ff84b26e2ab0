// The program's entry: the application object, the main window and the message loop. The main
// window makes the dialogs it owns; a later start hands its command line to the running copy
// while the main window is made, and ends there.
#include "app/dialogs/editor_hooks.h"
#include "app/mainwindow/main_dlg.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(sv::kTitle));
    QApplication::setOrganizationName(QStringLiteral("Pellmoor"));

    // Paths are bytes: the parameters are taken as the system gave them.
    sv::TMainDlg::Options options;
    for (int i = 1; i < argc; ++i)
        options.arguments.emplace_back(argv[i]);

    sv::TMainDlg mainDlg(std::move(options));
    sv::InstallEditorDialogs(mainDlg);
    mainDlg.show();
    return QApplication::exec();
}
