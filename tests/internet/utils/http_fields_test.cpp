#include "internet/utils/http_fields.h"

#include <gtest/gtest.h>

#include <string>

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

} // namespace
} // namespace sv
