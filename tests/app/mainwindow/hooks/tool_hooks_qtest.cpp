// The tools' hooks in the main window: the tree's burn entries hand the selection to the
// burning program, or offer its page when it is not there; songs that the quality analyser or
// the incomplete-tags finder take out of the library leave its file and its count at once.
#include "app/mainwindow/hooks/tool_hooks.h"

#include "app/desktop/app_utils.h"
#include "app/main_window_fixture.h"
#include "app/tools/dwcd_dlg.h"
#include "app/tools/incomplete_find_dlg.h"
#include "app/tools/quality_dlg.h"
#include "common/klog.h"
#include "components/core/settings_store.h"

#include "support/qtest_main.h"
#include "support/tools.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>

#include <sys/stat.h>

namespace sv {

class ToolHooksTest : public QObject
{
    Q_OBJECT

private slots:
    void burnWithoutProgramOffersThePage()
    {
        Fixture f;
        // The hooks are installed before activation, so BurnSelection below goes through them.
        InstallToolDialogs(*f.dlg);
        f.song("Abba", "Gold", "Waterloo");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        f.dlg->SelectNode(f.find("Abba", kArtistLevel));
        // Yes is queued for the download question shown when no burning program is set; the test
        // then expects the burner page to be opened and no project file written.
        f.script.answerMessage(MessageAnswer::Yes);
        f.dlg->BurnSelection(true);
        QCOMPARE(f.script.messages().back().text,
                 QString("DiscwrightDVD is required to burn CDs or DVDs. Do you want to download it now ?"));
        QCOMPARE(f.opened.back(), GetBurnerPageURL());
        QVERIFY(!fs::exists(fs::path(f.dlg->DataFolder()) / "temp_0.dwc"));
    }

    void burnHandsTheSelectionOver()
    {
        Fixture f;
        InstallToolDialogs(*f.dlg);
        f.song("Abba", "Gold", "Waterloo");
        f.song("Queen", "Jazz", "Mustapha");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        const fs::path record = f.dir / "record.txt";
        fs::create_directories(f.dir / "burner");
        const fs::path exe = f.dir / "burner" / kBurnerExeName;
        // The burner here is a shell script that writes its arguments to record.txt; chmod 0755
        // lets it be run.
        test::writeFile(exe, "#!/bin/sh\necho \"$*\" > '" + record.string() + "'\n");
        ::chmod(exe.c_str(), 0755);
        // The burner's path is stored under this settings key; with it set, BurnSelection is
        // expected to start that script and not offer the page.
        SettingsStore::CurrentUser().WriteString("Software\\ZEB", "Discwright", exe.string());
        f.dlg->SelectNode(f.find("Queen", kArtistLevel));
        f.dlg->BurnSelection(false);
        // The expected line joins DataFolder() and the file name with no separator, so the folder
        // string is expected to end in one; the script's echo adds the newline.
        QCOMPARE(test::readFile(record), "/datafl " + f.dlg->DataFolder() + "temp_0.dwc\n");
        const std::string project = test::readFile(fs::path(f.dlg->DataFolder()) / "temp_0.dwc");
        // Only Queen is selected, so the project names Mustapha and not Abba's Waterloo.
        QVERIFY(project.find("Mustapha") != std::string::npos);
        QVERIFY(project.find("Waterloo") == std::string::npos);
    }

    // The quality analyser's "Delete files" and "Remove from selection", and the incomplete-tags
    // finder's "Remove from selection", each on a song of low sample rate and no tags: while
    // the tool is still open, the status bar counts the song left, the library file no longer
    // holds the other one (a kill then does not bring it back), and the log names a deleted file.
    void songsTakenOutByAToolLeaveTheLibraryFileAtOnce()
    {
        // The songs are encoded with lame; without it the test is skipped.
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        enum class Action
        {
            QualityDelete,
            QualityRemove,
            IncompleteRemove
        };
        const struct
        {
            const char* what;
            Action action;
        } cases[] = {{"quality analyser, Delete files", Action::QualityDelete},
                     {"quality analyser, Remove from selection", Action::QualityRemove},
                     {"incomplete tags, Remove from selection", Action::IncompleteRemove}};
        // Each case gets its own Fixture, so every case starts from the same two-song library.
        for (const auto& c : cases) {
            Fixture f;
            InstallToolDialogs(*f.dlg);
            f.dlg->AppEvtActivate();
            const fs::path kept = f.dir / "music" / "A" / "L" / "kept.mp3";
            const fs::path taken = f.dir / "music" / "B" / "M" / "taken.mp3";
            fs::create_directories(kept.parent_path());
            fs::create_directories(taken.parent_path());
            // kept carries artist, album and title in an ID3v2 tag; taken has no tags and a 22050
            // Hz rate, so it is the one song that both the low-rate filter and the incomplete-tags
            // search should pick.
            QVERIFY(test::makeMp3(kept, {"--ta", "A", "--tl", "L", "--tt", "kept", "--add-id3v2"}, 0.3));
            QVERIFY(test::makeMp3(taken, {"--resample", "22.05"}, 0.3, 22050));
            f.loadMusic();
            // The untagged song counts as an artist and an album of its own, hence two of each.
            QCOMPARE(f.dlg->status_lbl->text(), QString("2 Artists 2 Albums 2 Songs 2 Files"));

            QString status;
            std::string saved;
            QStringList listed;
            // Called inside each modal callback just before the dialog is rejected, so the status
            // and the library file are read while the tool is still open.
            const auto lookWhileOpen = [&] {
                status = f.dlg->status_lbl->text();
                saved = test::readFile(f.libraryFile());
            };
            if (c.action == Action::IncompleteRemove) {
                whenModal<TIncompleteFindDlg>([&](TIncompleteFindDlg* dlg) {
                    // Ok is queued before the search for the message that ends it.
                    f.script.answerMessage(MessageAnswer::Ok); // "Done !"
                    dlg->search_btnClick();
                    QTRY_VERIFY_WITH_TIMEOUT(!dlg->Running(), 120000);
                    // The listed paths are collected before rem_btnClick takes them out of the
                    // selection.
                    for (const std::string& path : dlg->Found)
                        listed << QString::fromStdString(path);
                    dlg->rem_btnClick();
                    lookWhileOpen();
                    dlg->reject();
                });
                f.dlg->RunTool(toolIncompleteTags);
            } else {
                whenModal<TQualityDlg>([&](TQualityDlg* dlg) {
                    // The minimum-rate filter keeps only songs under 44100 Hz in the list, so only
                    // taken, at 22050 Hz, should show.
                    dlg->enminrate_chk->click(); // S < 44100
                    for (int row = 0; row < dlg->lst->topLevelItemCount(); ++row)
                        listed << dlg->lst->topLevelItem(row)->text(0);
                    if (c.action == Action::QualityDelete) {
                        // Yes answers the confirmation of the delete.
                        f.script.answerMessage(MessageAnswer::Yes);
                        dlg->delete_btnClick();
                    } else {
                        dlg->remcursel_btnClick();
                    }
                    lookWhileOpen();
                    dlg->reject();
                });
                f.dlg->RunTool(toolQualityAnalysis);
            }
            QCOMPARE(listed, QStringList(QString::fromStdString(taken.string())));
            // Only Delete files removes the file from disk; both removals from the selection leave
            // it where it is.
            QCOMPARE(fs::exists(taken), c.action != Action::QualityDelete);
            QVERIFY2(status == "1 Artists 1 Albums 1 Songs 1 Files",
                     qPrintable(QString(c.what) + ": " + status));
            // kept still has its own line (its path, then a tab), and taken's path appears nowhere
            // in the file.
            QVERIFY2(saved.find(kept.string() + "\t") != std::string::npos, c.what);
            QVERIFY2(saved.find(taken.string()) == std::string::npos,
                     (std::string(c.what) + ":\n" + saved).c_str());
            const std::vector<std::string> lines = f.dlg->Log()->Lines();
            const bool logged = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find("File deleted : " + taken.string()) != std::string::npos;
            });
            // The log names a deleted file in the delete case and in no other.
            QVERIFY2(logged == (c.action == Action::QualityDelete), c.what);
            QVERIFY2(!f.dlg->Log()->HasErrors(), c.what);
        }
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::ToolHooksTest)
#include "tool_hooks_qtest.moc"
