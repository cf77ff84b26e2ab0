// Real starts of the built program: a private home so that a start never meets another copy
// (the user's, or another test's), a virtual X display when a window must really appear, and
// an exit that counts as clean only without a crash and without a sanitizer's report, so that
// a fault on the way out fails the test in a sanitized build instead of passing unseen.
#pragma once

#include "support/temp_dir.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sv::test {

// The program built beside the tests (<build>/src/app/sonovault); empty when not found.
std::string programPath();

// HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR (mode 0700) in a temporary folder.
class ProgramHome
{
public:
    ProgramHome();
    // Also removes the shared-memory objects of its runtime folder (removeRuntimeObjects).
    ~ProgramHome();
    ProgramHome(const ProgramHome&) = delete;
    ProgramHome& operator=(const ProgramHome&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }
    // Where the program keeps its library file and log.
    std::filesystem::path dataFolder() const;
    std::filesystem::path libraryFile() const; // sv.sel
    std::filesystem::path logFile() const;     // Sonovault.log
    // The environment of a start: the private folders, PATH, and the sanitizer options.
    std::vector<std::string> environment() const;

private:
    TempDir dir_;
};

// Removes the shared-memory objects (/dev/shm) that starts of the program made for the runtime
// folder runtime (its XDG_RUNTIME_DIR): the program leaves them for the next start in the same
// folder, which a test's temporary folder never sees; left, they pile up run after run, and
// every write of a file in /dev/shm lists them.
void removeRuntimeObjects(const std::filesystem::path& runtime);

// The settings of a start that stays to itself: its log written as it goes (a test follows the
// start through it) and no update check (its host a closed port on this machine). more: further
// (name, value) pairs of the program's key.
void WriteQuietSettings(const ProgramHome& home,
                        const std::vector<std::pair<std::string, std::string>>& more = {});

// Songs for a start to find: files "10 Song.mp3", "11 Song.mp3", ... (count of them) in the
// home's folder music/<folder>, of no real content (a start only asks whether a file exists).
// Answers their lines of a library file: the folder's name their album, "Artist" their artist.
std::string WriteSongs(const ProgramHome& home, const std::string& folder, int count);

// Writes the library file a start restores (lines as WriteSongs answers them).
void WriteLibrary(const ProgramHome& home, std::string_view lines);

// The distinct non-empty lines of a text, without their ends ("\r\n" or "\n"): a library file
// or a log compared whatever the order its lines were written in.
std::set<std::string> lineSet(const std::string& text);

// The paths of a library file's lines.
std::set<std::string> libraryPaths(const std::string& content);

// ASAN_OPTIONS / UBSAN_OPTIONS that make any report end the program with a non-zero status
// (and say so on standard error) instead of letting it go on.
std::vector<std::string> sanitizerEnvironment();

// True when text holds a report of AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer.
bool hasSanitizerReport(const std::string& text);

struct ProgramExit
{
    int exitCode = -1; // -1 when it did not exit by itself
    int signal = 0;    // the signal that ended it, 0 when it exited
    bool timedOut = false;
    std::string err; // standard error
    // Exit status 0, no signal, no sanitizer report.
    bool clean() const { return exitCode == 0 && signal == 0 && !timedOut && !hasSanitizerReport(err); }
    std::string describe() const;
};

// A started program. Its standard error goes to a file of its home, read when it ends. An entry
// of extraEnvironment replaces the home's entry of the same name.
class RunningProgram
{
public:
    RunningProgram(const ProgramHome& home, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& extraEnvironment = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running();
    void sendSignal(int signal) const;
    // Waits for the end; after the limit the program is killed and the exit marked timed out.
    ProgramExit wait(std::chrono::seconds limit = std::chrono::seconds(120));

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::filesystem::path errFile_;
};

// Waits until the program's log (in the home's data folder) holds text; false when the program
// ended or the limit passed first.
bool waitForLog(const ProgramHome& home, RunningProgram& program, const std::string& text,
                std::chrono::seconds limit = std::chrono::seconds(120));

// The scheduler's state letter of a process ('R' running, 'S' sleeping, 'T' stopped, 'Z' ended
// and not yet reaped, ...); '?' when no process has that id.
char processState(pid_t pid);

// Waits until a stop (stopped true) or a continuation (false) signalled to a process has taken
// effect; false when the limit passed first. A signal acts when the process next runs, and a
// busy machine may not run it for a while.
bool waitForStopped(pid_t pid, bool stopped, std::chrono::seconds limit = std::chrono::seconds(60));

// Runs the program to its end.
ProgramExit runProgram(const ProgramHome& home, const std::vector<std::string>& arguments,
                       std::chrono::seconds limit = std::chrono::seconds(120));

// A virtual X display of its own (Xvfb), stopped when it goes out of scope.
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool started() const { return !name_.empty(); }
    // ":N"
    const std::string& name() const { return name_; }
    // The further environment of a start shown on this display (DISPLAY, Qt's X11 platform).
    std::vector<std::string> environment() const;
    // Waits until a window with this exact title exists; false after the limit or as soon as
    // the program has ended.
    bool waitForWindow(const std::string& title, std::chrono::seconds limit, RunningProgram& program) const;
    // For a failure message: the root window's tree and what the X server wrote.
    std::string describe() const;
    // Ends the X server at once, as a crash or a dropped tunnel would: its clients lose their
    // connection. The display is not started again.
    void kill();

private:
    void start(int number);

    pid_t pid_ = -1;
    std::string name_;
    std::string messagesPath_; // the X server's standard error, over every attempt
};

// A point in a window's own coordinates.
struct Spot
{
    int x, y;
};

// Where a user clicks for Search: its icon in the main window's tools list (two columns of
// 88 x 66), and its text field, at the top of the Search window.
constexpr Spot kSearchTool{425, 276};
constexpr Spot kSearchField{40, 15};

// The mouse and keyboard of a virtual display, as a user has them (xdotool).
class Desktop
{
public:
    explicit Desktop(const VirtualDisplay& display) : display_(display) {}

    // Runs xdotool steps on the first window whose title matches the pattern ("%1").
    bool onWindow(const std::string& titlePattern, const std::vector<std::string>& steps) const;
    bool click(const std::string& titlePattern, Spot at) const;
    bool doubleClick(const std::string& titlePattern, Spot at) const;
    // Types text, or presses keys ("F2", "ctrl+a", "Return"), where the keyboard's focus is.
    bool type(const std::string& text) const;
    bool key(const std::vector<std::string>& keys) const;

private:
    const VirtualDisplay& display_;
};

} // namespace sv::test
