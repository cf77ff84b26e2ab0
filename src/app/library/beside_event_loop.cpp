// A step on a thread of its own beside the event loop.
#include "app/library/beside_event_loop.h"

#include <future>
#include <thread>

namespace sv {

void RunBesideEventLoop(const std::function<void()>& step, const std::function<void()>& betweenTurns)
{
    std::packaged_task<void()> task(step);
    std::future<void> ended = task.get_future();
    std::thread worker(std::move(task));
    while (ended.wait_for(kBesideStepTurn) != std::future_status::ready)
        betweenTurns();
    worker.join();
    ended.get();
}

} // namespace sv
