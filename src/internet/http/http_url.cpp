// Splitting of URLs and relative references.
#include "internet/http/http_url.h"

#include "components/core/string_conversions.h"
#include "internet/utils/net_idn.h"
#include "internet/utils/net_utils.h"

#include <algorithm>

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

void SplitAuthority(std::string_view authority, std::string& user, std::string& pass, std::string& host,
                    std::string& port)
{
    bool hostSet = false;
    std::string_view rest = authority;
    // A bracketed IPv6 literal; the rest may still carry user info before it and a port after it.
    const auto open = authority.find('[');
    if (open != std::string_view::npos) {
        const auto close = authority.find(']', open + 1);
        if (close != std::string_view::npos) {
            const auto at = authority.rfind('@', open);
            if (open == 0 || (at != std::string_view::npos && at + 1 == open)) {
                host = std::string(authority.substr(open + 1, close - open - 1));
                hostSet = true;
                // Keep the user part and the port part; drop the literal itself.
                std::string joined(authority.substr(0, open));
                joined += authority.substr(close + 1);
                std::string userPart;
                const auto colon = joined.rfind(':');
                const auto at2 = joined.rfind('@');
                if (colon != std::string::npos && (at2 == std::string::npos || colon > at2)) {
                    port = joined.substr(colon + 1);
                }
                if (at2 != std::string::npos) userPart = joined.substr(0, at2);
                const auto uc = userPart.find(':');
                if (uc == std::string::npos) {
                    user = userPart;
                } else {
                    user = userPart.substr(0, uc);
                    pass = userPart.substr(uc + 1);
                }
                return;
            }
        }
    }
    const auto colon = rest.rfind(':');
    const auto at = rest.rfind('@');
    std::string userPart;
    if (colon != std::string_view::npos && (at == std::string_view::npos || colon > at)) {
        port = std::string(rest.substr(colon + 1));
        const std::size_t hostStart = at == std::string_view::npos ? 0 : at + 1;
        if (!hostSet) host = std::string(rest.substr(hostStart, colon - hostStart));
        if (at != std::string_view::npos) userPart = std::string(rest.substr(0, at));
    } else if (at != std::string_view::npos) {
        if (!hostSet) host = std::string(rest.substr(at + 1));
        userPart = std::string(rest.substr(0, at));
    } else if (!hostSet) {
        host = std::string(rest);
    }
    const auto uc = userPart.find(':');
    if (uc == std::string::npos) {
        user = userPart;
    } else {
        user = userPart.substr(0, uc);
        pass = userPart.substr(uc + 1);
    }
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

bool HttpAuthorityReadsOneWay(std::string_view url)
{
    std::string_view rest;
    const auto sep = url.find("://");
    const std::string scheme = NetLowerCase(url.substr(0, sep == std::string_view::npos ? 0 : sep));
    if (!scheme.empty() && std::all_of(scheme.begin(), scheme.end(), IsSchemeChar)) {
        rest = url.substr(sep + 3);
    } else if (url.starts_with("//")) {
        rest = url.substr(2);
    } else {
        return true;
    }
    std::string_view hostPort = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = hostPort.rfind('@'); at != std::string_view::npos) hostPort.remove_prefix(at + 1);
    if (hostPort.starts_with('[')) {
        const auto close = hostPort.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view after = hostPort.substr(close + 1);
        return after.empty() || (after[0] == ':' && after.find_first_of(":[]", 1) == std::string_view::npos);
    }
    return hostPort.find_first_of("[]") == std::string_view::npos &&
           std::count(hostPort.begin(), hostPort.end(), ':') <= 1;
}

std::string HttpPortNumberText(std::string_view port)
{
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(port);
    const auto first = port.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0") : std::string(port.substr(first));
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
    const std::string base = path;
    path.clear();
    proto.clear();
    user.clear();
    pass.clear();
    host.clear();
    port.clear();
    if (url.empty()) return;

    if (url.substr(0, 2) == "./") {
        path = DirOf(base) + std::string(url.substr(2));
        return;
    }
    if (url.substr(0, 3) == "../") {
        std::string dir = DirOf(base);
        while (url.substr(0, 3) == "../") {
            url.remove_prefix(3);
            if (dir.size() > 1) dir.pop_back();
            dir = DirOf(dir);
        }
        path = dir + std::string(url);
        return;
    }

    std::string_view rest;
    const auto sep = url.find("://");
    bool haveRest = false;
    if (sep != std::string_view::npos) {
        const std::string candidate = NetLowerCase(url.substr(0, sep));
        bool valid = !candidate.empty();
        for (char c : candidate)
            valid = valid && IsSchemeChar(c);
        if (valid) {
            proto = candidate;
            rest = url.substr(sep + 3);
            haveRest = true;
        } else {
            proto = "http";
            rest = url;
            haveRest = true;
        }
    }
    if (!haveRest) {
        if (url[0] == '/') {
            proto = "http";
            if (url.size() == 1) {
                path = "/";
                return;
            }
            if (url[1] != '/') {
                path = std::string(url);
                return;
            }
            rest = url.substr(2);
        } else if (NetStartsTextCI(url, "http:")) {
            proto = "http";
            if (url.size() > 6 && url[6] != '/') {
                path = std::string(url.substr(5));
                return;
            }
            rest = url.substr(5);
            while (!rest.empty() && rest[0] == '/')
                rest.remove_prefix(1);
        } else if (NetStartsTextCI(url, "mailto:")) {
            proto = "mailto";
            rest = url.substr(7);
        } else {
            rest = url;
        }
    }

    // The authority ends where the path, the query or the fragment begins (RFC 3986, section
    // 3.2): an "@" after any of them is not the end of user information. A backslash is an
    // ordinary character of the authority, as in a user name of the form domain\user.
    const auto pathStart = rest.find_first_of("/?#");
    std::string_view authority = rest;
    if (pathStart != std::string_view::npos) {
        path = std::string(rest.substr(pathStart));
        authority = rest.substr(0, pathStart);
    }
    SplitAuthority(authority, user, pass, host, port);
}

} // namespace sv
