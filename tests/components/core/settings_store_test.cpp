/*
 * Exercises SettingsStore, a per-user key/value store whose files the tests find under
 * XDG_CONFIG_HOME, which the fixture points at a fresh temporary directory for every test. The
 * tests cover absent values, case-blind key paths and value names, the typed writers, byte-exact
 * round trips, file permissions and containment of path components, and lost updates with writers
 * spread over threads and forked processes. Each test builds its own store with CurrentUser()
 * after SetUp has set the variable.
 */
#include "components/core/settings_store.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sv {
namespace {

class SettingsStoreTest : public ::testing::Test
{
protected:
    // Overwrite flag 1 replaces any inherited value, so the key files checked below land inside
    // the temporary directory.
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
    test::TempDir dir;
};

// Backslash-separated key path shared by most tests; KeyPathsAndNamesAreCaseBlind shows where its
// file lands.
constexpr char kKey[] = "Software\\Pellmoor\\Sonovault";

// An absent key reads as an empty string and an empty optional, does not exist, and deleting from
// it reports false instead of throwing.
TEST_F(SettingsStoreTest, AbsentValueReadsEmpty)
{
    SettingsStore store = SettingsStore::CurrentUser();
    EXPECT_EQ(store.ReadString(kKey, "LogMode"), "");
    EXPECT_FALSE(store.ReadValue(kKey, "LogMode").has_value());
    EXPECT_FALSE(store.KeyExists(kKey));
    EXPECT_FALSE(store.DeleteValue(kKey, "LogMode"));
}

// Key paths match regardless of case and of leading or trailing backslashes; a rewrite under
// another spelling updates the single entry.
TEST_F(SettingsStoreTest, KeyPathsAndNamesAreCaseBlind)
{
    SettingsStore store = SettingsStore::CurrentUser();
    store.WriteString("Software\\Pellmoor\\Sonovault", "LogMode", "1");
    EXPECT_EQ(store.ReadString("SOFTWARE\\PELLMOOR\\SONOVAULT", "logmode"), "1");
    EXPECT_EQ(store.ReadString("\\software\\pellmoor\\sonovault\\", "LOGMODE"), "1");
    store.WriteString("SOFTWARE\\PELLMOOR\\SONOVAULT", "LOGMODE", "0");
    const auto all = store.ReadAll(kKey);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first, "LogMode"); // the name keeps its first spelling
    EXPECT_EQ(all[0].second, "0");
    // For this key the first component contributes no directory, and the rest become a lowercased
    // directory and a lowercased .conf file.
    EXPECT_EQ(store.KeyFile(kKey), dir.path() / "pellmoor" / "sonovault.conf");
    // Doubled separators collapse and case is ignored, but whole components are still compared, so
    // b and bc differ.
    EXPECT_TRUE(SameKeyPath("a\\\\b", "A\\B"));
    EXPECT_FALSE(SameKeyPath("a\\b", "a\\bc"));
}

// Integers are stored as decimal text and booleans as "1" or "0"; deleting one value by a
// differently cased name leaves the others intact.
TEST_F(SettingsStoreTest, WritersAndDelete)
{
    SettingsStore store = SettingsStore::CurrentUser();
    store.WriteInteger(kKey, "Width", -1234);
    store.WriteBool(kKey, "MinimizeToTray", true);
    store.WriteBool(kKey, "AutoUpdate", false);
    EXPECT_EQ(store.ReadString(kKey, "Width"), "-1234");
    EXPECT_EQ(store.ReadString(kKey, "MinimizeToTray"), "1");
    EXPECT_EQ(store.ReadString(kKey, "AutoUpdate"), "0");
    EXPECT_TRUE(store.KeyExists(kKey));
    EXPECT_TRUE(store.DeleteValue(kKey, "width"));
    EXPECT_FALSE(store.ValueExists(kKey, "Width"));
    EXPECT_EQ(store.ReadString(kKey, "AutoUpdate"), "0");
}

// Every value must come back byte for byte, including separators, line breaks, an embedded NUL,
// non-ASCII text and the empty string, and names holding = or a leading [ must not be misread.
TEST_F(SettingsStoreTest, ValuesKeepEveryByte)
{
    SettingsStore store = SettingsStore::CurrentUser();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "C:\\Music\\a=b"},
        {"lines", "one\ntwo\r\nthree\\n"},
        {"a=b", "name holds an equals sign"},
        {"[bracket", "[x]"},
        {"nul", std::string("a\0b", 3)},
        {"utf8 é", "ÄÖÜ 日本"},
        {"empty", ""},
    };
    // All writes come first, so the reads also prove that later writes to the same file leave
    // earlier values untouched.
    for (const auto& [name, value] : cases)
        store.WriteString(kKey, name, value);
    for (const auto& [name, value] : cases)
        EXPECT_EQ(store.ReadValue(kKey, name), value) << name;
}

// Dot-dot components, including ones joined by forward slashes, must not lift the file above the
// config root: its grandparent must be the temporary directory.
TEST_F(SettingsStoreTest, FilesArePrivateAndComponentsCannotEscape)
{
    SettingsStore store = SettingsStore::CurrentUser();
    store.WriteString("Software\\..\\x/../../evil", "v", "1");
    const auto file = store.KeyFile("Software\\..\\x/../../evil");
    EXPECT_EQ(file.parent_path().parent_path(), dir.path());
    struct stat st
    {
    };
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Owner-only access: the file must be mode 0600 and its directory 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Three processes of four threads plus four threads here each rewrite one value of their own 40
// times while a reader keeps scanning the whole key.
TEST_F(SettingsStoreTest, ConcurrentThreadsAndProcessesLoseNoUpdate)
{
    constexpr int kProcesses = 3;
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    auto writer = [](const std::string& prefix) {
        SettingsStore store = SettingsStore::CurrentUser();
        for (int round = 0; round < kRounds; ++round)
            store.WriteString(kKey, prefix, prefix + ":" + std::to_string(round));
    };

    // Processes first: forking while our own threads run would copy their locks.
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child runs its four writers under names P<p>T<t>, then leaves through _exit so the
        // parent's test framework state is not torn down twice.
        if (pid == 0) {
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back(writer, "P" + std::to_string(p) + "T" + std::to_string(t));
            for (auto& thread : threads)
                thread.join();
            ::_exit(0);
        }
        children.push_back(pid);
    }
    std::atomic<bool> done{false};
    std::atomic<int> tornReads{0};
    // Any value that does not start with its own name and a colon counts as a torn read, meaning a
    // half-written or mixed file was seen.
    std::thread reader([&] {
        SettingsStore store = SettingsStore::CurrentUser();
        while (!done) {
            for (const auto& [name, value] : store.ReadAll(kKey))
                if (value.rfind(name + ":", 0) != 0) ++tornReads;
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(writer, "Main" + std::to_string(t));
    for (auto& thread : threads)
        thread.join();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The reader is stopped only after every thread has joined and every child has been reaped, so
    // it overlaps all the writes.
    done = true;
    reader.join();

    SettingsStore store = SettingsStore::CurrentUser();
    EXPECT_EQ(tornReads.load(), 0);
    // Every writer's name must survive: (3 + 1) × 4 = 16 entries.
    EXPECT_EQ(store.ReadAll(kKey).size(), static_cast<std::size_t>((kProcesses + 1) * kThreads));
    // Each name must end at round 39, its own last write, so no older write overwrote a newer one.
    const std::string last = std::to_string(kRounds - 1);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(store.ReadString(kKey, "Main" + std::to_string(t)),
                  "Main" + std::to_string(t) + ":" + last);
        for (int p = 0; p < kProcesses; ++p) {
            const std::string name = "P" + std::to_string(p) + "T" + std::to_string(t);
            EXPECT_EQ(store.ReadString(kKey, name), name + ":" + last);
        }
    }
}

} // namespace
} // namespace sv
