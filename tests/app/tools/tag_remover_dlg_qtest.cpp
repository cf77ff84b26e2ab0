// The tag remover on real files: only the chosen kinds go, files without them are not touched,
// and the changed files are read again into the library.
#include "app/tools/tag_remover_dlg.h"

#include "app/main_window_fixture.h"
#include "support/qtest_main.h"
#include "support/tag_tools.h"
#include "support/tools.h"

#include <QCheckBox>
#include <QtTest>

namespace sv {

namespace {
// An ID3v1 tag is the last 128 bytes of the file, starting with "TAG". A file shorter than that
// has none.
bool endsWithId3v1(const std::string& bytes)
{
    return bytes.size() >= 128 && bytes.compare(bytes.size() - 128, 3, "TAG") == 0;
}
} // namespace

class TagRemoverDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheChosenKindIsRemoved()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        const auto both = f.dir / "music" / "both.mp3";
        const auto v2only = f.dir / "music" / "v2only.mp3";
        std::filesystem::create_directories(both.parent_path());
        // Both mp3 files last 0.2 seconds and come from lame without tags.
        QVERIFY(test::makeMp3(both, {}, 0.2));
        QVERIFY(test::makeMp3(v2only, {}, 0.2));
        // Mutagen writes ID3v2 to both files. v1=2 also writes an ID3v1 tag to both.mp3, while
        // v1=0 leaves v2only.mp3 without one. The title is the four letters before ".mp3".
        const auto tag = test::runPython("import sys\nfrom mutagen.easyid3 import EasyID3\n"
                                         "for p, v1 in ((sys.argv[1], 2), (sys.argv[2], 0)):\n"
                                         "    t = EasyID3()\n    t['artist'] = 'A'\n    t['album'] = 'L'\n"
                                         "    t['title'] = p[-8:-4]\n    t.save(p, v1=v1)\n",
                                         {both.string(), v2only.string()});
        QVERIFY2(tag.ok(), tag.err.c_str());
        QVERIFY(endsWithId3v1(test::readFile(both)));
        // The exact bytes are kept to prove later that the file without ID3v1 was not rewritten.
        const std::string untouched = test::readFile(v2only);
        QVERIFY(!endsWithId3v1(untouched));
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 2);

        TTagRemoverDlg& remover = *f.dlg->tagRemoverDlg;
        remover.Paths = {both.string(), v2only.string()};
        // Only ID3v1 is chosen, so the ID3v2 tags must remain.
        remover.id3v1_chk->setChecked(true);
        remover.id3v2_chk->setChecked(false);
        remover.apev2_chk->setChecked(false);
        remover.vorbis_chk->setChecked(false);
        // The Ok answers the "Done !" message shown when the removal ends.
        f.script.answerMessage(MessageAnswer::Ok);
        remover.rem_btnClick();
        // The removal runs in the background, so the test waits up to 20 seconds for it to stop.
        QTRY_VERIFY_WITH_TIMEOUT(!remover.Running(), 20000);
        QCOMPARE(f.script.messages().back().text, QString("Done !"));

        QVERIFY(!endsWithId3v1(test::readFile(both)));
        // The album frame TALB still reads "L", showing that ID3v2 was kept while ID3v1 went.
        QCOMPARE(test::mutagenTags(both, "id3").find("TALB")->second, std::string("L"));
        QCOMPARE(test::readFile(v2only), untouched);
        // Both songs are in the library and the tree again.
        QCOMPARE(f.dlg->FDB().Count(), 2);
        // No songs are left pending, so both were read back into the tree.
        QCOMPARE(f.dlg->FDB().PendingCount(), 0);
        QCOMPARE(f.dlg->Tree().CountAtLevel(kSongLevel), 2);
    }

    // A file the remover refuses to rewrite (a header page whose checksum is wrong) is a
    // failure: logged as an Error and offered through the error prompt before "Done !".
    void aRefusedRemovalIsReported()
    {
        if (!test::haveTool("oggenc") || !test::haveTool("vorbiscomment"))
            QSKIP("vorbis-tools not installed");
        Fixture f({}, false);
        const auto bad = f.dir / "music" / "bad.ogg";
        std::filesystem::create_directories(bad.parent_path());
        // The Ogg file carries a TITLE comment, and the checksum of its page 1 is broken so that
        // the remover refuses the file.
        QVERIFY(test::makeOggWithComments(bad, {"TITLE=Kept"}) && test::breakOggPageChecksum(bad, 1));
        const std::string bytes = test::readFile(bad);
        f.dlg->AppEvtActivate();
        TTagRemoverDlg& remover = *f.dlg->tagRemoverDlg;
        remover.Paths = {bad.string()};
        remover.id3v1_chk->setChecked(false);
        remover.id3v2_chk->setChecked(false);
        remover.apev2_chk->setChecked(false);
        remover.vorbis_chk->setChecked(true);
        // No answers the error prompt, leaving the log closed. Ok answers "Done !", so exactly two
        // messages come, in that order.
        f.script.answerMessage(MessageAnswer::No).answerMessage(MessageAnswer::Ok);
        remover.rem_btnClick();
        QTRY_VERIFY_WITH_TIMEOUT(!remover.Running(), 20000);
        QCOMPARE(f.script.messages().size(), std::size_t{2});
        QCOMPARE(f.script.messages()[0].text, QString("An error has been detected. Open log file ?"));
        QCOMPARE(f.script.messages()[1].text, QString("Done !"));
        bool logged = false;
        // The failure must be written to the log with the file's path.
        for (const std::string& line : f.dlg->Log()->Lines())
            logged =
                logged || line.find("Unable to remove Tags from file : " + bad.string()) != std::string::npos;
        QVERIFY(logged);
        // A refused file keeps every byte it had.
        QCOMPARE(test::readFile(bad), bytes);
    }

    void nothingChosenIsNothingToDo()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        TTagRemoverDlg& remover = *f.dlg->tagRemoverDlg;
        remover.Paths = {"/x.mp3"};
        for (QCheckBox* box : {remover.id3v1_chk, remover.id3v2_chk, remover.apev2_chk, remover.vorbis_chk})
            box->setChecked(false);
        f.script.answerMessage(MessageAnswer::Ok);
        remover.rem_btnClick();
        // With no kind chosen, no removal starts and a Warning is shown instead.
        QVERIFY(!remover.Running());
        QCOMPARE(f.script.messages().back().text, QString("Nothing to do !"));
        QCOMPARE(f.script.messages().back().kind, MessageKind::Warning);
        // With no paths, Execute returns false.
        remover.Paths.clear();
        QVERIFY(!remover.Execute());
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::TagRemoverDlgTest)
#include "tag_remover_dlg_qtest.moc"
