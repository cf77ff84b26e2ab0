// Many threads posting into one loop at once, with a small queue limit so that posts also meet
// the quota error, while another window of the loop is destroyed under the posters' feet.
#include "internet/netloop/netloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sv::netloop {
namespace {

TEST(NetLoopStress, ManyThreadsPostIntoOneLoop)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 20000;
    setQueueLimit(256);

    std::vector<std::int64_t> lastSeen(kThreads, -1);
    int received = 0;
    bool ordered = true;
    const WindowId target = createWindow([&](Message& m) {
        const auto sender = static_cast<std::size_t>(m.wParam);
        if (m.lParam != lastSeen[sender] + 1) ordered = false;
        lastSeen[sender] = m.lParam;
        ++received;
    });
    std::atomic<int> doomedReceived{0};
    const WindowId doomed = createWindow([&](Message&) { ++doomedReceived; });

    std::atomic<int> fullAnswers{0};
    std::atomic<int> deadAnswers{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                for (;;) {
                    const PostStatus s = postMessage(target, kUserMessage, static_cast<std::uint64_t>(t), i);
                    if (s == PostStatus::Ok) break;
                    ASSERT_EQ(s, PostStatus::QueueFull);
                    ++fullAnswers;
                    std::this_thread::yield();
                }
                if (i % 64 == 0 && postMessage(doomed, kUserMessage, 0, 0) == PostStatus::InvalidWindow)
                    ++deadAnswers;
                if (i % 1024 == 0) (void)isWindow(doomed);
            }
        });

    bool destroyed = false;
    while (received < kThreads * kPerThread) {
        waitForInput(100);
        pumpAll();
        if (!destroyed && received > kThreads * kPerThread / 2) {
            destroyWindow(doomed);
            destroyed = true;
        }
    }
    for (auto& p : posters)
        p.join();
    pumpAll();

    EXPECT_EQ(received, kThreads * kPerThread);
    EXPECT_TRUE(ordered); // each sender's messages arrive in the order sent
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(lastSeen[t], kPerThread - 1);
    EXPECT_FALSE(isWindow(doomed));
    const int doomedAfter = doomedReceived.load();
    pumpAll();
    EXPECT_EQ(doomedReceived.load(), doomedAfter); // nothing reaches a destroyed window
    std::printf("quota answers: %d, dead-window answers: %d\n", fullAnswers.load(), deadAnswers.load());
    destroyWindow(target);
    setQueueLimit(kDefaultQueueLimit);
}

} // namespace
} // namespace sv::netloop
