// The two ID3v2 frame tables (three-letter identifiers of version 2.2, four-letter ones of
// versions 2.3 and 2.4) and the decoding of the text-bearing frame payloads.
#pragma once

#include "audio/tags/field_values.h"
#include "components/core/types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sv {

enum class Id3FrameKind : std::uint8_t
{
    None,     // recognised, not read
    Text,     // text information frame: encoding byte, text
    UserText, // TXXX / TXX: encoding byte, description, value
    Url,      // W... frames: the URL in ISO-8859-1
    UserUrl,  // WXXX / WXX: encoding byte, description, URL
    Comment,  // COMM / COM: encoding byte, language, description, text
};

struct Id3FrameRow
{
    std::string_view id;
    std::u16string_view name; // common name in the tag-field list; empty when not handled
    Id3FrameKind kind;
    constexpr bool handled() const { return kind != Id3FrameKind::None; }
};

// Rows of versions 2.3 and 2.4 in table order, which is also the order of writing.
std::span<const Id3FrameRow> Id3v23FrameTable();
// Rows of version 2.2.
std::span<const Id3FrameRow> Id3v22FrameTable();

// The row of an identifier in the table of the given major version; nullptr when unknown.
const Id3FrameRow* FindId3FrameRow(std::string_view id, int majorVersion);

// The version 2.3 identifier of a version 2.2 frame; empty when the frame has no 2.3 form
// (then a 2.2 tag that holds it is not rewritten as 2.3).
std::string_view Id3v22IdTo23(std::string_view id);

// Several 2.3 identifiers share one common name (TIT1 and TIT2 both give TITLE). The primary
// one is read first and is the one the writer produces from the field; the others keep the
// values they had in the file.
bool IsSecondaryId3Frame(std::string_view id23);

// Encodings of the ID3v2.4 standard.
enum Id3TextEncoding : std::uint8_t
{
    kId3Latin1 = 0,
    kId3Utf16Bom = 1,
    kId3Utf16BE = 2,
    kId3Utf8 = 3,
};

// Decodes one text in the given encoding. For UTF-16 with a byte-order mark the mark selects
// the byte order (little-endian when there is none); an odd trailing byte is ignored.
WideString DecodeId3Text(std::uint8_t encoding, std::string_view bytes);

// Splits bytes at the first terminator of the encoding (one NUL byte, or an aligned NUL pair
// for UTF-16): the part before it, and everything after it. Without a terminator the whole
// input is the first part and the rest is empty.
struct Id3TerminatedSplit
{
    std::string_view text;
    std::string_view rest;
    bool terminated = false;
};
Id3TerminatedSplit SplitId3Terminated(std::uint8_t encoding, std::string_view bytes);

// Encodes a text as the writer stores it (encoding 0: ISO-8859-1; 1: mark FF FE and UTF-16
// little-endian), followed by the encoding's terminator.
std::string EncodeId3Text(std::uint8_t encoding, std::u16string_view text);

// Several values of one text frame (version 2.4 separates them by the encoding's terminator,
// and writers of 2.3 do the same) make one line of those values (kValueSeparator,
// field_values.h), the line marked as holding several: a value that holds "; " stays one.
inline constexpr std::u16string_view kId3ValueSeparator = kValueSeparator;

// Value carried by a handled frame's payload, by the row's kind; nullopt when the payload is
// malformed (empty, unknown encoding byte). Trailing NUL characters are dropped; the values of
// a text frame are joined by kId3ValueSeparator (empty values left out).
std::optional<WideString> DecodeId3FramePayload(Id3FrameKind kind, std::string_view payload);

// A payload whose texts use an encoding that version 2.3 does not have (2: UTF-16 big-endian
// without mark, 3: UTF-8), with those texts re-encoded as UTF-16 with a mark, so that they
// read back as they did: each value of a text frame under a mark of its own, the text of a
// COMM, USLT or TXXX after its description as one text (a NUL in it stays a NUL). nullopt when
// the payload needs no change or its layout is not one of the text-bearing frames (T...,
// COMM, USLT, WXXX, APIC).
std::optional<std::string> ReencodeId3PayloadFor23(std::string_view id23, std::string_view payload);

// Description of a COMM, WXXX or TXXX payload (nullopt when the payload is malformed).
std::optional<WideString> Id3FrameDescription(Id3FrameKind kind, std::string_view payload);

} // namespace sv
