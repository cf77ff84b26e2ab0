// TKLog: the program's text log. Lines newest first, each "Level<TAB>[yy-mm-dd hh:mm:ss]<TAB>
// message", kept to a maximum count and saved as a CR LF text file. A message is one line
// whatever it quotes: its control characters are written escaped.
//
// Add may be called from several threads at once. In write-through mode a thread of the log's
// own rewrites the file at most every 250 ms (Add never waits for the disk), and Show, Clear
// and destruction rewrite it before they end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sv {

enum TKLogLevel : std::int32_t
{
    llVerbose = 0,
    llInfo = 1,
    llError = 2,
};

class TKLog
{
public:
    static constexpr std::chrono::milliseconds kSaveInterval{250};
    // Longest message one line quotes, in bytes: room for a deep path and its error text, while
    // outside data quoted in a message (a damaged library line, a server reply) cannot swell
    // the log. A longer message is cut at a character boundary and ends with kCutMark.
    static constexpr std::size_t kMaxMessageBytes = 1024;
    static constexpr std::string_view kCutMark = "\xE2\x80\xA6"; // "…" in UTF-8

    // Lines := the file's lines when loadExisting and the file exists.
    TKLog(const std::string& fileName, bool loadExisting, std::int32_t maxLines, bool enabled);
    ~TKLog(); // saves
    TKLog(const TKLog&) = delete;
    TKLog& operator=(const TKLog&) = delete;

    // Adds a line; level 0 lines only in verbose mode, levels above 2 count as errors.
    void Add(std::string_view message, std::int32_t level);
    // The same through a log that may be absent (then nothing happens).
    static void Add(TKLog* log, std::string_view message, std::int32_t level);

    // Whether Error lines were added since the last call; resets the count.
    bool HasErrors();
    // Empties the log and its file.
    void Clear();
    // Writes the lines to the file when its folder exists; never raises.
    void Save();
    // Saves, then opens the file with the desktop's default program.
    void Show();
    // Clears the log, then switches verbose and write-through mode.
    void SetEnabled(bool enabled);

    std::int32_t ErrorCount() const;
    std::vector<std::string> Lines() const; // newest first
    const std::string& FileName() const { return fileName_; }
    std::int32_t MaxLines() const { return maxLines_; }
    bool Enabled() const;

    // "Verbose", "Info" or "Error"; levels above 2 give "Error".
    static std::string_view LevelName(std::int32_t level);
    // message itself when it fits in kMaxMessageBytes, else its first bytes up to a character
    // boundary followed by kCutMark, kMaxMessageBytes long at most.
    static std::string CapMessage(std::string_view message);
    // message with its control characters escaped: TAB, CR and LF as "\t", "\r" and "\n", the
    // other C0 controls and DEL as "\x" and two hex digits, the C1 controls and the Unicode line
    // and paragraph separators as a backslash, "u" and four hex digits. A message quoting outside
    // text (a server's reply, a file name) can then neither break its line nor pass for a line
    // of its own. Other bytes stay as they are, a backslash too.
    static std::string EscapeControls(std::string_view message);
    // The line as the log stores it (message escaped and capped), for a given local time.
    static std::string FormatLine(std::string_view message, std::int32_t level, std::time_t when);

private:
    void saveNow();
    void flushLoop();

    const std::string fileName_;
    const std::int32_t maxLines_;

    mutable std::mutex mutex_; // guards everything below
    // Newest first. A line never changes once added: a save takes the pointers under the lock
    // and builds the file's text after releasing it, so that Add (often on the window's thread)
    // never waits while 10,000 lines are joined.
    std::deque<std::shared_ptr<const std::string>> lines_;
    std::int32_t errorCount_ = 0;
    bool enabled_;
    bool dirty_ = false;
    std::chrono::steady_clock::time_point lastSave_{};
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread flusher_;

    std::mutex saveMutex_; // one writer of the file at a time, in order
};

} // namespace sv
