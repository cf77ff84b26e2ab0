// A read-only memory mapping of a file, and the guard that makes reading through it safe.
//
// A mapping saves the copy every read() makes, but it has a hazard reads do not: when another
// program truncates the file while it is mapped, touching a page past the new end raises
// SIGBUS, which would end the process. Every access to a mapping therefore runs inside
// RunGuarded: the thread sets a recovery point (sigsetjmp) first, and the process-wide SIGBUS
// handler jumps back to it when the fault lies inside that thread's guarded mapping. The access
// then reports failure, as a short read would. A SIGBUS that is not ours (another mapping,
// another thread, a signal sent by kill) goes on to whatever handler was installed before ours,
// or to the default action.
//
// What runs under the guard must be plain code: the jump back skips destructors, so it must
// not create objects that need one, take locks or allocate. The usual shape is a loop over
// the mapped bytes that writes what it finds into memory its caller owns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sv {

class MappedFile
{
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the first size bytes of the open file fd read-only; false when the system will not
    // (an empty file, a file system without mappings), and the caller reads instead. The
    // descriptor stays the caller's.
    bool Map(int fd, int64_t size);
    void Unmap();
    bool IsMapped() const { return data_ != nullptr; }

    const uint8_t* data() const { return data_; }
    int64_t size() const { return size_; }

    // Tells the system the length bytes from offset on will be read soon.
    void WillRead(int64_t offset, int64_t length) const;

    // Runs body(context) with this mapping guarded; false when an access to it faulted (the
    // file shrank under it), and then body stopped where it was.
    bool RunGuarded(void (*body)(void*), void* context) const;
    // Copies count bytes at offset (which the caller has checked against size()) under the
    // guard; false when the file shrank under the mapping.
    bool CopyOut(void* destination, int64_t offset, size_t count) const;

private:
    const uint8_t* data_ = nullptr;
    int64_t size_ = 0;
};

} // namespace sv
