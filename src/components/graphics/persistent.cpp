// Reference counting, update nesting and the sized map.
#include "components/graphics/persistent.h"

#include "components/graphics/px32_errors.h"

namespace sv {

TPlainInterfacedPersistent::~TPlainInterfacedPersistent()
{
    // Raising here would end the program; the caller that leaked a reference learns of it instead.
    if (refCounted_ && refCount_ != 0) ReportError(SUnmatchedReferenceCounting);
}

// The count is reset, not adjusted: enabling counting sets it to 1 whatever it held before.
void TPlainInterfacedPersistent::SetRefCounted(bool counted)
{
    refCounted_ = counted;
    refCount_ = counted ? 1 : 0;
}

int32_t TPlainInterfacedPersistent::_AddRef()
{
    if (!refCounted_) return -1;
    return ++refCount_;
}

// Kept in a local because the members are gone after delete this.
int32_t TPlainInterfacedPersistent::_Release()
{
    if (!refCounted_) return -1;
    const int32_t result = --refCount_;
    if (result == 0) delete this;
    return result;
}

// A change made while an update is open is dropped, not deferred. This EndUpdate does not call
// Changed, so callers signal once after the last EndUpdate.
void TNotifiablePersistent::Changed()
{
    if (updateCount_ == 0 && OnChange) OnChange(this);
}

void TNotifiablePersistent::BeginUpdate()
{
    ++updateCount_;
}

void TNotifiablePersistent::EndUpdate()
{
    // Checked before decrementing, so the count never goes below zero.
    if (updateCount_ <= 0) throw EPx32AssertionFailed(SUnpairedEndUpdate);
    --updateCount_;
}

void TThreadPersistent::Lock()
{
    // Counted before the lock is taken, so LockCount includes threads still waiting. The recursive
    // mutex lets one thread nest Lock calls.
    ++lockCount_;
    lock_.lock();
}

void TThreadPersistent::Unlock()
{
    lock_.unlock();
    --lockCount_;
}

void TCustomMap::SetHeight(int32_t height)
{
    SetSize(width_, height);
}

void TCustomMap::SetWidth(int32_t width)
{
    SetSize(width, height_);
}

void TCustomMap::ResizeStorage(int32_t, int32_t) {}

void TCustomMap::DropPixels()
{
    SetSize(0, 0);
}

bool TCustomMap::IsEmpty() const
{
    return width_ == 0 || height_ == 0;
}

void TCustomMap::FireResize()
{
    if (OnResize) OnResize(this);
}

bool TCustomMap::SetSize(int32_t width, int32_t height)
{
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    if (width == width_ && height == height_) return false;
    // Storage is resized before the size fields change. Changed then obeys update nesting, but
    // OnResize fires regardless.
    ResizeStorage(width, height);
    width_ = width;
    height_ = height;
    Changed();
    FireResize();
    return true;
}

} // namespace sv
