// TFreeDBDlg: finds an album on a CDDB service (web search page, then the read command) and
// shows its artist, album, genre, year, track titles and lengths.
#pragma once

#include "common/text_storage.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace Ui {
class FreeDBDlg;
}

namespace sv {

class THTTPDlg;
class TKLog;

class TFreeDBDlg : public QDialog
{
    Q_OBJECT

public:
    TFreeDBDlg(QWidget* parent, TKLog* log);
    ~TFreeDBDlg() override;

    // True when the user confirmed with Ok.
    bool Execute();

    std::vector<std::string> Fetched; // category + disc id of every fetched result
    bool AutoSearch = false;
    bool UseProxy = false;
    std::string ProxyHost, ProxyPort, ProxyUserName, ProxyPassword;
    std::vector<std::int32_t> Lengths; // seconds, of the last read
    std::string Server;
    std::string CgiPath;
    const std::vector<std::string>* Categories = nullptr; // the caller's "freedb.lst" lines
    bool SingleTrack = false;
    std::int32_t TrackIndex = -1;
    std::int32_t TracksNeeded = 0;
    // Application title and version sent in the read command's hello.
    std::string AppTitle = "Sonovault";
    std::string AppVersion;

    void Search();
    bool SearchDiscs(const std::string& artist, const std::string& album);
    void Fetch();
    bool ReadDisc(const std::string& category, const std::string& discId);
    void OkClick();
    void ClearDetails();

    QLineEdit* artistsearch_txt;
    QLineEdit* albumsearch_txt;
    QPushButton* freedbsearch_btn;
    QCheckBox* more_chk;
    QListWidget* res_lst;
    QPushButton* freedbfetch_btn;
    QLineEdit* freedbartist_txt;
    QLineEdit* freedbalbum_txt;
    QLineEdit* freedbyear_txt;
    QComboBox* freedbgenre_txt;
    QListWidget* freedbtracks_lst;
    QLabel* freedbtracknum_lbl;
    QLabel* nexterror_img;
    QLabel* nexterror_lbl;
    QPushButton* freedbok_btn;
    QPushButton* freedbcancel_btn;
    QTimer* tmr;
    TTextStorage fdb_ts;

protected:
    // The first showing puts the dialog over the window on screen it belongs to: the album
    // wizard opens it before the wizard itself appears.
    void showEvent(QShowEvent* event) override;

private:
    // Runs one GET through the transfer dialog; true with the body only for a complete reply
    // of status 200. Anything else (a failed or cancelled transfer, an error page of a server
    // or proxy) is logged with what it came to, and nothing of it is read.
    bool download(const std::string& url, std::string& body);
    void logLine(const std::string& text, std::int32_t level);
    void markFetched();

    TKLog* log_;
    std::unique_ptr<Ui::FreeDBDlg> ui_;
    THTTPDlg* http_ = nullptr;
    std::vector<std::string> keyDiscIds_;
    std::vector<std::string> keyCategories_;
    bool transferCancelled_ = false; // the last download was cancelled
    bool placed_ = false;
};

} // namespace sv
