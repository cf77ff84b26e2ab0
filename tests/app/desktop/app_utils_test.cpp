// Text utilities, durations, URL encoding and folder searches.
#include "app/desktop/app_utils.h"

#include "components/core/settings_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace sv {
namespace {

// The Text functions ignore letter case and the Str functions keep it.
TEST(AppUtils, TextFunctions)
{
    EXPECT_TRUE(ContainsText("BC", "abcd"));
    EXPECT_FALSE(ContainsText("x", "abcd"));
    EXPECT_TRUE(StartsText("Hello", "he"));
    EXPECT_TRUE(EndsText("Hello", "LO"));
    EXPECT_TRUE(StartsStr("Hello", "He"));
    EXPECT_FALSE(StartsStr("Hello", "he"));
    EXPECT_EQ(RemovePrefixText("The Band", "the "), "Band");
    EXPECT_EQ(RemoveSuffixText("song.MP3", ".mp3"), "song");
    EXPECT_EQ(RemoveSuffixText("song.ogg", ".mp3"), "song.ogg");
    EXPECT_EQ(LeftStr("abc", 5), "abc");
    // LeftStr clamps its count: a count past the end gives the whole text and a negative one gives
    // "".
    EXPECT_EQ(LeftStr("abc", -1), "");
    EXPECT_EQ(RightStr("abc", 2), "bc");
    EXPECT_EQ(TextBefore("a=b=c", "="), "a");
    EXPECT_EQ(TextAfter("a=b=c", "="), "b=c");
    // When the separator is missing, TextAfter returns the whole input.
    EXPECT_EQ(TextAfter("abc", "="), "abc");
    EXPECT_EQ(EscapeAmpersands("A & B"), "A && B");
    EXPECT_EQ(BoolToYesNo(true), "Yes");
    EXPECT_EQ(BoolToYesNo(false), "No");
    EXPECT_EQ(Max(3, -4), 3);
}

TEST(AppUtils, WordsCountBlanksOneByOne)
{
    EXPECT_EQ(CountWords("", " "), 0);
    // Each blank separates on its own, so the two spaces in "a  b" leave an empty word between
    // them: three words.
    EXPECT_EQ(CountWords("a  b", " "), 3);
    // The indices here count from 0, so index 1 is the empty middle word and index 3 lies past the
    // end.
    EXPECT_EQ(ExtractWord("a  b", 1, " "), "");
    EXPECT_EQ(ExtractWord("a  b", 2, " "), "b");
    EXPECT_EQ(ExtractWord("a  b", 3, " "), "");
}

TEST(AppUtils, StripUrlWords)
{
    EXPECT_EQ(StripUrlWords("Title http://a.example https://b.example"), "Title");
    // A text made only of a URL is kept, as is one ending in a blank; the scheme is matched
    // without regard to case.
    EXPECT_EQ(StripUrlWords("http://a.example"), "http://a.example");
    EXPECT_EQ(StripUrlWords("Title http://a.example "), "Title http://a.example ");
    EXPECT_EQ(StripUrlWords("Title HTTPS://x"), "Title");
}

TEST(AppUtils, FileNameWithoutExtension)
{
    EXPECT_EQ(ExtractFileNameNoExt("/m/a.b.mp3"), "a.b");
    EXPECT_EQ(ExtractFileNameNoExt("/m/name"), "name");
    // A name that starts with a dot is all extension, so nothing is left.
    EXPECT_EQ(ExtractFileNameNoExt("/m/.hidden"), "");
    EXPECT_EQ(ExtractFileName("/m/x/07 Intro.mp3"), "07 Intro.mp3");
}

TEST(AppUtils, UrlEncodeAndDurations)
{
    EXPECT_EQ(URLEncode("a b&c"), "a%20b%26c");
    // A byte above 127 becomes one %XX of that same byte, and letters, digits, '-', '_' and '.'
    // stay as they are.
    EXPECT_EQ(URLEncode("\xE9"), "%E9");
    EXPECT_EQ(URLEncode("A-z_0.9"), "A-z_0.9");
    EXPECT_EQ(FormatDuration(59), "0:59");
    // Under an hour there is no hours field; 3725 seconds is 1 h 2 min 5 s.
    EXPECT_EQ(FormatDuration(3600), "1:00:00");
    EXPECT_EQ(FormatDuration(3725), "1:02:05");
}

TEST(AppUtils, CompareTextFoldsAsciiOnly)
{
    EXPECT_EQ(CompareText("abc", "ABC"), 0);
    EXPECT_LT(CompareText("abc", "abd"), 0);
    EXPECT_GT(CompareText("abcd", "abc"), 0);
    // The UTF-8 bytes of é and É differ beyond ASCII, so they do not compare equal.
    EXPECT_NE(CompareText("\xC3\xA9", "\xC3\x89"), 0); // é and É stay apart
}

TEST(AppUtils, FolderSearchesSurviveALinkLoop)
{
    test::TempDir dir;
    dir.write("a/one.MP3", "x");
    dir.write("a/b/two.mp3", "x");
    dir.write("a/b/three.ogg", "x");
    dir.write("a/.hidden.mp3", "x");
    // The link from a/b/loop back to a makes a cycle, so each search must end and must not report
    // a file twice.
    std::filesystem::create_directory_symlink(dir / "a", dir / "a" / "b" / "loop");
    std::vector<std::string> found;
    FindFilesByExt((dir / "a").string(), ".mp3", found);
    std::sort(found.begin(), found.end());
    // one.MP3 (extension matched without case), two.mp3 and .hidden.mp3; three.ogg is left out.
    ASSERT_EQ(found.size(), 3u);
    // After sorting, ".hidden.mp3" comes first, because '.' sorts before letters.
    EXPECT_EQ(found[0], (dir / "a" / ".hidden.mp3").string());

    std::vector<std::string> files;
    ListFiles((dir / "a").string(), files);
    // ListFiles does not descend: it lists only one.MP3 and .hidden.mp3 directly in a.
    EXPECT_EQ(files.size(), 2u);
    std::vector<std::string> folders;
    ListSubFolders((dir / "a").string(), folders);
    EXPECT_EQ(folders, std::vector<std::string>{(dir / "a" / "b").string()});
    std::vector<std::string> named;
    // The name matches regardless of case, and a/b/two.mp3 is found once although the loop leads
    // back to it.
    FindFileRecursive((dir / "a").string(), "TWO.mp3", named);
    EXPECT_EQ(named.size(), 1u);
    named.clear();
    // FindFileInFolder looks in a itself only, and two.mp3 lies in a/b.
    FindFileInFolder((dir / "a").string(), "two.mp3", named);
    EXPECT_TRUE(named.empty());
}

TEST(AppUtils, DeleteFilesByExtRemovesEmptiedFolders)
{
    test::TempDir dir;
    dir.write("v/x/a.spk", "1");
    dir.write("v/b.SPK", "1");
    dir.write("v/keep.txt", "1");
    // The extension is given without a dot and matched regardless of case; x, left empty, is
    // removed, while v still holds keep.txt.
    EXPECT_TRUE(DeleteFilesByExt((dir / "v").string(), "spk"));
    EXPECT_FALSE(std::filesystem::exists(dir / "v" / "x"));
    EXPECT_FALSE(std::filesystem::exists(dir / "v" / "b.SPK"));
    EXPECT_TRUE(std::filesystem::exists(dir / "v" / "keep.txt"));
}

TEST(AppUtils, DataDirUnderXdgDataHome)
{
    test::TempDir dir;
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    // The folder becomes XDG_DATA_HOME, then the company folder, then the application folder, with
    // a trailing slash, and it is created.
    EXPECT_EQ(DataDir("/opt/sv/sonovault", "Sonovault"), (dir / "Pellmoor" / "Sonovault").string() + "/");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Pellmoor" / "Sonovault"));
    setenv("XDG_DATA_HOME", "/proc/forbidden", 1);
    // When the data folder cannot be created, the executable's own folder is used instead.
    EXPECT_EQ(DataDir("/opt/sv/sonovault", "Sonovault"), "/opt/sv/");
    unsetenv("XDG_DATA_HOME");
}

TEST(AppUtils, SaveAppPathWritesUnderTheCompanyKey)
{
    test::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_TRUE(SaveAppPath("Sonovault", "/opt/sv/sonovault"));
    // The path is stored in the settings store kept under XDG_CONFIG_HOME.
    EXPECT_EQ(SettingsStore::CurrentUser().ReadString("SOFTWARE\\Pellmoor", "Sonovault"), "/opt/sv/sonovault");
    unsetenv("XDG_CONFIG_HOME");
}

TEST(AppUtils, FileSizes)
{
    test::TempDir dir;
    dir.write("f", "12345");
    dir.write("e", "");
    EXPECT_EQ(WideFileSize((dir / "f").string()), 5);
    // A missing file reports size 0, and an empty file does not count as not empty.
    EXPECT_EQ(WideFileSize((dir / "none").string()), 0);
    EXPECT_TRUE(FileNotEmpty((dir / "f").string()));
    EXPECT_FALSE(FileNotEmpty((dir / "e").string()));
}

} // namespace
} // namespace sv
