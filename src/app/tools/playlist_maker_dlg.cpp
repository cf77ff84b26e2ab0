// The playlist generator.
#include "app/tools/playlist_maker_dlg.h"

#include "app/dialogs/playlist_order_dlg.h"
#include "app/library/fdb.h"
#include "app/library/library_tree.h"
#include "app/library/playlists.h"
#include "app/library/worker_dlg.h"
#include "app/shared/beside_event_loop.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "components/core/safe_file.h"
#include "components/visual/prompt_service.h"

#include "ui_playlist_maker_dlg.h"

#include <QCheckBox>

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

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

QString TPlaylistMakerDlg::subject(const QCheckBox* kind, const std::string& fileName) const
{
    QString text = kind->text().remove(QLatin1Char('&'));
    if (!fileName.empty()) text += " (" + pathToQt(fileName) + ")";
    return text;
}

std::vector<PlannedPlaylist> PlanPlaylists(const LibraryTree& tree, const TFDB& fdb,
                                           const std::string& folder, const PlaylistOrders& orders)
{
    std::vector<PlannedPlaylist> plan;
    std::unordered_set<std::string> taken;
    // The number each name's numbering goes on from: names are only ever taken, so the first
    // free one is never below it (thousands of albums called "Unknown" are counted once).
    std::unordered_map<std::string, unsigned> nextNumber;
    const auto add = [&](const std::vector<int>& indexes, const std::string& name) {
        PlannedPlaylist playlist;
        playlist.entries.reserve(indexes.size());
        for (const int index : indexes)
            playlist.entries.push_back(fdb.GetPath(index));
        const std::string base = folder + name;
        std::string target = base;
        if (taken.count(target) != 0) {
            unsigned& n = nextNumber[base];
            do
                target = NumberedFileName(base, ++n);
            while (taken.count(target) != 0);
        }
        taken.insert(target);
        playlist.target = std::move(target);
        plan.push_back(std::move(playlist));
    };
    const auto& artists = tree.Artists();
    std::vector<int> indexes;
    if (orders.artist != kOrderCancelled)
        for (const auto& artist : artists) {
            if (artist->children.empty()) continue;
            indexes.clear();
            CollectPlaylistItems(*artist->children.front(), indexes, orders.artist);
            add(indexes, SanitizeFileName(artist->text, "") + ".m3u");
        }
    if (orders.album != kOrderCancelled)
        for (const auto& artist : artists)
            for (const auto& album : artist->children) {
                if (album->children.empty()) continue;
                indexes.clear();
                CollectPlaylistItems(*album->children.front(), indexes, orders.album);
                add(indexes, SanitizeFileName(album->text, "") + ".m3u");
            }
    if (orders.all != kOrderCancelled && !artists.empty()) {
        indexes.clear();
        CollectPlaylistItems(*artists.front(), indexes, orders.all);
        add(indexes, kAllPlaylistName);
    }
    return plan;
}

TPlaylistWriteThd::TPlaylistWriteThd(std::vector<PlannedPlaylist> playlists, std::string relativeTo)
    : playlists_(std::move(playlists)), relativeTo_(std::move(relativeTo))
{
}

void TPlaylistWriteThd::Execute()
{
    // The playlists not written (a Cancel, a failure) are freed here too, not on the window's
    // thread when the job goes.
    std::vector<PlannedPlaylist> playlists;
    playlists.swap(playlists_);
    for (PlannedPlaylist& playlist : playlists) {
        // Between two playlists only: each one on disk is whole.
        if (Terminated()) return;
        SetCurrentPath(playlist.target);
        if (!relativeTo_.empty()) MakePathsRelative(playlist.entries, relativeTo_);
        try {
            SavePlaylist(playlist.entries, playlist.target, Log());
        } catch (const std::exception& e) {
            failure_ = e.what();
            return;
        }
        std::vector<std::string>().swap(playlist.entries);
        SetCurrentIndex(++written_);
        if (PlaylistWritten) PlaylistWritten(playlist.target);
    }
    SetOk(true);
}

TWorkerDlg* TPlaylistMakerDlg::Progress()
{
    if (progress_ == nullptr) {
        progress_ =
            new TWorkerDlg(this, QStringLiteral("Creating Playlists..."), QStringLiteral("tmDisplay"));
        progress_->setObjectName(QStringLiteral("TPlaylistProgressDlg"));
        progress_->SetFileNameOnly(true);
        // The main window's error prompt follows the tool, as after every tool.
        progress_->SetErrorPrompt([](QWidget*, TKLog*) {});
    }
    return progress_;
}

PlaylistOrders TPlaylistMakerDlg::askOrders()
{
    PlaylistOrders orders{kOrderCancelled, kOrderCancelled, kOrderCancelled};
    if (artist_chk->isChecked()) orders.artist = AskPlaylistOrder(kAlbumLevel, subject(artist_chk));
    if (album_chk->isChecked()) orders.album = AskPlaylistOrder(kSongLevel, subject(album_chk));
    const auto& artists = ServicePoint()->Tree().Artists();
    if (all_chk->isChecked() && !artists.empty())
        orders.all = AskPlaylistOrder(artists.front()->level, subject(all_chk, kAllPlaylistName));
    return orders;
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
    const PlaylistOrders orders = askOrders();
    // A kind whose question was cancelled is skipped and "Done !" is not said; an empty library
    // asks nothing for the whole list and writes none.
    bool complete = !(artist_chk->isChecked() && orders.artist == kOrderCancelled) &&
                    !(album_chk->isChecked() && orders.album == kOrderCancelled) &&
                    !(all_chk->isChecked() && !sp->Tree().Artists().empty() && orders.all == kOrderCancelled);
    // Walking a large tree and copying its paths is fresh memory for every song: it is done on
    // a thread while the event loop turns without user input (the dialog is modal, so nothing
    // changes the library meanwhile).
    std::vector<PlannedPlaylist> plan;
    RunBesideEventLoop([&] { plan = PlanPlaylists(sp->Tree(), sp->FDB(), folder, orders); },
                       TurnWithoutUserInput);
    if (!plan.empty()) {
        const int count = static_cast<int>(plan.size());
        auto job = std::make_shared<TPlaylistWriteThd>(
            std::move(plan), ReadSetting("UseRelativePaths") == "1" ? folder : std::string());
        job->PlaylistWritten = PlaylistWritten;
        const bool ended = Progress()->RunJob(job, sp->Log(), count, [](bool) {});
        // A playlist that could not be written: the dialog stays open, another folder may do.
        if (!job->Failure().empty()) throw std::runtime_error(job->Failure());
        complete = complete && ended;
    }
    if (complete) ShowMsgBox(this, sp->Text("Done !"), 0, 4);
    accept();
}

} // namespace sv
