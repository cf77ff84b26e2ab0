// The tools' hooks in the main window: the tree's burn entries hand the selection to the
// burning program, or offer its page when it is not there.
#include "app/mainwindow/hooks/tool_hooks.h"

#include "app/desktop/app_utils.h"
#include "app/main_window_fixture.h"
#include "app/tools/dwcd_dlg.h"
#include "components/core/settings_store.h"

#include "support/qtest_main.h"

#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

namespace sv {

class ToolHooksTest : public QObject
{
    Q_OBJECT

private slots:
    void burnWithoutProgramOffersThePage()
    {
        Fixture f;
        InstallToolDialogs(*f.dlg);
        f.song("Abba", "Gold", "Waterloo");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        f.dlg->SelectNode(f.find("Abba", kArtistLevel));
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
        test::writeFile(exe, "#!/bin/sh\necho \"$*\" > '" + record.string() + "'\n");
        ::chmod(exe.c_str(), 0755);
        SettingsStore::CurrentUser().WriteString("Software\\ZEB", "Discwright", exe.string());
        f.dlg->SelectNode(f.find("Queen", kArtistLevel));
        f.dlg->BurnSelection(false);
        QCOMPARE(test::readFile(record), "/datafl " + f.dlg->DataFolder() + "temp_0.dwc\n");
        const std::string project = test::readFile(fs::path(f.dlg->DataFolder()) / "temp_0.dwc");
        QVERIFY(project.find("Mustapha") != std::string::npos);
        QVERIFY(project.find("Waterloo") == std::string::npos);
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::ToolHooksTest)
#include "tool_hooks_qtest.moc"
