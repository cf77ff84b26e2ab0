// The playlist generator.
#include "app/tools/playlist_maker_dlg.h"

#include "app/dialogs/playlist_order_dlg.h"
#include "app/library/fdb.h"
#include "app/library/library_tree.h"
#include "app/library/playlists.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "components/core/safe_file.h"
#include "components/visual/prompt_service.h"

#include "ui_playlist_maker_dlg.h"

#include <QCheckBox>

namespace sv {

namespace {
constexpr const char* kAllPlaylistName = "Playlist.m3u";
}

TPlaylistMakerDlg::TPlaylistMakerDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TPlaylistMakerDlg>())
{
    ui_->setupUi(this);
    all_chk = ui_->all_chk;
    artist_chk = ui_->artist_chk;
    album_chk = ui_->album_chk;
    output_txt = ui_->output_txt;
    Browse_btn = ui_->Browse_btn;
    create_btn = ui_->create_btn;
    close_btn = ui_->close_btn;
    connect(Browse_btn, &QPushButton::clicked, this, [this] { Browse_btnClick(); });
    connect(create_btn, &QPushButton::clicked, this, [this] {
        try {
            create_btnClick();
        } catch (const std::exception& e) {
            // The dialog stays open: another folder may do.
            TLibraryServicePoint* sp = ServicePoint();
            ShowMsgBox(this,
                       (sp != nullptr ? sp->Text("Unable to create playlist") : "Unable to create playlist") +
                           " [" + e.what() + "]",
                       0, 2);
        }
    });
    connect(close_btn, &QPushButton::clicked, this, &QDialog::reject);
}

TPlaylistMakerDlg::~TPlaylistMakerDlg() = default;

bool TPlaylistMakerDlg::Execute()
{
    if (Paths.empty()) return false;
    all_chk->setChecked(true);
    artist_chk->setChecked(false);
    album_chk->setChecked(false);
    return exec() == QDialog::Accepted;
}

void TPlaylistMakerDlg::Browse_btnClick()
{
    std::string folder;
    if (!BrowseWorkingDir(this, folder)) return;
    if (folder.empty() || folder.back() != '/') folder += '/';
    output_txt->setText(pathToQt(folder));
}

void TPlaylistMakerDlg::write(std::vector<int> indexes, const std::string& folder, const std::string& name)
{
    TLibraryServicePoint* sp = ServicePoint();
    std::vector<std::string> paths;
    paths.reserve(indexes.size());
    for (int index : indexes)
        paths.push_back(sp->FDB().GetPath(index));
    if (ReadSetting("UseRelativePaths") == "1") MakePathsRelative(paths, folder);
    std::string target = folder + name;
    for (unsigned n = 1; written_.count(target) != 0; ++n)
        target = NumberedFileName(folder + name, n);
    SavePlaylist(paths, target, sp->Log());
    written_.insert(target);
}

QString TPlaylistMakerDlg::subject(const QCheckBox* kind, const std::string& fileName) const
{
    QString text = kind->text().remove(QLatin1Char('&'));
    if (!fileName.empty()) text += " (" + pathToQt(fileName) + ")";
    return text;
}

bool TPlaylistMakerDlg::PlaylistAll(const std::string& folder)
{
    TLibraryServicePoint* sp = ServicePoint();
    const auto& artists = sp->Tree().Artists();
    if (artists.empty()) return true;
    const int order = AskPlaylistOrder(artists.front()->level, subject(all_chk, kAllPlaylistName));
    if (order == kOrderCancelled) return false;
    std::vector<int> indexes;
    CollectPlaylistItems(*artists.front(), indexes, order);
    write(std::move(indexes), folder, kAllPlaylistName);
    return true;
}

bool TPlaylistMakerDlg::PlaylistArtist(const std::string& folder)
{
    const int order = AskPlaylistOrder(kAlbumLevel, subject(artist_chk));
    if (order == kOrderCancelled) return false;
    for (const auto& artist : ServicePoint()->Tree().Artists()) {
        if (artist->children.empty()) continue;
        std::vector<int> indexes;
        CollectPlaylistItems(*artist->children.front(), indexes, order);
        write(std::move(indexes), folder, SanitizeFileName(artist->text, "") + ".m3u");
    }
    return true;
}

bool TPlaylistMakerDlg::PlaylistAlbum(const std::string& folder)
{
    const int order = AskPlaylistOrder(kSongLevel, subject(album_chk));
    if (order == kOrderCancelled) return false;
    for (const auto& artist : ServicePoint()->Tree().Artists())
        for (const auto& album : artist->children) {
            if (album->children.empty()) continue;
            std::vector<int> indexes;
            CollectPlaylistItems(*album->children.front(), indexes, order);
            write(std::move(indexes), folder, SanitizeFileName(album->text, "") + ".m3u");
        }
    return true;
}

void TPlaylistMakerDlg::create_btnClick()
{
    TLibraryServicePoint* sp = ServicePoint();
    if (sp == nullptr) return;
    if (!all_chk->isChecked() && !artist_chk->isChecked() && !album_chk->isChecked()) {
        ShowMsgBox(this, sp->Text("Nothing to do"), 0, 1);
        return;
    }
    std::string folder = pathFromQt(output_txt->text());
    if (folder.empty()) {
        ShowMsgBox(this, sp->Text("Please choose an output path"), 0, 1);
        return;
    }
    if (folder.back() != '/') folder += '/';
    written_.clear();
    bool complete = true;
    if (artist_chk->isChecked()) complete = PlaylistArtist(folder) && complete;
    if (album_chk->isChecked()) complete = PlaylistAlbum(folder) && complete;
    if (all_chk->isChecked()) complete = PlaylistAll(folder) && complete;
    if (complete) ShowMsgBox(this, sp->Text("Done !"), 0, 4);
    accept();
}

} // namespace sv
