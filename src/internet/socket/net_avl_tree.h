// A balanced binary search tree of untyped items, and the thread-local store built on it that
// keeps one value (the name look-up object) per thread with a reference count.
#pragma once

#include "internet/utils/net_critical_section.h"

#include <cstdint>

namespace sv {

class TNetAvlPointerTree
{
public:
    struct Node
    {
        void* Item = nullptr;
        int Height = 0; // a leaf has 0, an empty subtree counts -1
        Node* Parent = nullptr;
        Node* Left = nullptr;
        Node* Right = nullptr;
    };

    explicit TNetAvlPointerTree(bool allowDuplicates);
    virtual ~TNetAvlPointerTree();
    TNetAvlPointerTree(const TNetAvlPointerTree&) = delete;
    TNetAvlPointerTree& operator=(const TNetAvlPointerTree&) = delete;

    bool Insert(void* item);
    bool Remove(void* item);
    Node* FindNode(void* item) const;
    void* Find(void* item, bool& found) const;
    static Node* Next(Node* node);
    static Node* Prev(Node* node);
    Node* First() const; // leftmost node
    void Clear();

    int Count() const { return FCount; }
    Node* Root() const { return FRoot; }

    // A cursor that stays valid when its node is removed (it moves on in its direction).
    void SetCursor(Node* node, bool forward)
    {
        FCursor = node;
        FCursorForward = forward;
    }
    Node* Cursor() const { return FCursor; }

protected:
    virtual bool Less(void* a, void* b) const;
    virtual bool Equal(void* a, void* b) const;
    virtual void Notify(void* item, bool removed);

private:
    static int HeightOf(const Node* n) { return n ? n->Height : -1; }
    static void UpdateHeight(Node* n);
    void Replace(Node* oldChild, Node* newChild); // in oldChild's parent (or as root)
    Node* RotateLeft(Node* n);
    Node* RotateRight(Node* n);
    void Rebalance(Node* from);

    Node* FRoot = nullptr;
    int FCount = 0;
    bool FAllowDuplicates = false;
    Node* FCursor = nullptr;
    bool FCursorForward = true;
};

// Items are records (thread id, reference count, value) owned by the tree.
class TThreadStoreTree : public TNetAvlPointerTree
{
public:
    struct Record
    {
        std::uint32_t ThreadId = 0;
        std::int32_t RefCount = 0;
        void* Value = nullptr;
    };

    TThreadStoreTree() : TNetAvlPointerTree(false) {}
    ~TThreadStoreTree() override { Clear(); }
    TThreadStoreTree(const TThreadStoreTree&) = delete;
    TThreadStoreTree& operator=(const TThreadStoreTree&) = delete;

protected:
    bool Less(void* a, void* b) const override;
    bool Equal(void* a, void* b) const override;
    void Notify(void* item, bool removed) override;
};

// The caller takes the lock around each call.
class TThreadLocalStore
{
public:
    void Lock() { FLock.Enter(); }
    void Unlock() { FLock.Leave(); }
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    // The address of the thread's value slot; a known thread gets its count raised.
    void** RegisterThread(std::uint32_t threadId);
    // The value when this call brings the count to 0 (the record goes), else nullptr.
    void* UnregisterThread(std::uint32_t threadId);

private:
    TNetCriticalSection FLock;
    TThreadStoreTree FTree;
    TThreadStoreTree::Record FProbe;
};

// The process-wide store of the socket unit.
TThreadLocalStore& NetThreadLocalStore();

} // namespace sv
