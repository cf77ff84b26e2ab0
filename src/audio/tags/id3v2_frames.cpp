// ID3v2 frame tables and payload decoding.
#include "audio/tags/id3v2_frames.h"

#include "audio/tags/tag_bytes.h"
#include "components/core/string_conversions.h"

#include <algorithm>
#include <array>

namespace sv {

namespace {

using K = Id3FrameKind;

constexpr Id3FrameRow kTable23[] = {
    {"AENC", u"", K::None},
    {"APIC", u"", K::None},
    {"ASPI", u"", K::None},
    {"COMM", u"COMMENTS", K::Comment},
    {"COMR", u"", K::None},
    {"ENCR", u"", K::None},
    {"EQU2", u"", K::None},
    {"ETCO", u"", K::None},
    {"GEOB", u"", K::None},
    {"GRID", u"", K::None},
    {"LINK", u"", K::None},
    {"MCDI", u"", K::None},
    {"MLLT", u"", K::None},
    {"OWNE", u"", K::None},
    {"PRIV", u"", K::None},
    {"PCNT", u"", K::None},
    {"POPM", u"", K::None},
    {"POSS", u"", K::None},
    {"RBUF", u"", K::None},
    {"RVA2", u"", K::None},
    {"RVRB", u"", K::None},
    {"SEEK", u"", K::None},
    {"SIGN", u"", K::None},
    {"SYLT", u"", K::None},
    {"SYTC", u"", K::None},
    {"TALB", u"ALBUM", K::Text},
    {"TBPM", u"BPM", K::Text},
    {"TCOM", u"COMPOSER", K::Text},
    {"TCON", u"GENRE", K::Text},
    {"TCOP", u"COPYRIGHT", K::Text},
    {"TDEN", u"ENCODINGTIME", K::Text},
    {"TDLY", u"PLAYLISTDELAY", K::Text},
    {"TDOR", u"RELEASETIME", K::Text},
    {"TDRC", u"RECORDTIME", K::Text},
    {"TDRL", u"RELEASETIME", K::Text},
    {"TDTG", u"TAGGINGTIME", K::Text},
    {"TENC", u"ENCODER", K::Text},
    {"TEXT", u"WRITER", K::Text},
    {"TFLT", u"FILETYPE", K::Text},
    {"TIPL", u"INVOLVEDPEOPLE", K::Text},
    {"TIT1", u"TITLE", K::Text},
    {"TIT2", u"TITLE", K::Text},
    {"TIT3", u"SUBTITLE", K::Text},
    {"TKEY", u"INITIALKEY", K::Text},
    {"TLAN", u"LANGUAGE", K::Text},
    {"TLEN", u"LENGTH", K::Text},
    {"TMCL", u"CREDITS", K::Text},
    {"TMED", u"MEDIATYPE", K::Text},
    {"TMOO", u"MOOD", K::Text},
    {"TOAL", u"ALBUM", K::Text},
    {"TOFN", u"FILENAME", K::Text},
    {"TOLY", u"WRITER", K::Text},
    {"TOPE", u"ARTIST", K::Text},
    {"TOWN", u"OWNER", K::Text},
    {"TPE1", u"ARTIST", K::Text},
    {"TPE2", u"BAND", K::Text},
    {"TPE3", u"PERFORMER", K::Text},
    {"TPE4", u"INTERPRETER", K::Text},
    {"TPOS", u"PARTOF", K::Text},
    {"TPRO", u"PRODUCER", K::Text},
    {"TPUB", u"PUBLISHER", K::Text},
    {"TRCK", u"TRACK", K::Text},
    {"TRSN", u"INETRADIO", K::Text},
    {"TRSO", u"INETRADIOOWNER", K::Text},
    {"TSOA", u"SORTORDER", K::Text},
    {"TSOP", u"PERFORMERSORTORDER", K::Text},
    {"TSOT", u"TITLESORTORDER", K::Text},
    {"TSRC", u"ISRC", K::Text},
    {"TSSE", u"SETTINGS", K::Text},
    {"TSST", u"SUBTITLE", K::Text},
    {"TXXX", u"USER", K::UserText},
    {"TYER", u"YEAR", K::Text},
    {"UFID", u"", K::None},
    {"USER", u"", K::None},
    {"USLT", u"", K::None},
    {"WCOM", u"COMMERCIALWEB", K::Url},
    {"WCOP", u"LEGALINFOWEB", K::Url},
    {"WOAF", u"OFFICIALWEB", K::Url},
    {"WOAR", u"ARTISTWEB", K::Url},
    {"WOAS", u"AUDIOWEB", K::Url},
    {"WORS", u"INETRADIOWEB", K::Url},
    {"WPAY", u"PAYMENTWEB", K::Url},
    {"WPUB", u"PUBLISHERWEB", K::Url},
    {"WXXX", u"WEB", K::UserUrl},
};
static_assert(std::size(kTable23) == 84);

constexpr Id3FrameRow kTable22[] = {
    {"BUF", u"", K::None},
    {"CNT", u"", K::None},
    {"COM", u"COMMENTS", K::Comment},
    {"CRA", u"", K::None},
    {"CRM", u"", K::None},
    {"EQU", u"", K::None},
    {"ETC", u"", K::None},
    {"GEO", u"", K::None},
    {"IPL", u"", K::None},
    {"LNK", u"", K::None},
    {"MCI", u"", K::None},
    {"MLL", u"", K::None},
    {"PIC", u"", K::None},
    {"POP", u"", K::None},
    {"REV", u"", K::None},
    {"RVA", u"", K::None},
    {"SLT", u"", K::None},
    {"STC", u"", K::None},
    {"TAL", u"ALBUM", K::Text},
    {"TBP", u"BPM", K::Text},
    {"TCM", u"COMPOSER", K::Text},
    {"TCO", u"GENRE", K::Text},
    {"TCR", u"COPYRIGHT", K::Text},
    {"TDA", u"DATE", K::Text},
    {"TDY", u"PLAYLISTDELAY", K::Text},
    {"TEN", u"ENCODER", K::Text},
    {"TFT", u"FILETYPE", K::Text},
    {"TIM", u"TIME", K::Text},
    {"TKE", u"INITIALKEY", K::Text},
    {"TLA", u"LANGUAGE", K::Text},
    {"TLE", u"LENGTH", K::Text},
    {"TMT", u"MEDIATYPE", K::Text},
    {"TOA", u"ARTIST", K::Text},
    {"TOF", u"FILENAME", K::Text},
    {"TOL", u"WRITER", K::Text},
    {"TOR", u"YEAR", K::Text},
    {"TOT", u"ALBUM", K::Text},
    {"TP1", u"ARTIST", K::Text},
    {"TP2", u"BAND", K::Text},
    {"TP3", u"PERFORMER", K::Text},
    {"TP4", u"INTERPRETER", K::Text},
    {"TPA", u"PARTOF", K::Text},
    {"TPB", u"PUBLISHER", K::Text},
    {"TRC", u"ISRC", K::Text},
    {"TRD", u"RECORDDATE", K::Text},
    {"TRK", u"TRACK", K::Text},
    {"TSA", u"SORTORDER", K::Text},
    {"TSI", u"SIZE", K::Text},
    {"TSP", u"PERFORMERSORTORDER", K::Text},
    {"TSS", u"SETTINGS", K::Text},
    {"TST", u"TITLESORTORDER", K::Text},
    {"TT1", u"TITLE", K::Text},
    {"TT2", u"TITLE", K::Text},
    {"TT3", u"SUBTITLE", K::Text},
    {"TXT", u"WRITER", K::Text},
    {"TXX", u"USER", K::UserText},
    {"TYE", u"YEAR", K::Text},
    {"UFI", u"", K::None},
    {"ULT", u"", K::None},
    {"WAF", u"OFFICIALWEB", K::Url},
    {"WAR", u"ARTISTWEB", K::Url},
    {"WAS", u"AUDIOWEB", K::Url},
    {"WCM", u"COMMERCIALWEB", K::Url},
    {"WCP", u"LEGALINFOWEB", K::Url},
    {"WPB", u"PUBLISHERWEB", K::Url},
    {"WXX", u"WEB", K::UserUrl},
};
static_assert(std::size(kTable22) == 66);

// Version 2.2 identifier -> version 2.3 identifier. LNK's payload names a frame by its
// three-letter identifier, which the reader widens as it carries the frame to LINK. CRM (an
// encrypted frame of its own kind) has no 2.3 counterpart and is absent. A common tagger adds
// to its 2.2 tags a compilation flag and sort orders that neither standard names (TCP, TS2,
// TSA, TSC, TSP, TST); it writes them in 2.3 as TCMP, TSO2, TSOA, TSOC, TSOP and TSOT, which
// other readers read there too. Each is read as its 2.3 form is: TSA, TSP and TST give the
// lines of TSOA, TSOP and TSOT; the others are carried.
constexpr std::pair<std::string_view, std::string_view> k22To23[] = {
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"EQU", "EQUA"}, {"ETC", "ETCO"},
    {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"LNK", "LINK"}, {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"PIC", "APIC"},
    {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"},
    {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCP", "TCMP"}, {"TCR", "TCOP"}, {"TDA", "TDAT"},
    {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"},
    {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"},
    {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"},
    {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TS2", "TSO2"}, {"TSA", "TSOA"},
    {"TSC", "TSOC"}, {"TSI", "TSIZ"}, {"TSP", "TSOP"}, {"TSS", "TSSE"}, {"TST", "TSOT"}, {"TT1", "TIT1"},
    {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"},
    {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"},
    {"WPB", "WPUB"}, {"WXX", "WXXX"},
};

constexpr const Id3FrameRow* RowIn(std::span<const Id3FrameRow> table, std::string_view id)
{
    for (const auto& row : table)
        if (row.id == id) return &row;
    return nullptr;
}

// A 2.2 frame whose 2.3 form gives a line gives the same line: a tag shows the same lines
// before and after its rewrite as 2.3.
constexpr bool Each22FrameReadsAsIts23Form()
{
    for (const auto& [from, to] : k22To23) {
        const Id3FrameRow* row23 = RowIn(kTable23, to);
        if (!row23 || !row23->handled()) continue;
        const Id3FrameRow* row22 = RowIn(kTable22, from);
        if (!row22 || row22->name != row23->name || row22->kind != row23->kind) return false;
    }
    return true;
}
static_assert(Each22FrameReadsAsIts23Form());

// Frames that share their common name with a primary frame: TIT1/TIT2 (TITLE), TOPE/TPE1
// (ARTIST), TOAL/TALB (ALBUM), TOLY/TEXT (WRITER), TDOR/TDRL (RELEASETIME), TSST/TIT3
// (SUBTITLE). TORY is the 2.3 form of 2.2's TOR, a second source of YEAR.
constexpr std::string_view kSecondary[] = {"TIT1", "TOPE", "TOAL", "TOLY", "TDOR", "TSST", "TORY"};

// An identifier of three or four letters as one number, the first letter highest.
constexpr uint32_t IdKey(std::string_view id)
{
    uint32_t key = 0;
    for (const char c : id)
        key = (key << 8) | static_cast<uint8_t>(c);
    return key;
}

template <size_t N> constexpr std::array<uint32_t, N> IdKeysOf(const Id3FrameRow (&table)[N])
{
    std::array<uint32_t, N> keys{};
    for (size_t i = 0; i < N; ++i)
        keys[i] = IdKey(table[i].id);
    return keys;
}

// Every identifier of a table has its version's length, so that a lookup can refuse any other.
constexpr bool AllOfLength(std::span<const Id3FrameRow> table, size_t length)
{
    for (const auto& row : table)
        if (row.id.size() != length) return false;
    return true;
}
static_assert(AllOfLength(kTable23, 4) && AllOfLength(kTable22, 3));

bool IsUtf16(std::uint8_t encoding)
{
    return encoding == kId3Utf16Bom || encoding == kId3Utf16BE;
}

WideString DropTrailingNuls(WideString text)
{
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    return text;
}

} // namespace

std::span<const Id3FrameRow> Id3v23FrameTable()
{
    return kTable23;
}

std::span<const Id3FrameRow> Id3v22FrameTable()
{
    return kTable22;
}

const Id3FrameRow* FindId3FrameRow(std::string_view id, int majorVersion)
{
    // Looked up for every frame of every tag read: the identifiers are compared as numbers.
    static constexpr auto kKeys23 = IdKeysOf(kTable23);
    static constexpr auto kKeys22 = IdKeysOf(kTable22);
    const bool v22 = majorVersion == 2;
    if (id.size() != (v22 ? 3 : 4)) return nullptr;
    const uint32_t key = IdKey(id);
    const std::span<const uint32_t> keys = v22 ? std::span<const uint32_t>(kKeys22) : kKeys23;
    const auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end()) return nullptr;
    return &(v22 ? Id3v22FrameTable() : Id3v23FrameTable())[static_cast<size_t>(found - keys.begin())];
}

std::string_view Id3v22IdTo23(std::string_view id)
{
    for (const auto& [from, to] : k22To23)
        if (from == id) return to;
    return {};
}

bool IsSecondaryId3Frame(std::string_view id23)
{
    return std::find(std::begin(kSecondary), std::end(kSecondary), id23) != std::end(kSecondary);
}

WideString DecodeId3Text(std::uint8_t encoding, std::string_view bytes)
{
    switch (encoding) {
    case kId3Latin1:
        return Latin1ToWide(bytes);
    case kId3Utf8:
        return Utf8ToWideText(bytes);
    case kId3Utf16BE:
        return Utf16BytesToWide(bytes, true);
    case kId3Utf16Bom:
        if (bytes.size() >= 2 && ByteAt(bytes, 0) == 0xFE && ByteAt(bytes, 1) == 0xFF)
            return Utf16BytesToWide(bytes.substr(2), true);
        if (bytes.size() >= 2 && ByteAt(bytes, 0) == 0xFF && ByteAt(bytes, 1) == 0xFE)
            return Utf16BytesToWide(bytes.substr(2), false);
        return Utf16BytesToWide(bytes, false);
    default:
        return {};
    }
}

Id3TerminatedSplit SplitId3Terminated(std::uint8_t encoding, std::string_view bytes)
{
    if (IsUtf16(encoding)) {
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            if (bytes[i] == 0 && bytes[i + 1] == 0) return {bytes.substr(0, i), bytes.substr(i + 2), true};
        return {bytes, {}, false};
    }
    auto nul = bytes.find('\0');
    if (nul == std::string_view::npos) return {bytes, {}, false};
    return {bytes.substr(0, nul), bytes.substr(nul + 1), true};
}

std::string EncodeId3Text(std::uint8_t encoding, std::u16string_view text)
{
    std::string bytes;
    switch (encoding) {
    case kId3Latin1:
        bytes = WideToLatin1(text);
        bytes.push_back('\0');
        break;
    case kId3Utf8:
        bytes = WideToUtf8Text(text);
        bytes.push_back('\0');
        break;
    case kId3Utf16BE:
        bytes = WideToUtf16Bytes(text, true);
        bytes.append(2, '\0');
        break;
    default:
        bytes = "\xFF\xFE";
        bytes += WideToUtf16Bytes(text, false);
        bytes.append(2, '\0');
        break;
    }
    return bytes;
}

std::optional<WideString> DecodeId3FramePayload(Id3FrameKind kind, std::string_view payload)
{
    if (kind == Id3FrameKind::Url) return DropTrailingNuls(Latin1ToWide(payload));
    if (payload.empty()) return std::nullopt;
    std::uint8_t encoding = ByteAt(payload, 0);
    if (encoding > kId3Utf8) return std::nullopt;
    std::string_view body = payload.substr(1);
    switch (kind) {
    case Id3FrameKind::Text: {
        WideString joined;
        while (!body.empty()) {
            auto split = SplitId3Terminated(encoding, body);
            // Each UTF-16 value has a byte-order mark of its own, or none (little-endian).
            WideString value = DropTrailingNuls(DecodeId3Text(encoding, split.text));
            if (!value.empty()) {
                if (!joined.empty()) joined += kId3ValueSeparator;
                joined += value;
            }
            body = split.rest;
        }
        return joined;
    }
    case Id3FrameKind::UserText:
        return DropTrailingNuls(DecodeId3Text(encoding, SplitId3Terminated(encoding, body).rest));
    case Id3FrameKind::UserUrl:
        // The URL itself is always ISO-8859-1, whatever the description's encoding.
        return DropTrailingNuls(Latin1ToWide(SplitId3Terminated(encoding, body).rest));
    case Id3FrameKind::Comment:
        if (body.size() < 3) return std::nullopt;
        return DropTrailingNuls(DecodeId3Text(encoding, SplitId3Terminated(encoding, body.substr(3)).rest));
    default:
        return std::nullopt;
    }
}

namespace {

// A text re-encoded as UTF-16 with a mark; without terminated, the terminator is left off.
std::string ReencodeText(std::uint8_t encoding, std::string_view text, bool terminated)
{
    std::string out = EncodeId3Text(kId3Utf16Bom, DecodeId3Text(encoding, text));
    if (!terminated) out.resize(out.size() - 2);
    return out;
}

// Every terminated text of bytes re-encoded, each with a mark of its own: the values of a text
// frame, which the reader decodes one by one.
std::string ReencodeValues(std::uint8_t encoding, std::string_view bytes)
{
    std::string out;
    while (!bytes.empty()) {
        auto split = SplitId3Terminated(encoding, bytes);
        out += ReencodeText(encoding, split.text, split.terminated);
        bytes = split.rest;
    }
    return out;
}

// The terminated description re-encoded, and what follows it: as one text (NULs inside it
// kept as NULs, under one mark, as the reader decodes the text of a comment or user text), or
// as it is.
std::string ReencodeDescribed(std::uint8_t encoding, std::string_view bytes, bool textFollows)
{
    auto split = SplitId3Terminated(encoding, bytes);
    std::string out = ReencodeText(encoding, split.text, split.terminated);
    if (!textFollows)
        out += split.rest;
    else if (!split.rest.empty())
        out += ReencodeText(encoding, split.rest, false);
    return out;
}

} // namespace

std::optional<std::string> ReencodeId3PayloadFor23(std::string_view id23, std::string_view payload)
{
    if (payload.empty()) return std::nullopt;
    std::uint8_t encoding = ByteAt(payload, 0);
    if (encoding != kId3Utf16BE && encoding != kId3Utf8) return std::nullopt;
    std::string out(1, static_cast<char>(kId3Utf16Bom));
    std::string_view body = payload.substr(1);
    if (id23 == "COMM" || id23 == "USLT") {
        if (body.size() < 3) return std::nullopt;
        out += body.substr(0, 3);
        out += ReencodeDescribed(encoding, body.substr(3), true);
    } else if (id23 == "TXXX") {
        out += ReencodeDescribed(encoding, body, true);
    } else if (id23 == "WXXX") {
        out += ReencodeDescribed(encoding, body, false); // the URL itself is ISO-8859-1
    } else if (id23 == "APIC") {
        auto mimeEnd = body.find('\0');
        if (mimeEnd == std::string_view::npos || mimeEnd + 2 > body.size()) return std::nullopt;
        out += body.substr(0, mimeEnd + 2); // MIME type, its NUL, picture type
        out += ReencodeDescribed(encoding, body.substr(mimeEnd + 2), false);
    } else if (!id23.empty() && id23[0] == 'T') {
        out += ReencodeValues(encoding, body);
    } else {
        return std::nullopt;
    }
    return out;
}

std::optional<WideString> Id3FrameDescription(Id3FrameKind kind, std::string_view payload)
{
    if (payload.empty()) return std::nullopt;
    std::uint8_t encoding = ByteAt(payload, 0);
    if (encoding > kId3Utf8) return std::nullopt;
    std::string_view body = payload.substr(1);
    if (kind == Id3FrameKind::Comment) {
        if (body.size() < 3) return std::nullopt;
        body = body.substr(3);
    } else if (kind != Id3FrameKind::UserText && kind != Id3FrameKind::UserUrl) {
        return std::nullopt;
    }
    return DecodeId3Text(encoding, SplitId3Terminated(encoding, body).text);
}

} // namespace sv
