// TeditDlg ("Edit"): the one-line edit the tree's rename, the cleaner and the album wizard
// share. The caller sets text_txt, runs Execute and reads text_txt back.
#pragma once

#include <QDialog>

#include <memory>

class QLineEdit;
class QPushButton;

namespace Ui {
class TeditDlg;
}

namespace sv {

class TeditDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TeditDlg(QWidget* parent = nullptr);
    ~TeditDlg() override;

    // Modal; true on Save (or Enter), false when closed by the close box (or Esc).
    bool Execute();

    QLineEdit* text_txt;
    QPushButton* val_btn;

private:
    std::unique_ptr<Ui::TeditDlg> ui_;
};

// The program's one edit dialog (created with the forms); nullptr before that.
TeditDlg* EditDlg();
void SetEditDlg(TeditDlg* dlg);

} // namespace sv
