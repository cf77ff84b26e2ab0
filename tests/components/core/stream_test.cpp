/*
 * Tests the stream base through memory streams: ReadBuffer and WriteBuffer throw instead of
 * returning short counts, Size, Position and Seek report 64-bit offsets, and CopyFrom copies
 * either all of a source or a counted part.
 */
#include "components/core/stream.h"

#include "components/core/exceptions.h"
#include "components/core/memory_stream.h"

#include <gtest/gtest.h>

using namespace sv;

TEST(Stream, ReadBufferRaisesOnShortRead)
{
    TMemoryStream s;
    s.WriteBuffer("abc", 3);
    // From position 1, only two of the three bytes remain, so ReadBuffer throws EReadError; after
    // rewinding, the full read succeeds.
    s.SetPosition(1);
    char out[3] = {};
    EXPECT_THROW(s.ReadBuffer(out, 3), EReadError);
    s.SetPosition(0);
    s.ReadBuffer(out, 3);
    EXPECT_EQ(std::string(out, 3), "abc");
}

TEST(Stream, WriteBufferRaisesOnReadOnlyStream)
{
    const char data[] = "xyz";
    // A TCustomMemoryStream over caller-owned bytes refuses writes with EStreamError.
    TCustomMemoryStream view(data, 3);
    EXPECT_THROW(view.WriteBuffer("a", 1), EStreamError);
}

TEST(Stream, SizeAndPositionThroughSeek)
{
    TMemoryStream s;
    s.WriteBuffer("hello", 5);
    EXPECT_EQ(s.Size(), 5);
    EXPECT_EQ(s.Position(), 5);
    EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 3);
    // Origin 1 is relative to the current position, 3 + 1 = 4; origin 7 is none of the known
    // origins and returns -1.
    EXPECT_EQ(s.Seek32(1, 1), 4);
    EXPECT_EQ(s.Seek32(0, 7), -1);
}

TEST(Stream, CopyFromWholeSourceAndCount)
{
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    TMemoryStream source;
    source.WriteBuffer(big.data(), static_cast<std::int64_t>(big.size()));
    TMemoryStream dest;
    // A count of 0 copies the whole source from its start, all 200000 bytes, even though the
    // source position sits at its end.
    EXPECT_EQ(dest.CopyFrom(source, 0), static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(std::string(static_cast<const char*>(dest.Memory()), big.size()), big);

    source.SetPosition(10);
    TMemoryStream part;
    // A nonzero count copies from the current position, 5 bytes from offset 10; asking for 200000
    // more from offset 15 runs out and throws EReadError.
    EXPECT_EQ(part.CopyFrom(source, 5), 5);
    EXPECT_EQ(std::string(static_cast<const char*>(part.Memory()), 5), big.substr(10, 5));
    EXPECT_THROW(part.CopyFrom(source, static_cast<std::int64_t>(big.size())), EReadError);
}
