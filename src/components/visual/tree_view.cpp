// The tree view, its nodes and the check-mark functions.
#include "components/visual/tree_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>

namespace sv {

namespace {

// Rows of the configured height.
class RowHeightDelegate : public QStyledItemDelegate
{
public:
    RowHeightDelegate(const TVcTreeView* tree)
        : QStyledItemDelegate(const_cast<TVcTreeView*>(tree)), tree_(tree)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(tree_->ItemHeight());
        return size;
    }

private:
    const TVcTreeView* tree_;
};

} // namespace

TVcTreeNode::TVcTreeNode(const QString& text)
{
    setText(0, text);
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

TVcTreeView* TVcTreeNode::Tree() const
{
    return dynamic_cast<TVcTreeView*>(treeWidget());
}

void TVcTreeNode::SetStateIndex(int index)
{
    stateIndex_ = index;
    showState();
}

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

void TVcTreeNode::SetBold(bool on)
{
    if (on == bold_) return;
    bold_ = on;
    QFont f = font(0);
    f.setBold(on);
    setFont(0, f);
}

bool GetTreeNodeChecked(const TVcTreeNode* node)
{
    if (node == nullptr) return false;
    if (const TVcTreeView* tree = node->Tree()) return tree->ReadNodeCheckState(node);
    return (node->ItemState() & 0x2000) != 0;
}

void SetTreeNodeChecked(TVcTreeNode* node, bool value)
{
    if (node == nullptr || GetTreeNodeChecked(node) == value) return;
    node->checked_ = value;
    TVcTreeView* tree = node->Tree();
    if (tree != nullptr)
        tree->WriteNodeCheckState(node, value);
    else
        node->SetStateIndex(value ? 2 : 1);
    if (tree != nullptr) tree->NodeCheckedChanged(node);
}

TVcTreeView::TVcTreeView(QWidget* parent) : TVcExTreeView(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setItemDelegate(new RowHeightDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QTreeWidget::currentItemChanged, this, [this] {
        if (OnSelectionChange) OnSelectionChange(this);
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (OnVerticalScroll) OnVerticalScroll(this);
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (OnHorizontalScroll) OnHorizontalScroll(this);
    });
}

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
    if (checkboxes_) node->SetStateIndex(1);
}

std::vector<TVcTreeNode*> TVcTreeView::AllNodes() const
{
    std::vector<TVcTreeNode*> nodes;
    for (QTreeWidgetItemIterator it(const_cast<TVcTreeView*>(this)); *it != nullptr; ++it)
        nodes.push_back(static_cast<TVcTreeNode*>(*it));
    return nodes;
}

void TVcTreeView::SetCheckboxes(bool on)
{
    if (on == checkboxes_) return;
    checkboxes_ = on;
    for (TVcTreeNode* node : AllNodes())
        node->showState();
    viewport()->update();
}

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
    if (index < 0 || index >= static_cast<int>(nodes.size())) {
        setCurrentItem(nullptr);
        clearSelection();
        return;
    }
    setCurrentItem(nodes[static_cast<std::size_t>(index)]);
}

void TVcTreeView::SetItemHeight(int height)
{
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
    if (!CheckEventsDisabled && OnNodeCheckedChange) OnNodeCheckedChange(this, node);
}

void TVcTreeView::UserToggle(TVcTreeNode* node)
{
    // The plain check box: the window flips between its two images and reports the change.
    const bool before = GetTreeNodeChecked(node);
    node->SetStateIndex(before ? 1 : 2);
    if (GetTreeNodeChecked(node) != before) NodeCheckedChanged(node);
}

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
    const QPoint pos = event->position().toPoint();
    auto* node = static_cast<TVcTreeNode*>(itemAt(pos));
    if (node != nullptr && ForceClickSelect && selectionMode() != QAbstractItemView::ExtendedSelection)
        setCurrentItem(node);
    TVcExTreeView::mousePressEvent(event);
    if (node != nullptr && checkboxes_ && event->button() == Qt::LeftButton && node->StateIndex() > 0 &&
        StateIconRect(node).contains(pos))
        UserToggle(node);
}

void TVcTreeView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && checkboxes_ && (event->modifiers() & ~Qt::KeypadModifier) == 0) {
        if (TVcTreeNode* node = Selected(); node != nullptr && node->StateIndex() > 0) {
            UserToggle(node);
            event->accept();
            return;
        }
    }
    TVcExTreeView::keyPressEvent(event);
}

} // namespace sv
