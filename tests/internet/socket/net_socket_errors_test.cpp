/*
 * Pins the texts of the Winsock, SOCKS, HTTP status, HTTP tunnel and proxy error tables, including
 * each table's own text for a number outside it, and checks how ESocketException fills its fields
 * from its arguments and error code.
 */
#include "internet/socket/net_socket_errors.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

TEST(NetSocketErrors, Tables)
{
    struct Case
    {
        std::string got;
        const char* expected;
    };
    // Each table has its own fallback text, so a lookup in the wrong table shows. WSocketErrorDesc
    // prefixes the text with the family the number belongs to.
    const Case cases[] = {
        {WinsockErrorText(0), "No Error"},
        {WinsockErrorText(10061), "Connection refused"},
        {WinsockErrorText(10035), "Operation would block"},
        {WinsockErrorText(11001), "Host not found"},
        {WinsockErrorText(12345), "Not a Winsocket error"},
        {WinsockErrorTextNum(10054), "Connection reset by peer (#10054)"},
        {WinsockStartupErrorText(1), "Not a WinSock error"},
        {SocksErrorText(20008), "Connection Refused"},
        {SocksErrorText(20017), "Host Resolution Failed"},
        {SocksErrorText(20018), "Not a SOCKS error"},
        {HttpStatusText(418), "I'm a teapot"},
        {HttpStatusText(299), "HTTP status code 299"},
        {HttpStatusText(600), "Not a HTTP status code"},
        {HttpTunnelErrorText(21002), "Proxy server must support HTTP/1.1"},
        {HttpTunnelErrorText(21200), "No Error"},
        {HttpTunnelErrorText(21407), "Proxy Authentication Required"},
        {HttpTunnelErrorText(21600), "Not a HTTP tunnel error"},
        {ProxyErrorText(21001), "HTTP Proxy - General Failure"},
        {ProxyErrorText(20001), "SOCKS - Protocol Error"},
        {ProxyErrorText(10061), "Not a proxy error"},
        {WSocketErrorDesc(20008), "SOCKS - Connection Refused"},
        {WSocketErrorDesc(10061), "Winsock - Connection refused"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
    // The proxy range runs from 20000 to 21599, but 20018, past the end of the SOCKS table, is
    // excluded.
    EXPECT_TRUE(IsProxyError(20000));
    EXPECT_TRUE(IsProxyError(21599));
    EXPECT_FALSE(IsProxyError(20018));
    EXPECT_FALSE(IsProxyError(10061));
}

TEST(NetSocketErrors, ExceptionFillsDescriptionAndFriendlyText)
{
    ESocketException e("boom", "tcp", "80", "1.2.3.4", "connect", "", "", 10061);
    EXPECT_STREQ(e.what(), "boom");
    // The description comes from code 10061, while the friendly message stays the given text.
    EXPECT_EQ(e.ErrorDesc, "Connection refused");
    EXPECT_EQ(e.FriendlyMessage, "boom");
    EXPECT_EQ(e.ErrorCode, 10061);
    EXPECT_EQ(e.SocketFunction, "connect");
    ESocketException plain("x");
    // Without a code, no description is filled.
    EXPECT_EQ(plain.ErrorDesc, "");
}

} // namespace
} // namespace sv
