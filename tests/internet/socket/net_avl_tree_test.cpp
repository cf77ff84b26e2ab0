/*
 * Tests the pointer-keyed AVL tree. After inserts and random removals it checks each node's parent
 * link, stored height and balance, and the ascending in-order walk. It also checks where the
 * cursor goes when its node is removed, duplicate insertion, and how TThreadLocalStore counts
 * registrations of one id.
 */
#include "internet/socket/net_avl_tree.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace sv {
namespace {

// Integers stand in as items, so the in-order walk must list them in numeric order.
void* item(std::intptr_t v)
{
    return reinterpret_cast<void*>(v);
}

// Checks balance and parent links; returns the height.
int checkNode(const TNetAvlPointerTree::Node* n, const TNetAvlPointerTree::Node* parent)
{
    // An empty subtree has height -1, which makes a leaf's height 0.
    if (!n) return -1;
    EXPECT_EQ(n->Parent, parent);
    const int l = checkNode(n->Left, n);
    const int r = checkNode(n->Right, n);
    // Sibling heights may differ by at most one, and each stored height must be one above the
    // taller child.
    EXPECT_LE(std::abs(l - r), 1);
    EXPECT_EQ(n->Height, 1 + std::max(l, r));
    return n->Height;
}

std::vector<std::intptr_t> inOrder(const TNetAvlPointerTree& t)
{
    std::vector<std::intptr_t> out;
    for (auto* n = t.First(); n; n = TNetAvlPointerTree::Next(n))
        out.push_back(reinterpret_cast<std::intptr_t>(n->Item));
    return out;
}

TEST(NetAvlTree, AscendingInsertStaysBalancedAndInOrder)
{
    TNetAvlPointerTree t(false);
    std::vector<std::intptr_t> expected;
    for (std::intptr_t i = 1; i <= 1000; ++i) {
        ASSERT_TRUE(t.Insert(item(i)));
        expected.push_back(i);
    }
    EXPECT_EQ(t.Count(), 1000);
    // 1.44 times log2(1000) is about 14.4, so 1000 balanced nodes stand no taller than 14.
    EXPECT_LE(checkNode(t.Root(), nullptr), 14); // 1.44 log2(1000)
    EXPECT_EQ(inOrder(t), expected);
    EXPECT_FALSE(t.Insert(item(5)));
    bool found = false;
    EXPECT_EQ(t.Find(item(500), found), item(500));
    EXPECT_TRUE(found);
    t.Find(item(5000), found);
    EXPECT_FALSE(found);
}

TEST(NetAvlTree, RandomRemovalsKeepTheTreeValid)
{
    TNetAvlPointerTree t(false);
    // A fixed seed makes both shuffles, and any failure, repeat from run to run.
    std::mt19937 rng(7);
    std::vector<std::intptr_t> values(2000);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::intptr_t>(i + 1);
    std::shuffle(values.begin(), values.end(), rng);
    for (auto v : values)
        t.Insert(item(v));
    std::shuffle(values.begin(), values.end(), rng);
    for (std::size_t i = 0; i < 1500; ++i) {
        ASSERT_TRUE(t.Remove(item(values[i])));
        // A full check on every hundredth removal keeps the run short.
        if (i % 100 == 0) checkNode(t.Root(), nullptr);
    }
    EXPECT_FALSE(t.Remove(item(values[0])));
    std::vector<std::intptr_t> rest(values.begin() + 1500, values.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(inOrder(t), rest);
    checkNode(t.Root(), nullptr);
    t.Clear();
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.Root(), nullptr);
}

TEST(NetAvlTree, CursorMovesOnWhenItsNodeGoes)
{
    TNetAvlPointerTree t(false);
    for (std::intptr_t i = 1; i <= 7; ++i)
        t.Insert(item(i));
    // With true the cursor moves to the successor when its node goes; with false, to the
    // predecessor.
    t.SetCursor(t.FindNode(item(4)), true);
    t.Remove(item(4));
    ASSERT_NE(t.Cursor(), nullptr);
    EXPECT_EQ(t.Cursor()->Item, item(5));
    t.SetCursor(t.FindNode(item(5)), false);
    t.Remove(item(5));
    ASSERT_NE(t.Cursor(), nullptr);
    EXPECT_EQ(t.Cursor()->Item, item(3));
}

TEST(NetAvlTree, DuplicatesWhenAllowed)
{
    TNetAvlPointerTree t(true);
    EXPECT_TRUE(t.Insert(item(1)));
    EXPECT_TRUE(t.Insert(item(1)));
    EXPECT_EQ(t.Count(), 2);
}

TEST(ThreadLocalStore, CountsRegistrations)
{
    TThreadLocalStore store;
    // The store is locked while its registrations are used.
    std::lock_guard lock(store);
    int value = 42;
    void** slot = store.RegisterThread(7);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, nullptr);
    *slot = &value;
    // Registering the same id again returns the same slot and adds a count; each unregister drops
    // one, only the last returns the stored pointer, and an unknown id gives null.
    EXPECT_EQ(store.RegisterThread(7), slot);
    EXPECT_EQ(store.UnregisterThread(7), nullptr);
    EXPECT_EQ(store.UnregisterThread(7), &value);
    EXPECT_EQ(store.UnregisterThread(7), nullptr);
    EXPECT_EQ(store.UnregisterThread(8), nullptr);
}

} // namespace
} // namespace sv
