// Tjukeboxdlg: the library's albums as 48 x 48 cover icons; plays a chosen album.
//
// Nothing of a cover is looked at on the window's thread: one loader thread first looks for
// every album's cover file, then reads, decodes and scales the covers it found, so the window
// stays responsive with thousands of albums and on a mount that stops answering. Each album is
// listed at once with the placeholder icon (with "JukeboxCoversOnly", as the look finds its
// cover), and the GUI thread swaps in each cover as the loader hands it over. A refill (another
// artist) stops the loader between two files and starts it on the new list. The albums are
// gathered and ordered on a thread beside the event loop, listed a slice at a time between
// turns, and each item's hint is made only when it is asked for.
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
class QStringListModel;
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
    struct Taken
    {
        std::vector<int> found; // items whose cover file is there, in the order given
        std::vector<Done> done; // icons read (a cover that does not read gives none)
    };
    ~JukeboxCoverLoader();
    // Stops the current run (between two files) and starts one on the list (item, cover path):
    // every cover file is looked for first, then the ones found are read.
    void Start(std::vector<std::pair<int, std::string>> covers);
    void Stop();
    // What was found and read since the last call.
    Taken Take();
    bool Running() const { return state_ && !state_->finished; }

private:
    struct State
    {
        std::atomic<bool> stop{false};
        std::atomic<bool> finished{false};
        std::mutex mutex;
        Taken taken;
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
    // Lists album id (an index into albums_) at the end of the list.
    void addItem(int id);
    // Empties the list and forgets the albums.
    void clearList();

    std::unique_ptr<Ui::JukeboxDlg> ui_;
    TLibraryServicePoint& sp_;
    PlayAlbum play_;
    QStringListModel* artists_;
    std::vector<const LibraryNode*> albums_; // item data indexes into this
    std::vector<QString> captions_;          // each album's caption, by id
    std::vector<QListWidgetItem*> items_;    // each album's item, by id (nullptr: not listed)
    bool coversOnly_ = false;                // the current fill lists only albums whose cover was found
    JukeboxCoverLoader loader_;
    QTimer* collect_;
};

} // namespace sv
