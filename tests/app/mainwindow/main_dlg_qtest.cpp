// The main window with the prompts answered by a script: the start-up log, the popup's
// enabling rules, the tools list's click setting, identification's questions, removing an
// artist, play, the containing folder, statistics, and renaming and merging that rewrite real
// files' tags (read back with mutagen).
#include "app/mainwindow/main_dlg.h"

#include "app/main_window_fixture.h"

#include "app/desktop/http_setup.h"
#include "app/dialogs/edit_dlg.h"
#include "app/dialogs/merge_dlg.h"
#include "app/dialogs/playlist_order_dlg.h"
#include "app/library/fdb.h"
#include "app/library/library_controller.h"
#include "app/library/library_file.h"
#include "app/library/library_jobs.h"
#include "app/library/worker_dlg.h"
#include "app/shared/program_functions.h"
#include "common/klog.h"
#include "common/lang_list.h"
#include "common/store_file.h"
#include "components/core/settings_store.h"
#include "components/core/shell.h"
#include "components/visual/scripted_prompt_service.h"
#include "components/visual/tray_icon.h"
#include "support/canned_folder.h"
#include "support/qtest_main.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace sv {

namespace {

// A read of the songs' tags that, while held, waits in its first file until it is released:
// the load's dialog is then open for sure, and what is done to it comes before any song is in.
std::atomic<bool> g_readsHeld{false};
std::atomic<bool> g_readsReleased{false};

class HeldAudioReader : public SongTagReader
{
public:
    bool Read(const std::string& path, LogSink& log, SongTexts& out) override
    {
        while (g_readsHeld && !g_readsReleased)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return reader_->Read(path, log, out);
    }

private:
    std::unique_ptr<SongTagReader> reader_ = MakeAudioSongTagReader();
};

// The lines of a library file as a set of paths.
std::set<std::string> libraryFilePaths(const std::string& content)
{
    std::set<std::string> paths;
    for (const std::string& line : SplitLibraryLines(content))
        paths.insert(line.substr(0, line.find('\t')));
    return paths;
}

} // namespace

class MainDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void languagePackTemplateAndRememberedLanguage()
    {
        test::TempDir packs;
        {
            // This window lives only in its own scope, so it is gone before the template pack it
            // wrote is opened below.
            Fixture f({"/co"});
            f.dlg->langue().SetBaseFolder(packs.path().string());
            f.dlg->AppEvtActivate();
            const auto lines = messages(*f.dlg->Log());
            // Without a chosen pack the language line appears exactly once, with nothing after the
            // colon.
            QVERIFY(std::count(lines.begin(), lines.end(), "Info Language : ") == 1);
        }
        // The template of the running forms, read back record by record.
        std::map<std::string, std::vector<std::string>> groups;
        {
            // The template is opened read-only under the language signature; the check that it
            // opened keeps the reads below from running on a pack that was never written.
            TStorefile file;
            file.SetSignature(kLanguageSignature);
            file.SetFilename((packs / "SV_ORIGINAL.SPK").string());
            file.SetReadOnly(true);
            file.Open();
            QVERIFY(file.Opened());
            // Entries are read from position 14 to the end; each is a path string, a step with
            // Next, then three texts in a row, so groups[path].at(2) is the third text stored
            // under that path.
            file.GoTo(14);
            while (!file.Eof()) {
                std::string path, text;
                file.ReadString(path, true);
                file.Next();
                for (int i = 0; i < 3; ++i) {
                    file.ReadString(text, true);
                    groups[path].push_back(text);
                }
            }
        }
        // The scan button's first text is its English caption; TS_main's third is the error
        // prompt, stored with its trailing CR LF, and rfind at position 0 checks only that the
        // text begins with it.
        QCOMPARE(groups["MainDlg.scan_btn"].at(0), std::string("Scan"));
        QVERIFY(groups["MainDlg.TS_main"].at(2).rfind("An error has been detected. Open log file ?\r\n", 0) ==
                0);

        // A French pack made from it, chosen earlier: applied at start-up and named in the log.
        {
            // The pack's file name carries the same number that is written below as the remembered
            // language.
            TStorefile pack;
            pack.SetSignature(kLanguageSignature);
            pack.SetFilename((packs / "SV_0000040C.SPK").string());
            pack.Open();
            // The first value puts 4 above the low 16 bits: 4 << 16 | 0x040C is 0x0004040C.
            pack.WriteInt(0, 4 << 16 | 0x040C);
            // The language name is split into two literals because a hex escape takes every hex
            // digit that follows it: written as one, the escape before ais would swallow its a.
            // The four empty strings after the name are written as they stand.
            for (const char* text : {"Fran\xC3\xA7"
                                     "ais",
                                     "", "", "", ""})
                pack.WriteString(1, text);
            pack.WriteInt(512, 0);
            pack.WriteInt(516, 0);
            pack.WriteString(517, "");
            pack.WriteString(518, "");
            pack.WriteString(513, "");
            pack.WriteString(514, "");
            pack.WriteInt(515, 1);
            pack.WriteInt(516, 1);
            // These entries copy the layout read back above, a path and then texts, and fill only
            // the slots the second window is checked on: the first text of the scan button and the
            // third of TS_main.
            pack.WriteString(530, "MainDlg.scan_btn");
            pack.WriteInt(768, 0);
            pack.WriteString(0x21, "Analyser");
            pack.WriteString(0, "");
            pack.WriteString(0, "");
            pack.WriteString(529, "MainDlg.TS_main");
            pack.WriteInt(768, 0);
            pack.WriteString(0, "");
            pack.WriteString(0, "");
            // Split for the same reason as the name: as one literal, the e after the last escape
            // would be read as part of it.
            pack.WriteString(0x23, "Une erreur a \xC3\xA9t\xC3\xA9 d\xC3\xA9tect\xC3\xA9"
                                   "e. Ouvrir le journal ?\r\n");
        }
        Fixture f;
        // The remembered language must be in the settings before AppEvtActivate, which applies it
        // at start-up; the value matches the pack's file name SV_0000040C.SPK.
        SettingsStore::CurrentUser().WriteInteger("Software\\Pellmoor\\Sonovault", "langue", 0x040C);
        // The base folder is set before activation too, since the pack is applied while the window
        // starts.
        f.dlg->langue().SetBaseFolder(packs.path().string());
        f.dlg->AppEvtActivate();
        QCOMPARE(f.dlg->scan_btn->text(), QString("Analyser"));
        // Text looks the prompt up without its CR LF and returns the French text without it
        // either, though both were stored with it.
        QCOMPARE(f.dlg->Text("An error has been detected. Open log file ?"),
                 std::string("Une erreur a \xC3\xA9t\xC3\xA9 d\xC3\xA9tect\xC3\xA9"
                             "e. Ouvrir le journal ?"));
        const auto lines = messages(*f.dlg->Log());
        // The start-up log names the pack by the language name stored in it.
        QVERIFY(std::find(lines.begin(), lines.end(),
                          "Info Language : Fran\xC3\xA7"
                          "ais") != lines.end());
    }

    // Checks the first twelve start-up log lines by prefix and in order, and that the uid setting
    // is written, logged and kept.
    void startUpLogOrderAndUid()
    {
        // A folder argument that does not exist is still logged, as the seventh line, and raises
        // no prompt.
        Fixture f({"/no/such/place"});
        // LogMode at 1 lets the Verbose lines, UID and OpenSSL, into the log; without it they are
        // left out, as the next case shows.
        WriteSetting("LogMode", "1");
        f.dlg->AppEvtActivate();
        const auto lines = messages(*f.dlg->Log());
        const std::vector<std::string> expectedStarts{
            "Info Starting",  "Info " + ModuleFileName(), "Info Sonovault v",    "Info Linux : ",
            "Info 64Bits : ", "Info Administrator : ",    "Info /no/such/place", "Info Language : ",
            "Verbose UID : ", "Verbose OpenSSL : ",       "Info Loading DB...",  "Info DB file not found"};
        // Only prefixes are compared, since the rest of each line holds the program path, the
        // version and values of the machine.
        QVERIFY(lines.size() >= expectedStarts.size());
        for (std::size_t i = 0; i < expectedStarts.size(); ++i)
            QVERIFY2(lines[i].rfind(expectedStarts[i], 0) == 0,
                     (lines[i] + " / " + expectedStarts[i]).c_str());
        QVERIFY(f.dlg->windowTitle().startsWith("Sonovault v"));
        QVERIFY(!f.dlg->CmdOnly());
        const std::string uid = ReadSetting("uid");
        QVERIFY(!uid.empty());
        // Index 8 is the ninth expected prefix, Verbose UID, so the logged uid must be exactly the
        // stored one.
        QCOMPARE(lines[8], "Verbose UID : " + uid);
        // Once written, the uid never changes.
        f.dlg->EnsureUid();
        QCOMPARE(ReadSetting("uid"), uid);
        // Neither the missing folder nor the missing DB file raises a prompt.
        QVERIFY(f.script.messages().empty());
    }

    // Without LogMode no line may begin with Verbose, and REGISTER in capitals is taken as a
    // folder argument: the window is not command-only and loads nothing, so the library stays at
    // 0.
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
        // With 0.0 the first part is just 0, so the uid is 0 followed directly by 45000; with no
        // separator, the uid's length varies with its first part.
        QCOMPARE(MakeUid(0.0, 45000), std::string("045000"));
    }

    // Fixture f only makes a song in its music folder; the second window gets that folder as its
    // first argument and loads it during AppEvtActivate, with no loadMusic call.
    void firstArgumentFolderIsAddedAtStartUp()
    {
        Fixture f;
        f.song("A", "L", "01 one");
        Fixture g({f.music()});
        g.dlg->AppEvtActivate();
        QCOMPARE(g.dlg->FDB().Count(), 1);
        QCOMPARE(g.dlg->status_lbl->text(), QString("1 Artists 1 Albums 1 Songs 1 Files"));
    }

    // Selects an artist, an album and a song in turn and checks which popup items UpdatePopup
    // enables for each.
    void popupEnablingRules()
    {
        Fixture f;
        f.song("A", "L", "01 one");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        // Each row names a node by text and level and gives the expected state of three groups:
        // the album-only items, the song-only item, and the items shared by artists and albums.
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
            // The states are read after UpdatePopup has run for the new selection.
            f.dlg->UpdatePopup();
            QCOMPARE(f.dlg->Identification1->isEnabled(), c.album);
            QCOMPARE(f.dlg->AlbumInfos1->isEnabled(), c.album);
            QCOMPARE(f.dlg->Edittags1->isEnabled(), c.song);
            QCOMPARE(f.dlg->Merge1->isEnabled(), c.artistOrAlbum);
            QCOMPARE(f.dlg->Organize1->isEnabled(), c.artistOrAlbum);
            // These five items are enabled at each of the three levels.
            for (QAction* always : {f.dlg->Play1, f.dlg->Rename1, f.dlg->Remove1, f.dlg->Refresh1,
                                    f.dlg->OpenContainingFolder1})
                QVERIFY(always->isEnabled());
        }
    }

    // bOneClickToolList is rewritten between clicks and changes how the next one acts, so the list
    // reads it each time an item is used. With 1 only a single click runs the Jukebox hook; with 0
    // a double click and the Return key each run it and a single click does not. The counts trace
    // 1, 1, 1, then 1, 2, 3.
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
        // Making it the current item gives the Return key a row to act on.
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

    // Sixteen rows in this order, each with a non-null icon; these are the start-up captions,
    // which differ from those set after a language switch later in this class, such as
    // Auto-Identification against Identification.
    void toolsListCaptionsAndIcons()
    {
        Fixture f;
        QCOMPARE(f.dlg->tools_lst->count(), 16);
        const char* captions[] = {"Play",
                                  "Tag Editor",
                                  "Auto-Identification",
                                  "Jukebox",
                                  "Search",
                                  "Quality Analysis",
                                  "Incomplete Tags",
                                  "USB 2 PC",
                                  "Playlists Maker",
                                  "Duplicate Finder",
                                  "CD Burner",
                                  "Cleaner",
                                  "Tag Remover",
                                  "Organizer",
                                  "Lister",
                                  "Settings"};
        for (int i = 0; i < 16; ++i) {
            QCOMPARE(f.dlg->tools_lst->item(i)->text(), QString(captions[i]));
            QVERIFY(!f.dlg->tools_lst->item(i)->icon().isNull());
        }
    }

    // Runs once with 30 songs and once with 31, spread over albums L0, L1 and L2 by i % 3, so the
    // selected artist holds several albums.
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
            // Two Yes answers are queued and each prompt takes the next one, so with 30 songs one
            // answer is left unused.
            f.script.answerMessage(MessageAnswer::Yes).answerMessage(MessageAnswer::Yes);
            f.dlg->RunTool(toolIdentification);
            // An artist node always raises the first question; only above 30 paths is the second
            // asked, so 30 songs give 1 prompt and 31 give 2.
            const std::size_t asked = songs > 30 ? 2 : 1;
            QCOMPARE(f.script.messages().size(), asked);
            QCOMPARE(f.script.messages()[0].text,
                     QString("You have not selected an album. All files will be added. Continue ?"));
            if (songs > 30)
                QCOMPARE(f.script.messages()[1].text,
                         QString("All files must belong to the same album. Continue ?"));
            QCOMPARE(wizard, 1);
            // After the questions the wizard runs once and receives every song of the artist.
            QCOMPARE(paths, static_cast<std::size_t>(songs));
        }
    }

    // A No to the question on a song node keeps the wizard from running; an album node then runs
    // it with no question.
    void identificationStopsOnNo()
    {
        Fixture f;
        f.song("A", "L", "s");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        int wizard = 0;
        // ++wizard > 0 is always true, so this hook counts its runs and reports success.
        f.dlg->SetHook(TMainHook::IdentificationWizard, [&](TMainHookCall&) { return ++wizard > 0; });
        f.dlg->SelectNode(f.find("s", kSongLevel));
        f.script.answerMessage(MessageAnswer::No);
        f.dlg->RunTool(toolIdentification);
        QCOMPARE(wizard, 0);
        // An album node runs the album's identification without any question.
        f.dlg->SelectNode(f.find("L", kAlbumLevel));
        f.dlg->RunTool(toolIdentification);
        QCOMPARE(wizard, 1);
        // The only prompt is the No answered for the song; the album raised none.
        QCOMPARE(f.script.messages().size(), std::size_t{1});
    }

    // Removing an artist drops its songs from the library, the tree and the library file, while
    // the files themselves stay on disk.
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
        // The rewritten file holds one line per song: path, title, album and artist, tab-separated
        // and ending in CR LF.
        QCOMPARE(test::readFile(f.libraryFile()), b1 + "\t01 three\tN\tB\r\n");
        // The files themselves stay.
        QVERIFY(fs::exists(a1) && fs::exists(a2));
        // The status line counts only what is left after the removal.
        QCOMPARE(f.dlg->status_lbl->text(), QString("1 Artists 1 Albums 1 Songs 1 Files"));
        QVERIFY(f.script.messages().empty());
    }

    // The tree's Remove (the Delete key, the popup's Remove) on a library whose save takes more
    // than one slice: the songs leave the library and the tree and the library file is saved
    // with the event loop turning meanwhile (a timer set just before the command fires before
    // it ends), and every song left keeps its node on its own path.
    void theTreesRemoveLetsTheWindowAnswer_data()
    {
        // Two rows: the artist Gone removed with the Delete key, and its album Away removed with
        // the popup's Remove; either row takes the same two songs.
        QTest::addColumn<QString>("node");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("deleteKey");
        QTest::newRow("an artist, Delete key") << "Gone" << kArtistLevel << true;
        QTest::newRow("an album, popup's Remove") << "Away" << kAlbumLevel << false;
    }
    // Node, level and key come from the row; the kept songs are kSaveSliceSongs + 1, one more than
    // a slice, so saving what is left cannot end in a single slice.
    void theTreesRemoveLetsTheWindowAnswer()
    {
        QFETCH(QString, node);
        QFETCH(int, level);
        QFETCH(bool, deleteKey);
        Fixture f;
        std::set<std::string> kept;
        f.song("Gone", "Away", "01 one");
        f.song("Gone", "Away", "02 two");
        for (std::size_t i = 0; i <= kSaveSliceSongs; ++i)
            kept.insert(f.song("Kept", "Here", "s" + std::to_string(i)));
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), static_cast<int>(kept.size()) + 2);
        f.dlg->SelectNode(f.find(node.toStdString(), level));
        bool turned = false;
        // The single-shot timer is queued before the command and can only fire if the command
        // turns the event loop, so turned shows that it did.
        QTimer::singleShot(0, f.dlg.get(), [&] { turned = true; });
        if (deleteKey)
            QTest::keyClick(f.dlg->tv, Qt::Key_Delete);
        else
            f.dlg->Remove1Click();
        QVERIFY(turned);
        // Only the kept songs remain, with no node left for the removed artist or album.
        QCOMPARE(f.dlg->FDB().Count(), static_cast<int>(kept.size()));
        QVERIFY(f.find("Gone", kArtistLevel) == nullptr);
        QVERIFY(f.find("Away", kAlbumLevel) == nullptr);
        QCOMPARE(libraryFilePaths(test::readFile(f.libraryFile())), kept);
        std::set<std::string> inTree;
        // Each song node's data is its index in the library; its text must equal its file's stem,
        // so a node left pointing at another song after the removal would fail here.
        f.dlg->Tree().ForEach([&](const LibraryNode& n) {
            if (n.level != kSongLevel) return;
            const std::string& path = f.dlg->FDB().GetPath(n.data);
            QCOMPARE(fs::path(path).stem().string(), n.text);
            inTree.insert(path);
        });
        // The paths reached through the tree are exactly the kept ones.
        QCOMPARE(inTree, kept);
        QCOMPARE(f.dlg->status_lbl->text(),
                 QString("1 Artists 1 Albums %1 Songs %1 Files").arg(static_cast<int>(kept.size())));
        QVERIFY(f.script.messages().empty());
    }

    // A file dropped on the window whose name is not UTF-8 (a Latin-1 byte, percent-encoded
    // in the drop as file managers send it) reaches the library under its own bytes. The same
    // path on another machine is refused, and the program's log says so.
    void aDroppedNameThatIsNotUtf8ReachesTheLibrary()
    {
        Fixture f;
        // The song's name carries the byte 0xE9 on its own, which is not valid UTF-8.
        const std::string path = f.song("A", "L", "bad\xE9name");
        f.dlg->AppEvtActivate();
        QMimeData data;
        // toPercentEncoding leaves the slash as it is and encodes bytes outside the unreserved
        // set, so 0xE9 becomes %E9.
        const QByteArray encoded = QByteArray::fromStdString(path).toPercentEncoding("/");
        // Two URIs in one drop, each ending in CR LF as text/uri-list lines are written: the local
        // path, and the same path under the host server.
        data.setData("text/uri-list", "file://" + encoded + "\r\nfile://server" + encoded + "\r\n");
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.dlg.get(), &enter);
        // The enter event must be accepted for the window to take the drop at all.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.dlg.get(), &drop);
        // Only the local URI is added, under the raw bytes of its name rather than a decoded text.
        QCOMPARE(f.dlg->FDB().Count(), 1);
        QCOMPARE(f.dlg->FDB().GetPath(0), path);
        // The library file begins with that path followed by a tab.
        QVERIFY(test::readFile(f.libraryFile()).rfind(path + "\t", 0) == 0);
        const auto lines = messages(*f.dlg->Log());
        // The remote URI is logged as an error, quoted in the encoded form it arrived in.
        QVERIFY(std::find(lines.begin(), lines.end(),
                          "Error Not added, the file is on another machine : file://server" +
                              encoded.toStdString()) != lines.end());
    }

    // The Delete key on the tree removes only the selected song.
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

    // Every command that hands the whole library to a tool copies its paths a slice at a time,
    // the event loop turning between the slices with the library busy (a hand-over or a close
    // waits): a large library's copy is fresh memory that would hold the window in one go.
    void aToolsCopyOfThePathsLetsTheWindowAnswer()
    {
        Fixture f;
        // One song more than a copy slice, so handing the library over takes at least two slices.
        const int songs = static_cast<int>(kCopySlicePaths) + 1;
        for (int i = 0; i < songs; ++i)
            f.song("A", "L", "s" + std::to_string(i));
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), songs);
        const std::vector<std::string> library = f.dlg->FDB().Files();
        // Commands that are not rows of the tools list get negative values, which cannot clash
        // with a row.
        enum Command
        {
            kFilesButton = -1,
            kStatsButton = -2,
            kEditTags = -3
        };
        struct Case
        {
            const char* name;
            int command; // a tool's row, or one of the Command values
            TMainHook hook;
        };
        const Case cases[] = {
            {"tag editor", toolTagEditor, TMainHook::TagEditor},
            {"identification", toolIdentification, TMainHook::IdentificationWizard},
            {"search", toolSearch, TMainHook::Search},
            {"quality analysis", toolQualityAnalysis, TMainHook::QualityAnalysis},
            {"incomplete tags", toolIncompleteTags, TMainHook::IncompleteTags},
            {"playlist maker", toolPlaylistMaker, TMainHook::PlaylistMaker},
            {"duplicate finder", toolDuplicateFinder, TMainHook::DuplicateFinder},
            {"cd burner", toolCdBurner, TMainHook::CdBurner},
            {"cleaner", toolCleaner, TMainHook::Cleaner},
            {"tag remover", toolTagRemover, TMainHook::TagRemover},
            {"organizer", toolOrganizer, TMainHook::Organizer},
            {"files button", kFilesButton, TMainHook::LibraryFiles},
            {"statistics button", kStatsButton, TMainHook::ComputeStats},
            {"edit tags", kEditTags, TMainHook::TagEditor},
        };
        // For each case the hook notes whether the timer had fired by the time the paths arrived
        // and keeps a copy of them; the timer, queued before the command, notes whether the
        // library was busy when the event loop turned.
        for (const Case& c : cases) {
            bool turned = false;
            bool busyAtTurn = false;
            bool turnedBeforeHook = false;
            std::vector<std::string> handed;
            f.dlg->SetHook(c.hook, [&](TMainHookCall& call) {
                turnedBeforeHook = turned;
                handed = call.paths;
                return false; // no statistics message to answer
            });
            QTimer::singleShot(0, f.dlg.get(), [&] {
                turned = true;
                busyAtTurn = f.dlg->Library()->Busy();
            });
            // Run with nothing selected, identification asks its question once, and Yes lets it
            // reach the wizard.
            if (c.command == toolIdentification)
                f.script.answerMessage(MessageAnswer::Yes); // "All files must belong to the same album..."
            // Edit tags acts on a selected song, s0; every other command runs with no selection
            // and takes the whole library.
            f.dlg->SelectNode(c.command == kEditTags ? f.find("s0", kSongLevel) : nullptr);
            switch (c.command) {
            case kFilesButton:
                f.dlg->files_btnClick();
                break;
            case kStatsButton:
                f.dlg->stats_btnClick();
                break;
            case kEditTags:
                f.dlg->Edittags1Click();
                break;
            default:
                f.dlg->RunTool(c.command);
                break;
            }
            // The loop must have turned during the copy and before the hook, the library must have
            // been busy then, the hook must get every path in library order, and the library must
            // no longer be busy once the command returns.
            QVERIFY2(turnedBeforeHook, c.name);
            QVERIFY2(busyAtTurn, c.name);
            QVERIFY2(handed == library, c.name);
            QVERIFY2(!f.dlg->Library()->Busy(), c.name);
            // Clearing the hook and processing events leaves no hook and no queued timer from this
            // case to the next.
            f.dlg->SetHook(c.hook, {});
            QCoreApplication::processEvents();
        }
    }

    // Play waits for its opener to start (xdg-open is given a moment to fail) while the window
    // answers; a hand-over that comes meanwhile waits until Play has ended, then joins the
    // library. The tools list's Play has written its playlist when its opener starts.
    void playLetsTheWindowAnswerWhileItsOpenerStarts()
    {
        Fixture f;
        const std::string a = f.song("A", "L", "01 a");
        const std::string b = f.song("B", "M", "01 b");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        // The tools list's Play writes its playlist as temp.m3u under the fixture's data folder.
        const std::string playlist = (f.dir / "data" / "temp.m3u").string();
        struct Case
        {
            const char* name;
            bool wholeLibrary; // the tools list's Play, else a song's
            std::string target;
            std::string written; // the playlist when the opener starts
        };
        // The tools list's Play opens the playlist, which must already list both songs when the
        // opener starts; a song's Play opens that song's file and writes no playlist.
        const Case cases[] = {
            {"tools list", true, playlist, a + "\r\n" + b + "\r\n"},
            {"song", false, b, {}},
        };
        int handedOver = 0;
        for (const Case& c : cases) {
            // Each case hands over a new file in a folder of its own, so the second hand-over also
            // adds one song.
            const fs::path handed =
                f.dir / ("handed" + std::to_string(handedOver++)) / "C" / "N" / "01 c.mp3";
            fs::create_directories(handed.parent_path());
            test::writeFile(handed, "");
            const int songs = f.dlg->FDB().Count();
            // Set by the queued call and polled by the opener's wait loop below.
            std::atomic<bool> answered{false};
            int countWhileOpening = -1;
            std::string writtenAtOpen;
            // The opener reads the playlist at once, then posts the hand-over as a queued call,
            // which runs only when the window's event loop turns, and waits up to five seconds for
            // it; if Play held the loop still while its opener starts, answered would stay false.
            f.dlg->ShellOpen = [&](const std::string& target) {
                if (c.wholeLibrary) writtenAtOpen = test::readFile(target);
                QMetaObject::invokeMethod(
                    f.dlg.get(),
                    [&] {
                        // The new file's grandparent folder is handed over and the load timer is
                        // run by hand; while Play has not ended, the count must stay where it was.
                        f.dlg->Library()->CmdLineReceived({handed.parent_path().parent_path().string()});
                        f.dlg->Library()->LoadTimerTimer();
                        countWhileOpening = f.dlg->FDB().Count();
                        answered = true;
                    },
                    Qt::QueuedConnection);
                // An opener that takes its time to start, as xdg-open may.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (!answered && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // The target is recorded in f.opened, which the checks below read.
                f.opened.push_back(target);
            };
            if (c.wholeLibrary) {
                // The order dialog is accepted as it opens.
                whenModal<TPlaylistOrderDlg>([](TPlaylistOrderDlg* dlg) { dlg->val_btn->click(); });
                f.dlg->RunTool(toolPlay);
            } else {
                f.dlg->SelectNode(f.find("01 b", kSongLevel));
                f.dlg->Play1Click();
            }
            QVERIFY2(answered, c.name);
            QCOMPARE(countWhileOpening, songs);
            QCOMPARE(f.opened.back(), c.target);
            if (c.wholeLibrary) QCOMPARE(writtenAtOpen, c.written);
            // Once Play has ended, the handed song joins the library; the wait allows up to 60
            // seconds.
            QTRY_COMPARE_WITH_TIMEOUT(f.dlg->FDB().Count(), songs + 1, 60000);
            // Cleared because the lambda refers to this iteration's locals, which end with it.
            f.dlg->ShellOpen = {};
        }
    }

    // With an empty tree Play asks nothing, writes no playlist and opens nothing, even with an
    // error already in the log.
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
        // The dialog opens with straight_rdo checked and Level at the artist level for the whole
        // library; the playlist then lists a1, a2 and b in that order, each line ending in CR LF,
        // though b was made first.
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
        // With an artist selected, artist_rdo is disabled, and Cancel writes no playlist and adds
        // no opened target.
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
        // A song node skips the order dialog and opens the song's own path.
        f.dlg->Play1Click();
        QCOMPARE(f.opened.back(), b);
    }

    // CommonFolder compares whole path components: /m/ab and /m/abc share only /m, though as text
    // they share /m/ab. Files in one folder give that folder, a deeper file and a shallower one
    // give the shallower folder, unrelated roots give /, and no paths give an empty string.
    void containingFolderByPathComponents()
    {
        QCOMPARE(CommonFolder({"/m/ab/x.mp3", "/m/abc/y.mp3"}), std::string("/m"));
        QCOMPARE(CommonFolder({"/m/ab/x.mp3", "/m/ab/y.mp3"}), std::string("/m/ab"));
        QCOMPARE(CommonFolder({"/m/ab/c/x.mp3", "/m/ab/y.mp3"}), std::string("/m/ab"));
        QCOMPARE(CommonFolder({"/a/x.mp3", "/b/y.mp3"}), std::string("/"));
        QCOMPARE(CommonFolder({}), std::string());

        Fixture f;
        // Album names Live and Live 2 share a text prefix; the folder opened for the artist is A
        // under the music folder.
        f.song("A", "Live", "01 x");
        f.song("A", "Live 2", "01 y");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        f.dlg->SelectNode(f.find("A", kArtistLevel));
        f.dlg->OpenContainingFolder1Click();
        QCOMPARE(f.opened, std::vector<std::string>{f.music() + "/A"});
    }

    // The hook supplies 3 * 1024 * 1024 bytes and a duration of 600; the one message begins with
    // the file count and the size, 3 Mb, each further part on a line begun by \n\r, and is of kind
    // Information.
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
        // The Ok answer is queued for that one message.
        f.script.answerMessage(MessageAnswer::Ok);
        f.dlg->stats_btnClick();
        QCOMPARE(f.script.messages().size(), std::size_t{1});
        const QString text = f.script.messages()[0].text;
        QVERIFY2(text.startsWith("3 Files\n\rSize : 3 Mb."), qPrintable(text));
        QVERIFY(text.contains("\n\rDuration (approx) : "));
        QCOMPARE(f.script.messages()[0].kind, MessageKind::Information);
    }

    // Blank and empty names given to an album are ignored: the library and the node stay as they
    // were, and no Tagging file line is logged.
    void anEmptyEditChangesNothing()
    {
        Fixture f;
        f.song("A", "L", "01 one");
        // LogMode at 1 makes the log verbose, so a tagging line would show had any file been
        // written.
        WriteSetting("LogMode", "1");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        const LibraryNode* album = f.find("L", kAlbumLevel);
        f.dlg->tvEdited(album, "   ");
        f.dlg->tvEdited(album, "");
        QCOMPARE(f.dlg->FDB().Count(), 1);
        // The very same node object remains, not a rebuilt one with the same text.
        QVERIFY(f.find("L", kAlbumLevel) == album);
        for (const auto& line : messages(*f.dlg->Log()))
            QVERIFY2(line.find("Tagging file") == std::string::npos, line.c_str());
        QVERIFY(f.script.messages().empty());
    }

    // Needs lame to make real MP3 files; the album's two songs get the new name in their tags, and
    // the third song, in another album, keeps its own.
    void renamingAnAlbumRewritesItsSongsTags()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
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
        // The script takes its arguments in pairs, path then album, and the title from the file
        // name less its four-character .mp3 ending: One.mp3 gives One.
        const auto tag =
            test::runPython("import sys\nfrom mutagen.easyid3 import EasyID3\n"
                            "for p, album in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                            "    t = EasyID3()\n    t['artist'] = 'Band'\n    t['album'] = album\n"
                            "    t['title'] = p.rsplit('/', 1)[1][:-4]\n    t.save(p)\n",
                            {files[0], "Old Album", files[1], "Old Album", files[2], "Keep"});
        QVERIFY2(tag.ok(), tag.err.c_str());
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 3);
        f.dlg->SelectNode(f.find("Old Album", kAlbumLevel));
        // The edit dialog opens holding the current name; setting New Album and accepting it
        // starts the rewrite.
        whenModal<TeditDlg>([](TeditDlg* edit) {
            QCOMPARE(edit->text_txt->text(), QString("Old Album"));
            edit->text_txt->setText("New Album");
            edit->val_btn->click();
        });
        f.dlg->Rename1Click();
        for (int i = 0; i < 2; ++i) {
            // Read back with mutagen, TALB holds the new album and TPE1 the unchanged artist.
            const auto tags = test::mutagenTags(files[static_cast<std::size_t>(i)], "id3");
            QVERIFY(tags.count("TALB") == 1);
            QCOMPARE(tags.find("TALB")->second, std::string("New Album"));
            QCOMPARE(tags.find("TPE1")->second, std::string("Band"));
        }
        QCOMPARE(test::mutagenTags(files[2], "id3").find("TALB")->second, std::string("Keep"));
        QVERIFY(f.find("Old Album", kAlbumLevel) == nullptr);
        const LibraryNode* renamed = f.find("New Album", kAlbumLevel);
        QVERIFY(renamed != nullptr);
        // The renamed album node keeps both songs, and the library file has album then artist in
        // its columns.
        QCOMPARE(renamed->children.size(), std::size_t{2});
        QCOMPARE(f.dlg->FDB().Count(), 3);
        QVERIFY(test::readFile(f.libraryFile()).find("\tNew Album\tBand") != std::string::npos);
        QVERIFY(f.script.messages().empty());
    }

    // Four albums of one artist, each named after its file: three variants of Live, and Studio.
    // Checking Live! and live and merging rewrites those three to Live, and Studio stays as it
    // was.
    void mergingSiblingsGivesThemOneText()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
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
                // The dialog lists all four albums, shows the selected name as the text, and a row
                // starts checked exactly when it is the selected album.
                QCOMPARE(item->checkState() == Qt::Checked, item->text() == "Live");
                if (item->text() == "Live!" || item->text() == "live") item->setCheckState(Qt::Checked);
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

    // Rename, Merge and Refresh read their songs again after them. A load that does not end
    // (Cancel in its dialog, or a close of the program during it) leaves every song in the
    // library and in its file, under its old or its new tags; the notes of the tags written
    // stay for the next start, which reads those songs again.
    void readingSongsAgainThatDoesNotEndKeepsThem_data()
    {
        // Each command runs twice: once with the load's dialog cancelled, once with the program
        // closed while that dialog is open.
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("close");
        for (const char* command : {"Rename", "Merge", "Refresh"}) {
            QTest::newRow((std::string(command) + " cancelled").c_str()) << QString(command) << false;
            QTest::newRow((std::string(command) + " closed").c_str()) << QString(command) << true;
        }
    }
    void readingSongsAgainThatDoesNotEndKeepsThem()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        QFETCH(QString, command);
        QFETCH(bool, close);
        // The flags are shared by every row, so each row starts with reads neither held nor
        // released.
        g_readsHeld = false;
        g_readsReleased = false;
        // The third argument builds the tag reader, here the holding one, for the songs this
        // fixture's library reads.
        Fixture f({}, false, [] { return std::make_unique<HeldAudioReader>(); });
        std::vector<std::string> files;
        for (const char* name : {"Band/1", "Band/2", "Band/3", "Other/4"}) {
            const fs::path p = f.dir / "music" / (std::string(name) + ".mp3");
            fs::create_directories(p.parent_path());
            QVERIFY(test::makeMp3(p, {}, 0.2));
            files.push_back(p.string());
        }
        // The artist is the parent folder's name and the title is T plus the character before
        // .mp3: Band/1.mp3 gives artist Band and title T1.
        const auto tag =
            test::runPython("import sys\nfrom mutagen.easyid3 import EasyID3\n"
                            "for p in sys.argv[1:]:\n"
                            "    t = EasyID3()\n    t['artist'] = p.split('/')[-2]\n"
                            "    t['album'] = 'Old'\n    t['title'] = 'T' + p[-5]\n    t.save(p)\n",
                            files);
        QVERIFY2(tag.ok(), tag.err.c_str());
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 4);
        const std::set<std::string> every(files.begin(), files.end());
        // Before any command, the library file lists all four paths.
        QCOMPARE(libraryFilePaths(test::readFile(f.libraryFile())), every);

        // The gate closes only now, so the first load ran without waiting.
        g_readsHeld = true;
        bool closedAtOnce = true;
        // A parentless timer polls the active modal widget every 10 ms; it passes over the edit
        // and merge dialogs and acts only on the worker dialog named TLoadLibDlg, then stops and
        // schedules its own deletion. It closes the window or presses Cancel, and only after that
        // releases the held reads, so the action comes before any song is read.
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [&, timer] {
            auto* load = qobject_cast<TWorkerDlg*>(QApplication::activeModalWidget());
            if (load == nullptr || load->objectName() != "TLoadLibDlg") return;
            timer->stop();
            timer->deleteLater();
            if (close)
                closedAtOnce = f.dlg->close();
            else
                load->cancel_btn->click();
            g_readsReleased = true;
        });
        timer->start();
        // Rename and Refresh act on the artist Band and Merge on the album Old, giving it a new
        // name.
        if (command == "Rename") {
            f.dlg->SelectNode(f.find("Band", kArtistLevel));
            whenModal<TeditDlg>([](TeditDlg* edit) {
                edit->text_txt->setText("New Band");
                edit->val_btn->click();
            });
            f.dlg->Rename1Click();
        } else if (command == "Merge") {
            f.dlg->SelectNode(f.find("Old", kAlbumLevel));
            whenModal<TMergeDlg>([](TMergeDlg* merge) {
                merge->text->setText("New Album");
                merge->merge_btn->click();
            });
            f.dlg->Merge1Click();
        } else {
            f.dlg->SelectNode(f.find("Band", kArtistLevel));
            f.dlg->Refresh1Click();
        }
        QVERIFY(g_readsReleased); // the load's dialog was met
        g_readsHeld = false;
        if (close) {
            // The close does not end while the load runs: it returns false at first and completes
            // later, once the window's log is gone.
            QVERIFY(!closedAtOnce);
            QTRY_VERIFY(f.dlg->Log() == nullptr);
        } else {
            // A cancel leaves all four songs in the tree and in the library.
            QCOMPARE(f.dlg->Tree().CountAtLevel(kSongLevel), 4);
            QCOMPARE(f.dlg->FDB().Count(), 4);
        }
        // Every song is in the library file at its path.
        QCOMPARE(libraryFilePaths(test::readFile(f.libraryFile())), every);
        // The tags written were noted, and the notes stay for the next start; a Refresh's
        // songs, which the load was to read again and did not, are noted for it too.
        const std::string notes = test::readFile(f.libraryFile() + ".changes");
        for (std::size_t i = 0; i < files.size(); ++i) {
            const bool noted = i < 3;
            QCOMPARE(notes.find("T\t" + files[i] + "\r\n") != std::string::npos, noted);
        }
    }

    void f2EditsInPlaceAndEscapeCancels()
    {
        Fixture f;
        f.song("A", "L", "01 one");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        f.dlg->SelectNode(f.find("L", kAlbumLevel));
        // F2 opens an editor named tv_editor on the tree's viewport, holding the node's text.
        QTest::keyClick(f.dlg->tv, Qt::Key_F2);
        auto* editor = f.dlg->tv->viewport()->findChild<QLineEdit*>("tv_editor");
        QVERIFY(editor != nullptr);
        QCOMPARE(editor->text(), QString("L"));
        // While the text is being edited the tree's keys do nothing.
        QTest::keyClick(f.dlg->tv, Qt::Key_Delete);
        // The Delete key pressed while editing removed nothing.
        QCOMPARE(f.dlg->FDB().Count(), 1);
        editor->setText("Other");
        // Escape drops the edit; QTRY polls until the editor is gone, and the album keeps its
        // name.
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(f.dlg->tv->viewport()->findChild<QLineEdit*>("tv_editor") == nullptr);
        QVERIFY(f.find("L", kAlbumLevel) != nullptr);
        QVERIFY(f.script.messages().empty());
        // Enter on an unchanged text writes nothing either.
        QTest::keyClick(f.dlg->tv, Qt::Key_F2);
        editor = f.dlg->tv->viewport()->findChild<QLineEdit*>("tv_editor");
        QVERIFY(editor != nullptr);
        // Return with the text unchanged closes the editor with no prompt and no change.
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(f.dlg->tv->viewport()->findChild<QLineEdit*>("tv_editor") == nullptr);
        QVERIFY(f.find("L", kAlbumLevel) != nullptr);
        QVERIFY(f.script.messages().empty());
    }

    void traySettingLanguageSwitchAndUpdateCheck()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        // MinimizeToTray is read by ApplyTraySetting: 1 makes the tray icon active, 0 makes it
        // inactive.
        WriteSetting("MinimizeToTray", "1");
        f.dlg->ApplyTraySetting();
        QVERIFY(f.dlg->tray->Active());
        WriteSetting("MinimizeToTray", "0");
        f.dlg->ApplyTraySetting();
        QVERIFY(!f.dlg->tray->Active());

        f.dlg->show();
        // Switching to English gives the tools their English captions, which differ from the
        // start-up ones, and logs the language as the newest line.
        f.dlg->langueAfterLanguageSwitch("English");
        QCOMPARE(f.dlg->tools_lst->item(toolIdentification)->text(), QString("Identification"));
        QCOMPARE(f.dlg->tools_lst->item(toolUsbToPc)->text(), QString("USB To PC"));
        QCOMPARE(f.dlg->tools_lst->item(toolPlaylistMaker)->text(), QString("Playlist Maker"));
        QVERIFY(messages(*f.dlg->Log()).back() == "Info Language : English");

        // A check started by hand that finds nothing new says so; an automatic one only logs.
        int checks = 0;
        // The hook counts checks instead of reaching the service.
        f.dlg->SetHook(TMainHook::UpdateCheck, [&](TMainHookCall&) { return ++checks > 0; });
        f.script.answerMessage(MessageAnswer::Ok);
        f.dlg->Checkforupdate1Click();
        // While a check runs the command is disabled, and a second click starts nothing, so checks
        // stays at 1.
        QVERIFY(!f.dlg->Checkforupdate1->isEnabled());
        f.dlg->Checkforupdate1Click(); // busy: nothing
        QCOMPARE(checks, 1);
        // The done call enables the command again, and a check asked for by hand says it is up to
        // date, taking the queued Ok.
        f.dlg->UpdateCheckDone(TMainDlg::UpdateResult::UpToDate);
        QVERIFY(f.dlg->Checkforupdate1->isEnabled());
        QCOMPARE(f.script.messages().size(), std::size_t{1});
        QCOMPARE(f.script.messages()[0].text, QString("Sonovault is already up to date."));
        f.dlg->UpdateCheckDone(TMainDlg::UpdateResult::Failed); // asked by hand: said
        QCOMPARE(f.script.messages().size(), std::size_t{2});
        f.script.answerMessage(MessageAnswer::Yes);
        // A newer version raises a Question, and Yes opens the site's download address.
        f.dlg->UpdateCheckDone(TMainDlg::UpdateResult::Newer);
        QCOMPARE(f.script.messages().back().kind, MessageKind::Question);
        QCOMPARE(f.opened.back(), f.dlg->SiteURL + "/?download");
    }

    // The real hook reaches the service through the proxy settings: with TLS it asks the proxy
    // for a tunnel; without TLS it sends the plain GET, and the server's newer version makes the
    // window offer the download. Either way the check ends and the command is enabled again.
    void updateHookAsksTheServiceThroughTheProxy()
    {
        Fixture f;
        const test::CannedFolder canned(f.dir / "srv");
        test::ScriptedServer server(test::kCannedHttpScript, {canned.path().string()});
        QVERIFY(server.ok());
        canned.reply(0, "HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\n99.0.0.0");
        WriteSetting("UpdateServiceHost", "updates.invalid");
        WriteSetting("UseHTTPProxy", "1");
        WriteSetting("HTTPProxyHost", "127.0.0.1");
        WriteSetting("HTTPProxyPort", server.portText());
        // This hook runs the real check rather than counting.
        f.dlg->SetHook(TMainHook::UpdateCheck, [&](TMainHookCall&) { return f.dlg->startVigilCheck(); });
        // No is queued for the offer of a newer version.
        f.script.answerMessage(MessageAnswer::No);
        f.dlg->Checkforupdate1Click();
        // The command is enabled again once the check has ended, however it went.
        QTRY_VERIFY(f.dlg->Checkforupdate1->isEnabled());
        WriteSetting("UseHTTPProxy", "0");
        // The first request the server received decides the branch: with TLS it must open a
        // CONNECT tunnel to port 443; without TLS it is an absolute GET for the check page,
        // answered with the newer version, so the one prompt is a Question.
        const std::string req = canned.request(0);
        if (IsSSLAvailable()) {
            QVERIFY2(req.rfind("CONNECT updates.invalid:443 HTTP/1.1\r\n", 0) == 0, req.c_str());
        } else {
            QVERIFY2(req.rfind("GET http://updates.invalid/vigil/check.php?uid=0&ProductName=", 0) == 0,
                     req.c_str());
            QCOMPARE(f.script.messages().size(), std::size_t{1});
            QCOMPARE(f.script.messages()[0].kind, MessageKind::Question);
        }
    }

    // Nothing listens at the fixture's service address: the check at start-up fails quietly (no
    // error prompt at the next action); a check asked for by hand says it failed.
    void anUnreachableServiceIsQuietWhenAutomaticAndSaidWhenAsked()
    {
        Fixture f;
        f.dlg->SetHook(TMainHook::UpdateCheck, [&](TMainHookCall&) { return f.dlg->startVigilCheck(); });
        // The check starts during activation, so the command is already disabled; it is enabled
        // again when the failed check ends, within 30 seconds.
        f.dlg->AppEvtActivate();
        QVERIFY(!f.dlg->Checkforupdate1->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(f.dlg->Checkforupdate1->isEnabled(), 30000);
        // CheckErrors raises no prompt after the failed automatic check.
        f.dlg->CheckErrors(); // what the user's next action runs
        QVERIFY(f.script.messages().empty());

        // Asked for by hand, the same failure gives exactly one message.
        f.dlg->Checkforupdate1Click();
        QTRY_VERIFY_WITH_TIMEOUT(f.dlg->Checkforupdate1->isEnabled(), 30000);
        QCOMPARE(f.script.messages().size(), std::size_t{1});
        QCOMPARE(f.script.messages()[0].text,
                 QString("Sonovault could not check for updates. See the log file for details."));
    }

    void autoUpdateRunsAtStartUpUnlessZero()
    {
        // An empty value leaves AutoUpdate unwritten; only 0 stops the start-up check, so the
        // counts are 1, 0 and 1.
        for (const char* value : {"", "0", "1"}) {
            Fixture f;
            if (*value != '\0') WriteSetting("AutoUpdate", value);
            int checks = 0;
            f.dlg->SetHook(TMainHook::UpdateCheck, [&](TMainHookCall&) { return ++checks > 0; });
            f.dlg->AppEvtActivate();
            QCOMPARE(checks, std::string(value) == "0" ? 0 : 1);
            if (checks == 0) continue;
            // An automatic up-to-date result raises no Question and is only logged, as the newest
            // line.
            f.dlg->UpdateCheckDone(TMainDlg::UpdateResult::UpToDate);
            for (const auto& m : f.script.messages())
                QVERIFY2(m.kind != MessageKind::Question, qPrintable(m.text)); // automatic: logged only
            QCOMPARE(messages(*f.dlg->Log()).back(), std::string("Info Sonovault is already up to date."));
        }
    }

    void burnWithoutTheBurnerOffersTheDownload()
    {
        Fixture f;
        f.song("A", "L", "01 one");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        f.dlg->SelectNode(f.find("L", kAlbumLevel));
        // With no burner the download is offered; Yes opens one target, and no temp_0.dwc list is
        // written.
        f.script.answerMessage(MessageAnswer::Yes);
        f.dlg->BurnSelection(true);
        QCOMPARE(f.script.messages().back().text,
                 QString("DiscwrightDVD is required to burn CDs or DVDs. Do you want to download it now ?"));
        QCOMPARE(f.opened.size(), std::size_t{1});
        QVERIFY(!fs::exists(f.dir / "data" / "temp_0.dwc"));

        bool audio = false;
        // The Burn hook stores the audio flag it is given; while BurnerFound reports false, audio
        // stays false and no list is written.
        f.dlg->SetHook(TMainHook::Burn, [&](TMainHookCall& call) { return audio = call.audio; });
        bool found = false;
        f.dlg->SetHook(TMainHook::BurnerFound, [&](TMainHookCall&) { return found; });
        f.dlg->BurnSelection(true);
        QVERIFY(!audio);
        QVERIFY(!fs::exists(f.dir / "data" / "temp_0.dwc"));
        // Once a burner is found, Burn runs with audio true, as passed to BurnSelection, and
        // temp_0.dwc lists the album's one path followed by CR LF.
        found = true;
        f.dlg->BurnSelection(true);
        QVERIFY(audio);
        QCOMPARE(test::readFile(f.dir / "data" / "temp_0.dwc"), f.dlg->FDB().GetPath(0) + "\r\n");
    }

    void refreshReadsTheSongsAgain()
    {
        // Refreshing an artist reads its songs again; the library count, the song nodes and the
        // song 02 two all stay.
        Fixture f;
        f.song("A", "L", "01 one");
        f.song("A", "L", "02 two");
        f.song("B", "M", "01 x");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        f.dlg->SelectNode(f.find("A", kArtistLevel));
        f.dlg->Refresh1Click();
        QCOMPARE(f.dlg->FDB().Count(), 3);
        QCOMPARE(f.dlg->Tree().CountAtLevel(kSongLevel), 3);
        QVERIFY(f.find("02 two", kSongLevel) != nullptr);
    }

    void albumInfosApplyShowsTheSongsInOrderAndSavesTheLibrary()
    {
        Fixture f;
        f.song("A", "L", "01 one");
        f.song("A", "L", "02 two");
        f.song("A", "L", "03 three");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        // The dialog rewrote every song of the album: each waits to be read again.
        f.dlg->SetHook(TMainHook::AlbumInfo, [&](TMainHookCall& call) {
            for (const std::string& path : call.paths)
                f.dlg->FDB().Refresh(path);
            return true;
        });
        // The library file is removed first, so its presence afterwards shows a save made by the
        // command itself.
        fs::remove(f.libraryFile());
        f.dlg->SelectNode(f.find("L", kAlbumLevel));
        f.dlg->AlbumInfos1Click();
        const LibraryNode* album = f.find("L", kAlbumLevel);
        QVERIFY(album != nullptr);
        QStringList titles;
        // The album's songs come back in the order of their titles.
        for (const auto& song : album->children)
            titles << QString::fromStdString(song->text);
        QCOMPARE(titles, (QStringList{"01 one", "02 two", "03 three"}));
        // Saved at once, in that order, not only when the program closes.
        const std::string saved = test::readFile(f.libraryFile());
        const auto one = saved.find("01 one");
        const auto two = saved.find("02 two");
        const auto three = saved.find("03 three");
        QVERIFY2(one != std::string::npos && two != std::string::npos && three != std::string::npos,
                 saved.c_str());
        // The titles' positions in the saved file keep that same order.
        QVERIFY(one < two && two < three);
    }

    void albumInfosPrefillsFromTheFirstSongsThatCarryTheFields()
    {
        // Three songs of album Disc by Band; only song 1 has a genre, and songs 1 and 2 have the
        // dates 2001 and 2002, so each field is prefilled from the first song that has it.
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        std::vector<std::string> files;
        for (const char* name : {"1", "2", "3"}) {
            const fs::path p = f.dir / "music" / (std::string(name) + ".mp3");
            fs::create_directories(p.parent_path());
            QVERIFY(test::makeMp3(p, {}, 0.2));
            files.push_back(p.string());
        }
        // i counts from 0: song 0 gets neither genre nor date, song 1 gets Jazz and 2001, song 2
        // gets 2002.
        const auto tag = test::runPython(
            "import sys\nfrom mutagen.easyid3 import EasyID3\n"
            "for i, p in enumerate(sys.argv[1:]):\n"
            "    t = EasyID3()\n    t['artist'] = 'Band'\n    t['album'] = 'Disc'\n    t['title'] = str(i)\n"
            "    if i == 1: t['genre'] = 'Jazz'\n"
            "    if i >= 1: t['date'] = str(2000 + i)\n"
            "    t.save(p)\n",
            files);
        QVERIFY2(tag.ok(), tag.err.c_str());
        f.dlg->AppEvtActivate();
        f.loadMusic();
        // The hook keeps a copy of the call so its fields can be checked once the command returns.
        TMainHookCall seen;
        f.dlg->SetHook(TMainHook::AlbumInfo, [&](TMainHookCall& call) {
            seen = call;
            return true;
        });
        f.dlg->SelectNode(f.find("Disc", kAlbumLevel));
        f.dlg->AlbumInfos1Click();
        // The caption counts the album's tracks, the folder ends with a slash, the genre comes
        // from song 1, and the year is 2001 rather than 2002.
        QCOMPARE(seen.caption, std::string("Disc (3 tracks)"));
        QCOMPARE(seen.artist, std::string("Band"));
        QCOMPARE(seen.albumFolder, f.music() + "/");
        QCOMPARE(seen.genre, std::string("Jazz"));
        QCOMPARE(seen.year, std::string("2001"));
        QCOMPARE(seen.paths.size(), std::size_t{3});
    }

    void tagEditorStartIndexAndDoubleClick()
    {
        Fixture f;
        f.song("A", "L", "01 one");
        f.song("A", "L", "02 two");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        std::vector<int> starts;
        f.dlg->SetHook(TMainHook::TagEditor, [&](TMainHookCall& call) {
            starts.push_back(call.index);
            return true;
        });
        const LibraryNode* two = f.find("02 two", kSongLevel);
        f.dlg->SelectNode(f.find("L", kAlbumLevel));
        // For an album the tag editor starts at index 0; for a song it starts at the song's
        // library index, the node's data.
        f.dlg->RunTool(toolTagEditor);
        f.dlg->SelectNode(two);
        f.dlg->RunTool(toolTagEditor);
        QCOMPARE(starts, (std::vector<int>{0, two->data}));

        // A double-click plays the song, or edits its tags with "OnDblClick" at "1".
        f.dlg->tvDblClick();
        // By default the double-click opened the selected song's path.
        QCOMPARE(f.opened, std::vector<std::string>{f.dlg->FDB().GetPath(two->data)});
        // With OnDblClick at 1 the same double-click starts the tag editor a third time and opens
        // nothing more.
        WriteSetting("OnDblClick", "1");
        f.dlg->tvDblClick();
        QCOMPARE(starts.size(), std::size_t{3});
        QCOMPARE(f.opened.size(), std::size_t{1});

        std::vector<std::string> texts;
        // GetLevelTexts fills the texts of the nodes at a level; with one album that is just L.
        f.dlg->GetLevelTexts(kAlbumLevel, texts);
        QCOMPARE(texts, std::vector<std::string>{"L"});
    }

    void closingSavesTheLibraryAndLogsClosing()
    {
        Fixture f;
        const std::string a = f.song("A", "L", "01 one");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        // The library file is deleted before the close, which writes it again with the one song's
        // line; the log's file name is taken first, because the window's log is gone after a
        // close.
        fs::remove(f.libraryFile());
        const std::string logFile = f.dlg->Log()->FileName();
        f.dlg->close();
        QCOMPARE(test::readFile(f.libraryFile()), a + "\t01 one\tL\tA\r\n");
        const std::string log = test::readFile(logFile);
        // The log file begins with an Info line and holds the Closing line.
        QVERIFY2(log.rfind("Info\t", 0) == 0 && log.find("\tClosing\r\n") != std::string::npos, log.c_str());
    }

    // A folder a second start handed over that no load took before the close (the hand-over
    // waits for the load timer, or for a job to end) is named in the log as not added.
    void aHandOverNotTakenBeforeTheCloseIsLogged()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        const std::string handed = (f.dir / "handed").string();
        fs::create_directories(handed);
        // The hand-over is made, but no load timer runs before the close, so no load takes it.
        f.dlg->Library()->CmdLineReceived({handed});
        const std::string logFile = f.dlg->Log()->FileName();
        f.dlg->close();
        const std::string log = test::readFile(logFile);
        const auto dropped =
            log.find("\tNot added from external command line, the program is closing : " + handed + "\r\n");
        QVERIFY2(dropped != std::string::npos, log.c_str());
        // The dropped folder's line starts just after the CR LF before it; that line must be an
        // Error, and since the Closing line sits earlier in the file, it was written after the
        // error.
        const auto lineStart = log.rfind("\r\n", dropped) + 2; // the log's newest line comes first
        QVERIFY2(log.compare(lineStart, 6, "Error\t") == 0, log.c_str());
        QVERIFY2(log.find("\tClosing\r\n") < lineStart, log.c_str());
    }

    void closingWhileAToolRewritesAnAlbumKeepsItsSongsInTheLibrary()
    {
        Fixture f;
        f.song("A", "L", "01 one");
        f.song("A", "L", "02 two");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        const std::string saved = test::readFile(f.libraryFile());
        bool closedAtOnce = true;
        // The close is asked for from inside the album-info hook, which then marks the songs to be
        // read again.
        f.dlg->SetHook(TMainHook::AlbumInfo, [&](TMainHookCall& call) {
            // The close arrives while the album's files are rewritten; they then wait to be
            // read again.
            closedAtOnce = f.dlg->close();
            for (const std::string& path : call.paths)
                f.dlg->FDB().Refresh(path);
            return true;
        });
        f.dlg->SelectNode(f.find("L", kAlbumLevel));
        // Triggered through the popup's QAction, as a click on the menu item would be.
        f.dlg->AlbumInfos1->trigger(); // the popup menu's item
        // The close does not end inside the tool: it returns false and completes afterwards, once
        // the log is gone.
        QVERIFY(!closedAtOnce);
        QTRY_VERIFY(f.dlg->Log() == nullptr);
        // Saved as on any close: the rewritten songs are still in the library.
        QCOMPARE(test::readFile(f.libraryFile()), saved);
    }

    void closingDuringALoadWaitsForItAndKeepsTheLibrary()
    {
        Fixture f;
        const std::string a = f.song("A", "L", "01 one");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        const std::string saved = test::readFile(f.libraryFile());
        QCOMPARE(saved, a + "\t01 one\tL\tA\r\n");
        // A second song is added only after the first load, so the next load has one new file to
        // read.
        f.song("B", "M", "02 two");
        bool closedAtOnce = true;
        // The window is closed from inside the worker dialog of that next load.
        whenModal<TWorkerDlg>([&](TWorkerDlg*) { closedAtOnce = f.dlg->close(); });
        f.loadMusic();
        // close returns false and leaves a close pending while the load is still running.
        QVERIFY(!closedAtOnce);
        QVERIFY(f.dlg->ClosePending());
        // Nothing was destroyed inside the load's loop; the close goes on once it has returned.
        QVERIFY(f.dlg->Log() != nullptr);
        // QTRY waits for the pending close to finish.
        QTRY_VERIFY(f.dlg->Log() == nullptr);
        // The load was stopped before it read the new song: the library is what it was.
        QCOMPARE(test::readFile(f.libraryFile()), saved);
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::MainDlgTest)
#include "main_dlg_qtest.moc"
