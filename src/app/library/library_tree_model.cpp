// Qt item model over the library tree.
#include "app/library/library_tree_model.h"

namespace sv {

LibraryTreeModel::LibraryTreeModel(LibraryTree& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree)
{
    tree_.SetObserver(this);
}

LibraryTreeModel::~LibraryTreeModel()
{
    tree_.SetObserver(nullptr);
}

const LibraryNode* LibraryTreeModel::NodeAt(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<const LibraryNode*>(index.internalPointer()) : nullptr;
}

QModelIndex LibraryTreeModel::IndexOf(const LibraryNode* node) const
{
    if (node == nullptr || node->parent == nullptr) return {};
    return createIndex(node->Row(), 0, const_cast<LibraryNode*>(node));
}

QModelIndex LibraryTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) return {};
    const LibraryNode* p = parent.isValid() ? NodeAt(parent) : &tree_.Root();
    if (row >= static_cast<int>(p->children.size())) return {};
    LibraryNode* child = p->children[static_cast<std::size_t>(row)].get();
    child->rowHint = row;
    return createIndex(row, 0, child);
}

QModelIndex LibraryTreeModel::parent(const QModelIndex& child) const
{
    const LibraryNode* node = NodeAt(child);
    if (node == nullptr || node->parent == nullptr || node->parent == &tree_.Root()) return {};
    return IndexOf(node->parent);
}

int LibraryTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0) return 0;
    const LibraryNode* p = parent.isValid() ? NodeAt(parent) : &tree_.Root();
    return static_cast<int>(p->children.size());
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
    beginResetModel();
}

void LibraryTreeModel::EndReset()
{
    endResetModel();
}

void LibraryTreeModel::BeginInsert(const LibraryNode* parent, int row)
{
    beginInsertRows(IndexOf(parent), row, row);
}

void LibraryTreeModel::EndInsert()
{
    endInsertRows();
}

void LibraryTreeModel::BeginRemove(const LibraryNode* parent, int row)
{
    beginRemoveRows(IndexOf(parent), row, row);
}

void LibraryTreeModel::EndRemove()
{
    endRemoveRows();
}

} // namespace sv
