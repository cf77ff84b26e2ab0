// The send-buffer chain of a socket: fixed-size chunks filled at the tail and drained at the head,
// with drained chunks pooled for reuse so steady traffic allocates nothing.
//
// The handler does not lock by itself: callers bracket every use with Lock / Unlock, which lets
// another thread queue data while the owning thread sends.
#pragma once

#include "internet/utils/net_critical_section.h"

#include <cstdint>
#include <memory>

namespace sv {

constexpr int kNetDefaultBufSize = 1460; // one TCP segment on Ethernet

const void* NetAdvancePointer(const void* p, std::intptr_t n);

// One chunk. Unsent data runs from TakenCount up to WrittenCount.
class TNetBuffer
{
public:
    explicit TNetBuffer(int size);
    TNetBuffer(const TNetBuffer&) = delete;
    TNetBuffer& operator=(const TNetBuffer&) = delete;

    void SetCapacity(int size);
    int Write(const void* data, int offset, int len);
    int Peek(const std::uint8_t*& data) const;
    int Remove(int n);
    int DataCount() const { return WrittenCount - TakenCount; }

    int Capacity() const { return FCapacity; }
    int WrittenCount = 0;
    int TakenCount = 0;
    TNetBuffer* NextBuf = nullptr;
    TNetBuffer* PrevBuf = nullptr;

private:
    std::unique_ptr<std::uint8_t[]> FData;
    int FCapacity = 0;
};

// A doubly linked list of chunks; owns and frees them.
class TNetBufferLinkedList
{
public:
    TNetBufferLinkedList() = default;
    ~TNetBufferLinkedList();
    TNetBufferLinkedList(const TNetBufferLinkedList&) = delete;
    TNetBufferLinkedList& operator=(const TNetBufferLinkedList&) = delete;

    void PushFront(TNetBuffer* buffer);
    void PushBack(TNetBuffer* buffer);
    TNetBuffer* PopFront();

    TNetBuffer* First = nullptr;
    TNetBuffer* Last = nullptr;
};

class TNetBufferHandler
{
public:
    TNetBufferHandler();
    TNetBufferHandler(const TNetBufferHandler&) = delete;
    TNetBufferHandler& operator=(const TNetBufferHandler&) = delete;

    int BufSize() const { return FBufSize; }
    void SetBufSize(int value) { FBufSize = value; } // applies to chunks created afterwards

    void Lock() { FLock.Enter(); }
    void Unlock() { FLock.Leave(); }
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    void Write(const void* data, int len);
    int Peek(const std::uint8_t*& data) const;
    // Takes n sent bytes off the head chunk; raises on a negative count or an empty chain.
    void Remove(int n);
    bool IsEmpty() const;
    void Clear();

    // For tests and diagnostics.
    const TNetBufferLinkedList& InUse() const { return FInUse; }
    const TNetBufferLinkedList& FreeList() const { return FFree; }

private:
    TNetBuffer* TakeBuffer();

    int FBufSize = kNetDefaultBufSize;
    TNetBufferLinkedList FInUse;
    TNetBufferLinkedList FFree;
    TNetCriticalSection FLock;
};

} // namespace sv
