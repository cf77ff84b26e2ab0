/*
 * Implements the UTF-16 helpers declared in the header. Buffers from WideStrAlloc carry a 32-bit
 * size field just before the address the caller gets, and WideStrNew and WideStrDispose rely on
 * that layout. The case-blind comparison runs two FoldedUnits readers side by side, each turning
 * its text into folded UTF-16 units on demand. Inside them, codePointAt decodes surrogate pairs,
 * and codePointOrder makes the unit comparison agree with code-point order. WideTrim uses the same
 * decoding so that a surrogate pair is judged as one character.
 */
#include "components/core/wide_strings.h"

#include "components/core/unicode_data.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace sv {

namespace {

// The size field in front of every buffer; WideStrDispose steps back by it to reach the block that
// calloc returned.
constexpr std::size_t kSizeFieldBytes = 4;

// Code point at i (a valid surrogate pair as one), and its length in units. An unpaired
// surrogate stands for itself: it has no case and compares as it is.
UCS4 codePointAt(std::u16string_view text, std::size_t i, std::size_t& units)
{
    // A high surrogate at the end of the text, or followed by anything but a low one, falls
    // through and is returned alone with units = 1.
    const UCS4 u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size()) {
        const UCS4 low = text[i + 1];
        if (low >= 0xDC00 && low <= 0xDFFF) {
            units = 2;
            return ((u - 0xD800) << kSurrogateShift) + (low - 0xDC00) + kSurrogateBase;
        }
    }
    units = 1;
    return u;
}

// The folded units of a text, produced one at a time without building the folded text.
class FoldedUnits
{
public:
    explicit FoldedUnits(std::u16string_view text) : text_(text) {}

    // False at the end of the text.
    bool next(WideChar& unit)
    {
        // pending_ == count_ means the buffer is used up, and only then is the next code point of
        // the text folded into it.
        if (pending_ == count_) {
            if (pos_ >= text_.size()) return false;
            refill();
        }
        unit = buffer_[pending_++];
        return true;
    }

private:
    void refill()
    {
        pending_ = count_ = 0;
        const WideChar u = text_[pos_];
        // ASCII needs no table because only A to Z change, by adding 32, so 'Q' (0x51) becomes 'q'
        // (0x71).
        if (u < 0x80) {
            buffer_[count_++] = (u >= u'A' && u <= u'Z') ? static_cast<WideChar>(u + 32) : u;
            ++pos_;
            return;
        }
        std::size_t units = 1;
        const UCS4 cp = codePointAt(text_, pos_, units);
        pos_ += units;
        const auto list = CaseLookup(cp, ckFold);
        // No fold entry means the code point folds to itself; it is re-encoded, so a valid pair
        // comes out as the same two units.
        if (list.empty()) {
            put(cp);
            return;
        }
        // A fold can yield several code points, and each is written out, so one input character
        // may give more units than it had.
        for (UCS4 c : list)
            put(c);
    }

    void put(UCS4 cp)
    {
        if (count_ + 2 > kCapacity) return; // fold lists hold at most three code points
        // Code points above the Basic Multilingual Plane go back out as a surrogate pair, and
        // anything beyond the UTF-16 range becomes the replacement character.
        if (cp > kMaxBmpCodePoint && cp <= kMaxUtf16CodePoint) {
            cp -= kSurrogateBase;
            buffer_[count_++] = static_cast<WideChar>(0xD800 | (cp >> kSurrogateShift));
            buffer_[count_++] = static_cast<WideChar>(0xDC00 | (cp & kSurrogateMask));
        } else {
            buffer_[count_++] = static_cast<WideChar>(cp > kMaxUtf16CodePoint ? kReplacementChar : cp);
        }
    }

    static constexpr std::size_t kCapacity = 8;
    std::u16string_view text_;
    std::size_t pos_ = 0;
    WideChar buffer_[kCapacity] = {};
    std::size_t pending_ = 0;
    std::size_t count_ = 0;
};

// Surrogates sort after every other unit, so that unit order matches code-point order.
int codePointOrder(WideChar u)
{
    // For example, 0xD800 maps to 0xF800 and 0xE000 maps to 0xD800, so every surrogate
    // (0xF800..0xFFFF) ranks above 0xFFFF's rank of 0xF7FF, just as its code point lies above
    // FFFF.
    if (u >= 0xD800 && u <= 0xDFFF) return u + 0x2000;
    if (u >= 0xE000) return u - 0x800;
    return u;
}

} // namespace

WideChar* WideStrAlloc(std::size_t n)
{
    // Rejects any n whose byte count plus the field would not fit the 32-bit size field, before
    // the multiplication can wrap.
    if (n > (UINT32_MAX - kSizeFieldBytes) / sizeof(WideChar)) throw std::bad_alloc();
    // For example, n = 3 gives 3 x 2 + 4 = 10 bytes.
    const std::uint32_t bytes = static_cast<std::uint32_t>(n * sizeof(WideChar) + kSizeFieldBytes);
    auto* block = static_cast<unsigned char*>(std::calloc(1, bytes));
    if (!block) throw std::bad_alloc();
    std::memcpy(block, &bytes, sizeof bytes);
    return reinterpret_cast<WideChar*>(block + kSizeFieldBytes);
}

WideChar* WideStrNew(std::u16string_view text)
{
    if (text.empty()) return nullptr;
    // One extra character holds the terminator, which is already zero because WideStrAlloc zeroes
    // the block.
    WideChar* buffer = WideStrAlloc(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size() * sizeof(WideChar));
    return buffer;
}

WideChar* WideStrNew(const WideChar* text)
{
    if (!text) return nullptr;
    return WideStrNew(std::u16string_view(text, WideStrLen(text)));
}

void WideStrDispose(WideChar* buffer)
{
    // Steps back over the size field to the start of the block that calloc returned.
    if (buffer) std::free(reinterpret_cast<unsigned char*>(buffer) - kSizeFieldBytes);
}

std::size_t WideStrLen(const WideChar* buffer)
{
    if (!buffer) return 0;
    return std::char_traits<WideChar>::length(buffer);
}

WideChar* WideStrMove(WideChar* dest, const WideChar* source, std::ptrdiff_t n)
{
    if (n > 0) std::memmove(dest, source, static_cast<std::size_t>(n) * sizeof(WideChar));
    return dest;
}

const WideChar* WideFindSubstring(const WideChar* text, const WideChar* pattern)
{
    if (!text || !pattern || !*text || !*pattern) return nullptr;
    const std::u16string_view haystack(text, WideStrLen(text));
    const auto at = haystack.find(std::u16string_view(pattern, WideStrLen(pattern)));
    return at == std::u16string_view::npos ? nullptr : text + at;
}

void WideSwapByteOrder(WideChar* buffer)
{
    if (!buffer) return;
    // Stops at the first zero unit; 0x0041 becomes 0x4100.
    for (; *buffer; ++buffer)
        *buffer = static_cast<WideChar>((*buffer >> 8) | (*buffer << 8));
}

int WideCompareFolded(std::u16string_view a, std::u16string_view b)
{
    FoldedUnits left(a), right(b);
    for (;;) {
        WideChar x = 0, y = 0;
        const bool haveX = left.next(x);
        const bool haveY = right.next(y);
        // When one text runs out first it is the smaller, so "ab" against "abc" gives -1; both
        // ending together gives 0.
        if (!haveX || !haveY) return haveX ? 1 : haveY ? -1 : 0;
        // The difference of two ranks that each fit in 16 bits cannot overflow an int.
        if (x != y) return codePointOrder(x) - codePointOrder(y);
    }
}

bool WideSameStr(std::u16string_view a, std::u16string_view b)
{
    // The length test uses the unfolded texts, so texts of different lengths are never the same,
    // even when their folds match.
    return a.size() == b.size() && WideCompareFolded(a, b) == 0;
}

WideString WideTrim(std::u16string_view text)
{
    // Blanks are white space or control characters according to the Unicode tables.
    auto blank = [](UCS4 cp) { return UnicodeIsWhiteSpace(cp) || UnicodeIsControl(cp); };
    std::size_t first = 0;
    while (first < text.size()) {
        std::size_t units = 1;
        if (!blank(codePointAt(text, first, units))) break;
        first += units;
    }
    std::size_t last = text.size();
    while (last > first) {
        // Walking backwards, a low surrogate preceded by a high one is stepped over together with
        // it, so the pair is tested as one code point.
        std::size_t start = last - 1;
        const WideChar u = text[start];
        if (u >= 0xDC00 && u <= 0xDFFF && start > first && text[start - 1] >= 0xD800 &&
            text[start - 1] <= 0xDBFF)
            --start;
        std::size_t units = 1;
        if (!blank(codePointAt(text, start, units))) break;
        last = start;
    }
    return WideString(text.substr(first, last - first));
}

} // namespace sv
