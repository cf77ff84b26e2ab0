// The organizer on real tagged files: names and folders built from the tags (a tag value never
// leaves its folder name, nor the base folder), existing targets, covers, copies, the library
// following the moved files, and the checks before a run.
#include "app/tools/organizer_dlg.h"

#include "app/library/library_changes.h"
#include "app/library/library_controller.h"
#include "app/library/library_file.h"
#include "app/main_window_fixture.h"
#include "app/shared/organizer_naming.h"
#include "app/tools/organizer_ask_dlg.h"
#include "app/tools/organizer_thd.h"
#include "components/visual/prompt_service.h"
#include "support/qtest_main.h"
#include "support/tools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace sv {

namespace {

// Writes the given fields as an ID3v2 tag through mutagen's EasyID3. Returns whether the Python
// run succeeded.
bool tagMp3(const fs::path& file, const std::map<std::string, std::string>& tags)
{
    std::string code =
        "import sys\nfrom mutagen.easyid3 import EasyID3\nt = EasyID3()\n"
        "for kv in sys.argv[2:]:\n    k, v = kv.split('=', 1)\n    t[k] = v\nt.save(sys.argv[1])\n";
    std::vector<std::string> args{file.string()};
    for (const auto& [k, v] : tags)
        args.push_back(k + "=" + v);
    return test::runPython(code, args).ok();
}

// A song named name in dir/src with the artist "Art", and a run of the organizer that moves it
// into the folder "Art" of dir/base.
bool songOfArt(const fs::path& dir, const std::string& name, TOrganizerThd& job)
{
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "base");
    const fs::path song = dir / "src" / name;
    // A 0.3 s MP3 tagged only with artist "Art"; false if either tool fails.
    if (!test::makeMp3(song, {}, 0.3) || !tagMp3(song, {{"artist", "Art"}})) return false;
    job.EnRestruct = true;
    // BaseDir ends in "/". SubFolderPattern "%1" puts the song in a folder named after its artist.
    job.BaseDir = (dir / "base").string() + "/";
    job.SubFolderPattern = "%1";
    job.FileList = {song.string()};
    return true;
}

std::vector<std::string> logText(const BufferedLogSink& sink, TKLog& log)
{
    // Pours the job's buffered lines into log and reads them back as text. The const_cast is
    // needed because the sink is passed as const.
    const_cast<BufferedLogSink&>(sink).ForwardTo(&log);
    return messages(log);
}

} // namespace

class OrganizerDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void namesFromTags_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("track");
        QTest::addColumn<QString>("expected");
        // "7/12" keeps the number before the slash, padded to two digits. A track that is not a
        // number becomes "00".
        QTest::newRow("track of a total") << "%6 - %2"
                                          << "7/12"
                                          << "07 - Song.mp3";
        QTest::newRow("track not a number") << "%6 - %2"
                                            << "x"
                                            << "00 - Song.mp3";
        // A backslash typed in a name pattern becomes "_". So does the "/" inside the artist
        // "A/B", giving A_B_Song.mp3.
        QTest::newRow("typed backslash") << "%1\\%2"
                                         << "1"
                                         << "A_B_Song.mp3";
    }
    void namesFromTags()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, track);
        QFETCH(QString, expected);
        // Field order as used by the patterns: artist (%1), title (%2), album (%3), year, genre,
        // track (%6).
        SongFields f{"A/B", "Song", "Album", "2005", "Rock", track.toStdString()};
        QCOMPARE(QString::fromStdString(OrganizerName(pattern.toStdString(), ".mp3", f)), expected);
    }

    // A name from tag values is never hidden and fits the file system (255 bytes), cut on a
    // character boundary with the extension kept.
    void namesAreVisibleAndFitTheFileSystem()
    {
        // Each repetition adds two UTF-8 bytes that belong to one character.
        const std::string e = "\xC3\xA9"; // two bytes
        std::string longTitle, cutTitle;
        for (int n = 0; n < 200; ++n)
            longTitle += e;
        // 125 repetitions make 250 bytes, and with ".mp3" that is 254. A 126th would reach 256,
        // over the 255 limit. Plain 'x' is cut to 251 + 4 = 255.
        for (int n = 0; n < 125; ++n)
            cutTitle += e; // 250 bytes: 251 would split a character
        const struct
        {
            std::string title;
            std::string expected;
        } cases[] = {
            {"._evil", "__evil.mp3"},
            {".", "_.mp3"},
            {"", "_.mp3"},
            {longTitle, cutTitle + ".mp3"},
            {std::string(300, 'x'), std::string(251, 'x') + ".mp3"},
        };
        for (const auto& c : cases) {
            SongFields f{"A", c.title, "Album", "2005", "Rock", "1"};
            QCOMPARE(QString::fromStdString(OrganizerName("%2", ".mp3", f)),
                     QString::fromStdString(c.expected));
        }
    }

    // A move that fails says why.
    void aFailedMoveLogsItsReason()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        test::TempDir dir;
        TOrganizerThd job;
        QVERIFY(songOfArt(dir.path(), "one.mp3", job));
        const auto song = dir / "src" / "one.mp3";
        // A plain file stands where the folder "Art" must be created. The move fails, the song
        // stays in src, and the log ends its line with the system's reason.
        test::writeFile(dir / "base" / "Art", "a file where the folder goes");
        job.RunToEnd();
        QVERIFY(fs::exists(song));
        TKLog log((dir / "t.log").string(), false, 100, true);
        const auto lines = logText(job.Log(), log);
        QVERIFY2(std::find(lines.begin(), lines.end(),
                           "Error Unable to organize file : " + song.string() + " [Not a directory]") !=
                     lines.end(),
                 lines.empty() ? "no line" : lines.back().c_str());
    }

    // A move the library's notes cannot hold (a CR in the name) is not made, and the log says
    // which file was left as it is, once.
    void aMoveTheNotesCannotHoldIsNotMade()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        test::TempDir dir;
        TOrganizerThd job;
        // The name holds a CR, and the job is given a LibraryChanges file for its notes. The move
        // is refused: the file stays, FileList is unchanged, and exactly one log line names the
        // target with its control characters escaped.
        QVERIFY(songOfArt(dir.path(), "one\r.mp3", job));
        const auto song = dir / "src" / "one\r.mp3";
        job.Changes = std::make_shared<LibraryChanges>((dir / "sv.changes").string());
        job.RunToEnd();
        QVERIFY(fs::exists(song));
        QVERIFY(!fs::exists(dir / "base" / "Art" / "one\r.mp3"));
        QCOMPARE(job.FileList, std::vector<std::string>{song.string()});
        TKLog log((dir / "t.log").string(), false, 100, true);
        const std::string target = (dir / "base" / "Art" / "one\r.mp3").string();
        std::vector<std::string> refusals;
        for (const std::string& line : logText(job.Log(), log))
            if (line.find("Unable to organize") != std::string::npos ||
                line.find(EscapeControlChars(target)) != std::string::npos)
                refusals.push_back(line);
        QCOMPARE(refusals,
                 std::vector<std::string>{"Error Not changed, a change of this file could not be noted : " +
                                          EscapeControlChars(target)});
    }

    void foldersFromTags_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("expected");
        // In a folder pattern the backslash separates folders, and a "/" inside a value becomes
        // "_". "AC/DC" and "Live" therefore give AC_DC/Live/.
        QTest::newRow("slash in a value") << "%1\\%3"
                                          << "AC/DC"
                                          << "Live"
                                          << "AC_DC/Live/";
        // Trailing dots are dropped. A value made only of dots becomes empty, and its folder level
        // disappears.
        QTest::newRow("trailing dots") << "%1\\%3"
                                       << "X"
                                       << "Wait..."
                                       << "X/Wait/";
        QTest::newRow("dots only") << "%1\\%3"
                                   << "X"
                                   << "..."
                                   << "X/";
        // "../../etc" has its slashes replaced and its leading dot changed to "_", giving
        // "_._.._etc". The value cannot climb out of the base folder.
        QTest::newRow("climbing value") << "%1/%3"
                                        << "../../etc"
                                        << "a"
                                        << "_._.._etc/a/";
        QTest::newRow("hidden value") << "%1/%3"
                                      << "._evil"
                                      << ".a"
                                      << "__evil/_a/";
        // A 300-character value is cut to 255 bytes.
        QTest::newRow("too long a value") << "%1" << QString(300, 'x') << "a" << QString(255, 'x') + "/";
        QTest::newRow("backslash in a value") << "%1"
                                              << "A\\B"
                                              << "a"
                                              << "A_B/";
        // An empty track still expands, as "00".
        QTest::newRow("unexpanded track in folder") << "%1-%6"
                                                    << "A"
                                                    << "a"
                                                    << "A-00/";
    }
    void foldersFromTags()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, artist);
        QFETCH(QString, album);
        QFETCH(QString, expected);
        SongFields f{artist.toStdString(), "T", album.toStdString(), "", "", ""};
        QCOMPARE(QString::fromStdString(OrganizerFolder("/base/", pattern.toStdString(), f)),
                 "/base/" + expected);
    }

    void samplesAndValidation()
    {
        // The second argument lists codes that PatternSample leaves as they are. The rest are
        // replaced by sample words: "Artist", "01" and "Song Name".
        QCOMPARE(PatternSample("%1\\%2-%6", "%2%6"), std::string("Artist\\%2-%6"));
        QCOMPARE(PatternSample("%6 - %2", ""), std::string("01 - Song Name"));
        // An enabled pattern that is empty, or that holds no code, is refused. With both parts
        // off, the check passes.
        QVERIFY(!PatternsValid(true, "", false, ""));
        QVERIFY(!PatternsValid(false, "", true, "plain"));
        QVERIFY(PatternsValid(true, "%2", true, "%1"));
        QVERIFY(PatternsValid(false, "", false, ""));
    }

    void workerMovesCopiesAndKeepsExistingFiles()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        test::TempDir dir;
        fs::create_directories(dir / "src");
        fs::create_directories(dir / "base");
        const auto one = dir / "src" / "one.mp3", two = dir / "src" / "two.mp3";
        QVERIFY(test::makeMp3(one, {}, 0.3));
        // Both files carry the same tags, so both map to the same target.
        fs::copy_file(one, two);
        QVERIFY(
            tagMp3(one, {{"artist", "Art"}, {"album", "Alb..."}, {"title", "Same"}, {"tracknumber", "3/9"}}));
        QVERIFY(
            tagMp3(two, {{"artist", "Art"}, {"album", "Alb..."}, {"title", "Same"}, {"tracknumber", "3/9"}}));
        // A cover file beside the songs must follow them to the new folder.
        test::writeFile(dir / "src" / "folder.jpg", "cover");
        const std::string twoBytes = test::readFile(two);

        TOrganizerThd job;
        job.EnRestruct = job.EnRename = true;
        job.BaseDir = (dir / "base").string() + "/";
        job.SubFolderPattern = "%1\\%3";
        job.RenamePattern = "%6 - %2";
        job.FileList = {one.string(), two.string()};
        job.RunToEnd();
        // The album "Alb..." loses its trailing dots. "3/9" becomes 03.
        const fs::path target = dir / "base" / "Art" / "Alb" / "03 - Same.mp3";
        QVERIFY(fs::exists(target));
        QVERIFY(!fs::exists(one));
        // The second file finds the target taken and stays untouched. FileList records only the
        // first file's new path, Renamed counts one file, and an Info line names the existing
        // target.
        QCOMPARE(test::readFile(two), twoBytes); // the second one maps to the same target and stays
        QCOMPARE(job.FileList, (std::vector<std::string>{target.string(), two.string()}));
        QCOMPARE(job.Renamed().size(), std::size_t(1));
        QCOMPARE(test::readFile(dir / "base" / "Art" / "Alb" / "folder.jpg"), std::string("cover"));
        TKLog log((dir / "t.log").string(), false, 100, true);
        const auto lines = logText(job.Log(), log);
        QVERIFY(std::find(lines.begin(), lines.end(), "Info File already exists : " + target.string()) !=
                lines.end());

        // Copy mode with overwrite: the source stays, the target takes its content.
        TOrganizerThd copy;
        // Copy with overwrite: the source is left in place, and the target, which is neither a
        // library song nor placed by this run, takes the source's bytes.
        copy.CopyFiles = copy.Overwrite = copy.EnRestruct = copy.EnRename = true;
        copy.BaseDir = job.BaseDir;
        copy.SubFolderPattern = job.SubFolderPattern;
        copy.RenamePattern = job.RenamePattern;
        copy.FileList = {two.string()};
        copy.RunToEnd();
        QCOMPARE(test::readFile(two), twoBytes);
        QCOMPARE(test::readFile(target), twoBytes);
    }

    // "Overwrite" replaces a file that was at the destination before: never a song the run
    // itself placed there, nor a song of the library; each one skipped is logged with why.
    void overwriteSparesSongsOfTheRunAndOfTheLibrary_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("another song of the run") << "run" << false;
        QTest::newRow("a library song not in the run") << "library" << false;
        QTest::newRow("a file outside the library") << "stranger" << true;
    }
    void overwriteSparesSongsOfTheRunAndOfTheLibrary()
    {
        QFETCH(QString, holder);
        QFETCH(bool, replaced);
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        test::TempDir dir;
        fs::create_directories(dir / "src");
        const auto first = dir / "src" / "first.mp3", second = dir / "src" / "second.mp3";
        // With renaming only, "%2" renames each song to its title "Same" in its own folder, so
        // this is the contested target.
        const auto target = dir / "src" / "Same.mp3";
        QVERIFY(test::makeMp3(first, {}, 0.3));
        QVERIFY(tagMp3(first, {{"title", "Same"}, {"artist", "First"}}));
        fs::copy_file(first, second);
        QVERIFY(tagMp3(second, {{"title", "Same"}, {"artist", "Second"}}));
        const std::string firstBytes = test::readFile(first), secondBytes = test::readFile(second);

        TOrganizerThd job;
        job.EnRename = job.Overwrite = true;
        job.RenamePattern = "%2";
        job.FileList = {second.string()};
        // In the "run" case, first is listed before second and takes the name during the same run.
        // Otherwise, a copy of first already stands at the target before the run.
        if (holder == "run")
            job.FileList.insert(job.FileList.begin(), first.string()); // first takes the name first
        else
            fs::copy_file(first, target);
        if (holder == "library") job.LibraryPaths = {target.string()};
        job.RunToEnd();

        // When the target is replaced it holds second's bytes and second is moved away. When it is
        // spared, the target keeps first's bytes, second stays, and the log gives the reason.
        QCOMPARE(test::readFile(target), replaced ? secondBytes : firstBytes);
        QCOMPARE(fs::exists(second), !replaced);
        if (!replaced) QCOMPARE(test::readFile(second), secondBytes);
        TKLog log((dir / "t.log").string(), false, 100, true);
        const auto lines = logText(job.Log(), log);
        const std::string why = holder == "run" ? " was placed there by this run]" : " is a library song]";
        const std::string skipped =
            "Error Unable to organize file : " + second.string() + " [" + target.string() + why;
        QCOMPARE(std::find(lines.begin(), lines.end(), skipped) != lines.end(), !replaced);
    }

    void aLinkToTheSourceIsNeverOverwritten()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        test::TempDir dir;
        const auto song = dir / "song.mp3";
        QVERIFY(test::makeMp3(song, {}, 0.3));
        QVERIFY(tagMp3(song, {{"title", "New"}}));
        // The rename target New.mp3 is a link to the song itself. The song's bytes must survive,
        // and the link must remain a link.
        fs::create_symlink(song, dir / "New.mp3");
        const std::string bytes = test::readFile(song);
        TOrganizerThd job;
        job.EnRename = job.Overwrite = true;
        job.RenamePattern = "%2";
        job.FileList = {song.string()};
        job.RunToEnd();
        QCOMPARE(test::readFile(song), bytes);
        QVERIFY(fs::is_symlink(dir / "New.mp3"));
    }

    // The dialog hands the library's songs to the run: a library song at the new name is kept.
    void dialogNeverOverwritesALibrarySong()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        const auto song = f.dir / "music" / "a.mp3";
        const auto other = f.dir / "music" / "Art - Tune.mp3";
        fs::create_directories(song.parent_path());
        QVERIFY(test::makeMp3(song, {}, 0.3));
        fs::copy_file(song, other);
        // Renamed with "%1 - %2", song would take the name "Art - Tune.mp3". That name is held by
        // another library song with different tags.
        QVERIFY(tagMp3(song, {{"artist", "Art"}, {"title", "Tune"}}));
        QVERIFY(tagMp3(other, {{"artist", "Other"}, {"title", "Kept"}}));
        const std::string songBytes = test::readFile(song), otherBytes = test::readFile(other);
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 2);

        TOrganizerDlg dlg(f.dlg.get());
        dlg.SourceList = {song.string()};
        dlg.enablerename_chk->setChecked(true);
        dlg.enablerestruct_chk->setChecked(false);
        dlg.overwrite_chk->setChecked(true);
        dlg.rename_cmb->setEditText("%1 - %2");
        // Replies in order: Yes to start, Ok to "Done !", and No to the error prompt about the
        // skipped file.
        f.script.answerMessage(MessageAnswer::Yes);
        f.script.answerMessage(MessageAnswer::Ok); // "Done !"
        f.script.answerMessage(MessageAnswer::No); // the error prompt: the skip is logged
        dlg.organize_btnClick();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);
        QCOMPARE(test::readFile(other), otherBytes);
        QCOMPARE(test::readFile(song), songBytes);
        // Both songs stay in the library under their original paths.
        QVERIFY(f.dlg->FDB().IndexOf(song.string()) >= 0);
        QVERIFY(f.dlg->FDB().IndexOf(other.string()) >= 0);
    }

    // A run takes its copy of the library's paths a slice at a time, the event loop turning
    // between the slices with the library busy (a hand-over or a close waits): a large
    // library's copy is fresh memory that would hold the window in one go.
    void aRunsCopyOfTheLibraryLetsTheWindowAnswer()
    {
        Fixture f;
        // One song more than a slice holds, so the copy needs at least two slices.
        const int songs = static_cast<int>(kCopySlicePaths) + 1;
        for (int i = 0; i < songs; ++i)
            f.song("A", "L", "s" + std::to_string(i));
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), songs);

        TOrganizerDlg dlg(f.dlg.get());
        dlg.SourceList = {};
        dlg.enablerename_chk->setChecked(true);
        dlg.enablerestruct_chk->setChecked(false);
        dlg.rename_cmb->setEditText("%1 - %2");
        bool turned = false;
        bool busyAtTurn = false;
        // A zero-delay single shot runs only when the event loop turns. It records whether the
        // library was still busy at that moment.
        QTimer::singleShot(0, f.dlg.get(), [&] {
            turned = true;
            busyAtTurn = f.dlg->Library()->Busy();
        });
        f.script.answerMessage(MessageAnswer::Yes);
        f.script.answerMessage(MessageAnswer::Ok); // "Done !"
        dlg.organize_btnClick();
        // The turn happened before organize_btnClick returned, and the library was busy then.
        QVERIFY(turned);
        QVERIFY(busyAtTurn);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);
        QVERIFY(!f.dlg->Library()->Busy());
        QCOMPARE(f.script.messages().back().text, QString("Done !"));
        QCOMPARE(f.dlg->FDB().Count(), songs);
    }

    // The base folder reached through a symbolic link: the library song already at the target
    // is the same file under another name, and "Overwrite" must not replace it with the other
    // song of the same tags. Each song keeps its own audio, and the library names each file once.
    void overwriteSparesALibrarySongReachedThroughALinkedBaseFolder()
    {
        // These tools are required here; the test fails rather than skips when they are missing.
        QVERIFY(test::haveTool("flac") && test::haveTool("metaflac") && test::haveTool("ffmpeg"));
        Fixture f({}, false);
        const fs::path real = f.dir / "music" / "real";
        const fs::path placed = real / "Twin Artist" / "Twin Album" / "01 - Twin.flac";
        const fs::path other = f.dir / "music" / "other" / "twin.flac";
        fs::create_directories(placed.parent_path());
        fs::create_directories(other.parent_path());
        QVERIFY(test::makeFlac(placed, 0.3));
        QVERIFY(test::makeFlac(other, 0.5));
        for (const fs::path& song : {placed, other})
            QVERIFY(test::runTool({"metaflac", "--set-tag=ARTIST=Twin Artist", "--set-tag=ALBUM=Twin Album",
                                   "--set-tag=TITLE=Twin", "--set-tag=TRACKNUMBER=1", song.string()})
                        .ok());
        const fs::path link = f.dir / "link";
        // The base folder is given through this link to "real". The target path under the link is
        // the same file as placed.
        fs::create_directory_symlink(real, link);
        // MD5 of the decoded audio, so each song's sound can be checked regardless of tag
        // rewrites.
        const std::string placedAudio = test::decodedAudioMd5(placed);
        const std::string otherAudio = test::decodedAudioMd5(other);
        QVERIFY(!placedAudio.empty() && !otherAudio.empty() && placedAudio != otherAudio);
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 2);

        TOrganizerDlg dlg(f.dlg.get());
        dlg.SourceList = {placed.string(), other.string()};
        dlg.enablerestruct_chk->setChecked(true);
        dlg.enablerename_chk->setChecked(true);
        dlg.overwrite_chk->setChecked(true);
        dlg.basedir_txt->setText(QString::fromStdString(link.string() + "/"));
        dlg.subfolder_cmb->setEditText("%1\\%3");
        dlg.rename_cmb->setEditText("%6 - %2");
        f.script.answerMessage(MessageAnswer::Yes);
        f.script.answerMessage(MessageAnswer::Ok); // "Done !"
        f.script.answerMessage(MessageAnswer::No); // the error prompt: the skip is logged
        dlg.organize_btnClick();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);

        QCOMPARE(test::decodedAudioMd5(placed), placedAudio);
        QCOMPARE(test::decodedAudioMd5(other), otherAudio);
        const auto lines = messages(*f.dlg->Log());
        const std::string target = link.string() + "/Twin Artist/Twin Album/01 - Twin.flac";
        QVERIFY2(std::find(lines.begin(), lines.end(),
                           "Error Unable to organize file : " + other.string() + " [" + target +
                               " is a library song]") != lines.end(),
                 test::readFile(f.dlg->Log()->FileName()).c_str());
        // The library file names each song once, at the path its file has.
        const std::string saved = test::readFile(f.libraryFile());
        // Two lines in the library file: one for each song, under its real path, with no second
        // entry for the linked path.
        QCOMPARE(std::count(saved.begin(), saved.end(), '\n'), 2);
        QVERIFY(saved.find(placed.string() + "\t") != std::string::npos);
        QVERIFY(saved.find(other.string() + "\t") != std::string::npos);
    }

    // A base folder whose name is not UTF-8 (a lone 0xE9 byte): the run uses that very folder.
    void aBaseFolderNamedInAnotherEncodingIsUsedAsItIs()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        const auto song = f.dir / "music" / "a.mp3";
        // Built from raw bytes, so the folder name is not valid UTF-8.
        const fs::path base = f.dir / "caf\xE9";
        fs::create_directories(song.parent_path());
        fs::create_directories(base);
        QVERIFY(test::makeMp3(song, {}, 0.3));
        QVERIFY(tagMp3(song, {{"artist", "Art"}, {"title", "Tune"}}));
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 1);

        TOrganizerDlg dlg(f.dlg.get());
        dlg.SourceList = {song.string()};
        dlg.enablerestruct_chk->setChecked(true);
        dlg.enablerename_chk->setChecked(false);
        // The text box receives the folder name through pathToQt.
        dlg.basedir_txt->setText(pathToQt(base.string() + "/"));
        dlg.subfolder_cmb->setEditText("%1");
        f.script.answerMessage(MessageAnswer::Yes);
        f.script.answerMessage(MessageAnswer::Ok); // "Done !"
        dlg.organize_btnClick();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);
        QCOMPARE(f.script.messages().back().text, QString("Done !"));
        const fs::path moved = base / "Art" / "a.mp3";
        QVERIFY(fs::exists(moved));
        // The library follows the move to the new path inside that very folder.
        QVERIFY(f.dlg->FDB().IndexOf(moved.string()) >= 0);
    }

    void dialogChecksThenOrganizesTheLibrary()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        const auto song = f.dir / "music" / "a.mp3";
        const auto untagged = f.dir / "music" / "b.mp3";
        fs::create_directories(song.parent_path());
        QVERIFY(test::makeMp3(song, {}, 0.3));
        QVERIFY(test::makeMp3(untagged, {}, 0.3));
        QVERIFY(tagMp3(song, {{"artist", "Art"}, {"title", "Tune"}}));
        QVERIFY(tagMp3(untagged, {{"artist", "Art"}}));
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 2);

        TOrganizerDlg dlg(f.dlg.get());
        dlg.SourceList = {song.string(), untagged.string()};
        dlg.enablerename_chk->setChecked(false);
        dlg.enablerestruct_chk->setChecked(false);
        // With renaming and restructuring both off, the dialog answers "Nothing to do !" and
        // starts no run.
        f.script.answerMessage(MessageAnswer::Ok);
        dlg.organize_btnClick();
        QCOMPARE(f.script.messages().back().text, QString("Nothing to do !"));

        dlg.enablerename_chk->setChecked(true);
        // Renaming on with an empty pattern is refused as "Invalid patterns".
        dlg.rename_cmb->setEditText("");
        f.script.answerMessage(MessageAnswer::Ok);
        dlg.organize_btnClick();
        QCOMPARE(f.script.messages().back().text, QString("Invalid patterns"));

        dlg.rename_cmb->setEditText("%1 - %2");
        f.script.answerMessage(MessageAnswer::Yes);
        f.script.answerMessage(MessageAnswer::Ok); // "Done !"
        // The untagged file lacks a title: it is left out.
        whenModal<TOrganizerAskDlg>([](TOrganizerAskDlg* ask) { ask->rem_btn->click(); });
        dlg.organize_btnClick();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);
        const std::string moved = (f.dir / "music" / "Art - Tune.mp3").string();
        QVERIFY(fs::exists(moved));
        QVERIFY(fs::exists(untagged));
        QCOMPARE(f.script.messages().back().text, QString("Done !"));
        QVERIFY(f.dlg->FDB().IndexOf(moved) >= 0);
        // The library lists the new path, no longer lists the old one, and has no pending changes.
        QCOMPARE(f.dlg->FDB().IndexOf(song.string()), -1);
        QCOMPARE(f.dlg->FDB().PendingCount(), 0);
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::OrganizerDlgTest)
#include "organizer_dlg_qtest.moc"
