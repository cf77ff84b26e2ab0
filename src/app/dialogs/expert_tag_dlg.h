// TExpertTagDlg: the raw tag lines (Name=Value) of a file, from which lines can be deleted.
#pragma once

#include <QDialog>

#include <memory>

class QListWidget;
class QPushButton;

namespace Ui {
class ExpertTagDlg;
}

namespace sv {

class TExpertTagDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TExpertTagDlg(QWidget* parent);
    ~TExpertTagDlg() override;

    // Clears Modified and shows the dialog; true on Close (or Esc), false from the close box.
    // The caller fills lst before and reads it after.
    bool Execute();
    void DeleteSelected();

    QListWidget* lst;
    QPushButton* delete_btn;
    QPushButton* close_btn;
    bool Modified = false;

protected:
    // Close is also the cancel button: Esc ends the dialog as Close does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<Ui::ExpertTagDlg> ui_;
};

} // namespace sv
