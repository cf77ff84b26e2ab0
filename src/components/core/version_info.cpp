/*
 * Locates and decodes the version-information record of an executable file. FindVersionRecord
 * tries the resource tree of a PE image, then a named ELF section, reading through a ByteSource
 * that rejects out-of-range reads. ParseVersionBlock walks the record's length-prefixed nodes into
 * a VersionBlock: the fixed info, one language entry and key per string table, "key=value" lines
 * tagged with their table index, and the translation list. TCoreFileVersionInfo owns the record
 * bytes, parses them once on construction, and SetLanguageIndex filters the lines of one table
 * into items_ for Value and GetVersionKeyValue.
 */
#include "components/core/version_info.h"

#include "components/core/ansi_strings.h"
#include "components/core/shell.h"
#include "components/core/string_conversions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sv {

// Indexed by GetVersionKeyValue from 1 to 12; entry 0 is never looked up.
const char* const kVersionKeyNames[13] = {
    "",
    "Comments",
    "CompanyName",
    "FileDescription",
    "FileVersion",
    "InternalName",
    "LegalCopyright",
    "LegalTradeMarks",
    "OriginalFilename",
    "ProductName",
    "ProductVersion",
    "SpecialBuild",
    "PrivateBuild",
};

namespace {

// Cap on any single read of record or section bytes, so a corrupt size field cannot force a huge
// allocation.
constexpr std::size_t kMaxVersionRecord = 1u << 20; // real records are a few KiB
// Bounds the entry loop in FindResourceEntry even when the two 16-bit counts add up to 131070.
constexpr unsigned kMaxResourceEntries = 4096;      // per resource directory level
constexpr unsigned kMaxSections = 4096;
constexpr std::uint32_t kRtVersion = 16;
constexpr char kElfVersionSection[] = ".sv_version";

// ---------------------------------------------------------------------------------------------
// Version record nodes

struct Node
{
    // Nodes are parsed with these offsets and never copied out of the block, so all offsets are
    // block-relative.
    std::size_t start = 0; // offset of the node in the block
    std::size_t end = 0;   // start + length, within the parent
    std::uint16_t valueLength = 0;
    // Only wide blocks carry a type word; narrow nodes are always treated as text.
    std::uint16_t type = 1; // 1 text, 0 binary
    std::string key;
    std::size_t valueStart = 0; // after the key and its padding
};

// No bounds check here: callers must keep at + 1 (at + 3 for BlockGet32) inside b, which ReadNode
// and the size checks in the parsers do.
std::uint16_t BlockGet16(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t BlockGet32(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Rounds up to a multiple of 4, for example 13 to 16 and 16 to 16; every child node starts on such
// a boundary.
std::size_t Align4(std::size_t offset)
{
    return (offset + 3) & ~static_cast<std::size_t>(3);
}

class BlockReader
{
public:
    BlockReader(std::span<const std::uint8_t> block, bool wide) : b_(block), wide_(wide) {}

    // The node at start, bounded by limit (its parent's end). False when it does not fit
    // or has length 0 (both end the parse).
    bool ReadNode(std::size_t start, std::size_t limit, Node& node) const
    {
        // The wide header is length, value length and type; the narrow one lacks the type word.
        const std::size_t header = wide_ ? 6 : 4;
        if (start > limit || limit - start < header) return false;
        const std::uint16_t length = BlockGet16(b_, start);
        // A zero or too-short length would make the caller's loop stop advancing, and a length
        // past limit would let the node overrun its parent.
        if (length == 0 || length < header || length > limit - start) return false;
        node.start = start;
        node.end = start + length;
        node.valueLength = BlockGet16(b_, start + 2);
        node.type = wide_ ? BlockGet16(b_, start + 4) : 1;
        std::size_t pos = start + header;
        // Reads the key up to its terminator or the node end, whichever comes first, leaving pos
        // just after it so the value offset can be aligned from there.
        node.key = ReadText(pos, node.end, std::string::npos);
        // Clamped so a key that fills the node leaves an empty value region rather than one past
        // end.
        node.valueStart = std::min(Align4(pos), node.end);
        return true;
    }

    // Zero-terminated text from pos (advanced past the terminator), at most maxChars characters.
    std::string ReadText(std::size_t& pos, std::size_t end, std::size_t maxChars) const
    {
        // count includes the terminator, so maxChars 3 over "ab\0" yields "ab" and over "abcd"
        // yields "abc".
        std::size_t count = 0;
        if (wide_) {
            std::u16string text;
            // Wide text counts UTF-16 units and is converted to UTF-8; a lone trailing byte before
            // end is ignored.
            while (pos + 2 <= end && count < maxChars) {
                const char16_t unit = BlockGet16(b_, pos);
                pos += 2;
                ++count;
                if (unit == 0) break;
                text += unit;
            }
            return WideToUtf8Text(text);
        }
        std::string text;
        while (pos < end && count < maxChars) {
            const char c = static_cast<char>(b_[pos++]);
            ++count;
            if (c == '\0') break;
            text += c;
        }
        return text;
    }

    bool wide() const { return wide_; }
    std::span<const std::uint8_t> bytes() const { return b_; }

private:
    std::span<const std::uint8_t> b_;
    bool wide_;
};

// Value of one hexadecimal digit, or -1 for anything else.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The string table key without "0x" and non-hexadecimal characters; false unless 8 digits.
bool TableLanguage(const std::string& key, std::uint32_t& entry)
{
    std::string digits;
    for (std::size_t i = 0; i < key.size(); ++i) {
        // Any "0x" pair is skipped wherever it appears, and other non-hex characters are dropped,
        // so "0x1234-5678" still gives 8 digits.
        if (key[i] == '0' && i + 1 < key.size() && (key[i + 1] == 'x' || key[i + 1] == 'X')) {
            ++i;
            continue;
        }
        if (HexValue(key[i]) >= 0) digits += key[i];
    }
    if (digits.size() != 8) return false;
    std::uint32_t language = 0, codePage = 0;
    for (int i = 0; i < 4; ++i)
        language = language * 16 + static_cast<std::uint32_t>(HexValue(digits[static_cast<std::size_t>(i)]));
    for (int i = 4; i < 8; ++i)
        codePage = codePage * 16 + static_cast<std::uint32_t>(HexValue(digits[static_cast<std::size_t>(i)]));
    // The first four digits become the low half and the last four the high half: "12345678" gives
    // 0x56781234.
    entry = language | (codePage << 16);
    return true;
}

// False when a node type ends the parse.
bool ReadStringValue(const BlockReader& reader, const Node& node, std::string& value)
{
    const auto b = reader.bytes();
    // Text values read at most valueLength characters from valueStart, bounded by the node end.
    if (node.type == 1) {
        std::size_t pos = node.valueStart;
        value = node.valueLength == 0 ? std::string() : reader.ReadText(pos, node.end, node.valueLength);
        return true;
    }
    if (node.type != 0) return false;
    // Binary values of 1 to 4 bytes are shown as little-endian hex with two digits per byte: bytes
    // 34 12 with length 2 give "$1234".
    if (node.valueLength >= 1 && node.valueLength <= 4) {
        // A value that claims more bytes than the node holds yields an empty string but keeps the
        // parse going.
        if (node.end - node.valueStart < node.valueLength) {
            value.clear();
            return true;
        }
        std::uint32_t number = 0;
        for (unsigned i = 0; i < node.valueLength; ++i)
            number |= static_cast<std::uint32_t>(b[node.valueStart + i]) << (8 * i);
        char text[16];
        std::snprintf(text, sizeof text, "$%0*X", static_cast<int>(node.valueLength * 2), number);
        value = text;
        return true;
    }
    // Longer binary values are read as wide text only in wide blocks; in narrow blocks they become
    // empty.
    if (reader.wide()) {
        std::size_t pos = node.valueStart;
        value = reader.ReadText(pos, node.end, node.valueLength);
    } else {
        value.clear();
    }
    return true;
}

// False when the parse has to end.
bool ReadStringTable(const BlockReader& reader, const Node& table, std::uint32_t tableIndex,
                     VersionBlock& out)
{
    std::uint32_t entry = 0;
    // A table key without 8 hex digits stops the whole parse; tables already read are kept.
    if (!TableLanguage(table.key, entry)) return false;
    // languages and tableKeys are pushed together so that table index i addresses both, and the
    // index matches the tag on that table's items.
    out.languages.push_back(entry);
    out.tableKeys.push_back(table.key);
    std::size_t pos = table.valueStart;
    Node item;
    while (reader.ReadNode(pos, table.end, item)) {
        std::string value;
        if (!ReadStringValue(reader, item, value)) return false;
        out.itemList.push_back({item.key + "=" + value, tableIndex});
        // Child nodes start on 4-byte boundaries after the previous node's end.
        pos = Align4(item.end);
    }
    return true;
}

// Only children keyed "Translation" contribute; each 4 bytes, limited to both valueLength and the
// bytes the node holds, are one entry. Other children are skipped, and the function never ends the
// parse.
bool ReadVarFileInfo(const BlockReader& reader, const Node& info, VersionBlock& out)
{
    std::size_t pos = info.valueStart;
    Node var;
    while (reader.ReadNode(pos, info.end, var)) {
        if (SameText(var.key, "Translation")) {
            const std::size_t available = var.end - var.valueStart;
            const std::size_t count = std::min<std::size_t>(var.valueLength, available) / 4;
            for (std::size_t i = 0; i < count; ++i)
                out.translations.push_back(BlockGet32(reader.bytes(), var.valueStart + 4 * i));
        }
        pos = Align4(var.end);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Executable images

class ImageReader
{
public:
    // Bound to the source by reference, so the source must outlive the reader; bigEndian only
    // changes multi-byte reads.
    explicit ImageReader(const ByteSource& source, bool bigEndian = false) : s_(source), big_(bigEndian) {}
    bool U8(std::uint64_t at, std::uint8_t& v) const { return s_.Read(at, &v, 1); }
    bool U16(std::uint64_t at, std::uint16_t& v) const
    {
        std::uint8_t b[2];
        if (!s_.Read(at, b, 2)) return false;
        v = big_ ? static_cast<std::uint16_t>(b[0] << 8 | b[1])
                 : static_cast<std::uint16_t>(b[1] << 8 | b[0]);
        return true;
    }
    bool U32(std::uint64_t at, std::uint32_t& v) const
    {
        std::uint8_t b[4];
        if (!s_.Read(at, b, 4)) return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(b[big_ ? 3 - i : i]) << (8 * i);
        return true;
    }
    bool U64(std::uint64_t at, std::uint64_t& v) const
    {
        std::uint8_t b[8];
        if (!s_.Read(at, b, 8)) return false;
        v = 0;
        for (int i = 0; i < 8; ++i)
            v |= static_cast<std::uint64_t>(b[big_ ? 7 - i : i]) << (8 * i);
        return true;
    }
    bool Bytes(std::uint64_t at, std::size_t count, std::vector<std::uint8_t>& out) const
    {
        // Refuses sizes over the record cap before resizing, and leaves out empty when the read
        // fails.
        if (count > kMaxVersionRecord) return false;
        out.resize(count);
        if (s_.Read(at, out.data(), count)) return true;
        out.clear();
        return false;
    }
    std::uint64_t Size() const { return s_.Size(); }

private:
    const ByteSource& s_;
    bool big_;
};

struct PeSection
{
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
};

// File offset of rva and the bytes of its section's raw data from there.
bool RvaRange(const std::vector<PeSection>& sections, std::uint32_t rva, std::uint64_t& offset,
              std::uint64_t& available)
{
    for (const PeSection& section : sections) {
        // The section spans the larger of its virtual and raw sizes; the first section containing
        // rva decides, even when rva falls in its virtual part beyond the raw data, which gives
        // false.
        const std::uint64_t span = std::max(section.virtualSize, section.rawSize);
        if (rva < section.virtualAddress || rva - section.virtualAddress >= span) continue;
        const std::uint64_t delta = rva - section.virtualAddress;
        if (delta >= section.rawSize) return false;
        offset = static_cast<std::uint64_t>(section.rawOffset) + delta;
        // available bounds what can be read from the file at offset without leaving this section's
        // raw data.
        available = section.rawSize - delta;
        return true;
    }
    return false;
}

// File offset of count bytes at rva, when they lie wholly in one section's raw data.
bool RvaToOffset(const std::vector<PeSection>& sections, std::uint32_t rva, std::uint32_t count,
                 std::uint64_t& offset)
{
    for (const PeSection& section : sections) {
        const std::uint64_t span = std::max(section.virtualSize, section.rawSize);
        if (rva < section.virtualAddress || rva - section.virtualAddress >= span) continue;
        const std::uint64_t delta = rva - section.virtualAddress;
        // delta + count is computed in 64 bits, so a count near 4 GiB cannot wrap.
        if (delta + count > section.rawSize) return false;
        offset = static_cast<std::uint64_t>(section.rawOffset) + delta;
        return true;
    }
    return false;
}

// The resource directory entry to follow at one level: the id wanted, or the first entry
// when wanted is 0. Gives the entry's OffsetToData field.
bool FindResourceEntry(const ImageReader& r, std::uint64_t resourceBase, std::uint64_t resourceSize,
                       std::uint64_t directory, std::uint32_t wanted, std::uint32_t& target)
{
    std::uint16_t named = 0, ids = 0;
    // A directory is a 16-byte header whose last two 16-bit fields count named and id entries;
    // 8-byte entries follow it.
    if (directory > resourceSize || resourceSize - directory < 16) return false;
    if (!r.U16(resourceBase + directory + 12, named) || !r.U16(resourceBase + directory + 14, ids))
        return false;
    const unsigned total = std::min<unsigned>(named + ids, kMaxResourceEntries);
    for (unsigned i = 0; i < total; ++i) {
        const std::uint64_t entry = static_cast<std::uint64_t>(directory) + 16 + 8ull * i;
        if (entry + 8 > resourceSize) return false;
        std::uint32_t name = 0, data = 0;
        if (!r.U32(resourceBase + entry, name) || !r.U32(resourceBase + entry + 4, data)) return false;
        // A set top bit marks a named entry, which never matches a numeric id but can still be
        // taken as the first entry.
        const bool isId = (name & 0x80000000u) == 0;
        if (wanted == 0 || (isId && name == wanted)) {
            target = data;
            return true;
        }
    }
    return false;
}

} // namespace

bool MemoryByteSource::Read(std::uint64_t offset, void* out, std::size_t count) const
{
    // The two-part test rejects ranges past the buffer without computing offset + count.
    if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
    if (count) std::memcpy(out, bytes_.data() + offset, count);
    return true;
}

bool ParseVersionBlock(std::span<const std::uint8_t> block, VersionBlock& out)
{
    // out is reset first, so a false return never leaves data from an earlier parse.
    out = VersionBlock{};
    if (block.size() < 6) return false;
    const std::uint16_t rootType = BlockGet16(block, 4);
    // Chooses the wide layout when the word at offset 4 is 0 or 1, the values its type word takes;
    // in the narrow layout these bytes start the key.
    const BlockReader reader(block, rootType == 0 || rootType == 1);
    Node root;
    if (!reader.ReadNode(0, block.size(), root)) return false;
    // The root value must be exactly the fixed info, whose 13 dwords are read next.
    if (!SameText(root.key, "VS_VERSION_INFO") || root.valueLength != kFixedFileInfoSize) return false;
    if (root.end - root.valueStart < kFixedFileInfoSize) return false;
    std::uint32_t fields[13];
    for (std::size_t i = 0; i < 13; ++i)
        fields[i] = BlockGet32(block, root.valueStart + 4 * i);
    if (fields[0] != kFixedFileInfoSignature) return false;
    VsFixedFileInfo& f = out.fixed;
    f = {fields[0], fields[1], fields[2], fields[3],  fields[4],  fields[5], fields[6],
         fields[7], fields[8], fields[9], fields[10], fields[11], fields[12]};

    // Child nodes follow the fixed info on the next 4-byte boundary.
    std::size_t pos = Align4(root.valueStart + kFixedFileInfoSize);
    // Counts tables across every StringFileInfo child, so tags stay unique even when there are
    // several such children.
    std::uint32_t tableIndex = 0;
    Node child;
    while (reader.ReadNode(pos, root.end, child)) {
        if (SameText(child.key, "StringFileInfo")) {
            std::size_t tablePos = child.valueStart;
            Node table;
            while (reader.ReadNode(tablePos, child.end, table)) {
                // A malformed table ends the parse, yet the function still returns true with what
                // it has read.
                if (!ReadStringTable(reader, table, tableIndex++, out)) return true;
                tablePos = Align4(table.end);
            }
        } else if (SameText(child.key, "VarFileInfo")) {
            ReadVarFileInfo(reader, child, out);
        } else {
            // Any other child key stops at this point; earlier children stay in out.
            break;
        }
        pos = Align4(child.end);
    }
    return true;
}

std::vector<std::uint8_t> FindPeVersionResource(const ByteSource& image)
{
    const ImageReader r(image);
    std::uint16_t mz = 0;
    std::uint32_t peOffset = 0, signature = 0;
    // The 32-bit value at 0x3C gives the offset of the signature checked next; failed reads and
    // mismatches all return an empty record.
    if (!r.U16(0, mz) || mz != 0x5A4D || !r.U32(0x3C, peOffset)) return {};
    if (!r.U32(peOffset, signature) || signature != 0x00004550) return {};
    // The file header follows the 4-byte signature: section count at +2, optional header size at
    // +16, and the optional header itself at +20.
    const std::uint64_t coff = static_cast<std::uint64_t>(peOffset) + 4;
    std::uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
    if (!r.U16(coff + 2, sectionCount) || !r.U16(coff + 16, optionalSize)) return {};
    const std::uint64_t optional = coff + 20;
    if (!r.U16(optional, magic)) return {};
    std::uint64_t directoryCountAt = 0;
    // The optional header's magic selects where the data-directory count lies, 92 for one layout
    // and 108 for the other.
    if (magic == 0x10B)
        directoryCountAt = 92;
    else if (magic == 0x20B)
        directoryCountAt = 108;
    else
        return {};
    std::uint32_t directoryCount = 0, resourceRva = 0, resourceSize = 0;
    // Each data directory is 8 bytes (rva, size), so the third starts 16 bytes after the first,
    // which follows the 4-byte count.
    const std::uint64_t resourceDirectoryAt = directoryCountAt + 4 + 2 * 8; // third data directory
    if (!r.U32(optional + directoryCountAt, directoryCount) || directoryCount < 3) return {};
    // The resource directory must lie within the declared optional header, not merely within the
    // file.
    if (resourceDirectoryAt + 8 > optionalSize) return {};
    if (!r.U32(optional + resourceDirectoryAt, resourceRva) ||
        !r.U32(optional + resourceDirectoryAt + 4, resourceSize))
        return {};
    if (resourceRva == 0 || resourceSize == 0) return {};

    std::vector<PeSection> sections;
    // Section headers follow the optional header, 40 bytes each, with virtual size, virtual
    // address, raw size and raw offset at 8, 12, 16 and 20.
    const std::uint64_t table = optional + optionalSize;
    for (unsigned i = 0; i < std::min<unsigned>(sectionCount, kMaxSections); ++i) {
        PeSection s;
        const std::uint64_t at = table + 40ull * i;
        if (!r.U32(at + 8, s.virtualSize) || !r.U32(at + 12, s.virtualAddress) ||
            !r.U32(at + 16, s.rawSize) || !r.U32(at + 20, s.rawOffset))
            return {};
        sections.push_back(s);
    }
    std::uint64_t resourceBase = 0;
    std::uint64_t available = 0;
    if (!RvaRange(sections, resourceRva, resourceBase, available)) return {};
    // The directory may claim more than its section holds; only what is there is read.
    const std::uint64_t usable = std::min<std::uint64_t>(resourceSize, available);

    // Type RT_VERSION -> first name -> first language -> data entry.
    std::uint32_t entry = 0;
    // Offsets inside the resource tree are relative to resourceBase, so the root directory is at
    // 0.
    std::uint32_t directory = 0;
    // A set top bit in an entry's data field marks a subdirectory; the first two levels must be
    // subdirectories and the third must not.
    if (!FindResourceEntry(r, resourceBase, usable, directory, kRtVersion, entry) || !(entry & 0x80000000u))
        return {};
    directory = entry & 0x7FFFFFFFu;
    if (!FindResourceEntry(r, resourceBase, usable, directory, 0, entry) || !(entry & 0x80000000u)) return {};
    directory = entry & 0x7FFFFFFFu;
    if (!FindResourceEntry(r, resourceBase, usable, directory, 0, entry) || (entry & 0x80000000u)) return {};
    // The leaf is a data entry holding the data's rva at 0 and its size at 4.
    if (entry > usable || usable - entry < 16) return {};
    std::uint32_t dataRva = 0, dataSize = 0;
    if (!r.U32(resourceBase + entry, dataRva) || !r.U32(resourceBase + entry + 4, dataSize)) return {};
    if (dataSize == 0 || dataSize > kMaxVersionRecord) return {};
    std::uint64_t dataOffset = 0;
    // The data must sit wholly inside one section's raw data to be read.
    if (!RvaToOffset(sections, dataRva, dataSize, dataOffset)) return {};
    std::vector<std::uint8_t> record;
    if (!r.Bytes(dataOffset, dataSize, record)) return {};
    return record;
}

std::vector<std::uint8_t> FindElfVersionRecord(const ByteSource& image)
{
    std::uint8_t ident[6] = {};
    if (!image.Read(0, ident, sizeof ident)) return {};
    if (ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') return {};
    // ident[4] is the class (1 for 32-bit, 2 for 64-bit) and ident[5] the byte order (2
    // big-endian); anything else is rejected.
    const bool is64 = ident[4] == 2;
    if (ident[4] != 1 && ident[4] != 2) return {};
    if (ident[5] != 1 && ident[5] != 2) return {};
    const ImageReader r(image, ident[5] == 2);

    std::uint64_t sectionTable = 0;
    std::uint16_t entrySize = 0, count = 0, namesIndex = 0;
    if (is64) {
        if (!r.U64(0x28, sectionTable) || !r.U16(0x3A, entrySize) || !r.U16(0x3C, count) ||
            !r.U16(0x3E, namesIndex))
            return {};
    } else {
        std::uint32_t table32 = 0;
        if (!r.U32(0x20, table32) || !r.U16(0x2E, entrySize) || !r.U16(0x30, count) ||
            !r.U16(0x32, namesIndex))
            return {};
        sectionTable = table32;
    }
    // Entries smaller than the section-header size of the class would make readSection read past
    // them.
    if (sectionTable == 0 || entrySize < (is64 ? 64u : 40u) || count == 0 || namesIndex >= count) return {};

    struct Section
    {
        std::uint32_t name = 0, type = 0;
        std::uint64_t offset = 0, size = 0;
    };
    auto readSection = [&](unsigned index, Section& s) {
        const std::uint64_t at = sectionTable + static_cast<std::uint64_t>(entrySize) * index;
        if (!r.U32(at, s.name) || !r.U32(at + 4, s.type)) return false;
        // The 64-bit header keeps offset and size at 24 and 32, the 32-bit one at 16 and 20.
        if (is64) return r.U64(at + 24, s.offset) && r.U64(at + 32, s.size);
        std::uint32_t offset = 0, size = 0;
        if (!r.U32(at + 16, offset) || !r.U32(at + 20, size)) return false;
        s.offset = offset;
        s.size = size;
        return true;
    };
    Section names;
    if (!readSection(namesIndex, names)) return {};
    constexpr std::uint32_t kNoBits = 8;
    // Comparing the terminator too means a longer name that merely starts with ".sv_version" does
    // not match.
    const std::size_t wantedLength = sizeof kElfVersionSection; // with the terminating NUL
    for (unsigned i = 0; i < count; ++i) {
        Section s;
        if (!readSection(i, s)) return {};
        // Sections without file contents are skipped, as are names whose offset leaves too few
        // bytes in the name table.
        if (s.type == kNoBits || s.name >= names.size || names.size - s.name < wantedLength) continue;
        char name[sizeof kElfVersionSection];
        if (!image.Read(names.offset + s.name, name, wantedLength)) continue;
        if (std::memcmp(name, kElfVersionSection, wantedLength) != 0) continue;
        std::vector<std::uint8_t> record;
        // The first matching section decides: if it is empty, too big or unreadable the result is
        // empty rather than trying later sections.
        if (s.size == 0 || s.size > kMaxVersionRecord ||
            !r.Bytes(s.offset, static_cast<std::size_t>(s.size), record))
            return {};
        return record;
    }
    return {};
}

std::vector<std::uint8_t> FindVersionRecord(const ByteSource& image)
{
    auto record = FindPeVersionResource(image);
    // An image that is not a PE, or has no version resource, falls through to the ELF search; an
    // empty result means neither found one.
    if (record.empty()) record = FindElfVersionRecord(image);
    return record;
}

namespace {

class FileByteSource final : public ByteSource
{
public:
    explicit FileByteSource(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return;
        struct stat st
        {
        };
        // size_ stays 0 when fstat fails or the path is not a regular file, so every nonempty Read
        // then fails.
        if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~FileByteSource() override
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    std::uint64_t Size() const override { return size_; }
    bool Read(std::uint64_t offset, void* out, std::size_t count) const override
    {
        if (offset > size_ || count > size_ - offset) return false;
        auto* bytes = static_cast<std::uint8_t*>(out);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
            // pread interrupted by a signal is retried; an end-of-file return of 0 or any other
            // error fails the read.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace

// Unlike the class constructor, reports every failure (unopenable file, no record, bad record) as
// false and never throws.
bool FileFixedVersionInfo(const std::string& path, VsFixedFileInfo& fixed)
{
    const FileByteSource file(path);
    if (!file.IsOpen()) return false;
    const auto record = FindVersionRecord(file);
    VersionBlock block;
    if (record.empty() || !ParseVersionBlock(record, block)) return false;
    fixed = block.fixed;
    return true;
}

TCoreFileVersionInfo::TCoreFileVersionInfo(const std::string& path)
{
    if (!FileExists(path)) throw ECoreFileVersionInfoError("The file " + path + " does not exist");
    const FileByteSource file(path);
    // errno still holds the open failure here, since the FileByteSource constructor does nothing
    // after a failed open.
    if (!file.IsOpen()) RaiseLastOSError(errno);
    buffer_ = FindVersionRecord(file);
    Parse();
}

TCoreFileVersionInfo::TCoreFileVersionInfo(std::span<const std::uint8_t> block)
    : buffer_(block.begin(), block.end())
{
    Parse();
}

void TCoreFileVersionInfo::Parse()
{
    // An empty buffer, from an image with no record, raises the same error as a malformed record.
    if (buffer_.empty() || !ParseVersionBlock(buffer_, block_))
        throw ECoreFileVersionInfoError("File contains no version information");
    // Flag bits: debug 1, info inferred 0x10, patched 4, pre-release 2, private 8, special 0x20.
    static constexpr std::uint32_t kFlagBits[] = {0x01, 0x10, 0x04, 0x02, 0x08, 0x20};
    // Only flags also set in the mask count, and each is moved to bit i of fileFlags_ in kFlagBits
    // order: active 0x03 gives bits 0 and 3, so fileFlags_ is 9.
    const std::uint32_t active = block_.fixed.fileFlags & block_.fixed.fileFlagsMask;
    fileFlags_ = 0;
    for (unsigned i = 0; i < 6; ++i)
        if (active & kFlagBits[i]) fileFlags_ |= 1u << i;
    // Starts on the first string table; with no tables items_ stays empty.
    SetLanguageIndex(0);
}

// The index is stored even when out of range, which leaves items_ empty.
void TCoreFileVersionInfo::SetLanguageIndex(int index)
{
    languageIndex_ = index;
    items_.clear();
    if (index < 0 || static_cast<std::size_t>(index) >= block_.languages.size()) return;
    for (const VersionItem& item : block_.itemList)
        if (item.tag == static_cast<std::uint32_t>(index))
            items_.push_back({item.line, block_.languages[static_cast<std::size_t>(index)]});
}

std::string TCoreFileVersionInfo::Value(const std::string& key) const
{
    // The first line whose text before '=' matches key wins; lines without '=' are skipped.
    for (const VersionItem& item : items_) {
        const auto equal = item.line.find('=');
        if (equal != std::string::npos && SameText(item.line.substr(0, equal), key))
            return item.line.substr(equal + 1);
    }
    return {};
}

std::string TCoreFileVersionInfo::GetVersionKeyValue(int index) const
{
    // Index 0 and anything past 12 give an empty string instead of touching the name table.
    if (index < 1 || index > 12) return {};
    return Value(kVersionKeyNames[index]);
}

std::string TCoreFileVersionInfo::FileVersionText() const
{
    const auto& f = block_.fixed;
    return std::to_string(f.fileVersionMS >> 16) + "." + std::to_string(f.fileVersionMS & 0xFFFF) + "." +
           std::to_string(f.fileVersionLS >> 16) + "." + std::to_string(f.fileVersionLS & 0xFFFF);
}

bool TCoreFileVersionInfo::QueryTranslation(std::uint16_t& language, std::uint16_t& codePage) const
{
    if (block_.translations.empty()) return false;
    // The first translation entry only: its low 16 bits are the language, its high 16 bits the
    // code page.
    language = static_cast<std::uint16_t>(block_.translations.front() & 0xFFFF);
    codePage = static_cast<std::uint16_t>(block_.translations.front() >> 16);
    return true;
}

bool TCoreFileVersionInfo::QueryString(std::string_view subBlock, std::string& value) const
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits on backslashes and drops empty parts, so "\StringFileInfo\12345678\ProductName" gives
    // three parts.
    while (start <= subBlock.size()) {
        const std::size_t slash = std::min(subBlock.find('\\', start), subBlock.size());
        if (slash > start) parts.emplace_back(subBlock.substr(start, slash - start));
        start = slash + 1;
    }
    if (parts.size() != 3 || !SameText(parts[0], "StringFileInfo")) return false;
    for (std::size_t table = 0; table < block_.tableKeys.size(); ++table) {
        // Only the first table whose key matches is searched; a missing item there returns false
        // without trying later tables with the same key.
        if (!SameText(block_.tableKeys[table], parts[1])) continue;
        for (const VersionItem& item : block_.itemList) {
            const auto equal = item.line.find('=');
            if (item.tag == table && SameText(item.line.substr(0, equal), parts[2])) {
                value = item.line.substr(equal + 1);
                return true;
            }
        }
        return false;
    }
    return false;
}

TCoreFileVersionInfo ProgramVersionInfo()
{
    // Reads the running program's own file, so it throws when that file has no version record.
    return TCoreFileVersionInfo(ModuleFileName());
}

} // namespace sv
