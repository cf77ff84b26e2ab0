// The table of MIME charset names and Windows code pages (80 entries, ids 0-79).
//
// Entry 0 is the system code page (UTF-8 here, named like the UTF-8 entry); entry 1 is the
// unknown charset (code page 0x10000, no names). Each entry's names are space-separated
// aliases, the first being the preferred MIME name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

constexpr std::uint8_t kNetCharsetSystem = 0;
constexpr std::uint8_t kNetCharsetUnknown = 1;
constexpr std::uint32_t kNetUnknownCodePage = 0x10000;
constexpr std::size_t kNetCharsetCount = 80;

struct TNetCharsetInfo
{
    std::uint8_t CharsetId;
    std::uint32_t CodePage;
    std::string MimeNames;   // aliases separated by blanks; the first is the preferred name
    std::string Description; // may be empty
};

// The whole table, indexed by charset id.
const std::vector<TNetCharsetInfo>& NetCharsetTable();

// The entry whose aliases hold the name (case ignored; ids 2-79 searched before the system
// entry); kNetCharsetUnknown when none does.
std::uint8_t NetMimeNameToCharsetId(std::string_view name);
// The code page of a MIME charset name; kNetUnknownCodePage when unknown.
std::uint32_t NetMimeNameToCodePage(std::string_view name);
// The preferred MIME name of a code page; empty when the table has none.
std::string NetCodePageToMimeName(std::uint32_t codePage);

// The system code page's cached facts.
std::uint32_t NetCharsetSystemCodePage();
int NetCharsetSystemMaxCharSize(); // bytes per character at most (4 for UTF-8)
bool NetCharsetSystemIsSingleByte();

} // namespace sv
