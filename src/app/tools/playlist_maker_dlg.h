// TPlaylistMakerDlg ("Playlist Generator"): writes ".m3u" playlists of the library into a
// folder: one with every song ("Playlist.m3u"), one per artist and one per album, each in a
// play order asked once per kind. Two playlists whose names come out the same (two albums
// of one title, or names that differ only in characters a file name cannot hold) are both
// kept: the later one gets a numbered name.
#pragma once

#include <QDialog>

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

private:
    // Each answers false when its order question was cancelled.
    bool PlaylistAll(const std::string& folder);
    bool PlaylistArtist(const std::string& folder);
    bool PlaylistAlbum(const std::string& folder);
    void write(std::vector<int> indexes, const std::string& folder, const std::string& name);
    // The order question's subject: a check box's caption, and the file name when there is one.
    QString subject(const QCheckBox* kind, const std::string& fileName = {}) const;

    std::unique_ptr<Ui::TPlaylistMakerDlg> ui_;
    // The playlists written by the current Create: none of them is overwritten by another.
    std::set<std::string> written_;
};

} // namespace sv
