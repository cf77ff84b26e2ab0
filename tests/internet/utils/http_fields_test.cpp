#include "internet/utils/http_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace sv {
namespace {

TEST(HttpFields, TheStatusCodeIsThreeDigitsFrom100On)
{
    const struct
    {
        const char* line;
        int status;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 200 OK", 200, "OK"},     {"HTTP/1.1   404 Not Found", 404, "Not Found"},
        {"HTTP/1.1 204", 204, ""},          {"HTTP/1.1 100 Continue", 100, "Continue"},
        {"HTTP/1.1 999 Mine", 999, "Mine"}, {"HTTP/1.1 099 Low", 0, nullptr},
        {"HTTP/1.1 000", 0, nullptr},       {"HTTP/1.1 2000 OK", 0, nullptr},
        {"HTTP/1.1 20 OK", 0, nullptr},     {"HTTP/1.1 200OK", 0, nullptr},
        {"HTTP/1.1200 OK", 0, nullptr},     {"HTTP/1.1", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string line = c.line;
        std::size_t reasonAt = 12345;
        EXPECT_EQ(HttpStatusCodeAfter(line, 8, &reasonAt), c.status);
        if (c.reason) {
            EXPECT_EQ(line.substr(reasonAt), c.reason);
        } else {
            EXPECT_EQ(reasonAt, 12345u); // left alone when there is no status
        }
    }
}

TEST(HttpFields, AListHoldsATokenAsOneOfItsItems)
{
    EXPECT_TRUE(HttpListHasToken("close", "close"));
    EXPECT_TRUE(HttpListHasToken("keep-alive, Close", "close"));
    EXPECT_TRUE(HttpListHasToken("Upgrade,CLOSE ,x", "close"));
    EXPECT_TRUE(HttpListHasToken(",, close", "close"));
    EXPECT_FALSE(HttpListHasToken("closed", "close"));
    EXPECT_FALSE(HttpListHasToken("x-close, keep-alive", "close"));
    EXPECT_FALSE(HttpListHasToken("clo se", "close"));
    EXPECT_FALSE(HttpListHasToken("", "close"));
}

// "close" in any Connection or Proxy-Connection field holds for the rest of the answer, and an
// interim answer's is forgotten with its fields.
TEST(HttpFields, CloseInAnyConnectionFieldHolds)
{
    THttpFieldReader fields;
    EXPECT_EQ(fields.Read("Connection: keep-alive"), THttpReadError::None);
    EXPECT_FALSE(fields.ConnectionClose());
    EXPECT_EQ(fields.Read("X-Connection: close"), THttpReadError::None);
    EXPECT_FALSE(fields.ConnectionClose());
    EXPECT_EQ(fields.Read("proxy-connection: TE, close"), THttpReadError::None);
    EXPECT_TRUE(fields.ConnectionClose());
    EXPECT_EQ(fields.Read("Connection: keep-alive"), THttpReadError::None);
    EXPECT_TRUE(fields.ConnectionClose());
    fields.Reset();
    EXPECT_FALSE(fields.ConnectionClose());
}

// The proxy's answer to CONNECT, read a line at a time as the HTTP client and the tunnel socket
// read it: its status (0 when unreadable) once the final answer's header ended, and its size.
TEST(HttpFields, TheProxysAnswerToConnectIsJudgedOnItsWholeHeader)
{
    const struct
    {
        std::string bytes;
        bool complete;
        std::size_t headerSize;
        int status;
    } cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", true, 39, 200},
        {"HTTP/1.0  407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\nbody", true, 74,
         407},
        {"http/1.1 200 ok\n\nearly", true, 17, 200},
        {"HTTP/1.1 200 OK\r\nX: y\r\n", false, 0, 0},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", true, 44, 200},
        {"HTTP/1.1 2x0 OK\r\n\r\n", true, 19, 0},
        {"HTTP/2 200\r\n\r\n", true, 14, 0},
        {"HTTP/1.1 20\n\n", true, 13, 0},
        {"HTTP/1.1 2000 OK\r\n\r\n", true, 20, 0},
        {"HTTP/1.1 200OK\r\n\r\n", true, 18, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        THttpConnectReplyReader reader;
        const std::string_view bytes = c.bytes;
        std::size_t at = 0;
        bool complete = false;
        int status = 0;
        // An unreadable answer is read past up to its blank line all the same, to tell its size.
        for (auto lf = bytes.find('\n'); lf != std::string_view::npos; lf = bytes.find('\n', at)) {
            std::string_view line = bytes.substr(at, lf - at);
            if (line.ends_with('\r')) line.remove_suffix(1);
            const auto step = reader.Read(line, lf + 1 - at);
            at = lf + 1;
            if (step == THttpConnectReplyReader::TStep::HeaderEnd) status = reader.Status();
            if (step == THttpConnectReplyReader::TStep::HeaderEnd || (reader.Failed() && line.empty())) {
                complete = true;
                break;
            }
        }
        EXPECT_EQ(complete, c.complete);
        EXPECT_EQ(complete ? at : 0, c.headerSize);
        EXPECT_EQ(status, c.status);
    }
}

// Connection and Proxy-Connection are read as lists of tokens, every field of them: "close"
// anywhere ends the connection, else "keep-alive" anywhere keeps it, whatever else they name.
TEST(HttpFields, TheConnectionWordIsReadFromEveryToken)
{
    const struct
    {
        std::vector<std::string> lines;
        THttpConnectionWord word;
    } cases[] = {
        {{}, THttpConnectionWord::None},
        {{"Connection: keep-alive"}, THttpConnectionWord::KeepAlive},
        {{"Proxy-Connection: Keep-Alive"}, THttpConnectionWord::KeepAlive},
        {{"Connection: keep-alive, close"}, THttpConnectionWord::Close},
        {{"Proxy-Connection: TE, keep-alive"}, THttpConnectionWord::KeepAlive},
        {{"Connection: close", "Proxy-Connection: keep-alive"}, THttpConnectionWord::Close},
        {{"Connection: keep-alive", "Proxy-Connection: close"}, THttpConnectionWord::Close},
        {{"Connection: keep-alive-ish"}, THttpConnectionWord::None},
        {{"X-Connection: keep-alive"}, THttpConnectionWord::None},
    };
    for (const auto& c : cases) {
        THttpFieldReader fields;
        std::string trace;
        for (const auto& line : c.lines) {
            trace += line + "; ";
            EXPECT_EQ(fields.Read(line), THttpReadError::None);
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(fields.ConnectionWord(), c.word);
    }
}

// Through a plain proxy a connection carries the next request only after an answer the proxy
// framed itself: after one it may have relayed raw, nothing, whatever that answer said.
TEST(HttpFields, AConnectionToAProxyCarriesNothingAfterAnAnswerItMayHaveRelayed)
{
    using W = THttpConnectionWord;
    const struct
    {
        W word;
        bool mayBeRelayed, body, sameOrigin, carries;
    } cases[] = {
        {W::KeepAlive, false, true, false, true}, {W::KeepAlive, true, false, true, false},
        {W::None, false, false, true, true},      {W::None, false, true, true, false},
        {W::None, false, false, false, false},    {W::None, true, false, true, false},
        {W::Close, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.word)) + (c.mayBeRelayed ? " relayed" : "") +
                     (c.body ? " body" : "") + (c.sameOrigin ? " same origin" : ""));
        EXPECT_EQ(HttpProxyConnectionCarriesNext({c.word, c.mayBeRelayed}, c.body, c.sameOrigin), c.carries);
    }
}

} // namespace
} // namespace sv
