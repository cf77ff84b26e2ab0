// Ticks, words, hex, Base64, strings, hosts, ALPN lists and random numbers.
#include "internet/utils/net_utils.h"

#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace sv {
namespace {

TEST(NetUtils, DiffTicksAcrossWrap)
{
    const struct
    {
        // When now is below start the expected result is (0xFFFFFFFF - start) + now: 0xF + 0x10
        // gives 0x1F, and 0xFFFFFFFF to 0 gives 0.
        std::uint32_t start, now, diff;
    } cases[] = {
        {0xFFFFFFF0U, 0x10U, 0x1FU}, // the counter wrapped
        {100, 250, 150},
        {5, 5, 0},
        {0xFFFFFFFFU, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetDiffTicks(c.start, c.now), c.diff) << c.start << " " << c.now;
}

TEST(NetUtils, TicksAreMonotonic)
{
    const std::uint32_t a = NetGetTickCount();
    const std::uint32_t b = NetGetTickCount();
    // Two reads in a row must differ by less than 1000 ticks, and the thread id must be non-zero.
    EXPECT_LT(NetDiffTicks(a, b), 1000U);
    EXPECT_NE(NetGetCurrentThreadId(), 0U);
}

TEST(NetUtils, Words)
{
    // The low 16 bits of the first argument form the low word and those of the second the high
    // word, giving 0xABCD5678. NetSwapBytes16 swaps only the two low bytes, 0x1234 to 0x3412, and
    // keeps the upper half.
    EXPECT_EQ(NetMakeLong(0x12345678, 0xABCD), 0xABCD5678U);
    EXPECT_EQ(NetHiWord(0xABCD5678), 0xABCDU);
    EXPECT_EQ(NetSwapBytes16(0xABCD1234), 0xABCD3412U);
}

TEST(NetUtils, Hex)
{
    const std::uint8_t bytes[] = {0x0A, 0xFF};
    // Each byte becomes two upper-case hex digits, with the separator only between bytes; a length
    // of zero gives an empty string.
    EXPECT_EQ(NetBufToHexSep(bytes, 2, ':'), "0A:FF");
    EXPECT_EQ(NetBufToHexSep(bytes, 0, ':'), "");
    EXPECT_EQ(NetBufToHex(bytes, 2), "0AFF");
    EXPECT_EQ(NetStrToHex("az"), "617A");
    // Both upper- and lower-case hex digits are accepted.
    EXPECT_EQ(NetHexToNibble('7'), 7);
    EXPECT_EQ(NetHexToNibble('a'), 10);
    EXPECT_EQ(NetHexToNibble('F'), 15);
    EXPECT_TRUE(IsXDigit('c'));
    EXPECT_FALSE(IsXDigit('g'));
}

TEST(NetUtils, Base64MatchesPython)
{
    std::mt19937 rng(4648);
    // Lengths 0 to 5 cover every remainder modulo 3, and so every padding case; 57 bytes fill
    // exactly 76 characters. Because Python's b64encode adds no line breaks, matching it shows the
    // encoder adds none up to 100 bytes either.
    for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 57u, 100u}) {
        std::string data(length, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        const std::string encoded = NetBase64EncodeA(data);
        EXPECT_EQ(NetBase64DecodeA(encoded), data);
        const auto r = test::runPython(
            "import sys,base64; sys.stdout.write(base64.b64encode(bytes.fromhex(sys.argv[1])).decode())",
            {NetStrToHex(data)});
        ASSERT_TRUE(r.ok()) << r.err;
        EXPECT_EQ(encoded, r.out);
    }
    EXPECT_EQ(NetBase64DecodeA("aGVs\r\nbG8="), "hello"); // line breaks between groups
}

TEST(NetUtils, Strings)
{
    // NetAtoi skips leading blanks, stops at the first non-digit and reads nullptr as 0.
    // NetUpperCaseA leaves é as it is. NetPosEx counts from 1 and starts at the given position, so
    // b in abcb from 3 is found at 4, while 0 means not found.
    EXPECT_EQ(NetAtoi("  42abc"), 42);
    EXPECT_EQ(NetAtoi(nullptr), 0);
    EXPECT_EQ(NetTrim(" \t x y \r\n"), "x y");
    EXPECT_EQ(NetUpperCaseA("abc-é"), "ABC-é");
    EXPECT_EQ(NetCompareText("Content-Length", "content-length"), 0);
    EXPECT_EQ(NetPosEx("b", "abcb", 3), 4U);
    EXPECT_EQ(NetPosEx("z", "abcb", 1), 0U);
    std::string s = "ab";
    // Both moves may run past the string's end and lengthen it: ab becomes ayz, then ayz becomes
    // ayay.
    NetMoveIntoString("xyz", 1, s, 2, 2);
    EXPECT_EQ(s, "ayz");
    NetMoveWithinString(s, 1, 3, 2);
    EXPECT_EQ(s, "ayay");
    EXPECT_TRUE(NetStartsTextCI("HTTP/1.1 200", "http/"));
    EXPECT_TRUE(NetStrContains("chunked, gzip", "gzip"));
    // The exception's message is returned with surrounding whitespace trimmed; a null pointer
    // gives an empty string.
    const std::runtime_error e("  failed \n");
    EXPECT_EQ(NetExceptionText(&e), "failed");
    EXPECT_EQ(NetExceptionText(nullptr), "");
}

TEST(NetUtils, BracketHost)
{
    EXPECT_EQ(NetBracketHost("::1"), "[::1]");
    // A dotted tail makes no host name of an IPv6 literal: left bare, its last group reads as
    // the port.
    EXPECT_EQ(NetBracketHost("::ffff:1.2.3.4"), "[::ffff:1.2.3.4]");
    EXPECT_EQ(NetBracketHost("64:ff9b::192.0.2.1"), "[64:ff9b::192.0.2.1]");
    EXPECT_EQ(NetBracketHost("[::ffff:1.2.3.4]"), "[::ffff:1.2.3.4]");
    // IPv4 addresses, names and already bracketed literals come back unchanged, so a literal is
    // never bracketed twice.
    EXPECT_EQ(NetBracketHost("192.0.2.1"), "192.0.2.1");
    EXPECT_EQ(NetBracketHost("[::1]"), "[::1]");
    EXPECT_EQ(NetBracketHost("example.org"), "example.org");
    // The host is bracketed by the same rule before the colon and port are added.
    EXPECT_EQ(NetColonPair("::1", "8080"), "[::1]:8080");
    EXPECT_EQ(NetColonPair("::ffff:1.2.3.4", "8080"), "[::ffff:1.2.3.4]:8080");
}

TEST(NetUtils, AlpnLists)
{
    // In ALPN wire format each protocol name is preceded by its length byte: 2 then h2, 8 then
    // http/1.1.
    const std::uint8_t wire[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    std::vector<std::string> list;
    EXPECT_EQ(NetAlpnWireToList(wire, sizeof(wire), list), 2);
    EXPECT_EQ(list, (std::vector<std::string>{"h2", "http/1.1"}));
    EXPECT_EQ(NetAlpnWireToText(wire, sizeof(wire)), "h2,http/1.1");

    // The second entry claims 9 bytes but only 4 follow. The list call then returns 0 and adds
    // nothing, while the text call keeps the names read before the break.
    const std::uint8_t broken[] = {2, 'h', '2', 9, 'h', 't', 't', 'p'};
    std::vector<std::string> none;
    EXPECT_EQ(NetAlpnWireToList(broken, sizeof(broken), none), 0);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(NetAlpnWireToText(broken, sizeof(broken)), "h2");

    std::vector<std::uint8_t> bytes;
    // The empty name is left out, and the result is the byte count: 1 + 2 + 1 + 8 = 12, the same
    // bytes as wire.
    EXPECT_EQ(NetStringsToAlpnWire({"h2", "", "http/1.1"}, bytes), 12U);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(wire, wire + sizeof(wire)));
}

TEST(NetUtils, RandomNumbers)
{
    std::uint8_t buffer[64] = {};
    ASSERT_TRUE(NetCryptRandom(buffer, sizeof(buffer)));
    EXPECT_NE(NetRandomSeed(), 0U);
    std::vector<int> seen(10, 0);
    // About 1000 draws are expected per value, so a value never drawn in 10000 tries points to a
    // skewed or stuck generator rather than chance.
    for (int i = 0; i < 10000; ++i) {
        const std::uint32_t v = NetRandomInt(10);
        ASSERT_LT(v, 10U);
        ++seen[v];
    }
    for (int count : seen)
        EXPECT_GT(count, 0);
}

TEST(NetUtils, FileInfo)
{
    test::TempDir dir;
    const auto file = dir.write("f.bin", std::string(1234, 'x'));
    double when = 0;
    std::int64_t size = 0;
    ASSERT_TRUE(NetGetFileInfo(file.string(), when, size));
    EXPECT_EQ(size, 1234);
    EXPECT_GT(when, 40000.0); // after 2009
    // A missing file has size -1, which no real file can have.
    EXPECT_EQ(NetGetFileSize((dir / "missing").string()), -1);
}

} // namespace
} // namespace sv
