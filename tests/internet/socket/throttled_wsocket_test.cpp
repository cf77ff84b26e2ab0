// The bandwidth limit against our own listening socket on 127.0.0.1: what the limited side lets
// through is counted against the time that really passed since the limit began, read after the
// bytes were counted, so a busy machine only makes the bound looser, never the test fail.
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
    std::uint32_t limitStart = 0; // read before the connect: no later than the limit began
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
        client.SetSamplingInterval(sampling);
        client.SetRateLimit(rate);
        client.SetAddr("127.0.0.1");
        client.SetPort(listener.GetLocalPort());
        limitStart = NetGetTickCount();
        client.Connect();
        connected = pumpUntil([this] {
            return peer.State() == TSocketState::wsConnected && client.State() == TSocketState::wsConnected;
        });
    }

    // Milliseconds since the limit began, at least: read it after counting the bytes it bounds.
    std::uint64_t elapsed() const { return NetDiffTicks(limitStart, NetGetTickCount()); }
    // The most bytes the limit lets through in that time: one interval's worth at once (and the
    // byte that pauses the socket), then RateLimit a second.
    std::uint64_t allowed(std::uint64_t ms) const
    {
        return std::max<std::uint64_t>(client.SampleMax(), std::uint64_t{client.RateLimit()} * ms / 1000) + 1;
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
    // Nothing is paid back before a whole interval passed: until then the socket stays paused.
    const bool paused = p.client.ThrottlePaused() && p.client.Paused() && p.client.SampleBytes() == 1001;
    const bool withinFirstInterval = p.elapsed() < p.client.SamplingInterval();
    EXPECT_TRUE(paused || !withinFirstInterval);
    pumpUntil([] { return false; }, 6);
    const std::size_t got = p.peerGot.size();
    EXPECT_LE(got, p.allowed(p.elapsed()));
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
    ASSERT_TRUE(pumpUntil([&] { return p.peerGot.size() >= 1001; }));
    const bool paused = p.client.ThrottlePaused();
    const bool withinFirstInterval = p.elapsed() < p.client.SamplingInterval();
    EXPECT_TRUE(paused || !withinFirstInterval);
    pumpUntil([] { return false; }, 6);
    const std::size_t got = p.peerGot.size();
    EXPECT_LE(got, p.allowed(p.elapsed()));
}

// Bytes moved by time t (counted from before the connect, where the limit starts) never exceed what
// the rate allows: one interval's worth at once, then RateLimit per second.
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
        std::uint64_t worstExcess = 0;
        bool done = false;
        for (int round = 0; round < 400 && !done; ++round) {
            netloop::waitForInput(10);
            netloop::pumpAll();
            const std::size_t counted = got.size();
            const std::uint64_t allowed = p.allowed(p.elapsed());
            if (counted > allowed) worstExcess = std::max<std::uint64_t>(worstExcess, counted - allowed);
            done = counted == kTotal;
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
// Unlimited, the whole block would cross loopback at once; limited, what crossed stays within
// what the rate allows for the time that passed since the limit was set.
TEST(ThrottledWSocket, LimitSetOnAnUnlimitedConnectionTakesEffect)
{
    constexpr std::uint32_t kRate = 10000;
    constexpr std::size_t kTotal = 400000;
    for (const bool sending : {true, false}) {
        SCOPED_TRACE(sending ? "send" : "receive");
        ThrottledPair p(0);
        ASSERT_TRUE(p.connected);
        EXPECT_FALSE(p.client.ThrottleActive());
        p.limitStart = NetGetTickCount();
        p.client.SetRateLimit(kRate);
        EXPECT_TRUE(p.client.ThrottleActive());
        EXPECT_EQ(p.client.SampleMax(), kRate);
        const std::string data = patternBytes(kTotal);
        if (sending)
            p.client.SendStr(data);
        else
            p.peer.SendStr(data);
        const std::string& got = sending ? p.peerGot : p.clientGot;
        ASSERT_TRUE(pumpUntil([&] { return !got.empty(); }));
        pumpUntil([&] { return p.elapsed() >= 1000; }, 100);
        const std::size_t counted = got.size();
        EXPECT_LE(counted, p.allowed(p.elapsed()));
        // Lifted again, the rest follows intact.
        p.client.SetRateLimit(0);
        ASSERT_TRUE(pumpUntil([&] { return got.size() == kTotal; }, 200));
        EXPECT_EQ(got, data);
    }
}

} // namespace
} // namespace sv
