/*
 * Converts between UTF-8 bytes and UTF-16 units one code point at a time, and converts whole
 * strings by chaining a decoder into an encoder. Every routine takes a 1-based position by
 * reference and moves it past what it consumed or produced. The writers never grow their target.
 * The whole-string converters size the output for the worst case first, then trim it to the final
 * write position.
 */
#include "components/core/string_conversions.h"

namespace sv {

namespace {

struct Utf8Lead
{
    unsigned length;      // bytes in the whole sequence
    unsigned char mask;   // payload bits of the lead byte
    UCS4 minimum;         // smallest value this length may encode (shorter forms are overlong)
};

// Lead bytes 0xC0..0xFD; the 5- and 6-byte forms are kept for values up to 0x7FFFFFFF.
bool classifyLead(unsigned char b, Utf8Lead& lead)
{
    if (b >= 0xC0 && b <= 0xDF) lead = {2, 0x1F, 0x80};
    else if (b >= 0xE0 && b <= 0xEF) lead = {3, 0x0F, 0x800};
    else if (b >= 0xF0 && b <= 0xF7) lead = {4, 0x07, 0x10000};
    else if (b >= 0xF8 && b <= 0xFB) lead = {5, 0x03, 0x200000};
    else if (b >= 0xFC && b <= 0xFD) lead = {6, 0x01, 0x4000000};
    else return false;
    return true;
}

} // namespace

UCS4 Utf8GetNextChar(std::string_view text, std::size_t& pos)
{
    const std::size_t n = text.size();
    // A position of 0 or beyond the end gives U+FFFD and leaves pos unchanged, so a loop on pos
    // has to stop at size() itself.
    if (pos < 1 || pos > n) return kReplacementChar;
    const auto b = static_cast<unsigned char>(text[pos - 1]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    Utf8Lead lead{};
    // A continuation byte or 0xFE/0xFF as lead, or a sequence that would run past the end,
    // consumes just this one byte, so decoding resumes at the next byte.
    if (!classifyLead(b, lead) || pos - 1 + lead.length > n) {
        ++pos;
        return kReplacementChar;
    }
    UCS4 value = b & lead.mask;
    for (unsigned i = 1; i < lead.length; ++i) {
        const auto c = static_cast<unsigned char>(text[pos - 1 + i]);
        if (c < 0x80 || c > 0xBF) {
            pos += i; // the bad byte starts the next character
            return kReplacementChar;
        }
        // Each continuation byte adds six bits. For E2 82 AC the value starts at 2, becomes 0x82,
        // then 0x20AC.
        value = (value << 6) | (c & 0x3F);
    }
    pos += lead.length;
    // An overlong form would let C0 80 smuggle a NUL past checks made on the bytes.
    return value < lead.minimum ? kReplacementChar : value;
}

UCS4 Utf16GetNextChar(std::u16string_view text, std::size_t& pos)
{
    const std::size_t n = text.size();
    if (pos < 1 || pos > n) return kReplacementChar;
    const UCS4 u = text[pos - 1];
    if (u >= 0xD800 && u <= 0xDBFF) {
        if (pos < n) {
            const UCS4 low = text[pos];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                pos += 2;
                // D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600. A high surrogate not
                // followed by a low one consumes only itself.
                return ((u - 0xD800) << kSurrogateShift) + low - 0xDC00 + kSurrogateBase;
            }
        }
        ++pos;
        return kReplacementChar;
    }
    ++pos;
    // A low surrogate with no high one before it is malformed.
    if (u >= 0xDC00 && u <= 0xDFFF) return kReplacementChar;
    return u;
}

bool Utf8SetNextChar(std::string& text, std::size_t& pos, UCS4 cp)
{
    unsigned char bytes[6];
    unsigned count;
    if (cp < 0x80) {
        bytes[0] = static_cast<unsigned char>(cp);
        count = 1;
    } else {
        // Values above 0x7FFFFFFF fit no form even in six bytes. Form 0 is two bytes, and each
        // limit passed adds a byte; for 0x20AC the loop stops at form 1, giving three bytes E2 82
        // AC.
        if (cp > kMaxUcs4) cp = kReplacementChar;
        static constexpr UCS4 kLimits[] = {0x800, 0x10000, 0x200000, 0x4000000, 0x80000000u};
        static constexpr unsigned char kLeadMarks[] = {0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
        unsigned form = 0;
        while (cp >= kLimits[form]) ++form;
        count = form + 2;
        // Continuation bytes are filled from the end, six bits each, so what is left in cp
        // afterwards fits the lead byte's payload bits.
        for (unsigned i = count - 1; i > 0; --i) {
            bytes[i] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            cp >>= 6;
        }
        bytes[0] = static_cast<unsigned char>(kLeadMarks[form] | cp);
    }
    // The sequence is built before this check, so when it does not fit, nothing is written and pos
    // stays where it was.
    if (pos < 1 || pos - 1 + count > text.size()) return false;
    for (unsigned i = 0; i < count; ++i) text[pos - 1 + i] = static_cast<char>(bytes[i]);
    pos += count;
    return true;
}

bool WideAppendCodePoint(WideString& text, std::size_t& pos, UCS4 cp)
{
    if (pos < 1) return false;
    // UTF-16 cannot express values beyond U+10FFFF, so they become one U+FFFD unit.
    if (cp > kMaxUtf16CodePoint) cp = kReplacementChar;
    if (cp <= kMaxBmpCodePoint) {
        if (pos > text.size()) return false;
        text[pos - 1] = static_cast<WideChar>(cp);
        ++pos;
        return true;
    }
    // A pair needs two free units, at pos and at pos + 1.
    if (pos + 1 > text.size()) return false;
    cp -= kSurrogateBase;
    text[pos - 1] = static_cast<WideChar>(0xD800 | (cp >> kSurrogateShift));
    text[pos] = static_cast<WideChar>(0xDC00 | (cp & kSurrogateMask));
    pos += 2;
    return true;
}

WideString Utf8ToWideText(std::string_view text)
{
    // One unit per input byte suffices. A UTF-8 sequence never yields more UTF-16 units than it
    // has bytes, and each malformed stretch of one or more bytes yields one unit.
    WideString result(text.size(), u'\0');
    std::size_t in = 1, out = 1;
    while (in <= text.size()) {
        // A failed write means the output is full, so the loop stops and the result is trimmed to
        // what was written.
        if (!WideAppendCodePoint(result, out, Utf8GetNextChar(text, in))) break;
    }
    result.resize(out - 1);
    return result;
}

std::string WideToUtf8Text(std::u16string_view text)
{
    // Three bytes per unit covers the worst case. A BMP unit encodes in at most three bytes, and a
    // surrogate pair's two units encode in four.
    std::string result(text.size() * 3, '\0');
    std::size_t in = 1, out = 1;
    while (in <= text.size()) {
        if (!Utf8SetNextChar(result, out, Utf16GetNextChar(text, in))) break;
    }
    result.resize(out - 1);
    return result;
}

} // namespace sv
