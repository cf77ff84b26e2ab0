// The reader of a URL's authority, which takes a Location from any server: the whole input is
// one URL. Besides not crashing, a reading must be the one reading: what it gave, written back
// as an authority, reads the same again, holds nothing a second reader could split another way,
// and ParseURL gives the same parts.
#include "internet/http/http_url.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

// A zone as RFC 6874 writes it: unreserved characters as they are, any other byte escaped.
std::string ZoneText(const std::string& zone)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char c : zone) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += hex[c >> 4];
            text += hex[c & 15];
        }
    }
    return text;
}

std::string AuthorityText(const sv::THttpAuthority& a)
{
    std::string text;
    if (!a.User.empty() || !a.Password.empty())
        text = a.User + (a.Password.empty() ? "" : ":" + a.Password) + "@";
    if (a.Host.find(':') != std::string::npos)
        text += "[" + a.Host + (a.Zone.empty() ? "" : "%25" + ZoneText(a.Zone)) + "]";
    else
        text += a.Host;
    if (!a.Port.empty()) text += ":" + a.Port;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    sv::THttpUrl read;
    const bool ok = sv::HttpReadUrl(url, read);
    std::string path = "/base/doc.htm", proto, user, pass, host, port;
    sv::ParseURL(url, path, proto, user, pass, host, port);
    if (!ok) {
        // Nothing of an authority that does not read one way reaches a caller.
        if (!url.starts_with("./") && !url.starts_with("../"))
            Check(host.empty() && port.empty() && user.empty());
        return 0;
    }
    const sv::THttpAuthority& a = read.Authority;
    Check(!a.Host.empty());
    Check(a.Host.find_first_of("@[]/?# %") == std::string::npos);
    Check(a.User.find_first_of("@[]") == std::string::npos &&
          a.Password.find_first_of("@[]") == std::string::npos);
    if (!a.Port.empty()) {
        const long number = std::strtol(a.Port.c_str(), nullptr, 10);
        Check(number >= 1 && number <= 65535 && std::to_string(number) == a.Port);
    }
    Check(proto == read.Scheme && path == read.Path && host == sv::HttpSocketHost(a) && port == a.Port &&
          user == a.User && pass == a.Password);
    sv::THttpAuthority again;
    Check(sv::HttpReadAuthority(AuthorityText(a), again));
    Check(again.User == a.User && again.Password == a.Password && again.Host == a.Host &&
          again.Zone == a.Zone && again.Port == a.Port);
    return 0;
}
