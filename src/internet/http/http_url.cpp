// Splitting of URLs and relative references.
#include "internet/http/http_url.h"

#include "components/core/string_conversions.h"
#include "internet/utils/net_idn.h"
#include "internet/utils/net_utils.h"

#include <algorithm>

#include <arpa/inet.h>
#include <net/if.h>

namespace sv {

namespace {

bool IsSchemeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The part of a path up to and including its last "/" ("/" when it has none).
std::string DirOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return "/";
    return std::string(path.substr(0, slash + 1));
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// What RFC 3986 (section 2.3) leaves unreserved, and the sub-delimiters of section 2.2.
bool IsUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool IsSubDelimiter(char c)
{
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
           c == ',' || c == ';' || c == '=';
}

// A host name or IPv4 address as the authority spells it. A byte above 127 belongs to an
// international name (it goes as its A-labels). A "%" is refused: decoded by one reader (a proxy)
// and not by another (the name look-up), "%31%32%37.0.0.2" would be two hosts.
bool IsHostName(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return IsUnreserved(c) || IsSubDelimiter(c) || static_cast<unsigned char>(c) >= 0x80;
    });
}

// The zone of an IPv6 literal as RFC 6874 writes it after "%25": unreserved characters and
// percent-encoded bytes, decoded; false when it is empty or holds anything else.
bool ReadZone(std::string_view text, std::string& zone)
{
    zone.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) return false;
            const char decoded = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            // A zone names an interface: a control character or a blank is none.
            if (static_cast<unsigned char>(decoded) <= 0x20 || decoded == 0x7F) return false;
            zone += decoded;
            i += 2;
        } else if (IsUnreserved(c)) {
            zone += c;
        } else {
            return false;
        }
    }
    return !zone.empty();
}

// A port of the authority: decimal digits of a number a connection can name (1 to 65535),
// given back as that number; an empty text is no port. Nothing else is read as one: a sign, a
// blank, a trailing letter or a number beyond 16 bits goes nowhere, through a proxy as directly.
bool ReadPort(std::string_view text, std::string& port)
{
    port.clear();
    if (text.empty()) return true;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return false;
    }
    if (value == 0) return false;
    port = std::to_string(value);
    return true;
}

// The parts of a reference before its authority is read: the scheme, the authority's text (when
// the reference has one) and the path.
struct TSplitReference
{
    std::string Scheme;
    bool HasAuthority = false;
    std::string_view Authority;
    std::string Path;
};

TSplitReference SplitReference(std::string_view url, const std::string& base)
{
    TSplitReference out;
    if (url.empty()) return out;
    if (url.substr(0, 2) == "./") {
        out.Path = DirOf(base) + std::string(url.substr(2));
        return out;
    }
    if (url.substr(0, 3) == "../") {
        std::string dir = DirOf(base);
        while (url.substr(0, 3) == "../") {
            url.remove_prefix(3);
            if (dir.size() > 1) dir.pop_back();
            dir = DirOf(dir);
        }
        out.Path = dir + std::string(url);
        return out;
    }

    std::string_view rest;
    const auto sep = url.find("://");
    if (sep != std::string_view::npos) {
        const std::string candidate = NetLowerCase(url.substr(0, sep));
        const bool valid =
            !candidate.empty() && std::all_of(candidate.begin(), candidate.end(), IsSchemeChar);
        out.Scheme = valid ? candidate : "http";
        rest = valid ? url.substr(sep + 3) : url;
    } else if (url[0] == '/') {
        out.Scheme = "http";
        if (url.size() == 1 || url[1] != '/') {
            out.Path = std::string(url);
            return out;
        }
        rest = url.substr(2);
    } else if (NetStartsTextCI(url, "http:")) {
        out.Scheme = "http";
        if (url.size() > 6 && url[6] != '/') {
            out.Path = std::string(url.substr(5));
            return out;
        }
        rest = url.substr(5);
        while (!rest.empty() && rest[0] == '/')
            rest.remove_prefix(1);
    } else if (NetStartsTextCI(url, "mailto:")) {
        out.Scheme = "mailto";
        rest = url.substr(7);
    } else {
        rest = url;
    }

    // The authority ends where the path, the query or the fragment begins (RFC 3986, section
    // 3.2): an "@" after any of them is not the end of user information.
    const auto pathStart = rest.find_first_of("/?#");
    out.HasAuthority = true;
    out.Authority = rest.substr(0, pathStart);
    if (pathStart != std::string_view::npos) out.Path = std::string(rest.substr(pathStart));
    return out;
}

} // namespace

std::string HttpRemoveDotSegments(std::string_view path)
{
    // The output's last segment goes with the "/" in front of it.
    const auto dropLastSegment = [](std::string& out) {
        const auto slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    std::string out;
    std::string_view in = path;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./") || in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            out += '/';
            break;
        } else if (in.starts_with("/../")) {
            in.remove_prefix(3);
            dropLastSegment(out);
        } else if (in == "/..") {
            dropLastSegment(out);
            out += '/';
            break;
        } else if (in == "." || in == "..") {
            break;
        } else {
            const auto end = in.find('/', 1);
            const std::size_t n = end == std::string_view::npos ? in.size() : end;
            out += in.substr(0, n);
            in.remove_prefix(n);
        }
    }
    return out;
}

bool HttpReadAuthority(std::string_view authority, THttpAuthority& out)
{
    out = THttpAuthority{};
    std::string_view hostPort = authority;
    const auto at = authority.find('@');
    if (at != std::string_view::npos) {
        // With a second "@" one reader ends the user information at the first and another at
        // the last: each goes to a host of its own. A bracket there is an IPv6 literal's to a
        // reader that takes one at the authority's start for the host.
        const std::string_view info = authority.substr(0, at);
        if (authority.find('@', at + 1) != std::string_view::npos) return false;
        if (std::any_of(info.begin(), info.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return u <= 0x20 || u == 0x7F || c == '[' || c == ']';
            }))
            return false;
        const auto colon = info.find(':');
        out.User = std::string(info.substr(0, colon));
        if (colon != std::string_view::npos) out.Password = std::string(info.substr(colon + 1));
        hostPort = authority.substr(at + 1);
    }
    std::string_view portText;
    if (hostPort.starts_with('[')) {
        const auto close = hostPort.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view literal = hostPort.substr(1, close - 1);
        const std::string_view after = hostPort.substr(close + 1);
        if (!after.empty() && after[0] != ':') return false;
        if (!after.empty()) portText = after.substr(1);
        if (const auto percent = literal.find('%'); percent != std::string_view::npos) {
            if (literal.substr(percent, 3) != "%25" || !ReadZone(literal.substr(percent + 3), out.Zone))
                return false;
            literal = literal.substr(0, percent);
        }
        // Only an IPv6 address: an IPvFuture literal ("[v1.x]") names nothing this client reaches.
        // The address reader takes a C string: a zero byte would end the literal early for it.
        const bool addressChars = std::all_of(literal.begin(), literal.end(),
                                              [](char c) { return IsHexDigit(c) || c == ':' || c == '.'; });
        in6_addr address{};
        const std::string text(literal);
        if (literal.empty() || !addressChars || ::inet_pton(AF_INET6, text.c_str(), &address) != 1)
            return false;
        out.Host = text;
    } else {
        const auto colon = hostPort.find(':');
        const std::string_view name = hostPort.substr(0, colon);
        if (!IsHostName(name)) return false;
        if (colon != std::string_view::npos) portText = hostPort.substr(colon + 1);
        out.Host = std::string(name);
    }
    return ReadPort(portText, out.Port);
}

bool HttpReadUrl(std::string_view url, THttpUrl& out)
{
    out = THttpUrl{};
    TSplitReference split = SplitReference(url, std::string());
    out.Scheme = std::move(split.Scheme);
    out.Path = std::move(split.Path);
    return split.HasAuthority && HttpReadAuthority(split.Authority, out.Authority);
}

std::string HttpSocketHost(const THttpAuthority& authority)
{
    if (authority.Zone.empty()) return authority.Host;
    // The socket's address reader takes a zone by its number; a name no interface has stays as
    // written, for the look-up to refuse.
    const unsigned index = ::if_nametoindex(authority.Zone.c_str());
    return authority.Host + "%" + (index != 0 ? std::to_string(index) : authority.Zone);
}

std::string HttpDefaultPort(const std::string& scheme)
{
    return scheme == "https" ? "443" : "80";
}

bool HttpWireHost(const std::string& host, std::string& wire)
{
    if (std::all_of(host.begin(), host.end(), [](unsigned char c) { return c < 128; })) {
        wire = host;
        return true;
    }
    bool failed = false;
    wire = NetIdnToAscii(Utf8ToWideText(host), false, failed);
    return !failed && !wire.empty();
}

std::size_t NthPos(std::string_view sub, std::string_view text, int n)
{
    if (sub.empty() || n == 0) return 0;
    if (n > 0) {
        std::size_t from = 0;
        for (int i = 0;; ++i) {
            const auto p = text.find(sub, from);
            if (p == std::string_view::npos) return 0;
            if (i + 1 == n) return p + 1;
            from = p + 1;
        }
    }
    std::size_t from = std::string_view::npos;
    for (int i = 0;; --i) {
        const auto p = text.rfind(sub, from);
        if (p == std::string_view::npos) return 0;
        if (i - 1 == n) return p + 1;
        if (p == 0) return 0;
        from = p - 1;
    }
}

void ParseURL(std::string_view url, std::string& path, std::string& proto, std::string& user,
              std::string& pass, std::string& host, std::string& port)
{
    TSplitReference split = SplitReference(url, path);
    path = std::move(split.Path);
    proto = std::move(split.Scheme);
    user.clear();
    pass.clear();
    host.clear();
    port.clear();
    THttpAuthority authority;
    if (!split.HasAuthority || !HttpReadAuthority(split.Authority, authority)) return;
    user = std::move(authority.User);
    pass = std::move(authority.Password);
    host = HttpSocketHost(authority);
    port = std::move(authority.Port);
}

} // namespace sv
