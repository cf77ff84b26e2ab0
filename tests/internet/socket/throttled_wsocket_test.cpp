// The bandwidth limit against our own listening socket on 127.0.0.1: what the limited side lets
// through is counted against the clock of the test, never asserted as a wall time.
#include "internet/socket/wsocket.h"

#include "internet/utils/net_utils.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace sv {
namespace {

using test::pumpUntil;

std::string patternBytes(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + 3) % 251);
    return s;
}

// client --- peer over loopback; the client is the throttled one.
struct ThrottledPair
{
    TWSocket listener;
    TWSocket peer;
    TWSocket client;
    std::string peerGot;
    std::string clientGot;
    std::uint32_t connectedAt = 0;
    bool connected = false;

    explicit ThrottledPair(std::uint32_t rate, std::uint32_t sampling = 1000)
    {
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.OnSessionAvailable = [this](TCustomWSocket* l, std::uint16_t) { peer.Dup(l->Accept()); };
        listener.Listen();
        peer.OnDataAvailable = [this](TCustomWSocket* s, std::uint16_t) {
            char buf[65536];
            const int n = s->Receive(buf, sizeof buf);
            if (n > 0) peerGot.append(buf, static_cast<std::size_t>(n));
        };
        client.OnDataAvailable = [this](TCustomWSocket* s, std::uint16_t) {
            char buf[65536];
            const int n = s->Receive(buf, sizeof buf);
            if (n > 0) clientGot.append(buf, static_cast<std::size_t>(n));
        };
        client.OnSessionConnected = [this](TCustomWSocket*, std::uint16_t) {
            connectedAt = NetGetTickCount();
        };
        client.SetSamplingInterval(sampling);
        client.SetRateLimit(rate);
        client.SetAddr("127.0.0.1");
        client.SetPort(listener.GetLocalPort());
        client.Connect();
        connected = pumpUntil([this] {
            return peer.State() == TSocketState::wsConnected && client.State() == TSocketState::wsConnected;
        });
    }
};

TEST(ThrottledWSocket, SampleMaxFollowsRateAndInterval)
{
    struct Case
    {
        std::uint32_t rate, sampling, interval, sampleMax;
    };
    const Case cases[] = {
        {1000, 1000, 1000, 1000},
        {20000, 500, 500, 10000},
        {1000, 100, 500, 500},                  // the interval never goes below 500 ms
        {4000000000u, 1000, 1000, 2147483647u}, // capped at the largest 32-bit signed value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " B/s every " + std::to_string(c.sampling) + " ms");
        ThrottledPair p(c.rate, c.sampling);
        ASSERT_TRUE(p.connected);
        EXPECT_TRUE(p.client.ThrottleActive());
        EXPECT_EQ(p.client.SamplingInterval(), c.interval);
        EXPECT_EQ(p.client.SampleMax(), c.sampleMax);
        EXPECT_TRUE(p.client.ComponentOptions() & wsoNoReceiveLoop);
    }
    ThrottledPair off(0);
    ASSERT_TRUE(off.connected);
    EXPECT_FALSE(off.client.ThrottleActive());
}

TEST(ThrottledWSocket, SendIsCutJustPastTheAllowanceAndPausesTheSocket)
{
    ThrottledPair p(1000);
    ASSERT_TRUE(p.connected);
    const std::string data = patternBytes(1500);
    EXPECT_EQ(p.client.SendStr(data), 1500);
    ASSERT_TRUE(pumpUntil([&] { return p.peerGot.size() >= 1001; }));
    EXPECT_TRUE(p.client.ThrottlePaused());
    EXPECT_TRUE(p.client.Paused());
    EXPECT_EQ(p.client.SampleBytes(), 1001);
    pumpUntil([] { return false; }, 6); // about 300 ms, well inside the first interval
    EXPECT_EQ(p.peerGot.size(), 1001u);
    // The sampler resumes it and the rest follows, intact.
    ASSERT_TRUE(pumpUntil([&] { return p.peerGot.size() == 1500; }, 200));
    EXPECT_EQ(p.peerGot, data);
}

// A transfer that starts exactly at the allowance moves one byte, not a whole block.
TEST(ThrottledWSocket, NoBlockSlipsThroughAtExactlyTheAllowance)
{
    ThrottledPair p(1000);
    ASSERT_TRUE(p.connected);
    p.client.SendStr(patternBytes(1000));
    ASSERT_TRUE(pumpUntil([&] { return p.peerGot.size() == 1000; }));
    EXPECT_FALSE(p.client.ThrottlePaused());
    p.client.SendStr(patternBytes(500));
    pumpUntil([] { return false; }, 6);
    EXPECT_EQ(p.peerGot.size(), 1001u);
    EXPECT_TRUE(p.client.ThrottlePaused());
}

// Bytes moved by time t (from the connect, when the limit starts) never exceed what the rate
// allows: one interval's worth at once, then RateLimit per second.
TEST(ThrottledWSocket, BothDirectionsStayWithinTheRate)
{
    constexpr std::uint32_t kRate = 40000;
    constexpr std::uint32_t kSampling = 500;
    constexpr std::size_t kTotal = 120000; // three seconds' worth
    for (const bool sending : {true, false}) {
        SCOPED_TRACE(sending ? "send" : "receive");
        ThrottledPair p(kRate, kSampling);
        ASSERT_TRUE(p.connected);
        const std::string data = patternBytes(kTotal);
        if (sending)
            p.client.SendStr(data);
        else
            p.peer.SendStr(data);
        const std::string& got = sending ? p.peerGot : p.clientGot;
        const std::uint64_t sampleMax = p.client.SampleMax();
        std::uint64_t worstExcess = 0;
        bool done = false;
        for (int round = 0; round < 400 && !done; ++round) {
            netloop::waitForInput(10);
            netloop::pumpAll();
            const std::uint64_t t = NetDiffTicks(p.connectedAt, NetGetTickCount());
            // 50 ms of slack: the limit starts a moment before the event that the clock is read in.
            const std::uint64_t allowed = std::max<std::uint64_t>(sampleMax, kRate * (t + 50) / 1000) + 1;
            if (got.size() > allowed)
                worstExcess = std::max<std::uint64_t>(worstExcess, got.size() - allowed);
            done = got.size() == kTotal;
        }
        ASSERT_TRUE(pumpUntil([&] { return got.size() == kTotal; }, 200));
        EXPECT_EQ(got, data);
        EXPECT_EQ(worstExcess, 0u);
    }
}

TEST(ThrottledWSocket, ChangingTheRateRestartsTheLimit)
{
    ThrottledPair p(1000);
    ASSERT_TRUE(p.connected);
    p.client.SendStr(patternBytes(5000));
    ASSERT_TRUE(pumpUntil([&] { return p.peerGot.size() >= 1001; }));
    ASSERT_TRUE(p.client.ThrottlePaused());
    p.client.SetRateLimit(0); // off: the paused socket goes on at once
    EXPECT_FALSE(p.client.ThrottleActive());
    EXPECT_FALSE(p.client.Paused());
    ASSERT_TRUE(pumpUntil([&] { return p.peerGot.size() == 5000; }, 40));
}

// A limit set on a connection that began without one takes effect on it, in both directions.
// Unlimited, the whole block would cross loopback at once; at 10,000 B/s about 20,000 bytes may
// have crossed after a second, and the check allows twice that.
TEST(ThrottledWSocket, LimitSetOnAnUnlimitedConnectionTakesEffect)
{
    constexpr std::uint32_t kRate = 10000;
    constexpr std::size_t kTotal = 400000;
    for (const bool sending : {true, false}) {
        SCOPED_TRACE(sending ? "send" : "receive");
        ThrottledPair p(0);
        ASSERT_TRUE(p.connected);
        EXPECT_FALSE(p.client.ThrottleActive());
        p.client.SetRateLimit(kRate);
        EXPECT_TRUE(p.client.ThrottleActive());
        EXPECT_EQ(p.client.SampleMax(), kRate);
        const std::string data = patternBytes(kTotal);
        const std::uint32_t start = NetGetTickCount();
        if (sending)
            p.client.SendStr(data);
        else
            p.peer.SendStr(data);
        const std::string& got = sending ? p.peerGot : p.clientGot;
        pumpUntil([&] { return NetDiffTicks(start, NetGetTickCount()) >= 1000; }, 100);
        EXPECT_GT(got.size(), 0u);
        EXPECT_LT(got.size(), 4u * kRate);
        // Lifted again, the rest follows intact.
        p.client.SetRateLimit(0);
        ASSERT_TRUE(pumpUntil([&] { return got.size() == kTotal; }, 200));
        EXPECT_EQ(got, data);
    }
}

} // namespace
} // namespace sv
