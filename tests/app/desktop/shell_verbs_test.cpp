// The "Open with Sonovault" desktop entry: mimeapps.list editing, and "register" /
// "unregister" run as real program starts against temporary desktop folders.
#include "app/desktop/shell_verbs.h"

#include "support/program_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace sv {
namespace {

TEST(ShellVerbs, AssociationsAreAddedBesideOtherEntriesAndRemovedWithoutTouchingThem)
{
    const std::string before = "[Default Applications]\n"
                               "audio/mpeg=player.desktop;\n"
                               "\n"
                               "[Added Associations]\n"
                               "audio/mpeg=other.desktop;\n";
    // New entries are appended with ';' inside Added Associations: after other.desktop on a type
    // line that exists, or on a new line for a new type.
    const std::string added = AddAssociations(before, {"audio/mpeg", "inode/directory"}, "sv.desktop");
    EXPECT_EQ(added, "[Default Applications]\n"
                     "audio/mpeg=player.desktop;\n"
                     "\n"
                     "[Added Associations]\n"
                     "audio/mpeg=other.desktop;sv.desktop;\n"
                     "inode/directory=sv.desktop;\n");
    // Adding twice adds nothing more.
    EXPECT_EQ(AddAssociations(added, {"audio/mpeg"}, "sv.desktop"), added);
    // Removal restores the exact text, including dropping lines whose only entry was this one.
    EXPECT_EQ(RemoveAssociations(added, "sv.desktop"), before);
    // The default section is never changed, even when it names the entry.
    const std::string defaults = "[Default Applications]\naudio/mpeg=sv.desktop;\n";
    EXPECT_EQ(RemoveAssociations(defaults, "sv.desktop"), defaults);
}

TEST(ShellVerbs, CommandQuotesTheExecutable)
{
    // The path is quoted, '"' and '$' are escaped with a backslash, and %f takes the one file the
    // desktop passes.
    EXPECT_EQ(VerbCommand("/opt/my apps/sonovault"), "\"/opt/my apps/sonovault\" %f");
    EXPECT_EQ(VerbCommand("/opt/a\"b$c/sonovault"), "\"/opt/a\\\"b\\$c/sonovault\" %f");
}

TEST(ShellVerbs, EachExtensionAddsItsTypesAndTheFolderVerbIsSeparate)
{
    test::TempDir dir;
    ShellVerbs verbs("/usr/bin/sonovault", "Open with Sonovault", (dir / "data").string(),
                     (dir / "config").string());
    EXPECT_FALSE(verbs.FolderVerbExists());
    verbs.RegisterExtVerb("mp3");
    verbs.RegisterExtVerb("flac");
    // Extension verbs alone do not create the folder verb.
    EXPECT_FALSE(verbs.FolderVerbExists());
    verbs.RegisterFolderVerb();
    EXPECT_TRUE(verbs.FolderVerbExists());
    // Types come in the order they were registered; flac brings two types and the folder verb
    // brings inode/directory.
    EXPECT_EQ(verbs.RegisteredTypes(),
              (std::vector<std::string>{"audio/mpeg", "audio/flac", "audio/x-flac", "inode/directory"}));
    verbs.UnregisterFolderVerb();
    EXPECT_FALSE(verbs.FolderVerbExists());
    verbs.UnregisterExtVerb("mp3");
    verbs.UnregisterExtVerb("flac");
    // Once the last verb is gone the desktop file is deleted, while mimeapps.list keeps its empty
    // section header.
    EXPECT_FALSE(std::filesystem::exists(verbs.DesktopFilePath()));
    EXPECT_EQ(test::readFile(verbs.MimeAppsPath()), "[Added Associations]\n");
}

// --- real starts of the program ------------------------------------------------------------------

std::string programPath()
{
    // The tests live in <build>/tests/app, the program in <build>/src/app.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    // /proc/self/exe is <build>/tests/app/<test>, so three parent steps reach <build>.
    return (self.parent_path().parent_path().parent_path() / "src" / "app" / "sonovault").string();
}

int runProgram(const test::TempDir& home, const std::string& argument)
{
    const std::string exe = programPath();
    // The environment is built from nothing, so the child sees only the temporary home; the
    // offscreen platform lets Qt start without a display.
    std::vector<std::string> env{
        "HOME=" + home.path().string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_RUNTIME_DIR=" + (home / "run").string(),
        "QT_QPA_PLATFORM=offscreen",
        "PATH=/usr/bin:/bin",
    };
    // In a sanitized build a report on the way out ends the run with a non-zero status.
    for (auto& option : test::sanitizerEnvironment())
        env.push_back(std::move(option));
    // posix_spawn takes null-terminated arrays of mutable char*, which point into strings that
    // outlive the call.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg = argument;
    std::string exeCopy = exe;
    char* argv[] = {exeCopy.data(), arg.data(), nullptr};
    pid_t pid = 0;
    // Returns -1 when the spawn fails, -2 when the child did not exit normally, and its exit
    // status otherwise.
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST(ShellVerbs, RegisterAndUnregisterAsProgramStarts)
{
    ASSERT_TRUE(std::filesystem::exists(programPath())) << programPath();
    test::TempDir home;
    std::filesystem::create_directories(home / "run");
    // The runtime folder is made readable by its owner only.
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    const auto desktopFile = home / "data" / "applications" / kVerbDesktopFile;
    const auto mimeApps = home / "config" / "mimeapps.list";
    const auto libraryFile = home / "data" / "Pellmoor" / "Sonovault" / "sv.sel";
    const bool administrator = geteuid() == 0;

    ASSERT_EQ(runProgram(home, "register"), 0);
    // The desktop file is expected only when the run has effective user id 0.
    EXPECT_EQ(std::filesystem::exists(desktopFile), administrator);
    // A command-only run neither reads nor writes the library file.
    EXPECT_FALSE(std::filesystem::exists(libraryFile));
    if (administrator) {
        const std::string entry = test::readFile(desktopFile);
        EXPECT_NE(entry.find("Name=Open with Sonovault\n"), std::string::npos) << entry;
        EXPECT_NE(entry.find("Exec=\"" + programPath() + "\" %f\n"), std::string::npos) << entry;
        EXPECT_NE(entry.find("audio/mpeg;"), std::string::npos);
        EXPECT_NE(entry.find("inode/directory;"), std::string::npos);
        const std::string list = test::readFile(mimeApps);
        EXPECT_NE(list.find("[Added Associations]\n"), std::string::npos);
        EXPECT_NE(list.find(std::string("inode/directory=") + kVerbDesktopFile + ";"), std::string::npos);
        // Registering adds associations and never sets a default application.
        EXPECT_EQ(list.find("[Default Applications]"), std::string::npos);
    }

    // A library file written before "unregister" must come back byte for byte, which shows the
    // command run left it alone.
    test::writeFile(libraryFile, "/m/a.mp3\tA\tL\tX\r\n");
    ASSERT_EQ(runProgram(home, "unregister"), 0);
    EXPECT_FALSE(std::filesystem::exists(desktopFile));
    EXPECT_EQ(test::readFile(libraryFile), "/m/a.mp3\tA\tL\tX\r\n");
    if (administrator) {
        // After unregistering, mimeapps.list no longer names the desktop entry.
        EXPECT_EQ(test::readFile(mimeApps).find(kVerbDesktopFile), std::string::npos);
    }
}

} // namespace
} // namespace sv
