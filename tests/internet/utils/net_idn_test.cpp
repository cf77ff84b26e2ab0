// Punycode and host names against RFC 3492's samples and Python's idna codec.
#include "internet/utils/net_idn.h"

#include "components/core/string_conversions.h"
#include "internet/utils/net_utils.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <random>

namespace sv {
namespace {

TEST(NetIdn, Rfc3492Samples)
{
    const struct
    {
        std::u32string unicode;
        const char* puny;
    } cases[] = {
        // (A) Arabic (Egyptian)
        {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A"
         U"\u061F",
         "egbpdaj6bu4bxfgehfvwxn"},
        // (B) Chinese (simplified)
        {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
        // (L) 3<nen>B<gumi><kinpachi><sensei>
        {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
        // (R) <sono><supiido><de>
        {U"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
    };
    for (const auto& c : cases) {
        std::string encoded;
        ASSERT_TRUE(NetPunyEncode(c.unicode, encoded));
        EXPECT_EQ(encoded, c.puny);
        std::u32string decoded;
        ASSERT_TRUE(NetPunyDecode(c.puny, decoded));
        EXPECT_EQ(decoded, c.unicode);
    }
    std::u32string out;
    EXPECT_FALSE(NetPunyDecode("99999999999999", out)); // overflow
    EXPECT_FALSE(NetPunyDecode("a!", out));
}

TEST(NetIdn, Hosts)
{
    bool failed = true;
    EXPECT_EQ(NetIdnToAscii(u"bücher.example", false, failed), "xn--bcher-kva.example");
    EXPECT_FALSE(failed);
    EXPECT_EQ(NetIdnToAscii(u"bücher\u3002example", false, failed), "xn--bcher-kva.example");
    EXPECT_EQ(NetIdnToAscii(u"www.example.com", true, failed), "www.example.com");
    EXPECT_FALSE(failed);
    NetIdnToAscii(u"bad_host.com", true, failed);
    EXPECT_TRUE(failed);
    NetIdnToAscii(u"xn--bücher.example", false, failed); // already an ACE label, yet not ASCII
    EXPECT_TRUE(failed);
    NetIdnToAscii(u"ok.-bücher", false, failed); // the last label is always strict
    EXPECT_TRUE(failed);
    NetIdnToAscii(std::u16string(70, u'ü') + u".com", false, failed); // longer than 63
    EXPECT_TRUE(failed);
    EXPECT_EQ(NetHostToAscii(u"bücher.example"), "xn--bcher-kva.example");
    EXPECT_EQ(NetHostToAscii(u"x.-bücher"), "x.-bücher"); // falls back to the plain text

    EXPECT_EQ(NetIdnToUnicode("xn--bcher-kva.example"), u"bücher.example");
    EXPECT_EQ(NetIdnToUnicode("XN--BCHER-KVA.example"), u"BüCHER.example"); // basic letters keep their case
    EXPECT_EQ(NetIdnToUnicode("xn--zz!.example"), u"xn--zz!.example");      // undecodable label kept
    EXPECT_EQ(NetIdnToUnicode("plain.example"), u"plain.example");
}

// A label holds at most 63 octets and a name 253: longer ones are never converted, whichever
// way, and cost no more than reading them.
TEST(NetIdn, LabelsAndNamesBeyondTheirLimitsAreNotConverted)
{
    std::string longAce;
    ASSERT_TRUE(NetPunyEncode(std::u32string(70, U'\u00FC'), longAce));
    longAce = "xn--" + longAce;
    std::string manyLabels;
    for (int i = 0; i < 26; ++i)
        manyLabels += "abcdefghi.";
    const struct
    {
        const char* what;
        std::string host;
    } unicodeCases[] = {
        {"an ACE label longer than 63", longAce + ".example"},
        {"a name longer than 253", manyLabels + "xn--bcher-kva.example"},
    };
    for (const auto& c : unicodeCases)
        EXPECT_TRUE(NetIdnToUnicode(c.host) == std::u16string(c.host.begin(), c.host.end())) << c.what;
    EXPECT_EQ(NetIdnToUnicode(manyLabels.substr(0, 200) + "xn--bcher-kva.example."),
              u"" + std::u16string(manyLabels.begin(), manyLabels.begin() + 200) + u"bücher.example.");

    bool failed = false;
    const std::u16string longName = std::u16string(manyLabels.begin(), manyLabels.end()) + u"bücher.example";
    EXPECT_EQ(NetIdnToAscii(longName, false, failed), "");
    EXPECT_TRUE(failed);
    EXPECT_EQ(NetIdnToAscii(longName.substr(60), false, failed),
              manyLabels.substr(60) + "xn--bcher-kva.example");
    EXPECT_FALSE(failed);

    // Two million characters of one label, some 35,000 different ones: Punycode's coder goes
    // over the label once per distinct character, which takes minutes; refused before
    // converting, the label costs nothing, and the time limit of this test file
    // (tests/internet/CMakeLists.txt) fails a coder that is handed it.
    std::u16string huge;
    for (char16_t c = 0x4E00; huge.size() < (2u << 20); c = c == 0xD7FF ? 0x4E00 : c + 1)
        huge.push_back(c);
    NetIdnToAscii(huge, false, failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(NetHostToAscii(huge).size(), 3 * huge.size()); // its plain UTF-8
    std::u32string label(huge.begin(), huge.end());
    NetIdnLabelToAscii(label, false, failed);
    EXPECT_TRUE(failed);
}

TEST(NetIdn, LabelCharacters)
{
    for (UCS4 c : {U',', U'.', U'/', U':', U'@', U'[', U'`', U'{', U'\x7F', U' '})
        EXPECT_FALSE(NetIdnLabelAllowed(c)) << static_cast<std::uint32_t>(c);
    for (UCS4 c : {U'-', U'0', U'9', U'a', U'Z', U'\x80', U'\u00FC'})
        EXPECT_TRUE(NetIdnLabelAllowed(c)) << static_cast<std::uint32_t>(c);
}

TEST(NetIdn, AgreesWithPythonIdnaCodec)
{
    // Characters that the codec's name preparation leaves as they are, so that both sides see
    // the same label.
    const std::u16string pool = u"abcdefghijklmnopqrstuvwxyz0123456789-äöüéèñçøåпривет日本語中文한국어αβγ";
    std::mt19937 rng(3492);
    std::vector<std::string> hosts;
    for (int i = 0; i < 40; ++i) {
        std::u16string host;
        const int labels = 1 + static_cast<int>(rng() % 3);
        for (int l = 0; l < labels; ++l) {
            if (l) host.push_back(u'.');
            const int length = 1 + static_cast<int>(rng() % 12);
            for (int k = 0; k < length; ++k) {
                char16_t c = pool[rng() % pool.size()];
                if (c == u'-' && (k == 0 || k == length - 1)) c = u'x';
                host.push_back(c);
            }
        }
        hosts.push_back(WideToUtf8Text(host));
    }
    const auto r =
        test::runPython("import sys\n"
                        "for h in sys.argv[1:]:\n"
                        "    print(bytes.fromhex(h).decode('utf-8').encode('idna').decode('ascii'))\n",
                        [&] {
                            std::vector<std::string> v;
                            for (const auto& h : hosts)
                                v.push_back(NetStrToHex(h));
                            return v;
                        }());
    ASSERT_TRUE(r.ok()) << r.err;
    std::size_t pos = 0;
    for (const auto& host : hosts) {
        const std::size_t end = r.out.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        const std::string expected = r.out.substr(pos, end - pos);
        pos = end + 1;
        bool failed = true;
        EXPECT_EQ(NetIdnToAscii(Utf8ToWideText(host), false, failed), expected) << host;
        EXPECT_FALSE(failed);
        EXPECT_EQ(WideToUtf8Text(NetIdnToUnicode(expected)), host) << expected;
    }
}

} // namespace
} // namespace sv
