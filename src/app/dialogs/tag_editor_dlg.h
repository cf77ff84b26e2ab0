// TTagEditorDlg: edits the common tag fields of one file at a time while stepping through a
// queue of library paths; shows the file's information, which tag kinds it carries, adds or
// removes single kinds, and manages the folder's cover picture ("folder.jpg").
#pragma once

#include "app/shared/cover_file_steps.h"
#include "app/shared/library_service_point.h"
#include "components/core/types.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace Ui {
class TagEditorDlg;
}

namespace sv {

class TAudioFile;
class TExpertTagDlg;
class TLibraryServicePoint;
class TMetaTag;

// What the CDDB look-up gets from the tag editor.
struct TagLookupRequest
{
    std::string artist;
    std::string album;
    bool useProxy = false;
    std::string proxyHost;
    std::string proxyPort;
    std::string proxyUserName;
    std::string proxyPassword;
    std::string server;
    std::string cgiPath;
    std::vector<std::string> categories; // lines of "freedb.lst"
    bool singleTrack = true;
    int preselectedTrack = -1; // track field - 1
};

// The album the look-up chose, with the selected track.
struct TagLookupResult
{
    std::string title; // the selected row of the track list
    std::string artist;
    std::string album;
    std::string year;
    int trackIndex = 0; // selected row, from 0
    std::string genre;
};

// The services of other tools the editor opens. An unset one behaves as that service does when
// it finds nothing: the look-up and the cover search end without a result, the cleaner leaves
// the file alone.
struct TagEditorServices
{
    std::function<bool(QWidget* owner, const TagLookupRequest& request, TagLookupResult& result)> identify;
    // Search text and output folder (with a final "/"); true when a cover was saved.
    std::function<bool(QWidget* owner, const std::string& searchText, const std::string& folder)>
        downloadCover;
    // Cleans the files of the list, starting by itself; a renamed file's entry gets its new path.
    std::function<void(QWidget* owner, std::vector<std::string>& files)> fastClean;
    // Opens a file with the desktop's program while the window answers (the main window's
    // OpenWith); Play starts the opener beside the event loop itself when unset.
    std::function<void(const std::string& target)> openWith;
};

class TTagEditorDlg : public QDialog, public TCancelOnClose
{
    Q_OBJECT

public:
    static constexpr std::uint8_t kAllKinds = 31;
    static constexpr const char* kCoverFileName = "folder.jpg";

    TTagEditorDlg(QWidget* parent, TLibraryServicePoint& servicePoint, TagEditorServices services = {});
    ~TTagEditorDlg() override;

    // Queue and QueueIndex set by the caller; true only for the OK result (the dialog has no
    // OK button, so in practice false). An empty queue answers false at once.
    bool Execute();
    // The same after setting Queue and QueueIndex.
    bool Execute(const std::vector<std::string>& queue, int index);

    void LoadCurrent();
    // The program closes: the dialog ends as the close box ends it, and the shown file's
    // unsaved edits are dropped (never half-written) with a line in the log.
    void CancelForClose() override;
    // chosen: kinds the user added, which take every field shown (WriteBasicTags).
    bool WriteTags(std::uint8_t mask, std::uint8_t chosen = 0);
    void RemoveTags(std::uint8_t mask);
    void ShowCover();

    // Button actions (what each button's click runs).
    void GoPrevious();
    void GoNext();
    void Update();
    void RemoveAll();
    void AddKind(std::uint8_t bit);
    void ConfirmRemoveKind(std::uint8_t bit);
    void Identification();
    void Expert();
    void FastClean();
    void Play();
    void Reload();
    void DownloadCover();
    void LocalCover();
    void DeleteCover();

    // The cover file of the shown path.
    std::string CoverPath() const;
    // The folder that holds "freedb.lst" (the program's own).
    std::string ProgramFolder;

    bool Modified = false;
    std::uint8_t TagKinds = 0;
    std::int32_t QueueIndex = 0;
    std::vector<std::string> Queue;

    QProgressBar* snged_prg;
    QLabel* sngedqueuepos_lbl;
    QLineEdit* sngedpath_txt;
    QPushButton* sngedqueueprev_btn;
    QPushButton* sngedqueuenext_btn;
    QLineEdit* sngedtitle_txt;
    QComboBox* sngedartist_txt;
    QComboBox* sngedalbum_txt;
    QLineEdit* sngedyear_txt;
    QLineEdit* sngedtracknum_txt;
    QComboBox* sngedgenre_txt;
    QPlainTextEdit* sngedcomments_mmo;
    QLabel* sngedsize_lbl;
    QLabel* sngedbitrate_lbl;
    QLabel* sngedsamplerate_lbl;
    QLabel* sngedduration_lbl;
    QPushButton* sngedupdate_btn;
    QPushButton* sngedremove_btn;
    QPushButton* sndedplayback_btn;
    QLabel* sngedid3v1_lbl;
    QPushButton* sngedid3v1add_btn;
    QPushButton* sngedid3v1del_btn;
    QLabel* sngedid3v2_lbl;
    QPushButton* sngedid3v2add_btn;
    QPushButton* sngedid3v2del_btn;
    QLabel* sngedapev2_lbl;
    QPushButton* sngedapev2add_btn;
    QPushButton* sngedapev2del_btn;
    QLabel* sngedvorbis_lbl;
    QPushButton* sngedvorbisadd_btn;
    QPushButton* sngedvorbisdel_btn;
    QPushButton* ident_btn;
    QPushButton* fastcleanr_btn;
    QPushButton* expert_btn;
    QPushButton* sngedreload_btn;
    QLabel* cover;
    QToolButton* delete_jpg;
    QPushButton* download_btn;
    QPushButton* local_btn;

    TExpertTagDlg& ExpertDlg();

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string text(const char* english) const;
    TCoverText coverText() const;
    // Artist, title, album, year, genre, track and comments from the tag view.
    void ShowFields(TMetaTag& tag);
    void showFileInfo(TAudioFile& file);
    // The Found / Not Found labels, and the Add buttons of the kinds in addable on.
    void showKinds(std::uint8_t addable);
    bool wheelNavigate(int delta);
    // Shows a JPEG picture; false (nothing changed, the error logged) when it cannot be read.
    bool showPicture(const std::string& bytes);
    // Runs a button's action; nothing thrown gets out of the slot.
    void guarded(const std::function<void()>& action);

    std::unique_ptr<Ui::TagEditorDlg> ui_;
    TLibraryServicePoint& sp_;
    TagEditorServices services_;
    std::unique_ptr<TExpertTagDlg> expert_;
    std::string shownPath_;
    // The comment as read, and as the memo showed it (line breaks made plain).
    WideString loadedComments_;
    QString shownComments_;
    std::string pictureBytes_; // the picture in the form it was loaded
};

// value / 1000 rounded to nearest, halves to the even neighbour (112500 -> 112, 44100 -> 44).
std::int64_t ThousandsRounded(std::int64_t value);

} // namespace sv
