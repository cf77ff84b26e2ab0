// NTLM messages against the published protocol examples, against Debian's python3-ntlm-auth, and
// challenge messages broken in every field that carries a length or an offset.
#include "internet/http/http_ntlm.h"
#include "internet/utils/net_utils.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace sv {
namespace {

constexpr std::uint32_t kUnicode = 0x00000001;
constexpr std::uint32_t kOem = 0x00000002;
constexpr std::uint32_t kExtendedSessionSecurity = 0x00080000;
constexpr std::uint32_t kTargetInfo = 0x00800000;
// Unicode, request target, NTLM, always sign, target type domain, target information.
constexpr std::uint32_t kServerFlags = 0x00818205;

std::string Hex(std::string_view bytes)
{
    return NetLowerCase(NetBufToHex(bytes.data(), bytes.size()));
}

std::string Unhex(std::string_view hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(NetHexToNibble(hex[i]) << 4 | NetHexToNibble(hex[i + 1]));
    return out;
}

std::string Utf16(std::string_view ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

void PutLe(std::string& s, std::size_t at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s[at + i] = char((value >> (8 * i)) & 0xFF);
}

std::uint32_t GetLe(std::string_view s, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
    return v;
}

// A challenge message as a server writes it: 48-byte header, target name, target information.
std::string Challenge(std::uint32_t flags, std::string_view targetName, std::string_view targetInfo,
                      std::string_view serverChallenge = "\x01\x23\x45\x67\x89\xab\xcd\xef")
{
    std::string m(48, '\0');
    std::memcpy(m.data(), "NTLMSSP", 8);
    PutLe(m, 8, 2, 4);
    PutLe(m, 12, targetName.size(), 2);
    PutLe(m, 14, targetName.size(), 2);
    PutLe(m, 16, 48, 4);
    PutLe(m, 20, flags, 4);
    std::memcpy(m.data() + 24, serverChallenge.data(), 8);
    PutLe(m, 40, targetInfo.size(), 2);
    PutLe(m, 42, targetInfo.size(), 2);
    PutLe(m, 44, 48 + targetName.size(), 4);
    m.append(targetName);
    m.append(targetInfo);
    return m;
}

// The fields of an authenticate message, each read through its security buffer.
struct TType3
{
    std::uint32_t type = 0, flags = 0;
    std::string lm, nt, domain, user, host, sessionKey;
};

TType3 ReadType3(const std::string& base64)
{
    const std::string m = NetBase64DecodeA(base64);
    TType3 r;
    if (m.size() < 64 || m.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0) return r;
    auto field = [&](std::size_t at) {
        const std::size_t length = GetLe(m, at, 2), offset = GetLe(m, at + 4, 4);
        EXPECT_EQ(GetLe(m, at + 2, 2), length) << "maximum length at " << at;
        EXPECT_LE(offset + length, m.size());
        return offset + length <= m.size() ? m.substr(offset, length) : std::string();
    };
    r.type = GetLe(m, 8, 4);
    r.lm = field(12);
    r.nt = field(20);
    r.domain = field(28);
    r.user = field(36);
    r.host = field(44);
    r.sessionKey = field(52);
    r.flags = GetLe(m, 60, 4);
    return r;
}

// The target information of the protocol documentation's NTLMv2 example: domain "Domain",
// server "Server", end of list.
const std::string kExampleTargetInfo =
    Unhex("02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000");
const std::array<std::uint8_t, 8> kClientNonce = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};

TEST(Ntlm, NegotiateMessageBytes)
{
    EXPECT_EQ(Hex(NetBase64DecodeA(NtlmGetMessage1("comp", "dom", 0))),
              "4e544c4d5353500001000000" // signature, type 1
              "07b20000"                 // flags: 0x8207 + domain + workstation supplied
              "0300030024000000"         // domain: 3 bytes at 36
              "0400040020000000"         // workstation: 4 bytes at 32
              "434f4d50"                 // "COMP"
              "444f4d");                 // "DOM"
    EXPECT_EQ(Hex(NetBase64DecodeA(NtlmGetMessage1("", "", kNtlmDefaultLevel))),
              "4e544c4d5353500001000000"
              "07820800" // + extended session security, nothing supplied
              "0000000020000000"
              "0000000020000000");
}

// The examples of the protocol documentation: user "User", domain "Domain", password "Password",
// server challenge 0123456789abcdef, client challenge aa..aa, time 0, workstation "COMPUTER".
TEST(Ntlm, PublishedExampleResponses)
{
    const std::string lm1 = "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13";
    const std::string nt1 = "67c43011f30298a2ad35ece64f16331c44bdbed927841f94";
    const std::string blob = "0101000000000000"
                             "0000000000000000"
                             "aaaaaaaaaaaaaaaa"
                             "00000000" +
                             Hex(kExampleTargetInfo) + "00000000";
    const struct
    {
        int level;
        std::uint32_t serverFlags;
        std::string lm, nt;
        std::uint32_t flags;
    } cases[] = {
        {0, kServerFlags | kExtendedSessionSecurity, lm1, nt1, 0x00008205},
        {1, kServerFlags, lm1, nt1, 0x00008205},
        {2, kServerFlags, nt1, nt1, 0x00008205}, // LM field repeats the NT response
        {1, kServerFlags | kExtendedSessionSecurity, "aaaaaaaaaaaaaaaa" + std::string(32, '0'),
         "7537f803ae367128ca458204bde7caf81e97ed2683267232", 0x00088205},
        {2, kServerFlags | kExtendedSessionSecurity, "aaaaaaaaaaaaaaaa" + std::string(32, '0'),
         "7537f803ae367128ca458204bde7caf81e97ed2683267232", 0x00088205},
        {3, kServerFlags, "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa",
         "68cd0ab851e51c96aabc927bebef6a1c" + blob, 0x00008205},
        {kNtlmDefaultLevel, kServerFlags | kExtendedSessionSecurity,
         "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa", "68cd0ab851e51c96aabc927bebef6a1c" + blob,
         0x00008205}, // the session flag belongs to the NTLM2 session response only
    };
    for (const auto& c : cases) {
        const TNTLM_Msg2Info info =
            NtlmGetMessage2(NetBase64EncodeA(Challenge(c.serverFlags, Utf16("Server"), kExampleTargetInfo)));
        ASSERT_TRUE(info.Valid);
        const TType3 m = ReadType3(
            NtlmGetMessage3("Domain", "COMPUTER", "User", "Password", c.level, 0, info, 0, kClientNonce));
        SCOPED_TRACE(testing::Message()
                     << "level " << c.level << " server flags " << std::hex << c.serverFlags);
        EXPECT_EQ(m.type, 3u);
        EXPECT_EQ(Hex(m.lm), c.lm);
        EXPECT_EQ(Hex(m.nt), c.nt);
        EXPECT_EQ(m.flags, c.flags);
        EXPECT_EQ(m.domain, Utf16("Domain"));
        EXPECT_EQ(m.user, Utf16("User"));
        EXPECT_EQ(m.host, Utf16("COMPUTER"));
        EXPECT_EQ(m.sessionKey, "");
    }
}

TEST(Ntlm, AuthenticateMessageLayout)
{
    const TNTLM_Msg2Info info =
        NtlmGetMessage2(NetBase64EncodeA(Challenge(kServerFlags, Utf16("Server"), "")));
    const std::string m = NetBase64DecodeA(
        NtlmGetMessage3("Domain", "COMPUTER", "User", "Password", 0, 0, info, 0, kClientNonce));
    // The payload follows the 64-byte header: domain, user, host, LM response, NT response.
    EXPECT_EQ(Hex(m.substr(0, 64)), "4e544c4d5353500003000000"
                                    "18001800"
                                    "64000000" // LM response: 24 at 100
                                    "18001800"
                                    "7c000000" // NT response: 24 at 124
                                    "0c000c00"
                                    "40000000" // domain: 12 at 64
                                    "08000800"
                                    "4c000000" // user: 8 at 76
                                    "10001000"
                                    "54000000" // host: 16 at 84
                                    "00000000"
                                    "94000000" // session key: empty at 148
                                    "05820000");
    EXPECT_EQ(m.size(), 148u);
    // A server without Unicode gets narrow strings and the OEM flag.
    const TNTLM_Msg2Info oem = NtlmGetMessage2(NetBase64EncodeA(Challenge(kOem | 0x8204, "SERVER", "")));
    ASSERT_TRUE(oem.Valid);
    EXPECT_FALSE(oem.Unicode);
    EXPECT_EQ(oem.Domain, u"SERVER");
    const TType3 t =
        ReadType3(NtlmGetMessage3("Domain", "COMPUTER", "User", "Password", 0, 0, oem, 0, kClientNonce));
    EXPECT_EQ(t.flags, 0x00008206u);
    EXPECT_EQ(t.user, "User");
    EXPECT_EQ(t.domain, "Domain");
    EXPECT_EQ(t.host, "COMPUTER");
    // The NT hash is the same whatever the negotiation: only the strings change.
    EXPECT_EQ(Hex(t.nt), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
}

TEST(Ntlm, ChallengeRecord)
{
    const TNTLM_Msg2Info info =
        NtlmGetMessage2(NetBase64EncodeA(Challenge(kServerFlags, Utf16("Server"), kExampleTargetInfo)));
    ASSERT_TRUE(info.Valid);
    EXPECT_TRUE(info.Unicode);
    EXPECT_EQ(info.Flags, kServerFlags);
    EXPECT_EQ(info.Domain, u"Server");
    EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(info.Challenge.data()), 8)),
              "0123456789abcdef");
    EXPECT_EQ(info.TargetInfo, kExampleTargetInfo);
    EXPECT_EQ(info.NetbiosServer, u"Server");
    EXPECT_EQ(info.NetbiosDomain, u"Domain");
    // An authenticate message is never made for a challenge that could not be read.
    EXPECT_EQ(NtlmGetMessage3("d", "h", "u", "p", 3, 0, TNTLM_Msg2Info{}), "");
    // Without the hooks the time and the client nonce vary; the message is still complete.
    const TType3 m = ReadType3(NtlmGetMessage3("Domain", "COMPUTER", "User", "Password", 3, 0, info));
    EXPECT_EQ(m.type, 3u);
    EXPECT_EQ(m.nt.size(), 16u + 28 + kExampleTargetInfo.size() + 4);
}

TEST(Ntlm, SplitDomainUser)
{
    const struct
    {
        const char* account;
        const char* domain;
        const char* user;
    } cases[] = {
        {"MUSIC\\ann", "MUSIC", "ann"},
        {"ann", "", "ann"},
        {"ann@music.example", "", "ann@music.example"},
        {"\\ann", "", "ann"},
        {"MUSIC\\", "MUSIC", ""},
        {"A\\B\\c", "A", "B\\c"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        std::string domain = "x", user = "y";
        NtlmSplitDomainUser(c.account, domain, user);
        EXPECT_EQ(domain, c.domain) << c.account;
        EXPECT_EQ(user, c.user) << c.account;
    }
}

// Every field that carries a length or an offset, broken; the reader answers an invalid record or
// reads only what lies inside the message.
TEST(Ntlm, BrokenChallenges)
{
    const std::string good = Challenge(kServerFlags, Utf16("Server"), kExampleTargetInfo);
    auto with = [&](std::size_t at, std::uint64_t value, int bytes) {
        std::string m = good;
        PutLe(m, at, value, bytes);
        return m;
    };
    // An AV pair that claims more than its block holds, after one good pair.
    const std::string runaway = Unhex("02000c0044006f006d00610069006e000100ff00530065");
    // A name pair of odd length.
    const std::string oddPair = Unhex("0100030053006500000000");
    const struct
    {
        const char* what;
        std::string message;
        bool valid;
    } cases[] = {
        {"empty", "", false},
        {"47 bytes", good.substr(0, 47), false},
        {"header only", good.substr(0, 48), false}, // the name and the block now lie past the end
        {"signature", with(0, 0x4e, 1) + "x", true},
        {"wrong signature", with(1, 0, 1), false},
        {"message type 3", with(8, 3, 4), false},
        {"odd Unicode name length", with(12, 11, 2), false},
        {"name offset past the end", with(16, good.size(), 4), false},
        {"name offset wraps", with(16, 0xFFFFFFF8u, 4), false},
        {"name length past the end", with(12, good.size(), 2), false},
        {"target info offset past the end", with(44, good.size() - 4, 4), false},
        {"target info offset wraps", with(44, 0xFFFFFFFFu, 4), false},
        {"target info length past the end", with(40, 0xFFFF, 2), false},
        {"AV pair runs past its block", Challenge(kServerFlags, Utf16("S"), runaway), true},
        {"odd AV name length", Challenge(kServerFlags, Utf16("S"), oddPair), false},
        {"block shorter than a pair header", Challenge(kServerFlags, Utf16("S"), "\x01\x00"), true},
        {"largest block", Challenge(kServerFlags, "", std::string(0xFFFF, '\x07')), true},
        {"no target at all", Challenge(kServerFlags, "", ""), true},
    };
    for (const auto& c : cases) {
        const TNTLM_Msg2Info info = NtlmGetMessage2(NetBase64EncodeA(c.message));
        EXPECT_EQ(info.Valid, c.valid) << c.what;
        if (!info.Valid) { // nothing of a message read in part is kept
            EXPECT_EQ(info.Flags, 0u) << c.what;
            EXPECT_EQ(info.Domain, u"") << c.what;
            EXPECT_EQ(info.TargetInfo, "") << c.what;
            EXPECT_EQ(info.NetbiosDomain, u"") << c.what;
        }
        EXPECT_LE(info.TargetInfo.size(), kNtlmMaxTargetInfo) << c.what;
    }
    const TNTLM_Msg2Info runawayInfo =
        NtlmGetMessage2(NetBase64EncodeA(Challenge(kServerFlags, Utf16("S"), runaway)));
    EXPECT_EQ(runawayInfo.NetbiosDomain, u"Domain");
    EXPECT_EQ(runawayInfo.NetbiosServer, u""); // the pair past the block is not read
    EXPECT_FALSE(NtlmGetMessage2("not base64 at all !!!").Valid);
    // The largest block is read, but an NTLMv2 response carrying it outgrows its 16-bit length:
    // no message rather than one whose lengths lie.
    const TNTLM_Msg2Info largest =
        NtlmGetMessage2(NetBase64EncodeA(Challenge(kServerFlags, "", std::string(0xFFFF, '\x07'))));
    ASSERT_TRUE(largest.Valid);
    EXPECT_EQ(NtlmGetMessage3("d", "h", "u", "p", 3, 0, largest, 0, kClientNonce), "");
    EXPECT_NE(NtlmGetMessage3("d", "h", "u", "p", 0, 0, largest, 0, kClientNonce), "");
}

// The same inputs given to python3-ntlm-auth: its responses must be the ones in our authenticate
// message, for v1, the NTLM2 session response and v2, over names and passwords beyond ASCII.
TEST(Ntlm, MatchesPythonNtlmAuth)
{
    if (!test::runPython("import ntlm_auth").ok()) GTEST_SKIP() << "python3-ntlm-auth not installed";
    const struct
    {
        const char* user;
        const char* domain;
        const char* password;
    } accounts[] = {
        {"User", "Domain", "Password"},
        {"ann", "MUSIC", "s3cr3t!"},
        {"J\xC3\xB6rg", "K\xC3\xB6ln", "P\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC"},
        {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xD0\x94\xD0\x9E\xD0\x9C",
         "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"},
        {"ann@music.example", "", "a much longer pass phrase than fourteen"},
    };
    const struct
    {
        int level;
        std::uint32_t serverFlags;
        const char* kind; // the responses python3-ntlm-auth is asked for
    } levels[] = {
        {0, kServerFlags, "v1"},
        {1, kServerFlags | kExtendedSessionSecurity, "ntlm2"},
        {2, kServerFlags, "v1-nt-twice"},
        {3, kServerFlags, "v2"},
    };
    const std::uint64_t time = 0x01d9c1a2b3c4d5e6ULL;
    const std::array<std::uint8_t, 8> nonce = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
    std::string input;
    int count = 0;
    for (const auto& a : accounts) {
        for (const auto& l : levels) {
            const std::string challenge = Challenge(l.serverFlags, Utf16("Server"), kExampleTargetInfo,
                                                    std::string("\x5a\xa5\x01\x02\xfe\x80\x7f\x00", 8));
            const TNTLM_Msg2Info info = NtlmGetMessage2(NetBase64EncodeA(challenge));
            ASSERT_TRUE(info.Valid);
            input += std::string(l.kind) + " " + Hex(a.user) + " " + Hex(a.domain) + " " + Hex(a.password) +
                     " " + NetBase64EncodeA(challenge) + " " +
                     NtlmGetMessage3(a.domain, "Host", a.user, a.password, l.level, 0, info, time, nonce) +
                     "\n";
            ++count;
        }
    }
    const auto r = test::runTool({test::systemPython(), "-c", R"PY(
import os, sys, tempfile, base64, struct
# MD4 lives in OpenSSL's legacy provider; the configuration must be in place before hashlib loads.
conf = tempfile.NamedTemporaryFile("w", suffix=".cnf", delete=False)
conf.write("openssl_conf = init\n[init]\nproviders = p\n[p]\ndefault = d\nlegacy = l\n"
           "[d]\nactivate = 1\n[l]\nactivate = 1\n")
conf.close()
os.environ["OPENSSL_CONF"] = conf.name
from ntlm_auth.compute_response import ComputeResponse as C
from ntlm_auth.messages import ChallengeMessage
time = struct.pack("<Q", 0x01d9c1a2b3c4d5e6)
nonce = bytes.fromhex("1032547698badcfe")
for line in sys.stdin.read().split("\n"):
    if not line: continue
    kind, user, domain, password, msg2, msg3 = line.split(" ")
    user, domain, password = (bytes.fromhex(x).decode() for x in (user, domain, password))
    ch = ChallengeMessage(base64.b64decode(msg2))
    sc = ch.server_challenge
    if kind == "v1":
        lm, nt = C._get_LMv1_response(password, sc), C._get_NTLMv1_response(password, sc)[0]
        if not password.isascii(): lm = None  # LM has no agreed form beyond ASCII
    elif kind == "v1-nt-twice":
        nt = C._get_NTLMv1_response(password, sc)[0]
        lm = nt
    elif kind == "ntlm2":
        lm = C._get_LMv1_with_session_security_response(nonce)
        nt = C._get_NTLM2_response(password, sc, nonce)[0]
    else:
        lm = C._get_LMv2_response(user, password, domain, sc, nonce)
        nt = C._get_NTLMv2_response(user, password, domain, sc, nonce, time, ch.target_info)[0]
    m = base64.b64decode(msg3)
    def field(at):
        length, _, offset = struct.unpack_from("<HHI", m, at)
        return m[offset:offset + length]
    got = {"lm": field(12), "nt": field(20), "domain": field(28), "user": field(36), "host": field(44)}
    want = {"lm": lm, "nt": nt, "domain": domain.encode("utf-16-le"), "user": user.encode("utf-16-le"),
            "host": "Host".encode("utf-16-le")}
    bad = [k for k in want if want[k] is not None and got[k] != want[k]]
    print("ok" if not bad and m[:12] == b"NTLMSSP\0\3\0\0\0" else
          "bad %s %s %s: %s" % (kind, user, domain, ", ".join("%s got %s want %s" % (k, got[k].hex(), want[k].hex()) for k in bad)))
os.unlink(conf.name)
)PY"},
                                 input);
    ASSERT_TRUE(r.ok()) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    int seen = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line, "ok");
        ++seen;
    }
    EXPECT_EQ(seen, count);
}

} // namespace
} // namespace sv
