/*
 * Exercises the base core stream, the copy helper, the decorator that forwards to a wrapped
 * stream, and the easy stream's typed reads. ProbeStream records what Seek32 passed down and
 * returns a chosen result, CountingSource counts reads, and ShortSink takes only a fixed number of
 * bytes. The copy tests fix CoreStreamCopy's loop: read a chunk, write it whole or throw, and stop
 * after the first short read. The decorator tests cover owning through unique_ptr versus borrowing
 * a pointer, and the before/after events around SetStream.
 */
#include "components/core/core_streams.h"

#include "components/core/exceptions.h"
#include "components/core/memory_stream.h"
#include "components/core/resources.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace sv;

namespace {

// A core stream whose 64-bit seek answers a chosen value, and which counts its reads.
class ProbeStream : public TCoreStream
{
public:
    // Every Seek returns seekResult. lastOffset and seeks show whether Seek32 called Seek and with
    // what offset.
    std::int64_t seekResult = 0;
    std::int64_t lastOffset = 0;
    int seeks = 0;
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override { return count; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin) override
    {
        ++seeks;
        lastOffset = offset;
        return seekResult;
    }
};

// Memory source that records how many reads it served.
class CountingSource : public TMemoryStream
{
public:
    // Counts every Read call, including one that returns 0, so the tests can check when copying
    // stops.
    int reads = 0;
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        ++reads;
        return TMemoryStream::Read(buffer, count);
    }
};

// Accepts at most `room` bytes.
class ShortSink : public TCoreStream
{
public:
    explicit ShortSink(std::int64_t room) : room_(room) {}
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override
    {
        // room_ shrinks with each write and, once it reaches 0, every further write returns 0.
        const std::int64_t n = std::min(count, room_);
        room_ -= n;
        return n;
    }

private:
    std::int64_t room_;
};

} // namespace

// Seek32 widens the offset to 64 bits and passes through a result that fits a non-negative int32,
// otherwise -1. So 0x7FFFFFFF stays, 0x80000000 and 0x100000000 become -1, and -1 stays -1.
TEST(CoreStream, Seek32MapsTheResult)
{
    struct Case
    {
        std::int64_t result64;
        std::int32_t expected;
    } cases[] = {
        {0, 0}, {0x7FFFFFFF, 0x7FFFFFFF}, {0x80000000LL, -1}, {0x100000000LL, -1}, {-1, -1},
    };
    for (const auto& c : cases) {
        ProbeStream s;
        s.seekResult = c.result64;
        EXPECT_EQ(s.Seek32(-5, 1), c.expected) << c.result64;
        EXPECT_EQ(s.lastOffset, -5); // sign-extended
    }
    ProbeStream s;
    // Origin 3 is refused with -1 before Seek is ever called, so seeks stays 0.
    EXPECT_EQ(s.Seek32(0, 3), -1);
    EXPECT_EQ(s.seeks, 0);
}

TEST(CoreStream, PlainCoreStreamNeitherSeeksNorResizes)
{
    class Plain : public TCoreStream
    {
    public:
        std::int64_t Read(void*, std::int64_t) override { return 0; }
        std::int64_t Write(const void*, std::int64_t) override { return 0; }
    } s;
    // Without overrides, Seek answers -1 and SetSize32 returns without throwing. Seek32 then maps
    // the -1 through unchanged.
    EXPECT_EQ(s.Seek(0, TSeekOrigin::soBeginning), -1);
    s.SetSize32(-1);
    EXPECT_EQ(s.Seek32(0, 0), -1);
}

// With chunk 16 and an empty source, one read returns 0 and ends the copy. Exactly 16 bytes need a
// second, empty read. Ten bytes from position 3 with chunk 4 read 4 then 3; the 3 is short, so 7
// bytes are copied.
TEST(CoreStream, CopyStopsAfterTheFirstShortRead)
{
    {
        CountingSource empty;
        TMemoryStream dest;
        EXPECT_EQ(CoreStreamCopy(empty, dest, 16), 0);
        EXPECT_EQ(dest.Size(), 0);
        EXPECT_EQ(empty.reads, 1);
    }
    {
        CountingSource exact;
        exact.WriteBuffer("0123456789abcdef", 16);
        exact.SetPosition(0);
        TMemoryStream dest;
        EXPECT_EQ(CoreStreamCopy(exact, dest, 16), 16);
        EXPECT_EQ(exact.reads, 2); // one full read, then an empty one
    }
    {
        CountingSource src;
        src.WriteBuffer("0123456789", 10);
        src.SetPosition(3);
        TMemoryStream dest;
        EXPECT_EQ(CoreStreamCopy(src, dest, 4), 7);
        EXPECT_EQ(std::string(static_cast<const char*>(dest.Memory()), 7), "3456789");
    }
}

TEST(CoreStream, CopyRaisesOnShortWrite)
{
    TMemoryStream src;
    src.WriteBuffer("0123456789", 10);
    src.SetPosition(0);
    ShortSink sink(5);
    // Ten bytes in chunks of 4: the first write takes 4 of the 5 bytes of room, the second gets
    // only 1 of 4 accepted, and that shortfall raises EWriteError.
    EXPECT_THROW(CoreStreamCopy(src, sink, 4), EWriteError);
}

TEST(CoreStream, SaveAndLoadFile)
{
    test::TempDir dir;
    const std::string path = (dir / "out.bin").string();
    TMemoryStream src;
    src.WriteBuffer("payload", 7);
    src.SetPosition(0);
    TCoreStreamDecorator deco(&src, false);
    // The decorator saves what its wrapped stream holds from the current position, here all 7
    // bytes.
    EXPECT_EQ(deco.SaveToFile(path, 3), 7);
    EXPECT_EQ(test::readFile(path), "payload");

    TMemoryStream back;
    TCoreStreamDecorator into(&back, false);
    EXPECT_EQ(into.LoadFromFile(path, 0), 7);
    EXPECT_EQ(back.Size(), 7);
    // Loading from a file that does not exist raises EFOpenError.
    EXPECT_THROW(into.LoadFromFile((dir / "missing").string(), 4), EFOpenError);
}

TEST(CoreStreamDecorator, ForwardsAndOwns)
{
    bool freed = false;
    class Tracked : public TMemoryStream
    {
    public:
        explicit Tracked(bool& flag) : flag_(flag) {}
        ~Tracked() override { flag_ = true; }

    private:
        bool& flag_;
    };
    {
        // Built from a unique_ptr, the decorator owns the stream and destroys it when it goes out
        // of scope. The reads and resizes in between are forwarded to it.
        TCoreStreamDecorator deco(std::make_unique<Tracked>(freed));
        deco.WriteBuffer("abc", 3);
        EXPECT_EQ(deco.Size(), 3);
        EXPECT_EQ(deco.Seek(1, TSeekOrigin::soBeginning), 1);
        deco.SetSize(2);
        EXPECT_EQ(deco.Stream()->Size(), 2);
    }
    EXPECT_TRUE(freed);

    freed = false;
    Tracked kept(freed);
    {
        // A raw pointer with false borrows the stream, so destroying the decorator leaves it
        // alive.
        TCoreStreamDecorator deco(&kept, false);
    }
    EXPECT_FALSE(freed);
}

TEST(CoreStreamDecorator, WithoutStreamReadsWritesNothing)
{
    // With no stream, reads and writes return 0 and seeks return -1 instead of throwing.
    TCoreStreamDecorator deco(nullptr, false);
    char c = 0;
    EXPECT_EQ(deco.Read(&c, 1), 0);
    EXPECT_EQ(deco.Write(&c, 1), 0);
    EXPECT_EQ(deco.Seek(0, TSeekOrigin::soCurrent), -1);
    EXPECT_EQ(deco.Seek32(0, 0), -1);
}

TEST(CoreStreamDecorator, StreamChangeEventsAroundTheSwap)
{
    std::vector<std::string> calls;
    TMemoryStream a, b;
    TCoreStreamDecorator deco(&a, false);
    // BeforeStreamChange runs while the old stream is still set and AfterStreamChange runs once
    // the new one is set. Setting the same stream again fires neither.
    deco.BeforeStreamChange = [&](TCoreStreamDecorator& s) {
        calls.push_back(s.Stream() == &a ? "before:a" : "before:?");
    };
    deco.AfterStreamChange = [&](TCoreStreamDecorator& s) {
        calls.push_back(s.Stream() == &b ? "after:b" : "after:?");
    };
    deco.SetStream(&b);
    deco.SetStream(&b); // same stream: no events
    EXPECT_EQ(calls, (std::vector<std::string>{"before:a", "after:b"}));
}

TEST(CoreEasyStream, TypedLittleEndianReads)
{
    auto mem = std::make_unique<TMemoryStream>();
    const unsigned char bytes[] = {0x7F, 0xFE, 0xFF, 0xFF, 0xFF, 0x41, 0x00, 0x00, 0xFF, 0xFF, 0x10, 0x01};
    mem->WriteBuffer(bytes, sizeof bytes);
    mem->SetPosition(0);
    TCoreEasyStream s(std::move(mem));
    EXPECT_EQ(s.ReadByteValue(), 0x7F);
    EXPECT_EQ(s.ReadInt32Value(), -2);
    EXPECT_EQ(s.ReadCodePoint24(), 0x41u);
    EXPECT_EQ(s.ReadCodePoint24(), 0x10FFFFu);
    // ReadCodePoint24 needs three bytes; with only one left it raises EReadError instead of
    // returning a partial value.
    EXPECT_THROW(s.ReadCodePoint24(), EReadError); // one byte left
}

TEST(CoreEasyStream, OpenUnicodeResource)
{
    static const unsigned char table[] = {2, 0, 0, 0, 0x41, 0x00, 0x00};
    // The table is registered under the "UNICODEDATA" group, where OpenUnicodeResource looks names
    // up. An unregistered name raises EResNotFound.
    RegisterResource("UNICODEDATA", "TESTTABLE", table, sizeof table);
    auto s = OpenUnicodeResource("TESTTABLE");
    EXPECT_EQ(s->ReadInt32Value(), 2);
    EXPECT_EQ(s->ReadCodePoint24(), 0x41u);
    EXPECT_THROW(OpenUnicodeResource("NO_SUCH_TABLE"), EResNotFound);
}
