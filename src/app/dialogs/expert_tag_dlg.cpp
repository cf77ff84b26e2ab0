// The expert tag editor.
#include "app/dialogs/expert_tag_dlg.h"

#include "ui_expert_tag_dlg.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>

namespace sv {

TExpertTagDlg::TExpertTagDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::ExpertTagDlg>())
{
    ui_->setupUi(this);
    lst = ui_->lst;
    delete_btn = ui_->delete_btn;
    close_btn = ui_->close_btn;
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    connect(delete_btn, &QPushButton::clicked, this, &TExpertTagDlg::DeleteSelected);
}

TExpertTagDlg::~TExpertTagDlg() = default;

bool TExpertTagDlg::Execute()
{
    // Modified is cleared here, so after Execute it tells whether a line was deleted during this
    // showing alone.
    Modified = false;
    return exec() == QDialog::Accepted;
}

void TExpertTagDlg::DeleteSelected()
{
    const int row = lst->currentRow();
    // Nothing is deleted when no row is current, or when the current row is not selected.
    if (row < 0 || lst->currentItem() == nullptr || !lst->currentItem()->isSelected()) return;
    // takeItem removes the item from the list and hands it back without deleting it, so it is
    // deleted here.
    delete lst->takeItem(row);
    Modified = true;
}

void TExpertTagDlg::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Esc closes the dialog; Esc with modifiers goes to QDialog's own handling.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace sv
