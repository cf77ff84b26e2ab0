// The whole album wizard on real MP3 and Ogg files against a canned CDDB server on 127.0.0.1
// (used as the HTTP proxy, as the look-up dialog's own tests do), prompts answered by script.
// With SV_SCREENSHOT_DIR set, each page is saved there as a picture.
#include "app/dialogs/freedb_wizard_dlg.h"

#include "app/dialogs/freedb_dlg.h"
#include "app/shared/program_functions.h"
#include "common/klog.h"
#include "components/visual/scripted_prompt_service.h"
#include "support/canned_folder.h"
#include "support/qtest_main.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace sv;
namespace fs = std::filesystem;

namespace {

// Builds an HTTP/1.0 200 reply whose Content-Length is the body's size in bytes; for example, a
// 10-byte body gives "Content-Length: 10".
std::string wizardReply(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The canned server hands out replies in order, so this search page answers the first request and
// the CDDB entry below answers the second.
const char* const kWizardSearchPage =
    "<html><b>1</b> <b>Band / Record</b> <a href=\"x\">Discid: rock / 7a0b1c03</a></html>";

// A CDDB read reply with status 210, three frame offsets and TTITLE0 to TTITLE2, ended by a line
// holding only "."; only DTITLE changes between data rows. Its three titles are why the look-up
// list is awaited at 3 rows.
std::string readReply(const std::string& dtitle)
{
    return "210 rock 7a0b1c03 CD database entry follows\r\n"
           "# Track frame offsets:\r\n#  150\r\n#  15000\r\n#  30000\r\n#\r\n"
           "# Disc length: 600 seconds\r\n"
           "DTITLE=" +
           dtitle +
           "\r\nDYEAR=2001\r\nDGENRE=Rock\r\n"
           "TTITLE0=First\r\nTTITLE1=Second\r\nTTITLE2=Third\r\n.\r\n";
}

// An unset or empty variable makes this a no-op, so ordinary runs write nothing; otherwise the
// picture goes to <folder>/<name>.png.
void screenshot(QWidget& window, const char* name)
{
    const char* folder = std::getenv("SV_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == 0) return;
    window.grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
}

// Lists only regular files, as paths relative to root, sorted so that comparisons do not depend on
// the order the directory is walked in; folders do not show up on their own.
std::vector<std::string> filesUnder(const fs::path& root)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), root).string());
    std::sort(found.begin(), found.end());
    return found;
}

std::string tag(const std::multimap<std::string, std::string>& tags, const std::string& key)
{
    const auto it = tags.find(key);
    return it == tags.end() ? std::string("<none>") : it->second;
}

} // namespace

class FreeDBWizardDlgTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the DTITLE the server sends and what must come of it: the album folder under
    // base, the playlist's name, and the artist and album tags written to both files.
    void wholeWizard_data()
    {
        QTest::addColumn<QString>("dtitle");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        // With move pattern "%1/%3" and playlist pattern "%3", "Band / Record" yields the folder
        // Band/Record and the playlist Record.m3u.
        QTest::newRow("absolute playlist") << "Band / Record" << false << "Band/Record"
                                           << "Record.m3u"
                                           << "Band"
                                           << "Record";
        // Same names as above; only the prefix of each playlist line changes, checked at the end.
        QTest::newRow("relative playlist") << "Band / Record" << true << "Band/Record"
                                           << "Record.m3u"
                                           << "Band"
                                           << "Record";
        // The title splits at its first "/": artist "..", album "./evil / x"; every part of the
        // paths built from them is one visible component inside the chosen folders.
        QTest::newRow("hostile reply") << "../../evil / x" << false << "__/__evil _ x"
                                       << "__evil _ x.m3u"
                                       << ".."
                                       << "./evil / x";
    }

    void wholeWizard()
    {
        QFETCH(QString, dtitle);
        QFETCH(bool, relative);
        QFETCH(QString, folder);
        QFETCH(QString, playlist);
        QFETCH(QString, artist);
        QFETCH(QString, album);
        // The MP3, Ogg and decoding helpers below depend on these tools, so without them the row
        // is skipped rather than failed.
        if (!test::haveTool("lame") || !test::haveTool("oggenc") || !test::haveTool("ffmpeg"))
            QSKIP("lame, oggenc and ffmpeg are needed");

        test::TempDir dir;
        // The settings written below are kept under the test's own folder, through
        // XDG_CONFIG_HOME.
        fs::create_directories(dir / "config");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        // src and base are the only entries under "deep", which lets the last check list "deep"
        // and find anything that escaped base.
        const fs::path src = dir / "deep" / "src";
        const fs::path base = dir / "deep" / "base";
        fs::create_directories(src);
        fs::create_directories(base);
        // The list hands the MP3 over first, yet page 2 is expected to show the Ogg first,
        // followed by a filler row for the third track.
        const fs::path mp3 = src / "02 Second.mp3";
        const fs::path ogg = src / "01 First.ogg";
        QVERIFY(test::makeMp3(mp3, {}, 2.0));
        QVERIFY(test::makeOgg(ogg, 1.0));
        // A 64 x 64 JPEG is put beside the music as folder.jpg; the same bytes must end up in the
        // album folder.
        QImage picture(64, 64, QImage::Format_RGB32);
        picture.fill(QColor(40, 90, 160));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "JPG"));
        const std::string cover = jpeg.toStdString();
        test::writeFile(src / "folder.jpg", cover);
        // The decoded audio is hashed before anything is moved or tagged, so the audio can be
        // shown unchanged afterwards.
        const std::string md5Mp3 = test::decodedAudioMd5(mp3);
        const std::string md5Ogg = test::decodedAudioMd5(ogg);

        const test::CannedFolder canned(dir.path());
        test::ScriptedServer server{test::kCannedHttpScript, {canned.path().string()}};
        QVERIFY(server.ok());
        // The search page is queued first and the read reply second, matching the order the
        // requests arrive in.
        canned.replies({wizardReply(kWizardSearchPage), wizardReply(readReply(dtitle.toStdString()))});

        // All HTTP goes through the scripted server as a proxy; the server name uses the reserved
        // .invalid domain, which never resolves, so only the proxy can answer.
        WriteSetting("UseHTTPProxy", "1");
        WriteSetting("HTTPProxyHost", "127.0.0.1");
        WriteSetting("HTTPProxyPort", server.portText());
        WriteSetting("GnuDBServer", "cddb.invalid");
        // Auto-sort is off so the file rows keep the order page 2 is expected to show.
        WriteSetting("FreeDBAutoSort", "0");
        WriteSetting("UseRelativePaths", relative ? "1" : "0");
        WriteSetting("FREEDB_EnableRename", "1");
        // Judging by the expected names, "%6 - %2" turns track 1 "First" into "01 - First" and
        // "%1/%3" turns artist and album into Band/Record; the base folder keeps its trailing
        // slash.
        WriteSetting("FREEDB_RenamePattern", "%6 - %2");
        WriteSetting("FREEDB_EnableMove", "1");
        WriteSetting("FREEDB_MovePattern", "%1/%3");
        WriteSetting("FREEDB_MoveBaseDir", base.string() + "/");
        WriteSetting("FREEDB_CreatePlaylist", "1");
        WriteSetting("FREEDB_PlaylistPattern", "%3");
        // Only ID3v2 and Vorbis tags are written; mutagen reads them back at the end.
        WriteSetting("FREEDB_Mask", std::to_string(tkId3v2 | tkVorbis));

        // The log goes into the temporary folder; afterwards its lines are searched for "Unable".
        TKLog log{(dir / "Sonovault.log").string(), false, 10000, true};
        // While scoped lives, prompts are recorded in script.messages() instead of being shown, so
        // the "Done !" message can be awaited and counted.
        ScriptedPromptService script;
        ScopedPromptService scoped{script};
        TFreeDBWizardDlg wizard(nullptr, &log);
        std::vector<std::string> files{mp3.string(), ogg.string()};
        // The wizard writes the files' new paths back into this vector, which is checked after the
        // run.
        wizard.FileList = &files;
        wizard.ProgramFolder = dir.path().string();

        // Records whether a reject issued during the work left the wizard on screen.
        bool refusedWhileRunning = false;
        QStringList fileRows;
        // A zero-delay timer runs once Execute's event loop is running, where the look-up dialog
        // comes first. The nested timer after OK lets the look-up close and the wizard appear
        // before page 1 is checked. A failing check inside a lambda only returns from that lambda,
        // which is why a guard timer follows.
        QTimer::singleShot(0, &wizard, [&] {
            QTRY_COMPARE_WITH_TIMEOUT(wizard.LookUp().freedbtracks_lst->count(), 3, 20000);
            screenshot(wizard.LookUp(), "lookup");
            wizard.LookUp().freedbok_btn->click();
            QTimer::singleShot(0, &wizard, [&] {
                QTRY_VERIFY_WITH_TIMEOUT(wizard.isVisible(), 20000);
                QCOMPARE(wizard.Page(), 1);
                QCOMPARE(wizard.tracks_lst->count(), 3);
                QVERIFY(wizard.next_btn->isEnabled());
                screenshot(wizard, "page1");
                wizard.next_btn->click();
                QCOMPARE(wizard.Page(), 2);
                // The rows are copied out here and compared after Execute returns, outside the
                // lambdas.
                for (int row = 0; row < wizard.files_lst->topLevelItemCount(); ++row)
                    fileRows << wizard.files_lst->topLevelItem(row)->text(0);
                screenshot(wizard, "page2");
                wizard.next_btn->click();
                QCOMPARE(wizard.Page(), 3);
                QVERIFY(wizard.cover->isVisible());
                screenshot(wizard, "page3");
                // Apply starts the worker; the reject that follows right away must be refused
                // while it runs.
                wizard.freedbapply_btn->click();
                // The worker moves the album's files: the wizard stays until it has ended.
                wizard.reject();
                refusedWhileRunning = wizard.isVisible();
                // The worker ends with the "Done !" message, so its arrival marks the end of the
                // moves; 60 s allows for tagging and moving real files.
                QTRY_VERIFY_WITH_TIMEOUT(!script.messages().empty(), 60000);
                screenshot(wizard, "done");
                // With the work over, this reject closes the wizard and lets Execute return.
                wizard.reject();
            });
        });
        // A failed step above leaves the windows open: they are closed in the end all the same.
        QTimer guard;
        // 150 s is longer than all the waits above put together (20 + 20 + 60 s). The wizard is
        // closed only when no worker runs, so a failed step cannot hang the test or cut a move
        // short.
        guard.setInterval(150000);
        QObject::connect(&guard, &QTimer::timeout, &wizard, [&] {
            wizard.LookUp().reject();
            if (!wizard.Running()) wizard.reject();
        });
        guard.start();
        // The wizard ends through reject, so Execute answers false.
        QVERIFY(!wizard.Execute());

        // The third row is the filler for the track that has no file.
        QCOMPARE(fileRows, (QStringList{"01 First.ogg", "02 Second.mp3", "**FAKE TRACK**"}));
        QVERIFY(refusedWhileRunning);
        QCOMPARE(script.messages().size(), std::size_t{1});
        QCOMPARE(script.messages()[0].text, QString("Done !"));
        const auto lines = log.Lines();
        // Any log line containing "Unable" fails the test and is shown as the message.
        for (const std::string& line : lines)
            QVERIFY2(line.find("Unable") == std::string::npos, line.c_str());

        const fs::path albumFolder = base / folder.toStdString();
        const fs::path newOgg = albumFolder / "01 - First.ogg";
        const fs::path newMp3 = albumFolder / "02 - Second.mp3";
        std::string listed;
        // Joins the paths one per line as the failure message for the comparison below.
        for (const std::string& f : files)
            listed += f + "\n";
        QVERIFY2((files == std::vector<std::string>{newOgg.string(), newMp3.string()}), listed.c_str());
        // base holds only the album folder with the renamed files and the cover.
        QCOMPARE(filesUnder(base), (std::vector<std::string>{folder.toStdString() + "/01 - First.ogg",
                                                             folder.toStdString() + "/02 - Second.mp3",
                                                             folder.toStdString() + "/folder.jpg"}));
        // src is left holding only the playlist: the music and folder.jpg have all gone from it.
        QCOMPARE(filesUnder(src), (std::vector<std::string>{playlist.toStdString()}));
        // Nothing beside the two folders: no part of a reply climbed out of the base folder.
        QStringList deep;
        for (const auto& entry : fs::directory_iterator(dir / "deep"))
            deep << QString::fromStdString(entry.path().filename().string());
        deep.sort();
        QCOMPARE(deep, (QStringList{"base", "src"}));
        QCOMPARE(test::readFile(albumFolder / "folder.jpg"), cover);

        // The audio decodes to the same hashes as before, so moving and tagging changed only tags
        // and names.
        QCOMPARE(test::decodedAudioMd5(newMp3), md5Mp3);
        QCOMPARE(test::decodedAudioMd5(newOgg), md5Ogg);
        const auto id3 = test::mutagenTags(newMp3, "id3");
        QCOMPARE(tag(id3, "TIT2"), std::string("Second"));
        QCOMPARE(tag(id3, "TPE1"), artist.toStdString());
        QCOMPARE(tag(id3, "TALB"), album.toStdString());
        QCOMPARE(tag(id3, "TRCK"), std::string("2"));
        const auto vorbis = test::mutagenTags(newOgg, "vorbis");
        QCOMPARE(tag(vorbis, "TITLE"), std::string("First"));
        QCOMPARE(tag(vorbis, "ARTIST"), artist.toStdString());
        QCOMPARE(tag(vorbis, "ALBUM"), album.toStdString());
        QCOMPARE(tag(vorbis, "TRACKNUMBER"), std::string("1"));

        const std::string m3u = test::readFile(src / playlist.toStdString());
        // The playlist lies in src, so a relative entry reaches the album through "../base/";
        // otherwise each entry is the full path. Each line ends in CR LF.
        const std::string prefix =
            relative ? "../base/" + folder.toStdString() + "/" : albumFolder.string() + "/";
        QCOMPARE(m3u, prefix + "01 - First.ogg\r\n" + prefix + "02 - Second.mp3\r\n");
    }

    // Folder and file names are bytes: ones in another encoding than UTF-8 are listed, read,
    // moved into and written to as they are.
    void namesInAnotherEncodingAreUsedAsTheyAre()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        test::TempDir dir;
        fs::create_directories(dir / "config");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        const fs::path src = dir / "caf\xE9";
        const fs::path base = dir / "b\xE9se";
        fs::create_directories(src);
        fs::create_directories(base);
        const std::string name = "\xE9t\xE9.mp3";
        QVERIFY(test::makeMp3(src / name, {}, 1.0));
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(QColor(40, 90, 160));
        QVERIFY(picture.save(QString::fromStdString((dir / "cover.jpg").string()), "JPG"));
        fs::copy_file(dir / "cover.jpg", src / "folder.jpg");
        WriteSetting("UseHTTPProxy", "1");
        WriteSetting("HTTPProxyHost", "127.0.0.1");
        WriteSetting("HTTPProxyPort", "9");
        WriteSetting("GnuDBServer", "cddb.invalid");
        WriteSetting("UseRelativePaths", "0");

        TKLog log{(dir / "Sonovault.log").string(), false, 10000, true};
        ScriptedPromptService script;
        ScopedPromptService scoped{script};
        TFreeDBWizardDlg wizard(nullptr, &log);
        std::vector<std::string> files{(src / name).string()};
        wizard.FileList = &files;
        wizard.ProgramFolder = dir.path().string();
        std::string coverFolder;
        wizard.DownloadCover = [&](QWidget*, const std::string&, const std::string& folder) {
            coverFolder = folder;
            return true;
        };
        // No disc is looked up: the title is typed.
        QTimer::singleShot(0, &wizard, [&] { wizard.LookUp().reject(); });
        wizard.ShowPage(1);
        wizard.artist_txt->setText("Band");
        wizard.album_txt->setText("Record");
        wizard.tracks_lst->addItem("First");
        wizard.download_btn->click();
        QCOMPARE(coverFolder, src.string() + "/");
        QVERIFY(!wizard.cover->isHidden());
        QVERIFY(!wizard.cover->pixmap().isNull());
        wizard.ShowPage(2);
        QCOMPARE(wizard.files_lst->topLevelItemCount(), 1);
        QCOMPARE(pathFromQt(wizard.files_lst->topLevelItem(0)->text(0)), name);
        wizard.ShowPage(3);
        QCOMPARE(pathFromQt(wizard.output_txt->text()), src.string() + "/");

        wizard.basedir_txt->setText(pathToQt(base.string() + "/"));
        wizard.enmove_chk->setChecked(true);
        wizard.movepattern_cmb->setEditText("%1");
        wizard.enrename_chk->setChecked(false);
        wizard.playlist_chk->setChecked(true);
        wizard.playlist_cmb->setEditText("%3");
        for (QCheckBox* box : {wizard.id3v1_chk, wizard.id3v2_chk, wizard.apev2_chk, wizard.vorbis_chk})
            box->setChecked(false);
        wizard.Apply();
        QTRY_VERIFY_WITH_TIMEOUT(!script.messages().empty(), 20000);
        QCOMPARE(script.messages().back().text, QString("Done !"));
        const fs::path moved = base / "Band" / name;
        QCOMPARE(files, std::vector<std::string>{moved.string()});
        QVERIFY(fs::exists(moved));
        QVERIFY(fs::exists(base / "Band" / "folder.jpg"));
        QCOMPARE(test::readFile(src / "Record.m3u"), moved.string() + "\r\n");
        // Nothing was made under another name beside the two folders.
        QStringList made;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.is_directory()) made << pathToQt(entry.path().filename().string());
        made.sort();
        QStringList expected{pathToQt(base.filename().string()), pathToQt(src.filename().string()), "config"};
        expected.sort();
        QCOMPARE(made, expected);
    }

    void applyRefusesNothingToDo()
    {
        test::TempDir dir;
        fs::create_directories(dir / "config");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        TKLog log{(dir / "Sonovault.log").string(), false, 10000, true};
        ScriptedPromptService script;
        ScopedPromptService scoped{script};
        TFreeDBWizardDlg wizard(nullptr, &log);
        std::vector<std::string> files{(dir / "a.mp3").string()};
        wizard.FileList = &files;
        struct Case
        {
            bool rename;
            const char* renamePattern;
            int mask;
            const char* expected;
        };
        for (const Case& c :
             {Case{false, "%2", 0, "Nothing to do !"}, Case{true, "plain", 0, "Invalid rename pattern"}}) {
            wizard.enrename_chk->setChecked(c.rename);
            wizard.rename_cmb->setEditText(c.renamePattern);
            wizard.enmove_chk->setChecked(false);
            wizard.playlist_chk->setChecked(false);
            for (QCheckBox* box : {wizard.id3v1_chk, wizard.id3v2_chk, wizard.apev2_chk, wizard.vorbis_chk})
                box->setChecked(false);
            const std::size_t before = script.messages().size();
            wizard.Apply();
            QVERIFY(!wizard.Running());
            QCOMPARE(script.messages().size(), before + 1);
            QCOMPARE(script.messages().back().text, QString(c.expected));
        }
    }
};

SV_QTEST_MAIN(FreeDBWizardDlgTest)
#include "freedb_wizard_dlg_qtest.moc"
