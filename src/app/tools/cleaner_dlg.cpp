// The cleaner: text rules, the worker that renames and rewrites the files, and the dialog.
#include "app/tools/cleaner_dlg.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/widget_utils.h"
#include "app/dialogs/edit_dlg.h"
#include "app/library/fdb.h"
#include "app/library/worker_runner.h"
#include "app/shared/library_service_point.h"
#include "app/shared/program_functions.h"
#include "app/tools/edit_replace_chars_dlg.h"
#include "audio/audio_file_facade.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/meta_tag.h"
#include "common/klog.h"
#include "components/core/path_text.h"
#include "components/core/safe_file.h"
#include "components/core/string_conversions.h"
#include "components/visual/prompt_service.h"

#include "ui_cleaner_dlg.h"

#include <QFile>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>

namespace sv {

namespace {

constexpr int kCleanerPollMs = 50;
constexpr int kAutoLaunchMs = 100;

// Only U+0020 counts here, so merging joins runs of spaces alone: in "a \t b" all three blanks
// stay, and tabs and other control characters are dropped only at the two ends.
bool isBlank(char32_t c)
{
    return c == U' ';
}

// A surrogate pair becomes its character; a lone surrogate stays as it is, where
// QString::toUcs4 would make it U+FFFD: in a file name it carries a byte that is not UTF-8
// (path_text.h), and the cleaned name must keep that byte.
std::u32string toUcs4(const WideString& text)
{
    // The result never holds more code points than the text has UTF-16 units, so this one
    // reservation is enough.
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // The bound check matters: a high surrogate in the last place, or one followed by anything
        // but a low surrogate, goes to the else branch and is kept as a single unit.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1])) {
            out.push_back(static_cast<char32_t>(QChar::surrogateToUcs4(unit, text[i + 1])));
            ++i;
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

WideString fromUcs4(const std::u32string& text)
{
    // QString rebuilds a surrogate pair for each code point above U+FFFF, so the round trip
    // through toUcs4 turns a pair back into a pair.
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())).toStdU16String();
}

// The text with its case changed by convert, run by run between the lone surrogates, which
// stay as they are: Qt's case mapping of a whole string makes them U+FFFD.
std::u32string changeCase(const std::u32string& text, QString (*convert)(const QString&))
{
    // Runs are cut at each lone surrogate: "ab", lone, "cd" becomes convert("ab") + lone +
    // convert("cd").
    const auto lone = [](char32_t c) { return QChar::isSurrogate(c); };
    std::u32string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && !lone(text[end]))
            ++end;
        const QString run = QString::fromUcs4(text.data() + start, static_cast<qsizetype>(end - start));
        // The converted run goes through toUcs4 again, so a mapping that changes the run's length
        // is kept whole.
        out += toUcs4(convert(run).toStdU16String());
        // The lone surrogate is copied unchanged, and the scan moves past it to the next run.
        if (end < text.size()) out.push_back(text[end++]);
        start = end;
    }
    return out;
}

char32_t upper(char32_t c)
{
    // This maps a single code point to a single code point, so the per-index loops of modes 2 and
    // 3 keep their positions.
    return static_cast<char32_t>(QChar::toUpper(static_cast<uint>(c)));
}

char32_t lower(char32_t c)
{
    return static_cast<char32_t>(QChar::toLower(static_cast<uint>(c)));
}

} // namespace

// The steps always run in this order: trim and merge, then case, then replacement. Replacement
// therefore sees the case already changed: with CaseMode 1, "é" has become "É" before the pairs
// are applied, and a pair for "é" no longer matches.
WideString CleanString(const WideString& text, const CleanOptions& options)
{
    if (text.empty()) return text;
    std::u32string s = toUcs4(text);
    if (options.MergeSpaces) {
        std::size_t first = 0;
        std::size_t last = s.size();
        // Every code point up to the space is trimmed from both ends first: "  a   b\t" becomes "a
        // b", and the loop below makes it "a b".
        while (first < last && s[first] <= U' ')
            ++first;
        while (last > first && s[last - 1] <= U' ')
            --last;
        std::u32string merged;
        for (std::size_t i = first; i < last; ++i) {
            // A space is skipped when the last kept character is also a space, so each run of
            // spaces keeps only its first.
            if (isBlank(s[i]) && !merged.empty() && isBlank(merged.back())) continue;
            merged.push_back(s[i]);
        }
        s.swap(merged);
    }
    if (options.ChangeCase) {
        switch (options.CaseMode) {
        case 0:
            // Modes 0 and 1 go through changeCase, which keeps the lone surrogates; modes 2 and 3
            // map one code point at a time.
            s = changeCase(s, [](const QString& run) { return run.toLower(); });
            break;
        case 1:
            s = changeCase(s, [](const QString& run) { return run.toUpper(); });
            break;
        case 2:
            for (std::size_t i = 0; i < s.size(); ++i) {
                // A word starts after a space or one of ( [ { _ -, so "the best-of (live)" becomes
                // "The Best-Of (Live)"; an apostrophe starts no word, so "don't" becomes "Don't".
                const bool wordStart = i == 0 || s[i - 1] == U' ' || s[i - 1] == U'(' || s[i - 1] == U'[' ||
                                       s[i - 1] == U'{' || s[i - 1] == U'_' || s[i - 1] == U'-';
                s[i] = wordStart ? upper(s[i]) : lower(s[i]);
            }
            break;
        case 3:
            for (std::size_t i = 0; i < s.size(); ++i)
                s[i] = i == 0 ? upper(s[i]) : lower(s[i]);
            break;
        default:
            // Any other mode leaves the case as it is. The dialog clamps only the saved index, and
            // it passes the combo box's index unchanged.
            break;
        }
    }
    // Pairs are applied one after another over the whole text, so they chain: a→b followed by b→c
    // turns "a" into "c". When the lengths differ, no replacement is done at all.
    if (options.ReplaceChars && options.FromChars.size() == options.ToChars.size()) {
        for (std::size_t pair = 0; pair < options.FromChars.size(); ++pair)
            for (char32_t& c : s)
                if (c == options.FromChars[pair]) c = options.ToChars[pair];
    }
    return fromUcs4(s);
}

WideString FixGenre(const WideString& text)
{
    return NamedGenre(text);
}

// --- worker ------------------------------------------------------------------------------------

void TCleanerThd::Execute()
{
    // The name is cleaned before the tags, and CleanTags reads FileList[i]. So after a successful
    // rename, the tags are written at the new path.
    for (std::size_t i = 0; i < FileList.size(); ++i) {
        Current = static_cast<std::int32_t>(i);
        // NameChanged is reset for each file. CleanTags reads it to decide whether the file goes
        // to the rewritten list or is already covered by a rename.
        NameChanged = false;
        SetCurrentPath(FileList[i]);
        SetCurrentIndex(Current);
        CleanFileName(i);
        CleanTags(i);
    }
    // The position is set to the list size at the end so the bar shows full. Unlike the statistics
    // worker, this loop does not check for cancellation.
    SetCurrentIndex(static_cast<int>(FileList.size()));
    SetOk(true);
}

void TCleanerThd::CleanFileName(std::size_t i)
{
    const std::string& path = FileList[i];
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = path.substr(folder.size());
    std::string ext;
    const auto dot = name.rfind('.');
    // The condition dot > 0 keeps a name such as ".hidden" whole, with no extension. With
    // "a.b.mp3", the name is "a.b" and the extension is ".mp3".
    if (dot != std::string::npos && dot > 0) {
        ext = name.substr(dot);
        name.resize(dot);
    }
    // Only the part without the extension is cleaned, through the path text conversions of
    // path_text.h, with FileOptions.
    const std::string cleaned = WidePathToUtf8(CleanString(Utf8PathToWide(name), FileOptions));
    std::string safe = SanitizeFileName(cleaned, "");
    // A name cleaned down to nothing would leave only the extension (a hidden file).
    if (safe.empty()) safe = name;
    const std::string newPath = folder + safe + ext;
    // An unchanged name is neither noted nor renamed.
    if (newPath == path) return;
    // The rename is noted in the library's changes before it is made; when the noting fails, the
    // file keeps its name.
    if (!NoteMoveOrLog(Changes.get(), path, newPath, Log())) return;
    bool moved = false;
    std::string reason;
    try {
        moved = RenameNoReplace(path, newPath);
        if (!moved) reason = MoveFailureReason(nullptr);
    } catch (const std::exception& e) {
        moved = false;
        reason = MoveFailureReason(&e);
    }
    // On failure, FileList[i] keeps the old path, so the tags are cleaned at the file's actual
    // place.
    if (!moved) {
        Log().Add("Unable to clean file : " + path + " [" + reason + "]", llError);
        return;
    }
    NameChanged = true;
    // The pair is left for the GUI thread, which renames the entry in the library. FileList[i] is
    // updated too, so both the tags and the dialog's list use the new path.
    renamed_.emplace_back(path, newPath);
    FileList[i] = newPath;
}

void TCleanerThd::CleanTags(std::size_t i)
{
    const std::string path = FileList[i];
    TAudioFile file;
    file.SetFileName(Utf8PathToWide(path));
    // A file that does not open is skipped here with no tag work.
    SafeOpenAudioFile(file, Log());
    if (!file.IsOpened()) return;
    TAbstractAudioFile& reader = *file.Decoder();
    // kinds is the set of tag kinds present when the file was read. It is kept so the write can
    // target the same kinds and any kind that appears later can be found.
    const std::uint8_t kinds = static_cast<std::uint8_t>(reader.TagsPresent());
    TMetaTag tag;
    tag.SetOptions(kinds);
    tag.SetLines(&reader.Tags());
    // Each value of a field is cleaned on its own, and they all stay: other programs store
    // several artists or genres as several lines, in APEv2 as NUL-separated values, in ID3v2 as
    // a frame of several values; a value of one frame is one value, whatever it holds.
    // The fields changed, which a tag of another kind than the one read takes alone.
    std::vector<WideString> changedFields;
    const auto edit = [&](std::u16string_view field, const TMetaTag::ValueEdit& cleaned) {
        // A field is recorded only when EditEachValue reports that some value changed; an
        // unchanged field is not rewritten in the other kinds.
        if (tag.EditEachValue(field, cleaned)) changedFields.emplace_back(field);
    };
    const auto cleanText = [this](const WideString& text) { return CleanString(text, TagOptions); };
    edit(u"artist", cleanText);
    edit(u"album", cleanText);
    edit(u"title", cleanText);
    if (FixGenreField)
        edit(u"genre", [&](const WideString& genre) {
            WideString fixed = FixGenre(genre);
            // The line is logged only when the fixed genre differs from the old one by
            // SameFieldName.
            if (!SameFieldName(fixed, genre))
                Log().Add("Genre fixed (" + WideToUtf8Text(genre) + "->" + WideToUtf8Text(fixed) +
                              ") in file : " + path,
                          llInfo);
            return fixed;
        });
    bool changed = !changedFields.empty();
    // Duplicates are looked for only when the option is on, and they count as a change only when
    // at least one line went.
    if (RemoveDuplicateFields && tag.RemoveDuplicates() > 0) {
        changed = true;
        Log().Add("Duplicate fields cleaned in file : " + path, llInfo);
    }
    for (const WideString& field : FieldsToRemove) {
        bool removed = false;
        // Delete is repeated until it fails, so every line of the field goes, not only the first.
        while (tag.Delete(field))
            removed = true;
        // Every kind that holds the field loses it, also when the kind shown does not hold it.
        if (!removed) removed = reader.KindsNotShownHolding(field) != 0;
        if (removed) changedFields.push_back(field);
        changed = changed || removed;
    }
    // A write happens when something changed, or when the reader's kinds no longer equal those
    // read, and only after NoteTagWriteOrLog has noted it.
    if ((changed || reader.TagsPresent() != kinds) && NoteTagWriteOrLog(Changes.get(), path, Log())) {
        try {
            // others is the set of kinds present now that were not read, limited to tkAll. They
            // are removed before the kinds read are written.
            const std::uint8_t others = static_cast<std::uint8_t>(reader.TagsPresent() & ~kinds & tkAll);
            // A failed removal logs its own line; a failed write adds one when the removal
            // went through.
            const bool removed = others == 0 || RemoveFileTags(&file, Log(), others);
            // The other tag kinds take the fields cleaned and lose those removed; the rest of
            // them (and the duplicates removed here) stays as it was.
            reader.SetWrittenFields(std::move(changedFields));
            // The write targets only the kinds read at the start.
            const bool written = reader.WriteTags(kinds);
            if (removed && !written) ReportTagWriteFailure(Log(), path, reader.TagWriteRefusal());
            // Even a partial write changed the file: the library reads it again.
            if (!NameChanged) rewritten_.push_back(path);
        } catch (const std::bad_alloc&) {
            // Out of memory is passed on to end the worker. Any other exception is logged for this
            // file, and the loop goes on.
            throw;
        } catch (const std::exception& e) {
            Log().Add("Unable to clean file : " + path + " [" + FailureReason(e) + "]", llError);
        }
    }
    // The file is closed on every path after it opened, including after a logged write failure.
    file.Close();
}

// --- dialog ------------------------------------------------------------------------------------

TCleanerDlg::TCleanerDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TCleanerDlg>()),
      runner_(new TWorkerRunner(this, kCleanerPollMs, TWorkerRunner::OnClose::Wait)),
      autolaunch_tmr(new QTimer(this))
{
    ui_->setupUi(this);
    autolaunch_tmr->setObjectName("autolaunch_tmr");
    autolaunch_tmr->setInterval(kAutoLaunchMs);
    autolaunch_tmr->setSingleShot(true);
    // The timer is single-shot and stops itself. It fires inside exec's event loop, so an
    // automatic clean starts with the dialog already shown.
    connect(autolaunch_tmr, &QTimer::timeout, this, [this] {
        autolaunch_tmr->stop();
        clean_btnClick();
    });
    runner_->SetOnProgress([this](WorkerJob& job) {
        ui_->pb->setValue(job.CurrentIndex());
        ui_->cur_lbl->setText(pathToQt(EscapeAmpersands(job.CurrentPath())));
    });
    connect(ui_->clean_btn, &QPushButton::clicked, this, [this] { clean_btnClick(); });
    connect(ui_->add_btn, &QPushButton::clicked, this, [this] { add_btnClick(); });
    connect(ui_->edit_btn, &QPushButton::clicked, this, [this] { edit_btnClick(); });
    connect(ui_->char_lst, &QTreeWidget::itemDoubleClicked, this, [this] { edit_btnClick(); });
    // With no row selected, currentItem() is null and deleting it does nothing.
    connect(ui_->remove_btn, &QPushButton::clicked, this, [this] { delete ui_->char_lst->currentItem(); });
    connect(ui_->reset_btn, &QPushButton::clicked, this, [this] { ui_->char_lst->clear(); });
    connect(ui_->common_btn, &QPushButton::clicked, this, [this] { SetCharPair("_", " "); });
    // Each pair goes through SetCharPair, so a character already in the table gets its new output
    // rather than a second row.
    connect(ui_->accent_btn, &QPushButton::clicked, this, [this] {
        for (const char* c : {"é", "è", "ê", "ë"})
            SetCharPair(QString::fromUtf8(c), "e");
        for (const char* c : {"à", "â", "ä"})
            SetCharPair(QString::fromUtf8(c), "a");
        for (const char* c : {"ù", "û", "ü"})
            SetCharPair(QString::fromUtf8(c), "u");
    });
    connect(ui_->remtag_add_btn, &QPushButton::clicked, this, [this] { remtag_add_btnClick(); });
    connect(ui_->remtag_rem_btn, &QPushButton::clicked, this, [this] { delete ui_->rem_lst->currentItem(); });
    connect(ui_->remtag_reset_btn, &QPushButton::clicked, this, [this] { ui_->rem_lst->clear(); });
}

TCleanerDlg::~TCleanerDlg() = default;

bool TCleanerDlg::Running() const
{
    return runner_->Running();
}

bool TCleanerDlg::Execute()
{
    if (FileList == nullptr || FileList->empty()) return false;
    // The table is read from the file on each Execute. When the file is readable, it replaces the
    // rows shown.
    LoadCharTable();
    Cleaned = false;
    ui_->pb->setValue(0);
    LoadSettings();
    // With AutoLaunch set, the clean starts about 100 ms after exec begins.
    if (AutoLaunch) autolaunch_tmr->start();
    const bool ok = exec() == QDialog::Accepted;
    // The timer is stopped in case the dialog closed before it fired.
    autolaunch_tmr->stop();
    SaveSettings();
    SaveCharTable();
    // AutoLaunch is cleared, so the next Execute starts a clean by itself only when the caller
    // sets it again.
    AutoLaunch = false;
    // The result is true when the dialog was accepted or a clean ran, even if it was then closed
    // with Escape.
    return ok || Cleaned;
}

void TCleanerDlg::LoadSettings()
{
    // A check box is on only for the exact value "1".
    ui_->f_case_chk->setChecked(ReadSetting("Clean_FileCase") == "1");
    // An unreadable value gives 0, and one out of range is clamped: "7" gives 3.
    ui_->f_case_cmb->setCurrentIndex(std::clamp(StrToIntDef(ReadSetting("Clean_FileIdx"), 0), 0, 3));
    ui_->f_char_chk->setChecked(ReadSetting("Clean_FileChar") == "1");
    ui_->f_merge_chk->setChecked(ReadSetting("Clean_FileMerge") == "1");
    ui_->t_case_chk->setChecked(ReadSetting("Clean_TagsCase") == "1");
    ui_->t_case_cmb->setCurrentIndex(std::clamp(StrToIntDef(ReadSetting("Clean_TagsIdx"), 0), 0, 3));
    ui_->t_char_chk->setChecked(ReadSetting("Clean_TagsChar") == "1");
    ui_->t_merge_chk->setChecked(ReadSetting("Clean_TagsMerge") == "1");
    ui_->t_fixgenre_chk->setChecked(ReadSetting("Clean_TagsFixGenre") == "1");
    ui_->t_remdupl_chk->setChecked(ReadSetting("Clean_TagsFixDuplicates") == "1");
}

void TCleanerDlg::SaveSettings()
{
    WriteSettingBool("Clean_FileCase", ui_->f_case_chk->isChecked());
    WriteSettingInt("Clean_FileIdx", ui_->f_case_cmb->currentIndex());
    WriteSettingBool("Clean_FileChar", ui_->f_char_chk->isChecked());
    WriteSettingBool("Clean_FileMerge", ui_->f_merge_chk->isChecked());
    WriteSettingBool("Clean_TagsCase", ui_->t_case_chk->isChecked());
    WriteSettingInt("Clean_TagsIdx", ui_->t_case_cmb->currentIndex());
    WriteSettingBool("Clean_TagsChar", ui_->t_char_chk->isChecked());
    WriteSettingBool("Clean_TagsMerge", ui_->t_merge_chk->isChecked());
    WriteSettingBool("Clean_TagsFixGenre", ui_->t_fixgenre_chk->isChecked());
    WriteSettingBool("Clean_TagsFixDuplicates", ui_->t_remdupl_chk->isChecked());
}

void TCleanerDlg::LoadCharTable()
{
    QFile file(pathToQt(charTablePath()));
    // A missing or unreadable file leaves the rows as they were.
    if (!file.open(QIODevice::ReadOnly)) return;
    // Two short lines; anything much longer is no table of ours.
    const QByteArray bytes = file.read(64 * 1024);
    QList<QByteArray> lines = bytes.split('\n');
    // The final newline leaves an empty last piece: "ab\r\ncd\r\n" splits into "ab\r", "cd\r", "",
    // so dropping it gives the two lines expected.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    if (lines.size() != 2) return;
    for (QByteArray& line : lines)
        if (line.endsWith('\r')) line.chop(1);
    const auto from = QString::fromUtf8(lines[0]).toUcs4();
    const auto to = QString::fromUtf8(lines[1]).toUcs4();
    // Two lines of different lengths give no table, and the rows shown stay.
    if (from.size() != to.size()) return;
    ui_->char_lst->clear();
    for (qsizetype i = 0; i < from.size(); ++i) {
        auto* item = new QTreeWidgetItem(ui_->char_lst);
        // Each code point of the first line becomes one row, paired with the code point at the
        // same index of the second line.
        item->setText(0, QString::fromUcs4(reinterpret_cast<const char32_t*>(&from[i]), 1));
        item->setText(1, QString::fromUcs4(reinterpret_cast<const char32_t*>(&to[i]), 1));
    }
}

void TCleanerDlg::SaveCharTable() const
{
    QString from;
    QString to;
    // Each row's texts are joined together. A row whose input or output is not exactly one
    // character shifts the pairs: rows ("é","e") and ("œ","oe") save "éœ" and "eoe", and
    // LoadCharTable then rejects the 2-against-3 lengths.
    for (int i = 0; i < ui_->char_lst->topLevelItemCount(); ++i) {
        from += ui_->char_lst->topLevelItem(i)->text(0);
        to += ui_->char_lst->topLevelItem(i)->text(1);
    }
    // The text is saved as UTF-8 with CR LF line ends; LoadCharTable removes the CR again.
    const std::string text = from.toStdString() + "\r\n" + to.toStdString() + "\r\n";
    try {
        ReplaceFileContent(charTablePath(), text);
    } catch (const std::exception& e) {
        // A failed save is logged only when a service point exists; otherwise it is dropped.
        if (TLibraryServicePoint* sp = ServicePoint())
            TKLog::Add(sp->Log(), "Unable to save file : " + charTablePath() + " [" + e.what() + "]",
                       llError);
    }
}

void TCleanerDlg::SetCharPair(const QString& in, const QString& out)
{
    QTreeWidgetItem* row = nullptr;
    // The search runs from the last row back and stops at the first row with the same input, whose
    // output is then replaced; with no match, a new row is added.
    for (int i = ui_->char_lst->topLevelItemCount() - 1; i >= 0 && row == nullptr; --i)
        if (ui_->char_lst->topLevelItem(i)->text(0) == in) row = ui_->char_lst->topLevelItem(i);
    if (row == nullptr) {
        row = new QTreeWidgetItem(ui_->char_lst);
        row->setText(0, in);
    }
    row->setText(1, out);
}

int TCleanerDlg::CharPairCount() const
{
    return ui_->char_lst->topLevelItemCount();
}

void TCleanerDlg::add_btnClick()
{
    TEditReplaceCharsDlg dlg(this);
    dlg.in_txt->clear();
    dlg.out_txt->clear();
    // The input is editable only for a new pair.
    dlg.in_txt->setEnabled(true);
    if (dlg.Execute()) SetCharPair(dlg.in_txt->text(), dlg.out_txt->text());
}

void TCleanerDlg::edit_btnClick()
{
    QTreeWidgetItem* row = ui_->char_lst->currentItem();
    if (row == nullptr) return;
    TEditReplaceCharsDlg dlg(this);
    dlg.in_txt->setText(row->text(0));
    // The input is locked, so an edit can change only the output of a row.
    dlg.in_txt->setEnabled(false);
    dlg.out_txt->setText(row->text(1));
    if (dlg.Execute()) {
        row->setText(0, dlg.in_txt->text());
        row->setText(1, dlg.out_txt->text());
    }
}

void TCleanerDlg::remtag_add_btnClick()
{
    TeditDlg* edit = EditDlg();
    if (edit == nullptr) return;
    edit->text_txt->clear();
    if (!edit->Execute()) return;
    const QString name = edit->text_txt->text();
    // An empty name is ignored.
    if (name.isEmpty()) return;
    for (int i = 0; i < ui_->rem_lst->count(); ++i)
        if (ui_->rem_lst->item(i)->text().compare(name, Qt::CaseInsensitive) == 0) return;
    ui_->rem_lst->addItem(name);
}

void TCleanerDlg::clean_btnClick()
{
    // A second click while a run is going on does nothing.
    if (Running() || FileList == nullptr) return;
    // Cleaned is set before the run starts, so Execute reports true even if the dialog is later
    // rejected.
    Cleaned = true;
    // The inputs stay disabled until CleanDone turns them back on.
    SetInputControlsEnabled(this, false);
    auto job = std::make_shared<TCleanerThd>();
    // The worker works on its own copy of the list; CleanDone copies it back on the GUI thread.
    job->FileList = *FileList;
    auto options = [](bool merge, bool caseOn, int mode, bool chars) {
        CleanOptions o;
        o.MergeSpaces = merge;
        o.ChangeCase = caseOn;
        o.CaseMode = mode;
        o.ReplaceChars = chars;
        return o;
    };
    job->FileOptions = options(ui_->f_merge_chk->isChecked(), ui_->f_case_chk->isChecked(),
                               ui_->f_case_cmb->currentIndex(), ui_->f_char_chk->isChecked());
    job->TagOptions = options(ui_->t_merge_chk->isChecked(), ui_->t_case_chk->isChecked(),
                              ui_->t_case_cmb->currentIndex(), ui_->t_char_chk->isChecked());
    std::u32string from;
    std::u32string to;
    for (int i = 0; i < ui_->char_lst->topLevelItemCount(); ++i) {
        for (uint c : ui_->char_lst->topLevelItem(i)->text(0).toUcs4())
            from.push_back(static_cast<char32_t>(c));
        for (uint c : ui_->char_lst->topLevelItem(i)->text(1).toUcs4())
            to.push_back(static_cast<char32_t>(c));
    }
    // Both sides get the same table; each side's ReplaceChars flag and the length check in
    // CleanString decide whether it is used.
    job->FileOptions.FromChars = job->TagOptions.FromChars = from;
    job->FileOptions.ToChars = job->TagOptions.ToChars = to;
    job->RemoveDuplicateFields = ui_->t_remdupl_chk->isChecked();
    job->FixGenreField = ui_->t_fixgenre_chk->isChecked();
    for (int i = 0; i < ui_->rem_lst->count(); ++i)
        job->FieldsToRemove.push_back(ui_->rem_lst->item(i)->text().toStdU16String());
    TLibraryServicePoint* sp = ServicePoint();
    if (sp != nullptr) job->Changes = sp->Changes();
    ui_->pb->setMaximum(static_cast<int>(job->FileList.size()));
    ui_->pb->setValue(0);
    // The completion callback holds the shared job, which keeps it alive until CleanDone has read
    // its notes.
    runner_->Start(job, sp != nullptr ? sp->Log() : nullptr, job->Changes,
                   [this, job](bool) { CleanDone(*job); });
}

void TCleanerDlg::CleanDone(const TCleanerThd& job)
{
    TLibraryServicePoint* sp = ServicePoint();
    // The library follows the renames and re-reads the rewritten files, here on the GUI thread.
    if (FileList != nullptr && FileList->size() == job.FileList.size()) *FileList = job.FileList;
    if (sp != nullptr) {
        for (const auto& [from, to] : job.Renamed())
            sp->FDB().Rename(from, to);
        for (const std::string& path : job.Rewritten())
            sp->FDB().Refresh(path);
        // The stored library follows the files before "Done !", not when the cleaner closes.
        sp->LoadPendingAndSave();
    }
    SetInputControlsEnabled(this, true);
    ui_->pb->setValue(0);
    ui_->cur_lbl->clear();
    ShowMsgBox(this, sp != nullptr ? sp->Text("Done !") : "Done !", 0, 4);
    // Errors are checked only after the message box has been closed.
    if (sp != nullptr) sp->CheckErrors();
}

void TCleanerDlg::reject()
{
    // The run ends by itself after the last file; closing now would hide what it still does.
    if (!runner_->LetsWindowClose()) return;
    QDialog::reject();
}

} // namespace sv
