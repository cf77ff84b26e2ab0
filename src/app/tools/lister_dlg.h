// TListerDlg ("Lister"): writes every song of the library, in tree order, either as a plain
// list of paths (".txt") or as "path;artist;album;title" lines (".csv", RFC 4180 with ";" as
// the separator).
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace Ui {
class TListerDlg;
}

namespace sv {

class LibraryTree;
class TFDB;
class TKLog;

// The listing's lines for a type (0 plain, 1 CSV), without line ends. A path holding a TAB,
// CR or LF is left out with an Error line in log; a line break in a text field is written as a
// blank, so every song stays one line. A CSV field holding ";" or a double quote is quoted, its
// quotes doubled; a text beginning with "=", "+", "-", "@" or a TAB, which a spreadsheet would
// take for a formula, is written after an apostrophe so that it reads as text.
std::vector<std::string> ListLines(const LibraryTree& tree, const TFDB& fdb, int type, TKLog* log = nullptr);

// The listing's file name: output, with the type's extension appended unless output already
// ends with it (in any case).
std::string ListingFileName(const std::string& output, int type);

class TListerDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TListerDlg(QWidget* parent = nullptr);
    ~TListerDlg() override;

    // False when the library tree is empty; else starts on the plain listing and shows modally.
    bool Execute();
    void Browse_btnClick();
    void create_btnClick();

    QComboBox* type_cmb;
    QLineEdit* output_txt;
    QPushButton* Browse_btn;
    QPushButton* create_btn;
    QPushButton* close_btn;
    // Opens the listing while the window answers (the main window's OpenWith); without it the
    // dialog starts the opener beside the event loop itself.
    std::function<void(const std::string& target)> OpenWith;

private:
    std::unique_ptr<Ui::TListerDlg> ui_;
};

} // namespace sv
