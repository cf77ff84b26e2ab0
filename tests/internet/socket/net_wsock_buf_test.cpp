/*
 * Tests the chunked send buffer. TNetBufferHandler writes data into chunks of a set size on an
 * in-use list and hands out the front chunk's bytes through Peek. Remove consumes those bytes, and
 * emptied chunks move to a free list for reuse. TNetBuffer's own write, peek, remove and resize
 * are checked too.
 */
#include "internet/socket/net_wsock_buf.h"

#include <gtest/gtest.h>
#include <string>

namespace sv {
namespace {

std::string drain(TNetBufferHandler& h)
{
    std::string out;
    const std::uint8_t* p = nullptr;
    // Peek gives only the front chunk's bytes, so the loop takes one chunk per round until Peek
    // returns 0.
    while (int n = h.Peek(p)) {
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        h.Remove(n);
    }
    return out;
}

TEST(NetWSockBuf, WriteSplitsIntoChunksOnlyAtChunkBoundaries)
{
    TNetBufferHandler h;
    std::string data(3000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31);
    h.Write(data.data(), 3000);
    std::vector<int> sizes;
    for (TNetBuffer* b = h.InUse().First; b; b = b->NextBuf)
        sizes.push_back(b->DataCount());
    // 3000 bytes at the default 1460 per chunk: two full chunks and 80 left.
    EXPECT_EQ(sizes, (std::vector<int>{1460, 1460, 80}));
    h.Write("abc", 3); // fills the partly used tail first
    EXPECT_EQ(h.InUse().Last->DataCount(), 83);
    EXPECT_EQ(drain(h), data + "abc");
    EXPECT_TRUE(h.IsEmpty());
}

TEST(NetWSockBuf, DrainedChunksArePooledAndReused)
{
    TNetBufferHandler h;
    EXPECT_TRUE(h.IsEmpty());
    h.Write("x", 1);
    EXPECT_FALSE(h.IsEmpty());
    TNetBuffer* first = h.InUse().First;
    h.Remove(1);
    // The emptied chunk moves to the free list, and the next write takes that same chunk back.
    EXPECT_EQ(h.FreeList().First, first);
    EXPECT_EQ(h.InUse().First, nullptr);
    h.Write("y", 1);
    EXPECT_EQ(h.InUse().First, first);
    EXPECT_EQ(h.FreeList().First, nullptr);
}

TEST(NetWSockBuf, PartialRemoveKeepsTheRest)
{
    TNetBufferHandler h;
    h.Write("hello world", 11);
    h.Remove(6);
    const std::uint8_t* p = nullptr;
    ASSERT_EQ(h.Peek(p), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 5), "world");
    h.Clear();
    EXPECT_TRUE(h.IsEmpty());
    // Clear keeps its chunks on the free list.
    EXPECT_NE(h.FreeList().First, nullptr);
}

TEST(NetWSockBuf, RemoveRefusesBadCounts)
{
    TNetBufferHandler h;
    try {
        h.Remove(-1);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "TNetBufferHandler.Remove: Invalid Len -1");
    }
    try {
        h.Remove(1);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "TNetBufferHandler.Remove: nothing to remove");
    }
}

TEST(NetWSockBuf, ChunkOperations)
{
    TNetBuffer b(0);
    EXPECT_EQ(b.Capacity(), 1460);
    TNetBuffer small(4);
    // Write copies from an offset and stores no more than fits: five bytes from "abcdef" at offset
    // 1 are asked, four fit, giving "bcde". A full chunk stores 0.
    EXPECT_EQ(small.Write("abcdef", 1, 5), 4);
    EXPECT_EQ(small.Write("z", 0, 1), 0);
    const std::uint8_t* p = nullptr;
    EXPECT_EQ(small.Peek(p), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), "bcde");
    // Removing more than is held removes what there is and returns that count, leaving the chunk
    // empty.
    EXPECT_EQ(small.Remove(10), 4);
    EXPECT_EQ(small.WrittenCount, 0);
    small.Write("ab", 0, 2);
    // Growing keeps the data.
    small.SetCapacity(8);
    EXPECT_EQ(small.Capacity(), 8);
    EXPECT_EQ(small.DataCount(), 2);
    small.SetCapacity(1); // never more kept than fits
    EXPECT_EQ(small.DataCount(), 1);
}

TEST(NetWSockBuf, BufSizeAppliesToNewChunks)
{
    TNetBufferHandler h;
    h.SetBufSize(10);
    // 13 bytes at 10 per chunk: a full chunk of 10, then one holding 3.
    h.Write("0123456789abc", 13);
    EXPECT_EQ(h.InUse().First->Capacity(), 10);
    EXPECT_EQ(drain(h), "0123456789abc");
}

} // namespace
} // namespace sv
