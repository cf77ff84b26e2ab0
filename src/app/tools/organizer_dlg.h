// TOrganizerDlg ("Organizer"): renames and moves library songs in place by patterns built from
// their tags, after a check that the tags the patterns need are there. The pattern lists and
// their check live here too; the USB transfer uses them.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace Ui {
class TOrganizerDlg;
}

namespace sv {

class TOrganizerThd;
class TWorkerRunner;

// The combo boxes' lists.
void FillPatternLists(QComboBox* rename, QComboBox* subfolder);
// Valid unless an enabled pattern expands to itself (no placeholder, or empty).
bool PatternsValid(bool renameOn, const std::string& rename, bool restructOn, const std::string& subfolder);

class TOrganizerDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TOrganizerDlg(QWidget* parent = nullptr);
    ~TOrganizerDlg() override;

    // The caller's paths; files left out after the missing-tags question are taken out of it.
    std::vector<std::string> SourceList;
    // Hands paths to the tag editor.
    std::function<void(const std::vector<std::string>& paths)> OpenTagEditor;

    bool Execute();
    void organize_btnClick();
    bool CheckMissingTags();
    bool Running() const;

    QCheckBox* enablerename_chk;
    QComboBox* rename_cmb;
    QLabel* samplerename_lbl;
    QCheckBox* enablerestruct_chk;
    QLineEdit* basedir_txt;
    QPushButton* browse_btn;
    QComboBox* subfolder_cmb;
    QLabel* samplesubdir_lbl;
    QCheckBox* overwrite_chk;
    QLabel* pattern_lbl;
    QPushButton* organize_btn;
    QProgressBar* pb;

protected:
    void reject() override;

private:
    void OrganizeDone(const TOrganizerThd& job);
    void refreshSamples();
    std::string text(const char* english) const;

    std::unique_ptr<Ui::TOrganizerDlg> ui_;
    TWorkerRunner* runner_;
};

} // namespace sv
