// The cleaner: its text rules, the character table file, and whole runs on real MP3 files
// whose tags an independent reader checks afterwards.
#include "app/tools/cleaner_dlg.h"

#include "app/dialogs/tag_editor_dlg.h"
#include "app/main_window_fixture.h"
#include "app/mainwindow/hooks/tool_hooks.h"
#include "app/shared/program_functions.h"
#include "app/tools/edit_replace_chars_dlg.h"
#include "audio/audio_file_facade.h"
#include "audio/tags/meta_tag.h"
#include "components/core/path_text.h"
#include "support/qtest_main.h"
#include "support/tag_tools.h"
#include "support/tools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <unistd.h>

namespace sv {

namespace {

// Python script run with mutagen's EasyID3: argv[1] is the file and each later argument is
// key=value, stored exactly as given so extra spaces and case survive for the cleaner. v1=0 saves
// ID3v2 only.
const char* kTagScript = "import sys\nfrom mutagen.easyid3 import EasyID3\n"
                         "t = EasyID3()\n"
                         "for kv in sys.argv[2:]:\n"
                         "    k, v = kv.split('=', 1)\n"
                         "    t[k] = v\n"
                         "t.save(sys.argv[1], v1=0)\n";

std::string frame(const fs::path& file, const std::string& id)
{
    const auto tags = test::mutagenTags(file, "id3");
    const auto it = tags.find(id);
    return it == tags.end() ? std::string("<none>") : it->second;
}

// Sets the boxes of an open cleaner, starts the run, and closes the cleaner after "Done !".
void cleanWhenShown(std::function<void(TCleanerDlg*)> setUp)
{
    // The cleaner starts on the button, then a 10 ms timer polls Running and rejects the dialog
    // once the run has stopped. setUp may be empty.
    whenModal<TCleanerDlg>([setUp](TCleanerDlg* dlg) {
        if (setUp) setUp(dlg);
        dlg->clean_btnClick();
        // The timer has no parent; it stops itself and is freed through deleteLater inside its own
        // timeout.
        auto* wait = new QTimer;
        wait->setInterval(10);
        QObject::connect(wait, &QTimer::timeout, [wait, dlg] {
            if (dlg->Running()) return;
            wait->stop();
            wait->deleteLater();
            dlg->reject();
        });
        wait->start();
    });
}

// Closes the next cleaner once it started by itself and ended.
void closeCleanerWhenDone()
{
    // Unlike cleanWhenShown, this also waits for Cleaned. The cleaner starts by itself here, so
    // checking Running alone could close the dialog before the run had begun.
    whenModal<TCleanerDlg>([](TCleanerDlg* dlg) {
        auto* wait = new QTimer;
        wait->setInterval(10);
        QObject::connect(wait, &QTimer::timeout, [wait, dlg] {
            if (!dlg->Cleaned || dlg->Running()) return;
            wait->stop();
            wait->deleteLater();
            dlg->reject();
        });
        wait->start();
    });
}

// The name must match a QCheckBox child of the dialog, or findChild returns null.
void check(TCleanerDlg* dlg, const char* name, bool on)
{
    dlg->findChild<QCheckBox*>(name)->setChecked(on);
}

// Clears all eight file and tag options, so each test turns on only the ones it checks.
void uncheckAll(TCleanerDlg* dlg)
{
    for (const char* name : {"f_merge_chk", "f_case_chk", "f_char_chk", "t_merge_chk", "t_case_chk",
                             "t_char_chk", "t_fixgenre_chk", "t_remdupl_chk"})
        check(dlg, name, false);
}

} // namespace

// Covers the cleaner from its pure text functions (CleanString, FixGenre) through TCleanerThd runs
// on plain files to full runs through the main window on real MP3, Ogg and FLAC files. The files'
// tags are read back with mutagen or vorbis-tools.
class CleanerDlgTest : public QObject
{
    Q_OBJECT

private slots:
    // Mode values as the rows use them: 0 lower, 1 upper, 2 capitalise each word, 3 capitalise
    // only the first word.
    void cleanStringRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("merge");
        QTest::addColumn<int>("mode"); // -1: no case change
        QTest::addColumn<QString>("expected");
        // Spaces are trimmed at both ends and runs of spaces shrink to one, but the tab stays, so
        // " \t  " becomes " \t ".
        QTest::newRow("merge") << "  a \t  b   c  " << true << -1 << "a \t b c";
        // In word mode a new word starts after a space, "(" or "-", and the rest of each word is
        // lowered.
        QTest::newRow("words") << "the (best) of-it" << false << 2 << "The (Best) Of-It";
        // "/" starts no word, so "AC/DC" becomes "Ac/dc".
        QTest::newRow("slash") << "AC/DC" << false << 2 << "Ac/dc";
        QTest::newRow("first word") << "HELLO WORLD" << false << 3 << "Hello world";
        // Case changes reach accented letters: É lowers to é.
        QTest::newRow("lower") << QString::fromUtf8("ÉTÉ Été") << false << 0 << QString::fromUtf8("été été");
        QTest::newRow("upper") << "abc" << false << 1 << "ABC";
        // CJK characters and an emoji, which is a surrogate pair in UTF-16, pass through merging
        // intact.
        QTest::newRow("merge keeps wide")
            << QString::fromUtf8("  日本   語 😀  ") << true << -1 << QString::fromUtf8("日本 語 😀");
        QTest::newRow("empty") << "" << true << 2 << "";
        // A file name's byte that is not UTF-8 travels as a lone surrogate (path_text.h).
        const QString lone(QChar(0xDCE9));
        // The lone surrogate stays in place and the following words are still capitalised: "Au
        // Lait".
        QTest::newRow("lone surrogate kept")
            << "caf" + lone + "  au  lait" << true << 2 << "Caf" + lone + " Au Lait";
        // Upper-casing turns the ASCII letters to capitals and leaves the lone surrogate as it is.
        QTest::newRow("lone surrogate upper") << "caf" + lone << false << 1 << "CAF" + lone;
    }
    void cleanStringRules()
    {
        QFETCH(QString, text);
        QFETCH(bool, merge);
        QFETCH(int, mode);
        QFETCH(QString, expected);
        CleanOptions o;
        o.MergeSpaces = merge;
        // A negative mode turns case changing off; otherwise CaseMode carries the mode.
        o.ChangeCase = mode >= 0;
        o.CaseMode = mode;
        // The QString goes through UTF-16 both ways, which is the form CleanString takes and
        // returns.
        QCOMPARE(QString::fromStdU16String(CleanString(text.toStdU16String(), o)), expected);
    }

    // A file name that is not UTF-8 keeps its bytes: the cleaned one differs only where the
    // options change it, and one they leave alone is not renamed.
    void fileNamesThatAreNotUtf8KeepTheirBytes()
    {
        test::TempDir dir;
        // The 0xE9 byte is not valid UTF-8. The first name has nothing to merge and must stay
        // byte-identical; the second loses its double spaces but keeps the byte.
        const struct
        {
            std::string name;
            std::string cleaned;
        } cases[] = {{"bad\xE9name.mp3", "bad\xE9name.mp3"},
                     {"caf\xE9  au  lait.mp3", "caf\xE9 au lait.mp3"}};
        // TCleanerThd is run directly, with no dialog, and RunToEnd returns only when every file
        // is done.
        TCleanerThd job;
        job.FileOptions.MergeSpaces = true;
        for (const auto& c : cases) {
            test::writeFile(dir / c.name, "");
            job.FileList.push_back((dir / c.name).string());
        }
        job.RunToEnd();
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            // FileList is updated in place with each file's new path, or keeps the old one when
            // the name did not change.
            QCOMPARE(job.FileList[i], (dir / cases[i].cleaned).string());
            QVERIFY(fs::exists(dir / cases[i].cleaned));
        }
        // Only the second file counts as renamed.
        QCOMPARE(job.Renamed().size(), std::size_t{1});
    }

    // A name the cleaner cannot give a file is one Error line that names the file and why.
    void aFailedRenameNamesTheFileAndWhy_data()
    {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::addColumn<QString>("reason");
        QTest::newRow("new name taken") << false << "File already exists";
        QTest::newRow("read-only folder") << true << "Permission denied";
    }
    void aFailedRenameNamesTheFileAndWhy()
    {
        QFETCH(bool, readOnlyFolder);
        QFETCH(QString, reason);
        // The super-user can write into a read-only folder, so the expected failure would not
        // happen.
        if (readOnlyFolder && ::geteuid() == 0) QSKIP("the super-user writes into a read-only folder");
        test::TempDir dir;
        const fs::path folder = dir / "music";
        fs::create_directories(folder);
        const fs::path song = folder / "file020.mp3";
        test::writeFile(song, "");
        // Upper case turns file020.mp3 into FILE020.mp3. Writing that file first makes the rename
        // target taken.
        if (!readOnlyFolder) test::writeFile(folder / "FILE020.mp3", "another song");
        // Owner read and execute without write lets the cleaner see the folder but not rename
        // inside it.
        fs::permissions(folder, readOnlyFolder ? fs::perms::owner_read | fs::perms::owner_exec
                                               : fs::perms::owner_all);
        TCleanerThd job;
        job.FileOptions.ChangeCase = true;
        job.FileOptions.CaseMode = 1;
        job.FileList = {song.string()};
        job.RunToEnd();
        // Write permission comes back right after the run, before any QCOMPARE can end the slot
        // early.
        fs::permissions(folder, fs::perms::owner_all);
        // A failed rename leaves the old path in FileList and the file where it was.
        QCOMPARE(job.FileList, std::vector<std::string>{song.string()});
        QVERIFY(fs::exists(song));
        TKLog log((dir / "t.log").string(), false, 100, true);
        // The job's log lines are forwarded into a TKLog so they can be read back with messages().
        job.Log().ForwardTo(&log);
        std::vector<std::string> cleanLines;
        for (const std::string& line : messages(log))
            if (line.find("Unable to clean file") != std::string::npos) cleanLines.push_back(line);
        // Exactly one such line, in the form "Error Unable to clean file : <path> [<reason>]".
        QCOMPARE(cleanLines, std::vector<std::string>{"Error Unable to clean file : " + song.string() + " [" +
                                                      reason.toStdString() + "]"});
    }

    void replacementKeepsOrderAndWideCharacters()
    {
        CleanOptions o;
        o.ReplaceChars = true;
        // FromChars and ToChars pair up by position: '_' to ' ', 'a' to 'b', 'b' to 'c'.
        o.FromChars = U"_ab";
        o.ToChars = U" bc";
        // Later pairs see earlier results: a -> b -> c.
        QCOMPARE(CleanString(u"a_😀_b", o), WideString(u"c 😀 c"));
        o.ToChars = U" b"; // lengths differ: the table is not applied
        QCOMPARE(CleanString(u"a_b", o), WideString(u"a_b"));
    }

    // Numeric genres, bare, in parentheses or followed by a name, become the genre name.
    // Out-of-range numbers, negatives, plain names and empty text pass through unchanged.
    void fixGenre_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("paren") << "(17)"
                               << "Rock";
        QTest::newRow("plain") << "17"
                               << "Rock";
        QTest::newRow("paren and name") << "(17)Rock"
                                        << "Rock";
        QTest::newRow("metal") << "(9)"
                               << "Metal";
        // 147 is the highest number the rows resolve; 255 is left as it is.
        QTest::newRow("last") << "147"
                              << "Synthpop";
        QTest::newRow("out of range") << "(255)"
                                      << "(255)";
        QTest::newRow("name") << "Pop"
                              << "Pop";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("negative") << "-1"
                                  << "-1";
    }
    void fixGenre()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdU16String(FixGenre(text.toStdU16String())), expected);
    }

    void pairEditorRefusesInvalidData()
    {
        Fixture f;
        TEditReplaceCharsDlg dlg;
        // Rejected pairs: an empty "from", an empty "to", and a character mapped to itself.
        const std::vector<std::pair<QString, QString>> bad = {{"", "x"}, {"a", ""}, {"a", "a"}};
        for (const auto& [in, out] : bad) {
            f.script.answerMessage(MessageAnswer::Ok);
            dlg.in_txt->setText(in);
            dlg.out_txt->setText(out);
            dlg.save_btnClick();
            QCOMPARE(f.script.messages().back().text, QString("Invalid data"));
            // After an invalid pair the dialog stays open with a Rejected result.
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
        }
        const auto before = f.script.messages().size();
        dlg.in_txt->setText("A");
        dlg.out_txt->setText("a"); // case-sensitive: different
        dlg.save_btnClick();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // A valid pair shows no message at all.
        QCOMPARE(f.script.messages().size(), before);
    }

    void charTableFileRoundTrip()
    {
        Fixture f;
        TCleanerDlg dlg;
        dlg.DataFolder = (f.dir / "data").string() + "/";
        // SetCharPair keys rows by the "from" text, so the third call replaces " " with "-" in the
        // "_" row instead of adding a row.
        dlg.SetCharPair("_", " ");
        dlg.SetCharPair(QString::fromUtf8("é"), "e");
        dlg.SetCharPair("_", "-"); // updates the existing row
        QCOMPARE(dlg.CharPairCount(), 2);
        dlg.SaveCharTable();
        // char.tmp holds two CRLF lines: every "from" character in row order, then every "to"
        // character in the same order.
        QCOMPARE(test::readFile(f.dir / "data" / "char.tmp"), std::string("_é\r\n-e\r\n"));

        TCleanerDlg other;
        other.DataFolder = dlg.DataFolder;
        other.LoadCharTable();
        QCOMPARE(other.CharPairCount(), 2);
        // Lines of different lengths are no table: the rows stay.
        test::writeFile(f.dir / "data" / "char.tmp", "ab\r\nc\r\n");
        other.LoadCharTable();
        // "ab" and "c" differ in length, so the load is refused and the two rows from the earlier
        // load stay.
        QCOMPARE(other.CharPairCount(), 2);

        TCleanerDlg empty;
        empty.DataFolder = dlg.DataFolder;
        empty.SaveCharTable();
        // An empty table is still written as two empty lines.
        QCOMPARE(test::readFile(f.dir / "data" / "char.tmp"), std::string("\r\n\r\n"));
    }

    void cleansNamesAndTagsOfRealFiles()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        InstallToolDialogs(*f.dlg);
        const fs::path song = f.dir / "music" / "my   song.mp3";
        const fs::path plain = f.dir / "music" / "Plain.mp3";
        fs::create_directories(song.parent_path());
        QVERIFY(test::makeMp3(song, {}, 0.2));
        QVERIFY(test::makeMp3(plain, {}, 0.2));
        // The tag values carry extra spaces, mixed case and a numeric genre, so each enabled
        // option has something to change.
        auto tag = test::runPython(kTagScript, {song.string(), "artist=  the   BEATLES ",
                                                "title=hello  world", "album=abbey road", "genre=(17)"});
        QVERIFY2(tag.ok(), tag.err.c_str());
        tag = test::runPython(kTagScript, {plain.string(), "artist=Abba", "title=Waterloo", "genre=(255)"});
        QVERIFY2(tag.ok(), tag.err.c_str());
        // The second file's bytes are kept to prove the cleaner did not rewrite a file it had
        // nothing to change in.
        const std::string plainBytes = test::readFile(plain);
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 2);

        // The scripted Ok answers the final "Done !" message. Answers are queued before the tool
        // runs because the messages are modal.
        f.script.answerMessage(MessageAnswer::Ok);
        // Only file-name merging, tag merging, word case (combo index 2) and the genre option are
        // on.
        cleanWhenShown([](TCleanerDlg* dlg) {
            uncheckAll(dlg);
            check(dlg, "f_merge_chk", true);
            check(dlg, "t_merge_chk", true);
            check(dlg, "t_case_chk", true);
            dlg->findChild<QComboBox*>("t_case_cmb")->setCurrentIndex(2);
            check(dlg, "t_fixgenre_chk", true);
        });
        f.dlg->RunTool(toolCleaner);
        QCOMPARE(f.script.messages().back().text, QString("Done !"));

        const fs::path renamed = f.dir / "music" / "my song.mp3";
        QVERIFY(!fs::exists(song));
        QVERIFY(fs::exists(renamed));
        // "  the   BEATLES " is trimmed, merged and word-cased.
        QCOMPARE(frame(renamed, "TPE1"), std::string("The Beatles"));
        QCOMPARE(frame(renamed, "TIT2"), std::string("Hello World"));
        QCOMPARE(frame(renamed, "TALB"), std::string("Abbey Road"));
        // The genre value (17) is rewritten as its name.
        QCOMPARE(frame(renamed, "TCON"), std::string("Rock"));
        // "Waterloo" and "Abba" are already clean and (255) is no genre: not rewritten.
        QCOMPARE(test::readFile(plain), plainBytes);
        // The library follows the new name, and the tree shows the new texts.
        QVERIFY(f.dlg->FDB().IndexOf(renamed.string()) >= 0);
        // The library drops the old path; only the renamed one is indexed.
        QCOMPARE(f.dlg->FDB().IndexOf(song.string()), -1);
        QVERIFY(f.find("The Beatles", kArtistLevel) != nullptr);
        const auto lines = messages(*f.dlg->Log());
        QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find("Genre fixed ((17)->Rock) in file : " + renamed.string()) != std::string::npos;
        }));
        // The settings were kept.
        QCOMPARE(ReadSetting("Clean_TagsIdx"), std::string("2"));
        QCOMPARE(ReadSetting("Clean_TagsCase"), std::string("1"));
    }

    // Cleaning one field of an Ogg file keeps the repeated lines of the others; a file whose
    // rewrite is refused (a header page with a wrong checksum) is reported, not passed over.
    void cleanedOggKeepsOtherFieldsAndARefusalIsReported()
    {
        if (!test::haveTool("oggenc") || !test::haveTool("vorbiscomment"))
            QSKIP("vorbis-tools not installed");
        Fixture f({}, false);
        InstallToolDialogs(*f.dlg);
        const fs::path good = f.dir / "music" / "good.ogg";
        const fs::path bad = f.dir / "music" / "bad.ogg";
        fs::create_directories(good.parent_path());
        // ARTIST and GENRE each appear twice and only TITLE has a double space, so merging must
        // change one line and keep the repeats in order.
        const std::vector<std::string> comments = {"TITLE=hello  world", "ARTIST=A1", "GENRE=G1",
                                                   "ARTIST=A2",          "GENRE=G2",  "DATE=2004-05-12",
                                                   "TRACKNUMBER=1/6"};
        QVERIFY(test::makeOggWithComments(good, comments));
        // Breaking the checksum of page 1 makes the cleaner refuse to rewrite bad.ogg.
        QVERIFY(test::makeOggWithComments(bad, comments) && test::breakOggPageChecksum(bad, 1));
        const std::string badBytes = test::readFile(bad);
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 2);

        // The library is saved before "Done !": the error of reading the refused file again
        // is reported first.
        f.script.answerMessage(MessageAnswer::No).answerMessage(MessageAnswer::Ok);
        cleanWhenShown([](TCleanerDlg* dlg) {
            uncheckAll(dlg);
            check(dlg, "t_merge_chk", true);
        });
        f.dlg->RunTool(toolCleaner);
        const auto shown = f.script.messages();
        // Exactly two messages: the error prompt and then "Done !", in that order.
        QCOMPARE(shown.size(), std::size_t{2});
        QCOMPARE(shown[0].text, QString("An error has been detected. Open log file ?"));
        QCOMPARE(shown[1].text, QString("Done !"));

        std::vector<std::string> expected = comments;
        expected[0] = "TITLE=hello world";
        // Every comment line of the good file stays in its order, with only the title merged.
        QCOMPARE(test::vorbisCommentLines(good), expected);
        // The refused file is left byte-for-byte as it was.
        QCOMPARE(test::readFile(bad), badBytes);
        const auto lines = messages(*f.dlg->Log());
        QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find("Unable to write Tags to file : " + bad.string()) != std::string::npos;
        }));
    }

    // Each value of a field is cleaned on its own and every one stays, however the file holds
    // them; "Fix genre" fixes each genre value. The next read shows the file's first artist (the
    // values of an ID3v2 frame joined).
    void everyValueOfAFieldIsCleanedAndKept()
    {
        // One missing tool skips the whole slot, since all four holders are needed.
        for (const char* tool : {"lame", "flac", "metaflac", "oggenc", "vorbiscomment"})
            if (!test::haveTool(tool)) QSKIP("lame, flac or vorbis-tools not installed");
        Fixture f({}, false);
        InstallToolDialogs(*f.dlg);
        fs::create_directories(f.dir / "music");
        const test::ValuesHolder holders[] = {test::ValuesHolder::Flac, test::ValuesHolder::Ogg,
                                              test::ValuesHolder::Ape, test::ValuesHolder::Id3v24};
        std::vector<fs::path> files;
        for (const test::ValuesHolder holder : holders) {
            files.push_back(f.dir / "music" / (std::string("song") + test::holderExtension(holder)));
            if (holder == test::ValuesHolder::Ape) files.back().replace_filename("ape.mp3");
            QVERIFY(test::makeWithValues(
                holder, files.back(),
                {{"ARTIST", {"anna  berg", "CARL DAHL"}}, {"TITLE", {"one"}}, {"GENRE", {"17", "Jazz"}}}));
            // These reads confirm that the helper stored two separate values, so any later change
            // comes from the cleaner.
            QCOMPARE(test::valuesIn(holder, files.back(), "ARTIST"),
                     (std::vector<std::string>{"anna  berg", "CARL DAHL"}));
            QCOMPARE(test::valuesIn(holder, files.back(), "GENRE"), (std::vector<std::string>{"17", "Jazz"}));
        }
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 4);

        f.script.answerMessage(MessageAnswer::Ok);
        cleanWhenShown([](TCleanerDlg* dlg) {
            uncheckAll(dlg);
            check(dlg, "t_merge_chk", true);
            check(dlg, "t_case_chk", true);
            dlg->findChild<QComboBox*>("t_case_cmb")->setCurrentIndex(2);
            check(dlg, "t_fixgenre_chk", true);
        });
        f.dlg->RunTool(toolCleaner);
        QCOMPARE(f.script.messages().back().text, QString("Done !"));

        const auto lines = messages(*f.dlg->Log());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const char* name = test::holderName(holders[i]);
            QVERIFY2(fs::exists(files[i]), name);
            // Each artist value is cleaned on its own: "anna  berg" to "Anna Berg" and "CARL DAHL"
            // to "Carl Dahl".
            QCOMPARE(test::valuesIn(holders[i], files[i], "ARTIST"),
                     (std::vector<std::string>{"Anna Berg", "Carl Dahl"}));
            QCOMPARE(test::valuesIn(holders[i], files[i], "TITLE"), std::vector<std::string>{"One"});
            // Only the numeric genre value is renamed; "Jazz" is kept as the second value.
            QCOMPARE(test::valuesIn(holders[i], files[i], "GENRE"),
                     (std::vector<std::string>{"Rock", "Jazz"}));
            QVERIFY2(std::any_of(lines.begin(), lines.end(),
                                 [&](const std::string& l) {
                                     // The logged original is "17" as stored, so this line has no
                                     // parentheses.
                                     return l.find("Genre fixed (17->Rock) in file : " + files[i].string()) !=
                                            std::string::npos;
                                 }),
                     name);
        }
        // Read again: every value joined, whichever kind holds them.
        QVERIFY(f.find("Anna Berg", kArtistLevel) == nullptr);
        QVERIFY(f.find("Anna Berg; Carl Dahl", kArtistLevel) != nullptr);
        // Reading the files again adds no duplicate entries: there are still four.
        QCOMPARE(f.dlg->FDB().Count(), 4);
    }

    // A tag of another kind than the one read takes only what the cleaner changed: an MP3 whose
    // APEv2 tag (title, artist, album) is read keeps the genre and track of its ID3v2 and ID3v1
    // tags when its title is cleaned, and the APEv2 tag is what the next read shows.
    void theOtherTagKindsTakeOnlyWhatTheCleanerChanged()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        InstallToolDialogs(*f.dlg);
        const fs::path song = f.dir / "music" / "song.mp3";
        fs::create_directories(song.parent_path());
        QVERIFY(test::makeMp3(song, {}, 0.2));
        // The script writes an APEv2 tag with three fields, then an ID3v2.3 tag with five frames
        // and, through v1=2, an ID3v1 tag as well.
        QVERIFY(test::mutagenEdit(song, "a = APEv2()\n"
                                        "a['Title'] = 'hello  world'\n"
                                        "a['Artist'] = 'Abba'\n"
                                        "a['Album'] = 'Gold'\n"
                                        "a.save(path)\n"
                                        "t = ID3()\n"
                                        "t.add(TIT2(encoding=3, text='hello  world'))\n"
                                        "t.add(TPE1(encoding=3, text='Abba'))\n"
                                        "t.add(TALB(encoding=3, text='Gold'))\n"
                                        "t.add(TCON(encoding=3, text='Jazz'))\n"
                                        "t.add(TRCK(encoding=3, text='4'))\n"
                                        "t.save(path, v2_version=3, v1=2)\n"));
        // This confirms the ID3v1 tag holds the genre before the run.
        QCOMPARE(test::mutagenId3v1(song)["TCON"], std::string("Jazz"));
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 1);

        f.script.answerMessage(MessageAnswer::Ok);
        cleanWhenShown([](TCleanerDlg* dlg) {
            uncheckAll(dlg);
            check(dlg, "t_merge_chk", true);
            // The genre option is on, but Jazz is a name, so only the title merge changes
            // anything.
            check(dlg, "t_fixgenre_chk", true);
        });
        f.dlg->RunTool(toolCleaner);
        QCOMPARE(f.script.messages().back().text, QString("Done !"));

        const auto id3v2 = test::mutagenId3v2Tags(song, true);
        const std::multimap<std::string, std::string> expected = {
            {"TIT2", "hello world"}, {"TPE1", "Abba"}, {"TALB", "Gold"}, {"TCON", "Jazz"}, {"TRCK", "4"}};
        // ID3v2 keeps its genre and track; only TIT2 takes the merged title.
        QCOMPARE(id3v2, expected);
        const auto id3v1 = test::mutagenId3v1(song);
        // The ID3v1 tag also takes the merged title and keeps its genre and track.
        QCOMPARE(id3v1.at("TIT2"), std::string("hello world"));
        QCOMPARE(id3v1.at("TCON"), std::string("Jazz"));
        QCOMPARE(id3v1.at("TRCK"), std::string("4"));
        const auto ape = test::mutagenTags(song, "ape");
        const std::multimap<std::string, std::string> apeExpected = {
            {"TITLE", "hello world"}, {"ARTIST", "Abba"}, {"ALBUM", "Gold"}};
        // The APEv2 tag is not given the genre or track from the other tags.
        QCOMPARE(ape, apeExpected);
        // Read again, the APEv2 tag is still the one shown: it holds no genre.
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(song.string()));
        file.Open();
        QVERIFY(file.IsOpened());
        TMetaTag shown;
        shown.SetLines(&file.Decoder()->Tags());
        QVERIFY(shown.GetValue(u"title") == u"hello world");
        // The shown tag is still the APEv2 one, which has no genre, so the value is empty.
        QVERIFY(shown.GetValue(u"genre").empty());
    }

    // A frame of one value is one value, whatever it holds: "HELLO; WORLD" in sentence case is
    // "Hello; world" in each kind; and the Fields Remover takes a field out of every kind the file
    // holds, the shown ID3v2 tag and the APEv2 tag behind the audio alike.
    void oneValueStaysOneAndARemovedFieldLeavesEveryKind()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        InstallToolDialogs(*f.dlg);
        const fs::path song = f.dir / "music" / "song.mp3";
        fs::create_directories(song.parent_path());
        QVERIFY(test::makeMp3(song, {}, 0.2));
        // The APEv2 tag holds Title, Encoder and Comment; the ID3v2.3 tag holds title, artist and
        // encoder frames, with no ID3v1 tag (v1=0).
        QVERIFY(test::mutagenEdit(song, "a = APEv2()\n"
                                        "a['Title'] = 'HELLO; WORLD'\n"
                                        "a['Encoder'] = 'LAME 3.100'\n"
                                        "a['Comment'] = 'kept'\n"
                                        "a.save(path)\n"
                                        "t = ID3()\n"
                                        "t.add(TIT2(encoding=3, text='HELLO; WORLD'))\n"
                                        "t.add(TPE1(encoding=3, text='ABBA'))\n"
                                        "t.add(TENC(encoding=3, text='LAME 3.100'))\n"
                                        "t.save(path, v2_version=3, v1=0)\n"));
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 1);

        f.script.answerMessage(MessageAnswer::Ok);
        cleanWhenShown([](TCleanerDlg* dlg) {
            uncheckAll(dlg);
            check(dlg, "t_case_chk", true);
            // Combo index 3 is first-word case; ENCODER in rem_lst asks for that field to be
            // removed.
            dlg->findChild<QComboBox*>("t_case_cmb")->setCurrentIndex(3);
            dlg->findChild<QListWidget*>("rem_lst")->addItem("ENCODER");
        });
        f.dlg->RunTool(toolCleaner);
        QCOMPARE(f.script.messages().back().text, QString("Done !"));

        // "HELLO; WORLD" stays one value in sentence case, "ABBA" becomes "Abba", and TENC is
        // gone.
        const std::multimap<std::string, std::string> id3v2 = {{"TIT2", "Hello; world"}, {"TPE1", "Abba"}};
        QCOMPARE(test::mutagenId3v2Tags(song, true), id3v2);
        // APEv2 loses Encoder, keeps Comment as "kept", and takes the same cased title.
        const std::multimap<std::string, std::string> ape = {{"TITLE", "Hello; world"}, {"COMMENT", "kept"}};
        QCOMPARE(test::mutagenTags(song, "ape"), ape);
        // Read again: the ID3v2 tag is still the one shown.
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(song.string()));
        file.Open();
        QVERIFY(file.IsOpened());
        // TagsReadFrom reports that ID3v2 is still the tag the decoder reads.
        QCOMPARE(file.Decoder()->TagsReadFrom(), std::uint32_t{tkId3v2});
        TMetaTag shown;
        shown.SetLines(&file.Decoder()->Tags());
        QVERIFY(shown.GetValue(u"title") == u"Hello; world");
        QVERIFY(shown.GetValue(u"encoder").empty());
    }

    // A value of a frame of several values that holds "; " is one value: the cleaner cleans it
    // whole and the frame keeps as many values as it had; "Fix genre" names the frame's genre.
    // Read back by mutagen, and the next read shows the values joined.
    void aValueHoldingTheListSeparatorIsCleanedWhole()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        InstallToolDialogs(*f.dlg);
        const fs::path song = f.dir / "music" / "song.mp3";
        fs::create_directories(song.parent_path());
        QVERIFY(test::makeMp3(song, {}, 0.2));
        // The ID3v2.4 artist frame has two values, the first of which holds "; ", and the genre
        // frame has two values, one numeric.
        QVERIFY(test::mutagenEdit(song, "t = ID3()\n"
                                        "t.add(TIT2(encoding=3, text='song'))\n"
                                        "t.add(TPE1(encoding=3, text=['earth; wind', 'FIRE']))\n"
                                        "t.add(TCON(encoding=3, text=['(17)', 'Jazz']))\n"
                                        "t.save(path, v2_version=4, v1=0)\n"));
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 1);
        // Before the run the tree shows the artist values joined with "; ".
        QVERIFY(f.find("earth; wind; FIRE", kArtistLevel) != nullptr);

        f.script.answerMessage(MessageAnswer::Ok);
        cleanWhenShown([](TCleanerDlg* dlg) {
            uncheckAll(dlg);
            check(dlg, "t_case_chk", true);
            dlg->findChild<QComboBox*>("t_case_cmb")->setCurrentIndex(2);
            check(dlg, "t_fixgenre_chk", true);
        });
        f.dlg->RunTool(toolCleaner);
        QCOMPARE(f.script.messages().back().text, QString("Done !"));

        const std::multimap<std::string, std::string> id3v2 = {
            {"TIT2", "Song"}, {"TPE1", "Earth; Wind"}, {"TPE1", "Fire"}, {"TCON", "Rock"}, {"TCON", "Jazz"}};
        QCOMPARE(test::mutagenId3v2Tags(song, true), id3v2);
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(song.string()));
        file.Open();
        QVERIFY(file.IsOpened());
        TMetaTag shown;
        shown.SetLines(&file.Decoder()->Tags());
        QVERIFY(shown.GetValue(u"artist") == u"Earth; Wind; Fire");
        // GetValue joins the values with "; ", while GetValues still returns the two separate
        // values.
        QVERIFY(shown.GetValues(u"artist") == (std::vector<WideString>{u"Earth; Wind", u"Fire"}));
        QVERIFY(f.find("Earth; Wind; Fire", kArtistLevel) != nullptr);
    }

    void everythingOffChangesNothing()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        InstallToolDialogs(*f.dlg);
        const fs::path song = f.dir / "music" / "a  b.mp3";
        fs::create_directories(song.parent_path());
        QVERIFY(test::makeMp3(song, {}, 0.2));
        // The file name, artist and genre all contain something an option would change.
        QVERIFY(test::runPython(kTagScript, {song.string(), "artist=  x  ", "genre=17"}).ok());
        const std::string bytes = test::readFile(song);
        f.dlg->AppEvtActivate();
        f.loadMusic();
        f.script.answerMessage(MessageAnswer::Ok);
        cleanWhenShown([](TCleanerDlg* dlg) { uncheckAll(dlg); });
        f.dlg->RunTool(toolCleaner);
        QCOMPARE(f.script.messages().back().text, QString("Done !"));
        // With every option off, the file is not rewritten at all.
        QCOMPARE(test::readFile(song), bytes);
    }

    void fastCleanStartsByItself()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        const fs::path song = f.dir / "music" / "s.mp3";
        fs::create_directories(song.parent_path());
        QVERIFY(test::makeMp3(song, {}, 0.2));
        QVERIFY(test::runPython(kTagScript, {song.string(), "title=Quiet"}).ok());
        f.dlg->AppEvtActivate();
        f.loadMusic();
        // The settings are written before the call because fast clean takes its options from them.
        // Clean_TagsIdx 1 is upper case, as the expected "QUIET" shows.
        WriteSettingBool("Clean_FileCase", false);
        WriteSettingBool("Clean_FileMerge", false);
        WriteSettingBool("Clean_FileChar", false);
        WriteSettingBool("Clean_TagsCase", true);
        WriteSettingInt("Clean_TagsIdx", 1);
        f.script.answerMessage(MessageAnswer::Ok);
        // Nothing is clicked: the cleaner starts on its own, and is closed once done.
        closeCleanerWhenDone();
        std::vector<std::string> files{song.string()};
        ToolServicesForTagEditor(*f.dlg).fastClean(f.dlg.get(), files);
        QCOMPARE(frame(song, "TIT2"), std::string("QUIET"));
        QCOMPARE(f.script.messages().back().text, QString("Done !"));
    }

    void fastCleanRenameReachesTheTagEditor()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        const fs::path song = f.dir / "music" / "a   b.mp3";
        fs::create_directories(song.parent_path());
        QVERIFY(test::makeMp3(song, {}, 0.2));
        QVERIFY(test::runPython(kTagScript, {song.string(), "title=x"}).ok());
        f.dlg->AppEvtActivate();
        f.loadMusic();
        // Only file-name merging is on, so the file is renamed and its title is left as it was.
        WriteSettingBool("Clean_FileMerge", true);
        WriteSettingBool("Clean_FileCase", false);
        WriteSettingBool("Clean_FileChar", false);
        WriteSettingBool("Clean_TagsCase", false);
        WriteSettingBool("Clean_TagsMerge", false);
        TTagEditorDlg editor(f.dlg.get(), *f.dlg, ToolServicesForTagEditor(*f.dlg));
        std::string queued;
        QString shownTitle;
        f.script.answerMessage(MessageAnswer::Ok);
        // The cleaner runs modally inside the click, so once click() returns the rename is done
        // and the editor's queue and fields can be read.
        whenModal<TTagEditorDlg>([&](TTagEditorDlg* d) {
            closeCleanerWhenDone();
            d->fastcleanr_btn->click();
            // The editor's queue now holds the renamed path.
            queued = d->Queue[0];
            shownTitle = d->sngedtitle_txt->text();
            d->reject();
        });
        editor.Execute({song.string()}, 0);
        const fs::path renamed = f.dir / "music" / "a b.mp3";
        QVERIFY(fs::exists(renamed));
        QCOMPARE(queued, renamed.string());
        // The title field keeps "x", since tag cleaning was off.
        QCOMPARE(shownTitle, QString("x"));
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::CleanerDlgTest)
#include "cleaner_dlg_qtest.moc"
