// TFreeDBWizardDlg ("FreeDB Wizard"): matches an album's files to a disc found on the CDDB
// service, in three pages: the disc (looked up through TFreeDBDlg, titles editable), the order
// of the files against the disc's tracks (by hand or AutoSort), and what to do (tags, rename,
// move, playlist). Apply runs TFreeDBThd; the wizard cannot be closed until it has ended, so
// the worker never outlives the lists it was given.
#pragma once

#include "common/text_storage.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace Ui {
class TFreeDBWizardDlg;
}

namespace sv {

class TFreeDBDlg;
class TFreeDBThd;
class TKLog;
class TWorkerRunner;
class WorkerJob;

class TFreeDBWizardDlg : public QDialog
{
    Q_OBJECT

public:
    TFreeDBWizardDlg(QWidget* parent, TKLog* log);
    ~TFreeDBWizardDlg() override;

    // The album's paths (the caller's): reordered by sorting, fillers appended, moved files'
    // entries replaced. Always false: the wizard ends through its close box.
    bool Execute();
    void SwapItems(int a, int b);

    std::vector<std::string>* FileList = nullptr;
    // Folder of "freedb.lst".
    std::string ProgramFolder;
    std::string AppVersion;
    // The cover search for keywords into a folder; true when a "folder.jpg" was saved. The
    // Download button is disabled while it is unset.
    std::function<bool(QWidget* owner, const std::string& keywords, const std::string& folder)> DownloadCover;
    // Opens a file with the desktop's default program (Play) while the window answers (the main
    // window's OpenWith; started beside the event loop when unset).
    std::function<void(const std::string& path)> OpenWith;

    int Page() const { return page_; }
    bool Running() const;
    // The look-up dialog (made with the wizard).
    TFreeDBDlg& LookUp() { return *freedb_; }

    void ShowPage(int page);
    void Query();
    void AutoSort();
    void Apply();
    void RefreshPreviews();

    QGroupBox* step1_grp;
    QLineEdit* artist_txt;
    QLineEdit* album_txt;
    QLineEdit* year_txt;
    QComboBox* genre_txt;
    QListWidget* tracks_lst;
    QPushButton* edit_btn;
    QPushButton* Add_btn;
    QPushButton* delete_btn;
    QPushButton* freedb_btn;
    QGroupBox* va_grp;
    QCheckBox* va_artist_chk;
    QCheckBox* va_track_chk;
    QGroupBox* step2_grp;
    QTreeWidget* files_lst;
    QTreeWidget* tracks;
    QPushButton* play_btn;
    QPushButton* up_btn;
    QPushButton* down_btn;
    QPushButton* autosort_btn;
    QGroupBox* step3_grp;
    QCheckBox* id3v1_chk;
    QCheckBox* id3v2_chk;
    QCheckBox* apev2_chk;
    QCheckBox* vorbis_chk;
    QComboBox* rename_cmb;
    QCheckBox* enrename_chk;
    QLabel* samplerename_lbl;
    QCheckBox* playlist_chk;
    QComboBox* playlist_cmb;
    QLineEdit* output_txt;
    QPushButton* Browse_btn;
    QLabel* playlistsample_lbl;
    QComboBox* movepattern_cmb;
    QCheckBox* enmove_chk;
    QLineEdit* basedir_txt;
    QPushButton* movebrowse_btn;
    QLabel* movesample_lbl;
    QLabel* cover;
    QPushButton* download_btn;
    QLabel* pattern_lbl;
    QLabel* desc_lbl;
    QLabel* notenough_img;
    QLabel* notenough_lbl;
    QPushButton* prev_btn;
    QPushButton* next_btn;
    QPushButton* freedbapply_btn;
    QProgressBar* pb;
    QLabel* current_lbl;
    TTextStorage wiz_ts;

    // Refused while the worker runs.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string text(const char* english) const;
    std::vector<std::string> titles() const;
    int tagMask() const;
    void loadSettings();
    void saveSettings();
    void readAlbumTags();
    void removeFillers();
    void fillPage2();
    void refreshNext();
    void refreshVariousArtists();
    void showCover();
    void editTitle();
    void addTitle();
    void deleteTitle();
    void moveRow(int delta);
    void showProgress(const WorkerJob& job);
    void applyDone(const TFreeDBThd& job);
    void writePlaylist(const TFreeDBThd& job);

    TKLog* log_;
    std::unique_ptr<Ui::TFreeDBWizardDlg> ui_;
    TFreeDBDlg* freedb_;
    TWorkerRunner* runner_;
    std::vector<std::string> categories_;
    std::vector<std::int32_t> lengths_;
    int page_ = -1;
    bool queryCancelled_ = false;
    bool applyStarted_ = false;
};

} // namespace sv
