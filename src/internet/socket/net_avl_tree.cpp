// AVL tree with parent links, and the per-thread store on top of it.
#include "internet/socket/net_avl_tree.h"

#include <functional>
#include <utility>

namespace sv {

TNetAvlPointerTree::TNetAvlPointerTree(bool allowDuplicates) : FAllowDuplicates(allowDuplicates) {}

TNetAvlPointerTree::~TNetAvlPointerTree()
{
    // Virtual calls made from a destructor reach this class's Notify, not an override, so a tree
    // whose Notify frees items has to run Clear in its own destructor, as TThreadStoreTree does;
    // by then this Clear finds an empty tree.
    Clear();
}

bool TNetAvlPointerTree::Less(void* a, void* b) const
{
    // Orders items by address, so the base tree works as a set of pointers; derived trees replace
    // Less and Equal to order by content.
    return reinterpret_cast<std::intptr_t>(a) < reinterpret_cast<std::intptr_t>(b);
}

bool TNetAvlPointerTree::Equal(void* a, void* b) const
{
    return a == b;
}

void TNetAvlPointerTree::Notify(void* /*item*/, bool /*removed*/) {}

void TNetAvlPointerTree::UpdateHeight(Node* n)
{
    // With an empty subtree at -1, a leaf gets 1 + max(-1, -1) = 0, and a node whose only child is
    // a leaf gets 1.
    n->Height = 1 + std::max(HeightOf(n->Left), HeightOf(n->Right));
}

void TNetAvlPointerTree::Replace(Node* oldChild, Node* newChild)
{
    // newChild may be null, which just detaches oldChild; oldChild's own links are left for the
    // caller to rewire.
    Node* parent = oldChild->Parent;
    if (newChild) newChild->Parent = parent;
    if (!parent)
        FRoot = newChild;
    else if (parent->Left == oldChild)
        parent->Left = newChild;
    else
        parent->Right = newChild;
}

TNetAvlPointerTree::Node* TNetAvlPointerTree::RotateLeft(Node* n)
{
    // Needs a right child: r takes n's place, n becomes r's left child, and r's old left subtree
    // becomes n's right; n's height is updated first because n now sits below r.
    Node* r = n->Right;
    Replace(n, r);
    n->Right = r->Left;
    if (n->Right) n->Right->Parent = n;
    r->Left = n;
    n->Parent = r;
    UpdateHeight(n);
    UpdateHeight(r);
    return r;
}

TNetAvlPointerTree::Node* TNetAvlPointerTree::RotateRight(Node* n)
{
    // Mirror image of RotateLeft; needs a left child.
    Node* l = n->Left;
    Replace(n, l);
    n->Left = l->Right;
    if (n->Left) n->Left->Parent = n;
    l->Right = n;
    n->Parent = l;
    UpdateHeight(n);
    UpdateHeight(l);
    return l;
}

void TNetAvlPointerTree::Rebalance(Node* from)
{
    // Walks from the changed spot to the root, fixing heights and rotating wherever right minus
    // left height reaches 2. Example: inserting 1, 2, 3 in order leaves 1 with balance 2 and a
    // right child leaning right, so one left rotation makes 2 the root over 1 and 3.
    for (Node* n = from; n;) {
        const int oldHeight = n->Height;
        UpdateHeight(n);
        const int balance = HeightOf(n->Right) - HeightOf(n->Left);
        if (balance > 1) {
            // A right child leaning left needs the double rotation; a single left rotation would
            // only move the imbalance to the other side.
            if (HeightOf(n->Right->Left) > HeightOf(n->Right->Right)) RotateRight(n->Right);
            n = RotateLeft(n);
        } else if (balance < -1) {
            if (HeightOf(n->Left->Right) > HeightOf(n->Left->Left)) RotateLeft(n->Left);
            n = RotateRight(n);
        } else if (n->Height == oldHeight && n != from) {
            break; // nothing above can change
        }
        // After a rotation n is the new subtree root, so the walk carries on from its parent.
        n = n->Parent;
    }
}

bool TNetAvlPointerTree::Insert(void* item)
{
    Node* parent = nullptr;
    bool goRight = false;
    for (Node* n = FRoot; n;) {
        // With duplicates allowed, an item equal to an existing one goes left, since Less is false
        // for equal items.
        if (!FAllowDuplicates && Equal(n->Item, item)) return false;
        parent = n;
        goRight = Less(n->Item, item);
        n = goRight ? n->Right : n->Left;
    }
    Node* node = new Node;
    node->Item = item;
    node->Parent = parent;
    if (!parent)
        FRoot = node;
    else if (goRight)
        parent->Right = node;
    else
        parent->Left = node;
    ++FCount;
    Notify(item, false);
    // A new root has nothing above it to rebalance.
    if (parent) Rebalance(parent);
    return true;
}

TNetAvlPointerTree::Node* TNetAvlPointerTree::FindNode(void* item) const
{
    for (Node* n = FRoot; n;) {
        // Returns the first equal item on the search path; with duplicates that is the one nearest
        // the root.
        if (Equal(n->Item, item)) return n;
        n = Less(n->Item, item) ? n->Right : n->Left;
    }
    return nullptr;
}

void* TNetAvlPointerTree::Find(void* item, bool& found) const
{
    Node* n = FindNode(item);
    found = n != nullptr;
    return n ? n->Item : nullptr;
}

TNetAvlPointerTree::Node* TNetAvlPointerTree::Next(Node* node)
{
    if (!node) return nullptr;
    // The successor is the leftmost node of the right subtree; failing that, climb while coming
    // from a right child, and the first ancestor reached from the left is next. The last node
    // yields nullptr.
    if (node->Right) {
        node = node->Right;
        while (node->Left)
            node = node->Left;
        return node;
    }
    while (node->Parent && node->Parent->Right == node)
        node = node->Parent;
    return node->Parent;
}

TNetAvlPointerTree::Node* TNetAvlPointerTree::Prev(Node* node)
{
    // Mirror of Next; the first node yields nullptr.
    if (!node) return nullptr;
    if (node->Left) {
        node = node->Left;
        while (node->Right)
            node = node->Right;
        return node;
    }
    while (node->Parent && node->Parent->Left == node)
        node = node->Parent;
    return node->Parent;
}

TNetAvlPointerTree::Node* TNetAvlPointerTree::First() const
{
    Node* n = FRoot;
    while (n && n->Left)
        n = n->Left;
    return n;
}

bool TNetAvlPointerTree::Remove(void* item)
{
    Node* node = FindNode(item);
    if (!node) return false;
    // Notify sees the item before the tree changes; for TThreadStoreTree this deletes the record,
    // which callers must not touch afterwards.
    Notify(node->Item, true);
    // The cursor moves before any node is freed, so it never points at freed memory.
    if (FCursor == node) FCursor = FCursorForward ? Next(node) : Prev(node);

    Node* unlinked = node;
    // A node with two children keeps its place and takes its successor's item; the successor,
    // which has no left child, is the node actually unlinked.
    if (node->Left && node->Right) {
        unlinked = node->Right;
        while (unlinked->Left)
            unlinked = unlinked->Left;
        node->Item = unlinked->Item;
        // The successor's item now lives in node: a cursor on either keeps pointing at that item.
        if (FCursor == unlinked) FCursor = node;
    }
    Node* child = unlinked->Left ? unlinked->Left : unlinked->Right;
    Node* parent = unlinked->Parent;
    Replace(unlinked, child);
    delete unlinked;
    --FCount;
    // Rebalancing starts at the unlinked node's old parent, the lowest node whose subtree got
    // shorter.
    if (parent) Rebalance(parent);
    return true;
}

void TNetAvlPointerTree::Clear()
{
    // Rotating left children up turns the tree into a right-leaning list walked in order,
    // without recursion.
    Node* n = FRoot;
    while (n) {
        if (n->Left) {
            Node* l = n->Left;
            n->Left = l->Right;
            l->Right = n;
            n = l;
        } else {
            Node* right = n->Right;
            // Each item is reported removed, in ascending order, before its node is freed.
            Notify(n->Item, true);
            delete n;
            n = right;
        }
    }
    FRoot = nullptr;
    FCount = 0;
    FCursor = nullptr;
}

// ---- TThreadStoreTree --------------------------------------------------------------------------

bool TThreadStoreTree::Less(void* a, void* b) const
{
    // Only ThreadId counts for order and equality, so any Record, such as the store's probe, can
    // serve as a search key.
    return static_cast<Record*>(a)->ThreadId < static_cast<Record*>(b)->ThreadId;
}

bool TThreadStoreTree::Equal(void* a, void* b) const
{
    return static_cast<Record*>(a)->ThreadId == static_cast<Record*>(b)->ThreadId;
}

void TThreadStoreTree::Notify(void* item, bool removed)
{
    // Only removals free the record, so the tree owns every record once inserted.
    if (removed) delete static_cast<Record*>(item);
}

// ---- TThreadLocalStore -------------------------------------------------------------------------

void** TThreadLocalStore::RegisterThread(std::uint32_t threadId)
{
    // FProbe is one member reused as the search key by every lookup, another reason each call
    // needs the store's lock.
    FProbe.ThreadId = threadId;
    bool found = false;
    auto* record = static_cast<TThreadStoreTree::Record*>(FTree.Find(&FProbe, found));
    if (record) {
        ++record->RefCount;
        return &record->Value;
    }
    // A new thread starts at count 1 with an empty slot for the caller to fill; Insert cannot
    // refuse it, since the Find just missed.
    record = new TThreadStoreTree::Record{threadId, 1, nullptr};
    FTree.Insert(record);
    return &record->Value;
}

void* TThreadLocalStore::UnregisterThread(std::uint32_t threadId)
{
    FProbe.ThreadId = threadId;
    bool found = false;
    auto* record = static_cast<TThreadStoreTree::Record*>(FTree.Find(&FProbe, found));
    if (!record) return nullptr;
    // Only the last unregister returns the value: two Register calls then one Unregister leave the
    // count at 1 and return nullptr.
    if (--record->RefCount > 0) return nullptr;
    void* value = record->Value;
    FTree.Remove(record); // frees the record
    return value;
}

TThreadLocalStore& NetThreadLocalStore()
{
    static TThreadLocalStore* store = new TThreadLocalStore; // leaked: threads may end after exit starts
    return *store;
}

} // namespace sv
