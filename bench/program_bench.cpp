// The real program under a virtual X display of its own, as a user's desktop sees it: how long
// its window leaves a ping unanswered while 100,000 one-song artists are added through a second
// start's hand-over, and how soon a start with a 100,000-line "sv.sel" shows the window and
// answers.
//
// The ping is the desktop's own: a _NET_WM_PING client message (WM_PROTOCOLS) sent to the main
// window every 50 ms. The window answers by sending the message back to the root window, which
// it can only do while its GUI thread runs, so the longest time a ping waits for an answer is
// the longest stall the user could have felt.
//
// Options (before Google Benchmark's own):
//   --keep=DIR     keep the generated songs and library file in DIR and reuse them next time
//   --artists=N    one-song artists to generate (default 100,000)
//   --stalls=PREFIX  preload the stall probe (stall_probe.cpp) into the program: each time its
//                  window's thread stays 40 ms or more away from its event loop during the add,
//                  the benchmark prints how long, how much of it was on a CPU, waiting for one
//                  and in page faults, and the functions it was in (through addr2line). The raw
//                  reports stay in PREFIX.<pid>. A ping also waits for the X server and for this
//                  benchmark's own thread; the probe tells the program's part.
#include "app/library/library_file.h"
#include "app/shared/program_functions.h"
#include "components/core/settings_store.h"
#include "support/mpeg_fixtures.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include "machine_kind.h"

#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPingEvery = std::chrono::milliseconds(50);
constexpr auto kProgramLimit = std::chrono::seconds(900); // a loaded machine adding 100,000 songs

std::string gKeep;
int gArtists = 100000;
std::string gStalls;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// --- The songs ----------------------------------------------------------------------------------

fs::path workRoot()
{
    static const fs::path* root = [] {
        if (!gKeep.empty()) {
            fs::create_directories(gKeep);
            return new fs::path(fs::absolute(gKeep));
        }
        auto* p = new fs::path(fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path());
        *p /= "sv-program-bench-" + std::to_string(::getpid());
        fs::create_directories(*p);
        std::atexit([] { fs::remove_all(workRoot()); });
        return p;
    }();
    return *root;
}

std::string artistName(int i)
{
    return "Artist " + std::to_string(i);
}

std::string songPath(const fs::path& music, int i)
{
    return (music / artistName(i) / ("01 Song " + std::to_string(i) + ".mp3")).string();
}

// gArtists folders, each with one MP3 file: an ID3v2.3 tag (artist, album, title, track) and a
// few frames of a generated tone. Made once per folder; "ready-N" marks a finished set.
fs::path musicFolder()
{
    static const fs::path folder = [] {
        const fs::path music = workRoot() / "music";
        const fs::path ready = workRoot() / ("ready-" + std::to_string(gArtists));
        if (fs::exists(ready)) return music;
        fs::remove_all(music);
        const fs::path tone = workRoot() / "tone.mp3";
        if (!test::makeMp3(tone, {"-b", "32", "-t"}, 0.05, 44100, 1)) return fs::path();
        const std::string audio = test::readFile(tone);
        for (int i = 0; i < gArtists; ++i) {
            std::string frames;
            frames += test::id3v23TextFrame("TPE1", artistName(i));
            frames += test::id3v23TextFrame("TALB", "Single " + std::to_string(i));
            frames += test::id3v23TextFrame("TIT2", "Song " + std::to_string(i));
            frames += test::id3v23TextFrame("TRCK", "1");
            std::string file = test::id3v2Header(static_cast<std::uint32_t>(frames.size()));
            file += frames;
            file += audio;
            const std::string path = songPath(music, i);
            fs::create_directories(fs::path(path).parent_path());
            std::ofstream(path, std::ios::binary) << file;
        }
        std::ofstream(ready) << gArtists << '\n';
        return music;
    }();
    return folder;
}

// The library file the program writes for the songs above (one line per song).
fs::path libraryFile()
{
    static const fs::path file = [] {
        const fs::path path = workRoot() / ("sv-" + std::to_string(gArtists) + ".sel");
        const fs::path music = musicFolder();
        if (music.empty()) return fs::path();
        if (fs::exists(path)) return path;
        std::string content;
        content.reserve(static_cast<std::size_t>(gArtists) * 110);
        for (int i = 0; i < gArtists; ++i)
            content += FormatLibraryLine(songPath(music, i), "Song " + std::to_string(i),
                                         "Single " + std::to_string(i), artistName(i)) +
                       "\r\n";
        test::writeFile(path, content);
        return path;
    }();
    return file;
}

// --- The ping -----------------------------------------------------------------------------------

// Finds the program's main window on a display, then pings it every 50 ms on its own X
// connection and records how long the pings wait for their answers.
class Pinger
{
public:
    Pinger(std::string display, pid_t pid) : display_(std::move(display)), pid_(pid)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Pinger() { stop(); }

    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    struct Figures
    {
        Clock::time_point shown{};    // the main window was first seen mapped
        Clock::time_point answered{}; // the first answer to a ping arrived
        double longestMs = 0;         // the longest any ping waited (unanswered ones: until now)
        int sent = 0;
        int answered100 = 0; // stalls over 100 ms
        bool failed = false;
        // Each answered ping: when it was sent and how long it waited.
        std::vector<std::pair<Clock::time_point, double>> waits;

        // The longest wait, and how many waited over 100 ms, of the pings sent from `from` on.
        std::pair<double, int> since(Clock::time_point from) const
        {
            double longest = 0;
            int over100 = 0;
            for (const auto& [sent, waited] : waits)
                if (sent >= from) {
                    longest = std::max(longest, waited);
                    over100 += waited > 100 ? 1 : 0;
                }
            return {longest, over100};
        }
    };

    Figures figures()
    {
        std::lock_guard lock(mutex_);
        Figures f = figures_;
        // A ping still unanswered counts until now.
        if (!sentAt_.empty()) {
            const auto oldest = sentAt_.upper_bound(lastAnswer_);
            if (oldest != sentAt_.end())
                f.longestMs = std::max(f.longestMs, msBetween(oldest->second, Clock::now()));
        }
        return f;
    }

    // Starts the record of stalls afresh (the window and first answer stay).
    void resetStalls()
    {
        std::lock_guard lock(mutex_);
        figures_.longestMs = 0;
        figures_.answered100 = 0;
        figures_.sent = 0;
        figures_.waits.clear();
        sentAt_.erase(sentAt_.begin(), sentAt_.upper_bound(lastAnswer_));
        for (auto& [serial, at] : sentAt_)
            at = Clock::now();
    }

private:
    static int ignoreErrors(Display*, XErrorEvent*) { return 0; } // a window may go meanwhile

    std::string titleOf(Display* d, Window w)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(d, w, netWmName_, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
            title.assign(reinterpret_cast<char*>(data), count);
        }
        if (data) XFree(data);
        return title;
    }

    long pidOf(Display* d, Window w)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(d, w, netWmPid_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data && count == 1)
            pid = *reinterpret_cast<long*>(data);
        if (data) XFree(data);
        return pid;
    }

    // The program's mapped top-level window whose title starts with the program's name.
    Window findMainWindow(Display* d)
    {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (!XQueryTree(d, DefaultRootWindow(d), &rootReturn, &parent, &children, &count)) return 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            if (pidOf(d, children[i]) != pid_) continue;
            if (titleOf(d, children[i]).rfind("Sonovault", 0) == 0) found = children[i];
        }
        if (children) XFree(children);
        return found;
    }

    void run()
    {
        XSetErrorHandler(ignoreErrors);
        Display* d = XOpenDisplay(display_.c_str());
        if (!d) {
            std::lock_guard lock(mutex_);
            figures_.failed = true;
            return;
        }
        wmProtocols_ = XInternAtom(d, "WM_PROTOCOLS", False);
        netWmPing_ = XInternAtom(d, "_NET_WM_PING", False);
        netWmPid_ = XInternAtom(d, "_NET_WM_PID", False);
        netWmName_ = XInternAtom(d, "_NET_WM_NAME", False);
        const Window root = DefaultRootWindow(d);
        // The answers are sent to the root window for StructureNotify / SubstructureRedirect
        // listeners; StructureNotify is the one any client may select.
        XSelectInput(d, root, StructureNotifyMask);

        Window window = 0;
        while (!stop_ && !window) {
            window = findMainWindow(d);
            if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!window) {
            XCloseDisplay(d);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            figures_.shown = Clock::now();
        }
        long serial = 0;
        auto next = Clock::now();
        while (!stop_) {
            if (Clock::now() >= next) {
                XEvent ping{};
                ping.xclient.type = ClientMessage;
                ping.xclient.window = window;
                ping.xclient.message_type = wmProtocols_;
                ping.xclient.format = 32;
                ping.xclient.data.l[0] = static_cast<long>(netWmPing_);
                ping.xclient.data.l[1] = ++serial; // the timestamp field: the answer carries it back
                ping.xclient.data.l[2] = static_cast<long>(window);
                {
                    std::lock_guard lock(mutex_);
                    sentAt_[serial] = Clock::now();
                    ++figures_.sent;
                }
                XSendEvent(d, window, False, NoEventMask, &ping);
                XFlush(d);
                next += kPingEvery;
            }
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            pollfd watch{ConnectionNumber(d), POLLIN, 0};
            if (XPending(d) == 0)
                ::poll(&watch, 1, static_cast<int>(std::max<long long>(0, std::min<long long>(wait, 10))));
            while (XPending(d) > 0) {
                XEvent event{};
                XNextEvent(d, &event);
                if (event.type != ClientMessage || event.xclient.message_type != wmProtocols_ ||
                    static_cast<Atom>(event.xclient.data.l[0]) != netWmPing_)
                    continue;
                answer(event.xclient.data.l[1]);
            }
        }
        XCloseDisplay(d);
    }

    // Every ping up to this one is answered: each waited from its sending until now.
    void answer(long serial)
    {
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        if (serial <= lastAnswer_) return;
        if (figures_.answered == Clock::time_point{}) figures_.answered = now;
        const auto oldest = sentAt_.upper_bound(lastAnswer_);
        if (oldest != sentAt_.end() && oldest->first <= serial) {
            const double waited = msBetween(oldest->second, now);
            figures_.longestMs = std::max(figures_.longestMs, waited);
            if (waited > 100) ++figures_.answered100;
            figures_.waits.emplace_back(oldest->second, waited);
        }
        lastAnswer_ = serial;
        sentAt_.erase(sentAt_.begin(), sentAt_.upper_bound(serial));
    }

    std::string display_;
    pid_t pid_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    Figures figures_;
    std::map<long, Clock::time_point> sentAt_;
    long lastAnswer_ = 0;
    Atom wmProtocols_ = None, netWmPing_ = None, netWmPid_ = None, netWmName_ = None;
};

// Follows the program's log file: when each of a few texts was first seen in it. The log is
// written at most every 250 ms, apart from its first line, which is written at once; the file
// is looked at every 2 ms and read only when it changed.
class LogWatch
{
public:
    explicit LogWatch(fs::path file) : file_(std::move(file)) {}

    // Looks until every text was seen, the program ended or the limit passed; false then.
    bool waitFor(const std::vector<std::string>& texts, test::RunningProgram& program,
                 std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline && program.running()) {
            look(texts);
            if (seen_.size() == texts.size()) return true;
            std::this_thread::sleep_for(kLookEvery);
        }
        return false;
    }

    Clock::time_point seenAt(const std::string& text) const
    {
        const auto found = seen_.find(text);
        return found != seen_.end() ? found->second : Clock::time_point{};
    }
    const std::string& content() const { return content_; }

private:
    static constexpr auto kLookEvery = std::chrono::milliseconds(2);

    void look(const std::vector<std::string>& texts)
    {
        std::error_code error;
        const auto written = fs::last_write_time(file_, error);
        const auto size = error ? 0 : fs::file_size(file_, error);
        if (error || (written == lastWrite_ && size == lastSize_)) return;
        const auto now = Clock::now();
        lastWrite_ = written;
        lastSize_ = size;
        content_ = test::readFile(file_);
        for (const std::string& text : texts)
            if (seen_.count(text) == 0 && content_.find(text) != std::string::npos) seen_[text] = now;
    }

    fs::path file_;
    fs::file_time_type lastWrite_{};
    std::uintmax_t lastSize_ = 0;
    std::string content_;
    std::map<std::string, Clock::time_point> seen_;
};

// The milliseconds a "DB loaded (<ms>ms): ..." line carries; -1 without one.
double restoreMs(const std::string& log)
{
    const std::string mark = "DB loaded (";
    const auto at = log.find(mark);
    if (at == std::string::npos) return -1;
    return std::atof(log.c_str() + at + mark.size());
}

// A private home whose log is written (the benchmarks follow the program through it) and that
// never looks for updates.
struct BenchHome : test::ProgramHome
{
    BenchHome()
    {
        SettingsStore settings(*this / "config");
        settings.WriteString(kSettingsKey, "LogMode", "1");
        settings.WriteString(kSettingsKey, "AutoUpdate", "0");
    }
};

std::vector<std::string> displayEnvironment(const test::VirtualDisplay& display)
{
    std::vector<std::string> environment{"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb"};
#ifdef SV_STALL_PROBE_LIBRARY
    if (!gStalls.empty()) {
        environment.push_back(std::string("LD_PRELOAD=") + SV_STALL_PROBE_LIBRARY);
        environment.push_back("SV_STALL_PROBE=" + gStalls);
    }
#endif
    return environment;
}

// --- The stall probe's reports -----------------------------------------------------------------

// Function names for "<module>+0x<offset>" frames, through addr2line, one call per module. The
// program runs under a link in its home, which is gone by now: its frames go to the built one.
std::map<std::string, std::string> functionNames(const std::vector<std::string>& frames)
{
    std::map<std::string, std::vector<std::string>> byModule;
    for (const std::string& frame : frames) {
        const auto plus = frame.rfind("+0x");
        if (plus != std::string::npos) byModule[frame.substr(0, plus)].push_back(frame.substr(plus + 1));
    }
    std::map<std::string, std::string> names;
    for (const auto& [module, offsets] : byModule) {
        const bool program =
            module.size() >= 14 && module.compare(module.size() - 14, 14, "/bin/sonovault") == 0;
        const std::string file = program ? test::programPath() : module;
        std::string command = "addr2line -f -C -e '" + file + "'";
        for (const std::string& offset : offsets)
            command += " " + offset;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) continue;
        char line[4096];
        for (const std::string& offset : offsets) {
            if (!std::fgets(line, sizeof line, pipe)) break;
            std::string name(line);
            if (!name.empty() && name.back() == '\n') name.pop_back();
            if (name == "??") name = fs::path(module).filename().string() + "+" + offset;
            names[module + "+" + offset] = name.substr(0, name.find('('));
            if (!std::fgets(line, sizeof line, pipe)) break; // the file:line line
        }
        ::pclose(pipe);
    }
    return names;
}

// Prints the stalls the probe reported for the program `pid` that began between from and to.
void printStalls(pid_t pid, Clock::time_point from, Clock::time_point to)
{
    const auto msOf = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    std::ifstream report(gStalls + "." + std::to_string(pid));
    struct Stall
    {
        long long at = 0, ms = 0, cpu = 0, wait = 0, faults = 0;
        std::vector<std::vector<std::string>> samples;
    };
    std::vector<Stall> stalls;
    std::vector<std::string> frames;
    std::string line;
    while (std::getline(report, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "stall") {
            Stall stall;
            std::string label;
            words >> stall.at >> stall.ms >> label >> stall.cpu >> label >> stall.wait >> label >>
                stall.faults;
            if (stall.at >= msOf(from) && stall.at <= msOf(to))
                stalls.push_back(stall);
            else
                stalls.emplace_back().at = -1;
        } else if (word == "sample" && !stalls.empty() && stalls.back().at >= 0) {
            std::string frame;
            words >> frame; // milliseconds into the stall
            std::vector<std::string> sample;
            while (words >> frame) {
                sample.push_back(frame);
                frames.push_back(frame);
            }
            stalls.back().samples.push_back(std::move(sample));
        }
    }
    const std::map<std::string, std::string> names = functionNames(frames);
    for (const Stall& stall : stalls) {
        if (stall.at < 0) continue;
        std::printf(
            "  window thread away from its event loop %lld ms at +%.1f s: on a CPU %lld ms, waiting for "
            "one %lld ms, %lld page faults\n",
            stall.ms, static_cast<double>(stall.at - msOf(from)) / 1000, stall.cpu, stall.wait, stall.faults);
        // Each distinct innermost stretch of the program's own and Qt's frames, once.
        std::set<std::string> shown;
        for (const auto& sample : stall.samples) {
            std::string text;
            int kept = 0;
            for (const std::string& frame : sample) {
                const auto name = names.find(frame);
                if (name == names.end() || name->second.empty()) continue;
                text += (kept ? " < " : "    ") + name->second;
                if (++kept == 4) break;
            }
            if (shown.insert(text).second) std::printf("%s\n", text.c_str());
        }
    }
}

// --- The benchmarks -----------------------------------------------------------------------------

// A running copy with an empty library; a second start hands the folder of one-song artists
// over; the add ends when the library file is saved with every song.
void BM_HandOverSingleArtists(benchmark::State& state)
{
    const fs::path music = musicFolder();
    if (music.empty() || !test::haveTool("Xvfb")) {
        state.SkipWithError("needs lame and Xvfb");
        return;
    }
    for (auto _ : state) {
        test::VirtualDisplay display;
        BenchHome home;
        test::RunningProgram first(home, {}, displayEnvironment(display));
        Pinger pinger(display.name(), first.pid());
        if (!display.started() || !test::waitForLog(home, first, "DB file not found")) {
            state.SkipWithError("the program did not start");
            return;
        }
        while (pinger.figures().answered == Clock::time_point{} && first.running())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pinger.resetStalls();
        const double loadBefore = bench::loadAverage();
        const auto start = Clock::now();
        test::RunningProgram second(home, {music.string()}, displayEnvironment(display));
        const test::ProgramExit handed = second.wait(std::chrono::seconds(60));
        LogWatch log(home.dataFolder() / "Sonovault.log");
        const std::string loadedLine = "files loaded to library";
        const bool saved =
            handed.clean() && log.waitFor({loadedLine, "DB saved : " + std::to_string(gArtists) + " entries"},
                                          first, kProgramLimit);
        const auto end = Clock::now();
        // What the window does after the save (the view showing the new artists) counts too.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Pinger::Figures figures = pinger.figures();
        pinger.stop();
        first.sendSignal(SIGTERM);
        first.wait();
        if (!saved) {
            state.SkipWithError(("the songs were not added: " + handed.describe()).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.counters["artists"] = gArtists;
        state.counters["longest_stall_ms"] = figures.longestMs;
        state.counters["stalls_over_100ms"] = figures.answered100;
        state.counters["pings"] = figures.sent;
        state.counters["load"] = loadBefore;
        // The end of the load: the tree takes the songs, sorts them and the library is saved. The
        // log is written at most every 250 ms, so the line that the reading has ended may be seen
        // that much late: the pings counted here are those sent from 250 ms before it was seen.
        const auto [endLongest, endOver100] =
            figures.since(log.seenAt(loadedLine) - std::chrono::milliseconds(250));
        state.counters["end_longest_stall_ms"] = endLongest;
        std::printf("add %d one-song artists: %.1f s, longest unanswered ping %.0f ms, %d of %d pings over "
                    "100 ms; from the end of the reading on: longest %.0f ms, %d over 100 ms; load %.2f\n",
                    gArtists, msBetween(start, end) / 1000, figures.longestMs, figures.answered100,
                    figures.sent, endLongest, endOver100, loadBefore);
        if (!gStalls.empty()) printStalls(first.pid(), start, end + std::chrono::seconds(1));
        std::fflush(stdout);
    }
}
BENCHMARK(BM_HandOverSingleArtists)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A start with the library file of those songs: until the main window is shown, until it
// answers a ping, and until the whole library is in the tree; the longest stall on the way.
//
// The restore's log line says when the library is in the tree ("DB loaded"), but the log is
// written at most every 250 ms, so the time that line is seen is late by up to that much. The
// line carries the restore's own milliseconds, counted from the moment the library file's
// reading began, which the program notes just before its first log line ("Starting"), and that
// first line is written at once: the library is in the tree at most that many milliseconds
// after the "Starting" line was seen (later only by the time that first write took). The
// figure is the earlier of the two.
void BM_StartWithSingleArtists(benchmark::State& state)
{
    const fs::path library = libraryFile();
    if (library.empty() || !test::haveTool("Xvfb")) {
        state.SkipWithError("needs lame and Xvfb");
        return;
    }
    for (auto _ : state) {
        test::VirtualDisplay display;
        BenchHome home;
        fs::create_directories(home.dataFolder());
        fs::copy_file(library, home.dataFolder() / "sv.sel");
        const double loadBefore = bench::loadAverage();
        const auto start = Clock::now();
        test::RunningProgram program(home, {}, displayEnvironment(display));
        Pinger pinger(display.name(), program.pid());
        LogWatch log(home.dataFolder() / "Sonovault.log");
        const bool restored =
            display.started() && log.waitFor({"\tStarting", "DB loaded"}, program, kProgramLimit);
        const double startingMs = msBetween(start, log.seenAt("\tStarting"));
        const double ownMs = restoreMs(log.content());
        const double seenMs = msBetween(start, log.seenAt("DB loaded"));
        const double inTreeMs = std::min(startingMs + ownMs, seenMs);
        // The first answers after the restore, and what the rest of the start-up does.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Pinger::Figures figures = pinger.figures();
        pinger.stop();
        program.sendSignal(SIGTERM);
        program.wait();
        if (!restored || figures.answered == Clock::time_point{}) {
            state.SkipWithError("the program did not show its window and restore the library");
            return;
        }
        const double shownMs = msBetween(start, figures.shown);
        const double answeredMs = msBetween(start, figures.answered);
        state.SetIterationTime(answeredMs / 1000);
        state.counters["artists"] = gArtists;
        state.counters["shown_ms"] = shownMs;
        state.counters["answered_ms"] = answeredMs;
        state.counters["in_tree_ms"] = inTreeMs;
        state.counters["longest_stall_ms"] = figures.longestMs;
        state.counters["load"] = loadBefore;
        std::printf(
            "start with %d lines: window shown %.0f ms, first ping answered %.0f ms, whole library in "
            "the tree by %.0f ms (first log line %.0f + restore %.0f ms; its line seen at %.0f ms), "
            "longest unanswered ping %.0f ms, %d of %d pings over 100 ms, load %.2f\n",
            gArtists, shownMs, answeredMs, inTreeMs, startingMs, ownMs, seenMs, figures.longestMs,
            figures.answered100, figures.sent, loadBefore);
        std::fflush(stdout);
    }
}
BENCHMARK(BM_StartWithSingleArtists)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- Large-library dialogs --------------------------------------------------------------------

// Where the parts of the windows are, in window coordinates (the forms have fixed layouts), as
// the tests that drive the real program find them.
constexpr test::Spot kFilesButton{115, 548}; // main window
constexpr test::Spot kPlayTool{425, 140};    // tools list of the main window (a grid)
constexpr test::Spot kSearchTool{425, 276};
constexpr test::Spot kSecondFileRow{100, 61}; // files dialog
constexpr test::Spot kRemoveButton{576, 106};
constexpr test::Spot kCloseButton{576, 46};
constexpr test::Spot kResetButton{576, 76};
// A dialog's work on 200,000 songs, the load of a whole library after "Set as selection" and a
// hung old build all end well inside this.
constexpr auto kStepLimit = std::chrono::seconds(600);
constexpr auto kRemoveLimit = std::chrono::seconds(120);
// What the window does once a step is seen done (freeing, painting) counts to the step too.
constexpr auto kSettle = std::chrono::seconds(1);

// How many times text stands in the program's log.
int countInLog(const fs::path& log, const std::string& text)
{
    const std::string content = test::readFile(log);
    int count = 0;
    for (auto at = content.find(text); at != std::string::npos; at = content.find(text, at + text.size()))
        ++count;
    return count;
}

// Waits until the log holds text `times` times; false when the program ended or the limit passed.
bool waitForLogCount(const fs::path& log, const std::string& text, int times, test::RunningProgram& program,
                     std::chrono::seconds limit = kStepLimit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && program.running()) {
        if (countInLog(log, text) >= times) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string savedLine(int songs)
{
    return "DB saved : " + std::to_string(songs) + " entries";
}

// One step a user takes in a dialog: how long until it was seen done, and the longest time a
// ping waited from the step's start until kSettle after (a ping still unanswered counts until
// then).
struct StepFigures
{
    const char* name;
    double doneMs = -1; // -1: not seen done within the limit
    double longestMs = 0;
    int over100 = 0;
    int pings = 0;
};

// Runs act (the user's input), then waits for done; the pinger's record is started afresh first.
StepFigures measureStep(const char* name, Pinger& pinger, const std::function<bool()>& act,
                        const std::function<bool()>& done)
{
    StepFigures step{name};
    pinger.resetStalls();
    const auto start = Clock::now();
    const bool ok = act() && done();
    if (ok) step.doneMs = msBetween(start, Clock::now());
    std::this_thread::sleep_for(kSettle);
    const Pinger::Figures figures = pinger.figures();
    step.longestMs = figures.longestMs;
    step.over100 = figures.answered100;
    step.pings = figures.sent;
    return step;
}

void reportSteps(benchmark::State& state, const char* what, const std::vector<StepFigures>& steps, double load)
{
    std::printf("%s, %d songs, load %.2f:\n", what, gArtists, load);
    double longest = 0;
    for (const StepFigures& step : steps) {
        if (step.doneMs < 0)
            std::printf("  %-28s not seen done; longest unanswered ping %.0f ms\n", step.name, step.longestMs);
        else
            std::printf("  %-28s done in %.0f ms, longest unanswered ping %.0f ms, %d of %d pings over 100 ms\n",
                        step.name, step.doneMs, step.longestMs, step.over100, step.pings);
        state.counters[std::string(step.name) + "_longest_ms"] = step.longestMs;
        longest = std::max(longest, step.longestMs);
    }
    state.counters["longest_stall_ms"] = longest;
    state.counters["songs"] = gArtists;
    state.counters["load"] = load;
    std::fflush(stdout);
}

// A started program with the library file of gArtists songs, its whole library in the tree and
// its window answering pings.
struct LargeLibraryRun
{
    test::VirtualDisplay display;
    BenchHome home;
    std::unique_ptr<test::RunningProgram> program;
    std::unique_ptr<Pinger> pinger;
    std::unique_ptr<test::Desktop> desktop;

    bool start(const fs::path& library)
    {
        if (!display.started()) return false;
        fs::create_directories(home.dataFolder());
        fs::copy_file(library, home.dataFolder() / "sv.sel");
        program = std::make_unique<test::RunningProgram>(home, std::vector<std::string>{},
                                                         displayEnvironment(display));
        pinger = std::make_unique<Pinger>(display.name(), program->pid());
        desktop = std::make_unique<test::Desktop>(display);
        if (!test::waitForLog(home, *program, "DB loaded", kProgramLimit)) return false;
        while (pinger->figures().answered == Clock::time_point{} && program->running())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The start's own work (the tree's first paint of the whole library) ends first.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return program->running();
    }
    fs::path log() const { return home.dataFolder() / "Sonovault.log"; }
    bool shown(const std::string& title) { return display.waitForWindow(title, kStepLimit, *program); }
    // Whether the file is there within a step's time, the program running.
    bool appears(const fs::path& file)
    {
        const auto deadline = Clock::now() + kStepLimit;
        while (!fs::exists(file) && Clock::now() < deadline && program->running())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(file);
    }
    void end()
    {
        pinger->stop();
        program->sendSignal(SIGKILL);
        program->wait();
    }
};

using LargeLibrarySteps = std::function<void(LargeLibraryRun& run, std::vector<StepFigures>& steps)>;

// One run of the program on the large library: measure adds its steps, reported under title
// with the machine's load and, with --stalls, the window thread's stays away from its loop.
void MeasureOnLargeLibrary(benchmark::State& state, const char* title, const LargeLibrarySteps& measure)
{
    const fs::path library = libraryFile();
    if (library.empty() || !test::haveTool("Xvfb") || !test::haveTool("xdotool")) {
        state.SkipWithError("needs lame, Xvfb and xdotool");
        return;
    }
    for (auto _ : state) {
        LargeLibraryRun run;
        if (!run.start(library)) {
            state.SkipWithError("the program did not restore the library");
            return;
        }
        const double load = bench::loadAverage();
        std::vector<StepFigures> steps;
        measure(run, steps);
        run.end();
        reportSteps(state, title, steps, load);
        if (!gStalls.empty()) printStalls(run.program->pid(), Clock::now() - std::chrono::hours(1), Clock::now());
        state.SetIterationTime(1);
    }
}

// The library's "Files" dialog on a large library: its opening, a Remove of one row, of ten
// rows and of every row but one, and its Close (which saves the library again). Each Remove is
// saved while the dialog stays open.
void BM_FilesDialogOnLargeLibrary(benchmark::State& state)
{
    MeasureOnLargeLibrary(state, "Files dialog", [&](LargeLibraryRun& run, std::vector<StepFigures>& steps) {
        test::Desktop& desktop = *run.desktop;
        const fs::path log = run.log();
        steps.push_back(measureStep(
            "open", *run.pinger, [&] { return desktop.click("^Sonovault v", kFilesButton); },
            [&] { return run.shown("Files Selection"); }));
        int songs = gArtists;
        const auto removeStep = [&](const char* name, const std::vector<std::string>& keys, int removed) {
            // An old build took minutes for a Remove of many rows: the run goes on without it.
            steps.push_back(measureStep(
                name, *run.pinger,
                [&] {
                    return desktop.click("^Files Selection$", kSecondFileRow) &&
                           (keys.empty() || desktop.key(keys)) &&
                           desktop.click("^Files Selection$", kRemoveButton);
                },
                [&] {
                    songs -= removed;
                    return waitForLogCount(log, savedLine(songs), 1, *run.program, kRemoveLimit);
                }));
            return steps.back().doneMs >= 0;
        };
        std::vector<std::string> tenRows(9, "shift+Down");
        const bool removed = removeStep("remove one row", {}, 1) && removeStep("remove ten rows", tenRows, 10) &&
                             removeStep("remove all rows but one", {"shift+End"}, gArtists - 12);
        if (removed)
            steps.push_back(measureStep(
                "close", *run.pinger, [&] { return desktop.click("^Files Selection$", kCloseButton); },
                [&] { return waitForLogCount(log, savedLine(songs), 2, *run.program); }));
        if (!removed) std::printf("the program's log, newest first:\n%s\n", test::readFile(log).substr(0, 2000).c_str());
    });
}
BENCHMARK(BM_FilesDialogOnLargeLibrary)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The Files dialog's Reset on a large library: the list and the library emptied at once, until
// the empty library is saved; then Close.
void BM_FilesDialogResetOnLargeLibrary(benchmark::State& state)
{
    MeasureOnLargeLibrary(state, "Files dialog, Reset", [&](LargeLibraryRun& run, std::vector<StepFigures>& steps) {
        test::Desktop& desktop = *run.desktop;
        const fs::path log = run.log();
        steps.push_back(measureStep(
            "open", *run.pinger, [&] { return desktop.click("^Sonovault v", kFilesButton); },
            [&] { return run.shown("Files Selection"); }));
        if (steps.back().doneMs >= 0)
            steps.push_back(measureStep(
                "reset", *run.pinger, [&] { return desktop.click("^Files Selection$", kResetButton); },
                [&] { return waitForLogCount(log, savedLine(0), 1, *run.program); }));
        if (steps.back().doneMs >= 0)
            steps.push_back(measureStep(
                "close", *run.pinger, [&] { return desktop.click("^Files Selection$", kCloseButton); },
                [&] { return waitForLogCount(log, savedLine(0), 2, *run.program); }));
    });
}
BENCHMARK(BM_FilesDialogResetOnLargeLibrary)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Search on a large library: a text every song holds ("song"), the list left to fill, then Play
// (every hit goes to the playlist); again, then "Set as selection", until the load of the library
// the hits make shows its dialog (the load itself is the hand-over's, measured above).
void BM_SearchPlayAndSetOnLargeLibrary(benchmark::State& state)
{
    // The list of 200,000 hits fills a slice at a time; this is well past its end.
    constexpr auto kFill = std::chrono::seconds(15);
    MeasureOnLargeLibrary(state, "Search, \"song\"", [&](LargeLibraryRun& run, std::vector<StepFigures>& steps) {
        test::Desktop& desktop = *run.desktop;
        const fs::path log = run.log();
        const fs::path playlist = run.home.dataFolder() / "temp.m3u";
        // The first opening is measured: the tool takes its copy of the library's paths then.
        const auto openAndSearch = [&] {
            const auto open = [&] { return desktop.doubleClick("^Sonovault v", kSearchTool); };
            const auto shown = [&] { return run.shown("Search"); };
            if (steps.empty()) {
                steps.push_back(measureStep("open", *run.pinger, open, shown));
                if (steps.back().doneMs < 0) return false;
            } else if (!open() || !shown()) {
                return false;
            }
            if (!desktop.onWindow("^Search$", {"windowfocus", "--sync", "%1"}) || !desktop.type("song"))
                return false;
            std::this_thread::sleep_for(kFill);
            return true;
        };
        if (openAndSearch()) {
            // Return presses the default button, Play.
            steps.push_back(measureStep(
                "play", *run.pinger, [&] { return desktop.key({"Return"}); },
                [&] { return run.appears(playlist); }));
        }
        if (steps.size() == 2 && steps.back().doneMs >= 0 && openAndSearch()) {
            // From the text: the list, then "Set as selection".
            steps.push_back(measureStep(
                "set as selection", *run.pinger, [&] { return desktop.key({"Tab", "Tab", "space"}); },
                [&] { return run.shown("Loading Library..."); }));
        }
    });
}
BENCHMARK(BM_SearchPlayAndSetOnLargeLibrary)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The tools list's Play on a large library: the question of the order, then Validate (the
// whole library, from its first artist on, in the tree's order), until the playlist is written;
// the step's last second holds the start of its opener.
void BM_TreePlayOnLargeLibrary(benchmark::State& state)
{
    MeasureOnLargeLibrary(state, "Tools list, Play", [&](LargeLibraryRun& run, std::vector<StepFigures>& steps) {
        test::Desktop& desktop = *run.desktop;
        const fs::path playlist = run.home.dataFolder() / "temp.m3u";
        steps.push_back(measureStep(
            "open the order's question", *run.pinger,
            [&] { return desktop.doubleClick("^Sonovault v", kPlayTool); },
            [&] { return run.shown("Playlist Order"); }));
        if (steps.back().doneMs >= 0) {
            // Return presses the default button, Validate.
            steps.push_back(measureStep(
                "play", *run.pinger,
                [&] {
                    return desktop.onWindow("^Playlist Order$", {"windowfocus", "--sync", "%1"}) &&
                           desktop.key({"Return"});
                },
                [&] { return run.appears(playlist); }));
        }
    });
}
BENCHMARK(BM_TreePlayOnLargeLibrary)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Whether a window whose title matches pattern is shown (mapped) on the display.
bool windowShown(const test::VirtualDisplay& display, const std::string& pattern)
{
    return test::runTool(
               {"env", "DISPLAY=" + display.name(), "xdotool", "search", "--onlyvisible", "--name", pattern})
               .exitCode == 0;
}

// Waits until no window whose title matches pattern is shown; false when the limit passed.
bool waitForWindowGone(LargeLibraryRun& run, const std::string& pattern)
{
    const auto deadline = Clock::now() + kStepLimit;
    while (Clock::now() < deadline && run.program->running()) {
        if (!windowShown(run.display, pattern)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The window whose title is exactly title, as the display's tree lists it (a name search does not
// find a window whose title Qt left to the program's name); empty when there is none.
std::string windowIdNamed(const test::VirtualDisplay& display, const std::string& title)
{
    const std::string tree = test::runTool({"xwininfo", "-display", display.name(), "-root", "-tree"}).out;
    const std::string quoted = " \"" + title + "\": (\""; // a window of a class: no hidden helper
    const auto at = tree.find(quoted);
    if (at == std::string::npos) return {};
    const auto start = tree.rfind("0x", at);
    return start == std::string::npos ? std::string() : tree.substr(start, at - start);
}

constexpr test::Spot kTreeSpot{115, 300}; // inside the main window's tree

// The tree's Remove on a large library: the first artist (the Delete key), then the first
// album of the next one (expanded, Down, Delete), each until its save is logged.
void BM_TreeRemoveOnLargeLibrary(benchmark::State& state)
{
    MeasureOnLargeLibrary(state, "Tree, Remove", [&](LargeLibraryRun& run, std::vector<StepFigures>& steps) {
        test::Desktop& desktop = *run.desktop;
        const fs::path log = run.log();
        const auto selectFirst = [&] {
            return desktop.click("^Sonovault v", kTreeSpot) && desktop.key({"Home"});
        };
        steps.push_back(measureStep(
            "remove an artist", *run.pinger, [&] { return selectFirst() && desktop.key({"Delete"}); },
            [&] { return waitForLogCount(log, savedLine(gArtists - 1), 1, *run.program, kRemoveLimit); }));
        if (steps.back().doneMs >= 0)
            steps.push_back(measureStep(
                "remove an album", *run.pinger,
                [&] {
                    return selectFirst() && desktop.key({"Right", "Down"}) && desktop.key({"Delete"});
                },
                [&] {
                    return waitForLogCount(log, savedLine(gArtists - 2), 1, *run.program, kRemoveLimit);
                }));
    });
}
BENCHMARK(BM_TreeRemoveOnLargeLibrary)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The Playlist Maker on a large library, its folder chosen in the folder dialog: "1 playlist with
// all files" until it is written; then "1 playlist per artist" (one file and its sync for each of
// the library's one-song artists) for a few seconds, until its Cancel has closed the progress
// window. Each playlist on disk must be whole: the run counts them and checks each.
void BM_PlaylistMakerOnLargeLibrary(benchmark::State& state)
{
    constexpr auto kWriting = std::chrono::seconds(5);
    MeasureOnLargeLibrary(
        state, "Playlist Maker", [&](LargeLibraryRun& run, std::vector<StepFigures>& steps) {
            test::Desktop& desktop = *run.desktop;
            const fs::path out = run.home / "playlists";
            fs::create_directories(out);
            SettingsStore(run.home / "config").WriteString(kSettingsKey, "WorkingDir", out.string());
            // A window shown now: one of that title may also be there hidden, from an earlier step.
            const auto focus = [&](const char* title) {
                return test::runTool({"env", "DISPLAY=" + run.display.name(), "xdotool", "search",
                                      "--onlyvisible", "--name", title, "windowfocus", "--sync", "%1"})
                           .exitCode == 0;
            };
            // Shown now (a window of that title made earlier may be there hidden).
            const auto visible = [&](const char* pattern) {
                for (int i = 0; i < 3000 && run.program->running(); ++i) {
                    if (windowShown(run.display, pattern)) return true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                return false;
            };
            // The tools list from a known item (Search) by its keys: Playlist Maker is two rows below.
            // Without a window manager a click does not move the keyboard's focus: each window is
            // given it before its keys.
            const auto open = [&] {
                return focus("^Sonovault v") && desktop.click("^Sonovault v", kSearchTool) &&
                       desktop.key({"Down", "Down", "Return"}) && visible("^Playlist Generator$") &&
                       focus("^Playlist Generator$");
            };
            const auto question = [&] { return visible("^Playlist Order$") && focus("^Playlist Order$"); };
            // The folder's dialog (no caption of its own: the program's name) opens on WorkingDir,
            // selected: Return chooses it. Focus starts on the first box.
            const auto choosePicked = [&] {
                std::string picker;
                for (int i = 0; i < 500 && picker.empty() && run.program->running(); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    picker = windowIdNamed(run.display, "Sonovault");
                }
                return !picker.empty() &&
                       test::runTool({"env", "DISPLAY=" + run.display.name(), "xdotool", "windowfocus",
                                      "--sync", picker})
                               .exitCode == 0 &&
                       desktop.key({"Return"});
            };
            const bool ready = open() && desktop.key({"Tab", "Tab", "Tab", "Tab", "space"}) &&
                               choosePicked() && focus("^Playlist Generator$") &&
                               desktop.key({"Tab", "space"}) && question();
            if (!ready) {
                std::printf("the Playlist Maker could not be driven to its question\n");
                return;
            }
            steps.push_back(measureStep(
                "all songs", *run.pinger, [&] { return desktop.key({"Return"}); },
                [&] { return run.appears(out / "Playlist.m3u") && visible("^Information$"); }));
            if (steps.back().doneMs < 0) return;
            // "Done !" is answered with its default button. A key sent while the box is mapped but
            // not yet the program's active window goes to the generator under it, which the box
            // blocks: the key is sent again until the box has gone.
            bool answered = false;
            for (int i = 0; i < 50 && !answered && run.program->running(); ++i) {
                const std::string box = windowIdNamed(run.display, "Information");
                if (!box.empty())
                    test::runTool({"env", "DISPLAY=" + run.display.name(), "xdotool", "windowfocus", "--sync",
                                   box, "key", "Return"});
                for (int j = 0; j < 25 && !answered; ++j) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    answered = !windowShown(run.display, "^Information$");
                }
            }
            if (!answered) {
                std::printf("the Playlist Maker's \"Done !\" could not be answered\n");
                return;
            }
            // The generator stays open after its run, its keyboard focus on Create: a click on
            // the first box turns it off and gives it the focus; then the second box on, and
            // Create four boxes further.
            constexpr test::Spot kAllSongsBox{60, 49};
            const bool asked =
                (windowShown(run.display, "^Playlist Generator$") || open()) &&
                focus("^Playlist Generator$") && desktop.click("^Playlist Generator$", kAllSongsBox) &&
                desktop.key({"Tab", "space", "Tab", "Tab", "Tab", "Tab", "space"}) && question();
            if (!asked) {
                std::printf("the Playlist Maker could not be driven to its second question\n");
                return;
            }
            steps.push_back(measureStep(
                "per artist, then Cancel", *run.pinger,
                [&] {
                    if (!desktop.key({"Return"}) || !visible("^Creating Playlists...$")) return false;
                    std::this_thread::sleep_for(kWriting);
                    return focus("^Creating Playlists...$") && desktop.key({"space"});
                },
                [&] { return waitForWindowGone(run, "^Creating Playlists...$"); }));
            int whole = 0;
            int broken = 0;
            for (const auto& entry : fs::directory_iterator(out)) {
                const std::string name = entry.path().filename().string();
                if (name == "Playlist.m3u") continue;
                const std::string content = test::readFile(entry.path());
                const bool ok =
                    name.rfind("Artist ", 0) == 0 && content.size() > 2 &&
                    content.find("\r\n") == content.size() - 2 &&
                    content.find("/" + name.substr(0, name.size() - 4) + "/") != std::string::npos;
                (ok ? whole : broken)++;
            }
            std::printf("per artist, cancelled: %d playlists written, %d not whole\n", whole, broken);
        });
}
BENCHMARK(BM_PlaylistMakerOnLargeLibrary)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The Jukebox on a large library (one album per artist): its opening until it is shown, with
// every album listed and each one's cover looked for; then its close.
void BM_JukeboxOnLargeLibrary(benchmark::State& state)
{
    MeasureOnLargeLibrary(state, "Jukebox", [&](LargeLibraryRun& run, std::vector<StepFigures>& steps) {
        test::Desktop& desktop = *run.desktop;
        // The tools list from a known item (Search): Jukebox is one row up, one column right.
        steps.push_back(measureStep(
            "open", *run.pinger,
            [&] {
                return desktop.click("^Sonovault v", kSearchTool) && desktop.key({"Up", "Right", "Return"});
            },
            [&] { return run.shown("Jukebox"); }));
        if (steps.back().doneMs >= 0)
            steps.push_back(measureStep(
                "close", *run.pinger,
                [&] {
                    return desktop.onWindow("^Jukebox$", {"windowfocus", "--sync", "%1"}) &&
                           desktop.key({"Escape"});
                },
                [&] { return waitForWindowGone(run, "^Jukebox$"); }));
    });
}
BENCHMARK(BM_JukeboxOnLargeLibrary)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace sv

int main(int argc, char** argv)
{
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--keep=", 0) == 0)
            sv::gKeep = arg.substr(7);
        else if (arg.rfind("--artists=", 0) == 0)
            sv::gArtists = std::max(1, std::atoi(arg.c_str() + 10));
        else if (arg.rfind("--stalls=", 0) == 0)
            sv::gStalls = std::filesystem::absolute(arg.substr(9)).string();
        else
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&count, rest.data());
    sv::bench::printMachineKind();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
