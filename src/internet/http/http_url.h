// Splitting of URLs and relative references into the parts the HTTP client connects with.
#pragma once

#include <string>
#include <string_view>

namespace sv {

// One reading of a URL's authority, the only one the client acts on: the host it connects to,
// the port, the request target a proxy gets and the Host field all come from it.
struct THttpAuthority
{
    std::string User;     // as written, up to the first ":" of the user information
    std::string Password; // as written, after that ":"
    // A name or an IPv4 address as written, or an IPv6 literal without its brackets and zone.
    std::string Host;
    std::string Zone; // the zone of an IPv6 literal, decoded ("lo" of "[fe80::1%25lo]")
    std::string Port; // the port's number ("48950" of "048950"); empty when none is written
};

// Reads an authority ("user:password@host:port") the one way it can be read (RFC 3986, section
// 3.2, and RFC 6874 for a zone): at most one "@", user information without brackets or blanks,
// then a bracketed IPv6 literal (with or without a "%25" zone) or a name or IPv4 address made of
// the characters a host may hold (no "%", blank, bracket or ":"), then nothing or ":" and the
// port: decimal digits of a number from 1 to 65535, or nothing for the scheme's own. False for
// anything else: "[::1]@h" or "a@[::1]@h" (one reader takes the literal, another the host after
// the last "@"), "h:80x", "h:+80", "h:65536", a blank in the host.
bool HttpReadAuthority(std::string_view authority, THttpAuthority& out);

// A URL as the client reads it to connect: the scheme (lower case, empty when the URL has none),
// the authority read one way, and the path with its query and fragment.
struct THttpUrl
{
    std::string Scheme;
    THttpAuthority Authority;
    std::string Path;
};

// Splits a URL as ParseURL does and reads its authority with HttpReadAuthority. False when the
// URL has no authority (a path, a relative reference) or its authority does not read one way.
bool HttpReadUrl(std::string_view url, THttpUrl& out);

// The host as a socket resolves it: an IPv6 literal's zone behind a "%" as its interface's
// number ("fe80::1%2").
std::string HttpSocketHost(const THttpAuthority& authority);

// Splits a URL into scheme, user, password, host, port and path. The path argument is the base
// for "./" and "../" references on entry and receives the path on return. A URL without a scheme
// but starting with "/" gets "http"; a host and port without scheme and path leave both empty.
// The authority ends at the first "/", "?" or "#" and is read by HttpReadAuthority (the host as
// HttpSocketHost gives it, the port as its number); user, password, host and port stay empty when
// it does not read one way.
void ParseURL(std::string_view url, std::string& path, std::string& proto, std::string& user,
              std::string& pass, std::string& host, std::string& port);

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
