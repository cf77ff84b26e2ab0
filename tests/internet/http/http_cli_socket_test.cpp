// What the client hands to its socket and what it takes back from it: the bandwidth limit, the
// SOCKS events, MultiThreaded and the background-exception handler. Against the canned-reply
// server and the SOCKS 5 proxy on 127.0.0.1.
#include "internet/http/http_cli.h"

#include "components/core/memory_stream.h"
#include "internet/netloop/netloop.h"
#include "internet/utils/net_utils.h"
#include "support/canned_folder.h"
#include "support/loopback_server.h"
#include "support/scripted_server.h"
#include "support/stream_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace sv {
namespace {

using test::pumpUntil;

using test::StreamText;

class HttpCliSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<test::ScriptedServer>(test::kCannedHttpScript,
                                                        std::vector<std::string>{dir.path().string()});
        ASSERT_TRUE(server->ok());
        cli.ReceiveStream = &body;
        cli.ResponseNoException = true;
    }
    void reply(int n, const std::string& bytes, const std::string& mode = "close")
    {
        canned.reply(n, bytes, mode);
    }
    std::string base() const { return "http://127.0.0.1:" + server->portText(); }

    test::TempDir dir;
    test::CannedFolder canned{dir.path()};
    std::unique_ptr<test::ScriptedServer> server;
    THttpCli cli;
    TMemoryStream body;
};

TEST(HttpBandwidth, LimitPerPeriodBecomesBytesPerSecond)
{
    struct Case
    {
        int limit, periodMs;
        std::uint32_t rate;
    };
    const Case cases[] = {
        {10000, 1000, 10000}, // the defaults
        {10000, 500, 20000},
        {3000, 2000, 1500},
        {10, 3000, 3}, // 3.33 rounds to 3
        {1, 5000, 1},  // never rounds down to "off"
        {0, 1000, 0},
        {-5, 1000, 0},
        {5000, 0, 5000},                // no period: per second
        {2000000000, 100, 0xFFFFFFFFu}, // capped
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpBandwidthToRate(c.limit, c.periodMs), c.rate) << c.limit << " per " << c.periodMs;
}

TEST_F(HttpCliSocketTest, BandwidthControlSetsTheSocketsRateOrSwitchesItOff)
{
    reply(0, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    reply(1, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    cli.URL = base() + "/a";
    cli.BandwidthLimit = 10000;
    cli.BandwidthSampling = 500;
    cli.SetOptions(cli.Options() | httpoBandwidthControl);
    cli.Get();
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(cli.CtrlSocket()->RateLimit(), 20000u);
    EXPECT_EQ(cli.CtrlSocket()->SamplingInterval(), 500u);

    cli.SetOptions(cli.Options() & ~httpoBandwidthControl);
    cli.Get();
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(cli.CtrlSocket()->RateLimit(), 0u);
}

// The body arrives no faster than the limit: counted against the clock from the connect (where the
// socket's limit starts), one sampling period's worth at once, then the rate.
TEST_F(HttpCliSocketTest, BandwidthControlLimitsADownload)
{
    constexpr std::size_t kBody = 60000;
    std::string content(kBody, '\0');
    for (std::size_t i = 0; i < kBody; ++i)
        content[i] = static_cast<char>('a' + i % 26);
    reply(0, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n" + content);
    cli.URL = base() + "/big";
    cli.BandwidthLimit = 10000; // every 500 ms: 20000 bytes a second
    cli.BandwidthSampling = 500;
    cli.SetOptions(cli.Options() | httpoBandwidthControl);
    std::uint32_t connectedAt = 0;
    std::size_t docBytes = 0;
    std::uint64_t worstExcess = 0;
    cli.OnSessionConnected = [&](THttpCli*) { connectedAt = NetGetTickCount(); };
    cli.OnDocData = [&](THttpCli*, const void*, std::size_t n) {
        docBytes += n;
        const std::uint64_t t = NetDiffTicks(connectedAt, NetGetTickCount());
        // 50 ms of slack: the limit starts a moment before the event that the clock is read in.
        const std::uint64_t allowed = std::max<std::uint64_t>(10000, 20000 * (t + 50) / 1000) + 1;
        if (docBytes > allowed) worstExcess = std::max<std::uint64_t>(worstExcess, docBytes - allowed);
    };
    int done = 0;
    cli.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t) { ++done; };
    cli.GetASync();
    ASSERT_TRUE(pumpUntil([&] { return done > 0; }, 400));
    EXPECT_EQ(cli.LastErrCode(), 0);
    EXPECT_EQ(StreamText(body), content);
    EXPECT_EQ(worstExcess, 0u);
    // Three seconds' worth, less the first period's allowance: it cannot have been quick.
    EXPECT_GE(NetDiffTicks(connectedAt, NetGetTickCount()), 2000u);
}

// A time-out armed on the client's socket ends the request like the client's own deadline, and
// the request ends once.
TEST_F(HttpCliSocketTest, ASocketTimeOutEndsTheRequestOnce)
{
    reply(0, "HTTP/1.0 200 OK\r\n\r\n", "hang");
    cli.URL = base() + "/slow";
    cli.Timeout = 30; // the client's own idle deadline is far away
    cli.CtrlSocket()->IdleTimeout = 300;
    cli.CtrlSocket()->TimeoutSampling = 100;
    std::vector<int> errors;
    cli.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t e) { errors.push_back(e); };
    cli.GetASync();
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }, 200));
    EXPECT_EQ(errors, std::vector<int>{kHttpErrTimeout});
    EXPECT_EQ(cli.ResponseReason(), "Request aborted on timeout");
    EXPECT_EQ(cli.State(), THttpClientState::hcsReady);
    pumpUntil([] { return false; }, 10);
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(HttpCliSocketTest, SocksEventsReachTheClient)
{
    test::TempDir socksDir;
    test::ScriptedServer socks(test::kSocks5ProxyScript, {socksDir.path().string()});
    ASSERT_TRUE(socks.ok());
    reply(0, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nsocks");
    std::vector<std::string> events;
    cli.OnSocksConnected = [&](THttpCli* sender, std::uint16_t e) {
        EXPECT_EQ(sender, &cli);
        events.push_back("connected " + std::to_string(e));
    };
    cli.OnSocksAuthState = [&](THttpCli* sender, TSocksAuthState state) {
        EXPECT_EQ(sender, &cli);
        events.push_back("auth " + std::to_string(static_cast<int>(state)));
    };
    cli.OnSocksError = [&](THttpCli* sender, int e, const std::string& msg) {
        EXPECT_EQ(sender, &cli);
        events.push_back("error " + std::to_string(e) + " " + msg);
    };
    cli.URL = base() + "/s";
    cli.SocksServer = "127.0.0.1";
    cli.SocksPort = socks.portText();
    cli.SocksUsercode = "su";
    cli.SocksPassword = "sp";
    cli.SocksAuthentication = TSocksAuthentication::socksAuthenticateUsercode;
    cli.Get();
    EXPECT_EQ(StreamText(body), "socks");
    EXPECT_EQ(events, (std::vector<std::string>{"connected 0", "auth 0", "auth 1"}));

    events.clear();
    cli.SocksPassword = "wrong";
    cli.Get();
    EXPECT_EQ(cli.LastErrCode(), 20015);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "connected 0");
    EXPECT_EQ(events[1], "auth 0");
    EXPECT_EQ(events[2], "error 20015 socks authentication failed");
}

TEST_F(HttpCliSocketTest, MultiThreadedAndTheBackgroundHandlerReachTheSocket)
{
    EXPECT_FALSE(cli.CtrlSocket()->MultiThreaded());
    cli.SetMultiThreaded(true);
    EXPECT_TRUE(cli.MultiThreaded());
    EXPECT_TRUE(cli.CtrlSocket()->MultiThreaded());
    cli.SetMultiThreaded(false);
    EXPECT_FALSE(cli.CtrlSocket()->MultiThreaded());

    std::vector<std::string> caught;
    cli.SetOnBgException([&](TNetWndControl* sender, const std::exception& e, bool& canClose) {
        EXPECT_EQ(sender, cli.CtrlSocket());
        caught.emplace_back(e.what());
        canClose = false;
    });
    ASSERT_TRUE(cli.CtrlSocket()->OnBgException());
    // The socket's own test message raises inside its window procedure.
    const netloop::WindowId window = cli.CtrlSocket()->Handle(); // takes the socket's message ids
    netloop::postMessage(window, cli.CtrlSocket()->MsgTestException(), 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !caught.empty(); }, 20));
    EXPECT_EQ(caught[0], "Test exception in WSocket");
}

} // namespace
} // namespace sv
