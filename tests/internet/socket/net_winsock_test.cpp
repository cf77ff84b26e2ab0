/*
 * Tests the Winsock emulation layer. The binding counts each TWSocket as a user and stays loaded
 * while any exist. Resolver and errno failures become Winsock numbers kept as the thread's last
 * error. A few address conversions and the local host name are compared with known values.
 */
#include "internet/socket/net_winsock.h"

#include "internet/socket/net_socket_errors.h"
#include "internet/socket/wsocket.h"

#include "support/tools.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

namespace sv {
namespace {

TEST(NetWinsock, SocketsCountAsUsersAndTheBindingStaysLoadedWhileUsed)
{
    // Sockets made elsewhere may already be counted, so the test works from this starting value.
    const int before = WinsockUseCount();
    {
        TWSocket a;
        TWSocket b;
        EXPECT_EQ(WinsockUseCount(), before + 2);
        LoadWinsockProc("socket");
        EXPECT_TRUE(WSocketIsWinsockLoaded());
        WSocketUnloadWinsock(); // refused while sockets exist
        EXPECT_TRUE(WSocketIsWinsockLoaded());
        // The requested version cannot change while loaded.
        WSocketSetReqVerLow(1);
        EXPECT_EQ(WSocketReqVerLow(), 2);
    }
    EXPECT_EQ(WinsockUseCount(), before);
    // Only when there was no other user can the last socket's destruction be expected to unload
    // the binding.
    if (before == 0) {
        EXPECT_FALSE(WSocketIsWinsockLoaded()); // the last socket unloads it
    }
    // An empty function name gives null, while a known one is found.
    EXPECT_EQ(LoadWinsockProc(""), nullptr);
    EXPECT_NE(LoadWinsockProc("connect"), nullptr);
}

TEST(NetWinsock, ErrnoAndResolverCodesBecomeWinsockNumbers)
{
    EXPECT_EQ(WinsockErrorFromGai(0), 0);
    EXPECT_EQ(WinsockErrorFromGai(EAI_NONAME), WSAHOST_NOT_FOUND);
    EXPECT_EQ(WinsockErrorFromGai(EAI_AGAIN), WSATRY_AGAIN);
    EXPECT_EQ(WinsockErrorFromGai(EAI_FAIL), WSANO_RECOVERY);
    EXPECT_EQ(WinsockErrorFromGai(EAI_SERVICE), WSATYPE_NOT_FOUND);

    // A wrapper failure leaves the Winsock number as the thread's last error.
    char c;
    EXPECT_EQ(WSocket_recv(-1, &c, 1, 0), SOCKET_ERROR);
    // recv on -1 fails as a bad descriptor, and on an unconnected stream socket as not connected.
    EXPECT_EQ(WSocket_WSAGetLastError(), WSAEBADF);
    const int s = WSocket_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(WSocket_recv(s, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSocket_WSAGetLastError(), WSAENOTCONN);
    WSocket_closesocket(s);
    WSocket_WSASetLastError(123);
    EXPECT_EQ(WSocket_WSAGetLastError(), 123);
}

TEST(NetWinsock, SmallConversions)
{
    EXPECT_EQ(WSocket_inet_ntoa(WSocket_inet_addr("10.1.2.3")), "10.1.2.3");
    // As with inet_addr, failure returns all ones.
    EXPECT_EQ(WSocket_inet_addr("nonsense"), 0xFFFFFFFFu);
    EXPECT_EQ(WSocket_ntohs(WSocket_htons(8080)), 8080);
}

TEST(NetWinsock, LocalHostNameMatchesHostname)
{
    SV_REQUIRE_TOOLS("hostname");
    auto r = test::runTool({"hostname"});
    ASSERT_TRUE(r.ok());
    // hostname ends its output with a line break, which is stripped before comparing.
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r'))
        r.out.pop_back();
    EXPECT_EQ(LocalHostName(), r.out);
}

} // namespace
} // namespace sv
