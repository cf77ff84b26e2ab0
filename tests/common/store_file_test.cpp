// Record file container: layout on disk, walking both ways, reads, appends and damaged files.
#include "common/store_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace sv {
namespace {

// Signature written at the start of every container; Open refuses a file that starts with anything
// else, as the "other signature" case shows.
constexpr const char* kSig = "ZEB LANGUAGE FILE";

// Little endian with the low byte first: for example 0x01020C04 becomes the bytes 04 0C 02 01.
std::string Le32(std::int32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

// For "abc", the leading field is 3 + 8 = 11 and the trailer is 3 + 12 = 15, which is the whole
// record's length, so a backward walk can jump from a record's end to its start.
std::string RecordBytes(std::int32_t tag, const std::string& payload)
{
    const auto p = static_cast<std::int32_t>(payload.size());
    return Le32(p + 8) + Le32(tag) + payload + Le32(p + 12);
}

struct Container
{
    // Signature, filename and read-only mode are all set before Open, which reads them; the first
    // test's missing "sub" directory shows Open creates the parent directories.
    explicit Container(const std::filesystem::path& path, bool readOnly = false)
    {
        file.SetSignature(kSig);
        file.SetFilename(path.string());
        file.SetReadOnly(readOnly);
        file.Open();
    }
    TStorefile file;
};

TEST(StoreFileTest, NewContainerHoldsSignatureAndZeroCount)
{
    test::TempDir dir;
    {
        Container c(dir / "sub" / "a.spk");
        ASSERT_TRUE(c.file.Opened());
        EXPECT_TRUE(c.file.Eof());
        c.file.Close();
    }
    // A new container holds only the 17-byte signature and a zero count: 21 bytes in all.
    EXPECT_EQ(test::readFile(dir / "sub" / "a.spk"), std::string(kSig) + Le32(0));
}

TEST(StoreFileTest, AppendedRecordsHaveSizeTagPayloadTrailer)
{
    test::TempDir dir;
    const auto path = dir / "a.spk";
    {
        Container c(path);
        // Each append returns the new record count: 1, 2 and 3.
        EXPECT_EQ(c.file.WriteString(1, "abc"), 1);
        EXPECT_EQ(c.file.WriteString(7, ""), 2);
        EXPECT_EQ(c.file.WriteInt(512, 0x01020C04), 3);
    }
    // The header count becomes 3, so it is rewritten in place as records are appended.
    const std::string expected = std::string(kSig) + Le32(3) + RecordBytes(1, "abc") + RecordBytes(7, "") +
                                 RecordBytes(512, std::string("\x04\x0C\x02\x01", 4));
    EXPECT_EQ(test::readFile(path), expected);
    EXPECT_EQ(RecordBytes(1, "abc").size(), 15u);
}

TEST(StoreFileTest, RoundTripWalksForwardBackwardAndByIndex)
{
    test::TempDir dir;
    const auto path = dir / "a.spk";
    {
        Container c(path);
        // Writes ten records with tags 100 to 109 and payloads of 0 to 9 'x' bytes.
        for (int i = 0; i < 10; ++i) c.file.WriteString(100 + i, std::string(static_cast<std::size_t>(i), 'x'));
    }
    Container c(path, true);
    ASSERT_TRUE(c.file.Opened());
    EXPECT_TRUE(c.file.GetReadOnly());
    EXPECT_EQ(c.file.Count(), 10);
    std::string s;
    for (int i = 0; i < 10; ++i) {
        // Passing true moves to the next record after the read.
        EXPECT_EQ(c.file.ReadString(s, true), 100 + i);
        EXPECT_EQ(s, std::string(static_cast<std::size_t>(i), 'x'));
    }
    EXPECT_TRUE(c.file.Eof());
    // At Eof the read returns tag 0 and leaves the string empty.
    EXPECT_EQ(c.file.ReadString(s, true), 0);
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(c.file.Next());

    ASSERT_TRUE(c.file.Last());
    // Passing false reads without moving, so Index stays at 9.
    EXPECT_EQ(c.file.ReadString(s, false), 109);
    EXPECT_EQ(c.file.Index(), 9);
    ASSERT_TRUE(c.file.Prev());
    EXPECT_EQ(c.file.ReadString(s, false), 108);

    // The targets jump both forward and back, so GoTo works from any position.
    for (int target : {3, 0, 9, 5, 6, 1}) {
        c.file.GoTo(target);
        EXPECT_EQ(c.file.Index(), target);
        EXPECT_EQ(c.file.ReadString(s, false), 100 + target);
    }
    // An out-of-range target leaves the position unchanged, still at 1, the last target of the
    // loop above.
    c.file.GoTo(10); // Count itself is out of range
    EXPECT_EQ(c.file.Index(), 1);
    c.file.First();
    EXPECT_FALSE(c.file.Prev());
    // A container opened read-only throws on any write.
    EXPECT_THROW(c.file.WriteInt(1, 1), EStorefileError);
}

TEST(StoreFileTest, ReadBufferCapacityAndShortIntegers)
{
    test::TempDir dir;
    const auto path = dir / "a.spk";
    Container c(path);
    c.file.WriteBuffer(5, "\x11\x22", 2);
    c.file.WriteString(6, "hello");
    c.file.First();
    // The record holds only 2 bytes, so ReadInt replaces just the low two bytes and keeps the high
    // ones: 0x7F000000 becomes 0x7F002211.
    std::int32_t v = 0x7F000000;
    std::int32_t n = 0;
    EXPECT_EQ(c.file.ReadInt(v, false), 5);
    EXPECT_EQ(v, 0x7F002211);
    char buf[16] = {};
    // n is the buffer capacity going in and the number of bytes copied coming out: capacity 4 with
    // a 2-byte payload gives 2.
    n = 4;
    EXPECT_EQ(c.file.ReadBuffer(buf, n, true), 5);
    EXPECT_EQ(n, 2);
    // With -1 as the capacity, all five payload bytes are copied and n comes back as 5.
    n = -1;
    EXPECT_EQ(c.file.ReadBuffer(buf, n, false), 6);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "hello");
    // Capacity 3 against the 5-byte payload copies only 3 bytes. Because the previous read did not
    // move, this rereads the same record.
    n = 3;
    c.file.ReadBuffer(buf, n, false);
    EXPECT_EQ(n, 3);
    // Positioned on an existing record: appending would overwrite, so nothing is written.
    EXPECT_EQ(c.file.WriteString(1, "no"), 0);
    // The refused write leaves the count at 2.
    EXPECT_EQ(c.file.Count(), 2);
}

TEST(StoreFileTest, ForeignAndDamagedFiles)
{
    test::TempDir dir;
    const std::string head = std::string(kSig) + Le32(1);
    struct Case
    {
        const char* name;
        std::string bytes;
        bool opens;
        bool readThrows;
    };
    // Each case says whether Open should succeed and whether reading the first record should then
    // throw.
    const Case cases[] = {
        {"other signature", std::string("ZEB LANGUAGE FILF") + Le32(0) + RecordBytes(1, "a"), false, false},
        {"too short", std::string(kSig), false, false},
        {"size past end", head + Le32(1000) + Le32(1) + "ab", true, true},
        {"size below frame", head + Le32(3) + Le32(1) + Le32(0), true, true},
        {"negative size", head + Le32(-20) + Le32(1) + Le32(0), true, true},
        {"truncated record", head + RecordBytes(1, "abcdef").substr(0, 10), true, true},
        {"well formed", head + RecordBytes(1, "abc"), true, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Every case rewrites the same x.spk and opens it in a fresh container.
        const auto path = dir.write("x.spk", tc.bytes);
        Container c(path, true);
        EXPECT_EQ(c.file.Opened(), tc.opens);
        if (!tc.opens) {
            // A failed open leaves the count at 0 rather than reading the header.
            EXPECT_EQ(c.file.Count(), 0);
            continue;
        }
        std::string s;
        if (tc.readThrows)
            EXPECT_THROW(c.file.ReadString(s, true), EStorefileError);
        else
            EXPECT_NO_THROW(c.file.ReadString(s, true));
    }
    // A trailer that points before the first record is refused when walking back.
    const auto path = dir.write("t.spk", head + Le32(8) + Le32(1) + Le32(4000));
    Container c(path, true);
    // The trailer value of 4000 is far past the start of the file, so walking back to the last
    // record throws.
    EXPECT_THROW(c.file.Last(), EStorefileError);
    const auto neg = dir.write("n.spk", std::string(kSig) + Le32(-1));
    TStorefile d;
    d.SetSignature(kSig);
    d.SetFilename(neg.string());
    // A negative count in the header makes Open throw, unlike a wrong signature, which makes it
    // fail quietly.
    EXPECT_THROW(d.Open(), EStorefileError);
    EXPECT_FALSE(d.Opened());
}

TEST(StoreFileTest, EraseStartsANewEmptyFile)
{
    test::TempDir dir;
    const auto path = dir / "a.spk";
    Container c(path);
    c.file.WriteString(1, "abc");
    // Erase cuts the file back to its header while it stays open.
    c.file.Erase();
    EXPECT_TRUE(c.file.Opened());
    EXPECT_EQ(c.file.Count(), 0);
    c.file.Close();
    // Only the 17-byte signature and the 4-byte count remain: 21 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 21u);
}

} // namespace
} // namespace sv
