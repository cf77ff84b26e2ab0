// The playlist generator: one list with every song, one per artist (a slash in a name becomes
// an underscore) and one per album, relative entries, names that come out the same, the order
// questions' subjects, the messages, and an output folder chosen in the folder dialog.
#include "app/tools/playlist_maker_dlg.h"

#include "app/dialogs/playlist_order_dlg.h"
#include "app/library/worker_dlg.h"
#include "app/main_window_fixture.h"
#include "app/shared/program_functions.h"

#include "support/qtest_main.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace sv {

// Each test builds a Fixture with songs, activates the main window, loads the music, sets the
// playlist maker's checkboxes and output folder, queues answers for the dialogs the Create click
// will open, and then checks the files written and the last scripted message.
class PlaylistMakerDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void everyKindOfPlaylistWithRelativeEntries()
    {
        Fixture f;
        f.song("Abba", "Live", "01 a");
        f.song("Band", "One", "01 b");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        // The setting is written before Create is clicked, so that run writes entries relative to
        // the output folder.
        WriteSetting("UseRelativePaths", "1");
        TPlaylistMakerDlg& maker = *f.dlg->playlistMakerDlg;
        maker.all_chk->setChecked(true);
        maker.artist_chk->setChecked(true);
        maker.album_chk->setChecked(true);
        // The output folder is the music folder itself, so each relative entry is the
        // artist/album/file path below it.
        maker.output_txt->setText(QString::fromStdString(f.music()));
        // Each order dialog records its Level and is confirmed with its OK button; one handler is
        // queued for each of the three playlist kinds checked.
        std::vector<int> levels;
        for (int i = 0; i < 3; ++i)
            whenModal<TPlaylistOrderDlg>([&](TPlaylistOrderDlg* dlg) {
                levels.push_back(dlg->Level);
                dlg->val_btn->click();
            });
        f.script.answerMessage(MessageAnswer::Ok);
        maker.create_btnClick();
        // These are the Levels in the order the questions are asked; the next test shows that
        // order is per artist, per album, then all files.
        QCOMPARE(levels, (std::vector<int>{kAlbumLevel, kSongLevel, kArtistLevel}));
        const auto& dir = f.dir;
        // Entries use forward slashes and end in CRLF, and the songs keep the order of the
        // library.
        QCOMPARE(test::readFile(dir / "music" / "Playlist.m3u"),
                 "Abba/Live/01 a.mp3\r\nBand/One/01 b.mp3\r\n");
        QCOMPARE(test::readFile(dir / "music" / "Abba.m3u"), "Abba/Live/01 a.mp3\r\n");
        QCOMPARE(test::readFile(dir / "music" / "Live.m3u"), "Abba/Live/01 a.mp3\r\n");
        QCOMPARE(test::readFile(dir / "music" / "One.m3u"), "Band/One/01 b.mp3\r\n");
        QCOMPARE(f.script.messages().back().text, QString("Done !"));
    }

    // Two albums called "Unknown" give two playlists: the second one written gets a numbered
    // name instead of replacing the first. A later Create replaces them again, as the user asks.
    // Each order question says which playlists it is for.
    void playlistsOfOneRunNeverOverwriteEachOther()
    {
        Fixture f;
        const std::string a = f.song("Abba", "Unknown", "01 a");
        const std::string b = f.song("Band", "Unknown", "01 b");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        TPlaylistMakerDlg& maker = *f.dlg->playlistMakerDlg;
        maker.all_chk->setChecked(true);
        maker.artist_chk->setChecked(true);
        maker.album_chk->setChecked(true);
        const auto out = f.dir / "lists";
        std::filesystem::create_directories(out);
        maker.output_txt->setText(QString::fromStdString(out.string()));
        // The second pass runs Create again into the same folder with both earlier files present;
        // it must give the same two names, not Unknown_2 and Unknown_3.
        for (int run = 0; run < 2; ++run) {
            QStringList subjects;
            for (int i = 0; i < 3; ++i)
                whenModal<TPlaylistOrderDlg>([&](TPlaylistOrderDlg* dlg) {
                    // A question whose subject label is hidden records an empty string, so a
                    // missing subject fails the comparison instead of being skipped.
                    subjects << (dlg->for_lbl->isVisibleTo(dlg) ? dlg->for_lbl->text() : QString());
                    dlg->val_btn->click();
                });
            f.script.answerMessage(MessageAnswer::Ok);
            maker.create_btnClick();
            QCOMPARE(subjects, QStringList({"1 playlist per artist", "1 playlist per album",
                                            "1 playlist with all files (Playlist.m3u)"}));
            // No relative-path setting is written in this fixture, so each entry is exactly the
            // string returned by f.song.
            QCOMPARE(test::readFile(out / "Unknown.m3u"), a + "\r\n");
            QCOMPARE(test::readFile(out / "Unknown_1.m3u"), b + "\r\n");
            // Only one numbered copy is expected, because there are only two albums and a rerun
            // replaces the earlier files.
            QVERIFY(!std::filesystem::exists(out / "Unknown_2.m3u"));
            QCOMPARE(test::readFile(out / "Playlist.m3u"), a + "\r\n" + b + "\r\n");
        }
    }

    void aSlashInAnArtistNameBecomesAnUnderscore()
    {
        Fixture f;
        f.song("x", "L", "01 a");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        // Tag texts may hold any character; the tree shows what the tags say.
        const_cast<LibraryNode*>(f.find("x", kArtistLevel))->text = "AC/DC";
        TPlaylistMakerDlg& maker = *f.dlg->playlistMakerDlg;
        maker.all_chk->setChecked(false);
        maker.artist_chk->setChecked(true);
        maker.album_chk->setChecked(false);
        maker.output_txt->setText(QString::fromStdString((f.dir / "data").string()));
        whenModal<TPlaylistOrderDlg>([](TPlaylistOrderDlg* dlg) { dlg->val_btn->click(); });
        f.script.answerMessage(MessageAnswer::Ok);
        maker.create_btnClick();
        // Without the replacement, "AC/DC" would name a subfolder "AC" holding a file "DC.m3u".
        QVERIFY(std::filesystem::exists(f.dir / "data" / "AC_DC.m3u"));
    }

    void nothingCheckedOrNoFolder()
    {
        Fixture f;
        f.song("A", "L", "01 a");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        TPlaylistMakerDlg& maker = *f.dlg->playlistMakerDlg;
        maker.all_chk->setChecked(false);
        maker.artist_chk->setChecked(false);
        maker.album_chk->setChecked(false);
        // Two answers are queued, one for each of the two messages the Create clicks below are
        // expected to show.
        f.script.answerMessage(MessageAnswer::Ok).answerMessage(MessageAnswer::Ok);
        maker.create_btnClick();
        QCOMPARE(f.script.messages().back().text, QString("Nothing to do"));
        // With a box checked and the path cleared, the only thing left missing is the folder, so
        // the second message must be the path one.
        maker.all_chk->setChecked(true);
        maker.output_txt->clear();
        maker.create_btnClick();
        QCOMPARE(f.script.messages().back().text, QString("Please choose an output path"));
    }

    void cancellingTheOrderSuppressesDone()
    {
        Fixture f;
        f.song("A", "L", "01 a");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        TPlaylistMakerDlg& maker = *f.dlg->playlistMakerDlg;
        maker.all_chk->setChecked(true);
        maker.artist_chk->setChecked(false);
        maker.album_chk->setChecked(false);
        maker.output_txt->setText(QString::fromStdString((f.dir / "data").string()));
        // No message answer is queued, and none is expected: Cancel ends Create before anything is
        // written or reported.
        whenModal<TPlaylistOrderDlg>([](TPlaylistOrderDlg* dlg) { dlg->cancel_btn->click(); });
        maker.create_btnClick();
        QVERIFY(f.script.messages().empty());
        QVERIFY(!std::filesystem::exists(f.dir / "data" / "Playlist.m3u"));
    }

    // The playlists are written under a progress window with Cancel, the event loop turning,
    // not in the click: the window shows while playlists are still to be written, and every
    // playlist is whole at the end.
    void playlistsAreWrittenUnderAProgressWindow()
    {
        // Forty artists give enough playlists for the 5 ms watch timer to catch the progress
        // window while it is open.
        constexpr int kArtists = 40;
        Fixture f;
        std::vector<std::string> songs;
        for (int i = 0; i < kArtists; ++i)
            songs.push_back(f.song("Artist " + std::to_string(100 + i), "L", "01 s"));
        f.dlg->AppEvtActivate();
        f.loadMusic();
        TPlaylistMakerDlg& maker = *f.dlg->playlistMakerDlg;
        maker.all_chk->setChecked(true);
        maker.artist_chk->setChecked(true);
        maker.album_chk->setChecked(false);
        const auto out = f.dir / "lists";
        std::filesystem::create_directories(out);
        maker.output_txt->setText(QString::fromStdString(out.string()));
        // Two order questions are expected, one for the artist playlists and one for the playlist
        // with all files.
        for (int i = 0; i < 2; ++i)
            whenModal<TPlaylistOrderDlg>([](TPlaylistOrderDlg* dlg) { dlg->val_btn->click(); });
        bool progressShown = false;
        bool cancelOffered = false;
        QTimer watch;
        watch.setInterval(5);
        connect(&watch, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            // The progress window is recognised by its object name; any other modal, or none, is
            // ignored.
            if (modal == nullptr || modal->objectName() != "TPlaylistProgressDlg") return;
            progressShown = true;
            auto* cancel = modal->findChild<QPushButton*>("cancel_btn");
            // Once the Cancel button has been seen visible and enabled, cancelOffered stays true
            // for the rest of the run.
            cancelOffered =
                cancelOffered || (cancel != nullptr && cancel->isVisibleTo(modal) && cancel->isEnabled());
        });
        watch.start();
        f.script.answerMessage(MessageAnswer::Ok);
        maker.create_btnClick();
        watch.stop();
        QVERIFY(progressShown);
        QVERIFY(cancelOffered);
        QCOMPARE(f.script.messages().back().text, QString("Done !"));
        std::string all;
        for (int i = 0; i < kArtists; ++i) {
            QCOMPARE(test::readFile(out / ("Artist " + std::to_string(100 + i) + ".m3u")), songs[i] + "\r\n");
            all += songs[i] + "\r\n";
        }
        QCOMPARE(test::readFile(out / "Playlist.m3u"), all);
        // Forty artist playlists plus Playlist.m3u and nothing else, so no temporary file of the
        // writing remains.
        QCOMPARE(static_cast<int>(std::distance(std::filesystem::directory_iterator(out),
                                                std::filesystem::directory_iterator())),
                 kArtists + 1);
    }

    // Cancel in the progress window stops between two playlists: those written are whole, the
    // others are not begun, no file of the writing is left behind, and "Done !" is not said.
    void aCancelLeavesWholePlaylistsOnly()
    {
        constexpr int kArtists = 30;
        constexpr int kBeforeCancel = 3;
        Fixture f;
        for (int i = 0; i < kArtists; ++i) {
            f.song("Artist " + std::to_string(100 + i), "L", "01 s");
            // Each artist has two songs on two albums, so a playlist cut off halfway would show up
            // as a single line.
            f.song("Artist " + std::to_string(100 + i), "M", "02 t");
        }
        f.dlg->AppEvtActivate();
        f.loadMusic();
        TPlaylistMakerDlg& maker = *f.dlg->playlistMakerDlg;
        maker.all_chk->setChecked(false);
        maker.artist_chk->setChecked(true);
        maker.album_chk->setChecked(false);
        const auto out = f.dir / "lists";
        std::filesystem::create_directories(out);
        maker.output_txt->setText(QString::fromStdString(out.string()));
        // The worker waits after its third playlist until Cancel was pressed.
        std::atomic<int> written{0};
        std::atomic<bool> cancelled{false};
        // This hook runs on the worker after each playlist is written, which is why the counters
        // are atomic; the third call blocks, so Cancel lands between playlists.
        maker.PlaylistWritten = [&](const std::string&) {
            if (++written != kBeforeCancel) return;
            // The two-minute limit stops the worker from waiting forever if the timer never
            // presses Cancel; the test then fails on cancelled.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (!cancelled && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        whenModal<TPlaylistOrderDlg>([](TPlaylistOrderDlg* dlg) { dlg->val_btn->click(); });
        QTimer cancel;
        cancel.setInterval(5);
        connect(&cancel, &QTimer::timeout, [&] {
            // The timer presses Cancel only once, and only after the worker has reached its third
            // playlist.
            if (written < kBeforeCancel || cancelled) return;
            auto* progress = qobject_cast<TWorkerDlg*>(QApplication::activeModalWidget());
            if (progress == nullptr) return;
            progress->cancel_btn->click();
            cancelled = true;
        });
        cancel.start();
        maker.create_btnClick();
        cancel.stop();
        // The hook captures locals of this test, so it is cleared before they go out of scope.
        maker.PlaylistWritten = nullptr;
        QVERIFY(cancelled);
        QVERIFY(f.script.messages().empty());
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out))
            names.insert(entry.path().filename().string());
        // The first three names in sorted order are the ones written before the cancel; a fourth
        // file would mean writing went on.
        QCOMPARE(names, (std::set<std::string>{"Artist 100.m3u", "Artist 101.m3u", "Artist 102.m3u"}));
        for (int i = 0; i < kBeforeCancel; ++i) {
            const std::string artist = "Artist " + std::to_string(100 + i);
            // No relative-path setting is written here, so entries start with the music folder
            // path, with album L before album M.
            const std::string folder = f.music() + "/" + artist;
            QCOMPARE(test::readFile(out / (artist + ".m3u")),
                     folder + "/L/01 s.mp3\r\n" + folder + "/M/02 t.mp3\r\n");
        }
    }

    // The output folder is chosen in the program's own folder dialog, not a scripted answer: a
    // folder whose name is not UTF-8 (a lone Latin-1 byte) is listed there, is chosen like any
    // other, and the playlist is written into that very folder.
    void aFolderWhoseNameIsNotUtf8IsChosenInTheFolderDialog()
    {
        Fixture f;
        f.song("A", "L", "01 a");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        const std::filesystem::path target = f.dir.path() / "out\xe9";
        std::filesystem::create_directories(target);
        // The folder dialog opens in the working directory, so the new folder is among its first
        // rows.
        WriteSetting("WorkingDir", f.dir.path().string());
        const QString shown = QString::fromUtf8("out\xef\xbf\xbd"); // the bad byte shows as U+FFFD
        bool listed = false;
        whenModal<QDialog>([&](QDialog* dialog) {
            // Whatever view the dialog lists its folders in, the folder must be among its rows.
            QDeadlineTimer deadline(std::chrono::seconds(20));
            while (!listed && !deadline.hasExpired()) {
                for (auto* view : dialog->findChildren<QAbstractItemView*>()) {
                    const QModelIndexList found =
                        view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, shown, 1,
                                             Qt::MatchExactly | Qt::MatchRecursive | Qt::MatchWrap);
                    if (found.isEmpty()) continue;
                    view->setCurrentIndex(found.front());
                    listed = true;
                    break;
                }
                // qWait keeps events turning so the dialog's model can load more rows.
                if (!listed) QTest::qWait(50);
            }
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            // Rejecting stops the dialog from blocking the test; a missing folder is then reported
            // by the QVERIFY2 below.
            if (!listed || buttons == nullptr) {
                dialog->reject();
                return;
            }
            for (QAbstractButton* button : buttons->buttons()) {
                if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
                    button->click();
                    return;
                }
            }
            dialog->reject();
        });
        TPlaylistMakerDlg& maker = *f.dlg->playlistMakerDlg;
        {
            // Inside this scope the real Qt dialogs are used instead of scripted answers; the
            // scope ends before Create, so its message is still answered by the script.
            QtPromptService qtPrompts;
            ScopedPromptService useQt(qtPrompts);
            maker.Browse_btnClick();
        }
        QVERIFY2(listed, "the folder is not listed in the folder dialog");
        // The text field holds the folder with a trailing slash, and pathFromQt turns it back into
        // the path's own bytes so it can be compared with target.
        QCOMPARE(pathFromQt(maker.output_txt->text()), target.string() + "/");

        maker.all_chk->setChecked(true);
        maker.artist_chk->setChecked(false);
        maker.album_chk->setChecked(false);
        whenModal<TPlaylistOrderDlg>([](TPlaylistOrderDlg* dlg) { dlg->val_btn->click(); });
        f.script.answerMessage(MessageAnswer::Ok);
        maker.create_btnClick();
        QCOMPARE(f.script.messages().back().text, QString("Done !"));
        QVERIFY(std::filesystem::exists(target / "Playlist.m3u"));
    }
};

} // namespace sv

// SV_QTEST_MAIN supplies main for this test class; the .moc include adds the code Qt generates for
// its Q_OBJECT.
SV_QTEST_MAIN(sv::PlaylistMakerDlgTest)
#include "playlist_maker_dlg_qtest.moc"
