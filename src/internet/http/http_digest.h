// Digest access authentication (RFC 7616 with the RFC 2617 forms): the challenge record and the
// value of the Authorization header answering it. MD5, SHA-256 and SHA-512-256 are answered, with
// qop "auth", "auth-int" or none.
#pragma once

#include <string>
#include <string_view>

namespace sv {

struct TAuthDigestInfo
{
    std::string Realm;
    std::string Nonce;
    std::string Opaque;
    std::string Algorithm; // upper-cased; "MD5" when the challenge names none
    std::string Qop;       // the protection chosen from those offered: "auth", "auth-int" or empty
    std::string Domain;    // the space-separated URIs of the protection space, as sent
    bool Stale = false;
    int NonceCount = 0;
};

// Reads the quoted string whose opening double quote is text[open], a backslash taking the
// character after it as it is (RFC 7230 quoted-pair). Returns the index behind the closing quote;
// npos when the string is not terminated.
std::size_t AuthReadQuoted(std::string_view text, std::size_t open, std::string& out);

// Parses the parameters of a Digest challenge (the text after "Digest "). False when a required
// parameter is missing or a quoted value is unterminated or longer than 1000 characters.
bool AuthDigestParseChallenge(const std::string& params, TAuthDigestInfo& info);

// Accepts MD5, SHA-256 and SHA-512-256 only; anything else (MD5-sess, unknown) is refused, never
// answered with MD5 instead.
bool AuthDigestCheckAlgorithm(const TAuthDigestInfo& info);

// The header value after "Digest ". entityBody: the body actually sent (hashed only for qop
// "auth-int"). cnonce: the client nonce; empty makes a random one. Empty when the algorithm is
// refused.
std::string AuthDigestGenerateRequest(const std::string& user, const std::string& password,
                                      const std::string& method, const std::string& uri,
                                      const TAuthDigestInfo& info, std::string_view entityBody = {},
                                      const std::string& cnonce = {});

} // namespace sv
