// Digest access authentication.
#include "internet/http/http_digest.h"

#include "internet/crypto/md5.h"
#include "internet/utils/net_utils.h"

#include <cstdio>

namespace sv {

namespace {

std::string Md5Hex(const std::string& text)
{
    const TMD5Digest d = MD5Digest(text);
    return NetLowerCase(NetBufToHex(d.data(), d.size()));
}

} // namespace

bool AuthDigestParseChallenge(const std::string& params, TAuthDigestInfo& info)
{
    info = TAuthDigestInfo{};
    std::size_t i = 0;
    const std::size_t n = params.size();
    while (i < n) {
        while (i < n && (params[i] == ' ' || params[i] == ',' || params[i] == '\t'))
            ++i;
        const std::size_t keyStart = i;
        while (i < n && params[i] != '=' && params[i] != ',')
            ++i;
        const std::string key =
            NetLowerCase(NetTrim(std::string_view(params).substr(keyStart, i - keyStart)));
        std::string value;
        if (i < n && params[i] == '=') {
            ++i;
            if (i < n && params[i] == '"') {
                const auto close = params.find('"', i + 1);
                if (close == std::string::npos || close - i > 1000) return false;
                value = params.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                const std::size_t vs = i;
                while (i < n && params[i] != ',')
                    ++i;
                value = NetTrim(std::string_view(params).substr(vs, i - vs));
            }
        }
        if (key == "realm")
            info.Realm = value;
        else if (key == "nonce")
            info.Nonce = value;
        else if (key == "opaque")
            info.Opaque = value;
        else if (key == "algorithm")
            info.Algorithm = value;
        else if (key == "stale")
            info.Stale = NetCompareText(value, "true") == 0;
        else if (key == "qop") {
            // A list of offered protections: only "auth" is used.
            std::size_t s = 0;
            while (s <= value.size()) {
                auto c = value.find(',', s);
                if (c == std::string::npos) c = value.size();
                if (NetCompareText(NetTrim(std::string_view(value).substr(s, c - s)), "auth") == 0)
                    info.Qop = "auth";
                s = c + 1;
            }
        }
    }
    return !info.Nonce.empty();
}

bool AuthDigestCheckAlgorithm(const TAuthDigestInfo& info)
{
    return info.Algorithm.empty() || NetCompareText(info.Algorithm, "MD5") == 0;
}

std::string AuthDigestGenerateRequest(const std::string& user, const std::string& password,
                                      const std::string& method, const std::string& uri,
                                      const TAuthDigestInfo& info, std::string_view /*entityBody*/,
                                      const std::string& cnonceIn)
{
    std::string cnonce = cnonceIn;
    if (cnonce.empty()) {
        unsigned char rnd[8];
        if (!NetCryptRandom(rnd, sizeof rnd)) {
            for (auto& b : rnd)
                b = static_cast<unsigned char>(NetRandomInt(256));
        }
        cnonce = NetLowerCase(NetBufToHex(rnd, sizeof rnd));
    }
    char nc[16];
    std::snprintf(nc, sizeof nc, "%08x", info.NonceCount > 0 ? info.NonceCount : 1);
    const std::string ha1 = Md5Hex(user + ":" + info.Realm + ":" + password);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    std::string response;
    if (info.Qop == "auth") {
        response = Md5Hex(ha1 + ":" + info.Nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
    } else {
        response = Md5Hex(ha1 + ":" + info.Nonce + ":" + ha2);
    }
    std::string out = "username=\"" + user + "\", realm=\"" + info.Realm + "\", nonce=\"" + info.Nonce +
                      "\", uri=\"" + uri + "\"";
    if (!info.Algorithm.empty()) out += ", algorithm=" + info.Algorithm;
    out += ", response=\"" + response + "\"";
    if (!info.Opaque.empty()) out += ", opaque=\"" + info.Opaque + "\"";
    if (info.Qop == "auth") out += ", qop=auth, nc=" + std::string(nc) + ", cnonce=\"" + cnonce + "\"";
    return out;
}

} // namespace sv
