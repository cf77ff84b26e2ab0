/*
 * Tests reading string and integer values through registry-style key paths. The fixture points the
 * XDG configuration variables at two temporary folders, one for the current user and one for the
 * machine, then writes sample values through SettingsStore. The tests then check root-name
 * prefixes, case-insensitive key paths, fallbacks to the default, and integer parsing.
 */
#include "components/core/registry.h"

#include "components/core/settings_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sv {
namespace {

class RegistryTest : public ::testing::Test
{
protected:
    // Both variables are set before any write, so SettingsStore::CurrentUser() and the machine
    // store put their data inside the temporary folders. "Big" is 2^32 + 1 and "Bad" is not a
    // number.
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", (user.path()).c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (system.path()).c_str(), 1);
        SettingsStore::CurrentUser().WriteString("Software\\Pellmoor\\Sonovault", "Text", "hello");
        SettingsStore::CurrentUser().WriteString("Software\\Pellmoor\\Sonovault", "Number", "42");
        SettingsStore::CurrentUser().WriteString("Software\\Pellmoor\\Sonovault", "Big", "4294967297");
        SettingsStore::CurrentUser().WriteString("Software\\Pellmoor\\Sonovault", "Bad", "12a");
        SettingsStore(system.path()).WriteString("SOFTWARE\\Vendor", "Shared", "machine");
    }
    // Unsetting keeps later tests from reading folders that TempDir has already removed.
    void TearDown() override
    {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_CONFIG_DIRS");
    }
    test::TempDir user;
    test::TempDir system;
};

TEST_F(RegistryTest, RootNamesInThePath)
{
    struct Case
    {
        TRootKey root;
        const char* path;
        const char* expected;
    };
    // A path may start with a backslash, use any letter case, or begin with a root name in short
    // or long form. A root name that differs from the root argument gives the default, and under
    // LocalMachine only "Shared" exists, so "Text" falls back there too.
    const Case cases[] = {
        {TRootKey::CurrentUser, "Software\\Pellmoor\\Sonovault", "hello"},
        {TRootKey::CurrentUser, "\\SOFTWARE\\PELLMOOR\\SONOVAULT", "hello"},
        {TRootKey::CurrentUser, "HKCU\\Software\\Pellmoor\\Sonovault", "hello"},
        {TRootKey::CurrentUser, "HKEY_CURRENT_USER\\Software\\Pellmoor\\Sonovault", "hello"},
        {TRootKey::LocalMachine, "HKCU\\Software\\Pellmoor\\Sonovault", "default"}, // another root
        {TRootKey::CurrentUser, "Software\\Pellmoor\\Missing", "default"},
        {TRootKey::LocalMachine, "HKLM\\Software\\Vendor", "default"},
        {TRootKey::ClassesRoot, "Software\\Pellmoor\\Sonovault", "default"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadRegStringDefault(c.root, c.path, "Text", "default"), c.expected) << c.path;
    EXPECT_EQ(ReadRegStringDefault(TRootKey::LocalMachine, "HKLM\\Software\\Vendor", "Shared", "-"),
              "machine");
}

TEST_F(RegistryTest, Integers)
{
    const char* key = "Software\\Pellmoor\\Sonovault";
    EXPECT_EQ(ReadRegIntegerDefault(TRootKey::CurrentUser, key, "Number", -1), 42);
    // 4294967297 is 2^32 + 1, whose low 32 bits are 1.
    EXPECT_EQ(ReadRegIntegerDefault(TRootKey::CurrentUser, key, "Big", -1), 1); // low 32 bits
    // Text that is not wholly a number, like "12a" or "hello", gives the default just as a missing
    // value does.
    EXPECT_EQ(ReadRegIntegerDefault(TRootKey::CurrentUser, key, "Bad", -1), -1);
    EXPECT_EQ(ReadRegIntegerDefault(TRootKey::CurrentUser, key, "Text", 7), 7);
    EXPECT_EQ(ReadRegIntegerDefault(TRootKey::CurrentUser, key, "Missing", 9), 9);
    std::int64_t v = 0;
    // A leading '$' reads hexadecimal, so "$FF" is 255.
    EXPECT_TRUE(ParseRegInteger("$FF", v));
    EXPECT_EQ(v, 255);
    // INT64_MIN is accepted, but one past INT64_MAX and the empty string are refused.
    EXPECT_TRUE(ParseRegInteger("-9223372036854775808", v));
    EXPECT_EQ(v, INT64_MIN);
    EXPECT_FALSE(ParseRegInteger("9223372036854775808", v));
    EXPECT_FALSE(ParseRegInteger("", v));
}

} // namespace
} // namespace sv
