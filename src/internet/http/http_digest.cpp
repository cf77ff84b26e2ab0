// Digest access authentication.
#include "internet/http/http_digest.h"

#include "internet/crypto/md5.h"
#include "internet/crypto/sha2.h"
#include "internet/utils/net_utils.h"

#include <cstdio>

namespace sv {

namespace {

// The bound is checked against the raw span between the quotes, escape backslashes included, not
// against the unescaped value.
constexpr std::size_t kMaxQuotedValue = 1000; // a longer quoted value is not a challenge we answer

// None marks an algorithm that is refused: HashHex returns an empty string for it, and
// AuthDigestGenerateRequest answers nothing.
enum class TDigestHash
{
    None,
    Md5,
    Sha256,
    Sha512_256
};

// The hash an algorithm name stands for. The "-sess" forms need a first exchange this client does
// not keep, so they are refused like an unknown name rather than answered as the plain form.
TDigestHash HashFor(const std::string& algorithm)
{
    // The comparison is exact and case-sensitive; AuthDigestParseChallenge upper-cases the
    // challenge's value, so "md5" from a server still matches.
    if (algorithm == "MD5") return TDigestHash::Md5;
    if (algorithm == "SHA-256") return TDigestHash::Sha256;
    if (algorithm == "SHA-512-256") return TDigestHash::Sha512_256;
    return TDigestHash::None;
}

// Lower-case hex of the digest: 32 characters for MD5, 64 for SHA-256 and SHA-512-256.
std::string HashHex(TDigestHash hash, std::string_view text)
{
    switch (hash) {
    case TDigestHash::Md5: {
        const TMD5Digest d = MD5Digest(text);
        return NetLowerCase(NetBufToHex(d.data(), d.size()));
    }
    case TDigestHash::Sha256: {
        const TSha256Digest d = Sha256Digest(text);
        return NetLowerCase(NetBufToHex(d.data(), d.size()));
    }
    case TDigestHash::Sha512_256: {
        const TSha256Digest d = Sha512_256Digest(text);
        return NetLowerCase(NetBufToHex(d.data(), d.size()));
    }
    case TDigestHash::None:
        break;
    }
    return {};
}

// True when the comma-separated list holds the token, case ignored.
bool ListHas(std::string_view list, std::string_view token)
{
    std::size_t s = 0;
    // Running while s equals the size also tests the empty element after a trailing comma; each
    // element is trimmed before it is compared.
    while (s <= list.size()) {
        auto c = list.find(',', s);
        if (c == std::string_view::npos) c = list.size();
        if (NetCompareText(NetTrim(list.substr(s, c - s)), token) == 0) return true;
        s = c + 1;
    }
    return false;
}

// The text between double quotes, a backslash before each double quote and backslash in it.
std::string Quoted(std::string_view text)
{
    // Escapes only double quotes and backslashes, e.g. a"b becomes "a\"b".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

std::size_t AuthReadQuoted(std::string_view text, std::size_t open, std::string& out)
{
    out.clear();
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '"') return i + 1;
        // A backslash as the very last character has nothing to escape and is kept as it is.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return std::string_view::npos;
}

bool AuthDigestParseChallenge(const std::string& params, TAuthDigestInfo& info)
{
    // Resetting first keeps no field from an earlier challenge; MD5 stands when no algorithm
    // parameter comes.
    info = TAuthDigestInfo{};
    info.Algorithm = "MD5";
    std::size_t i = 0;
    const std::size_t n = params.size();
    while (i < n) {
        // Separators and blanks between parameters are skipped, so ", ," or leading commas do no
        // harm.
        while (i < n && (params[i] == ' ' || params[i] == ',' || params[i] == '\t'))
            ++i;
        const std::size_t keyStart = i;
        // A key ends at '=' or ','; a bare key such as "stale," gets an empty value.
        while (i < n && params[i] != '=' && params[i] != ',')
            ++i;
        const std::string key =
            NetLowerCase(NetTrim(std::string_view(params).substr(keyStart, i - keyStart)));
        std::string value;
        if (i < n && params[i] == '=') {
            ++i;
            if (i < n && params[i] == '"') {
                const auto end = AuthReadQuoted(params, i, value);
                // end - i counts both quotes as well as the text between them.
                if (end == std::string::npos || end - i > kMaxQuotedValue + 1) return false;
                i = end;
            } else {
                const std::size_t vs = i;
                // An unquoted token runs to the next comma and is trimmed.
                while (i < n && params[i] != ',')
                    ++i;
                value = NetTrim(std::string_view(params).substr(vs, i - vs));
            }
        }
        // Unknown keys are ignored; a repeated key overwrites the earlier value.
        if (key == "realm")
            info.Realm = value;
        else if (key == "nonce")
            info.Nonce = value;
        else if (key == "opaque")
            info.Opaque = value;
        else if (key == "domain")
            info.Domain = value;
        else if (key == "algorithm")
            info.Algorithm = NetUpperCase(value);
        else if (key == "stale")
            info.Stale = NetCompareText(value, "true") == 0;
        else if (key == "qop") {
            // "auth" wherever it is offered: it needs no body, so one answer serves every request.
            if (ListHas(value, "auth"))
                info.Qop = "auth";
            else if (ListHas(value, "auth-int"))
                info.Qop = "auth-int";
        }
    }
    // The nonce is the only parameter whose absence fails the parse; an empty realm is answered as
    // it is.
    return !info.Nonce.empty();
}

bool AuthDigestCheckAlgorithm(const TAuthDigestInfo& info)
{
    return HashFor(info.Algorithm) != TDigestHash::None;
}

std::string AuthDigestGenerateRequest(const std::string& user, const std::string& password,
                                      const std::string& method, const std::string& uri,
                                      const TAuthDigestInfo& info, std::string_view entityBody,
                                      const std::string& cnonceIn)
{
    const TDigestHash hash = HashFor(info.Algorithm);
    if (hash == TDigestHash::None) return {};
    std::string cnonce = cnonceIn;
    // Without a given cnonce, 8 random bytes become 16 hex characters; NetRandomInt fills them
    // when NetCryptRandom fails.
    if (cnonce.empty()) {
        unsigned char rnd[8];
        if (!NetCryptRandom(rnd, sizeof rnd)) {
            for (auto& b : rnd)
                b = static_cast<unsigned char>(NetRandomInt(256));
        }
        cnonce = NetLowerCase(NetBufToHex(rnd, sizeof rnd));
    }
    char nc[16];
    // A nonce count of 0 is sent as 1; e.g. 5 gives "00000005".
    std::snprintf(nc, sizeof nc, "%08x", info.NonceCount > 0 ? info.NonceCount : 1);
    // HA1 = H(user:realm:password), HA2 = H(method:uri), with ":H(body)" added to A2 for auth-int.
    const std::string ha1 = HashHex(hash, user + ":" + info.Realm + ":" + password);
    std::string a2 = method + ":" + uri;
    if (info.Qop == "auth-int") a2 += ":" + HashHex(hash, entityBody);
    const std::string ha2 = HashHex(hash, a2);
    std::string response;
    // With no qop, the response omits nc, cnonce and qop: H(HA1:nonce:HA2).
    if (info.Qop.empty())
        response = HashHex(hash, ha1 + ":" + info.Nonce + ":" + ha2);
    else
        response =
            HashHex(hash, ha1 + ":" + info.Nonce + ":" + nc + ":" + cnonce + ":" + info.Qop + ":" + ha2);
    // The algorithm is written unquoted as a token, and the response as quoted hex needing no
    // escapes.
    std::string out = "username=" + Quoted(user) + ", realm=" + Quoted(info.Realm) +
                      ", nonce=" + Quoted(info.Nonce) + ", uri=" + Quoted(uri) +
                      ", algorithm=" + info.Algorithm + ", response=\"" + response + "\"";
    if (!info.Opaque.empty()) out += ", opaque=" + Quoted(info.Opaque);
    // qop and nc go unquoted, and only when a qop was chosen, matching the fields hashed into the
    // response.
    if (!info.Qop.empty()) out += ", qop=" + info.Qop + ", nc=" + std::string(nc) + ", cnonce=" + Quoted(cnonce);
    return out;
}

} // namespace sv
