/*
 * Checks the wide-string file helpers on POSIX paths. It covers converting wide paths to native
 * UTF-8 ones, splitting paths at '/', and telling files from folders. It also covers opening and
 * creating files with access and creation modes, reading sizes, and listing a folder by wildcard.
 * W turns a UTF-8 text into the WideString each helper takes.
 */
#include "common/wide_file.h"

#include "components/core/string_conversions.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

using namespace sv;

namespace {
WideString W(const std::string& utf8)
{
    return Utf8ToWideText(utf8);
}
} // namespace

TEST(WideFile, LongPathPrefixesAreDropped)
{
    // The "\\?\" prefix is removed, its UNC form becomes the "//" of a network path, and the rest
    // is converted to UTF-8.
    EXPECT_EQ(WidePathToNative(u"\\\\?\\/home/u/a.mp3"), "/home/u/a.mp3");
    EXPECT_EQ(WidePathToNative(u"\\\\?\\UNC\\server/share/a.mp3"), "//server/share/a.mp3");
    EXPECT_EQ(WidePathToNative(u"/m\u00fcsic/\u266b.ogg"), "/m\xC3\xBCsic/\xE2\x99\xAB.ogg");
}

TEST(WideFile, PathParts)
{
    // Only '/' separates; the root '/' keeps its slash, an empty path stays empty, and an
    // extension comes only from the last name, with its dot unless the second argument is true.
    EXPECT_EQ(WideIncludeTrailingBackslash(u""), u"");
    EXPECT_EQ(WideIncludeTrailingBackslash(u"/a"), u"/a/");
    EXPECT_EQ(WideIncludeTrailingBackslash(u"/a/"), u"/a/");
    EXPECT_EQ(WideExcludeTrailingBackslash(u"/a/"), u"/a");
    EXPECT_EQ(WideExcludeTrailingBackslash(u"/"), u"/");
    EXPECT_EQ(WideExtractFileName(u"/m/x.mp3"), u"x.mp3");
    EXPECT_EQ(WideExtractFileName(u"x.mp3"), u"x.mp3");
    EXPECT_EQ(WideExtractFileName(u"a\\b.mp3"), u"a\\b.mp3"); // a backslash is part of a name here
    EXPECT_EQ(WideExtractFileDir(u"/m/x.mp3"), u"/m");
    EXPECT_EQ(WideExtractFileDir(u"/x.mp3"), u"/");
    EXPECT_EQ(WideExtractFileDir(u"x.mp3"), u"");
    EXPECT_EQ(WideExtractFileExt(u"/m/song.MP3"), u".MP3");
    EXPECT_EQ(WideExtractFileExt(u"/m/song.MP3", true), u"MP3");
    EXPECT_EQ(WideExtractFileExt(u"a.b/c"), u"");
    EXPECT_EQ(WideExtractFileExt(u"/m/noext"), u"");
    EXPECT_EQ(WideExtractFileNameNoExt(u"/m/a.b.flac"), u"a.b");
    EXPECT_EQ(WideExtractFileNameNoExt(u"/m.d/noext"), u"noext");
}

TEST(WideFile, ExistenceTests)
{
    test::TempDir dir;
    const auto file = dir.write("\xC3\xA9t\xC3\xA9.mp3", "x");
    const WideString folder = W(dir.path().string());
    EXPECT_TRUE(WideFileExists(W(file.string())));
    // WideFileExists is false for a folder; WideDirectoryExists is false for a file and for a
    // folder written with a trailing '/', yet true for '/' itself.
    EXPECT_FALSE(WideFileExists(folder));
    EXPECT_FALSE(WideFileExists(W((dir / "missing").string())));
    EXPECT_TRUE(WideDirectoryExists(folder));
    EXPECT_FALSE(WideDirectoryExists(folder + u"/"));
    EXPECT_TRUE(WideDirectoryExists(u"/"));
    EXPECT_FALSE(WideDirectoryExists(W(file.string())));
    EXPECT_TRUE(WideFileExists(u"\\\\?\\" + W(file.string())));
}

TEST(WideFile, OpenCreateAndMakeFolders)
{
    test::TempDir dir;
    const WideString sub = W((dir / "sub").string());
    EXPECT_TRUE(WideCreateDir(sub));
    EXPECT_FALSE(WideCreateDir(sub)); // already there
    const WideString path = sub + u"/n\u00e9w.bin";

    // A missing file and an empty path both give kInvalidHandle.
    EXPECT_EQ(WideFileOpen(path, fmOpenRead), kInvalidHandle);
    EXPECT_EQ(WideFileOpen(u"", fmOpenRead), kInvalidHandle);
    int fd = WideFileCreate(path, kGenericRead | kGenericWrite, 0, nullptr, kCreateNew);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    // kCreateNew refuses a file that exists, and kCreateAlways with read access only is refused as
    // well.
    EXPECT_EQ(WideFileCreate(path, kGenericWrite, 0, nullptr, kCreateNew), kInvalidHandle);
    EXPECT_EQ(WideFileCreate(path, kGenericRead, 0, nullptr, kCreateAlways), kInvalidHandle);

    fd = WideFileOpen(path, fmOpenRead | fmShareDenyWrite);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(WideFileOpen(path, 0x0003), kInvalidHandle);
    EXPECT_EQ(WideFileOpen(path, 0x0050), kInvalidHandle);
    EXPECT_EQ(GetFileSize64(WideToUtf8Text(path)), 3);
    // GetFileSize64 gives 0 both for a missing path and for a folder.
    EXPECT_EQ(GetFileSize64((dir / "missing").string()), 0);
    EXPECT_EQ(GetFileSize64(dir.path().string()), 0);
}

TEST(WideFile, FindWithWildcards)
{
    test::TempDir dir;
    dir.write("a.mp3", "12345");
    dir.write("b.MP3", "1");
    dir.write("c.ogg", "");
    std::filesystem::create_directory(dir / "folder");
    TWideFindData data;
    std::set<WideString> names;
    // "*.*" also matches names without a dot, such as "folder"; the set makes the check
    // independent of the order entries arrive in.
    WideFindHandle h = WideFindFirst(W((dir / "*.*").string()), data);
    ASSERT_NE(h, nullptr);
    do {
        names.insert(data.FileName);
        if (data.FileName == u"a.mp3") {
            EXPECT_EQ(data.FileSize, 5);
        }
        if (data.FileName == u"folder") {
            EXPECT_TRUE(data.Attributes & kFileAttributeDirectory);
        }
    } while (WideFindNext(h, data));
    WideFindClose(h);
    EXPECT_EQ(names, (std::set<WideString>{u"a.mp3", u"b.MP3", u"c.ogg", u"folder"}));

    h = WideFindFirst(W((dir / "*.mp3").string()), data); // exact case: one match
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(data.FileName, u"a.mp3");
    EXPECT_FALSE(WideFindNext(h, data));
    WideFindClose(h);
    // A pattern that matches nothing gives nullptr at once.
    EXPECT_EQ(WideFindFirst(W((dir / "*.wav").string()), data), nullptr);
}
