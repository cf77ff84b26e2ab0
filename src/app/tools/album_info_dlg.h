// TAlbumInfoDlg: sets artist, album, genre and year in every file of one album through the
// worker TAlbumInfoThd, and manages the album's cover ("folder.jpg" in the album folder).
// While the worker runs the dialog is Busy: its controls are disabled and it refuses to
// close until the worker has ended and its songs are queued for re-reading.
#pragma once

#include "app/library/library_changes.h"
#include "app/library/worker_job.h"
#include "app/shared/cover_file_steps.h"
#include "app/shared/library_service_point.h"
#include "common/text_storage.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace Ui {
class AlbumInfoDlg;
}

namespace sv {

class TLibraryServicePoint;
class TWorkerRunner;

// Writes the four album texts into each file's tags, in the tag kinds the file already
// carries. Title, track and comments stay as they are. An empty text removes that field; an
// unset one is left as each file has it. A file whose date is of the year given already (the
// full date "1998-05-12" under the year "1998") keeps that date whole. A genre given by its
// number is written by its name (NamedGenre).
class TAlbumInfoThd : public WorkerJob
{
public:
    TAlbumInfoThd(std::vector<std::string> paths, std::optional<std::string> artist,
                  std::optional<std::string> album, std::optional<std::string> year,
                  std::optional<std::string> genre);
    void Execute() override;
    const std::vector<std::string>& Paths() const { return paths_; }

    // Where each tag write is noted before it is made (library_changes.h); none: nothing is
    // noted.
    std::shared_ptr<LibraryChanges> Changes;

    // The fields whose text the user left as the dialog showed it ("artist", "album", "year",
    // "genre"): such a text is no edit. It goes only to a song that shows another (the album
    // comes to agree), into the kinds that song holds the field in; one left empty removes
    // nothing. A song that shows it already (a date of that year, a genre of that name) is
    // left as it is in every kind.
    std::vector<std::u16string> Kept;

private:
    bool isKept(std::u16string_view field) const;

    std::vector<std::string> paths_;
    std::optional<std::string> artist_;
    std::optional<std::string> album_;
    std::optional<std::string> year_;
    std::optional<std::string> genre_;
};

class TAlbumInfoDlg : public QDialog, public TCancelOnClose
{
    Q_OBJECT

public:
    // downloadCover: the cover search (search text, folder with a final "/"); true when a
    // cover was saved. Unset, Download finds nothing.
    using CoverSearch =
        std::function<bool(QWidget* owner, const std::string& searchText, const std::string& folder)>;

    // What the year box takes when typed into; a longer stored date is shown whole
    // (ShowWhole).
    static constexpr int kTypedYearLength = 4;

    TAlbumInfoDlg(QWidget* parent, TLibraryServicePoint& servicePoint, CoverSearch downloadCover = {});
    ~TAlbumInfoDlg() override;

    // The caller sets AlbumFiles, AlbumFolder and the four fields (the year through
    // ShowWhole); true when the writer finished (the dialog then closed itself with OK), false
    // when closed with "Close". Apply writes the four fields as shown to every file; a file
    // whose full date is of the year shown keeps it, and a field the user left as it was shown
    // is written only where a song shows another value (TAlbumInfoThd::Kept). A genre given by
    // its number is shown by its name.
    bool Execute();

    void ApplyClick();
    void ShowCover();
    void DownloadClick();
    void LocalClick();
    void DeleteClick();
    // Whether the worker is still running; the dialog closes once it has ended.
    bool Busy = false;
    std::string AlbumFolder;
    std::vector<std::string> AlbumFiles;

    QLineEdit* sngedartist_txt;
    QLineEdit* sngedalbum_txt;
    QLineEdit* sngedyear_txt;
    QComboBox* sngedgenre_txt;
    QPushButton* apply_btn;
    QPushButton* cancel_btn;
    QLabel* cover;
    QToolButton* delete_jpg;
    QPushButton* download_btn;
    QPushButton* local_btn;
    QProgressBar* pb;
    TTextStorage albuminfo_ts;

    // Refused while Busy (Close, Escape).
    void reject() override;
    // The program closes: the dialog ends as Close ends it (not while the writer runs), and
    // edited fields that were never applied are dropped with a line in the log.
    void CancelForClose() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setControlsEnabled(bool enabled);
    void workerEnded(const TAlbumInfoThd& job);
    std::string coverPath() const;
    bool showPicture(const std::string& bytes);
    std::string text(const char* english) const;
    TCoverText coverText() const;
    void guarded(void (TAlbumInfoDlg::*action)());
    QStringList fieldTexts() const;

    std::unique_ptr<Ui::AlbumInfoDlg> ui_;
    QStringList shownTexts_; // the four fields as the dialog opened
    TLibraryServicePoint& sp_;
    CoverSearch downloadCover_;
    TWorkerRunner* runner_; // runs the writer and holds its notes while it writes
};

} // namespace sv
