// The pointer map's buckets and the rectangle list.
#include "components/graphics/containers.h"

#include <cstdio>

#include "components/graphics/px32_errors.h"

namespace sv {

// Clears the entries directly instead of calling Delete, since a virtual call made from this
// destructor would never reach an override.
TPointerMap::~TPointerMap()
{
    // A subclass's Delete has already gone by now; what is left holds no owned data.
    for (Bucket& b : buckets_) {
        b.count = 0;
        b.items.clear();
    }
    count_ = 0;
}

// Only the item's own bucket is searched, over its first count entries. bucket is set even on a
// miss, so Add can append there without hashing again.
bool TPointerMap::find(const void* item, int& bucket, int& index) const
{
    bucket = BucketOf(item);
    const Bucket& b = buckets_[bucket];
    for (int i = 0; i < b.count; ++i)
        if (b.items[static_cast<size_t>(i)].item == item) {
            index = i;
            return true;
        }
    return false;
}

void** TPointerMap::Add(const void* item, bool& created)
{
    int bucket = 0, index = 0;
    if (find(item, bucket, index)) {
        created = false;
        return &buckets_[bucket].items[static_cast<size_t>(index)].data;
    }
    Bucket& b = buckets_[bucket];
    // Growth runs 0, 4, 8, 12, 28, 44, 60, 76, 95: steps of 4 under 9, steps of 16 up to 64, then
    // a quarter of the current size.
    if (b.count == static_cast<int32_t>(b.items.size())) {
        const size_t length = b.items.size();
        const size_t delta = length > 64 ? length / 4 : (length < 9 ? 4 : 16);
        b.items.resize(length + delta);
    }
    b.items[static_cast<size_t>(b.count)] = Entry{item, nullptr};
    // The returned slot points into the bucket's vector. A later Add that resizes the same bucket,
    // or a Delete that shifts it, moves the entry.
    void** slot = &b.items[static_cast<size_t>(b.count)].data;
    ++b.count;
    ++count_;
    created = true;
    return slot;
}

void** TPointerMap::Add(const void* item)
{
    bool created = false;
    return Add(item, created);
}

void* TPointerMap::Remove(const void* item)
{
    int bucket = 0, index = 0;
    if (!find(item, bucket, index)) return nullptr;
    return Delete(bucket, index);
}

void* TPointerMap::GetData(const void* item) const
{
    int bucket = 0, index = 0;
    if (!find(item, bucket, index)) {
        char address[32];
        // The item's address is formatted in hex and placed in the SItemNotFound message.
        std::snprintf(address, sizeof address, "%08llX",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(item)));
        char message[96];
        std::snprintf(message, sizeof message, SItemNotFound, address);
        throw EPx32ListError(message);
    }
    return buckets_[bucket].items[static_cast<size_t>(index)].data;
}

bool TPointerMap::Contains(const void* item) const
{
    int bucket = 0, index = 0;
    return find(item, bucket, index);
}

void* TPointerMap::Delete(int bucket, int index)
{
    Bucket& b = buckets_[bucket];
    void* data = b.items[static_cast<size_t>(index)].data;
    // Clear sets count_ to 0 before calling Delete, so here Delete only hands back the data for an
    // override to free; the bucket itself is emptied by Clear.
    if (count_ == 0) return data; // Clear has already emptied the map
    if (b.count == 1) {
        b.items.clear();
        b.items.shrink_to_fit();
    } else {
        // Later entries move down one place, keeping their order; the stale copy left at the old
        // end lies beyond count.
        for (int i = index; i < b.count - 1; ++i)
            b.items[static_cast<size_t>(i)] = b.items[static_cast<size_t>(i) + 1];
    }
    --b.count;
    --count_;
    return data;
}

void TPointerMap::Clear()
{
    // This zeroing must come first so that every Delete call below takes the early-return path in
    // Delete.
    count_ = 0;
    for (int bucket = 0; bucket < kBucketCount; ++bucket) {
        Bucket& b = buckets_[bucket];
        for (int i = b.count - 1; i >= 0; --i)
            Delete(bucket, i);
        b.count = 0;
        b.items.clear();
        b.items.shrink_to_fit();
    }
}

// Starts at bucket -1. An empty bucket yields index count - 1 = -1, so the loop moves on to the
// next bucket, and it stops after bucket 255.
bool TPointerMapIterator::Next()
{
    if (index_ > 0) {
        --index_;
    } else {
        index_ = -1;
        while (index_ == -1 && bucket_ < TPointerMap::kBucketCount - 1) {
            ++bucket_;
            index_ = map_.buckets_[bucket_].count - 1;
        }
        if (index_ == -1) return false;
    }
    const auto& entry = map_.buckets_[bucket_].items[static_cast<size_t>(index_)];
    item_ = entry.item;
    data_ = entry.data;
    return true;
}

TRect* TRectList::Item(int32_t index)
{
    if (index < 0 || index >= count_) return nullptr;
    return &items_[static_cast<size_t>(index)];
}

const TRect* TRectList::Item(int32_t index) const
{
    if (index < 0 || index >= count_) return nullptr;
    return &items_[static_cast<size_t>(index)];
}

void TRectList::Grow()
{
    const size_t capacity = items_.size();
    // Capacity grows by 16 while under 16, then by half: 0, 16, 24, 36, 54.
    items_.resize(capacity < 16 ? capacity + 16 : capacity + capacity / 2);
}

int32_t RectListAdd(TRectList& list, const TRect& rect)
{
    // Grow is virtual and runs only when the list is full; the new rectangle's index is the count
    // before it is incremented.
    if (list.count_ == list.Capacity()) list.Grow();
    list.items_[static_cast<size_t>(list.count_)] = rect;
    return list.count_++;
}

} // namespace sv
