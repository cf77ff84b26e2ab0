// The USB transfer on a drive laid out at test time: the drive is listed from a mount table,
// read into the dialog's own tree, ticked songs are copied into tag-built folders and handed to
// the main library, and unticked ones stay behind. "Overwrite" never replaces a library song,
// and a song that did not arrive stays out of the library.
#include "app/tools/usb_dlg.h"

#include "app/library/library_controller.h"
#include "app/main_window_fixture.h"
#include "components/core/handle_stream.h"
#include "components/core/safe_file_testing.h"
#include "components/visual/check_tree_view.h"
#include "components/visual/prompt_service.h"
#include "support/failing_stream.h"
#include "support/qtest_main.h"
#include "support/tools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace sv {

namespace {

bool writeMp3Tags(const fs::path& file, const std::map<std::string, std::string>& tags)
{
    std::string code =
        "import sys\nfrom mutagen.easyid3 import EasyID3\nt = EasyID3()\n"
        "for kv in sys.argv[2:]:\n    k, v = kv.split('=', 1)\n    t[k] = v\nt.save(sys.argv[1])\n";
    std::vector<std::string> args{file.string()};
    for (const auto& [k, v] : tags)
        args.push_back(k + "=" + v);
    return test::runPython(code, args).ok();
}

// One removable drive (8:17) mounted at stick.
DriveSystem fakeDrive(const fs::path& dir, const fs::path& stick)
{
    DriveSystem system;
    system.mountInfo = (dir / "mountinfo").string();
    system.sysDevBlock = (dir / "block").string();
    system.byLabel = (dir / "by-label").string();
    fs::create_directories(dir / "devices" / "sdb" / "sdb1");
    test::writeFile(dir / "devices" / "sdb" / "removable", "1\n");
    test::writeFile(dir / "devices" / "sdb" / "sdb1" / "partition", "1\n");
    fs::create_directories(system.sysDevBlock);
    fs::create_directories(system.byLabel);
    fs::create_symlink(dir / "devices" / "sdb" / "sdb1", fs::path(system.sysDevBlock) / "8:17");
    fs::create_symlink("../../sdb1", fs::path(system.byLabel) / "STICK");
    test::writeFile(system.mountInfo, "41 22 8:17 / " + stick.string() + " rw - vfat /dev/sdb1 rw\n");
    return system;
}

// A stick holding one song, s.mp3, tagged artist A, title T.
bool makeOneSongStick(const fs::path& stick)
{
    fs::create_directories(stick);
    const auto song = stick / "s.mp3";
    return test::makeMp3(song, {}, 0.3) && writeMp3Tags(song, {{"artist", "A"}, {"title", "T"}});
}

// The dialog with the stick's drive chosen and read.
void openStick(TUSBDlg& dlg, const fs::path& sysDir, const fs::path& stick)
{
    dlg.Drives = fakeDrive(sysDir, stick);
    dlg.ListDrives(false);
    dlg.dev_lst->setCurrentRow(0);
    dlg.LoadDrive();
}

// Starts a copy of the ticked songs into base, each into a folder named after its artist and
// under its own file name, and answers the "Done !" at its end.
void startCopyIntoArtistFolders(TUSBDlg& dlg, ScriptedPromptService& script, const QString& base)
{
    dlg.basedir_txt->setText(base);
    dlg.enable_restruct_chk->setChecked(true);
    dlg.enable_rename_chk->setChecked(false);
    dlg.subfolder_cmb->setEditText("%1");
    dlg.delete_chk->setChecked(false);
    script.answerMessage(MessageAnswer::Ok); // "Done !"
    dlg.xfert_btnClick();
}

// The computer's disk fills up: below folder, the first file written is whole, and every later
// one stops with "No space left on device" after its first kilobyte. Files elsewhere (the
// library, the log) are written as ever.
class DiskFullAfterOneFile
{
public:
    explicit DiskFullAfterOneFile(const fs::path& folder)
    {
        SetSafeFileStreamWrapper(
            [folder = folder.string() + "/",
             written = std::make_shared<std::atomic<int>>(0)](TStream& temp) -> std::unique_ptr<TStream> {
                auto* file = dynamic_cast<THandleStream*>(&temp);
                std::error_code ec;
                const std::string where =
                    file != nullptr
                        ? fs::read_symlink("/proc/self/fd/" + std::to_string(file->Handle()), ec).string()
                        : std::string();
                const bool full = where.rfind(folder, 0) == 0 && (*written)++ >= 1;
                return std::make_unique<test::FailingStream>(
                    temp, full ? 1024 : test::FailingStream::kNoLimit, test::FailMode::Throw);
            });
    }
    ~DiskFullAfterOneFile() { SetSafeFileStreamWrapper({}); }
    DiskFullAfterOneFile(const DiskFullAfterOneFile&) = delete;
    DiskFullAfterOneFile& operator=(const DiskFullAfterOneFile&) = delete;
};

bool listHasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

class UsbDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void tickedSongsAreCopiedIntoTheLibrary()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        const fs::path stick = f.dir / "stick";
        fs::create_directories(stick / "x");
        fs::create_directories(stick / "y");
        const auto one = stick / "x" / "one.mp3", two = stick / "y" / "two.mp3";
        QVERIFY(test::makeMp3(one, {}, 0.3));
        QVERIFY(test::makeMp3(two, {}, 0.3));
        QVERIFY(writeMp3Tags(one, {{"artist", "A"}, {"album", "L"}, {"title", "One"}, {"tracknumber", "1"}}));
        QVERIFY(writeMp3Tags(two, {{"artist", "B"}, {"album", "M"}, {"title", "Two"}, {"tracknumber", "2"}}));
        fs::create_directories(f.dir / "pc");
        f.dlg->AppEvtActivate();

        TUSBDlg dlg(f.dlg.get());
        dlg.Drives = fakeDrive(f.dir / "sys", stick);
        dlg.LoadFiles = [&](const std::vector<std::string>& paths) { f.dlg->LoadFiles(paths); };
        dlg.ListDrives(false);
        QCOMPARE(dlg.dev_lst->count(), 1);
        QCOMPARE(dlg.dev_lst->item(0)->text(), QString::fromStdString("STICK [" + stick.string() + "/]"));

        f.script.answerMessage(MessageAnswer::Ok);
        dlg.xfert_btnClick();
        QCOMPARE(f.script.messages().back().text, QString("No files loaded"));
        QCOMPARE(f.script.messages().back().kind, MessageKind::Error);

        dlg.dev_lst->setCurrentRow(0);
        dlg.LoadDrive();
        QCOMPARE(dlg.DriveLibrary().Count(), 2);
        QCOMPARE(dlg.tv->topLevelItemCount(), 2);
        for (TVcTreeNode* node : dlg.tv->AllNodes())
            QVERIFY(GetTreeNodeChecked(node));
        // Unticking artist B unticks its album and song.
        TVcTreeNode* artistB = dlg.tv->TopNode(1);
        QCOMPARE(artistB->Text(), QString("B"));
        QVERIFY(dlg.tv->FlipNode(artistB));
        QVERIFY(!dlg.tv->NodeShowsChecked(artistB->Child(0)->Child(0)));
        QVERIFY(dlg.tv->NodeShowsChecked(dlg.tv->TopNode(0)));

        dlg.basedir_txt->setText(QString::fromStdString((f.dir / "pc").string() + "/"));
        dlg.enable_restruct_chk->setChecked(true);
        dlg.enable_rename_chk->setChecked(true);
        dlg.subfolder_cmb->setEditText("%1\\%3");
        dlg.rename_cmb->setEditText("%6 - %2");
        dlg.delete_chk->setChecked(false);
        f.script.answerMessage(MessageAnswer::Ok); // "Done !"
        dlg.xfert_btnClick();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);
        const fs::path copied = f.dir / "pc" / "A" / "L" / "01 - One.mp3";
        QVERIFY(fs::exists(copied));
        QVERIFY(fs::exists(one)); // copied, not moved
        QVERIFY(!fs::exists(f.dir / "pc" / "B"));
        QCOMPARE(f.script.messages().back().text, QString("Done !"));
        QVERIFY(f.dlg->FDB().IndexOf(copied.string()) >= 0);
        QCOMPARE(dlg.tv->topLevelItemCount(), 0); // the drive is cleared after a transfer
    }

    // A base folder whose name is not UTF-8 (a lone 0xE9 byte): the songs go into that very folder.
    void aBaseFolderNamedInAnotherEncodingIsUsedAsItIs()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        const fs::path stick = f.dir / "stick";
        QVERIFY(makeOneSongStick(stick));
        const fs::path base = f.dir / "caf\xE9";
        fs::create_directories(base);
        f.dlg->AppEvtActivate();
        TUSBDlg dlg(f.dlg.get());
        dlg.LoadFiles = [&](const std::vector<std::string>& paths) { f.dlg->LoadFiles(paths); };
        openStick(dlg, f.dir / "sys", stick);
        QCOMPARE(dlg.DriveLibrary().Count(), 1);

        startCopyIntoArtistFolders(dlg, f.script, pathToQt(base.string()));
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);
        QCOMPARE(f.script.messages().back().text, QString("Done !"));
        const fs::path copied = base / "A" / "s.mp3";
        QVERIFY(fs::exists(copied));
        QVERIFY(f.dlg->FDB().IndexOf(copied.string()) >= 0);
    }

    // The usage bar shows the chosen drive's usage, and keeps showing it once the drive was
    // read (it stays chosen); a transfer's end, which clears the choice, empties it.
    void diskUsageStaysWhileTheDriveIsChosen()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        const fs::path stick = f.dir / "stick";
        QVERIFY(makeOneSongStick(stick));
        const std::string root = stick.string() + "/";
        // Other tests write beside this one: the share may move by a point between two looks.
        const auto showsUsage = [&](int shown) {
            const int now = DiskUsagePercent(root);
            return shown > 0 && std::abs(shown - now) <= 1;
        };
        if (DiskUsagePercent(root) < 2)
            QSKIP("the test folder's disk is (nearly) empty: no usage to tell apart");
        f.dlg->AppEvtActivate();
        TUSBDlg dlg(f.dlg.get());
        dlg.LoadFiles = [&](const std::vector<std::string>& paths) { f.dlg->LoadFiles(paths); };
        dlg.Drives = fakeDrive(f.dir / "sys", stick);
        dlg.ListDrives(false);
        dlg.dev_lst->setCurrentRow(0);
        dlg.dev_lstClick();
        QVERIFY2(showsUsage(dlg.devpb->value()), qPrintable(QString::number(dlg.devpb->value())));
        dlg.LoadDrive();
        QCOMPARE(dlg.DriveLibrary().Count(), 1);
        QCOMPARE(dlg.dev_lst->currentRow(), 0);
        QVERIFY2(showsUsage(dlg.devpb->value()), qPrintable(QString::number(dlg.devpb->value())));

        fs::create_directories(f.dir / "pc");
        startCopyIntoArtistFolders(dlg, f.script, QString::fromStdString((f.dir / "pc").string()));
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);
        QCOMPARE(dlg.dev_lst->currentRow(), -1);
        QCOMPARE(dlg.devpb->value(), 0);
    }

    // "Overwrite" replaces a file that was at the destination before, never a song of the main
    // library: that song keeps its file, the drive's song stays on the drive, and the log says
    // why, as the organizer does.
    void overwriteNeverReplacesALibrarySong()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        const fs::path stick = f.dir / "stick";
        QVERIFY(makeOneSongStick(stick));
        const fs::path kept = f.dir / "pc" / "A" / "s.mp3";
        fs::create_directories(kept.parent_path());
        QVERIFY(test::makeMp3(kept, {}, 0.5));
        QVERIFY(writeMp3Tags(kept, {{"artist", "Library Artist"}, {"title", "Kept"}}));
        const std::string keptBytes = test::readFile(kept);
        f.dlg->AppEvtActivate();
        f.dlg->LoadFiles({kept.string()});
        QCOMPARE(f.dlg->FDB().Count(), 1);

        TUSBDlg dlg(f.dlg.get());
        dlg.LoadFiles = [&](const std::vector<std::string>& paths) { f.dlg->LoadFiles(paths); };
        openStick(dlg, f.dir / "sys", stick);
        dlg.overwrite_chk->setChecked(true);
        f.script.answerMessage(MessageAnswer::No); // the error prompt: the skip is logged
        startCopyIntoArtistFolders(dlg, f.script, QString::fromStdString((f.dir / "pc").string()));
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);

        QCOMPARE(test::readFile(kept), keptBytes);
        QVERIFY(fs::exists(stick / "s.mp3"));
        QCOMPARE(f.dlg->FDB().Count(), 1);
        QVERIFY(f.dlg->FDB().IndexOf(kept.string()) >= 0);
        const auto lines = messages(*f.dlg->Log());
        const std::string source = (stick / "s.mp3").string();
        QVERIFY(listHasLine(lines, "Error Unable to organize file : " + source + " [" + kept.string() +
                                       " is a library song]"));
        QVERIFY(listHasLine(lines, "Info File not transferred, not added to the library : " + source + " [" +
                                       kept.string() + " already exists]"));
        QCOMPARE(f.script.messages().back().text, QString("Done !"));
    }

    // A transfer takes its copy of the library's paths a slice at a time, the event loop
    // turning between the slices with the library busy (a hand-over or a close waits): a large
    // library's copy is fresh memory that would hold the window in one go.
    void aTransfersCopyOfTheLibraryLetsTheWindowAnswer()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f;
        const int songs = static_cast<int>(kCopySlicePaths) + 1;
        for (int i = 0; i < songs; ++i)
            f.song("L", "M", "s" + std::to_string(i));
        const fs::path stick = f.dir / "stick";
        QVERIFY(makeOneSongStick(stick));
        fs::create_directories(f.dir / "pc");
        f.dlg->AppEvtActivate();
        f.loadMusic();
        QCOMPARE(f.dlg->FDB().Count(), songs);

        TUSBDlg dlg(f.dlg.get());
        dlg.LoadFiles = [&](const std::vector<std::string>& paths) { f.dlg->LoadFiles(paths); };
        openStick(dlg, f.dir / "sys", stick);
        bool turned = false;
        bool busyAtTurn = false;
        QTimer::singleShot(0, f.dlg.get(), [&] {
            turned = true;
            busyAtTurn = f.dlg->Library()->Busy();
        });
        startCopyIntoArtistFolders(dlg, f.script, QString::fromStdString((f.dir / "pc").string()));
        QVERIFY(turned);
        QVERIFY(busyAtTurn);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);
        QVERIFY(!f.dlg->Library()->Busy());
        QVERIFY(fs::exists(f.dir / "pc" / "A" / "s.mp3"));
        QTRY_COMPARE_WITH_TIMEOUT(f.dlg->FDB().Count(), songs + 1, 20000);
    }

    // Only the songs that arrived join the main library: one copy goes through, the next song's
    // name is taken by a file that was there before (no "Overwrite"), and the disk is full for
    // the third. A drive song added instead would be dropped by the next start without the
    // drive, with an error prompt. Each song left out is named in the log, with the file that
    // stands at its place when that kept it out.
    void onlyTheSongsThatArrivedJoinTheLibrary()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        const fs::path stick = f.dir / "stick";
        const fs::path pc = f.dir / "pc";
        fs::create_directories(stick);
        const std::vector<fs::path> songs{stick / "one.mp3", stick / "two.mp3", stick / "three.mp3"};
        for (std::size_t i = 0; i < songs.size(); ++i) {
            QVERIFY(test::makeMp3(songs[i], {}, 0.3));
            QVERIFY(writeMp3Tags(songs[i], {{"artist", "A"},
                                            {"title", "T" + std::to_string(i + 1)},
                                            {"tracknumber", std::to_string(i + 1)}}));
        }
        const fs::path there = pc / "A" / "T2.mp3";
        fs::create_directories(there.parent_path());
        QVERIFY(test::makeMp3(there, {}, 0.5));
        const std::string thereBytes = test::readFile(there);
        f.dlg->AppEvtActivate();

        TUSBDlg dlg(f.dlg.get());
        dlg.LoadFiles = [&](const std::vector<std::string>& paths) { f.dlg->LoadFiles(paths); };
        openStick(dlg, f.dir / "sys", stick);
        QCOMPARE(dlg.DriveLibrary().Count(), 3);
        dlg.enable_rename_chk->setChecked(true);
        dlg.rename_cmb->setEditText("%2");
        dlg.enable_restruct_chk->setChecked(true);
        dlg.subfolder_cmb->setEditText("%1");
        dlg.basedir_txt->setText(QString::fromStdString(pc.string()));
        dlg.delete_chk->setChecked(false);
        {
            const DiskFullAfterOneFile full(pc);
            f.script.answerMessage(MessageAnswer::No); // the error prompt: the failed copy
            f.script.answerMessage(MessageAnswer::Ok); // "Done !"
            dlg.xfert_btnClick();
            QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);
        }

        const fs::path arrived = pc / "A" / "T1.mp3";
        QCOMPARE(test::readFile(arrived), test::readFile(songs[0]));
        QCOMPARE(test::readFile(there), thereBytes);
        QVERIFY(!fs::exists(pc / "A" / "T3.mp3"));
        QCOMPARE(f.dlg->FDB().Count(), 1);
        QVERIFY(f.dlg->FDB().IndexOf(arrived.string()) >= 0);
        const auto lines = messages(*f.dlg->Log());
        QVERIFY(listHasLine(lines, "Info File already exists : " + there.string()));
        QVERIFY(listHasLine(lines, "Error Unable to organize file : " + songs[2].string() +
                                       " [No space left on device]"));
        const std::string notTransferred = "Info File not transferred, not added to the library : ";
        QVERIFY(listHasLine(lines,
                            notTransferred + songs[1].string() + " [" + there.string() + " already exists]"));
        QVERIFY(listHasLine(lines, notTransferred + songs[2].string()));
        QCOMPARE(f.script.messages().back().text, QString("Done !"));
    }

    void moveModeAndInvalidInputs()
    {
        if (!test::haveTool("lame")) QSKIP("lame not installed");
        Fixture f({}, false);
        const fs::path stick = f.dir / "stick";
        QVERIFY(makeOneSongStick(stick));
        f.dlg->AppEvtActivate();
        TUSBDlg dlg(f.dlg.get());
        openStick(dlg, f.dir / "sys", stick);
        QCOMPARE(dlg.DriveLibrary().Count(), 1);

        f.script.answerMessage(MessageAnswer::Ok);
        dlg.basedir_txt->setText(QString::fromStdString((f.dir / "missing").string()));
        dlg.xfert_btnClick();
        QCOMPARE(f.script.messages().back().text, QString("Invalid base folder"));

        fs::create_directories(f.dir / "pc");
        dlg.basedir_txt->setText(QString::fromStdString((f.dir / "pc").string()));
        dlg.enable_rename_chk->setChecked(true);
        dlg.rename_cmb->setEditText("fixed");
        f.script.answerMessage(MessageAnswer::Ok);
        dlg.xfert_btnClick();
        QCOMPARE(f.script.messages().back().text, QString("Invalid patterns"));

        dlg.rename_cmb->setEditText("%2");
        dlg.enable_restruct_chk->setChecked(true);
        dlg.subfolder_cmb->setEditText("%1");
        dlg.delete_chk->setChecked(true);
        f.script.answerMessage(MessageAnswer::Ok);
        dlg.xfert_btnClick();
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Running(), 20000);
        QVERIFY(fs::exists(f.dir / "pc" / "A" / "T.mp3"));
        QVERIFY(!fs::exists(stick / "s.mp3"));
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::UsbDlgTest)
#include "usb_dlg_qtest.moc"
