// The Qt item model over the library tree: a thin view of LibraryTree for the main window's
// tree view. It follows the tree through the observer interface; it never changes the tree.
#pragma once

#include "app/library/library_tree.h"

#include <QAbstractItemModel>
#include <QIcon>

#include <array>

namespace sv {

class LibraryTreeModel : public QAbstractItemModel, private LibraryTreeObserver
{
    Q_OBJECT

public:
    // Qt::UserRole: the node's data (a song's library index); LevelRole: 0 artist, 1 album, 2 song.
    static constexpr int DataRole = Qt::UserRole;
    static constexpr int LevelRole = Qt::UserRole + 1;

    explicit LibraryTreeModel(LibraryTree& tree, QObject* parent = nullptr);
    ~LibraryTreeModel() override;

    // Icons by level (image index = level).
    void SetLevelIcons(const std::array<QIcon, 3>& icons) { icons_ = icons; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;

    // The node behind an index (nullptr for the root) and back.
    const LibraryNode* NodeAt(const QModelIndex& index) const;
    QModelIndex IndexOf(const LibraryNode* node) const;

private:
    void BeginReset() override;
    void EndReset() override;
    void BeginInsert(const LibraryNode* parent, int row) override;
    void EndInsert() override;
    void BeginRemove(const LibraryNode* parent, int row) override;
    void EndRemove() override;

    LibraryTree& tree_;
    std::array<QIcon, 3> icons_;
};

} // namespace sv
