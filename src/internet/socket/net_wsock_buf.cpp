// Send-buffer chunks, their lists and the chain handler.
#include "internet/socket/net_wsock_buf.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sv {

const void* NetAdvancePointer(const void* p, std::intptr_t n)
{
    return static_cast<const std::uint8_t*>(p) + n;
}

// ---- TNetBuffer --------------------------------------------------------------------------------

TNetBuffer::TNetBuffer(int size)
{
    // A zero or negative size falls back to kNetDefaultBufSize, so every chunk has room for at
    // least one byte and Write can always make progress.
    FCapacity = size > 0 ? size : kNetDefaultBufSize;
    FData = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(FCapacity));
}

// Replaces the storage block. Kept bytes are copied from offset 0, not from TakenCount, so the
// counters stay valid against the new block. A zero or negative size means kNetDefaultBufSize, and
// an unchanged capacity keeps the block.
void TNetBuffer::SetCapacity(int size)
{
    if (size <= 0) size = kNetDefaultBufSize;
    if (size == FCapacity) return;
    auto block = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size));
    if (DataCount() > 0) {
        // Shrinking below what was written would drop data: keep what fits and clamp the counters.
        const int keep = std::min(WrittenCount, size);
        std::memcpy(block.get(), FData.get(), static_cast<std::size_t>(keep));
        WrittenCount = keep;
        TakenCount = std::min(TakenCount, keep);
    } else {
        WrittenCount = 0;
        TakenCount = 0;
    }
    FData = std::move(block);
    FCapacity = size;
}

int TNetBuffer::Write(const void* data, int offset, int len)
{
    // Copies only what fits between WrittenCount and the capacity and returns that count. 0 means
    // the chunk is full, which the handler answers by taking a fresh chunk.
    const int count = std::min(len, FCapacity - WrittenCount);
    if (count <= 0) return 0;
    std::memcpy(FData.get() + WrittenCount, NetAdvancePointer(data, offset), static_cast<std::size_t>(count));
    WrittenCount += count;
    return count;
}

// Hands out a pointer into the chunk's own storage. It stays valid only until the next
// SetCapacity, or until a Remove that drains the chunk and lets it be rewritten.
int TNetBuffer::Peek(const std::uint8_t*& data) const
{
    const int count = DataCount();
    if (count <= 0) return 0;
    data = FData.get() + TakenCount;
    return count;
}

int TNetBuffer::Remove(int n)
{
    const int count = std::min(n, DataCount());
    if (count <= 0) return 0;
    TakenCount += count;
    // Once everything written has been taken, both counters return to 0, so the chunk can be
    // filled again from its start and no space is lost at its front.
    if (TakenCount >= WrittenCount) {
        TakenCount = 0;
        WrittenCount = 0;
    }
    return count;
}

// ---- TNetBufferLinkedList ----------------------------------------------------------------------

TNetBufferLinkedList::~TNetBufferLinkedList()
{
    // Ownership: chunks still linked at destruction are deleted, so the in-use and free lists of a
    // handler each free their own chunks.
    while (TNetBuffer* b = PopFront())
        delete b;
}

void TNetBufferLinkedList::PushFront(TNetBuffer* buffer)
{
    buffer->PrevBuf = nullptr;
    buffer->NextBuf = First;
    if (First)
        First->PrevBuf = buffer;
    else
        Last = buffer;
    First = buffer;
}

void TNetBufferLinkedList::PushBack(TNetBuffer* buffer)
{
    buffer->NextBuf = nullptr;
    buffer->PrevBuf = Last;
    if (Last)
        Last->NextBuf = buffer;
    else
        First = buffer;
    Last = buffer;
}

TNetBuffer* TNetBufferLinkedList::PopFront()
{
    TNetBuffer* b = First;
    if (!b) return nullptr;
    First = b->NextBuf;
    if (First)
        First->PrevBuf = nullptr;
    else
        Last = nullptr;
    b->NextBuf = nullptr;
    b->PrevBuf = nullptr;
    return b;
}

// ---- TNetBufferHandler -------------------------------------------------------------------------

TNetBufferHandler::TNetBufferHandler() = default;

// Reuses a pooled chunk before allocating one. A pooled chunk keeps the capacity it was made with,
// even if SetBufSize changed since.
TNetBuffer* TNetBufferHandler::TakeBuffer()
{
    TNetBuffer* b = FFree.PopFront();
    if (!b) b = new TNetBuffer(FBufSize);
    FInUse.PushBack(b);
    return b;
}

void TNetBufferHandler::Write(const void* data, int len)
{
    if (!data || len <= 0) return;
    // Starts at the tail chunk so its free space is used first. Example with 1460-byte chunks: the
    // tail holds 1000 bytes and 2000 are written, so 460 go to the tail, 1460 to a new chunk and
    // the last 80 to a third.
    TNetBuffer* b = FInUse.Last ? FInUse.Last : TakeBuffer();
    int offset = 0;
    while (true) {
        const int written = b->Write(data, offset, len - offset);
        offset += written;
        if (offset >= len) break;
        b = TakeBuffer();
    }
}

int TNetBufferHandler::Peek(const std::uint8_t*& data) const
{
    if (!FInUse.First) return 0;
    return FInUse.First->Peek(data);
}

void TNetBufferHandler::Remove(int n)
{
    if (n < 0) throw std::runtime_error("TNetBufferHandler.Remove: Invalid Len " + std::to_string(n));
    if (!FInUse.First) throw std::runtime_error("TNetBufferHandler.Remove: nothing to remove");
    TNetBuffer* head = FInUse.First;
    head->Remove(n);
    // A drained head goes to the front of the free list, so the most recently used chunk is handed
    // out next.
    if (head->DataCount() <= 0) FFree.PushFront(FInUse.PopFront());
}

bool TNetBufferHandler::IsEmpty() const
{
    // Only the head chunk is checked; drained heads are moved off the list by Remove, so a head
    // without data means nothing is queued.
    return !FInUse.First || FInUse.First->DataCount() <= 0;
}

void TNetBufferHandler::Clear()
{
    // Chunks are reset and pooled, not freed, so queued but unsent data is dropped while the
    // memory is kept.
    while (TNetBuffer* b = FInUse.PopFront()) {
        b->WrittenCount = 0;
        b->TakenCount = 0;
        FFree.PushFront(b);
    }
}

} // namespace sv
