// Program identification for the update check: product name, company and version of an
// executable, read from its version record (PE resource or our ELF ".sv_version" section) and
// cleaned into a stable form by general rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sv {

struct TVersionStrings
{
    std::string FileDescription;
    std::string CompanyName;
    std::string FileVersion;
    std::string InternalName;
    std::string LegalCopyright;
    std::string OriginalFilename;
    std::string ProductName;
    std::string ProductVersion;
};

struct TProductInfo
{
    std::string ProductName;
    std::string Company;
};

// What the rules look at besides the strings: the file's base name, its folder, whether it
// is a 64-bit image, and the fixed version ("" when the file has none).
struct TExecutableFacts
{
    std::string Path;
    std::string BaseName;
    std::string Folder;
    bool Is64 = false;
    bool HasVersionRecord = false;
    std::string FixedVersion;
    TVersionStrings Strings;
};

// Empty strings when the file is missing or has no version record; ", " in the two version
// strings reads as "." (1, 2, 3, 4 is 1.2.3.4). The first string table is read; when it lacks
// FileDescription, CompanyName and FileVersion alike, the raw reader's table is taken instead.
TVersionStrings ReadVersionStrings(const std::string& path);
// "key=value" lines straight from the string table the record's first translation names, for
// the keys "FileDescription", "CompanyName", "FileVersion", "InternalName", "LegalCopyRight",
// "OriginalFileName", "ProductName", "ProductVersion" in this order (a key that is not there
// gives no line). Nothing without a record or without a translation.
std::vector<std::string> ReadVersionStringsRaw(const std::string& path);
// True for a PE image ("MZ", then "PE\0\0" at the offset stored at byte 60); Is64 for PE32+.
bool ReadPEHeader(const std::string& path, bool& is64);
TExecutableFacts ReadExecutableFacts(const std::string& path);

TProductInfo GetProductInfo(const std::string& path);
std::string GetProductName(const std::string& path);
std::string GetCompanyName(const std::string& path, const std::string& productName);
// The version text before normalisation; an empty product name is computed first.
std::string ResolveProductVersion(const std::string& path, const std::string& productName,
                                  const std::string& company);
// ResolveProductVersion as a.b.c.d (unless raw) when it is a valid version.
std::string GetProductVersion(const std::string& path, const std::string& productName,
                              const std::string& company, bool raw);

// The same rules on facts already read (what the file-based calls use).
std::string ProductNameFromFacts(const TExecutableFacts& facts);
std::string CompanyNameFromFacts(const TExecutableFacts& facts, const std::string& productName = {});
// subFolders: the names of the folders beside the executable.
std::string ProductVersionFromFacts(const TExecutableFacts& facts, const std::vector<std::string>& subFolders,
                                    const std::string& productName = {});

// The company text cleaned of licence phrases, author words and a trailing web address; an
// empty text takes the copyright of the application descriptor beside the executable at path.
std::string ResolveCompanyName(std::string_view text, const std::string& path,
                               const std::string& productName);
std::string CleanCopyrightNotice(std::string_view text);
std::string CleanName(std::string_view text);
std::string ReadXmlTag(const std::string& tag, const std::vector<std::string>& lines);
std::string ExtractVersionDigits(std::string_view text);
bool IsNumericVersion(std::string_view text);
bool IsValidVersionText(std::string_view text);
// The sub-folder name (without its last dotted extension) that reads as the newest version.
std::string NewestVersionFolder(const std::vector<std::string>& subFolderNames);

} // namespace sv
