// The one-line edit dialog.
#include "app/dialogs/edit_dlg.h"

#include "ui_edit_dlg.h"

namespace sv {

namespace {
// The dialog that EditDlg answers. SetEditDlg sets it, and the destructor clears it only when the
// dialog being destroyed is the one registered.
TeditDlg* g_editDlg = nullptr;
}

TeditDlg::TeditDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TeditDlg>())
{
    ui_->setupUi(this);
    text_txt = ui_->text_txt;
    val_btn = ui_->val_btn;
    connect(val_btn, &QPushButton::clicked, this, &QDialog::accept);
}

TeditDlg::~TeditDlg()
{
    if (g_editDlg == this) g_editDlg = nullptr;
}

bool TeditDlg::Execute()
{
    text_txt->setFocus();
    // With the whole text selected, the user's first keystroke replaces the value the caller put
    // in.
    text_txt->selectAll();
    return exec() == QDialog::Accepted;
}

TeditDlg* EditDlg()
{
    return g_editDlg;
}

void SetEditDlg(TeditDlg* dlg)
{
    g_editDlg = dlg;
}

} // namespace sv
