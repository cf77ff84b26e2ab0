// The locale variables a test runs under (LC_ALL, LC_COLLATE, LANG), put back as they were when
// the holder goes. A wide string list takes the user's locale from them when it is made.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sv::test {

class ScopedLocaleEnvironment
{
public:
    // Null unsets a variable.
    ScopedLocaleEnvironment(const char* lcAll, const char* lcCollate, const char* lang)
    {
        set("LC_ALL", lcAll);
        set("LC_COLLATE", lcCollate);
        set("LANG", lang);
    }
    ~ScopedLocaleEnvironment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1) : ::unsetenv(it->first.c_str());
    }
    ScopedLocaleEnvironment(const ScopedLocaleEnvironment&) = delete;
    ScopedLocaleEnvironment& operator=(const ScopedLocaleEnvironment&) = delete;

private:
    void set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs a whole test program under the C locale, whatever the developer's own, for tests of what
// the lists do rather than of how a language orders its letters.
class CLocaleTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { locale_.emplace(nullptr, nullptr, "C"); }
    void TearDown() override { locale_.reset(); }

private:
    std::optional<ScopedLocaleEnvironment> locale_;
};

} // namespace sv::test
