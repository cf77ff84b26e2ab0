// The library listing: plain and CSV lines in tree order (the CSV as a CSV reader takes it),
// the extension appended when the name lacks it, a missing output folder refused, and no line
// broken by a path or a text.
#include "app/tools/lister_dlg.h"

#include "app/main_window_fixture.h"
#include "support/qtest_main.h"
#include "support/tools.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QtTest>

#include <map>

namespace sv {

class ListerDlgTest : public QObject
{
    Q_OBJECT

private slots:
    // The CSV listing as a CSV reader takes it (RFC 4180, ";" between fields): a separator, a
    // double quote or a line break in a text never shifts the columns, and a text from the
    // tags that a spreadsheet would run as a formula is written so that it reads as text.
    void csvListingIsReadAsFourColumnsOfText()
    {
        Fixture f;
        const struct
        {
            std::string artist, album, title;
            std::vector<std::string> cells; // artist, album and title as the reader sees them
        } songs[] = {
            {"Semi;colon",
             "Say \"Hi\"",
             "=HYPERLINK(\"x\",\"y\")",
             {"Semi;colon", "Say \"Hi\"", "'=HYPERLINK(\"x\",\"y\")"}},
            {"+Plus", "-Minus", "@At", {"'+Plus", "'-Minus", "'@At"}},
            {"A", "K", "01 one", {"A", "K", "01 one"}},
            {"Mid=dle", "x;\"y\";z", "a-b", {"Mid=dle", "x;\"y\";z", "a-b"}},
        };
        std::map<std::string, std::vector<std::string>> expected;
        for (const auto& song : songs) {
            const std::string path = f.song(song.artist, song.album, song.title);
            expected[path] = {path, song.cells[0], song.cells[1], song.cells[2]};
        }
        f.dlg->AppEvtActivate();
        f.loadMusic();
        TListerDlg& lister = *f.dlg->listerDlg;
        lister.type_cmb->setCurrentIndex(1);
        const auto listing = f.dir / "listing.csv";
        lister.output_txt->setText(QString::fromStdString(listing.string()));
        f.script.answerMessage(MessageAnswer::No);
        lister.create_btnClick();

        const auto read = test::runPython("import csv, json, sys\n"
                                          "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                          "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n",
                                          {listing.string()});
        QVERIFY2(read.ok(), read.err.c_str());
        const QJsonArray rows = QJsonDocument::fromJson(QByteArray::fromStdString(read.out)).array();
        QCOMPARE(rows.size(), qsizetype(expected.size()));
        for (const QJsonValue& row : rows) {
            std::vector<std::string> cells;
            for (const QJsonValue& cell : row.toArray())
                cells.push_back(cell.toString().toStdString());
            QVERIFY2(!cells.empty() && expected.count(cells.front()) == 1, read.out.c_str());
            QCOMPARE(cells, expected[cells.front()]);
        }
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
