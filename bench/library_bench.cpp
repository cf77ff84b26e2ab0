// The library at 100,000 songs: restoring "sv.sel" (worker, model and tree, and the whole
// start-up step with its dialog), saving it, removing an artist of 5,000 songs, and scanning
// 10,000 generated MP3 files into an empty library and into one of 100,000, beside TagLib
// reading the same files; the window's longest stall while a search of 200,000 songs fills its
// list. Files live on tmpfs (/dev/shm) so the figures are the program's.
#include "app/desktop/log_sink.h"
#include "app/library/library_controller.h"
#include "app/library/library_file.h"
#include "app/library/library_jobs.h"
#include "app/library/library_order.h"
#include "app/tools/search_dlg.h"
#include "common/klog.h"
#include "components/core/safe_file.h"
#include "support/mpeg_fixtures.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include "machine_kind.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QTreeView>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#ifdef SV_HAVE_TAGLIB
#include <taglib/fileref.h>
#include <taglib/tag.h>
#endif

namespace sv {
namespace {

constexpr int kBigArtistSongs = 5000; // the artist removed in one go
constexpr int kOtherArtists = 1900;   // 1900 artists x 5 albums x 10 songs = 95,000
constexpr int kScanFiles = 10000;

std::filesystem::path benchRoot()
{
    // Never destroyed: the clean-up at exit still needs it.
    static const auto* root = [] {
        auto* p = new std::filesystem::path(
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path());
        *p /= "sv-library-bench-" + std::to_string(::getpid());
        std::filesystem::create_directories(*p);
        std::atexit([] { std::filesystem::remove_all(benchRoot()); });
        return p;
    }();
    return *root;
}

void touch(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

// A 100,000-line library file whose files exist (empty files), grouped by artist and album.
const std::string& libraryFile()
{
    static const std::string file = [] {
        const auto root = benchRoot() / "lib";
        std::string content;
        content.reserve(100000 * 90);
        const auto add = [&](const std::string& artist, const std::string& album, int track) {
            const auto folder = root / artist / album;
            std::filesystem::create_directories(folder);
            const std::string path = (folder / (std::to_string(track) + " song.mp3")).string();
            touch(path);
            content += FormatLibraryLine(path, "Song " + std::to_string(track), album, artist) + "\r\n";
        };
        for (int album = 0; album < 50; ++album)
            for (int track = 1; track <= kBigArtistSongs / 50; ++track)
                add("Big Artist", "Album " + std::to_string(album), track);
        for (int artist = 0; artist < kOtherArtists; ++artist)
            for (int album = 0; album < 5; ++album)
                for (int track = 1; track <= 10; ++track)
                    add("Artist " + std::to_string(artist), "Vol " + std::to_string(album), track);
        const std::string path = (benchRoot() / "data" / "sv.sel").string();
        std::filesystem::create_directories(benchRoot() / "data");
        ReplaceFileContent(path, content);
        return path;
    }();
    return file;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

long procStatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return 0;
}

void sortTree(LibraryTree& tree, const TFDB& fdb)
{
    SortLibraryTree(tree, fdb);
}

// Restores the library file into fdb and tree as the start-up does, without the dialog.
int restore(TFDB& fdb, LibraryTree& tree)
{
    TRestoreThd job(SplitLibraryLines(readAll(libraryFile())));
    job.Log().SetKeepVerbose(false);
    job.Execute();
    const int kept = ApplyRestoredLines(fdb, tree, job.Restored(), nullptr);
    sortTree(tree, fdb);
    return kept;
}

void BM_RestoreLibrary(benchmark::State& state)
{
    libraryFile();
    for (auto _ : state) {
        TFDB fdb;
        LibraryTree tree;
        LibraryTreeModel model(tree);
        benchmark::DoNotOptimize(restore(fdb, tree));
        state.counters["songs"] = tree.CountAtLevel(kSongLevel);
        state.counters["rss_MB"] = static_cast<double>(procStatusKb("VmRSS:")) / 1024.0;
    }
    state.counters["peak_rss_MB"] = static_cast<double>(procStatusKb("VmHWM:")) / 1024.0;
}
BENCHMARK(BM_RestoreLibrary)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole start-up step: the restore dialog, its worker, the tree and its Qt model, the sort.
void BM_LoadDBWithDialog(benchmark::State& state)
{
    libraryFile();
    for (auto _ : state) {
        TKLog log((benchRoot() / "bench.log").string(), false, 10000, false);
        TLibraryController controller(
            TLibraryController::Options{(benchRoot() / "data").string(), &log, nullptr, {}, {}, 20000});
        controller.RestoreDlg().SetErrorPrompt({});
        controller.LoadDB();
        state.counters["songs"] = controller.Tree().CountAtLevel(kSongLevel);
    }
    state.counters["peak_rss_MB"] = static_cast<double>(procStatusKb("VmHWM:")) / 1024.0;
}
BENCHMARK(BM_LoadDBWithDialog)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveLibrary(benchmark::State& state)
{
    TFDB fdb;
    LibraryTree tree;
    restore(fdb, tree);
    const std::string target = (benchRoot() / "data" / "saved.sel").string();
    BufferedLogSink log;
    for (auto _ : state) {
        int written = 0;
        const std::string content = BuildLibraryFile(
            tree, fdb, log, written, [](const std::string& p) { return ::access(p.c_str(), F_OK) == 0; });
        ReplaceFileContent(target, content);
        state.counters["lines"] = written;
    }
}
BENCHMARK(BM_SaveLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

// Removing the songs of one artist from the library and the tree: one batch, one renumbering.
// (Removed one by one, each removal renumbering the whole tree, it takes over a minute.)
void BM_RemoveArtist5000(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        TFDB fdb;
        LibraryTree tree;
        restore(fdb, tree);
        fdb.OnDelete = [&](int index, const TFDB::BetweenSlices&) { tree.FDBDelete(index); };
        fdb.OnDeleteMany = [&](const std::vector<int>& indexes, const TFDB::BetweenSlices&) {
            tree.FDBDeleteMany(indexes);
        };
        const LibraryNode* big = nullptr;
        for (const auto& artist : tree.Artists())
            if (artist->text == "Big Artist") big = artist.get();
        std::vector<int> indexes;
        std::vector<std::string> paths;
        state.ResumeTiming();
        LibraryTree::CollectSongs(*big, indexes, &fdb, &paths);
        fdb.RemoveList(paths);
        state.PauseTiming();
        state.counters["left"] = fdb.Count();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RemoveArtist5000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One song leaving a library of 100,000 (what a tag rewrite does before the song is read again).
void BM_DeleteOneSong(benchmark::State& state)
{
    TFDB fdb;
    LibraryTree tree;
    restore(fdb, tree);
    fdb.OnDelete = [&](int index, const TFDB::BetweenSlices&) { tree.FDBDelete(index); };
    for (auto _ : state) {
        fdb.Refresh(fdb.GetPath(fdb.Count() / 2));
        state.PauseTiming();
        fdb.ClearPending();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteOneSong)->Unit(benchmark::kMillisecond)->Iterations(20);

// --- Scanning ---------------------------------------------------------------------------------

// 10,000 MP3 files (one generated tone, each with its own ID3v2.3 tag) in 200 artist folders.
const std::filesystem::path& scanFolder()
{
    static const std::filesystem::path folder = [] {
        const auto root = benchRoot() / "scan";
        std::filesystem::create_directories(root);
        const auto tone = benchRoot() / "tone.mp3";
        if (!test::makeMp3(tone, {"-b", "128"}, 0.2)) return std::filesystem::path();
        const std::string audio = readAll(tone.string());
        for (int i = 0; i < kScanFiles; ++i) {
            const std::string artist = "Scan Artist " + std::to_string(i / 50);
            const std::string album = "Record " + std::to_string((i / 10) % 5);
            std::string frames;
            frames += test::id3v23TextFrame("TIT2", "Title " + std::to_string(i));
            frames += test::id3v23TextFrame("TPE1", artist);
            frames += test::id3v23TextFrame("TALB", album);
            frames += test::id3v23TextFrame("TRCK", std::to_string(i % 10 + 1));
            std::string file = test::id3v2Header(static_cast<std::uint32_t>(frames.size()));
            file += frames;
            file += audio;
            const auto dir = root / artist / album;
            std::filesystem::create_directories(dir);
            std::ofstream(
                (dir / (std::to_string(i % 10 + 1) + " title " + std::to_string(i) + ".mp3")).string(),
                std::ios::binary)
                << file;
        }
        return root;
    }();
    return folder;
}

void scanInto(TFDB& fdb, LibraryTree& tree)
{
    TLoadFilesThd scan({scanFolder().string()});
    scan.Log().SetKeepVerbose(false);
    scan.Execute();
    for (const std::string& path : scan.Found())
        fdb.Add(path);
    TLoadLibThd load(fdb.Pending(), MakeAudioSongTagReader());
    load.Log().SetKeepVerbose(false);
    load.Execute();
    auto songs = load.TakeResults();
    ApplyLoadedSongs(fdb, tree, songs, nullptr);
    sortTree(tree, fdb);
}

void BM_ScanIntoLibrary(benchmark::State& state)
{
    const bool withLibrary = state.range(0) != 0;
    if (scanFolder().empty()) {
        state.SkipWithError("lame is needed to generate the files");
        return;
    }
    int songs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TFDB fdb;
        LibraryTree tree;
        fdb.OnDelete = [&](int index, const TFDB::BetweenSlices&) { tree.FDBDelete(index); };
        fdb.OnDeleteMany = [&](const std::vector<int>& indexes, const TFDB::BetweenSlices&) {
            tree.FDBDeleteMany(indexes);
        };
        if (withLibrary) restore(fdb, tree);
        const int before = tree.CountAtLevel(kSongLevel);
        state.ResumeTiming();
        scanInto(fdb, tree);
        songs = tree.CountAtLevel(kSongLevel) - before;
    }
    state.counters["songs_added"] = songs;
    state.counters["files_per_s"] =
        benchmark::Counter(kScanFiles, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScanIntoLibrary)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanIntoLibrary)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// count singles, each of its own artist, as a load leaves them, their paths in fdb.
std::vector<LoadedSong> singleSongs(TFDB& fdb, int count)
{
    std::vector<LoadedSong> songs(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& song = songs[static_cast<std::size_t>(i)];
        song.path = "/music/part " + std::to_string(i / 1000) + "/" + std::to_string(i) + " Song.mp3";
        song.texts = {"Artist " + std::to_string(i), "Single", std::to_string(i) + " Song"};
        song.opened = true;
        fdb.Add(song.path);
    }
    return songs;
}

// Applying what a scan read when every song has an artist of its own (a folder of singles):
// the tree takes each new artist in front and looks every artist up among all the others.
void BM_ApplyOneSongArtists(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    double longestSlice = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TFDB fdb;
        LibraryTree tree;
        std::vector<LoadedSong> songs(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            auto& song = songs[static_cast<std::size_t>(i)];
            song.path = "/music/single " + std::to_string(i) + ".mp3";
            song.texts = {"Artist " + std::to_string(i), "Single", "Song " + std::to_string(i)};
            song.opened = true;
            fdb.Add(song.path);
        }
        state.ResumeTiming();
        // The GUI thread's event loop turns between slices: the longest slice is its longest stall.
        auto sliceStart = std::chrono::steady_clock::now();
        const auto endSlice = [&] {
            const auto now = std::chrono::steady_clock::now();
            longestSlice =
                std::max(longestSlice, std::chrono::duration<double, std::milli>(now - sliceStart).count());
            sliceStart = now;
        };
        ApplyLoadedSongs(fdb, tree, songs, nullptr, endSlice);
        endSlice();
        benchmark::DoNotOptimize(tree.Count());
    }
    state.counters["longest_slice_ms"] = longestSlice;
}
BENCHMARK(BM_ApplyOneSongArtists)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The sort that follows the apply of a load, on the GUI thread in one piece: with each node's
// sort key made once (1), and with the comparison of nodes run at every step (0).
void BM_SortOneSongArtists(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool keyed = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Built and freed outside the timed part: freeing 100k nodes costs more than sorting them.
        auto fdb = std::make_unique<TFDB>();
        auto tree = std::make_unique<LibraryTree>();
        auto songs = singleSongs(*fdb, count);
        ApplyLoadedSongs(*fdb, *tree, songs, nullptr);
        state.ResumeTiming();
        if (keyed)
            SortLibraryTree(*tree, *fdb);
        else
            tree->Sort(
                [&](const LibraryNode& a, const LibraryNode& b) { return CompareLibraryNodes(a, b, *fdb); });
        benchmark::DoNotOptimize(tree->Count());
        state.PauseTiming();
        tree.reset();
        fdb.reset();
        songs.clear();
        songs.shrink_to_fit();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SortOneSongArtists)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// --- The GUI thread while a scan goes into the library ----------------------------------------

// The longest stretch the GUI thread's event loop did not turn: a precise 1 ms timer ticks late
// by as much as the thread was held (nested loops of modal dialogs included). The thread's own
// processor time between two ticks is kept too: on a busy machine the wall-clock stretch also
// holds the time other processes had the processor.
class StallMeter
{
public:
    using Clock = std::chrono::steady_clock;

    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void Start()
    {
        last_ = Clock::now();
        lastCpuMs_ = threadCpuMs();
        longestMs_ = longestCpuMs_ = 0;
        over20_ = 0;
        timer_.start();
    }
    void Stop()
    {
        tick();
        timer_.stop();
    }
    double LongestMs() const { return longestMs_; }
    double LongestCpuMs() const { return longestCpuMs_; }
    int StallsOver20Ms() const { return over20_; }

private:
    static double threadCpuMs()
    {
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    }
    void tick()
    {
        const auto now = Clock::now();
        const double cpu = threadCpuMs();
        const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
        longestMs_ = std::max(longestMs_, ms);
        longestCpuMs_ = std::max(longestCpuMs_, cpu - lastCpuMs_);
        if (ms > 20) ++over20_;
        last_ = now;
        lastCpuMs_ = cpu;
    }

    QTimer timer_;
    Clock::time_point last_;
    double lastCpuMs_ = 0;
    double longestMs_ = 0;
    double longestCpuMs_ = 0;
    int over20_ = 0;
};

// count empty files, one single each ("<i> Song.mp3" in folders of 1,000); the reader below
// makes their tags from their names, so the figures are the library's, not the tag reading's.
const std::filesystem::path& singlesFolder(int count)
{
    static std::map<int, std::filesystem::path> folders;
    auto& folder = folders[count];
    if (folder.empty()) {
        folder = benchRoot() / ("singles-" + std::to_string(count));
        for (int i = 0; i < count; ++i) {
            const auto dir = folder / ("part " + std::to_string(i / 1000));
            if (i % 1000 == 0) std::filesystem::create_directories(dir);
            touch((dir / (std::to_string(i) + " Song.mp3")).string());
        }
    }
    return folder;
}

struct SingleFromName : SongTagReader
{
    bool Read(const std::string& path, LogSink&, SongTexts& out) override
    {
        const std::string stem = std::filesystem::path(path).stem().string();
        out = {"Artist " + stem, "Single", stem};
        return true;
    }
};

// What a drop of a folder of singles does on the GUI thread: the scan's dialog, the paths into
// the library, the load's dialog and the apply of its songs, the sort, the save, and the main
// window's tree view (as the main window sets it up) reset, laid out and painted. The longest
// stall is the longest the window could not answer.
void BM_ScanSinglesToSavedLibrary(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string folder = singlesFolder(count).string();
    // The process's first dialog and first paint load fonts and styles (about 100 ms once):
    // a small run first, so that the figures are the library's.
    static const bool warmedUp = [] {
        const auto data = benchRoot() / "data-warm-up";
        std::filesystem::create_directories(data);
        TKLog log((benchRoot() / "bench.log").string(), false, 10000, false);
        TLibraryController::Options options{data.string(), &log, nullptr, {}, {}, 20000};
        options.readerFactory = [] { return std::make_unique<SingleFromName>(); };
        TLibraryController controller(options);
        controller.LoadFilesDlg().SetErrorPrompt({});
        controller.LoadLibDlg().SetErrorPrompt({});
        QTreeView view;
        view.setModel(&controller.Model());
        view.show();
        controller.LoadFiles({singlesFolder(10).string()});
        QCoreApplication::processEvents();
        view.setModel(nullptr);
        return true;
    }();
    benchmark::DoNotOptimize(warmedUp);
    double longest = 0;
    double longestCpu = 0;
    double bestLongest = 1e9;
    int stalls = 0;
    int songs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto data = benchRoot() / ("data-singles-" + std::to_string(count));
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        TKLog log((benchRoot() / "bench.log").string(), false, 10000, false);
        TLibraryController::Options options{data.string(), &log, nullptr, {}, {}, 20000};
        options.readerFactory = [] { return std::make_unique<SingleFromName>(); };
        TLibraryController controller(options);
        controller.LoadFilesDlg().SetErrorPrompt({});
        controller.LoadLibDlg().SetErrorPrompt({});
        QTreeView view;
        view.setHeaderHidden(true);
        view.setIndentation(19);
        view.setUniformRowHeights(true);
        view.setModel(&controller.Model());
        view.resize(400, 700);
        view.show();
        QCoreApplication::processEvents();
        StallMeter meter;
        state.ResumeTiming();
        meter.Start();
        controller.LoadFiles({folder});
        // The view lays out and paints the new rows on its next turns.
        for (const auto until = StallMeter::Clock::now() + std::chrono::milliseconds(300);
             StallMeter::Clock::now() < until;)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        meter.Stop();
        state.PauseTiming();
        longest = std::max(longest, meter.LongestMs());
        bestLongest = std::min(bestLongest, meter.LongestMs());
        longestCpu = std::max(longestCpu, meter.LongestCpuMs());
        stalls = std::max(stalls, meter.StallsOver20Ms());
        songs = controller.Tree().CountAtLevel(kSongLevel);
        view.setModel(nullptr);
        state.ResumeTiming();
    }
    state.counters["songs"] = songs;
    // On a shared machine a run can be held by others at any point (the thread asleep in its
    // event loop wakes late): a stall of the program's own shows in every run, so the best run's
    // longest stall is the figure, the worst one's beside it.
    state.counters["longest_stall_ms"] = longest;
    state.counters["longest_stall_best_run_ms"] = bestLongest;
    state.counters["longest_stall_cpu_ms"] = longestCpu;
    state.counters["stalls_over_20ms"] = stalls;
}
BENCHMARK(BM_ScanSinglesToSavedLibrary)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The scan's paths into the library (the scan dialog's end).
void BM_AddScannedPaths(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back("/music/part " + std::to_string(i / 1000) + "/" + std::to_string(i) + " Song.mp3");
    for (auto _ : state) {
        state.PauseTiming();
        auto fdb = std::make_unique<TFDB>();
        state.ResumeTiming();
        for (const std::string& path : paths)
            fdb->Add(path);
        state.PauseTiming();
        fdb.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddScannedPaths)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The save of a library of singles whose files exist: every path's stat, the text, the write.
void BM_SaveSingles(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string folder = singlesFolder(count).string();
    const auto data = benchRoot() / "data-save-singles";
    std::filesystem::create_directories(data);
    TKLog log((benchRoot() / "bench.log").string(), false, 10000, false);
    TLibraryController::Options options{data.string(), &log, nullptr, {}, {}, 20000};
    TLibraryController controller(options);
    std::vector<LoadedSong> songs(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& song = songs[static_cast<std::size_t>(i)];
        song.path = folder + "/part " + std::to_string(i / 1000) + "/" + std::to_string(i) + " Song.mp3";
        song.texts = {"Artist " + std::to_string(i), "Single", std::to_string(i) + " Song"};
        song.opened = true;
        controller.FDB().Add(song.path);
    }
    ApplyLoadedSongs(controller.FDB(), controller.Tree(), songs, nullptr);
    controller.SortTree();
    for (auto _ : state)
        controller.SaveDB();
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(controller.LibraryFilePath()));
}
BENCHMARK(BM_SaveSingles)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The tree view after the one reset of a load: the reset, then the view's layout and first paint.
void BM_ViewResetSingles(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    TFDB fdb;
    LibraryTree tree;
    LibraryTreeModel model(tree);
    auto songs = singleSongs(fdb, count);
    ApplyLoadedSongs(fdb, tree, songs, nullptr);
    QTreeView view;
    view.setHeaderHidden(true);
    view.setIndentation(19);
    view.setUniformRowHeights(true);
    view.setModel(&model);
    view.resize(400, 700);
    view.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        tree.BeginUpdate();
        tree.EndUpdate();
        view.doItemsLayout();
        view.repaint();
    }
    view.setModel(nullptr);
}
BENCHMARK(BM_ViewResetSingles)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// --- The search dialog on a large library -----------------------------------------------------

// The texts typed into the search: one keystroke that finds every song ("a", in every artist's
// name), one that finds none (the whole tree walked), and a word typed a key every 100 ms, each
// key finding every song until the last ones narrow it.
const char* const kSearchTexts[] = {"a", "zzz", "song 12"};

// The window's longest stall while the search dialog, over a library of songs in 2,000 artists
// of 10 albums, takes the text and fills its list, and 2 s more, while the list lays its rows
// out a batch at a time. The list is whole when it holds as many rows as the search finds.
void BM_SearchKeystrokes(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string typed = kSearchTexts[state.range(1)];
    const bool keyByKey = typed.size() > 3;
    const auto data = benchRoot() / "data-search";
    std::filesystem::create_directories(data);
    TKLog log((benchRoot() / "bench.log").string(), false, 10000, false);
    TLibraryController controller(TLibraryController::Options{data.string(), &log, nullptr, {}, {}, 20000});
    std::vector<LoadedSong> songs(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& song = songs[static_cast<std::size_t>(i)];
        const std::string artist = "Artist " + std::to_string(i % 2000);
        song.path = "/music/" + artist + "/Album " + std::to_string(i / 2000 % 10) + "/" + std::to_string(i) +
                    " Song.mp3";
        song.texts = {artist, "Album " + std::to_string(i / 2000 % 10), "Song " + std::to_string(i)};
        song.opened = true;
        controller.FDB().Add(song.path);
    }
    ApplyLoadedSongs(controller.FDB(), controller.Tree(), songs, nullptr);
    controller.SortTree();
    TLibraryServicePoint* before = ServicePoint();
    SetServicePoint(&controller);
    double longest = 0;
    double bestLongest = 1e9;
    double longestCpu = 0;
    double listed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TSearchDlg dlg;
        dlg.Paths = controller.FDB().Files();
        dlg.resize(560, 420);
        dlg.show();
        QCoreApplication::processEvents();
        const auto whole = static_cast<int>(SearchLibraryTree(controller.Tree(), dlg.Paths, typed).size());
        StallMeter meter;
        state.ResumeTiming();
        meter.Start();
        const auto settle = [](std::chrono::milliseconds ms) {
            for (const auto until = StallMeter::Clock::now() + ms; StallMeter::Clock::now() < until;)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        };
        if (keyByKey) {
            for (std::size_t keys = 1; keys < typed.size(); ++keys) {
                dlg.search_txt->setText(QString::fromStdString(typed.substr(0, keys)));
                settle(std::chrono::milliseconds(100));
            }
        }
        dlg.search_txt->setText(QString::fromStdString(typed));
        while (dlg.lst->count() < whole)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        settle(std::chrono::milliseconds(2000));
        meter.Stop();
        state.PauseTiming();
        listed = dlg.lst->count();
        longest = std::max(longest, meter.LongestMs());
        bestLongest = std::min(bestLongest, meter.LongestMs());
        longestCpu = std::max(longestCpu, meter.LongestCpuMs());
        dlg.hide();
        state.ResumeTiming();
    }
    SetServicePoint(before);
    state.SetLabel("\"" + typed + "\"" + (keyByKey ? " key by key" : ""));
    state.counters["listed"] = listed;
    state.counters["longest_stall_ms"] = longest;
    state.counters["longest_stall_best_run_ms"] = bestLongest;
    state.counters["longest_stall_cpu_ms"] = longestCpu;
}
BENCHMARK(BM_SearchKeystrokes)
    ->Args({200000, 0})
    ->Args({200000, 1})
    ->Args({200000, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

#ifdef SV_HAVE_TAGLIB
void BM_TagLibReadSameFiles(benchmark::State& state)
{
    if (scanFolder().empty()) {
        state.SkipWithError("lame is needed to generate the files");
        return;
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scanFolder()))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    for (auto _ : state) {
        std::size_t chars = 0;
        for (const std::string& path : files) {
            TagLib::FileRef ref(path.c_str(), false);
            if (!ref.isNull() && ref.tag() != nullptr)
                chars += ref.tag()->title().size() + ref.tag()->artist().size() + ref.tag()->album().size();
        }
        benchmark::DoNotOptimize(chars);
    }
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(files.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TagLibReadSameFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

} // namespace
} // namespace sv

int main(int argc, char** argv)
{
    sv::bench::printMachineAndLoad();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
