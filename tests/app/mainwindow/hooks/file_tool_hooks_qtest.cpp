// The tools list opens the duplicate finder, the organizer and the USB transfer through the
// main window's hooks, each with what the window hands it.
#include "app/mainwindow/hooks/file_tool_hooks.h"

#include "app/main_window_fixture.h"
#include "app/tools/duplicates_dlg.h"
#include "app/tools/organizer_dlg.h"
#include "app/tools/usb_dlg.h"

#include "support/qtest_main.h"

#include <QPushButton>
#include <QtTest>

namespace sv {

class FileToolHooksTest : public QObject
{
    Q_OBJECT

private slots:
    void toolsOpenWithTheLibrary()
    {
        Fixture f;
        InstallFileToolDialogs(*f.dlg);
        f.dlg->AppEvtActivate();
        f.song("A", "L", "one");
        f.song("B", "M", "two");
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 2);

        std::size_t duplicatePaths = 0;
        std::string dataFolder;
        whenModal<TDuplicatesDlg>([&](TDuplicatesDlg* dlg) {
            duplicatePaths = dlg->Paths.size();
            dataFolder = dlg->DataFolder;
            dlg->close_btn->click();
        });
        f.dlg->RunTool(toolDuplicateFinder);
        QCOMPARE(duplicatePaths, std::size_t(2));
        QCOMPARE(dataFolder, f.dlg->DataFolder());

        std::size_t organizerPaths = 0;
        whenModal<TOrganizerDlg>([&](TOrganizerDlg* dlg) {
            organizerPaths = dlg->SourceList.size();
            static_cast<QDialog*>(dlg)->reject();
        });
        f.dlg->RunTool(toolOrganizer);
        QCOMPARE(organizerPaths, std::size_t(2));

        bool usbShown = false;
        whenModal<TUSBDlg>([&](TUSBDlg* dlg) {
            usbShown = true;
            static_cast<QDialog*>(dlg)->reject();
        });
        f.dlg->RunTool(toolUsbToPc);
        QVERIFY(usbShown);
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::FileToolHooksTest)
#include "file_tool_hooks_qtest.moc"
