// The application's small utilities: text functions on 8-bit (UTF-8) strings, the data
// folder, file sizes and the folder searches the tools use.
//
// "Ignoring case" folds the ASCII letters only, as the texts compared here are tag values and
// file names whose other letters are compared exactly.
#pragma once

#include "components/core/ansi_strings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

// ContainsText, StartsText, EndsText, SameText, CompareText: components/core/ansi_strings.h.
bool StartsStr(std::string_view text, std::string_view prefix);
std::string RemovePrefixText(std::string_view text, std::string_view prefix);
std::string RemoveSuffixText(std::string_view text, std::string_view suffix);
// Drops trailing "http://" / "https://" words while more than one word is left.
std::string StripUrlWords(std::string_view text);
std::string LeftStr(std::string_view text, int n);
std::string RightStr(std::string_view text, int n);
std::string TextBefore(std::string_view text, std::string_view sub);
std::string TextAfter(std::string_view text, std::string_view sub);
// 0 for empty text, else 1 + the number of delimiter characters.
int CountWords(std::string_view text, std::string_view delimiters);
// Field n (from 0) between delimiter characters; empty beyond the last.
std::string ExtractWord(std::string_view text, int n, std::string_view delimiters);
// The file name without folder and last extension ("a.b.mp3" -> "a.b", ".x" -> "").
std::string ExtractFileNameNoExt(std::string_view path);
// The file name with its extension (the part after the last "/").
std::string ExtractFileName(std::string_view path);
std::string EscapeAmpersands(std::string_view text);
std::string BoolToYesNo(bool b);
int Max(int a, int b);
std::string URLEncode(std::string_view text);
std::string FormatDuration(std::int64_t seconds);
// Trims blanks and control characters (bytes up to 0x20) at both ends.
std::string TrimText(std::string_view text);
// The same part of text, without a copy.
std::string_view TrimmedView(std::string_view text);

// The data folder (with a final "/"): $XDG_DATA_HOME/Pellmoor/<title>/ when it exists or can
// be made, else the executable's folder.
std::string DataDir(const std::string& exePath, const std::string& title);
// Writes value under "SOFTWARE\Pellmoor" in the settings store (the program's path).
bool SaveAppPath(const std::string& name, const std::string& value);

// 0 when the file cannot be reached.
std::int64_t WideFileSize(const std::string& path);
bool FileNotEmpty(const std::string& path);
// Deletes the files with that extension below folder and the folders left empty. Always true.
bool DeleteFilesByExt(const std::string& folder, const std::string& ext);

// Folder searches: hidden entries included, "." and ".." skipped, full paths appended.
// Symbolic links to folders are not descended into twice (device and inode).
void FindFilesByExt(const std::string& folder, const std::string& ext, std::vector<std::string>& list);
void ListFiles(const std::string& folder, std::vector<std::string>& list);
void ListSubFolders(const std::string& folder, std::vector<std::string>& list);
void FindFileInFolder(const std::string& folder, const std::string& name, std::vector<std::string>& list);
void FindFileRecursive(const std::string& folder, const std::string& name, std::vector<std::string>& list);

// "File not found" when the file does not exist; empty without version information; else the
// fixed file version as "a.b.c.d" (ELF executables carry ours, Windows executables theirs).
std::string GetFileVersionText(const std::string& path);
// The running system for the log's start-up line (distribution, kernel and machine).
std::string GetWindowsVersionName();

// The burning program's page on the maker's site.
std::string GetBurnerPageURL();

} // namespace sv
