// General identification rules: no per-product catalogue and no installer registry here, so
// every executable goes through the default rules.
#include "update/vigil_fct.h"

#include "components/core/ansi_strings.h"
#include "components/core/shell.h"
#include "components/core/text_format.h"
#include "components/core/version_info.h"
#include "update/installed_programs.h"
#include "update/vigil_version.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>

namespace sv {
namespace {

// Every byte up to and including the blank counts as space, control characters too. Bytes of 0x80
// and above are kept.
std::string Trim(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to)
{
    // The search resumes after the inserted text, so a replacement is not rescanned. ", " to "."
    // turns "1, 2, 3" into "1.2.3".
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

// Each delimiter ends a field without merging, so "a--b" split on " -" gives "a", "", "b". Empty
// text gives no fields, while "," gives two empty ones.
std::vector<std::string> Fields(std::string_view text, std::string_view delims)
{
    std::vector<std::string> out;
    std::string cur;
    bool any = false;
    for (char c : text) {
        if (delims.find(c) != std::string_view::npos) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
        any = true;
    }
    if (any) out.push_back(cur);
    return out;
}

// Empty fields count, so "A  B" has 3 words.
int CountWords(std::string_view text, std::string_view delims)
{
    return static_cast<int>(Fields(text, delims).size());
}

bool RemoveSuffixCI(std::string& s, std::string_view suffix)
{
    if (!EndsText(s, suffix)) return false;
    s.erase(s.size() - suffix.size());
    return true;
}
bool RemovePrefixCI(std::string& s, std::string_view prefix)
{
    if (!StartsText(s, prefix)) return false;
    s.erase(0, prefix.size());
    return true;
}

long NumberOrZero(std::string_view s)
{
    // More than 9 characters, an empty text or any non-digit gives 0, so the value cannot overflow
    // a long. "2010" gives 2010, "20a1" gives 0.
    if (s.empty() || s.size() > 9) return 0;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::vector<std::string> SubFolderNames(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    // An error while iterating ends the listing quietly with the names gathered so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec)) out.push_back(it->path().filename().string());
    return out;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    // A descriptor is a few kilobytes; anything far larger is not one.
    while (lines.size() < 10000 && std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Each string a version record may hold, and the key it is asked for by, in the raw reader's
// order and spelling. Every look-up is case-blind, so "LegalCopyRight" finds "LegalCopyright".
struct VersionStringKey
{
    std::string TVersionStrings::*field;
    const char* key;
};
constexpr VersionStringKey kVersionStringKeys[] = {
    {&TVersionStrings::FileDescription, "FileDescription"},
    {&TVersionStrings::CompanyName, "CompanyName"},
    {&TVersionStrings::FileVersion, "FileVersion"},
    {&TVersionStrings::InternalName, "InternalName"},
    {&TVersionStrings::LegalCopyright, "LegalCopyRight"},
    {&TVersionStrings::OriginalFilename, "OriginalFileName"},
    {&TVersionStrings::ProductName, "ProductName"},
    {&TVersionStrings::ProductVersion, "ProductVersion"},
};

// The value of the first "name=value" line whose name is name (case-blind).
std::string LineValue(const std::vector<std::string>& lines, std::string_view name)
{
    // The name may not contain "=", since the first "=" splits the line. The value is not trimmed.
    for (const auto& line : lines)
        if (const auto equal = line.find('=');
            equal != std::string::npos && SameText(line.substr(0, equal), name))
            return line.substr(equal + 1);
    return {};
}

// The descriptor a packaged-runtime application keeps beside its executable; "" when there is none.
std::string AirDescriptor(const std::string& folder)
{
    // An empty folder would name a relative path, so it is refused before any filesystem check.
    if (folder.empty()) return {};
    const auto p = std::filesystem::path(folder) / "META-INF" / "AIR" / "application.xml";
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) ? p.string() : std::string();
}

// Web addresses ("http://", "https://") that end a text of several words go, one by one.
std::string StripTrailingAddresses(std::string text)
{
    for (;;) {
        const std::size_t blank = text.rfind(' ');
        if (blank == std::string::npos) return text;
        const std::string_view last = std::string_view(text).substr(blank + 1);
        if (!StartsText(last, "http://") && !StartsText(last, "https://")) return text;
        text = Trim(std::string_view(text).substr(0, blank));
    }
}

} // namespace

std::vector<std::string> ReadVersionStringsRaw(const std::string& path)
{
    std::vector<std::string> lines;
    std::optional<TCoreFileVersionInfo> info;
    try {
        // The constructor throwing is taken to mean the file has no version record.
        info.emplace(path);
    } catch (const std::exception&) {
        return lines; // no record: nothing to read
    }
    for (const VersionStringKey& entry : kVersionStringKeys) {
        // Without a translation the bare key is asked for, which names nothing.
        std::string query = entry.key;
        std::uint16_t language = 0, codePage = 0;
        // Language and code page are printed as four hex digits each. Language 0x12 and code page
        // 0x34 ask for "\StringFileInfo\00120034\FileDescription".
        if (info->QueryTranslation(language, codePage))
            query = FormatText("\\StringFileInfo\\%04x%04x\\%s", unsigned{language}, unsigned{codePage},
                               entry.key);
        std::string value;
        // Lines are produced as "Key=value" in kVersionStringKeys order, the form LineValue reads
        // back.
        if (info->QueryString(query, value)) lines.push_back(std::string(entry.key) + "=" + value);
    }
    return lines;
}

TVersionStrings ReadVersionStrings(const std::string& path)
{
    TVersionStrings r;
    bool useRaw = true;
    if (FileExists(path)) {
        try {
            const TCoreFileVersionInfo info(path);
            for (const auto& [field, key] : kVersionStringKeys)
                r.*field = info.Value(key);
            // The raw reader is used when the file is missing, when the record throws, or when the
            // three main strings all come back empty.
            useRaw = r.FileDescription.empty() && r.CompanyName.empty() && r.FileVersion.empty();
        } catch (const std::exception&) {
        }
    }
    if (useRaw) {
        const std::vector<std::string> lines = ReadVersionStringsRaw(path);
        for (const auto& [field, key] : kVersionStringKeys)
            r.*field = LineValue(lines, key);
    }
    r.FileVersion = ReplaceAll(r.FileVersion, ", ", ".");
    r.ProductVersion = ReplaceAll(r.ProductVersion, ", ", ".");
    return r;
}

bool ReadPEHeader(const std::string& path, bool& is64)
{
    is64 = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char mz[2] = {};
    if (!in.read(mz, 2) || mz[0] != 'M' || mz[1] != 'Z') return false;
    unsigned char off[4] = {};
    // Byte 60 holds the 32-bit little-endian offset of the PE signature. It is assembled byte by
    // byte so the result does not depend on host byte order.
    if (!in.seekg(60) || !in.read(reinterpret_cast<char*>(off), 4)) return false;
    const std::uint32_t pe =
        off[0] | (off[1] << 8) | (off[2] << 16) | (static_cast<std::uint32_t>(off[3]) << 24);
    char sig[4] = {};
    if (!in.seekg(pe) || !in.read(sig, 4) || sig[0] != 'P' || sig[1] != 'E' || sig[2] != 0 || sig[3] != 0)
        return false;
    unsigned char magic[2] = {};
    // The optional header's magic sits 24 bytes past the signature start: the 4-byte signature
    // plus the 20-byte file header. 0x20B there is the PE32+ magic of a 64-bit image. A header too
    // short to read it still returns true, with is64 false.
    if (in.seekg(static_cast<std::streamoff>(pe) + 24) && in.read(reinterpret_cast<char*>(magic), 2))
        is64 = (magic[0] | (magic[1] << 8)) == 0x20B;
    return true;
}

TExecutableFacts ReadExecutableFacts(const std::string& path)
{
    TExecutableFacts f;
    f.Path = path;
    const std::filesystem::path p(path);
    f.BaseName = p.stem().string();
    f.Folder = p.parent_path().string();
    bool is64 = false;
    // Is64 changes only for a valid PE header. Non-PE files keep the default.
    if (ReadPEHeader(path, is64)) f.Is64 = is64;
    try {
        const TCoreFileVersionInfo info(path);
        f.HasVersionRecord = true;
        f.FixedVersion = info.FileVersionText();
    } catch (...) {
    }
    // The strings are read even when no version record was found, because ReadVersionStrings has
    // its own raw fallback.
    f.Strings = ReadVersionStrings(path);
    return f;
}

std::string CleanName(std::string_view text)
{
    std::string r(text);
    // Passes repeat until nothing changes. "?Foo -" loses the "?" and then " -", giving "Foo". A
    // lone "@" becomes "".
    for (;;) {
        const std::string before = r;
        r = Trim(StripTrailingAddresses(r));
        if (!r.empty() && r.front() == '?') r.erase(0, 1);
        RemoveSuffixCI(r, " -");
        if (r == "@") r.clear();
        if (r == before) return r;
    }
}

std::string ProductNameFromFacts(const TExecutableFacts& f)
{
    const TVersionStrings& s = f.Strings;
    // " - " is collapsed first, so "Foo - Bar Tool" becomes "Foo-Bar Tool". Splitting on blanks
    // and hyphens then gives nD = 3. The product name is split on blanks only.
    const int nD = CountWords(ReplaceAll(s.FileDescription, " - ", "-"), " -");
    const int nP = CountWords(ReplaceAll(s.ProductName, " - ", "-"), " ");
    const int nI = CountWords(s.InternalName, " ");
    std::string r;
    // A product name of one to four words is the first candidate.
    if (nP > 0 && nP < 5) r = s.ProductName;
    // When the description has fewer words than the product name, or contains "(", the description
    // can replace it only when the current candidate contains the tested byte sequence.
    const bool h = (nD < nP || s.FileDescription.find('(') != std::string::npos)
                       ? r.find("\xC2\xAE") != std::string::npos
                       : true;
    // A description of up to three words passes and one of five or more fails. Exactly four words
    // passes only when the product name differs from the file's base name.
    const bool g = nD < 4 ? true : nD > 4 ? false : !SameText(s.ProductName, f.BaseName);
    // With ProductName "Foo" and FileDescription "Foo Editor", rfind gives 0 and fl is false, so
    // "Foo" is kept. An empty ProductName also gives 0, so fl then holds only for an "updater"
    // base name.
    const bool fl = SameText(f.BaseName, "updater") || s.FileDescription.rfind(s.ProductName, 0) != 0;
    if (nD > 0 && h && g && fl) r = s.FileDescription;
    // Later assignments overwrite earlier ones: a description beats a product name, which beats an
    // internal name.
    if (r.empty()) {
        if (nI > 0) r = s.InternalName;
        if (nP > 0) r = s.ProductName;
        if (nD > 0) r = s.FileDescription;
    }
    // An empty candidate, or one with more than six blank-separated fields, gives way to the
    // internal name.
    if (nI > 0 && (r.empty() || CountWords(r, " ") > 6)) r = s.InternalName;
    if (ContainsText("installer", s.ProductVersion)) r += " installer";
    if (StartsText(r, "http://") && !ContainsText("http://", s.ProductName)) r = s.ProductName;
    if (r == "File Description") r = s.ProductName;
    // A trailing version word ("Tool 2.1", "Tool v3") is not part of the name.
    if (auto words = Fields(r, " "); words.size() > 1) {
        const std::string& w = words.back();
        const bool digitsAfterFirst = w.size() > 1 && std::all_of(w.begin() + 1, w.end(), [](char c) {
                                          return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
                                      });
        const char c0 = w.empty() ? ' ' : w.front();
        if (digitsAfterFirst && (w.find('.') != std::string::npos || w.size() < 4) &&
            (std::isdigit(static_cast<unsigned char>(c0)) || c0 == '.' || c0 == 'v' || c0 == 'V'))
            r = Trim(r.substr(0, r.size() - w.size()));
    }
    // Only a last word containing "(tm)" goes, and only when another word precedes it.
    if (auto words = Fields(r, " "); words.size() > 1 && ContainsText("(tm)", words.back()))
        r = Trim(r.substr(0, r.size() - words.back().size()));
    r = Trim(ReplaceAll(r, "\xE2\x84\xA2", ""));
    // A single trailing period is removed.
    if (r.size() > 1 && r.back() == '.') r = Trim(r.substr(0, r.size() - 1));
    if (r.empty()) {
        // This runs only when every version string gave nothing. The descriptor's name tag is
        // used, then its filename tag.
        if (const auto air = AirDescriptor(f.Folder); !air.empty()) {
            const auto lines = ReadLines(air);
            r = ReadXmlTag("name", lines);
            if (r.empty()) r = ReadXmlTag("filename", lines);
        }
    }
    // A description that starts with the product name and mentions " installer" replaces the whole
    // candidate built so far.
    if (StartsText(s.FileDescription, s.ProductName) && ContainsText(" installer", s.FileDescription))
        r = s.FileDescription;
    for (bool add :
         {StartsText(s.FileDescription, "install "), EndsText(s.FileDescription, " installationsprogramm"),
          EndsText(s.FileDescription, " setup"), StartsText(s.OriginalFilename, "setup.exe"),
          StartsText(s.InternalName, "setup"), StartsText(s.OriginalFilename, "bootstrapper.exe")})
        if (add) r += " installer";
    // Each suffix is tried once, in list order, case-blind.
    for (const char* suffix : {".exe", ".dll", ".dll loader", "MFC Application", "Application",
                               "application file", "main executable"})
        RemoveSuffixCI(r, suffix);
    for (const char* prefix : {"Main executable for", "32-Bit", "64-Bit"})
        RemovePrefixCI(r, prefix);
    if (r.size() >= 2 && r.front() == '"' && r.back() == '"') r = r.substr(1, r.size() - 2);
    r = CleanName(r);
    for (const char* suffix : {"for Windows", "for Win32", "for Windows NT", "for Windows NT/2000/XP/Vista",
                               "for Windows 98/Me/2000/XP", "for Windows XP", "for WindowsNT", "for Win2k/XP",
                               "for Windows(R)", "for Windows\xC2\xAE", "for Windows 2000/XP",
                               "for Windows 9x/Me/NT/2k/XP", "64-bit", "32-bit", " executable", " 64bit"})
        RemoveSuffixCI(r, suffix);
    // When nothing survives cleaning, the executable's base name is the name.
    if (r.empty()) r = f.BaseName;
    r = Trim(r);
    // Any " x64" or " (64 bits)" is removed first, so "Foo x64" becomes "Foo (64 bits)" with one
    // marker.
    if (f.Is64) {
        RemoveSuffixCI(r, " x64");
        RemoveSuffixCI(r, " (64 bits)");
        r += " (64 bits)";
    }
    if (r == "?" || r.find("??") != std::string::npos || (!r.empty() && r.front() == '$')) r.clear();
    return r;
}

namespace {

// "\xC2\xA9" is the copyright sign; "\xC3\x82\xC2\xA9" is what a UTF-8 copyright sign becomes
// when it was read as Windows-1252 somewhere on its way into a version record.
constexpr const char* kCopyrightSign = "\xC2\xA9";
constexpr const char* kMisreadCopyrightSign = "\xC3\x82\xC2\xA9";

// Licence sentences that trail a maker's name.
constexpr const char* kLicenceSuffixes[] = {
    " under GNU General Public License",
    " under the GPL",
    " under the GNU Public License (GPL)",
    " under GNU General Public License.",
    " under the GPL.",
    " under the GNU Public License (GPL).",
    "Freeware licensed under GPL",
    "This file is set under the General Public License.",
    "GNU General Public License v2",
    "Gnu General Public License (GPL, Copyleft)",
    ". This software is licensed under the terms of the GNU General Public License.",
};

// Each is dropped as the last ","-field, as the next-to-last "."-field, or as the end of the
// text, always with the one separator character before it.
constexpr const char* kRightsReservedPhrases[] = {
    " All Rights Reserved.", " All Rights Reserved", " All Rigths Reserved.",
    " All Rigths Reserved",  ".All Rights Reserved",
};

constexpr const char* kCopyrightPrefixes[] = {
    kCopyrightSign,
    "Copyrights \xC2\xA9",
    "Copyright\xC2\xA9",
    "Copyright(c)",
    "Copyright\xC3\x82\xC2\xA9",
    "Copyrights \xC3\x82\xC2\xA9",
    "Copyright(r)",
    "Copyright?",
    "All rights reserved worldwide",
    "All Rights Reserved (C)",
    "All rights reserved",
    "(C)All rights reserved",
    "All rights reserverd",
    "All Rights Reversed",
    kMisreadCopyrightSign,
    kCopyrightSign,
};

constexpr const char* kRightsSuffixes[] = {
    "All rights reserved.",
    "All right reserved.",
    "Some right reserved.",
    "No rights reserved.",
    "This software is protected by international and romanian copyright and trade laws.",
};

// Removes count characters that end at end, and the separator before them. A letter or digit
// there belongs to the name ("Foo Inc.All Rights Reserved" keeps "Foo Inc"), so it stays.
void EraseWithCharBefore(std::string& w, std::size_t end, std::size_t count)
{
    // The start is clamped at 0 when count exceeds end. For "Foo Inc, All Rights Reserved", the
    // comma before the 20-character phrase goes too, leaving "Foo Inc".
    std::size_t start = end >= count ? end - count : 0;
    if (start > 0 && !std::isalnum(static_cast<unsigned char>(w[start - 1]))) --start;
    w.erase(start, end - start);
}

// One pass of the cleaning; the caller repeats it while it changes the text.
std::string CleanCopyrightNoticeOnce(std::string w)
{
    if (!w.empty() && w.back() == ',') w.pop_back();
    if (!w.empty() && w.front() == ',') w.erase(0, 1);
    // To drop the first word removes it and the character after it; the last word, it and
    // the character before it.
    const auto dropFirst = [&w](const std::string& word) { w.erase(0, std::min(w.size(), word.size() + 1)); };
    const auto dropLast = [&w](const std::string& word) { EraseWithCharBefore(w, w.size(), word.size()); };
    // "(C) 2010 Foo Ltd" drops "(C) " here, then the year step below drops "2010 ", giving "Foo
    // Ltd".
    if (const auto words = Fields(w, " -"); !words.empty()) {
        const std::string& x = words.front();
        if (SameText(x, "C") || SameText(x, "(C)") || SameText(x, "copyright") || SameText(x, "by") ||
            x == kCopyrightSign || x == ",")
            dropFirst(x);
    }
    RemovePrefixCI(w, "(c)");
    RemovePrefixCI(w, "c)");
    if (const auto words = Fields(w, " -,"); !words.empty()) {
        const std::string& x = words.front();
        if (x.size() == 4 && NumberOrZero(x) > 1990) dropFirst(x);
    }
    // "2008/2010 Foo" drops "2008/", and a later pass drops "2010 ". Any four-character first part
    // qualifies, digits or not.
    if (const auto parts = Fields(w, "/"); parts.size() > 1) {
        const std::string& x = parts.front();
        if (x.size() == 4 || (x.size() == 2 && NumberOrZero(x) > 0)) dropFirst(x);
    }
    // Trailing years and markers go the same way: "Foo Ltd 2010" becomes "Foo Ltd".
    if (const auto words = Fields(w, " -"); !words.empty()) {
        const std::string& x = words.back();
        if (SameText(x, "(C)") || SameText(x, "copyright") || x == kCopyrightSign || x == "," ||
            (x.size() == 4 && NumberOrZero(x) > 1990) || (x.size() == 2 && NumberOrZero(x) > 0))
            dropLast(x);
    }
    if (w.size() > 1 && w.back() == '-') w.pop_back();
    for (const char* suffix : kLicenceSuffixes)
        RemoveSuffixCI(w, suffix);
    w = Trim(w);
    for (const std::string_view phrase : kRightsReservedPhrases) {
        if (const auto fields = Fields(w, ","); !fields.empty() && SameText(fields.back(), phrase))
            EraseWithCharBefore(w, w.size(), phrase.size());
        if (const auto fields = Fields(w, ".");
            fields.size() > 1 && SameText(fields[fields.size() - 2], phrase)) {
            // The field ends where the last field and its "." begin.
            const std::size_t end = w.size() - fields.back().size();
            EraseWithCharBefore(w, end, phrase.size() + 1);
        }
        if (EndsText(w, phrase)) EraseWithCharBefore(w, w.size(), phrase.size());
    }
    w = Trim(w);
    if (w.size() > 1) {
        if (w.front() == '-') w.erase(0, 1);
        if (!w.empty() && w.back() == '-') w.pop_back();
    }
    // "Foo 2010." loses its last five characters and becomes "Foo ". The next pass trims it.
    if (w.size() > 5 && w.back() == '.' && NumberOrZero(w.substr(w.size() - 5, 4)) > 1990)
        w.erase(w.size() - 5);
    // Each prefix is tried once per pass, in list order, case-blind. Later passes catch prefixes
    // that earlier steps exposed.
    for (const char* prefix : kCopyrightPrefixes)
        RemovePrefixCI(w, prefix);
    for (const char* suffix : kRightsSuffixes)
        RemoveSuffixCI(w, suffix);
    return w;
}

} // namespace

std::string CleanCopyrightNotice(std::string_view text)
{
    // Every pass that changes the text shortens it, so the repetition ends.
    std::string w(text);
    // The loop stops at the first pass that returns its input unchanged.
    for (std::string next = CleanCopyrightNoticeOnce(w); next != w; next = CleanCopyrightNoticeOnce(w))
        w = next;
    return w;
}

namespace {

// Texts that name a licence, not a maker.
constexpr const char* kLicenceNames[] = {
    "GNU",
    "GPL",
    "GPL3",
    "See GPL licence",
    "See GPL license",
    "GNU GPL License",
    "GNU General Public License Version 3",
    "under the GNU General Public License (GPL)",
    "under the GNU General Public License",
    "Released under GPL",
    "Distributed under GPL license",
    "Gnu General Public License (GPL, Copyleft)",
    "GNU General Public License",
    "GNU General Public License v2",
    "GNU General Public License v2.0",
};

// Licence remarks that trail a maker's name, removed in this order.
constexpr const char* kLicenceRemarks[] = {
    ". Code released under the GNU General Public License",
    ". GNU General Public License",
    ".  GNU General Public License",
    " - Licensed under GPL",
    " / GNU General Public License",
    "(GPLv3)",
    "(GPL v3+)",
    "(GPL)",
    "Under GPL",
    ", using LGPL 3 License",
    ": GPLv2 or commercial",
};

// Words that stand before a maker's name, removed in this order.
constexpr const char* kMakerLeads[] = {
    "Author: ",
    "Original author: ",
    "Developed by ",
    ". See LICENSE.TXT for details.",
};

// Cuts a web address that ends the text off it: the address must stand after a name (its
// 1-based position above minPosition) and be the last word.
void CutTrailingAddress(std::string& r, std::string_view address, std::size_t minPosition)
{
    const std::size_t at = r.find(address);
    // The 1-based position at+1 must exceed minPosition, so an address with fewer characters
    // before it is kept. A blank anywhere from seven characters into the address on means it is
    // not the last word, and nothing is cut.
    if (at == std::string::npos || at + 1 <= minPosition) return;
    if (r.find(' ', at + 7) != std::string::npos) return;
    r = Trim(std::string_view(r).substr(0, at));
}

} // namespace

// No rule here reads the product name (it keys per-product rules only, and this program carries
// none), so an empty one is not computed.
std::string ResolveCompanyName(std::string_view text, const std::string& path, const std::string&)
{
    // Only the text before the first carriage return counts.
    std::string r = Trim(text.substr(0, std::min(text.find('\r'), text.size())));
    if (r == "-") r.clear();
    if (SameText(r, "Open Source Community") || SameText(r, "Open Source") || SameText(r, "companyname") ||
        StartsText(r, "TODO:"))
        r.clear();
    if (r.empty() && !path.empty()) {
        if (const auto air = AirDescriptor(std::filesystem::path(path).parent_path().string()); !air.empty())
            r = ReadXmlTag("copyright", ReadLines(air));
    }
    for (const char* licence : kLicenceNames)
        if (SameText(r, licence)) r.clear();
    // Any text containing "GNU GPL" names a licence and is cleared whole.
    if (ContainsText("GNU GPL", r)) r.clear();
    for (const char* remark : kLicenceRemarks)
        RemoveSuffixCI(r, remark);
    r = Trim(r);
    for (const char* lead : kMakerLeads)
        RemovePrefixCI(r, lead);
    r = Trim(r);
    CutTrailingAddress(r, "http://", 5);
    CutTrailingAddress(r, "www.", 9);
    // "Foo L.L.C." becomes "Foo LLC".
    if (EndsText(r, "L.L.C.")) r = r.substr(0, r.size() - 6) + "LLC";
    // Trailing separators are stripped repeatedly, so "Foo (;" becomes "Foo".
    while (r.size() > 1 && std::string_view("-,;([").find(r.back()) != std::string_view::npos)
        r = Trim(r.substr(0, r.size() - 1));
    if (SameText(r, "TODO") || SameText(r, "Company") || SameText(r, "none") || r == "." ||
        (!r.empty() && r[0] == '$'))
        r.clear();
    return CleanName(r);
}

std::string CompanyNameFromFacts(const TExecutableFacts& f, const std::string& productName)
{
    std::string company = SameText(f.Strings.CompanyName, ", LLC") ? std::string() : f.Strings.CompanyName;
    const std::string c2 = Trim(f.Strings.LegalCopyright);
    company = ResolveCompanyName(company, f.Path, productName);
    if (company.empty() && !c2.empty()) company = ResolveCompanyName(c2, f.Path, productName);
    const std::string kept = company;
    company = CleanCopyrightNotice(company);
    if (company != kept) company = ResolveCompanyName(company, f.Path, productName);
    if (company == "?" || company.find("??") != std::string::npos) company.clear();
    return company;
}

std::string ReadXmlTag(const std::string& tag, const std::vector<std::string>& lines)
{
    std::string value;
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    // Each line holding the opening tag replaces the value, so the last such line wins. A tag
    // split across lines yields the text after the opening tag.
    for (const auto& line : lines) {
        if (!ContainsText(open, line)) continue;
        std::string v = Trim(line);
        // A tag inside an XML comment is read from the comment's content.
        if (const auto c = v.find("<!--"); c != std::string::npos) {
            v = v.substr(c + 4);
            v = Trim(v.substr(0, std::min(v.find("-->"), v.size())));
        }
        if (const auto o = v.find(open); o != std::string::npos) v = Trim(v.substr(o + open.size()));
        if (const auto c = v.find(close); c != std::string::npos) v = Trim(v.substr(0, c));
        if (ContainsText("App name goes here", v)) v.clear();
        value = v;
    }
    return value;
}

std::string ExtractVersionDigits(std::string_view text)
{
    std::string out;
    // Blanks are skipped and commas become dots, so "1, 2, 3 beta" gives "1.2.3". The first other
    // character stops the scan, so a leading letter gives "".
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.')
            out += c;
        else if (c == ',')
            out += '.';
        else if (c != ' ')
            break;
    }
    return out;
}

bool IsNumericVersion(std::string_view text)
{
    // An empty text counts as numeric.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

bool IsValidVersionText(std::string_view text)
{
    return !text.empty() && TVigilVersion(text).IsValid();
}

std::string NewestVersionFolder(const std::vector<std::string>& names)
{
    std::string best;
    for (const auto& n : names) {
        const auto dot = n.rfind('.');
        // The part after the last dot is dropped before comparing, so "4.5.1" competes as "4.5".
        const std::string v = dot == std::string::npos ? n : n.substr(0, dot);
        if (TVigilVersion(v).IsNewerThan(TVigilVersion(best))) best = v;
    }
    return best;
}

namespace {

std::string PadVersion(std::string v)
{
    int guard = 0;
    while (CountWords(v, ".") < 4 && ++guard < 8)
        v += ".0";
    return v;
}

} // namespace

std::string ProductVersionFromFacts(const TExecutableFacts& f, const std::vector<std::string>& subFolders,
                                    const std::string& productName)
{
    std::string v = f.FixedVersion;
    // An all-zero fixed version defers entirely to the newest version-like subfolder name.
    if (v == "0.0.0.0") return NewestVersionFolder(subFolders);
    if (!f.HasVersionRecord && v.empty()) {
        if (const auto air = AirDescriptor(f.Folder); !air.empty())
            return ReadXmlTag("versionNumber", ReadLines(air));
    }
    const TVersionStrings& s = f.Strings;
    // A library's version text is taken as it stands; a product name ending in a year
    // ("Suite 2010") puts that year in front of it. A library without one keeps its fixed version.
    if (EndsText(f.Path, ".dll") && !s.FileVersion.empty() && IsNumericVersion(s.FileVersion)) {
        v = s.FileVersion;
        const std::string year = productName.size() >= 4 ? productName.substr(productName.size() - 4) : "";
        // Product name "Suite 2010" with FileVersion "14.0" gives "2010.14.0", unless the version
        // already starts with that year.
        if (NumberOrZero(year) > 2000 && year != v.substr(0, 4)) v = year + "." + s.FileVersion;
    }
    if (!s.FileVersion.empty() && IsNumericVersion(s.FileVersion)) {
        const std::string t = PadVersion(s.FileVersion);
        const TVigilVersion tv(t), vv(v);
        // The padded file version wins only when it is newer and shares the highest field with the
        // current value.
        if (tv.IsNewerThan(vv) && tv.High() == vv.High()) v = t;
    }
    const std::string p = ExtractVersionDigits(s.ProductVersion);
    if (v.find('.') != std::string::npos && s.ProductVersion.find('.') != std::string::npos) {
        const TVigilVersion vv(v), pv(p);
        const auto field = [](const std::vector<std::string>& fields, std::size_t i) {
            return i < fields.size() ? fields[i] : std::string();
        };
        const auto vf = Fields(v, "."), pf = Fields(p, ".");
        // The product version takes over when its highest field is greater and its first field
        // matches. Joining fields 1 and 2 of v and comparing them with field 1 of p keeps versions
        // such as "5.1.2" against "5.12" as they are.
        if (vv.High() < pv.High() && field(vf, 0) == field(pf, 0) &&
            field(vf, 1) + field(vf, 2) != field(pf, 1))
            v = p;
        if (v == "0.0.0.0" && pv.High() != 0) v = p;
    }
    const std::string fv = ExtractVersionDigits(s.FileVersion);
    // When product and file versions share a highest field, are both valid and the product version
    // is newer, the longer text of the two is kept.
    if (TVigilVersion(p).High() == TVigilVersion(fv).High() &&
        TVigilVersion(p).IsNewerThan(TVigilVersion(v)) && IsValidVersionText(p) && IsValidVersionText(fv))
        v = fv.size() < p.size() ? p : fv;
    // Placeholder fixed versions give way to the padded file version, then to a newer product
    // version.
    if ((v == "1.0.0.0" || v == "1.0.0.1") && !s.FileVersion.empty() && IsNumericVersion(s.FileVersion))
        v = PadVersion(ExtractVersionDigits(s.FileVersion));
    if ((v == "1.0.0.0" || v == "1.0.0.1" || v.rfind("0.0.0", 0) == 0) &&
        TVigilVersion(p).IsNewerThan(TVigilVersion(v)))
        v = p;
    return v;
}

std::string GetProductName(const std::string& path)
{
    return ProductNameFromFacts(ReadExecutableFacts(path));
}

std::string GetCompanyName(const std::string& path, const std::string& productName)
{
    return CompanyNameFromFacts(ReadExecutableFacts(path), productName);
}

TProductInfo GetProductInfo(const std::string& path)
{
    const TExecutableFacts f = ReadExecutableFacts(path);
    TProductInfo info;
    info.ProductName = ProductNameFromFacts(f);
    info.Company = CompanyNameFromFacts(f, info.ProductName);
    // A known company with no product name falls back to the executable's base name.
    if (info.ProductName.empty() && !info.Company.empty()) info.ProductName = f.BaseName;
    return info;
}

// The company is a key of per-product rules only, and this program carries none.
std::string ResolveProductVersion(const std::string& path, const std::string& productName, const std::string&)
{
    const std::string mapped = MapSystemPath(path);
    // Version resolution needs a product name for the year rule, so an empty one is computed from
    // the file.
    const std::string name = productName.empty() ? GetProductInfo(mapped).ProductName : productName;
    const TExecutableFacts f = ReadExecutableFacts(mapped);
    return ProductVersionFromFacts(f, SubFolderNames(f.Folder), name);
}

std::string GetProductVersion(const std::string& path, const std::string& productName,
                              const std::string& company, bool raw)
{
    std::string v = ResolveProductVersion(path, productName, company);
    // Valid versions are normalised through TVigilVersion unless raw asks for the text as
    // resolved.
    if (IsValidVersionText(v) && !raw) v = TVigilVersion(v).AsString();
    return v;
}

} // namespace sv
