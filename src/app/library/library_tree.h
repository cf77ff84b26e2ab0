// The library tree: artist / album / song, a plain structure the GUI thread owns. A song node
// carries its path's index in TFDB. A Qt model (library_tree_model.h) shows it; the tree tells
// its observer about every change so the view follows.
//
// Update mode (BeginUpdate ... EndUpdate) batches changes: the observer sees one reset when the
// outermost EndUpdate runs instead of one notice per node.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sv {

class TFDB;

inline constexpr int kArtistLevel = 0;
inline constexpr int kAlbumLevel = 1;
inline constexpr int kSongLevel = 2;

// Nodes a removal of songs walks between two turns of the event loop: each is a node of its own
// in memory, and walking every one of 200,000 songs at once held the window's thread.
inline constexpr std::size_t kRemovalSliceNodes = 8192;

struct LibraryNode;

// A node's children in order. A scan adds every new artist, album and song in front, so the
// list keeps room before its first child: adding in front costs what adding at the end does.
class LibraryChildren
{
public:
    using Ptr = std::unique_ptr<LibraryNode>;
    using iterator = std::vector<Ptr>::iterator;
    using const_iterator = std::vector<Ptr>::const_iterator;

    iterator begin() { return items_.begin() + static_cast<std::ptrdiff_t>(start_); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin() + static_cast<std::ptrdiff_t>(start_); }
    const_iterator end() const { return items_.end(); }
    std::size_t size() const { return items_.size() - start_; }
    bool empty() const { return size() == 0; }
    Ptr& operator[](std::size_t i) { return items_[start_ + i]; }
    const Ptr& operator[](std::size_t i) const { return items_[start_ + i]; }
    const Ptr& front() const { return items_[start_]; }
    const Ptr& back() const { return items_.back(); }

    void push_back(Ptr node) { items_.push_back(std::move(node)); }
    void push_front(Ptr node);
    iterator erase(iterator pos) { return items_.erase(pos); }
    iterator erase(iterator first, iterator last) { return items_.erase(first, last); }
    void clear()
    {
        items_.clear();
        start_ = 0;
    }
    void swap(LibraryChildren& other) noexcept
    {
        items_.swap(other.items_);
        std::swap(start_, other.start_);
    }

private:
    std::vector<Ptr> items_; // the slots before start_ are empty
    std::size_t start_ = 0;
};

// The first child of each text, for a node with many children. Its entries live in one
// growing block: dropping an index of 100,000 children is a few frees, not 100,000.
struct LibraryChildIndex
{
    std::pmr::monotonic_buffer_resource memory;
    std::pmr::unordered_map<std::string_view, LibraryNode*> map{&memory};
};

struct LibraryNode
{
    std::string text;
    int data = 0;   // songs: the library index
    int level = -1; // -1 for the invisible root
    LibraryNode* parent = nullptr;
    LibraryChildren children;
    // The first child of each text, built when a large node is first searched by text and
    // dropped by any change but an addition (the tree keeps it, see LibraryTree).
    std::unique_ptr<LibraryChildIndex> childIndex;

    // Position among its parent's children.
    int Row() const;
    bool HasChildren() const { return !children.empty(); }
    int ImageIndex() const { return level; }

    mutable int rowHint = 0;
};

class LibraryTreeObserver
{
public:
    virtual ~LibraryTreeObserver() = default;
    virtual void BeginReset() = 0;
    virtual void EndReset() = 0;
    // parent is the tree's root for artists.
    virtual void BeginInsert(const LibraryNode* parent, int row) = 0;
    virtual void EndInsert() = 0;
    virtual void BeginRemove(const LibraryNode* parent, int row) = 0;
    virtual void EndRemove() = 0;
};

class LibraryTree
{
public:
    LibraryTree();
    LibraryTree(const LibraryTree&) = delete;
    LibraryTree& operator=(const LibraryTree&) = delete;

    void SetObserver(LibraryTreeObserver* observer) { observer_ = observer; }

    LibraryNode& Root() { return root_; }
    const LibraryNode& Root() const { return root_; }
    // Top-level (artist) nodes.
    const LibraryChildren& Artists() const { return root_.children; }

    // First child of parent (nullptr: top level) whose text equals text exactly.
    LibraryNode* FindChildNode(LibraryNode* parent, std::string_view text);
    // FindChildNode, adding a node when none is found or when parent is an album: songs are
    // always new, artists and albums are reused.
    LibraryNode* FindOrAddNode(LibraryNode* parent, std::string_view text);
    // A new node as the FIRST child of parent (nullptr: top level).
    LibraryNode* AddTreeNode(LibraryNode* parent, std::string_view text);
    // A new node as the last child.
    LibraryNode* AppendNode(LibraryNode* parent, std::string_view text);

    // Moves every node of source into this tree when this one has none (source is then empty),
    // in one tree update; false, changing nothing, otherwise. A tree built and sorted on a
    // worker thread (one no view observes) is handed to the GUI thread's tree this way: only
    // the artists are re-parented, nothing is copied.
    bool TakeNodesOf(LibraryTree& source);
    // Moves every artist of source, in its order, after this tree's last artist (source is then
    // empty), in one tree update.
    void AppendNodesOf(LibraryTree& source);

    void DeleteNode(LibraryNode* node);
    // Deletes the node, then each ancestor left without children, up to the artist.
    void DeleteNodePruning(LibraryNode* node);
    void Clear();

    // An update may stay open across turns of the event loop (a load or a sort in slices, with
    // betweenSlices turning it). The view was told of the reset when it began and learns the
    // new tree only at the outermost EndUpdate: until then it still holds the nodes it showed
    // before, and a paint or a question at any turn reads them. So a node that leaves the tree
    // while an update is open (DeleteNode, Clear, TFDB's Remove or Delete of a song, the nodes
    // of songs read again) is kept aside, out of the tree, and freed only once the outermost
    // EndUpdate has told the view of the new tree.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return updateDepth_ > 0; }
    // Grows with every change of the tree's shape (a node added or taken out, an update begun
    // or ended): a reader that walks the tree a slice at a time between turns of the event
    // loop tells by it whether the place it kept is still good.
    std::uint64_t Generation() const { return generation_; }
    // An update for the lifetime of a scope: it ends however the scope is left, so that an
    // exception never leaves the view in its reset and the nodes removed meanwhile kept aside.
    class UpdateScope
    {
    public:
        explicit UpdateScope(LibraryTree& tree) : tree_(tree) { tree_.BeginUpdate(); }
        ~UpdateScope() { tree_.EndUpdate(); }
        UpdateScope(const UpdateScope&) = delete;
        UpdateScope& operator=(const UpdateScope&) = delete;

    private:
        LibraryTree& tree_;
    };

    // Node counts per level (0 artists, 1 albums, 2 songs) and in all.
    int CountAtLevel(int level) const;
    int Count() const { return counts_[0] + counts_[1] + counts_[2]; }

    // Orders one node's children: order comes as 0, 1, 2 ... (their positions) and leaves as
    // the positions in their new order. The sorter reads the nodes and changes nothing.
    using SiblingSorter =
        std::function<void(const std::vector<LibraryNode*>& siblings, std::vector<std::uint32_t>& order)>;
    // Sorts the children of every node with sortSiblings, in one tree update. betweenSlices, when
    // set, runs each time about sliceNodes nodes were ordered (the GUI thread lets its event loop
    // turn there); it must not touch the tree. A node with more than sliceNodes children has
    // them ordered on a thread of its own while betweenSlices keeps running.
    void Sort(const SiblingSorter& sortSiblings, const std::function<void()>& betweenSlices = {},
              std::size_t sliceNodes = 0);
    // Sorts every level by compare (negative: a before b); equal nodes keep their order.
    void Sort(const std::function<int(const LibraryNode&, const LibraryNode&)>& compare);

    // Pre-order walk (artist, its albums, each album's songs).
    void ForEach(const std::function<void(const LibraryNode&)>& visit) const;

    // TFDB notifications: the song(s) of the index leave (pruning), later indexes shift down.
    // FDBDelete tells the view of each node that leaves, FDBDeleteMany is one tree update.
    // betweenSlices, when set, runs each time about kRemovalSliceNodes nodes were walked (the
    // GUI thread lets its event loop turn there, the update of FDBDeleteMany still open); it
    // must not touch the tree. Meanwhile the songs walked so far carry their new indexes, the
    // others their old ones.
    void FDBDelete(int index, const std::function<void()>& betweenSlices = {});
    void FDBDeleteMany(const std::vector<int>& sortedIndexes,
                       const std::function<void()>& betweenSlices = {});
    // The song nodes of the indexes (ascending) leave (pruning), in one tree update; the
    // indexes stay in the library and no other node changes: songs read again get new nodes.
    void DropSongNodes(const std::vector<int>& sortedIndexes);
    // TFDB's renumbering: every song takes the index newIndexOf gives its own; one that gets -1
    // (or whose index it does not hold) leaves (pruning). One tree update; betweenSlices as in
    // FDBDeleteMany.
    void FDBRenumber(const std::vector<int>& newIndexOf, const std::function<void()>& betweenSlices = {});

    // The data of every leaf below node, depth first in child order; their paths when asked.
    static void CollectSongs(const LibraryNode& node, std::vector<int>& indexes, const TFDB* fdb = nullptr,
                             std::vector<std::string>* paths = nullptr);

private:
    LibraryNode* insert(LibraryNode* parent, std::string_view text, bool first);
    void countSubtree(const LibraryNode& node, int sign);
    struct SortRun;
    void sortChildren(LibraryNode& node, SortRun& run);
    // The songs for which leaves(song) holds leave (pruning); the others take renumber(data).
    template <class Leaves, class Renumber>
    void removeSongNodes(const Leaves& leaves, const Renumber& renumber,
                         const std::function<void()>& betweenSlices = {});
    // Takes the children for which leaves(node) holds out of the list (to letGo), keeping the
    // others' order; returns how many left.
    template <class Leaves> int takeOut(LibraryChildren& children, const Leaves& leaves);
    // A node out of the tree: freed now, or kept aside until the outermost EndUpdate.
    void letGo(std::unique_ptr<LibraryNode> node);

    LibraryNode root_;
    int counts_[3] = {0, 0, 0};
    int updateDepth_ = 0;
    std::uint64_t generation_ = 0;
    LibraryTreeObserver* observer_ = nullptr;
    // The nodes that left the tree during the open update; the view may still read them.
    std::vector<std::unique_ptr<LibraryNode>> leftNodes_;
};

} // namespace sv
