// TUSBDlg ("USB To PC"): lists removable drives, reads one into a library and tree of its own,
// lets the user tick songs and copies (or moves) the ticked files into a folder structure on
// the computer, then hands the new paths to the main library.
#pragma once

#include "app/library/fdb.h"
#include "app/library/library_tree.h"
#include "app/tools/removable_drives.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace Ui {
class TUSBDlg;
}

namespace sv {

class SongTagReader;
class TLoadFilesDlg;
class TLoadLibDlg;
class TOrganizerThd;
class TVcCheckTreeView;
class TVcTreeNode;
class TWorkerRunner;

class TUSBDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TUSBDlg(QWidget* parent = nullptr);
    ~TUSBDlg() override;

    // Where the drives come from (tests lay out their own).
    DriveSystem Drives;
    // Reads a song's texts for the drive's tree; the audio layer when unset.
    std::function<std::unique_ptr<SongTagReader>()> ReaderFactory;
    // Adds the transferred files to the main library.
    std::function<void(const std::vector<std::string>& paths)> LoadFiles;

    bool Execute();
    void ListDrives(bool includeFixed);
    void dev_lstClick();
    void LoadDrive();
    void ClearDrive();
    void xfert_btnClick();
    void CheckAll(bool checked);
    void tvToggled(TVcTreeNode* node);
    bool Running() const;
    const TFDB& DriveLibrary() const { return fdb_; }
    const std::vector<std::string>& Roots() const { return roots_; }

    QListWidget* dev_lst;
    QPushButton* load_btn;
    QProgressBar* devpb;
    QLabel* du_lbl;
    QLabel* disk_lbl;
    TVcCheckTreeView* tv;
    QPushButton* checkall_btn;
    QPushButton* unchechall_btn;
    QCheckBox* enable_restruct_chk;
    QCheckBox* enable_rename_chk;
    QLineEdit* basedir_txt;
    QPushButton* browse_btn;
    QComboBox* subfolder_cmb;
    QComboBox* rename_cmb;
    QLabel* samplesubdir_lbl;
    QLabel* samplerename_lbl;
    QLabel* pattern_lbl;
    QCheckBox* delete_chk;
    QCheckBox* overwrite_chk;
    QPushButton* xfert_btn;
    QProgressBar* pb;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    void TransferDone(const TOrganizerThd& job);
    void refreshSamples();
    void fillTree();
    std::string text(const char* english) const;

    std::unique_ptr<Ui::TUSBDlg> ui_;
    TFDB fdb_;
    LibraryTree tree_;
    std::vector<std::string> roots_;
    TWorkerRunner* runner_;
    TLoadFilesDlg* loadFilesDlg_ = nullptr;
    TLoadLibDlg* loadLibDlg_ = nullptr;
};

} // namespace sv
