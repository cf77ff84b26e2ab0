// The main window with the prompts answered by a script: the start-up log, the popup's
// enabling rules, the tools list's click setting, identification's questions, removing an
// artist, play, the containing folder, statistics, and renaming and merging that rewrite real
// files' tags (read back with mutagen).
#include "app/mainwindow/main_dlg.h"

#include "app/main_window_fixture.h"

#include "app/edit_dlg.h"
#include "app/library/fdb.h"
#include "app/library/library_controller.h"
#include "app/library/library_jobs.h"
#include "app/merge_dlg.h"
#include "app/playlist_order_dlg.h"
#include "app/program_functions.h"
#include "common/klog.h"
#include "components/core/shell.h"
#include "components/visual/scripted_prompt_service.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace sv {

class MainDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void startUpLogOrderAndUid()
    {
        Fixture f({"/no/such/place"});
        WriteSetting("LogMode", "1");
        f.dlg->AppEvtActivate();
        const auto lines = messages(*f.dlg->Log());
        const std::vector<std::string> expectedStarts{
            "Info Starting",   "Info " + ModuleFileName(), "Info Sonovault v",
            "Info Linux : ",   "Info 64Bits : ",        "Info Administrator : ",
            "Info /no/such/place", "Info Language : ", "Verbose UID : ", "Verbose OpenSSL : ",
            "Info Loading DB...", "Info DB file not found"};
        QVERIFY(lines.size() >= expectedStarts.size());
        for (std::size_t i = 0; i < expectedStarts.size(); ++i)
            QVERIFY2(lines[i].rfind(expectedStarts[i], 0) == 0, (lines[i] + " / " + expectedStarts[i]).c_str());
        QVERIFY(f.dlg->windowTitle().startsWith("Sonovault v"));
        QVERIFY(!f.dlg->CmdOnly());
        const std::string uid = ReadSetting("uid");
        QVERIFY(!uid.empty());
        QCOMPARE(lines[8], "Verbose UID : " + uid);
        // Once written, the uid never changes.
        f.dlg->EnsureUid();
        QCOMPARE(ReadSetting("uid"), uid);
        QVERIFY(f.script.messages().empty());
    }

    void quietLogWithoutLogModeAndRegisterInCapitalsIsAPath()
    {
        Fixture f({"REGISTER"});
        f.dlg->AppEvtActivate();
        QVERIFY(!f.dlg->CmdOnly());
        for (const auto& line : messages(*f.dlg->Log()))
            QVERIFY2(line.rfind("Verbose", 0) != 0, line.c_str());
        QCOMPARE(f.dlg->FDB().Count(), 0);
    }

    void uidFormat()
    {
        // Half a day is 1800 "units", day 45000 follows it directly.
        QCOMPARE(MakeUid(0.5, 45000), std::string("180045000"));
        QCOMPARE(MakeUid(0.0, 45000), std::string("045000"));
    }

    void firstArgumentFolderIsAddedAtStartUp()
    {
        Fixture f;
        f.song("A", "L", "01 one");
        Fixture g({f.music()});
        g.dlg->AppEvtActivate();
        QCOMPARE(g.dlg->FDB().Count(), 1);
        QCOMPARE(g.dlg->status_lbl->text(), QString("1 Artists 1 Albums 1 Songs 1 Files"));
    }

    void popupEnablingRules()
    {
        Fixture f;
        f.song("A", "L", "01 one");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        struct Case
        {
            const char* text;
            int level;
            bool album;
            bool song;
            bool artistOrAlbum;
        };
        const Case cases[] = {{"A", kArtistLevel, false, false, true},
                              {"L", kAlbumLevel, true, false, true},
                              {"01 one", kSongLevel, false, true, false}};
        for (const Case& c : cases) {
            f.dlg->SelectNode(f.find(c.text, c.level));
            f.dlg->UpdatePopup();
            QCOMPARE(f.dlg->Identification1->isEnabled(), c.album);
            QCOMPARE(f.dlg->AlbumInfos1->isEnabled(), c.album);
            QCOMPARE(f.dlg->Edittags1->isEnabled(), c.song);
            QCOMPARE(f.dlg->Merge1->isEnabled(), c.artistOrAlbum);
            QCOMPARE(f.dlg->Organize1->isEnabled(), c.artistOrAlbum);
            for (QAction* always : {f.dlg->Play1, f.dlg->Rename1, f.dlg->Remove1, f.dlg->Refresh1,
                                    f.dlg->OpenContainingFolder1})
                QVERIFY(always->isEnabled());
        }
    }

    void toolsListClickSetting()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        int runs = 0;
        f.dlg->SetHook(TMainHook::Jukebox, [&](TMainHookCall&) {
            ++runs;
            return true;
        });
        QListWidgetItem* jukebox = f.dlg->tools_lst->item(toolJukebox);
        QCOMPARE(jukebox->text(), QString("Jukebox"));
        f.dlg->tools_lst->setCurrentItem(jukebox);

        WriteSetting("bOneClickToolList", "1");
        emit f.dlg->tools_lst->itemClicked(jukebox);
        QCOMPARE(runs, 1);
        emit f.dlg->tools_lst->itemDoubleClicked(jukebox);
        QCOMPARE(runs, 1);
        QTest::keyClick(f.dlg->tools_lst, Qt::Key_Return);
        QCOMPARE(runs, 1);

        WriteSetting("bOneClickToolList", "0");
        emit f.dlg->tools_lst->itemClicked(jukebox);
        QCOMPARE(runs, 1);
        emit f.dlg->tools_lst->itemDoubleClicked(jukebox);
        QCOMPARE(runs, 2);
        QTest::keyClick(f.dlg->tools_lst, Qt::Key_Return);
        QCOMPARE(runs, 3);
    }

    void toolsListCaptionsAndIcons()
    {
        Fixture f;
        QCOMPARE(f.dlg->tools_lst->count(), 16);
        const char* captions[] = {"Play",          "Tag Editor",      "Auto-Identification", "Jukebox",
                                  "Search",        "Quality Analysis", "Incomplete Tags",    "USB 2 PC",
                                  "Playlists Maker", "Duplicate Finder", "CD Burner",        "Cleaner",
                                  "Tag Remover",   "Organizer",       "Lister",              "Settings"};
        for (int i = 0; i < 16; ++i) {
            QCOMPARE(f.dlg->tools_lst->item(i)->text(), QString(captions[i]));
            QVERIFY(!f.dlg->tools_lst->item(i)->icon().isNull());
        }
    }

    void identificationAsksOnceMoreAboveThirtyPaths()
    {
        for (int songs : {30, 31}) {
            Fixture f;
            for (int i = 0; i < songs; ++i)
                f.song("A", "L" + std::to_string(i % 3), "s" + std::to_string(i));
            f.dlg->AppEvtActivate();
            f.loadMusic();
            QCOMPARE(f.dlg->FDB().Count(), songs);
            int wizard = 0;
            std::size_t paths = 0;
            f.dlg->SetHook(TMainHook::IdentificationWizard, [&](TMainHookCall& call) {
                ++wizard;
                paths = call.paths.size();
                return true;
            });
            f.dlg->SelectNode(f.find("A", kArtistLevel));
            f.script.answerMessage(MessageAnswer::Yes).answerMessage(MessageAnswer::Yes);
            f.dlg->RunTool(toolIdentification);
            const std::size_t asked = songs > 30 ? 2 : 1;
            QCOMPARE(f.script.messages().size(), asked);
            QCOMPARE(f.script.messages()[0].text,
                     QString("You have not selected an album. All files will be added. Continue ?"));
            if (songs > 30)
                QCOMPARE(f.script.messages()[1].text, QString("All files must belong to the same album. Continue ?"));
            QCOMPARE(wizard, 1);
            QCOMPARE(paths, static_cast<std::size_t>(songs));
        }
    }

    void identificationStopsOnNo()
    {
        Fixture f;
        f.song("A", "L", "s");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        int wizard = 0;
        f.dlg->SetHook(TMainHook::IdentificationWizard, [&](TMainHookCall&) { return ++wizard > 0; });
        f.dlg->SelectNode(f.find("s", kSongLevel));
        f.script.answerMessage(MessageAnswer::No);
        f.dlg->RunTool(toolIdentification);
        QCOMPARE(wizard, 0);
        // An album node runs the album's identification without any question.
        f.dlg->SelectNode(f.find("L", kAlbumLevel));
        f.dlg->RunTool(toolIdentification);
        QCOMPARE(wizard, 1);
        QCOMPARE(f.script.messages().size(), std::size_t{1});
    }

    void removingAnArtistRewritesTheLibraryFile()
    {
        Fixture f;
        const std::string a1 = f.song("A", "L", "01 one");
        const std::string a2 = f.song("A", "M", "02 two");
        const std::string b1 = f.song("B", "N", "01 three");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 3);
        QVERIFY(test::readFile(f.libraryFile()).find(a1) != std::string::npos);
        f.dlg->SelectNode(f.find("A", kArtistLevel));
        f.dlg->Remove1Click();
        QCOMPARE(f.dlg->FDB().Count(), 1);
        QCOMPARE(f.dlg->FDB().GetPath(0), b1);
        QVERIFY(f.find("A", kArtistLevel) == nullptr);
        QCOMPARE(test::readFile(f.libraryFile()), b1 + "\t01 three\tN\tB\r\n");
        // The files themselves stay.
        QVERIFY(fs::exists(a1) && fs::exists(a2));
        QCOMPARE(f.dlg->status_lbl->text(), QString("1 Artists 1 Albums 1 Songs 1 Files"));
        QVERIFY(f.script.messages().empty());
    }

    void deleteKeyRemovesTheSelection()
    {
        Fixture f;
        f.song("A", "L", "01 one");
        f.song("A", "L", "02 two");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        f.dlg->SelectNode(f.find("02 two", kSongLevel));
        QTest::keyClick(f.dlg->tv, Qt::Key_Delete);
        QCOMPARE(f.dlg->FDB().Count(), 1);
        QVERIFY(f.find("01 one", kSongLevel) != nullptr);
    }

    void playOnAnEmptyTreeDoesNothing()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        f.dlg->Log()->HasErrors();
        TKLog::Add(f.dlg->Log(), "an earlier error", llError);
        f.dlg->RunTool(toolPlay);
        QVERIFY(f.script.messages().empty()); // not even the error prompt
        QVERIFY(f.opened.empty());
        QVERIFY(!fs::exists(f.dir / "data" / "temp.m3u"));
    }

    void playWritesTheTemporaryPlaylistInTheChosenOrder()
    {
        Fixture f;
        const std::string b = f.song("B", "N", "01 b");
        const std::string a1 = f.song("A", "L", "01 a");
        const std::string a2 = f.song("A", "L", "02 a");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        int level = -2;
        whenModal<TPlaylistOrderDlg>([&](TPlaylistOrderDlg* dlg) {
            level = dlg->Level;
            QVERIFY(dlg->straight_rdo->isChecked());
            QVERIFY(dlg->artist_rdo->isEnabled());
            dlg->val_btn->click();
        });
        f.dlg->RunTool(toolPlay);
        QCOMPARE(level, kArtistLevel);
        const std::string playlist = (f.dir / "data" / "temp.m3u").string();
        QCOMPARE(test::readFile(playlist), a1 + "\r\n" + a2 + "\r\n" + b + "\r\n");
        QCOMPARE(f.opened, std::vector<std::string>{playlist});

        // A cancelled order writes and opens nothing.
        fs::remove(playlist);
        f.dlg->SelectNode(f.find("A", kArtistLevel));
        whenModal<TPlaylistOrderDlg>([](TPlaylistOrderDlg* dlg) {
            QVERIFY(!dlg->artist_rdo->isEnabled()); // asked for the artist's albums
            dlg->cancel_btn->click();
        });
        f.dlg->Play1Click();
        QVERIFY(!fs::exists(playlist));
        QCOMPARE(f.opened.size(), std::size_t{1});

        // A song plays itself.
        f.dlg->SelectNode(f.find("01 b", kSongLevel));
        f.dlg->Play1Click();
        QCOMPARE(f.opened.back(), b);
    }

    void containingFolderByPathComponents()
    {
        QCOMPARE(CommonFolder({"/m/ab/x.mp3", "/m/abc/y.mp3"}), std::string("/m"));
        QCOMPARE(CommonFolder({"/m/ab/x.mp3", "/m/ab/y.mp3"}), std::string("/m/ab"));
        QCOMPARE(CommonFolder({"/m/ab/c/x.mp3", "/m/ab/y.mp3"}), std::string("/m/ab"));
        QCOMPARE(CommonFolder({"/a/x.mp3", "/b/y.mp3"}), std::string("/"));
        QCOMPARE(CommonFolder({}), std::string());

        Fixture f;
        f.song("A", "Live", "01 x");
        f.song("A", "Live 2", "01 y");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        f.dlg->SelectNode(f.find("A", kArtistLevel));
        f.dlg->OpenContainingFolder1Click();
        QCOMPARE(f.opened, std::vector<std::string>{f.music() + "/A"});
    }

    void statisticsMessage()
    {
        Fixture f;
        f.song("A", "L", "1");
        f.song("A", "L", "2");
        f.song("A", "L", "3");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        f.dlg->SetHook(TMainHook::ComputeStats, [](TMainHookCall& call) {
            call.totalSize = 3 * 1024 * 1024;
            call.totalDuration = 600;
            return true;
        });
        f.script.answerMessage(MessageAnswer::Ok);
        f.dlg->stats_btnClick();
        QCOMPARE(f.script.messages().size(), std::size_t{1});
        const QString text = f.script.messages()[0].text;
        QVERIFY2(text.startsWith("3 Files\n\rSize : "), qPrintable(text));
        QVERIFY(text.contains("\n\rDuration (approx) : "));
        QCOMPARE(f.script.messages()[0].kind, MessageKind::Information);
    }

    void anEmptyEditChangesNothing()
    {
        Fixture f;
        f.song("A", "L", "01 one");
        WriteSetting("LogMode", "1");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        const LibraryNode* album = f.find("L", kAlbumLevel);
        f.dlg->tvEdited(album, "   ");
        f.dlg->tvEdited(album, "");
        QCOMPARE(f.dlg->FDB().Count(), 1);
        QVERIFY(f.find("L", kAlbumLevel) == album);
        for (const auto& line : messages(*f.dlg->Log()))
            QVERIFY2(line.find("Tagging file") == std::string::npos, line.c_str());
        QVERIFY(f.script.messages().empty());
    }

    void renamingAnAlbumRewritesItsSongsTags()
    {
        if (!test::haveTool("lame"))
            QSKIP("lame not installed");
        Fixture f({}, false);
        std::vector<std::string> files;
        for (const char* title : {"One", "Two"}) {
            const fs::path p = f.dir / "music" / (std::string(title) + ".mp3");
            fs::create_directories(p.parent_path());
            QVERIFY(test::makeMp3(p, {}, 0.2));
            files.push_back(p.string());
        }
        files.push_back((f.dir / "music" / "Other.mp3").string());
        QVERIFY(test::makeMp3(files.back(), {}, 0.2));
        const auto tag = test::runPython(
            "import sys\nfrom mutagen.easyid3 import EasyID3\n"
            "for p, album in zip(sys.argv[1::2], sys.argv[2::2]):\n"
            "    t = EasyID3()\n    t['artist'] = 'Band'\n    t['album'] = album\n"
            "    t['title'] = p.rsplit('/', 1)[1][:-4]\n    t.save(p)\n",
            {files[0], "Old Album", files[1], "Old Album", files[2], "Keep"});
        QVERIFY2(tag.ok(), tag.err.c_str());
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 3);
        f.dlg->SelectNode(f.find("Old Album", kAlbumLevel));
        whenModal<TeditDlg>([](TeditDlg* edit) {
            QCOMPARE(edit->text_txt->text(), QString("Old Album"));
            edit->text_txt->setText("New Album");
            edit->val_btn->click();
        });
        f.dlg->Rename1Click();
        for (int i = 0; i < 2; ++i) {
            const auto tags = test::mutagenTags(files[static_cast<std::size_t>(i)], "id3");
            QVERIFY(tags.count("TALB") == 1);
            QCOMPARE(tags.find("TALB")->second, std::string("New Album"));
            QCOMPARE(tags.find("TPE1")->second, std::string("Band"));
        }
        QCOMPARE(test::mutagenTags(files[2], "id3").find("TALB")->second, std::string("Keep"));
        QVERIFY(f.find("Old Album", kAlbumLevel) == nullptr);
        const LibraryNode* renamed = f.find("New Album", kAlbumLevel);
        QVERIFY(renamed != nullptr);
        QCOMPARE(renamed->children.size(), std::size_t{2});
        QCOMPARE(f.dlg->FDB().Count(), 3);
        QVERIFY(test::readFile(f.libraryFile()).find("\tNew Album\tBand") != std::string::npos);
        QVERIFY(f.script.messages().empty());
    }

    void mergingSiblingsGivesThemOneText()
    {
        if (!test::haveTool("lame"))
            QSKIP("lame not installed");
        Fixture f({}, false);
        std::vector<std::string> files;
        for (const char* album : {"Live", "Live!", "live", "Studio"}) {
            const fs::path p = f.dir / "music" / (std::string(album) + ".mp3");
            fs::create_directories(p.parent_path());
            QVERIFY(test::makeMp3(p, {}, 0.2));
            files.push_back(p.string());
        }
        const auto tag = test::runPython(
            "import sys\nfrom mutagen.easyid3 import EasyID3\n"
            "for p in sys.argv[1:]:\n"
            "    t = EasyID3()\n    t['artist'] = 'Band'\n    t['album'] = p.rsplit('/', 1)[1][:-4]\n"
            "    t['title'] = 'T'\n    t.save(p)\n",
            files);
        QVERIFY2(tag.ok(), tag.err.c_str());
        f.dlg->AppEvtActivate();
        f.loadMusic();
        f.dlg->SelectNode(f.find("Live", kAlbumLevel));
        whenModal<TMergeDlg>([](TMergeDlg* merge) {
            QCOMPARE(merge->lst->count(), 4);
            QCOMPARE(merge->text->text(), QString("Live"));
            for (int row = 0; row < merge->lst->count(); ++row) {
                QListWidgetItem* item = merge->lst->item(row);
                QCOMPARE(item->checkState() == Qt::Checked, item->text() == "Live");
                if (item->text() == "Live!" || item->text() == "live")
                    item->setCheckState(Qt::Checked);
            }
            merge->merge_btn->click();
        });
        f.dlg->Merge1Click();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(test::mutagenTags(files[static_cast<std::size_t>(i)], "id3").find("TALB")->second,
                     std::string("Live"));
        QCOMPARE(test::mutagenTags(files[3], "id3").find("TALB")->second, std::string("Studio"));
        const LibraryNode* live = f.find("Live", kAlbumLevel);
        QVERIFY(live != nullptr);
        QCOMPARE(live->children.size(), std::size_t{3});
        QVERIFY(f.find("Studio", kAlbumLevel) != nullptr);
    }

    void f2EditsInPlaceAndEscapeCancels()
    {
        Fixture f;
        f.song("A", "L", "01 one");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        f.dlg->SelectNode(f.find("L", kAlbumLevel));
        QTest::keyClick(f.dlg->tv, Qt::Key_F2);
        auto* editor = f.dlg->tv->viewport()->findChild<QLineEdit*>("tv_editor");
        QVERIFY(editor != nullptr);
        QCOMPARE(editor->text(), QString("L"));
        // While the text is being edited the tree's keys do nothing.
        QTest::keyClick(f.dlg->tv, Qt::Key_Delete);
        QCOMPARE(f.dlg->FDB().Count(), 1);
        editor->setText("Other");
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(f.dlg->tv->viewport()->findChild<QLineEdit*>("tv_editor") == nullptr);
        QVERIFY(f.find("L", kAlbumLevel) != nullptr);
        QVERIFY(f.script.messages().empty());
        // Enter on an unchanged text writes nothing either.
        QTest::keyClick(f.dlg->tv, Qt::Key_F2);
        editor = f.dlg->tv->viewport()->findChild<QLineEdit*>("tv_editor");
        QVERIFY(editor != nullptr);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(f.dlg->tv->viewport()->findChild<QLineEdit*>("tv_editor") == nullptr);
        QVERIFY(f.find("L", kAlbumLevel) != nullptr);
        QVERIFY(f.script.messages().empty());
    }

    void closingSavesTheLibraryAndLogsClosing()
    {
        Fixture f;
        const std::string a = f.song("A", "L", "01 one");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        fs::remove(f.libraryFile());
        const std::string logFile = f.dlg->Log()->FileName();
        f.dlg->close();
        QCOMPARE(test::readFile(f.libraryFile()), a + "\t01 one\tL\tA\r\n");
        const std::string log = test::readFile(logFile);
        QVERIFY2(log.rfind("Info\t", 0) == 0 && log.find("\tClosing\r\n") != std::string::npos, log.c_str());
    }
};

} // namespace sv

QTEST_MAIN(sv::MainDlgTest)
#include "main_dlg_qtest.moc"
