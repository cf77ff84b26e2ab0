// TEditReplaceCharsDlg: edits one pair of the cleaner's character table (one character in,
// one character out).
#pragma once

#include <QDialog>

#include <memory>

class QLineEdit;

namespace Ui {
class TEditReplaceCharsDlg;
}

namespace sv {

class TEditReplaceCharsDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TEditReplaceCharsDlg(QWidget* parent = nullptr);
    ~TEditReplaceCharsDlg() override;

    // Modal; true on Save.
    bool Execute();
    // Accepts only two different single characters; else "Invalid data" and stays open.
    void save_btnClick();

    QLineEdit* in_txt;
    QLineEdit* out_txt;

private:
    std::unique_ptr<Ui::TEditReplaceCharsDlg> ui_;
};

} // namespace sv
