#include "internet/http/http_url.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

struct UrlCase
{
    const char* url;
    const char* base;
    const char* proto;
    const char* user;
    const char* pass;
    const char* host;
    const char* port;
    const char* path;
};

TEST(ParseURL, SplitsEveryKindOfReference)
{
    const UrlCase cases[] = {
        {"http://u:p:q@[::1]:8080/a/b?x=1", "", "http", "u", "p:q", "::1", "8080", "/a/b?x=1"},
        {"host.example:81", "", "", "", "", "host.example", "81", ""},
        {"host.example/p", "", "", "", "", "host.example", "", "/p"},
        {"host?x=http://y/z", "", "http", "", "", "host", "", "?x=http://y/z"},
        {"../c", "/a/b/d.htm", "", "", "", "", "", "/a/c"},
        {"../../c", "/a/b/d.htm", "", "", "", "", "", "/c"},
        {"./e.htm", "/a/b/d.htm", "", "", "", "", "", "/a/b/e.htm"},
        {"HTTPS://Example.com/x", "", "https", "", "", "Example.com", "", "/x"},
        {"/only/path", "", "http", "", "", "", "", "/only/path"},
        {"/", "", "http", "", "", "", "", "/"},
        {"//h.example:90/q", "", "http", "", "", "h.example", "90", "/q"},
        {"mailto:someone@example.com", "", "mailto", "someone", "", "example.com", "", ""},
        {"http://user@h.example/", "", "http", "user", "", "h.example", "", "/"},
        {"", "/base", "", "", "", "", "", ""},
        // The authority ends at the first "/", "?" or "#": an "@" after them is no user's.
        {"http://good.example#@evil.example/x", "", "http", "", "", "good.example", "", "#@evil.example/x"},
        {"http://good.example:81#f", "", "http", "", "", "good.example", "81", "#f"},
        {"http://u@good.example?q=@evil.example/", "", "http", "u", "", "good.example", "",
         "?q=@evil.example/"},
        // A backslash is an ordinary character of the authority (a domain\user name included).
        {"http://DOM\\al:pw@h.example/", "", "http", "DOM\\al", "pw", "h.example", "", "/"},
        {"http://evil.example\\@good.example/", "", "http", "evil.example\\", "", "good.example", "", "/"},
    };
    for (const auto& c : cases) {
        std::string path = c.base, proto, user, pass, host, port;
        ParseURL(c.url, path, proto, user, pass, host, port);
        SCOPED_TRACE(c.url);
        EXPECT_EQ(proto, c.proto);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(pass, c.pass);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(path, c.path);
    }
}

// The examples of RFC 3986, section 5.4, as their merged paths.
TEST(HttpRemoveDotSegments, ResolvesAsTheRfcExamplesDo)
{
    const struct
    {
        const char* path;
        const char* resolved;
    } cases[] = {
        {"/a/b/c/./../../g", "/a/g"},
        {"mid/content=5/../6", "mid/6"},
        {"/b/c/./g", "/b/c/g"},
        {"/b/c/.", "/b/c/"},
        {"/b/c/./", "/b/c/"},
        {"/b/c/..", "/b/"},
        {"/b/c/../", "/b/"},
        {"/b/c/../g", "/b/g"},
        {"/b/c/../..", "/"},
        {"/b/c/../../g", "/g"},
        {"/b/c/../../../g", "/g"},
        {"/b/c/../../../../g", "/g"},
        {"/./g", "/g"},
        {"/../g", "/g"},
        {"/b/c/g.", "/b/c/g."},
        {"/b/c/.g", "/b/c/.g"},
        {"/b/c/g..", "/b/c/g.."},
        {"/b/c/..g", "/b/c/..g"},
        {"/b/c/./../g", "/b/g"},
        {"/b/c/./g/.", "/b/c/g/"},
        {"/b/c/g/./h", "/b/c/g/h"},
        {"/b/c/g/../h", "/b/c/h"},
        {"/b/c/g;x=1/./y", "/b/c/g;x=1/y"},
        {"/b/c/g;x=1/../y", "/b/c/y"},
        {"/", "/"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"../../x", "x"},
        {"//a/../b", "//b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpRemoveDotSegments(c.path), c.resolved) << c.path;
}

TEST(NthPos, CountsFromEitherEnd)
{
    EXPECT_EQ(NthPos("/", "/a/b/c", 1), 1u);
    EXPECT_EQ(NthPos("/", "/a/b/c", 2), 3u);
    EXPECT_EQ(NthPos("/", "/a/b/c", -1), 5u);
    EXPECT_EQ(NthPos("/", "/a/b/c", -3), 1u);
    EXPECT_EQ(NthPos("/", "/a/b/c", 4), 0u);
    EXPECT_EQ(NthPos("/", "/a/b/c", -4), 0u);
    EXPECT_EQ(NthPos("x", "abc", 1), 0u);
}

} // namespace
} // namespace sv
