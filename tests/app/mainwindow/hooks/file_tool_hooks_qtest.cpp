// The tools list opens the duplicate finder, the organizer and the USB transfer through the
// main window's hooks, each with what the window hands it.
#include "app/mainwindow/hooks/file_tool_hooks.h"

#include "app/main_window_fixture.h"
#include "app/tools/duplicates_dlg.h"
#include "app/tools/organizer_dlg.h"
#include "app/tools/usb_dlg.h"

#include "common/klog.h"
#include "components/visual/check_list_box.h"
#include "support/qtest_main.h"
#include "support/tools.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <random>

namespace sv {

class FileToolHooksTest : public QObject
{
    Q_OBJECT

private slots:
    void toolsOpenWithTheLibrary()
    {
        Fixture f;
        // The hooks go on the window before AppEvtActivate and before any RunTool; each RunTool
        // below depends on them to open its dialog.
        InstallFileToolDialogs(*f.dlg);
        f.dlg->AppEvtActivate();
        f.song("A", "L", "one");
        f.song("B", "M", "two");
        f.loadMusic();
        // Both songs are in the library, so each tool below is expected to be handed both paths.
        QCOMPARE(f.dlg->FDB().Count(), 2);

        std::size_t duplicatePaths = 0;
        std::string dataFolder;
        // The callback is registered before RunTool and closes the dialog itself; what it copies
        // out is checked only after RunTool returns.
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

    // A copy deleted by the duplicate finder leaves the library at once: the status bar counts
    // the songs left, the library file no longer holds it, and the log names it, all while
    // the finder is still open.
    void aDeletedDuplicateLeavesTheLibraryAtOnce()
    {
        Fixture f;
        InstallFileToolDialogs(*f.dlg);
        f.dlg->AppEvtActivate();
        // A fixed seed gives the same 70000 bytes on every run.
        std::mt19937 gen(11);
        std::string bytes(70000, '\0');
        for (auto& c : bytes)
            c = static_cast<char>(gen() & 0xFF);
        const std::string one = f.song("A", "L", "one");
        const std::string two = f.song("A", "L", "two");
        const std::string three = f.song("B", "M", "three");
        // one and three get identical bytes; two drops the first byte and appends "x", so it keeps
        // the 70000-byte length but not the content, and only one and three form a duplicate pair.
        test::writeFile(one, bytes);
        test::writeFile(two, bytes.substr(1) + "x");
        test::writeFile(three, bytes);
        f.loadMusic();
        // A and B are two artists and L and M two albums, with three songs in three files.
        QCOMPARE(f.dlg->status_lbl->text(), QString("2 Artists 2 Albums 3 Songs 3 Files"));

        QString status;
        std::string saved;
        bool deleted = false;
        whenModal<TDuplicatesDlg>([&](TDuplicatesDlg* dlg) {
            dlg->scan_btnClick();
            QTRY_VERIFY_WITH_TIMEOUT(!dlg->Running(), 120000);
            // The scan is expected to list the two matching copies, one and three, as two rows.
            QCOMPARE(dlg->lst->Count(), 2);
            int keep = -1;
            for (int row = 0; row < dlg->lst->Count(); ++row)
                if (dlg->lst->ItemText(row).endsWith("one.mp3")) keep = row;
            QVERIFY(keep >= 0);
            // The Ok is queued before the double-click so that the message shown after the
            // deletion is answered.
            f.script.answerMessage(MessageAnswer::Ok); // "Done !"
            dlg->lstDblClick(keep);
            // These reads run inside the callback, so they see the disk, the status bar and the
            // library file while the finder is still open.
            deleted = !std::filesystem::exists(three);
            status = f.dlg->status_lbl->text();
            saved = test::readFile(f.libraryFile());
            dlg->close_btn->click();
        });
        f.dlg->RunTool(toolDuplicateFinder);
        QVERIFY(deleted);
        // With three gone, artist B and album M have no song left: one artist, one album, two
        // songs.
        QCOMPARE(status, QString("1 Artists 1 Albums 2 Songs 2 Files"));
        // A path followed by a tab starts a library line, so both kept songs must still have their
        // own lines.
        QVERIFY2(saved.find(one + "\t") != std::string::npos && saved.find(two + "\t") != std::string::npos,
                 saved.c_str());
        QVERIFY2(saved.find(three) == std::string::npos, saved.c_str());
        const std::vector<std::string> lines = f.dlg->Log()->Lines();
        QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("File deleted : " + three) != std::string::npos;
        }));
        QVERIFY(!f.dlg->Log()->HasErrors());
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::FileToolHooksTest)
#include "file_tool_hooks_qtest.moc"
