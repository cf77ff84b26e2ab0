// The language-template switch on the real program's command line: "-co" in any case writes the
// untranslated template beside the program, while an argument that begins like the switch and
// names an existing folder is a folder to add like any other. That folder is a relative one in
// the program's working folder: the same check decides for a path under "/co", which the switch
// table covers without making anything at the top of the file system. Each start runs with its
// own HOME, XDG folders, display and executable path, so it never meets another copy.
#include "app/shared/program_functions.h"
#include "components/core/settings_store.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/working_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>

namespace sv {
namespace {

namespace fs = std::filesystem;

constexpr auto kSwitchStartLimit = std::chrono::seconds(120); // a sanitized start on a busy machine

// A folder in the program's working folder whose name begins like the switch.
constexpr const char* kFolderLikeTheSwitch = "-collections";

struct Start
{
    std::string argument; // empty: the folder kFolderLikeTheSwitch
    bool writesTemplate;
};

void PrintTo(const Start& s, std::ostream* out)
{
    *out << (s.argument.empty() ? kFolderLikeTheSwitch : s.argument);
}

class TemplateSwitch : public testing::TestWithParam<Start>
{
};

TEST_P(TemplateSwitch, OnlyTheSwitchWritesTheTemplateAndAFolderIsAdded)
{
    const Start& start = GetParam();
    ASSERT_FALSE(test::programPath().empty());
    SV_REQUIRE_TOOLS("Xvfb", "lame");
    test::VirtualDisplay display;
    ASSERT_TRUE(display.started());

    test::ProgramHome home;
    {
        SettingsStore settings(home / "config");
        settings.WriteString(kSettingsKey, "LogMode", "1"); // the log is written as it goes
        settings.WriteString(kSettingsKey, "AutoUpdate", "0");
    }
    const fs::path music = home / kFolderLikeTheSwitch;
    const fs::path song = music / "01 song.mp3";
    fs::create_directories(music);
    ASSERT_TRUE(test::makeMp3(song, {"--tt", "Song", "--ta", "Artist", "--tl", "Album"}, 0.3));
    const std::string argument = start.argument.empty() ? kFolderLikeTheSwitch : start.argument;

    // The program keeps the working folder it was started in: its home, where the folder is.
    const auto program = [&] {
        const test::WorkingFolder inHome(home.path());
        return std::make_unique<test::RunningProgram>(
            home, std::vector<std::string>{argument},
            std::vector<std::string>{"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb"});
    }();
    ASSERT_TRUE(program->started());
    // The start-up has read the command line once the log names the TLS library.
    const bool started = test::waitForLog(home, *program, "OpenSSL : ", kSwitchStartLimit);
    const bool added =
        start.argument.empty() && test::waitForLog(home, *program, "DB saved : 1 entries", kSwitchStartLimit);
    program->sendSignal(SIGTERM);
    const test::ProgramExit exit = program->wait();
    const std::string log = test::readFile(home.dataFolder() / "Sonovault.log");
    ASSERT_TRUE(started) << exit.describe() << "\nlog:\n" << log;
    EXPECT_TRUE(exit.clean()) << exit.describe();

    // The program's folder is the one it was started from.
    EXPECT_EQ(fs::exists(home / "bin" / "SV_ORIGINAL.SPK"), start.writesTemplate) << log;
    if (start.argument.empty()) {
        EXPECT_TRUE(added) << log;
        // The library names the song as it was reached: through the folder as given.
        const std::string given = (fs::path(kFolderLikeTheSwitch) / song.filename()).string();
        EXPECT_NE(test::readFile(home.dataFolder() / "sv.sel").find(given), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(RealProgram, TemplateSwitch,
                         testing::Values(Start{"", false}, Start{"-co", true}, Start{"-CO", true}),
                         [](const testing::TestParamInfo<Start>& info) {
                             return info.param.argument.empty() ? std::string("ExistingFolderLikeTheSwitch")
                                    : info.param.argument == "-co" ? std::string("DashCo")
                                                                   : std::string("DashCoCapitals");
                         });

} // namespace
} // namespace sv
