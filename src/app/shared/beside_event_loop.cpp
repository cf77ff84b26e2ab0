// A step on a thread of its own beside the event loop.
#include "app/shared/beside_event_loop.h"

#include "components/core/shell.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <exception>
#include <future>
#include <thread>

namespace sv {

void RunBesideEventLoop(const std::function<void()>& step, const std::function<void()>& betweenTurns)
{
    std::packaged_task<void()> task(step);
    std::future<void> ended = task.get_future();
    std::thread worker(std::move(task));
    // A turn that fails ends the turns, not the step: the thread is waited for whatever
    // happens, and the failure goes to the caller after it.
    std::exception_ptr turnFailure;
    try {
        while (ended.wait_for(kBesideStepTurn) != std::future_status::ready)
            betweenTurns();
    } catch (...) {
        turnFailure = std::current_exception();
    }
    worker.join();
    if (turnFailure) std::rethrow_exception(turnFailure);
    ended.get();
}

void TurnWithoutUserInput()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void OpenBesideEventLoop(const std::function<void(const std::string& target)>& opener, const std::string& target)
{
    if (opener) {
        opener(target);
        return;
    }
    RunBesideEventLoop([&] { ShellExecEx(target); }, TurnWithoutUserInput);
}

} // namespace sv
