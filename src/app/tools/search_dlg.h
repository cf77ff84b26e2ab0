// TSearchDlg ("Search"): a live search over the library tree; plays the hits or makes them the
// whole library. The search walks the tree a slice at a time between turns of the window's
// event loop, each slice adding its hits to the list, and a long list of an earlier text is
// emptied a slice at a time too, so that a broad text on a large library never holds the
// window; the next keystroke drops a search still under way.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace Ui {
class TSearchDlg;
}

namespace sv {

class LibrarySearch;
class LibraryTree;
struct LibraryNode;

// The paths of the songs matching text, in tree order (see TSearchDlg::search_txtChange).
std::vector<std::string> SearchLibraryTree(const LibraryTree& tree, const std::vector<std::string>& paths,
                                           const std::string& text);

class TSearchDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TSearchDlg(QWidget* parent = nullptr);
    ~TSearchDlg() override;

    // Set by the caller: the library's paths (a song node's data indexes it).
    std::vector<std::string> Paths;
    // The playlist "temp.m3u" goes to this folder (with a final "/").
    std::string DataFolder;
    // Opens a file with the desktop's program while the window answers (the main window's
    // OpenWith); set by the caller. Without it, the dialog starts the opener beside the event
    // loop itself (OpenBesideEventLoop).
    std::function<void(const std::string& target)> OpenWith;

    // False for an empty list; true after "Set as selection".
    bool Execute();
    void search_txtChange();
    void set_btnClick();
    void play_btnClick();

    QLineEdit* search_txt;
    QListWidget* lst;
    QPushButton* set_btn;
    QPushButton* play_btn;

private:
    // Lists the hits of a lowered text (none when it is empty): the search under way and the
    // rows listed so far go, and the new search takes its first slice at once.
    void startSearch(const std::string& lowered);
    // One slice of the list's work: the rows of an earlier text freed, or the tree walked on
    // from where the search stopped; the next slice follows on a later turn of the event loop.
    void searchSlice();
    // Walks one slice and lists its hits; how long to wait before the next slice.
    int walkSlice();
    // Takes every row out of the list: at once when they are few, else a slice at a time
    // before the next hits are listed.
    void dropRows();
    void emptySlice();
    // Every hit of the text shown, in list order: those listed and the rest of a search under
    // way, walked on a copy so that the list fills on as before; false when the tree cannot be
    // read now.
    bool allHits(std::vector<int>& hits) const;
    // The hits of the selected rows, in list order; every hit when none is selected.
    std::vector<int> chosenHits(std::vector<int> all) const;

    std::unique_ptr<Ui::TSearchDlg> ui_;
    std::unique_ptr<LibrarySearch> search_;
    // The library index of each row of the text shown, in row order. While the rows of an
    // earlier text are emptied it is empty: rows and hits are listed together once they are gone.
    std::vector<int> listed_;
    bool emptying_ = false; // the list still holds rows of an earlier text
    QTimer* slice_;
};

} // namespace sv
