// Text, folder and file utilities of the application.
#include "app/desktop/app_utils.h"

#include "app/desktop/folder_walk.h"
#include "components/core/settings_store.h"
#include "components/core/system_info.h"
#include "components/core/text_format.h"
#include "components/core/version_info.h"
#include "components/core/xdg_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace sv {

namespace {

// Appends "/" unless the folder already ends with one; an empty folder becomes "/".
std::string withSlash(const std::string& folder)
{
    return (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
}

} // namespace

std::string_view TrimmedView(std::string_view text)
{
    std::size_t b = 0;
    std::size_t e = text.size();
    // Every byte up to 0x20 counts as blank, control characters included; the unsigned cast keeps
    // UTF-8 bytes of 0x80 and above from being trimmed.
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20)
        --e;
    return text.substr(b, e - b);
}

std::string TrimText(std::string_view text)
{
    return std::string(TrimmedView(text));
}

bool StartsStr(std::string_view text, std::string_view prefix)
{
    // The comparison is case-sensitive; a prefix longer than the text never matches, because
    // substr then returns the whole shorter text.
    return text.substr(0, prefix.size()) == prefix;
}

std::string RemovePrefixText(std::string_view text, std::string_view prefix)
{
    return std::string(StartsText(text, prefix) ? text.substr(prefix.size()) : text);
}

std::string RemoveSuffixText(std::string_view text, std::string_view suffix)
{
    return std::string(EndsText(text, suffix) ? text.substr(0, text.size() - suffix.size()) : text);
}

std::string StripUrlWords(std::string_view text)
{
    std::string result(text);
    for (;;) {
        const int words = CountWords(result, " ");
        if (words <= 1) break;
        const std::string last = ExtractWord(result, words - 1, " ");
        if (!StartsText(last, "http://") && !StartsText(last, "https://")) break;
        result = TrimText(std::string_view(result).substr(0, result.size() - last.size()));
    }
    return result;
}

std::string LeftStr(std::string_view text, int n)
{
    // n is clamped to 0..size, so a negative count gives an empty string and an oversized one
    // gives the whole text.
    const auto k = static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(text.size())));
    return std::string(text.substr(0, k));
}

std::string RightStr(std::string_view text, int n)
{
    const auto k = static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(text.size())));
    return std::string(text.substr(text.size() - k));
}

std::string TextBefore(std::string_view text, std::string_view sub)
{
    const auto pos = text.find(sub);
    // A missing separator returns the whole text, here and in TextAfter alike.
    return std::string(pos == std::string_view::npos ? text : text.substr(0, pos));
}

std::string TextAfter(std::string_view text, std::string_view sub)
{
    const auto pos = text.find(sub);
    return std::string(pos == std::string_view::npos ? text : text.substr(pos + sub.size()));
}

int CountWords(std::string_view text, std::string_view delimiters)
{
    // Counts delimiter characters plus one, so adjacent delimiters make empty words: "a,,b" with
    // "," counts 3.
    if (text.empty()) return 0;
    int count = 1;
    for (char c : text)
        if (delimiters.find(c) != std::string_view::npos) ++count;
    return count;
}

std::string ExtractWord(std::string_view text, int n, std::string_view delimiters)
{
    if (n < 0) return {};
    std::size_t start = 0;
    // Walks the fields in order, counting empty fields between adjacent delimiters, so word 2 of
    // "a,,b" is "b"; asking past the last field gives an empty string.
    for (int field = 0;; ++field) {
        std::size_t end = start;
        while (end < text.size() && delimiters.find(text[end]) == std::string_view::npos)
            ++end;
        if (field == n) return std::string(text.substr(start, end - start));
        if (end >= text.size()) return {};
        start = end + 1;
    }
}

std::string ExtractFileName(std::string_view path)
{
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFileNameNoExt(std::string_view path)
{
    std::string name = ExtractFileName(path);
    // Cuts at the last dot, so "a.tar.gz" gives "a.tar" and a name such as ".cfg" gives an empty
    // string.
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

std::string EscapeAmpersands(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        // Each '&' is doubled: "R&B" becomes "R&&B".
        if (c == '&') out += '&';
    }
    return out;
}

std::string BoolToYesNo(bool b)
{
    return b ? "Yes" : "No";
}

int Max(int a, int b)
{
    return a > b ? a : b;
}

std::string URLEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // A space becomes "%20" and letters, digits, '-', '.' and '_' stay; every other byte
        // becomes upper-case hex, so "a b/" gives "a%20b%2F".
        if (c == ' ') {
            out += "%20";
        } else if (c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                   (c >= 'A' && c <= 'Z')) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string FormatDuration(std::int64_t seconds)
{
    const long long s = seconds;
    // Below an hour the form is m:ss, otherwise h:mm:ss: 125 gives "2:05" and 3725 gives
    // "1:02:05".
    if (s < 3600) return FormatText("%lld:%.2lld", s / 60, s % 60);
    return FormatText("%lld:%.2lld:%.2lld", s / 3600, (s / 60) % 60, s % 60);
}

std::string DataDir(const std::string& exePath, const std::string& title)
{
    const std::string data = XdgDataHome();
    // The XDG data folder under the company name and title is used only when it can be created and
    // is a folder; otherwise the executable's folder with its slash is used, or "./" when the path
    // has no slash.
    if (!data.empty()) {
        const std::string folder = withSlash(data) + kCompanyName + "/" + title;
        if (ForceFolders(folder) && IsFolder(folder)) return folder + "/";
    }
    const auto slash = exePath.rfind('/');
    return slash == std::string::npos ? std::string("./") : exePath.substr(0, slash + 1);
}

bool SaveAppPath(const std::string& name, const std::string& value)
{
    try {
        SettingsStore::CurrentUser().WriteString("SOFTWARE\\Pellmoor", name, value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::int64_t WideFileSize(const std::string& path)
{
    struct stat st
    {
    };
    // A missing path or a folder gives 0, the same as an empty file.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

bool FileNotEmpty(const std::string& path)
{
    return IsFileNotFolder(path) && WideFileSize(path) > 0;
}

bool DeleteFilesByExt(const std::string& folder, const std::string& ext)
{
    std::vector<std::string> files;
    FindFilesByExt(folder, "." + ext, files);
    // Files are removed first, so folders that held only matching files are empty by the time
    // rmdir reaches them.
    for (const std::string& file : files)
        ::unlink(file.c_str());
    // Folders left empty go, deepest first; rmdir refuses the others.
    std::vector<std::string> folders;
    FolderWalker walker;
    walker.Walk(folder, [&](const FolderEntry& e) {
        if (e.isFolder) folders.push_back(e.path);
        return true;
    });
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        ::rmdir(it->c_str());
    ::rmdir(folder.c_str());
    // Answers true whatever unlink or rmdir report.
    return true;
}

void FindFilesByExt(const std::string& folder, const std::string& ext, std::vector<std::string>& list)
{
    FolderWalker walker;
    walker.Walk(folder, [&](const FolderEntry& e) {
        if (!e.isFolder) {
            const std::string name = ExtractFileName(e.path);
            const auto dot = name.rfind('.');
            // The extension compared starts at the last dot and includes it, so with ext ".gz" the
            // name "a.tar.gz" matches but ".tar.gz" would not.
            if (dot != std::string::npos && SameText(std::string_view(name).substr(dot), ext))
                list.push_back(e.path);
        }
        return true;
    });
}

void ListFiles(const std::string& folder, std::vector<std::string>& list)
{
    FolderWalker walker;
    walker.Walk(
        folder,
        [&](const FolderEntry& e) {
            if (!e.isFolder) list.push_back(e.path);
            return false;
        },
        false);
}

void ListSubFolders(const std::string& folder, std::vector<std::string>& list)
{
    FolderWalker walker;
    walker.Walk(
        folder,
        [&](const FolderEntry& e) {
            if (e.isFolder) list.push_back(e.path);
            return false;
        },
        false);
}

void FindFileInFolder(const std::string& folder, const std::string& name, std::vector<std::string>& list)
{
    FolderWalker walker;
    walker.Walk(
        folder,
        [&](const FolderEntry& e) {
            if (!e.isFolder && SameText(ExtractFileName(e.path), name)) list.push_back(e.path);
            return false;
        },
        false);
}

void FindFileRecursive(const std::string& folder, const std::string& name, std::vector<std::string>& list)
{
    FolderWalker walker;
    walker.Walk(folder, [&](const FolderEntry& e) {
        if (!e.isFolder && SameText(ExtractFileName(e.path), name)) list.push_back(e.path);
        return true;
    });
}

std::string GetFileVersionText(const std::string& path)
{
    // A missing file gives the text "File not found", and a file without readable version data
    // gives an empty string.
    if (!IsFileNotFolder(path)) return "File not found";
    VsFixedFileInfo fixed;
    if (!FileFixedVersionInfo(path, fixed)) return {};
    return FormatText("%u.%u.%u.%u", fixed.fileVersionMS >> 16, fixed.fileVersionMS & 0xFFFF,
                      fixed.fileVersionLS >> 16, fixed.fileVersionLS & 0xFFFF);
}

std::string GetWindowsVersionName()
{
    return OsDescription();
}

std::string GetBurnerPageURL()
{
    return "https://www.pellmoor.com/zeb.php";
}

} // namespace sv
