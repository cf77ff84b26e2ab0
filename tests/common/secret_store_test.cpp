// The secret store: keyring first, this run's memory without one.
#include "common/secret_store.h"

#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

using namespace sv;

namespace {

// Keyring double that keeps its secrets in a map owned by the test, so the test can see what the
// store wrote and a second store built over the same map can stand for the next run. The two flags
// switch on the two ways a keyring can fail: not being there, and refusing a write.
class FakeKeyring : public SecretKeyring
{
public:
    // The map is held by reference, so it must outlive the fake; each test's local map is declared
    // before the stores that use it.
    FakeKeyring(std::map<std::string, std::string>& secrets, bool available, bool accepts)
        : secrets_(secrets), available_(available), accepts_(accepts)
    {
    }
    bool Available() override { return available_; }
    bool Store(const std::string& key, const std::string&, const std::string& secret) override
    {
        // A refusing keyring fails without touching the map, so a store that falls back to memory
        // leaves the map empty.
        if (!accepts_) return false;
        secrets_[key] = secret;
        return true;
    }
    std::optional<std::string> Lookup(const std::string& key) override
    {
        const auto it = secrets_.find(key);
        // A missing key gives nullopt rather than an empty string, which lets callers tell "not
        // stored" from "stored empty".
        return it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Returns true only when a key was actually removed, so clearing an absent key reports false.
    bool Clear(const std::string& key) override { return secrets_.erase(key) > 0; }

private:
    std::map<std::string, std::string>& secrets_;
    bool available_;
    bool accepts_;
};

// Sets environment variables (empty: unset) and puts the old values back.
class EnvironmentGuard
{
public:
    // An empty value unsets the variable, so this guard cannot set a variable to the empty string.
    explicit EnvironmentGuard(const std::vector<std::pair<std::string, std::string>>& values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The old value is kept as an optional so the destructor can tell a variable that was
            // unset, and must be unset again, from one that held a value.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value.empty())
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~EnvironmentGuard()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace

TEST(SecretStore, KeyringKeepsAndClears)
{
    std::map<std::string, std::string> secrets;
    // With an available, accepting keyring, Place reports Keyring before anything has been
    // written.
    SecretStore store(std::make_unique<FakeKeyring>(secrets, true, true));
    EXPECT_EQ(store.Place(), SecretPlace::Keyring);
    EXPECT_EQ(store.Write("k", "label", "s3cret"), SecretPlace::Keyring);
    EXPECT_EQ(secrets["k"], "s3cret");
    EXPECT_EQ(store.Read("k"), "s3cret");
    // Writing an empty secret removes the key from the keyring instead of storing an empty string,
    // as the count check shows.
    store.Write("k", "label", "");
    EXPECT_EQ(secrets.count("k"), 0u);
    EXPECT_EQ(store.Read("k"), "");
}

TEST(SecretStore, NoKeyringMeansThisRunOnly)
{
    std::map<std::string, std::string> secrets;
    // With no keyring, the secret lives only in this store's memory and never reaches the map.
    SecretStore store(std::make_unique<FakeKeyring>(secrets, false, false));
    EXPECT_EQ(store.Place(), SecretPlace::Session);
    EXPECT_EQ(store.Write("k", "label", "s3cret"), SecretPlace::Session);
    EXPECT_TRUE(secrets.empty());
    EXPECT_EQ(store.Read("k"), "s3cret");
    // A second store over the same, still empty map finds nothing, because the first store's
    // memory copy is not shared.
    SecretStore nextRun(std::make_unique<FakeKeyring>(secrets, false, false));
    EXPECT_EQ(nextRun.Read("k"), "");
}

TEST(SecretStore, RefusedByTheKeyringStaysInMemory)
{
    std::map<std::string, std::string> secrets;
    // The keyring is present but refuses the write, so Write reports Session, and the value is
    // still readable from memory.
    SecretStore store(std::make_unique<FakeKeyring>(secrets, true, false));
    EXPECT_EQ(store.Write("k", "label", "s3cret"), SecretPlace::Session);
    EXPECT_EQ(store.Read("k"), "s3cret");
}

TEST(SecretStore, LibsecretWithoutSessionBusIsUnavailable)
{
    // No bus to reach a keyring: answers at once instead of trying to start one.
    EnvironmentGuard env({{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", "/nonexistent-runtime-dir"}});
    // The guard above has unset the bus address and pointed the runtime directory at a path that
    // does not exist, leaving no way to reach a keyring.
    auto keyring = CreateLibsecretKeyring();
    EXPECT_FALSE(keyring->Available());
    EXPECT_FALSE(keyring->Store("k", "label", "x"));
    EXPECT_FALSE(keyring->Lookup("k").has_value());
    SecretStore store(std::move(keyring));
    EXPECT_EQ(store.Write("k", "label", "x"), SecretPlace::Session);
}

// Against a real Secret Service: a private session bus with an unlocked keyring daemon.
TEST(SecretStore, RealKeyringThroughLibsecret)
{
    SV_REQUIRE_TOOLS("dbus-daemon", "gnome-keyring-daemon");
    test::TempDir dir;
    const std::filesystem::path home = dir / "home";
    const std::filesystem::path runtime = dir / "run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    EnvironmentGuard env({{"HOME", home.string()},
                          {"XDG_DATA_HOME", (home / "data").string()},
                          {"XDG_CONFIG_HOME", (home / "config").string()},
                          {"XDG_RUNTIME_DIR", runtime.string()},
                          {"DBUS_SESSION_BUS_ADDRESS", ""}});

    // The two print flags make dbus-daemon write the bus address on its first output line and its
    // pid on the second, which is the order the getline calls below read them in.
    const auto bus =
        test::runTool({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
    ASSERT_TRUE(bus.ok()) << bus.err;
    std::istringstream lines(bus.out);
    std::string address;
    std::string pidText;
    std::getline(lines, address);
    std::getline(lines, pidText);
    const pid_t busPid = static_cast<pid_t>(std::stol(pidText));
    struct BusStopper
    {
        pid_t pid;
        // The destructor runs on every way out of the test, including failed ASSERTs and
        // GTEST_SKIP, so the forked bus is always stopped.
        ~BusStopper() { ::kill(pid, SIGTERM); } // the keyring daemon leaves with its bus
    } stopper{busPid};
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // The daemon is started only after the bus address is exported, because it registers itself on
    // that session bus; --unlock lets it open the keyring with the given password instead of
    // prompting.
    const auto keyringDaemon = test::runTool(
        {"gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"}, "test-password");
    ASSERT_TRUE(keyringDaemon.ok()) << keyringDaemon.err;

    auto keyring = CreateLibsecretKeyring();
    // Available is false here even with a live daemon when the library itself could not be loaded,
    // so the test skips rather than fails.
    if (!keyring->Available()) GTEST_SKIP() << "libsecret-1.so.0 not installed";
    SecretStore store(std::move(keyring));
    EXPECT_EQ(store.Place(), SecretPlace::Keyring);
    // A non-ASCII UTF-8 sequence and a space in the secret check that its bytes survive the round
    // trip unchanged.
    ASSERT_EQ(store.Write("HTTPProxyPassword", "Sonovault test", "p\xC3\xA4ss word"), SecretPlace::Keyring);
    // A second store (the next run) finds it in the keyring.
    SecretStore nextRun(CreateLibsecretKeyring());
    // A fresh keyring object has no memory of the earlier write, so the value can only have come
    // from the daemon.
    EXPECT_EQ(nextRun.Read("HTTPProxyPassword"), "p\xC3\xA4ss word");
    EXPECT_EQ(nextRun.Read("OtherKey"), "");
    // The empty write clears the entry, and a third store confirms the deletion reached the
    // daemon.
    nextRun.Write("HTTPProxyPassword", "Sonovault test", "");
    SecretStore afterClear(CreateLibsecretKeyring());
    EXPECT_EQ(afterClear.Read("HTTPProxyPassword"), "");
}
