// TVersionInfo: the version record of an executable offered as read-only values (fixed
// numbers, the string table of the first translation, and the version texts as numbers).
// Values load on first access and stay cached until another file is named.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sv {

class TCoreFileVersionInfo;

class TCustomversion_Info
{
public:
    // The base names the running program; TVersionInfo clears that again.
    TCustomversion_Info();
    virtual ~TCustomversion_Info();
    TCustomversion_Info(const TCustomversion_Info&) = delete;
    TCustomversion_Info& operator=(const TCustomversion_Info&) = delete;

    // Names the running program's file.
    void Load();

    const std::string& FileName() const { return fileName_; }
    // Accepted only when the file exists: then the values are cleared and load again on demand.
    void SetFileName(const std::string& fileName);
    bool InfoLoaded() const { return infoLoaded_; }

    std::string Comments();
    std::string CompanyName();
    std::string FileDescription();
    double FileDate();
    std::uint32_t FileFlags();
    std::uint32_t FileFlagsMask();
    std::uint32_t FileMajorVersion();
    std::uint32_t FileMinorVersion();
    std::uint32_t FileOS();
    std::uint32_t FileType();
    std::uint32_t FileSubtype();
    std::string FileVersion();
    double FileVersionFloat();
    std::uint32_t FileVersionInt();
    std::string InternalName();
    std::uint32_t LanguageCount();
    std::string LanguageName();
    std::string LegalCopyright();
    std::string LegalTrademark();
    std::string OriginalFilename();
    std::uint32_t ProductMajorVersion();
    std::uint32_t ProductMinorVersion();
    std::string ProductName();
    std::string ProductVersion();
    double ProductVersionFloat();
    std::uint32_t TranslationValue();

protected:
    void ClearFileName() { fileName_.clear(); }

private:
    struct Values;
    void EnsureLoaded();
    void LoadValues();

    std::string fileName_;
    bool infoLoaded_ = false;
    std::unique_ptr<Values> values_;
};

class TVersionInfo : public TCustomversion_Info
{
public:
    TVersionInfo() { ClearFileName(); }
};

// A version text as a number: "1.2.3.4" gives 1.234, "2.10 beta" gives 2.1; 0 when it is no
// number at all.
double VersionTextToFloat(std::string_view text);
// A version text packed as major (8 bits), minor (8), release (6), build (10) from the top.
std::uint32_t VersionTextToInt(std::string_view text);

} // namespace sv
