/*
 * Checks the folder helpers against the environment: HOME and the XDG variables with trailing
 * slashes dropped and relative values ignored, the data folder created on demand with a fallback
 * to the program folder, a runtime directory accepted only when private, and ForceFolders building
 * nested paths. ScopedEnv changes one variable for the length of a test, and its destructor
 * restores the old value or unsets the variable.
 */
#include "components/core/xdg_folders.h"

#include "support/temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace sv;

namespace {

// Sets (or unsets) an environment variable for the scope of a test.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // The old value is saved before the change. A variable that was absent leaves old_ empty,
        // so the destructor unsets it instead of setting it to an empty string.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Holds the caller's pointer, which must outlive the object; the tests pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(XdgFolders, DefaultsUnderHome)
{
    ScopedEnv home("HOME", "/home/someone/");
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    // A relative XDG_DATA_HOME is ignored, so the default under HOME is used.
    ScopedEnv data("XDG_DATA_HOME", "relative/is/ignored");
    EXPECT_EQ(HomeFolder(), "/home/someone");
    EXPECT_EQ(XdgConfigHome(), "/home/someone/.config");
    EXPECT_EQ(XdgDataHome(), "/home/someone/.local/share");
}

TEST(XdgFolders, ExplicitValues)
{
    ScopedEnv config("XDG_CONFIG_HOME", "/etc/cfg/");
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(XdgConfigHome(), "/etc/cfg");
    EXPECT_EQ(XdgDataHome(), "/srv/data");
}

TEST(XdgFolders, DataFolderIsCreated)
{
    test::TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
    const std::string folder = DataFolder();
    EXPECT_EQ(folder, dir.path().string() + "/Pellmoor/Sonovault/");
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(DataFolder(), folder); // already there
}

TEST(XdgFolders, DataFolderFallsBackToTheProgramFolder)
{
    test::TempDir dir;
    // A file in the data folder's place makes creation fail, so DataFolder returns ProgramFolder,
    // which ends with '/'.
    const auto blocker = dir.write("file", "x"); // a file where a folder should go
    ScopedEnv data("XDG_DATA_HOME", blocker.c_str());
    EXPECT_EQ(DataFolder(), ProgramFolder());
    EXPECT_EQ(ProgramFolder().back(), '/');
}

TEST(XdgFolders, RuntimeDirMustBePrivate)
{
    test::TempDir dir;
    const auto privateDir = dir / "run";
    ::mkdir(privateDir.c_str(), 0700);
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", privateDir.c_str());
        EXPECT_EQ(XdgRuntimeDir(), privateDir.string());
    }
    ::chmod(privateDir.c_str(), 0755);
    {
        // With the group and other bits set the directory is rejected. Another one is made under
        // TMPDIR, owned by the effective user and closed to group and others.
        ScopedEnv runtime("XDG_RUNTIME_DIR", privateDir.c_str());
        ScopedEnv tmp("TMPDIR", dir.path().c_str());
        const std::string chosen = XdgRuntimeDir();
        EXPECT_NE(chosen, privateDir.string()); // others may enter it: not used
        ASSERT_FALSE(chosen.empty());
        struct stat st{};
        ASSERT_EQ(::stat(chosen.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
}

TEST(XdgFolders, ForceFolders)
{
    test::TempDir dir;
    EXPECT_TRUE(ForceFolders((dir / "a/b/c").string()));
    // A second call on folders that already exist still succeeds.
    EXPECT_TRUE(ForceFolders((dir / "a/b/c").string()));
    const auto file = dir.write("f", "");
    // A path under a regular file fails, and so does an empty path.
    EXPECT_FALSE(ForceFolders((file / "x").string()));
    EXPECT_FALSE(ForceFolders(""));
}
