// File version information: the version record of Windows PE executables (their RT_VERSION
// resource) and of our own ELF executables (the same record, embedded at build time in the
// section ".sv_version"), parsed by one bounds-checked reader.
#pragma once

#include "components/core/exceptions.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sv {

class ECoreFileVersionInfoError : public ECoreError
{
public:
    using ECoreError::ECoreError;
};

// VS_FIXEDFILEINFO, 52 bytes little-endian in the record.
struct VsFixedFileInfo
{
    std::uint32_t signature = 0; // 0xFEEF04BD
    std::uint32_t strucVersion = 0;
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOS = 0;
    std::uint32_t fileType = 0;
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMS = 0;
    std::uint32_t fileDateLS = 0;
};

constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::size_t kFixedFileInfoSize = 52;

enum class TFileFlag : unsigned
{
    Debug,
    InfoInferred,
    Patched,
    PreRelease,
    PrivateBuild,
    SpecialBuild
};

// One string of a string table: "key=value", and the index of its table.
struct VersionItem
{
    std::string line;
    std::uint32_t tag = 0;
};

// Everything a version record holds.
struct VersionBlock
{
    VsFixedFileInfo fixed;
    std::vector<std::uint32_t> languages;    // per string table: language | code page << 16
    std::vector<std::string> tableKeys;      // per string table: its key as written ("040904B0")
    std::vector<std::uint32_t> translations; // the "Translation" value in file order
    std::vector<VersionItem> itemList;       // every string of every table, tag = table index
};

// Parses a raw version record (the 32-bit layout with UTF-16 texts, or the old 16-bit layout
// with 8-bit texts). False when it is not one; lengths that run past their parent end the
// parse early, never a read outside the bytes.
bool ParseVersionBlock(std::span<const std::uint8_t> block, VersionBlock& out);

// Read access to a file or a memory image; every read is checked against the size.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // False (nothing read) when the range is not wholly inside.
    virtual bool Read(std::uint64_t offset, void* out, std::size_t count) const = 0;
};

class MemoryByteSource final : public ByteSource
{
public:
    explicit MemoryByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    bool Read(std::uint64_t offset, void* out, std::size_t count) const override;

private:
    std::span<const std::uint8_t> bytes_;
};

// The raw version record of a PE image (first RT_VERSION resource, first name, first
// language); empty when there is none or the headers are malformed.
std::vector<std::uint8_t> FindPeVersionResource(const ByteSource& image);
// The content of an ELF image's ".sv_version" section; empty when there is none.
std::vector<std::uint8_t> FindElfVersionRecord(const ByteSource& image);
// Whichever of the two the image is; empty for anything else.
std::vector<std::uint8_t> FindVersionRecord(const ByteSource& image);

// Reads the fixed block of a file's version record; false when it has none.
bool FileFixedVersionInfo(const std::string& path, VsFixedFileInfo& fixed);

class TCoreFileVersionInfo
{
public:
    // Raises ECoreFileVersionInfoError "The file %s does not exist" or "File contains no version
    // information"; EOSError when the file exists but cannot be read.
    explicit TCoreFileVersionInfo(const std::string& path);
    // From a raw record already in memory (same errors, without the file checks).
    explicit TCoreFileVersionInfo(std::span<const std::uint8_t> block);

    const std::vector<std::uint8_t>& VersionBuffer() const { return buffer_; }
    const VsFixedFileInfo& FixedInfo() const { return block_.fixed; }
    const std::vector<std::uint32_t>& Languages() const { return block_.languages; }
    const std::vector<std::uint32_t>& Translations() const { return block_.translations; }
    bool HasFileFlag(TFileFlag flag) const { return (fileFlags_ >> static_cast<unsigned>(flag)) & 1u; }
    unsigned FileFlags() const { return fileFlags_; }
    const std::vector<VersionItem>& ItemList() const { return block_.itemList; }
    // The lines of the selected table, each tagged with the table's language entry.
    const std::vector<VersionItem>& Items() const { return items_; }
    int LanguageIndex() const { return languageIndex_; }
    void SetLanguageIndex(int index);

    // The value of key index 1 "Comments" ... 12 "PrivateBuild" among Items (case-blind);
    // empty when absent or the index is out of range.
    std::string GetVersionKeyValue(int index) const;
    // Any key of the selected table, case-blind.
    std::string Value(const std::string& key) const;

    // "major.minor.release.build" of the fixed block's file version.
    std::string FileVersionText() const;

    // Queries by path, the way the platform's version query answers them: path parts are
    // separated by "\" and compared case-blind, and the first match counts.
    // The first pair of "\VarFileInfo\Translation"; false when the record has none.
    bool QueryTranslation(std::uint16_t& language, std::uint16_t& codePage) const;
    // The string "\StringFileInfo\<table key>\<key>" names; false for any other path and for
    // a table or key that is not there.
    bool QueryString(std::string_view subBlock, std::string& value) const;

private:
    void Parse();

    std::vector<std::uint8_t> buffer_;
    VersionBlock block_;
    unsigned fileFlags_ = 0;
    std::vector<VersionItem> items_;
    int languageIndex_ = 0;
};

// Version keys by index (1-based, 0 unused).
extern const char* const kVersionKeyNames[13];

// The running program's own version record (/proc/self/exe); raises like TCoreFileVersionInfo.
TCoreFileVersionInfo ProgramVersionInfo();

} // namespace sv
