// Where the program's windows appear and where its pickers start: a dialog over the window it
// belongs to (also when the form that opens it is not on screen yet), never larger than the
// screen nor reaching out of it; the jukebox's hint beside the pointer; file and folder pickers
// in the folder last used, else the music folder, never at the top of the file system.
#include "app/shared/window_placement.h"

#include "app/dialogs/freedb_dlg.h"
#include "app/dialogs/get_cover_dlg.h"
#include "app/main_window_fixture.h"
#include "app/mainwindow/hooks/album_hooks.h"
#include "app/shared/cover_file_steps.h"
#include "app/tools/jukebox_dlg.h"

#include "support/qtest_main.h"

#include <QDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QToolTip>
#include <QtTest>

using namespace sv;

// Each private slot is one test, and Qt Test runs them in the order they are declared.
class WindowPlacementTest : public QObject
{
    Q_OBJECT

private slots:
    void placementRules()
    {
        // A fixed screen, so the expected rectangles can be worked out by hand.
        const QRect screen(0, 0, 1024, 768);
        // Each case gives a frame size, the owner's rectangle (empty when there is no owner) and
        // the rectangle expected back.
        struct Case
        {
            const char* name;
            QSize frame;
            QRect owner;
            QRect expected;
        } cases[] = {
            {"centred over its owner", {200, 100}, {100, 100, 600, 400}, {300, 250, 200, 100}},
            {"no owner: centred on the screen", {200, 100}, {}, {412, 334, 200, 100}},
            {"owner at the top-left corner: kept inside", {400, 300}, {0, 0, 100, 50}, {0, 0, 400, 300}},
            {"owner at the bottom-right: kept inside",
             {400, 300},
             {900, 700, 200, 200},
             {624, 468, 400, 300}},
            {"larger than the screen: the screen's size",
             {1500, 900},
             {100, 100, 600, 400},
             {0, 0, 1024, 768}},
        };
        // The case name becomes the failure message. Worked numbers for the first two cases: the
        // owner's centre (400,300) minus half of 200x100 gives 300,250, and with no owner the
        // frame is centred on the screen at (1024-200)/2=412 and (768-100)/2=334. For the
        // bottom-right owner, its centre (1000,800) puts the frame at 800,650, which is pulled
        // back to 1024-400=624 and 768-300=468.
        for (const Case& c : cases)
            QVERIFY2(PlaceOverOwner(c.frame, c.owner, screen) == c.expected, c.name);
    }

    void aLookUpOpenedBeforeItsFormShowsAppearsOverTheWindowOnScreen()
    {
        // The album wizard runs its first look-up before it appears itself.
        QWidget main;
        main.resize(500, 400);
        main.move(150, 100);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        // The wizard is never shown, so the look-up must be placed against the window it belongs
        // to that is on screen: main.
        QDialog wizard(&main);
        wizard.resize(700, 560);
        TFreeDBDlg look(&wizard, nullptr);
        QRect shown;
        // A zero timer fires only once Execute's modal loop runs, so the geometry is read after
        // the dialog is shown, and reject then ends Execute.
        QTimer::singleShot(0, &look, [&] {
            shown = look.frameGeometry();
            look.reject();
        });
        look.Execute();
        const QRect owner = main.frameGeometry();
        // Centres may differ by one pixel, because halving an odd difference in size rounds.
        QVERIFY2(std::abs(shown.center().x() - owner.center().x()) <= 1 &&
                     std::abs(shown.center().y() - owner.center().y()) <= 1,
                 qPrintable(QString("dialog at %1,%2 %3x%4")
                                .arg(shown.x())
                                .arg(shown.y())
                                .arg(shown.width())
                                .arg(shown.height())));
        const QRect screen = main.screen()->availableGeometry();
        // Besides being centred, the dialog must lie wholly inside the usable screen area.
        QVERIFY(screen.contains(shown));
    }

    void theJukeboxHintFitsTheScreen()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        InstallAlbumDialogs(*f.dlg);
        // One title of 203 characters and 120 songs in one album make a hint too wide and too tall
        // unless it is cut down.
        f.song("Band", "Long", "01 " + std::string(200, 'w'));
        for (int i = 2; i <= 120; ++i)
            f.song("Band", "Long", (i < 10 ? "0" : "") + std::to_string(i) + " song");
        f.song("Band", "Short", "01 One");
        f.loadMusic();
        QRect screen;
        QStringList hints;
        // The callback runs once the jukebox is modal; it stores each list item as its text, a
        // tab, then its tooltip, and closes the dialog so RunTool returns.
        whenModal<Tjukeboxdlg>([&](Tjukeboxdlg* dlg) {
            screen = dlg->screen()->availableGeometry();
            for (int i = 0; i < dlg->lst->count(); ++i)
                hints << dlg->lst->item(i)->text() + '\t' + dlg->lst->item(i)->toolTip();
            dlg->reject();
        });
        f.dlg->RunTool(toolJukebox);
        // One list item per album: Long and Short.
        QCOMPARE(hints.size(), 2);
        const QFontMetrics metrics(QToolTip::font());
        for (const QString& hint : hints) {
            // Only the tooltip, after the first tab, is measured, one screen line per newline.
            const QStringList lines = hint.section('\t', 1).split('\n');
            // Half the screen: the hint always fits on one side of the pointer.
            QVERIFY(lines.size() * metrics.lineSpacing() <= screen.height() / 2);
            for (const QString& line : lines)
                QVERIFY2(metrics.horizontalAdvance(line) <= screen.width() / 2, qPrintable(line.left(40)));
            QVERIFY(lines.front().startsWith("Artist : Band"));
        }
        // A hint that fits stays whole.
        QVERIFY(
            hints.contains("Short\tArtist : Band\nAlbum : Short\nSongs : 1\n-----------\n\n#01 - 01 One"));
    }

    void pickersStartInTheFolderLastUsedElseTheMusicFolder()
    {
        Fixture f;
        const fs::path music = f.dir / "Music";
        fs::create_directories(music);
        // The music folder is named the way the XDG user-dirs file does, under the fixture's
        // config folder.
        test::writeFile(f.dir / "config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"" + music.string() + "\"\n");
        const QString musicQt = QString::fromStdString(music.string());
        f.dlg->AppEvtActivate();

        // The folder picker of "Load" and the tools.
        const fs::path chosen = f.dir / "Chosen";
        fs::create_directories(chosen);
        f.script.answerFolder({{}, QString::fromStdString(chosen.string())});
        std::string folder;
        // Nothing has been chosen yet, so the first picker starts in the music folder.
        QVERIFY(BrowseWorkingDir(f.dlg.get(), folder));
        QCOMPARE(f.script.folders().back().directory, musicQt);
        // This scripted answer makes the browse return false, yet the start folder is still
        // recorded.
        f.script.answerFolder({{}, {}, false, true});
        QVERIFY(!BrowseWorkingDir(f.dlg.get(), folder));
        // The folder chosen by the first browse is where the next one starts.
        QCOMPARE(f.script.folders().back().directory, QString::fromStdString(chosen.string()));
        // Once the last-used folder is gone, the picker falls back to the music folder.
        fs::remove(chosen);
        f.script.answerFolder({{}, {}, false, true});
        QVERIFY(!BrowseWorkingDir(f.dlg.get(), folder));
        QCOMPARE(f.script.folders().back().directory, musicQt);

        // The file picker of a local cover.
        const fs::path picture = f.dir / "Pictures" / "front.jpg";
        fs::create_directories(picture.parent_path());
        test::writeFile(picture, "JPEG bytes");
        f.script.chooseFiles({QString::fromStdString(picture.string())});
        // The first cover pick also starts in the music folder.
        QVERIFY(ChooseCoverFile(f.dlg.get(), *f.dlg).has_value());
        QCOMPARE(f.script.files().back().directory, musicQt);
        f.script.cancelFile();
        QVERIFY(!ChooseCoverFile(f.dlg.get(), *f.dlg).has_value());
        // After a pick, the cover picker starts in the folder of the picture chosen.
        QCOMPARE(f.script.files().back().directory, QString::fromStdString(picture.parent_path().string()));

        // The cover search's output folder: the album's, else the music folder.
        TGetCoverDlg cover(f.dlg.get(), f.dlg->Log());
        // Two cases: an output field holding a folder (with its trailing slash) starts there as
        // written, and an empty field starts in the music folder.
        for (const auto& [output, start] :
             {std::pair<std::string, std::string>{picture.parent_path().string() + "/",
                                                  picture.parent_path().string() + "/"},
              {"", music.string()}}) {
            cover.out_txt->setText(QString::fromStdString(output));
            f.script.answerFolder({{}, {}, false, true});
            // Each BrowseClick records one more folder request, and only the latest is compared.
            cover.BrowseClick();
            QCOMPARE(f.script.folders().back().directory, QString::fromStdString(start));
        }
    }
};

SV_QTEST_MAIN(WindowPlacementTest)
#include "window_placement_qtest.moc"
