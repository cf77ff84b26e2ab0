// Connect and idle time-outs against loopback peers: one that never answers the handshake (its
// accept queue is full) and one that accepts and then stays silent.
#include "internet/socket/wsocket.h"

#include "internet/utils/net_utils.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace sv {
namespace {

using test::pumpUntil;

// A listener on 127.0.0.1 whose accept queue is full: Linux drops further handshakes, so a
// connect to it neither succeeds nor fails until the kernel gives up minutes later.
class SilentPort
{
public:
    SilentPort()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(listener_, 0);
        socklen_t len = sizeof(a);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Backlog 0 still queues one connection; two fillers make sure the queue is full.
        for (int i = 0; i < 2; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
            fillers_.push_back(s);
            ::usleep(50000);
        }
    }
    ~SilentPort()
    {
        for (int s : fillers_)
            ::close(s);
        ::close(listener_);
    }
    std::string portText() const { return std::to_string(port_); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

TEST(TimeoutWSocket, ConnectTimeoutFiresReasonZeroAgainstAPortThatNeverAnswers)
{
    SilentPort silent;
    TWSocket socket;
    std::vector<int> reasons;
    int connected = 0;
    socket.OnTimeout = [&](TCustomWSocket*, int reason) { reasons.push_back(reason); };
    socket.OnSessionConnected = [&](TCustomWSocket*, std::uint16_t) { ++connected; };
    socket.ConnectTimeout = 300;
    socket.TimeoutSampling = 100;
    socket.SetAddr("127.0.0.1");
    socket.SetPort(silent.portText());
    const std::uint32_t start = NetGetTickCount();
    socket.Connect();
    ASSERT_TRUE(pumpUntil([&] { return !reasons.empty(); }, 100));
    EXPECT_GE(NetDiffTicks(start, NetGetTickCount()), 300u);
    EXPECT_EQ(reasons, std::vector<int>{kTimeoutReasonConnect});
    EXPECT_EQ(connected, 0);
    // The layer only reports; the socket is still trying until its owner closes it.
    EXPECT_EQ(socket.State(), TSocketState::wsConnecting);
    socket.Abort();
    pumpUntil([] { return false; }, 6);
    EXPECT_EQ(reasons.size(), 1u); // reported once
}

TEST(TimeoutWSocket, IdleTimeoutFiresReasonOneAfterTheLastActivity)
{
    TWSocket listener;
    TWSocket peer;
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    listener.OnSessionAvailable = [&](TCustomWSocket* l, std::uint16_t) { peer.Dup(l->Accept()); };
    listener.Listen();
    std::string got;
    peer.OnDataAvailable = [&](TCustomWSocket* s, std::uint16_t) { got += s->ReceiveString(); };

    TWSocket socket;
    std::vector<int> reasons;
    std::uint32_t firedAt = 0;
    socket.OnTimeout = [&](TCustomWSocket*, int reason) {
        reasons.push_back(reason);
        firedAt = NetGetTickCount();
    };
    socket.ConnectTimeout = 5000; // set too: after the connect only the idle watch counts
    socket.IdleTimeout = 1000;    // well above the 200 ms between the sends below, even on a busy machine
    socket.TimeoutSampling = 100;
    socket.SetAddr("127.0.0.1");
    socket.SetPort(listener.GetLocalPort());
    socket.Connect();
    ASSERT_TRUE(pumpUntil([&] { return socket.State() == TSocketState::wsConnected; }));
    // Activity keeps it alive.
    for (int i = 0; i < 4; ++i) {
        socket.SendStr("x");
        pumpUntil([] { return false; }, 4); // about 200 ms
    }
    EXPECT_TRUE(reasons.empty());
    const std::uint32_t lastSend = NetGetTickCount();
    socket.SendStr("y");
    ASSERT_TRUE(pumpUntil([&] { return !reasons.empty(); }, 100));
    EXPECT_EQ(reasons, std::vector<int>{kTimeoutReasonIdle});
    EXPECT_GE(NetDiffTicks(lastSend, firedAt), 1000u);
    EXPECT_EQ(socket.State(), TSocketState::wsConnected); // never closed by the layer
    EXPECT_TRUE(pumpUntil([&] { return got == "xxxxy"; }));
    pumpUntil([] { return false; }, 10);
    EXPECT_EQ(reasons.size(), 1u);
}

TEST(TimeoutWSocket, ClosingStopsTheWatch)
{
    TWSocket listener;
    TWSocket peer;
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    listener.OnSessionAvailable = [&](TCustomWSocket* l, std::uint16_t) { peer.Dup(l->Accept()); };
    listener.Listen();
    TWSocket socket;
    int fired = 0;
    socket.OnTimeout = [&](TCustomWSocket*, int) { ++fired; };
    socket.IdleTimeout = 200;
    socket.TimeoutSampling = 100;
    socket.SetAddr("127.0.0.1");
    socket.SetPort(listener.GetLocalPort());
    socket.Connect();
    ASSERT_TRUE(pumpUntil([&] { return socket.State() == TSocketState::wsConnected; }));
    socket.Close();
    pumpUntil([] { return false; }, 12);
    EXPECT_EQ(fired, 0);
}

} // namespace
} // namespace sv
