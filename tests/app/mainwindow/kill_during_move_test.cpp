// SIGKILL at random moments while the organizer moves a library's songs and while the album
// wizard writes and renames an album, and while the quality analyser moves files before it is
// closed, and then a start of the real program: every file is whole (old or new), and the
// library of that start holds every song at the path its file has now, with the title its file
// has now. The same holds for a kill after the tag remover, Album Infos or the cleaner wrote
// (and renamed) their files but before the library was saved, for a load after the organizer,
// the cleaner or the wizard moved songs that is cancelled, closed, ended by SIGTERM or killed,
// and for a kill while the real program renames an artist and reads its songs again, and for
// its X server going away during that rename or during Album Infos' writes and reading. A kill
// while the USB transfer copies or moves songs in from a drive leaves every song it placed in
// the library of the next start, and so does a kill of the start that applies the notes of a
// first session's transfer.
//
// The tool runs in a copy of this test executable (a main window of its own over the same data
// folder, prompts answered by a script); the start after the kill is the real program. ctest
// runs a few kills of each; SV_KILL_LOOPS=N runs N of each, e.g.
//   SV_KILL_LOOPS=40 build/tests/app/app_tests --gtest_filter='KillDuringMove*'
#include "app/dialogs/freedb_wizard_dlg.h"
#include "app/library/fdb.h"
#include "app/library/library_controller.h"
#include "app/library/library_jobs.h"
#include "app/library/worker_dlg.h"
#include "app/mainwindow/main_dlg.h"
#include "app/shared/program_functions.h"
#include "app/tools/album_info_dlg.h"
#include "app/tools/cleaner_dlg.h"
#include "app/tools/organizer_dlg.h"
#include "app/tools/quality_dlg.h"
#include "app/tools/tag_remover_dlg.h"
#include "app/tools/usb_dlg.h"
#include "components/visual/scripted_prompt_service.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/test_programs.h"
#include "support/tools.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

extern char** environ;

namespace sv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kOrganizerSongs = 200;
constexpr int kAlbumTracks = 20;
constexpr int kQualitySongs = 30;
constexpr int kUsbSongs = 40;
constexpr int kDefaultKills = 3; // per tool under ctest; SV_KILL_LOOPS asks for more
constexpr auto kToolLimit = std::chrono::seconds(300);

// --- The tool, in a copy of this executable -----------------------------------------------------

void touch(const std::string& path)
{
    std::ofstream(path).put('\n');
}

// The ids of this process's threads.
std::set<std::string> threadIds()
{
    const QStringList ids = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::set<std::string> out;
    for (const QString& id : ids)
        out.insert(id.toStdString());
    return out;
}

// Starts a tool's worker and then keeps the GUI thread from every event: the dialog never
// hears of the worker's end and never saves the library. Once the worker's thread is gone
// (every file written), the end is marked, and the copy waits for its kill.
[[noreturn]] void holdBeforeSave(const std::string& marks, const std::function<void()>& start)
{
    const std::set<std::string> before = threadIds();
    start();
    std::set<std::string> workers;
    for (const std::string& id : threadIds())
        if (before.count(id) == 0) workers.insert(id);
    const auto running = [&workers] {
        const std::set<std::string> now = threadIds();
        return std::any_of(workers.begin(), workers.end(),
                           [&now](const std::string& id) { return now.count(id) != 0; });
    };
    while (running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    touch(marks + "/written");
    for (;;)
        ::pause();
}

// The tools whose worker writes the files and whose dialog saves the library after its end.
void heldToolCopy(const std::string& tool, TMainDlg& main, std::vector<std::string>& paths,
                  const std::string& marks)
{
    touch(marks + "/started");
    if (tool == "tagremover") {
        TTagRemoverDlg remover(&main);
        remover.Paths = paths;
        remover.id3v2_chk->setChecked(true);
        holdBeforeSave(marks, [&] { remover.rem_btnClick(); });
    }
    if (tool == "albuminfo") {
        TAlbumInfoDlg info(&main, main);
        info.AlbumFiles = paths;
        info.AlbumFolder = paths.front().substr(0, paths.front().rfind('/') + 1);
        info.sngedartist_txt->setText("New Artist");
        info.sngedalbum_txt->setText("New Album");
        holdBeforeSave(marks, [&] { info.ApplyClick(); });
    }
    TCleanerDlg cleaner(&main);
    cleaner.FileList = &paths;
    for (const char* box : {"f_merge_chk", "t_merge_chk", "t_case_chk"})
        cleaner.findChild<QCheckBox*>(box)->setChecked(true);
    cleaner.findChild<QComboBox*>("t_case_cmb")->setCurrentIndex(2); // every word capitalised
    holdBeforeSave(marks, [&] { cleaner.clean_btnClick(); });
}

// The audio-file layer's reader on a slow disk: each file takes a few milliseconds more.
class SlowReader : public SongTagReader
{
public:
    explicit SlowReader(int ms) : ms_(ms), reader_(MakeAudioSongTagReader()) {}
    bool Read(const std::string& path, LogSink& log, SongTexts& out) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
        return reader_->Read(path, log, out);
    }

private:
    int ms_;
    std::unique_ptr<SongTagReader> reader_;
};

int g_stopEvent = -1;

void onStopSignal(int)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(g_stopEvent, &one, sizeof one);
}

// SIGTERM closes the window, as the program's own start sets it up.
void closeOnTerm(TMainDlg& main)
{
    g_stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto* notifier = new QSocketNotifier(g_stopEvent, QSocketNotifier::Read, &main);
    QObject::connect(notifier, &QSocketNotifier::activated, &main, [&main] {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(g_stopEvent, &count, sizeof count);
        main.close();
    });
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Marks the moment the library's "Loading Library..." dialog (or with SV_LOAD_DIALOG=files,
// its "Loading Files") first shows ("loading") and, as SV_LOAD_END asks, SV_LOAD_END_MS later
// clicks its Cancel ("cancel") or closes the window ("close"); "term" is a SIGTERM that the
// test sends, "raiseterm" one the copy sends itself at once, as a logout would.
void watchTheLoad(TMainDlg& main, const std::string& marks)
{
    const char* endText = std::getenv("SV_LOAD_END");
    const std::string end = endText != nullptr ? endText : "";
    const char* endMsText = std::getenv("SV_LOAD_END_MS");
    const int endMs = endMsText != nullptr ? std::atoi(endMsText) : 0;
    const char* dialogText = std::getenv("SV_LOAD_DIALOG");
    const bool scan = dialogText != nullptr && std::string(dialogText) == "files";
    if (end == "term" || end == "raiseterm") closeOnTerm(main);
    auto* watch = new QTimer(&main);
    watch->setInterval(2);
    QObject::connect(watch, &QTimer::timeout, &main, [watch, &main, marks, end, endMs, scan] {
        // The dialogs of the library share one meta-object: the load's is told apart by type.
        // Only the main library's (a tool's own, such as the USB drive's, are its children).
        TWorkerDlg* dlg = nullptr;
        for (TWorkerDlg* worker : main.findChildren<TWorkerDlg*>(QString(), Qt::FindDirectChildrenOnly))
            if (worker->isVisible() && (scan ? dynamic_cast<TLoadFilesDlg*>(worker) != nullptr
                                             : dynamic_cast<TLoadLibDlg*>(worker) != nullptr))
                dlg = worker;
        if (dlg == nullptr) return;
        watch->stop();
        touch(marks + "/loading");
        if (end == "raiseterm") ::kill(::getpid(), SIGTERM);
        if (end == "cancel")
            QTimer::singleShot(endMs, dlg, [dlg] {
                if (dlg->isVisible()) dlg->cancel_btn->click();
            });
        else if (end == "close")
            QTimer::singleShot(endMs, &main, [&main] { main.close(); });
    });
    watch->start();
}

// One removable drive (8:17) mounted at stick, its system folders laid out under sys.
DriveSystem driveAt(const fs::path& sys, const fs::path& stick)
{
    DriveSystem system;
    system.mountInfo = (sys / "mountinfo").string();
    system.sysDevBlock = (sys / "block").string();
    system.byLabel = (sys / "by-label").string();
    fs::create_directories(sys / "devices" / "sdb" / "sdb1");
    std::ofstream(sys / "devices" / "sdb" / "removable") << "1\n";
    std::ofstream(sys / "devices" / "sdb" / "sdb1" / "partition") << "1\n";
    fs::create_directories(system.sysDevBlock);
    fs::create_directories(system.byLabel);
    fs::create_symlink(sys / "devices" / "sdb" / "sdb1", fs::path(system.sysDevBlock) / "8:17");
    std::ofstream(system.mountInfo) << "41 22 8:17 / " << stick.string() << " rw - vfat /dev/sdb1 rw\n";
    return system;
}

// Serves the window's events while the condition holds, asleep between them; a timer wakes the
// wait to look at the condition again. (processEvents with a time limit returns at once when
// nothing is pending: looping on it kept a core busy for as long as the copy lived.)
void serveWhile(const std::function<bool()>& condition)
{
    QTimer look;
    look.start(10);
    while (condition())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Runs the tool named by SV_KILL_TOOL on the library of SV_KILL_DATA, marks its start and its
// end ("Done !" answered) with files, and then stays open, as a user who has not closed the
// window yet, until it is killed. A window closed (SV_LOAD_END) ends the copy, marked
// "closed"; after a Cancel the user closes the window once the tool is done.
std::optional<int> toolCopy()
{
    const char* tool = std::getenv("SV_KILL_TOOL");
    if (tool == nullptr) return std::nullopt;
    const std::string data = std::getenv("SV_KILL_DATA");
    const std::string marks = std::getenv("SV_KILL_MARKS");
    const std::string target = std::getenv("SV_KILL_TARGET");
    const char* slowText = std::getenv("SV_LOAD_FILE_MS");
    const int slowMs = slowText != nullptr ? std::atoi(slowText) : 0;
    const char* endText = std::getenv("SV_LOAD_END");
    const bool closeWhenDone = endText != nullptr && std::string(endText) == "cancel";
    int argc = 1;
    char name[] = "sonovault";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ScriptedPromptService script;
    ScopedPromptService scoped{script};
    TMainDlg::Options options;
    options.dataDir = data;
    options.singleInstance = false;
    if (slowMs > 0) options.readerFactory = [slowMs] { return std::make_unique<SlowReader>(slowMs); };
    TMainDlg main(std::move(options));
    main.SetHook(TMainHook::UpdateCheck, [](TMainHookCall&) { return false; });
    main.AppEvtActivate();
    watchTheLoad(main, marks);
    std::vector<std::string> paths;
    main.FDB().GetAll(paths);
    std::sort(paths.begin(), paths.end());
    // SV_HAND_OVER: a song a second start hands over once the tool is done, read before the
    // window closes.
    const char* handOver = std::getenv("SV_HAND_OVER");
    const auto stayOpen = [&](const std::function<bool()>& running) {
        serveWhile(running);
        touch(marks + "/done");
        if (handOver != nullptr && main.Library() != nullptr) {
            main.Library()->CmdLineReceived({handOver});
            serveWhile([&] {
                return main.Library() != nullptr &&
                       (main.FDB().IndexOf(handOver) < 0 || main.Library()->Busy() || main.Library()->Loading());
            });
            touch(marks + "/handedover");
        }
        if (closeWhenDone) main.close();
        serveWhile([&] { return main.Library() != nullptr; });
        touch(marks + "/closed");
        ::_exit(0);
    };
    const std::string toolName = tool;
    if (toolName == "quality") {
        TQualityDlg quality(&main);
        quality.Paths = paths;
        quality.Results.assign(paths.size(), {});
        quality.enminrate_chk->setChecked(true);
        quality.ApplyFilter();
        script.answerFolder({{}, QString::fromStdString(target)});
        touch(marks + "/started");
        quality.move_btnClick();
        // The analyser stays open: the library follows the moves when it is closed.
        stayOpen([] { return false; });
    }
    if (toolName == "usbcopy" || toolName == "usbmove") {
        // The drive is SV_KILL_STICK; its songs go into the target by artist, then to the
        // main library.
        TUSBDlg usb(&main);
        usb.Drives = driveAt(marks + "/sys", std::getenv("SV_KILL_STICK"));
        usb.LoadFiles = [&main](const std::vector<std::string>& files) { main.LoadFiles(files); };
        usb.ListDrives(false);
        usb.dev_lst->setCurrentRow(0);
        usb.LoadDrive();
        usb.basedir_txt->setText(QString::fromStdString(target));
        usb.enable_restruct_chk->setChecked(true);
        usb.subfolder_cmb->setEditText("%1");
        usb.enable_rename_chk->setChecked(false);
        usb.delete_chk->setChecked(toolName == "usbmove");
        script.answerMessage(MessageAnswer::Ok);
        touch(marks + "/started");
        usb.xfert_btnClick();
        stayOpen([&] { return usb.Running(); });
    }
    if (toolName == "cleanerrun") {
        TCleanerDlg cleaner(&main);
        cleaner.FileList = &paths;
        for (const char* box : {"f_merge_chk", "t_merge_chk", "t_case_chk"})
            cleaner.findChild<QCheckBox*>(box)->setChecked(true);
        cleaner.findChild<QComboBox*>("t_case_cmb")->setCurrentIndex(2); // every word capitalised
        script.answerMessage(MessageAnswer::Ok);
        touch(marks + "/started");
        cleaner.clean_btnClick();
        stayOpen([&] { return cleaner.Running(); });
    }
    if (toolName != "organizer" && toolName != "wizard") heldToolCopy(tool, main, paths, marks);
    if (std::string(tool) == "organizer") {
        TOrganizerDlg organizer(&main);
        organizer.SourceList = paths;
        organizer.enablerename_chk->setChecked(true);
        organizer.rename_cmb->setEditText("%1 - %2");
        organizer.enablerestruct_chk->setChecked(true);
        organizer.basedir_txt->setText(QString::fromStdString(target));
        organizer.subfolder_cmb->setEditText("%1");
        script.answerMessage(MessageAnswer::Yes).answerMessage(MessageAnswer::Ok);
        touch(marks + "/started");
        organizer.organize_btnClick();
        stayOpen([&] { return organizer.Running(); });
    }
    TFreeDBWizardDlg wizard(&main, main.Log());
    wizard.FileList = &paths;
    wizard.artist_txt->setText("New Artist");
    wizard.album_txt->setText("New Album");
    for (std::size_t i = 0; i < paths.size(); ++i)
        wizard.tracks->addTopLevelItem(
            new QTreeWidgetItem(QStringList{QString::asprintf("New %02zu", i + 1)}));
    wizard.enrename_chk->setChecked(true);
    wizard.rename_cmb->setEditText("%6 - %2");
    wizard.enmove_chk->setChecked(false);
    wizard.playlist_chk->setChecked(false);
    for (QCheckBox* box : {wizard.id3v1_chk, wizard.apev2_chk, wizard.vorbis_chk})
        box->setChecked(false);
    wizard.id3v2_chk->setChecked(true);
    script.answerMessage(MessageAnswer::Ok);
    touch(marks + "/started");
    wizard.Apply();
    stayOpen([&] { return wizard.Running(); });
    return 0;
}

[[maybe_unused]] const bool toolCopyHooked = test::AtProgramStart(toolCopy);

// --- The test ------------------------------------------------------------------------------------

struct Song
{
    std::string path;
    std::string artist;
    std::string title;
};

std::string songLibraryLine(const Song& song, const std::string& album)
{
    return song.path + "\t" + song.title + "\t" + album + "\t" + song.artist + "\r\n";
}

// A round's start: the songs copied from pristine into music, and a library that holds each
// of them under "Old Album".
void copySongsWithTheirLibrary(const test::ProgramHome& home, const fs::path& pristine, const fs::path& music,
                               const std::vector<Song>& songs)
{
    fs::create_directories(home.dataFolder());
    fs::copy(pristine, music, fs::copy_options::recursive);
    std::string library;
    for (const Song& song : songs)
        library += songLibraryLine({(music / song.path).string(), song.artist, song.title}, "Old Album");
    test::writeFile(home.dataFolder() / "sv.sel", library);
}

// Title, album and artist by path, as mutagen reads them, of every MP3 below folder; each
// value is "title TAB album TAB artist", as a library line holds them.
std::map<std::string, std::string> songsBelow(const fs::path& folder)
{
    const std::string code =
        "import os, sys\nfrom mutagen.id3 import ID3\n"
        "def text(t, key):\n"
        "    f = t.get(key)\n"
        "    return str(f.text[0]) if f else ''\n"
        "for root, dirs, files in os.walk(sys.argv[1]):\n"
        "    for f in sorted(files):\n"
        "        if f.endswith('.mp3'):\n"
        "            p = os.path.join(root, f)\n"
        "            t = ID3(p)\n"
        "            print('\\t'.join([p, text(t, 'TIT2'), text(t, 'TALB'), text(t, 'TPE1')]))\n";
    std::map<std::string, std::string> songs;
    const test::ToolResult r = test::runPython(code, {folder.string()});
    std::size_t start = 0;
    while (start < r.out.size()) {
        const std::size_t end = r.out.find('\n', start);
        const std::string line = r.out.substr(start, end - start);
        start = end == std::string::npos ? r.out.size() : end + 1;
        const auto tab = line.find('\t');
        if (tab != std::string::npos) songs[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return songs;
}

// The same of each library line.
std::map<std::string, std::string> librarySongs(const std::string& content)
{
    std::map<std::string, std::string> entries;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        const std::string line = content.substr(start, end - start);
        start = end == std::string::npos ? content.size() : end + 2;
        const auto tab = line.find('\t');
        if (tab != std::string::npos) entries[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return entries;
}

// Tags each "path=artist=title" of args with mutagen, album "Old Album".
bool tagSongs(const std::vector<std::string>& args)
{
    const std::string tagCode =
        "import sys\nfrom mutagen.id3 import ID3, TIT2, TPE1, TALB\n"
        "for a in sys.argv[1:]:\n"
        "    p, artist, title = a.split('=')\n"
        "    t = ID3()\n"
        "    t.add(TIT2(encoding=3, text=title)); t.add(TPE1(encoding=3, text=artist))\n"
        "    t.add(TALB(encoding=3, text='Old Album'))\n"
        "    t.save(p)\n";
    return test::runPython(tagCode, args).ok();
}

// count songs in pristine for a tool's rounds, copies of tone tagged by mutagen: "Song <i>" by
// "Artist <i % 17>" in that artist's folder, or all by "Old Artist" in "album" for the album
// wizard. spaced: file names and titles with a double space, for the cleaner to change.
bool makeToolSongs(const fs::path& tone, const fs::path& pristine, int count, bool album, bool spaced,
                   std::vector<Song>& songs)
{
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        Song song;
        song.artist = album ? "Old Artist" : "Artist " + std::to_string(i % 17);
        song.title = (spaced ? "song  " : "Song ") + std::to_string(i);
        const fs::path file = pristine / (album ? "album" : song.artist) /
                              ((spaced ? "song  " : "") + std::to_string(i) + ".mp3");
        fs::create_directories(file.parent_path());
        fs::copy_file(tone, file);
        song.path = fs::relative(file, pristine).string();
        args.push_back(file.string() + "=" + song.artist + "=" + song.title);
        songs.push_back(song);
    }
    return tagSongs(args);
}

// A round's own program home: quiet settings, the songs copied into music with their library,
// and empty folders for the tool's marks and for its target.
struct RoundHome
{
    RoundHome(const fs::path& pristine, const std::vector<Song>& songs)
    {
        test::WriteQuietSettings(home);
        fs::create_directories(marks);
        fs::create_directories(target);
        copySongsWithTheirLibrary(home, pristine, music, songs);
    }

    test::ProgramHome home;
    fs::path music = home / "music";
    fs::path target = home / "organized";
    fs::path marks = home / "marks";
};

// songsBelow of both folders a tool leaves songs in.
std::map<std::string, std::string> songsBelow(const fs::path& music, const fs::path& target)
{
    std::map<std::string, std::string> files = songsBelow(music);
    for (const auto& [path, texts] : songsBelow(target))
        files[path] = texts;
    return files;
}

pid_t startToolCopy(const std::string& tool, const test::ProgramHome& home, const fs::path& marks,
                    const fs::path& target, const std::vector<std::string>& more = {})
{
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env = home.environment();
    env.insert(env.end(), more.begin(), more.end());
    env.push_back("SV_KILL_TOOL=" + tool);
    env.push_back("SV_KILL_DATA=" + home.dataFolder().string());
    env.push_back("SV_KILL_MARKS=" + marks.string());
    env.push_back("SV_KILL_TARGET=" + target.string());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> argv{const_cast<char*>(self.c_str()), nullptr};
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (marks / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool waitForFile(const fs::path& file, pid_t pid, std::chrono::seconds limit)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (fs::exists(file)) return true;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return fs::exists(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The next start: the real program restores the library; a restore that changed or dropped
// anything has written the file before it says the library is loaded, so the file is then that
// start's library. The tool's log is kept aside in marks first.
void startAgain(const test::ProgramHome& home, const fs::path& marks)
{
    std::error_code noLog; // a start killed before its first line wrote none
    fs::rename(home.dataFolder() / "Sonovault.log", marks / "tool.log", noLog);
    // Without a library file, only notes make a restore.
    const bool restores =
        fs::exists(home.dataFolder() / "sv.sel") || fs::exists(home.dataFolder() / "sv.sel.changes");
    test::RunningProgram program(home, {}, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(test::waitForLog(home, program, restores ? "DB loaded" : "DB file not found"))
        << test::readFile(home.dataFolder() / "Sonovault.log");
    program.sendSignal(SIGKILL);
    program.wait();
}

// The kills SV_KILL_LOOPS asks for, else fallback.
int killsAsked(int fallback = kDefaultKills)
{
    const char* loops = std::getenv("SV_KILL_LOOPS");
    return loops != nullptr && std::atoi(loops) > 0 ? std::atoi(loops) : fallback;
}

struct ToolCase
{
    const char* tool;
    int songs;
};

void PrintTo(const ToolCase& c, std::ostream* out)
{
    *out << c.tool;
}

class KillDuringMove : public testing::TestWithParam<ToolCase>
{
};

TEST_P(KillDuringMove, NextStartHoldsEveryFileAtItsPath)
{
    const ToolCase& c = GetParam();
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("lame");
    test::TempDir fixtures;
    // The songs: one encoded tone, tagged per copy by mutagen.
    const fs::path tone = fixtures / "tone.mp3";
    ASSERT_TRUE(test::makeMp3(tone, {}, 0.2));
    const fs::path pristine = fixtures / "pristine";
    std::vector<Song> songs;
    ASSERT_TRUE(makeToolSongs(tone, pristine, c.songs, std::string(c.tool) == "wizard", false, songs));
    std::set<std::string> wholeFiles; // every file's bytes before the tool, then after
    for (const Song& song : songs)
        wholeFiles.insert(test::readFile(pristine / song.path));

    const unsigned seed = test::killSeed(static_cast<unsigned>(::getpid()));
    std::mt19937 random(seed);
    double runMs = 0; // the tool's own time, from its start mark to its end mark
    int killsDuring = 0;
    int killsAfter = 0;
    const int kills = killsAsked();
    for (int round = 0; round <= kills; ++round) {
        // Round 0 runs to the end unkilled and times the tool; every later one kills it.
        const RoundHome roundHome(pristine, songs);
        const auto& [home, music, target, marks] = roundHome;

        const pid_t pid = startToolCopy(c.tool, home, marks, target);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitForFile(marks / "started", pid, kToolLimit)) << test::readFile(marks / "stderr.txt");
        const auto started = Clock::now();
        if (round == 0) {
            ASSERT_TRUE(waitForFile(marks / "done", pid, kToolLimit)) << test::readFile(marks / "stderr.txt");
            runMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        } else {
            // A share of the tool's time drawn from the seed: the same seed gives the same moments.
            std::uniform_real_distribution<double> share(0.0, 1.25);
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<long long>(share(random) * runMs * 1000)));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (round > 0) (fs::exists(marks / "done") ? killsAfter : killsDuring) += 1;

        startAgain(home, marks);
        if (HasFatalFailure()) return;
        const std::map<std::string, std::string> files = songsBelow(music, target);
        ASSERT_EQ(files.size(), songs.size()) << "round " << round << " of seed " << seed;
        for (const auto& [path, title] : files)
            EXPECT_EQ(wholeFiles.count(test::readFile(path)) + (title.rfind("New ", 0) == 0 ? 1 : 0), 1u)
                << "round " << round << ": " << path << " is neither the old file nor the new one";
        const std::map<std::string, std::string> stored =
            librarySongs(test::readFile(home.dataFolder() / "sv.sel"));
        EXPECT_EQ(stored, files) << "round " << round << " of seed " << seed << " (killed "
                                 << (fs::exists(marks / "done") ? "after the end" : "during the run") << ")\n"
                                 << test::readFile(home.dataFolder() / "Sonovault.log").substr(0, 4000);
        if (HasFailure()) break;
    }
    std::printf("%s: %d kills during the run, %d after it ended (run %.0f ms)\n", c.tool, killsDuring,
                killsAfter, runMs);
}

INSTANTIATE_TEST_SUITE_P(ToolCopy, KillDuringMove,
                         testing::Values(ToolCase{"organizer", kOrganizerSongs},
                                         ToolCase{"wizard", kAlbumTracks},
                                         ToolCase{"quality", kQualitySongs}),
                         [](const testing::TestParamInfo<ToolCase>& info) {
                             return std::string(info.param.tool);
                         });

// --- A kill during a USB transfer ------------------------------------------------------------------

// The USB transfer copies (or moves) 40 songs from a drive into the base folder, and the main
// library then takes them; the library held one song of its own before, or (a new user's first
// session) there was no library file yet. A SIGKILL at a random moment of that, and the next
// start of the real program holds every song placed in the base folder, whole, with the texts
// of its file, besides the song it held; a song still on the drive is not the library's. ctest
// runs a few kills of each; SV_KILL_LOOPS=N runs N, e.g.
//   SV_KILL_LOOPS=40 build/tests/app/app_tests --gtest_filter='*KillDuringUsbTransfer*'
struct UsbCase
{
    const char* name;
    const char* tool;
    bool firstSession; // no library file before the transfer
};

void PrintTo(const UsbCase& c, std::ostream* out)
{
    *out << c.name;
}

class KillDuringUsbTransfer : public testing::TestWithParam<UsbCase>
{
};

TEST_P(KillDuringUsbTransfer, NextStartHoldsEverySongPlaced)
{
    const std::string tool = GetParam().tool;
    const bool firstSession = GetParam().firstSession;
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("lame");
    test::TempDir fixtures;
    const fs::path tone = fixtures / "tone.mp3";
    ASSERT_TRUE(test::makeMp3(tone, {}, 0.2));
    const fs::path pristine = fixtures / "pristine";
    std::vector<Song> songs;
    ASSERT_TRUE(makeToolSongs(tone, pristine, kUsbSongs, false, false, songs));
    const fs::path own = fixtures / "own" / "own.mp3";
    fs::create_directories(own.parent_path());
    fs::copy_file(tone, own);
    ASSERT_TRUE(tagSongs({own.string() + "=Own Artist=Own Song"}));
    std::set<std::string> wholeFiles;
    for (const Song& song : songs)
        wholeFiles.insert(test::readFile(pristine / song.path));

    const unsigned seed = test::killSeed(static_cast<unsigned>(::getpid()));
    std::mt19937 random(seed);
    double runMs = 0;
    int killsDuring = 0;
    int killsAfter = 0;
    const int kills = killsAsked();
    for (int round = 0; round <= kills; ++round) {
        // Round 0 runs to the end unkilled and times the transfer; every later one kills it.
        test::ProgramHome home;
        test::WriteQuietSettings(home);
        const fs::path stick = home / "stick";
        const fs::path library = home / "library";
        const fs::path target = home / "pc";
        const fs::path marks = home / "marks";
        for (const fs::path& folder : {library, target, marks, home.dataFolder()})
            fs::create_directories(folder);
        fs::copy(pristine, stick, fs::copy_options::recursive);
        if (!firstSession) fs::copy_file(own, library / "own.mp3");
        const std::map<std::string, std::string> before = songsBelow(library);
        std::string lines;
        for (const auto& [path, texts] : before)
            lines += path + "\t" + texts + "\r\n";
        if (!firstSession) test::writeFile(home.dataFolder() / "sv.sel", lines);

        const pid_t pid = startToolCopy(tool, home, marks, target, {"SV_KILL_STICK=" + stick.string()});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitForFile(marks / "started", pid, kToolLimit)) << test::readFile(marks / "stderr.txt");
        const auto started = Clock::now();
        if (round == 0) {
            ASSERT_TRUE(waitForFile(marks / "done", pid, kToolLimit)) << test::readFile(marks / "stderr.txt");
            // The run ends when the library file holds the songs placed.
            const auto saved = Clock::now() + kToolLimit;
            while (test::readFile(home.dataFolder() / "sv.sel").find(target.string()) == std::string::npos &&
                   Clock::now() < saved)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            runMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        } else {
            std::uniform_real_distribution<double> share(0.0, 1.25);
            std::this_thread::sleep_until(
                started + std::chrono::microseconds(static_cast<long long>(share(random) * runMs * 1000)));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (round > 0) (fs::exists(marks / "done") ? killsAfter : killsDuring) += 1;

        startAgain(home, marks);
        if (HasFatalFailure()) return;
        const std::map<std::string, std::string> placed = songsBelow(target);
        const std::map<std::string, std::string> left = songsBelow(stick);
        // A copy leaves every song on the drive; a move takes each from there, none lost.
        ASSERT_EQ(tool == "usbmove" ? placed.size() + left.size() : left.size(), songs.size())
            << "round " << round << " of seed " << seed;
        if (round == 0) {
            ASSERT_EQ(placed.size(), songs.size());
        }
        for (const auto& [path, texts] : placed)
            EXPECT_EQ(wholeFiles.count(test::readFile(path)), 1u) << path << " is not whole";
        std::map<std::string, std::string> expected = placed;
        expected.insert(before.begin(), before.end());
        EXPECT_EQ(librarySongs(test::readFile(home.dataFolder() / "sv.sel")), expected)
            << tool << ", round " << round << " of seed " << seed << " (killed "
            << (fs::exists(marks / "done") ? "after the transfer ended" : "during the transfer")
            << ")\ntool log:\n"
            << test::readFile(marks / "tool.log").substr(0, 3000) << "\nnext start:\n"
            << test::readFile(home.dataFolder() / "Sonovault.log").substr(0, 3000);
        if (HasFailure()) break;
    }
    std::printf("%s: %d kills during the transfer, %d after it ended (run %.0f ms)\n", GetParam().name,
                killsDuring, killsAfter, runMs);
}

INSTANTIATE_TEST_SUITE_P(ToolCopy, KillDuringUsbTransfer,
                         testing::Values(UsbCase{"usbcopy", "usbcopy", false},
                                         UsbCase{"usbmove", "usbmove", false},
                                         UsbCase{"usbcopy_firstSession", "usbcopy", true}),
                         [](const testing::TestParamInfo<UsbCase>& info) {
                             return std::string(info.param.name);
                         });

// --- A transfer whose load into the library is stopped -------------------------------------------

// The USB transfer copies 40 songs from a drive, and the load that takes them into the library
// is stopped the orderly ways: a Cancel in "Loading Files" or in "Loading Library...", then the
// window closed or a second start's hand-over read first; or a SIGTERM (a logout) while either
// dialog shows. The songs stay noted: the next start of the real program holds every song
// placed, with the texts of its file, besides the library's own song (and the one handed over).
struct UsbLoadCase
{
    const char* name;
    const char* dialog; // "files" or "library"
    const char* end;    // "cancel" or "raiseterm"
    bool handOver;
};

void PrintTo(const UsbLoadCase& c, std::ostream* out)
{
    *out << c.name;
}

class UsbLoadStopped : public testing::TestWithParam<UsbLoadCase>
{
};

TEST_P(UsbLoadStopped, NextStartHoldsEverySongPlaced)
{
    const UsbLoadCase& c = GetParam();
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("lame");
    test::TempDir fixtures;
    const fs::path tone = fixtures / "tone.mp3";
    ASSERT_TRUE(test::makeMp3(tone, {}, 0.2));
    const fs::path pristine = fixtures / "pristine";
    std::vector<Song> songs;
    ASSERT_TRUE(makeToolSongs(tone, pristine, kUsbSongs, false, false, songs));
    test::ProgramHome home;
    test::WriteQuietSettings(home);
    const fs::path stick = home / "stick";
    const fs::path library = home / "library";
    const fs::path target = home / "pc";
    const fs::path marks = home / "marks";
    for (const fs::path& folder : {library, target, marks, home.dataFolder()})
        fs::create_directories(folder);
    fs::copy(pristine, stick, fs::copy_options::recursive);
    fs::copy_file(tone, library / "own.mp3");
    fs::create_directories(home / "other");
    fs::copy_file(tone, home / "other" / "handed.mp3");
    ASSERT_TRUE(tagSongs({(library / "own.mp3").string() + "=Own Artist=Own Song",
                          (home / "other" / "handed.mp3").string() + "=Other Artist=Handed Song"}));
    const std::map<std::string, std::string> before = songsBelow(library);
    std::string lines;
    for (const auto& [path, texts] : before)
        lines += path + "\t" + texts + "\r\n";
    test::writeFile(home.dataFolder() / "sv.sel", lines);

    std::vector<std::string> env{"SV_KILL_STICK=" + stick.string(), std::string("SV_LOAD_DIALOG=") + c.dialog,
                                 std::string("SV_LOAD_END=") + c.end, "SV_LOAD_END_MS=0"};
    if (c.handOver) env.push_back("SV_HAND_OVER=" + (home / "other" / "handed.mp3").string());
    const pid_t pid = startToolCopy("usbcopy", home, marks, target, env);
    ASSERT_GT(pid, 0);
    const bool closed = waitForFile(marks / "closed", pid, kToolLimit);
    if (!closed) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(closed) << test::readFile(marks / "stderr.txt") << test::readFile(home.logFile());
    EXPECT_TRUE(fs::exists(marks / "loading"));
    if (c.handOver) {
        EXPECT_TRUE(fs::exists(marks / "handedover"));
    }

    startAgain(home, marks);
    if (HasFatalFailure()) return;
    const std::map<std::string, std::string> placed = songsBelow(target);
    ASSERT_EQ(placed.size(), songs.size());
    std::map<std::string, std::string> expected = placed;
    expected.insert(before.begin(), before.end());
    if (c.handOver) expected.insert(*songsBelow(home / "other").begin());
    EXPECT_EQ(librarySongs(test::readFile(home.dataFolder() / "sv.sel")), expected)
        << c.name << "\ntool log:\n"
        << test::readFile(marks / "tool.log").substr(0, 6000) << "\nnext start:\n"
        << test::readFile(home.dataFolder() / "Sonovault.log").substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(ToolCopy, UsbLoadStopped,
                         testing::Values(UsbLoadCase{"FilesCancelThenClose", "files", "cancel", false},
                                         UsbLoadCase{"FilesCancelThenHandOver", "files", "cancel", true},
                                         UsbLoadCase{"FilesTerm", "files", "raiseterm", false},
                                         UsbLoadCase{"LibraryCancelThenClose", "library", "cancel", false},
                                         UsbLoadCase{"LibraryCancelThenHandOver", "library", "cancel", true},
                                         UsbLoadCase{"LibraryTerm", "library", "raiseterm", false}),
                         [](const testing::TestParamInfo<UsbLoadCase>& info) {
                             return std::string(info.param.name);
                         });

// --- A kill during the start that applies a first session's notes -------------------------------

// A first session's USB transfer placed 200 songs and ended before the library's first save:
// there is no library file, and the notes name every song. The start that applies them (reads
// the songs, writes the library file, removes the notes) is killed at a random moment, and the
// start after it holds every song with the texts of its file. ctest runs a few kills;
// SV_KILL_LOOPS=N runs N, e.g.
//   SV_KILL_LOOPS=40 build/tests/app/app_tests --gtest_filter='KillDuringFirstStart*'
TEST(KillDuringFirstStart, NextStartHoldsEverySongItsNotesBrought)
{
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("lame");
    constexpr int kSongs = 200;
    test::TempDir fixtures;
    const fs::path tone = fixtures / "tone.mp3";
    ASSERT_TRUE(test::makeMp3(tone, {}, 0.2));
    const fs::path pristine = fixtures / "pristine";
    std::vector<Song> songs;
    ASSERT_TRUE(makeToolSongs(tone, pristine, kSongs, false, false, songs));

    const unsigned seed = test::killSeed(static_cast<unsigned>(::getpid()));
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> share(0.0, 1.25);
    double startMs = 0; // from the spawn to "DB loaded"
    int before = 0;     // the library file not written yet
    int after = 0;      // written, the notes removed
    const int kills = killsAsked();
    for (int round = 0; round <= kills; ++round) {
        test::ProgramHome home;
        test::WriteQuietSettings(home);
        const fs::path placed = home / "pc";
        const fs::path marks = home / "marks";
        fs::create_directories(marks);
        fs::create_directories(home.dataFolder());
        fs::copy(pristine, placed, fs::copy_options::recursive);
        std::string notes;
        for (const Song& song : songs)
            notes += "N\t" + (placed / song.path).string() + "\r\n";
        test::writeFile(home.dataFolder() / "sv.sel.changes", notes);

        const auto spawned = Clock::now();
        std::optional<test::RunningProgram> program;
        program.emplace(home, std::vector<std::string>{},
                        std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"});
        ASSERT_TRUE(program->started());
        if (round == 0) {
            ASSERT_TRUE(test::waitForLog(home, *program, "DB loaded", kToolLimit))
                << test::readFile(home.logFile());
            startMs = std::chrono::duration<double, std::milli>(Clock::now() - spawned).count();
        } else {
            std::this_thread::sleep_until(
                spawned + std::chrono::microseconds(static_cast<long long>(share(random) * startMs * 1000)));
        }
        program->sendSignal(SIGKILL);
        program->wait();
        program.reset();
        const bool written = fs::exists(home.libraryFile());
        const bool applied = written && !fs::exists(home.dataFolder() / "sv.sel.changes");
        if (round > 0) (applied ? after : before) += 1;

        startAgain(home, marks);
        if (HasFatalFailure()) return;
        const std::map<std::string, std::string> files = songsBelow(placed);
        ASSERT_EQ(files.size(), songs.size());
        EXPECT_EQ(librarySongs(test::readFile(home.libraryFile())), files)
            << "round " << round << " of seed " << seed << " (killed " << (written ? "after" : "before")
            << " the library file was written)\nnext start:\n"
            << test::readFile(home.logFile()).substr(0, 3000);
        if (HasFailure()) break;
    }
    std::printf("first start with %d noted songs (%.0f ms): %d kills before its library file was whole, %d "
                "after\n",
                kSongs, startMs, before, after);
}

// --- A load that does not end after a tool's moves -------------------------------------------------

// The organizer, the cleaner and the album wizard move 200 songs, and the library then reads
// them again at their new paths (on a slow disk: a few milliseconds a file). That load is
// cancelled, the window closed, or a SIGTERM sent (a logout), at a random moment of it; or the
// copy is killed at a random moment of the tool's run and the load. The next start of the real
// program holds every song at the path its file has, with the tags its file has. ctest runs the
// three ends and kKillsPerTool kills of each tool; SV_KILL_LOOPS=N runs N kills, e.g.
//   SV_KILL_LOOPS=30 build/tests/app/app_tests --gtest_filter='*LoadAfterMove*'
constexpr int kLoadSongs = 200;
constexpr int kKillsPerTool = 10;
constexpr int kSlowReadMs = 3;

// Where the copy was when it was killed, from its marks.
enum class KillMoment
{
    Tool,  // the tool's worker, before the library's load
    Load,  // the load, or the save after it
    After, // the tool had said "Done !"
};

class LoadAfterMove : public testing::TestWithParam<const char*>
{
};

TEST_P(LoadAfterMove, NextStartHoldsEverySongAtItsPath)
{
    const std::string tool = GetParam();
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("lame");
    test::TempDir fixtures;
    const fs::path tone = fixtures / "tone.mp3";
    ASSERT_TRUE(test::makeMp3(tone, {}, 0.2));
    const fs::path pristine = fixtures / "pristine";
    std::vector<Song> songs;
    ASSERT_TRUE(makeToolSongs(tone, pristine, kLoadSongs, tool == "wizard", tool == "cleanerrun", songs));

    const unsigned seed = test::killSeed(static_cast<unsigned>(::getpid()));
    std::mt19937 random(seed);
    double runMs = 0;  // from the tool's start mark to its end mark
    double loadMs = 0; // from the load's mark to the tool's end mark
    std::map<KillMoment, int> killed;
    std::vector<int> killShares; // each kill's moment, in percent of runMs
    const int kills = killsAsked(kKillsPerTool);
    const std::vector<std::string> ends = {"cancel", "close", "term"};
    const int rounds = 1 + static_cast<int>(ends.size()) + kills;
    for (int round = 0; round < rounds; ++round) {
        // Round 0 runs to the end and times the tool and its load; the next ones end the load
        // in each way, and the rest kill the copy.
        const std::string end = round >= 1 && round <= static_cast<int>(ends.size())
                                    ? ends[static_cast<std::size_t>(round - 1)]
                                    : std::string();
        const RoundHome roundHome(pristine, songs);
        const auto& [home, music, target, marks] = roundHome;

        std::vector<std::string> env{"SV_LOAD_FILE_MS=" + std::to_string(kSlowReadMs)};
        std::uniform_real_distribution<double> inLoad(0.0, 0.9);
        const int endMs = static_cast<int>(inLoad(random) * loadMs);
        if (!end.empty()) {
            env.push_back("SV_LOAD_END=" + end);
            env.push_back("SV_LOAD_END_MS=" + std::to_string(endMs));
        }
        const pid_t pid = startToolCopy(tool, home, marks, target, env);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitForFile(marks / "started", pid, kToolLimit)) << test::readFile(marks / "stderr.txt");
        const auto started = Clock::now();
        const auto since = [](Clock::time_point from) {
            return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
        };
        std::string how = "run to its end";
        if (round == 0) {
            ASSERT_TRUE(waitForFile(marks / "loading", pid, kToolLimit))
                << test::readFile(marks / "stderr.txt");
            const auto loading = Clock::now();
            ASSERT_TRUE(waitForFile(marks / "done", pid, kToolLimit)) << test::readFile(marks / "stderr.txt");
            runMs = since(started);
            loadMs = since(loading);
            ::kill(pid, SIGKILL);
        } else if (!end.empty()) {
            how = end + " " + std::to_string(endMs) + " ms into the load";
            if (end == "term") {
                ASSERT_TRUE(waitForFile(marks / "loading", pid, kToolLimit))
                    << test::readFile(marks / "stderr.txt");
                std::this_thread::sleep_for(std::chrono::milliseconds(endMs));
                ::kill(pid, SIGTERM);
            }
            // The copy ends by itself once its window is closed.
            if (!waitForFile(marks / "closed", pid, kToolLimit)) ::kill(pid, SIGKILL);
        } else {
            std::uniform_real_distribution<double> share(0.0, 1.25);
            const double at = share(random);
            killShares.push_back(static_cast<int>(at * 100));
            std::this_thread::sleep_until(
                started + std::chrono::microseconds(static_cast<long long>(at * runMs * 1000)));
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (round > static_cast<int>(ends.size())) {
            const KillMoment moment = fs::exists(marks / "done")      ? KillMoment::After
                                      : fs::exists(marks / "loading") ? KillMoment::Load
                                                                      : KillMoment::Tool;
            ++killed[moment];
            how = "killed " + std::to_string(killShares.back()) + "% into the run";
        }
        if (!end.empty()) {
            EXPECT_TRUE(fs::exists(marks / "closed")) << how << "\n" << test::readFile(marks / "stderr.txt");
        }

        startAgain(home, marks);
        if (HasFatalFailure()) return;
        const std::map<std::string, std::string> files = songsBelow(music, target);
        ASSERT_EQ(files.size(), songs.size()) << "round " << round << " of seed " << seed;
        EXPECT_EQ(librarySongs(test::readFile(home.dataFolder() / "sv.sel")), files)
            << tool << ", round " << round << " of seed " << seed << " (" << how << ")\ntool log:\n"
            << test::readFile(marks / "tool.log").substr(0, 3000) << "\nnext start:\n"
            << test::readFile(home.dataFolder() / "Sonovault.log").substr(0, 3000);
        if (HasFailure()) break;
    }
    std::string shares;
    std::sort(killShares.begin(), killShares.end());
    for (int share : killShares)
        shares += " " + std::to_string(share);
    std::printf("%s: run %.0f ms, load %.0f ms; %d kills during the tool, %d during the load or its save, %d "
                "after \"Done !\"; kill moments in %% of the run:%s\n",
                tool.c_str(), runMs, loadMs, killed[KillMoment::Tool], killed[KillMoment::Load],
                killed[KillMoment::After], shares.c_str());
}

INSTANTIATE_TEST_SUITE_P(ToolCopy, LoadAfterMove, testing::Values("organizer", "cleanerrun", "wizard"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// --- A kill between a tool's writes and the library's save ----------------------------------------

constexpr int kHeldSongs = 5;

struct HeldCase
{
    const char* tool;
    const char* name;  // song i's file name in the album folder, %d for i
    const char* title; // song i's title, %d for i
    bool id3v1;        // an ID3v1 tag behind the audio as well, with texts of its own
};

void PrintTo(const HeldCase& c, std::ostream* out)
{
    *out << c.tool;
}

std::string numbered(const char* pattern, int i)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, i);
    return text;
}

// An ID3v1 tag: "TAG", title, artist and album of 30 bytes each, year, comment, genre.
std::string id3v1Tag(const std::string& title)
{
    const auto field = [](std::string text, std::size_t size) {
        text.resize(size, '\0');
        return text;
    };
    return "TAG" + field(title, 30) + field("V1 Artist", 30) + field("V1 Album", 30) + "2000" +
           field("", 30) + "\xFF";
}

class KillBeforeSave : public testing::TestWithParam<HeldCase>
{
};

TEST_P(KillBeforeSave, NextStartShowsEveryFileAsItIsNow)
{
    const HeldCase& c = GetParam();
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("lame");
    test::ProgramHome home;
    test::WriteQuietSettings(home);
    const fs::path music = home / "music";
    const fs::path marks = home / "marks";
    fs::create_directories(music / "album");
    fs::create_directories(marks);
    fs::create_directories(home.dataFolder());
    const fs::path tone = home / "tone.mp3";
    ASSERT_TRUE(test::makeMp3(tone, {}, 0.2));
    std::vector<std::string> args;
    for (int i = 0; i < kHeldSongs; ++i) {
        const fs::path file = music / "album" / numbered(c.name, i);
        fs::copy_file(tone, file);
        args.push_back(file.string() + "=Old Artist=" + numbered(c.title, i));
    }
    ASSERT_TRUE(tagSongs(args));
    if (c.id3v1)
        for (int i = 0; i < kHeldSongs; ++i) {
            const fs::path file = music / "album" / numbered(c.name, i);
            test::writeFile(file, test::readFile(file) + id3v1Tag(numbered("V1 Title %d", i)));
        }
    // The library as it was saved before the tool ran: each song as its file says.
    const std::map<std::string, std::string> before = songsBelow(music);
    ASSERT_EQ(before.size(), static_cast<std::size_t>(kHeldSongs));
    std::string library;
    for (const auto& [path, texts] : before)
        library += path + "\t" + texts + "\r\n";
    test::writeFile(home.dataFolder() / "sv.sel", library);

    const pid_t pid = startToolCopy(c.tool, home, marks, music);
    ASSERT_GT(pid, 0);
    const bool written = waitForFile(marks / "written", pid, kToolLimit);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(written) << test::readFile(marks / "stderr.txt");
    startAgain(home, marks);
    if (HasFatalFailure()) return;

    const std::map<std::string, std::string> files = songsBelow(music);
    ASSERT_EQ(files.size(), before.size());
    for (const auto& [path, texts] : files) {
        const auto old = before.find(path);
        EXPECT_TRUE(old == before.end() || old->second != texts) << path << " was left as it was";
    }
    EXPECT_EQ(librarySongs(test::readFile(home.dataFolder() / "sv.sel")), files)
        << test::readFile(home.dataFolder() / "Sonovault.log").substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(ToolCopy, KillBeforeSave,
                         testing::Values(HeldCase{"tagremover", "%d.mp3", "Song %d", true},
                                         HeldCase{"albuminfo", "%d.mp3", "Song %d", false},
                                         HeldCase{"cleaner", "song  %d.mp3", "song  %d", false}),
                         [](const testing::TestParamInfo<HeldCase>& info) {
                             return std::string(info.param.tool);
                         });

// --- A kill during a Rename and its rescan, in the real program ------------------------------------

// The real program renames an artist of 200 songs, as a user does it (the tree's first row, F2,
// the new name, Return): every file's tags are written, and the songs are read again. A SIGKILL
// comes at a random moment of that, and the next start's library holds every song at its path
// with the tags its file has then. ctest runs a few kills; SV_KILL_LOOPS=N runs N, e.g.
//   SV_KILL_LOOPS=30 build/tests/app/app_tests --gtest_filter='KillDuringRename*'
constexpr int kRenameSongs = 200;
constexpr int kOtherSongs = 3;
constexpr test::Spot kFirstTreeRow{90, 149}; // in the main window
constexpr test::Spot kSecondTreeRow{90, 167};
// A display gone comes at one of these shares of the time the songs are read again.
constexpr int kDisplayGoneMoments = 5;
constexpr test::Spot kAlbumInfosArtist{180, 51}; // the Album Infos dialog's Artist field
constexpr auto kMoveStartLimit = std::chrono::seconds(120);

// Where the rename was when the program was killed, from what it left on disk.
enum class RenamePhase
{
    NotStarted, // no tag written yet
    Writing,    // some tags written
    Reading,    // every tag written, the library not yet saved with them
    Saved,      // the library file holds the new name
};

RenamePhase phaseOf(const test::ProgramHome& home)
{
    const std::string notes = test::readFile(home.dataFolder() / "sv.sel.changes");
    int noted = 0;
    for (std::size_t at = notes.find("T\t"); at != std::string::npos; at = notes.find("T\t", at + 2))
        ++noted;
    if (test::readFile(home.dataFolder() / "sv.sel").find("\tNew Artist\r\n") != std::string::npos)
        return RenamePhase::Saved;
    return noted == 0             ? RenamePhase::NotStarted
           : noted < kRenameSongs ? RenamePhase::Writing
                                  : RenamePhase::Reading;
}

// How a round after the first ends the program.
enum class RenameEnd
{
    Kill,        // SIGKILL
    DisplayGone, // the X server goes away: the program closes without its message loop
};

// The tool that gives the first artist's songs a new artist, as a user starts it.
enum class ArtistTool
{
    Rename,     // the artist's row: F2, the new name, Return
    AlbumInfos, // the album's row: popup, "Album Infos", the new artist, Return (Apply)
};

void renameEndedBy(RenameEnd end, ArtistTool tool = ArtistTool::Rename)
{
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("lame", "Xvfb", "xwininfo", "xdotool");
    // A display gone is gone for good: each round then has one of its own.
    std::optional<test::VirtualDisplay> display;
    display.emplace();
    ASSERT_TRUE(display->started());
    test::TempDir fixtures;
    const fs::path tone = fixtures / "tone.mp3";
    ASSERT_TRUE(test::makeMp3(tone, {}, 0.2));
    const fs::path pristine = fixtures / "pristine";
    std::vector<Song> songs;
    std::vector<std::string> args;
    for (int i = 0; i < kRenameSongs + kOtherSongs; ++i) {
        // The artist renamed sorts first: its node is the tree's first row.
        const std::string artist = i < kRenameSongs ? "Old Artist" : "Zed";
        const fs::path file = pristine / artist / (std::to_string(1000 + i) + ".mp3");
        fs::create_directories(file.parent_path());
        fs::copy_file(tone, file);
        songs.push_back({fs::relative(file, pristine).string(), artist, "Song " + std::to_string(i)});
        args.push_back(file.string() + "=" + artist + "=" + songs.back().title);
    }
    ASSERT_TRUE(tagSongs(args));

    const unsigned seed = test::killSeed(static_cast<unsigned>(::getpid()));
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> share(0.0, 1.25);
    double runMs = 0;    // from the Return that ends the edit to the library's save
    double writesMs = 0; // from that Return to the last tag's note
    std::map<RenamePhase, int> killed;
    const int kills = killsAsked();
    for (int round = 0; round <= kills; ++round) {
        // Round 0 runs to the end unkilled and times the rename; every later one kills it.
        test::ProgramHome home;
        test::WriteQuietSettings(home);
        const fs::path music = home / "music";
        const fs::path marks = home / "marks";
        fs::create_directories(marks);
        copySongsWithTheirLibrary(home, pristine, music, songs);
        if (!display) display.emplace();
        ASSERT_TRUE(display->started());
        const test::Desktop desktop(*display);

        std::optional<test::RunningProgram> program;
        program.emplace(home, std::vector<std::string>{},
                        std::vector<std::string>{"DISPLAY=" + display->name(), "QT_QPA_PLATFORM=xcb"});
        ASSERT_TRUE(program->started());
        const auto log = [&] { return test::readFile(home.dataFolder() / "Sonovault.log"); };
        ASSERT_TRUE(test::waitForLog(home, *program, "DB loaded", kMoveStartLimit)) << log();
        const auto shown = Clock::now() + kMoveStartLimit;
        while (!desktop.onWindow("^Sonovault v", {}) && program->running() && Clock::now() < shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(desktop.click("^Sonovault v", kFirstTreeRow)) << display->describe();
        if (tool == ArtistTool::Rename) {
            ASSERT_TRUE(desktop.key({"F2", "ctrl+a"}));
        } else {
            // The artist opened, its album's popup, and its eighth line (the seventh item).
            ASSERT_TRUE(desktop.key({"Right"}));
            ASSERT_TRUE(desktop.onWindow("^Sonovault v",
                                         {"mousemove", "--window", "%1", std::to_string(kSecondTreeRow.x),
                                          std::to_string(kSecondTreeRow.y), "click", "3"}));
            ASSERT_TRUE(desktop.key({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"}));
            const std::string caption = "Old Album (" + std::to_string(kRenameSongs) + " tracks)";
            ASSERT_TRUE(display->waitForWindow(caption, kMoveStartLimit, *program)) << display->describe();
            ASSERT_TRUE(desktop.click("^Old Album \\(", kAlbumInfosArtist));
            ASSERT_TRUE(desktop.key({"ctrl+a"}));
        }
        ASSERT_TRUE(desktop.type("New Artist"));
        // Every other kill comes while the songs are read again and the library is saved: the
        // writes take most of the time.
        const double delay =
            round % 2 == 1 ? share(random) * runMs : writesMs + share(random) / 1.25 * (runMs - writesMs);
        ASSERT_TRUE(desktop.key({"Return"}));
        const auto started = Clock::now();
        if (round == 0) {
            const auto since = [&] {
                return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            };
            while (phaseOf(home) < RenamePhase::Reading && program->running() && since() < 300000)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            writesMs = since();
            ASSERT_TRUE(test::waitForLog(home, *program, "DB saved", kToolLimit)) << log();
            runMs = since();
        } else if (end == RenameEnd::DisplayGone) {
            // A display that goes during the writes leaves the notes to the tool's open run: this
            // end comes once every tag is noted, as the program's notes show it, and then at a
            // share of the time round 0 took from there to the save, while the library reads the
            // songs again (the first one at once, so that a busy machine only makes it surer).
            while (phaseOf(home) < RenamePhase::Reading && program->running() &&
                   Clock::now() < started + kToolLimit)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(
                (runMs - writesMs) * ((round - 1) % kDisplayGoneMoments) / kDisplayGoneMoments));
        } else {
            std::this_thread::sleep_until(started +
                                          std::chrono::microseconds(static_cast<long long>(delay * 1000)));
        }
        if (round > 0 && end == RenameEnd::DisplayGone) {
            display->kill();
            display.reset();
            const test::ProgramExit exit = program->wait();
            EXPECT_EQ(exit.signal, 0) << exit.describe();
            EXPECT_FALSE(exit.timedOut);
            EXPECT_FALSE(test::hasSanitizerReport(exit.err)) << exit.err;
        } else {
            program->sendSignal(SIGKILL);
            program->wait();
        }
        program.reset();
        const RenamePhase phase = phaseOf(home);
        if (round > 0) ++killed[phase];

        startAgain(home, marks);
        if (testing::Test::HasFatalFailure()) return;
        const std::map<std::string, std::string> files = songsBelow(music);
        ASSERT_EQ(files.size(), songs.size()) << "round " << round << " of seed " << seed;
        // Every file's tags read whole: its own title and album, the old or the new artist. (A
        // file is given every tag kind, one kind after another, each written whole.)
        for (const Song& song : songs) {
            const std::string path = (music / song.path).string();
            const auto file = files.find(path);
            ASSERT_NE(file, files.end()) << path;
            const std::string kept = song.title + "\tOld Album\t";
            const bool renamed = file->second == kept + "New Artist";
            EXPECT_TRUE(renamed ? song.artist == "Old Artist" : file->second == kept + song.artist)
                << "round " << round << " of seed " << seed << ": " << path << " reads " << file->second;
            if (round == 0) {
                EXPECT_EQ(renamed, song.artist == "Old Artist") << path;
            }
        }
        EXPECT_EQ(librarySongs(test::readFile(home.dataFolder() / "sv.sel")), files)
            << "round " << round << " of seed " << seed << " (killed at phase " << static_cast<int>(phase)
            << ")\n"
            << test::readFile(home.dataFolder() / "Sonovault.log").substr(0, 4000);
        if (testing::Test::HasFailure()) break;
    }
    std::printf("rename of %d songs (%.0f ms, tags written in %.0f ms), %s: %d before the first tag, %d "
                "while writing tags, %d while reading the songs again, %d after the save\n",
                kRenameSongs, runMs, writesMs, end == RenameEnd::Kill ? "killed" : "display gone",
                killed[RenamePhase::NotStarted], killed[RenamePhase::Writing], killed[RenamePhase::Reading],
                killed[RenamePhase::Saved]);
    if (end == RenameEnd::DisplayGone) {
        EXPECT_GT(killed[RenamePhase::Reading], 0) << "no display went while the songs were read again";
    }
}

TEST(KillDuringRename, NextStartHoldsEverySongWithTheTagsOfItsFile)
{
    renameEndedBy(RenameEnd::Kill);
}

// The same with the X server going away instead of a SIGKILL, after a rename or Album Infos:
// the close that cannot wait for the tool's writes and its reading leaves the library file and
// the notes as they are, and the next start reads the songs again.
TEST(CloseWhenDisplayGoes, AfterARenameNextStartHoldsEverySongWithTheTagsOfItsFile)
{
    renameEndedBy(RenameEnd::DisplayGone);
}

TEST(CloseWhenDisplayGoes, AfterAlbumInfosNextStartHoldsEverySongWithTheTagsOfItsFile)
{
    renameEndedBy(RenameEnd::DisplayGone, ArtistTool::AlbumInfos);
}

} // namespace
} // namespace sv
