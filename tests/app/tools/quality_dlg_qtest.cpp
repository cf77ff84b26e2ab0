// The quality analyser on real files: rates as ffprobe measures them, the filters, the text
// sort, the path column's width, moving, deleting and dropping the listed files, and where the
// tools' progress windows open.
#include "app/tools/quality_dlg.h"

#include "app/library/library_changes.h"
#include "app/main_window_fixture.h"
#include "app/mainwindow/hooks/tool_hooks.h"
#include "app/tools/burner_dlg.h"
#include "app/tools/compute_stats_dlg.h"
#include "support/qtest_main.h"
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
    // Skips unless both lame and ffprobe are on the PATH, since the files are encoded with lame
    // and their reference rates come from ffprobe.
    void measuresAndFiltersRealFiles()
    {
        if (!test::haveTool("lame") || !test::haveTool("ffprobe")) QSKIP("lame or ffprobe not installed");
        Fixture f({}, false);
        // Installing the tool dialogs makes RunTool open the analyser modally, where the whenModal
        // handler below takes it over.
        InstallToolDialogs(*f.dlg);
        const fs::path low = f.dir / "music" / "low.mp3";
        const fs::path high = f.dir / "music" / "high.mp3";
        fs::create_directories(low.parent_path());
        // Encoded at 64 kbit/s and resampled to 22.05 kHz, this file falls under the 128000 bit
        // rate filter. The 192 kbit/s file stays above it and must not be listed.
        QVERIFY(test::makeMp3(low, {"-b", "64", "--resample", "22.05"}, 0.5, 22050));
        QVERIFY(test::makeMp3(high, {"-b", "192"}, 0.5));
        // The ffprobe values are read before the analysis and are the reference. The analyser's
        // listed text must equal them exactly, e.g. the string ffprobe gives as bit_rate.
        const auto lowProbe = test::ffprobeValues(low);
        f.dlg->AppEvtActivate();
        f.loadMusic();

        // These are filled inside the handler, because the dialog exists only while RunTool runs
        // it.
        QStringList firstList;
        QStringList filtered;
        QStringList rates;
        bool buttonsOff = false;
        // The handler runs once the analyser is modal. reject() closes it so that RunTool returns
        // and the checks below can run.
        whenModal<TQualityDlg>([&](TQualityDlg* dlg) {
            // Both filters are off at first: nothing is listed, nothing can be done.
            firstList = column(dlg->lst, 0);
            buttonsOff = !dlg->move_btn->isEnabled() && !dlg->delete_btn->isEnabled() &&
                         !dlg->remcursel_btn->isEnabled();
            dlg->enminbit_chk->click(); // B < 128000
            filtered = column(dlg->lst, 0);
            // Columns 1 and 2 are joined, so each rate is found whichever of the two columns holds
            // it.
            rates = column(dlg->lst, 1) + column(dlg->lst, 2);
            dlg->reject();
        });
        f.dlg->RunTool(toolQualityAnalysis);
        QVERIFY(firstList.isEmpty());
        QVERIFY(buttonsOff);
        QCOMPARE(filtered, QStringList({QString::fromStdString(low.string())}));
        QVERIFY2(rates.contains(QString::fromStdString(lowProbe.at("bit_rate"))),
                 qPrintable(rates.join(",")));
        QVERIFY(rates.contains(QString::fromStdString(lowProbe.at("sample_rate"))));
    }

    // Rows differ in their paths, mostly at the end: the path column shows the whole path.
    void thePathColumnIsAsWideAsItsPaths()
    {
        // The same rows are given without any analysis, so no files or tools are needed.
        Fixture f;
        TQualityDlg dlg;
        const std::string longPath =
            "/home/someone/Music/A rather long artist name/An even longer album name (Deluxe Edition)/"
            "01 The first song of the album.mp3";
        // Both rows have 64000, so both pass the minimum bit rate filter. The long path differs
        // from the short one mostly at its end.
        fill(dlg, {"/a.mp3", longPath}, {{64000, 44100}, {64000, 22050}});
        dlg.enminbit_chk->setChecked(true);
        dlg.ApplyFilter();
        // The list is shown so that its column widths are laid out in its real font before they
        // are measured.
        dlg.show();
        QCOMPARE(dlg.lst->topLevelItemCount(), 2);
        // The width is measured with the list's own font metrics. A column cut short with an
        // ellipsis would come out narrower than this.
        const int textWidth = dlg.lst->fontMetrics().horizontalAdvance(QString::fromStdString(longPath));
        QVERIFY2(dlg.lst->columnWidth(0) >= textWidth,
                 qPrintable(QString("%1 < %2").arg(dlg.lst->columnWidth(0)).arg(textWidth)));
        QVERIFY(dlg.lst->columnWidth(1) >= dlg.lst->fontMetrics().horizontalAdvance("64000"));
    }

    // The progress windows of the quality analyser and of the CD burner belong to tool forms that
    // are not shown yet while they run: they open over the main window all the same.
    void progressWindowsOpenOverTheMainWindow()
    {
        Fixture f;
        QWidget main;
        // A fixed geometry gives a known centre for the progress windows to be compared with.
        main.setGeometry(420, 260, 900, 640);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        const QPoint centre = main.frameGeometry().center();
        // A progress window counts as over the main window when the two centres differ by at most
        // 4 pixels in x plus y.
        const auto near = [&centre](const QRect& r) { return (r.center() - centre).manhattanLength() <= 4; };

        TQualityDlg quality(&main);
        // With one path and no results, Execute must start an analysis and so show the TAnalyseDlg
        // progress window. The file does not need to exist for that.
        quality.Paths = {(f.dir / "none.mp3").string()};
        quality.Results.clear();
        QRect analysing;
        whenModal<TAnalyseDlg>([&](TAnalyseDlg* dlg) {
            analysing = dlg->frameGeometry();
            // Cancelling the progress window makes Execute return false, and the captured geometry
            // is what gets checked.
            dlg->cancel_btnClick();
        });
        QVERIFY(!quality.Execute());
        QVERIFY2(near(analysing), qPrintable(QString("analysing at %1,%2 %3x%4")
                                                 .arg(analysing.x())
                                                 .arg(analysing.y())
                                                 .arg(analysing.width())
                                                 .arg(analysing.height())));

        TBurnerDlg burner(&main);
        // The burner likewise shows its TComputeStatsDlg counting window before the burner itself
        // is shown.
        burner.Paths = {(f.dir / "none.mp3").string()};
        QRect counting;
        whenModal<TComputeStatsDlg>([&](TComputeStatsDlg* dlg) {
            counting = dlg->frameGeometry();
            dlg->cancel_btnClick();
        });
        QVERIFY(!burner.Execute());
        QVERIFY2(near(counting),
                 qPrintable(QString("counting at %1,%2").arg(counting.x()).arg(counting.y())));
    }

    void sortsByTextBothWays()
    {
        Fixture f;
        TQualityDlg dlg;
        fill(dlg, {"/a", "/b", "/c"}, {{192000, 44100}, {64000, 44100}, {92000, 44100}});
        // A minimum of 999999 puts all three bit rates under it, so every row is listed.
        dlg.minbit_cmb->setCurrentText("999999");
        dlg.enminbit_chk->setChecked(true);
        dlg.ApplyFilter();
        QCOMPARE(dlg.lst->topLevelItemCount(), 3);
        // The sort compares text, not numbers: on the first click "92000" > "64000" > "192000" by
        // their first characters '9', '6', '1'. The second click reverses the order.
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
        // Three files share the name song.mp3 in different folders. Each holds its folder's name,
        // so it can be told apart after the move.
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
        // Default results with the minimum sample rate filter on list all three rows, as the check
        // on row 2 shows.
        fill(dlg, paths, std::vector<AudioQuality>(3));
        dlg.enminrate_chk->setChecked(true);
        dlg.ApplyFilter();
        // The scripted folder prompt answers with the target folder.
        f.script.answerFolder({{}, QString::fromStdString(target.string())});
        dlg.move_btnClick();
        // Clashing names are numbered in list order: x keeps song.mp3, y becomes song_1.mp3 and z
        // becomes song_2.mp3.
        QCOMPARE(test::readFile(target / "song.mp3"), std::string("x"));
        QCOMPARE(test::readFile(target / "song_1.mp3"), std::string("y"));
        QCOMPARE(test::readFile(target / "song_2.mp3"), std::string("z"));
        // Both Paths and the row texts follow the files to their new places.
        QCOMPARE(dlg.Paths[1], (target / "song_1.mp3").string());
        QCOMPARE(dlg.lst->topLevelItem(2)->text(0).toStdString(), (target / "song_2.mp3").string());
        // The library entry is renamed: the new path is found and the old one is gone.
        QVERIFY(f.dlg->FDB().IndexOf((target / "song_1.mp3").string()) >= 0);
        QCOMPARE(f.dlg->FDB().IndexOf(paths[1]), -1);
        // Each move was noted for the library file, which learns of them only when the
        // analyser is closed.
        QCOMPARE(test::readFile(f.dlg->Changes()->File()),
                 "M\t" + paths[0] + "\t" + (target / "song.mp3").string() + "\r\nM\t" + paths[1] + "\t" +
                     (target / "song_1.mp3").string() + "\r\nM\t" + paths[2] + "\t" +
                     (target / "song_2.mp3").string() + "\r\n");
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
        // The third path does not exist, so its deletion must fail while the other two go.
        fill(dlg, {a.string(), b.string(), "/nonexistent/c.mp3"}, std::vector<AudioQuality>(3));
        dlg.enminbit_chk->setChecked(true);
        dlg.ApplyFilter();
        // No: nothing goes.
        f.script.answerMessage(MessageAnswer::No);
        dlg.delete_btnClick();
        QVERIFY(fs::exists(a));
        // With Yes, a and b are deleted. The failure on c ends in a Warning message.
        f.script.answerMessage(MessageAnswer::Yes);
        dlg.delete_btnClick();
        QCOMPARE(f.script.messages().back().kind, MessageKind::Warning);
        QVERIFY(!fs::exists(a) && !fs::exists(b));
        // Both deleted files left the library, so none remain.
        QCOMPARE(f.dlg->FDB().Count(), 0);
        // The file that could not be deleted keeps its row.
        QCOMPARE(column(dlg.lst, 0), QStringList({"/nonexistent/c.mp3"}));
        QCOMPARE(dlg.Paths, std::vector<std::string>{"/nonexistent/c.mp3"});

        // Removing the listed row leaves the list empty, yet the move button stays enabled.
        dlg.remcursel_btnClick();
        QCOMPARE(dlg.lst->topLevelItemCount(), 0);
        QVERIFY(dlg.move_btn->isEnabled());
        // On an empty list each of the three buttons answers "Nothing to do !". An Ok is scripted
        // before each click to close that message.
        for (QPushButton* button : {dlg.remcursel_btn, dlg.move_btn, dlg.delete_btn}) {
            f.script.answerMessage(MessageAnswer::Ok);
            button->click();
            QCOMPARE(f.script.messages().back().text, QString("Nothing to do !"));
        }
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::QualityDlgTest)
#include "quality_dlg_qtest.moc"
