// The Qt item model over the library tree: a thin view of LibraryTree for the main window's
// tree view. It follows the tree through the observer interface; it never changes the tree.
//
// A tree view lays out every top-level row in one call, in a block of memory it grows to fit
// them; touching that block first costs a page fault per page, dear on virtual machines. So the view
// learns of a large top level in steps: after a reset it sees kArtistsPerStep more artists than
// it has seen before, and each turn of the event loop shows kArtistsPerStep more until every
// artist is shown. The view keeps its block across layouts, so each step touches only the new
// rows' memory. The artists not yet shown are always the last ones of the tree; a change among
// them is not told to the view, and IndexOf shows every artist first.
#pragma once

#include "app/library/library_tree.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QTimer>

#include <array>

namespace sv {

class LibraryTreeModel : public QAbstractItemModel, private LibraryTreeObserver
{
    Q_OBJECT

public:
    // Qt::UserRole: the node's data (a song's library index); LevelRole: 0 artist, 1 album, 2 song.
    static constexpr int DataRole = Qt::UserRole;
    static constexpr int LevelRole = Qt::UserRole + 1;
    // About 80 fresh pages of the view's row records per step, a few ms of layout.
    static constexpr int kArtistsPerStep = 8192;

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

    // The node behind an index (nullptr for the root) and back; IndexOf first shows every artist
    // when the node's artist is not shown yet.
    const LibraryNode* NodeAt(const QModelIndex& index) const;
    QModelIndex IndexOf(const LibraryNode* node);

private:
    void BeginReset() override;
    void EndReset() override;
    void BeginInsert(const LibraryNode* parent, int row) override;
    void EndInsert() override;
    void BeginRemove(const LibraryNode* parent, int row) override;
    void EndRemove() override;

    QModelIndex indexFor(const LibraryNode* node) const;
    int artistCount() const { return static_cast<int>(tree_.Root().children.size()); }
    // Whether the view knows the node: the root, or a node whose artist is shown.
    bool isShown(const LibraryNode* node) const;
    void showMoreArtists(int count);

    LibraryTree& tree_;
    std::array<QIcon, 3> icons_;
    int artistsShown_ = 0;
    QTimer nextStep_;
    // The parent of the insert or removal in progress when the view is told of it, else nullptr.
    const LibraryNode* toldOfChange_ = nullptr;
};

} // namespace sv
