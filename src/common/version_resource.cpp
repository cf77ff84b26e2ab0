// TVersionInfo on the shared version-record reader.
#include "common/version_resource.h"

#include "common/language_table.h"
#include "components/core/shell.h"
#include "components/core/version_info.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace sv {

// Cached values for the current file, reset to their defaults whenever a file is named or a load
// starts.
struct TCustomversion_Info::Values
{
    std::uint32_t translation = 0;
    std::uint32_t languageCount = 0;
    std::string languageName;
    VsFixedFileInfo fixed;
    std::string comments, companyName, fileDescription, fileVersion, internalName, legalCopyright,
        legalTrademarks, originalFilename, productName, productVersion;
};

namespace {

bool IsRegularFile(const std::string& path)
{
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path report false instead of throwing.
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::string WithoutParentheses(std::string text)
{
    // Only the parentheses go, their content stays: "1.0 (beta)" becomes "1.0 beta".
    std::erase_if(text, [](char c) { return c == '(' || c == ')'; });
    return text;
}

bool WholeTextAsDouble(std::string_view text, double& value)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // Leading and trailing blanks are allowed, as a text-to-float conversion allows them.
    while (begin < end && *begin == ' ') ++begin;
    while (end > begin && end[-1] == ' ') --end;
    if (begin == end) return false;
    // std::from_chars rejects a leading plus sign, so it is skipped here and "+1.5" still parses.
    if (*begin == '+') ++begin;
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() && result.ptr == end;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

double VersionTextToFloat(std::string_view text)
{
    if (text.empty()) return 0;
    double value = 0;
    // A text that is already a plain number, such as "2.5", returns here unchanged.
    if (WholeTextAsDouble(text, value)) return value;
    std::string s(text);
    // Only the first comma becomes the decimal point; any later commas are dropped in the loop
    // below.
    if (const auto comma = s.find(','); comma != std::string::npos) s[comma] = '.';
    const auto point = s.find('.');
    // A trailing point gets a zero so the remainder still parses: "3." becomes "3.0".
    if (point != std::string::npos && point + 1 == s.size()) s += '0';
    std::string kept;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == point) {
            kept += '.'; // the decimal separator: this program converts with a "." always
            continue;
        }
        if (c == ' ' || c == ',' || c == '.' || IsAsciiLetter(c)) continue;
        kept += c;
    }
    // Characters that survive the filter, such as a dash in "1.2-rc", leave something that is not
    // a number, and the result is 0.
    return WholeTextAsDouble(kept, value) ? value : 0;
}

std::uint32_t VersionTextToInt(std::string_view text)
{
    std::uint32_t parts[4] = {0, 0, 0, 0};
    std::size_t part = 0;
    for (const char c : text) {
        if (part >= 4) break;
        if (c == '.' || c == ',') {
            ++part;
        } else if (c >= '0' && c <= '9') {
            // Only the low bits of each number survive the packing: wrapping is harmless.
            parts[part] = parts[part] * 10 + static_cast<std::uint32_t>(c - '0');
        }
    }
    return (parts[0] << 24) + ((parts[1] % 256) << 16) + ((parts[2] % 64) << 10) + (parts[3] % 1024);
}

TCustomversion_Info::TCustomversion_Info() : values_(std::make_unique<Values>())
{
    fileName_ = ModuleFileName();
}

TCustomversion_Info::~TCustomversion_Info() = default;

void TCustomversion_Info::Load()
{
    std::string path = ModuleFileName();
    // A name longer than 512 characters is cut; SetFileName then ignores it unless it still names
    // an existing regular file.
    if (path.size() > 512) path.resize(512);
    SetFileName(path);
}

void TCustomversion_Info::SetFileName(const std::string& fileName)
{
    // A name that is not an existing regular file is ignored: the previous name and its cached
    // values stay.
    if (!IsRegularFile(fileName)) return;
    fileName_ = fileName;
    // Clearing the flag makes the next getter load the values of the new file.
    infoLoaded_ = false;
    *values_ = Values{};
}

void TCustomversion_Info::EnsureLoaded()
{
    // Every getter passes here. A failed load leaves infoLoaded_ false, so a file without a
    // version record is read again on each access.
    if (!infoLoaded_) LoadValues();
}

void TCustomversion_Info::LoadValues()
{
    // The reset comes before any early return, so a failed load leaves every value empty rather
    // than the previous file's.
    infoLoaded_ = false;
    *values_ = Values{};
    if (!IsRegularFile(fileName_)) return;
    std::unique_ptr<TCoreFileVersionInfo> info;
    try {
        info = std::make_unique<TCoreFileVersionInfo>(fileName_);
    } catch (const std::exception&) {
        return; // no version record, or unreadable: every value stays empty
    }
    Values& v = *values_;
    const auto& translations = info->Translations();
    if (translations.empty()) return;
    v.translation = translations.front();
    v.languageCount = static_cast<std::uint32_t>(translations.size());
    // The low 16 bits of the first translation are taken as the language id.
    v.languageName = LanguageNameOfId(static_cast<std::uint16_t>(v.translation & 0xFFFF));
    // The string table named by the first translation; none when no table carries it.
    int table = -1;
    const auto& languages = info->Languages();
    // Looks for the string table whose language equals the first translation; table stays -1 when
    // no table matches.
    for (std::size_t i = 0; i < languages.size(); ++i)
        if (languages[i] == v.translation) {
            table = static_cast<int>(i);
            break;
        }
    info->SetLanguageIndex(table);
    // With a wrong fixed-block signature the translation, count and language name stay filled, but
    // the strings stay empty and infoLoaded_ stays false.
    if (info->FixedInfo().signature != kFixedFileInfoSignature) return;
    v.fixed = info->FixedInfo();
    v.comments = info->Value("Comments");
    v.companyName = info->Value("CompanyName");
    v.fileDescription = info->Value("FileDescription");
    v.fileVersion = WithoutParentheses(info->Value("FileVersion"));
    v.internalName = info->Value("InternalName");
    v.legalCopyright = info->Value("LegalCopyright");
    v.legalTrademarks = info->Value("LegalTrademarks");
    v.originalFilename = info->Value("OriginalFilename");
    v.productName = info->Value("ProductName");
    v.productVersion = WithoutParentheses(info->Value("ProductVersion"));
    infoLoaded_ = true;
}

// Each generated getter triggers the lazy load and then returns its cached field.
#define SV_VALUE(type, name, expr)  \
    type TCustomversion_Info::name() \
    {                                \
        EnsureLoaded();              \
        return expr;                 \
    }

SV_VALUE(std::string, Comments, values_->comments)
SV_VALUE(std::string, CompanyName, values_->companyName)
SV_VALUE(std::string, FileDescription, values_->fileDescription)
SV_VALUE(double, FileDate,
         static_cast<double>((values_->fixed.fileDateMS & 0xFFFFu) | (values_->fixed.fileDateLS & 0xFFFFu) << 16))
SV_VALUE(std::uint32_t, FileFlags, values_->fixed.fileFlags)
SV_VALUE(std::uint32_t, FileFlagsMask, values_->fixed.fileFlagsMask)
SV_VALUE(std::uint32_t, FileMajorVersion, values_->fixed.fileVersionMS)
SV_VALUE(std::uint32_t, FileMinorVersion, values_->fixed.fileVersionLS)
SV_VALUE(std::uint32_t, FileOS, values_->fixed.fileOS)
SV_VALUE(std::uint32_t, FileType, values_->fixed.fileType)
SV_VALUE(std::uint32_t, FileSubtype, values_->fixed.fileSubtype)
SV_VALUE(std::string, FileVersion, values_->fileVersion)
SV_VALUE(double, FileVersionFloat, VersionTextToFloat(values_->fileVersion))
SV_VALUE(std::uint32_t, FileVersionInt, VersionTextToInt(values_->fileVersion))
SV_VALUE(std::string, InternalName, values_->internalName)
SV_VALUE(std::uint32_t, LanguageCount, values_->languageCount)
SV_VALUE(std::string, LanguageName, values_->languageName)
SV_VALUE(std::string, LegalCopyright, values_->legalCopyright)
SV_VALUE(std::string, LegalTrademark, values_->legalTrademarks)
SV_VALUE(std::string, OriginalFilename, values_->originalFilename)
SV_VALUE(std::uint32_t, ProductMajorVersion, values_->fixed.productVersionMS)
SV_VALUE(std::uint32_t, ProductMinorVersion, values_->fixed.productVersionLS)
SV_VALUE(std::string, ProductName, values_->productName)
SV_VALUE(std::string, ProductVersion, values_->productVersion)
SV_VALUE(double, ProductVersionFloat, VersionTextToFloat(values_->productVersion))
SV_VALUE(std::uint32_t, TranslationValue, values_->translation)

#undef SV_VALUE

} // namespace sv
