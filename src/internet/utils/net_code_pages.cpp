// Windows code-page numbers on glibc's iconv.
#include "internet/utils/net_code_pages.h"

#include "components/core/string_conversions.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>

namespace sv {
namespace {

// Written, as two little-endian bytes, in place of each byte sequence iconv cannot decode.
constexpr char16_t kReplacement = 0xFFFD;

// Code pages whose iconv name is not simply "CP<number>".
struct NamedCodePage
{
    std::uint32_t codePage;
    const char* name;
};
// Looked up before any "CP<number>" name is formed. Several code pages share one iconv name
// (50220, 50221 and 50222 all give "ISO-2022-JP"; 28598 and 38598 both give "ISO-8859-8"), so
// iconv treats those code pages alike.
constexpr NamedCodePage kNamed[] = {
    {37, "IBM037"},         {500, "IBM500"},
    {708, "ISO-8859-6"},    {870, "IBM870"},
    {875, "CP875"},         {1026, "IBM1026"},
    {1047, "IBM1047"},      {1140, "IBM1140"},
    {1141, "IBM1141"},      {1142, "IBM1142"},
    {1143, "IBM1143"},      {1144, "IBM1144"},
    {1145, "IBM1145"},      {1146, "IBM1146"},
    {1147, "IBM1147"},      {1148, "IBM1148"},
    {1149, "IBM1149"},      {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},     {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},    {10000, "MACINTOSH"},
    {10004, "MAC-ARABIC"},  {10005, "MACHEBREW"},
    {10006, "MACGREEK"},    {10007, "MACCYRILLIC"},
    {10010, "MACROMANIA"},  {10017, "MACUKRAINIAN"},
    {10021, "MACTHAI"},     {10029, "MACCENTRALEUROPE"},
    {10079, "MACICELAND"},  {10081, "MACTURKISH"},
    {10082, "MACCROATIAN"}, {20127, "ASCII"},
    {20261, "T.61-8BIT"},   {20866, "KOI8-R"},
    {21866, "KOI8-U"},      {20936, "GB2312"},
    {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},  {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"}, {38598, "ISO-8859-8"},
    {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"}, {50225, "ISO-2022-KR"},
    {50227, "ISO-2022-CN"}, {50229, "ISO-2022-CN-EXT"},
    {51932, "EUC-JP"},      {51936, "EUC-CN"},
    {51949, "EUC-KR"},      {54936, "GB18030"},
    {65000, "UTF-7"},       {65001, "UTF-8"},
    {932, "CP932"},         {936, "CP936"},
    {949, "CP949"},         {950, "CP950"},
    {874, "CP874"},         {20269, "ISO_6937"},
};

// The single-byte code pages (ranges inclusive).
constexpr std::uint32_t kSbcs[][2] = {
    {37, 37},       {437, 437},     {500, 500},     {708, 708},     {720, 720},     {737, 737},
    {775, 775},     {850, 850},     {852, 852},     {855, 855},     {857, 857},     {858, 858},
    {860, 866},     {869, 869},     {874, 874},     {875, 875},     {1026, 1026},   {1140, 1145},
    {1147, 1147},   {1149, 1149},   {1250, 1258},   {10000, 10000}, {10004, 10007}, {10010, 10010},
    {10017, 10017}, {10021, 10021}, {10029, 10029}, {10079, 10079}, {10081, 10082}, {20105, 20108},
    {20127, 20127}, {20269, 20269}, {20273, 20273}, {20277, 20278}, {20280, 20280}, {20284, 20285},
    {20290, 20290}, {20297, 20297}, {20420, 20420}, {20423, 20424}, {20833, 20833}, {20838, 20838},
    {20866, 20866}, {20871, 20871}, {20880, 20880}, {20905, 20905}, {20924, 20924}, {21025, 21025},
    {21027, 21027}, {21866, 21866}, {28591, 28599}, {28605, 28605}, {38598, 38598}};

// Owns one iconv descriptor and closes it on destruction; copying is deleted so that no two
// objects close the same descriptor.
class Converter
{
public:
    // An empty name, as NetCodePageIconvName returns for a code page iconv cannot open, gives the
    // failed-descriptor value without calling iconv_open, so ok() is false just as after a failed
    // iconv_open.
    Converter(const std::string& to, const std::string& from)
        : cd_(to.empty() || from.empty() ? reinterpret_cast<iconv_t>(-1)
                                         : ::iconv_open(to.c_str(), from.c_str()))
    {
    }
    ~Converter()
    {
        if (ok()) ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can; on a sequence it cannot convert, calls skip(in, left, out, errno)
    // to step over it and write a replacement, then goes on.
    template <class Skip> std::string run(const char* in, std::size_t left, Skip skip)
    {
        std::string out;
        char buffer[4096];
        while (left > 0) {
            char* inPtr = const_cast<char*>(in);
            char* outPtr = buffer;
            std::size_t room = sizeof(buffer);
            // iconv advances inPtr and lowers left by the bytes it consumed, even when it stops on
            // an error, so the append and the new in position below hold in every case.
            const std::size_t rc = ::iconv(cd_, &inPtr, &left, &outPtr, &room);
            // errno is read right after iconv, before the append below can change it.
            const int error = errno;
            out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
            in = inPtr;
            // Any result other than -1 means the whole remaining input was converted.
            if (rc != static_cast<std::size_t>(-1)) break;
            // The buffer was full; its contents are already appended, so the loop runs again with
            // an empty buffer.
            if (error == E2BIG) continue;
            // On an undecodable or incomplete sequence, skip writes a replacement and steps over
            // it; returning false stops conversion and keeps what was converted so far.
            if (!skip(in, left, out, error)) break;
        }
        // Stateful encodings (ISO-2022) return to their initial state at the end.
        char* outPtr = buffer;
        std::size_t room = sizeof(buffer);
        ::iconv(cd_, nullptr, nullptr, &outPtr, &room);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        return out;
    }

private:
    iconv_t cd_;
};

} // namespace

std::uint32_t NetSystemCodePage()
{
    return kNetCodePageUtf8;
}

// Linear search of inclusive ranges; for example, 1252 falls in {1250, 1258} and gives true.
bool NetIsSBCSCodePage(std::uint32_t codePage)
{
    for (const auto& range : kSbcs)
        if (codePage >= range[0] && codePage <= range[1]) return true;
    return false;
}

std::string NetCodePageIconvName(std::uint32_t codePage)
{
    // 0 stands for the system code page and is resolved before the lookup.
    if (codePage == 0) codePage = NetSystemCodePage();
    for (const auto& named : kNamed)
        if (named.codePage == codePage) return named.name;
    char buffer[16];
    // 1252, for example, is not in kNamed and becomes "CP1252"; 16 bytes hold "CP", the ten digits
    // of the largest uint32 and the NUL.
    std::snprintf(buffer, sizeof(buffer), "CP%u", codePage);
    // The formed name is returned only if iconv can convert from it to UTF-16LE; otherwise the
    // result is empty, and the Converter a caller builds from it then reports !ok().
    Converter probe("UTF-16LE", buffer);
    return probe.ok() ? buffer : std::string();
}

bool NetMultiByteToWide(std::uint32_t codePage, std::string_view bytes, WideString& wide)
{
    wide.clear();
    if (codePage == 0) codePage = NetSystemCodePage();
    // UTF-8 bypasses iconv through Utf8ToWideText and always succeeds.
    if (codePage == kNetCodePageUtf8) {
        wide = Utf8ToWideText(bytes);
        return true;
    }
    Converter cv("UTF-16LE", NetCodePageIconvName(codePage));
    // No converter for this code page: false, with wide left empty.
    if (!cv.ok()) return false;
    const std::string raw = cv.run(bytes.data(), bytes.size(),
                                   [](const char*& in, std::size_t& left, std::string& out, int error) {
                                       // One undecodable byte becomes U+FFFD; a truncated sequence at the end
                                       // becomes one too.
                                       const char replacement[2] = {static_cast<char>(kReplacement & 0xFF),
                                                                    static_cast<char>(kReplacement >> 8)};
                                       out.append(replacement, 2);
                                       // EINVAL is an incomplete sequence at the end of the input:
                                       // setting left to 0 and returning false ends the loop, and
                                       // the one replacement stands for every remaining byte.
                                       if (error == EINVAL) {
                                           left = 0;
                                           return false;
                                       }
                                       // Otherwise only one byte is skipped; for three bytes with
                                       // an undecodable middle one, the output is the first
                                       // character, U+FFFD, then the third character.
                                       ++in;
                                       --left;
                                       return left > 0;
                                   });
    // raw holds UTF-16LE byte pairs, rebuilt here low byte first into each char16_t.
    wide.resize(raw.size() / 2);
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                        static_cast<unsigned char>(raw[2 * i + 1]) << 8);
    return true;
}

bool NetWideToMultiByte(std::uint32_t codePage, std::u16string_view wide, std::string& bytes)
{
    bytes.clear();
    if (codePage == 0) codePage = NetSystemCodePage();
    if (codePage == kNetCodePageUtf8) {
        bytes = WideToUtf8Text(wide);
        return true;
    }
    Converter cv(NetCodePageIconvName(codePage), "UTF-16LE");
    if (!cv.ok()) return false;
    // The input is laid out as UTF-16LE bytes to match the converter's source name.
    std::string raw(wide.size() * 2, '\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        raw[2 * i] = static_cast<char>(wide[i] & 0xFF);
        raw[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    // Converting "?" from ASCII gives the replacement in the target code page's own bytes; where
    // iconv cannot do that, a literal "?" is written instead.
    Converter question(NetCodePageIconvName(codePage), "ASCII");
    bytes = cv.run(raw.data(), raw.size(), [&](const char*& in, std::size_t& left, std::string& out, int) {
        // An unmappable character (a surrogate pair counts as one) becomes "?".
        std::size_t unit = 2;
        // A high surrogate with at least one more unit after it makes the skip 4 bytes, so a pair
        // yields one "?", not two.
        if (left >= 4) {
            const unsigned hi = static_cast<unsigned char>(in[0]) | static_cast<unsigned char>(in[1]) << 8;
            if (hi >= 0xD800 && hi <= 0xDBFF) unit = 4;
        }
        // Clamps the step so that in and left never pass the end when the last unit is cut short.
        if (left < unit) unit = left;
        out += question.ok()
                   ? question.run("?", 1, [](const char*&, std::size_t&, std::string&, int) { return false; })
                   : "?";
        in += unit;
        left -= unit;
        return left > 0;
    });
    // True even when characters were replaced; false only when no converter exists for the code
    // page.
    return true;
}

std::string NetUnicodeToCodePage(std::u16string_view wide, std::uint32_t codePage)
{
    std::string bytes;
    // The result flag is dropped: a code page iconv cannot convert to gives an empty string.
    NetWideToMultiByte(codePage, wide, bytes);
    return bytes;
}

std::string NetUnicodeToDefaultAnsi(std::u16string_view wide)
{
    return NetUnicodeToCodePage(wide, 0);
}

std::string NetConvertCodePage(std::string_view s, std::uint32_t from, std::uint32_t to)
{
    // Equal code pages return the input unchanged, without checking that it is valid in that code
    // page.
    if (s.empty() || from == to) return std::string(s);
    WideString wide;
    // A decoding failure and an input that decodes to nothing both give an empty result.
    if (!NetMultiByteToWide(from, s, wide) || wide.empty()) return {};
    std::string out;
    NetWideToMultiByte(to, wide, out);
    return out;
}

std::string NetCodePageToUtf8(std::string_view s, std::uint32_t codePage)
{
    // Passes through UTF-16 like any other conversion, unless codePage already equals
    // kNetCodePageUtf8, in which case the input is returned unchanged.
    return NetConvertCodePage(s, codePage, kNetCodePageUtf8);
}

std::string NetUtf8ToCodePage(std::string_view s, std::uint32_t codePage)
{
    return NetConvertCodePage(s, kNetCodePageUtf8, codePage);
}

} // namespace sv
