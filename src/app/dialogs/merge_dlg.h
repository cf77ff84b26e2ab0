// TMergeDlg ("Merge"): gives several sibling nodes of the tree one common text. It lists the
// node and its siblings with check boxes, the given node checked; the caller renames the
// checked rows' nodes to the text of `text` once the dialog closed with "Merge".
#pragma once

#include <QDialog>

#include <memory>
#include <vector>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace Ui {
class TMergeDlg;
}

namespace sv {

struct LibraryNode;

class TMergeDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TMergeDlg(QWidget* parent = nullptr);
    ~TMergeDlg() override;

    // The node to merge others into (the caller sets it before Execute).
    const LibraryNode* Node = nullptr;
    // False without a node; the node is forgotten afterwards. True when closed with "Merge".
    bool Execute();

    // The nodes of the checked rows, in list order (valid until the tree changes).
    std::vector<const LibraryNode*> CheckedNodes() const;

    QListWidget* lst;
    QLineEdit* text;
    QPushButton* merge_btn;
    QPushButton* cancel_btn;

private:
    void FillList(const LibraryNode& node);
    void lstClick(QListWidgetItem* item);

    std::unique_ptr<Ui::TMergeDlg> ui_;
    std::vector<const LibraryNode*> rows_;
};

} // namespace sv
