/*
 * Checks the URL readers of http_url.h against tables of inputs and the splits each must give.
 * ParseURL fills the scheme, user, password, host and port and rewrites its path argument, which
 * goes in holding the base path for relative references. HttpReadAuthority fills a THttpAuthority
 * or refuses the input. HttpReadUrl reads a scheme, an authority and a path together.
 * HttpRemoveDotSegments and NthPos are checked on their own.
 */
#include "internet/http/http_url.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

// One row of expected ParseURL output, where an empty string means that part must come back empty.
struct UrlCase
{
    const char* url;
    // The path handed to ParseURL before the call, so that a relative url resolves against it;
    // empty for rows without a base.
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
        // path is seeded with the row's base because ParseURL reads the base from it and
        // overwrites it with the result: "../c" against "/a/b/d.htm" drops "d.htm" and "b/" and
        // gives "/a/c". All six strings are declared inside the loop, so no value carries over
        // from the previous row.
        std::string path = c.base, proto, user, pass, host, port;
        ParseURL(c.url, path, proto, user, pass, host, port);
        // Placed before the expectations, so every failure below names the url of its row.
        SCOPED_TRACE(c.url);
        EXPECT_EQ(proto, c.proto);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(pass, c.pass);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(path, c.path);
    }
}

// An authority reads one way or not at all: what one reader could take for another host, or a
// port no connection takes, is refused (nullptr), never split into a guess.
TEST(HttpReadAuthority, ReadsAnAuthorityOneWayOrNotAtAll)
{
    // The expected fields are joined with "|" so that one comparison covers all five; a nullptr
    // row must be refused.
    const struct
    {
        // A string_view rather than a const char*, so that a row can hold an embedded NUL, as the
        // seven-byte "[::1\0x]" row does.
        std::string_view authority;
        const char* read; // "user|password|host|zone|port", nullptr: refused
    } cases[] = {
        {"h.example", "||h.example||"},
        {"h.example:81", "||h.example||81"},
        {"h.example:", "||h.example||"},
        {"h.example:0081", "||h.example||81"},
        {"127.0.0.2:65535", "||127.0.0.2||65535"},
        {"u:p:q@[::1]:8080", "u|p:q|::1||8080"},
        {"u@[::ffff:127.0.0.2]", "u||::ffff:127.0.0.2||"},
        {"[fe80::1%25eth0]:81", "||fe80::1|eth0|81"},
        {"[::1%25%6co]", "||::1|lo|"},
        {"DOM\\al:pw@h.example", "DOM\\al|pw|h.example||"},
        {"xn--bcher-kva.example", "||xn--bcher-kva.example||"},
        {"b\xC3\xBC"
         "cher.example",
         "||b\xC3\xBC"
         "cher.example||"},
        // Two readers, two hosts.
        {"[::1]:80@127.0.0.2:80", nullptr},
        {"[::1]@127.0.0.2:80", nullptr},
        {"a@[::1]@127.0.0.2:80", nullptr},
        {"a@b@127.0.0.2", nullptr},
        {"[::1]x:80", nullptr},
        {"::1:80", nullptr},
        {"[127.0.0.1]:80", nullptr},
        {"127.0.0.1]:80", nullptr},
        {"[::1", nullptr},
        {"[v1.x]:80", nullptr},
        {std::string_view("[::1\0x]", 7), nullptr},
        {"%31%32%37.0.0.2", nullptr},
        {"127.0.0.2 x:80", nullptr},
        {" h.example", nullptr},
        {"u p@h.example", nullptr},
        {"", nullptr},
        {":80", nullptr},
        {"u@", nullptr},
        // A port is decimal digits of a number from 1 to 65535.
        {"h.example:80x", nullptr},
        {"h.example:+80", nullptr},
        {"h.example:-1", nullptr},
        {"h.example:%2080", nullptr},
        {"h.example: 80", nullptr},
        {"h.example:65536", nullptr},
        {"h.example:99999999999999999999", nullptr},
        {"h.example:0", nullptr},
        {"[::1]:80:81", nullptr},
        // A zone as RFC 6874 writes it, or none.
        {"[::1%lo]", nullptr},
        {"[::1%25]", nullptr},
        {"[::1%25l o]", nullptr},
        {"[::1%25%0a]", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authority);
        // A fresh THttpAuthority for each row, so that a field left over from an earlier row
        // cannot make a row pass.
        THttpAuthority read;
        const bool ok = HttpReadAuthority(c.authority, read);
        if (!c.read) {
            // On a wrong acceptance the host that was read is printed, showing how the input was
            // split.
            EXPECT_FALSE(ok) << read.Host;
            continue;
        }
        // ASSERT returns from the whole test, so the first unexpected refusal also skips the rows
        // after it.
        ASSERT_TRUE(ok);
        EXPECT_EQ(read.User + "|" + read.Password + "|" + read.Host + "|" + read.Zone + "|" + read.Port,
                  c.read);
    }
}

// A URL without a scheme has its authority read as well; one without an authority (a path, a
// relative reference) gives nothing to connect to.
TEST(HttpReadUrl, ReadsTheAuthorityOfEveryUrlThatHasOne)
{
    // One THttpUrl is reused across the calls; each group of expectations checks only the call
    // just before it.
    THttpUrl url;
    ASSERT_TRUE(HttpReadUrl("127.0.0.2:81/ok?q", url));
    EXPECT_EQ(url.Scheme, "");
    EXPECT_EQ(url.Authority.Host, "127.0.0.2");
    EXPECT_EQ(url.Authority.Port, "81");
    EXPECT_EQ(url.Path, "/ok?q");
    // A bracketed host followed by anything but ":" or the end is refused, as in the
    // HttpReadAuthority table.
    EXPECT_FALSE(HttpReadUrl("[::1]x:81/ok", url));
    // The "#" ends the authority, so "@evil.example" stays in the path. The scheme comes back
    // lowercased while the host keeps its case.
    ASSERT_TRUE(HttpReadUrl("HTTPS://u@H.example#@evil.example/", url));
    EXPECT_EQ(url.Scheme, "https");
    EXPECT_EQ(url.Authority.User, "u");
    EXPECT_EQ(url.Authority.Host, "H.example");
    EXPECT_EQ(url.Path, "#@evil.example/");
    EXPECT_FALSE(HttpReadUrl("/only/path", url));
    EXPECT_FALSE(HttpReadUrl("../c", url));
    // ParseURL gives the same reading, and nothing of an authority it cannot read.
    std::string path, proto, user, pass, host, port;
    // The authority here names two hosts, so every authority field must come back empty while the
    // scheme and path are still read.
    ParseURL("http://a@[::1]@127.0.0.2:81/x", path, proto, user, pass, host, port);
    EXPECT_EQ(proto, "http");
    EXPECT_EQ(user + pass + host + port, "");
    EXPECT_EQ(path, "/x");
    // The same variables are reused. The port "081" is expected back as "81", just as
    // HttpReadAuthority gives "0081" as "81".
    ParseURL("http://u@[::1]:081/x", path, proto, user, pass, host, port);
    EXPECT_EQ(user + "|" + host + "|" + port, "u|::1|81");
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
    // There is no SCOPED_TRACE here; the input path is streamed onto the failure message instead.
    for (const auto& c : cases)
        EXPECT_EQ(HttpRemoveDotSegments(c.path), c.resolved) << c.path;
}

TEST(NthPos, CountsFromEitherEnd)
{
    // The expectations show NthPos giving a 1-based position, counting from the end for a negative
    // n, and 0 when there is no such occurrence. In "/a/b/c" the slashes sit at positions 1, 3 and
    // 5, so n=2 gives 3, n=-1 gives 5 and n=-3 gives 1. Both 4 and -4 reach past the three slashes
    // and give 0.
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
