// The album wizard's pages and the hand-over to its worker.
#include "app/dialogs/freedb_wizard_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/folder_walk.h"
#include "app/desktop/proxy_password.h"
#include "app/desktop/widget_utils.h"
#include "app/dialogs/edit_dlg.h"
#include "app/dialogs/freedb_dlg.h"
#include "app/dialogs/freedb_thd.h"
#include "app/dialogs/freedb_wizard_rules.h"
#include "app/library/fdb.h"
#include "app/library/playlists.h"
#include "app/library/worker_runner.h"
#include "app/shared/beside_event_loop.h"
#include "app/shared/cover_picture.h"
#include "app/shared/library_service_point.h"
#include "app/shared/organizer_naming.h"
#include "app/shared/program_functions.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/meta_tag.h"
#include "common/klog.h"
#include "components/core/path_text.h"
#include "components/core/shell.h"
#include "components/core/string_conversions.h"
#include "components/visual/prompt_service.h"
#include "ui_freedb_wizard_dlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace sv {

namespace {

// Caps the bytes readCategories takes from the list. The count includes one byte per line ending
// and is checked only after the next line has been read, so reading stops once the running total
// has reached 1 << 20.
constexpr std::int64_t kMaxWizardCategoryListBytes = 1 << 20; // "freedb.lst" holds a dozen names
// The data role on column 0 of each row in files_lst and tracks that holds the row's duration in
// seconds. AutoSort reads it when sorting by durations, and SwapItems carries it along with the
// row's text.
constexpr int kLengthRole = Qt::UserRole;
// Background for odd rows (the second, fourth and so on) in colourRows. Even rows take an empty
// brush, which restores the default background.
const QColor kOddRowColour(200, 200, 255);

QString utf8ToQt(const std::string& text)
{
    return QString::fromUtf8(text.c_str());
}
std::string std8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Returns the path up to and including its last '/', so "/music/a/b.mp3" gives "/music/a/". A path
// without any '/' gives an empty string, which callers treat as "no folder".
std::string trackFolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Adds a trailing '/' unless the folder is empty or already ends with one: "C:/x" becomes "C:/x/",
// and "" stays "".
std::string withSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// Minutes and seconds, each shown with at least two digits. For example, 125 gives "02:05".
// Minutes are not folded into hours, so 3725 gives "62:05".
QString durationText(std::int64_t seconds)
{
    return QString::asprintf("%.2d:%.2d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
}

// Returns the non-empty lines of the file with a trailing '\r' stripped, so CRLF files give the
// same names as LF files. A file that is missing or unreadable gives an empty list.
std::vector<std::string> readCategories(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::int64_t total = 0;
    // getline runs before the size check, so a line read after the cap is reached is dropped, and
    // the line that crosses the cap is still kept.
    while (in && std::getline(in, line) && total < kMaxWizardCategoryListBytes) {
        total += static_cast<std::int64_t>(line.size()) + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Paints both columns of every row, resetting even rows as well. This makes it safe to run again
// after the rows have been rebuilt.
void colourRows(QTreeWidget* list)
{
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        for (int column = 0; column < 2; ++column)
            list->topLevelItem(row)->setBackground(column, row % 2 == 1 ? QBrush(kOddRowColour) : QBrush());
}

} // namespace

// Binds the member pointers to the generated form, creates the worker runner and the FreeDB query
// dialog, registers fallback English texts, fills the pattern presets, and wires every button to
// its handler.
TFreeDBWizardDlg::TFreeDBWizardDlg(QWidget* parent, TKLog* log)
    : QDialog(parent), wiz_ts(this), log_(log), ui_(std::make_unique<Ui::TFreeDBWizardDlg>())
{
    ui_->setupUi(this);
    step1_grp = ui_->step1_grp;
    artist_txt = ui_->artist_txt;
    album_txt = ui_->album_txt;
    year_txt = ui_->year_txt;
    genre_txt = ui_->genre_txt;
    tracks_lst = ui_->tracks_lst;
    edit_btn = ui_->edit_btn;
    Add_btn = ui_->Add_btn;
    delete_btn = ui_->delete_btn;
    freedb_btn = ui_->freedb_btn;
    va_grp = ui_->va_grp;
    va_artist_chk = ui_->va_artist_chk;
    va_track_chk = ui_->va_track_chk;
    step2_grp = ui_->step2_grp;
    files_lst = ui_->files_lst;
    tracks = ui_->tracks;
    play_btn = ui_->play_btn;
    up_btn = ui_->up_btn;
    down_btn = ui_->down_btn;
    autosort_btn = ui_->autosort_btn;
    step3_grp = ui_->step3_grp;
    id3v1_chk = ui_->id3v1_chk;
    id3v2_chk = ui_->id3v2_chk;
    apev2_chk = ui_->apev2_chk;
    vorbis_chk = ui_->vorbis_chk;
    rename_cmb = ui_->rename_cmb;
    enrename_chk = ui_->enrename_chk;
    samplerename_lbl = ui_->samplerename_lbl;
    playlist_chk = ui_->playlist_chk;
    playlist_cmb = ui_->playlist_cmb;
    output_txt = ui_->output_txt;
    Browse_btn = ui_->Browse_btn;
    playlistsample_lbl = ui_->playlistsample_lbl;
    movepattern_cmb = ui_->movepattern_cmb;
    enmove_chk = ui_->enmove_chk;
    basedir_txt = ui_->basedir_txt;
    movebrowse_btn = ui_->movebrowse_btn;
    movesample_lbl = ui_->movesample_lbl;
    cover = ui_->cover;
    download_btn = ui_->download_btn;
    pattern_lbl = ui_->pattern_lbl;
    desc_lbl = ui_->desc_lbl;
    notenough_img = ui_->notenough_img;
    notenough_lbl = ui_->notenough_lbl;
    prev_btn = ui_->prev_btn;
    next_btn = ui_->next_btn;
    freedbapply_btn = ui_->freedbapply_btn;
    pb = ui_->pb;
    current_lbl = ui_->current_lbl;
    runner_ = new TWorkerRunner(this, 100, TWorkerRunner::OnClose::Wait);
    runner_->PollTimer()->setObjectName("tmDisplay");
    // The runner reports a running job's progress through showProgress, which drives the page 3
    // progress bar and current-file label.
    runner_->SetOnProgress([this](WorkerJob& job) { showProgress(job); });
    freedb_ = new TFreeDBDlg(this, log);

    // Registers the fallback texts that text() uses when no service point is present: the page
    // descriptions and the messages shown later through text().
    wiz_ts.SetItems({"Use FreeDB to find the appropriate album.", "Sort files to match album tracks order.",
                     "Choose the appropriate settings and apply !", "Invalid folder for playlist",
                     "Invalid playlist pattern", "Invalid rename pattern", "Invalid output directory",
                     "Nothing to do !", "Unable to create playlist", "Done !", "Artist", "Song Name", "Album",
                     "Year", "Genre", "Track Number"});
    wiz_ts.Loaded();

    // The first item of each preset list becomes the edit text when loadSettings finds no saved
    // pattern.
    rename_cmb->addItems({"%2", "%3 - %2", "%1 - %3 - %2", "%6 - %2", "[%6] %1 - %3 - %2"});
    playlist_cmb->addItems({"%3", "%1 - %3"});
    // Folders are separated by "/" here; a typed "\" still separates them.
    movepattern_cmb->addItems({"%1", "%3", "%1/%3", "%1-%3"});
    // The warning icon sits beside notenough_lbl. refreshNext shows both on page 1 when there are
    // fewer titles than real files.
    notenough_img->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    // Single selection lets moveRow and the play button act on exactly one current row.
    for (QTreeWidget* list : {files_lst, tracks}) {
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        // The name takes what the duration leaves: a duration is never cut.
        list->header()->setStretchLastSection(false);
        list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    }

    // ShowPage ignores pages outside 1..3, so Prev on page 1 and Next on page 3 do nothing.
    connect(prev_btn, &QPushButton::clicked, this, [this] { ShowPage(page_ - 1); });
    connect(next_btn, &QPushButton::clicked, this, [this] { ShowPage(page_ + 1); });
    connect(freedb_btn, &QPushButton::clicked, this, [this] { Query(); });
    connect(edit_btn, &QPushButton::clicked, this, [this] { editTitle(); });
    connect(tracks_lst, &QListWidget::itemDoubleClicked, this, [this] { editTitle(); });
    connect(Add_btn, &QPushButton::clicked, this, [this] { addTitle(); });
    connect(delete_btn, &QPushButton::clicked, this, [this] { deleteTitle(); });
    connect(up_btn, &QPushButton::clicked, this, [this] { moveRow(-1); });
    connect(down_btn, &QPushButton::clicked, this, [this] { moveRow(1); });
    connect(autosort_btn, &QPushButton::clicked, this, [this] { AutoSort(); });
    // files_lst row i names FileList entry i, because SwapItems swaps both together. The selected
    // row therefore indexes straight into FileList.
    connect(play_btn, &QPushButton::clicked, this, [this] {
        const int row = files_lst->indexOfTopLevelItem(files_lst->currentItem());
        if (row < 0 || FileList == nullptr || row >= static_cast<int>(FileList->size())) return;
        OpenBesideEventLoop(OpenWith, (*FileList)[static_cast<std::size_t>(row)]);
    });
    connect(freedbapply_btn, &QPushButton::clicked, this, [this] { Apply(); });
    for (QComboBox* combo : {rename_cmb, playlist_cmb, movepattern_cmb})
        connect(combo, &QComboBox::editTextChanged, this, [this] { RefreshPreviews(); });
    // Opens the folder browser at the folder already typed in the edit. The edit is updated only
    // when the user accepts, and the chosen folder gets a trailing '/'.
    const auto browseInto = [this](QLineEdit* edit) {
        std::string folder = pathFromQt(edit->text());
        if (BrowseWorkingDir(this, folder)) edit->setText(pathToQt(withSlash(folder)));
    };
    connect(Browse_btn, &QPushButton::clicked, this, [browseInto, this] { browseInto(output_txt); });
    connect(movebrowse_btn, &QPushButton::clicked, this, [browseInto, this] { browseInto(basedir_txt); });
    // The cover is searched for using the trimmed artist and album text and is saved into the
    // first real file's folder. The folder is empty when every entry is a filler. After a
    // successful download the picture is shown again.
    connect(download_btn, &QPushButton::clicked, this, [this] {
        if (!DownloadCover || FileList == nullptr) return;
        std::string folder;
        for (const std::string& path : *FileList)
            if (path != kFakeTrack) {
                folder = trackFolderOf(path);
                break;
            }
        const std::string keywords = TrimText(std8(artist_txt->text()) + " " + std8(album_txt->text()));
        if (DownloadCover(this, keywords, folder)) showCover();
    });
}

// Defined here, where Ui::TFreeDBWizardDlg is a complete type, so the unique_ptr can destroy it.
TFreeDBWizardDlg::~TFreeDBWizardDlg() = default;

bool TFreeDBWizardDlg::Running() const
{
    return runner_->Running();
}

// Prefers the service point's translation of the English text and falls back to the strings
// registered in wiz_ts.
std::string TFreeDBWizardDlg::text(const char* english) const
{
    TLibraryServicePoint* sp = ServicePoint();
    return sp != nullptr ? sp->Text(english) : wiz_ts.GetText(english);
}

// The titles as currently listed on page 1, in row order.
std::vector<std::string> TFreeDBWizardDlg::titles() const
{
    std::vector<std::string> list;
    for (int row = 0; row < tracks_lst->count(); ++row)
        list.push_back(std8(tracks_lst->item(row)->text()));
    return list;
}

// ORs the bit of each checked tag kind into the mask. For example, with ID3v1 and APEv2 checked
// the result is tkId3v1 | tkApeV2, and with nothing checked it is 0.
int TFreeDBWizardDlg::tagMask() const
{
    return (id3v1_chk->isChecked() ? tkId3v1 : 0) | (id3v2_chk->isChecked() ? tkId3v2 : 0) |
           (apev2_chk->isChecked() ? tkApeV2 : 0) | (vorbis_chk->isChecked() ? tkVorbis : 0);
}

// An empty saved pattern selects the first preset. Flags count as on only when stored as "1". When
// rename is off and no tag kind is saved, rename is switched on with ID3v1 and APEv2, so a first
// run has something to apply. The base folder is restored only if it is still a folder.
void TFreeDBWizardDlg::loadSettings()
{
    const auto editText = [](QComboBox* combo, const std::string& value) {
        combo->setEditText(value.empty() ? combo->itemText(0) : utf8ToQt(value));
    };
    editText(rename_cmb, ReadSetting("FREEDB_RenamePattern"));
    enrename_chk->setChecked(ReadSetting("FREEDB_EnableRename") == "1");
    playlist_chk->setChecked(ReadSetting("FREEDB_CreatePlaylist") == "1");
    enmove_chk->setChecked(ReadSetting("FREEDB_EnableMove") == "1");
    editText(playlist_cmb, ReadSetting("FREEDB_PlaylistPattern"));
    const int mask = StrToIntDef(ReadSetting("FREEDB_Mask"), 0);
    id3v1_chk->setChecked((mask & tkId3v1) != 0);
    id3v2_chk->setChecked((mask & tkId3v2) != 0);
    apev2_chk->setChecked((mask & tkApeV2) != 0);
    vorbis_chk->setChecked((mask & tkVorbis) != 0);
    if (!enrename_chk->isChecked() && mask == 0) {
        enrename_chk->setChecked(true);
        id3v1_chk->setChecked(true);
        apev2_chk->setChecked(true);
    }
    editText(movepattern_cmb, ReadSetting("FREEDB_MovePattern"));
    const std::string base = ReadSetting("FREEDB_MoveBaseDir");
    basedir_txt->setText(IsFolder(base) ? pathToQt(base) : QString());
}

// Mirrors loadSettings key by key. Execute calls it after the dialog closes, whether or not
// anything was applied.
void TFreeDBWizardDlg::saveSettings()
{
    WriteSetting("FREEDB_RenamePattern", std8(rename_cmb->currentText()));
    WriteSettingBool("FREEDB_EnableRename", enrename_chk->isChecked());
    WriteSettingBool("FREEDB_CreatePlaylist", playlist_chk->isChecked());
    WriteSettingBool("FREEDB_EnableMove", enmove_chk->isChecked());
    WriteSetting("FREEDB_PlaylistPattern", std8(playlist_cmb->currentText()));
    WriteSetting("FREEDB_Mask", std::to_string(tagMask()));
    WriteSetting("FREEDB_MovePattern", std8(movepattern_cmb->currentText()));
    WriteSetting("FREEDB_MoveBaseDir", pathFromQt(basedir_txt->text()));
}

// Always returns false. page_ = -1 makes ShowPage(1) read the album tags and run the first query.
// If that query is cancelled, the dialog is never shown. Settings are saved and fillers removed on
// every path, so the caller's FileList never keeps kFakeTrack entries.
bool TFreeDBWizardDlg::Execute()
{
    if (FileList == nullptr || FileList->empty()) return false;
    loadSettings();
    pattern_lbl->setText(utf8ToQt(PatternLegend([this](const char* word) { return text(word); })));
    pb->setValue(0);
    current_lbl->clear();
    artist_txt->clear();
    album_txt->clear();
    year_txt->clear();
    tracks_lst->clear();
    lengths_.clear();
    va_grp->hide();
    // A new run starts with no Apply done yet, which lets ShowPage enable Prev again.
    applyStarted_ = false;
    freedbapply_btn->setEnabled(false);
    queryCancelled_ = false;
    page_ = -1;
    // Clearing first keeps the genre list from growing each time the wizard is opened.
    genre_txt->clear();
    for (std::string_view genre : Id3v1Genres())
        genre_txt->addItem(utf8ToQt(std::string(genre)));
    genre_txt->setEditText(QString());
    ShowPage(1);
    showCover();
    if (!queryCancelled_) {
        CentreOverShownOwner(this);
        exec();
    }
    saveSettings();
    removeFillers();
    return false;
}

// Opens the files in list order and stops once both artist and album are known. Each value comes
// from the first file that has a non-empty one, so the two may come from different files. Files
// that fail to open are skipped, and their errors go to the log.
void TFreeDBWizardDlg::readAlbumTags()
{
    TKLogSink sink(log_);
    std::string artist;
    std::string album;
    for (const std::string& path : *FileList) {
        if (!artist.empty() && !album.empty()) break;
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(path));
        SafeOpenAudioFile(file, sink);
        if (!file.IsOpened()) continue;
        TAbstractAudioFile& reader = *file.Decoder();
        TMetaTag tag;
        tag.SetOptions(static_cast<std::uint8_t>(reader.TagsPresent()));
        tag.SetLines(&reader.Tags());
        if (artist.empty()) artist = WideToUtf8Text(tag.GetValue(u"artist"));
        if (album.empty()) album = WideToUtf8Text(tag.GetValue(u"album"));
        // The tag is detached from the reader's lines before the file is closed, so it holds no
        // pointer into a closed decoder.
        tag.SetLines(nullptr);
        file.Close();
    }
    artist_txt->setText(utf8ToQt(artist));
    album_txt->setText(utf8ToQt(album));
}

// Erase-remove of every kFakeTrack entry. Real files keep their relative order.
void TFreeDBWizardDlg::removeFillers()
{
    if (FileList == nullptr) return;
    FileList->erase(std::remove(FileList->begin(), FileList->end(), std::string(kFakeTrack)),
                    FileList->end());
}

// The earlier pages can be reached again only while no Apply has started; after that, Prev stays
// disabled.
void TFreeDBWizardDlg::ShowPage(int page)
{
    if (page < 1 || page > 3 || FileList == nullptr) return;
    const int from = page_;
    page_ = page;
    // Once an Apply has started the files may have moved: the earlier pages stay behind.
    prev_btn->setEnabled(page >= 2 && !applyStarted_);
    if (page == 1) {
        // from == -1 happens only on the first show after Execute. Returning to page 1 from a
        // later page drops the fillers that fillPage2 added, because the titles may now change.
        if (from == -1) {
            readAlbumTags();
            Query();
        } else {
            removeFillers();
        }
    }
    // The page 2 lists are rebuilt only when coming from page 1. Coming back from page 3 keeps the
    // order the user set.
    if (page == 2 && from == 1) fillPage2();
    next_btn->setDefault(page < 3);
    step1_grp->setVisible(page == 1);
    step2_grp->setVisible(page == 2);
    step3_grp->setVisible(page == 3);
    pb->setVisible(page == 3);
    freedbapply_btn->setVisible(page == 3);
    current_lbl->setVisible(page == 3);
    static const char* kDescriptions[] = {"Use FreeDB to find the appropriate album.",
                                          "Sort files to match album tracks order.",
                                          "Choose the appropriate settings and apply !"};
    // The index is page - 1; it stays in range because pages outside 1..3 returned earlier.
    desc_lbl->setText(utf8ToQt(text(kDescriptions[page - 1])));
    if (page == 3) {
        freedbapply_btn->setEnabled(true);
        const auto real = std::find_if(FileList->begin(), FileList->end(),
                                       [](const std::string& path) { return path != kFakeTrack; });
        // The playlist folder is reset to the first real file's folder on every visit to page 3,
        // replacing any folder typed there before.
        output_txt->setText(pathToQt(real != FileList->end() ? trackFolderOf(*real) : std::string()));
        RefreshPreviews();
    }
    refreshNext();
}

// Lists each file with its measured duration, and each title with its queried length. A title
// beyond lengths_, such as one added by hand, shows 0. Fillers are appended to both files_lst and
// FileList until there are as many files as titles, keeping the two aligned by index. For example,
// 10 titles and 8 files give 2 fillers. The rows are then auto-sorted.
void TFreeDBWizardDlg::fillPage2()
{
    files_lst->clear();
    tracks->clear();
    for (const std::string& path : *FileList) {
        const std::int64_t seconds = FileDurationSeconds(path);
        auto* item = new QTreeWidgetItem({pathToQt(ExtractFileName(path)), durationText(seconds)});
        item->setData(0, kLengthRole, static_cast<qlonglong>(seconds));
        files_lst->addTopLevelItem(item);
    }
    const std::vector<std::string> list = titles();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::int32_t seconds = i < lengths_.size() ? lengths_[i] : 0;
        auto* item = new QTreeWidgetItem({utf8ToQt(list[i]), durationText(seconds)});
        item->setData(0, kLengthRole, static_cast<qlonglong>(seconds));
        tracks->addTopLevelItem(item);
    }
    while (files_lst->topLevelItemCount() < static_cast<int>(list.size())) {
        auto* item = new QTreeWidgetItem({utf8ToQt(kFakeTrack), QString()});
        item->setData(0, kLengthRole, 0);
        files_lst->addTopLevelItem(item);
        FileList->push_back(kFakeTrack);
    }
    colourRows(files_lst);
    colourRows(tracks);
    AutoSort();
}

// Counts only real files. Page 1 needs at least as many titles as files, page 2 always allows
// Next, and page 3 never does. For example, 12 files with 10 titles disable Next and show the
// warning.
void TFreeDBWizardDlg::refreshNext()
{
    const auto fileCount = static_cast<int>(std::count_if(
        FileList->begin(), FileList->end(), [](const std::string& p) { return p != kFakeTrack; }));
    const bool enough = tracks_lst->count() >= fileCount;
    next_btn->setEnabled(page_ == 2 || (page_ == 1 && enough));
    notenough_img->setVisible(page_ == 1 && !enough);
    notenough_lbl->setVisible(page_ == 1 && !enough);
}

void TFreeDBWizardDlg::refreshVariousArtists()
{
    va_grp->setVisible(IsVariousArtists(titles()));
}

// Reloads the category list on each query. The query dialog keeps a pointer to categories_, so the
// member must stay unchanged while it runs.
void TFreeDBWizardDlg::Query()
{
    categories_ = readCategories(ProgramFolder + "/freedb.lst");
    TFreeDBDlg& d = *freedb_;
    d.AutoSearch = true;
    std::string artist = std8(artist_txt->text());
    const std::string album = std8(album_txt->text());
    // With neither artist nor album known, the search uses the first file's folder name. For
    // example, "/m/Band/x.mp3" gives "/m/Band/", then "/m/Band" after trimming, then "Band".
    if (artist.empty() && album.empty()) {
        std::string folder = trackFolderOf(FileList->front());
        while (!folder.empty() && folder.back() == '/')
            folder.pop_back();
        artist = ExtractFileName(folder);
    }
    d.artistsearch_txt->setText(utf8ToQt(artist));
    d.albumsearch_txt->setText(utf8ToQt(album));
    d.UseProxy = ReadSetting("UseHTTPProxy") == "1";
    d.ProxyHost = ReadSetting("HTTPProxyHost");
    d.ProxyPort = ReadSetting("HTTPProxyPort");
    d.ProxyUserName = ReadSetting("HTTPProxyUserName");
    d.ProxyPassword = ReadProxyPassword();
    d.Server = ReadSetting("GnuDBServer");
    d.CgiPath = ReadSetting("FreeDBCgiPath");
    d.Categories = &categories_;
    d.SingleTrack = false;
    d.TrackIndex = -1;
    d.TracksNeeded = static_cast<std::int32_t>(FileList->size());
    d.AppVersion = AppVersion;
    // A cancelled query is recorded so that Execute skips showing the dialog when it was the first
    // one.
    if (!d.Execute()) {
        queryCancelled_ = true;
    } else {
        // Only non-empty results replace what the user has, but the title list and lengths_ are
        // replaced as a whole.
        const auto takeOver = [](QLineEdit* edit, const QString& value) {
            if (!value.isEmpty()) edit->setText(value);
        };
        takeOver(artist_txt, d.freedbartist_txt->text());
        takeOver(album_txt, d.freedbalbum_txt->text());
        takeOver(year_txt, d.freedbyear_txt->text());
        if (!d.freedbgenre_txt->currentText().isEmpty())
            genre_txt->setEditText(d.freedbgenre_txt->currentText());
        tracks_lst->clear();
        for (int row = 0; row < d.freedbtracks_lst->count(); ++row)
            tracks_lst->addItem(d.freedbtracks_lst->item(row)->text());
        lengths_ = d.Lengths;
        refreshVariousArtists();
    }
    refreshNext();
}

// Uses the shared edit dialog when EditDlg() provides one. Otherwise a temporary dialog is created
// and destroyed when the method returns.
void TFreeDBWizardDlg::editTitle()
{
    const int row = tracks_lst->currentRow();
    if (row < 0) return;
    std::unique_ptr<TeditDlg> own;
    TeditDlg* edit = EditDlg();
    if (edit == nullptr) {
        own = std::make_unique<TeditDlg>(this);
        edit = own.get();
    }
    edit->text_txt->setText(tracks_lst->item(row)->text());
    if (edit->Execute()) tracks_lst->item(row)->setText(edit->text_txt->text());
    refreshVariousArtists();
}

// Offers "Track N", where N is the new row's number. lengths_ is first resized to the previous
// title count and then gets a 0, so its last entry matches the new row even if it was shorter. For
// example, 5 titles with 3 lengths become 6 titles with 6 lengths.
void TFreeDBWizardDlg::addTitle()
{
    std::unique_ptr<TeditDlg> own;
    TeditDlg* edit = EditDlg();
    if (edit == nullptr) {
        own = std::make_unique<TeditDlg>(this);
        edit = own.get();
    }
    edit->text_txt->setText(QString::asprintf("Track %d", tracks_lst->count() + 1));
    if (edit->Execute()) {
        tracks_lst->addItem(edit->text_txt->text());
        lengths_.resize(static_cast<std::size_t>(tracks_lst->count() - 1));
        lengths_.push_back(0);
    }
    refreshVariousArtists();
    refreshNext();
}

// Erases the same index from lengths_ when it exists, so later titles keep their own lengths.
void TFreeDBWizardDlg::deleteTitle()
{
    const int row = tracks_lst->currentRow();
    if (row >= 0) {
        delete tracks_lst->takeItem(row);
        if (row < static_cast<int>(lengths_.size())) lengths_.erase(lengths_.begin() + row);
    }
    refreshVariousArtists();
    refreshNext();
}

// Delete removes a title only while the title list has focus. Every other key, Escape included,
// goes to QDialog.
void TFreeDBWizardDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete && tracks_lst->hasFocus()) {
        deleteTitle();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Swaps the texts and the stored duration rather than the items themselves, so the row colours
// stay with their positions. The FileList entries are swapped too, keeping row i naming FileList
// entry i. Equal or out-of-range rows are ignored.
void TFreeDBWizardDlg::SwapItems(int a, int b)
{
    const int count = files_lst->topLevelItemCount();
    if (a == b || a < 0 || b < 0 || a >= count || b >= count) return;
    QTreeWidgetItem* first = files_lst->topLevelItem(a);
    QTreeWidgetItem* second = files_lst->topLevelItem(b);
    for (int column = 0; column < 2; ++column) {
        const QString text = first->text(column);
        first->setText(column, second->text(column));
        second->setText(column, text);
    }
    const QVariant data = first->data(0, kLengthRole);
    first->setData(0, kLengthRole, second->data(0, kLengthRole));
    second->setData(0, kLengthRole, data);
    if (FileList != nullptr && a < static_cast<int>(FileList->size()) &&
        b < static_cast<int>(FileList->size()))
        std::swap((*FileList)[static_cast<std::size_t>(a)], (*FileList)[static_cast<std::size_t>(b)]);
}

// Moves the current row one place up or down, and the selection follows it. Nothing happens at
// either end of the list.
void TFreeDBWizardDlg::moveRow(int delta)
{
    const int row = files_lst->indexOfTopLevelItem(files_lst->currentItem());
    const int target = row + delta;
    if (row < 0 || target < 0 || target >= files_lst->topLevelItemCount()) return;
    SwapItems(row, target);
    files_lst->setCurrentItem(files_lst->topLevelItem(target));
}

// FreeDBAutoSort 0, or a missing or non-numeric value, sorts by comparing file names without
// extension to the titles. Any other number sorts by duration. Both sorts reorder only through
// SwapItems, so FileList stays aligned.
void TFreeDBWizardDlg::AutoSort()
{
    const SwapRows swap = [this](int a, int b) { SwapItems(a, b); };
    if (StrToIntDef(ReadSetting("FreeDBAutoSort"), 0) == 0) {
        std::vector<std::string> names;
        for (int row = 0; row < files_lst->topLevelItemCount(); ++row)
            names.push_back(ExtractFileNameNoExt(pathFromQt(files_lst->topLevelItem(row)->text(0))));
        std::vector<std::string> trackTitles;
        for (int row = 0; row < tracks->topLevelItemCount(); ++row)
            trackTitles.push_back(std8(tracks->topLevelItem(row)->text(0)));
        AutoSortByWords(names, trackTitles, swap);
    } else {
        std::vector<std::int32_t> fileLengths;
        for (int row = 0; row < files_lst->topLevelItemCount(); ++row)
            fileLengths.push_back(files_lst->topLevelItem(row)->data(0, kLengthRole).toInt());
        std::vector<std::int32_t> trackLengths;
        for (int row = 0; row < tracks->topLevelItemCount(); ++row)
            trackLengths.push_back(tracks->topLevelItem(row)->data(0, kLengthRole).toInt());
        AutoSortByDurations(fileLengths, trackLengths, swap);
    }
}

// Runs on every edit of the three patterns and on each visit to page 3, so each sample label
// always matches its pattern text.
void TFreeDBWizardDlg::RefreshPreviews()
{
    samplerename_lbl->setText(utf8ToQt(PatternSample(std8(rename_cmb->currentText()), "")));
    playlistsample_lbl->setText(utf8ToQt(PatternSample(std8(playlist_cmb->currentText()), "%2%6")));
    movesample_lbl->setText(utf8ToQt(PatternSample(std8(movepattern_cmb->currentText()), "%2%6")));
}

// Looks for the cover file in the first real file's folder and reads it with the size cap, scaled
// to the label's maximum size. A missing, empty or undecodable file hides the picture. Download is
// enabled only when a DownloadCover handler is set.
void TFreeDBWizardDlg::showCover()
{
    std::string folder;
    if (FileList != nullptr)
        for (const std::string& path : *FileList)
            if (path != kFakeTrack) {
                folder = trackFolderOf(path);
                break;
            }
    const std::string path = folder + kCoverFileName;
    QImage picture;
    if (!folder.empty() && FileExists(path)) {
        const auto bytes = ReadFileBounded(path, kMaxCoverFileBytes);
        if (bytes && !bytes->empty()) picture = DecodeJpegImage(*bytes, cover->maximumSize());
    }
    const bool shown = !picture.isNull();
    cover->setPixmap(shown ? QPixmap::fromImage(picture) : QPixmap());
    cover->setVisible(shown);
    download_btn->setEnabled(static_cast<bool>(DownloadCover));
}

// Ignored while a job runs. The chosen options are checked by WizardApplyProblem, and its message
// is shown through text(). The worker gets copies of the list and texts, so later edits in the
// dialog do not reach a running job. Titles come from the page 2 list in its order.
void TFreeDBWizardDlg::Apply()
{
    if (Running()) return;
    WizardApplyChoice choice;
    choice.playlist = playlist_chk->isChecked();
    choice.playlistFolder = pathFromQt(output_txt->text());
    choice.playlistPattern = std8(playlist_cmb->currentText());
    choice.rename = enrename_chk->isChecked();
    choice.renamePattern = std8(rename_cmb->currentText());
    choice.move = enmove_chk->isChecked();
    choice.moveBaseDir = pathFromQt(basedir_txt->text());
    choice.tagMask = tagMask();
    const std::string problem = WizardApplyProblem(choice);
    if (!problem.empty()) {
        ShowMsgBox(this, text(problem.c_str()), 0, 1);
        return;
    }
    applyStarted_ = true;
    prev_btn->setEnabled(false);
    freedbapply_btn->setEnabled(false);
    pb->setMaximum(static_cast<int>(FileList->size()));
    auto job = std::make_shared<TFreeDBThd>();
    job->Rename = choice.rename;
    job->Move = choice.move;
    job->MovePattern = choice.move ? std8(movepattern_cmb->currentText()) : std::string();
    job->MoveBaseDir = choice.moveBaseDir;
    job->RenamePattern = choice.renamePattern;
    job->Mask = choice.tagMask;
    job->FileList = *FileList;
    job->Artist = std8(artist_txt->text());
    job->Album = std8(album_txt->text());
    for (int row = 0; row < tracks->topLevelItemCount(); ++row)
        job->Titles.push_back(std8(tracks->topLevelItem(row)->text(0)));
    job->Year = std8(year_txt->text());
    job->Genre = std8(genre_txt->currentText());
    job->PlaylistFolder = choice.playlistFolder;
    job->PlaylistPattern = choice.playlistPattern;
    // The various-artists options count only when the titles look like a various-artists album.
    const bool various = IsVariousArtists(job->Titles);
    job->VaArtist = various && va_artist_chk->isChecked();
    job->VaTitle = various && va_track_chk->isChecked();
    job->Separator = VariousArtistsSeparator(job->Titles);
    if (TLibraryServicePoint* sp = ServicePoint()) job->Changes = sp->Changes();
    // The completion handler holds the shared job, so the job outlives the run until applyDone has
    // read it.
    runner_->Start(job, log_, job->Changes, [this, job](bool) { applyDone(*job); });
}

// The bar shows the job's current index. The label shows a 1-based position, for example "[3 / 10]
// path", and is left unchanged once the index reaches the list size.
void TFreeDBWizardDlg::showProgress(const WorkerJob& job)
{
    const int index = job.CurrentIndex();
    pb->setValue(index);
    if (index < static_cast<int>(FileList->size()))
        current_lbl->setText(QString::asprintf("[%d / %d] ", index + 1, static_cast<int>(FileList->size())) +
                             pathToQt(job.CurrentPath()));
}

// An empty PlaylistPath means no file opened, so there is no playlist name. Entries are the job's
// paths after any moves, without fillers. Paths are made relative to the playlist's folder when
// that setting is "1". A failure to write is only logged.
void TFreeDBWizardDlg::writePlaylist(const TFreeDBThd& job)
{
    if (job.PlaylistPath.empty()) {
        ShowMsgBox(this, text("Unable to create playlist"), 0, 1);
        return;
    }
    std::vector<std::string> entries;
    for (const std::string& path : job.FileList)
        if (path != kFakeTrack) entries.push_back(path);
    const std::string folder = trackFolderOf(job.PlaylistPath);
    if (ReadSetting("UseRelativePaths") == "1") MakePathsRelative(entries, folder);
    try {
        ForceFolderPrefixes(folder);
        SavePlaylist(entries, job.PlaylistPath + ".m3u", log_);
    } catch (const std::exception& e) {
        TKLog::Add(log_, "Unable to create playlist : " + job.PlaylistPath + ".m3u [" + e.what() + "]",
                   llError);
    }
}

// The caller's list takes the moved paths. Tag refreshes are applied before renames, and then the
// stored library is saved. Apply is enabled again for another run, but Prev stays disabled because
// applyStarted_ remains true.
void TFreeDBWizardDlg::applyDone(const TFreeDBThd& job)
{
    *FileList = job.FileList;
    if (TLibraryServicePoint* sp = ServicePoint()) {
        for (const std::string& path : job.Refreshed())
            sp->FDB().Refresh(path);
        for (const auto& [from, to] : job.Renamed())
            sp->FDB().Rename(from, to);
        // The stored library follows the files now, not when the wizard's window closes.
        sp->LoadPendingAndSave();
    }
    if (playlist_chk->isChecked()) writePlaylist(job);
    current_lbl->setText(utf8ToQt(text("Done !")));
    pb->setValue(0);
    freedbapply_btn->setEnabled(true);
    ShowMsgBox(this, text("Done !"), 0, 4);
    if (TLibraryServicePoint* sp = ServicePoint())
        sp->CheckErrors();
    else
        CheckErrors(log_, this);
}

// LetsWindowClose decides while a job runs. When it refuses, the dialog simply stays open.
void TFreeDBWizardDlg::reject()
{
    // The worker is moving the album's files: it ends first, then the wizard may close.
    if (!runner_->LetsWindowClose()) return;
    QDialog::reject();
}

// The same gate for the window's close button: ignoring the event keeps the window open while the
// worker needs it.
void TFreeDBWizardDlg::closeEvent(QCloseEvent* event)
{
    if (!runner_->LetsWindowClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace sv
