/*
 * Tests the in-memory stream: zero-filled growth when writing past the end, empty reads past the
 * end, truncation that clamps the position, a file round trip, and failure on a size that cannot
 * be allocated.
 */
#include "components/core/memory_stream.h"

#include "components/core/exceptions.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace sv;

TEST(MemoryStream, WritePastTheEndGrowsWithZeros)
{
    TMemoryStream s;
    s.SetPosition(4);
    // Writing at position 4 of an empty stream zero-fills bytes 0 to 3 first, so the size becomes
    // 6.
    s.WriteBuffer("ab", 2);
    EXPECT_EQ(s.Size(), 6);
    EXPECT_EQ(std::string(static_cast<const char*>(s.Memory()), 6), std::string("\0\0\0\0ab", 6));
}

TEST(MemoryStream, ReadsPastTheEndGiveNothing)
{
    TMemoryStream s;
    s.WriteBuffer("abc", 3);
    char c;
    EXPECT_EQ(s.Read(&c, 1), 0);
    // The position may lie beyond the end and reads there return 0. A negative seek is refused
    // with -1 and leaves the position at 100.
    s.SetPosition(100);
    EXPECT_EQ(s.Read(&c, 1), 0);
    EXPECT_EQ(s.Seek(-1, TSeekOrigin::soBeginning), -1);
    EXPECT_EQ(s.Position(), 100);
}

TEST(MemoryStream, SetSizeCutsAndClampsPosition)
{
    TMemoryStream s;
    s.WriteBuffer("abcdef", 6);
    // Shrinking to 2 pulls the position back to the new end. Clear resets both the size and the
    // position to 0.
    s.SetSize(2);
    EXPECT_EQ(s.Size(), 2);
    EXPECT_EQ(s.Position(), 2);
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, FileRoundTrip)
{
    test::TempDir dir;
    const std::string path = (dir / "data.bin").string();
    TMemoryStream s;
    s.WriteBuffer("\x01\x02\x03", 3);
    s.SaveToFile(path);
    EXPECT_EQ(test::readFile(path), "\x01\x02\x03");

    TMemoryStream back;
    back.LoadFromFile(path);
    EXPECT_EQ(back.Size(), 3);
    EXPECT_EQ(back.Position(), 0);
    EXPECT_THROW(back.LoadFromFile((dir / "missing").string()), EFOpenError);
}

TEST(MemoryStream, ImpossibleSizeRaisesStreamError)
{
    TMemoryStream s;
    // A size of 2^62 bytes cannot be provided, and the failure surfaces as EStreamError.
    EXPECT_THROW(s.SetSize(std::int64_t(1) << 62), EStreamError);
}
