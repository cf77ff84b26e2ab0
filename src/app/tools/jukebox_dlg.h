// Tjukeboxdlg: the library's albums as 48 x 48 cover icons; plays a chosen album.
//
// The covers are read, decoded and scaled by one loader thread, so the window stays
// responsive with thousands of albums: each album is listed at once with the placeholder
// icon, and the GUI thread swaps in each cover as the loader hands it over. A refill (another
// artist) stops the loader between two files and starts it on the new list.
#pragma once

#include "common/text_storage.h"

#include <QDialog>
#include <QIcon>
#include <QImage>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QComboBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;

namespace Ui {
class JukeboxDlg;
}

namespace sv {

class TLibraryServicePoint;
struct LibraryNode;

inline constexpr int kJukeboxIconSize = 48;

// The icon of a cover file: read (bounded), decoded as JPEG and stretched to 48 x 48 without
// keeping the aspect ratio. A null image when the file is no readable JPEG picture.
QImage LoadJukeboxIcon(const std::string& coverPath);

// Loads icons on its own thread; the GUI thread collects the finished ones.
class JukeboxCoverLoader
{
public:
    struct Done
    {
        int item = 0;
        QImage icon;
    };
    ~JukeboxCoverLoader();
    // Stops the current run (between two files) and starts one on the list (item, path).
    void Start(std::vector<std::pair<int, std::string>> covers);
    void Stop();
    // The icons finished since the last call.
    std::vector<Done> Take();
    bool Running() const { return state_ && !state_->finished; }

private:
    struct State
    {
        std::atomic<bool> stop{false};
        std::atomic<bool> finished{false};
        std::mutex mutex;
        std::vector<Done> done;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

class Tjukeboxdlg : public QDialog
{
    Q_OBJECT

public:
    using PlayAlbum = std::function<void(const LibraryNode* firstSong)>;

    Tjukeboxdlg(QWidget* parent, TLibraryServicePoint& servicePoint, PlayAlbum play);
    ~Tjukeboxdlg() override;

    // Shows the jukebox; false, as it ends through its close box.
    bool Execute();
    // Lists the albums of artist (every album when empty).
    void Fill(const std::string& artist);
    void PlayClick();
    // The item's hint: artist, album, number of songs, a rule, then one line per song.
    QString Hint(const LibraryNode& album) const;
    // Waits until every cover of the current fill is shown (tests, screenshots).
    void WaitForCovers();

    QComboBox* artist_cmb;
    QListWidget* lst;
    QPushButton* play_btn;
    // Image 0 of the form's image list.
    QIcon placeholder;
    TTextStorage jukebox_ts;

private:
    // Runs a control's action; nothing thrown gets out of the slot.
    void guarded(const std::function<void()>& action);
    void collectCovers();
    const LibraryNode* albumOf(const QListWidgetItem* item) const;

    std::unique_ptr<Ui::JukeboxDlg> ui_;
    TLibraryServicePoint& sp_;
    PlayAlbum play_;
    std::vector<const LibraryNode*> albums_; // item data indexes into this
    JukeboxCoverLoader loader_;
    QTimer* collect_;
};

} // namespace sv
