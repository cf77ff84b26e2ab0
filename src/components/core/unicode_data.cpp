/*
 * Answers Unicode property queries (categories, case mappings, decompositions, combining classes
 * and canonical composition) from embedded resources loaded lazily into one global set of tables.
 * Each query first calls its ensure function, which checks an atomic flag and otherwise loads the
 * whole resource under a single mutex; after loading, the tables are only read. Per-code-point
 * data sits in sparse three-level tables, with flat arrays for the BMP where look-ups are
 * frequent, and code-point lists live in shared pools referenced by offset and length. Hangul
 * syllables are never stored, since their decomposition and composition are computed from the jamo
 * arithmetic.
 */
#include "components/core/unicode_data.h"

#include "components/core/core_streams.h"
#include "components/core/resources.h"
#include "components/core/unicode_data_internal.h"
#include "components/core/unicode_resources.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace sv {

namespace {

constexpr UCS4 kHangulFirst = 0xAC00;
constexpr UCS4 kHangulLast = 0xD7A3;
constexpr UCS4 kJamoLFirst = 0x1100;
constexpr UCS4 kJamoVFirst = 0x1161;
constexpr UCS4 kJamoTBase = 0x11A7; // one below the first trailing consonant: "no T"
constexpr unsigned kJamoLCount = 19;
constexpr unsigned kJamoVCount = 21;
constexpr unsigned kJamoTCount = 28;
constexpr unsigned kJamoNCount = kJamoVCount * kJamoTCount; // 588 syllables per leading consonant

// Sparse code-point table: bits 16-23, 8-15 and 0-7 index three levels; lower levels are
// created when first stored into, so a missing level means "no data".
template <typename Leaf> class ThreeLevelTable
{
public:
    // A stored block yields a leaf for each of its 256 code points, so a code point that was never
    // written returns a default-constructed leaf, which callers read as no data.
    const Leaf* find(UCS4 cp) const
    {
        if (cp > 0xFFFFFF) return nullptr;
        const auto& middle = top_[cp >> 16];
        if (!middle) return nullptr;
        const auto& leaves = (*middle)[(cp >> 8) & 0xFF];
        if (!leaves) return nullptr;
        return &(*leaves)[cp & 0xFF];
    }
    // Whether any of the 256 code points that share cp's upper bits has been stored into.
    bool hasBlock(UCS4 cp) const
    {
        if (cp > 0xFFFFFF) return false;
        const auto& middle = top_[cp >> 16];
        return middle && (*middle)[(cp >> 8) & 0xFF];
    }
    Leaf& at(UCS4 cp)
    {
        // The top index is masked to 8 bits. The loaders pass only code points up to U+10FFFF,
        // whose top indices stay below 0x11.
        auto& middle = top_[(cp >> 16) & 0xFF];
        if (!middle) middle = std::make_unique<Middle>();
        auto& leaves = (*middle)[(cp >> 8) & 0xFF];
        if (!leaves) leaves = std::make_unique<Leaves>();
        return (*leaves)[cp & 0xFF];
    }
    void clear()
    {
        for (auto& middle : top_)
            middle.reset();
    }

private:
    using Leaves = std::array<Leaf, 256>;
    using Middle = std::array<std::unique_ptr<Leaves>, 256>;
    std::array<std::unique_ptr<Middle>, 256> top_;
};

// Where a record's code points sit in a table's shared pool.
struct PoolSlice
{
    // Index of the list's first code point in the pool. The length fits one byte, so a list holds
    // at most 255 code points.
    std::uint32_t offset = 0;
    std::uint8_t length = 0;
};

struct CaseLeaf
{
    // Indexed by TCaseKind, which CaseLookup bounds at ckUpper.
    PoolSlice lists[4]; // fold, lower, title, upper
};

struct DecompositionLeaf
{
    PoolSlice list;
    // Defaults to kNoDecomposition, so an unwritten leaf in a stored block reads as having no
    // decomposition.
    std::uint8_t tag = kNoDecomposition;
};

struct CompositionEntry
{
    UCS4 composed;
    std::uint8_t tag;
    UCS4 first;
    PoolSlice rest; // the code points after the first
};

struct Tables
{
    std::mutex lock; // one lock for every loader
    // Each flag is stored with release once its table is filled and read with acquire on the fast
    // path, so a reader that sees true also sees the finished table.
    std::atomic<bool> categoriesLoaded{false};
    std::atomic<bool> caseLoaded{false};
    std::atomic<bool> decompositionLoaded{false};
    std::atomic<bool> combiningLoaded{false};
    std::atomic<bool> compositionLoaded{false};

    ThreeLevelTable<TCharacterCategories> categories;
    ThreeLevelTable<CaseLeaf> caseMaps;
    std::vector<UCS4> casePool;
    ThreeLevelTable<DecompositionLeaf> decompositions;
    std::vector<UCS4> decompositionPool;
    ThreeLevelTable<std::uint8_t> combining;
    std::vector<CompositionEntry> compositions;
    std::vector<UCS4> compositionPool;
    std::vector<UCS4> compositionSeconds; // sorted, distinct
    // Canonical pairs (first << 32 | second) -> composed, in an open-addressed table: the
    // composing forms ask for a pair after nearly every starter, so this look-up is hot.
    std::vector<std::pair<std::uint64_t, UCS4>> pairSlots;
    // The hash's top bits become the slot index. This is set to 64 minus the table's bit count
    // when the composition data loads.
    unsigned pairShift = 64;
    // The BMP's combining classes flat, beside the sparse table for the rest: normalization
    // asks for the class of every character it reorders.
    std::array<std::uint8_t, kMaxBmpCodePoint + 1> bmpCombining{};
    std::array<std::uint8_t, kMaxBmpCodePoint + 1> bmpDecompositionTags{}; // filled when loaded
    // Most code points in any composition record, the first one included.
    unsigned maxCompositionLength = 0;
};

// Constant-initialized, so the look-ups need no guard of a function-local static.
constinit Tables gTables{};

Tables& tables()
{
    return gTables;
}

// The generated data joins the resource registry on first use: a static registration in
// the generated source would be dropped by the linker, since nothing refers to it.
void registerEmbeddedData()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (const auto& resource : EmbeddedUnicodeResources())
            RegisterResource("UNICODEDATA", resource.name, resource.data, resource.size);
    });
}

// Reads a whole resource into a table once. The flag is set even when the data ended early
// (the read error still reaches the caller), so a broken resource is not read again.
template <typename Fill> void loadOnce(std::atomic<bool>& loaded, const char* name, Fill fill)
{
    auto& t = tables();
    std::lock_guard<std::mutex> guard(t.lock);
    // Checked again under the lock, because another thread may have finished the load while this
    // one waited.
    if (loaded.load(std::memory_order_relaxed)) return;
    registerEmbeddedData();
    const auto stream = OpenUnicodeResource(name);
    // Sets the flag on any exit from fill, normal or by exception, so a resource that fails
    // part-way is not read again. If opening the resource throws, the flag stays false and the
    // next query retries.
    struct MarkLoaded
    {
        std::atomic<bool>& flag;
        ~MarkLoaded() { flag.store(true, std::memory_order_release); }
    } mark{loaded};
    fill(*stream, t);
}

PoolSlice readList(TCoreEasyStream& reader, std::vector<UCS4>& pool, unsigned length)
{
    // The slice starts where the pool ends now. Pools only grow while loading, so earlier offsets
    // stay valid.
    PoolSlice slice{static_cast<std::uint32_t>(pool.size()), static_cast<std::uint8_t>(length)};
    for (unsigned i = 0; i < length; ++i)
        pool.push_back(reader.ReadCodePoint24());
    return slice;
}

std::span<const UCS4> sliceOf(const std::vector<UCS4>& pool, PoolSlice slice)
{
    // An empty slice gives an empty span without touching the pool, which may itself be empty.
    if (slice.length == 0) return {};
    return {pool.data() + slice.offset, slice.length};
}

void ensureCategories()
{
    auto& t = tables();
    // Once loaded, queries skip the lock.
    if (t.categoriesLoaded.load(std::memory_order_acquire)) return;
    loadOnce(t.categoriesLoaded, "CATEGORIES", [](TCoreEasyStream& reader, Tables& tbl) {
        // Records repeat to the end: a category byte, a 32-bit range count, then inclusive 24-bit
        // first and last code points. A code point may collect several categories.
        while (reader.Position() < reader.Size()) {
            const unsigned category = reader.ReadByteValue();
            const std::uint32_t ranges = static_cast<std::uint32_t>(reader.ReadInt32Value());
            for (std::uint32_t r = 0; r < ranges; ++r) {
                const UCS4 first = reader.ReadCodePoint24();
                const UCS4 last = reader.ReadCodePoint24();
                // Ranges are clipped at U+10FFFF.
                for (UCS4 cp = first; cp <= last && cp <= kMaxUtf16CodePoint; ++cp)
                    tbl.categories.at(cp).Include(category);
            }
        }
    });
}

void ensureCase()
{
    auto& t = tables();
    if (t.caseLoaded.load(std::memory_order_acquire)) return;
    loadOnce(t.caseLoaded, "CASE", [](TCoreEasyStream& reader, Tables& tbl) {
        const std::uint32_t count = static_cast<std::uint32_t>(reader.ReadInt32Value());
        for (std::uint32_t i = 0; i < count; ++i) {
            const UCS4 cp = reader.ReadCodePoint24();
            CaseLeaf leaf;
            // All four lists are read for every record, even when its code point is dropped, to
            // keep the stream aligned.
            for (auto& list : leaf.lists)
                list = readList(reader, tbl.casePool, reader.ReadByteValue());
            if (cp <= kMaxUtf16CodePoint) tbl.caseMaps.at(cp) = leaf;
        }
    });
}

void ensureDecomposition()
{
    auto& t = tables();
    if (t.decompositionLoaded.load(std::memory_order_acquire)) return;
    loadOnce(t.decompositionLoaded, "DECOMPOSITION", [](TCoreEasyStream& reader, Tables& tbl) {
        // Every BMP tag starts as none, except Hangul syllables. Those are marked canonical
        // because their decomposition is computed, not stored.
        tbl.bmpDecompositionTags.fill(kNoDecomposition);
        std::fill(tbl.bmpDecompositionTags.begin() + kHangulFirst,
                  tbl.bmpDecompositionTags.begin() + kHangulLast + 1, std::uint8_t{0});
        const std::uint32_t count = static_cast<std::uint32_t>(reader.ReadInt32Value());
        for (std::uint32_t i = 0; i < count; ++i) {
            const UCS4 cp = reader.ReadCodePoint24();
            const unsigned length = reader.ReadByteValue();
            // A zero-length record carries no tag byte and no list.
            if (length == 0) continue;
            DecompositionLeaf leaf;
            leaf.tag = reader.ReadByteValue();
            leaf.list = readList(reader, tbl.decompositionPool, length);
            if (cp <= kMaxUtf16CodePoint) tbl.decompositions.at(cp) = leaf;
            if (cp <= kMaxBmpCodePoint) tbl.bmpDecompositionTags[cp] = leaf.tag;
        }
    });
}

void ensureCombining()
{
    auto& t = tables();
    if (t.combiningLoaded.load(std::memory_order_acquire)) return;
    loadOnce(t.combiningLoaded, "COMBINING", [](TCoreEasyStream& reader, Tables& tbl) {
        while (reader.Position() < reader.Size()) {
            // Records hold a class byte, a one-byte range count, then 24-bit inclusive ranges. The
            // sparse table is always filled, and the flat array as well for BMP code points.
            const std::uint8_t ccc = reader.ReadByteValue();
            const unsigned ranges = reader.ReadByteValue();
            for (unsigned r = 0; r < ranges; ++r) {
                const UCS4 first = reader.ReadCodePoint24();
                const UCS4 last = reader.ReadCodePoint24();
                for (UCS4 cp = first; cp <= last && cp <= kMaxUtf16CodePoint; ++cp) {
                    tbl.combining.at(cp) = ccc;
                    if (cp <= kMaxBmpCodePoint) tbl.bmpCombining[cp] = ccc;
                }
            }
        }
    });
}

constexpr std::uint64_t kEmptyPairSlot = 0; // no pair starts with U+0000

constexpr std::uint64_t pairKey(UCS4 first, UCS4 second)
{
    return static_cast<std::uint64_t>(first) << 32 | second;
}

inline std::size_t pairSlot(std::uint64_t key, unsigned shift)
{
    // Multiplies the 64-bit key by a fixed odd constant and keeps the top (64 - shift) bits, so
    // the slot is always below the table size.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift); // Fibonacci hashing
}

void ensureComposition()
{
    auto& t = tables();
    if (t.compositionLoaded.load(std::memory_order_acquire)) return;
    loadOnce(t.compositionLoaded, "COMPOSITION", [](TCoreEasyStream& reader, Tables& tbl) {
        const std::uint32_t count = static_cast<std::uint32_t>(reader.ReadInt32Value());
        for (std::uint32_t i = 0; i < count; ++i) {
            CompositionEntry entry{};
            // A record holds composed, length and tag, then the first code point and length - 1
            // more. Unlike the decomposition data, the tag is present even when length is 0.
            entry.composed = reader.ReadCodePoint24();
            const unsigned length = reader.ReadByteValue();
            entry.tag = reader.ReadByteValue();
            if (length == 0) continue;
            entry.first = reader.ReadCodePoint24();
            entry.rest = readList(reader, tbl.compositionPool, length - 1);
            tbl.maxCompositionLength = std::max(tbl.maxCompositionLength, length);
            tbl.compositions.push_back(entry);
        }
        // The search relies on the order; data from elsewhere may not keep it.
        std::stable_sort(
            tbl.compositions.begin(), tbl.compositions.end(),
            [](const CompositionEntry& a, const CompositionEntry& b) { return a.first < b.first; });
        // Only canonical pairs compose; compatibility entries are carried but never used.
        std::vector<std::pair<std::uint64_t, UCS4>> pairs;
        for (const auto& e : tbl.compositions) {
            // Only canonical (tag 0) records of exactly two code points become pairs.
            if (e.tag != 0 || e.rest.length != 1) continue;
            const UCS4 second = tbl.compositionPool[e.rest.offset];
            tbl.compositionSeconds.push_back(second);
            pairs.emplace_back(pairKey(e.first, second), e.composed);
        }
        // At most a quarter full, so a probe rarely goes past its first slot.
        unsigned bits = 4;
        // The table gets at least 16 slots and at least four times the pair count: 940 pairs need
        // 3760, so 4096 slots, 12 bits and shift 52. Since the table is never full, every probe
        // loop ends at an empty slot.
        while ((std::size_t{1} << bits) < pairs.size() * 4)
            ++bits;
        tbl.pairShift = 64 - bits;
        tbl.pairSlots.assign(std::size_t{1} << bits, {kEmptyPairSlot, 0});
        for (const auto& pair : pairs) {
            std::size_t slot = pairSlot(pair.first, tbl.pairShift);
            // Linear probing wraps with the mask, which works because the size is a power of two.
            // A duplicate key stops on its existing slot.
            while (tbl.pairSlots[slot].first != kEmptyPairSlot && tbl.pairSlots[slot].first != pair.first)
                slot = (slot + 1) & (tbl.pairSlots.size() - 1);
            auto& entry = tbl.pairSlots[slot];
            if (entry.first == kEmptyPairSlot || pair.second < entry.second)
                entry = pair; // as a sorted search finds
        }
        // Sorted and deduplicated for the searches in IsCompositionSecond and
        // NormalizationBlockIsPlain.
        std::sort(tbl.compositionSeconds.begin(), tbl.compositionSeconds.end());
        tbl.compositionSeconds.erase(
            std::unique(tbl.compositionSeconds.begin(), tbl.compositionSeconds.end()),
            tbl.compositionSeconds.end());
    });
}

} // namespace

bool CategoryLookup(UCS4 cp, const TCharacterCategories& categories)
{
    ensureCategories();
    const auto* leaf = tables().categories.find(cp);
    // A code point outside every stored block, or one with no category written, gives false.
    return leaf && leaf->Intersects(categories);
}

bool UnicodeIsWhiteSpace(UCS4 cp)
{
    static constexpr TCharacterCategories kWhite{ccSeparatorSpace, ccSegmentSeparator, ccWhiteSpace};
    return CategoryLookup(cp, kWhite);
}

bool UnicodeIsControl(UCS4 cp)
{
    static constexpr TCharacterCategories kControl{ccOtherControl, ccOtherFormat};
    return CategoryLookup(cp, kControl);
}

std::span<const UCS4> CaseLookup(UCS4 cp, TCaseKind kind)
{
    ensureCase();
    const auto& t = tables();
    const auto* leaf = t.caseMaps.find(cp);
    // No record, or a kind beyond ckUpper, gives an empty span, which AppendFoldedChar treats as
    // the code point mapping to itself.
    if (!leaf || kind > ckUpper) return {};
    auto list = sliceOf(t.casePool, leaf->lists[kind]);
    // A record without its own fold list folds as its lowercase mapping.
    if (list.empty() && kind == ckFold) list = sliceOf(t.casePool, leaf->lists[ckLower]);
    return list;
}

WideString WideFoldCaseChar(UCS4 cp)
{
    WideString result;
    AppendFoldedChar(result, cp);
    return result;
}

std::span<const UCS4> DecompositionOf(UCS4 cp, bool compatible, UCS4 (&hangul)[3])
{
    // Hangul is computed. For U+AC01, s = 1, so L is 0x1100, V is 0x1161 + (1 % 588) / 28 = 0x1161
    // and T is 0x11A7 + 1 = 0x11A8. For U+AC00, s % 28 is 0, so only L and V are returned. The
    // span points into hangul.
    if (cp >= kHangulFirst && cp <= kHangulLast) {
        const UCS4 s = cp - kHangulFirst;
        hangul[0] = kJamoLFirst + s / kJamoNCount;
        hangul[1] = kJamoVFirst + (s % kJamoNCount) / kJamoTCount;
        if (s % kJamoTCount == 0) return {hangul, 2};
        hangul[2] = kJamoTBase + s % kJamoTCount;
        return {hangul, 3};
    }
    ensureDecomposition();
    const auto& t = tables();
    const auto* leaf = t.decompositions.find(cp);
    if (!leaf || leaf->tag == kNoDecomposition) return {};
    // Compatibility decompositions (tag not 0) are returned only when compatible is asked for. The
    // result is the stored list as loaded.
    if (leaf->tag != 0 && !compatible) return {};
    return sliceOf(t.decompositionPool, leaf->list);
}

std::span<const UCS4> GetDecomposition(UCS4 cp, bool compatible)
{
    // Hangul answers come from a per-thread buffer that the next call on this thread reuses.
    thread_local UCS4 hangul[3];
    return DecompositionOf(cp, compatible, hangul);
}

std::uint8_t DecompositionTag(UCS4 cp)
{
    // Hangul counts as canonical, and anything without a record gives kNoDecomposition.
    if (cp >= kHangulFirst && cp <= kHangulLast) return 0;
    ensureDecomposition();
    const auto* leaf = tables().decompositions.find(cp);
    return leaf ? leaf->tag : kNoDecomposition;
}

std::uint8_t CanonicalCombiningClass(UCS4 cp)
{
    ensureCombining();
    // The BMP uses the flat array. Beyond it the sparse table is used, with 0 where nothing was
    // stored.
    if (cp <= kMaxBmpCodePoint) return tables().bmpCombining[cp];
    const auto* leaf = tables().combining.find(cp);
    return leaf ? *leaf : 0;
}

const std::uint8_t* BmpDecompositionTags()
{
    ensureDecomposition();
    // The array is global, so the pointer stays valid; it has kMaxBmpCodePoint + 1 entries.
    return tables().bmpDecompositionTags.data();
}

const std::uint8_t* BmpCombiningClasses()
{
    ensureCombining();
    return tables().bmpCombining.data();
}

UCS4 ComposePair(UCS4 first, UCS4 second)
{
    // A leading plus a vowel jamo forms an LV syllable: 0x1100 with 0x1161 gives 0xAC00 + (0 * 21
    // + 0) * 28 = 0xAC00.
    if (first >= kJamoLFirst && first < kJamoLFirst + kJamoLCount && second >= kJamoVFirst &&
        second < kJamoVFirst + kJamoVCount)
        return kHangulFirst + ((first - kJamoLFirst) * kJamoVCount + (second - kJamoVFirst)) * kJamoTCount;
    // An LV syllable (s % 28 == 0) plus a trailing jamo from 0x11A8 to 0x11C2 adds the offset, so
    // 0xAC00 with 0x11A8 gives 0xAC01.
    if (first >= kHangulFirst && first <= kHangulLast && (first - kHangulFirst) % kJamoTCount == 0 &&
        second > kJamoTBase && second < kJamoTBase + kJamoTCount)
        return first + (second - kJamoTBase);
    ensureComposition();
    const auto& t = tables();
    if (t.pairSlots.empty()) return 0; // the data did not load
    const std::uint64_t key = pairKey(first, second);
    // Probes from the hashed slot until it finds the key or an empty slot. A result of 0 means the
    // pair does not compose.
    for (std::size_t slot = pairSlot(key, t.pairShift);; slot = (slot + 1) & (t.pairSlots.size() - 1)) {
        const auto& entry = t.pairSlots[slot];
        if (entry.first == key) return entry.second;
        if (entry.first == kEmptyPairSlot) return 0;
    }
}

bool IsCompositionSecond(UCS4 cp)
{
    // Vowel and trailing jamo can always be the second of a Hangul composition.
    if ((cp >= kJamoVFirst && cp < kJamoVFirst + kJamoVCount) ||
        (cp > kJamoTBase && cp < kJamoTBase + kJamoTCount))
        return true;
    ensureComposition();
    const auto& seconds = tables().compositionSeconds;
    // Nearly every code point lies beyond the last one (the normalization tables ask about
    // all of them once).
    if (seconds.empty() || cp < seconds.front() || cp > seconds.back()) return false;
    return std::binary_search(seconds.begin(), seconds.end(), cp);
}

bool NormalizationBlockIsPlain(UCS4 blockStart)
{
    if (blockStart <= kMaxBmpCodePoint) return false; // Hangul and the flat BMP tables: ask each
    ensureDecomposition();
    ensureCombining();
    ensureComposition();
    const auto& t = tables();
    // hasBlock is true for any written block, so a block whose entries are all defaults still
    // counts as not plain.
    if (t.decompositions.hasBlock(blockStart) || t.combining.hasBlock(blockStart)) return false;
    const auto second = std::lower_bound(t.compositionSeconds.begin(), t.compositionSeconds.end(), blockStart);
    // Plain also needs no composition second from blockStart to blockStart + 255. lower_bound
    // finds the first second at or after the start.
    return second == t.compositionSeconds.end() || *second > blockStart + 255;
}

unsigned MaxCompositionLength()
{
    ensureComposition();
    // Gives 0 when no composition record was loaded.
    return tables().maxCompositionLength;
}

void AppendFoldedChar(WideString& out, UCS4 cp)
{
    const auto list = CaseLookup(cp, ckFold);
    auto append = [&out](UCS4 c) {
        // Supplementary results become a surrogate pair, so 0x10400 gives D801 DC00. Anything
        // beyond U+10FFFF becomes U+FFFD.
        if (c > kMaxBmpCodePoint && c <= kMaxUtf16CodePoint) {
            c -= kSurrogateBase;
            out.push_back(static_cast<WideChar>(0xD800 | (c >> kSurrogateShift)));
            out.push_back(static_cast<WideChar>(0xDC00 | (c & kSurrogateMask)));
        } else {
            out.push_back(static_cast<WideChar>(c > kMaxUtf16CodePoint ? kReplacementChar : c));
        }
    };
    // With no fold mapping, the code point itself is appended.
    if (list.empty()) {
        append(cp);
        return;
    }
    for (UCS4 c : list)
        append(c);
}

} // namespace sv
