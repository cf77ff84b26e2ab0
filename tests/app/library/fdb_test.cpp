// The library model: add, find, delete, rename, refresh, pending and the notifications.
#include "app/library/fdb.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sv {
namespace {

TEST(Fdb, AddRefusesASecondCopyButCaseMatters)
{
    TFDB fdb;
    fdb.Add("/m/a.mp3");
    fdb.Add("/m/a.mp3");
    fdb.Add("/m/A.mp3"); // another file on this file system
    EXPECT_EQ(fdb.Count(), 2);
    EXPECT_EQ(fdb.PendingCount(), 2);
    EXPECT_EQ(fdb.IndexOf("/m/A.mp3"), 1);
    EXPECT_EQ(fdb.IndexOf("/m/b.mp3"), -1);
    EXPECT_EQ(fdb.GetPath(5), "");
    EXPECT_EQ(fdb.GetPath(-1), "");
}

TEST(Fdb, DeleteFiresBeforeRemovalAndRenumbers)
{
    TFDB fdb;
    for (const char* p : {"/a", "/b", "/c", "/d"})
        fdb.Add(p);
    std::vector<std::string> seen;
    fdb.OnDelete = [&](int index, const TFDB::BetweenSlices&) { seen.push_back(fdb.GetPath(index)); };
    fdb.Delete(-1);
    fdb.Delete(1);
    EXPECT_EQ(seen, std::vector<std::string>{"/b"});
    EXPECT_EQ(fdb.IndexOf("/c"), 1);
    EXPECT_EQ(fdb.IndexOf("/d"), 2);
    EXPECT_EQ(fdb.PendingCount(), 3);
    EXPECT_FALSE(fdb.IsPending("/b"));
}

// A rename keeps the song where it is, under its new path, and queues it to be read again
// there; a refresh reads a song again where it is.
TEST(Fdb, RenameKeepsTheSongInPlaceAndRefreshReadsAgainInPlace)
{
    TFDB fdb;
    fdb.AddLoaded({"/a", "/b", "/c"});
    int deletes = 0;
    fdb.OnDelete = [&](int, const TFDB::BetweenSlices&) { ++deletes; };
    fdb.Rename("/absent", "/x");
    EXPECT_EQ(fdb.Count(), 3);
    EXPECT_EQ(fdb.PendingCount(), 0);
    fdb.Rename("/a", "/z");
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(fdb.IndexOf("/z"), 0);
    EXPECT_EQ(fdb.IndexOf("/a"), -1);
    EXPECT_EQ(fdb.GetPath(0), "/z");
    EXPECT_TRUE(fdb.ReadingAgain("/z"));
    EXPECT_FALSE(fdb.IsPending("/a"));
    fdb.Refresh("/b");
    EXPECT_EQ(fdb.IndexOf("/b"), 1);
    EXPECT_TRUE(fdb.ReadingAgain("/b"));
    EXPECT_EQ(fdb.Pending(), (std::vector<std::string>{"/z", "/b"}));
    fdb.Refresh("/z"); // waits to be read already
    fdb.Refresh("/new");
    EXPECT_EQ(fdb.IndexOf("/new"), 3);
    EXPECT_EQ(fdb.Pending(), (std::vector<std::string>{"/z", "/b", "/new"}));
    // Renamed again while it waits: still the same song, read again at its last path, in its
    // place in the queue.
    fdb.Rename("/z", "/y");
    EXPECT_EQ(fdb.IndexOf("/y"), 0);
    EXPECT_TRUE(fdb.ReadingAgain("/y"));
    EXPECT_FALSE(fdb.ReadingAgain("/z"));
    // A path still waiting for its first read has no node: it waits under its new path.
    fdb.Rename("/new", "/newer");
    EXPECT_EQ(fdb.IndexOf("/newer"), 3);
    EXPECT_FALSE(fdb.ReadingAgain("/newer"));
    EXPECT_EQ(fdb.Pending(), (std::vector<std::string>{"/y", "/b", "/newer"}));
    EXPECT_EQ(fdb.Files(), (std::vector<std::string>{"/y", "/b", "/c", "/newer"}));
    EXPECT_EQ(deletes, 0);
    // Onto itself: read again where it is.
    fdb.Rename("/c", "/c");
    EXPECT_TRUE(fdb.ReadingAgain("/c"));
    EXPECT_EQ(fdb.Count(), 4);
}

// A song moved onto the path of another song leaves; the song of that path, whose file is
// now the moved one, is read again.
TEST(Fdb, RenameOntoAHeldPathDropsTheMovedSongAndReadsTheOtherAgain)
{
    TFDB fdb;
    fdb.AddLoaded({"/a", "/b", "/c"});
    std::vector<std::string> deleted;
    fdb.OnDelete = [&](int index, const TFDB::BetweenSlices&) { deleted.push_back(fdb.GetPath(index)); };
    fdb.Rename("/a", "/c");
    EXPECT_EQ(deleted, std::vector<std::string>{"/a"});
    EXPECT_EQ(fdb.Files(), (std::vector<std::string>{"/b", "/c"}));
    EXPECT_TRUE(fdb.ReadingAgain("/c"));
    EXPECT_EQ(fdb.Pending(), std::vector<std::string>{"/c"});
}

TEST(Fdb, RemoveListRenumbersOnce)
{
    TFDB fdb;
    for (int i = 0; i < 10; ++i)
        fdb.Add("/" + std::to_string(i));
    int calls = 0;
    std::vector<int> removed;
    fdb.OnDeleteMany = [&](const std::vector<int>& indexes, const TFDB::BetweenSlices&) {
        ++calls;
        removed = indexes;
    };
    fdb.OnDelete = [](int, const TFDB::BetweenSlices&) { FAIL() << "one notice for the whole list"; };
    fdb.RemoveList({"/7", "/2", "/absent", "/2", "/9"});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(removed, (std::vector<int>{2, 7, 9}));
    EXPECT_EQ(fdb.Count(), 7);
    EXPECT_EQ(fdb.PendingCount(), 7);
    for (int i = 0; i < fdb.Count(); ++i)
        EXPECT_EQ(fdb.IndexOf(fdb.GetPath(i)), i);
    EXPECT_EQ(fdb.Files(), (std::vector<std::string>{"/0", "/1", "/3", "/4", "/5", "/6", "/8"}));
}

TEST(Fdb, RemoveListWithoutBatchNoticeFiresEachFromTheTop)
{
    TFDB fdb;
    for (const char* p : {"/a", "/b", "/c"})
        fdb.Add(p);
    std::vector<int> seen;
    fdb.OnDelete = [&](int index, const TFDB::BetweenSlices&) { seen.push_back(index); };
    fdb.RemoveList({"/a", "/c"});
    EXPECT_EQ(seen, (std::vector<int>{2, 0}));
    EXPECT_EQ(fdb.Files(), std::vector<std::string>{"/b"});
}

// A removal made between turns of the event loop hands the turns on with its notice (the tree
// walks its nodes between them) and ends as the same removal made at once: the paths left,
// Pending without them, every other path renumbered.
TEST(Fdb, RemoveListBetweenTurnsHandsTheTurnsOnAndEndsAsAtOnce)
{
    const struct
    {
        const char* name;
        std::vector<std::string> removed;
        std::vector<int> told; // the indexes the notice names
    } cases[] = {
        {"one path", {"/3"}, {3}},
        {"several, one absent", {"/7", "/0", "/absent", "/7", "/9"}, {0, 7, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFDB atOnce;
        TFDB turning;
        for (TFDB* fdb : {&atOnce, &turning}) {
            fdb->AddLoaded({"/0", "/1", "/2", "/3", "/4", "/5"});
            for (const char* path : {"/6", "/7", "/8", "/9"})
                fdb->Add(path);
            fdb->ReadAgain("/3");
        }
        int turns = 0;
        std::vector<int> told;
        const auto notice = [&](const std::vector<int>& indexes, const TFDB::BetweenSlices& betweenSlices) {
            told.insert(told.end(), indexes.begin(), indexes.end());
            ASSERT_TRUE(betweenSlices);
            betweenSlices();
        };
        turning.OnDeleteMany = notice;
        turning.OnDelete = [&](int index, const TFDB::BetweenSlices& betweenSlices) {
            notice({index}, betweenSlices);
        };
        atOnce.RemoveList(c.removed);
        turning.RemoveList(c.removed, [&] { ++turns; });
        EXPECT_EQ(told, c.told);
        EXPECT_GE(turns, 1);
        EXPECT_EQ(turning.Files(), atOnce.Files());
        EXPECT_EQ(turning.Pending(), atOnce.Pending());
        EXPECT_EQ(turning.ReadingAgainCount(), atOnce.ReadingAgainCount());
        for (int i = 0; i < turning.Count(); ++i)
            EXPECT_EQ(turning.IndexOf(turning.GetPath(i)), i);
        for (const std::string& path : c.removed) {
            EXPECT_EQ(turning.IndexOf(path), -1);
            EXPECT_FALSE(turning.IsPending(path));
        }
    }
}

TEST(Fdb, ClearEmptiesBothListsThenNotifies)
{
    TFDB fdb;
    fdb.Add("/a");
    bool cleared = false;
    fdb.OnClear = [&] {
        cleared = true;
        EXPECT_EQ(fdb.Count(), 0);
        EXPECT_EQ(fdb.PendingCount(), 0);
    };
    fdb.Clear();
    EXPECT_TRUE(cleared);
}

TEST(Fdb, AddLoadedLoadsPendingFirstAndSkipsKnownPaths)
{
    TFDB fdb;
    fdb.Add("/p");
    int loads = 0;
    fdb.PendingLoader = [&](TFDB&) {
        ++loads;
        return true;
    };
    int changes = 0;
    fdb.OnChange = [&] { ++changes; };
    EXPECT_EQ(fdb.AddLoaded({"/a", "/p", "/b"}), 2);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(fdb.PendingCount(), 0);
    EXPECT_EQ(fdb.Files(), (std::vector<std::string>{"/p", "/a", "/b"}));
}

// The paths a load has read leave Pending, wherever they stand in it; the rest keep their order
// and stay in Files.
TEST(Fdb, ClearPendingTakesOutTheListedPathsOnly)
{
    struct Case
    {
        std::vector<std::string> cleared;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {{"/a", "/b"}, {"/c", "/d"}},         // the first ones, as a load hands them back
        {{"/a", "/b", "/c", "/d"}, {}},       // all
        {{"/b", "/d"}, {"/a", "/c"}},         // from the middle and the end
        {{"/b", "/a"}, {"/c", "/d"}},         // the first ones in another order
        {{"/a", "/x"}, {"/b", "/c", "/d"}},   // one not pending
        {{"/a", "/b", "/c", "/d", "/e"}, {}}, // more than are pending
        {{}, {"/a", "/b", "/c", "/d"}},       // none
    };
    for (const Case& c : cases) {
        TFDB fdb;
        for (const char* path : {"/a", "/b", "/c", "/d"})
            fdb.Add(path);
        fdb.ClearPending(c.cleared);
        EXPECT_EQ(fdb.Pending(), c.left) << c.cleared.size();
        for (const char* path : {"/a", "/b", "/c", "/d"})
            EXPECT_EQ(fdb.IsPending(path), std::count(c.left.begin(), c.left.end(), path) == 1) << path;
        EXPECT_EQ(fdb.Count(), 4);
        fdb.Add("/a"); // still known: not pending again
        EXPECT_EQ(fdb.Pending(), c.left);
    }
}

TEST(Fdb, FailedLoadKeepsPendingAndStillNotifies)
{
    TFDB fdb;
    fdb.Add("/p");
    fdb.PendingLoader = [](TFDB&) { return false; };
    int changes = 0;
    fdb.OnChange = [&] { ++changes; };
    EXPECT_FALSE(fdb.LoadPending());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(fdb.PendingCount(), 1);
}

// A library built elsewhere (a worker's) moves in whole, its indexes as they were; only into a
// library with no path and when neither has pending paths.
// Indexes made elsewhere with room for a scan's paths serve an empty library; a library that
// holds paths keeps its own. Either way every added path is found and pending once.
TEST(Fdb, AnEmptyLibraryTakesPreparedIndexesAndAFullOneKeepsItsOwn)
{
    for (const bool empty : {true, false}) {
        TFDB fdb;
        if (!empty) fdb.Add("/old/kept.mp3");
        TFDB::Room room = TFDB::MakeRoom(1000);
        const std::size_t preparedBuckets = room.index.bucket_count();
        fdb.Reserve(1000, &room);
        if (empty)
            EXPECT_LT(room.index.bucket_count(), preparedBuckets) << "the library took the prepared index";
        else
            EXPECT_EQ(room.index.bucket_count(), preparedBuckets) << "the prepared index was left alone";
        for (int i = 0; i < 1000; ++i)
            fdb.Add("/music/" + std::to_string(i) + ".mp3");
        fdb.Add("/music/0.mp3");
        const int before = empty ? 0 : 1;
        EXPECT_EQ(fdb.Count(), 1000 + before);
        EXPECT_EQ(fdb.PendingCount(), 1000 + before);
        EXPECT_EQ(fdb.IndexOf("/music/999.mp3"), 999 + before);
        EXPECT_TRUE(fdb.IsPending("/music/500.mp3"));
        EXPECT_EQ(fdb.IndexOf("/old/kept.mp3"), empty ? -1 : 0);
    }
}

// A library built elsewhere replaces the whole library at once: its paths wait to be read as
// they did there, the old paths (one of them being read again) go to the source, and the
// library's clear is told once.
TEST(Fdb, ReplaceWithSwapsEverythingAndTellsTheClear)
{
    TFDB fdb;
    fdb.AddLoaded({"/old/1", "/old/2"});
    fdb.ReadAgain("/old/2");
    int clears = 0;
    int countAtClear = -1;
    fdb.OnClear = [&] {
        ++clears;
        countAtClear = fdb.Count();
    };
    TFDB built;
    built.Reserve(3);
    for (const char* path : {"/new/b", "/new/a", "/new/c"})
        built.Add(path);
    fdb.ReplaceWith(built);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(countAtClear, 3);
    EXPECT_EQ(fdb.Files(), (std::vector<std::string>{"/new/b", "/new/a", "/new/c"}));
    EXPECT_EQ(fdb.Pending(), fdb.Files());
    EXPECT_EQ(fdb.IndexOf("/new/c"), 2);
    EXPECT_EQ(fdb.IndexOf("/old/1"), -1);
    EXPECT_TRUE(fdb.IsPending("/new/a"));
    EXPECT_FALSE(fdb.ReadingAgain("/old/2"));
    EXPECT_EQ(built.Files(), (std::vector<std::string>{"/old/1", "/old/2"}));
    EXPECT_EQ(built.IndexOf("/old/2"), 1);
    EXPECT_TRUE(built.ReadingAgain("/old/2"));
}

TEST(Fdb, TakeFilesOfMovesEveryPathIntoAnEmptyLibrary)
{
    TFDB built;
    built.AddLoaded({"/a", "/b", "/c"});
    TFDB fdb;
    int notices = 0;
    fdb.OnChange = [&] { ++notices; };
    ASSERT_TRUE(fdb.TakeFilesOf(built));
    EXPECT_EQ(fdb.Files(), (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(fdb.IndexOf("/c"), 2);
    EXPECT_EQ(fdb.PendingCount(), 0);
    EXPECT_EQ(built.Count(), 0);
    EXPECT_EQ(built.IndexOf("/a"), -1);
    EXPECT_EQ(notices, 0);

    TFDB more;
    more.AddLoaded({"/d"});
    EXPECT_FALSE(fdb.TakeFilesOf(more)); // this library holds paths
    EXPECT_EQ(more.Count(), 1);
    TFDB pendingSource;
    pendingSource.Add("/p");
    TFDB empty;
    EXPECT_FALSE(empty.TakeFilesOf(pendingSource)); // the source's paths are not all read
    EXPECT_EQ(empty.Count(), 0);
    TFDB waiting;
    waiting.Add("/q"); // holds a pending path
    EXPECT_FALSE(waiting.TakeFilesOf(more));
    EXPECT_EQ(waiting.Files(), std::vector<std::string>{"/q"});
}

} // namespace
} // namespace sv
