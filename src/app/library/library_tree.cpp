// The artist / album / song tree.
#include "app/library/library_tree.h"

#include "app/library/fdb.h"
#include "app/shared/beside_event_loop.h"

#include <algorithm>

namespace sv {

int LibraryNode::Row() const
{
    if (parent == nullptr) return 0;
    const auto& siblings = parent->children;
    if (rowHint >= 0 && rowHint < static_cast<int>(siblings.size()) &&
        siblings[static_cast<std::size_t>(rowHint)].get() == this)
        return rowHint;
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this) {
            rowHint = static_cast<int>(i);
            return rowHint;
        }
    return 0;
}

void LibraryChildren::push_front(Ptr node)
{
    if (start_ == 0) {
        // Room in front as large as the list, as a vector grows at its end.
        const std::size_t room = std::max<std::size_t>(4, size());
        std::vector<Ptr> grown(room + items_.size());
        std::move(items_.begin(), items_.end(), grown.begin() + static_cast<std::ptrdiff_t>(room));
        items_ = std::move(grown);
        start_ = room;
    }
    items_[--start_] = std::move(node);
}

namespace {

// Below this many children a scan of the texts is as quick as a hash look-up.
constexpr std::size_t kIndexedChildren = 16;
// An index of this many texts or more is dropped on a thread of its own: dropping its map
// visits every entry, too long a while for the window's thread.
constexpr std::size_t kIndexDroppedAside = 8192;

void dropIndex(LibraryNode& node)
{
    if (node.childIndex && node.childIndex->map.size() >= kIndexDroppedAside)
        FreeOnAThreadOfItsOwn(std::move(node.childIndex));
    node.childIndex.reset();
}

} // namespace

LibraryTree::LibraryTree() = default;

LibraryNode* LibraryTree::FindChildNode(LibraryNode* parent, std::string_view text)
{
    LibraryNode& p = parent != nullptr ? *parent : root_;
    if (p.children.size() < kIndexedChildren) {
        for (const auto& child : p.children)
            if (child->text == text) return child.get();
        return nullptr;
    }
    if (!p.childIndex) {
        p.childIndex = std::make_unique<LibraryChildIndex>();
        p.childIndex->map.reserve(p.children.size());
        for (const auto& child : p.children)
            p.childIndex->map.try_emplace(child->text, child.get()); // the first of equal texts
    }
    const auto found = p.childIndex->map.find(text);
    return found != p.childIndex->map.end() ? found->second : nullptr;
}

LibraryNode* LibraryTree::FindOrAddNode(LibraryNode* parent, std::string_view text)
{
    if (parent == nullptr || parent->level != kAlbumLevel)
        if (LibraryNode* found = FindChildNode(parent, text)) return found;
    return AddTreeNode(parent, text);
}

LibraryNode* LibraryTree::AddTreeNode(LibraryNode* parent, std::string_view text)
{
    return insert(parent, text, true);
}

LibraryNode* LibraryTree::AppendNode(LibraryNode* parent, std::string_view text)
{
    return insert(parent, text, false);
}

LibraryNode* LibraryTree::insert(LibraryNode* parent, std::string_view text, bool first)
{
    LibraryNode& p = parent != nullptr ? *parent : root_;
    auto node = std::make_unique<LibraryNode>();
    node->text = std::string(text);
    node->level = p.level + 1;
    node->parent = &p;
    const int row = first ? 0 : static_cast<int>(p.children.size());
    node->rowHint = row;
    const bool notify = observer_ != nullptr && !Updating();
    ++generation_;
    if (notify) observer_->BeginInsert(&p, row);
    LibraryNode* raw = node.get();
    if (first) {
        p.children.push_front(std::move(node));
        if (p.childIndex) p.childIndex->map[raw->text] = raw;
    } else {
        p.children.push_back(std::move(node));
        if (p.childIndex) p.childIndex->map.try_emplace(raw->text, raw);
    }
    if (raw->level >= 0 && raw->level <= 2) ++counts_[raw->level];
    if (notify) observer_->EndInsert();
    return raw;
}

bool LibraryTree::TakeNodesOf(LibraryTree& source)
{
    if (&source == this || !root_.children.empty()) return false;
    AppendNodesOf(source);
    return true;
}

void LibraryTree::AppendNodesOf(LibraryTree& source)
{
    if (&source == this) return;
    const UpdateScope update(*this);
    if (root_.children.empty()) {
        root_.children.swap(source.root_.children);
    } else {
        for (auto& artist : source.root_.children)
            root_.children.push_back(std::move(artist));
        source.root_.children.clear();
    }
    dropIndex(root_);
    dropIndex(source.root_);
    for (std::size_t row = 0; row < root_.children.size(); ++row) {
        root_.children[row]->parent = &root_;
        root_.children[row]->rowHint = static_cast<int>(row);
    }
    for (int level = 0; level < 3; ++level) {
        counts_[level] += source.counts_[level];
        source.counts_[level] = 0;
    }
}

void LibraryTree::countSubtree(const LibraryNode& node, int sign)
{
    if (node.level >= 0 && node.level <= 2) counts_[node.level] += sign;
    for (const auto& child : node.children)
        countSubtree(*child, sign);
}

void LibraryTree::DeleteNode(LibraryNode* node)
{
    if (node == nullptr || node == &root_ || node->parent == nullptr) return;
    LibraryNode* parent = node->parent;
    const int row = node->Row();
    const bool notify = observer_ != nullptr && !Updating();
    ++generation_;
    if (notify) observer_->BeginRemove(parent, row);
    countSubtree(*node, -1);
    dropIndex(*parent);
    const auto at = parent->children.begin() + row;
    std::unique_ptr<LibraryNode> left = std::move(*at);
    parent->children.erase(at);
    if (notify) observer_->EndRemove();
    letGo(std::move(left));
}

void LibraryTree::DeleteNodePruning(LibraryNode* node)
{
    while (node != nullptr && node != &root_) {
        LibraryNode* parent = node->parent;
        DeleteNode(node);
        if (parent == &root_ || parent == nullptr || parent->HasChildren()) break;
        node = parent;
    }
}

void LibraryTree::Clear()
{
    const UpdateScope update(*this);
    // Every artist leaves at once under a holder, which goes aside as one node: a large tree is
    // never walked here, and all of it is freed on a thread of its own after the update.
    auto holder = std::make_unique<LibraryNode>();
    holder->children.swap(root_.children);
    holder->childIndex = std::move(root_.childIndex);
    letGo(std::move(holder));
    counts_[0] = counts_[1] = counts_[2] = 0;
}

void LibraryTree::BeginUpdate()
{
    ++generation_;
    if (updateDepth_++ == 0 && observer_ != nullptr) observer_->BeginReset();
}

void LibraryTree::EndUpdate()
{
    if (updateDepth_ == 0) return;
    if (--updateDepth_ > 0) return;
    ++generation_;
    if (observer_ != nullptr) observer_->EndReset();
    // The view has let go of the old nodes with the reset.
    if (!leftNodes_.empty()) {
        FreeOnAThreadOfItsOwn(std::move(leftNodes_));
        leftNodes_.clear();
    }
}

void LibraryTree::letGo(std::unique_ptr<LibraryNode> node)
{
    if (node && Updating()) leftNodes_.push_back(std::move(node));
}

int LibraryTree::CountAtLevel(int level) const
{
    return (level >= 0 && level <= 2) ? counts_[level] : 0;
}

struct LibraryTree::SortRun
{
    const SiblingSorter& sortSiblings;
    const std::function<void()>& betweenSlices;
    std::size_t sliceNodes;
    std::size_t inSlice = 0;
    std::vector<LibraryNode*> siblings;
    std::vector<std::uint32_t> order;
    std::vector<std::unique_ptr<LibraryNode>> sorted;
};

void LibraryTree::sortChildren(LibraryNode& node, SortRun& run)
{
    dropIndex(node);
    auto& children = node.children;
    if (children.size() > 1) {
        // Reads the children and orders them; also readies the room the moves below take, so
        // that its pages are first touched here, on a thread of its own for a long list.
        const auto order = [&] {
            run.siblings.clear();
            run.order.clear();
            for (std::size_t i = 0; i < children.size(); ++i) {
                run.siblings.push_back(children[i].get());
                run.order.push_back(static_cast<std::uint32_t>(i));
            }
            run.sortSiblings(run.siblings, run.order);
            run.sorted.clear();
            run.sorted.resize(children.size());
        };
        // A list longer than a slice cannot be cut: it is read and ordered on a thread of its own
        // while the caller turns. That only reads the tree, and betweenSlices changes none of it.
        if (run.betweenSlices && run.sliceNodes > 0 && children.size() > run.sliceNodes)
            RunBesideEventLoop(order, run.betweenSlices);
        else
            order();
        for (std::size_t i = 0; i < run.order.size(); ++i)
            run.sorted[i] = std::move(children[run.order[i]]);
        for (std::size_t i = 0; i < run.sorted.size(); ++i)
            children[i] = std::move(run.sorted[i]);
    }
    run.inSlice += children.size();
    if (run.betweenSlices && run.sliceNodes > 0 && run.inSlice >= run.sliceNodes) {
        run.inSlice = 0;
        run.betweenSlices();
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        children[i]->rowHint = static_cast<int>(i);
        sortChildren(*children[i], run);
    }
}

void LibraryTree::Sort(const SiblingSorter& sortSiblings, const std::function<void()>& betweenSlices,
                       std::size_t sliceNodes)
{
    const UpdateScope update(*this);
    SortRun run{sortSiblings, betweenSlices, sliceNodes, 0, {}, {}, {}};
    sortChildren(root_, run);
}

void LibraryTree::Sort(const std::function<int(const LibraryNode&, const LibraryNode&)>& compare)
{
    Sort([&](const std::vector<LibraryNode*>& siblings, std::vector<std::uint32_t>& order) {
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return compare(*siblings[a], *siblings[b]) < 0;
        });
    });
}

namespace {

void walk(const LibraryNode& node, const std::function<void(const LibraryNode&)>& visit)
{
    for (const auto& child : node.children) {
        visit(*child);
        walk(*child, visit);
    }
}

} // namespace

void LibraryTree::ForEach(const std::function<void(const LibraryNode&)>& visit) const
{
    walk(root_, visit);
}

void LibraryTree::FDBDelete(int index, const std::function<void()>& betweenSlices)
{
    // Songs of that index go (pruning); every other node above it moves down by one.
    std::vector<LibraryNode*> doomed;
    std::size_t inSlice = 0;
    for (std::size_t row = 0; row < root_.children.size(); ++row) {
        LibraryNode& artist = *root_.children[row];
        if (artist.data > index) --artist.data;
        ++inSlice;
        for (const auto& album : artist.children) {
            if (album->data > index) --album->data;
            inSlice += 1 + album->children.size();
            for (const auto& song : album->children) {
                if (song->data == index)
                    doomed.push_back(song.get());
                else if (song->data > index)
                    --song->data;
            }
        }
        if (betweenSlices && inSlice >= kRemovalSliceNodes) {
            inSlice = 0;
            betweenSlices();
        }
    }
    for (LibraryNode* song : doomed)
        DeleteNodePruning(song);
}

namespace {

// Whether a song's index is one of sortedIndexes.
struct AmongIndexes
{
    const std::vector<int>& sortedIndexes;
    bool operator()(const LibraryNode& song) const
    {
        return std::binary_search(sortedIndexes.begin(), sortedIndexes.end(), song.data);
    }
};

} // namespace

void LibraryTree::FDBDeleteMany(const std::vector<int>& sortedIndexes,
                                const std::function<void()>& betweenSlices)
{
    const auto shifted = [&](int data) {
        return data - static_cast<int>(std::lower_bound(sortedIndexes.begin(), sortedIndexes.end(), data) -
                                       sortedIndexes.begin());
    };
    removeSongNodes(AmongIndexes{sortedIndexes}, shifted, betweenSlices);
}

void LibraryTree::DropSongNodes(const std::vector<int>& sortedIndexes)
{
    if (!sortedIndexes.empty()) removeSongNodes(AmongIndexes{sortedIndexes}, [](int data) { return data; });
}

void LibraryTree::FDBRenumber(const std::vector<int>& newIndexOf, const std::function<void()>& betweenSlices)
{
    const auto newIndex = [&](int data) {
        return data >= 0 && static_cast<std::size_t>(data) < newIndexOf.size()
                   ? newIndexOf[static_cast<std::size_t>(data)]
                   : -1;
    };
    removeSongNodes([&](const LibraryNode& song) { return newIndex(song.data) < 0; }, newIndex,
                    betweenSlices);
}

template <class Leaves> int LibraryTree::takeOut(LibraryChildren& children, const Leaves& leaves)
{
    // Those that leave go to letGo before the others move over their places.
    auto kept = children.begin();
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (leaves(**it)) {
            letGo(std::move(*it));
            continue;
        }
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    const int taken = static_cast<int>(children.end() - kept);
    children.erase(kept, children.end());
    return taken;
}

template <class Leaves, class Renumber>
void LibraryTree::removeSongNodes(const Leaves& leaves, const Renumber& renumber,
                                  const std::function<void()>& betweenSlices)
{
    const auto empty = [](const LibraryNode& node) { return !node.HasChildren(); };
    const UpdateScope update(*this);
    dropIndex(root_);
    // Each artist is visited once: its albums left without songs go with it, and whether it is
    // left without albums is kept, so that the artists' own list is compacted without a second
    // visit of every artist's node.
    std::vector<bool> emptied(root_.children.size(), false);
    std::size_t inSlice = 0;
    for (std::size_t row = 0; row < root_.children.size(); ++row) {
        LibraryNode& artist = *root_.children[row];
        for (auto& album : artist.children) {
            auto& songs = album->children;
            inSlice += 1 + songs.size();
            dropIndex(*album);
            counts_[kSongLevel] -= takeOut(songs, leaves);
            for (auto& song : songs)
                song->data = renumber(song->data);
        }
        ++inSlice;
        dropIndex(artist);
        counts_[kAlbumLevel] -= takeOut(artist.children, empty);
        emptied[row] = artist.children.empty();
        if (betweenSlices && inSlice >= kRemovalSliceNodes) {
            inSlice = 0;
            betweenSlices();
        }
    }
    std::size_t row = 0; // takeOut asks of each artist once, in order
    counts_[kArtistLevel] -= takeOut(root_.children, [&](const LibraryNode&) { return emptied[row++]; });
}

void LibraryTree::CollectSongs(const LibraryNode& node, std::vector<int>& indexes, const TFDB* fdb,
                               std::vector<std::string>* paths)
{
    if (!node.HasChildren()) {
        indexes.push_back(node.data);
        if (paths != nullptr && fdb != nullptr) paths->push_back(fdb->GetPath(node.data));
        return;
    }
    for (const auto& child : node.children)
        CollectSongs(*child, indexes, fdb, paths);
}

} // namespace sv
