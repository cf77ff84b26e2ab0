// The command line of a start before the hand-over: commands, the language switch, and the
// paths a running copy receives.
#include "app/desktop/start_arguments.h"

#include "support/temp_dir.h"
#include "support/working_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace sv {
namespace {

TEST(StartArguments, ShellVerbCommandsAreExactFirstArguments)
{
    EXPECT_TRUE(IsShellVerbCommand({"register"}));
    EXPECT_TRUE(IsShellVerbCommand({"unregister", "x"}));
    EXPECT_FALSE(IsShellVerbCommand({}));
    EXPECT_FALSE(IsShellVerbCommand({"REGISTER"}));
    EXPECT_FALSE(IsShellVerbCommand({"song.mp3", "register"}));
}

TEST(StartArguments, LanguageSwitchUnlessItNamesAnExistingPath)
{
    test::TempDir dir;
    dir.write("-copy of song.mp3", "");
    struct Case
    {
        std::string argument;
        bool isSwitch;
    } cases[] = {
        {"-co", true},           {"/co", true},
        {"/CO", true},           {"-Copy", true},
        {"co", false},           {"x-co", false},
        {"-c", false},           {"", false},
        {"/music/a.mp3", false}, {"/co-nothing-here-" + std::to_string(::getpid()), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLanguageTemplateSwitch(c.argument), c.isSwitch) << c.argument;
    EXPECT_TRUE(HasLanguageTemplateSwitch({"a.mp3", "-co"}));
    // A file whose name begins like the switch is a path while it exists.
    const test::WorkingFolder inDir(dir.path());
    EXPECT_FALSE(IsLanguageTemplateSwitch("-copy of song.mp3"));
    EXPECT_TRUE(IsLanguageTemplateSwitch("-copy of another.mp3"));
}

TEST(StartArguments, HandOverMakesPathsAbsoluteAndLeavesSwitchesOut)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string folder;
        std::vector<std::string> expected;
    } cases[] = {
        {{"song.mp3"}, "/home/u/music", {"/home/u/music/song.mp3"}},
        {{"../b c/d\xff.flac"}, "/home/u/music/", {"/home/u/music/../b c/d\xff.flac"}},
        {{"/abs/x.mp3", "rel"}, "/w", {"/abs/x.mp3", "/w/rel"}},
        {{"-co", "a"}, "/w", {"/w/a"}},
        {{"", "."}, "/w", {"", "/w/."}},
        {{"a"}, "", {"a"}}, // no known folder: nothing to resolve against
        {{}, "/w", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HandOverArguments(c.arguments, c.folder), c.expected) << c.folder;
}

} // namespace
} // namespace sv
