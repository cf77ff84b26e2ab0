// The program's real assembly leaves no command of the main window without its dialog, a
// command whose hook is missing says so in the log instead of doing nothing, a second start's
// hand-over waits while a tool's dialog is open, and the tools' and boxes' openers start while
// the window answers.
#include "app/mainwindow/main_hooks.h"

#include "app/dialogs/about_dlg.h"
#include "app/dialogs/tag_editor_dlg.h"
#include "app/library/library_controller.h"
#include "app/library/library_tree.h"
#include "app/main_window_fixture.h"
#include "app/tools/lister_dlg.h"

#include "components/visual/prompt_service.h"
#include "support/qtest_main.h"
#include "support/tools.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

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

    // Every file or page the lister, the tag editor and the about box open goes through the
    // main window's OpenWith: the opener starts on a thread of its own while the window answers
    // (xdg-open is given a moment to fail at once), never on the window's thread.
    void everyOpenerStartsWhileTheWindowAnswers()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        InstallMainHooks(*f.dlg);
        const fs::path song = f.dir / "music" / "A" / "L" / "01 a.mp3";
        fs::create_directories(song.parent_path());
        QVERIFY(test::makeMp3(song, {}, 0.3));
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 1);

        struct Opening
        {
            std::string target;
            bool besideTheLoop = false; // on a thread of its own, the window answering meanwhile
        };
        std::vector<Opening> openings;
        f.dlg->ShellOpen = [&](const std::string& target) {
            Opening opening{target};
            std::atomic<bool> answered{false};
            QMetaObject::invokeMethod(f.dlg.get(), [&answered] { answered = true; }, Qt::QueuedConnection);
            // An opener that takes its time to start, as xdg-open may.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!answered && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            opening.besideTheLoop = answered && QThread::currentThread() != f.dlg->thread();
            openings.push_back(opening);
        };

        const LibraryNode* songNode = nullptr;
        f.dlg->Tree().ForEach([&](const LibraryNode& node) {
            if (songNode == nullptr && node.level == kSongLevel) songNode = &node;
        });
        QVERIFY(songNode != nullptr);
        const std::string listing = ListingFileName((f.dir / "listing").string(), 0);
        struct Case
        {
            const char* name;
            std::function<void()> open;
            std::string target;
        };
        const Case cases[] = {
            {"lister",
             [&] {
                 TListerDlg& lister = *f.dlg->listerDlg;
                 lister.type_cmb->setCurrentIndex(0);
                 lister.output_txt->setText(QString::fromStdString(listing));
                 f.script.answerMessage(MessageAnswer::Yes); // "Done ! Do you want to open...?"
                 lister.create_btnClick();
             },
             listing},
            {"tag editor's play",
             [&] {
                 whenModal<TTagEditorDlg>([](TTagEditorDlg* editor) {
                     editor->Play();
                     editor->close();
                 });
                 f.dlg->SelectNode(songNode);
                 f.dlg->Edittags1Click();
             },
             song.string()},
            {"about box's site",
             [&] {
                 whenModal<TAboutDlg>([](TAboutDlg* about) {
                     about->web_btn->click();
                     about->accept();
                 });
                 f.dlg->findChild<QAction*>(QStringLiteral("About1"))->trigger();
             },
             TAboutDlg::kMakerSite},
        };
        std::string failed; // every opener that did not, by name
        for (const Case& c : cases) {
            openings.clear();
            c.open();
            if (openings.size() != 1 || openings.front().target != c.target || !openings.front().besideTheLoop)
                failed += std::string(c.name) + "; ";
        }
        QVERIFY2(failed.empty(), failed.c_str());
    }
};

SV_QTEST_MAIN(MainHooksTest)
#include "main_hooks_qtest.moc"
