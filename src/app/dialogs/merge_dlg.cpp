// Listing the sibling nodes to merge.
#include "app/dialogs/merge_dlg.h"

#include "app/library/library_tree.h"

#include "ui_merge_dlg.h"

namespace sv {

// The form's Merge button accepts and Cancel rejects. Moving the current row copies that row's
// text into the text box, so a sibling's name can be picked as the common one.
TMergeDlg::TMergeDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TMergeDlg>())
{
    ui_->setupUi(this);
    lst = ui_->lst;
    text = ui_->text;
    merge_btn = ui_->merge_btn;
    cancel_btn = ui_->cancel_btn;
    connect(merge_btn, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(lst, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) { lstClick(item); });
}

TMergeDlg::~TMergeDlg() = default;

// Rebuilds the list and rows_ together, so list row i always stands for rows_[i]. A node without a
// parent is listed alone; otherwise the list holds all children of its parent in their tree order,
// including the node itself.
void TMergeDlg::FillList(const LibraryNode& node)
{
    lst->clear();
    rows_.clear();
    std::vector<const LibraryNode*> siblings;
    if (node.parent != nullptr) {
        for (const auto& sibling : node.parent->children)
            siblings.push_back(sibling.get());
    } else {
        siblings.push_back(&node);
    }
    for (const LibraryNode* sibling : siblings) {
        auto* item = new QListWidgetItem(QString::fromStdString(sibling->text), lst);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Only the node given to Execute starts checked. Siblings are checked by the user, row by
        // row.
        item->setCheckState(sibling == &node ? Qt::Checked : Qt::Unchecked);
        rows_.push_back(sibling);
    }
}

// The text box starts with the node's own text. Node is cleared before the dialog shows, so a
// second Execute without setting Node again returns false at once.
bool TMergeDlg::Execute()
{
    if (Node == nullptr) return false;
    FillList(*Node);
    text->setText(QString::fromStdString(Node->text));
    Node = nullptr;
    return exec() == QDialog::Accepted;
}

std::vector<const LibraryNode*> TMergeDlg::CheckedNodes() const
{
    std::vector<const LibraryNode*> nodes;
    // Bounded by both sizes, so a row without a stored node is never read. Rows map to rows_ by
    // index, which keeps the result in list order.
    for (int row = 0; row < lst->count() && row < static_cast<int>(rows_.size()); ++row)
        if (lst->item(row)->checkState() == Qt::Checked)
            nodes.push_back(rows_[static_cast<std::size_t>(row)]);
    return nodes;
}

// currentItemChanged gives a null item when the list is cleared. The text box then keeps what it
// held.
void TMergeDlg::lstClick(QListWidgetItem* item)
{
    if (item != nullptr) text->setText(item->text());
}

} // namespace sv
