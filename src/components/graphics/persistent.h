// The object bases of the picture layer: reference counting, change notification with update
// nesting, a per-object lock, and the sized map that bitmaps and integer grids share.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace sv {

class TPlainInterfacedPersistent;
using TNotifyEvent = std::function<void(TPlainInterfacedPersistent* sender)>;

class TPlainInterfacedPersistent
{
public:
    TPlainInterfacedPersistent() = default;
    virtual ~TPlainInterfacedPersistent();
    TPlainInterfacedPersistent(const TPlainInterfacedPersistent&) = delete;
    TPlainInterfacedPersistent& operator=(const TPlainInterfacedPersistent&) = delete;

    // -1 and no change when the object is not reference counted.
    int32_t _AddRef();
    // At zero the object deletes itself.
    int32_t _Release();
    bool RefCounted() const { return refCounted_; }
    int32_t RefCount() const { return refCount_; }

protected:
    // A counted object starts with one reference, held by its creator.
    void SetRefCounted(bool counted);

private:
    bool refCounted_ = false;
    std::atomic<int32_t> refCount_{0};
};

class TNotifiablePersistent : public TPlainInterfacedPersistent
{
public:
    virtual void Changed();
    virtual void BeginUpdate();
    // Raises EPx32AssertionFailed "Unpaired TThreadPersistent.EndUpdate" when no update is open.
    virtual void EndUpdate();
    int32_t UpdateCount() const { return updateCount_; }

    TNotifyEvent OnChange;

protected:
    int32_t updateCount_ = 0;
};

class TThreadPersistent : public TNotifiablePersistent
{
public:
    void Lock();
    void Unlock();
    int32_t LockCount() const { return lockCount_; }
    std::recursive_mutex& Mutex() { return lock_; }

private:
    std::atomic<int32_t> lockCount_{0};
    std::recursive_mutex lock_;
};

class TCustomMap : public TThreadPersistent
{
public:
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    virtual void SetHeight(int32_t height);
    virtual void SetWidth(int32_t width);
    virtual void ResizeStorage(int32_t width, int32_t height);
    virtual void DropPixels();
    virtual bool IsEmpty() const;
    virtual void FireResize();
    // Negative sizes become 0; false (and nothing done) when the size is unchanged.
    virtual bool SetSize(int32_t width, int32_t height);

    TNotifyEvent OnResize;

protected:
    int32_t width_ = 0;
    int32_t height_ = 0;
};

} // namespace sv
