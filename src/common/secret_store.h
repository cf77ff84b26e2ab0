// Secrets the program must remember (the HTTP proxy's password): kept in the desktop keyring
// through libsecret, loaded at run time, and never in the settings file or the log. Without a
// keyring a secret lasts until the program ends.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sv {

// Where a secret is kept.
enum class SecretPlace
{
    Keyring, // the desktop keyring (Secret Service)
    Session  // memory of this run only
};

// A keyring: a set of secrets named by a key.
class SecretKeyring
{
public:
    virtual ~SecretKeyring() = default;
    // False when there is no keyring to talk to (library or service missing).
    virtual bool Available() = 0;
    virtual bool Store(const std::string& key, const std::string& label, const std::string& secret) = 0;
    // Nothing when the keyring holds no secret under key or cannot be asked.
    virtual std::optional<std::string> Lookup(const std::string& key) = 0;
    virtual bool Clear(const std::string& key) = 0;
};

// The desktop keyring through "libsecret-1.so.0". Unavailable when the library cannot be
// loaded or the user session has no message bus (asking would try to start one).
std::unique_ptr<SecretKeyring> CreateLibsecretKeyring();

// The program's secrets: the keyring when it takes them, else this run's memory.
class SecretStore
{
public:
    explicit SecretStore(std::unique_ptr<SecretKeyring> keyring);

    // An empty secret removes it from both places. Answers where it is now kept.
    SecretPlace Write(const std::string& key, const std::string& label, const std::string& secret);
    // This run's copy first (what the user typed last), else the keyring; empty when none.
    std::string Read(const std::string& key);
    // Where a secret written now would go.
    SecretPlace Place();

private:
    std::unique_ptr<SecretKeyring> keyring_;
    std::optional<bool> available_;
    std::mutex mutex_;
    std::map<std::string, std::string> session_;
};

// The process's store, on the libsecret keyring unless a test installed another.
SecretStore& Secrets();
// Replaces the process's store (tests); nullptr goes back to libsecret.
void SetSecretStore(std::unique_ptr<SecretStore> store);

} // namespace sv
