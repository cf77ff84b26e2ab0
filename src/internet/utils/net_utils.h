// Shared routines of the internet suite: thread id and 32-bit ticks, words, hex and Base64,
// string helpers, host brackets, ALPN lists, random numbers and file information.
//
// Dates live in net_dates.h, code pages in net_code_pages.h, host names in net_idn.h and the
// charset table in net_charset_table.h. The routines report failure through their results
// (empty, false, -1, 0), never by raising.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

// ---- Threads, ticks and words ----

// The kernel's id of the calling thread (32-bit).
std::uint32_t NetGetCurrentThreadId();
// Milliseconds of a monotonic clock, truncated to 32 bits: wraps after about 49.7 days.
std::uint32_t NetGetTickCount();
// Ticks from start to now across a wrap: (0xFFFFFFFF - start) + now when now < start.
std::uint32_t NetDiffTicks(std::uint32_t start, std::uint32_t now);

std::uint32_t NetMakeLong(std::uint32_t low, std::uint32_t high);
std::uint32_t NetHiWord(std::uint32_t value);
std::uint32_t NetSwapBytes16(std::uint32_t value);

// ---- Hex and Base64 (hex output is upper case) ----

int NetHexToNibble(char c);
bool IsXDigit(char c);
std::string NetBufToHex(const void* buffer, std::size_t length);
std::string NetStrToHex(std::string_view s);
std::string NetBufToHexSep(const void* buffer, long length, char separator);
std::string NetBase64EncodeBuf(const void* buffer, std::size_t length);
std::string NetBase64EncodeA(std::string_view s);
std::string NetBase64DecodeA(std::string_view s);

// ---- Strings ----

// Leading blanks skipped, then decimal digits up to the first other character; 0 for nullptr.
long NetAtoi(const char* text);
std::string NetIntToStrA(long long value);
std::string NetTrim(std::string_view s);                    // blanks and control characters at both ends
std::string NetLowerCase(std::string_view s);               // ASCII letters
std::string NetUpperCase(std::string_view s);               // ASCII letters
std::string NetUpperCaseA(std::string_view s);              // only a-z
int NetCompareText(std::string_view a, std::string_view b); // ASCII case ignored; <0, 0, >0
int NetCompareStr(std::string_view a, std::string_view b);
std::size_t NetStrLen(const char* s); // 0 for nullptr
// 1-based position of sub in s starting at offset (1-based); 0 when absent.
std::size_t NetPosEx(std::string_view sub, std::string_view s, std::size_t offset = 1);
// Copies count bytes of source from offset into s at the 1-based position, growing s when short.
void NetMoveIntoString(const void* source, std::size_t offset, std::string& s, std::size_t count,
                       std::size_t position);
// Moves count bytes within s from the 1-based position from to to (overlap allowed, bounded).
void NetMoveWithinString(std::string& s, std::size_t from, std::size_t to, std::size_t count);
bool NetStartsTextCI(std::string_view text, std::string_view prefix);
bool NetStrContains(std::string_view text, std::string_view part);

// "[host]" for an IPv6 literal (a host with ":" and no "[" yet, its last groups dotted or not, as
// in "::ffff:192.0.2.1"); anything else unchanged.
std::string NetBracketHost(std::string_view host);
std::string NetColonPair(std::string_view host, std::string_view port);

// The trimmed message of an exception; empty when there is none.
std::string NetExceptionText(const std::exception* e);

// ---- ALPN protocol lists (each name preceded by its length byte) ----

// Appends the names to list; count of names, 0 when a length byte is 0 or runs past the end.
int NetAlpnWireToList(const std::uint8_t* bytes, std::size_t length, std::vector<std::string>& list);
// The names joined by ",", stopping silently at the first malformed entry.
std::string NetAlpnWireToText(const std::uint8_t* bytes, std::size_t length);
// Writes the names (empty ones and names over 255 bytes skipped); returns the total size.
std::size_t NetStringsToAlpnWire(const std::vector<std::string>& list, std::vector<std::uint8_t>& bytes);

// ---- Random numbers ----

// Fills the buffer from the kernel's random source (getrandom); false when it cannot.
bool NetCryptRandom(void* buffer, std::size_t length);
// A non-zero seed: MD5 over the monotonic clock and 8 random bytes.
std::uint32_t NetRandomSeed();
// A value in 0 .. n-1 from the suite's xorshift32 generator (seeded on first use).
std::uint32_t NetRandomInt(std::uint32_t n);

// ---- Files ----

// Last-write time (UTC, as a date value in days from 1899-12-30) and size of a file; false and
// size -1 when it cannot be found.
bool NetGetFileInfo(const std::string& name, double& dateTime, std::int64_t& size);
std::int64_t NetGetFileSize(const std::string& name);

} // namespace sv
