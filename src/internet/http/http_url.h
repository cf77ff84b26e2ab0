// Splitting of URLs and relative references into the parts the HTTP client connects with.
#pragma once

#include <string>
#include <string_view>

namespace sv {

// Splits a URL into scheme, user, password, host, port and path. The path argument is the base
// for "./" and "../" references on entry and receives the path on return. A URL without a scheme
// but starting with "/" gets "http"; a host and port without scheme and path leave both empty.
// The authority ends at the first "/", "?" or "#"; its user information at its last "@".
void ParseURL(std::string_view url, std::string& path, std::string& proto, std::string& user,
              std::string& pass, std::string& host, std::string& port);

// Whether the authority of a URL with a scheme (or of a "//" reference) reads one way only (RFC
// 3986, section 3.2.2): a bracketed IP literal followed by nothing or by ":" and the port, or a
// host holding no ":" with an optional ":" and port. "[::1]x:80" or a bare "::1:80" is none:
// split at its last ":" it would name a host it does not spell. A URL without an authority is
// not judged here.
bool HttpAuthorityReadsOneWay(std::string_view url);

// A port as the request names it: a number written with leading zeros ("048950") is the number
// ("48950"); anything else stays as written, for the connection to refuse.
std::string HttpPortNumberText(std::string_view port);

// A path with its "." and ".." segments removed as RFC 3986, section 5.2.4 does when a reference
// is resolved: "/a/b/../c/./d" is "/a/c/d", and ".." at the root stays at the root.
std::string HttpRemoveDotSegments(std::string_view path);

// The port a scheme connects to when its URL names none: "443" for "https", else "80".
std::string HttpDefaultPort(const std::string& scheme);

// A host name as it goes on the wire (DNS, SNI, the certificate check, CONNECT and Host:): an
// international name becomes its A-labels. False when the name has no ASCII form.
bool HttpWireHost(const std::string& host, std::string& wire);

// 1-based position of the n-th occurrence of sub in text, counted from the start for n > 0 and
// from the end for n < 0; 0 when there are fewer occurrences (or n is 0).
std::size_t NthPos(std::string_view sub, std::string_view text, int n);

} // namespace sv
