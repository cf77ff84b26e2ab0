// The region rewrite every tag write goes through.
#include "audio/tags/tag_file.h"

#include "settled_stamp.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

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

// A caller that has read the file's first block already hands it over: reads inside it are
// served from it (here through a descriptor that could not read at all), and a block of any
// other size than the file's first min(size, 4 KB) bytes is not taken.
TEST(TagFile, ReaderTakesTheFirstBlockItIsGiven)
{
    const std::string head = "ID3 and the rest of a short file";
    TagFileReader given(-1, static_cast<std::int64_t>(head.size()), head);
    EXPECT_EQ(given.readAt(0, 3), "ID3");
    EXPECT_EQ(given.readAt(4, 3), "and");

    TagFileReader tooShort(-1, 100, head);
    EXPECT_ANY_THROW(tooShort.readAt(0, 3));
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

// A write is done whole or not at all, also on a power cut, only inside one disk sector: a
// change spanning more (inside one page or file-system block too) goes through a new file,
// which a kill or a power cut leaves old or new.
TEST(TagFile, OnlyAChangeInsideOneSectorIsWrittenInPlace)
{
    TempDir dir;
    constexpr std::size_t sector = 512;
    constexpr std::size_t page = 4096;
    std::string original(3 * page, '\0');
    for (std::size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<char>('a' + i % 26);

    struct Case
    {
        const char* what;
        std::size_t offset, length;       // the region rewritten (the tag)
        std::vector<std::size_t> changed; // offsets in the file whose byte changes
        bool inPlace;
    } cases[] = {
        {"one byte", 0, 3 * page, {page + 5}, true},
        {"a span inside one sector", 0, 3 * page, {sector, 2 * sector - 1}, true},
        {"a span across a sector boundary", 0, 3 * page, {sector - 1, sector}, false},
        {"64 bytes at 488, inside one page", 0, page, {488, 551}, false},
        {"two changes sectors apart", 0, 3 * page, {10, 2 * sector + 10}, false},
        {"a span across a page boundary", 0, 3 * page, {page - 1, page}, false},
        {"a small region across a boundary", sector - 64, 128, {sector - 64, sector + 63}, false},
    };
    for (const auto& c : cases) {
        auto path = dir.write("song.mp3", original);
        std::string after = original;
        for (std::size_t at : c.changed)
            after[at] = '#';
        struct stat before
        {
        };
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        RewriteFileRegion(path.u16string(), static_cast<std::int64_t>(original.size()),
                          static_cast<std::int64_t>(c.offset), static_cast<std::int64_t>(c.length),
                          std::string_view(after).substr(c.offset, c.length),
                          std::string_view(original).substr(c.offset, c.length));
        EXPECT_TRUE(sv::test::readFile(path) == after) << c.what;
        struct stat now
        {
        };
        ASSERT_EQ(::stat(path.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino == before.st_ino, c.inPlace) << c.what;
    }
}

namespace {

// The stamp a read takes of the file once its stamp tells.
TagFileStamp SettledStamp(const std::filesystem::path& path)
{
    sv::test::WaitUntilStampsTell({path});
    TagFileReader reader(path.u16string());
    reader.readAt(0, 10);
    return reader.stampAsRead();
}

} // namespace

// A file still stamped as it was read is not read again to check it: an in-place write looks
// only at the bytes it replaces. Once anything changed the stamp, the whole region read is
// compared again, and a change anywhere in it refuses the write.
TEST(TagFile, TheStampAsReadSparesTheCompareUntilTheFileChanges)
{
    TempDir dir;
    auto kept = dir.write("kept", "0123456789");
    auto changed = dir.write("changed", "0123456789");
    const TagFileStamp keptStamp = SettledStamp(kept);
    const TagFileStamp changedStamp = SettledStamp(changed);
    if (!keptStamp.telling || !changedStamp.telling)
        GTEST_SKIP() << "stamps tell nothing on this file system";

    // Unchanged: the region's first bytes are not looked at again (here they could not match).
    RewriteFileRegion(kept.u16string(), 10, 0, 3, "0Z9", "0Z2", &keptStamp);
    EXPECT_EQ(sv::test::readFile(kept), "0193456789");

    // Changed outside the bytes replaced, the size kept: the stamp moved, the region is compared.
    sv::test::writeFile(changed, "X123456789");
    EXPECT_ANY_THROW(RewriteFileRegion(changed.u16string(), 10, 0, 3, "019", "012", &changedStamp));
    EXPECT_EQ(sv::test::readFile(changed), "X123456789");
}

// A stamp tells nothing for a file changed a moment before it was taken: another change in the
// same tick could leave it as it was.
TEST(TagFile, AStampOfAFileJustChangedTellsNothing)
{
    TempDir dir;
    auto path = dir.write("a", "0123456789");
    TagFileReader reader(path.u16string());
    reader.readAt(0, 10);
    EXPECT_FALSE(reader.stampAsRead().telling);
}
