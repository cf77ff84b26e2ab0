// TPlaylistOrderDlg ("Playlist Order"): asks in which order a list of songs is played, and
// the two steps that ask it and then collect the songs.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QRadioButton;

namespace Ui {
class TPlaylistOrderDlg;
}

namespace sv {

struct LibraryNode;

// Asks the play order for a list starting at a node of that level (0 artist, 1 album, 2 song).
class TPlaylistOrderDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TPlaylistOrderDlg(QWidget* parent = nullptr);
    ~TPlaylistOrderDlg() override;

    int Level = 0;
    // The playlist (or kind of playlists) the order is for, shown above the orders; nothing
    // is shown when empty.
    QString Subject;
    // Offers only the orders that make sense for Level, starts on "Straight"; true on Validate.
    bool Execute();
    int GetOrder() const;

    QLabel* for_lbl;
    QRadioButton* straight_rdo;
    QRadioButton* artist_rdo;
    QRadioButton* album_rdo;
    QRadioButton* random_rdo;
    QPushButton* val_btn;
    QPushButton* cancel_btn;

private:
    std::unique_ptr<Ui::TPlaylistOrderDlg> ui_;
};

// The program's one order dialog (created with the forms); nullptr before that.
TPlaylistOrderDlg* PlaylistOrderDlg();
void SetPlaylistOrderDlg(TPlaylistOrderDlg* dlg);

// The chosen order for a level, kOrderCancelled on Cancel. subject names the playlist asked
// for when several are written in one go.
int AskPlaylistOrder(int level, const QString& subject = QString());
// Order kOrderStraight when dontAsk, else asks; false when cancelled. Then collects from node.
bool GetPlaylistItems(const LibraryNode& node, std::vector<int>& indexes, bool dontAsk);

} // namespace sv
