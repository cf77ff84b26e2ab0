// A step that cannot be cut into slices (ordering one long list, writing and syncing a file)
// runs on a thread of its own while the GUI thread keeps turning its event loop.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace sv {

// How often the calling thread turns while the step runs.
inline constexpr auto kBesideStepTurn = std::chrono::milliseconds(10);

// One turn of the GUI thread's event loop between slices of work, or while a step runs beside
// it: paints, timers and the window's answers to the desktop, but nothing the user does, so no
// step of his changes what the work reads.
void TurnWithoutUserInput();

// Runs step on a thread of its own and calls betweenTurns every kBesideStepTurn until the step
// has ended. The two run at the same time, so betweenTurns must change nothing the step reads.
// An exception of the step is raised here; so is one of a turn, once the step has ended (no
// turn runs after it): the step still reads what the caller gave it.
void RunBesideEventLoop(const std::function<void()>& step, const std::function<void()>& betweenTurns);

// Opens target (a file, folder or web page) with opener, the main window's OpenWith, which
// starts the desktop's program while the window answers. A dialog run without the main window
// has no opener: the desktop's program (ShellExecEx) is then started on a thread of its own
// while the event loop turns without user input. Either way the GUI thread is never held while
// the opener is given its moment to fail. A failure to start is raised here.
void OpenBesideEventLoop(const std::function<void(const std::string& target)>& opener, const std::string& target);

// Frees value on a short-lived thread of its own: giving back a large library's texts, or
// walking a large hash map to drop it, would hold the GUI thread noticeably. value must own
// everything it frees and be read by no one else.
// When no thread can be started, value is freed here, at once: a caller in the middle of a
// change (the tree's) never sees it fail.
template <class Value> void FreeOnAThreadOfItsOwn(Value&& value)
{
    try {
        std::thread([doomed = std::forward<Value>(value)] {}).detach();
    } catch (const std::system_error&) {
        // The thread's copy of the value is gone with the failed start: freed in place.
    }
}

} // namespace sv
