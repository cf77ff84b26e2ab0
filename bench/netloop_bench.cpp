// netloop throughput: posting and dispatching on one thread, and posts from other threads.
#include "internet/netloop/netloop.h"

#include "machine_kind.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

using namespace sv::netloop;

// Arg 1 weighs one post per dispatch pass against Arg 100, where one pumpAll handles a batch of a
// hundred posts.
void BM_PostAndPumpSameThread(benchmark::State& state)
{
    std::int64_t received = 0;
    // The handler counts into a local captured by reference, so the window is destroyed before the
    // function returns.
    const WindowId w = createWindow([&](Message&) { ++received; });
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            postMessage(w, kUserMessage, 0, i);
        pumpAll();
    }
    // received adds up over every iteration, so the rate covers each handled message.
    state.SetItemsProcessed(received);
    destroyWindow(w);
}
BENCHMARK(BM_PostAndPumpSameThread)->Arg(1)->Arg(100);

void BM_PostsFromFourThreads(benchmark::State& state)
{
    constexpr int kPerThread = 10000;
    std::int64_t received = 0;
    const WindowId w = createWindow([&](Message&) { ++received; });
    for (auto _ : state) {
        // Each iteration waits for its own 40,000 messages on top of earlier ones: the second
        // iteration waits until received reaches 80,000.
        const std::int64_t target = received + 4 * kPerThread;
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t)
            posters.emplace_back([&] {
                // A post that does not return Ok is retried after a yield, so every thread
                // delivers all of its messages.
                for (int i = 0; i < kPerThread; ++i)
                    while (postMessage(w, kUserMessage, 0, i) != PostStatus::Ok)
                        std::this_thread::yield();
            });
        while (received < target) {
            waitForInput(100);
            pumpAll();
        }
        // Joining only after the target is reached lets this thread pump while the posters run.
        for (auto& p : posters)
            p.join();
    }
    state.SetItemsProcessed(received);
    destroyWindow(w);
}
BENCHMARK(BM_PostsFromFourThreads)->Unit(benchmark::kMillisecond);

} // namespace

SV_BENCHMARK_MAIN()
