/*
 * Checks the address text helpers against fixed tables and against the system's inet_pton and
 * inet_ntop: IPv6 to text and back, IPv4 dotted forms, IP literal detection, scoped sockaddr text,
 * host, port and protocol resolution, and the exact exception texts of failed resolutions.
 * IPv6ToText departs from inet_ntop by compressing even a single zero group. The tests pin that
 * choice and check that such text still parses back to the same bytes. The check against the
 * system's service table reads it through getent and is skipped when that tool fails.
 */
#include "internet/socket/net_address.h"
#include "internet/socket/net_socket_errors.h"
#include "internet/socket/net_winsock.h"

#include "support/tools.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace sv {
namespace {

// Builds an address from up to eight 16-bit groups, each stored high byte first as in network
// order; groups not given stay zero, so {1} gives 00 01 followed by fourteen zero bytes.
TIPv6Address groups(std::initializer_list<std::uint16_t> g)
{
    TIPv6Address a{};
    int i = 0;
    for (std::uint16_t v : g) {
        a[2 * i] = static_cast<std::uint8_t>(v >> 8);
        a[2 * i + 1] = static_cast<std::uint8_t>(v);
        ++i;
    }
    return a;
}

// The longest zero run becomes "::", and of equal runs the first wins. In the first case the runs
// at groups 2-3 and 5-6 both have length two, so the earlier one is compressed. In the second case
// the run of three at groups 5-7 beats the pair at 0-1.
TEST(NetAddress, IPv6ToTextCompressesTheLongestFirstRunEvenOfOneGroup)
{
    struct Case
    {
        TIPv6Address addr;
        const char* text;
    };
    const Case cases[] = {
        {groups({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
        {groups({0, 0, 1, 0, 1, 0, 0, 0}), "0:0:1:0:1::"},
        {groups({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
        {groups({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {groups({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
        {groups({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8::1:1:1:1:1"}, // inet_ntop keeps the 0
        {groups({0xABCD, 0x12, 3, 4, 5, 6, 7, 0xFFFF}), "abcd:12:3:4:5:6:7:ffff"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IPv6ToText(c.addr), c.text);
}

// A single zero group at either end is written as a trailing or leading "::", and TextToIPv6 must
// take those forms and give the same bytes back; the scope is not checked here.
TEST(NetAddress, IPv6TextReadsBackWhenOneEndGroupIsZero)
{
    for (const TIPv6Address& addr : {groups({1, 2, 3, 4, 5, 6, 7, 0}), groups({0, 2, 3, 4, 5, 6, 7, 8})}) {
        bool ok = false;
        std::uint32_t scope = 7;
        EXPECT_EQ(TextToIPv6(IPv6ToText(addr), ok, scope), addr) << IPv6ToText(addr);
        EXPECT_TRUE(ok) << IPv6ToText(addr);
    }
}

// With no lone zero group the compression choice matches inet_ntop's, so the two texts must be
// equal character for character; IPv6ToText is handed the in6_addr directly.
TEST(NetAddress, IPv6ToTextAgreesWithInetNtopWhenNoSingleZeroGroupIsInvolved)
{
    for (const char* text : {"fe80::1", "2001:db8:85a3::8a2e:370:7334", "1:2:3:4:5:6:7:8"}) {
        in6_addr a;
        ASSERT_EQ(inet_pton(AF_INET6, text, &a), 1);
        char buf[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &a, buf, sizeof(buf));
        EXPECT_EQ(IPv6ToText(a), buf);
    }
}

// Each case gives whether the text parses and, when it does, the scope taken from a "%n" suffix;
// texts without one give scope 0.
TEST(NetAddress, TextToIPv6)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::uint32_t scope;
    };
    const Case cases[] = {
        {"fe80::1%12", true, 12},
        {"::", true, 0},
        {"::1", true, 0},
        {"1::", true, 0},
        {"2001:DB8::1", true, 0},
        {"1:2:3:4:5:6:7:8", true, 0},
        {"1:2:3:4:5:6:7::", true, 0}, // "::" for the one last group, as IPv6ToText writes it
        {"::2:3:4:5:6:7:8", true, 0},
        {"", false, 0},
        {":1::2", false, 0},
        {":1:2:3:4:5:6:7", false, 0},
        {"1:2:3:4:5:6:7:", false, 0},
        {"1::2::3", false, 0},
        {"1:2:3:4:5:6:7:8:9", false, 0},
        {"12345::1", false, 0},
        {"g::1", false, 0},
        {"fe80::1%1%2", false, 0},
        {"fe80::1%x", false, 0},
        {"1.2.3.4", false, 0},
        {"1:2:3", false, 0},
        {"1:2:3:4:5:6:7::8", false, 0},
        {"1234:1234:1234:1234:1234:1234:1234:12345", false, 0}, // 40 characters
    };
    for (const Case& c : cases) {
        // ok starts as the opposite of the expected result and scope as 99, so a parser that
        // leaves either untouched fails the case instead of passing by chance.
        bool ok = !c.ok;
        std::uint32_t scope = 99;
        TextToIPv6(c.text, ok, scope);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(scope, c.scope) << c.text;
        }
    }
}

// For every accepted form the 16 bytes must equal what inet_pton produces, including the forms
// with "::" for a single group that IPv6ToText writes.
TEST(NetAddress, TextToIPv6ParsesLikeInetPton)
{
    for (const char* text : {"fe80::1", "2001:db8::1:0:0:1", "::", "1::", "a:b:c:d:e:f:1:2", "::ffff:0:1",
                             "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8"}) {
        bool ok = false;
        std::uint32_t scope = 0;
        const TIPv6Address ours = TextToIPv6(text, ok, scope);
        ASSERT_TRUE(ok) << text;
        in6_addr theirs;
        ASSERT_EQ(inet_pton(AF_INET6, text, &theirs), 1);
        EXPECT_EQ(0, std::memcmp(ours.data(), &theirs, 16)) << text;
    }
}

TEST(NetAddress, IPv4Forms)
{
    // IsDottedIPv4 tolerates surrounding spaces while IsIPv4 requires the bare text; both reject
    // an octet above 255.
    EXPECT_TRUE(IsDottedIPv4(" 10.0.0.1 "));
    EXPECT_FALSE(IsIPv4(" 10.0.0.1 "));
    EXPECT_FALSE(IsIPv4("1.2.3."));
    EXPECT_TRUE(IsIPv4("255.255.255.255"));
    EXPECT_FALSE(IsIPv4("256.1.1.1"));
    EXPECT_FALSE(IsDottedIPv4("256.1.1.1"));
    EXPECT_FALSE(IsDottedIPv4(".1.2.3"));
    EXPECT_FALSE(IsDottedIPv4("1..2.3"));
    EXPECT_FALSE(IsDottedIPv4("1.2.3.4.5"));
    EXPECT_FALSE(IsDottedIPv4("1.2.3.4x"));
    EXPECT_FALSE(IsDottedIPv4("1.2.3"));
    EXPECT_FALSE(IsDottedIPv4(""));

    // TextToIPv4 returns the address in network order, and 0xFFFFFFFF with ok false on failure; a
    // trailing space is refused here.
    bool ok = false;
    EXPECT_EQ(TextToIPv4("127.0.0.1", ok), htonl(0x7F000001));
    EXPECT_TRUE(ok);
    EXPECT_EQ(TextToIPv4("1.2.3", ok), 0xFFFFFFFFu);
    EXPECT_FALSE(ok);
    TextToIPv4("1.2.3.4 ", ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(IPv4ToText(htonl(0xC0A80001)), "192.168.0.1");

    // IsIPLiteral reports the family it recognised and resets it to sfAny for a name, so the
    // caller learns the literal's family from the argument alone.
    TSocketFamily family = TSocketFamily::sfAny;
    EXPECT_TRUE(IsIPLiteral("127.0.0.1", family));
    EXPECT_EQ(family, TSocketFamily::sfIPv4);
    EXPECT_TRUE(IsIPLiteral("::1", family));
    EXPECT_EQ(family, TSocketFamily::sfIPv6);
    EXPECT_FALSE(IsIPLiteral("localhost", family));
    EXPECT_EQ(family, TSocketFamily::sfAny);
}

// The "%n" scope suffix appears only when sin6_scope_id is nonzero; a null pointer gives an empty
// string.
TEST(NetAddress, SockAddr6ToTextAddsTheScope)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::1", &a.sin6_addr);
    EXPECT_EQ(SockAddr6ToText(&a), "fe80::1");
    a.sin6_scope_id = 3;
    EXPECT_EQ(SockAddr6ToText(&a), "fe80::1%3");
    EXPECT_EQ(SockAddr6ToText(nullptr), "");
}

TEST(NetAddress, ResolveHostAddress)
{
    TSockAddrIn6 addr{};
    // All ones is also TextToIPv4's failure value, so this case checks that the broadcast literal
    // is taken as an address rather than refused.
    ResolveHostAddress("255.255.255.255", addr, TSocketFamily::sfIPv4, IPPROTO_TCP);
    EXPECT_EQ(addr.sa.sa_family, AF_INET);
    EXPECT_EQ(addr.in4.sin_addr.s_addr, 0xFFFFFFFFu);

    ResolveHostAddress("::1", addr, TSocketFamily::sfIPv6, IPPROTO_TCP);
    EXPECT_EQ(addr.sa.sa_family, AF_INET6);
    // 28 and 16 are the sizes of sockaddr_in6 and sockaddr_in, so SockAddrSize follows the family
    // just stored.
    EXPECT_EQ(SockAddrSize(addr), 28);
    EXPECT_EQ(IPv6ToText(addr.in6.sin6_addr), "::1");

    // localhost has only an IPv4 address here: sfAnyIPv6 falls back, sfIPv6 refuses.
    ResolveHostAddress("localhost", addr, TSocketFamily::sfAnyIPv6, IPPROTO_TCP);
    EXPECT_EQ(addr.sa.sa_family, AF_INET);
    EXPECT_EQ(SockAddrSize(addr), 16);

    // The string overload returns an IPv4 address in network order, trims spaces and resolves
    // names as well as literals.
    EXPECT_EQ(ResolveHostAddress(std::string(" 127.0.0.1 ")), htonl(0x7F000001));
    EXPECT_EQ(ResolveHostAddress(std::string("255.255.255.255")), 0xFFFFFFFFu);
    EXPECT_EQ(ResolveHostAddress(std::string("localhost")), htonl(0x7F000001));
}

TEST(NetAddress, ResolutionFailuresCarryTheirTexts)
{
    TSockAddrIn6 addr{};
    // Turns a thrown ESocketException into its message, and yields "no exception" when nothing is
    // thrown, so a missing throw shows as a text mismatch instead of stopping the test.
    auto message = [](auto&& f) {
        try {
            f();
        } catch (const ESocketException& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    // The protocol argument 6 is the TCP number. An empty name fails before any lookup, with its
    // own wording. A name the resolver cannot find carries 11001 and its text in both overloads.
    EXPECT_EQ(message([&] { ResolveHostAddress("", addr, TSocketFamily::sfIPv4, 6); }),
              "WSocket Resolve Host: Invalid Hostname");
    EXPECT_EQ(
        message([&] { ResolveHostAddress("no-such-host.invalid", addr, TSocketFamily::sfAny, 6); }),
        "Winsock Resolve Host: Cannot convert host address 'no-such-host.invalid' - Host not found (#11001)");
    EXPECT_EQ(
        message([&] { ResolveHostAddress(std::string("no-such-host.invalid")); }),
        "Winsock Resolve Host: Cannot convert host address 'no-such-host.invalid' - Host not found (#11001)");
    EXPECT_EQ(message([] { ResolveHostAddress(std::string()); }),
              "Winsock Resolve Host: '' Invalid Hostname.");
    EXPECT_EQ(message([] { ResolvePortNumber("", "tcp"); }), "Winsock Resolve Port: Invalid Port.");
    EXPECT_EQ(message([] { ResolvePortNumber("80", ""); }), "Winsock Resolve Port: Invalid Proto.");
    EXPECT_EQ(message([] { ResolvePortNumber("no-such-service", "tcp"); }),
              "Winsock Resolve Port: Cannot convert port 'no-such-service' - No Data (#11004)");
    // 70000 is numeric but above 65535, so it fails as an invalid argument (10022) rather than as
    // an unknown service (11004).
    EXPECT_EQ(message([] { ResolvePortNumber("70000", "tcp"); }),
              "Winsock Resolve Port: Cannot convert port '70000' - Invalid argument (#10022)");
    // A port's digits and nothing else: read up to its first other byte, each of these would
    // be another port than the one written.
    for (const char* port : {"48950x", "80 ", "80/", "8080:80", "1e3", "65535a"}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(message([port] { ResolvePortNumber(port, "tcp"); }),
                  "Winsock Resolve Port: Cannot convert port '" + std::string(port) +
                      "' - Invalid argument (#10022)");
    }
    EXPECT_EQ(message([] { ResolveProtocolNumber(""); }), "Winsock Resolve Proto: Invalid Protocol.");
    EXPECT_EQ(message([] { ResolveProtocolNumber("nonsense"); }),
              "Winsock Resolve Proto: Cannot convert protocol 'nonsense' - No Data (#11004)");
}

TEST(NetAddress, PortsAndProtocols)
{
    // Leading zeros are accepted and 65535 is taken. Protocol names are trimmed and matched
    // without regard to case. A protocol number passes through as is.
    EXPECT_EQ(ResolvePortNumber("8080", "tcp"), 8080);
    EXPECT_EQ(ResolvePortNumber("65535", "tcp"), 65535);
    EXPECT_EQ(ResolvePortNumber("0080", "tcp"), 80);
    EXPECT_EQ(ResolveProtocolNumber(" UDP "), 17);
    EXPECT_EQ(ResolveProtocolNumber("tcp"), 6);
    EXPECT_EQ(ResolveProtocolNumber("raw"), 255);
    EXPECT_EQ(ResolveProtocolNumber("1"), 1);
    // Service names come from the system's table, as getent sees them.
    const auto getent = test::runTool({"getent", "services", "http/tcp"});
    // When getent is missing or lacks the entry, the comparison is skipped instead of failing.
    if (getent.ok()) {
        std::istringstream in(getent.out);
        std::string name, portProto;
        in >> name >> portProto;
        // getent prints the name, then "port/proto"; std::stoi stops at the slash, leaving the
        // port alone.
        EXPECT_EQ(ResolvePortNumber("http", "tcp"), std::stoi(portProto));
    }
}

TEST(NetAddress, SmallHelpers)
{
    const std::uint8_t ff = 0xFF, fe = 0xFE;
    EXPECT_TRUE(IsFirstByteFF(&ff));
    EXPECT_FALSE(IsFirstByteFF(&fe));
    // A null pointer gives false.
    EXPECT_FALSE(IsFirstByteFF(nullptr));
    TSockAddrIn6 a;
    InitSockAddr(a, TSocketFamily::sfIPv6);
    EXPECT_EQ(a.sa.sa_family, AF_INET6);
    EXPECT_EQ(SockAddrSize(a), 28);
    // sfAny sets up an IPv4 address, so the size drops back to 16.
    InitSockAddr(a, TSocketFamily::sfAny);
    EXPECT_EQ(a.sa.sa_family, AF_INET);
    EXPECT_EQ(SockAddrSize(a), 16);
    EXPECT_GE(ProcessorCount(), 1);
    EXPECT_EQ(IPv6ToText(kIPv6LoopbackAddress), "::1");
    EXPECT_EQ(IPv6ToText(kIPv6AnyAddress), "::");
}

} // namespace
} // namespace sv
