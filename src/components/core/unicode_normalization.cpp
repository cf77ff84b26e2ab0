#include "components/core/unicode_normalization.h"

#include "components/core/unicode_data.h"
#include "components/core/unicode_data_internal.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace sv {

namespace {

enum Form : std::uint8_t
{
    kNfc,
    kNfd,
    kNfkc,
    kNfkd
};

Form formOf(std::uint8_t form)
{
    switch (form) {
    case 2:
        return kNfd;
    case 3:
        return kNfkc;
    case 4:
        return kNfkd;
    default:
        return kNfc;
    }
}

bool composes(Form f)
{
    return f == kNfc || f == kNfkc;
}
bool compatibleForm(Form f)
{
    return f == kNfkc || f == kNfkd;
}

// A code point and the number of UTF-16 units it took. An unpaired surrogate stands for
// itself so that it comes out exactly as it went in.
struct Decoded
{
    UCS4 cp;
    unsigned units;
};

inline Decoded decodeAt(std::u16string_view text, std::size_t i)
{
    const UCS4 u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size()) {
        const UCS4 low = text[i + 1];
        if (low >= 0xDC00 && low <= 0xDFFF)
            return {((u - 0xD800) << kSurrogateShift) + (low - 0xDC00) + kSurrogateBase, 2};
    }
    return {u, 1};
}

void appendUnits(WideString& out, UCS4 cp)
{
    if (cp > kMaxBmpCodePoint) {
        cp -= kSurrogateBase;
        out.push_back(static_cast<WideChar>(0xD800 | (cp >> kSurrogateShift)));
        out.push_back(static_cast<WideChar>(0xDC00 | (cp & kSurrogateMask)));
    } else {
        out.push_back(static_cast<WideChar>(cp));
    }
}

bool decomposesIn(const std::uint8_t* bmpTags, char16_t unit, Form form)
{
    return bmpTags[unit] != kNoDecomposition && (compatibleForm(form) || bmpTags[unit] == 0);
}

// Decomposition data is stored fully decomposed within its own kind, but a canonical
// decomposition may still hold characters with compatibility mappings (U+1E9B gives U+017F
// U+0307, and U+017F is a compatibility "s"), so the compatible forms recurse.
constexpr int kMaxDecompositionDepth = 8;

void decomposeInto(std::vector<UCS4>& out, UCS4 cp, bool compatible, int depth = 0)
{
    UCS4 hangul[3];
    const auto list = DecompositionOf(cp, compatible, hangul);
    if (list.empty() || depth >= kMaxDecompositionDepth) {
        out.push_back(cp);
        return;
    }
    for (UCS4 c : list) {
        if (compatible && c != cp)
            decomposeInto(out, c, true, depth + 1);
        else
            out.push_back(c);
    }
}

// A run of non-starters up to this long (nearly always one to three marks) is put in order
// by insertion, cheapest there; a longer one by a stable merge sort, so that a run costs at
// most its length times its logarithm however many marks a tag crams into it.
constexpr std::size_t kInsertionSortRun = 8;

struct Mark
{
    std::uint8_t ccc;
    UCS4 cp;
};

void sortRun(UCS4* cps, std::uint8_t* classes, std::size_t n)
{
    if (std::is_sorted(classes, classes + n)) return;
    if (n <= kInsertionSortRun) {
        for (std::size_t i = 1; i < n; ++i) {
            const std::uint8_t ccc = classes[i];
            const UCS4 cp = cps[i];
            std::size_t j = i;
            for (; j > 0 && classes[j - 1] > ccc; --j) {
                cps[j] = cps[j - 1];
                classes[j] = classes[j - 1];
            }
            cps[j] = cp;
            classes[j] = ccc;
        }
        return;
    }
    thread_local std::vector<Mark> marks;
    marks.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        marks[i] = {classes[i], cps[i]};
    std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.ccc < b.ccc; });
    for (std::size_t i = 0; i < n; ++i) {
        classes[i] = marks[i].ccc;
        cps[i] = marks[i].cp;
    }
}

// Stable reordering of each run of non-starters by combining class: a class-0 character
// never moves and nothing moves across it.
void canonicalOrder(std::vector<UCS4>& cps, std::vector<std::uint8_t>& classes)
{
    const std::uint8_t* bmpClasses = BmpCombiningClasses();
    classes.resize(cps.size());
    for (std::size_t i = 0; i < cps.size(); ++i)
        classes[i] = cps[i] <= kMaxBmpCodePoint ? bmpClasses[cps[i]] : CanonicalCombiningClass(cps[i]);
    for (std::size_t start = 0; start < cps.size();) {
        if (classes[start] == 0) {
            ++start;
            continue;
        }
        std::size_t end = start + 1;
        while (end < cps.size() && classes[end] != 0)
            ++end;
        sortRun(cps.data() + start, classes.data() + start, end - start);
        start = end;
    }
}

// The canonical composition algorithm: each character composes with the last starter when
// nothing between them blocks it (a mark of the same or a higher class, or a starter).
void canonicalCompose(std::vector<UCS4>& cps, const std::vector<std::uint8_t>& classes)
{
    if (cps.empty()) return;
    std::size_t starter = 0;
    bool haveStarter = classes[0] == 0;
    int lastClass = haveStarter ? 0 : 256;
    std::size_t out = 1;
    for (std::size_t i = 1; i < cps.size(); ++i) {
        const UCS4 cp = cps[i];
        const int ccc = classes[i];
        if (haveStarter && (lastClass < ccc || lastClass == 0)) {
            // lastClass == 0 here means the character follows the starter directly.
            const UCS4 composed = ComposePair(cps[starter], cp);
            if (composed != 0) {
                cps[starter] = composed;
                continue;
            }
        }
        if (ccc == 0) {
            starter = out;
            haveStarter = true;
        }
        lastClass = ccc;
        cps[out++] = cp;
    }
    cps.resize(out);
}

struct Scratch
{
    std::vector<UCS4> cps;
    std::vector<std::uint8_t> classes;
};

Scratch& scratch()
{
    thread_local Scratch s;
    return s;
}

// Normalizes one stretch of text completely and appends it.
void normalizeSlow(std::u16string_view text, Form form, WideString& out)
{
    auto& s = scratch();
    s.cps.clear();
    const std::uint8_t* bmpTags = BmpDecompositionTags();
    const bool compatible = compatibleForm(form);
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decodeAt(text, i);
        if (d.cp > kMaxBmpCodePoint || decomposesIn(bmpTags, static_cast<char16_t>(d.cp), form))
            decomposeInto(s.cps, d.cp, compatible);
        else
            s.cps.push_back(d.cp);
        i += d.units;
    }
    canonicalOrder(s.cps, s.classes);
    if (composes(form)) {
        // canonicalOrder left the classes in step with the code points.
        canonicalCompose(s.cps, s.classes);
    }
    for (UCS4 cp : s.cps)
        appendUnits(out, cp);
}

// The commonest stretch in decomposed text, a starter and one mark after it ("e" + U+0301),
// both BMP characters: when neither decomposes, its normal form is the pair's composition or
// the pair itself, which is what normalizeSlow would find by the long way.
void composeTwo(char16_t starter, char16_t next, Form form, WideString& out)
{
    const std::uint8_t* bmpTags = BmpDecompositionTags();
    const bool surrogate = next >= 0xD800 && next <= 0xDFFF;
    if (!composes(form) || surrogate || decomposesIn(bmpTags, starter, form) ||
        decomposesIn(bmpTags, next, form)) {
        const char16_t pair[2] = {starter, next};
        normalizeSlow(std::u16string_view(pair, 2), form, out);
        return;
    }
    const UCS4 composed = ComposePair(starter, next);
    if (composed != 0) {
        appendUnits(out, composed);
    } else {
        out.push_back(starter);
        out.push_back(next);
    }
}

// Per code point and form: "inert" characters come out of normalization unchanged and
// nothing across them interacts, so text between them can be normalized piece by piece and
// runs of inert characters copied as they are. For the composing forms an inert character
// is also one that never composes with what precedes it.
constexpr std::uint8_t kInert[4] = {1, 2, 4, 8}; // by Form
constexpr std::uint8_t kAllInert = 0x0F;
constexpr std::size_t kBlockCount = (kMaxUtf16CodePoint + 1) / 256;

class QuickCheck
{
public:
    QuickCheck()
    {
        blocks_.push_back({});
        blocks_[0].fill(kAllInert);
        std::array<std::uint8_t, 256> block;
        for (std::size_t b = 0; b < kBlockCount; ++b) {
            // Most of the code space holds nothing the forms touch: a block at a time there.
            if (NormalizationBlockIsPlain(static_cast<UCS4>(b * 256))) {
                index_[b] = 0;
                continue;
            }
            bool plain = true;
            for (unsigned low = 0; low < 256; ++low) {
                block[low] = flagsOf(static_cast<UCS4>(b * 256 + low));
                plain = plain && block[low] == kAllInert;
            }
            if (plain) {
                index_[b] = 0;
            } else {
                index_[b] = static_cast<std::uint16_t>(blocks_.size());
                blocks_.push_back(block);
            }
        }
        // Nearly all text is in the BMP: one flat look-up there, and per form a table of the
        // UTF-16 units that stand for an inert character by themselves (never a surrogate).
        for (UCS4 cp = 0; cp <= kMaxBmpCodePoint; ++cp)
            bmp_[cp] = blocks_[index_[cp >> 8]][cp & 0xFF];
        for (int f = kNfc; f <= kNfkd; ++f) {
            inertUnits_[f].resize(kMaxBmpCodePoint + 1);
            for (UCS4 cp = 0; cp <= kMaxBmpCodePoint; ++cp)
                inertUnits_[f][cp] = (cp < 0xD800 || cp > 0xDFFF) && (bmp_[cp] & kInert[f]) ? 1 : 0;
        }
    }

    // 1 for each UTF-16 unit that is an inert character of the form by itself.
    const std::uint8_t* inertUnits(Form form) const { return inertUnits_[form].data(); }

    bool inert(UCS4 cp, Form form) const
    {
        if (cp <= kMaxBmpCodePoint) return bmp_[cp] & kInert[form];
        return blocks_[index_[cp >> 8]][cp & 0xFF] & kInert[form];
    }

private:
    static bool roundTrips(UCS4 cp, Form form)
    {
        WideString in, out;
        appendUnits(in, cp);
        normalizeSlow(in, form, out);
        return in == out;
    }

    static bool startsPlain(UCS4 cp, bool compatible)
    {
        std::vector<UCS4> cps;
        decomposeInto(cps, cp, compatible);
        return CanonicalCombiningClass(cps[0]) == 0 && !IsCompositionSecond(cps[0]);
    }

    static std::uint8_t flagsOf(UCS4 cp)
    {
        if (cp >= 0xD800 && cp <= 0xDFFF) return kAllInert;
        if (CanonicalCombiningClass(cp) != 0) return 0;
        const std::uint8_t tag = DecompositionTag(cp);
        const bool second = IsCompositionSecond(cp);
        if (tag == kNoDecomposition && !second) return kAllInert;
        std::uint8_t flags = kAllInert;
        if (tag != kNoDecomposition) flags &= static_cast<std::uint8_t>(~kInert[kNfkd]);
        if (tag == 0) flags &= static_cast<std::uint8_t>(~kInert[kNfd]);
        if (second) flags &= static_cast<std::uint8_t>(~(kInert[kNfc] | kInert[kNfkc]));
        if (!second && tag == 0 && !(roundTrips(cp, kNfc) && startsPlain(cp, false)))
            flags &= static_cast<std::uint8_t>(~kInert[kNfc]);
        if (!second && tag != kNoDecomposition && !(roundTrips(cp, kNfkc) && startsPlain(cp, true)))
            flags &= static_cast<std::uint8_t>(~kInert[kNfkc]);
        return flags;
    }

    std::array<std::uint16_t, kBlockCount> index_{};
    std::vector<std::array<std::uint8_t, 256>> blocks_;
    std::vector<std::uint8_t> bmp_ = std::vector<std::uint8_t>(kMaxBmpCodePoint + 1);
    std::vector<std::uint8_t> inertUnits_[4];
};

const QuickCheck& quickCheck()
{
    static const QuickCheck instance; // built once, thread-safe
    return instance;
}

WideString normalizeFast(std::u16string_view text, Form form)
{
    const QuickCheck& qc = quickCheck();
    const std::uint8_t* inertUnits = qc.inertUnits(form);
    const char16_t* const units = text.data();
    WideString out;
    std::size_t copied = 0;    // text before this has been written to out
    std::size_t prevStart = 0; // start of the previous code point...
    bool prevInert = false;    // ...when it was inert
    std::size_t i = 0;
    while (i < text.size()) {
        if (inertUnits[units[i]]) { // most text: a run of inert BMP characters, skipped unit by unit
            std::size_t next = i + 1;
            while (next < text.size() && inertUnits[units[next]])
                ++next;
            prevStart = next - 1;
            prevInert = true;
            i = next;
            continue;
        }
        const Decoded d = decodeAt(text, i);
        if (qc.inert(d.cp, form)) {
            prevStart = i;
            prevInert = true;
            i += d.units;
            continue;
        }
        // A composing form may join this character to the inert starter before it.
        const std::size_t segStart = composes(form) && prevInert ? prevStart : i;
        std::size_t end = i + d.units;
        while (end < text.size()) {
            const Decoded next = decodeAt(text, end);
            if (qc.inert(next.cp, form)) break;
            end += next.units;
        }
        if (out.empty()) out.reserve(text.size() + text.size() / 4);
        out.append(text.substr(copied, segStart - copied));
        if (segStart + 2 == end && end - i == 1)
            composeTwo(text[segStart], text[i], form, out);
        else
            normalizeSlow(text.substr(segStart, end - segStart), form, out);
        copied = i = end;
        prevInert = false;
    }
    if (copied == 0) return WideString(text);
    out.append(text.substr(copied));
    return out;
}

} // namespace

WideString WideNormalize(std::u16string_view text, std::uint8_t form)
{
    if (form == 0) return WideString(text);
    return normalizeFast(text, formOf(form));
}

WideString WideDecompose(std::u16string_view text, bool compatible)
{
    return normalizeFast(text, compatible ? kNfkd : kNfd);
}

WideString WideCanonicalOrder(std::u16string_view text)
{
    auto& s = scratch();
    s.cps.clear();
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decodeAt(text, i);
        s.cps.push_back(d.cp);
        i += d.units;
    }
    canonicalOrder(s.cps, s.classes);
    WideString out;
    out.reserve(text.size());
    for (UCS4 cp : s.cps)
        appendUnits(out, cp);
    return out;
}

WideString WideCompose(std::u16string_view text, bool /*compatible*/)
{
    auto& s = scratch();
    s.cps.clear();
    s.classes.clear();
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decodeAt(text, i);
        s.cps.push_back(d.cp);
        s.classes.push_back(CanonicalCombiningClass(d.cp));
        i += d.units;
    }
    canonicalCompose(s.cps, s.classes);
    WideString out;
    out.reserve(text.size());
    for (UCS4 cp : s.cps)
        appendUnits(out, cp);
    return out;
}

} // namespace sv
