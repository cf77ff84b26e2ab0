// Statistics over real files: sizes as the file system reports them, durations as ffprobe
// measures them, files that are no audio add nothing, and Cancel shows no result.
#include "app/tools/compute_stats_dlg.h"

#include "app/main_window_fixture.h"
#include "app/mainwindow/hooks/tool_hooks.h"
#include "support/qtest_main.h"
#include "support/tools.h"

#include <QtTest>

#include <cmath>

namespace sv {

// QtTest runs each private slot below as its own test case; the Fixture in each gives a temporary
// directory and a main window.
class ComputeStatsDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void sumsSizesAndDurations()
    {
        if (!test::haveTool("lame") || !test::haveTool("ffprobe")) QSKIP("lame or ffprobe not installed");
        Fixture f({}, false);
        const fs::path a = f.dir / "music" / "a.mp3";
        const fs::path b = f.dir / "music" / "b.mp3";
        // The junk file has an .mp3 name but text content, so the size and duration totals must
        // leave it out despite its extension.
        const fs::path junk = f.dir / "music" / "junk.mp3";
        fs::create_directories(a.parent_path());
        QVERIFY(test::makeMp3(a, {}, 2.0));
        QVERIFY(test::makeMp3(b, {}, 3.0));
        test::writeFile(junk, "no audio here");
        // Expected seconds are ffprobe's durations rounded per file, e.g. about 2 + 3 = 5, and the
        // check below allows one second of difference.
        std::int64_t seconds = 0;
        for (const fs::path& p : {a, b})
            seconds += std::llround(std::stod(test::ffprobeValues(p).at("duration")));

        TComputeStatsDlg dlg;
        dlg.Paths = {a.string(), b.string(), junk.string()};
        QVERIFY(dlg.Execute());
        QCOMPARE(dlg.TotalSize, static_cast<std::int64_t>(fs::file_size(a) + fs::file_size(b)));
        QVERIFY2(std::llabs(dlg.TotalDuration - seconds) <= 1, std::to_string(dlg.TotalDuration).c_str());
    }

    void statisticsButtonShowsTheTotals()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        InstallToolDialogs(*f.dlg);
        const fs::path a = f.dir / "music" / "a.mp3";
        fs::create_directories(a.parent_path());
        QVERIFY(test::makeMp3(a, {}, 1.0));
        f.dlg->AppEvtActivate();
        f.loadMusic();
        // The Ok answer is queued before the click so the message box the button raises closes by
        // itself and its text can be read.
        f.script.answerMessage(MessageAnswer::Ok);
        f.dlg->stats_btnClick();
        const QString text = f.script.messages().back().text;
        // One file of one second, so the message starts with the count "1 " and shows the duration
        // as 0:01.
        QVERIFY2(text.startsWith("1 "), qPrintable(text));
        QVERIFY2(text.contains("0:01"), qPrintable(text));
    }

    void cancelGivesNoResult()
    {
        Fixture f;
        TComputeStatsDlg dlg;
        dlg.Paths = {"/nonexistent/a.mp3", "/nonexistent/b.mp3"};
        whenModal<TComputeStatsDlg>([](TComputeStatsDlg* d) { d->cancel_btnClick(); });
        QVERIFY(!dlg.Execute());
        // With an empty path list Execute also reports no result, without Cancel being pressed.
        dlg.Paths.clear();
        QVERIFY(!dlg.Execute());
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::ComputeStatsDlgTest)
#include "compute_stats_dlg_qtest.moc"
