// Small containers of the bitmap code: a map from object addresses to one pointer each, a
// name-to-factory class registry, a growable rectangle list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/graphics/px32_math.h"

namespace sv {

class TPointerMap
{
public:
    static constexpr int kBucketCount = 256;

    TPointerMap() = default;
    virtual ~TPointerMap();
    TPointerMap(const TPointerMap&) = delete;
    TPointerMap& operator=(const TPointerMap&) = delete;

    // The item's data slot; created tells whether the item was new.
    void** Add(const void* item, bool& created);
    void** Add(const void* item);
    // The data of the removed item, nullptr when absent.
    void* Remove(const void* item);
    // Raises EPx32ListError when the item is absent.
    void* GetData(const void* item) const;
    bool Contains(const void* item) const;
    virtual void* Delete(int bucket, int index);
    void Clear();
    int32_t Count() const { return count_; }

    static int BucketOf(const void* item)
    {
        return static_cast<int>((reinterpret_cast<uintptr_t>(item) >> 8) & 255);
    }

protected:
    struct Entry
    {
        const void* item;
        void* data;
    };
    struct Bucket
    {
        int32_t count = 0;
        std::vector<Entry> items; // size() is the capacity; the first `count` are in use
    };
    // Called by Clear for every entry, last first, so that subclasses free their data.
    bool find(const void* item, int& bucket, int& index) const;

    Bucket buckets_[kBucketCount];
    int32_t count_ = 0;

    friend class TPointerMapIterator;
};

class TPointerMapIterator
{
public:
    explicit TPointerMapIterator(const TPointerMap& map) : map_(map) {}
    // Visits bucket by bucket, each from its last entry to its first.
    bool Next();
    const void* Item() const { return item_; }
    void* Data() const { return data_; }

private:
    const TPointerMap& map_;
    int bucket_ = -1;
    int index_ = -1;
    const void* item_ = nullptr;
    void* data_ = nullptr;
};

// Classes looked up by their name, each with the factory that makes one.
template <typename Base, typename... Args> class TClassList
{
public:
    using Factory = std::function<std::unique_ptr<Base>(Args...)>;

    void Add(std::string className, Factory factory)
    {
        entries_.push_back({std::move(className), std::move(factory)});
    }
    // The first entry of that exact (case-sensitive) name; nullptr when absent.
    const Factory* Find(const std::string& className) const
    {
        for (const auto& e : entries_)
            if (e.first == className) return &e.second;
        return nullptr;
    }
    int Count() const { return static_cast<int>(entries_.size()); }
    const std::string& Name(int index) const { return entries_.at(static_cast<size_t>(index)).first; }

private:
    std::vector<std::pair<std::string, Factory>> entries_;
};

class TRectList
{
public:
    virtual ~TRectList() = default;
    int32_t Count() const { return count_; }
    int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }
    void Clear() { count_ = 0; }
    // Address of the rectangle, nullptr when index is outside [0, count).
    TRect* Item(int32_t index);
    const TRect* Item(int32_t index) const;

protected:
    // Called when the list is full.
    virtual void Grow();
    friend int32_t RectListAdd(TRectList& list, const TRect& rect);

private:
    int32_t count_ = 0;
    std::vector<TRect> items_;
};

// Appends and answers the new rectangle's index.
int32_t RectListAdd(TRectList& list, const TRect& rect);
inline TRect* ArrayItemAddress(TRectList& list, int32_t index)
{
    return list.Item(index);
}

} // namespace sv
