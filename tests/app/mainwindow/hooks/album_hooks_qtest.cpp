// Album information and the jukebox as the main window opens them, on real files: the album
// writer read back with mutagen and vorbiscomment, the dialog refusing to close while it
// writes, the jukebox's covers loaded off the GUI thread. With SV_SCREENSHOT_DIR set, each
// dialog is also saved there as a picture (run under Xvfb to look at them).
#include "app/mainwindow/hooks/album_hooks.h"

#include "app/main_window_fixture.h"
#include "app/mainwindow/hooks/editor_hooks.h"
#include "app/tools/album_info_dlg.h"
#include "app/tools/jukebox_dlg.h"
#include "audio/audio_file_facade.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/meta_tag.h"
#include "components/core/string_conversions.h"
#include "support/no_thread_can_start.h"
#include "support/qtest_main.h"
#include "support/stalling_view.h"
#include "support/tag_tools.h"
#include "support/tools.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

using namespace sv;

namespace {

void hooksScreenshot(QWidget& widget, const char* name)
{
    const QByteArray dir = qgetenv("SV_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QApplication::processEvents();
    widget.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

void writeSizedJpeg(const fs::path& out, int width, int height, const char* colour)
{
    const auto r = test::runPython(
        "import sys\nfrom PIL import Image\n"
        "Image.new('RGB',(int(sys.argv[2]),int(sys.argv[3])),sys.argv[4]).save(sys.argv[1],'JPEG')",
        {out.string(), std::to_string(width), std::to_string(height), colour});
    QVERIFY2(r.ok(), r.err.c_str());
}

std::string tagValue(const std::multimap<std::string, std::string>& tags, const std::string& key)
{
    const auto it = tags.find(key);
    return it == tags.end() ? std::string("<none>") : it->second;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The main window opened with the album dialogs, and the empty folder music/<artist>/<album>
// for the songs of an album.
fs::path openWithAlbumFolder(Fixture& f, const std::string& artist, const std::string& album)
{
    f.dlg->AppEvtActivate();
    InstallAlbumDialogs(*f.dlg);
    const fs::path folder = f.dir / "music" / artist / album;
    fs::create_directories(folder);
    return folder;
}

// A short FLAC song whose Vorbis comments are these NAME=value lines, in this order, set by
// metaflac. Answers whether both tools succeeded.
bool makeFlacWithTags(const fs::path& file, const std::vector<std::string>& tags)
{
    if (!test::makeFlac(file, 0.3)) return false;
    std::vector<std::string> argv{"metaflac"};
    for (const std::string& tag : tags)
        argv.push_back("--set-tag=" + tag);
    argv.push_back(file.string());
    return test::runTool(argv).ok();
}

} // namespace

class AlbumHooksTest : public QObject
{
    Q_OBJECT

private slots:
    void albumInfoWritesEveryFileOfTheAlbum()
    {
        Fixture f({}, false);
        const fs::path album = openWithAlbumFolder(f, "Old Artist", "Old Album");
        const fs::path mp3 = album / "01.mp3";
        const fs::path ogg = album / "02.ogg";
        const fs::path bare = album / "03.mp3";
        QVERIFY(test::makeMp3(mp3,
                              {"--tt", "First", "--ta", "Old Artist", "--tl", "Old Album", "--ty", "1999",
                               "--tg", "Rock", "--tn", "1", "--add-id3v2", "--id3v2-only"},
                              0.5));
        QVERIFY(test::makeOggWithComments(
            ogg, {"TITLE=Second", "ARTIST=Old Artist", "ALBUM=Old Album", "TRACKNUMBER=2"}));
        QVERIFY(test::makeMp3(bare, {}, 0.5));
        writeSizedJpeg(album / "folder.jpg", 300, 300, "blue");
        // The untagged file sorts elsewhere in the tree: it joins the album by its path only.
        const std::string bareBefore = test::readFile(bare);
        f.loadMusic();
        const LibraryNode* node = f.find("Old Album", kAlbumLevel);
        QVERIFY(node != nullptr);
        QCOMPARE(int(node->children.size()), 2);
        f.dlg->SelectNode(node);

        bool refused = false;
        whenModal<TAlbumInfoDlg>([&](TAlbumInfoDlg* dlg) {
            QCOMPARE(dlg->windowTitle(), QString("Old Album (2 tracks)"));
            QCOMPARE(dlg->sngedartist_txt->text(), QString("Old Artist"));
            QCOMPARE(dlg->sngedalbum_txt->text(), QString("Old Album"));
            QCOMPARE(dlg->sngedyear_txt->text(), QString("1999"));
            QCOMPARE(dlg->sngedgenre_txt->currentText(), QString("Rock"));
            QVERIFY(dlg->cover->isVisible());
            QVERIFY(dlg->delete_jpg->isVisible());
            QVERIFY(!dlg->cover->pixmap().isNull());
            hooksScreenshot(*dlg, "album_info");
            dlg->sngedartist_txt->setText("New Artist");
            dlg->sngedalbum_txt->clear(); // removes the album field from every file
            dlg->sngedyear_txt->setText("2001");
            dlg->sngedgenre_txt->setEditText("Jazz");
            dlg->AlbumFiles.push_back(bare.string());
            dlg->ApplyClick();
            // The writer runs: neither Close, Escape nor the close box ends the dialog.
            QVERIFY(dlg->Busy);
            QVERIFY(!dlg->apply_btn->isEnabled());
            dlg->reject();
            dlg->close();
            refused = dlg->isVisible();
        });
        f.dlg->AlbumInfos1Click();
        QVERIFY(refused);

        const auto tags = test::mutagenId3v2Tags(mp3, true);
        QCOMPARE(tagValue(tags, "TPE1"), std::string("New Artist"));
        QCOMPARE(tagValue(tags, "TALB"), std::string("<none>"));
        QCOMPARE(tagValue(tags, "TIT2"), std::string("First"));
        QCOMPARE(tagValue(tags, "TCON"), std::string("Jazz"));
        const auto comments = test::vorbisCommentLines(ogg);
        QVERIFY(contains(comments, "ARTIST=New Artist"));
        QVERIFY(contains(comments, "TITLE=Second"));
        QVERIFY(contains(comments, "TRACKNUMBER=2"));
        for (const std::string& line : comments)
            QVERIFY2(!line.starts_with("ALBUM="), line.c_str());
        // No tag kind at all: nothing is written to it.
        QVERIFY(test::readFile(bare) == bareBefore);
        // The rewritten songs are back in the tree under their new texts.
        QVERIFY(f.find("New Artist", kArtistLevel) != nullptr);
        QVERIFY(f.find("Old Artist", kArtistLevel) == nullptr);
        QVERIFY(!f.dlg->Log()->HasErrors());
    }

    // FLAC and Ogg Vorbis songs name the year DATE: the dialog shows it, and an Apply that only
    // changes the artist keeps every other field of every song, as metaflac reads them. A field
    // no song carries (the genre here) stays absent when it is left empty.
    void albumInfoOnVorbisCommentsKeepsWhatWasNotChanged()
    {
        QVERIFY(test::haveTool("flac") && test::haveTool("metaflac") && test::haveTool("vorbiscomment"));
        Fixture f({}, false);
        const fs::path album = openWithAlbumFolder(f, "Band", "Record");
        const fs::path first = album / "01.flac";
        const fs::path second = album / "02.flac";
        const fs::path ogg = album / "03.ogg";
        for (const fs::path& flac : {first, second})
            QVERIFY(makeFlacWithTags(
                flac, {"ARTIST=Band", "ALBUM=Record", "DATE=1999", "TITLE=" + flac.stem().string()}));
        QVERIFY(test::makeOggWithComments(ogg, {"ARTIST=Band", "ALBUM=Record", "DATE=1999", "TITLE=03"}));
        f.loadMusic();
        const LibraryNode* node = f.find("Record", kAlbumLevel);
        QVERIFY(node != nullptr);
        QCOMPARE(int(node->children.size()), 3);
        f.dlg->SelectNode(node);

        bool shown = false;
        whenModal<TAlbumInfoDlg>([&](TAlbumInfoDlg* dlg) {
            QCOMPARE(dlg->sngedyear_txt->text(), QString("1999"));
            QCOMPARE(dlg->sngedgenre_txt->currentText(), QString());
            shown = true;
            dlg->sngedartist_txt->setText("New Band");
            dlg->ApplyClick();
        });
        f.dlg->AlbumInfos1Click();
        QVERIFY(shown);

        for (const fs::path& flac : {first, second}) {
            const auto exported = test::runTool({"metaflac", "--export-tags-to=-", flac.string()});
            QVERIFY2(exported.ok(), exported.err.c_str());
            const std::string expected =
                "ARTIST=New Band\nALBUM=Record\nDATE=1999\nTITLE=" + flac.stem().string() + "\n";
            QCOMPARE(exported.out, expected);
        }
        QCOMPARE(test::vorbisCommentLines(ogg),
                 (std::vector<std::string>{"ARTIST=New Band", "ALBUM=Record", "DATE=1999", "TITLE=03"}));
        QVERIFY(!f.dlg->Log()->HasErrors());
    }

    // A full date is shown whole, and a year the user did not change keeps each song's own
    // date: an Apply that changed only the artist leaves every DATE as it was, full dates
    // included; a year the user typed is written to every song.
    void albumInfoKeepsFullDatesTheUserDidNotChange()
    {
        QVERIFY(test::haveTool("flac") && test::haveTool("metaflac"));
        Fixture f({}, false);
        const fs::path album = openWithAlbumFolder(f, "Band", "Record");
        const struct
        {
            fs::path file;
            const char* date;
        } songs[] = {{album / "01.flac", "1998-03-14"},
                     {album / "02.flac", "1998-03-14"},
                     {album / "03.flac", "1998-11-02"}};
        for (const auto& song : songs)
            QVERIFY(
                makeFlacWithTags(song.file, {"ARTIST=Band", "ALBUM=Record", std::string("DATE=") + song.date,
                                             "TITLE=" + song.file.stem().string()}));
        const auto dateOf = [](const fs::path& file) {
            return test::runTool({"metaflac", "--show-tag=DATE", file.string()}).out;
        };
        f.loadMusic();
        const struct
        {
            const char* what;
            const char* typedYear; // null: the year is left as shown
        } applies[] = {{"artist only", nullptr}, {"year typed", "1999-01-02"}};
        for (const auto& apply : applies) {
            const LibraryNode* node = f.find("Record", kAlbumLevel);
            QVERIFY2(node != nullptr, apply.what);
            f.dlg->SelectNode(node);
            QString shownYear;
            whenModal<TAlbumInfoDlg>([&](TAlbumInfoDlg* dlg) {
                shownYear = dlg->sngedyear_txt->text();
                dlg->sngedartist_txt->setText(apply.typedYear ? "Band" : "New Band");
                if (apply.typedYear) dlg->sngedyear_txt->setText(apply.typedYear);
                dlg->ApplyClick();
            });
            f.dlg->AlbumInfos1Click();
            QVERIFY2(!shownYear.isEmpty(), apply.what);
            for (const auto& song : songs) {
                const std::string expected =
                    std::string("DATE=") + (apply.typedYear ? apply.typedYear : song.date) + "\n";
                QCOMPARE(dateOf(song.file), expected);
            }
            if (!apply.typedYear) {
                QCOMPARE(shownYear, QString("1998-03-14"));
                QVERIFY(f.find("New Band", kArtistLevel) != nullptr);
            }
        }
        QVERIFY(!f.dlg->Log()->HasErrors());
    }

    // Apply makes the years of an album agree as it does the other fields: an album of the
    // plain years 1998 and 2001 takes the year the box shows, whether the user left it or typed
    // it again, and a song whose full date is of that year keeps it whole. Another year typed
    // replaces every date. Read back by mutagen.
    void albumInfoMakesTheYearsOfAnAlbumAgree()
    {
        QVERIFY(test::haveTool("lame") && test::haveTool("flac") && test::haveTool("metaflac"));
        Fixture f({}, false);
        f.dlg->AppEvtActivate();
        InstallAlbumDialogs(*f.dlg);
        const struct
        {
            const char* what;
            const char* typedYear; // null: the year is left as shown
            const char* expected[3];
        } applies[] = {{"left as shown", nullptr, {"1998", "1998", "1998-05-12"}},
                       {"typed again", "1998", {"1998", "1998", "1998-05-12"}},
                       {"another year typed", "2001", {"2001", "2001", "2001"}}};
        std::vector<std::vector<fs::path>> albums;
        for (std::size_t i = 0; i < std::size(applies); ++i) {
            const fs::path folder = f.dir / "music" / "Band" / ("Record " + std::to_string(i));
            fs::create_directories(folder);
            const std::string album = "Record " + std::to_string(i);
            const fs::path first = folder / "01.mp3";
            const fs::path second = folder / "02.mp3";
            const fs::path third = folder / "03.flac";
            for (const auto& [file, year] : {std::pair{first, "1998"}, std::pair{second, "2001"}})
                QVERIFY(test::makeMp3(file,
                                      {"--tt", file.stem().string(), "--ta", "Band", "--tl", album, "--ty",
                                       year, "--tn", file.stem().string(), "--add-id3v2", "--id3v2-only"},
                                      0.3));
            QVERIFY(makeFlacWithTags(
                third, {"ARTIST=Band", "ALBUM=" + album, "DATE=1998-05-12", "TITLE=03", "TRACKNUMBER=3"}));
            albums.push_back({first, second, third});
        }
        f.loadMusic();
        const auto datesOf = [](const std::vector<fs::path>& files) {
            std::vector<std::string> args;
            for (const fs::path& file : files)
                args.push_back(file.string());
            const auto r =
                test::runPython("import sys, mutagen\n"
                                "for p in sys.argv[1:]:\n"
                                "    print(';'.join(mutagen.File(p, easy=True).get('date', [])))\n",
                                args);
            return r.ok() ? r.out : "mutagen failed: " + r.err;
        };
        for (std::size_t i = 0; i < std::size(applies); ++i) {
            const auto& apply = applies[i];
            const LibraryNode* node = f.find("Record " + std::to_string(i), kAlbumLevel);
            QVERIFY2(node != nullptr, apply.what);
            f.dlg->SelectNode(node);
            QString shownYear;
            whenModal<TAlbumInfoDlg>([&](TAlbumInfoDlg* dlg) {
                shownYear = dlg->sngedyear_txt->text();
                if (apply.typedYear) dlg->sngedyear_txt->setText(apply.typedYear);
                dlg->ApplyClick();
            });
            f.dlg->AlbumInfos1Click();
            QCOMPARE(shownYear, QString("1998"));
            std::string expected;
            for (const char* date : apply.expected)
                expected += std::string(date) + "\n";
            const std::string dates = datesOf(albums[i]);
            QVERIFY2(dates == expected, (std::string(apply.what) + ", dates read:\n" + dates).c_str());
        }
        QVERIFY(!f.dlg->Log()->HasErrors());
    }

    // The writer's thread cannot start: the dialog does not wait for it forever. It ends as
    // after a run, the log says why, and the song is as it was.
    void albumInfoWhoseWriterCannotStartStillEnds()
    {
        Fixture f;
        f.song("Band", "Disc", "01 one");
        f.dlg->AppEvtActivate();
        InstallAlbumDialogs(*f.dlg);
        f.loadMusic();
        f.dlg->SelectNode(f.find("Disc", kAlbumLevel));
        bool ended = false;
        whenModal<TAlbumInfoDlg>([&](TAlbumInfoDlg* dlg) {
            dlg->sngedartist_txt->setText("New Band");
            {
                test::NoThreadCanStart noThreads;
                dlg->ApplyClick();
            }
            ended = QTest::qWaitFor([&] { return !dlg->isVisible(); }, 120000);
            if (!ended) {
                // Let the test end: the dialog would wait for a writer that never runs.
                dlg->Busy = false;
                dlg->reject();
            }
        });
        f.dlg->AlbumInfos1Click();
        QVERIFY(ended);
        const std::vector<std::string> lines = f.dlg->Log()->Lines();
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Unable to start the worker : ") != std::string::npos;
        }));
        QVERIFY(f.find("Band", kArtistLevel) != nullptr);
        QVERIFY(f.find("New Band", kArtistLevel) == nullptr);
    }

    // Apply makes an album agree: the genre shown is written to every song, FLAC and MP3,
    // though the songs had a mix of genres and the user left the field as it was; an emptied
    // field deletes that line from every song; a full date the user did not touch stays whole.
    void albumInfoApplyWritesTheShownFieldsToEverySong()
    {
        QVERIFY(test::haveTool("flac") && test::haveTool("metaflac"));
        Fixture f({}, false);
        const fs::path album = openWithAlbumFolder(f, "Band", "Record");
        const fs::path first = album / "01.flac";
        const fs::path second = album / "02.flac";
        const fs::path mp3 = album / "03.mp3";
        const struct
        {
            fs::path file;
            const char* genre;
        } flacs[] = {{first, "Rock"}, {second, "Jazz"}};
        for (const auto& song : flacs)
            QVERIFY(makeFlacWithTags(song.file, {"ARTIST=Band", "ALBUM=Record", "DATE=1998-03-14",
                                                 std::string("GENRE=") + song.genre,
                                                 "TITLE=" + song.file.stem().string()}));
        QVERIFY(test::makeMp3(mp3,
                              {"--tt", "03", "--ta", "Band", "--tl", "Record", "--ty", "1998", "--tg",
                               "Blues", "--add-id3v2", "--id3v2-only"},
                              0.5));
        f.loadMusic();
        const LibraryNode* node = f.find("Record", kAlbumLevel);
        QVERIFY(node != nullptr);
        QCOMPARE(int(node->children.size()), 3);
        f.dlg->SelectNode(node);

        QString shownGenre;
        QString shownYear;
        whenModal<TAlbumInfoDlg>([&](TAlbumInfoDlg* dlg) {
            shownGenre = dlg->sngedgenre_txt->currentText();
            shownYear = dlg->sngedyear_txt->text();
            dlg->sngedalbum_txt->clear();
            dlg->ApplyClick();
        });
        f.dlg->AlbumInfos1Click();
        QCOMPARE(shownGenre, QString("Rock"));
        QCOMPARE(shownYear, QString("1998-03-14"));

        for (const auto& song : flacs) {
            const auto exported = test::runTool({"metaflac", "--export-tags-to=-", song.file.string()});
            QVERIFY2(exported.ok(), exported.err.c_str());
            const std::string& tags = exported.out;
            QVERIFY2(tags.find("GENRE=Rock\n") != std::string::npos, tags.c_str());
            QVERIFY2(tags.find("GENRE=Jazz") == std::string::npos, tags.c_str());
            QVERIFY2(tags.find("DATE=1998-03-14\n") != std::string::npos, tags.c_str());
            QVERIFY2(tags.find("ARTIST=Band\n") != std::string::npos, tags.c_str());
            QVERIFY2(tags.find("ALBUM=") == std::string::npos, tags.c_str());
        }
        const auto tags = test::mutagenId3v2Tags(mp3, true);
        QCOMPARE(tagValue(tags, "TCON"), std::string("Rock"));
        QCOMPARE(tagValue(tags, "TPE1"), std::string("Band"));
        QCOMPARE(tagValue(tags, "TALB"), std::string("<none>"));
        QCOMPARE(tagValue(tags, "TIT2"), std::string("03"));
        QVERIFY(!f.dlg->Log()->HasErrors());
    }

    // A box the user left as the dialog showed it is no edit. An MP3 whose APEv2 tag is shown
    // (it names the artist) holds no genre there and the year "1990s", while its ID3v2 and
    // ID3v1 tags say Jazz and 1990: the genre box shows empty and the year "1990s". An Apply
    // that changes the artist alone leaves the genre and the date of every kind as they were,
    // as mutagen and ffprobe read them; the next open shows the same.
    void albumInfoLeavesWhatTheUserDidNotChange()
    {
        QVERIFY(test::haveTool("lame") && test::haveTool("ffprobe"));
        Fixture f({}, false);
        const fs::path album = openWithAlbumFolder(f, "Band", "Record");
        const fs::path mp3 = album / "01.mp3";
        QVERIFY(test::makeMp3(mp3, {}, 0.3));
        // The APEv2 tag behind the audio, the ID3v1 tag (genre 8, Jazz) behind it.
        QVERIFY(test::mutagenEdit(mp3, "t = ID3()\n"
                                       "t.add(TIT2(encoding=1, text='One'))\n"
                                       "t.add(TPE1(encoding=1, text='Band'))\n"
                                       "t.add(TALB(encoding=1, text='Record'))\n"
                                       "t.add(TYER(encoding=0, text='1990'))\n"
                                       "t.add(TCON(encoding=0, text='Jazz'))\n"
                                       "t.save(path, v2_version=3, v1=0)\n"
                                       "a = APEv2()\n"
                                       "a['Artist'] = 'Band'\n"
                                       "a['Album'] = 'Record'\n"
                                       "a['Title'] = 'One'\n"
                                       "a['Year'] = '1990s'\n"
                                       "a.save(path)\n"
                                       "f = lambda s, n: s.encode().ljust(n, b'\\0')\n"
                                       "open(path, 'ab').write(b'TAG' + f('One', 30) + f('Band', 30)\n"
                                       "    + f('Record', 30) + b'1990' + b'\\0' * 30 + b'\\x08')\n"));
        const auto id3v2Before = test::mutagenId3v2Tags(mp3, true);
        const auto id3v1Before = test::mutagenId3v1(mp3);
        const auto apeBefore = test::mutagenTags(mp3, "ape");
        QCOMPARE(tagValue(id3v2Before, "TCON"), std::string("Jazz"));
        QCOMPARE(tagValue(id3v2Before, "TYER"), std::string("1990"));
        QCOMPARE(id3v1Before.at("TCON"), std::string("Jazz"));
        QCOMPARE(tagValue(apeBefore, "YEAR"), std::string("1990s"));
        const auto dateOf = [](const fs::path& file) {
            const auto r = test::runPython("import sys, mutagen\nprint(';'.join(mutagen.File(sys.argv[1], "
                                           "easy=True).get('date', [])))\n",
                                           {file.string()});
            return r.ok() ? r.out : "mutagen failed: " + r.err;
        };
        QCOMPARE(dateOf(mp3), std::string("1990\n"));
        const std::string ffprobeDate = test::ffprobeTags(mp3)["date"];
        QCOMPARE(ffprobeDate, std::string("1990"));
        f.loadMusic();
        const LibraryNode* node = f.find("Record", kAlbumLevel);
        QVERIFY(node != nullptr);
        f.dlg->SelectNode(node);

        QString shownYear, shownGenre;
        whenModal<TAlbumInfoDlg>([&](TAlbumInfoDlg* dlg) {
            shownYear = dlg->sngedyear_txt->text();
            shownGenre = dlg->sngedgenre_txt->currentText();
            dlg->sngedartist_txt->setText("New Band");
            dlg->ApplyClick();
        });
        f.dlg->AlbumInfos1Click();
        QCOMPARE(shownYear, QString("1990s"));
        QCOMPARE(shownGenre, QString());

        auto id3v2Expected = id3v2Before;
        id3v2Expected.erase("TPE1");
        id3v2Expected.emplace("TPE1", "New Band");
        QCOMPARE(test::mutagenId3v2Tags(mp3, true), id3v2Expected);
        auto id3v1Expected = id3v1Before;
        id3v1Expected["TPE1"] = "New Band";
        QCOMPARE(test::mutagenId3v1(mp3), id3v1Expected);
        auto apeExpected = apeBefore;
        apeExpected.erase("ARTIST");
        apeExpected.emplace("ARTIST", "New Band");
        QCOMPARE(test::mutagenTags(mp3, "ape"), apeExpected);
        QCOMPARE(dateOf(mp3), std::string("1990\n"));
        QCOMPARE(test::ffprobeTags(mp3)["date"], ffprobeDate);
        // The next open shows the APEv2 tag as before, with the new artist.
        TAudioFile file;
        file.SetFileName(Utf8ToWideText(mp3.string()));
        QVERIFY(file.Open());
        TMetaTag shown;
        shown.SetOptions(static_cast<std::uint8_t>(file.Decoder()->TagsPresent()));
        shown.SetLines(&file.Decoder()->Tags());
        QCOMPARE(shown.GetValue(u"artist"), std::u16string(u"New Band"));
        QCOMPARE(shown.GetValue(u"year"), std::u16string(u"1990s"));
        QCOMPARE(shown.GetValue(u"genre"), std::u16string());
        QVERIFY(!f.dlg->Log()->HasErrors());
    }

    // A genre given by its number is shown and passed on by its name: an album whose first
    // song's ID3v2 tag holds the genre "(17)" shows "Rock", and an Apply of the boxes as shown
    // writes "Rock" into the FLAC song and into the APEv2 tag of the MP3 beside it, while the
    // song of "(17)", whose genre is Rock already, keeps its frame as it was. Read back by
    // metaflac and mutagen; the next open shows Rock for each.
    void albumInfoNamesAGenreGivenByItsNumber()
    {
        QVERIFY(test::haveTool("lame") && test::haveTool("flac") && test::haveTool("metaflac"));
        Fixture f({}, false);
        const fs::path album = openWithAlbumFolder(f, "Band", "Numbered");
        const fs::path numbered = album / "01.mp3";
        const fs::path flac = album / "02.flac";
        const fs::path ape = album / "03.mp3";
        QVERIFY(test::makeMp3(numbered, {}, 0.3));
        QVERIFY(test::mutagenEdit(numbered, "t = ID3()\n"
                                            "t.add(TIT2(encoding=1, text='One'))\n"
                                            "t.add(TPE1(encoding=1, text='Band'))\n"
                                            "t.add(TALB(encoding=1, text='Numbered'))\n"
                                            "t.add(TCON(encoding=0, text='(17)'))\n"
                                            "t.save(path, v2_version=3, v1=0)\n"));
        QVERIFY(makeFlacWithTags(flac, {"ARTIST=Band", "ALBUM=Numbered", "TITLE=Two", "GENRE=Blues"}));
        QVERIFY(test::makeMp3(ape, {}, 0.3));
        QVERIFY(test::mutagenEdit(ape, "a = APEv2()\n"
                                       "a['Artist'] = 'Band'\n"
                                       "a['Album'] = 'Numbered'\n"
                                       "a['Title'] = 'Three'\n"
                                       "a['Genre'] = 'Blues'\n"
                                       "a.save(path)\n"));
        QCOMPARE(tagValue(test::mutagenId3v2Tags(numbered, true), "TCON"), std::string("(17)"));
        f.loadMusic();
        const LibraryNode* node = f.find("Numbered", kAlbumLevel);
        QVERIFY(node != nullptr);
        QCOMPARE(int(node->children.size()), 3);
        f.dlg->SelectNode(node);

        QString shownGenre;
        whenModal<TAlbumInfoDlg>([&](TAlbumInfoDlg* dlg) {
            shownGenre = dlg->sngedgenre_txt->currentText();
            dlg->ApplyClick();
        });
        f.dlg->AlbumInfos1Click();
        QCOMPARE(shownGenre, QString("Rock"));

        QCOMPARE(tagValue(test::mutagenId3v2Tags(numbered, true), "TCON"), std::string("(17)"));
        QCOMPARE(test::runTool({"metaflac", "--show-tag=GENRE", flac.string()}).out,
                 std::string("GENRE=Rock\n"));
        QCOMPARE(tagValue(test::mutagenTags(ape, "ape"), "GENRE"), std::string("Rock"));
        for (const fs::path& song : {numbered, flac, ape}) {
            TAudioFile file;
            file.SetFileName(Utf8ToWideText(song.string()));
            QVERIFY(file.Open());
            TMetaTag shown;
            shown.SetOptions(static_cast<std::uint8_t>(file.Decoder()->TagsPresent()));
            shown.SetLines(&file.Decoder()->Tags());
            QCOMPARE(NamedGenre(shown.GetValue(u"genre")), std::u16string(u"Rock"));
        }
        QVERIFY(!f.dlg->Log()->HasErrors());
    }

    void closingTheProgramDropsUnappliedAlbumChangesAndSaysSo()
    {
        Fixture f;
        f.song("Band", "Disc", "01 one");
        f.dlg->AppEvtActivate();
        InstallAlbumDialogs(*f.dlg);
        f.loadMusic();
        const std::string saved = test::readFile(f.libraryFile());
        f.dlg->SelectNode(f.find("Disc", kAlbumLevel));
        bool closedAtOnce = true;
        whenModal<TAlbumInfoDlg>([&](TAlbumInfoDlg* dlg) {
            dlg->sngedartist_txt->setText("Edited, never applied");
            // A logout while the dialog is open.
            closedAtOnce = f.dlg->close();
        });
        const std::string logFile = f.dlg->Log()->FileName();
        f.dlg->AlbumInfos1->trigger(); // the popup menu's item
        QVERIFY(!closedAtOnce);
        QTRY_VERIFY(f.dlg->Log() == nullptr);
        const std::string log = test::readFile(logFile);
        QVERIFY2(log.find("Unsaved album changes dropped, the program is closing : " + f.music() +
                          "/Band/Disc/") != std::string::npos,
                 log.c_str());
        QCOMPARE(test::readFile(f.libraryFile()), saved);
    }

    void jukeboxListsAlbumsWithTheirCovers()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        InstallAlbumDialogs(*f.dlg);
        f.song("Alpha", "First Album", "01 One");
        f.song("Alpha", "First Album", "02 Two");
        f.song("Alpha", "Second Album", "01 Three");
        f.song("Beta", "Third Album", "01 Four");
        writeSizedJpeg(f.dir / "music" / "Alpha" / "First Album" / "folder.jpg", 200, 100, "red");
        f.loadMusic();

        bool checked = false;
        whenModal<Tjukeboxdlg>([&](Tjukeboxdlg* dlg) {
            dlg->WaitForCovers();
            QCOMPARE(dlg->artist_cmb->count(), 3);
            QCOMPARE(dlg->artist_cmb->itemText(0), QString());
            QCOMPARE(dlg->lst->count(), 3);
            QStringList captions;
            for (int i = 0; i < dlg->lst->count(); ++i)
                captions << dlg->lst->item(i)->text();
            QCOMPARE(captions, (QStringList{"First Album", "Second Album", "Third Album"}));
            // The red cover, stretched to the icon (no letterbox), against the placeholder.
            const QImage withCover = dlg->lst->item(0)->icon().pixmap(48, 48).toImage();
            QVERIFY(qRed(withCover.pixel(24, 2)) > 200 && qGreen(withCover.pixel(24, 2)) < 60);
            const QImage without = dlg->lst->item(1)->icon().pixmap(48, 48).toImage();
            QVERIFY(qRed(without.pixel(24, 2)) < 200);
            QCOMPARE(dlg->lst->item(0)->toolTip(), QString("Artist : Alpha\nAlbum : First Album\nSongs : 2\n"
                                                           "-----------\n\n#01 - 01 One\n#02 - 02 Two"));
            hooksScreenshot(*dlg, "jukebox");

            // Play: the album from its first song, without asking the order.
            dlg->lst->setCurrentItem(dlg->lst->item(0));
            dlg->play_btn->click();
            QCOMPARE(int(f.opened.size()), 1);
            const std::string playlist = test::readFile(f.opened[0]);
            QVERIFY(playlist.find("01 One.mp3") != std::string::npos);
            QVERIFY(playlist.find("02 Two.mp3") != std::string::npos);
            QVERIFY(playlist.find("Three") == std::string::npos);
            QVERIFY(f.script.messages().empty());

            // One artist; then covers only.
            dlg->artist_cmb->setCurrentText("Beta");
            QCOMPARE(dlg->lst->count(), 1);
            WriteSetting("JukeboxCoversOnly", "1");
            dlg->artist_cmb->setCurrentIndex(0);
            // An album is listed once its cover was found, off the window's thread.
            dlg->WaitForCovers();
            QCOMPARE(dlg->lst->count(), 1);
            QCOMPARE(dlg->lst->item(0)->text(), QString("First Album"));
            WriteSetting("JukeboxCoversOnly", "0");
            checked = true;
            dlg->reject();
        });
        f.dlg->RunTool(toolJukebox);
        QVERIFY(checked);
    }

    // The jukebox's albums are gathered, ordered and listed with the event loop turning before
    // its window shows (a timer set before the tool fires while the window is still hidden),
    // each cover is looked for off the window's thread, and every album is listed in caption
    // order with its cover and its hint.
    void jukeboxLetsTheWindowAnswerWhileItFills()
    {
        constexpr int kAlbums = 2100; // more than one slice of the list
        Fixture f;
        f.dlg->AppEvtActivate();
        InstallAlbumDialogs(*f.dlg);
        for (int i = 0; i < kAlbums; ++i)
            f.song("Artist " + std::to_string(i % 7), "Album " + std::to_string(kAlbums - i), "Song");
        writeSizedJpeg(fs::path(f.music()) / "Artist 0" / "Album 7" / "folder.jpg", 60, 60, "red");
        f.loadMusic();
        bool turned = false;
        bool hiddenAtTurn = false;
        QTimer::singleShot(0, f.dlg.get(), [&] {
            turned = true;
            const auto* jukebox = f.dlg->findChild<Tjukeboxdlg*>();
            hiddenAtTurn = jukebox != nullptr && !jukebox->isVisible();
        });
        bool checked = false;
        whenModal<Tjukeboxdlg>([&](Tjukeboxdlg* dlg) {
            QCOMPARE(dlg->lst->count(), kAlbums);
            QCOMPARE(dlg->artist_cmb->count(), 8);
            for (int i = 1; i < dlg->lst->count(); ++i)
                QVERIFY(!(dlg->lst->item(i)->text() < dlg->lst->item(i - 1)->text()));
            dlg->WaitForCovers();
            int withCover = 0;
            for (int i = 0; i < dlg->lst->count(); ++i) {
                const QImage icon = dlg->lst->item(i)->icon().pixmap(48, 48).toImage();
                if (qRed(icon.pixel(24, 24)) > 200 && qGreen(icon.pixel(24, 24)) < 60) {
                    ++withCover;
                    QCOMPARE(dlg->lst->item(i)->text(), QString("Album 7"));
                    QCOMPARE(
                        dlg->lst->item(i)->toolTip(),
                        QString("Artist : Artist 0\nAlbum : Album 7\nSongs : 1\n-----------\n\n#01 - Song"));
                }
            }
            QCOMPARE(withCover, 1);
            checked = true;
            dlg->reject();
        });
        f.dlg->RunTool(toolJukebox);
        QVERIFY(checked);
        QVERIFY(turned);
        QVERIFY(hiddenAtTurn);
    }

    // A cover on a drive that stops answering holds no window: the jukebox lists the album and
    // shows while the look at its cover waits, and shows the cover once the drive answers. (Were
    // the look on the window's thread, the jukebox would show only once a guard here opened the
    // drive, a minute on.)
    void jukeboxShowsWhileACoverLookWaits()
    {
        if (!test::canMountStallingView() || !test::haveTool("fusermount3")) QSKIP("no FUSE here");
        Fixture f;
        f.dlg->AppEvtActivate();
        InstallAlbumDialogs(*f.dlg);
        const fs::path drive = f.dir / "drive";
        fs::create_directories(drive / "Band" / "Disc");
        test::writeFile(drive / "Band" / "Disc" / "01 One.mp3", "");
        writeSizedJpeg(drive / "Band" / "Disc" / "folder.jpg", 60, 60, "red");
        const fs::path view = f.dir / "view";
        test::StallingView stalling(drive, view, "folder", "stat");
        QVERIFY(stalling.mounted());
        // The song itself, not its folder: a scan would look at the cover's file too.
        f.dlg->LoadFiles({(view / "Band" / "Disc" / "01 One.mp3").string()});
        QCOMPARE(f.dlg->FDB().Count(), 1);
        std::atomic<bool> shown{false};
        std::atomic<bool> openedByGuard{false};
        std::thread guard([&] {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!shown && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!shown) {
                openedByGuard = true;
                stalling.Open();
            }
        });
        bool checked = false;
        whenModal<Tjukeboxdlg>([&](Tjukeboxdlg* dlg) {
            shown = true;
            const bool beforeTheDrive = !openedByGuard;
            QCOMPARE(dlg->lst->count(), 1);
            stalling.Open();
            dlg->WaitForCovers();
            const QImage icon = dlg->lst->item(0)->icon().pixmap(48, 48).toImage();
            QVERIFY(qRed(icon.pixel(24, 24)) > 200 && qGreen(icon.pixel(24, 24)) < 60);
            checked = beforeTheDrive;
            dlg->reject();
        });
        f.dlg->RunTool(toolJukebox);
        shown = true;
        guard.join();
        QVERIFY(!openedByGuard);
        QVERIFY(checked);
    }

    void jukeboxStaysUsableWhileAThousandCoversLoad()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        InstallAlbumDialogs(*f.dlg);
        const fs::path jpeg = f.dir / "cover.jpg";
        writeSizedJpeg(jpeg, 600, 600, "green");
        for (int i = 0; i < 1000; ++i) {
            const std::string album = "Album " + std::to_string(i);
            f.song("Artist " + std::to_string(i % 40), album, "Song");
            fs::copy_file(jpeg,
                          fs::path(f.music()) / ("Artist " + std::to_string(i % 40)) / album / "folder.jpg");
        }
        f.loadMusic();
        bool checked = false;
        whenModal<Tjukeboxdlg>([&](Tjukeboxdlg* dlg) {
            // Every album is listed at once; the covers follow from the loader.
            QCOMPARE(dlg->lst->count(), 1000);
            dlg->WaitForCovers();
            int withCover = 0;
            for (int i = 0; i < dlg->lst->count(); ++i) {
                const QImage icon = dlg->lst->item(i)->icon().pixmap(48, 48).toImage();
                if (qGreen(icon.pixel(24, 24)) > 100 && qRed(icon.pixel(24, 24)) < 60) ++withCover;
            }
            QCOMPARE(withCover, 1000);
            checked = true;
            dlg->reject();
        });
        f.dlg->RunTool(toolJukebox);
        QVERIFY(checked);
    }

    void everyTagEditorGetsTheLookUpTheCoverSearchAndFastClean()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        const TagEditorServices services = EditorServices(*f.dlg);
        QVERIFY(bool(services.identify));
        QVERIFY(bool(services.downloadCover));
        QVERIFY(bool(services.fastClean));
    }
};

SV_QTEST_MAIN(AlbumHooksTest)
#include "album_hooks_qtest.moc"
