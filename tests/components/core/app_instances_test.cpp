#include "components/core/app_instances.h"

#include "components/core/file_mapping.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sv {
namespace {

// Generous bounds, measured on the clock, for a line from a copy and for a copy to end: a busy
// machine stays far inside them, a copy that hangs meets them and fails its test instead of
// holding it. A rejected copy needs up to the channel's time-out for its answer.
constexpr auto kLineWait = std::chrono::seconds(60);
constexpr auto kExitWait = std::chrono::seconds(60);
// What ReadLine gives when the copy's output ended, and when no line came within the bound.
constexpr const char* kEnded = "<none>";
constexpr const char* kSilent = "<silent>";

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

bool SameFile(const char* a, const char* b)
{
    struct stat first
    {
    }, second{};
    return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// One running copy of the helper program, with its standard input and output. Every wait on it
// is bounded: a copy that does not do what its test expects fails that test, never hangs it.
class Copy
{
public:
    // exe: the program file the copy runs.
    Copy(const std::vector<std::string>& env, const std::vector<std::string>& args,
         std::string exe = SV_INSTANCE_HELPER)
        : exe_(std::move(exe))
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The copy's own settings replace inherited ones of the same name: the first entry of a
        // name is the one a program reads.
        std::vector<std::string> environment = env;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry = *e;
            const std::string_view name = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(env.begin(), env.end(),
                             [&](const std::string& own) { return own.rfind(name, 0) == 0; }))
                environment.emplace_back(entry);
        }
        std::vector<char*> envp, argv{exe_.data()};
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argCopy = args;
        for (auto& a : argCopy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, exe_.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Copy()
    {
        // A copy left stopped by a failed test would never see its input end.
        Signal(SIGCONT);
        Quit();
        if (!Ended(Clock::now() + kExitWait)) {
            ADD_FAILURE() << "copy " << pid_ << " did not end within " << kExitWait.count()
                          << " s of its input's end; killed";
            Kill();
        }
        if (stdout_ >= 0) ::close(stdout_);
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    // The copy's process id, also once it has ended.
    pid_t Pid() const { return pid_; }

    // The next line; kEnded when the copy's output ended, kSilent when no line came in time.
    std::string ReadLine(Clock::time_point deadline = Clock::now() + kLineWait)
    {
        for (;;) {
            const auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            if (stdout_ < 0) return kEnded;
            pollfd p{stdout_, POLLIN, 0};
            const int ready = ::poll(&p, 1, MsLeft(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return kSilent;
            char chunk[512];
            const ssize_t got = ready < 0 ? -1 : ::read(stdout_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return kEnded;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Reads lines until one begins with prefix, all within one bound; gives it, or what ReadLine
    // gave instead.
    std::string ReadUntil(const std::string& prefix)
    {
        const auto deadline = Clock::now() + kLineWait;
        for (;;) {
            std::string line = ReadLine(deadline);
            if (line == kEnded || line == kSilent || line.rfind(prefix, 0) == 0) return line;
            seen_.push_back(line);
        }
    }
    const std::vector<std::string>& Skipped() const { return seen_; }

    void Quit()
    {
        if (stdin_ >= 0) {
            ::close(stdin_);
            stdin_ = -1;
        }
    }
    // The exit status of a copy that ends by itself (128 + the signal that ended it). A copy
    // that has not ended within the bound fails the test, is killed and gives -1.
    int Wait()
    {
        if (!Ended(Clock::now() + kExitWait)) {
            ADD_FAILURE() << "copy " << pid_ << " did not end within " << kExitWait.count() << " s; killed";
            Kill();
            return -1;
        }
        return exit_;
    }
    void Kill()
    {
        Signal(SIGKILL);
        int status = 0;
        if (Live() && ::waitpid(pid_, &status, 0) == pid_) Finished(status);
        reaped_ = true;
    }
    // Only to a copy not yet reaped: its id may belong to another process after that, and
    // kill(-1) would reach every process of ours.
    void Signal(int signal) const
    {
        if (Live()) ::kill(pid_, signal);
    }

    // For a failure message: how the copy is, or how it ended.
    std::string Condition()
    {
        const std::string who = "copy " + std::to_string(pid_);
        if (Ended(Clock::now())) return who + " has ended with status " + std::to_string(exit_);
        const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
        return who + " runs, in state " + test::processState(pid_) +
               (SameFile(exe.c_str(), exe_.c_str()) ? "" : ", from a program file since replaced");
    }

private:
    bool Live() const { return pid_ > 0 && !reaped_; }
    // Reaps the copy if it ends by the deadline.
    bool Ended(Clock::time_point deadline)
    {
        while (Live()) {
            int status = 0;
            const pid_t got = ::waitpid(pid_, &status, WNOHANG);
            if (got == pid_) Finished(status);
            if (got == pid_ || (got < 0 && errno != EINTR)) reaped_ = true;
            if (Live() && Clock::now() >= deadline) return false;
            if (Live()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    void Finished(int status) { exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

    std::string exe_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int stdin_ = -1;
    int stdout_ = -1;
    int exit_ = -1;
    std::string buffer_;
    std::vector<std::string> seen_;
};

class AppInstancesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The shell that runs the tests may have a session folder of its own; every copy must
        // still use the folder its test gives it.
        if (const char* outer = std::getenv("XDG_RUNTIME_DIR")) outerRuntime = outer;
        ::setenv("XDG_RUNTIME_DIR", session.path().c_str(), 1);
        ::chmod(runtime.path().c_str(), 0700);
        name = std::string("test_instances_") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               std::to_string(::getpid());
        env = {"XDG_RUNTIME_DIR=" + runtime.path().string(), "SV_INSTANCE_NAME=" + name};
    }
    void TearDown() override
    {
        for (const auto& object : InstanceSharedObjectNames(MakeInstanceId(name), runtime.path().string()))
            UnlinkSharedObject(object);
        if (outerRuntime)
            ::setenv("XDG_RUNTIME_DIR", outerRuntime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::vector<std::string> With(const std::string& extra) const
    {
        auto all = env;
        all.push_back(extra);
        return all;
    }
    test::TempDir session; // private, as mkdtemp makes it
    std::optional<std::string> outerRuntime;
    test::TempDir runtime;
    std::string name;
    std::vector<std::string> env;
};

// The first line of a start says which way its check went; any other than the one expected
// fails the test at once, with how the copy it should have met is.
TEST_F(AppInstancesTest, SecondStartHandsItsArgumentsOverAndExits)
{
    Copy first(env, {});
    ASSERT_EQ(first.ReadLine(), "RUNNING " + std::to_string(first.Pid()));

    Copy second(env, {"one", "two words", "line\nbreak", "/music/Ä album"});
    const pid_t secondPid = second.Pid();
    ASSERT_EQ(second.ReadLine(), "REJECTED") << first.Condition();
    EXPECT_EQ(second.ReadLine(), kEnded); // it never runs
    EXPECT_EQ(second.Wait(), 0);

    EXPECT_EQ(first.ReadUntil("CMDLINE"), "CMDLINE 5 one|two words|line|break|/music/Ä album");
    EXPECT_EQ(first.ReadUntil("DESTROYED"), "DESTROYED " + std::to_string(secondPid));
    const auto& before = first.Skipped();
    EXPECT_NE(std::find(before.begin(), before.end(), "CREATED " + std::to_string(secondPid)), before.end());
    EXPECT_NE(std::find(before.begin(), before.end(), "ACTIVATE"), before.end());
}

TEST_F(AppInstancesTest, NoParametersGiveAnEmptyList)
{
    Copy first(env, {});
    ASSERT_EQ(first.ReadLine().rfind("RUNNING", 0), 0u);
    Copy second(env, {});
    ASSERT_EQ(second.ReadLine(), "REJECTED") << first.Condition();
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(first.ReadUntil("CMDLINE"), "CMDLINE 0 ");
}

TEST_F(AppInstancesTest, ThreeCopiesAndAKilledFirstCopy)
{
    auto first = std::make_unique<Copy>(env, std::vector<std::string>{});
    ASSERT_EQ(first->ReadLine().rfind("RUNNING", 0), 0u);
    {
        Copy second(env, {"b"});
        Copy third(env, {"c"});
        // Started together, each may also hand its line to the other while both still check.
        ASSERT_EQ(second.ReadUntil("REJECTED"), "REJECTED") << first->Condition();
        ASSERT_EQ(third.ReadUntil("REJECTED"), "REJECTED") << first->Condition();
        EXPECT_EQ(second.Wait(), 0);
        EXPECT_EQ(third.Wait(), 0);
    }
    std::vector<std::string> received = {first->ReadUntil("CMDLINE"), first->ReadUntil("CMDLINE")};
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::string>{"CMDLINE 1 b", "CMDLINE 1 c"}));

    // The running copy dies without unregistering; the next start must become the running copy.
    first->Kill();
    Copy fourth(env, {});
    ASSERT_EQ(fourth.ReadLine(), "RUNNING " + std::to_string(fourth.Pid()));
    Copy fifth(env, {"e"});
    ASSERT_EQ(fifth.ReadLine(), "REJECTED") << fourth.Condition();
    EXPECT_EQ(fifth.Wait(), 0);
    EXPECT_EQ(fourth.ReadUntil("CMDLINE"), "CMDLINE 1 e");
    // No socket of the dead copy is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(runtime.path()))
        EXPECT_EQ(entry.path().filename().string().find("-" + std::to_string(first->Pid()) + "-"),
                  std::string::npos);
}

TEST_F(AppInstancesTest, InactiveFirstCopyLetsTheSecondRun)
{
    Copy first(With("SV_INSTANCE_INACTIVE=1"), {});
    ASSERT_EQ(first.ReadLine().rfind("RUNNING", 0), 0u);
    Copy second(env, {"x"});
    EXPECT_EQ(second.ReadLine(), "RUNNING " + std::to_string(second.Pid()));
}

TEST_F(AppInstancesTest, NoLimitLetsEveryCopyRun)
{
    Copy first(With("SV_INSTANCE_MAX=0"), {});
    ASSERT_EQ(first.ReadLine().rfind("RUNNING", 0), 0u);
    Copy second(With("SV_INSTANCE_MAX=0"), {});
    ASSERT_EQ(second.ReadLine().rfind("RUNNING", 0), 0u);
    Copy third(With("SV_INSTANCE_MAX=2"), {});
    EXPECT_EQ(third.ReadLine(), "REJECTED"); // index 2 is beyond two copies
}

TEST_F(AppInstancesTest, CopiesWithAnotherRuntimeFolderKeepTheirOwnList)
{
    test::TempDir otherRuntime;
    ::chmod(otherRuntime.path().c_str(), 0700);
    std::vector<std::string> otherEnv = {"XDG_RUNTIME_DIR=" + otherRuntime.path().string(),
                                         "SV_INSTANCE_NAME=" + name};
    {
        Copy first(env, {});
        ASSERT_EQ(first.ReadLine(), "RUNNING " + std::to_string(first.Pid()));
        // Same executable and user, another session: it cannot reach the first copy, so it runs.
        Copy elsewhere(otherEnv, {"a"});
        ASSERT_EQ(elsewhere.ReadLine(), "RUNNING " + std::to_string(elsewhere.Pid()));
        // Each folder still hands over to its own running copy.
        Copy second(env, {"b"});
        ASSERT_EQ(second.ReadLine(), "REJECTED") << first.Condition();
        EXPECT_EQ(second.Wait(), 0);
        EXPECT_EQ(first.ReadUntil("CMDLINE"), "CMDLINE 1 b");
        Copy third(otherEnv, {"c"});
        ASSERT_EQ(third.ReadLine(), "REJECTED") << elsewhere.Condition();
        EXPECT_EQ(third.Wait(), 0);
        EXPECT_EQ(elsewhere.ReadUntil("CMDLINE"), "CMDLINE 1 c");
    }
    for (const auto& object : InstanceSharedObjectNames(MakeInstanceId(name), otherRuntime.path().string()))
        UnlinkSharedObject(object);
}

TEST_F(AppInstancesTest, ARunningCopyThatDoesNotAnswerFailsTheStartLoudly)
{
    Copy first(env, {});
    ASSERT_EQ(first.ReadLine(), "RUNNING " + std::to_string(first.Pid()));
    // A signal acts when its process next runs: the second start must meet a copy really stopped.
    first.Signal(SIGSTOP);
    ASSERT_TRUE(test::waitForStopped(first.Pid(), true)) << first.Condition();
    Copy second(env, {"lost"});
    ASSERT_EQ(second.ReadLine(), "REJECTED") << first.Condition();
    EXPECT_EQ(second.Wait(), kHandOverFailedExitCode);
    first.Signal(SIGCONT);
    ASSERT_TRUE(test::waitForStopped(first.Pid(), false)) << first.Condition();
    // Nothing of the failed start arrives later; the next start is handed over as usual.
    Copy third(env, {"next"});
    ASSERT_EQ(third.ReadLine(), "REJECTED") << first.Condition();
    EXPECT_EQ(third.Wait(), 0);
    EXPECT_EQ(first.ReadUntil("CMDLINE"), "CMDLINE 1 next");
}

TEST_F(AppInstancesTest, ACopyWhoseProgramFileWasReplacedIsStillTheRunningCopy)
{
    // The program updated while a copy runs: the next start runs the new file from the same path
    // and must still hand over to that copy. The file is the test's own, so that the copies of
    // other tests keep theirs.
    test::TempDir bin;
    const auto program = bin / "sv_instance_helper";
    std::filesystem::copy_file(SV_INSTANCE_HELPER, program);
    Copy first(env, {}, program.string());
    ASSERT_EQ(first.ReadLine(), "RUNNING " + std::to_string(first.Pid()));
    // An update writes the new file beside the old one and renames it over it.
    std::filesystem::copy_file(SV_INSTANCE_HELPER, bin / "sv_instance_helper.new");
    std::filesystem::rename(bin / "sv_instance_helper.new", program);
    Copy second(env, {"after the update"}, program.string());
    ASSERT_EQ(second.ReadLine(), "REJECTED") << first.Condition();
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(first.ReadUntil("CMDLINE"), "CMDLINE 1 after the update");
}

TEST(InstanceListTest, LayoutOrderAndBounds)
{
    std::vector<std::uint8_t> block(kInstanceListSize + 8, 0xEE);
    std::fill(block.begin(), block.begin() + kInstanceListSize, 0);
    InstanceList list(block.data());
    list.SetMaximum(65535);
    for (std::uint32_t pid : {11u, 22u, 33u, 0x01020304u})
        EXPECT_TRUE(list.Append(pid));
    EXPECT_EQ(block[0], 0xFF);
    EXPECT_EQ(block[2], 4);
    EXPECT_EQ(block[4 + 12], 0x04); // little-endian ids from offset 4
    EXPECT_TRUE(list.Remove(22));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.At(0), 11u);
    EXPECT_EQ(list.At(1), 33u);
    EXPECT_EQ(list.At(2), 0x01020304u);
    EXPECT_FALSE(list.Remove(99));
    EXPECT_EQ(list.At(3), 0u);

    while (list.Count() < kInstanceListCapacity)
        ASSERT_TRUE(list.Append(1000 + list.Count()));
    EXPECT_FALSE(list.Append(5)); // the 258th id has no room
    block[2] = 0xFF;
    block[3] = 0xFF; // a damaged count reads as the capacity
    EXPECT_EQ(list.Count(), kInstanceListCapacity);
    EXPECT_FALSE(list.Append(5));
    EXPECT_EQ(list.IndexOf(5), -1);
    for (std::size_t i = kInstanceListSize; i < block.size(); ++i)
        EXPECT_EQ(block[i], 0xEE);
}

TEST(InstanceListTest, LivenessOfProcessIds)
{
    EXPECT_TRUE(InstanceProcessAlive(static_cast<std::uint32_t>(::getpid())));
    EXPECT_FALSE(InstanceProcessAlive(0));
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(InstanceProcessAlive(static_cast<std::uint32_t>(child)));
    EXPECT_FALSE(InstanceProcessAlive(1)); // init runs another program
}

TEST(InstanceListTest, SplitLines)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(TVcAppInstances::SplitLines(""), V{});
    EXPECT_EQ(TVcAppInstances::SplitLines("a\r\nb\r\n"), (V{"a", "b"}));
    EXPECT_EQ(TVcAppInstances::SplitLines("a\nb\rc"), (V{"a", "b", "c"}));
    EXPECT_EQ(TVcAppInstances::SplitLines("\r\n"), (V{""}));
}

} // namespace
} // namespace sv
