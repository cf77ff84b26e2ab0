// Sibling order of the library tree.
#include "app/library/library_order.h"

#include "app/library/fdb.h"
#include "app/library/library_tree.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

int sign(int v)
{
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
    fdb.AddLoaded({"/m/10 a.mp3", "/m/02 b.mp3", "/m/x.mp3"});
    LibraryNode* zed = tree.AppendNode(nullptr, "zed");
    LibraryNode* abba = tree.AppendNode(nullptr, "Abba");
    LibraryNode* v10 = tree.AppendNode(abba, "Vol 10");
    tree.AppendNode(abba, "Vol 2");
    tree.AppendNode(tree.AppendNode(zed, "z"), "x")->data = 2;
    tree.AppendNode(v10, "Ten")->data = 0;
    tree.AppendNode(v10, "Two")->data = 1;
    tree.Sort([&](const LibraryNode& a, const LibraryNode& b) { return CompareLibraryNodes(a, b, fdb); });
    std::vector<std::string> order;
    tree.ForEach([&](const LibraryNode& n) { order.push_back(n.text); });
    EXPECT_EQ(order, (std::vector<std::string>{"Abba", "Vol 2", "Vol 10", "Two", "Ten", "zed", "z", "x"}));
}

} // namespace
} // namespace sv
