/*
 * Tests the shell helpers by placing a fake xdg-open at the front of PATH; the script appends each
 * argument it receives as a separate line to opened.txt and exits 4 when its first argument
 * contains "fail". Logged polls that file because the opener's output may appear only after the
 * call returns. TearDown restores PATH and clears the XDG variables that SpecialFolders sets.
 */
#include "components/core/shell.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace sv {
namespace {

// Puts a fake xdg-open first in PATH that records its arguments.
class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An unset PATH is saved as an empty string, so TearDown sets PATH back to empty.
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        log = dir / "opened.txt";
        const auto opener =
            dir.write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                          log.string() + "'; done\ncase \"$1\" in *fail*) exit 4;; esac\n");
        ::chmod(opener.c_str(), 0755);
        ::setenv("PATH", ((dir / "bin").string() + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override
    {
        ::setenv("PATH", oldPath.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
    }
    // Polls up to 200 times at 10 ms, about two seconds, returning the first non-empty contents or
    // an empty string on timeout.
    std::string Logged()
    {
        for (int i = 0; i < 200; ++i) {
            const std::string text = test::readFile(log);
            if (!text.empty()) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    test::TempDir dir;
    std::filesystem::path log;
    std::string oldPath;
};

// Quotes, a semicolon and $(...) in the name must reach the opener as one literal argument: the
// log holds exactly the path, and no file named by the embedded command appears.
TEST_F(ShellTest, OpensWithAnArgumentVector)
{
    const auto file = dir.write("a file; $(touch pwned) 'x'.txt", "x");
    EXPECT_TRUE(ShellExecEx(file.string()));
    EXPECT_EQ(Logged(), file.string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST_F(ShellTest, UrlsAndDashNames)
{
    // The ? and & in the URL must arrive unsplit, as a single argument.
    EXPECT_TRUE(ShellExec(nullptr, "", "https://example.org/?q=a&b=c"));
    EXPECT_EQ(Logged(), "https://example.org/?q=a&b=c\n");
    std::filesystem::remove(log);
    dir.write("-help", "x");
    // A dash-leading name given with a directory must arrive as the full path, so the opener
    // cannot read it as an option.
    EXPECT_TRUE(ShellExec(nullptr, "open", "-help", "", dir.path().string()));
    EXPECT_EQ(Logged(), (dir / "-help").string() + "\n");
}

TEST_F(ShellTest, FailuresGiveFalse)
{
    // A missing file, a nonzero exit from the opener, the print verb and an empty name each give
    // false.
    EXPECT_FALSE(ShellExecEx((dir / "missing.txt").string()));
    EXPECT_FALSE(ShellExecEx(dir.write("fail.txt", "x").string())); // the opener reports failure
    EXPECT_FALSE(ShellExecEx(dir.write("b.txt", "x").string(), "", "print"));
    EXPECT_FALSE(ShellExecEx(""));
}

// An executable given parameters runs itself rather than through the opener, and double quotes
// group words, so printf '%s|' records one|two three|.
TEST_F(ShellTest, ExecutableWithParametersRunsDirectly)
{
    const auto program =
        dir.write("prog.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + (dir / "args.txt").string() + "'\n");
    ::chmod(program.c_str(), 0755);
    EXPECT_TRUE(ShellExecEx(program.string(), "one \"two three\""));
    for (int i = 0; i < 200 && test::readFile(dir / "args.txt").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(test::readFile(dir / "args.txt"), "one|two three|");
}

TEST_F(ShellTest, SpecialFolders)
{
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    // CSIDL_APPDATA follows XDG_DATA_HOME exactly as set.
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), "/data/home");
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // The music folder comes from user-dirs.dirs under XDG_CONFIG_HOME, with $HOME expanded.
    dir.write("user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_MYMUSIC), std::string(std::getenv("HOME")) + "/Tunes");
    // An unknown folder id yields an empty string.
    EXPECT_EQ(GetSpecialFolderPath(0x7777), "");
}

TEST_F(ShellTest, FileHelpers)
{
    EXPECT_TRUE(FileExists(dir.write("f", "x").string()));
    // A directory and an empty path are not files; ModuleFileName names the running test binary,
    // which must exist.
    EXPECT_FALSE(FileExists(dir.path().string()));
    EXPECT_FALSE(FileExists(""));
    EXPECT_TRUE(FileExists(ModuleFileName()));
}

} // namespace
} // namespace sv
