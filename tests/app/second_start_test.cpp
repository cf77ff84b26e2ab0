// Second starts of the real program while a first copy runs: what is handed over, what the
// starting process does itself, and what a start that cannot hand over says. Every copy runs
// with its own HOME, XDG folders and runtime folder, offscreen.
#include "app/desktop/shell_verbs.h"
#include "app/shared/program_functions.h"
#include "components/core/settings_store.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sv {
namespace {

namespace fs = std::filesystem;

// Generous bound for a copy to start or end; the tests never wait for it to pass.
constexpr auto kProgramWait = std::chrono::seconds(30);

std::string startedProgramPath()
{
    // The tests live in <build>/tests/app, the program in <build>/src/app.
    const auto self = fs::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path().parent_path() / "src" / "app" / "sonovault").string();
}

// A private home: data, config and a runtime folder of mode 0700; verbose log written through,
// no update check.
struct Home
{
    Home()
    {
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        SettingsStore settings(dir / "config");
        settings.WriteString(kSettingsKey, "LogMode", "1");
        settings.WriteString(kSettingsKey, "AutoUpdate", "0");
    }
    ~Home() { test::removeRuntimeObjects(dir / "run"); }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;
    fs::path Log() const { return dir / "data" / "Pellmoor" / "Sonovault" / "Sonovault.log"; }
    bool LogHas(const std::string& text) const
    {
        return test::readFile(Log()).find(text) != std::string::npos;
    }
    // Waits until the copy's log holds text; false when it never did.
    bool WaitForLog(const std::string& text) const
    {
        const auto deadline = std::chrono::steady_clock::now() + kProgramWait;
        while (!LogHas(text)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    test::TempDir dir;
};

class Program
{
public:
    Program(const Home& home, const std::vector<std::string>& args, const fs::path& folder = {})
        : stderr_(home.dir / ("stderr-" + std::to_string(++count_)))
    {
        std::vector<std::string> env{
            "HOME=" + home.dir.path().string(),
            "XDG_DATA_HOME=" + (home.dir / "data").string(),
            "XDG_CONFIG_HOME=" + (home.dir / "config").string(),
            "XDG_RUNTIME_DIR=" + (home.dir / "run").string(),
            "QT_QPA_PLATFORM=offscreen",
            "PATH=/usr/bin:/bin",
        };
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = startedProgramPath();
        std::vector<std::string> argCopy = args;
        std::vector<char*> argv{exe.data()};
        for (auto& a : argCopy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string where = (folder.empty() ? home.dir.path() : folder).string();
        posix_spawn_file_actions_addchdir_np(&actions, where.c_str());
        if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() { Stop(); }

    pid_t Pid() const { return pid_; }
    // Only to a copy not yet reaped: its id may belong to another process after that, and
    // kill(-1) would reach every process of ours.
    void Signal(int signal) const
    {
        if (pid_ > 0) ::kill(pid_, signal);
    }
    bool Running()
    {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        Finished(status);
        return false;
    }
    // The exit status once the program has ended by itself (-1: it did not end in time).
    int Wait()
    {
        const auto deadline = std::chrono::steady_clock::now() + kProgramWait;
        while (Running()) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exit_;
    }
    // Closes the program as the session's end does; killed when it does not end.
    void Stop()
    {
        if (!Running()) return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        if (Wait() == -1 && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            Finished(status);
        }
    }
    std::string Stderr() const { return test::readFile(stderr_); }

private:
    void Finished(int status)
    {
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
    }
    static inline int count_ = 0;
    fs::path stderr_;
    pid_t pid_ = -1;
    int exit_ = -1;
};

class SecondStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(startedProgramPath())) << startedProgramPath();
        first_ = std::make_unique<Program>(home_, std::vector<std::string>{});
        // The start-up runs inside the event loop: from here on the copy answers.
        ASSERT_TRUE(home_.WaitForLog("Starting"));
    }
    Home home_;
    std::unique_ptr<Program> first_;
};

TEST_F(SecondStart, ARelativePathMeansThePathInTheStartingFolder)
{
    // The same relative name exists only below the second start's folder.
    const fs::path folder = home_.dir / "elsewhere";
    home_.dir.write("elsewhere/notes.txt", "x");
    Program second(home_, {"notes.txt"}, folder);
    EXPECT_EQ(second.Wait(), 0) << second.Stderr();
    ASSERT_TRUE(home_.WaitForLog("Loading file : " + (folder / "notes.txt").string()))
        << test::readFile(home_.Log());
    EXPECT_FALSE(home_.LogHas("File does not exist")) << test::readFile(home_.Log());
    EXPECT_TRUE(first_->Running());
}

TEST_F(SecondStart, RegisterRunsInTheStartingProcess)
{
    const fs::path desktopFile = home_.dir / "data" / "applications" / kVerbDesktopFile;
    Program second(home_, {"register"});
    EXPECT_EQ(second.Wait(), 0) << second.Stderr();
    EXPECT_EQ(fs::exists(desktopFile), ::geteuid() == 0);
    Program third(home_, {"unregister"});
    EXPECT_EQ(third.Wait(), 0) << third.Stderr();
    EXPECT_FALSE(fs::exists(desktopFile));

    // A later hand-over is the only one the running copy ever received.
    test::writeFile(home_.dir / "marker.txt", "x");
    Program fourth(home_, {(home_.dir / "marker.txt").string()});
    EXPECT_EQ(fourth.Wait(), 0) << fourth.Stderr();
    ASSERT_TRUE(home_.WaitForLog("Loading file : " + (home_.dir / "marker.txt").string()));
    const std::string log = test::readFile(home_.Log());
    EXPECT_EQ(log.find("register"), std::string::npos) << log;
    EXPECT_EQ(log.find("Adding items from external command line..."),
              log.rfind("Adding items from external command line..."));
}

TEST_F(SecondStart, ARunningCopyThatDoesNotAnswerMakesTheStartFail)
{
    // A signal acts when its process next runs: the second start must meet a copy really stopped.
    ASSERT_TRUE(first_->Running());
    first_->Signal(SIGSTOP);
    ASSERT_TRUE(test::waitForStopped(first_->Pid(), true)) << test::processState(first_->Pid());
    Program second(home_, {(home_.dir / "song.mp3").string()});
    const int status = second.Wait();
    first_->Signal(SIGCONT);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
    EXPECT_NE(second.Stderr().find("nothing was handed over"), std::string::npos) << second.Stderr();
}

TEST_F(SecondStart, AnotherRuntimeFolderIsAnotherSession)
{
    // Same executable and user; only the session (runtime folder) differs, and the data too, so
    // the two copies share no file.
    Home other;
    Program own(other, {});
    ASSERT_TRUE(other.WaitForLog("Starting")) << own.Stderr();
    EXPECT_TRUE(own.Running());
    EXPECT_TRUE(first_->Running());

    // Within that session the next start hands over to its own copy.
    test::writeFile(other.dir / "b.txt", "x");
    Program next(other, {"b.txt"}, other.dir.path());
    EXPECT_EQ(next.Wait(), 0) << next.Stderr();
    EXPECT_TRUE(other.WaitForLog("Loading file : " + (other.dir / "b.txt").string()));
    EXPECT_FALSE(home_.LogHas("b.txt"));
}

} // namespace
} // namespace sv
