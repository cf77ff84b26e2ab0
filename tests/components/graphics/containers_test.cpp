// Pointer map, its iterator, the class list and the rectangle list.
#include "components/graphics/containers.h"

#include <gtest/gtest.h>

#include <set>

#include "components/graphics/px32_errors.h"

namespace sv {
namespace {

// Turns an integer into a pointer value for use as a map key; nothing is ever read through it.
const void* at(uintptr_t address)
{
    return reinterpret_cast<const void*>(address);
}

TEST(PointerMap, AddSameItemTwiceGivesSameSlot)
{
    TPointerMap map;
    bool created = false;
    // Add returns the address of the item's data slot and sets created to tell whether the item
    // was new.
    void** first = map.Add(at(0x1000), created);
    EXPECT_TRUE(created);
    *first = reinterpret_cast<void*>(42);
    // Adding the same key again finds the existing slot, so the data stored through the first
    // pointer is kept.
    void** second = map.Add(at(0x1000), created);
    EXPECT_FALSE(created);
    EXPECT_EQ(first, second);
    EXPECT_EQ(map.Count(), 1);
    EXPECT_EQ(map.GetData(at(0x1000)), reinterpret_cast<void*>(42));
}

TEST(PointerMap, AddressesDifferingAboveBit15ShareABucketButStayApart)
{
    TPointerMap map;
    // All 100 keys below keep the low bits 0x5600 and differ only from bit 16 up, so they pile
    // into one bucket and each lookup must still find its own entry.
    ASSERT_EQ(TPointerMap::BucketOf(at(0x12345600)), TPointerMap::BucketOf(at(0x99995600)));
    // Enough items in one bucket to make the array grow several times.
    for (uintptr_t i = 1; i <= 100; ++i)
        *map.Add(at(i << 16 | 0x5600)) = reinterpret_cast<void*>(i);
    EXPECT_EQ(map.Count(), 100);
    for (uintptr_t i = 1; i <= 100; ++i)
        EXPECT_EQ(map.GetData(at(i << 16 | 0x5600)), reinterpret_cast<void*>(i));
    // Remove hands back the removed data; removing the same key again finds nothing and gives
    // null, and neighbouring entries stay reachable.
    EXPECT_EQ(map.Remove(at(50 << 16 | 0x5600)), reinterpret_cast<void*>(50));
    EXPECT_EQ(map.Remove(at(50 << 16 | 0x5600)), nullptr);
    EXPECT_EQ(map.Count(), 99);
    EXPECT_EQ(map.GetData(at(51 << 16 | 0x5600)), reinterpret_cast<void*>(51));
    map.Clear();
    EXPECT_EQ(map.Count(), 0);
}

TEST(PointerMap, AbsentItemRaisesListError)
{
    TPointerMap map;
    // GetData raises on an absent key rather than returning null.
    EXPECT_THROW(map.GetData(at(0xABC)), EPx32ListError);
}

TEST(PointerMapIterator, EmptyMapAndLastBucketAndOrder)
{
    TPointerMap map;
    TPointerMapIterator empty(map);
    // A fresh iterator over an empty map has nothing to yield.
    EXPECT_FALSE(empty.Next());

    map.Add(at(0xFF00));
    TPointerMapIterator one(map);
    // Item is read only after Next has answered true.
    EXPECT_TRUE(one.Next());
    EXPECT_EQ(one.Item(), at(0xFF00));
    EXPECT_FALSE(one.Next());

    map.Add(at(0x10100));
    map.Add(at(0x20100));
    TPointerMapIterator it(map);
    std::vector<const void*> seen;
    while (it.Next())
        seen.push_back(it.Item());
    // Bucket 1 first, its last entry first; then bucket 255.
    EXPECT_EQ(seen, (std::vector<const void*>{at(0x20100), at(0x10100), at(0xFF00)}));
}

// A small hierarchy whose classes tell themselves apart by Corners, used to fill the class list.
struct Shape
{
    virtual ~Shape() = default;
    virtual int Corners() const = 0;
};
struct Square : Shape
{
    int Corners() const override { return 4; }
};
struct Triangle : Shape
{
    int Corners() const override { return 3; }
};

TEST(ClassList, FindsByExactName)
{
    TClassList<Shape> list;
    // Each entry pairs a name with a factory; Find returns a pointer to that factory, or null.
    list.Add("Square", [] { return std::make_unique<Square>(); });
    list.Add("Triangle", [] { return std::make_unique<Triangle>(); });
    ASSERT_NE(list.Find("Triangle"), nullptr);
    EXPECT_EQ((*list.Find("Triangle"))()->Corners(), 3);
    // Names match exactly, letter case included.
    EXPECT_EQ(list.Find("triangle"), nullptr);
    EXPECT_EQ(list.Find("Circle"), nullptr);
}

TEST(RectList, AddsAndBoundsIndex)
{
    TRectList list;
    // RectListAdd returns the new item's index, here 0 to 39 in order.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(RectListAdd(list, MakeRect(i, 0, i + 1, 1)), i);
    EXPECT_EQ(list.Count(), 40);
    ASSERT_NE(ArrayItemAddress(list, 39), nullptr);
    EXPECT_EQ(ArrayItemAddress(list, 39)->Left, 39);
    // ArrayItemAddress answers null for any index outside 0 to Count - 1.
    EXPECT_EQ(ArrayItemAddress(list, 40), nullptr);
    EXPECT_EQ(ArrayItemAddress(list, -1), nullptr);
}

} // namespace
} // namespace sv
