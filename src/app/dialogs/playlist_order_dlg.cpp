// The play-order question.
#include "app/dialogs/playlist_order_dlg.h"

#include "app/library/library_tree.h"
#include "app/library/playlists.h"

#include "ui_playlist_order_dlg.h"

namespace sv {

namespace {
// Set by SetPlaylistOrderDlg; AskPlaylistOrder uses it when set. The destructor resets it, so it
// never names a destroyed dialog.
TPlaylistOrderDlg* g_orderDlg = nullptr;
}

TPlaylistOrderDlg::TPlaylistOrderDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TPlaylistOrderDlg>())
{
    ui_->setupUi(this);
    for_lbl = ui_->for_lbl;
    straight_rdo = ui_->straight_rdo;
    artist_rdo = ui_->artist_rdo;
    album_rdo = ui_->album_rdo;
    random_rdo = ui_->random_rdo;
    val_btn = ui_->val_btn;
    cancel_btn = ui_->cancel_btn;
    connect(val_btn, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
}

// Only clears the shared pointer when it names this dialog; a different registered dialog is left
// alone.
TPlaylistOrderDlg::~TPlaylistOrderDlg()
{
    if (g_orderDlg == this) g_orderDlg = nullptr;
}

// At level 0 (artist) every order is offered. At level 1 (album) "by artist" is off. At level 2
// (song) both "by artist" and "by album" are off. The choice resets to Straight each time, so a
// choice from an earlier call never carries over.
bool TPlaylistOrderDlg::Execute()
{
    artist_rdo->setEnabled(Level == kArtistLevel);
    album_rdo->setEnabled(Level < kSongLevel);
    straight_rdo->setChecked(true);
    for_lbl->setText(Subject);
    for_lbl->setVisible(!Subject.isEmpty());
    return exec() == QDialog::Accepted;
}

// Random wins over the others. When no other button is checked the order is straight.
int TPlaylistOrderDlg::GetOrder() const
{
    if (random_rdo->isChecked()) return kOrderFullRandom;
    if (album_rdo->isChecked()) return kOrderByAlbum;
    if (artist_rdo->isChecked()) return kOrderByArtist;
    return kOrderStraight;
}

TPlaylistOrderDlg* PlaylistOrderDlg()
{
    return g_orderDlg;
}

void SetPlaylistOrderDlg(TPlaylistOrderDlg* dlg)
{
    g_orderDlg = dlg;
}

// Without a registered dialog, a temporary one is made and lives only for this call. Subject is
// cleared after the answer, so a later ask without a subject shows no label.
int AskPlaylistOrder(int level, const QString& subject)
{
    TPlaylistOrderDlg* dlg = g_orderDlg;
    std::unique_ptr<TPlaylistOrderDlg> own;
    if (dlg == nullptr) {
        own = std::make_unique<TPlaylistOrderDlg>();
        dlg = own.get();
    }
    dlg->Level = level;
    dlg->Subject = subject;
    const bool accepted = dlg->Execute();
    dlg->Subject.clear();
    if (!accepted) return kOrderCancelled;
    return dlg->GetOrder();
}

// indexes is left untouched when the user cancels; otherwise it is filled by CollectPlaylistItems
// in the chosen order.
bool GetPlaylistItems(const LibraryNode& node, std::vector<int>& indexes, bool dontAsk)
{
    int order = kOrderStraight;
    if (!dontAsk) {
        order = AskPlaylistOrder(node.level);
        if (order == kOrderCancelled) return false;
    }
    CollectPlaylistItems(node, indexes, order);
    return true;
}

} // namespace sv
