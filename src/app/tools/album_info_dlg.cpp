// Album information: the album-wide tag writer and the album's cover file.
#include "app/tools/album_info_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/library/fdb.h"
#include "app/library/worker_runner.h"
#include "app/shared/cover_file_steps.h"
#include "app/shared/cover_picture.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "audio/audio_file_facade.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/meta_tag.h"
#include "audio/tags/tag_dates.h"
#include "common/klog.h"
#include "components/core/path_text.h"
#include "components/core/shell.h"
#include "components/core/string_conversions.h"
#include "ui_album_info_dlg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <initializer_list>

namespace sv {

namespace {

constexpr int kAlbumInfoPollMs = 100;

std::optional<WideString> wideOrUnset(const std::optional<std::string>& text)
{
    if (!text) return std::nullopt;
    return Utf8ToWideText(*text);
}

// Whether a song shows the album's value of a field already: the same text, a date of the
// year given (DateIsOfYear), a genre of the same name (NamedGenre: "(17)" under "Rock").
bool ShowsAlready(std::u16string_view field, std::u16string_view own, std::u16string_view albumValue)
{
    if (field == u"year") return DateIsOfYear(own, albumValue);
    if (field == u"genre") return NamedGenre(own) == albumValue;
    return own == albumValue;
}

} // namespace

// --- The writer -------------------------------------------------------------------------------

TAlbumInfoThd::TAlbumInfoThd(std::vector<std::string> paths, std::optional<std::string> artist,
                             std::optional<std::string> album, std::optional<std::string> year,
                             std::optional<std::string> genre)
    : paths_(std::move(paths)), artist_(std::move(artist)), album_(std::move(album)), year_(std::move(year)),
      genre_(std::move(genre))
{
}

void TAlbumInfoThd::Execute()
{
    const struct
    {
        std::u16string_view name;
        std::optional<WideString> value;
        bool kept;
    } fields[] = {
        {u"artist", wideOrUnset(artist_), isKept(u"artist")},
        {u"album", wideOrUnset(album_), isKept(u"album")},
        {u"genre", genre_ ? std::optional(NamedGenre(Utf8ToWideText(*genre_))) : std::nullopt,
         isKept(u"genre")},
        {u"year", year_ ? std::optional(StoredDate(Utf8ToWideText(*year_))) : std::nullopt, isKept(u"year")}};
    for (std::size_t i = 0; i < paths_.size() && !Terminated(); ++i) {
        const std::string& path = paths_[i];
        SetCurrentPath(path);
        SetCurrentIndex(static_cast<int>(i) + 1);
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(path));
        SafeOpenAudioFile(file, Log());
        if (file.IsOpened()) {
            TAbstractAudioFile& reader = *file.Decoder();
            // Only the kinds the file carries: a file with none gets nothing written.
            const auto mask = static_cast<std::uint8_t>(reader.TagsPresent());
            if (mask != 0 && NoteTagWriteOrLog(Changes.get(), path, Log())) {
                bool written = false;
                std::string reason;
                try {
                    TMetaTag tag;
                    tag.SetOptions(mask);
                    tag.SetLines(&reader.Tags());
                    // The other tag kinds take the applied fields alone: a song's own title
                    // or comment in them stays as it was.
                    std::vector<WideString> applied;
                    for (const auto& field : fields) {
                        if (!field.value) continue;
                        const WideString own = tag.GetValue(field.name);
                        const bool showsAlready = ShowsAlready(field.name, own, *field.value);
                        // A value left as shown is no edit: it removes nothing, and a song
                        // that shows it already keeps every kind as it is.
                        if (field.kept && (field.value->empty() || showsAlready)) continue;
                        // A song dated to the day keeps its date under its year.
                        if (field.name != u"year" || !showsAlready) tag.EditValue(field.name, *field.value);
                        applied.emplace_back(field.name);
                    }
                    reader.SetWrittenFields(std::move(applied));
                    written = reader.WriteTags(mask);
                    if (!written) reason = reader.TagWriteRefusal();
                } catch (const std::bad_alloc&) {
                    throw;
                } catch (const std::exception& e) {
                    written = false;
                    reason = FailureReason(e);
                }
                // A writer that refuses the file is a failure as much as one that raises.
                if (!written) ReportTagWriteFailure(Log(), path, reason);
            }
        }
        file.Close();
    }
    SetOk(true);
}

bool TAlbumInfoThd::isKept(std::u16string_view field) const
{
    return std::find(Kept.begin(), Kept.end(), field) != Kept.end();
}

// --- The dialog -------------------------------------------------------------------------------

TAlbumInfoDlg::TAlbumInfoDlg(QWidget* parent, TLibraryServicePoint& servicePoint, CoverSearch downloadCover)
    : QDialog(parent), albuminfo_ts(this), ui_(std::make_unique<Ui::AlbumInfoDlg>()), sp_(servicePoint),
      downloadCover_(std::move(downloadCover)),
      runner_(new TWorkerRunner(this, kAlbumInfoPollMs, TWorkerRunner::OnClose::Wait))
{
    ui_->setupUi(this);
    sngedartist_txt = ui_->sngedartist_txt;
    sngedalbum_txt = ui_->sngedalbum_txt;
    sngedyear_txt = ui_->sngedyear_txt;
    sngedgenre_txt = ui_->sngedgenre_txt;
    apply_btn = ui_->apply_btn;
    cancel_btn = ui_->cancel_btn;
    cover = ui_->cover;
    delete_jpg = ui_->delete_jpg;
    download_btn = ui_->download_btn;
    local_btn = ui_->local_btn;
    pb = ui_->pb;
    sngedyear_txt->setMaxLength(kTypedYearLength);
    albuminfo_ts.SetItems({"File already exists. Overwrite ?", "Unable to delete file",
                           "This will delete cover file (folder.jpg). Do you confirm ?",
                           "Unable to save file"});
    albuminfo_ts.Loaded();
    runner_->SetOnProgress(
        [this](WorkerJob& job) { pb->setValue(std::min(pb->maximum(), job.CurrentIndex())); });
    connect(apply_btn, &QPushButton::clicked, this, [this] { guarded(&TAlbumInfoDlg::ApplyClick); });
    connect(cancel_btn, &QPushButton::clicked, this, [this] { reject(); });
    connect(download_btn, &QPushButton::clicked, this, [this] { guarded(&TAlbumInfoDlg::DownloadClick); });
    connect(local_btn, &QPushButton::clicked, this, [this] { guarded(&TAlbumInfoDlg::LocalClick); });
    connect(delete_jpg, &QToolButton::clicked, this, [this] { guarded(&TAlbumInfoDlg::DeleteClick); });
}

// The dialog refuses to close while the worker runs; should its owner go anyway, the runner
// asks the worker to stop at its next file and keeps its notes for the next start.
TAlbumInfoDlg::~TAlbumInfoDlg() = default;

std::string TAlbumInfoDlg::text(const char* english) const
{
    return albuminfo_ts.GetText(english);
}

TCoverText TAlbumInfoDlg::coverText() const
{
    return [this](const char* english) { return text(english); };
}

void TAlbumInfoDlg::guarded(void (TAlbumInfoDlg::*action)())
{
    try {
        (this->*action)();
    } catch (const std::exception& e) {
        TKLog::Add(sp_.Log(), e.what(), llError);
    }
}

bool TAlbumInfoDlg::Execute()
{
    Busy = false;
    pb->setValue(0);
    setControlsEnabled(true);
    // A genre given by its number ("(17)") is shown by its name, which Apply passes on.
    const QString genre =
        QString::fromStdU16String(NamedGenre(sngedgenre_txt->currentText().toStdU16String()));
    sngedgenre_txt->clear();
    for (std::string_view name : Id3v1Genres())
        sngedgenre_txt->addItem(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    sngedgenre_txt->setEditText(genre);
    shownTexts_ = fieldTexts();
    ShowCover();
    return exec() == QDialog::Accepted;
}

QStringList TAlbumInfoDlg::fieldTexts() const
{
    return {sngedartist_txt->text(), sngedalbum_txt->text(), sngedyear_txt->text(),
            sngedgenre_txt->currentText()};
}

void TAlbumInfoDlg::CancelForClose()
{
    if (Busy) return;
    if (fieldTexts() != shownTexts_)
        TKLog::Add(sp_.Log(), "Unsaved album changes dropped, the program is closing : " + AlbumFolder,
                   llInfo);
    reject();
}

void TAlbumInfoDlg::setControlsEnabled(bool enabled)
{
    for (QWidget* w :
         std::initializer_list<QWidget*>{sngedartist_txt, sngedalbum_txt, sngedyear_txt, sngedgenre_txt,
                                         apply_btn, cancel_btn, download_btn, local_btn, delete_jpg})
        w->setEnabled(enabled);
}

void TAlbumInfoDlg::ApplyClick()
{
    if (Busy) return;
    Busy = true;
    setControlsEnabled(false);
    pb->setMaximum(std::max(1, static_cast<int>(AlbumFiles.size())));
    pb->setValue(0);
    // Apply makes the album agree: the four fields go to every song as the box shows them, an
    // emptied one deleting that line, also when the user left them as they were (an album of
    // the years 1998 and 2001 takes the 1998 shown). A box left as it was is no edit (the
    // writer's rule): left empty it removes nothing, and a song that shows its text already
    // is not written; a song whose full date is of the year shown keeps it.
    const QStringList typed = fieldTexts();
    auto job = std::make_shared<TAlbumInfoThd>(AlbumFiles, typed[0].toStdString(), typed[1].toStdString(),
                                               typed[2].toStdString(), typed[3].toStdString());
    const std::u16string_view names[] = {u"artist", u"album", u"year", u"genre"}; // as fieldTexts
    for (std::size_t i = 0; i < std::size(names); ++i)
        if (static_cast<int>(i) < shownTexts_.size() && typed[static_cast<int>(i)] == shownTexts_[static_cast<int>(i)])
            job->Kept.emplace_back(names[i]);
    // The library learns of the writes only once the worker ended: until it is saved, a kill
    // leaves the noted songs to be read again at the next start.
    job->Changes = sp_.Changes();
    runner_->Start(job, sp_.Log(), job->Changes, [this, job](bool) { workerEnded(*job); });
}

void TAlbumInfoDlg::workerEnded(const TAlbumInfoThd& job)
{
    // The library is the GUI thread's: the rewritten songs are queued for re-reading here.
    for (const std::string& path : job.Paths())
        sp_.FDB().Refresh(path);
    Busy = false;
    setControlsEnabled(true);
    done(QDialog::Accepted);
}

void TAlbumInfoDlg::reject()
{
    if (Busy) return;
    QDialog::reject();
}

void TAlbumInfoDlg::closeEvent(QCloseEvent* event)
{
    if (Busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// --- Cover ------------------------------------------------------------------------------------

std::string TAlbumInfoDlg::coverPath() const
{
    return AlbumFolder + kCoverFileName;
}

bool TAlbumInfoDlg::showPicture(const std::string& bytes)
{
    const QImage image = DecodeJpegImage(bytes, cover->size());
    if (image.isNull()) return false;
    cover->setPixmap(
        QPixmap::fromImage(image.scaled(cover->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    return true;
}

void TAlbumInfoDlg::ShowCover()
{
    const std::string path = coverPath();
    const bool exists = !AlbumFolder.empty() && FileExists(path);
    cover->setVisible(exists);
    delete_jpg->hide();
    cover->clear();
    if (!exists) return;
    const auto bytes = ReadFileBounded(path, kMaxCoverFileBytes);
    if (bytes && !bytes->empty()) showPicture(*bytes);
    delete_jpg->show();
}

void TAlbumInfoDlg::DownloadClick()
{
    const std::string searchText =
        TrimText(sngedartist_txt->text().toStdString() + " " + sngedalbum_txt->text().toStdString());
    if (downloadCover_ && downloadCover_(this, searchText, AlbumFolder)) ShowCover();
}

void TAlbumInfoDlg::LocalClick()
{
    const auto chosen = ChooseCoverFile(this, sp_);
    if (!chosen) return;
    // Only a readable JPEG picture may take the cover's place.
    if (DecodeJpegImage(chosen->bytes, cover->size()).isNull()) {
        TKLog::Add(sp_.Log(), "Unable to read picture : " + chosen->path, llError);
        sp_.CheckErrors();
        return;
    }
    if (!WriteCoverFile(this, sp_, coverText(), coverPath(), chosen->bytes)) return;
    delete_jpg->show();
    showPicture(chosen->bytes);
}

void TAlbumInfoDlg::DeleteClick()
{
    if (!DeleteCoverFile(this, sp_, coverText(), coverPath())) return;
    cover->clear();
    delete_jpg->hide();
}

} // namespace sv
