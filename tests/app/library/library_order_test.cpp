// Sibling order of the library tree.
#include "app/library/library_order.h"

#include "app/desktop/app_utils.h"
#include "app/library/fdb.h"
#include "app/library/library_tree.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace sv {
namespace {

int sign(int v)
{
    // Maps any comparison result onto -1, 0 or 1, so the cases can check only the direction of an
    // order and not its size: for example, 5 gives (1) - (0) = 1 and -3 gives (0) - (1) = -1.
    return (v > 0) - (v < 0);
}

TEST(LibraryOrder, Albums)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"Vol 2", "Vol 10", -1}, // numbers as numbers
        {"Vol 10", "Vol 2", 1},
        {"vol 2", "VOL 2", 0},     // case-blind
        {"Best of", "Best", 1},    // different word counts: plain text
        {"2 Live", "10 Live", -1}, // a number in any position
        {"Live A", "Live 2", 1},   // A is no number: text
        {"a  b", "a  c", -1},      // two blanks make an empty word
        {"Disc -1", "Disc 5", -1}, // -1 reads as text: "-1" < "5"
        {"", "", 0},
    };
    // Each case is checked in one direction only; the streamed texts name the failing pair in the
    // report.
    for (const Case& c : cases)
        EXPECT_EQ(sign(CompareAlbumTexts(c.a, c.b)), c.expected) << c.a << " / " << c.b;
}

TEST(LibraryOrder, Songs)
{
    struct Case
    {
        const char* pathA;
        const char* titleA;
        const char* pathB;
        const char* titleB;
        int expected;
    };
    // The number is read from the leading digits of the file name alone, never from the folder;
    // when either side has no usable number, or both numbers are equal, the titles decide.
    const Case cases[] = {
        {"/m/02 b.mp3", "Zed", "/m/10 a.mp3", "Alpha", -1},     // by track number
        {"/m/intro.mp3", "Intro", "/m/outro.mp3", "Outro", -1}, // no digits: titles
        {"/m/1 x.mp3", "Zed", "/m/y.mp3", "Alpha", 1},          // digits against none: titles
        {"/m/07.x.mp3", "B", "/m/07.y.mp3", "A", 1},            // same digits: titles
        {"/m/02.mp3", "B", "/m/2.mp3", "A", 0},                 // 02 and 2 are the same number
        {"/m/99999999999 a.mp3", "B", "/m/1 b.mp3", "A", 1},    // too big: -1, titles
        {"/07 dir/a.mp3", "B", "/01 dir/b.mp3", "A", 1},        // the folder does not count
    };
    for (const Case& c : cases)
        EXPECT_EQ(sign(CompareSongs(c.pathA, c.titleA, c.pathB, c.titleB)), c.expected)
            << c.pathA << " / " << c.pathB;
}

TEST(LibraryOrder, WholeTreeSort)
{
    TFDB fdb;
    LibraryTree tree;
    // The loaded paths take indices 0, 1 and 2 in this order, and each song node's data names its
    // path by that index.
    fdb.AddLoaded({"/m/10 a.mp3", "/m/02 b.mp3", "/m/x.mp3"});
    LibraryNode* zed = tree.AppendNode(nullptr, "zed");
    LibraryNode* abba = tree.AppendNode(nullptr, "Abba");
    LibraryNode* v10 = tree.AppendNode(abba, "Vol 10");
    tree.AppendNode(abba, "Vol 2");
    // Song "x" has data 2, which is "/m/x.mp3": a file name with no digits.
    tree.AppendNode(tree.AppendNode(zed, "z"), "x")->data = 2;
    // "Ten" has data 0 ("/m/10 a.mp3") and "Two" has data 1 ("/m/02 b.mp3"), so track 2 puts "Two"
    // first although "Ten" comes first as text.
    tree.AppendNode(v10, "Ten")->data = 0;
    tree.AppendNode(v10, "Two")->data = 1;
    tree.Sort([&](const LibraryNode& a, const LibraryNode& b) { return CompareLibraryNodes(a, b, fdb); });
    std::vector<std::string> order;
    tree.ForEach([&](const LibraryNode& n) { order.push_back(n.text); });
    // ForEach visits depth first, each parent before its children; "Abba" precedes "zed" because
    // artist texts compare without regard to case.
    EXPECT_EQ(order, (std::vector<std::string>{"Abba", "Vol 2", "Vol 10", "Two", "Ten", "zed", "z", "x"}));
}

// A library of awkward names: case variants, accented letters (bytes above 0x7F, never folded),
// numbers in every form the album and track readers take (hex, signs, too big, leading zeros),
// repeated texts among siblings, empty texts and double blanks; lists long enough for every path
// of the stable sort (an artist of 1,500 albums, an album of 2,000 songs, 600 artists).
void buildAwkwardLibrary(TFDB& fdb, LibraryTree& tree)
{
    const std::vector<std::string> artists = {"abba",         "ABBA",       "Abba",         "\xC3\x89mile",
                                              "\xC3\xA9mile", "Emile",      "_under",       "Zed",
                                              "zed",          "10cc",       "2Pac",         "",
                                              " lead",        "a  b",       "\xC3\x84rzte", "Artist 9",
                                              "Artist 10",    "artist 010", "Big",          "big"};
    const std::vector<std::string> albums = {"Vol 2",   "Vol 10",        "vol 2",    "VOL 02",
                                             "Disc -1", "Disc 5",        "Disc $10", "Disc 0x1F",
                                             "Disc x2", "Best of",       "Best",     "Live A",
                                             "Live 2",  "a  b",          "",         "\xC3\x89t\xC3\xA9 1",
                                             "ete 1",   "99999999999 x", "2 Live",   "10 Live",
                                             "Vol +3",  "Vol  3"};
    const std::vector<std::string> prefixes = {"01 ", "1 ",           "001 ", "10 ", "2-",
                                               "",    "99999999999 ", "07.",  "x",   "3"};
    const std::vector<std::string> titles = {
        "Intro", "intro",  "\xC3\x89t\xC3\xA9", "Zed",    "zed",   "Alpha",
        "",      "Song 1", "Song 10",           "SONG 1", "_song", "Ete"};
    // The fixed seed makes every call build the same tree, which the equality check before sorting
    // relies on.
    std::mt19937 random(20261213);
    const auto pick = [&](const std::vector<std::string>& list) {
        return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
    };
    std::vector<std::string> paths;
    const auto addSongs = [&](LibraryNode* album, int count) {
        for (int i = 0; i < count; ++i) {
            // The running count appears in both the folder and the file name, so every path is
            // distinct and the folder's digits never match the prefix being tested.
            const std::string path = "/m/" + std::to_string(paths.size()) + "/" + pick(prefixes) + "t" +
                                     std::to_string(paths.size()) + ".mp3";
            // The data is set before the push, so it equals the path's index in the list later
            // loaded into the database.
            tree.AppendNode(album, pick(titles))->data = static_cast<int>(paths.size());
            paths.push_back(path);
        }
    };
    for (int a = 0; a < 600; ++a) {
        // Every third artist comes from the awkward list; the others draw from only 400 numbers,
        // so 600 artists give many repeated texts.
        const std::string text = a % 3 == 0 ? pick(artists) : "Artist " + std::to_string(random() % 400);
        // Every seventh artist is upper-cased, adding case variants of texts that also appear
        // unchanged.
        LibraryNode* artist = tree.AppendNode(nullptr, a % 7 == 0 ? UpperText(text) : text);
        // Artist 17 gets 1,500 albums and every other artist gets 1 to 4.
        const int albumCount = a == 17 ? 1500 : static_cast<int>(random() % 4) + 1;
        for (int b = 0; b < albumCount; ++b) {
            const std::string album = b % 2 == 0 ? pick(albums) : "Vol " + std::to_string(random() % 30);
            addSongs(tree.AppendNode(artist, album),
                     a == 41 && b == 0 ? 2000 : static_cast<int>(random() % 6) + 1);
        }
    }
    fdb.AddLoaded(paths);
}

// Flattens the tree into (level, text, data) in visiting order, so two trees compare by value,
// repeated texts included.
std::vector<std::tuple<int, std::string, int>> orderedTree(const LibraryTree& tree)
{
    std::vector<std::tuple<int, std::string, int>> out;
    tree.ForEach([&](const LibraryNode& n) { out.emplace_back(n.level, n.text, n.data); });
    return out;
}

TEST(LibraryOrder, KeyedSortGivesTheOrderOfTheComparison)
{
    TFDB fdb;
    LibraryTree compared;
    buildAwkwardLibrary(fdb, compared);
    LibraryTree keyed;
    buildAwkwardLibrary(fdb, keyed);
    const auto unsorted = orderedTree(keyed);
    // Both builds must match before sorting, or a later difference could come from the input
    // rather than from the sort.
    ASSERT_EQ(orderedTree(compared), unsorted);

    compared.Sort([&](const LibraryNode& a, const LibraryNode& b) { return CompareLibraryNodes(a, b, fdb); });
    SortLibraryTree(keyed, fdb);
    const auto expected = orderedTree(compared);
    // Guards against a passing result on input that was already in order.
    ASSERT_NE(expected, unsorted);
    EXPECT_EQ(orderedTree(keyed), expected);

    // In slices, one tree update throughout.
    LibraryTree sliced;
    buildAwkwardLibrary(fdb, sliced);
    int turns = 0;
    // The callback runs between slices of the sort; the checks require more than 100 turns, each
    // of them inside one open tree update.
    SortLibraryTree(
        sliced, fdb,
        [&] {
            ++turns;
            EXPECT_TRUE(sliced.Updating());
        },
        7);
    EXPECT_GT(turns, 100);
    EXPECT_FALSE(sliced.Updating());
    EXPECT_EQ(orderedTree(sliced), expected);
    // Rows follow the new order.
    keyed.ForEach([](const LibraryNode& n) {
        // After the keyed sort, each node's Row() must give its own position among its parent's
        // children.
        const auto& siblings = n.parent->children;
        ASSERT_EQ(siblings[static_cast<std::size_t>(n.Row())].get(), &n);
    });
}

} // namespace
} // namespace sv
