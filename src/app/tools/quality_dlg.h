// TQualityDlg ("Quality Analyser"): lists the files under a chosen bit rate or sample rate and
// moves, deletes or drops them from the library.
#pragma once

#include "app/tools/analyse_dlg.h"

#include <QDialog>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QPushButton;
class QTreeWidget;

namespace Ui {
class TQualityDlg;
}

namespace sv {

class TQualityDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TQualityDlg(QWidget* parent = nullptr);
    ~TQualityDlg() override;

    // Set by the caller; moves and deletes update it.
    std::vector<std::string> Paths;
    // One entry per path, filled by the analysis.
    std::vector<AudioQuality> Results;
    // Songs were deleted or removed and left the library: its file is saved and its count shown
    // again.
    std::function<void()> SongsLeft;

    // False for an empty list or when the analysis was cancelled.
    bool Execute();
    void ApplyFilter();
    void lstColumnClick(int column);
    void move_btnClick();
    void delete_btnClick();
    void remcursel_btnClick();

    TAnalyseDlg* analyseDlg;
    QTreeWidget* lst;
    QCheckBox* enminbit_chk;
    QComboBox* minbit_cmb;
    QCheckBox* enminrate_chk;
    QComboBox* minrate_cmb;
    QPushButton* remcursel_btn;
    QPushButton* move_btn;
    QPushButton* delete_btn;

private:
    bool nothingToDo();
    std::string text(const char* english) const;

    std::unique_ptr<Ui::TQualityDlg> ui_;
    std::array<int, 3> sortFlags_{0, 0, 0};
};

} // namespace sv
