// The region rewrite every tag write goes through.
#include "audio/tags/tag_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace sv;
using sv::test::TempDir;

TEST(TagFile, ReaderBoundsReadsAtTheEnd)
{
    TempDir dir;
    auto path = dir.write("a", "0123456789");
    TagFileReader file(path.u16string());
    EXPECT_EQ(file.size(), 10);
    EXPECT_EQ(file.readAt(8, 100), "89");
    EXPECT_EQ(file.readAt(10, 1), "");
    EXPECT_EQ(file.readAt(-1, 1), "");
    EXPECT_ANY_THROW(TagFileReader((dir / "missing").u16string()));
}

TEST(TagFile, RegionRewrites)
{
    struct Case
    {
        const char* what;
        std::int64_t offset, length;
        std::string bytes, current, after;
    } cases[] = {
        {"same length in place", 2, 3, "abc", "", "01abc56789"},
        {"in place, only the difference", 2, 3, "2x4", "234", "012x456789"},
        {"grow", 0, 2, "ABCD", "", "ABCD23456789"},
        {"shrink", 8, 2, "", "", "01234567"},
        {"insert at the end", 10, 0, "TAG", "", "0123456789TAG"},
        {"nothing differs", 0, 3, "012", "012", "0123456789"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir.write("a", "0123456789");
        RewriteFileRegion(path.u16string(), 10, c.offset, c.length, c.bytes, c.current);
        EXPECT_EQ(sv::test::readFile(path), c.after) << c.what;
    }
}

TEST(TagFile, ChangedFilesAreRefused)
{
    TempDir dir;
    auto path = dir.write("a", "0123456789");
    EXPECT_ANY_THROW(RewriteFileRegion(path.u16string(), 11, 0, 2, "xy"));
    EXPECT_ANY_THROW(RewriteFileRegion(path.u16string(), 10, 5, 6, "xy"));
    EXPECT_ANY_THROW(RewriteFileRegion(path.u16string(), 10, 0, 3, "abc", "xyz"))
        << "the region no longer holds xyz";
    EXPECT_EQ(sv::test::readFile(path), "0123456789");
}

TEST(TagFile, RewriteKeepsLinkAndPermissions)
{
    TempDir dir;
    auto target = dir.write("target.mp3", "0123456789");
    ::chmod(target.c_str(), 0640);
    auto link = dir / "link.mp3";
    std::filesystem::create_symlink(target, link);
    RewriteFileRegion(link.u16string(), 10, 0, 0, "ID3");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(sv::test::readFile(target), "ID30123456789");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path() == target || entry.path() == link)
            << "no temporary file left: " << entry.path();
}
