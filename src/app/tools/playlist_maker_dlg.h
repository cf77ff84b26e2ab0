// TPlaylistMakerDlg ("Playlist Generator"): writes ".m3u" playlists of the library into a
// folder: one with every song ("Playlist.m3u"), one per artist and one per album, each in a
// play order asked once per kind. Two playlists whose names come out the same (two albums
// of one title, or names that differ only in characters a file name cannot hold) are both
// kept: the later one gets a numbered name.
//
// A large library makes many playlists, each a file to write and sync: the playlists are
// planned beside the event loop and written by a worker under a progress window with Cancel,
// which stops between two playlists, so that every playlist on disk is whole.
#pragma once

#include "app/library/worker_job.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace Ui {
class TPlaylistMakerDlg;
}

namespace sv {

class LibraryTree;
class TFDB;
class TWorkerDlg;

// One playlist to write: its file and its entries (library paths), in play order.
struct PlannedPlaylist
{
    std::string target;
    std::vector<std::string> entries;
};

// The order chosen for each kind of playlist; kOrderCancelled (playlists.h) leaves a kind out.
struct PlaylistOrders
{
    int artist;
    int album;
    int all;
};

// Every playlist of a Create, in the order they are written: one per artist, one per album
// (each in tree order), then "Playlist.m3u" with every song. Names that come out the same get
// numbered names. Reads the tree and the library only.
std::vector<PlannedPlaylist> PlanPlaylists(const LibraryTree& tree, const TFDB& fdb,
                                           const std::string& folder, const PlaylistOrders& orders);

// Writes planned playlists, each whole or not at all (see SavePlaylist); a Terminate stops it
// between two playlists. With entries relative to a folder, each playlist's paths are rewritten
// relative to it first. A playlist that cannot be written ends the run: Failure names why.
class TPlaylistWriteThd : public WorkerJob
{
public:
    TPlaylistWriteThd(std::vector<PlannedPlaylist> playlists, std::string relativeTo);
    void Execute() override;
    int Written() const { return written_; }
    const std::string& Failure() const { return failure_; }
    // Called on the worker's thread once a playlist is on disk (tests hold the worker there).
    std::function<void(const std::string& target)> PlaylistWritten;

private:
    std::vector<PlannedPlaylist> playlists_;
    std::string relativeTo_;
    std::atomic<int> written_{0};
    std::string failure_; // read once the job has ended
};

class TPlaylistMakerDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TPlaylistMakerDlg(QWidget* parent = nullptr);
    ~TPlaylistMakerDlg() override;

    // The library's paths (set by the caller).
    std::vector<std::string> Paths;
    // False for an empty list; else "1 playlist with all files" only, shown modally; true when
    // closed by Create.
    bool Execute();
    void Browse_btnClick();
    void create_btnClick();

    QCheckBox* all_chk;
    QCheckBox* artist_chk;
    QCheckBox* album_chk;
    QLineEdit* output_txt;
    QPushButton* Browse_btn;
    QPushButton* create_btn;
    QPushButton* close_btn;
    // The progress window of the writing ("Creating Playlists...").
    TWorkerDlg* Progress();
    // Passed to each writing worker (see TPlaylistWriteThd::PlaylistWritten).
    std::function<void(const std::string& target)> PlaylistWritten;

private:
    // The order question of each checked kind, in the order the kinds are written.
    PlaylistOrders askOrders();
    // The order question's subject: a check box's caption, and the file name when there is one.
    QString subject(const QCheckBox* kind, const std::string& fileName = {}) const;

    std::unique_ptr<Ui::TPlaylistMakerDlg> ui_;
    TWorkerDlg* progress_ = nullptr;
};

} // namespace sv
