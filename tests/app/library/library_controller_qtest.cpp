// The library as the main window owns it: restore and save of "sv.sel", a missing drive, a
// corrupt line, a cancelled restore, real scans of generated audio files (nested folders, a
// corrupt file, a link loop, a FIFO that blocks the load), drops and the hand-over queue fed by
// a second running copy.
#include "app/library/library_controller.h"

#include "app/library/library_tree_model.h"
#include "app/library/worker_dlg.h"
#include "app/path_tag_reader.h"
#include "common/klog.h"
#include "components/core/app_instances.h"
#include "components/core/exceptions.h"
#include "components/core/safe_file_testing.h"
#include "components/visual/app_instances_bridge.h"
#include "components/visual/scripted_prompt_service.h"
#include "support/temp_dir.h"
#include "support/test_programs.h"
#include "support/tools.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace sv {

namespace {

bool hasLine(const TKLog& log, const std::string& text)
{
    const auto lines = messages(log);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool hasLineStarting(const TKLog& log, const std::string& text)
{
    for (const std::string& line : messages(log))
        if (line.rfind(text, 0) == 0) return true;
    return false;
}

std::vector<std::string> treeTexts(const LibraryTree& tree)
{
    std::vector<std::string> out;
    tree.ForEach([&](const LibraryNode& n) { out.push_back(n.text); });
    return out;
}

// Every node's text and song index, in tree order.
std::vector<std::pair<std::string, int>> treeEntries(const LibraryTree& tree)
{
    std::vector<std::pair<std::string, int>> out;
    tree.ForEach([&](const LibraryNode& n) { out.emplace_back(n.text, n.data); });
    return out;
}

// The scripted prompts, with a look at the world at the moment a message is asked.
class HookedPrompts : public ScriptedPromptService
{
public:
    MessageAnswer message(const MessageRequest& request) override
    {
        if (onMessage) onMessage();
        return ScriptedPromptService::message(request);
    }
    std::function<void()> onMessage;
};

// Reads held until the test releases them, for a load the test ends at a moment of its
// choosing; with fails, each read ends in an error at once.
class HeldReads
{
public:
    explicit HeldReads(bool fails) : fails_(fails), released_(fails) {}
    void release()
    {
        released_ = true;
        released_.notify_all();
    }
    std::function<std::unique_ptr<SongTagReader>()> factory()
    {
        return [this] { return std::make_unique<Reader>(*this); };
    }

private:
    struct Reader : PathTagReader
    {
        explicit Reader(HeldReads& reads) : reads(reads) {}
        bool Read(const std::string& path, LogSink& log, SongTexts& out) override
        {
            reads.released_.wait(false);
            if (reads.fails_) throw std::runtime_error("unreadable");
            return PathTagReader::Read(path, log, out);
        }
        HeldReads& reads;
    };
    const bool fails_;
    std::atomic<bool> released_;
};

struct ControllerFixture
{
    explicit ControllerFixture(std::function<std::unique_ptr<SongTagReader>()> readerFactory = {},
                               int stallLimitMs = 20000)
        : log((dir / "Sonovault.log").string(), false, 10000, true),
          controller(TLibraryController::Options{
              (dir / "data").string(), &log, nullptr, {}, std::move(readerFactory), stallLimitMs})
    {
        std::filesystem::create_directories(dir / "data");
    }
    std::string libraryFile() const { return (dir / "data" / "sv.sel").string(); }

    test::TempDir dir;
    TKLog log;
    HookedPrompts script;
    ScopedPromptService scoped{script};
    TLibraryController controller;
};

// Songs "one", "two" and "three" of album "Al" by "Ar", below m/, restored from the library file.
void restoreThreeSongs(ControllerFixture& f)
{
    std::string content;
    for (const char* title : {"one", "two", "three"}) {
        const std::string path = f.dir.write(std::string("m/Ar/Al/") + title + ".mp3", "").string();
        content += path + "\t" + title + "\tAl\tAr\r\n";
    }
    test::writeFile(f.libraryFile(), content);
    f.controller.LoadDB();
}

// Runs the load of the songs to read again, ended as end says once its dialog shows: "cancel"
// clicks its Cancel button, "close" stops it for a close of the program, and either lets the
// held reads go; "stall" and "fail" leave the end to the stall limit or to the failing reads.
// The reads are let go when the load has ended.
void loadPendingEndedBy(ControllerFixture& f, HeldReads& reads, const QString& end)
{
    QTimer stop;
    stop.setInterval(0);
    QObject::connect(&stop, &QTimer::timeout, &stop, [&] {
        if (!f.controller.LoadLibDlg().isVisible()) return;
        stop.stop();
        if (end == "cancel")
            QTest::mouseClick(f.controller.LoadLibDlg().cancel_btn, Qt::LeftButton);
        else
            f.controller.StopForClose();
        reads.release();
    });
    if (end == "cancel" || end == "close") stop.start();
    f.controller.LoadPendingAndSave();
    reads.release();
}

// After a load that read none of the songs: each of files still in the library, none left to
// read, a node for each, and the saved library file of exactly lines.
void checkKeptSongs(ControllerFixture& f, const std::vector<std::string>& files,
                    const std::vector<std::string>& lines)
{
    QCOMPARE(f.controller.FDB().Files(), files);
    QCOMPARE(f.controller.FDB().PendingCount(), 0);
    QCOMPARE(f.controller.Tree().CountAtLevel(kSongLevel), static_cast<int>(files.size()));
    const std::string saved = test::readFile(f.libraryFile());
    QCOMPARE(static_cast<int>(std::count(saved.begin(), saved.end(), '\n')), static_cast<int>(lines.size()));
    for (const std::string& line : lines)
        QVERIFY2(saved.find(line) != std::string::npos, saved.c_str());
}

} // namespace

class LibraryControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void missingAndEmptyLibraryFiles()
    {
        ControllerFixture f;
        f.controller.LoadDB();
        QVERIFY(hasLine(f.log, "Info DB file not found"));
        test::writeFile(f.libraryFile(), "");
        f.controller.LoadDB();
        QVERIFY(hasLineStarting(f.log, "Info DB loaded ("));
        QVERIFY(hasLineStarting(f.log, "Info DB loaded (") && !hasLine(f.log, "Info Fixing DB"));
        const auto lines = messages(f.log);
        QVERIFY(lines.back().find("): 0 entries") != std::string::npos);
        QVERIFY(!f.controller.RestoreDlg().isVisible());
        QCOMPARE(f.script.messages().size(), std::size_t{0});
    }

    void restoreThenSaveIsByteIdentical()
    {
        ControllerFixture f;
        std::string content;
        const char* rows[][4] = {
            {"m/abba/01 waterloo.mp3", "Waterloo", "Vol 2", "Abba"},
            {"m/abba/02 sos.mp3", "SOS", "Vol 2", "Abba"},
            {"m/abba/x.mp3", "Intro", "Vol 10", "Abba"},
            {"m/abba/y.mp3", "Intro", "Vol 10", "Abba"}, // ties keep their order
            {"m/zz/Same.mp3", "Same", "LP", "zz"},
            {"m/zz/same.mp3", "same", "LP", "zz"}, // differs only in case: a second song
        };
        for (const auto& r : rows) {
            const std::string path = f.dir.write(r[0], "").string();
            content += path + "\t" + r[1] + "\t" + r[2] + "\t" + r[3] + "\r\n";
        }
        test::writeFile(f.libraryFile(), content);
        QString status;
        connect(&f.controller, &TLibraryController::statusChanged, this,
                [&](const QString& s) { status = s; });
        f.controller.LoadDB();
        QCOMPARE(f.controller.FDB().Count(), 6);
        QCOMPARE(status, QString("2 Artists 3 Albums 6 Songs 6 Files"));
        QVERIFY(!hasLine(f.log, "Info Fixing DB"));
        QVERIFY(f.controller.SaveDB());
        QCOMPARE(test::readFile(f.libraryFile()), content);
        QVERIFY(hasLine(f.log, "Info DB saved : 6 entries"));
    }

    // A step of the restore that fails (here the status bar's update) still ends its tree
    // update: the view learns the tree, and a song removed afterwards leaves at once rather
    // than being kept aside for good. Into an empty library and into one that holds songs.
    void aFailedRestoreStillEndsItsTreeUpdate_data()
    {
        QTest::addColumn<bool>("intoSongs");
        QTest::newRow("first restore") << false;
        QTest::newRow("restore into a library with songs") << true;
    }
    void aFailedRestoreStillEndsItsTreeUpdate()
    {
        QFETCH(bool, intoSongs);
        ControllerFixture f;
        const std::string a = f.dir.write("m/a.mp3", "").string();
        const std::string b = f.dir.write("m/b.mp3", "").string();
        test::writeFile(f.libraryFile(), a + "\tA\tAl\tArtist A\r\n" + b + "\tB\tBl\tArtist B\r\n");
        if (intoSongs) {
            f.controller.LoadDB();
            f.controller.FDB().Remove(b);
            QCOMPARE(f.controller.FDB().Count(), 1);
        }
        bool thrown = false;
        connect(&f.controller, &TLibraryController::statusChanged, this, [&](const QString&) {
            if (std::exchange(thrown, true)) return;
            throw std::runtime_error("no room for the status");
        });
        try {
            f.controller.LoadDB();
        } catch (const std::runtime_error&) {
        }
        QVERIFY(thrown);
        QVERIFY(!f.controller.Tree().Updating());
        QCOMPARE(f.controller.FDB().Count(), 2);
        LibraryTreeModel& model = f.controller.Model();
        QCOMPARE(model.rowCount(), 2);
        f.controller.FDB().Remove(b);
        QVERIFY(!f.controller.Tree().Updating());
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(treeTexts(f.controller.Tree()), (std::vector<std::string>{"Artist A", "Al", "A"}));
    }

    // The lines of a drive not mounted and damaged lines leave the library; the file as it was
    // stays beside it, and the log says how many lines went and where the old file is. The
    // worker writes the fixed file before the prompt, and the restore's time is its own.
    void missingDriveAndCorruptLineAreDroppedAndFixed_data()
    {
        QTest::addColumn<bool>("prepared");
        QTest::newRow("read by LoadDB") << false;
        QTest::newRow("prepared at start-up") << true;
    }
    void missingDriveAndCorruptLineAreDroppedAndFixed()
    {
        QFETCH(bool, prepared);
        ControllerFixture f;
        const std::string a = f.dir.write("m/a.mp3", "").string();
        const std::string content = a + "\tA\tAl\tAr\r\n" + "/media/gone-drive/b.mp3\tB\tAl\tAr\r\n" +
                                    "no tabs here\r\n" + "\tT\tAl\tAr\r\n";
        test::writeFile(f.libraryFile(), content);
        const std::string aside = f.libraryFile() + ".old";
        test::writeFile(aside, "an older library kept before"); // never replaced
        const std::string secondAside = (f.dir / "data" / "sv.sel_1.old").string();
        std::string fileAtPrompt;
        std::chrono::steady_clock::time_point promptAt;
        f.script.onMessage = [&] {
            fileAtPrompt = test::readFile(f.libraryFile());
            promptAt = std::chrono::steady_clock::now();
            // The user takes his time to answer.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        };
        const auto start = std::chrono::steady_clock::now();
        if (prepared) f.controller.PrepareDB();
        f.controller.LoadDB();
        QVERIFY(hasLine(f.log, "Error File not found : /media/gone-drive/b.mp3"));
        QVERIFY(hasLine(f.log, "Error Invalid DB entry : no tabs here"));
        QVERIFY(hasLine(f.log, "Info Fixing DB"));
        QCOMPARE(test::readFile(f.libraryFile()), a + "\tA\tAl\tAr\r\n");
        QCOMPARE(fileAtPrompt, a + "\tA\tAl\tAr\r\n");
        QCOMPARE(test::readFile(secondAside), content);
        QCOMPARE(test::readFile(aside), std::string("an older library kept before"));
        QVERIFY(
            hasLine(f.log, "Info DB entries dropped : 3 of 4; the previous DB is kept as : " + secondAside));
        QCOMPARE(f.controller.FDB().Count(), 1);
        // The restore's end asked whether to open the log.
        QCOMPARE(f.script.messages().size(), std::size_t{1});
        QCOMPARE(f.script.messages()[0].text, QString("An error has been detected. Open log file ?"));
        // "DB loaded (N ms)" counts the restore up to its end, before the prompt was asked.
        long long ms = -1;
        for (const std::string& line : messages(f.log))
            if (line.rfind("Info DB loaded (", 0) == 0) ms = std::atoll(line.c_str() + 16);
        const auto untilPrompt =
            std::chrono::duration_cast<std::chrono::milliseconds>(promptAt - start).count();
        QVERIFY2(ms >= 0 && ms <= untilPrompt,
                 (std::to_string(ms) + " > " + std::to_string(untilPrompt)).c_str());
    }

    // A start after a kill that came between a tool's change and the library's save: the notes
    // of the change bring the moved song back at its new path, and the song whose tags were
    // written is read again.
    void notedChangesAreAppliedAtTheNextStart()
    {
        ControllerFixture f([] { return std::make_unique<PathTagReader>(); });
        const std::string moved = f.dir.write("m/Ar/Al/New Name.mp3", "").string();
        const std::string oldPath = (f.dir / "m/Ar/Al/old.mp3").string();
        const std::string between = (f.dir / "m/Ar/Al/between.mp3").string();
        const std::string retitled = f.dir.write("m/Ar/Al/Retitled.mp3", "").string();
        const std::string unchanged = f.dir.write("m/Ar/Al/Same.mp3", "").string();
        test::writeFile(f.libraryFile(), oldPath + "\told\tAl\tAr\r\n" + retitled + "\tStale\tAl\tAr\r\n" +
                                             unchanged + "\tKept title\tAl\tAr\r\n");
        const std::string notes = f.libraryFile() + ".changes";
        test::writeFile(notes, "M\t" + oldPath + "\t" + between + "\r\nM\t" + between + "\t" + moved +
                                   "\r\nT\t" + retitled + "\r\nM\t" + unchanged + "\t/cut");
        f.controller.LoadDB();
        QCOMPARE(f.controller.FDB().Count(), 3);
        QVERIFY(f.controller.FDB().IndexOf(moved) >= 0);
        QCOMPARE(test::readFile(f.libraryFile()), unchanged + "\tKept title\tAl\tAr\r\n" + moved +
                                                      "\tNew Name\tAl\tAr\r\n" + retitled +
                                                      "\tRetitled\tAl\tAr\r\n");
        QVERIFY(!std::filesystem::exists(notes));
        QVERIFY(!std::filesystem::exists(f.libraryFile() + ".old")); // nothing was dropped
        QVERIFY(hasLine(f.log, "Info DB entry follows its moved file : " + oldPath + " -> " + moved));
        QCOMPARE(f.script.messages().size(), std::size_t{0});
    }

    // A first session ends (killed, or its display gone) before its first save, after a tool
    // noted songs it placed for the library: the next start finds no library file, takes them
    // all the same and writes the library file. Notes that bring nothing (their files never
    // arrived) leave no library file behind.
    void notesOfASessionThatNeverSavedMakeTheLibrary_data()
    {
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<bool>("arrived");
        QTest::newRow("arrived") << false << true;
        QTest::newRow("arrived, restore prepared") << true << true;
        QTest::newRow("never arrived") << false << false;
    }

    void notesOfASessionThatNeverSavedMakeTheLibrary()
    {
        QFETCH(bool, prepared);
        QFETCH(bool, arrived);
        ControllerFixture f([] { return std::make_unique<PathTagReader>(); });
        const std::string one = (f.dir / "m/Ar/Al/one.mp3").string();
        const std::string two = (f.dir / "m/Ar/Al/two.mp3").string();
        if (arrived) {
            f.dir.write("m/Ar/Al/one.mp3", "");
            f.dir.write("m/Ar/Al/two.mp3", "");
        }
        const std::string notes = f.libraryFile() + ".changes";
        test::writeFile(notes, "N\t" + two + "\r\nN\t" + one + "\r\n");
        if (prepared) f.controller.PrepareDB();
        f.controller.LoadDB();
        QVERIFY(hasLine(f.log, "Info DB file not found"));
        QVERIFY(!std::filesystem::exists(notes));
        QCOMPARE(f.script.messages().size(), std::size_t{0});
        if (!arrived) {
            QCOMPARE(f.controller.FDB().Count(), 0);
            QVERIFY(!std::filesystem::exists(f.libraryFile()));
            return;
        }
        QCOMPARE(f.controller.FDB().Count(), 2);
        QCOMPARE(f.controller.StatusText(), QString("1 Artists 1 Albums 2 Songs 2 Files"));
        QVERIFY(hasLineStarting(f.log, "Info DB loaded ("));
        QCOMPARE(test::readFile(f.libraryFile()), one + "\tone\tAl\tAr\r\n" + two + "\ttwo\tAl\tAr\r\n");
        QVERIFY(!std::filesystem::exists(f.libraryFile() + ".old"));
    }

    // A save that fails (here the library file's name is taken by a folder) tells the user at
    // once, whatever asked for it.
    void aFailedSaveTellsTheUser()
    {
        ControllerFixture f;
        const std::string a = f.dir.write("m/a.mp3", "").string();
        test::writeFile(f.libraryFile(), a + "\tA\tAl\tAr\r\n");
        f.controller.LoadDB();
        QCOMPARE(f.controller.FDB().Count(), 1);
        std::filesystem::remove(f.libraryFile());
        f.dir.write("data/sv.sel/keep", "");
        QVERIFY(!f.controller.SaveDB());
        QVERIFY(hasLineStarting(f.log, "Error Unable to save DB : "));
        QCOMPARE(f.script.messages().size(), std::size_t{1});
        QCOMPARE(f.script.messages()[0].text, QString("An error has been detected. Open log file ?"));
    }

    // A save on a full disk, or the restore's rewrite of a library it fixed, says why in the
    // system's own words, in one readable line: not the raw text of the error, whose line break
    // the log could only show as "\r\n".
    void aSaveOnAFullDiskSaysWhy_data()
    {
        QTest::addColumn<bool>("restoreFixes");
        QTest::newRow("save") << false;
        QTest::newRow("restore's fix") << true;
    }
    void aSaveOnAFullDiskSaysWhy()
    {
        QFETCH(bool, restoreFixes);
        ControllerFixture f;
        const std::string a = f.dir.write("m/a.mp3", "").string();
        const std::string content =
            a + "\tA\tAl\tAr\r\n" + (restoreFixes ? "/media/gone/b.mp3\tB\tAl\tAr\r\n" : "");
        test::writeFile(f.libraryFile(), content);
        const auto fullDisk = [](SafeFileStep step) {
            if (step == SafeFileStep::SyncFile) RaiseLastOSError(ENOSPC);
        };
        if (restoreFixes) SetSafeFileFaultHook(fullDisk);
        f.controller.LoadDB();
        QCOMPARE(f.controller.FDB().Count(), 1);
        SetSafeFileFaultHook(fullDisk);
        const bool saved = f.controller.SaveDB();
        SetSafeFileFaultHook({});
        QVERIFY(!saved);
        // The restore's own line first, when it fixed the file, and the save's.
        const auto lines = messages(f.log);
        QCOMPARE(std::count(lines.begin(), lines.end(),
                            "Error Unable to save DB : " + f.libraryFile() + " [No space left on device]"),
                 restoreFixes ? 2 : 1);
        QCOMPARE(test::readFile(f.libraryFile()), content);
    }

    void duplicateLinesBecomeOneSong()
    {
        ControllerFixture f;
        const std::string a = f.dir.write("m/a.mp3", "").string();
        test::writeFile(f.libraryFile(), a + "\tA\tAl\tAr\r\n" + a + "\tA2\tAl\tAr\r\n");
        f.controller.LoadDB();
        QCOMPARE(f.controller.FDB().Count(), 1);
        QCOMPARE(f.controller.Tree().CountAtLevel(kSongLevel), 1);
        QVERIFY(hasLine(f.log, "Info Fixing DB"));
    }

    void cancelledRestoreKeepsTheLibraryFile()
    {
        ControllerFixture f;
        const std::string a = f.dir.write("m/a.mp3", "").string();
        const std::string content = a + "\tA\tAl\tAr\r\n";
        test::writeFile(f.libraryFile(), content);
        // Cancel before the worker starts: it then stops before its first line.
        QTimer::singleShot(0, this,
                           [&] { QTest::mouseClick(f.controller.RestoreDlg().cancel_btn, Qt::LeftButton); });
        f.controller.LoadDB();
        QVERIFY(hasLine(f.log, "Info Aborted by user"));
        QCOMPARE(f.controller.FDB().Count(), 0);
        // Closing now must not write the empty model over the stored library.
        QVERIFY(f.controller.SaveDB());
        QCOMPARE(test::readFile(f.libraryFile()), content);
        // Once songs were added, the old file is put aside before the new one is written, and
        // the new one keeps the songs the restore did not read, as a drive that is away keeps
        // its songs: the next start has the old library and the new songs.
        const std::string b = f.dir.write("m/b.mp3", "").string();
        LibraryNode* album =
            f.controller.Tree().AppendNode(f.controller.Tree().AppendNode(nullptr, "X"), "Y");
        f.controller.FDB().AddLoaded({b});
        f.controller.Tree().AppendNode(album, "B")->data = 0;
        QVERIFY(f.controller.SaveDB());
        QCOMPARE(test::readFile(f.libraryFile()), b + "\tB\tY\tX\r\n" + content);
        QCOMPARE(test::readFile(f.libraryFile() + ".old"), content);
        // Every later save too; a song that joins the library is written from the tree, once,
        // and an artist's lines stay together.
        const std::string c = f.dir.write("m/c.mp3", "").string();
        f.controller.FDB().AddLoaded({a, c});
        LibraryNode* old =
            f.controller.Tree().AppendNode(f.controller.Tree().AppendNode(nullptr, "Ar"), "Al");
        f.controller.Tree().AppendNode(old, "A again")->data = 1;
        f.controller.Tree().AppendNode(album, "C")->data = 2;
        QVERIFY(f.controller.SaveDB());
        QCOMPARE(test::readFile(f.libraryFile()),
                 b + "\tB\tY\tX\r\n" + c + "\tC\tY\tX\r\n" + a + "\tA again\tAl\tAr\r\n");
        // Once the tree holds it and the user removes it, it stays out.
        f.controller.FDB().Delete(1);
        QVERIFY(f.controller.SaveDB());
        QCOMPARE(test::readFile(f.libraryFile()), b + "\tB\tY\tX\r\n" + c + "\tC\tY\tX\r\n");
    }

    // The start-up reads the library file on a worker while the window is set up (PrepareDB):
    // the library, the saved file, the status and the log are those of a restore that LoadDB
    // runs alone, with the dialog; and the worker's lines follow "Loading DB...". Into a library
    // that holds a song already, the lines are applied as they always were.
    void preparedRestoreEqualsTheRestoreAlone_data()
    {
        QTest::addColumn<bool>("songBefore");
        QTest::newRow("empty library") << false;
        QTest::newRow("a song in the library before") << true;
    }

    void preparedRestoreEqualsTheRestoreAlone()
    {
        QFETCH(bool, songBefore);
        test::TempDir music;
        std::string content;
        const char* rows[][4] = {
            {"abba/10 money.mp3", "Money", "Vol 10", "Abba"},
            {"abba/02 sos.mp3", "SOS", "Vol 10", "Abba"},
            {"abba/x.mp3", "Intro", "Vol 2", "Abba"},
            {"zz/Same.mp3", "Same", "LP", "zz"},
            {"abba/y.mp3", "Outro", "Vol 2", "Abba"}, // the artist met again: a second node
            {"abba/x.mp3", "Twice", "LP", "Abba"},    // a path met twice
        };
        for (const auto& r : rows)
            content += music.write(r[0], "").string() + "\t" + r[1] + "\t" + r[2] + "\t" + r[3] + "\r\n";
        content += (music / "gone.mp3").string() + "\tGone\tLP\tzz\r\n";
        content += "no tabs here\r\n";
        const std::string before = music.write("before.mp3", "").string();

        struct Outcome
        {
            std::vector<std::string> rows;
            std::vector<std::string> files;
            QString status;
            std::vector<std::string> log;
            std::string saved;
            std::size_t prompts = 0;
        };
        const auto restore = [&](bool prepared) {
            ControllerFixture f;
            test::writeFile(f.libraryFile(), content);
            QString status;
            connect(&f.controller, &TLibraryController::statusChanged, this,
                    [&](const QString& s) { status = s; });
            if (prepared) f.controller.PrepareDB();
            if (songBefore) {
                LibraryTree& tree = f.controller.Tree();
                f.controller.FDB().AddLoaded({before});
                tree.AppendNode(tree.AppendNode(tree.AppendNode(nullptr, "Abba"), "Vol 2"), "Before")->data =
                    0;
            }
            f.controller.LoadDB();
            Outcome outcome;
            f.controller.Tree().ForEach([&](const LibraryNode& n) {
                outcome.rows.push_back(std::to_string(n.level) + " " + n.text + " " + std::to_string(n.data));
            });
            outcome.files = f.controller.FDB().Files();
            outcome.status = status;
            // The old file is kept in each fixture's own folder.
            const std::string aside = "kept as : " + f.libraryFile();
            for (const std::string& line : messages(f.log))
                outcome.log.push_back(line.rfind("Info DB loaded (", 0) == 0 ? line.substr(line.find(')'))
                                      : line.find(aside) != std::string::npos
                                          ? line.substr(0, line.find(aside) + 10)
                                          : line);
            outcome.saved = test::readFile(f.libraryFile());
            outcome.prompts = f.script.messages().size();
            return outcome;
        };
        const Outcome alone = restore(false);
        const Outcome prepared = restore(true);
        QCOMPARE(prepared.rows, alone.rows);
        QCOMPARE(prepared.files, alone.files);
        QCOMPARE(prepared.status, alone.status);
        QCOMPARE(prepared.log, alone.log);
        QCOMPARE(prepared.saved, alone.saved);
        QCOMPARE(prepared.prompts, alone.prompts);
        QCOMPARE(prepared.prompts, std::size_t{1}); // the errors of the restore
        // The restore's own lines come after "Loading DB..." and before "DB loaded".
        const auto at = [&](const std::string& start) {
            return std::find_if(prepared.log.begin(), prepared.log.end(),
                                [&](const std::string& l) { return l.rfind(start, 0) == 0; }) -
                   prepared.log.begin();
        };
        QVERIFY(at("Info Loading DB...") < at("Verbose Restoring DB entry : "));
        QVERIFY(at("Verbose Restoring DB entry : ") < at("): 5 entries"));
        QVERIFY(at("Error Duplicate DB entry : ") < at("): 5 entries"));
        QCOMPARE(alone.rows.size(), songBefore ? std::size_t{15} : std::size_t{12});
    }

    void preparedRestoreWithoutALibraryFile()
    {
        ControllerFixture f;
        f.controller.PrepareDB();
        f.controller.LoadDB();
        QVERIFY(hasLine(f.log, "Info DB file not found"));
        QCOMPARE(f.controller.FDB().Count(), 0);
    }

    void preparedRestoreOfAnUnreadableFileKeepsIt()
    {
        ControllerFixture f;
        QVERIFY(::mkfifo(f.libraryFile().c_str(), 0600) == 0);
        f.controller.PrepareDB();
        f.controller.LoadDB();
        QVERIFY(hasLine(f.log, "Error Unable to read DB : " + f.libraryFile()));
        QVERIFY(!hasLine(f.log, "Info Aborted by user"));
        QVERIFY(f.controller.SaveDB());
        QVERIFY(std::filesystem::is_fifo(f.libraryFile()));
    }

    void unreadableLibraryFileIsNotOverwritten()
    {
        ControllerFixture f;
        // Something that is not a regular file cannot be read as a library: the start-up goes
        // on with an empty library, and closing must not replace what is stored there.
        QVERIFY(::mkfifo(f.libraryFile().c_str(), 0600) == 0);
        f.controller.LoadDB();
        QVERIFY(hasLine(f.log, "Error Unable to read DB : " + f.libraryFile()));
        QVERIFY(f.controller.SaveDB());
        QVERIFY(std::filesystem::is_fifo(f.libraryFile()));
    }

    void realScanOfGeneratedFiles()
    {
        if (!test::haveTool("lame") || !test::haveTool("oggenc") || !test::haveTool("flac"))
            QSKIP("lame, oggenc and flac are needed");
        ControllerFixture f;
        const auto root = f.dir / "music";
        std::filesystem::create_directories(root / "abba" / "arrival");
        std::filesystem::create_directories(root / "misc");
        QVERIFY(test::makeMp3(root / "abba" / "arrival" / "02 dancing.mp3",
                              {"--tt", "Dancing Queen", "--ta", "ABBA", "--tl", "Arrival", "--tn", "2"},
                              0.3));
        QVERIFY(test::makeMp3(root / "abba" / "arrival" / "10 money.MP3",
                              {"--tt", "Money", "--ta", "ABBA", "--tl", "Arrival", "--tn", "10"}, 0.3));
        QVERIFY(test::makeMp3(root / "misc" / "untagged.mp3", {}, 0.3));
        QVERIFY(test::makeOgg(root / "misc" / "tone.ogg", 0.3));
        QVERIFY(test::makeFlac(root / "misc" / "tone.flac", 0.3));
        test::writeFile(root / "misc" / "corrupt.mp3", std::string(4000, '\x5A'));
        test::writeFile(root / "misc" / "notes.txt", "x");
        std::filesystem::create_directory_symlink(root, root / "misc" / "loop");

        f.controller.LoadFiles({root.string()});
        QVERIFY(!f.controller.Loading());
        const TFDB& fdb = f.controller.FDB();
        // Every library file is in the library; the corrupt one has no node, so the library
        // file leaves it out.
        QCOMPARE(fdb.Count(), 6);
        const std::string corrupt = (root / "misc" / "corrupt.mp3").string();
        const auto lines = messages(f.log);
        QCOMPARE(std::count_if(lines.begin(), lines.end(),
                               [&](const std::string& l) {
                                   return l.rfind("Error Unable to open file : " + corrupt, 0) == 0;
                               }),
                 2L);
        QCOMPARE(f.script.messages().size(), std::size_t{1}); // the error prompt after the load
        QCOMPARE(fdb.PendingCount(), 0);
        const auto texts = treeTexts(f.controller.Tree());
        const auto at = std::find(texts.begin(), texts.end(), "ABBA");
        QVERIFY(at != texts.end());
        QCOMPARE(*(at + 1), std::string("Arrival"));
        QCOMPARE(*(at + 2), std::string("Dancing Queen")); // track 2 before track 10
        QCOMPARE(*(at + 3), std::string("Money"));
        for (const char* unknown : {"Unknown <untagged.mp3>", "Unknown <tone.ogg>", "Unknown <tone.flac>"})
            QVERIFY2(std::find(texts.begin(), texts.end(), unknown) != texts.end(), unknown);
        QVERIFY(hasLine(f.log, "Info DB saved : 5 entries"));
        QVERIFY(hasLineStarting(f.log, "Info Files loader initialized. Files Count : 0"));
        QVERIFY(hasLineStarting(f.log, "Info Files loaded. Files Count : "));
        QVERIFY(hasLineStarting(f.log, "Info DB saved : "));
        const std::string saved = test::readFile(f.libraryFile());
        QVERIFY(saved.find("02 dancing.mp3\tDancing Queen\tArrival\tABBA\r\n") != std::string::npos);

        // Rescanning adds nothing, loads nothing and saves nothing.
        const auto before = messages(f.log).size();
        f.controller.LoadFiles({root.string()});
        const auto after = messages(f.log);
        QCOMPARE(f.controller.FDB().PendingCount(), 0);
        QVERIFY(std::none_of(after.begin() + static_cast<long>(before), after.end(),
                             [](const std::string& l) { return l.rfind("Info Saving DB", 0) == 0; }));
    }

    // A file name that is not UTF-8 (a Latin-1 byte) is a file like any other: the scan reads
    // its tags, the library file stores its path byte for byte and the next start restores it.
    void namesThatAreNotUtf8ReachTheLibraryAndComeBack()
    {
        if (!test::haveTool("flac") || !test::haveTool("metaflac")) QSKIP("flac and metaflac are needed");
        ControllerFixture f;
        const auto root = f.dir / "music";
        std::filesystem::create_directories(root);
        const auto made = root / "made.flac";
        QVERIFY(test::makeFlac(made, 0.3));
        QVERIFY(test::runTool({"metaflac", "--set-tag=TITLE=Tune", "--set-tag=ALBUM=Alb",
                               "--set-tag=ARTIST=Art", made.string()})
                    .ok());
        const std::string path = (root / "bad\xE9name.flac").string();
        std::filesystem::rename(made, path);

        f.controller.LoadFiles({root.string()});
        QCOMPARE(f.controller.FDB().Count(), 1);
        QCOMPARE(f.controller.FDB().GetPath(0), path);
        QVERIFY(!f.log.HasErrors());
        const auto texts = treeTexts(f.controller.Tree());
        QVERIFY(std::find(texts.begin(), texts.end(), "Tune") != texts.end());
        QCOMPARE(test::readFile(f.libraryFile()), path + "\tTune\tAlb\tArt\r\n");

        TKLog log((f.dir / "second.log").string(), false, 10000, true);
        TLibraryController next(
            TLibraryController::Options{(f.dir / "data").string(), &log, nullptr, {}, {}, 20000});
        next.LoadDB();
        QCOMPARE(next.FDB().Count(), 1);
        QCOMPARE(next.FDB().GetPath(0), path);
        QVERIFY(next.SaveDB());
        QCOMPARE(test::readFile(f.libraryFile()), path + "\tTune\tAlb\tArt\r\n");
    }

    // A second name of a library song (a link to it, scanned later) adds no second song.
    void aLinkToALibrarySongAddsNoSecondSong()
    {
        if (!test::haveTool("lame")) QSKIP("lame is needed");
        ControllerFixture f;
        const auto music = f.dir / "music", other = f.dir / "other";
        std::filesystem::create_directories(music);
        std::filesystem::create_directories(other);
        QVERIFY(test::makeMp3(music / "song.mp3", {"--tt", "Song"}, 0.3));
        f.controller.LoadFiles({music.string()});
        QCOMPARE(f.controller.FDB().Count(), 1);
        std::filesystem::create_symlink(music / "song.mp3", other / "link.mp3");
        std::filesystem::create_directory_symlink("..", other / "up");
        f.controller.LoadFiles({other.string()});
        QCOMPARE(f.controller.FDB().Count(), 1);
        QVERIFY(hasLine(f.log, "Info Already in the library as " + (music / "song.mp3").string() + " : " +
                                   (other / "link.mp3").string()));
    }

    // A file whose name holds a TAB, CR or LF could not be written to the library file and read
    // back as itself: the scan refuses it with an Error line that shows the name escaped, and
    // the library file keeps every other song through a save and a restore.
    void namesWithLineBreaksAreRefusedWhenAdded()
    {
        struct NameReader : SongTagReader
        {
            bool Read(const std::string& path, LogSink&, SongTexts& out) override
            {
                out = {"Artist", "Album", std::filesystem::path(path).stem().string()};
                return true;
            }
        };
        test::TempDir dir;
        TKLog log((dir / "Sonovault.log").string(), false, 10000, true);
        ScriptedPromptService script;
        ScopedPromptService scoped{script};
        const auto data = dir / "data";
        std::filesystem::create_directories(data);
        const auto options = [&] {
            TLibraryController::Options o{data.string(), &log, nullptr, {}, {}, 20000};
            o.readerFactory = [] { return std::make_unique<NameReader>(); };
            return o;
        };
        const std::string kept = dir.write("old/kept.mp3", "").string();
        test::writeFile(data / "sv.sel", kept + "\tKept\tAlbum\tArtist\r\n");
        const auto music = dir / "music";
        const std::vector<std::pair<std::string, std::string>> refused = {
            {"tab\there.mp3", "tab\\there.mp3"},
            {"lf\nhere.mp3", "lf\\nhere.mp3"},
            {"cr\rhere.mp3", "cr\\rhere.mp3"},
            {"folder\nname/inner.mp3", "folder\\nname/inner.mp3"},
        };
        for (const auto& [name, shown] : refused)
            dir.write("music/" + name, "");
        const std::string plain = dir.write("music/plain.mp3", "").string();
        {
            TLibraryController controller(options());
            controller.LoadDB();
            QCOMPARE(controller.FDB().Count(), 1);
            script.answerMessage(MessageAnswer::No); // the error prompt after the scan
            controller.LoadFiles({music.string()});
            QCOMPARE(controller.FDB().Files(), (std::vector<std::string>{kept, plain}));
            for (const auto& [name, shown] : refused)
                QVERIFY2(hasLine(log, "Error Not added, file name holds a TAB, CR or LF : " + music.string() +
                                          "/" + shown),
                         shown.c_str());
            for (const std::string& line : log.Lines())
                QVERIFY(line.find_first_of("\r\n") == std::string::npos);
        }
        QCOMPARE(test::readFile(data / "sv.sel"),
                 kept + "\tKept\tAlbum\tArtist\r\n" + plain + "\tplain\tAlbum\tArtist\r\n");
        TLibraryController restored(options());
        restored.LoadDB();
        QCOMPARE(restored.FDB().Files(), (std::vector<std::string>{kept, plain}));
        QCOMPARE(treeTexts(restored.Tree()), (std::vector<std::string>{"Artist", "Album", "Kept", "plain"}));
    }

    // Songs applied in slices, with the event loop turning between them, give the tree and the
    // library of one uninterrupted apply: the same nodes in the same order, the same indexes,
    // the same collisions, failed paths removed and Pending emptied.
    void slicedApplyEqualsTheWholeApply_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("slice");
        for (const int slice : {1, 3, 7})
            for (const int count :
                 std::set<int>{0, 1, slice - 1, slice, slice + 1, 2 * slice, 2 * slice + 1, 5 * slice + 2})
                QTest::addRow("%d songs, slices of %d", count, slice) << count << slice;
        const int real = static_cast<int>(kApplySliceSongs);
        for (const int count : {real - 1, real, real + 1, 2 * real + 1})
            QTest::addRow("%d songs, the program's slices", count) << count << real;
    }

    void slicedApplyEqualsTheWholeApply()
    {
        QFETCH(int, count);
        QFETCH(int, slice);
        const auto build = [&](TFDB& fdb, std::vector<LoadedSong>& songs) {
            fdb.Add("/old/kept.mp3");
            for (int i = 0; i < count; ++i) {
                LoadedSong song;
                song.path = "/music/" + std::to_string(i) + ".mp3";
                // Runs of one artist and album, an artist met again later, untagged songs, a
                // repeated title (a collision), files that did not open or failed.
                const std::string artist = i % 5 == 4 ? "" : "Artist " + std::to_string((i / 3) % 4);
                const std::string album = i % 7 == 6 ? "" : "Album " + std::to_string(i / 2 % 3);
                const std::string title = i % 11 == 10 ? "Same" : "Song " + std::to_string(i);
                song.texts = {artist, album, title};
                song.opened = i % 13 != 12;
                song.failed = i % 17 == 16;
                fdb.Add(song.path);
                songs.push_back(std::move(song));
            }
        };
        test::TempDir dir;
        TKLog wholeLog((dir / "whole.log").string(), false, 100000, false);
        TKLog slicedLog((dir / "sliced.log").string(), false, 100000, false);
        TFDB wholeFdb;
        LibraryTree wholeTree;
        wholeFdb.OnDelete = [&](int index, const TFDB::BetweenSlices&) { wholeTree.FDBDelete(index); };
        std::vector<LoadedSong> wholeSongs;
        build(wholeFdb, wholeSongs);
        ApplyLoadedSongs(wholeFdb, wholeTree, wholeSongs, &wholeLog);

        TFDB fdb;
        LibraryTree tree;
        fdb.OnDelete = [&](int index, const TFDB::BetweenSlices&) { tree.FDBDelete(index); };
        std::vector<LoadedSong> songs;
        build(fdb, songs);
        int turns = 0;
        ApplyLoadedSongs(
            fdb, tree, songs, &slicedLog,
            [&] {
                ++turns;
                QVERIFY(tree.Updating()); // one update for the whole apply
                QCoreApplication::processEvents();
            },
            static_cast<std::size_t>(slice));
        QVERIFY(!tree.Updating());
        QCOMPARE(turns, count == 0 ? 0 : (count - 1) / slice);
        QVERIFY(treeEntries(tree) == treeEntries(wholeTree));
        QCOMPARE(fdb.Files(), wholeFdb.Files());
        // Only the path that was not part of the load stays pending.
        QCOMPARE(fdb.Pending(), std::vector<std::string>{"/old/kept.mp3"});
        QCOMPARE(wholeFdb.Pending(), fdb.Pending());
        QCOMPARE(slicedLog.Lines().size(), wholeLog.Lines().size());
    }

    // Restored lines applied in slices give the tree and the library of one uninterrupted
    // restore: the same nodes in the same order, the same indexes, the same duplicates dropped.
    void slicedRestoreEqualsTheWholeRestore_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("slice");
        for (const int slice : {1, 3, 7})
            for (const int count : std::set<int>{0, 1, slice, slice + 1, 2 * slice + 1, 5 * slice + 2})
                QTest::addRow("%d lines, slices of %d", count, slice) << count << slice;
        const int real = static_cast<int>(kApplySliceSongs);
        for (const int count : {real, 2 * real + 1})
            QTest::addRow("%d lines, the program's slices", count) << count << real;
    }

    void slicedRestoreEqualsTheWholeRestore()
    {
        QFETCH(int, count);
        QFETCH(int, slice);
        // Runs of one artist and album, an artist met again later, empty texts, a path met
        // twice and one already in the library.
        std::vector<LibraryLine> lines;
        for (int i = 0; i < count; ++i) {
            const std::string artist = i % 5 == 4 ? "" : "Artist " + std::to_string((i / 3) % 4);
            const std::string album = i % 7 == 6 ? "" : "Album " + std::to_string(i / 2 % 3);
            const std::string path = i % 11 == 10   ? "/music/0.mp3"
                                     : i % 13 == 12 ? "/old/kept.mp3"
                                                    : "/music/" + std::to_string(i) + ".mp3";
            lines.push_back({path, "Song " + std::to_string(i), album, artist});
        }
        test::TempDir dir;
        TKLog wholeLog((dir / "whole.log").string(), false, 100000, false);
        TKLog slicedLog((dir / "sliced.log").string(), false, 100000, false);
        TFDB wholeFdb;
        LibraryTree wholeTree;
        wholeFdb.Add("/old/kept.mp3");
        const int wholeKept = ApplyRestoredLines(wholeFdb, wholeTree, lines, &wholeLog);

        TFDB fdb;
        LibraryTree tree;
        fdb.Add("/old/kept.mp3");
        int turns = 0;
        const int kept = ApplyRestoredLines(
            fdb, tree, lines, &slicedLog,
            [&] {
                ++turns;
                QCoreApplication::processEvents();
            },
            static_cast<std::size_t>(slice));
        QVERIFY(!tree.Updating());
        QVERIFY(count < slice || turns > 0);
        QCOMPARE(kept, wholeKept);
        QVERIFY(treeEntries(tree) == treeEntries(wholeTree));
        QCOMPARE(fdb.Files(), wholeFdb.Files());
        QCOMPARE(slicedLog.Lines().size(), wholeLog.Lines().size());
    }

    // A worker's copy of the library's paths, taken in slices with the event loop turning
    // between them, equals the list; a list that shrinks or grows during a turn gives a copy of
    // what it holds then, read by index, and no fault.
    void pathsCopiedInSlicesEqualTheList()
    {
        std::vector<std::string> paths;
        for (int i = 0; i < 10; ++i)
            paths.push_back("/music/" + std::to_string(i) + ".mp3");
        for (const std::size_t slice : {std::size_t{1}, std::size_t{3}, std::size_t{10}, std::size_t{11}}) {
            int turns = 0;
            QCOMPARE(CopyPathsInSlices(
                         paths, [&] { ++turns; }, slice),
                     paths);
            QCOMPARE(turns, static_cast<int>((paths.size() - 1) / slice));
        }
        QCOMPARE(CopyPathsInSlices(paths, {}), paths);
        QVERIFY(CopyPathsInSlices({}, [] { QFAIL("no turn for an empty list"); }).empty());

        // 3 paths, a turn leaves 5, 2 more paths and the copy is whole; the next turn would
        // have left 2.
        std::vector<std::string> shrinking = paths;
        const auto shrunk = CopyPathsInSlices(
            shrinking, [&] { shrinking.resize(shrinking.size() / 2); }, 3);
        QCOMPARE(shrunk, (std::vector<std::string>(paths.begin(), paths.begin() + 5)));

        std::vector<std::string> growing = paths;
        const auto grown = CopyPathsInSlices(
            growing,
            [&] {
                if (growing.size() < 1000) growing.insert(growing.end(), 100, "/music/more.mp3");
            },
            4);
        QCOMPARE(grown, growing);
    }

    // A close asked while the loaded songs are applied, sorted or saved (each in slices, the
    // event loop turning between them) stops nothing half-way: the library is marked busy (the
    // window waits for it), the step finishes and the library file then holds the old songs and
    // every new one.
    void closeDuringTheApplySortOrSaveKeepsTheLibraryFile_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("apply") << "apply";
        QTest::newRow("sort") << "sort";
        QTest::newRow("save") << "save";
    }

    void closeDuringTheApplySortOrSaveKeepsTheLibraryFile()
    {
        QFETCH(QString, step);
        struct NameReader : SongTagReader
        {
            bool Read(const std::string& path, LogSink&, SongTexts& out) override
            {
                const std::string stem = std::filesystem::path(path).stem().string();
                out = {"Artist " + stem, "Album", stem};
                return true;
            }
        };
        test::TempDir dir;
        TKLog log((dir / "Sonovault.log").string(), false, 10000, true);
        ScriptedPromptService script;
        ScopedPromptService scoped{script};
        const auto data = dir / "data";
        std::filesystem::create_directories(data);
        TLibraryController::Options o{data.string(), &log, nullptr, {}, {}, 20000};
        o.readerFactory = [] { return std::make_unique<NameReader>(); };
        const std::string kept = dir.write("old/kept.mp3", "").string();
        const std::string oldLine = kept + "\tKept\tAlbum\tOld\r\n";
        test::writeFile(data / "sv.sel", oldLine);
        // Enough songs for slices of the apply and of the save's collection.
        const int count = static_cast<int>(std::max(kApplySliceSongs, kSaveSliceSongs)) * 2 + 5;
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i)
            paths.push_back(dir.write("music/" + std::to_string(100000 + i) + ".mp3", "").string());

        TLibraryController controller(o);
        controller.LoadDB();
        for (const std::string& path : paths)
            controller.FDB().Add(path);
        int songsAtClose = -1;
        bool busyAtClose = false;
        QTimer probe;
        probe.setInterval(0);
        connect(&probe, &QTimer::timeout, this, [&] {
            const int songs = controller.Tree().CountAtLevel(kSongLevel);
            const bool loaded = controller.FDB().PendingCount() == 0 && songs == count + 1;
            const bool inStep = step == "apply" ? controller.Tree().Updating() && songs > 1
                                : step == "sort"
                                    ? controller.Tree().Updating() && loaded
                                    : !controller.Tree().Updating() && loaded && controller.Busy();
            if (songsAtClose < 0 && inStep) {
                songsAtClose = songs;
                busyAtClose = controller.Busy();
                controller.StopForClose();
                probe.stop();
            }
        });
        probe.start();
        controller.LoadPendingAndSave();
        probe.stop();
        QVERIFY(songsAtClose > 1); // the close came between slices of the step
        if (step == "apply") QVERIFY(songsAtClose < count + 1);
        QVERIFY(busyAtClose);
        QCOMPARE(controller.Tree().CountAtLevel(kSongLevel), count + 1);
        const std::string saved = test::readFile(data / "sv.sel");
        QVERIFY(saved.find(oldLine) != std::string::npos);
        QCOMPARE(static_cast<int>(std::count(saved.begin(), saved.end(), '\n')), count + 1);
        for (const std::string& path : paths) {
            const std::string stem = std::filesystem::path(path).stem().string();
            QVERIFY(saved.find(path + "\t" + stem + "\tAlbum\tArtist " + stem + "\r\n") != std::string::npos);
        }
    }

    // Songs read again leave their old nodes while the load's update stays open across turns of
    // the event loop (the apply's slices, the sort's): a view that paints and is asked about its
    // current song at those turns reads no freed node, and learns the new tree at the end.
    void aViewPaintsWhileSongsAreReadAgain()
    {
        ControllerFixture f([] { return std::make_unique<PathTagReader>(); });
        const std::string one = f.dir.write("m/Ar/Al/one.mp3", "").string();
        const std::string two = f.dir.write("m/Ar/Al/two.mp3", "").string();
        test::writeFile(f.libraryFile(), one + "\tone\tAl\tOld\r\n" + two + "\ttwo\tAl\tOld\r\n");
        f.controller.LoadDB();
        LibraryTreeModel& model = f.controller.Model();
        QTreeView view;
        view.setModel(&model);
        view.expandAll();
        view.resize(300, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setCurrentIndex(model.index(0, 0, model.index(0, 0, model.index(0, 0))));
        QCOMPARE(view.currentIndex().data().toString(), QString("one"));
        int turnsAfterTheApply = 0;
        QTimer probe;
        probe.setInterval(0);
        connect(&probe, &QTimer::timeout, this, [&] {
            if (!f.controller.Tree().Updating()) return;
            if (f.controller.FDB().PendingCount() == 0) ++turnsAfterTheApply;
            view.viewport()->repaint();
            QCOMPARE(view.currentIndex().parent().parent().data().toString(), QString("Old"));
        });
        probe.start();
        f.controller.FDB().ReadAgain(one);
        f.controller.FDB().ReadAgain(two);
        f.controller.LoadPendingAndSave();
        probe.stop();
        QVERIFY(turnsAfterTheApply > 0);
        QCOMPARE(treeTexts(f.controller.Tree()), (std::vector<std::string>{"Ar", "Al", "one", "two"}));
        QVERIFY(!view.currentIndex().isValid());
        view.viewport()->repaint();
        const std::string saved = test::readFile(f.libraryFile());
        QVERIFY2(saved.find(one + "\tone\tAl\tAr\r\n") != std::string::npos &&
                     saved.find(two + "\ttwo\tAl\tAr\r\n") != std::string::npos,
                 saved.c_str());
    }

    // A tool that rewrote songs has them read again (TFDB::Refresh). A load that does not read
    // them (cancelled, stopped by a close of the program, or files that fail to read) keeps each
    // song in the library, under its node, and in the library file it saves.
    void refreshedSongsStayWhenTheLoadDoesNotReadThem_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("program closing") << "close";
        QTest::newRow("files fail to read") << "fail";
    }
    void refreshedSongsStayWhenTheLoadDoesNotReadThem()
    {
        QFETCH(QString, end);
        // The load's first read is held until the load was told to stop.
        HeldReads reads(end == "fail");
        ControllerFixture f(reads.factory());
        f.script.answerMessage(MessageAnswer::No); // the error prompt after failed reads
        restoreThreeSongs(f);
        QCOMPARE(f.controller.FDB().Count(), 3);
        const std::vector<std::string> files = f.controller.FDB().Files();
        std::vector<std::string> lines;
        for (const std::string& path : files) {
            lines.push_back(path + "\t" + std::filesystem::path(path).stem().string() + "\tAl\tAr\r\n");
            f.controller.FDB().Refresh(path);
        }
        loadPendingEndedBy(f, reads, end);
        checkKeptSongs(f, files, lines);
    }

    // Search's "Set as selection" keeps only the hits (TFDB::KeepOnly) and reads them again. A
    // load that does not read them (cancelled, stopped by a close of the program, files that
    // fail to read) keeps each hit under its node and old texts, in the list's order, and in
    // the library file it saves; nothing changed them, so no note is left for the next start.
    void keptSongsStayWhenTheLoadDoesNotReadThem_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("program closing") << "close";
        QTest::newRow("files fail to read") << "fail";
    }
    void keptSongsStayWhenTheLoadDoesNotReadThem()
    {
        QFETCH(QString, end);
        HeldReads reads(end == "fail");
        ControllerFixture f(reads.factory());
        f.script.answerMessage(MessageAnswer::No);
        restoreThreeSongs(f);
        const std::vector<std::string> before = f.controller.FDB().Files();
        const std::vector<std::string> hits{before[2], before[0]};
        f.controller.FDB().KeepOnly(hits);
        QCOMPARE(f.controller.FDB().Files(), hits);
        QCOMPARE(f.controller.FDB().PendingCount(), 2);
        QCOMPARE(f.controller.Tree().CountAtLevel(kSongLevel), 2);
        loadPendingEndedBy(f, reads, end);
        std::vector<std::string> lines;
        for (const std::string& path : hits)
            lines.push_back(path + "\t" + std::filesystem::path(path).stem().string() + "\tAl\tAr\r\n");
        checkKeptSongs(f, hits, lines);
        QVERIFY(!std::filesystem::exists(f.libraryFile() + kChangesFileSuffix));
    }

    // A noted new song whose file the system would not let be read (its read fails with EIO) is
    // not read: it gets no line, and its note stays for a later start, with the system's reason
    // in the log, once.
    void aNotedSongThatCannotBeReadKeepsItsNote()
    {
        ControllerFixture f([] { return MakeAudioSongTagReader(); });
        f.script.answerMessage(MessageAnswer::No);
        const std::filesystem::path song = f.dir.path() / "m" / "song.mp3";
        std::filesystem::create_directories(song.parent_path());
        std::filesystem::create_symlink("/proc/self/mem", song);
        QVERIFY(f.controller.Changes()->NoteNewSong(song.string()));
        f.controller.FDB().Add(song.string());
        f.controller.LoadPendingAndSave();
        QVERIFY(f.controller.Changes()->Owes(song.string()));
        QCOMPARE(test::readFile(f.libraryFile() + kChangesFileSuffix), "N\t" + song.string() + "\r\n");
        QCOMPARE(f.controller.Tree().CountAtLevel(kSongLevel), 0);
        const std::string reason = "Error Unable to open file : " + song.string() + " [Input/output error]";
        int said = 0;
        for (const std::string& line : messages(f.log))
            said += line == reason ? 1 : 0;
        QCOMPARE(said, 1);
        QVERIFY(hasLine(f.log, "Info Not read into the library, its change note is kept : " + song.string()));
    }

    // A tool that moved songs (organizer, cleaner, album wizard, quality analyser) renames them
    // in the library (TFDB::Rename). A load that does not read them (cancelled, stopped by a
    // close of the program or by the stall limit, or files that fail to read) keeps each song,
    // under its node and its old texts, at its new path, in the library and in the library file
    // it saves.
    void renamedSongsStayAtTheirNewPathWhenTheLoadDoesNotReadThem_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("program closing") << "close";
        QTest::newRow("stall limit") << "stall";
        QTest::newRow("files fail to read") << "fail";
    }
    void renamedSongsStayAtTheirNewPathWhenTheLoadDoesNotReadThem()
    {
        QFETCH(QString, end);
        HeldReads reads(end == "fail");
        ControllerFixture f(reads.factory(), end == "stall" ? 300 : 20000);
        f.script.answerMessage(MessageAnswer::No); // the error prompt after failed or stalled reads
        // Each song's file goes to "moved/Ar/Al/1 - <title>.mp3"; its line keeps the old texts.
        const auto movedTo = [&](const std::string& path) {
            return (f.dir / "moved" / "Ar" / "Al" /
                    ("1 - " + std::filesystem::path(path).filename().string()))
                .string();
        };
        restoreThreeSongs(f);
        QCOMPARE(f.controller.FDB().Count(), 3);
        std::filesystem::create_directories(f.dir / "moved" / "Ar" / "Al");
        std::vector<std::string> expected;
        std::vector<std::string> lines;
        for (const std::string& path : std::vector<std::string>(f.controller.FDB().Files())) {
            QVERIFY(f.controller.Changes()->NoteMove(path, movedTo(path)));
            std::filesystem::rename(path, movedTo(path));
            f.controller.FDB().Rename(path, movedTo(path));
            expected.push_back(movedTo(path));
            lines.push_back(movedTo(path) + "\t" + std::filesystem::path(path).stem().string() +
                            "\tAl\tAr\r\n");
        }
        loadPendingEndedBy(f, reads, end);
        checkKeptSongs(f, expected, lines);
        if (QTest::currentTestFailed()) return;

        // The notes of the moves stay while songs are left unread, a save in between too; a
        // load that failed to read files has read all it could.
        const std::string notes = f.libraryFile() + ".changes";
        QCOMPARE(std::filesystem::exists(notes), end != "fail");
        if (end == "fail") return;
        QVERIFY(f.controller.SaveDB());
        QVERIFY(std::filesystem::exists(notes));
        // A start from what is on disk now (the library file and the notes) holds every moved
        // song at its new path with its file's texts, and no notes are left after it.
        const auto checkNextStart = [&](const char* folder, const std::vector<std::string>& songs) {
            const auto nextStart = f.dir / folder;
            std::filesystem::copy(f.dir / "data", nextStart);
            TKLog log((f.dir / (std::string(folder) + ".log")).string(), false, 10000, true);
            TLibraryController next(
                TLibraryController::Options{nextStart.string(),
                                            &log,
                                            nullptr,
                                            {},
                                            [] { return std::make_unique<PathTagReader>(); },
                                            20000});
            next.LoadDB();
            QCOMPARE(next.FDB().Count(), static_cast<int>(songs.size()));
            const std::string fixed = test::readFile(nextStart / "sv.sel");
            for (const std::string& path : songs) {
                const std::string title = std::filesystem::path(path).stem().string();
                QVERIFY2(fixed.find(path + "\t" + title + "\tAl\tAr\r\n") != std::string::npos,
                         fixed.c_str());
            }
            QVERIFY(!std::filesystem::exists(nextStart / "sv.sel.changes"));
        };
        checkNextStart("next", expected);
        // A program that is closing starts no later load.
        if (QTest::currentTestFailed() || end == "close") return;
        // A later load of another song ("Add folder") that ends reads the moved songs too: the
        // library and its file show each with its file's texts, and a start after the close
        // finds every song so.
        const std::string other = f.dir.write("later/Ar/Al/four.mp3", "").string();
        f.controller.LoadFiles({(f.dir / "later").string()});
        QCOMPARE(f.controller.FDB().PendingCount(), 0);
        std::vector<std::string> all = expected;
        all.push_back(other);
        const std::string saved = test::readFile(f.libraryFile());
        for (const std::string& path : all) {
            const std::string title = std::filesystem::path(path).stem().string();
            QVERIFY2(saved.find(path + "\t" + title + "\tAl\tAr\r\n") != std::string::npos, saved.c_str());
        }
        const std::vector<std::string> shown = treeTexts(f.controller.Tree());
        for (const char* old : {"one", "two", "three"})
            QVERIFY2(std::find(shown.begin(), shown.end(), old) == shown.end(), old);
        f.controller.StopForClose();
        QVERIFY(f.controller.SaveDB());
        checkNextStart("after-close", all);
    }

    void blockedFileStopsTheLoadAfterTheStallLimit()
    {
        test::TempDir dir;
        TKLog log((dir / "Sonovault.log").string(), false, 10000, true);
        ScriptedPromptService script;
        ScopedPromptService scoped(script);
        std::filesystem::create_directories(dir / "data");
        TLibraryController controller(
            TLibraryController::Options{(dir / "data").string(), &log, nullptr, {}, {}, 400});
        const auto folder = dir / "fifo";
        std::filesystem::create_directories(folder);
        const std::string fifo = (folder / "x.mp3").string();
        QVERIFY(::mkfifo(fifo.c_str(), 0600) == 0);
        const auto start = std::chrono::steady_clock::now();
        controller.LoadFiles({folder.string()});
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(10));
        QVERIFY(hasLine(log, "Error Loading stopped because of corrupted file : " + fifo));
        // The file that blocked leaves the library, so the next load does not stop on it again.
        QCOMPARE(controller.FDB().Count(), 0);
        QCOMPARE(controller.FDB().PendingCount(), 0);
        // Let the set-aside worker go.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }

    void dropsLoadOnce()
    {
        ControllerFixture f;
        f.controller.FDB().PendingLoader = [](TFDB&) { return true; };
        const std::string a = f.dir.write("d/a.ogg", "").string();
        f.controller.DropList().push_back(a);
        f.controller.FilesDropped();
        QVERIFY(f.controller.DropList().empty());
        QCOMPARE(f.controller.FDB().Count(), 1);
        // A single dropped path: no progress bar.
        QVERIFY(f.controller.LoadFilesDlg().pb->isHidden());
        f.controller.LoadFiles({});
        QCOMPARE(f.controller.FDB().Count(), 1);
    }

    void deleteRenumbersTheTreeThroughTheModel()
    {
        ControllerFixture f;
        std::string content;
        for (int i = 0; i < 5; ++i) {
            const std::string p = f.dir.write("m/" + std::to_string(i) + ".mp3", "").string();
            content += p + "\tS" + std::to_string(i) + "\tAl" + std::to_string(i / 3) + "\tAr\r\n";
        }
        test::writeFile(f.libraryFile(), content);
        f.controller.LoadDB();
        f.controller.FDB().Delete(3);
        std::vector<int> indexes;
        LibraryTree::CollectSongs(f.controller.Tree().Root(), indexes);
        std::sort(indexes.begin(), indexes.end());
        QCOMPARE(indexes, (std::vector<int>{0, 1, 2, 3}));
        QCOMPARE(f.controller.Model().rowCount(), 1);
        f.controller.FDB().RemoveList({f.controller.FDB().GetPath(3)});
        QCOMPARE(f.controller.Tree().CountAtLevel(kAlbumLevel), 1); // album Al1 pruned
        QCOMPARE(f.controller.StatusText(), QString("1 Artists 1 Albums 3 Songs 3 Files"));
    }

    void handOverFromASecondStart()
    {
        ControllerFixture f;
        f.controller.FDB().PendingLoader = [](TFDB&) { return true; };
        const std::string first = f.dir.write("h/first.mp3", "").string();
        const std::string second = f.dir.write("h/second.flac", "").string();
        const std::string name = "sv-library-test-" + std::to_string(::getpid());
        CoreAppInstancesForName(name);
        TVcAppInstances instances;
        TVcAppInstancesBridge bridge(instances);
        connect(&bridge, &TVcAppInstancesBridge::cmdLineReceived, this, [&](const QList<QByteArray>& params) {
            std::vector<std::string> list;
            for (const QByteArray& p : params)
                list.push_back(p.toStdString());
            f.controller.CmdLineReceived(list);
        });
        instances.Loaded();

        const auto start = [&](std::vector<std::string> args) {
            // The second start is this test program again, as a second copy of the program is.
            const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
            std::vector<std::string> env = {"SV_SECOND_START=" + name};
            for (char** e = environ; *e != nullptr; ++e)
                env.emplace_back(*e);
            args.insert(args.begin(), self);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (auto& e : env)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            pid_t pid = 0;
            if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
            int status = 0;
            // The second start hands over and ends; our loop must keep serving it meanwhile.
            for (int i = 0; i < 500; ++i) {
                QCoreApplication::processEvents();
                if (::waitpid(pid, &status, WNOHANG) == pid)
                    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                QTest::qWait(10);
            }
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        };
        // While a load runs, the queue waits.
        f.controller.SetBusy(true);
        QCOMPARE(start({first, "ignored"}), 0);
        QCOMPARE(start({second}), 0);
        QCOMPARE(start({}), 0); // no parameters: nothing queued
        QTRY_COMPARE(f.controller.CmdLineQueue().size(), std::size_t{2});
        QVERIFY(f.controller.LoadTimer()->isActive());
        QTest::qWait(1200);
        QCOMPARE(f.controller.FDB().Count(), 0);
        f.controller.SetBusy(false);
        QTRY_COMPARE_WITH_TIMEOUT(f.controller.FDB().Count(), 2, 5000);
        QVERIFY(hasLine(f.log, "Info Adding items from external command line..."));
        QVERIFY(f.controller.CmdLineQueue().empty());
        QVERIFY(f.controller.LoadTimer()->isActive());
        FreeCoreAppInstances();
    }
};

} // namespace sv

namespace {

// Started as a second copy: hand the parameters to the running one, which ends this process.
std::optional<int> secondStart()
{
    const char* name = std::getenv("SV_SECOND_START");
    if (name == nullptr) return std::nullopt;
    sv::CoreAppInstancesForName(name);
    sv::TVcAppInstances instances;
    instances.Loaded();
    return 3; // no running copy took the parameters
}

int libraryControllerMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    sv::LibraryControllerTest test;
    return QTest::qExec(&test, argc, argv);
}

[[maybe_unused]] const bool secondStartHooked = sv::test::AtProgramStart(secondStart);
[[maybe_unused]] const bool registered =
    sv::test::RegisterTestProgram(SV_TEST_LABEL, __FILE__, libraryControllerMain);

} // namespace
#include "library_controller_qtest.moc"
