// The library tree: insertion, sharing of artists and albums, pruning, renumbering, counts.
#include "app/library/library_tree.h"

#include "app/library/fdb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace sv {
namespace {

// Five songs: index 0..4 under two artists.
void buildFive(LibraryTree& tree)
{
    // Ten nodes in all: two artists, three albums and five songs. Only songs get data set, so
    // artists and albums keep data 0, as the preOrder strings show.
    LibraryNode* a = tree.AppendNode(nullptr, "A");
    LibraryNode* a1 = tree.AppendNode(a, "A1");
    tree.AppendNode(a1, "s0")->data = 0;
    tree.AppendNode(a1, "s1")->data = 1;
    LibraryNode* b = tree.AppendNode(nullptr, "B");
    LibraryNode* b1 = tree.AppendNode(b, "B1");
    tree.AppendNode(b1, "s2")->data = 2;
    LibraryNode* b2 = tree.AppendNode(b, "B2");
    tree.AppendNode(b2, "s3")->data = 3;
    tree.AppendNode(b2, "s4")->data = 4;
}

// Flattens the tree into "text:data" strings in the order ForEach visits it, so one comparison
// checks structure, order and the renumbered song indexes together.
std::vector<std::string> preOrder(const LibraryTree& tree)
{
    std::vector<std::string> out;
    tree.ForEach([&](const LibraryNode& n) { out.push_back(n.text + ":" + std::to_string(n.data)); });
    return out;
}

TEST(LibraryTree, FindOrAddSharesArtistsAndAlbumsButNotSongs)
{
    LibraryTree tree;
    // Matching at artist level is by exact text: "band" differs only in case and still makes a
    // second artist, which the count of 2 below confirms.
    LibraryNode* artist = tree.FindOrAddNode(nullptr, "Band");
    EXPECT_EQ(tree.FindOrAddNode(nullptr, "Band"), artist);
    EXPECT_NE(tree.FindOrAddNode(nullptr, "band"), artist);
    LibraryNode* album = tree.FindOrAddNode(artist, "LP");
    EXPECT_EQ(tree.FindOrAddNode(artist, "LP"), album);
    // At song level the same text gives a new node each time. The newest node is placed at the
    // front of its parent's children, so s2 comes before s1.
    LibraryNode* s1 = tree.FindOrAddNode(album, "Song");
    LibraryNode* s2 = tree.FindOrAddNode(album, "Song");
    EXPECT_NE(s1, s2);
    EXPECT_EQ(album->children.front().get(), s2); // new nodes go first
    EXPECT_EQ(s1->level, kSongLevel);
    EXPECT_EQ(s1->ImageIndex(), 2);
    EXPECT_EQ(tree.CountAtLevel(kArtistLevel), 2);
    EXPECT_EQ(tree.CountAtLevel(kSongLevel), 2);
}

TEST(LibraryTree, DeletingIndexThreePrunesAndRenumbers)
{
    LibraryTree tree;
    buildFive(tree);
    // Removing index 3 takes out s3 and moves every later song index down by one, so s4 becomes 3.
    // B2 survives because it still holds s4.
    tree.FDBDelete(3);
    EXPECT_EQ(preOrder(tree), (std::vector<std::string>{"A:0", "A1:0", "s0:0", "s1:1", "B:0", "B1:0", "s2:2",
                                                        "B2:0", "s4:3"}));
    // Index 3 now names the former s4. Removing it leaves B2 without songs, so B2 is pruned as
    // well.
    tree.FDBDelete(3);
    EXPECT_EQ(preOrder(tree),
              (std::vector<std::string>{"A:0", "A1:0", "s0:0", "s1:1", "B:0", "B1:0", "s2:2"}));
    // Deleting s2 empties B1 and then B, so the prune climbs to artist level. One artist, one
    // album and two songs remain.
    tree.FDBDelete(2);
    EXPECT_EQ(preOrder(tree), (std::vector<std::string>{"A:0", "A1:0", "s0:0", "s1:1"}));
    EXPECT_EQ(tree.CountAtLevel(kArtistLevel), 1);
    EXPECT_EQ(tree.CountAtLevel(kAlbumLevel), 1);
    EXPECT_EQ(tree.CountAtLevel(kSongLevel), 2);
}

TEST(LibraryTree, DeleteManyMatchesOneByOne)
{
    LibraryTree one;
    LibraryTree many;
    buildFive(one);
    buildFive(many);
    // Deleting from the highest index down keeps each index naming its original song.
    // FDBDeleteMany takes the original indexes in one call and must end with the same tree,
    // renumbering included: s1 becomes 0 and s2 becomes 1.
    one.FDBDelete(4);
    one.FDBDelete(3);
    one.FDBDelete(0);
    many.FDBDeleteMany({0, 3, 4});
    EXPECT_EQ(preOrder(one), preOrder(many));
    EXPECT_EQ(one.Count(), many.Count());
    EXPECT_EQ(many.CountAtLevel(kSongLevel), 2);
}

TEST(LibraryTree, WiredToTheModelDeleteAndDeleteManyAgree)
{
    TFDB fdb;
    LibraryTree tree;
    buildFive(tree);
    for (int i = 0; i < 5; ++i)
        fdb.Add("/" + std::to_string(i));
    // Both callbacks are wired to their tree counterparts, so the tree follows the model whichever
    // of the two RemoveList fires.
    fdb.OnDeleteMany = [&](const std::vector<int>& indexes, const TFDB::BetweenSlices&) {
        tree.FDBDeleteMany(indexes);
    };
    fdb.OnDelete = [&](int index, const TFDB::BetweenSlices&) { tree.FDBDelete(index); };
    // Removing /1 and /3 drops songs 1 and 3. The survivors 0, 2 and 4 renumber to 0, 1 and 2, and
    // CollectSongs gathers them in tree order.
    fdb.RemoveList({"/1", "/3"});
    std::vector<int> indexes;
    LibraryTree::CollectSongs(tree.Root(), indexes);
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2}));
    std::vector<std::string> paths;
    indexes.clear();
    // With the model passed in, each collected index is also turned into its path. Artist B now
    // holds indexes 1 and 2, which the model maps to /2 and /4.
    LibraryTree::CollectSongs(*tree.Artists()[1], indexes, &fdb, &paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"/2", "/4"}));
}

TEST(LibraryTree, ObserverSeesOneResetPerUpdate)
{
    struct Counter : LibraryTreeObserver
    {
        int resets = 0, inserts = 0, removes = 0;
        void BeginReset() override {}
        void EndReset() override { ++resets; }
        void BeginInsert(const LibraryNode*, int) override {}
        void EndInsert() override { ++inserts; }
        void BeginRemove(const LibraryNode*, int) override {}
        void EndRemove() override { ++removes; }
    } counter;
    LibraryTree tree;
    tree.SetObserver(&counter);
    // Between BeginUpdate and EndUpdate, insertions are not reported one by one. The observer sees
    // a single reset at EndUpdate and no insert.
    tree.BeginUpdate();
    buildFive(tree);
    tree.EndUpdate();
    EXPECT_EQ(counter.resets, 1);
    EXPECT_EQ(counter.inserts, 0);
    // Outside an update, each removed node gets its own remove notice. B keeps B2, so the prune
    // stops at the album and two removals are counted.
    tree.FDBDelete(2); // song, album and artist B1 pruned: B1 and s2
    EXPECT_EQ(counter.removes, 2);
    tree.SetObserver(nullptr);
}

// A tree built elsewhere (a worker's) moves in whole: the same nodes, re-parented to this
// tree's root, their counts, one reset for the view; only into an empty tree.
TEST(LibraryTree, TakeNodesOfMovesEveryNodeIntoAnEmptyTree)
{
    struct Counter : LibraryTreeObserver
    {
        int resets = 0;
        void BeginReset() override {}
        void EndReset() override { ++resets; }
        void BeginInsert(const LibraryNode*, int) override {}
        void EndInsert() override {}
        void BeginRemove(const LibraryNode*, int) override {}
        void EndRemove() override {}
    } counter;
    LibraryTree built;
    buildFive(built);
    const std::vector<std::string> expected = preOrder(built);
    // Kept to prove that the very node objects move into the other tree, not copies of them.
    const LibraryNode* firstArtist = built.Artists().front().get();

    LibraryTree tree;
    tree.SetObserver(&counter);
    // The move succeeds and is reported to the observer as a single reset.
    ASSERT_TRUE(tree.TakeNodesOf(built));
    EXPECT_EQ(counter.resets, 1);
    EXPECT_EQ(preOrder(tree), expected);
    EXPECT_EQ(tree.Artists().front().get(), firstArtist);
    for (const auto& artist : tree.Artists())
        EXPECT_EQ(artist->parent, &tree.Root());
    EXPECT_EQ(tree.Artists()[1]->Row(), 1);
    EXPECT_EQ(tree.CountAtLevel(kArtistLevel), 2);
    EXPECT_EQ(tree.CountAtLevel(kAlbumLevel), 3);
    EXPECT_EQ(tree.CountAtLevel(kSongLevel), 5);
    // Lookup by text must find the taken artists as well as walking them in order.
    EXPECT_EQ(tree.FindChildNode(nullptr, "B"), tree.Artists()[1].get());
    // The source tree is left empty, with its count back to zero.
    EXPECT_EQ(built.Count(), 0);
    EXPECT_TRUE(built.Artists().empty());

    // A tree that holds nodes already takes nothing.
    LibraryTree other;
    buildFive(other);
    // The target already holds nodes, so the call returns false. Both trees stay as they were, and
    // no second reset is sent.
    EXPECT_FALSE(tree.TakeNodesOf(other));
    EXPECT_EQ(preOrder(tree), expected);
    EXPECT_EQ(other.Count(), 10);
    EXPECT_EQ(counter.resets, 1);
    tree.SetObserver(nullptr);
}

TEST(LibraryTree, AppendNodesOfPutsTheArtistsAfterTheLastOne)
{
    LibraryTree tree;
    buildFive(tree);
    LibraryTree more;
    buildFive(more);
    std::vector<std::string> expected = preOrder(tree);
    const std::vector<std::string> moved = preOrder(more);
    expected.insert(expected.end(), moved.begin(), moved.end());
    // The moved artists go after the existing ones in their own order, taking rows 2 and 3.
    tree.AppendNodesOf(more);
    EXPECT_EQ(preOrder(tree), expected);
    ASSERT_EQ(tree.Artists().size(), 4u);
    // Checked for every artist: the appended ones must point at this root and report the row they
    // now occupy.
    for (std::size_t row = 0; row < tree.Artists().size(); ++row) {
        EXPECT_EQ(tree.Artists()[row]->parent, &tree.Root());
        EXPECT_EQ(tree.Artists()[row]->Row(), static_cast<int>(row));
    }
    EXPECT_EQ(tree.CountAtLevel(kArtistLevel), 4);
    EXPECT_EQ(tree.CountAtLevel(kAlbumLevel), 6);
    EXPECT_EQ(tree.CountAtLevel(kSongLevel), 10);
    EXPECT_EQ(more.Count(), 0);
    EXPECT_TRUE(more.Artists().empty());
}

// One list of siblings longer than a slice cannot be cut: it is ordered on a thread of its own,
// and betweenSlices (the window answering) keeps running while it is.
TEST(LibraryTree, BetweenSlicesRunsWhileALongListIsOrdered)
{
    // Upper bound on the wait, so a Sort that never calls betweenSlices fails the check instead of
    // hanging the test.
    constexpr auto kHangGuard = std::chrono::seconds(10);
    // Five artists exceed this slice size, so the top-level list is ordered on its own thread.
    // Each album and song list has one entry and stays within a slice.
    constexpr std::size_t kSlice = 3;
    LibraryTree tree;
    for (const char* text : {"c", "a", "e", "b", "d"})
        tree.AppendNode(tree.AppendNode(tree.AppendNode(nullptr, text), "album"), "song");
    // Atomic because the order callback reads it on the sorting thread while betweenSlices
    // increments it.
    std::atomic<int> turns{0};
    bool turnedWhileOrdering = false;
    tree.Sort(
        [&](const std::vector<LibraryNode*>& siblings, std::vector<std::uint32_t>& order) {
            // Only the long list waits until betweenSlices has run at least once during its
            // ordering.
            if (siblings.size() > kSlice) {
                const int before = turns;
                const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
                while (turns == before && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                turnedWhileOrdering = turns > before;
            }
            // The permutation is stable-sorted by text, so c a e b d ends as a b c d e.
            std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
                return siblings[a]->text < siblings[b]->text;
            });
        },
        [&] {
            // betweenSlices runs inside the tree's update, which Sort has ended by the time it
            // returns.
            EXPECT_TRUE(tree.Updating());
            ++turns;
        },
        kSlice);
    EXPECT_TRUE(turnedWhileOrdering);
    EXPECT_FALSE(tree.Updating());
    std::string order;
    for (const auto& artist : tree.Artists()) {
        order += artist->text;
        // Each artist's Row must match its new position after the reorder.
        EXPECT_EQ(artist->Row(), static_cast<int>(order.size() - 1));
    }
    EXPECT_EQ(order, "abcde");
}

// A removal of songs from a large tree walks it in slices, the window answering between them
// (betweenSlices), FDBDeleteMany inside its one update: it ends as the same removal made at once,
// each artist and album left without songs gone, the others renumbered, and the view told of
// each node FDBDelete takes out.
TEST(LibraryTree, RemovalsWalkALargeTreeInSlicesAndEndAsAtOnce)
{
    struct Counter : LibraryTreeObserver
    {
        int resets = 0, removes = 0;
        void BeginReset() override {}
        void EndReset() override { ++resets; }
        void BeginInsert(const LibraryNode*, int) override {}
        void EndInsert() override {}
        void BeginRemove(const LibraryNode*, int) override {}
        void EndRemove() override { ++removes; }
    };
    // Artists of one album of two songs: song 2k and 2k+1 under artist k.
    constexpr int kArtists = static_cast<int>(kRemovalSliceNodes);
    const auto build = [](LibraryTree& tree) {
        for (int k = 0; k < kArtists; ++k) {
            LibraryNode* album = tree.AppendNode(tree.AppendNode(nullptr, "a" + std::to_string(k)), "album");
            for (int song = 2 * k; song < 2 * k + 2; ++song)
                tree.AppendNode(album, "s" + std::to_string(song))->data = song;
        }
    };
    // Every song index except 0, so only artist a0 survives.
    std::vector<int> allButOne(2 * kArtists - 1);
    for (int i = 0; i < 2 * kArtists - 1; ++i)
        allButOne[static_cast<std::size_t>(i)] = i + 1;
    // Index 5 leaves artist a2 with song 4, and 6 and 7 empty a3 entirely. The third case empties
    // a0 and the last artist, while a1 keeps song 2.
    const struct
    {
        const char* name;
        std::vector<int> indexes; // more than one: FDBDeleteMany
    } cases[] = {
        {"one song, its artist kept", {5}},
        {"the two songs of an artist", {6, 7}},
        {"songs here and there", {0, 1, 3, 2 * kArtists - 2, 2 * kArtists - 1}},
        {"all songs but one", allButOne},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryTree atOnce;
        LibraryTree sliced;
        build(atOnce);
        build(sliced);
        Counter counter;
        sliced.SetObserver(&counter);
        int turns = 0;
        // A single FDBDelete runs outside any update, while FDBDeleteMany works inside one, so
        // Updating must match the form used.
        const auto turn = [&] {
            EXPECT_EQ(sliced.Updating(), c.indexes.size() > 1);
            ++turns;
        };
        // One deletion is told as one remove notice with no reset. Several are told as a single
        // reset.
        if (c.indexes.size() == 1) {
            atOnce.FDBDelete(c.indexes.front());
            sliced.FDBDelete(c.indexes.front(), turn);
            EXPECT_EQ(counter.removes, 1);
            EXPECT_EQ(counter.resets, 0);
        } else {
            atOnce.FDBDeleteMany(c.indexes);
            sliced.FDBDeleteMany(c.indexes, turn);
            EXPECT_EQ(counter.resets, 1);
        }
        sliced.SetObserver(nullptr);
        EXPECT_GE(turns, 3); // four nodes an artist
        EXPECT_FALSE(sliced.Updating());
        EXPECT_EQ(preOrder(sliced), preOrder(atOnce));
        for (int level : {kArtistLevel, kAlbumLevel, kSongLevel})
            EXPECT_EQ(sliced.CountAtLevel(level), atOnce.CountAtLevel(level));
        std::vector<int> songs;
        LibraryTree::CollectSongs(sliced.Root(), songs);
        // After any removal, the surviving songs are numbered from 0 up to the count left, without
        // gaps, in tree order.
        std::vector<int> expected(static_cast<std::size_t>(2 * kArtists) - c.indexes.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<int>(i);
        EXPECT_EQ(songs, expected);
        // No surviving artist may be empty, and rows are renumbered from zero.
        for (std::size_t row = 0; row < sliced.Artists().size(); ++row) {
            EXPECT_FALSE(sliced.Artists()[row]->children.empty());
            EXPECT_EQ(sliced.Artists()[row]->Row(), static_cast<int>(row));
        }
    }
}

// A whole tree cleared goes at once: the view is told by one reset, and nodes it may still read
// stay whole until the outermost update ends.
TEST(LibraryTree, ClearKeepsTheOldNodesUntilTheUpdateEnds)
{
    LibraryTree tree;
    buildFive(tree);
    // The update is held open so the nodes Clear takes out stay alive. The pointers taken below
    // rely on that.
    tree.BeginUpdate();
    const LibraryNode* artist = tree.Artists()[1].get();
    const LibraryNode* song = artist->children[1]->children[1].get();
    tree.Clear();
    EXPECT_TRUE(tree.Artists().empty());
    EXPECT_EQ(tree.Count(), 0);
    // The old song is still readable, with its parent links intact, although the tree already
    // reports no artists.
    EXPECT_EQ(song->text, "s4");
    EXPECT_EQ(song->parent->parent, artist);
    EXPECT_EQ(artist->parent, &tree.Root());
    // Adding inside the same update works on the emptied tree. After EndUpdate, only this node
    // remains.
    tree.AppendNode(nullptr, "new");
    tree.EndUpdate();
    EXPECT_EQ(preOrder(tree), std::vector<std::string>{"new:0"});
    EXPECT_EQ(tree.CountAtLevel(kArtistLevel), 1);
}

// Large nodes are searched through an index and grow at the front without moving their
// children: against a plain list searched from the start, through additions at both ends,
// deletions and sorts, with many equal texts.
TEST(LibraryTree, SearchAndOrderOfLargeNodesMatchAPlainList)
{
    LibraryTree tree;
    std::vector<LibraryNode*> plain; // the top level as it must be
    // A fixed seed makes a failure recur at the same step. Sixty possible texts over 3000 steps
    // force many equal texts.
    std::mt19937 rng(7);
    const auto textOf = [&] { return "t" + std::to_string(rng() % 60); };
    // Reference lookup returns the first match from the front, which FindChildNode must also
    // return among duplicates.
    const auto plainFind = [&](const std::string& text) -> LibraryNode* {
        for (LibraryNode* node : plain)
            if (node->text == text) return node;
        return nullptr;
    };
    for (int step = 0; step < 3000; ++step) {
        const unsigned op = rng() % 10;
        const std::string text = textOf();
        // Ops 0 to 3 add at the front and 4 to 6 append. Ops 7 and 8 delete a random node, and the
        // rest sort only on every 500th step.
        if (op < 4) {
            plain.insert(plain.begin(), tree.AddTreeNode(nullptr, text));
        } else if (op < 7) {
            plain.push_back(tree.AppendNode(nullptr, text));
        } else if (op < 9 && !plain.empty()) {
            const std::size_t victim = rng() % plain.size();
            tree.DeleteNode(plain[victim]);
            plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(victim));
        } else if (step % 500 == 0) {
            // The tree's comparator returns a three-way result. The reference is a stable sort, so
            // equal texts must keep their relative order in the tree too.
            tree.Sort([](const LibraryNode& a, const LibraryNode& b) { return a.text.compare(b.text); });
            std::stable_sort(plain.begin(), plain.end(),
                             [](const LibraryNode* a, const LibraryNode* b) { return a->text < b->text; });
        }
        ASSERT_EQ(tree.FindChildNode(nullptr, text), plainFind(text)) << "step " << step << " " << text;
        const auto& artists = tree.Artists();
        ASSERT_EQ(artists.size(), plain.size()) << "step " << step;
        // About eight sampled rows per step keep 3000 steps fast while still catching a misplaced
        // node.
        for (std::size_t i = 0; i < plain.size(); i += 1 + plain.size() / 8)
            ASSERT_EQ(artists[i].get(), plain[i]) << "step " << step << " row " << i;
    }
    // Every row is checked once at the end, after all kinds of change.
    for (std::size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(plain[i]->Row(), static_cast<int>(i));
    EXPECT_EQ(tree.CountAtLevel(kArtistLevel), static_cast<int>(plain.size()));
}

} // namespace
} // namespace sv
