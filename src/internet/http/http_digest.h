// Digest access authentication (MD5, qop "auth" or none): the challenge record and the value of
// the Authorization header answering it.
#pragma once

#include <string>

namespace sv {

struct TAuthDigestInfo
{
    std::string Realm;
    std::string Nonce;
    std::string Opaque;
    std::string Algorithm; // as the server named it
    std::string Qop;       // "auth" when offered, else empty
    bool Stale = false;
    int NonceCount = 0;
};

// Parses the parameters of a Digest challenge (the text after "Digest "). False when a required
// parameter is missing or a quoted value is unterminated or longer than 1000 characters.
bool AuthDigestParseChallenge(const std::string& params, TAuthDigestInfo& info);

// Only MD5 (or an absent algorithm) is answered: MD5-sess and SHA-256 are refused.
bool AuthDigestAlgorithmAcceptable(const TAuthDigestInfo& info);

// The header value after "Digest ". cnonce: the client nonce (hex); empty makes a random one.
std::string AuthDigestGenerateRequest(const std::string& user, const std::string& password,
                                      const std::string& method, const std::string& uri,
                                      const TAuthDigestInfo& info, const std::string& cnonce = {});

} // namespace sv
