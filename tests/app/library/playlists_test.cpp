// Play orders over a small tree, the shuffle's uniformity, relative playlist entries and the
// playlist file's bytes.
#include "app/library/playlists.h"

#include "app/library/library_tree.h"
#include "common/klog.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace sv {
namespace {

// Two artists: A (albums A1: songs 0 1, A2: song 2), B (album B1: songs 3 4).
struct SmallTree
{
    SmallTree()
    {
        LibraryNode* a = tree.AppendNode(nullptr, "A");
        LibraryNode* a1 = tree.AppendNode(a, "A1");
        tree.AppendNode(a1, "s0")->data = 0;
        tree.AppendNode(a1, "s1")->data = 1;
        LibraryNode* a2 = tree.AppendNode(a, "A2");
        tree.AppendNode(a2, "s2")->data = 2;
        LibraryNode* b = tree.AppendNode(nullptr, "B");
        LibraryNode* b1 = tree.AppendNode(b, "B1");
        tree.AppendNode(b1, "s3")->data = 3;
        tree.AppendNode(b1, "s4")->data = 4;
    }
    const LibraryNode& artist(int i) const { return *tree.Artists()[static_cast<std::size_t>(i)]; }
    LibraryTree tree;
};

TEST(Playlists, StraightFromFirstArtistTakesTheWholeLibraryInTreeOrder)
{
    SmallTree t;
    std::vector<int> indexes;
    CollectPlaylistItems(t.artist(0), indexes, kOrderStraight);
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Playlists, StraightFromFirstChildTakesEverythingBelowTheParent)
{
    SmallTree t;
    std::vector<int> indexes;
    CollectPlaylistItems(*t.artist(0).children.front(), indexes, kOrderStraight);
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2}));
}

TEST(Playlists, ByAlbumFromAnArtistPlaysEachAlbumWholeAcrossAllArtists)
{
    SmallTree t;
    std::set<std::vector<int>> seen;
    for (int run = 0; run < 300; ++run) {
        std::vector<int> indexes;
        CollectPlaylistItems(t.artist(0), indexes, kOrderByAlbum);
        ASSERT_EQ(indexes.size(), 5u);
        // Album blocks stay whole: 0 1 together, 3 4 together.
        const auto p0 = std::find(indexes.begin(), indexes.end(), 0);
        ASSERT_NE(p0 + 1, indexes.end());
        EXPECT_EQ(*(p0 + 1), 1);
        const auto p3 = std::find(indexes.begin(), indexes.end(), 3);
        ASSERT_NE(p3 + 1, indexes.end());
        EXPECT_EQ(*(p3 + 1), 4);
        seen.insert(indexes);
    }
    EXPECT_EQ(seen.size(), 6u); // three albums: every order of them
}

TEST(Playlists, ByArtistOnlyFromAnArtistNode)
{
    SmallTree t;
    std::vector<int> indexes;
    CollectByArtist(*t.artist(0).children.front(), indexes);
    EXPECT_TRUE(indexes.empty());
    CollectByArtist(t.artist(0), indexes);
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Playlists, FullRandomOverThreeSongsGivesEverySixOrdersEvenly)
{
    LibraryTree tree;
    LibraryNode* album = tree.AppendNode(tree.AppendNode(nullptr, "A"), "L");
    for (int i = 0; i < 3; ++i)
        tree.AppendNode(album, "s")->data = i;
    std::map<std::vector<int>, int> counts;
    constexpr int kRuns = 6000;
    for (int run = 0; run < kRuns; ++run) {
        std::vector<int> indexes;
        CollectPlaylistItems(*album->children.front(), indexes, kOrderFullRandom);
        ++counts[indexes];
    }
    ASSERT_EQ(counts.size(), 6u);
    // Each order is expected 1000 times; a uniform shuffle stays far inside these bounds.
    for (const auto& [order, count] : counts) {
        EXPECT_GT(count, 800);
        EXPECT_LT(count, 1200);
    }
}

TEST(Playlists, ShufflesInQuickSuccessionDiffer)
{
    // A generator seeded from the clock at every call repeats itself within one clock tick.
    std::vector<int> first(50);
    for (int i = 0; i < 50; ++i)
        first[static_cast<std::size_t>(i)] = i;
    std::vector<int> second = first;
    ShuffleList(first);
    ShuffleList(second);
    EXPECT_NE(first, second);
}

TEST(Playlists, RelativeEntries)
{
    struct Case
    {
        const char* path;
        const char* base;
        const char* expected;
    };
    const Case cases[] = {
        {"/music/out/song.mp3", "/music/out/", "song.mp3"},
        {"/music/out/sub/song.mp3", "/music/out", "sub/song.mp3"},
        {"/music/other/song.mp3", "/music/out/", "../other/song.mp3"},
        {"/data/a/b/song.mp3", "/music/out/", "../../data/a/b/song.mp3"},
        // Folder names compare exactly: "Out" is not "out".
        {"/music/Out/song.mp3", "/music/out/", "../Out/song.mp3"},
        {"/musicx/song.mp3", "/music/", "../musicx/song.mp3"},
        // Nothing to be relative to: the entry stays as it is.
        {"relative/song.mp3", "/music/", "relative/song.mp3"},
        {"/music/song.mp3", "", "/music/song.mp3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakePathRelative(c.path, c.base), c.expected) << c.path << " from " << c.base;
}

TEST(Playlists, PlaylistFileHasOneEntryPerLineEndedByCrLf)
{
    test::TempDir dir;
    const auto file = dir / "temp.m3u";
    test::writeFile(file, "old content that must go\n");
    SavePlaylist({"/m/a.mp3", "b c.mp3"}, file.string());
    EXPECT_EQ(test::readFile(file), "/m/a.mp3\r\nb c.mp3\r\n");
}

// A TAB, CR or LF in an entry would make two entries of one (or one of a broken name): such an
// entry is left out, and the log says which one, escaped so that its line stays one line.
TEST(Playlists, EntriesWithLineBreaksAreLeftOutAndLogged)
{
    test::TempDir dir;
    const auto file = dir / "list.m3u";
    TKLog log((dir / "log.txt").string(), false, 100, true);
    SavePlaylist({"/m/tab\there.mp3", "/m/ok.mp3", "/m/lf\nhere.mp3", "/m/cr\rhere.mp3"}, file.string(),
                 &log);
    EXPECT_EQ(test::readFile(file), "/m/ok.mp3\r\n");
    EXPECT_EQ(log.ErrorCount(), 3);
    std::string all;
    for (const std::string& line : log.Lines())
        all += line + "|";
    for (const char* shown : {"/m/tab\\there.mp3", "/m/lf\\nhere.mp3", "/m/cr\\rhere.mp3"})
        EXPECT_NE(all.find(shown), std::string::npos) << shown << " in " << all;
    EXPECT_EQ(all.find('\n'), std::string::npos);
}

} // namespace
} // namespace sv
