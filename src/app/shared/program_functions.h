// Functions every dialog of the application shares: settings, opening an audio file with one
// retry, the error prompt that offers the log, message boxes, name patterns, file-name
// cleaning and tag writing.
#pragma once

#include "app/desktop/log_sink.h"
#include "app/desktop/settings_key.h"
#include "audio/audio_file_facade.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace sv {

class TKLog;

// --- Settings ---------------------------------------------------------------------------------
std::string ReadSetting(const std::string& name);
bool WriteSetting(const std::string& name, const std::string& value);
bool WriteSettingInt(const std::string& name, std::int64_t n);
bool WriteSettingBool(const std::string& name, bool b);

// --- Numbers ----------------------------------------------------------------------------------
// Reads a signed 32-bit integer: leading blanks, an optional sign, decimal digits or hex
// digits after "$", "x", "X", "0x", "0X", and nothing after the last digit; else def.
std::int32_t StrToIntDef(std::string_view text, std::int32_t def);

// A list of integers (library indexes collected from the tree).
class TIntegerList
{
public:
    std::int64_t Get(int index) const { return items_.at(static_cast<std::size_t>(index)); }
    int Add(std::int64_t value)
    {
        items_.push_back(value);
        return static_cast<int>(items_.size()) - 1;
    }
    int Count() const { return static_cast<int>(items_.size()); }
    const std::vector<std::int64_t>& Items() const { return items_; }

private:
    std::vector<std::int64_t> items_;
};

// --- Audio files ------------------------------------------------------------------------------
// Opens file (its name set); an ordinary exception is retried once and then logged as
// "Unable to open file : <name> [<message>]". Never raises for those; the caller tests Opened.
void SafeOpenAudioFile(TAudioFile& file, LogSink& log, bool isRetry = false);
std::int64_t AudioDurationSeconds(TAudioFile& file);
std::int64_t FileDurationSeconds(const std::string& path);
std::int64_t FileAudioStart(const std::string& path);
// Removes the tag kinds of mask from an opened file; false for a file that is not open. A
// removal the writer refuses (pages it cannot rewrite, an Ogg stream multiplexed with another,
// an ID3v1 tag that closes a Lyrics3v2 block) changes nothing; it or one that raises is a
// failure: its Error line, which names the removal, is logged here.
bool RemoveFileTags(TAudioFile* file, LogSink& log, std::uint8_t mask);
// The Error line of a tag write that failed, whether the writer raised (reason:
// FailureReason) or refused (reason: the file's TagWriteRefusal).
void ReportTagWriteFailure(LogSink& log, const std::string& path, const std::string& reason = {});
// The same for a tag removal.
void ReportTagRemovalFailure(LogSink& log, const std::string& path, const std::string& reason = {});
// Why a file operation failed, as the log gives it: the system's own words for an operating
// system error ("Permission denied", "No space left on device"), else the message.
std::string FailureReason(const std::exception& failure);
// Why a move or copy failed, for its log line: FailureReason of the failure, "File already
// exists" for a refusal to replace (no failure given).
std::string MoveFailureReason(const std::exception* failure);
// The tag kinds a write can add to a file of this type (GetFileType): an Ogg or FLAC file keeps
// its tags in its Vorbis comments (an ID3v2 tag another program put in front of a FLAC file is
// kept in step with them, never added), a WAV file in its id3 chunk (ID3v1 and APEv2 tags
// behind its RIFF chunk are kept in step, never added), any other file in ID3v1, ID3v2 and APEv2.
std::uint8_t AddableTagKinds(std::uint8_t fileType);
// Sets the seven common fields (a field whose value is unchanged keeps its lines) and writes
// the tag kinds of mask; false, with the Error line logged, when the writer raises or refuses.
// chosen: the kinds of mask the user chose, which take all seven fields whether they held them
// or not (SetChosenKinds); the other kinds take the changed fields they hold.
bool WriteBasicTags(TAudioFile& file, LogSink& log, const WideString& artist, const WideString& title,
                    const WideString& album, const WideString& year, const WideString& genre,
                    const WideString& track, const WideString& comments, std::uint8_t mask,
                    std::uint8_t chosen = 0);
bool WriteBasicTagsToPath(const std::string& path, LogSink& log, const WideString& artist,
                          const WideString& title, const WideString& album, const WideString& year,
                          const WideString& genre, const WideString& track, const WideString& comments,
                          std::uint8_t mask, std::uint8_t chosen = 0);

// --- Prompts ----------------------------------------------------------------------------------
// Answer codes of the message box.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Buttons 0 OK, 1 Yes/No, 2 Yes/No/Cancel, 3 OK/Cancel; kinds 0 Message, 1 Warning, 2 Error,
// 3 Question, 4 Information. Shown through the prompt service.
int ShowMsgBox(QWidget* owner, const std::string& text, int buttons, int kind);
int AskYesNo(QWidget* owner, const std::string& text);
int AskYesNoCancel(QWidget* owner, const std::string& text);
int WarnYesNo(QWidget* owner, const std::string& text);
// The five captions (Message, Warning, Error, Question, Information), replaced at every
// language switch.
void SetMessageCaptions(const std::vector<std::string>& captions);
std::string MessageCaption(int kind);

// When the log had Error lines since the last call, asks whether to open it (text already
// translated by the caller) and opens it on Yes.
void CheckErrors(TKLog* log, QWidget* owner,
                 const std::string& question = "An error has been detected. Open log file ?");

// Folder browser on the setting "WorkingDir"; on OK stores the folder back and answers true.
bool BrowseWorkingDir(QWidget* owner, std::string& folder);

// --- Names ------------------------------------------------------------------------------------
// %1 artist, %2 title, %3 album, %4 year, %5 genre, %6 track (two digits); placeholders that
// occur in exclusions stay.
std::string ExpandPattern(std::string_view pattern, std::string_view exclusions, const std::string& artist,
                          const std::string& title, const std::string& album, const std::string& year,
                          const std::string& genre, const std::string& track);
// The pattern expanded into a path below base: the pattern's own "/" separate folders, each
// tag value stays inside one component (no separator, no "..", no control character), each
// component is a visible name that fits the file system (FitEntryName), and the result never
// leaves base (EOSError otherwise).
std::string ExpandPatternToPath(const std::string& base, std::string_view pattern,
                                std::string_view exclusions, const std::string& artist,
                                const std::string& title, const std::string& album, const std::string& year,
                                const std::string& genre, const std::string& track);
// The nine characters / \ : ? * " < > | that are not in allowed become "_".
std::string SanitizeFileName(std::string_view text, std::string_view allowed);
std::string LeadingDigits(std::string_view text);
// Creates every folder of path that ends at a "/"; a last component without "/" is not made.
void ForceFolderPrefixes(const std::string& path);

} // namespace sv
