// The SOCKS layer's settings and refusals (the negotiation itself runs against a python SOCKS 5
// proxy in the HTTP client's tests).
#include "internet/socket/wsocket.h"

#include <gtest/gtest.h>

#include <string>

namespace sv {
namespace {

TEST(SocksWSocket, LevelsAndRefusals)
{
    TWSocket socket;
    EXPECT_EQ(socket.SocksLevel(), "5");
    socket.SetSocksLevel("4a");
    EXPECT_EQ(socket.SocksLevel(), "4A");
    socket.SetSocksLevel("4");
    EXPECT_EQ(socket.SocksLevel(), "4");
    EXPECT_THROW(socket.SetSocksLevel("6"), ESocketException);
    EXPECT_EQ(socket.SocksLevel(), "4");
}

TEST(SocksWSocket, SetSocksFillsAndClears)
{
    TWSocket socket;
    socket.SetSocks(" proxy.example ", "1080", "pw", "user");
    EXPECT_EQ(socket.SocksServer(), "proxy.example");
    EXPECT_EQ(socket.SocksPort(), "1080");
    EXPECT_EQ(socket.SocksUsercode, "user");
    EXPECT_EQ(socket.SocksPassword, "pw");
    EXPECT_EQ(socket.SocksAuthentication, TSocksAuthentication::socksAuthenticateUsercode);
    socket.SetSocks("", "", "", "");
    EXPECT_EQ(socket.SocksServer(), "");
    EXPECT_EQ(socket.SocksAuthentication, TSocksAuthentication::socksNoAuthentication);
}

TEST(SocksWSocket, OnlyTcpAndNoListeningThroughSocks)
{
    TWSocket socket;
    socket.SetSocksServer("127.0.0.1");
    socket.SetSocksPort("1080");
    socket.SetAddr("example.com");
    socket.SetPort("80");
    socket.SetProto("udp");
    try {
        socket.Connect();
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_NE(std::string(e.what()).find("TCP is the only protocol supported thru socks server"),
                  std::string::npos);
    }
    EXPECT_THROW(socket.Listen(), ESocketException);
}

} // namespace
} // namespace sv
