// Shared program functions: settings, safe open, prompts, patterns and file-name cleaning.
#include "app/shared/program_functions.h"

#include "app/desktop/app_utils.h"
#include "app/shared/window_placement.h"
#include "audio/tags/meta_tag.h"
#include "common/klog.h"
#include "components/core/exceptions.h"
#include "components/core/path_text.h"
#include "components/core/safe_file.h"
#include "components/core/settings_store.h"
#include "components/core/shell.h"
#include "components/visual/prompt_service.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>

namespace sv {

// --- Settings ---------------------------------------------------------------------------------

std::string ReadSetting(const std::string& name)
{
    // Reads the named value under kSettingsKey in the current user's store; unlike WriteSetting it
    // catches nothing, so anything ReadString raises reaches the caller.
    return SettingsStore::CurrentUser().ReadString(kSettingsKey, name);
}

bool WriteSetting(const std::string& name, const std::string& value)
{
    // Any std::exception from the store becomes false; callers such as BrowseWorkingDir ignore the
    // answer and go on.
    try {
        SettingsStore::CurrentUser().WriteString(kSettingsKey, name, value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool WriteSettingInt(const std::string& name, std::int64_t n)
{
    // Stored as decimal text; StrToIntDef can read it back only while the value fits in 32 bits,
    // otherwise it yields its default.
    return WriteSetting(name, std::to_string(n));
}

bool WriteSettingBool(const std::string& name, bool b)
{
    return WriteSetting(name, b ? "1" : "0");
}

// --- Numbers ----------------------------------------------------------------------------------

std::int32_t StrToIntDef(std::string_view text, std::int32_t def)
{
    // Only spaces are skipped, not tabs; trailing spaces give def, since every later character
    // must be a digit.
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int base = 10;
    // "$1F", "x1F" and "0x1F" all give 31; a lone "0" stays decimal because the "0x" test needs a
    // second character.
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Empty text, or a sign or prefix with nothing after it ("-", "0x"), gives def.
    if (i >= text.size()) return def;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return def;
        value = value * base + digit;
        // Accumulating in 64 bits and stopping just past INT32_MAX avoids overflow while still
        // admitting 2147483648, which "-2147483648" needs; the positive value is rejected by the
        // range test below.
        if (value > static_cast<std::int64_t>(INT32_MAX) + 1) return def;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return def;
    return static_cast<std::int32_t>(value);
}

// --- Audio files ------------------------------------------------------------------------------

void SafeOpenAudioFile(TAudioFile& file, LogSink& log, bool isRetry)
{
    try {
        // Open's boolean answer is not read here: a false answer without an exception is neither
        // retried nor logged, so callers must test IsOpened.
        file.Open();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // The first failure calls this function once more with isRetry set; that retry logs its
        // own exception, and this level logs its own message too if the file is still closed.
        if (!isRetry) SafeOpenAudioFile(file, log, true);
        if (!file.IsOpened())
            log.Add("Unable to open file : " + WidePathToUtf8(file.FileName()) + " [" + e.what() + "]",
                    llError);
    }
}

std::int64_t AudioDurationSeconds(TAudioFile& file)
{
    if (!file.IsOpened()) return 0;
    // Duration is scaled by kSecondsPerDay, so it is a fraction of a day; nearbyint rounds to
    // whole seconds by the current rounding mode.
    return static_cast<std::int64_t>(std::nearbyint(file.Decoder()->Duration() * kSecondsPerDay));
}

std::int64_t FileDurationSeconds(const std::string& path)
{
    if (!FileExists(path)) return 0;
    TAudioFile file;
    file.SetFileName(Utf8PathToWide(path));
    // Unlike FileAudioStart, an exception from Open is not caught here and reaches the caller.
    if (!file.Open()) return 0;
    return AudioDurationSeconds(file);
}

std::int64_t FileAudioStart(const std::string& path)
{
    if (!FileExists(path)) return 0;
    TAudioFile file;
    file.SetFileName(Utf8PathToWide(path));
    try {
        if (!file.Open()) return 0;
    } catch (const std::exception&) {
        return 0;
    }
    // The start is read before Close, while the decoder is still open.
    const std::int64_t start = file.Decoder()->AudioStart();
    file.Close();
    return start;
}

void ReportTagWriteFailure(LogSink& log, const std::string& path, const std::string& reason)
{
    // The bracketed reason appears only when non-empty, e.g. "Unable to write Tags to file :
    // /a.mp3 [Permission denied]".
    log.Add("Unable to write Tags to file : " + path + (reason.empty() ? "" : " [" + reason + "]"), llError);
}

void ReportTagRemovalFailure(LogSink& log, const std::string& path, const std::string& reason)
{
    log.Add("Unable to remove Tags from file : " + path + (reason.empty() ? "" : " [" + reason + "]"),
            llError);
}

std::uint8_t AddableTagKinds(std::uint8_t fileType)
{
    if (fileType == aftOgg || fileType == aftFlac) return tkVorbis;
    if (fileType == aftWav) return tkId3v2;
    return tkId3v1 | tkId3v2 | tkApeV2;
}

std::string FailureReason(const std::exception& failure)
{
    // An EOSError is reported as the system's message for its error code; any other exception by
    // its what() text.
    if (const auto* os = dynamic_cast<const EOSError*>(&failure)) return SysErrorMessage(os->ErrorCode());
    return failure.what();
}

std::string MoveFailureReason(const std::exception* failure)
{
    // A null failure means the move was refused because the target exists, not that it raised.
    return failure == nullptr ? "File already exists" : FailureReason(*failure);
}

bool RemoveFileTags(TAudioFile* file, LogSink& log, std::uint8_t mask)
{
    // A null or closed file is a failure but logs nothing.
    if (file == nullptr || !file->IsOpened()) return false;
    const std::string path = WidePathToUtf8(file->FileName());
    try {
        // A false answer is a refusal, logged with the decoder's TagWriteRefusal text; bad_alloc
        // is rethrown rather than logged.
        if (file->Decoder()->RemoveTags(mask)) return true;
        ReportTagRemovalFailure(log, path, file->Decoder()->TagWriteRefusal());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        ReportTagRemovalFailure(log, path, FailureReason(e));
    }
    return false;
}

bool WriteBasicTags(TAudioFile& file, LogSink& log, const WideString& artist, const WideString& title,
                    const WideString& album, const WideString& year, const WideString& genre,
                    const WideString& track, const WideString& comments, std::uint8_t mask,
                    std::uint8_t chosen)
{
    if (!file.IsOpened()) return false;
    bool written = false;
    std::string reason;
    try {
        TAbstractAudioFile& reader = *file.Decoder();
        TMetaTag tag;
        // The tag starts from the kinds present and the reader's own lines, so EditValue compares
        // each new value against what the file holds.
        tag.SetOptions(static_cast<std::uint8_t>(reader.TagsPresent()));
        tag.SetLines(&reader.Tags());
        // Only the fields whose value changes are rewritten, and only they lose their repeated
        // lines: a second artist, genre or picture of a field left alone stays in the file.
        const struct
        {
            std::u16string_view name;
            const WideString& value;
        } fields[] = {{u"artist", artist}, {u"title", title}, {u"album", album},      {u"year", year},
                      {u"genre", genre},   {u"track", track}, {u"comments", comments}};
        // The other tag kinds the file holds take the changed fields alone: a field the shown
        // kind lacks (shown empty) keeps its value there.
        std::vector<WideString> changed;
        for (const auto& field : fields)
            if (tag.EditValue(field.name, field.value)) changed.emplace_back(field.name);
        // Only the names for which EditValue answers true are handed on as written fields.
        reader.SetWrittenFields(std::move(changed));
        std::vector<WideString> all;
        // With chosen kinds, all seven names go with them; with none, the list stays empty.
        if (chosen != 0)
            for (const auto& field : fields)
                all.emplace_back(field.name);
        // Masking means a chosen kind outside mask is dropped: chosen ID3v1|APEv2 with mask
        // ID3v2|APEv2 leaves APEv2 alone.
        reader.SetChosenKinds(static_cast<std::uint8_t>(chosen & mask), std::move(all));
        written = reader.WriteTags(mask);
        if (!written) reason = reader.TagWriteRefusal();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        written = false;
        reason = FailureReason(e);
    }
    // A writer that refuses the file (or wrote only some of the kinds) answers false: that is
    // a failure as much as an exception is.
    if (!written) ReportTagWriteFailure(log, WidePathToUtf8(file.FileName()), reason);
    return written;
}

bool WriteBasicTagsToPath(const std::string& path, LogSink& log, const WideString& artist,
                          const WideString& title, const WideString& album, const WideString& year,
                          const WideString& genre, const WideString& track, const WideString& comments,
                          std::uint8_t mask, std::uint8_t chosen)
{
    TAudioFile file;
    file.SetFileName(Utf8PathToWide(path));
    // SafeOpenAudioFile logs open failures itself, so a closed file just returns false here.
    SafeOpenAudioFile(file, log);
    if (!file.IsOpened()) return false;
    const bool ok =
        WriteBasicTags(file, log, artist, title, album, year, genre, track, comments, mask, chosen);
    // The file is closed whether the write succeeded or not; WriteBasicTags catches everything
    // except bad_alloc.
    file.Close();
    return ok;
}

// --- Prompts ----------------------------------------------------------------------------------

namespace {

// Guards captions so a language switch replacing them cannot race MessageCaption reading them.
std::mutex captionsMutex;
// Indexed by message kind 0..4; these English texts hold until SetMessageCaptions replaces them.
std::vector<std::string> captions = {"Message", "Warning", "Error", "Question", "Information"};

} // namespace

void SetMessageCaptions(const std::vector<std::string>& newCaptions)
{
    std::lock_guard lock(captionsMutex);
    // Only as many entries as both lists have are replaced; a shorter list keeps the remaining old
    // captions, extra entries are ignored, and the size stays five.
    for (std::size_t i = 0; i < captions.size() && i < newCaptions.size(); ++i)
        captions[i] = newCaptions[i];
}

std::string MessageCaption(int kind)
{
    std::lock_guard lock(captionsMutex);
    // An out-of-range kind gets an empty caption.
    if (kind < 0 || kind >= static_cast<int>(captions.size())) return {};
    return captions[static_cast<std::size_t>(kind)];
}

int ShowMsgBox(QWidget* owner, const std::string& text, int buttons, int kind)
{
    static constexpr MessageButtons kButtons[] = {MessageButtons::Ok, MessageButtons::YesNo,
                                                  MessageButtons::YesNoCancel, MessageButtons::OkCancel};
    static constexpr MessageKind kKinds[] = {MessageKind::Message, MessageKind::Warning, MessageKind::Error,
                                             MessageKind::Question, MessageKind::Information};
    MessageRequest request;
    request.parent = owner;
    request.caption = QString::fromStdString(MessageCaption(kind));
    request.text = QString::fromStdString(text);
    // Out-of-range codes fall back to OK and Message, so kind 7 shows a Message box whose caption
    // is empty.
    request.buttons = kButtons[(buttons >= 0 && buttons <= 3) ? buttons : 0];
    request.kind = kKinds[(kind >= 0 && kind <= 4) ? kind : 0];
    switch (prompts().message(request)) {
    case MessageAnswer::Ok:
        return kIdOk;
    case MessageAnswer::Cancel:
        return kIdCancel;
    case MessageAnswer::Yes:
        return kIdYes;
    case MessageAnswer::No:
        return kIdNo;
    }
    // An answer outside the four handled ones counts as Cancel.
    return kIdCancel;
}

int AskYesNo(QWidget* owner, const std::string& text)
{
    // Buttons 1 is Yes/No and kind 3 is Question; WarnYesNo and CheckErrors use kind 1, Warning.
    return ShowMsgBox(owner, text, 1, 3);
}

int AskYesNoCancel(QWidget* owner, const std::string& text)
{
    return ShowMsgBox(owner, text, 2, 3);
}

int WarnYesNo(QWidget* owner, const std::string& text)
{
    return ShowMsgBox(owner, text, 1, 1);
}

void CheckErrors(TKLog* log, QWidget* owner, const std::string& question)
{
    if (log == nullptr || !log->HasErrors()) return;
    if (ShowMsgBox(owner, question, 1, 1) == kIdYes) log->Show();
}

bool BrowseWorkingDir(QWidget* owner, std::string& folder)
{
    FolderRequest request;
    request.parent = owner;
    // StartFolder replaces a remembered folder that no longer exists.
    request.directory = StartFolder(ReadSetting("WorkingDir"));
    request.placement = DialogPlacement::ScreenCentre;
    const FolderAnswer answer = prompts().chooseFolder(request);
    if (!answer.accepted) return false;
    folder = pathFromQt(answer.folder);
    // Trailing slashes are dropped but a bare "/" is kept: "/music/" becomes "/music".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    WriteSetting("WorkingDir", folder);
    return true;
}

// --- Names ------------------------------------------------------------------------------------

namespace {

std::string trackNumber(const std::string& track)
{
    // Only the part before "/" counts and is printed with at least two digits: "3/12" gives "03",
    // "123" stays "123", and unreadable text gives "00".
    const std::string beforeSlash = track.substr(0, track.find('/'));
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.2d", StrToIntDef(beforeSlash, 0));
    return buffer;
}

using ValueFilter = std::string (*)(const std::string&);

// One pass over the pattern: a value is put in as it is and never read again for codes, so a
// title such as "Live at 100%3 Club" stays itself and values that name each other cannot grow.
std::string expand(std::string_view pattern, std::string_view exclusions, const std::string* values[6],
                   ValueFilter filter)
{
    static constexpr const char* kPlaceholders[] = {"%1", "%2", "%3", "%4", "%5", "%6"};
    std::string expanded[6];
    bool used[6] = {};
    for (int i = 0; i < 6; ++i) {
        // A placeholder named in exclusions is left unused, so its "%n" is copied literally into
        // the result.
        if (exclusions.find(kPlaceholders[i]) != std::string_view::npos) continue;
        used[i] = true;
        // Values are trimmed, the track formatted by trackNumber, and only then passed through
        // filter.
        expanded[i] = i == 5 ? trackNumber(*values[i]) : TrimText(*values[i]);
        if (filter != nullptr) expanded[i] = filter(expanded[i]);
    }
    std::string result;
    result.reserve(pattern.size());
    for (std::size_t pos = 0; pos < pattern.size(); ++pos) {
        // "%7", "%%" and a trailing "%" are copied as typed; with artist "A" and title "B", "%1 -
        // %2" gives "A - B".
        const int code = pattern[pos] == '%' && pos + 1 < pattern.size() ? pattern[pos + 1] - '1' : -1;
        if (code >= 0 && code < 6 && used[code]) {
            result += expanded[code];
            ++pos;
        } else {
            result += pattern[pos];
        }
    }
    return result;
}

std::string asComponent(const std::string& value)
{
    // Adapts CleanPathComponent to the ValueFilter pointer that expand takes.
    return CleanPathComponent(value);
}

} // namespace

std::string ExpandPattern(std::string_view pattern, std::string_view exclusions, const std::string& artist,
                          const std::string& title, const std::string& album, const std::string& year,
                          const std::string& genre, const std::string& track)
{
    // The order must match the codes, %1 to %6.
    const std::string* values[6] = {&artist, &title, &album, &year, &genre, &track};
    return expand(pattern, exclusions, values, nullptr);
}

std::string ExpandPatternToPath(const std::string& base, std::string_view pattern,
                                std::string_view exclusions, const std::string& artist,
                                const std::string& title, const std::string& album, const std::string& year,
                                const std::string& genre, const std::string& track)
{
    const std::string* values[6] = {&artist, &title, &album, &year, &genre, &track};
    std::vector<std::string> components;
    std::size_t start = 0;
    // Running up to and including pattern.size() handles the text after the last "/"; only "/"
    // splits, a backslash does not.
    while (start <= pattern.size()) {
        auto slash = pattern.find('/', start);
        if (slash == std::string_view::npos) slash = pattern.size();
        const std::string_view piece = pattern.substr(start, slash - start);
        // Empty pieces from a leading, doubled or trailing "/" are skipped, so "a//b/" makes two
        // components.
        if (!piece.empty()) {
            // The filter cleans tag values only; the pattern's own text in a piece is kept as
            // typed until FitEntryName fits the whole component.
            std::string component = expand(piece, exclusions, values, &asComponent);
            components.push_back(FitEntryName(component));
        }
        start = slash + 1;
    }
    return JoinInsideFolder(base, components);
}

std::string SanitizeFileName(std::string_view text, std::string_view allowed)
{
    static constexpr std::string_view kForbidden = "/\\:?*\"<>|";
    std::string result(text);
    // Each forbidden character missing from allowed becomes "_": "AC/DC: Live" with allowed "/"
    // gives "AC/DC_ Live".
    for (char c : kForbidden)
        if (allowed.find(c) == std::string_view::npos)
            for (char& ch : result)
                if (ch == c) ch = '_';
    return result;
}

std::string LeadingDigits(std::string_view text)
{
    std::size_t n = 0;
    // "12abc" gives "12"; text starting with a non-digit gives an empty string.
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
        ++n;
    return std::string(text.substr(0, n));
}

void ForceFolderPrefixes(const std::string& path)
{
    std::string trimmed = path;
    // Trailing slashes are removed only for the stat test; the walk below uses the path as given.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    struct stat st
    {
    };
    // A path that is already a folder needs no work.
    if (::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    // Searching from index 1 skips the root "/", which would give an empty prefix; "/a/b/c" makes
    // "/a" and "/a/b" only. A failed mkdir is not reported, and 0777 is reduced by the process
    // umask.
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        const std::string prefix = path.substr(0, pos);
        if (::stat(prefix.c_str(), &st) != 0) ::mkdir(prefix.c_str(), 0777);
    }
}

} // namespace sv
