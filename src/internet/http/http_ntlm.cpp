// NTLM authentication messages.
//
// Every integer on the wire is little-endian. A challenge is read through one bounded reader:
// each length and offset it carries is checked against the message before anything is copied,
// so a hostile or broken server gets an invalid record, never a read past its bytes.
#include "internet/http/http_ntlm.h"

#include "components/core/string_conversions.h"
#include "components/core/unicode_data.h"
#include "internet/crypto/des.h"
#include "internet/crypto/md4.h"
#include "internet/crypto/md5.h"
#include "internet/utils/net_code_pages.h"
#include "internet/utils/net_utils.h"

#include <chrono>
#include <cstring>

namespace sv {

namespace {

constexpr char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};

constexpr std::uint32_t kFlagUnicode = 0x00000001;
constexpr std::uint32_t kFlagOem = 0x00000002;
constexpr std::uint32_t kFlagRequestTarget = 0x00000004;
constexpr std::uint32_t kFlagNtlm = 0x00000200;
constexpr std::uint32_t kFlagDomainSupplied = 0x00001000;
constexpr std::uint32_t kFlagWorkstationSupplied = 0x00002000;
constexpr std::uint32_t kFlagAlwaysSign = 0x00008000;
constexpr std::uint32_t kFlagExtendedSessionSecurity = 0x00080000; // the NTLM2 session response

constexpr std::size_t kType1HeaderSize = 32;
constexpr std::size_t kType2HeaderSize = 48; // up to the target-information buffer
constexpr std::size_t kType3HeaderSize = 64;
constexpr std::size_t kMaxFieldSize = 0xFFFF;

constexpr std::uint16_t kAvEol = 0;
constexpr std::uint16_t kAvNbComputerName = 1;
constexpr std::uint16_t kAvNbDomainName = 2;

// "KGS!@#$%", the plaintext the two LM key halves encrypt.
constexpr std::uint8_t kLmMagic[8] = {0x4B, 0x47, 0x53, 0x21, 0x40, 0x23, 0x24, 0x25};

// Seconds from 1601-01-01 (the FILETIME epoch) to 1970-01-01.
constexpr std::uint64_t kFileTimeEpochOffset = 11644473600ULL;

// Reads fixed-size fields of a message; every read is checked against its end.
class TMessageReader
{
public:
    explicit TMessageReader(std::string_view bytes) : FBytes(bytes) {}
    std::size_t Size() const { return FBytes.size(); }
    bool Fits(std::size_t offset, std::size_t length) const
    {
        return offset <= FBytes.size() && length <= FBytes.size() - offset;
    }
    std::uint16_t U16(std::size_t offset) const
    {
        return std::uint16_t(Byte(offset) | Byte(offset + 1) << 8);
    }
    std::uint32_t U32(std::size_t offset) const
    {
        return std::uint32_t(U16(offset)) | std::uint32_t(U16(offset + 2)) << 16;
    }
    std::string_view Bytes(std::size_t offset, std::size_t length) const
    {
        return Fits(offset, length) ? FBytes.substr(offset, length) : std::string_view{};
    }

private:
    std::uint8_t Byte(std::size_t offset) const
    {
        return offset < FBytes.size() ? static_cast<std::uint8_t>(FBytes[offset]) : 0;
    }
    std::string_view FBytes;
};

void PutU16(std::string& out, std::size_t offset, std::uint32_t value)
{
    out[offset] = char(value & 0xFF);
    out[offset + 1] = char((value >> 8) & 0xFF);
}

void PutU32(std::string& out, std::size_t offset, std::uint32_t value)
{
    PutU16(out, offset, value & 0xFFFF);
    PutU16(out, offset + 2, value >> 16);
}

// A security buffer (length, maximum length, offset) at `at`, describing `data` appended to the
// payload.
void AppendBuffer(std::string& message, std::size_t at, std::string_view data)
{
    PutU16(message, at, std::uint32_t(data.size()));
    PutU16(message, at + 2, std::uint32_t(data.size()));
    PutU32(message, at + 4, std::uint32_t(message.size()));
    message.append(data);
}

std::string Utf16Le(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    return out;
}

std::u16string FromUtf16Le(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += char16_t(static_cast<std::uint8_t>(bytes[i]) | static_cast<std::uint8_t>(bytes[i + 1]) << 8);
    return out;
}

// A narrow name from a server that did not negotiate Unicode: its code page is unknown, so each
// byte is taken as the character of the same number.
std::u16string FromNarrow(std::string_view bytes)
{
    std::u16string out;
    for (char c : bytes)
        out += char16_t(static_cast<std::uint8_t>(c));
    return out;
}

// Upper case as the server computes it: one character for one, so a character whose upper-case
// form is longer (German sharp s) stays as it is.
std::u16string UpperCaseSimple(std::u16string_view text)
{
    std::u16string out;
    std::size_t pos = 1;
    while (pos <= text.size()) {
        UCS4 cp = Utf16GetNextChar(text, pos);
        const auto upper = CaseLookup(cp, ckUpper);
        if (upper.size() == 1) cp = upper[0];
        if (cp >= 0x10000) {
            out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

std::string ToOem(const std::string& utf8, int codePage)
{
    if (codePage == 0 || std::uint32_t(codePage) == kNetCodePageUtf8) return utf8;
    return NetUtf8ToCodePage(utf8, std::uint32_t(codePage));
}

std::string_view AsBytes(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// The three-key DES of the challenge: the 16-byte hash, zero-padded to 21 bytes, gives three keys.
std::string DesResponse(std::string_view hash16, const std::uint8_t challenge[8])
{
    std::uint8_t keys[21] = {};
    std::memcpy(keys, hash16.data(), std::min<std::size_t>(hash16.size(), 16));
    std::string out;
    for (int i = 0; i < 3; ++i) {
        const TDesBlock block = DesEncryptBlock(challenge, keys + 7 * i);
        out.append(AsBytes(block.data(), block.size()));
    }
    return out;
}

std::string NtHash(const std::string& password)
{
    const TMD4Digest d = MD4DigestString(Utf16Le(Utf8ToWideText(password)));
    return std::string(AsBytes(d.data(), d.size()));
}

std::string LmHash(const std::string& password, int codePage)
{
    std::string oem = ToOem(WideToUtf8Text(UpperCaseSimple(Utf8ToWideText(password))), codePage);
    oem.resize(14, '\0');
    const auto* key = reinterpret_cast<const std::uint8_t*>(oem.data());
    const TDesBlock low = DesEncryptBlock(kLmMagic, key);
    const TDesBlock high = DesEncryptBlock(kLmMagic, key + 7);
    return std::string(AsBytes(low.data(), low.size())) + std::string(AsBytes(high.data(), high.size()));
}

std::string Hmac(std::string_view key, std::string_view data)
{
    const TMD5Digest d = HMACMD5(data, key);
    return std::string(AsBytes(d.data(), d.size()));
}

std::uint64_t FileTimeNow()
{
    const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    return kFileTimeEpochOffset * 10000000ULL + std::uint64_t(since1970 / 100);
}

} // namespace

std::string NtlmGetMessage1(const std::string& workstation, const std::string& domain, int level)
{
    const std::string host = NetUpperCase(workstation);
    const std::string dom = NetUpperCase(domain);
    std::uint32_t flags = kFlagUnicode | kFlagOem | kFlagRequestTarget | kFlagNtlm | kFlagAlwaysSign;
    // Asked from level 1 on: the NTLM2 session response needs it, and NTLMv2 does not mind it.
    if (level >= 1) flags |= kFlagExtendedSessionSecurity;
    if (!host.empty()) flags |= kFlagWorkstationSupplied;
    if (!dom.empty()) flags |= kFlagDomainSupplied;
    std::string message(kType1HeaderSize, '\0');
    std::memcpy(message.data(), kSignature, 8);
    PutU32(message, 8, 1);
    PutU32(message, 12, flags);
    AppendBuffer(message, 24, host); // the workstation comes first in the payload
    AppendBuffer(message, 16, dom);
    return NetBase64EncodeA(message);
}

namespace {

// Fills the record from a decoded challenge; false at the first field that does not fit.
bool ReadChallenge(const std::string& bytes, TNTLM_Msg2Info& info)
{
    const TMessageReader msg(bytes);
    if (msg.Size() < kType2HeaderSize) return false;
    if (std::memcmp(bytes.data(), kSignature, 8) != 0 || msg.U32(8) != 2) return false;

    info.Flags = msg.U32(20);
    info.Unicode = (info.Flags & kFlagUnicode) != 0;
    std::memcpy(info.Challenge.data(), bytes.data() + 24, 8);

    const std::size_t nameLength = msg.U16(12);
    const std::size_t nameOffset = msg.U32(16);
    if (nameLength != 0) {
        if (!msg.Fits(nameOffset, nameLength) || (info.Unicode && nameLength % 2 != 0)) return false;
        const std::string_view name = msg.Bytes(nameOffset, nameLength);
        info.Domain = info.Unicode ? FromUtf16Le(name) : FromNarrow(name);
    }

    const std::size_t infoLength = msg.U16(40);
    const std::size_t infoOffset = msg.U32(44);
    if (infoLength != 0) {
        if (infoLength > kNtlmMaxTargetInfo || !msg.Fits(infoOffset, infoLength)) return false;
        info.TargetInfo = std::string(msg.Bytes(infoOffset, infoLength));
        // The walk stays inside the copied block: a pair that runs past it ends the walk.
        const TMessageReader pairs(info.TargetInfo);
        std::size_t at = 0;
        while (pairs.Fits(at, 4)) {
            const std::uint16_t type = pairs.U16(at);
            const std::size_t length = pairs.U16(at + 2);
            if (type == kAvEol || !pairs.Fits(at + 4, length)) break;
            if (type == kAvNbComputerName || type == kAvNbDomainName) {
                // Names in the target information are UTF-16 whatever the negotiation said.
                if (length % 2 != 0) return false;
                const std::u16string value = FromUtf16Le(pairs.Bytes(at + 4, length));
                (type == kAvNbComputerName ? info.NetbiosServer : info.NetbiosDomain) = value;
            }
            at += 4 + length;
        }
    }
    return true;
}

} // namespace

TNTLM_Msg2Info NtlmGetMessage2(const std::string& base64)
{
    TNTLM_Msg2Info info;
    // A message read only in part leaves nothing behind: the record is all or nothing.
    if (!ReadChallenge(NetBase64DecodeA(base64), info)) return {};
    info.Valid = true;
    return info;
}

std::string NtlmGetMessage3(const std::string& domain, const std::string& host, const std::string& user,
                            const std::string& password, int level, int codePage, const TNTLM_Msg2Info& info,
                            std::uint64_t timeStamp, const std::array<std::uint8_t, 8>& clientNonce)
{
    if (!info.Valid) return {};
    const std::uint8_t* challenge = info.Challenge.data();
    const std::string_view nonce = AsBytes(clientNonce.data(), clientNonce.size());
    std::uint32_t flags =
        (info.Unicode ? kFlagUnicode : kFlagOem) | kFlagRequestTarget | kFlagNtlm | kFlagAlwaysSign;

    std::string lmResponse, ntResponse;
    const std::string ntHash = NtHash(password);
    if (level >= 3) {
        const std::string v2Hash =
            Hmac(ntHash, Utf16Le(UpperCaseSimple(Utf8ToWideText(user))) + Utf16Le(Utf8ToWideText(domain)));
        std::string blob(16, '\0');
        blob[0] = blob[1] = 0x01;
        for (int i = 0; i < 8; ++i)
            blob[8 + i] = char((timeStamp >> (8 * i)) & 0xFF);
        blob.append(nonce);
        blob.append(4, '\0');
        blob.append(info.TargetInfo);
        blob.append(4, '\0');
        const std::string serverChallenge(AsBytes(challenge, 8));
        ntResponse = Hmac(v2Hash, serverChallenge + blob) + blob;
        lmResponse = Hmac(v2Hash, serverChallenge + std::string(nonce)) + std::string(nonce);
    } else if (level >= 1 && (info.Flags & kFlagExtendedSessionSecurity)) {
        flags |= kFlagExtendedSessionSecurity;
        const TMD5Digest session = MD5Digest(std::string(AsBytes(challenge, 8)) + std::string(nonce));
        ntResponse = DesResponse(ntHash, session.data());
        lmResponse = std::string(nonce) + std::string(16, '\0');
    } else {
        ntResponse = DesResponse(ntHash, challenge);
        lmResponse = level == 2 ? ntResponse : DesResponse(LmHash(password, codePage), challenge);
    }

    std::string domainField, userField, hostField;
    if (info.Unicode) {
        domainField = Utf16Le(Utf8ToWideText(domain));
        userField = Utf16Le(Utf8ToWideText(user));
        hostField = Utf16Le(Utf8ToWideText(host));
    } else {
        domainField = ToOem(domain, codePage);
        userField = ToOem(user, codePage);
        hostField = ToOem(host, codePage);
    }

    // A security buffer holds a 16-bit length: a field longer than that cannot be sent (an NTLMv2
    // response grows with the server's target information).
    for (const std::string* field : {&domainField, &userField, &hostField, &lmResponse, &ntResponse})
        if (field->size() > kMaxFieldSize) return {};

    std::string message(kType3HeaderSize, '\0');
    std::memcpy(message.data(), kSignature, 8);
    PutU32(message, 8, 3);
    AppendBuffer(message, 28, domainField);
    AppendBuffer(message, 36, userField);
    AppendBuffer(message, 44, hostField);
    AppendBuffer(message, 12, lmResponse);
    AppendBuffer(message, 20, ntResponse);
    AppendBuffer(message, 52, {}); // no session key
    PutU32(message, 60, flags);
    return NetBase64EncodeA(message);
}

std::string NtlmGetMessage3(const std::string& domain, const std::string& host, const std::string& user,
                            const std::string& password, int level, int codePage, const TNTLM_Msg2Info& info)
{
    std::array<std::uint8_t, 8> nonce{};
    if (!NetCryptRandom(nonce.data(), nonce.size())) {
        for (auto& b : nonce)
            b = static_cast<std::uint8_t>(NetRandomInt(256));
    }
    return NtlmGetMessage3(domain, host, user, password, level, codePage, info, FileTimeNow(), nonce);
}

void NtlmSplitDomainUser(const std::string& account, std::string& domain, std::string& user)
{
    const auto slash = account.find('\\');
    if (slash == std::string::npos) {
        domain.clear();
        user = account; // "user@domain" travels whole as the user name
        return;
    }
    domain = account.substr(0, slash);
    user = account.substr(slash + 1);
}

} // namespace sv
