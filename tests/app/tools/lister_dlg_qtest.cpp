// The library listing: plain and CSV lines in tree order, the extension appended when the name
// lacks it, a missing output folder refused, and no line broken by a path or a text.
#include "app/tools/lister_dlg.h"

#include "app/main_window_fixture.h"
#include "support/qtest_main.h"
#include "support/tools.h"

#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

namespace sv {

class ListerDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void csvLinesAreNotQuoted()
    {
        Fixture f;
        const std::string b = f.song("B", "L", "x;y");
        const std::string a = f.song("A", "K", "01 one");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(ListLines(f.dlg->Tree(), f.dlg->FDB(), 0), (std::vector<std::string>{a, b}));
        const auto csv = ListLines(f.dlg->Tree(), f.dlg->FDB(), 1);
        QCOMPARE(csv.back(), b + ";B;L;x;y");
        // Path, artist, album and the title's two halves: five fields after the path's own.
        const std::string fields = csv.back().substr(b.size());
        QCOMPARE(std::count(fields.begin(), fields.end(), ';'), 4);
    }

    void createAddsTheExtensionWhenMissingAndOffersToOpen()
    {
        Fixture f;
        const std::string a = f.song("A", "K", "01 one");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        TListerDlg& lister = *f.dlg->listerDlg;
        std::filesystem::create_directories(f.dir / "out");
        struct Case
        {
            int type;
            const char* typed;
            const char* written;
        };
        // What the user typed (or picked), and the file that must be written.
        const Case cases[] = {
            {0, "list", "list.txt"},           {0, "list.txt", "list.txt"},
            {0, "LIST.TXT", "LIST.TXT"},       {1, "listing.csv", "listing.csv"},
            {1, "listing.Csv", "listing.Csv"}, {1, "listing", "listing.csv"},
            {0, "list.csv", "list.csv.txt"},   {1, "list.txt", "list.txt.csv"},
        };
        for (const Case& c : cases) {
            const auto typed = f.dir / "out" / c.typed;
            QCOMPARE(ListingFileName(typed.string(), c.type), (f.dir / "out" / c.written).string());
        }
        for (const Case& c : {cases[1], cases[3]}) {
            lister.type_cmb->setCurrentIndex(c.type);
            lister.output_txt->setText(QString::fromStdString((f.dir / "out" / c.typed).string()));
            f.script.answerMessage(MessageAnswer::No);
            lister.create_btnClick();
            QCOMPARE(f.script.messages().back().text,
                     QString("Done ! Do you want to open the generated file ?"));
        }
        QCOMPARE(test::readFile(f.dir / "out" / "list.txt"), a + "\r\n");
        QCOMPARE(test::readFile(f.dir / "out" / "listing.csv"), a + ";A;K;01 one\r\n");
        QVERIFY(!std::filesystem::exists(f.dir / "out" / "list.txt.txt"));
        QVERIFY(!std::filesystem::exists(f.dir / "out" / "listing.csv.csv"));

        lister.output_txt->setText(QString::fromStdString((f.dir / "missing" / "list").string()));
        f.script.answerMessage(MessageAnswer::Ok);
        lister.create_btnClick();
        QCOMPARE(f.script.messages().back().text, QString("Invalid output directory"));
        QCOMPARE(f.script.messages().back().kind, MessageKind::Error);
    }

    // A path with a line break (one renamed to it after it was added) is left out with a
    // logged reason; a line break in a tag text becomes a blank.
    void noLineIsBrokenByAPathOrAText()
    {
        Fixture f;
        const std::string a = f.song("A", "K", "01 one");
        const std::string b = f.song("B", "L", "02 two");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        const std::string renamed = f.dir.path().string() + "/music/B/L/02\ntwo.mp3";
        f.dlg->FDB().Rename(b, renamed);
        f.dlg->LoadPendingAndSave();
        const_cast<LibraryNode*>(f.find("K", kAlbumLevel))->text = "K\r\nK2";
        f.dlg->Log()->HasErrors();
        QCOMPARE(ListLines(f.dlg->Tree(), f.dlg->FDB(), 0, f.dlg->Log()), std::vector<std::string>{a});
        QCOMPARE(ListLines(f.dlg->Tree(), f.dlg->FDB(), 1, f.dlg->Log()),
                 std::vector<std::string>{a + ";A;K  K2;01 one"});
        const auto lines = messages(*f.dlg->Log());
        QVERIFY(std::count(lines.begin(), lines.end(),
                           "Error Left out of the listing, file name holds a TAB, CR or LF : " +
                               f.dir.path().string() + "/music/B/L/02\\ntwo.mp3") == 2);
        // Nor is it written into the library file as another name.
        QVERIFY(std::count(lines.begin(), lines.end(),
                           "Error Not saved, file name holds a TAB, CR or LF : " + f.dir.path().string() +
                               "/music/B/L/02\\ntwo.mp3") == 1);
        QVERIFY(test::readFile(f.libraryFile()).find("02 two") == std::string::npos);
    }

    void anEmptyLibraryOpensNothing()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        QVERIFY(!f.dlg->listerDlg->Execute());
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::ListerDlgTest)
#include "lister_dlg_qtest.moc"
