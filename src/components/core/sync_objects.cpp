/*
 * Implements events and the optex on Linux primitives. An event is one futex word plus its reset
 * mode. A named event or optex keeps its record in a named shared mapping: the process that
 * creates the mapping fills the record and then publishes kInitialised, while later openers poll
 * for that mark before using the record. Waiting on one event sleeps on the futex, while waiting
 * on several polls every object each millisecond. The optex wraps a recursive, robust pthread
 * mutex and keeps owner and recursion counters beside it.
 */
#include "components/core/sync_objects.h"

#include "components/core/file_mapping.h"
#include "components/core/system_info.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace sv {

namespace {

constexpr int kDefaultSpinCount = 4000;
constexpr auto kInitialisationWait = std::chrono::seconds(5); // a creator that takes longer died
constexpr auto kMultiWaitPoll = std::chrono::milliseconds(1);
constexpr std::uint32_t kInitialised = 0x53564F58; // marks a shared record as ready

// Uses the plain futex operations, not the private ones, so a wait on a word in a shared mapping
// can be woken from another process.
long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* timeout)
{
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout, nullptr, 0);
}

std::uint32_t CurrentThreadId()
{
    // The kernel thread id, which Locked and Leave compare with the owner recorded in the optex
    // record.
    return static_cast<std::uint32_t>(::gettid());
}

// Polls ready() every millisecond. If the creator has not published its mark within five seconds,
// it raises ECoreError.
template <typename Ready> void WaitForInitialisation(Ready ready)
{
    const auto deadline = std::chrono::steady_clock::now() + kInitialisationWait;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw ECoreError("A shared synchronisation object was never initialised");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

std::int32_t LockedCompareExchange(std::int32_t& target, std::int32_t newValue, std::int32_t comparand)
{
    std::atomic_ref<std::int32_t> ref(target);
    // On failure compare_exchange_strong writes the current value into comparand, and on success
    // comparand already equals the old value, so either way it holds what target held. For target
    // 5 and newValue 9, comparand 5 returns 5 and leaves 9, while comparand 3 returns 5 and leaves
    // 5.
    ref.compare_exchange_strong(comparand, newValue);
    return comparand;
}

// ---------------------------------------------------------------------------------------------
// Events: a futex word, in shared memory for a named event.

struct TCoreEvent::State
{
    std::atomic<std::uint32_t> signaled;
    std::uint32_t manualReset;
    std::atomic<std::uint32_t> initialised;
};

TCoreEvent::TCoreEvent(bool manualReset, bool initialState, const std::string& name)
{
    name_ = name;
    if (name.empty()) {
        // An unnamed event owns a heap record, which the destructor frees.
        state_ = new State{};
        state_->manualReset = manualReset;
        state_->signaled = initialState;
        existed_ = false;
        return;
    }
    try {
        mapping_ =
            std::make_unique<TCoreSwapFileMapping>("Event_" + name, TMappingAccess::ReadWrite, sizeof(State));
        auto* view = mapping_->GetView(mapping_->Add(TMappingAccess::ReadWrite, sizeof(State), 0));
        state_ = static_cast<State*>(view->Memory());
        existed_ = mapping_->Existed();
        // Only the creator writes the record. It stores the mark last with release order, so an
        // opener that sees the mark also sees the mode and the state.
        if (!existed_) {
            state_->manualReset = manualReset;
            state_->signaled = initialState;
            state_->initialised.store(kInitialised, std::memory_order_release);
        } else {
            WaitForInitialisation(
                [this] { return state_->initialised.load(std::memory_order_acquire) == kInitialised; });
        }
    } catch (const ECoreWin32Error& e) {
        // Mapping failures are raised again as ECoreEventError with the same error code.
        throw ECoreEventError(e.LastError(), "Failed to create event");
    }
}

TCoreEvent::~TCoreEvent()
{
    // A named event's record lives in the mapping and is released with it.
    if (!mapping_) delete state_;
}

bool TCoreEvent::SetEvent()
{
    state_->signaled.store(1, std::memory_order_release);
    // Wakes every sleeper. Each one retries TryAcquire, so with automatic reset only one of them
    // takes the signal and the others go back to sleep.
    Futex(&state_->signaled, FUTEX_WAKE, INT_MAX, nullptr);
    return true;
}

bool TCoreEvent::Reset()
{
    state_->signaled.store(0, std::memory_order_release);
    return true;
}

bool TCoreEvent::IsSignaled() const
{
    return state_->signaled.load(std::memory_order_acquire) != 0;
}

bool TCoreEvent::TryAcquire()
{
    // A manual-reset event stays signalled. An automatic one is taken by swapping 1 for 0, which
    // only one caller can win.
    if (state_->manualReset) return IsSignaled();
    std::uint32_t expected = 1;
    return state_->signaled.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

TWaitResult TCoreEvent::WaitFor(std::uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (TryAcquire()) return TWaitResult::Signaled;
        timespec relative{};
        const timespec* timeout = nullptr;
        // With kInfinite no timeout is passed. Otherwise the relative time is recomputed from the
        // fixed deadline on each pass, so wake-ups do not extend the wait: 250 ms asked with 100
        // ms spent gives a 150 ms futex timeout.
        if (timeoutMs != kInfinite) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds(0)) return TWaitResult::TimeOut;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            relative.tv_sec = static_cast<time_t>(ns / 1000000000);
            relative.tv_nsec = static_cast<long>(ns % 1000000000);
            timeout = &relative;
        }
        // FUTEX_WAIT sleeps only while the word is still 0. EAGAIN (already signalled), EINTR and
        // ETIMEDOUT all loop back, and the deadline check then turns a timeout into TimeOut.
        if (Futex(&state_->signaled, FUTEX_WAIT, 0, timeout) != 0 && errno != EAGAIN && errno != EINTR &&
            errno != ETIMEDOUT)
            return TWaitResult::Error;
    }
}

std::uint32_t WaitForDispatcherObjects(const std::vector<TCoreDispatcherObject*>& objects, bool waitAll,
                                       std::uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (waitAll) {
            // An empty list never counts as all signalled, so with waitAll it waits out the
            // timeout.
            bool all = !objects.empty();
            for (auto* object : objects)
                all = all && object->IsSignaled();
            if (all) {
                // All objects are checked first; only then is each taken, in list order.
                for (auto* object : objects)
                    object->TryAcquire();
                return kWaitObject0;
            }
        } else {
            // Objects are tried in list order, so the lowest signalled index wins, and its
            // TryAcquire resets an automatic event.
            for (std::size_t i = 0; i < objects.size(); ++i)
                if (objects[i]->TryAcquire()) return kWaitObject0 + static_cast<std::uint32_t>(i);
        }
        if (timeoutMs != kInfinite && std::chrono::steady_clock::now() >= deadline) return kWaitTimeout;
        // The objects may be of any kind, so there is no single futex word to sleep on and the
        // wait polls once per millisecond.
        std::this_thread::sleep_for(kMultiWaitPoll);
    }
}

// ---------------------------------------------------------------------------------------------
// Optex

struct TCoreOptex::Shared
{
    // The counters mirror the lock's state for anyone inspecting the record; the mutex decides.
    std::int32_t spinCount;
    std::int32_t lockCount;
    std::uint32_t ownerThread;
    std::int32_t recursion;
    std::atomic<std::uint32_t> initialised;
    pthread_mutex_t mutex;
};

TCoreOptex::TCoreOptex(const std::string& name, int spinCount) : name_(name)
{
    // A name puts the record in a mapping shared between processes. Without a name the record is
    // allocated here and the mutex stays process-private.
    const bool processShared = !name.empty();
    if (processShared) {
        mapping_ = std::make_unique<TCoreSwapFileMapping>("Optex_MMF_" + name, TMappingAccess::ReadWrite,
                                                          sizeof(Shared));
        shared_ = static_cast<Shared*>(
            mapping_->GetView(mapping_->Add(TMappingAccess::ReadWrite, sizeof(Shared), 0))->Memory());
        existed_ = mapping_->Existed();
    } else {
        local_ = std::make_unique<Shared>();
        shared_ = local_.get();
    }
    // Only the creating side initialises the mutex. It is recursive so the owner may re-enter, and
    // robust so a holder's death reaches the next locker as EOWNERDEAD. Openers wait for the mark
    // as events do.
    if (!existed_) {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        if (processShared) pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutex_init(&shared_->mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
        shared_->initialised.store(kInitialised, std::memory_order_release);
    } else {
        WaitForInitialisation(
            [this] { return shared_->initialised.load(std::memory_order_acquire) == kInitialised; });
    }
    // The spin count is stored only on multi-processor machines, and every constructor, creator or
    // opener, writes its own value into the shared record.
    if (SystemInfo().numberOfProcessors >= 2) {
        std::atomic_ref<std::int32_t>(shared_->spinCount)
            .store(spinCount < 0 ? kDefaultSpinCount : spinCount);
    }
}

TCoreOptex::~TCoreOptex()
{
    // Only the process-private mutex is destroyed, because a named one belongs to the shared
    // record.
    if (local_) pthread_mutex_destroy(&local_->mutex);
}

bool TCoreOptex::Locked(int result)
{
    // pthread_mutex_consistent makes the handed-over mutex usable again, and the counters the dead
    // holder left start over.
    if (result == EOWNERDEAD) {
        // The holder died inside; the lock is ours now, with whatever it left half-done.
        pthread_mutex_consistent(&shared_->mutex);
        shared_->lockCount = 0;
        shared_->recursion = 0;
        ownerDied_ = true;
    } else if (result != 0) {
        return false;
    } else {
        ownerDied_ = false;
    }
    const std::uint32_t self = CurrentThreadId();
    // A first entry records this thread as owner, and a re-entry by the same thread only deepens
    // the recursion.
    if (shared_->ownerThread == self && shared_->recursion > 0) {
        ++shared_->recursion;
    } else {
        shared_->ownerThread = self;
        shared_->recursion = 1;
    }
    ++shared_->lockCount;
    return true;
}

bool TCoreOptex::TryEnter()
{
    // The attempt count is the spin count on multi-processor machines and one otherwise. The
    // do-while always tries once, even with a spin count of 0.
    int attempts =
        SystemInfo().numberOfProcessors >= 2 ? std::atomic_ref<std::int32_t>(shared_->spinCount).load() : 1;
    do {
        const int result = pthread_mutex_trylock(&shared_->mutex);
        // The mutex can no longer be locked by anyone, so this raises instead of reporting the
        // lock as busy.
        if (result == ENOTRECOVERABLE)
            throw ECoreWin32Error(result, "Optex " + name_ + " cannot be recovered");
        if (Locked(result)) return true;
    } while (--attempts > 0);
    return false;
}

void TCoreOptex::Enter()
{
    if (TryEnter()) return;
    // Spinning failed, so this blocks; any result other than 0 or EOWNERDEAD raises.
    const int result = pthread_mutex_lock(&shared_->mutex);
    if (!Locked(result)) throw ECoreWin32Error(result, "Optex " + name_ + " cannot be entered");
}

void TCoreOptex::Leave()
{
    // The counters are kept per thread id, so a call from a thread other than the recorded owner
    // changes nothing.
    if (shared_->ownerThread != CurrentThreadId()) return; // not ours to release
    if (--shared_->recursion <= 0) {
        shared_->recursion = 0;
        shared_->ownerThread = 0;
    }
    --shared_->lockCount;
    // Each Enter locked the recursive mutex once, so each Leave unlocks it once.
    pthread_mutex_unlock(&shared_->mutex);
}

} // namespace sv
