// The quality analyser on real files: rates as ffprobe measures them, the filters, the text
// sort, and moving, deleting and dropping the listed files.
#include "app/tools/quality_dlg.h"

#include "app/main_window_fixture.h"
#include "app/tools/tool_hooks.h"
#include "support/tools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

namespace sv {

namespace {

QStringList column(const QTreeWidget* lst, int c)
{
    QStringList out;
    for (int i = 0; i < lst->topLevelItemCount(); ++i)
        out << lst->topLevelItem(i)->text(c);
    return out;
}

// A dialog holding given results without an analysis.
void fill(TQualityDlg& dlg, const std::vector<std::string>& paths, const std::vector<AudioQuality>& results)
{
    dlg.Paths = paths;
    dlg.Results = results;
}

} // namespace

class QualityDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void measuresAndFiltersRealFiles()
    {
        if (!test::haveTool("lame") || !test::haveTool("ffprobe")) QSKIP("lame or ffprobe not installed");
        Fixture f({}, false);
        InstallToolDialogs(*f.dlg);
        const fs::path low = f.dir / "music" / "low.mp3";
        const fs::path high = f.dir / "music" / "high.mp3";
        fs::create_directories(low.parent_path());
        QVERIFY(test::makeMp3(low, {"-b", "64", "--resample", "22.05"}, 0.5, 22050));
        QVERIFY(test::makeMp3(high, {"-b", "192"}, 0.5));
        const auto lowProbe = test::ffprobeValues(low);
        f.dlg->AppEvtActivate();
        f.loadMusic();

        QStringList firstList;
        QStringList filtered;
        QStringList rates;
        bool buttonsOff = false;
        whenModal<TQualityDlg>([&](TQualityDlg* dlg) {
            // Both filters are off at first: nothing is listed, nothing can be done.
            firstList = column(dlg->lst, 0);
            buttonsOff = !dlg->move_btn->isEnabled() && !dlg->delete_btn->isEnabled() &&
                         !dlg->remcursel_btn->isEnabled();
            dlg->enminbit_chk->click(); // B < 128000
            filtered = column(dlg->lst, 0);
            rates = column(dlg->lst, 1) + column(dlg->lst, 2);
            dlg->reject();
        });
        f.dlg->RunTool(toolQualityAnalysis);
        QVERIFY(firstList.isEmpty());
        QVERIFY(buttonsOff);
        QCOMPARE(filtered, QStringList({QString::fromStdString(low.string())}));
        QVERIFY2(rates.contains(QString::fromStdString(lowProbe.at("bit_rate"))), qPrintable(rates.join(",")));
        QVERIFY(rates.contains(QString::fromStdString(lowProbe.at("sample_rate"))));
    }

    void sortsByTextBothWays()
    {
        Fixture f;
        TQualityDlg dlg;
        fill(dlg, {"/a", "/b", "/c"}, {{192000, 44100}, {64000, 44100}, {92000, 44100}});
        dlg.minbit_cmb->setCurrentText("999999");
        dlg.enminbit_chk->setChecked(true);
        dlg.ApplyFilter();
        QCOMPARE(dlg.lst->topLevelItemCount(), 3);
        dlg.lstColumnClick(1);
        QCOMPARE(column(dlg.lst, 1), QStringList({"92000", "64000", "192000"}));
        dlg.lstColumnClick(1);
        QCOMPARE(column(dlg.lst, 1), QStringList({"192000", "64000", "92000"}));
    }

    void movesWithNumberedNames()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        std::vector<std::string> paths;
        for (const char* folder : {"x", "y", "z"}) {
            const fs::path p = f.dir / "music" / folder / "song.mp3";
            fs::create_directories(p.parent_path());
            test::writeFile(p, folder);
            paths.push_back(p.string());
            f.dlg->FDB().Add(p.string());
        }
        const fs::path target = f.dir / "low";
        fs::create_directories(target);
        TQualityDlg dlg;
        fill(dlg, paths, std::vector<AudioQuality>(3));
        dlg.enminrate_chk->setChecked(true);
        dlg.ApplyFilter();
        f.script.answerFolder({{}, QString::fromStdString(target.string())});
        dlg.move_btnClick();
        QCOMPARE(test::readFile(target / "song.mp3"), std::string("x"));
        QCOMPARE(test::readFile(target / "song_1.mp3"), std::string("y"));
        QCOMPARE(test::readFile(target / "song_2.mp3"), std::string("z"));
        QCOMPARE(dlg.Paths[1], (target / "song_1.mp3").string());
        QCOMPARE(dlg.lst->topLevelItem(2)->text(0).toStdString(), (target / "song_2.mp3").string());
        QVERIFY(f.dlg->FDB().IndexOf((target / "song_1.mp3").string()) >= 0);
        QCOMPARE(f.dlg->FDB().IndexOf(paths[1]), -1);
    }

    void deletesAndDropsThenNothingToDo()
    {
        Fixture f;
        f.dlg->AppEvtActivate();
        const fs::path a = f.dir / "a.mp3";
        const fs::path b = f.dir / "b.mp3";
        test::writeFile(a, "a");
        test::writeFile(b, "b");
        f.dlg->FDB().Add(a.string());
        f.dlg->FDB().Add(b.string());
        TQualityDlg dlg;
        fill(dlg, {a.string(), b.string(), "/nonexistent/c.mp3"}, std::vector<AudioQuality>(3));
        dlg.enminbit_chk->setChecked(true);
        dlg.ApplyFilter();
        // No: nothing goes.
        f.script.answerMessage(MessageAnswer::No);
        dlg.delete_btnClick();
        QVERIFY(fs::exists(a));
        f.script.answerMessage(MessageAnswer::Yes);
        dlg.delete_btnClick();
        QCOMPARE(f.script.messages().back().kind, MessageKind::Warning);
        QVERIFY(!fs::exists(a) && !fs::exists(b));
        QCOMPARE(f.dlg->FDB().Count(), 0);
        // The file that could not be deleted keeps its row.
        QCOMPARE(column(dlg.lst, 0), QStringList({"/nonexistent/c.mp3"}));
        QCOMPARE(dlg.Paths, std::vector<std::string>{"/nonexistent/c.mp3"});

        dlg.remcursel_btnClick();
        QCOMPARE(dlg.lst->topLevelItemCount(), 0);
        QVERIFY(dlg.move_btn->isEnabled());
        for (QPushButton* button : {dlg.remcursel_btn, dlg.move_btn, dlg.delete_btn}) {
            f.script.answerMessage(MessageAnswer::Ok);
            button->click();
            QCOMPARE(f.script.messages().back().text, QString("Nothing to do !"));
        }
    }
};

} // namespace sv

QTEST_MAIN(sv::QualityDlgTest)
#include "quality_dlg_qtest.moc"
