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

// Runs a test suite under the C locale, whatever the developer's own, for tests of what the
// lists do rather than of how a language orders its letters. The suite's fixture derives from
// it; the locale holds from before the suite's first test to after its last, and for no other
// suite of the test program.
class CLocaleTestSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { locale().emplace(nullptr, nullptr, "C"); }
    static void TearDownTestSuite() { locale().reset(); }

private:
    static std::optional<ScopedLocaleEnvironment>& locale()
    {
        static std::optional<ScopedLocaleEnvironment> held;
        return held;
    }
};

} // namespace sv::test
