// The analysis progress dialog: results per path, and Cancel giving none.
#include "app/tools/analyse_dlg.h"

#include "app/main_window_fixture.h"
#include "support/qtest_main.h"
#include "support/tools.h"

#include <QtTest>

namespace sv {

// Each slot drives TAnalyseDlg::Execute directly: it fills one AudioQuality per input path, in
// input order, and a cancelled run returns false without touching the vector.
class AnalyseDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryPath()
    {
        // A real MP3 needs the lame encoder, so without it the slot is skipped rather than failed.
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f;
        const fs::path song = f.dir / "s.mp3";
        QVERIFY(test::makeMp3(song, {"-b", "128"}, 0.3));
        TAnalyseDlg dlg;
        std::vector<AudioQuality> results;
        // The scripted No closes the error prompt for the missing path, so the run goes on to the
        // next path.
        f.script.answerMessage(MessageAnswer::No); // the error prompt for the missing file
        QVERIFY(dlg.Execute({"/nonexistent.mp3", song.string()}, results));
        QCOMPARE(results.size(), std::size_t(2));
        // The unreadable path still gets its slot, with zero bitrate and sample rate, so
        // results[i] stays paired with path i.
        QCOMPARE(results[0].bitrate, 0);
        QCOMPARE(results[0].sampleRate, 0);
        // "-b 128" asks lame for 128 kbit/s, which the dialog reports in bit/s.
        QCOMPARE(results[1].bitrate, 128000);
        QCOMPARE(results[1].sampleRate, 44100);
    }

    void cancelGivesNothing()
    {
        Fixture f;
        TAnalyseDlg dlg;
        // The vector is prefilled with {1, 1}, so an unchanged first entry shows that Cancel wrote
        // nothing.
        std::vector<AudioQuality> results(1, {1, 1});
        // Once the dialog is shown modally, the registered callback presses Cancel on it.
        whenModal<TAnalyseDlg>([](TAnalyseDlg* d) { d->cancel_btnClick(); });
        QVERIFY(!dlg.Execute({"/a.mp3", "/b.mp3"}, results));
        QCOMPARE(results[0].bitrate, 1);
        // An empty path list also makes Execute return false.
        QVERIFY(!dlg.Execute({}, results));
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::AnalyseDlgTest)
#include "analyse_dlg_qtest.moc"
