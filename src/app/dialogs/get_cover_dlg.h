// TGetCoverDlg: searches the cover-art site by keywords, shows one result picture at a time
// and saves the chosen one as "folder.jpg" in a folder. The site's host is the setting
// "CoverArtHost"; the transfers go through the proxy of the settings, as every other online
// look-up does. Only a picture that decoded as JPEG is ever saved, and it replaces an existing
// "folder.jpg" in one step (a temporary file renamed over it), so a failure keeps the old one.
#pragma once

#include "common/text_storage.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class GetCoverDlg;
}

namespace sv {

class TKLog;
class TMemoryStream;
class THTTPDlg;

inline constexpr const char* kCoverHostSetting = "CoverArtHost";
inline constexpr const char* kDefaultCoverHost = "covers.sonovault.org";
// A cover picture larger than this is refused (a cover is a few hundred kilobytes).
inline constexpr std::int64_t kMaxCoverBytes = 16 << 20;
// A result page larger than this is refused.
inline constexpr std::int64_t kMaxResultPageBytes = 4 << 20;
// The longest side a result is shown at; a smaller picture is shown at its own size.
inline constexpr int kShownCoverSide = 300;

// The setting's host, or the default when it is empty.
std::string CoverHost();
// "https://" + host + "/index.php?p=search&s=" + the keywords URL-encoded, "%27" doubled.
std::string CoverSearchUrl(const std::string& host, const std::string& keywords);
// The next result of page from resultPos (1-based, 0: from the start): its picture name, with
// resultPos moved past it. Links without a name are skipped. False when no result is left.
bool NextCoverResult(const std::string& page, std::int32_t& resultPos, std::string& name);
// "https://" + host + "/covers/audio/" + first character of name + "/" + name.
std::string CoverImageUrl(const std::string& host, const std::string& name);

class TGetCoverDlg : public QDialog
{
    Q_OBJECT

public:
    TGetCoverDlg(QWidget* parent, TKLog* log);
    ~TGetCoverDlg() override;

    // The caller sets txt (keywords) and out_txt (the folder, with a final "/") first. True
    // when a cover was saved.
    bool Execute();

    void SearchClick();
    void NextClick();
    void SaveClick();
    void BrowseClick();

    // 1-based position in ResultPage where the next result is looked for; 0 after a search.
    std::int32_t ResultPos = 0;
    std::string ResultPage;
    // Trusted certificates in place of the system store (tests); empty: the system's.
    std::string CAFile;

    QLineEdit* txt;
    QPushButton* search_btn;
    QPushButton* next_btn;
    QLabel* img;
    QLabel* size_lbl;
    QLineEdit* out_txt;
    QPushButton* browse_btn;
    QPushButton* save_btn;
    TTextStorage cover_ts;

private:
    void ShowNextResult();
    // Download into stream through the transfer dialog, with the proxy of the settings; the
    // HTTP error line logged on failure.
    bool download(const std::string& url, TMemoryStream& stream, std::int64_t limit);
    void clearPicture();
    // The dialog's size follows what it shows, and it stays inside the screen.
    void fitToContent();
    std::string text(const char* english) const;
    void guarded(void (TGetCoverDlg::*action)());

    std::unique_ptr<Ui::GetCoverDlg> ui_;
    TKLog* log_;
    THTTPDlg* http_;
    std::unique_ptr<TMemoryStream> pageStream_;
    std::unique_ptr<TMemoryStream> imageStream_;
    // The shown picture as it was served; empty while none is shown.
    std::string pictureBytes_;
};

} // namespace sv
