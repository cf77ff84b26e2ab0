// TOrganizerAskDlg: what to do with files whose tags lack a field the patterns need.
#pragma once

#include <QDialog>

#include <memory>

class QPushButton;

namespace Ui {
class TOrganizerAskDlg;
}

namespace sv {

class TOrganizerAskDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TOrganizerAskDlg(QWidget* parent = nullptr);
    ~TOrganizerAskDlg() override;

    // -1 nothing chosen, 0 "Tag Editor", 1 "Remove".
    int Choice = -1;
    bool Execute();

    QPushButton* tag_btn;
    QPushButton* rem_btn;
    QPushButton* cancel_btn;

private:
    std::unique_ptr<Ui::TOrganizerAskDlg> ui_;
};

} // namespace sv
