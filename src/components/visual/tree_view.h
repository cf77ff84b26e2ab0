// TVcTreeView and TVcTreeNode: a tree whose nodes carry a state image (0 none, 1 unchecked box,
// 2 checked box, higher numbers for other images), a remembered check mark, a bold flag and an
// integer Data (the library index), with check-change, selection and scroll events.
// GetTreeNodeChecked / SetTreeNodeChecked read and write a node's check mark.
#pragma once

#include "components/visual/vc_ex_control.h"

#include <QStyle>

#include <QBrush>
#include <QFont>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QTabWidget>
#include <QTreeWidget>

#include <functional>
#include <vector>

class QAction;
class QTimer;

namespace sv {

class TVcTreeView;

class TVcTreeNode : public QTreeWidgetItem
{
public:
    explicit TVcTreeNode(const QString& text = {});

    TVcTreeView* Tree() const;
    TVcTreeNode* Parent() const { return static_cast<TVcTreeNode*>(parent()); }
    TVcTreeNode* Child(int i) const { return static_cast<TVcTreeNode*>(child(i)); }
    int Count() const { return childCount(); }
    QString Text() const { return text(0); }

    // The image the tree shows in front of the node; -1 not set yet, 0 none.
    int StateIndex() const { return stateIndex_; }
    void SetStateIndex(int index);
    // The state-image part of the window's item state (0x1000 per image number).
    unsigned ItemState() const
    {
        return stateIndex_ > 0 ? (static_cast<unsigned>(stateIndex_) & 0xF) << 12 : 0;
    }

    bool Checked() const;
    void SetChecked(bool value);
    bool RememberedChecked() const { return checked_; }
    bool Bold() const { return bold_; }
    void SetBold(bool on);

    long long Data = 0;
    // Shown on a right click over the node instead of the tree's own menu; not owned.
    QPointer<QMenu> PopupMenu;

    // The node's own font and background; they start as the tree's.
    QFont Font() const { return font(0); }
    void SetFont(const QFont& font);
    QBrush Brush() const { return background(0); }
    void SetBrush(const QBrush& brush) { setBackground(0, brush); }

    // Copies text, data, check mark, bold, popup menu, brush and font.
    void Assign(const TVcTreeNode& other);
    // Moves the node with its sub-tree; its state image goes with it.
    enum class AttachMode
    {
        Add,      // last sibling of the destination
        AddFirst, // first sibling of the destination
        AddChild, // last child of the destination
        Insert    // just before the destination
    };
    void MoveTo(TVcTreeNode* destination, AttachMode mode);

private:
    friend bool GetTreeNodeChecked(const TVcTreeNode* node);
    friend void SetTreeNodeChecked(TVcTreeNode* node, bool value);
    friend class TVcTreeView;
    void showState();

    int stateIndex_ = -1;
    bool checked_ = false;
    bool bold_ = false;
};

bool GetTreeNodeChecked(const TVcTreeNode* node);
void SetTreeNodeChecked(TVcTreeNode* node, bool value);

using TVcExTreeView = TVcExControl<QTreeWidget>;

// Why the selection is about to move.
enum class TVcNodeSelectCause
{
    nscUnknown,
    nscMouse,
    nscKeyboard
};

// How a multiple selection grows: Ctrl+click adds, Shift+click adds a range, the range covers
// shown nodes only, and it stays among the siblings of the node it starts from.
enum TVcMultiSelectStyleOption : unsigned
{
    msControlSelect = 1u << 0,
    msShiftSelect = 1u << 1,
    msVisibleOnly = 1u << 2,
    msSiblingOnly = 1u << 3,
};

// What a node's state image shows when the tree draws it itself.
enum class TVcStateImageKind
{
    None,
    CheckBox,
    Radio
};

class TVcTreeView : public TVcExTreeView
{
public:
    explicit TVcTreeView(QWidget* parent = nullptr);

    // A new node below parent (a top-level node for nullptr).
    TVcTreeNode* AddNode(TVcTreeNode* parent, const QString& text, long long data = 0);
    TVcTreeNode* TopNode(int i) const { return static_cast<TVcTreeNode*>(topLevelItem(i)); }
    TVcTreeNode* Selected() const { return static_cast<TVcTreeNode*>(currentItem()); }
    TVcTreeNode* NodeAt(const QModelIndex& index) const
    {
        return static_cast<TVcTreeNode*>(itemFromIndex(index));
    }
    // Every node in absolute (display list) order.
    std::vector<TVcTreeNode*> AllNodes() const;

    bool Checkboxes() const { return checkboxes_; }
    virtual void SetCheckboxes(bool on);
    bool CheckEventsDisabled = false;
    bool ForceClickSelect = true;

    int ItemIndex() const;
    void SetItemIndex(int index);
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int height);
    // The colour of the lines joining the nodes; clDefault draws them in the palette's mid tone.
    std::uint32_t LineColor() const { return lineColor_; }
    void SetLineColor(std::uint32_t color);
    QColor EffectiveLineColor() const;
    bool ReadOnly() const { return readOnly_; }
    // Off lets the user edit a node's text (F2, or a click on the selected node).
    void SetReadOnly(bool on);

    // The state images: image n is drawn for a node whose StateIndex is n (image 0 is never
    // shown). Without a list the tree draws 1 and 2 as a check box and 3 and 4 as a radio item.
    const std::vector<QPixmap>& StateImages() const { return stateImages_; }
    void SetStateImages(std::vector<QPixmap> images);
    // How a node's state image is drawn without a list, and whether it shows as checked.
    virtual TVcStateImageKind StateImageKind(const TVcTreeNode* node) const;
    virtual bool StateImageChecked(const TVcTreeNode* node) const;

    // Several nodes may be selected; MultiSelectStyle says how a selection grows.
    bool MultiSelect() const { return selectionMode() == QAbstractItemView::ExtendedSelection; }
    void SetMultiSelect(bool on);
    unsigned MultiSelectStyle() const { return multiSelectStyle_; }
    void SetMultiSelectStyle(unsigned style) { multiSelectStyle_ = style; }

    // A tree built from a menu: one node per item (separators and empty captions left out with
    // their sub-items), and a node runs its item on selection (or, with MenuDblClick, on a
    // double click, Space or Enter). The tree follows changes of the menu; not owned.
    QMenu* Menu() const { return menu_; }
    void SetMenu(QMenu* menu);
    bool MenuDblClick = false;
    virtual void FillFromMenu();
    // The menu item a node stands for; null for other nodes.
    QAction* NodeAction(const TVcTreeNode* node) const;

    // The linked page control: a selected node shows the last page that matches it.
    QTabWidget* PageControl() const { return pageControl_; }
    void SetPageControl(QTabWidget* pages) { pageControl_ = pages; }
    virtual bool PageMatchesNode(int page, const TVcTreeNode* node) const;

    // While something is dragged over the tree, rows near its top or bottom edge scroll it.
    bool AutoDragScroll = false;
    // -1 up, 1 down, 0 still.
    int DragScrollDirection() const { return dragScrollDirection_; }

    // Whether the selection may move from oldNode to newNode; asks OnSelectionChanging.
    virtual bool AskSelectionChange(TVcTreeNode* oldNode, TVcTreeNode* newNode, TVcNodeSelectCause cause);

    bool GetChecked(const TVcTreeNode* node) const { return GetTreeNodeChecked(node); }
    virtual bool ReadNodeCheckState(const TVcTreeNode* node) const;
    virtual void WriteNodeCheckState(TVcTreeNode* node, bool value);
    // The node's check-change notification.
    virtual void NodeCheckedChanged(TVcTreeNode* node);

    // The check box's area of a node (viewport coordinates).
    QRect StateIconRect(const TVcTreeNode* node) const;

    std::function<void(TVcTreeView* sender, TVcTreeNode* node)> OnNodeCheckedChange;
    std::function<void(TVcTreeView* sender)> OnSelectionChange;
    std::function<void(QObject* sender)> OnVerticalScroll;
    std::function<void(QObject* sender)> OnHorizontalScroll;
    std::function<void(TVcTreeView* sender, TVcTreeNode* oldNode, TVcTreeNode* newNode,
                       TVcNodeSelectCause cause, bool& allow)>
        OnSelectionChanging;
    // Before a node is drawn; clearing defaultDraw leaves the row undrawn by the tree.
    std::function<void(TVcTreeView* sender, TVcTreeNode* node, QStyle::State state, bool& defaultDraw)>
        OnCustomDrawItem;
    std::function<void(TVcTreeView* sender, TVcTreeNode* node, int page)> OnPageChanged;
    std::function<void(TVcTreeView* sender, int page, const TVcTreeNode* node, bool& matches)> OnComparePage;
    // A node's text edit ended without a change (Escape).
    std::function<void(TVcTreeView* sender, TVcTreeNode* node)> OnEditCancelled;

    // The cause the next selection change is asked with (set while a key or mouse press runs).
    TVcNodeSelectCause PendingSelectCause() const { return selectCause_; }

protected:
    // A node is about to be added; descendants give it its first state.
    virtual void NodeCreated(TVcTreeNode* node);
    // The user asked to toggle the node's check box (click on the box or space key).
    virtual void UserToggle(TVcTreeNode* node);
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool checkboxes_ = false;
    int itemHeight_ = 16;
    std::uint32_t lineColor_ = clDefault;
    bool readOnly_ = true;
    std::vector<QPixmap> stateImages_;
    TVcNodeSelectCause selectCause_ = TVcNodeSelectCause::nscUnknown;
    void SelectionChanged();
    void RunNodeAction(const TVcTreeNode* node) const;
    void SetDragScrollDirection(int direction);
    // A Shift+click range made to follow msVisibleOnly and msSiblingOnly.
    void FitRangeSelection(TVcTreeNode* end);
    unsigned multiSelectStyle_ = msControlSelect | msShiftSelect | msVisibleOnly;
    QPointer<QMenu> menu_;
    QPointer<QTabWidget> pageControl_;
    int dragScrollDirection_ = 0;
    QTimer* dragScrollTimer_ = nullptr;
};

} // namespace sv
