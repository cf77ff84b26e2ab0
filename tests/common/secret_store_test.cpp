// The secret store: keyring first, this run's memory without one.
#include "common/secret_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace sv;

namespace {

class FakeKeyring : public SecretKeyring
{
public:
    FakeKeyring(std::map<std::string, std::string>& secrets, bool available, bool accepts)
        : secrets_(secrets), available_(available), accepts_(accepts)
    {
    }
    bool Available() override { return available_; }
    bool Store(const std::string& key, const std::string&, const std::string& secret) override
    {
        if (!accepts_) return false;
        secrets_[key] = secret;
        return true;
    }
    std::optional<std::string> Lookup(const std::string& key) override
    {
        const auto it = secrets_.find(key);
        return it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool Clear(const std::string& key) override { return secrets_.erase(key) > 0; }

private:
    std::map<std::string, std::string>& secrets_;
    bool available_;
    bool accepts_;
};

} // namespace

TEST(SecretStore, KeyringKeepsAndClears)
{
    std::map<std::string, std::string> secrets;
    SecretStore store(std::make_unique<FakeKeyring>(secrets, true, true));
    EXPECT_EQ(store.Place(), SecretPlace::Keyring);
    EXPECT_EQ(store.Write("k", "label", "s3cret"), SecretPlace::Keyring);
    EXPECT_EQ(secrets["k"], "s3cret");
    EXPECT_EQ(store.Read("k"), "s3cret");
    store.Write("k", "label", "");
    EXPECT_EQ(secrets.count("k"), 0u);
    EXPECT_EQ(store.Read("k"), "");
}

TEST(SecretStore, NoKeyringMeansThisRunOnly)
{
    std::map<std::string, std::string> secrets;
    SecretStore store(std::make_unique<FakeKeyring>(secrets, false, false));
    EXPECT_EQ(store.Place(), SecretPlace::Session);
    EXPECT_EQ(store.Write("k", "label", "s3cret"), SecretPlace::Session);
    EXPECT_TRUE(secrets.empty());
    EXPECT_EQ(store.Read("k"), "s3cret");
    SecretStore nextRun(std::make_unique<FakeKeyring>(secrets, false, false));
    EXPECT_EQ(nextRun.Read("k"), "");
}

TEST(SecretStore, RefusedByTheKeyringStaysInMemory)
{
    std::map<std::string, std::string> secrets;
    SecretStore store(std::make_unique<FakeKeyring>(secrets, true, false));
    EXPECT_EQ(store.Write("k", "label", "s3cret"), SecretPlace::Session);
    EXPECT_EQ(store.Read("k"), "s3cret");
}

TEST(SecretStore, LibsecretWithoutSessionBusIsUnavailable)
{
    // No bus to reach a keyring: answers at once instead of trying to start one.
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string savedValue = saved ? saved : "";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtimeValue = runtime ? runtime : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir", 1);
    auto keyring = CreateLibsecretKeyring();
    EXPECT_FALSE(keyring->Available());
    EXPECT_FALSE(keyring->Store("k", "label", "x"));
    EXPECT_FALSE(keyring->Lookup("k").has_value());
    SecretStore store(std::move(keyring));
    EXPECT_EQ(store.Write("k", "label", "x"), SecretPlace::Session);
    if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", savedValue.c_str(), 1);
    if (runtime)
        ::setenv("XDG_RUNTIME_DIR", runtimeValue.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}
