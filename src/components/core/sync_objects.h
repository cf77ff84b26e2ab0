// Synchronisation objects: events (process-local or named, shared by every process of the
// user), a critical section, and the optex, a recursive lock that also works across processes
// when it has a name. The named optex is a robust process-shared mutex, so a process that dies
// while holding it does not block the others.
#pragma once

#include "components/core/exceptions.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sv {

class ECoreEventError : public ECoreWin32Error
{
public:
    using ECoreWin32Error::ECoreWin32Error;
};

// Atomic compare-and-exchange on a 32-bit value; gives the old value.
std::int32_t LockedCompareExchange(std::int32_t& target, std::int32_t newValue, std::int32_t comparand);

enum class TWaitResult
{
    Abandoned,
    Error,
    IoCompletion,
    Signaled,
    TimeOut
};

constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
constexpr std::uint32_t kWaitObject0 = 0; // + index of the object that ended the wait
constexpr std::uint32_t kWaitTimeout = 0x102;

class TCoreDispatcherObject
{
public:
    virtual ~TCoreDispatcherObject() = default;
    bool Existed() const { return existed_; }
    const std::string& Name() const { return name_; }

    virtual TWaitResult WaitFor(std::uint32_t timeoutMs) = 0;
    TWaitResult WaitInfinite() { return WaitFor(kInfinite); }
    // Takes the object without waiting when it is signalled (an automatic-reset event resets).
    virtual bool TryAcquire() = 0;
    virtual bool IsSignaled() const = 0;

protected:
    bool existed_ = false;
    std::string name_;
};

// Waits until one (or, with waitAll, every) object is signalled: kWaitObject0 + index of the
// object, or kWaitTimeout.
std::uint32_t WaitForDispatcherObjects(const std::vector<TCoreDispatcherObject*>& objects, bool waitAll,
                                       std::uint32_t timeoutMs);

// An event: signalled by SetEvent, released by Reset (manual reset) or by the one waiter it
// lets through (automatic reset). A named event is shared by every process of the user that
// uses the name; Existed() tells whether another had made it first.
class TCoreEvent : public TCoreDispatcherObject
{
public:
    // Raises ECoreEventError "Failed to create event".
    TCoreEvent(bool manualReset, bool initialState, const std::string& name = {});
    ~TCoreEvent() override;

    bool SetEvent();
    bool Reset();
    TWaitResult WaitFor(std::uint32_t timeoutMs) override;
    bool TryAcquire() override;
    bool IsSignaled() const override;

private:
    struct State;
    State* state_ = nullptr;
    std::unique_ptr<class TCoreSwapFileMapping> mapping_; // holds a named event's state
};

class TCoreCriticalSection
{
public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

// Recursive lock; with a name, one lock for every process of the user that uses the name.
class TCoreOptex
{
public:
    // spinCount: attempts before sleeping on a machine with two or more processors; negative
    // means 4000. Raises ECoreFileMappingError when the shared record cannot be made.
    explicit TCoreOptex(const std::string& name = {}, int spinCount = 4000);
    ~TCoreOptex();
    TCoreOptex(const TCoreOptex&) = delete;
    TCoreOptex& operator=(const TCoreOptex&) = delete;

    void Enter();
    bool TryEnter();
    void Leave();
    bool IsProcessLocal() const { return mapping_ == nullptr; }
    bool Existed() const { return existed_; }
    const std::string& Name() const { return name_; }
    // True when the last Enter or TryEnter took the lock over from a holder that died: what it
    // guarded may be half-changed and should be checked.
    bool OwnerDied() const { return ownerDied_; }

private:
    struct Shared;
    bool Locked(int result);

    std::string name_;
    std::unique_ptr<class TCoreSwapFileMapping> mapping_;
    Shared* shared_ = nullptr;
    std::unique_ptr<Shared> local_;
    bool existed_ = false;
    bool ownerDied_ = false;
};

// RAII holder of an optex.
class OptexLock
{
public:
    explicit OptexLock(TCoreOptex& optex) : optex_(optex) { optex_.Enter(); }
    ~OptexLock() { optex_.Leave(); }
    OptexLock(const OptexLock&) = delete;
    OptexLock& operator=(const OptexLock&) = delete;

private:
    TCoreOptex& optex_;
};

} // namespace sv
