// The program log.
#include "common/klog.h"

#include "common/safe_file.h"
#include "components/core/shell.h"

#include <fstream>
#include <sys/stat.h>

namespace sv {

namespace {

// Sets folder to everything before the last slash ("/" for a file at the root) and reports whether
// that is an existing directory. A name with no slash counts as having no folder, so Save and Show
// then write or open nothing.
bool FolderOf(const std::string& fileName, std::string& folder)
{
    auto slash = fileName.rfind('/');
    if (slash == std::string::npos) return false;
    folder = slash == 0 ? "/" : fileName.substr(0, slash);
    struct stat st
    {
    };
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Without loadExisting the old file is left alone until the first save, which replaces its whole
// content with the lines held in memory.
TKLog::TKLog(const std::string& fileName, bool loadExisting, std::int32_t maxLines, bool enabled)
    : fileName_(fileName), maxLines_(maxLines), enabled_(enabled)
{
    if (!loadExisting) return;
    std::ifstream in(fileName_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Drops the CR of a CR LF file so loaded lines match those Add stores; they are kept in
        // file order, which is newest first as Save writes them.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines_.push_back(std::make_shared<const std::string>(std::move(line)));
    }
}

// stopping_ is set under the lock before the notify, so the flusher cannot miss the wake-up
// between its check and its wait. The thread is joined before the final Save, so two writes never
// overlap, and that Save writes whatever the flusher had not yet written.
TKLog::~TKLog()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (flusher_.joinable()) flusher_.join();
    Save();
}

std::string_view TKLog::LevelName(std::int32_t level)
{
    static constexpr std::string_view kNames[] = {"Verbose", "Info", "Error"};
    // Clamps the index: -3 gives "Verbose" and 7 gives "Error".
    return kNames[level <= 0 ? 0 : level >= 2 ? 2 : level];
}

std::string TKLog::CapMessage(std::string_view message)
{
    if (message.size() <= kMaxMessageBytes) return std::string(message);
    // The cut starts at 1021, leaving room for the 3-byte mark, so the result is at most 1024
    // bytes. When byte 1021 is a continuation byte, the loop steps back at most three bytes, which
    // is the most continuation bytes a UTF-8 character has.
    std::size_t cut = kMaxMessageBytes - kCutMark.size();
    // Never split a UTF-8 sequence: step back over continuation bytes to the start of the
    // character the cut would fall into.
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    for (int back = 0; back < 3 && cut > 0 && continuation(message[cut]); ++back)
        --cut;
    std::string capped(message.substr(0, cut));
    capped += kCutMark;
    return capped;
}

std::string TKLog::EscapeControls(std::string_view message)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        const auto c = static_cast<unsigned char>(message[i]);
        // next(k) looks k bytes ahead and gives 0 past the end, so a lead byte cut off at the end
        // of the message falls through to the plain copy.
        const auto next = [&](std::size_t k) {
            return i + k < message.size() ? static_cast<unsigned char>(message[i + k]) : 0;
        };
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            // U+0080..U+009F, NEL among them.
            out += "\\u00";
            out += kHex[next(1) >> 4];
            out += kHex[next(1) & 0xF];
            ++i;
        } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            out += next(2) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string TKLog::FormatLine(std::string_view message, std::int32_t level, std::time_t when)
{
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%y-%m-%d %H:%M:%S]", &local);
    std::string line(LevelName(level));
    line += '\t';
    line += stamp;
    line += '\t';
    // Escaping comes first, so the cap counts the escaped bytes; a tab, for example, takes two
    // bytes of the 1024.
    line += CapMessage(EscapeControls(message));
    return line;
}

void TKLog::Add(TKLog* log, std::string_view message, std::int32_t level)
{
    if (log) log->Add(message, level);
}

void TKLog::Add(std::string_view message, std::int32_t level)
{
    std::lock_guard lock(mutex_);
    // Only a level of exactly 0 is dropped here, and only when the log is not enabled; this check
    // runs before the clamp below.
    if (level == llVerbose && !enabled_) return;
    if (level > llError) level = llError;
    if (level == llError) ++errorCount_;
    lines_.push_front(std::make_shared<const std::string>(FormatLine(message, level, std::time(nullptr))));
    // A negative maxLines_ means no limit. Otherwise the oldest line, at the back, goes once the
    // count passes the maximum.
    if (maxLines_ >= 0 && static_cast<std::int64_t>(lines_.size()) > maxLines_) lines_.pop_back();
    // When the log is not enabled, lines stay in memory only; the file is then written by Save,
    // Clear, Show or destruction.
    if (!enabled_) return;
    dirty_ = true;
    // The flusher writes the file, at once when the last write is an interval old: a write is
    // synced to disk, which a busy disk may take a long while over, and the caller is often
    // the window's thread.
    if (!flusher_.joinable()) flusher_ = std::thread(&TKLog::flushLoop, this);
    // The flusher thread is started by the first write-through Add and lives until the destructor.
    // The notify wakes it from an idle wait so it can check the interval.
    wake_.notify_all();
}

void TKLog::flushLoop()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!dirty_) {
            wake_.wait(lock);
            continue;
        }
        // Example: last save at t and an Add at t+100 ms: the thread waits until t+250 ms, and
        // lines added meanwhile go into that same write. The default lastSave_ makes the first
        // write immediate.
        auto due = lastSave_ + kSaveInterval;
        if (std::chrono::steady_clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        // The lock is released because Save takes mutex_ itself, and Add must not wait while the
        // disk is written.
        lock.unlock();
        Save();
        lock.lock();
    }
}

// The read and the reset happen in one locked step, so an error added in between is never lost.
bool TKLog::HasErrors()
{
    std::lock_guard lock(mutex_);
    bool had = errorCount_ > 0;
    errorCount_ = 0;
    return had;
}

void TKLog::Clear()
{
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
        errorCount_ = 0;
    }
    Save();
}

void TKLog::Save()
{
    // saveMutex_ is always taken before mutex_, and the flusher drops mutex_ before calling Save,
    // so the two locks are never taken in opposite orders.
    std::lock_guard saving(saveMutex_);
    // dirty_ is cleared when the lines are copied, so a line added during the write marks the log
    // dirty again and gets its own write.
    std::vector<std::shared_ptr<const std::string>> lines;
    {
        std::lock_guard lock(mutex_);
        dirty_ = false;
        lastSave_ = std::chrono::steady_clock::now();
        lines.assign(lines_.begin(), lines_.end());
    }
    std::size_t size = 0;
    for (const auto& line : lines)
        size += line->size() + 2;
    std::string text;
    text.reserve(size);
    for (const auto& line : lines) {
        text += *line;
        text += "\r\n";
    }
    std::string folder;
    // The folder is checked at every save. While it is missing, nothing is written and the lines
    // stay in memory.
    if (!FolderOf(fileName_, folder)) return;
    try {
        ReplaceFileContent(fileName_, text);
    } catch (...) {
        // A log that cannot be written must not take the program down with it.
    }
}

void TKLog::Show()
{
    Save();
    std::string folder;
    if (!FolderOf(fileName_, folder)) return;
    ShellExecEx(fileName_, {}, "open");
}

// Clear runs before the lock is taken, because Clear locks mutex_ and saves on its own.
void TKLog::SetEnabled(bool enabled)
{
    Clear();
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

std::int32_t TKLog::ErrorCount() const
{
    std::lock_guard lock(mutex_);
    return errorCount_;
}

std::vector<std::string> TKLog::Lines() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    lines.reserve(lines_.size());
    for (const auto& line : lines_)
        lines.push_back(*line);
    return lines;
}

bool TKLog::Enabled() const
{
    std::lock_guard lock(mutex_);
    return enabled_;
}

} // namespace sv
