// The CDDB look-up dialog. Replies are read by the bounded readers of cddb_reply.h; a failed or
// malformed reply leaves the fields empty and tells the user, never more.
#include "app/dialogs/freedb_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/dialogs/cddb_reply.h"
#include "app/dialogs/http_dlg.h"
#include "app/shared/program_functions.h"
#include "app/shared/window_placement.h"
#include "audio/tags/id3v1_tag.h"
#include "common/klog.h"
#include "components/core/memory_stream.h"
#include "ui_freedb_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace sv {
namespace {

QString stdToQt(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

TFreeDBDlg::TFreeDBDlg(QWidget* parent, TKLog* log)
    : QDialog(parent), fdb_ts(this), log_(log), ui_(std::make_unique<Ui::FreeDBDlg>())
{
    ui_->setupUi(this);
    artistsearch_txt = ui_->artistsearch_txt;
    albumsearch_txt = ui_->albumsearch_txt;
    freedbsearch_btn = ui_->freedbsearch_btn;
    more_chk = ui_->more_chk;
    res_lst = ui_->res_lst;
    freedbfetch_btn = ui_->freedbfetch_btn;
    freedbartist_txt = ui_->freedbartist_txt;
    freedbalbum_txt = ui_->freedbalbum_txt;
    freedbyear_txt = ui_->freedbyear_txt;
    freedbgenre_txt = ui_->freedbgenre_txt;
    freedbtracks_lst = ui_->freedbtracks_lst;
    freedbtracknum_lbl = ui_->freedbtracknum_lbl;
    nexterror_img = ui_->nexterror_img;
    nexterror_lbl = ui_->nexterror_lbl;
    freedbok_btn = ui_->freedbok_btn;
    freedbcancel_btn = ui_->freedbcancel_btn;
    // Execute starts this timer when AutoSearch is set. Single-shot at 250 ms, it fires once from
    // inside exec's event loop, after the dialog has appeared.
    tmr = new QTimer(this);
    tmr->setInterval(250);
    tmr->setSingleShot(true);
    // The same English texts are passed to GetText later by Search, Fetch and OkClick.
    fdb_ts.SetItems({"Unable to connect to search engine.", "No album found.", "Please select a track.",
                     "Unable to retrieve data from FreeDB."});
    fdb_ts.Loaded();
    // One transfer dialog is a child of this dialog and serves every download.
    http_ = new THTTPDlg(this);

    connect(tmr, &QTimer::timeout, this, [this] {
        tmr->stop();
        // With both search fields empty, the auto search does nothing.
        if (!artistsearch_txt->text().isEmpty() || !albumsearch_txt->text().isEmpty()) Search();
    });
    connect(freedbsearch_btn, &QPushButton::clicked, this, [this] { Search(); });
    connect(freedbfetch_btn, &QPushButton::clicked, this, [this] { Fetch(); });
    connect(res_lst, &QListWidget::itemDoubleClicked, this, [this] { Fetch(); });
    connect(freedbok_btn, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(freedbcancel_btn, &QPushButton::clicked, this, [this] { reject(); });
    // The default button follows what the user works on.
    for (QLineEdit* edit : {artistsearch_txt, albumsearch_txt})
        connect(edit, &QLineEdit::textEdited, this, [this] {
            // Editing either search field makes Enter mean Search again.
            more_chk->setChecked(false);
            freedbsearch_btn->setDefault(true);
        });
    connect(res_lst, &QListWidget::itemClicked, this, [this] { freedbfetch_btn->setDefault(true); });
    connect(freedbtracks_lst, &QListWidget::itemClicked, this, [this] { freedbok_btn->setDefault(true); });
}

TFreeDBDlg::~TFreeDBDlg() = default;

void TFreeDBDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The dialog is placed over its owner only on the first showing of this object; later showings
    // keep where the user left it.
    if (placed_) return;
    placed_ = true;
    PlaceDialogOverOwner(this);
}

void TFreeDBDlg::logLine(const std::string& text, std::int32_t level)
{
    TKLog::Add(log_, text, level);
}

void TFreeDBDlg::ClearDetails()
{
    freedbartist_txt->clear();
    freedbalbum_txt->clear();
    freedbyear_txt->clear();
    freedbgenre_txt->setEditText(QString());
    freedbtracks_lst->clear();
    freedbtracknum_lbl->setText("0");
}

bool TFreeDBDlg::Execute()
{
    // Each showing starts with empty details, results and keys. Fetched is kept, so results read
    // in an earlier showing are highlighted again.
    ClearDetails();
    res_lst->clear();
    keyDiscIds_.clear();
    keyCategories_.clear();
    more_chk->hide();
    if (AutoSearch) tmr->start();
    freedbgenre_txt->clear();
    // The genre list is rebuilt on each showing. It is cleared first so the ID3v1 genres are not
    // added twice.
    for (std::string_view genre : Id3v1Genres())
        freedbgenre_txt->addItem(stdToQt(std::string(genre)));
    freedbgenre_txt->setEditText(QString());
    nexterror_img->hide();
    nexterror_lbl->hide();
    const bool ok = exec() == QDialog::Accepted;
    // Stops an auto search still pending when the dialog closed within its 250 ms.
    tmr->stop();
    return ok;
}

bool TFreeDBDlg::download(const std::string& url, std::string& body)
{
    TMemoryStream stream;
    http_->URL = url;
    http_->UseProxy = UseProxy;
    http_->ProxyHost = ProxyHost;
    http_->ProxyPort = ProxyPort;
    http_->ProxyUserName = ProxyUserName;
    http_->ProxyPassword = ProxyPassword;
    // A larger reply fails whole instead of being read cut.
    http_->MaxResponseSize = static_cast<std::int64_t>(kMaxCddbReplyBytes);
    http_->Stream = &stream;
    const bool ok = http_->Download() && http_->StatusCode == 200;
    // Read before the transfer dialog is reused. Fetch relies on this flag to stop retrying after
    // a cancel.
    transferCancelled_ = http_->Cancelled;
    // The stream is local to this call, so the transfer dialog must not keep pointing at it after
    // the return.
    http_->Stream = nullptr;
    body.clear();
    if (!ok) {
        // A transfer the user cancelled is no failure (see TGetCoverDlg::download).
        if (transferCancelled_)
            logLine("HTTP request cancelled, URL :" + url, llInfo);
        else
            logLine("HTTP Error ! " + http_->FailureText() + ", URL :" + url, llError);
        return false;
    }
    // The copy is capped at kMaxCddbReplyBytes, even if the stream holds more than that.
    const auto size = static_cast<std::size_t>(std::min<std::int64_t>(stream.Size(), kMaxCddbReplyBytes));
    body.assign(static_cast<const char*>(stream.Memory()), size);
    return true;
}

void TFreeDBDlg::Search()
{
    const std::string artist = TrimText(artistsearch_txt->text().toStdString());
    const std::string album = TrimText(albumsearch_txt->text().toStdString());
    // When both fields are empty after trimming, nothing is searched, and the result list keeps
    // what it showed.
    if (artist.empty() && album.empty()) return;
    // keyDiscIds_ and keyCategories_ run parallel to res_lst: element n of each belongs to row n.
    keyDiscIds_.clear();
    keyCategories_.clear();
    res_lst->clear();
    SearchDiscs(artist, album);
    // This also covers a failed download, since SearchDiscs adds no rows then.
    if (res_lst->count() == 0) {
        ShowMsgBox(this, fdb_ts.GetText("No album found."), 0, 4);
        return;
    }
    // The first hit is read at once, so the details fill without a second click.
    res_lst->setCurrentRow(0);
    Fetch();
}

bool TFreeDBDlg::SearchDiscs(const std::string& artist, const std::string& album)
{
    std::string body;
    // A failed download returns false and adds no rows.
    if (!download(CddbSearchUrl(artist, album), body)) return false;
    bool sawBold = false;
    for (const CddbSearchHit& hit : ParseCddbSearchPage(body, &sawBold)) {
        res_lst->addItem(stdToQt(hit.caption));
        keyDiscIds_.push_back(hit.discId);
        keyCategories_.push_back(hit.category);
    }
    markFetched();
    // The answer is whether the page parser saw bold text; Search does not use it.
    return sawBold;
}

void TFreeDBDlg::markFetched()
{
    for (int row = 0; row < res_lst->count(); ++row) {
        // The key is the category followed by the disc id, built as Fetch builds it. For example,
        // category "rock" with disc id "7a0b1c09" gives "rock7a0b1c09".
        const std::string key = keyCategories_[static_cast<std::size_t>(row)] + keyDiscIds_[static_cast<std::size_t>(row)];
        // Fetched is searched linearly once per row.
        if (std::find(Fetched.begin(), Fetched.end(), key) != Fetched.end())
            res_lst->item(row)->setBackground(QColor(200, 200, 255));
    }
}

void TFreeDBDlg::Fetch()
{
    nexterror_img->hide();
    nexterror_lbl->hide();
    const int row = res_lst->currentRow();
    // This also returns when the list is empty, since currentRow is then -1.
    if (row < 0 || row >= static_cast<int>(keyDiscIds_.size())) return;
    const std::string category = keyCategories_[static_cast<std::size_t>(row)];
    const std::string discId = keyDiscIds_[static_cast<std::size_t>(row)];
    // The key is added before the read, so a read that fails still marks the row. Fetching the
    // same row again adds the key once more.
    Fetched.push_back(category + discId);
    markFetched();
    // At most five reads: the first one plus four retries, each retry logged as Info.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) logLine("FreeDB retry for genre " + category + " and code " + discId, llInfo);
        ReadDisc(category, discId);
        // A cancelled transfer (the user's Cancel, or the program closing) is not asked again.
        if (freedbtracks_lst->count() > 0 || transferCancelled_) break;
    }
    // The message appears only when every attempt gave no titles and the transfer was not
    // cancelled.
    if (freedbtracks_lst->count() == 0 && !transferCancelled_) {
        logLine("FreeDB error for genre " + category + " and code " + discId, llError);
        ShowMsgBox(this, fdb_ts.GetText("Unable to retrieve data from FreeDB."), 0, 0);
    }
    // In single-track mode, the caller's track is made current when the disc has that many. The
    // default of -1 also passes the test and leaves no current row.
    if (SingleTrack && TrackIndex < freedbtracks_lst->count()) freedbtracks_lst->setCurrentRow(TrackIndex);
    // The shortfall warning appears for a whole album with fewer titles than needed. With
    // TracksNeeded 12, ten titles show it and twelve hide it.
    const bool short_ = !SingleTrack && freedbtracks_lst->count() < TracksNeeded;
    nexterror_img->setVisible(short_);
    nexterror_lbl->setVisible(short_);
}

bool TFreeDBDlg::ReadDisc(const std::string& category, const std::string& discId)
{
    // Clearing first means a failed read leaves empty fields and no stale lengths.
    ClearDetails();
    Lengths.clear();
    // An empty server or CGI path is replaced by the default and kept in the member for later
    // reads.
    if (Server.empty()) Server = kDefaultCddbServer;
    if (CgiPath.empty()) CgiPath = kDefaultCddbCgiPath;
    const std::string url = CddbReadUrl(Server, CgiPath, category, discId, AppTitle, AppVersion);
    std::string body;
    if (!download(url, body)) {
        // After ClearDetails the track list is empty, so a failed read shows 0.
        freedbtracknum_lbl->setText(QString::number(freedbtracks_lst->count()));
        return false;
    }
    const CddbDisc disc = ParseCddbRead(body);
    freedbartist_txt->setText(stdToQt(disc.artist));
    freedbalbum_txt->setText(stdToQt(disc.album));
    freedbgenre_txt->setEditText(stdToQt(disc.genre));
    freedbyear_txt->setText(stdToQt(disc.year));
    for (const std::string& title : disc.titles)
        freedbtracks_lst->addItem(stdToQt(title));
    Lengths = disc.lengths;
    freedbtracknum_lbl->setText(QString::number(freedbtracks_lst->count()));
    // The answer is whether the parsed disc is complete; Fetch judges success by the number of
    // titles instead.
    return disc.Complete();
}

void TFreeDBDlg::OkClick()
{
    // In single-track mode, Ok needs a chosen track; after the message the dialog stays open.
    if (SingleTrack && freedbtracks_lst->currentRow() < 0) {
        ShowMsgBox(this, fdb_ts.GetText("Please select a track."), 0, 1);
        return;
    }
    accept();
}

} // namespace sv
