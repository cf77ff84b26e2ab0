// netloop: per-thread loops, the window registry, window timers and the socket watch.
#include "internet/netloop/netloop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace sv::netloop {
namespace {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, the timerfd's clock

constexpr int kEventBatch = 64;
// epoll data of our own two descriptors; sockets carry (watch serial << 32 | fd), serial >= 1.
constexpr std::uint64_t kWakeTag = 0xFFFFFFFF00000001ULL;
constexpr std::uint64_t kTimerTag = 0xFFFFFFFF00000002ULL;

// The kernel thread id, cut to 32 bits; windows and timers are tied to the thread that made them
// by comparing against this value.
std::uint32_t currentThreadId()
{
    return static_cast<std::uint32_t>(::gettid());
}

class Loop;

// One registered window: the loop that holds its queue, its procedure behind a shared_ptr so
// dispatchMessage can call it after releasing the registry mutex, and the id of its owning thread.
struct WindowEntry
{
    std::shared_ptr<Loop> loop;
    std::shared_ptr<WindowProc> proc;
    std::uint32_t thread = 0;
};

// Process-wide state. Deliberately never destroyed: loops of threads that end during process
// exit still reach it from their thread-local destructors.
struct Registry
{
    // Guards windows, socketLoops, messageNames and both counters; the hooks have a mutex of their
    // own.
    std::mutex mutex;
    std::unordered_map<WindowId, WindowEntry> windows;
    // Held weakly so the registry does not keep a finished thread's loop alive; a lookup of an
    // ended loop yields null.
    std::unordered_map<int, std::weak_ptr<Loop>> socketLoops; // descriptor -> loop watching it
    std::unordered_map<std::string, MessageId> messageNames;
    // registerMessage hands ids out upward from here and returns 0 once the next id would pass
    // kLastRegisteredMessage.
    MessageId nextRegistered = kFirstRegisteredMessage;
    // Window ids start at 1, so 0 can mean no window: isWindow rejects it and dispatchMessage
    // drops messages addressed to 0, such as the quit message.
    WindowId nextWindow = 1;

    std::mutex hooksMutex;
    // Readers copy this shared_ptr under hooksMutex, so hooks they are running stay alive even if
    // installGuiHooks replaces them meanwhile.
    std::shared_ptr<const GuiHooks> hooks;
    // Atomic so isGuiThread can read it without taking hooksMutex; 0 means no hooks are installed.
    std::atomic<std::uint32_t> guiThread{0};
};

Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

struct Queued
{
    Message msg;
    std::uint64_t source = 0; // serial of the timer or socket watch that queued it; 0 = posted
};

// One per (window, id) pair. pending keeps at most one message of this timer in the queue, and
// serial ties that message back to this timer.
struct Timer
{
    WindowId window = 0;
    std::uint64_t id = 0;
    std::uint32_t interval = 0;
    Clock::time_point due;
    bool pending = false; // its message waits in the queue
    std::uint64_t serial = 0;
};

// Per-descriptor state. events is the caller's selection; each armed flag says its event may be
// reported again, is cleared when reported, and is set again by the matching socketCalled.
struct Watch
{
    int fd = -1;
    WindowId window = 0;
    MessageId msg = 0;
    std::uint32_t events = 0;
    std::uint64_t serial = 0;
    bool stream = true;
    bool listening = false;
    bool connecting = false;
    bool connected = false;
    bool readArmed = false;
    bool oobArmed = false;
    bool acceptArmed = false;
    bool writeArmed = false;
    bool peerClosed = false;
    bool closePosted = false;
    bool dead = false;          // connect failed: nothing more to say about this descriptor
    int closeError = 0;         // errno of a reset or failure seen with the close
    std::uint32_t interest = 0; // epoll events registered; 0 = not in the epoll set
};

// Reading SO_ERROR also clears the socket's pending error; if getsockopt itself fails, its errno
// is returned instead, for example EBADF for a closed descriptor.
int socketError(int fd)
{
    int error = 0;
    socklen_t len = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
    return error;
}

// Returns -1 on failure, which no valid SO_TYPE or SO_ACCEPTCONN value equals.
int socketOption(int fd, int option)
{
    int value = 0;
    socklen_t len = sizeof(value);
    if (::getsockopt(fd, SOL_SOCKET, option, &value, &len) != 0) return -1;
    return value;
}

// One per thread: an epoll set, an eventfd that other threads write to wake it, and a single
// timerfd shared by all its window timers. Other threads post and purge under mutex_; only the
// owning thread waits and takes.
class Loop
{
public:
    Loop() : thread_(currentThreadId())
    {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (epoll_ < 0 || wake_ < 0 || timer_ < 0)
            throw std::system_error(errno, std::generic_category(), "netloop");
        // Both internal descriptors are level-triggered and read-only, each tagged with its fixed
        // value.
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeTag;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
        ev.data.u64 = kTimerTag;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &ev);
    }

    // Socket descriptors are not closed here; the loop only watches them.
    ~Loop()
    {
        ::close(timer_);
        ::close(wake_);
        ::close(epoll_);
    }

    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    std::uint32_t thread() const { return thread_; }
    int descriptor() const { return epoll_; }

    // ---- queue ----

    PostStatus post(const Message& msg)
    {
        {
            std::lock_guard lock(mutex_);
            // A closed loop answers like a window that does not exist.
            if (closed_) return PostStatus::InvalidWindow;
            // The limit counts everything queued but is checked only for posted messages; with a
            // limit of 1 and one message waiting, the next post returns QueueFull.
            if (queue_.size() >= limit_) return PostStatus::QueueFull;
            queue_.push_back(Queued{msg, 0});
        }
        // Woken after the lock is released; the woken thread reads the queue under the same lock.
        wake();
        return PostStatus::Ok;
    }

    // Not queued: repeated calls leave one pending quit with the latest code, and take delivers it
    // only once the queue is empty.
    void postQuit(int code)
    {
        {
            std::lock_guard lock(mutex_);
            quitPending_ = true;
            quitCode_ = code;
        }
        wake();
    }

    bool take(Message& msg)
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
            Queued q = std::move(queue_.front());
            queue_.pop_front();
            // Taking a timer's message clears its pending flag so it can fire again. For example,
            // a 100 ms timer fired at t has due t+100; if its message is taken at t+250, rearming
            // sees a past due time and it fires at once.
            if (q.msg.id == kTimerMessage && q.source != 0) timerTaken(q.source);
            msg = q.msg;
            return true;
        }
        if (quitPending_) {
            quitPending_ = false;
            // Window 0 makes dispatchMessage ignore it; pumpOne and getMessage recognise it, and
            // wParam carries the exit code.
            msg = Message{0, kQuitMessage, static_cast<std::uint64_t>(quitCode_), 0, 0};
            return true;
        }
        return false;
    }

    bool hasInput()
    {
        std::lock_guard lock(mutex_);
        return !queue_.empty() || quitPending_;
    }

    template <class Pred> std::size_t purge(Pred pred)
    {
        std::lock_guard lock(mutex_);
        return purgeLocked(pred);
    }

    // Counts posted and internal messages alike.
    std::size_t countFor(WindowId window)
    {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(
            queue_.begin(), queue_.end(), [&](const Queued& q) { return q.msg.window == window; }));
    }

    void setLimit(std::size_t limit)
    {
        std::lock_guard lock(mutex_);
        // A limit of 0 is raised to 1. Lowering the limit drops nothing already queued; it only
        // refuses further posts.
        limit_ = std::max<std::size_t>(limit, 1);
    }

    // ---- windows ----

    void addWindow(WindowId window)
    {
        std::lock_guard lock(mutex_);
        windows_.insert(window);
    }

    // The window has left the registry: drop everything that still refers to it.
    void forgetWindow(WindowId window)
    {
        // Takes the loop mutex and then the registry mutex one after the other, never both at
        // once.
        std::vector<int> watched;
        {
            std::lock_guard lock(mutex_);
            windows_.erase(window);
            purgeLocked([&](const Queued& q) { return q.msg.window == window; });
            std::erase_if(timers_, [&](const Timer& t) { return t.window == window; });
            // The removed timers may have held the earliest due time.
            rearmTimerLocked();
            // Descriptors are collected first because removeWatchLocked erases from watches_ while
            // this loop is iterating it.
            for (auto& [fd, w] : watches_)
                if (w.window == window) watched.push_back(fd);
            for (int fd : watched)
                removeWatchLocked(fd);
        }
        if (!watched.empty()) {
            auto& reg = registry();
            std::lock_guard lock(reg.mutex);
            for (int fd : watched)
                reg.socketLoops.erase(fd);
        }
    }

    // The thread is ending: its windows die with it.
    std::vector<WindowId> close()
    {
        std::lock_guard lock(mutex_);
        // From here post and watch refuse; queued messages, timers and watches are dropped without
        // being reported.
        closed_ = true;
        queue_.clear();
        timers_.clear();
        for (auto& [fd, w] : watches_)
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        watches_.clear();
        // The caller removes these ids from the registry.
        return {windows_.begin(), windows_.end()};
    }

    // ---- timers ----

    void setTimer(WindowId window, std::uint64_t id, std::uint32_t interval)
    {
        std::lock_guard lock(mutex_);
        // An interval of 0 becomes 1 ms.
        interval = std::max<std::uint32_t>(interval, 1);
        auto it = std::find_if(timers_.begin(), timers_.end(),
                               [&](const Timer& t) { return t.window == window && t.id == id; });
        if (it == timers_.end()) {
            // Serials come from one counter shared with socket watches, so a queued message's
            // source names exactly one timer or watch.
            timers_.push_back(Timer{window, id, interval, {}, false, nextSerial_++});
            it = timers_.end() - 1;
        }
        // An existing timer keeps its serial and pending flag; only its interval changes and its
        // due time restarts from now.
        it->interval = interval;
        it->due = Clock::now() + std::chrono::milliseconds(interval);
        rearmTimerLocked();
    }

    bool killTimer(WindowId window, std::uint64_t id)
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(timers_.begin(), timers_.end(),
                               [&](const Timer& t) { return t.window == window && t.id == id; });
        if (it == timers_.end()) return false;
        const std::uint64_t serial = it->serial;
        timers_.erase(it);
        // Its queued message goes too, so nothing of this timer arrives after the kill.
        purgeLocked([&](const Queued& q) { return q.source == serial; });
        rearmTimerLocked();
        return true;
    }

    // ---- socket watch ----

    bool watch(int fd, WindowId window, MessageId msg, std::uint32_t events)
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        // Fails for a descriptor that is not a socket, before anything is stored.
        const int type = socketOption(fd, SO_TYPE);
        if (type < 0) return false;
        auto [it, fresh] = watches_.try_emplace(fd);
        Watch& w = it->second;
        if (fresh) {
            w.fd = fd;
            w.serial = nextSerial_++;
            w.stream = type == SOCK_STREAM;
            sockaddr_storage peer{};
            socklen_t len = sizeof(peer);
            // A datagram socket counts as connected at once; a stream socket only if it already
            // has a peer.
            w.connected = !w.stream || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
        }
        w.window = window;
        w.msg = msg;
        w.events = events & kFdAllEvents;
        // Recomputed on every call because the socket may have started listening since the last
        // one.
        w.listening = w.stream && socketOption(fd, SO_ACCEPTCONN) == 1;
        // A new selection re-evaluates every event, as a fresh asynchronous select does.
        w.readArmed = (w.events & kFdRead) != 0;
        w.oobArmed = (w.events & kFdOob) != 0;
        w.acceptArmed = (w.events & kFdAccept) != 0;
        // An unconnected socket gets its write readiness when the connect completes, in
        // socketEventLocked.
        w.writeArmed = w.connected && (w.events & kFdWrite) != 0;
        // If epoll refuses, the watch entry is erased and false returned.
        if (!updateLocked(w)) {
            watches_.erase(it);
            return false;
        }
        return true;
    }

    void unwatch(int fd)
    {
        std::lock_guard lock(mutex_);
        removeWatchLocked(fd);
    }

    // A socket call re-arms the event it consumes, so the next occurrence of that condition is
    // reported again. Descriptors without a watch are ignored.
    void socketCalled(int fd, SocketCall call)
    {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(fd);
        if (it == watches_.end()) return;
        Watch& w = it->second;
        switch (call) {
        case SocketCall::Connect:
            // A failed (dead) socket stays silent; an already connected one has nothing to wait
            // for.
            if (!w.connected && !w.dead) w.connecting = true;
            break;
        case SocketCall::Receive:
            w.readArmed = (w.events & kFdRead) != 0;
            break;
        case SocketCall::ReceiveOob:
            w.oobArmed = (w.events & kFdOob) != 0;
            break;
        case SocketCall::Accept:
            w.acceptArmed = (w.events & kFdAccept) != 0;
            break;
        case SocketCall::SendWouldBlock:
            w.writeArmed = (w.events & kFdWrite) != 0;
            break;
        case SocketCall::Listen:
            w.listening = true;
            w.acceptArmed = (w.events & kFdAccept) != 0;
            break;
        }
        updateLocked(w);
    }

    // ---- waiting ----

    // Waits up to timeoutMs for descriptor activity and turns it into queued messages.
    void processEvents(int timeoutMs)
    {
        epoll_event events[kEventBatch];
        const int n = ::epoll_wait(epoll_, events, kEventBatch, timeoutMs);
        // The wait runs outside mutex_, so other threads can post while this thread sleeps.
        if (n <= 0) return; // EINTR counts as "nothing yet"
        std::lock_guard lock(mutex_);
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == kWakeTag) {
                std::uint64_t count;
                // Both descriptors are non-blocking and level-triggered, so each is read until
                // empty; otherwise it would report again on the very next wait.
                while (::read(wake_, &count, sizeof(count)) > 0) {
                }
                // Cleared after the drain so that the next post writes to the eventfd again.
                wakePending_.store(false);
            } else if (tag == kTimerTag) {
                std::uint64_t expirations;
                while (::read(timer_, &expirations, sizeof(expirations)) > 0) {
                }
                // The timerfd is shared, so every timer is checked for being due, not only the one
                // that set the expiry.
                fireTimersLocked();
            } else {
                // The low half of the tag is the descriptor and the high half the watch serial.
                const int fd = static_cast<int>(tag & 0xFFFFFFFFU);
                auto it = watches_.find(fd);
                // A descriptor re-watched between the wait and now has a new serial: skip it.
                if (it == watches_.end() || it->second.serial != (tag >> 32)) continue;
                socketEventLocked(it->second, events[i].events);
            }
        }
    }

private:
    void wake()
    {
        // Many posts between two drains cost a single eventfd write.
        if (wakePending_.exchange(true)) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof(one));
    }

    template <class Pred> std::size_t purgeLocked(Pred pred)
    {
        std::size_t dropped = 0;
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (pred(*it)) {
                // A dropped timer message must clear its pending flag; otherwise rearmTimerLocked
                // would skip that timer and it would never fire again.
                if (it->msg.id == kTimerMessage && it->source != 0) timerTaken(it->source);
                it = queue_.erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
        return dropped;
    }

    // Internal messages (timers, sockets) are bounded by their own one-at-a-time rules, so they
    // never count against the posting limit.
    void enqueueLocked(const Message& msg, std::uint64_t source) { queue_.push_back(Queued{msg, source}); }

    // A timer killed in the meantime is simply not found.
    void timerTaken(std::uint64_t serial)
    {
        for (Timer& t : timers_)
            if (t.serial == serial) {
                t.pending = false;
                rearmTimerLocked();
                return;
            }
    }

    // Missed periods are not caught up: the next due time counts from now. For example, an
    // interval of 100 with due 1000, fired at 1230, next comes due at 1330.
    void fireTimersLocked()
    {
        const auto now = Clock::now();
        for (Timer& t : timers_) {
            if (t.pending || t.due > now) continue;
            enqueueLocked(Message{t.window, kTimerMessage, t.id, 0, 0}, t.serial);
            t.pending = true;
            t.due = now + std::chrono::milliseconds(t.interval);
        }
        rearmTimerLocked();
    }

    // Arms the timerfd for the earliest due time among timers without a message waiting; with
    // none, the zeroed itimerspec disarms it.
    void rearmTimerLocked()
    {
        itimerspec expiry{};
        bool any = false;
        Clock::time_point next = Clock::time_point::max();
        for (const Timer& t : timers_)
            if (!t.pending) {
                next = std::min(next, t.due);
                any = true;
            }
        if (any) {
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count();
            // An expiry of 0 would disarm the timer; a due time in the past fires at once.
            expiry.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
            expiry.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
            if (expiry.it_value.tv_sec == 0 && expiry.it_value.tv_nsec == 0) expiry.it_value.tv_nsec = 1;
        }
        ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &expiry, nullptr);
    }

    void removeWatchLocked(int fd)
    {
        auto it = watches_.find(fd);
        if (it == watches_.end()) return;
        const std::uint64_t serial = it->second.serial;
        // A watch with zero interest is not in the epoll set, so no delete is issued for it.
        if (it->second.interest != 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        watches_.erase(it);
        // Socket messages already queued for this watch are dropped along with it.
        purgeLocked([&](const Queued& q) { return q.source == serial; });
    }

    void postSocketLocked(const Watch& w, std::uint32_t event, int error)
    {
        // Events outside the caller's selection are silently skipped.
        if ((w.events & event) == 0) return;
        enqueueLocked(Message{w.window, w.msg, static_cast<std::uint64_t>(w.fd),
                              makeSelectReply(event, winsockErrorFromErrno(error)), 0},
                      w.serial);
    }

    // The epoll interest that the watch's armed events need. Everything left out is what has
    // already been reported and waits for its re-enabling call; keeping it in would make a
    // level-triggered descriptor report the same condition over and over.
    static std::uint32_t interestOf(const Watch& w)
    {
        if (w.dead) return 0;
        // Completion and failure of a connect both show as EPOLLOUT, EPOLLERR or EPOLLHUP; epoll
        // reports the last two without being asked.
        if (w.connecting) return EPOLLOUT;
        if (w.listening) return w.acceptArmed ? std::uint32_t{EPOLLIN} : 0U;
        if (!w.connected) return 0; // an unconnected stream socket would report HUP forever
        std::uint32_t want = w.writeArmed ? std::uint32_t{EPOLLOUT} : 0U;
        // Once the close is posted only writes can still matter; an ended stream stays readable
        // forever.
        if (w.closePosted) return want;
        if (w.readArmed) want |= EPOLLIN;
        // After the peer closed, RDHUP would stay set and fire on every wait.
        if (!w.peerClosed) {
            if (w.oobArmed) want |= EPOLLPRI;
            if (w.stream && (w.events & kFdClose)) want |= EPOLLRDHUP;
        }
        return want;
    }

    bool updateLocked(Watch& w)
    {
        const std::uint32_t want = interestOf(w);
        // epoll is only touched when the wanted set changes.
        if (want == w.interest) return true;
        epoll_event ev{};
        ev.events = want;
        // For example, serial 3 and descriptor 9 give the tag 0x0000000300000009.
        ev.data.u64 = (w.serial << 32) | static_cast<std::uint32_t>(w.fd);
        int rc;
        if (want == 0)
            rc = ::epoll_ctl(epoll_, EPOLL_CTL_DEL, w.fd, nullptr);
        else if (w.interest == 0)
            rc = ::epoll_ctl(epoll_, EPOLL_CTL_ADD, w.fd, &ev);
        else
            rc = ::epoll_ctl(epoll_, EPOLL_CTL_MOD, w.fd, &ev);
        // On failure the recorded interest stays unchanged.
        if (rc != 0) return false;
        w.interest = want;
        return true;
    }

    // The connect state is handled first, then listening sockets, then datagrams, then connected
    // streams.
    void socketEventLocked(Watch& w, std::uint32_t ev)
    {
        if (w.connecting) {
            if (ev & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
                // SO_ERROR is 0 for a finished connect and holds the errno of a failed one.
                const int error = socketError(w.fd);
                w.connecting = false;
                postSocketLocked(w, kFdConnect, error);
                if (error != 0) {
                    // A dead watch has zero interest, so the descriptor leaves the epoll set.
                    w.dead = true;
                } else {
                    w.connected = true;
                    w.writeArmed = (w.events & kFdWrite) != 0;
                    // A fresh connection is writable, so the stream branch below reports the write
                    // at once.
                    ev |= EPOLLOUT;
                }
            }
            if (!w.connected) {
                updateLocked(w);
                return;
            }
        }
        if (w.listening) {
            if (w.acceptArmed && (ev & EPOLLIN)) {
                postSocketLocked(w, kFdAccept, 0);
                w.acceptArmed = false;
            }
            updateLocked(w);
            return;
        }
        if (!w.stream) {
            if (w.readArmed && (ev & EPOLLIN)) {
                postSocketLocked(w, kFdRead, 0);
                w.readArmed = false;
            }
            if (w.writeArmed && (ev & EPOLLOUT)) {
                postSocketLocked(w, kFdWrite, 0);
                w.writeArmed = false;
            }
            updateLocked(w);
            return;
        }
        if (ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            // Latched: nothing in this loop clears it for the life of the watch.
            w.peerClosed = true;
            if (ev & EPOLLERR) {
                const int error = socketError(w.fd);
                if (error != 0) w.closeError = error;
            }
        }
        int available = 0;
        if (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            if (::ioctl(w.fd, FIONREAD, &available) != 0) available = 0;
        // After a reset, read is not reported; the close carries the error instead.
        if (w.readArmed && available > 0 && w.closeError == 0) {
            postSocketLocked(w, kFdRead, 0);
            w.readArmed = false;
        }
        if (w.oobArmed && (ev & EPOLLPRI)) {
            postSocketLocked(w, kFdOob, 0);
            w.oobArmed = false;
        }
        if (w.writeArmed && (ev & EPOLLOUT)) {
            postSocketLocked(w, kFdWrite, 0);
            w.writeArmed = false;
        }
        // An orderly close is reported once every byte has been read; a reset at once.
        if (w.peerClosed && !w.closePosted && (available == 0 || w.closeError != 0)) {
            // Set even when neither close nor read is posted, so the close is not considered
            // again. For example, with 10 bytes and a FIN, read is posted first and the close
            // waits until a later event finds 0 bytes.
            w.closePosted = true;
            if (w.events & kFdClose) {
                postSocketLocked(w, kFdClose, w.closeError);
            } else if (w.readArmed) {
                // Without a close notification a reader still learns of the end: recv gives 0.
                postSocketLocked(w, kFdRead, 0);
                w.readArmed = false;
            }
        }
        updateLocked(w);
    }

    const std::uint32_t thread_;
    int epoll_ = -1;
    int wake_ = -1;
    int timer_ = -1;
    // Touched without mutex_, by posting threads and the waiting thread.
    std::atomic<bool> wakePending_{false};

    std::mutex mutex_;
    std::deque<Queued> queue_;
    std::size_t limit_ = kDefaultQueueLimit;
    bool quitPending_ = false;
    int quitCode_ = 0;
    bool closed_ = false;
    std::unordered_set<WindowId> windows_;
    std::vector<Timer> timers_;
    std::unordered_map<int, Watch> watches_;
    // Starts at 1, so source 0 always means a posted message.
    std::uint64_t nextSerial_ = 1;
};

// The calling thread's loop; it ends with the thread and takes the thread's windows with it.
struct LoopHolder
{
    std::shared_ptr<Loop> loop;
    ~LoopHolder()
    {
        // A thread that never touched the loop has nothing to clean up.
        if (!loop) return;
        const std::vector<WindowId> windows = loop->close();
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        for (WindowId w : windows)
            reg.windows.erase(w);
        // Drops this loop's sockets and any whose loop has already ended.
        std::erase_if(reg.socketLoops, [&](const auto& item) {
            auto l = item.second.lock();
            return !l || l == loop;
        });
    }
};

thread_local LoopHolder tlsLoop;

// Made on first use; the Loop constructor throws system_error if a descriptor cannot be created.
Loop& currentLoop()
{
    if (!tlsLoop.loop) tlsLoop.loop = std::make_shared<Loop>();
    return *tlsLoop.loop;
}

// The shared_ptr keeps the loop usable after the registry lock is released; an unknown window
// gives null.
std::shared_ptr<Loop> loopOfWindow(WindowId window, std::uint32_t* thread = nullptr)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.windows.find(window);
    if (it == reg.windows.end()) return nullptr;
    if (thread) *thread = it->second.thread;
    return it->second.loop;
}

// Null when the socket is not watched or its thread has ended.
std::shared_ptr<Loop> loopOfSocket(int fd)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.socketLoops.find(fd);
    return it == reg.socketLoops.end() ? nullptr : it->second.lock();
}

std::shared_ptr<const GuiHooks> currentHooks()
{
    auto& reg = registry();
    std::lock_guard lock(reg.hooksMutex);
    return reg.hooks;
}

} // namespace

// ---- windows ----------------------------------------------------------------------------------

WindowId createWindow(WindowProc proc)
{
    // Ensures tlsLoop.loop exists before it is copied into the entry.
    currentLoop();
    auto& reg = registry();
    WindowId id;
    {
        std::lock_guard lock(reg.mutex);
        // The counter only grows, so an id is not reused while the process runs.
        id = reg.nextWindow++;
        reg.windows.emplace(
            id, WindowEntry{tlsLoop.loop, std::make_shared<WindowProc>(std::move(proc)), currentThreadId()});
    }
    // The loop records the window so that its close() can name it when the thread ends.
    tlsLoop.loop->addWindow(id);
    return id;
}

// Callable from any thread. The registry entry goes first, so dispatch stops finding the window,
// and then its loop drops its messages, timers and watches.
bool destroyWindow(WindowId window)
{
    std::shared_ptr<Loop> loop;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        auto it = reg.windows.find(window);
        if (it == reg.windows.end()) return false;
        loop = it->second.loop;
        reg.windows.erase(it);
    }
    loop->forgetWindow(window);
    return true;
}

bool isWindow(WindowId window)
{
    if (window == 0) return false;
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    return reg.windows.count(window) != 0;
}

// 0 for an unknown window.
std::uint32_t windowThreadId(WindowId window)
{
    std::uint32_t thread = 0;
    return loopOfWindow(window, &thread) ? thread : 0;
}

// Callable from any thread; the message waits in the owning thread's queue.
PostStatus postMessage(WindowId window, MessageId id, std::uint64_t wParam, std::int64_t lParam)
{
    auto loop = loopOfWindow(window);
    if (!loop) return PostStatus::InvalidWindow;
    return loop->post(Message{window, id, wParam, lParam, 0});
}

std::int64_t sendMessage(WindowId window, MessageId id, std::uint64_t wParam, std::int64_t lParam)
{
    // Only runs on the owning thread; from any other thread it returns 0 without calling the
    // procedure.
    if (windowThreadId(window) != currentThreadId()) return 0;
    Message msg{window, id, wParam, lParam, 0};
    dispatchMessage(msg);
    return msg.result;
}

std::size_t removeMessages(WindowId window, MessageId id)
{
    auto loop = loopOfWindow(window);
    if (!loop) return 0;
    return loop->purge([&](const Queued& q) { return q.msg.window == window && q.msg.id == id; });
}

std::size_t queuedMessageCount(WindowId window)
{
    auto loop = loopOfWindow(window);
    return loop ? loop->countFor(window) : 0;
}

// The same name gives the same id across the process; once the range is used up, new names get 0.
MessageId registerMessage(std::string_view name)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.messageNames.find(std::string(name));
    if (it != reg.messageNames.end()) return it->second;
    if (reg.nextRegistered > kLastRegisteredMessage) return 0;
    const MessageId id = reg.nextRegistered++;
    reg.messageNames.emplace(std::string(name), id);
    return id;
}

// ---- timers -----------------------------------------------------------------------------------

bool setTimer(WindowId window, std::uint64_t timerId, std::uint32_t intervalMs)
{
    std::uint32_t thread = 0;
    auto loop = loopOfWindow(window, &thread);
    // Timers belong to the owning thread; other threads get false.
    if (!loop || thread != currentThreadId()) return false;
    loop->setTimer(window, timerId, intervalMs);
    return true;
}

bool killTimer(WindowId window, std::uint64_t timerId)
{
    std::uint32_t thread = 0;
    auto loop = loopOfWindow(window, &thread);
    if (!loop || thread != currentThreadId()) return false;
    return loop->killTimer(window, timerId);
}

// ---- pumping ----------------------------------------------------------------------------------

void postQuitMessage(int exitCode)
{
    currentLoop().postQuit(exitCode);
}

// Never blocks: descriptors are polled with a zero timeout.
bool peekMessage(Message& msg)
{
    Loop& loop = currentLoop();
    loop.processEvents(0);
    return loop.take(msg);
}

// Ready descriptors become messages before any blocking wait. It loops because a wait can end with
// nothing to take, for example a wakeup whose message was purged, or EINTR.
bool getMessage(Message& msg)
{
    Loop& loop = currentLoop();
    for (;;) {
        loop.processEvents(0);
        // On quit it returns false with the quit message in msg.
        if (loop.take(msg)) return msg.id != kQuitMessage;
        loop.processEvents(-1);
    }
}

void dispatchMessage(Message& msg)
{
    // The quit message and other windowless messages are not dispatched.
    if (msg.window == 0) return;
    std::shared_ptr<WindowProc> proc;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        auto it = reg.windows.find(msg.window);
        // A window that died after the message was queued gets nothing.
        if (it == reg.windows.end() || it->second.thread != currentThreadId()) return;
        proc = it->second.proc;
    }
    (*proc)(msg);
}

PumpResult pumpOne()
{
    Message msg;
    if (!peekMessage(msg)) return PumpResult::Empty;
    // Quit is reported to the caller rather than dispatched.
    if (msg.id == kQuitMessage && msg.window == 0) return PumpResult::Quit;
    dispatchMessage(msg);
    return PumpResult::Dispatched;
}

PumpResult pumpAll()
{
    for (;;) {
        const PumpResult r = pumpOne();
        if (r != PumpResult::Dispatched) return r;
    }
}

// A negative timeout waits without limit. Returns true without taking anything; for example, with
// 50 ms and a bare wakeup after 20, it waits the remaining 30.
bool waitForInput(int timeoutMs)
{
    Loop& loop = currentLoop();
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        loop.processEvents(0);
        if (loop.hasInput()) return true;
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            wait = static_cast<int>(left);
        }
        loop.processEvents(wait);
    }
}

int runUntilQuit()
{
    Message msg;
    while (getMessage(msg))
        dispatchMessage(msg);
    // The quit message's wParam holds the exit code given to postQuitMessage.
    return static_cast<int>(msg.wParam);
}

// The epoll descriptor, readable whenever any descriptor of the loop is ready.
int loopDescriptor()
{
    return currentLoop().descriptor();
}

void setQueueLimit(std::size_t limit)
{
    currentLoop().setLimit(limit);
}

// ---- socket watch -----------------------------------------------------------------------------

bool watchSocket(int fd, WindowId window, MessageId msg, std::uint32_t events)
{
    // An empty selection means stop watching.
    if ((events & kFdAllEvents) == 0) {
        unwatchSocket(fd);
        return true;
    }
    auto loop = loopOfWindow(window);
    if (!loop) return false;
    auto previous = loopOfSocket(fd);
    // A socket handed to a window of another thread leaves its old loop first.
    if (previous && previous != loop) previous->unwatch(fd);
    if (!loop->watch(fd, window, msg, events)) return false;
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.socketLoops[fd] = loop;
    return true;
}

void unwatchSocket(int fd)
{
    std::shared_ptr<Loop> loop;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        auto it = reg.socketLoops.find(fd);
        if (it == reg.socketLoops.end()) return;
        loop = it->second.lock();
        reg.socketLoops.erase(it);
    }
    if (loop) loop->unwatch(fd);
}

void socketCalled(int fd, SocketCall call)
{
    // Unwatched descriptors are ignored.
    if (auto loop = loopOfSocket(fd)) loop->socketCalled(fd, call);
}

// 0 stays 0; listed errno values get fixed codes, and any other errno becomes 10000 plus its
// value, so errno 5 gives 10005. EPIPE and ESHUTDOWN share one code.
std::uint32_t winsockErrorFromErrno(int error)
{
    constexpr std::uint32_t kBase = 10000; // WSABASEERR
    switch (error) {
    case 0:
        return 0;
    case EINTR:
        return 10004;
    case EBADF:
        return 10009;
    case EACCES:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
        return 10024;
    case EAGAIN:
        return 10035;
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP:
        return 10045;
    case EPFNOSUPPORT:
        return 10046;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
        return 10054;
    case ENOBUFS:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case ESHUTDOWN:
        return 10058;
    case EPIPE:
        return 10058;
    case ETOOMANYREFS:
        return 10059;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case ELOOP:
        return 10062;
    case ENAMETOOLONG:
        return 10063;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    case ENOTEMPTY:
        return 10066;
    case EUSERS:
        return 10068;
    case EDQUOT:
        return 10069;
    case ESTALE:
        return 10070;
    case EREMOTE:
        return 10071;
    default:
        return kBase + static_cast<std::uint32_t>(error);
    }
}

// ---- GUI hooks --------------------------------------------------------------------------------

void installGuiHooks(GuiHooks hooks)
{
    auto& reg = registry();
    // A set of hooks with every member empty uninstalls them and clears the GUI thread.
    const bool empty =
        !hooks.processMessages && !hooks.waitForInput && !hooks.isTerminating && !hooks.handleException;
    std::lock_guard lock(reg.hooksMutex);
    reg.hooks = empty ? nullptr : std::make_shared<const GuiHooks>(std::move(hooks));
    // The installing thread becomes the GUI thread.
    reg.guiThread.store(empty ? 0 : currentThreadId());
}

bool isGuiThread()
{
    const std::uint32_t gui = registry().guiThread.load();
    return gui != 0 && gui == currentThreadId();
}

// The hook is used only on the GUI thread; any other thread pumps its own loop.
void guiProcessMessages()
{
    auto hooks = currentHooks();
    if (hooks && hooks->processMessages && isGuiThread())
        hooks->processMessages();
    else
        pumpAll();
}

bool guiWaitForInput(int timeoutMs)
{
    auto hooks = currentHooks();
    if (hooks && hooks->waitForInput && isGuiThread()) return hooks->waitForInput(timeoutMs);
    return waitForInput(timeoutMs);
}

// Asked from any thread, not only the GUI thread.
bool guiIsTerminating()
{
    auto hooks = currentHooks();
    return hooks && hooks->isTerminating && hooks->isTerminating();
}

bool guiHandleException(const std::exception& e)
{
    auto hooks = currentHooks();
    // false tells the caller that no handler took the exception.
    if (!hooks || !hooks->handleException) return false;
    hooks->handleException(e);
    return true;
}

} // namespace sv::netloop
