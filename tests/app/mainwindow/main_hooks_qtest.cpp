// The program's real assembly leaves no command of the main window without its dialog, a
// command whose hook is missing says so in the log instead of doing nothing, and a second
// start's hand-over waits while a tool's dialog is open.
#include "app/mainwindow/main_hooks.h"

#include "app/library/library_controller.h"
#include "app/main_window_fixture.h"

#include "support/qtest_main.h"
#include "support/tools.h"

#include <QDialog>
#include <QtTest>

#include <algorithm>

using namespace sv;

class MainHooksTest : public QObject
{
    Q_OBJECT

private slots:
    void theRealWiringSetsEveryHook()
    {
        Fixture f;
        InstallMainHooks(*f.dlg);
        const std::vector<TMainHook> missing = f.dlg->MissingHooks();
        QString names;
        for (const TMainHook hook : missing)
            names += QString::number(static_cast<int>(hook)) + " ";
        QVERIFY2(missing.empty(), qPrintable("hooks not set: " + names));
    }

    void aMissingHookIsLoggedAsAnError()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        QVERIFY(!f.dlg->MissingHooks().empty());
        f.dlg->RunTool(toolJukebox);
        const std::vector<std::string> lines = messages(*f.dlg->Log());
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("Error No dialog is joined to command", 0) == 0;
        }));
    }

    // A tool keeps the library's paths from its opening on, and may set or save the library
    // from them: a hand-over loaded under it would be lost. It waits until the dialog has
    // closed, then joins the library and its file.
    void aHandOverWaitsWhileAToolIsOpen_data()
    {
        QTest::addColumn<int>("tool");
        QTest::newRow("search") << int(toolSearch);
        QTest::newRow("quality analysis") << int(toolQualityAnalysis);
        QTest::newRow("incomplete tags") << int(toolIncompleteTags);
        QTest::newRow("usb") << int(toolUsbToPc);
        QTest::newRow("playlist maker") << int(toolPlaylistMaker);
        QTest::newRow("duplicate finder") << int(toolDuplicateFinder);
        QTest::newRow("lister") << int(toolLister);
        QTest::newRow("organizer") << int(toolOrganizer);
        QTest::newRow("tag remover") << int(toolTagRemover);
        QTest::newRow("jukebox") << int(toolJukebox);
    }

    void aHandOverWaitsWhileAToolIsOpen()
    {
        QFETCH(int, tool);
        Fixture f;
        InstallMainHooks(*f.dlg);
        const std::string own = f.song("A", "L", "01 one");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 1);
        const fs::path handedSong = f.dir / "handed" / "B" / "M" / "02 two.mp3";
        fs::create_directories(handedSong.parent_path());
        test::writeFile(handedSong, "");

        bool opened = false;
        int countWhileOpen = -1;
        whenModal<QDialog>([&](QDialog* dialog) {
            opened = true;
            f.dlg->Library()->CmdLineReceived({(f.dir / "handed").string()});
            f.dlg->Library()->LoadTimerTimer(); // the timer's turn while the dialog is open
            countWhileOpen = f.dlg->FDB().Count();
            dialog->reject();
        });
        f.dlg->RunTool(tool);
        QVERIFY(opened);
        QCOMPARE(countWhileOpen, 1);
        const std::vector<std::string> lines = messages(*f.dlg->Log());
        QVERIFY(std::find(lines.begin(), lines.end(),
                          "Info Items from external command line wait for the open window to close") !=
                lines.end());
        const std::string handedLine = handedSong.string() + "\t02 two\tM\tB\r\n";
        QTRY_VERIFY_WITH_TIMEOUT(test::readFile(f.libraryFile()).find(handedLine) != std::string::npos,
                                 60000);
        QCOMPARE(f.dlg->FDB().Count(), 2);
        const std::string file = test::readFile(f.libraryFile());
        QVERIFY2(file.find(own + "\t01 one\tL\tA\r\n") != std::string::npos, file.c_str());
    }
};

SV_QTEST_MAIN(MainHooksTest)
#include "main_hooks_qtest.moc"
