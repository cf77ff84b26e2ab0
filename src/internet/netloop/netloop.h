// netloop: the small event loop under the internet suite.
//
// The suite's components (sockets, HTTP client, timers) were designed around hidden windows:
// each component owns message ids on a window of its thread, everything that happens to it
// arrives as a posted message, and synchronous requests pump the thread's queue while they
// wait. netloop keeps exactly that model and replaces only the window underneath:
//
//   * One loop per thread, created the first time the thread needs one (a window is created,
//     a pump runs, or the descriptor is asked for). It is an epoll set holding an eventfd
//     (wake-ups for posts), a timerfd (window timers) and the watched sockets.
//   * Windows are 64-bit ids, never reused in the life of the process, kept in a process-wide
//     registry. "Is this window alive" is a registry look-up; posting is look-up plus post; a
//     message for a window that died in between is dropped, never delivered to a stranger.
//   * Messages carry numbers only (id, wParam, lParam). Nothing here ever treats a parameter
//     as an address: a receiver that needs an object looks it up by an id it issued itself.
//   * Each loop's queue is locked and bounded: postMessage answers PostStatus::QueueFull
//     (Windows' ERROR_NOT_ENOUGH_QUOTA, 1816) instead of growing without limit, and
//     PostStatus::InvalidWindow (ERROR_INVALID_WINDOW_HANDLE, 1400) for a dead window.
//   * Pumps (pumpOne, pumpAll, waitForInput, runUntilQuit) are re-entrant: a window procedure
//     may pump again, as synchronous requests do. No lock is held while a procedure runs.
//
// Thread rules, in short: postMessage, isWindow, removeMessages and destroyWindow may be called
// from any thread. createWindow, setTimer/killTimer and every pump act on the CALLING thread's
// loop; a window belongs to the thread that created it and its procedure only ever runs there.
// When a thread ends, its loop ends with it and destroys the windows it still owned.
//
// Socket watch (the counterpart of asynchronous select): watchSocket(fd, window, msg, events)
// posts msg to window with wParam = fd and lParam = makeSelectReply(event, error) under
// Winsock's re-arming rules, so the socket layer above can be written as for Winsock:
//
//   kFdConnect  posted once when a connect started with socketCalled(fd, SocketCall::Connect)
//               completes; error = the connect error (Winsock number), 0 on success. After a
//               failed connect nothing else is posted for the descriptor.
//   kFdRead     posted when data is waiting; not again until the next receive call is reported
//               with socketCalled(fd, SocketCall::Receive).
//   kFdOob      the same for urgent data (SocketCall::ReceiveOob re-arms it).
//   kFdAccept   posted when a listening socket has a connection waiting; re-armed by
//               SocketCall::Accept.
//   kFdWrite    posted once when the socket becomes connected (or at watch time when it already
//               is), then only after a send that would block, reported with
//               SocketCall::SendWouldBlock, once the socket is writable again.
//   kFdClose    posted once when the peer has closed and every received byte has been read;
//               error 0 for an orderly close, WSAECONNRESET (10054) for a reset, or the mapped
//               error of the failure.
//
// Call watchSocket before connect(), then socketCalled(fd, SocketCall::Connect) once connect()
// has returned 0 or EINPROGRESS. A socket layer on top reads, in outline:
//
//   fd = socket(..., SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
//   watchSocket(fd, window, msgSocket, kFdRead | kFdWrite | kFdConnect | kFdClose);
//   connect(fd, ...);                  socketCalled(fd, SocketCall::Connect);
//   ... msgSocket arrives with selectEvent(lParam) == kFdConnect, selectError(lParam) == 0
//   on kFdRead:  recv(fd, ...);        socketCalled(fd, SocketCall::Receive);
//   send(fd, ...) == EAGAIN:           socketCalled(fd, SocketCall::SendWouldBlock);  -> kFdWrite later
//   on kFdClose: read what is left, then unwatchSocket(fd); close(fd);
//
// Listening: watchSocket(fd, window, msg, kFdAccept) after listen() (or SocketCall::Listen),
// then accept4(...) and socketCalled(fd, SocketCall::Accept) on every kFdAccept. unwatchSocket(fd) must be called BEFORE close(fd): it removes
// the descriptor from the loop and purges every message of that watch still queued, because
// Linux hands the same descriptor number to the next socket at once.
//
// GUI thread: the application installs GuiHooks on its GUI thread (pump the GUI's own loop,
// wait for input, is the application terminating, report an exception). The GUI toolkit reaches
// netloop through loopDescriptor(): a descriptor that turns readable whenever the thread's loop
// has something to do; on that signal the GUI calls pumpAll() (a socket notifier in the
// application; nothing of the toolkit lives here). In the application, on the GUI thread:
//
//   auto* notifier = new QSocketNotifier(netloop::loopDescriptor(), QSocketNotifier::Read, app);
//   QObject::connect(notifier, &QSocketNotifier::activated, [] { netloop::pumpAll(); });
//   netloop::installGuiHooks({[] { QCoreApplication::processEvents(); },
//                             [](int ms) { /* QEventLoop with a QTimer of ms, or netloop::waitForInput */ },
//                             [] { return closing; },
//                             [](const std::exception& e) { /* log it */ }});
//
// pumpAll() leaves the queue empty, so the descriptor is quiet again when it returns; a window
// procedure that pumps from inside (synchronous requests) simply nests another pumpAll().
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>

namespace sv::netloop {

using WindowId = std::uint64_t; // 0 never names a window
using MessageId = std::uint32_t;

// Message numbers with the meaning the components expect.
constexpr MessageId kQuitMessage = 0x0012;            // ends runUntilQuit / a getMessage loop
constexpr MessageId kTimerMessage = 0x0113;           // window timer; wParam = timer id
constexpr MessageId kUserMessage = 0x0400;            // first message free for components
constexpr MessageId kFirstRegisteredMessage = 0xC000; // registerMessage hands out ids from here
constexpr MessageId kLastRegisteredMessage = 0xFFFF;

// Messages a posting thread may queue to one loop before posts fail with QueueFull; matches the
// per-thread default of the system the components were written for.
constexpr std::size_t kDefaultQueueLimit = 10000;

struct Message
{
    WindowId window = 0;
    MessageId id = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
    std::int64_t result = 0; // set by the procedure; returned by sendMessage
};

// A window procedure. It runs on the window's thread, with no netloop lock held, and may pump.
using WindowProc = std::function<void(Message&)>;

// The values are the Windows error numbers the components test for.
enum class PostStatus : std::uint32_t
{
    Ok = 0,
    InvalidWindow = 1400, // ERROR_INVALID_WINDOW_HANDLE: no such window (any more)
    QueueFull = 1816,     // ERROR_NOT_ENOUGH_QUOTA: the target loop's queue is at its limit
};

// ---- Windows ------------------------------------------------------------------------------

// Creates a window owned by the calling thread (creating the thread's loop when needed).
WindowId createWindow(WindowProc proc);

// Destroys a window: it leaves the registry at once, its queued messages are dropped, its
// timers and socket watches end. False when it did not exist. Any thread.
bool destroyWindow(WindowId window);

// True while the window exists. Any thread.
bool isWindow(WindowId window);

// Thread id (as gettid) of the window's owner; 0 for a dead window.
std::uint32_t windowThreadId(WindowId window);

// Queues a message for the window's thread. Any thread.
PostStatus postMessage(WindowId window, MessageId id, std::uint64_t wParam, std::int64_t lParam);

// Runs the window procedure now when the window belongs to the calling thread and returns the
// result; from another thread, or for a dead window, nothing runs and 0 is returned.
std::int64_t sendMessage(WindowId window, MessageId id, std::uint64_t wParam, std::int64_t lParam);

// Drops every queued message with this id for the window; returns how many were dropped.
std::size_t removeMessages(WindowId window, MessageId id);

// Messages queued for the window (all ids). Mostly for tests and diagnostics.
std::size_t queuedMessageCount(WindowId window);

// A process-wide message id for a name: the same name always gives the same id
// (kFirstRegisteredMessage..kLastRegisteredMessage); 0 when the range is exhausted.
MessageId registerMessage(std::string_view name);

// ---- Window timers (calling thread's windows only) ----------------------------------------

// Starts or restarts a timer: kTimerMessage with wParam = timerId is queued every intervalMs
// (at least 1 ms), never more than one at a time per timer. False when the window is dead or
// belongs to another thread.
bool setTimer(WindowId window, std::uint64_t timerId, std::uint32_t intervalMs);

// Stops a timer and drops its queued message; false when there was no such timer.
bool killTimer(WindowId window, std::uint64_t timerId);

// ---- Pumping the calling thread's loop -----------------------------------------------------

enum class PumpResult
{
    Empty,
    Dispatched,
    Quit
};

// Asks the calling thread's loop to quit: once the queue is empty, the next pump answers Quit.
void postQuitMessage(int exitCode = 0);

// Takes the next message without running it; false when none is waiting. A pending quit is
// returned as kQuitMessage (with wParam = exit code) once no other message is queued.
bool peekMessage(Message& msg);

// Waits (without limit) for the next message; false when it is the quit message.
bool getMessage(Message& msg);

// Runs the window procedure of a message taken with peekMessage/getMessage.
void dispatchMessage(Message& msg);

// Dispatches one waiting message; Quit when the quit message was taken (it is not dispatched).
PumpResult pumpOne();

// Dispatches until the queue is empty (Empty) or the quit message is taken (Quit).
PumpResult pumpAll();

// Waits up to timeoutMs (negative: without limit) until a message is waiting; true then.
// Nothing is dispatched.
bool waitForInput(int timeoutMs);

// Dispatches until the quit message; returns its exit code.
int runUntilQuit();

// A descriptor that becomes readable whenever the calling thread's loop has work; for a GUI
// toolkit's socket notifier. Owned by the loop: never close it.
int loopDescriptor();

// Queue limit of the calling thread's loop (posts beyond it fail with QueueFull).
void setQueueLimit(std::size_t limit);

// ---- Socket watch ---------------------------------------------------------------------------

constexpr std::uint32_t kFdRead = 0x01;
constexpr std::uint32_t kFdWrite = 0x02;
constexpr std::uint32_t kFdOob = 0x04;
constexpr std::uint32_t kFdAccept = 0x08;
constexpr std::uint32_t kFdConnect = 0x10;
constexpr std::uint32_t kFdClose = 0x20;
constexpr std::uint32_t kFdAllEvents = 0x3F;

// lParam of a socket message: event in the low 16 bits, error in the high 16 bits.
constexpr std::int64_t makeSelectReply(std::uint32_t event, std::uint32_t error)
{
    return static_cast<std::int64_t>(((error & 0xFFFF) << 16) | (event & 0xFFFF));
}
constexpr std::uint32_t selectEvent(std::int64_t lParam)
{
    return static_cast<std::uint32_t>(lParam) & 0xFFFF;
}
constexpr std::uint32_t selectError(std::int64_t lParam)
{
    return (static_cast<std::uint32_t>(lParam) >> 16) & 0xFFFF;
}

// Socket calls that re-arm an event, as Winsock's "re-enabling functions" do.
enum class SocketCall
{
    Connect,        // connect() returned 0 or EINPROGRESS: arms kFdConnect
    Receive,        // recv/read called: re-arms kFdRead
    ReceiveOob,     // recv with MSG_OOB: re-arms kFdOob
    Accept,         // accept called: re-arms kFdAccept
    SendWouldBlock, // a send failed with EAGAIN: arms kFdWrite for the next writable moment
    Listen,         // listen() called after the watch started
};

// Starts (or changes) watching a non-blocking socket for the events, posting msg to window.
// events 0 is the same as unwatchSocket. False when the window is dead or the descriptor cannot
// be watched. The watch lives in the window's loop.
bool watchSocket(int fd, WindowId window, MessageId msg, std::uint32_t events);

// Stops watching and purges the watch's queued messages. Call before closing the descriptor.
void unwatchSocket(int fd);

// Reports a socket call so the watch re-arms the matching event. Cheap; call it every time.
void socketCalled(int fd, SocketCall call);

// The Winsock error number for an errno value as sockets report it (ECONNREFUSED -> 10061 ...);
// 0 for 0, and WSABASEERR + errno for anything without a Winsock twin.
std::uint32_t winsockErrorFromErrno(int error);

// ---- Hooks the application installs on its GUI thread -------------------------------------

struct GuiHooks
{
    std::function<void()> processMessages;                      // pump the GUI's own event loop once
    std::function<bool(int timeoutMs)> waitForInput;            // wait for GUI or netloop input
    std::function<bool()> isTerminating;                        // the application is shutting down
    std::function<void(const std::exception&)> handleException; // the application's report
};

// Installs the hooks and records the calling thread as the GUI thread. Empty hooks remove them.
void installGuiHooks(GuiHooks hooks);

// True on the thread that installed the GUI hooks.
bool isGuiThread();

// The hooks, each falling back to netloop's own behaviour when not installed:
void guiProcessMessages();                        // else pumpAll() of the calling thread
bool guiWaitForInput(int timeoutMs);              // else waitForInput()
bool guiIsTerminating();                          // else false
bool guiHandleException(const std::exception& e); // false when no handler is installed

} // namespace sv::netloop
