// The installed-programs list: this machine's package database against dpkg-query's own
// answer, and the look-ups on a small database made for the test.
#include "update/installed_programs.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

namespace sv {
namespace {

// Runs the command through a shell with popen and returns everything it writes to standard output,
// or an empty string when popen fails. The unique_ptr deleter calls pclose at scope exit, and the
// command's exit status is discarded.
std::string Capture(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    return out;
}

// Empty lines are dropped, so a trailing newline adds no entry.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

TEST(InstalledProgramsTest, ThisMachinesPackagesAsDpkgQueryListsThem)
{
    // Package, version and maintainer separated by tabs, the same shape as the lines built from
    // ReadInstalledPrograms below. Standard error is discarded; no output at all, from a missing
    // tool or an empty database, skips the test.
    const std::string listed =
        Capture("dpkg-query -W -f '${Package}\\t${Version}\\t${Maintainer}\\n' 2>/dev/null");
    if (listed.empty()) GTEST_SKIP() << "no package database on this machine";
    // dpkg-query also lists packages removed with their configuration kept; they are not installed.
    std::set<std::string> installed;
    // rfind(prefix, 0) == 0 is a starts-with test, and substr(10) drops the ten characters of
    // "installed\t". Packages in other states, such as config-files, are left out.
    for (const auto& line : SplitLines(Capture("dpkg-query -W -f '${db:Status-Status}\\t${Package}\\n'")))
        if (line.rfind("installed\t", 0) == 0) installed.insert(line.substr(10));
    std::vector<std::string> expected;
    for (const auto& line : SplitLines(listed))
        if (installed.count(line.substr(0, line.find('\t')))) expected.push_back(line);

    std::string error;
    const auto programs = ReadInstalledPrograms("/", &error);
    EXPECT_EQ(error, "");
    std::vector<std::string> read;
    for (const auto& p : programs)
        read.push_back(p.Package + "\t" + p.Version + "\t" + p.Publisher);
    // Both lists are sorted, so the comparison does not depend on the order ReadInstalledPrograms
    // returns.
    std::sort(expected.begin(), expected.end());
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, expected);

    std::vector<std::string> names, errors;
    ListInstalledPrograms(names, errors);
    EXPECT_TRUE(errors.empty());
    // names is expected to hold one more entry than there are programs, the status file's path
    // coming first.
    ASSERT_EQ(names.size(), programs.size() + 1);
    EXPECT_EQ(names.front(), "/var/lib/dpkg/status");
    const std::string first = expected.front().substr(0, expected.front().find('\t'));
    const auto program = std::find_if(programs.begin(), programs.end(),
                                      [&](const TInstalledProgram& p) { return p.Package == first; });
    ASSERT_NE(program, programs.end());
    // The test expects a three-character prefix of a display name to count as installed.
    EXPECT_TRUE(IsProgramInstalled(program->DisplayName.substr(0, 3)));
    EXPECT_FALSE(IsProgramInstalled("no such program at all"));
}

// Three packages: a player with a desktop entry and a folder of its own, a second version of
// a tool, and one removed with its configuration kept.
struct Database
{
    // A temporary folder used as a filesystem root, holding only the package files below.
    test::TempDir root;

    Database()
    {
        // Stanzas are separated by blank lines, and the Description continuation line starts with
        // a space. oldtool's status says config-files, so it must not be listed as installed.
        root.write("var/lib/dpkg/status", "Package: tunebox\n"
                                          "Status: install ok installed\n"
                                          "Architecture: amd64\n"
                                          "Maintainer: Tune People <tunes@example.org>\n"
                                          "Version: 1:2.4.1-3\n"
                                          "Description: plays\n"
                                          " a long description line\n"
                                          "\n"
                                          "Package: tagtool\n"
                                          "Status: install ok installed\n"
                                          "Architecture: amd64\n"
                                          "Maintainer: Tag Folk <tags@example.org>\n"
                                          "Version: v0.9.12\n"
                                          "\n"
                                          "Package: oldtool\n"
                                          "Status: deinstall ok config-files\n"
                                          "Maintainer: Gone <gone@example.org>\n"
                                          "Version: 7.0\n");
        // tunebox's list file carries an architecture suffix and tagtool's does not, so both
        // file-name forms are exercised.
        root.write("var/lib/dpkg/info/tunebox:amd64.list",
                   "/.\n/usr\n/usr/share\n/usr/share/applications\n/usr/share/applications/tunebox.desktop\n"
                   "/usr/lib\n/usr/lib/tunebox\n/usr/lib/tunebox/engine.so\n");
        root.write("var/lib/dpkg/info/tagtool.list", "/.\n/usr\n/usr/share\n/usr/lib\n/usr/lib/tagtool\n");
        // The main section has a plain Name, a localized Name[fr], and an action section with a
        // Name of its own. The expected display name is the main section's plain Name.
        root.write(
            "usr/share/applications/tunebox.desktop",
            "[Desktop Entry]\nType=Application\nName=Tune Box Player 2.4\nName[fr]=Lecteur\nExec=tunebox\n"
            "[Desktop Action New]\nName=New window\n");
        root.write("usr/lib/tunebox/engine.so", "x");
        // tagtool's own folder is created empty, with no files in it.
        std::filesystem::create_directories(root / "usr/lib/tagtool");
    }
};

TEST(InstalledProgramsTest, LookUpsOverTheDatabase)
{
    Database db;
    std::string error;
    const auto programs = ReadInstalledPrograms(db.root.path().string(), &error);
    // Only two programs: the config-files package is left out.
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0].DisplayName, "Tune Box Player 2.4");
    EXPECT_EQ(programs[0].Publisher, "Tune People <tunes@example.org>");
    // With no desktop entry, the display name is expected to be the package name.
    EXPECT_EQ(programs[1].DisplayName, "tagtool");

    struct Case
    {
        const char* what;
        std::string got;
        std::string want;
    };
    // Every look-up runs while the table is built; the loop then compares each result, reporting
    // the case's label when it differs.
    const Case cases[] = {
        {"version in the name", UninstallVersionByName(programs, "box player"), "2.4"},
        {"last word", UninstallLastWordByPrefix(programs, "tune"), "2.4"},
        {"second word", UninstallSecondWordByFirstWord(programs, "TUNE"), "Box"},
        {"version by first word", UninstallVersionByFirstWord(programs, "tune"), "2.4"},
        {"package version", UninstallVersion(programs, "tune box"), "1:2.4.1-3"},
        {"leading v dropped", UninstallVersion(programs, "tagtool"), "0.9.12"},
        {"in its folder", UninstallVersionInFolder(programs, "tune", "/usr/lib/tunebox/"), "1:2.4.1-3"},
        {"not in a shared folder", UninstallVersionInFolder(programs, "tune", "/usr/lib"), ""},
        {"name by folder", UninstallNameByFolder(programs, "/usr/lib/tagtool"), "tagtool"},
        {"name for folder", UninstallNameForFolder(programs, "/usr/lib/tunebox"), "Tune Box Player 2.4"},
        {"publisher by folder", UninstallPublisherByFolder(programs, "/usr/lib/tunebox"),
         "Tune People <tunes@example.org>"},
        {"publisher for folder", UninstallPublisherForFolder(programs, "/usr/share"), ""},
        {"two words", UninstallVersionByTwoWords(programs, "tune", "player"), "1:2.4.1-3"},
        {"word not other", UninstallVersionByWordNotOther(programs, "t", "player"), "0.9.12"},
        {"removed package", UninstallVersion(programs, "oldtool"), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;

    std::vector<std::string> names, errors;
    ListInstalledPrograms(names, errors, db.root.path().string());
    // Three names: the status file plus the two installed programs, matching the one-extra rule of
    // the first test.
    EXPECT_EQ(names.size(), 3u);
    EXPECT_TRUE(IsProgramInstalled("tune box", db.root.path().string()));
    EXPECT_FALSE(IsProgramInstalled("oldtool", db.root.path().string()));

    names.clear();
    // A root with no database gives no names and exactly one error, which names the full status
    // path under that root.
    ListInstalledPrograms(names, errors, (db.root / "nowhere").string());
    EXPECT_TRUE(names.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Unable to open " + (db.root / "nowhere/var/lib/dpkg/status").string());
    // This system path is expected to come back unchanged.
    EXPECT_EQ(MapSystemPath("/usr/lib/x86_64-linux-gnu/libc.so.6"), "/usr/lib/x86_64-linux-gnu/libc.so.6");
}

TEST(InstalledProgramsTest, ListLinesNamingTheRootAreNoFolderOfAProgram)
{
    // dpkg writes "/." for the root; a list whose lines are slashes alone names it too.
    for (const char* root : {"/", "//", "///"}) {
        Database db;
        // The list starts and ends with a line naming the root. Folders must hold only
        // /usr/lib/tagtool, so a look-up of "/" must find no program.
        db.root.write("var/lib/dpkg/info/tagtool.list",
                      std::string(root) + "\n/usr\n/usr/lib\n/usr/lib/tagtool\n" + root + "\n");
        std::string error;
        const auto programs = ReadInstalledPrograms(db.root.path().string(), &error);
        EXPECT_EQ(error, "") << root;
        ASSERT_EQ(programs.size(), 2u) << root;
        EXPECT_EQ(programs[1].Folders, std::vector<std::string>{"/usr/lib/tagtool"}) << root;
        EXPECT_EQ(UninstallNameByFolder(programs, "/usr/lib/tagtool"), "tagtool") << root;
        EXPECT_EQ(UninstallNameByFolder(programs, "/"), "") << root;
    }
}

} // namespace
} // namespace sv
