// The disc-burning hand-off: finding the program from the settings store, its arguments, and
// one run per project file, each after the previous one ended.
#include "app/tools/dwcd_dlg.h"

#include "app/main_window_fixture.h"
#include "components/core/settings_store.h"

#include "support/qtest_main.h"

#include <QtTest>

#include <sys/stat.h>

namespace sv {

namespace {

// A stand-in burning program that notes its start, its arguments and its end.
std::string makeFakeBurner(const fs::path& folder, const fs::path& record)
{
    fs::create_directories(folder);
    const fs::path exe = folder / kBurnerExeName;
    // The script appends "start" with its arguments, sleeps 0.3 s, then appends "end". Runs that
    // overlapped would show two starts before an end in the record.
    test::writeFile(exe, "#!/bin/sh\necho \"start $*\" >> '" + record.string() +
                             "'\nsleep 0.3\necho end >> '" + record.string() + "'\n");
    ::chmod(exe.c_str(), 0755);
    return exe.string();
}

void setBurnerValue(const std::string& name, const std::string& value)
{
    // Burner settings are read from the "Software\\ZEB" key of the current user's store.
    SettingsStore::CurrentUser().WriteString("Software\\ZEB", name, value);
}

} // namespace

class DwcdDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void findsTheProgramFromTheSettings()
    {
        Fixture f;
        const fs::path folder = f.dir / "burner";
        const std::string exe = makeFakeBurner(folder, f.dir / "record.txt");
        // Nothing is found when no setting is present.
        QCOMPARE(GetDiscwrightPath(), std::string());
        // A folder, the same folder with a trailing "/", and the program's own path all resolve to
        // the program.
        const std::vector<std::string> values = {folder.string(), folder.string() + "/", exe};
        for (const std::string& value : values) {
            setBurnerValue("DiscwrightCD", value);
            QCOMPARE(GetDiscwrightPath(), exe);
        }
        // The second name serves when the first gives nothing.
        setBurnerValue("DiscwrightCD", (f.dir / "nowhere").string());
        setBurnerValue("Discwright", folder.string());
        QCOMPARE(GetDiscwrightPath(), exe);
        // A file that cannot be run is no program.
        ::chmod(exe.c_str(), 0644);
        QCOMPARE(GetDiscwrightPath(), std::string());
    }

    void argumentsPerProjectFile()
    {
        // Audio mode passes /cdaudio and data mode /datafl. The project file is folder + base name
        // + "_" + index + ".dwc". The last flag adds /isoonly= with the same name ending in
        // ".iso".
        QCOMPARE(BurnerArguments("/d/", "temp", 0, true, false),
                 (std::vector<std::string>{"/cdaudio", "/d/temp_0.dwc"}));
        QCOMPARE(BurnerArguments("/d/", "x y", 2, false, true),
                 (std::vector<std::string>{"/datafl", "/d/x y_2.dwc", "/isoonly=/d/x y_2.iso"}));
    }

    void missingProgramOrNothingToBurn()
    {
        Fixture f;
        TDWCDDlg dlg;
        dlg.FileCount = 1;
        dlg.BaseName = "temp";
        // Execute fails with no program, with zero project files, and with an empty base name. The
        // absent record file shows that nothing was run in any of these cases.
        QVERIFY(!dlg.Execute()); // no program
        setBurnerValue("DiscwrightCD", makeFakeBurner(f.dir / "b", f.dir / "r.txt"));
        dlg.FileCount = 0;
        QVERIFY(!dlg.Execute());
        dlg.FileCount = 1;
        dlg.BaseName.clear();
        QVERIFY(!dlg.Execute());
        QVERIFY(!fs::exists(f.dir / "r.txt"));
    }

    void runsOncePerProjectFileInTurn()
    {
        Fixture f;
        const fs::path record = f.dir / "record.txt";
        setBurnerValue("DiscwrightCD", makeFakeBurner(f.dir / "burner", record));
        TDWCDDlg dlg;
        dlg.FileCount = 3;
        dlg.AudioMode = false;
        dlg.BaseName = "proj";
        dlg.DataFolder = "/data/";
        // A 50 ms timer keeps the polling between runs short.
        dlg.tmr->setInterval(50);
        QVERIFY(dlg.Execute());
        // Each start is followed by its end before the next start: index 0, 1 and 2 run one after
        // another, never together.
        QCOMPARE(test::readFile(record), std::string("start /datafl /data/proj_0.dwc\nend\n"
                                                     "start /datafl /data/proj_1.dwc\nend\n"
                                                     "start /datafl /data/proj_2.dwc\nend\n"));
    }

    void cancelEndsTheSequence()
    {
        Fixture f;
        const fs::path record = f.dir / "record.txt";
        setBurnerValue("DiscwrightCD", makeFakeBurner(f.dir / "burner", record));
        TDWCDDlg dlg;
        dlg.FileCount = 2;
        dlg.BaseName = "p";
        dlg.tmr->setInterval(50);
        // Rejecting the dialog while it waits ends the sequence, and Execute reports failure.
        whenModal<TDWCDDlg>([](TDWCDDlg* d) { d->reject(); });
        QVERIFY(!dlg.Execute());
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::DwcdDlgTest)
#include "dwcd_dlg_qtest.moc"
