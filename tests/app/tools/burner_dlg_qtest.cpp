// The CD burner: media usage at the edges, the project file written from the library tree,
// and the download question when no burning program is there.
#include "app/tools/burner_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/main_window_fixture.h"
#include "app/tools/dwcd_dlg.h"
#include "components/core/settings_store.h"

#include "support/qtest_main.h"

#include <QLabel>
#include <QRadioButton>
#include <QtTest>

#include <sys/stat.h>

namespace sv {

class BurnerDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void usageAtTheEdgeOfTheMedium()
    {
        Fixture f;
        TBurnerDlg dlg;
        dlg.findChild<QRadioButton*>("audio_rdo")->setChecked(true);
        // 4484 s is shown as 1:14:44 (3600 + 840 + 44). Per the comment, the integer percentage is
        // still 100, so Over stays false.
        dlg.TotalDuration = 4484; // 100 after integer division: still fits
        dlg.UpdateUsage();
        QVERIFY(!dlg.Over);
        QCOMPARE(dlg.ShownPercent(), 100);
        QCOMPARE(dlg.findChild<QLabel*>("size_lbl")->text(), QString("1:14:44"));
        // One second more sets Over, yet ShownPercent is still 100, so the label caps at 100 and
        // Over is the only sign of overflow.
        dlg.TotalDuration = 4485;
        dlg.UpdateUsage();
        QVERIFY(dlg.Over);
        QCOMPARE(dlg.ShownPercent(), 100);
        // Switching to files shows a size instead of a duration.
        dlg.TotalSize = 681574400 / 2;
        // Toggling files_rdo recomputes usage by itself; no UpdateUsage call comes before the
        // checks that follow.
        dlg.findChild<QRadioButton*>("files_rdo")->setChecked(true);
        QVERIFY(!dlg.Over);
        QCOMPARE(dlg.ShownPercent(), 50);
        QVERIFY(!dlg.findChild<QLabel*>("size_lbl")->text().contains(':'));
        // The LL suffix keeps the product in long long, so multiplying by 3 cannot overflow int.
        dlg.TotalSize = 734003200LL * 3;
        dlg.UpdateUsage();
        QVERIFY(dlg.Over);
    }

    void overIsRefused()
    {
        Fixture f;
        TBurnerDlg dlg;
        dlg.TotalSize = 800LL * 1048576;
        f.script.answerMessage(MessageAnswer::Ok);
        // The selection is over the medium, so the click shows the refusal text; the scripted Ok
        // closes it.
        dlg.burn_btnClick();
        QCOMPARE(f.script.messages().back().text, QString("Selection exceed media space."));
    }

    void missingProgramOffersItsPage()
    {
        Fixture f;
        TBurnerDlg dlg;
        // The trailing "/" is needed because file names are appended to DataFolder directly, as
        // the "temp_0.dwc" checks below show.
        dlg.DataFolder = (f.dir / "data").string() + "/";
        std::vector<std::string> opened;
        // OpenUrl is replaced by a recorder, so the test sees the URL instead of a browser
        // opening.
        dlg.OpenUrl = [&](const std::string& url) { opened.push_back(url); };
        // Yes accepts the warning's download question, so exactly one URL, the burner page, is
        // opened.
        f.script.answerMessage(MessageAnswer::Yes);
        dlg.burn_btnClick();
        QCOMPARE(f.script.messages().back().kind, MessageKind::Warning);
        QCOMPARE(opened, std::vector<std::string>{GetBurnerPageURL()});
        // With no program, no project file is written.
        QVERIFY(!fs::exists(f.dir / "data" / "temp_0.dwc"));
    }

    void burnWritesTheProjectAndHandsItOver()
    {
        Fixture f;
        f.song("Abba", "Gold", "Waterloo");
        f.song("Abba", "Gold", "SOS");
        f.song("Queen", "Jazz", "Mustapha");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), 3);
        const fs::path record = f.dir / "record.txt";
        fs::create_directories(f.dir / "burner");
        const fs::path exe = f.dir / "burner" / kBurnerExeName;
        test::writeFile(exe, "#!/bin/sh\necho \"$*\" > '" + record.string() + "'\n");
        ::chmod(exe.c_str(), 0755);
        SettingsStore::CurrentUser().WriteString("Software\\ZEB", "DiscwrightCD", (f.dir / "burner").string());

        TBurnerDlg dlg;
        dlg.DataFolder = f.dlg->DataFolder();
        dlg.Paths = f.dlg->FDB().Files();
        dlg.findChild<QRadioButton*>("audio_rdo")->setChecked(true);
        // The dwcd dialog's timer is set to fire every 20 ms so the hand-over finishes quickly in
        // the test.
        dlg.dwcdDlg->tmr->setInterval(20);
        f.script.answerMessage(MessageAnswer::Ok);
        dlg.burn_btnClick();
        QCOMPARE(f.script.messages().back().text, QString("Done !"));

        std::string expected;
        // The expected project has one CRLF line per song node of the library tree: the path from
        // Paths at index n.data, a tab, then grandparent (artist) text, a backslash and parent
        // (album) text.
        f.dlg->Tree().ForEach([&](const LibraryNode& n) {
            if (n.level != kSongLevel) return;
            expected += dlg.Paths[static_cast<std::size_t>(n.data)] + "\t" + n.parent->parent->text + "\\" +
                        n.parent->text + "\r\n";
        });
        QCOMPARE(test::readFile(fs::path(f.dlg->DataFolder()) / "temp_0.dwc"), expected);
        QVERIFY(expected.find("\tAbba\\Gold\r\n") != std::string::npos);
        // Because audio_rdo is checked, the burner gets "/cdaudio" followed by the project path.
        QCOMPARE(test::readFile(record), "/cdaudio " + f.dlg->DataFolder() + "temp_0.dwc\n");
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::BurnerDlgTest)
#include "burner_dlg_qtest.moc"
