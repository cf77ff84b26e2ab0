// The tag editor. Every action works on the path shown (sngedpath_txt); every successful write
// goes into the library at once.
#include "app/dialogs/tag_editor_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/proxy_password.h"
#include "app/desktop/widget_utils.h"
#include "app/dialogs/expert_tag_dlg.h"
#include "app/library/fdb.h"
#include "app/library/library_changes.h"
#include "app/library/library_tree.h"
#include "app/shared/beside_event_loop.h"
#include "app/shared/cover_file_steps.h"
#include "app/shared/cover_picture.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "audio/audio_file_facade.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/meta_tag.h"
#include "common/format_size.h"
#include "common/klog.h"
#include "components/core/memory_stream.h"
#include "components/core/path_text.h"
#include "components/core/safe_file.h"
#include "components/core/shell.h"
#include "components/graphics/jpeg_reader.h"
#include "components/visual/prompt_service.h"
#include "ui_tag_editor_dlg.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QWheelEvent>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace sv {

namespace {

// Bounds the read of the category file; a larger file counts as unreadable.
constexpr std::int64_t kMaxEditorCategoryListBytes = 1 << 20; // "freedb.lst" holds a dozen names
// What the user may type into the year and track boxes. A value the program puts there (from
// the file or a look-up) is shown whole, so that "1/6" or "2004-05-12" survive an Update.
constexpr int kTypedYearLength = 4;
constexpr int kTypedTrackLength = 2;

// Both sides are UTF-16, so the text passes through unchanged.
QString wideToQt(const WideString& text)
{
    return QString::fromStdU16String(text);
}

WideString qtToWide(const QString& text)
{
    return text.toStdU16String();
}

// lstat does not follow links, so a symbolic link counts as present even when its target is gone.
bool fileExists(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0;
}

// "song.mp3" gives ".", "/a.mp3" gives "/", and "/m/x/a.mp3" gives "/m/x".
std::string parentFolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Decoded no larger than it is shown in box.
QImage decodeJpeg(const std::string& bytes, QSize box)
{
    // The bytes are copied into a memory stream and rewound to 0, so the reader starts at the
    // first byte.
    TMemoryStream stream;
    stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
    // The picture is decoded for the box size, so a large cover is not kept at full size.
    const TRawPicture picture = ReadJpegPictureForBox(stream, box.width(), box.height(), false);
    QImage image(picture.width, picture.height, QImage::Format_ARGB32);
    // A zero width or height makes a null image, which callers take as "no picture".
    if (image.isNull()) return {};
    // Copies one pixel row at a time; the source rows are width TColor32 values each, packed
    // without padding.
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(image.scanLine(y), picture.pixels.data() + static_cast<std::size_t>(y) * picture.width,
                    static_cast<std::size_t>(picture.width) * sizeof(TColor32));
    return image;
}

} // namespace

// Divides by 1000 and rounds to the nearest whole, with a tie going to the even quotient. For
// example, 128400 gives 128, 128500 gives 128, 129500 gives 130 and 44100 gives 44. The remainder
// is made non-negative first, so -1500 gives -2.
std::int64_t ThousandsRounded(std::int64_t value)
{
    std::int64_t quotient = value / 1000;
    std::int64_t remainder = value % 1000;
    if (remainder < 0) {
        remainder += 1000;
        --quotient;
    }
    if (remainder > 500 || (remainder == 500 && (quotient % 2) != 0)) ++quotient;
    return quotient;
}

// Widgets come from the form. Edits in any field set Modified. Every button action runs through
// guarded, so an exception becomes a log line and an error prompt, not a crash.
TTagEditorDlg::TTagEditorDlg(QWidget* parent, TLibraryServicePoint& servicePoint, TagEditorServices services)
    : QDialog(parent), ui_(std::make_unique<Ui::TagEditorDlg>()), sp_(servicePoint),
      services_(std::move(services))
{
    ui_->setupUi(this);
    snged_prg = ui_->snged_prg;
    sngedqueuepos_lbl = ui_->sngedqueuepos_lbl;
    sngedpath_txt = ui_->sngedpath_txt;
    sngedqueueprev_btn = ui_->sngedqueueprev_btn;
    sngedqueuenext_btn = ui_->sngedqueuenext_btn;
    sngedtitle_txt = ui_->sngedtitle_txt;
    sngedartist_txt = ui_->sngedartist_txt;
    sngedalbum_txt = ui_->sngedalbum_txt;
    sngedyear_txt = ui_->sngedyear_txt;
    sngedtracknum_txt = ui_->sngedtracknum_txt;
    sngedgenre_txt = ui_->sngedgenre_txt;
    sngedcomments_mmo = ui_->sngedcomments_mmo;
    sngedsize_lbl = ui_->sngedsize_lbl;
    sngedbitrate_lbl = ui_->sngedbitrate_lbl;
    sngedsamplerate_lbl = ui_->sngedsamplerate_lbl;
    sngedduration_lbl = ui_->sngedduration_lbl;
    sngedupdate_btn = ui_->sngedupdate_btn;
    sngedremove_btn = ui_->sngedremove_btn;
    sndedplayback_btn = ui_->sndedplayback_btn;
    sngedid3v1_lbl = ui_->sngedid3v1_lbl;
    sngedid3v1add_btn = ui_->sngedid3v1add_btn;
    sngedid3v1del_btn = ui_->sngedid3v1del_btn;
    sngedid3v2_lbl = ui_->sngedid3v2_lbl;
    sngedid3v2add_btn = ui_->sngedid3v2add_btn;
    sngedid3v2del_btn = ui_->sngedid3v2del_btn;
    sngedapev2_lbl = ui_->sngedapev2_lbl;
    sngedapev2add_btn = ui_->sngedapev2add_btn;
    sngedapev2del_btn = ui_->sngedapev2del_btn;
    sngedvorbis_lbl = ui_->sngedvorbis_lbl;
    sngedvorbisadd_btn = ui_->sngedvorbisadd_btn;
    sngedvorbisdel_btn = ui_->sngedvorbisdel_btn;
    ident_btn = ui_->ident_btn;
    fastcleanr_btn = ui_->fastcleanr_btn;
    expert_btn = ui_->expert_btn;
    sngedreload_btn = ui_->sngedreload_btn;
    cover = ui_->cover;
    delete_jpg = ui_->delete_jpg;
    download_btn = ui_->download_btn;
    local_btn = ui_->local_btn;

    try {
        // The category list freedb.lst is read from this folder. If the program's path cannot be
        // found, the current folder is used.
        ProgramFolder = parentFolderOf(ModuleFileName());
    } catch (const std::exception&) {
        ProgramFolder = ".";
    }

    // Programmatic setText also fires these signals, so code that fills the fields must reset
    // Modified afterwards.
    const auto setModified = [this] { Modified = true; };
    connect(sngedtitle_txt, &QLineEdit::textChanged, this, setModified);
    connect(sngedartist_txt, &QComboBox::editTextChanged, this, setModified);
    connect(sngedalbum_txt, &QComboBox::editTextChanged, this, setModified);
    connect(sngedyear_txt, &QLineEdit::textChanged, this, setModified);
    connect(sngedtracknum_txt, &QLineEdit::textChanged, this, setModified);
    connect(sngedgenre_txt, &QComboBox::editTextChanged, this, setModified);
    connect(sngedcomments_mmo, &QPlainTextEdit::textChanged, this, setModified);

    // Wraps a member action in a guarded click handler.
    const auto on = [this](QAbstractButton* button, void (TTagEditorDlg::*action)()) {
        connect(button, &QAbstractButton::clicked, this,
                [this, action] { guarded([&] { (this->*action)(); }); });
    };
    on(sngedqueueprev_btn, &TTagEditorDlg::GoPrevious);
    on(sngedqueuenext_btn, &TTagEditorDlg::GoNext);
    on(sngedupdate_btn, &TTagEditorDlg::Update);
    on(sngedremove_btn, &TTagEditorDlg::RemoveAll);
    on(sndedplayback_btn, &TTagEditorDlg::Play);
    on(ident_btn, &TTagEditorDlg::Identification);
    on(fastcleanr_btn, &TTagEditorDlg::FastClean);
    on(expert_btn, &TTagEditorDlg::Expert);
    on(sngedreload_btn, &TTagEditorDlg::Reload);
    on(download_btn, &TTagEditorDlg::DownloadCover);
    on(local_btn, &TTagEditorDlg::LocalCover);
    on(delete_jpg, &TTagEditorDlg::DeleteCover);
    // The bits 1, 2, 4 and 8 are the same ones showKinds tests on TagKinds for the ID3v1, ID3v2,
    // APEv2 and Vorbis labels.
    const struct
    {
        QPushButton* add;
        QPushButton* del;
        std::uint8_t bit;
    } kinds[] = {{sngedid3v1add_btn, sngedid3v1del_btn, 1},
                 {sngedid3v2add_btn, sngedid3v2del_btn, 2},
                 {sngedapev2add_btn, sngedapev2del_btn, 4},
                 {sngedvorbisadd_btn, sngedvorbisdel_btn, 8}};
    for (const auto& kind : kinds) {
        const std::uint8_t bit = kind.bit;
        // bit is captured by value, so each handler keeps its own kind after the loop ends.
        connect(kind.add, &QPushButton::clicked, this, [this, bit] { guarded([&] { AddKind(bit); }); });
        connect(kind.del, &QPushButton::clicked, this,
                [this, bit] { guarded([&] { ConfirmRemoveKind(bit); }); });
    }
    // The filter lets eventFilter take wheel events away from these combo boxes.
    for (QComboBox* combo : {sngedartist_txt, sngedalbum_txt, sngedgenre_txt})
        combo->installEventFilter(this);
    // Both stay hidden until ShowCover finds a cover file beside the song.
    delete_jpg->hide();
    cover->hide();
}

TTagEditorDlg::~TTagEditorDlg() = default;

// Made on first use and kept as this dialog's child, so later calls reuse the same window.
TExpertTagDlg& TTagEditorDlg::ExpertDlg()
{
    if (!expert_) expert_ = std::make_unique<TExpertTagDlg>(this);
    return *expert_;
}

std::string TTagEditorDlg::text(const char* english) const
{
    return sp_.Text(english);
}

// The returned function calls back into this dialog and is only valid while the dialog lives.
TCoverText TTagEditorDlg::coverText() const
{
    return [this](const char* english) { return text(english); };
}

// CheckErrors comes after the log line, so the error just logged is shown to the user.
void TTagEditorDlg::guarded(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        TKLog::Add(sp_.Log(), e.what(), llError);
        sp_.CheckErrors();
    }
}

// The cover is a file of fixed name in the song's own folder, shared by every song there.
std::string TTagEditorDlg::CoverPath() const
{
    return parentFolderOf(shownPath_) + "/" + kCoverFileName;
}

// --- Running ------------------------------------------------------------------------------

bool TTagEditorDlg::Execute(const std::vector<std::string>& queue, int index)
{
    // Stores the queue and start index, then runs the dialog.
    Queue = queue;
    QueueIndex = index;
    return Execute();
}

bool TTagEditorDlg::Execute()
{
    // An empty queue shows nothing and returns false.
    if (Queue.empty()) return false;
    int result = QDialog::Rejected;
    try {
        {
            // Filling the lists is no edit.
            const QSignalBlocker artistBlock(sngedartist_txt);
            const QSignalBlocker albumBlock(sngedalbum_txt);
            const QSignalBlocker genreBlock(sngedgenre_txt);
            QStringList artists;
            QStringList albums;
            // The album list takes the albums of every artist in tree order, so the same album
            // name can appear more than once.
            for (const auto& artist : sp_.Tree().Artists()) {
                artists << QString::fromStdString(artist->text);
                for (const auto& album : artist->children)
                    albums << QString::fromStdString(album->text);
            }
            sngedartist_txt->clear();
            sngedartist_txt->addItems(artists);
            sngedalbum_txt->clear();
            sngedalbum_txt->addItems(albums);
            Modified = false;
            sngedgenre_txt->clear();
            for (std::string_view genre : Id3v1Genres())
                sngedgenre_txt->addItem(
                    QString::fromUtf8(genre.data(), static_cast<qsizetype>(genre.size())));
            // Clears the edit texts, so the first list entry is never taken as a field value
            // before a file is loaded.
            for (QComboBox* combo : {sngedartist_txt, sngedalbum_txt, sngedgenre_txt})
                combo->setEditText(QString());
        }
        snged_prg->setMaximum(static_cast<int>(Queue.size()));
        // An index outside the queue starts at the first file: a queue of 3 with index 5 shows
        // file 0.
        if (QueueIndex < 0 || QueueIndex > static_cast<int>(Queue.size()) - 1) QueueIndex = 0;
        LoadCurrent();
        result = exec();
    } catch (const std::exception& e) {
        TKLog::Add(sp_.Log(), e.what(), llError);
    }
    // Reset after every run, so a later Execute() without an index starts at the first file.
    QueueIndex = 0;
    return result == QDialog::Accepted;
}

void TTagEditorDlg::CancelForClose()
{
    // The dropped edit is logged with the shown path, then Modified is cleared, so no save
    // question comes while the program closes.
    if (Modified)
        TKLog::Add(sp_.Log(), "Unsaved tag changes dropped, the program is closing : " + shownPath_, llInfo);
    Modified = false;
    reject();
}

void TTagEditorDlg::LoadCurrent()
{
    // GoNext and GoPrevious have already moved QueueIndex when this runs. On Cancel the index is
    // moved back to the shown file, so the dialog stays where it was.
    if (Modified) {
        const int answer = AskYesNoCancel(this, text("Save changes ?"));
        if (answer == kIdCancel) {
            const auto shown = std::find(Queue.begin(), Queue.end(), shownPath_);
            if (shown != Queue.end()) QueueIndex = static_cast<std::int32_t>(shown - Queue.begin());
            return;
        }
        if (answer == kIdYes) {
            // Navigation is off while the save runs. On failure it is switched back on from the
            // restored index; on success the reload sets it again.
            sngedqueueprev_btn->setEnabled(false);
            sngedqueuenext_btn->setEnabled(false);
            if (!WriteTags(kAllKinds)) {
                // The edit was not saved: stay on its file, the fields as the user left them.
                const auto shown = std::find(Queue.begin(), Queue.end(), shownPath_);
                if (shown != Queue.end()) QueueIndex = static_cast<std::int32_t>(shown - Queue.begin());
                sngedqueueprev_btn->setEnabled(QueueIndex > 0);
                sngedqueuenext_btn->setEnabled(QueueIndex < static_cast<int>(Queue.size()) - 1);
                return;
            }
        }
    }
    // An index outside the queue loads nothing, and the shown file stays as it was.
    if (QueueIndex < 0 || QueueIndex >= static_cast<int>(Queue.size())) return;

    TKLogSink log(sp_.Log());
    try {
        TAudioFile file;
        TMetaTag tag;
        // The position is 1-based: the second of five files shows "2 / 5".
        snged_prg->setValue(QueueIndex + 1);
        shownPath_ = Queue[static_cast<std::size_t>(QueueIndex)];
        sngedpath_txt->setText(pathToQt(shownPath_));
        sngedqueuepos_lbl->setText(QString::asprintf("%d / %d", snged_prg->value(), snged_prg->maximum()));
        file.SetFileName(Utf8PathToWide(shownPath_));
        SafeOpenAudioFile(file, log);
        // When the file cannot be opened, the fields, the file info and the kind labels keep what
        // they showed before; only the path, the position and the cover change.
        if (file.IsOpened()) {
            tag.SetOptions(static_cast<std::uint8_t>(file.Decoder()->TagsPresent()));
            tag.SetLines(&file.Decoder()->Tags());
            ShowFields(tag);
            showFileInfo(file);
            // Bit mask of the kinds present (1 ID3v1, 2 ID3v2, 4 APEv2, 8 Vorbis), used by
            // showKinds and by the remove confirmation.
            TagKinds = static_cast<std::uint8_t>(file.Decoder()->TagsPresent());
            showKinds(AddableTagKinds(file.Decoder()->GetFileType()));
        }
        sngedqueueprev_btn->setEnabled(QueueIndex > 0);
        sngedqueuenext_btn->setEnabled(QueueIndex < static_cast<int>(Queue.size()) - 1);
        ShowCover();
        // Filling the fields fired the change signals; the freshly loaded file counts as unedited.
        Modified = false;
    } catch (const std::exception& e) {
        log.Add(e.what(), llError);
    }
    // Errors that the sink collected during the load are shown here.
    sp_.CheckErrors();
}

// Year and track go through ShowWhole, so longer stored values show whole. Comments are shown with
// plain "\n" breaks, while the text as read is kept in loadedComments_ so that WriteTags can tell
// an untouched comment.
void TTagEditorDlg::ShowFields(TMetaTag& tag)
{
    sngedartist_txt->setEditText(wideToQt(tag.GetValue(u"artist")));
    sngedtitle_txt->setText(wideToQt(tag.GetValue(u"title")));
    sngedalbum_txt->setEditText(wideToQt(tag.GetValue(u"album")));
    ShowWhole(sngedyear_txt, wideToQt(tag.GetValue(u"year")), kTypedYearLength);
    sngedgenre_txt->setEditText(wideToQt(tag.GetValue(u"genre")));
    ShowWhole(sngedtracknum_txt, wideToQt(tag.GetValue(u"track")), kTypedTrackLength);
    sngedcomments_mmo->clear();
    loadedComments_ = tag.GetValue(u"comments");
    shownComments_.clear();
    if (!loadedComments_.empty()) {
        shownComments_ = wideToQt(loadedComments_);
        shownComments_.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        shownComments_.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        sngedcomments_mmo->setPlainText(shownComments_);
    }
}

// Bitrate and sample rate are divided by 1000 with ThousandsRounded: 320000 shows "320 Kbps" and
// 44100 shows "44 KHz".
void TTagEditorDlg::showFileInfo(TAudioFile& file)
{
    TAbstractAudioFile& decoder = *file.Decoder();
    sngedsize_lbl->setText(
        QString::fromStdString(text("Size :") + " " + FormatSize(WideFileSize(shownPath_))));
    sngedbitrate_lbl->setText(
        QString::fromStdString(text("BitRate :")) +
        QString::asprintf(" %d Kbps", static_cast<int>(ThousandsRounded(decoder.GetBitrate()))));
    sngedsamplerate_lbl->setText(
        QString::fromStdString(text("Sample Rate :")) +
        QString::asprintf(" %d KHz", static_cast<int>(ThousandsRounded(decoder.GetSampleRate()))));
    sngedduration_lbl->setText(
        QString::fromStdString(text("Duration :") + " " + FormatDuration(AudioDurationSeconds(file))));
}

// The labels follow TagKinds, what the file holds. The Add buttons follow addable, what its type
// can take.
void TTagEditorDlg::showKinds(std::uint8_t addable)
{
    const QString found = QString::fromStdString(text("Found"));
    const QString notFound = QString::fromStdString(text("Not Found"));
    sngedid3v1_lbl->setText((TagKinds & 1) ? found : notFound);
    sngedid3v2_lbl->setText((TagKinds & 2) ? found : notFound);
    sngedapev2_lbl->setText((TagKinds & 4) ? found : notFound);
    sngedvorbis_lbl->setText((TagKinds & 8) ? found : notFound);
    // A kind this file type cannot take would be an Add that writes nothing: the button is
    // off, and its tip says why.
    const QString refused = QString::fromStdString(text("This file type cannot hold this tag kind"));
    const struct
    {
        QPushButton* add;
        std::uint8_t bit;
    } kinds[] = {{sngedid3v1add_btn, tkId3v1},
                 {sngedid3v2add_btn, tkId3v2},
                 {sngedapev2add_btn, tkApeV2},
                 {sngedvorbisadd_btn, tkVorbis}};
    for (const auto& kind : kinds) {
        const bool canAdd = (addable & kind.bit) != 0;
        kind.add->setEnabled(canAdd);
        kind.add->setToolTip(canAdd ? QString() : refused);
    }
}

// --- Writing and removing -------------------------------------------------------------------

bool TTagEditorDlg::WriteTags(std::uint8_t mask, std::uint8_t chosen)
{
    // The comment box is compared with the text shown at load. Only when it differs is the typed
    // text converted back to "\r\n" breaks, so "a\nb" left alone is written as the original
    // "a\r\nb".
    TKLogSink log(sp_.Log());
    // A comment the user left alone goes back as it was read, whatever its line breaks.
    WideString comments = loadedComments_;
    if (sngedcomments_mmo->toPlainText() != shownComments_) {
        QString typed = sngedcomments_mmo->toPlainText();
        typed.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        comments = qtToWide(typed);
    }
    // Noted first: a kill before the library is saved leaves the song to be read again.
    if (!NoteTagWriteOrLog(sp_.Changes().get(), shownPath_, log)) {
        sp_.CheckErrors();
        return false;
    }
    // mask names the kinds to write; chosen is passed on with them.
    const bool ok = WriteBasicTagsToPath(
        shownPath_, log, qtToWide(sngedartist_txt->currentText()), qtToWide(sngedtitle_txt->text()),
        qtToWide(sngedalbum_txt->currentText()), qtToWide(sngedyear_txt->text()),
        qtToWide(sngedgenre_txt->currentText()), qtToWide(sngedtracknum_txt->text()), comments, mask, chosen);
    // A failed write keeps Modified as it was: the edit stays in the fields and is asked
    // about again before it could be dropped.
    if (ok) {
        // After a successful write the library's record of this file is refreshed and pending
        // changes are saved, then the file is read back, so the fields show what was really
        // written.
        Modified = false;
        sp_.FDB().Refresh(shownPath_);
        sp_.LoadPendingAndSave();
        LoadCurrent();
    }
    sp_.CheckErrors();
    return ok;
}

void TTagEditorDlg::Update()
{
    // Writes the shown fields into every kind.
    WriteTags(kAllKinds);
}

void TTagEditorDlg::AddKind(std::uint8_t bit)
{
    // A successful write reloads the file; a failed one leaves the user's edit in the fields.
    // The kind added takes every field shown, also when the file held it already with other
    // items only (gain values): that is what the user asked for.
    WriteTags(static_cast<std::uint8_t>(TagKinds | bit), bit);
}

void TTagEditorDlg::RemoveAll()
{
    // Asks first; on No nothing is removed.
    if (ShowMsgBox(this, text("This will remove all tags for this file. Continue ?"), 1, 1) == kIdNo) return;
    RemoveTags(kAllKinds);
}

void TTagEditorDlg::ConfirmRemoveKind(std::uint8_t bit)
{
    // Asks only when the kind is the file's only one. With TagKinds 2 and bit 2 it asks; with
    // TagKinds 3 and bit 2 it removes at once.
    if (bit == TagKinds &&
        ShowMsgBox(this, text("This will remove all tags for this file. Continue ?"), 1, 1) == kIdNo)
        return;
    RemoveTags(bit);
}

void TTagEditorDlg::RemoveTags(std::uint8_t mask)
{
    // Kept in a local copy because the reload may change shownPath_, and the library refresh must
    // name the file that was changed.
    const std::string path = shownPath_;
    TKLogSink log(sp_.Log());
    try {
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(path));
        SafeOpenAudioFile(file, log);
        // A refusal is a failure too (logged there): the fields keep what the user sees.
        const bool removed =
            NoteTagWriteOrLog(sp_.Changes().get(), path, log) && RemoveFileTags(&file, log, mask);
        file.Close();
        if (removed) {
            Modified = false;
            LoadCurrent();
        }
    } catch (const std::exception& e) {
        log.Add(e.what(), llError);
    }
    // The library's record is refreshed even after a failed removal, since the file may already
    // have changed.
    sp_.FDB().Refresh(path);
    sp_.CheckErrors();
}

// --- Other tools ------------------------------------------------------------------------------

void TTagEditorDlg::Identification()
{
    TagLookupRequest request;
    // No category list is an empty one: the look-up then offers only what the server sends.
    if (auto list = ReadFileBounded(ProgramFolder + "/freedb.lst", kMaxEditorCategoryListBytes)) {
        // One category per line: a trailing "\r" is cut and empty lines are skipped, so
        // "rock\r\njazz\n\n" gives "rock" and "jazz".
        std::size_t start = 0;
        while (start < list->size()) {
            std::size_t end = list->find('\n', start);
            if (end == std::string::npos) end = list->size();
            std::string line = list->substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) request.categories.push_back(line);
            start = end + 1;
        }
    }
    request.artist = sngedartist_txt->currentText().toStdString();
    request.album = sngedalbum_txt->currentText().toStdString();
    // Proxy and server come from the stored settings, not from a settings dialog still open.
    request.useProxy = ReadSetting("UseHTTPProxy") == "1";
    request.proxyHost = ReadSetting("HTTPProxyHost");
    request.proxyPort = ReadSetting("HTTPProxyPort");
    request.proxyUserName = ReadSetting("HTTPProxyUserName");
    request.proxyPassword = ReadProxyPassword();
    request.server = ReadSetting("GnuDBServer");
    request.cgiPath = ReadSetting("FreeDBCgiPath");
    request.singleTrack = true;
    // The look-up counts tracks from 0: a shown "3" gives 2, and an empty or non-numeric box gives
    // -1.
    request.preselectedTrack = StrToIntDef(sngedtracknum_txt->text().toStdString(), 0) - 1;

    TagLookupResult result;
    // Without an identify service, or when the look-up is declined, the fields stay as they are.
    if (!services_.identify || !services_.identify(this, request, result)) return;
    sngedtitle_txt->setText(QString::fromStdString(result.title));
    sngedartist_txt->setEditText(QString::fromStdString(result.artist));
    sngedalbum_txt->setEditText(QString::fromStdString(result.album));
    ShowWhole(sngedyear_txt, QString::fromStdString(result.year), kTypedYearLength);
    // Back to 1-based for the box: result track 0 shows "1".
    ShowWhole(sngedtracknum_txt, QString::asprintf("%d", result.trackIndex + 1), kTypedTrackLength);
    sngedgenre_txt->setEditText(QString::fromStdString(result.genre));
}

// Lets the raw tag lines be edited. The edited lines are shown in the fields only; nothing is
// written to the file until Update.
void TTagEditorDlg::Expert()
{
    TKLogSink log(sp_.Log());
    try {
        TAudioFile file;
        file.SetFileName(Utf8PathToWide(shownPath_));
        SafeOpenAudioFile(file, log);
        if (file.IsOpened()) {
            TExpertTagDlg& expert = ExpertDlg();
            TWideStringList& lines = file.Decoder()->Tags();
            expert.lst->clear();
            for (int i = 0; i < lines.GetCount(); ++i)
                expert.lst->addItem(wideToQt(lines.Get(i)));
            if (expert.Execute()) {
                lines.Clear();
                for (int i = 0; i < expert.lst->count(); ++i)
                    lines.Add(qtToWide(expert.lst->item(i)->text()));
                TMetaTag tag;
                tag.SetOptions(static_cast<std::uint8_t>(file.Decoder()->TagsPresent()));
                tag.SetLines(&lines);
                ShowFields(tag);
                // Modified stays set once it is set. The expert dialog's own flag adds edits that
                // show in no field.
                if (!Modified) Modified = expert.Modified;
            }
        }
    } catch (const std::exception& e) {
        log.Add(e.what(), llError);
    }
    sp_.CheckErrors();
}

void TTagEditorDlg::FastClean()
{
    if (services_.fastClean) {
        std::vector<std::string> files{shownPath_};
        services_.fastClean(this, files);
        // The cleaner may have renamed the file: the queue follows, so the reload finds it.
        if (files.size() == 1 && files[0] != shownPath_ && QueueIndex >= 0 &&
            QueueIndex < static_cast<int>(Queue.size()) &&
            Queue[static_cast<std::size_t>(QueueIndex)] == shownPath_)
            Queue[static_cast<std::size_t>(QueueIndex)] = files[0];
    }
    // The reload runs even without a cleaner service, after the save question of LoadCurrent.
    LoadCurrent();
}

void TTagEditorDlg::Play()
{
    // Hands the shown file to the openWith service, outside the dialog's event loop.
    OpenBesideEventLoop(services_.openWith, shownPath_);
}

void TTagEditorDlg::Reload()
{
    LoadCurrent();
}

void TTagEditorDlg::GoPrevious()
{
    // Already at the first file: nothing happens.
    if (QueueIndex <= 0) return;
    --QueueIndex;
    LoadCurrent();
}

void TTagEditorDlg::GoNext()
{
    // Already at the last file: nothing happens.
    if (QueueIndex >= static_cast<int>(Queue.size()) - 1) return;
    ++QueueIndex;
    LoadCurrent();
}

bool TTagEditorDlg::wheelNavigate(int delta)
{
    // A negative delta, the wheel turned toward the user, steps back; a positive one steps
    // forward. Each direction acts only while its button is enabled. At either end it returns
    // false, so the caller can pass the event on.
    if (delta < 0 && sngedqueueprev_btn->isEnabled()) {
        guarded([&] { GoPrevious(); });
        return true;
    }
    if (delta > 0 && sngedqueuenext_btn->isEnabled()) {
        guarded([&] { GoNext(); });
        return true;
    }
    return false;
}

void TTagEditorDlg::wheelEvent(QWheelEvent* event)
{
    // While a combo box has the focus, its wheel events go the default way.
    for (QComboBox* combo : {sngedartist_txt, sngedalbum_txt, sngedgenre_txt})
        if (combo->hasFocus()) {
            QDialog::wheelEvent(event);
            return;
        }
    if (wheelNavigate(event->angleDelta().y()))
        event->accept();
    else
        QDialog::wheelEvent(event);
}

bool TTagEditorDlg::eventFilter(QObject* watched, QEvent* event)
{
    // A combo box without the focus would change its item under the wheel: the wheel steps
    // through the queue instead, unless one of them has the focus.
    if (event->type() == QEvent::Wheel) {
        const bool comboFocused =
            sngedartist_txt->hasFocus() || sngedalbum_txt->hasFocus() || sngedgenre_txt->hasFocus();
        if (!comboFocused) {
            // The event is consumed even at either end of the queue, so an unfocused combo box
            // never changes its item under the wheel.
            wheelNavigate(static_cast<QWheelEvent*>(event)->angleDelta().y());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// --- Cover art ------------------------------------------------------------------------------

bool TTagEditorDlg::showPicture(const std::string& bytes)
{
    // A decode error is logged. A null image returns false and leaves the shown cover and
    // pictureBytes_ unchanged.
    QImage image;
    try {
        image = decodeJpeg(bytes, cover->size());
    } catch (const std::exception& e) {
        TKLog::Add(sp_.Log(), std::string("Unable to read picture : ") + e.what(), llError);
    }
    if (image.isNull()) return false;
    pictureBytes_ = bytes;
    // Scaled to the label's size with the aspect ratio kept.
    cover->setPixmap(
        QPixmap::fromImage(image.scaled(cover->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    return true;
}

void TTagEditorDlg::ShowCover()
{
    // The delete button is shown only when a cover file exists, also when its picture cannot be
    // shown (the label is then cleared).
    delete_jpg->hide();
    const std::string coverPath = CoverPath();
    const bool exists = fileExists(coverPath);
    cover->setVisible(exists);
    if (!exists) return;
    // The read is bounded by kMaxCoverFileBytes; a missing, too large or empty file clears the
    // label.
    const auto bytes = ReadFileBounded(coverPath, kMaxCoverFileBytes);
    if (!bytes || bytes->empty() || !showPicture(*bytes)) cover->clear();
    delete_jpg->show();
}

void TTagEditorDlg::DownloadCover()
{
    // Searches on "artist album", trimmed. The song's folder, with a trailing slash, is where the
    // download goes; the cover is re-read only when the service reports success.
    const std::string searchText = TrimText(sngedartist_txt->currentText().toStdString() + " " +
                                            sngedalbum_txt->currentText().toStdString());
    if (services_.downloadCover &&
        services_.downloadCover(this, searchText, parentFolderOf(shownPath_) + "/"))
        ShowCover();
}

void TTagEditorDlg::LocalCover()
{
    // Nothing chosen: nothing changes.
    const auto chosen = ChooseCoverFile(this, sp_);
    if (!chosen) return;
    // A file that is no readable JPEG picture never replaces the cover.
    if (!showPicture(chosen->bytes)) {
        sp_.CheckErrors();
        return;
    }
    // The picture is shown before the file is written; WriteCoverFile handles its own errors.
    delete_jpg->show();
    WriteCoverFile(this, sp_, coverText(), CoverPath(), chosen->bytes);
}

void TTagEditorDlg::DeleteCover()
{
    // The picture and its bytes are dropped only when the file was deleted.
    if (!DeleteCoverFile(this, sp_, coverText(), CoverPath())) return;
    pictureBytes_.clear();
    cover->clear();
    delete_jpg->hide();
}

} // namespace sv
