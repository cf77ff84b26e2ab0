// The cover search. The site's result page is scraped for links "index.php?p=audio&l=...'>";
// the picture name is the link's text after its first "=" (up to the next one).
#include "app/dialogs/get_cover_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/proxy_password.h"
#include "app/dialogs/http_dlg.h"
#include "app/shared/cover_picture.h"
#include "app/shared/program_functions.h"
#include "app/shared/window_placement.h"
#include "common/klog.h"
#include "components/core/memory_stream.h"
#include "components/core/safe_file.h"
#include "components/core/shell.h"
#include "components/visual/prompt_service.h"
#include "ui_get_cover_dlg.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

namespace sv {

namespace {

constexpr std::string_view kResultMarker = "index.php?p=audio&l=";
constexpr std::string_view kResultEnd = "'>";

// Copies the whole in-memory stream into a string byte for byte, with Size() as its length, so a
// page or picture with zero bytes in it is kept whole.
std::string streamText(TMemoryStream& stream)
{
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

} // namespace

// Trimmed first, so a setting of only blanks falls back to kDefaultCoverHost just as an empty one
// does.
std::string CoverHost()
{
    const std::string host = TrimText(ReadSetting(kCoverHostSetting));
    return host.empty() ? kDefaultCoverHost : host;
}

std::string CoverSearchUrl(const std::string& host, const std::string& keywords)
{
    // Where URLEncode writes an apostrophe as "%27", the loop below copies it twice: for example
    // "it%27s" becomes "it%27%27s".
    const std::string encoded = URLEncode(keywords);
    std::string query;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // The site unquotes an apostrophe once more: it must arrive doubled.
        if (encoded.compare(i, 3, "%27") == 0) {
            query += "%27%27";
            // With the loop's own ++i this steps over the two characters after "%", so the escape
            // is not copied again character by character.
            i += 2;
        } else {
            query += encoded[i];
        }
    }
    return "https://" + host + "/index.php?p=search&s=" + query;
}

bool NextCoverResult(const std::string& page, std::int32_t& resultPos, std::string& name)
{
    // Each pass takes the next marked link; a link whose value has no "=" or an empty name is
    // passed over and the search goes on after it, so one call gives the first usable name or
    // false.
    for (;;) {
        // resultPos is 1-based, so resultPos - 1 is the 0-based index to search from. Example: a
        // link whose "'>" starts at index 99 sets resultPos to 101, and the next call searches
        // from index 100.
        const std::size_t from = resultPos > 0 ? static_cast<std::size_t>(resultPos - 1) : 0;
        // A position at or beyond the end of the page means no result is left, and no search runs
        // past the text.
        if (from >= page.size()) return false;
        const std::size_t a = page.find(kResultMarker, from);
        if (a == std::string::npos) return false;
        const std::size_t valueStart = a + kResultMarker.size();
        const std::size_t b = page.find(kResultEnd, valueStart);
        if (b == std::string::npos) return false;
        // b is 0-based: the next look-up starts just after the "'" (1-based b + 1).
        resultPos = static_cast<std::int32_t>(b + 2);
        const std::string value = page.substr(valueStart, b - valueStart);
        const std::size_t eq = value.find('=');
        if (eq == std::string::npos) continue;
        const std::size_t next = value.find('=', eq + 1);
        // The name lies between the first and second "=": a value "x=name=y" gives "name", and
        // "x=name" gives "name" up to its end.
        name = value.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
        if (!name.empty()) return true;
    }
}

std::string CoverImageUrl(const std::string& host, const std::string& name)
{
    return "https://" + host + "/covers/audio/" + name.substr(0, 1) + "/" + name;
}

TGetCoverDlg::TGetCoverDlg(QWidget* parent, TKLog* log)
    : QDialog(parent), cover_ts(this), ui_(std::make_unique<Ui::GetCoverDlg>()), log_(log)
{
    ui_->setupUi(this);
    txt = ui_->txt;
    search_btn = ui_->search_btn;
    next_btn = ui_->next_btn;
    img = ui_->img;
    size_lbl = ui_->size_lbl;
    out_txt = ui_->out_txt;
    browse_btn = ui_->browse_btn;
    save_btn = ui_->save_btn;
    http_ = new THTTPDlg(this);
    cover_ts.SetItems({"Drag-n-drop a file or type keywords first", "Search failed", "No results found",
                       "File already exists. Overwrite ?", "Unable to save file"});
    cover_ts.Loaded();
    // Every button's work runs through guarded, so an exception it throws is logged and the dialog
    // stays open.
    connect(search_btn, &QPushButton::clicked, this, [this] { guarded(&TGetCoverDlg::SearchClick); });
    connect(next_btn, &QPushButton::clicked, this, [this] { guarded(&TGetCoverDlg::NextClick); });
    connect(save_btn, &QPushButton::clicked, this, [this] { guarded(&TGetCoverDlg::SaveClick); });
    connect(browse_btn, &QPushButton::clicked, this, [this] { guarded(&TGetCoverDlg::BrowseClick); });
    // Changed keywords leave the current results stale, so Next waits for a new search.
    connect(txt, &QLineEdit::textChanged, this, [this] { next_btn->setEnabled(false); });
}

TGetCoverDlg::~TGetCoverDlg() = default;

std::string TGetCoverDlg::text(const char* english) const
{
    return cover_ts.GetText(english);
}

void TGetCoverDlg::guarded(void (TGetCoverDlg::*action)())
{
    // Only std::exception is caught here; any other thrown type passes on to the caller of the
    // slot.
    try {
        (this->*action)();
    } catch (const std::exception& e) {
        TKLog::Add(log_, e.what(), llError);
    }
}

void TGetCoverDlg::clearPicture()
{
    // Also called before every result, so a failed download or decode never leaves an earlier
    // picture on show or ready to save.
    pictureBytes_.clear();
    img->clear();
    img->hide();
    size_lbl->clear();
    save_btn->setEnabled(false);
    fitToContent();
}

bool TGetCoverDlg::Execute()
{
    // The streams exist only while the dialog runs, and the reset position and page keep an
    // earlier call's results from being continued.
    pageStream_ = std::make_unique<TMemoryStream>();
    imageStream_ = std::make_unique<TMemoryStream>();
    ResultPos = 0;
    ResultPage.clear();
    clearPicture();
    next_btn->setEnabled(false);
    const bool saved = exec() == QDialog::Accepted;
    // After exec the streams and picture bytes are freed; the result is true only when SaveClick
    // reached accept().
    pageStream_.reset();
    imageStream_.reset();
    pictureBytes_.clear();
    return saved;
}

bool TGetCoverDlg::download(const std::string& url, TMemoryStream& stream, std::int64_t limit)
{
    // The limit is given to the transfer and checked again on the stored size, so a larger body
    // fails even when the transfer itself ended well.
    stream.Clear();
    http_->URL = url;
    http_->Stream = &stream;
    http_->MaxResponseSize = limit;
    http_->CAFile = CAFile;
    http_->UseProxy = ReadSetting("UseHTTPProxy") == "1";
    http_->ProxyHost = ReadSetting("HTTPProxyHost");
    http_->ProxyPort = ReadSetting("HTTPProxyPort");
    http_->ProxyUserName = ReadSetting("HTTPProxyUserName");
    http_->ProxyPassword = ReadProxyPassword();
    // Success needs a finished transfer, status 200 and no more than limit bytes; any other status
    // counts as a failure.
    const bool ok = http_->Download() && http_->StatusCode == 200 && stream.Size() <= limit;
    // Cleared so the transfer dialog holds no pointer to this stream once the call returns.
    http_->Stream = nullptr;
    // A transfer the user cancelled is no failure: logged as an error, the next start would
    // offer to open the log over it.
    if (!ok && http_->Cancelled)
        TKLog::Add(log_, "HTTP request cancelled, URL :" + url, llInfo);
    else if (!ok)
        TKLog::Add(log_, "HTTP Error ! " + http_->FailureText() + ", URL :" + url, llError);
    return ok;
}

void TGetCoverDlg::SearchClick()
{
    const std::string keywords = TrimText(txt->text().toStdString());
    if (keywords.empty()) {
        ShowMsgBox(this, text("Drag-n-drop a file or type keywords first"), 0, 1);
        return;
    }
    // The old page and picture are dropped before the download, so a failed search leaves nothing
    // of the previous one.
    ResultPos = 0;
    ResultPage.clear();
    clearPicture();
    next_btn->setEnabled(false);
    if (!download(CoverSearchUrl(CoverHost(), keywords), *pageStream_, kMaxResultPageBytes)) {
        ShowMsgBox(this, text("Search failed"), 0, 2);
        return;
    }
    // ResultPos is 0 here, so the first result comes from the top of the new page.
    ResultPage = streamText(*pageStream_);
    ShowNextResult();
}

void TGetCoverDlg::NextClick()
{
    ShowNextResult();
}

void TGetCoverDlg::ShowNextResult()
{
    // Next stays off when the results run out or the picture fails to download; it is turned back
    // on only after a download succeeds.
    next_btn->setEnabled(false);
    clearPicture();
    std::string name;
    if (!NextCoverResult(ResultPage, ResultPos, name)) {
        ShowMsgBox(this, text("No results found"), 0, 1);
        return;
    }
    if (!download(CoverImageUrl(CoverHost(), name), *imageStream_, kMaxCoverBytes)) {
        ShowMsgBox(this, text("No results found"), 0, 1);
        return;
    }
    next_btn->setEnabled(true);
    // Kept as a copy, because pictureBytes_ takes the served bytes only once they have decoded.
    std::string bytes = streamText(*imageStream_);
    // Decoded beside the event loop: the window still paints and answers, but takes no click
    // or key, so nothing the user does reaches the dialog meanwhile.
    const ShownCover shown = DecodeCoverBesideEventLoop(bytes, QSize(kShownCoverSide, kShownCoverSide), [] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    if (shown.image.isNull()) {
        // Not a JPEG picture, or one that asks for more than a picture may: nothing to show or
        // save; Next goes on with the other results.
        TKLog::Add(log_,
                   "Unable to read picture : " + CoverImageUrl(CoverHost(), name) + " [" + shown.error + "]",
                   llError);
        return;
    }
    pictureBytes_ = std::move(bytes);
    img->setFixedSize(shown.image.size());
    img->setPixmap(QPixmap::fromImage(shown.image));
    img->show();
    // The label gives the picture's full size, while the image is shown scaled down to
    // kShownCoverSide at most.
    size_lbl->setText(QString::asprintf("%d x %d", shown.fullSize.width(), shown.fullSize.height()));
    save_btn->setEnabled(true);
    fitToContent();
}

void TGetCoverDlg::fitToContent()
{
    adjustSize();
    // While the dialog is hidden, as during Execute's setup, only its size is adjusted.
    if (!isVisible() || screen() == nullptr) return;
    // Grown for a picture, the dialog stays where it was as far as the screen allows.
    const QRect frame = frameGeometry();
    const QRect placed = PlaceOverOwner(frame.size(), frame, screen()->availableGeometry());
    if (placed.topLeft() != frame.topLeft()) move(placed.topLeft());
}

void TGetCoverDlg::SaveClick()
{
    // Without a shown picture there is nothing to put in place of an existing cover.
    if (pictureBytes_.empty()) return;
    // An empty folder saves nothing and leaves the dialog open; the final "/" lets kCoverFileName
    // join as a file inside the folder.
    std::string folder = pathFromQt(out_txt->text());
    if (folder.empty()) return;
    if (folder.back() != '/') folder += '/';
    const std::string target = folder + kCoverFileName;
    // Declining to overwrite keeps the dialog open with the picture still shown.
    if (FileExists(target) && WarnYesNo(this, text("File already exists. Overwrite ?")) == kIdNo) return;
    try {
        // The new picture is complete and synced before it takes the old one's place.
        ReplaceFileContent(target, pictureBytes_);
    } catch (const std::exception& e) {
        ShowMsgBox(this, text("Unable to save file"), 0, 2);
        TKLog::Add(log_, "Unable to save file : " + target + " [" + e.what() + "]", llError);
        return;
    }
    // Accepting ends exec, so Execute returns true.
    accept();
}

void TGetCoverDlg::BrowseClick()
{
    FolderRequest request;
    request.parent = this;
    request.directory = StartFolder(pathFromQt(out_txt->text()));
    const FolderAnswer answer = prompts().chooseFolder(request);
    if (!answer.accepted || answer.folder.isEmpty()) return;
    std::string folder = pathFromQt(answer.folder);
    // Stored with a final "/", in the same form the caller of Execute puts in out_txt.
    if (folder.back() != '/') folder += '/';
    out_txt->setText(pathToQt(folder));
}

} // namespace sv
