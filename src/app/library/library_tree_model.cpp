// Qt item model over the library tree.
#include "app/library/library_tree_model.h"

#include <algorithm>

namespace sv {

// artistsShown_ starts at artistCount(), so a model built over an existing tree shows every artist
// at once; the stepping starts only after a reset.
LibraryTreeModel::LibraryTreeModel(LibraryTree& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree)
{
    artistsShown_ = artistCount();
    nextStep_.setSingleShot(true);
    nextStep_.setInterval(0);
    // nextStep_ is single-shot with a zero interval, so each timeout runs on a later turn of the
    // event loop; showMoreArtists starts it again while artists remain, giving one step of
    // kArtistsPerStep per turn.
    connect(&nextStep_, &QTimer::timeout, this, [this] { showMoreArtists(kArtistsPerStep); });
    tree_.SetObserver(this);
}

LibraryTreeModel::~LibraryTreeModel()
{
    // Unregisters so the tree never calls back into a destroyed model.
    tree_.SetObserver(nullptr);
}

const LibraryNode* LibraryTreeModel::NodeAt(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<const LibraryNode*>(index.internalPointer()) : nullptr;
}

QModelIndex LibraryTreeModel::IndexOf(const LibraryNode* node)
{
    // Shows every remaining artist at once (count is exactly the remainder), so the index built
    // next refers to a row the view knows.
    if (!isShown(node)) showMoreArtists(artistCount() - artistsShown_);
    return indexFor(node);
}

QModelIndex LibraryTreeModel::indexFor(const LibraryNode* node) const
{
    // The root and nullptr both map to the invalid index, which Qt takes as the top level.
    if (node == nullptr || node->parent == nullptr) return {};
    return createIndex(node->Row(), 0, const_cast<LibraryNode*>(node));
}

bool LibraryTreeModel::isShown(const LibraryNode* node) const
{
    // Once every artist is shown, every node is known to the view, so the walk up is skipped.
    if (node == nullptr || artistsShown_ >= artistCount()) return true;
    const LibraryNode* artist = node;
    // Climbs to the node whose parent is the root, its artist; the loop stops at the root itself
    // when given the root.
    while (artist->parent != nullptr && artist->parent != &tree_.Root())
        artist = artist->parent;
    // A parentless node is the root, always shown. Otherwise, with 8192 artists shown, an artist
    // at row 9000 and everything below it are unseen.
    return artist->parent == nullptr || artist->Row() < artistsShown_;
}

void LibraryTreeModel::showMoreArtists(int count)
{
    // With 20,000 artists, 8,192 shown and count 8,192, rows 8,192 to 16,383 are inserted and the
    // timer starts; the next step inserts only the last 3,616.
    const int shown = std::min(count, artistCount() - artistsShown_);
    if (shown <= 0) return;
    beginInsertRows({}, artistsShown_, artistsShown_ + shown - 1);
    artistsShown_ += shown;
    endInsertRows();
    if (artistsShown_ < artistCount()) nextStep_.start();
}

QModelIndex LibraryTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0 || row >= rowCount(parent)) return {};
    const LibraryNode* p = parent.isValid() ? NodeAt(parent) : &tree_.Root();
    LibraryNode* child = p->children[static_cast<std::size_t>(row)].get();
    // The row is stored as the child's rowHint; at this point it is exactly the child's position
    // among its siblings.
    child->rowHint = row;
    return createIndex(row, 0, child);
}

QModelIndex LibraryTreeModel::parent(const QModelIndex& child) const
{
    const LibraryNode* node = NodeAt(child);
    if (node == nullptr || node->parent == nullptr || node->parent == &tree_.Root()) return {};
    return indexFor(node->parent);
}

int LibraryTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0) return 0;
    // The top level reports only the artists shown so far, so the view never asks for a row beyond
    // them.
    if (!parent.isValid()) return std::min(artistsShown_, artistCount());
    return static_cast<int>(NodeAt(parent)->children.size());
}

int LibraryTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool LibraryTreeModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant LibraryTreeModel::data(const QModelIndex& index, int role) const
{
    const LibraryNode* node = NodeAt(index);
    if (node == nullptr) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return QString::fromUtf8(node->text.data(), static_cast<qsizetype>(node->text.size()));
    case Qt::DecorationRole:
        // The root's level of -1 and any level above 2 get no icon, as does a level whose icon was
        // never set.
        if (node->level >= 0 && node->level < 3 && !icons_[static_cast<std::size_t>(node->level)].isNull())
            return icons_[static_cast<std::size_t>(node->level)];
        return {};
    case DataRole:
        return node->data;
    case LevelRole:
        return node->level;
    default:
        return {};
    }
}

void LibraryTreeModel::BeginReset()
{
    // The step timer is stopped so that no insertion reaches the view while a reset is open.
    nextStep_.stop();
    beginResetModel();
}

void LibraryTreeModel::EndReset()
{
    // The view's row records already hold as many artists as it was last shown.
    artistsShown_ = std::min(artistCount(), std::max(artistsShown_, kArtistsPerStep));
    endResetModel();
    if (artistsShown_ < artistCount()) nextStep_.start();
}

// An artist added among those not shown yet joins them unseen, as does any change below them.
void LibraryTreeModel::BeginInsert(const LibraryNode* parent, int row)
{
    const bool artist = parent == &tree_.Root();
    // A top-level row is told when it lands among the shown artists, or at any row once all are
    // shown. With 100 artists all shown, an insert at row 100 is told and EndInsert raises the
    // count to 101.
    const bool told = artist ? row < artistsShown_ || artistsShown_ >= artistCount() : isShown(parent);
    // Remembered so that EndInsert or EndRemove closes exactly what this call opened, and does
    // nothing when nothing was told.
    toldOfChange_ = told ? parent : nullptr;
    if (told) beginInsertRows(indexFor(parent), row, row);
}

void LibraryTreeModel::EndInsert()
{
    if (toldOfChange_ == nullptr) return;
    if (toldOfChange_ == &tree_.Root()) ++artistsShown_;
    endInsertRows();
}

void LibraryTreeModel::BeginRemove(const LibraryNode* parent, int row)
{
    const bool told = parent == &tree_.Root() ? row < artistsShown_ : isShown(parent);
    toldOfChange_ = told ? parent : nullptr;
    if (told) beginRemoveRows(indexFor(parent), row, row);
}

void LibraryTreeModel::EndRemove()
{
    if (toldOfChange_ == nullptr) return;
    if (toldOfChange_ == &tree_.Root()) --artistsShown_;
    endRemoveRows();
}

} // namespace sv
