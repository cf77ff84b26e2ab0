// The tree view, its nodes and the check-mark functions.
#include "components/visual/tree_view.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>

namespace sv {

namespace {

// Rows of the configured height; each row offered to OnCustomDrawItem first, and its state
// image drawn by the tree (a picture from StateImages, or a check box or radio item).
class TreeNodeDelegate : public QStyledItemDelegate
{
public:
    // The tree is the delegate's QObject parent, so the delegate is freed with the tree.
    explicit TreeNodeDelegate(TVcTreeView* tree) : QStyledItemDelegate(tree), tree_(tree) {}

    // The width comes from the base delegate; the height is always the tree's ItemHeight, so
    // SetItemHeight resizes every row.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(tree_->ItemHeight());
        return size;
    }

    // The node may be null, and OnCustomDrawItem sees it anyway. Rows without a check indicator
    // use standard painting. The indicator is present only while showState has set a
    // CheckStateRole, that is, with Checkboxes on and a positive StateIndex.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        TVcTreeNode* node = tree_->NodeAt(index);
        bool defaultDraw = true;
        if (tree_->OnCustomDrawItem) tree_->OnCustomDrawItem(tree_, node, option.state, defaultDraw);
        if (!defaultDraw) return;
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        if (node == nullptr || !(opt.features & QStyleOptionViewItem::HasCheckIndicator)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyle* style = tree_->style();
        // The box is measured while the indicator flag is still set, so it sits exactly where Qt
        // would put its own check.
        const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, tree_);
        // The row keeps the indicator's room; the tree's own image goes there.
        opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        // Icon and text start one pixel right of the box.
        opt.rect.setLeft(box.right() + 1);
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, tree_);
        DrawStateImage(painter, box, node);
    }

private:
    // A picture from the list is used when the index lies in 1..size-1 and that pixmap is not
    // null. For example, index 2 with a two-image list is out of range, so a checked box is drawn.
    // Otherwise the look comes from StateImageKind, and an index above 4 with no picture draws
    // nothing in the kept space.
    void DrawStateImage(QPainter* painter, const QRect& box, const TVcTreeNode* node) const
    {
        const auto& images = tree_->StateImages();
        const int index = node->StateIndex();
        if (index > 0 && index < static_cast<int>(images.size()) &&
            !images[static_cast<std::size_t>(index)].isNull()) {
            painter->drawPixmap(box, images[static_cast<std::size_t>(index)]);
            return;
        }
        QStyleOptionButton button;
        button.rect = box;
        button.state =
            QStyle::State_Enabled | (tree_->StateImageChecked(node) ? QStyle::State_On : QStyle::State_Off);
        switch (tree_->StateImageKind(node)) {
        case TVcStateImageKind::CheckBox:
            tree_->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &button, painter, tree_);
            break;
        case TVcStateImageKind::Radio:
            tree_->style()->drawPrimitive(QStyle::PE_IndicatorRadioButton, &button, painter, tree_);
            break;
        case TVcStateImageKind::None:
            break;
        }
    }

    TVcTreeView* tree_;
};

// Refuses a move of the current node that the tree's AskSelectionChange declines, and the
// selection that would come with it in the same key or mouse press.
class VetoSelectionModel : public QItemSelectionModel
{
public:
    // The tree owns the model as its QObject parent.
    VetoSelectionModel(QAbstractItemModel* model, TVcTreeView* tree)
        : QItemSelectionModel(model, tree), tree_(tree)
    {
    }

    // The tree is asked only when the current index would really change. A refusal leaves the
    // current node as it was. refused_ is set only while a key or mouse press is running, so a
    // refused programmatic change does not block later select calls.
    void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override
    {
        if (index != currentIndex() &&
            !tree_->AskSelectionChange(tree_->NodeAt(currentIndex()), tree_->NodeAt(index),
                                       tree_->PendingSelectCause())) {
            refused_ = tree_->PendingSelectCause() != TVcNodeSelectCause::nscUnknown;
            return;
        }
        QItemSelectionModel::setCurrentIndex(index, command);
    }
    // Once refused_ is set, every selection change is dropped until the next press calls Reset.
    // This stops the same press from selecting a row it could not make current.
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override
    {
        if (refused_) return;
        QItemSelectionModel::select(selection, command);
    }
    using QItemSelectionModel::select;
    // A new key or mouse press asks afresh.
    void Reset() { refused_ = false; }

private:
    TVcTreeView* tree_;
    bool refused_ = false;
};

} // namespace

TVcTreeNode::TVcTreeNode(const QString& text)
{
    setText(0, text);
    // Whether the user may edit the text is the tree's ReadOnly (its edit triggers).
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
}

TVcTreeView* TVcTreeNode::Tree() const
{
    // This is null while the node is not in a tree, or when its widget is a plain QTreeWidget.
    return dynamic_cast<TVcTreeView*>(treeWidget());
}

void TVcTreeNode::SetStateIndex(int index)
{
    stateIndex_ = index;
    showState();
}

// Clearing the role removes the indicator, so the delegate paints the row normally. With boxes on,
// index 3 gives Unchecked and index 4 gives Checked.
void TVcTreeNode::showState()
{
    TVcTreeView* tree = Tree();
    // Odd images are the unchecked box and radio, even ones the checked pair.
    if (tree == nullptr || !tree->Checkboxes() || stateIndex_ <= 0)
        setData(0, Qt::CheckStateRole, QVariant());
    else
        setData(0, Qt::CheckStateRole, (stateIndex_ % 2 == 0) ? Qt::Checked : Qt::Unchecked);
}

bool TVcTreeNode::Checked() const
{
    return GetTreeNodeChecked(this);
}

void TVcTreeNode::SetChecked(bool value)
{
    SetTreeNodeChecked(this, value);
}

// The node stays bold when either its bold flag or the given font asks for it.
void TVcTreeNode::SetFont(const QFont& font)
{
    QFont f = font;
    f.setBold(bold_ || font.bold());
    setFont(0, f);
}

// The state index goes through SetStateIndex, so the check role is refreshed against this node's
// tree. checked_ is copied as it stands, and SetBold runs before SetFont, so SetFont sees the new
// bold flag.
void TVcTreeNode::Assign(const TVcTreeNode& other)
{
    setText(0, other.text(0));
    setIcon(0, other.icon(0));
    Data = other.Data;
    SetStateIndex(other.stateIndex_);
    checked_ = other.checked_;
    SetBold(other.bold_);
    PopupMenu = other.PopupMenu;
    SetBrush(other.Brush());
    SetFont(other.Font());
}

// Nothing happens for a null destination, for the node itself, or for a destination inside the
// node's own sub-tree, which the walk up from the destination finds.
void TVcTreeNode::MoveTo(TVcTreeNode* destination, AttachMode mode)
{
    if (destination == nullptr || destination == this) return;
    for (const QTreeWidgetItem* up = destination; up != nullptr; up = up->parent())
        if (up == this) return; // a node cannot go below itself
    QTreeWidget* tree = treeWidget();
    // The state index is saved and reapplied after insertion, so the check role follows the
    // Checkboxes setting of the destination's tree.
    const int state = stateIndex_;
    // The node is removed from its parent or from its tree's top-level list; a node in neither
    // stays where it is.
    const auto take = [this, tree] {
        if (QTreeWidgetItem* above = parent())
            above->takeChild(above->indexOfChild(this));
        else if (tree != nullptr)
            tree->takeTopLevelItem(tree->indexOfTopLevelItem(this));
    };
    take();
    // AddChild puts the node under the destination; the other modes put it among the destination's
    // siblings.
    QTreeWidgetItem* newParent = mode == AttachMode::AddChild ? destination : destination->parent();
    QTreeWidget* destinationTree = destination->treeWidget();
    const int siblings = newParent != nullptr
                             ? newParent->childCount()
                             : (destinationTree != nullptr ? destinationTree->topLevelItemCount() : 0);
    // Indices are read after the take. For example, to insert row 0 before row 3 of the same
    // parent, the destination has moved to row 2, so the node lands at 2, just before it.
    int at = siblings;
    if (mode == AttachMode::AddFirst) at = 0;
    if (mode == AttachMode::Insert)
        at = newParent != nullptr ? newParent->indexOfChild(destination)
                                  : destinationTree->indexOfTopLevelItem(destination);
    if (newParent != nullptr)
        newParent->insertChild(at, this);
    else if (destinationTree != nullptr)
        destinationTree->insertTopLevelItem(at, this);
    SetStateIndex(state);
}

void TVcTreeNode::SetBold(bool on)
{
    if (on == bold_) return;
    bold_ = on;
    QFont f = font(0);
    f.setBold(on);
    setFont(0, f);
}

// Inside a tree, the tree's virtual ReadNodeCheckState decides; outside one, the bit is read
// directly. ItemState is the index shifted left by 12, so index 2 gives 0x2000 (checked) and index
// 1 gives 0x1000 (not checked).
bool GetTreeNodeChecked(const TVcTreeNode* node)
{
    if (node == nullptr) return false;
    if (const TVcTreeView* tree = node->Tree()) return tree->ReadNodeCheckState(node);
    return (node->ItemState() & 0x2000) != 0;
}

void SetTreeNodeChecked(TVcTreeNode* node, bool value)
{
    // Writing the current value is a no-op, so no notification follows.
    if (node == nullptr || GetTreeNodeChecked(node) == value) return;
    // The remembered mark is updated before the write; a node outside any tree gets the box image
    // directly and sends no notification.
    node->checked_ = value;
    TVcTreeView* tree = node->Tree();
    if (tree != nullptr)
        tree->WriteNodeCheckState(node, value);
    else
        node->SetStateIndex(value ? 2 : 1);
    if (tree != nullptr) tree->NodeCheckedChanged(node);
}

namespace {
// Rows this close to the top or bottom edge scroll the tree while something is dragged.
constexpr int kDragScrollMargin = 20;
// While the pointer stays near an edge, the tree scrolls one step per period.
constexpr int kDragScrollPeriodMs = 200;
// Where a node keeps the menu item it stands for.
constexpr int kActionRole = Qt::UserRole + 1;
} // namespace

TVcTreeView::TVcTreeView(QWidget* parent) : TVcExTreeView(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    // The delegate draws rows at ItemHeight and paints the state images.
    setItemDelegate(new TreeNodeDelegate(this));
    // The tree widget's own item signals follow the selection model it made itself; they are
    // passed on from the replacement here.
    auto* selection = new VetoSelectionModel(model(), this);
    setSelectionModel(selection);
    connect(selection, &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                emit currentItemChanged(itemFromIndex(current), itemFromIndex(previous));
            });
    connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { emit itemSelectionChanged(); });
    // This matches readOnly_'s default and sets NoEditTriggers from the start.
    SetReadOnly(true);
    // Every change of the current item runs SelectionChanged, whatever caused it: mouse, keys or
    // SetItemIndex.
    connect(this, &QTreeWidget::currentItemChanged, this, [this] { SelectionChanged(); });
    // The tree owns this timer; only SetDragScrollDirection starts or stops it.
    dragScrollTimer_ = new QTimer(this);
    dragScrollTimer_->setInterval(kDragScrollPeriodMs);
    connect(dragScrollTimer_, &QTimer::timeout, this, [this] {
        verticalScrollBar()->triggerAction(dragScrollDirection_ < 0 ? QAbstractSlider::SliderSingleStepSub
                                                                    : QAbstractSlider::SliderSingleStepAdd);
    });
    // Scroll callbacks fire on any value change, programmatic ones included.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (OnVerticalScroll) OnVerticalScroll(this);
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (OnHorizontalScroll) OnHorizontalScroll(this);
    });
}

// The node is appended as the last child, or as the last top-level node. NodeCreated runs once it
// is in the tree, so Tree() resolves there.
TVcTreeNode* TVcTreeView::AddNode(TVcTreeNode* parent, const QString& text, long long data)
{
    auto* node = new TVcTreeNode(text);
    node->Data = data;
    if (parent != nullptr)
        parent->addChild(node);
    else
        addTopLevelItem(node);
    NodeCreated(node);
    return node;
}

void TVcTreeView::NodeCreated(TVcTreeNode* node)
{
    // Without boxes, the index stays at -1. Turning Checkboxes on later shows no box for such a
    // node until it gets an index.
    if (checkboxes_) node->SetStateIndex(1);
}

// Pre-order walk that includes collapsed nodes: A(B, C), D gives A, B, C, D. The const_cast is
// there because the iterator takes a non-const widget.
std::vector<TVcTreeNode*> TVcTreeView::AllNodes() const
{
    std::vector<TVcTreeNode*> nodes;
    for (QTreeWidgetItemIterator it(const_cast<TVcTreeView*>(this)); *it != nullptr; ++it)
        nodes.push_back(static_cast<TVcTreeNode*>(*it));
    return nodes;
}

// Each node's check role is recomputed, so indicators appear or vanish on every node with a
// positive index.
void TVcTreeView::SetCheckboxes(bool on)
{
    if (on == checkboxes_) return;
    checkboxes_ = on;
    for (TVcTreeNode* node : AllNodes())
        node->showState();
    viewport()->update();
}

void TVcTreeView::SetLineColor(std::uint32_t color)
{
    if (color == lineColor_) return;
    lineColor_ = color;
    viewport()->update();
}

QColor TVcTreeView::EffectiveLineColor() const
{
    // clDefault defers to the palette, so the lines follow theme changes.
    return lineColor_ == clDefault ? palette().color(QPalette::Mid) : ColorFromValue(lineColor_);
}

void TVcTreeView::SetReadOnly(bool on)
{
    readOnly_ = on;
    // When editable, editing starts from the edit key or from a click on the node that is already
    // selected.
    setEditTriggers(on ? QAbstractItemView::NoEditTriggers
                       : QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
}

void TVcTreeView::SetStateImages(std::vector<QPixmap> images)
{
    stateImages_ = std::move(images);
    viewport()->update();
}

TVcStateImageKind TVcTreeView::StateImageKind(const TVcTreeNode* node) const
{
    if (node == nullptr) return TVcStateImageKind::None;
    // Only indices 1 to 4 have a drawn look; others show only when the image list has a picture
    // for them.
    switch (node->StateIndex()) {
    case 1:
    case 2:
        return TVcStateImageKind::CheckBox;
    case 3:
    case 4:
        return TVcStateImageKind::Radio;
    default:
        return TVcStateImageKind::None;
    }
}

bool TVcTreeView::StateImageChecked(const TVcTreeNode* node) const
{
    // A positive even index counts as checked, so 2 and 4 are checked and 1 and 3 are not.
    return node != nullptr && node->StateIndex() > 0 && node->StateIndex() % 2 == 0;
}

bool TVcTreeView::AskSelectionChange(TVcTreeNode* oldNode, TVcTreeNode* newNode, TVcNodeSelectCause cause)
{
    // With no handler, every change is allowed.
    bool allow = true;
    if (OnSelectionChanging) OnSelectionChanging(this, oldNode, newNode, cause, allow);
    return allow;
}

void TVcTreeView::contextMenuEvent(QContextMenuEvent* event)
{
    // A null item, as under empty space, falls through to the base class menu handling.
    const TVcTreeNode* node = static_cast<TVcTreeNode*>(itemAt(event->pos()));
    if (node != nullptr && node->PopupMenu != nullptr) {
        node->PopupMenu->popup(event->globalPos());
        event->accept();
        return;
    }
    TVcExTreeView::contextMenuEvent(event);
}

// Dotted lines are drawn over the base branches. level counts ancestors, and without root
// decoration top-level nodes get -1 and no elbow. For example, with step 20 and rect 0..59, a
// grandchild gets its elbow at x 50, its parent's line at x 30 and its grandparent's at x 10.
void TVcTreeView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    TVcExTreeView::drawBranches(painter, rect, index);
    // Dotted lines: a vertical one for every ancestor level that has more siblings below, and
    // an elbow into the node itself.
    painter->save();
    QPen pen(EffectiveLineColor());
    pen.setStyle(Qt::DotLine);
    painter->setPen(pen);
    const int step = indentation();
    const int midY = rect.top() + rect.height() / 2;
    int level = 0;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        ++level;
    if (!rootIsDecorated()) --level;
    int x = rect.right() + 1 - step; // the node's own column
    if (level >= 0) {
        const int midX = x + step / 2;
        const bool hasBelow = index.sibling(index.row() + 1, 0).isValid();
        // Only the very first top-level node starts its vertical line at the middle of its row.
        const bool hasAbove = index.row() > 0 || index.parent().isValid();
        // With no later sibling, the line stops at the middle, giving a └ shape.
        painter->drawLine(midX, hasAbove ? rect.top() : midY, midX, hasBelow ? rect.bottom() : midY);
        painter->drawLine(midX, midY, x + step - 2, midY);
    }
    QModelIndex ancestor = index.parent();
    for (int l = level - 1; l >= 0 && ancestor.isValid(); --l, ancestor = ancestor.parent()) {
        x -= step;
        if (ancestor.sibling(ancestor.row() + 1, 0).isValid())
            painter->drawLine(x + step / 2, rect.top(), x + step / 2, rect.bottom());
    }
    painter->restore();
}

void TVcTreeView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // The current node is taken before the base class closes the editor and is handed to
    // OnEditCancelled; only RevertModelCache, the Escape path, fires it.
    TVcTreeNode* node = Selected();
    TVcExTreeView::closeEditor(editor, hint);
    if (hint == QAbstractItemDelegate::RevertModelCache && OnEditCancelled) OnEditCancelled(this, node);
}

// Position of the current node in AllNodes order, found by a linear scan; -1 when there is none.
int TVcTreeView::ItemIndex() const
{
    const TVcTreeNode* selected = Selected();
    if (selected == nullptr) return -1;
    const auto nodes = AllNodes();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i] == selected) return static_cast<int>(i);
    return -1;
}

void TVcTreeView::SetItemIndex(int index)
{
    const auto nodes = AllNodes();
    // An out-of-range index clears both current item and selection. An in-range one goes through
    // the veto model with no press cause, so OnSelectionChanging may still refuse it.
    if (index < 0 || index >= static_cast<int>(nodes.size())) {
        setCurrentItem(nullptr);
        clearSelection();
        return;
    }
    setCurrentItem(nodes[static_cast<std::size_t>(index)]);
}

void TVcTreeView::SetItemHeight(int height)
{
    // A height of 0 or less falls back to 16. The relayout makes the views re-read the delegate's
    // sizeHint.
    itemHeight_ = height > 0 ? height : 16;
    doItemsLayout();
}

bool TVcTreeView::ReadNodeCheckState(const TVcTreeNode* node) const
{
    return node != nullptr && (node->ItemState() & 0x2000) != 0;
}

void TVcTreeView::WriteNodeCheckState(TVcTreeNode* node, bool value)
{
    if (node != nullptr) node->SetStateIndex(value ? 2 : 1);
}

void TVcTreeView::NodeCheckedChanged(TVcTreeNode* node)
{
    // CheckEventsDisabled silences the handler for every check change, whether the user or code
    // made it.
    if (!CheckEventsDisabled && OnNodeCheckedChange) OnNodeCheckedChange(this, node);
}

void TVcTreeView::UserToggle(TVcTreeNode* node)
{
    // The plain check box: the window flips between its two images and reports the change.
    const bool before = GetTreeNodeChecked(node);
    // Index 1 becomes 2, and anything read as checked becomes 1. The change is reported only if
    // the read-back differs, so an override of ReadNodeCheckState decides. checked_ is not touched
    // here.
    node->SetStateIndex(before ? 1 : 2);
    if (GetTreeNodeChecked(node) != before) NodeCheckedChanged(node);
}

// HasCheckIndicator is forced so the rectangle matches the box the delegate draws, in viewport
// coordinates from visualRect.
QRect TVcTreeView::StateIconRect(const TVcTreeNode* node) const
{
    const QModelIndex index = indexFromItem(node);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

void TVcTreeView::mousePressEvent(QMouseEvent* event)
{
    static_cast<VetoSelectionModel*>(selectionModel())->Reset();
    // The aggregate initialiser performs the assignment and binds cause to selectCause_. The
    // destructor resets it to nscUnknown on every way out of the handler.
    const struct CauseScope
    {
        TVcNodeSelectCause& cause;
        ~CauseScope() { cause = TVcNodeSelectCause::nscUnknown; }
    } scope{selectCause_ = TVcNodeSelectCause::nscMouse};
    const QPoint pos = event->position().toPoint();
    auto* node = static_cast<TVcTreeNode*>(itemAt(pos));
    // Outside extended mode, the clicked node is made current before the base class sees the
    // press.
    if (node != nullptr && ForceClickSelect && selectionMode() != QAbstractItemView::ExtendedSelection)
        setCurrentItem(node);
    TVcExTreeView::mousePressEvent(event);
    if (MultiSelect() && node != nullptr && (event->modifiers() & Qt::ShiftModifier) &&
        (multiSelectStyle_ & msShiftSelect))
        FitRangeSelection(node);
    // The box toggles only after selection handling, and only for a left click inside it.
    if (node != nullptr && checkboxes_ && event->button() == Qt::LeftButton && node->StateIndex() > 0 &&
        StateIconRect(node).contains(pos))
        UserToggle(node);
}

// Without msVisibleOnly, and with more than one node selected, every collapsed selected node other
// than end gets its whole sub-tree selected. msSiblingOnly then drops any node whose parent
// differs from end's.
void TVcTreeView::FitRangeSelection(TVcTreeNode* end)
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    // The range runs over the shown rows; without msVisibleOnly the nodes folded away inside a
    // selected collapsed node belong to it too.
    if (!(multiSelectStyle_ & msVisibleOnly) && selected.size() > 1) {
        const std::function<void(QTreeWidgetItem*)> selectBelow = [&](QTreeWidgetItem* item) {
            for (int i = 0; i < item->childCount(); ++i) {
                item->child(i)->setSelected(true);
                selectBelow(item->child(i));
            }
        };
        for (QTreeWidgetItem* item : selected)
            if (!item->isExpanded() && item != end) selectBelow(item);
    }
    if (multiSelectStyle_ & msSiblingOnly) {
        for (QTreeWidgetItem* item : selectedItems())
            if (item->parent() != end->parent()) item->setSelected(false);
    }
}

void TVcTreeView::keyPressEvent(QKeyEvent* event)
{
    static_cast<VetoSelectionModel*>(selectionModel())->Reset();
    const struct CauseScope
    {
        TVcNodeSelectCause& cause;
        ~CauseScope() { cause = TVcNodeSelectCause::nscUnknown; }
    } scope{selectCause_ = TVcNodeSelectCause::nscKeyboard};
    // Only the keypad flag may accompany Space here; Shift+Space goes on to the base handling.
    if (event->key() == Qt::Key_Space && checkboxes_ && (event->modifiers() & ~Qt::KeypadModifier) == 0) {
        if (TVcTreeNode* node = Selected(); node != nullptr && node->StateIndex() > 0) {
            UserToggle(node);
            event->accept();
            return;
        }
    }
    // With several nodes selectable, Space would select; the tree uses it for nothing then.
    if (event->key() == Qt::Key_Space && MultiSelect() && state() != QAbstractItemView::EditingState) {
        event->accept();
        if (MenuDblClick) RunNodeAction(Selected());
        return;
    }
    TVcExTreeView::keyPressEvent(event);
    // The action runs after the base class has handled the key, on whatever node is current then.
    if (MenuDblClick &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter))
        RunNodeAction(Selected());
}

// The handler runs first. The loop keeps the last match: with tabs "General", "Advanced",
// "general" and a node "GENERAL", page 2 is chosen. OnPageChanged fires only on a match. Without
// MenuDblClick, every current change runs the node's action, programmatic ones too.
void TVcTreeView::SelectionChanged()
{
    if (OnSelectionChange) OnSelectionChange(this);
    TVcTreeNode* node = Selected();
    if (pageControl_ != nullptr && node != nullptr) {
        int match = -1;
        for (int page = 0; page < pageControl_->count(); ++page)
            if (PageMatchesNode(page, node)) match = page;
        if (match >= 0) {
            pageControl_->setCurrentIndex(match);
            if (OnPageChanged) OnPageChanged(this, node, match);
        }
    }
    if (!MenuDblClick) RunNodeAction(node);
}

bool TVcTreeView::PageMatchesNode(int page, const TVcTreeNode* node) const
{
    if (node == nullptr || pageControl_ == nullptr) return false;
    if (OnComparePage) {
        bool matches = false;
        OnComparePage(const_cast<TVcTreeView*>(this), page, node, matches);
        return matches;
    }
    // Without OnComparePage, the tab text is compared with the node text, ignoring case.
    return QString::compare(pageControl_->tabText(page), node->Text(), Qt::CaseInsensitive) == 0;
}

void TVcTreeView::SetMultiSelect(bool on)
{
    setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

// The modifiers come from mouse or key events only. If a modifier's style bit is off, the press
// acts as a plain click: without msControlSelect, Ctrl+click selects just that row.
QItemSelectionModel::SelectionFlags TVcTreeView::selectionCommand(const QModelIndex& index,
                                                                  const QEvent* event) const
{
    QItemSelectionModel::SelectionFlags command = TVcExTreeView::selectionCommand(index, event);
    if (!MultiSelect() || event == nullptr) return command;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
        event->type() == QEvent::MouseMove)
        modifiers = static_cast<const QMouseEvent*>(event)->modifiers();
    else if (event->type() == QEvent::KeyPress)
        modifiers = static_cast<const QKeyEvent*>(event)->modifiers();
    const bool control = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    // A modifier whose way of growing the selection is switched off selects like a plain click.
    if ((control && !(multiSelectStyle_ & msControlSelect)) ||
        (shift && !(multiSelectStyle_ & msShiftSelect)))
        return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    return command;
}

void TVcTreeView::SetMenu(QMenu* menu)
{
    if (menu_ == menu) return;
    // The filter moves from the old menu to the new one.
    if (menu_ != nullptr) menu_->removeEventFilter(this);
    menu_ = menu;
    if (menu_ != nullptr) {
        menu_->installEventFilter(this);
        // The rebuild is queued, so it runs after the menu is gone. By then menu_ is null and the
        // tree empties.
        connect(
            menu_, &QObject::destroyed, this, [this] { FillFromMenu(); }, Qt::QueuedConnection);
    }
    FillFromMenu();
}

bool TVcTreeView::eventFilter(QObject* watched, QEvent* event)
{
    // A menu (or one of its sub-menus) that changes its items rebuilds the tree.
    if (qobject_cast<QMenu*>(watched) != nullptr &&
        (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved ||
         event->type() == QEvent::ActionChanged))
        QTimer::singleShot(0, this, [this] { FillFromMenu(); });
    return TVcExTreeView::eventFilter(watched, event);
}

void TVcTreeView::FillFromMenu()
{
    // clear() deletes every existing node; painting is held off until the rebuild is done.
    setUpdatesEnabled(false);
    clear();
    const std::function<void(QMenu*, TVcTreeNode*)> add = [&](QMenu* menu, TVcTreeNode* parent) {
        for (QAction* action : menu->actions()) {
            const QString caption = action->text();
            // A skipped item's sub-menu is skipped with it.
            if (action->isSeparator() || caption.isEmpty() || caption == "-") continue;
            QString text = caption;
            // Each & and the character after it become that character: "&File" becomes "File" and
            // "A&&B" becomes "A&B".
            text.replace(QRegularExpression("&(.)"), "\\1"); // accelerator marks; "&&" is one "&"
            TVcTreeNode* node = AddNode(parent, text);
            node->setIcon(0, action->icon());
            node->setData(0, kActionRole, QVariant::fromValue(static_cast<QObject*>(action)));
            if (QMenu* sub = action->menu()) {
                // Sub-menus get the filter too, so changes in them also rebuild; the top menu
                // already has it.
                if (sub != menu_) sub->installEventFilter(this);
                add(sub, node);
            }
        }
    };
    if (menu_ != nullptr) add(menu_, nullptr);
    setUpdatesEnabled(true);
}

QAction* TVcTreeView::NodeAction(const TVcTreeNode* node) const
{
    // This is null while no menu is set, even if the node still stores an action; nodes without
    // the role give null through qobject_cast.
    if (node == nullptr || menu_ == nullptr) return nullptr;
    return qobject_cast<QAction*>(node->data(0, kActionRole).value<QObject*>());
}

void TVcTreeView::RunNodeAction(const TVcTreeNode* node) const
{
    if (QAction* action = NodeAction(node)) action->trigger();
}

void TVcTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    TVcExTreeView::mouseDoubleClickEvent(event);
    // This runs the action of the node under the pointer, after the base class has handled the
    // double click.
    if (MenuDblClick) RunNodeAction(static_cast<TVcTreeNode*>(itemAt(event->position().toPoint())));
}

void TVcTreeView::SetDragScrollDirection(int direction)
{
    // Only a change of direction acts. Switching from -1 to 1 keeps the running timer; 0 stops it.
    if (direction == dragScrollDirection_) return;
    dragScrollDirection_ = direction;
    if (direction == 0)
        dragScrollTimer_->stop();
    else if (!dragScrollTimer_->isActive())
        dragScrollTimer_->start();
}

void TVcTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    if (AutoDragScroll) {
        const int y = event->position().toPoint().y();
        // With a 300-pixel viewport, y 10 gives -1, y 285 gives 1 and y 150 gives 0.
        SetDragScrollDirection(y < kDragScrollMargin                          ? -1
                               : y > viewport()->height() - kDragScrollMargin ? 1
                                                                              : 0);
    }
    TVcExTreeView::dragMoveEvent(event);
}

void TVcTreeView::dragLeaveEvent(QDragLeaveEvent* event)
{
    // Leaving or dropping always stops scrolling, even when AutoDragScroll is off.
    SetDragScrollDirection(0);
    TVcExTreeView::dragLeaveEvent(event);
}

void TVcTreeView::dropEvent(QDropEvent* event)
{
    SetDragScrollDirection(0);
    TVcExTreeView::dropEvent(event);
}

} // namespace sv
