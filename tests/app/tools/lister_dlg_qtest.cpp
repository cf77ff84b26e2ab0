// The library listing: plain and CSV lines in tree order, the extension always appended, a
// missing output folder refused.
#include "app/tools/lister_dlg.h"

#include "app/main_window_fixture.h"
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

    void createAppendsTheExtensionAndOffersToOpen()
    {
        Fixture f;
        const std::string a = f.song("A", "K", "01 one");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        TListerDlg& lister = *f.dlg->listerDlg;
        const auto out = f.dir / "out" / "list.txt";
        std::filesystem::create_directories(out.parent_path());
        lister.type_cmb->setCurrentIndex(0);
        lister.output_txt->setText(QString::fromStdString(out.string()));
        f.script.answerMessage(MessageAnswer::No);
        lister.create_btnClick();
        QCOMPARE(test::readFile(out.string() + ".txt"), a + "\r\n");
        QCOMPARE(f.script.messages().back().text, QString("Done ! Do you want to open the generated file ?"));

        lister.output_txt->setText(QString::fromStdString((f.dir / "missing" / "list").string()));
        f.script.answerMessage(MessageAnswer::Ok);
        lister.create_btnClick();
        QCOMPARE(f.script.messages().back().text, QString("Invalid output directory"));
        QCOMPARE(f.script.messages().back().kind, MessageKind::Error);
    }

    void anEmptyLibraryOpensNothing()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        QVERIFY(!f.dlg->listerDlg->Execute());
    }
};

} // namespace sv

QTEST_MAIN(sv::ListerDlgTest)
#include "lister_dlg_qtest.moc"
