// TSearchDlg ("Search"): a live search over the library tree; plays the hits or makes them the
// whole library.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace Ui {
class TSearchDlg;
}

namespace sv {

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
    // Opens a file with the desktop's program; set by the caller.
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
    std::unique_ptr<Ui::TSearchDlg> ui_;
};

} // namespace sv
