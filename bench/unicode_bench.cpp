// Normalization (of tag-like text and of one long run of marks) and the tag list's case-blind
// name look-up, each beside ICU doing the same work in the same run; prints our time over ICU's
// at the end. Then the list's comparison under a locale: today's code-point order after case
// folding, ICU's collator (what the list uses), and glibc's wcscoll_l under a newlocale object
// (the other candidate), on a sort and on equality tests of the same texts.
#include "components/core/collation.h"
#include "components/core/unicode_normalization.h"
#include "components/core/wide_string_list.h"
#include "components/core/wide_strings.h"

#include "machine_kind.h"

#include <benchmark/benchmark.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace sv;

namespace {

// Each unit is two bytes, so the Nfc_* benchmarks report 524288 units as 1048576 bytes per
// iteration.
constexpr std::size_t kTextUnits = 512 * 1024; // 1 MB of UTF-16

// Tag-like text in many scripts: mostly already composed, with some decomposed letters,
// stacked marks, conjoining jamo and characters outside the BMP.
const std::u16string& mixedText()
{
    // Built once, on first call, and shared by Nfc_Ours and Nfc_Icu, so both normalize exactly the
    // same text.
    static const std::u16string text = [] {
        const std::u16string pieces[] = {
            u"The Dark Side of the Moon - Pink Floyd (1973) ",
            u"Caf\u00E9 de l'\u00C9t\u00E9, na\u00EFve ",
            u"Cafe\u0301 de l'E\u0301te\u0301 ",
            u"Vi\u1EC7t Nam, Tie\u0302\u0301ng Vie\u0323\u0302t ",
            u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC \u03B1\u0313\u0301 ",
            u"\u0420\u0443\u0441\u0441\u043A\u0438\u0439 \u0439 \u0438\u0306 ",
            u"\uD55C\uAD6D\uC5B4 \u1100\u1161\u11A8 ",
            u"\u65E5\u672C\u8A9E\u306E\u6B4C \u304B\u3099 ",
            u"\u0915\u093C \u0939\u093F\u0928\u094D\u0926\u0940 ",
            u"\U0001F3B5\U0001F3B6 \U0001D11E ",
            u"Bj\u00F6rk \u00C5ngstr\u00F6m \u212B ",
        };
        // A fixed seed with std::mt19937, whose output the standard fixes, gives the same order of
        // pieces in every run and on every machine.
        std::mt19937 rng(1);
        std::u16string t;
        // Whole pieces are appended until the text reaches the target, and then resize cuts the
        // last piece wherever the limit falls.
        while (t.size() < kTextUnits)
            t += pieces[rng() % std::size(pieces)];
        t.resize(kTextUnits);
        // The cut can fall between the two halves of a surrogate pair from the music-symbol piece;
        // turning a lone high surrogate at the end into a space keeps the text well-formed UTF-16.
        if (t.back() >= 0xD800 && t.back() <= 0xDBFF) t.back() = u' ';
        return t;
    }();
    return text;
}

const UNormalizer2* icuNfc()
{
    // ICU hands back a shared instance that the caller must not delete, so both benchmarks can
    // call this freely.
    UErrorCode status = U_ZERO_ERROR;
    return unorm2_getNFCInstance(&status);
}

std::u16string icuNormalized(const UNormalizer2* form, const std::u16string& text)
{
    // The buffer gets three units per input unit and is then trimmed to the length
    // unorm2_normalize returns; allocating and zero-filling it is part of every timed ICU
    // iteration.
    std::u16string out(text.size() * 3, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = unorm2_normalize(form, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &status);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

void Nfc_Ours(benchmark::State& state)
{
    const auto& text = mixedText();
    for (auto _ : state)
        benchmark::DoNotOptimize(WideNormalize(text, nfC));
    // Bytes are iterations times units times two, because a char16_t is two bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
}

void Nfc_Icu(benchmark::State& state)
{
    const auto& text = mixedText();
    const UNormalizer2* nfc = icuNfc();
    for (auto _ : state)
        benchmark::DoNotOptimize(icuNormalized(nfc, text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
}

// A title that is one letter and a run of marks in the wrong order, U+0316 (below, class
// 220) after U+0301 (above, class 230) again and again: every mark of the run moves, and the
// time per mark shows whether the run is sorted in n log n or in n squared.
std::u16string markRun(std::size_t marks)
{
    // Example: markRun(4) gives "a" followed by U+0301 U+0316 twice, five units; an odd count
    // loses one mark to the integer halving.
    std::u16string text = u"a";
    for (std::size_t i = 0; i < marks / 2; ++i)
        text += u"\u0301\u0316";
    return text;
}

void MarkRun_Ours(benchmark::State& state)
{
    const auto text = markRun(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(WideNormalize(text, nfC));
    // Items are code units, the base letter included, so the time per item comes close to the time
    // per mark.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void MarkRun_Icu(benchmark::State& state)
{
    const auto text = markRun(static_cast<std::size_t>(state.range(0)));
    const UNormalizer2* nfc = icuNfc();
    for (auto _ : state)
        benchmark::DoNotOptimize(icuNormalized(nfc, text));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Fifty fields as a tag holds them; the keys are looked up in other case and composition.
std::vector<std::u16string> tagLines()
{
    std::vector<std::u16string> lines = {u"TITLE=Caf\u00E9 del Mar", u"ARTIST=Bj\u00F6rk",
                                         u"ALBUM=Homogenic",         u"YEAR=1997",
                                         u"GENRE=Electronic",        u"TRACK=3/10",
                                         u"COMMENTS=none",           u"\u00C9DITEUR=One Little Indian"};
    // Example: i = 8 gives 'A' + 8 = 'I' and '0' + 0, so "CUSTOM_FIELD_I0=value"; i = 49 gives 'X'
    // and '1', so "CUSTOM_FIELD_X1", the last line of the fifty.
    for (int i = static_cast<int>(lines.size()); i < 50; ++i)
        lines.push_back(u"CUSTOM_FIELD_" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                        std::u16string(1, static_cast<char16_t>(u'0' + i / 26)) + u"=value");
    return lines;
}

// The five keys cover lower case, mixed case, a decomposed É against the composed "ÉDITEUR", a
// match on the last line (a full scan) and a miss (a full scan with no result).
const std::u16string kKeys[] = {u"title", u"Artist", u"e\u0301diteur", u"custom_field_x1", u"MISSING"};

void IndexOfName_Ours(benchmark::State& state)
{
    // The list is filled before timing starts, so only IndexOfName is measured.
    TWideStringList list;
    for (const auto& line : tagLines())
        list.Add(line);
    std::size_t k = 0;
    for (auto _ : state) {
        // k walks through the five keys in turn, so each timed lookup uses the next key.
        benchmark::DoNotOptimize(list.IndexOfName(kKeys[k]));
        k = (k + 1) % std::size(kKeys);
    }
}

void IndexOfName_Icu(benchmark::State& state)
{
    std::vector<std::u16string> lines;
    const UNormalizer2* nfc = icuNfc();
    // Lines are brought to NFC once, before timing, so the timed part only normalizes the key and
    // compares.
    for (const auto& line : tagLines()) {
        std::u16string out(line.size() * 3, u'\0');
        UErrorCode status = U_ZERO_ERROR;
        out.resize(static_cast<std::size_t>(unorm2_normalize(nfc, line.data(),
                                                             static_cast<int32_t>(line.size()), out.data(),
                                                             static_cast<int32_t>(out.size()), &status)));
        lines.push_back(out);
    }
    std::size_t k = 0;
    for (auto _ : state) {
        const auto& key = kKeys[k];
        k = (k + 1) % std::size(kKeys);
        // 64 units is more than the longest key, "custom_field_x1" at 15 units, needs.
        char16_t normalized[64];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t keyLength =
            unorm2_normalize(nfc, key.data(), static_cast<int32_t>(key.size()), normalized, 64, &status);
        int found = -1;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Only the part before '=' is compared as the name; a line without '=' is skipped.
            const auto eq = lines[i].find(u'=');
            if (eq == std::u16string::npos) continue;
            // ICU functions do nothing when the status they get already holds an error, so it is
            // reset before every call.
            status = U_ZERO_ERROR;
            if (u_strCaseCompare(lines[i].data(), static_cast<int32_t>(eq), normalized, keyLength,
                                 U_FOLD_CASE_DEFAULT, &status) == 0) {
                found = static_cast<int>(i);
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(Nfc_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Nfc_Icu)->Unit(benchmark::kMillisecond);
BENCHMARK(IndexOfName_Ours);
BENCHMARK(IndexOfName_Icu);
// A multiplier of 4 between 16 << 10 and 256 << 10 gives the arguments 16384, 65536 and 262144;
// main looks up the last of these by name.
BENCHMARK(MarkRun_Ours)->RangeMultiplier(4)->Range(16 << 10, 256 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(MarkRun_Icu)->RangeMultiplier(4)->Range(16 << 10, 256 << 10)->Unit(benchmark::kMillisecond);

// Titles in German, Swedish, French and Turkish, in mixed case, as a library's sort sees them.
std::vector<std::u16string> titles()
{
    const std::u16string words[] = {
        u"\u00C4pfel", u"apfel",      u"Zebra",       u"\u00F6l",  u"Ostern",
        u"\u00E9cole", u"Ecrit",      u"c\u00F4te",   u"COTE",     u"\u0131s\u0131k",
        u"Istanbul",   u"\u0130zmir", u"Stra\u00DFe", u"strasse",  u"\u00C5ngstr\u00F6m",
        u"Bj\u00F6rk", u"Caf\u00E9",  u"the moon",    u"The Wall", u"\u00DCber"};
    // Two words from 20 give 400 possible titles, so 2000 titles repeat often, and the equality
    // benchmark meets both equal and unequal pairs.
    std::mt19937 rng(7);
    std::vector<std::u16string> out;
    for (int i = 0; i < 2000; ++i)
        out.push_back(words[rng() % std::size(words)] + u" " + words[rng() % std::size(words)]);
    return out;
}

// glibc's candidate: the list's UTF-16 widened to wchar_t and lower-cased under the locale for
// every comparison (wcscoll_l alone tells case apart).
class GlibcCollation
{
public:
    // newlocale returns null when the named locale is not installed; ok() reports that, and the
    // destructor frees only a real object.
    explicit GlibcCollation(const char* name) : locale_(::newlocale(LC_ALL_MASK, name, nullptr)) {}
    ~GlibcCollation()
    {
        if (locale_) ::freelocale(locale_);
    }
    GlibcCollation(const GlibcCollation&) = delete;
    GlibcCollation& operator=(const GlibcCollation&) = delete;
    bool ok() const { return locale_ != nullptr; }
    int compare(std::u16string_view a, std::u16string_view b) const
    {
        // Both strings are widened on every call, so allocating and lower-casing them is counted
        // in glibc's time.
        return ::wcscoll_l(widen(a).c_str(), widen(b).c_str(), locale_);
    }

private:
    std::wstring widen(std::u16string_view text) const
    {
        std::wstring out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            // A high surrogate and the unit after it are combined into one code point; example:
            // D83C DFB5 gives 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5. A high surrogate in the
            // last unit is kept as it is.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            out.push_back(static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(c), locale_)));
        }
        return out;
    }
    locale_t locale_;
};

template <typename Compare> void sortTitles(benchmark::State& state, Compare compare)
{
    const auto source = titles();
    for (auto _ : state) {
        // Each iteration sorts a fresh copy of the unsorted input, so every run does the same
        // work; the copy is inside the timing.
        auto work = source;
        // std::sort takes a less-than predicate, so the three-way result is turned into "less than
        // zero".
        std::sort(work.begin(), work.end(), [&](const auto& a, const auto& b) { return compare(a, b) < 0; });
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

template <typename Compare> void equalTitles(benchmark::State& state, Compare compare)
{
    const auto source = titles();
    std::size_t i = 0;
    for (auto _ : state) {
        // The pairs are (i, 7i + 3) mod 2000: i = 0 compares titles 0 and 3, and i = 1 compares 1
        // and 10.
        benchmark::DoNotOptimize(compare(source[i % source.size()], source[(i * 7 + 3) % source.size()]) ==
                                 0);
        ++i;
    }
}

void Sort_Folded(benchmark::State& state)
{
    sortTitles(state, [](auto a, auto b) { return WideCompareFolded(a, b); });
}
void Sort_IcuCollator(benchmark::State& state)
{
    const TCollation* german = CollationOf(kLocaleGerman);
    // SkipWithError returns void, so its result can be returned from this void function.
    if (!german) return state.SkipWithError("ICU's collator could not be opened");
    sortTitles(state, [&](auto a, auto b) { return WideCompareCollated(german, a, b); });
}
void Sort_GlibcWcscoll(benchmark::State& state)
{
    const GlibcCollation german("de_DE.UTF-8");
    if (!german.ok()) return state.SkipWithError("de_DE.UTF-8 is not installed (locales-all)");
    sortTitles(state, [&](auto a, auto b) { return german.compare(a, b); });
}
void Equal_Folded(benchmark::State& state)
{
    equalTitles(state, [](auto a, auto b) { return WideCompareFolded(a, b); });
}
void Equal_IcuCollator(benchmark::State& state)
{
    const TCollation* german = CollationOf(kLocaleGerman);
    if (!german) return state.SkipWithError("ICU's collator could not be opened");
    equalTitles(state, [&](auto a, auto b) { return WideCompareCollated(german, a, b); });
}
void Equal_GlibcWcscoll(benchmark::State& state)
{
    const GlibcCollation german("de_DE.UTF-8");
    if (!german.ok()) return state.SkipWithError("de_DE.UTF-8 is not installed (locales-all)");
    equalTitles(state, [&](auto a, auto b) { return german.compare(a, b); });
}

BENCHMARK(Sort_Folded)->Unit(benchmark::kMillisecond);
BENCHMARK(Sort_IcuCollator)->Unit(benchmark::kMillisecond);
BENCHMARK(Sort_GlibcWcscoll)->Unit(benchmark::kMillisecond);
BENCHMARK(Equal_Folded);
BENCHMARK(Equal_IcuCollator);
BENCHMARK(Equal_GlibcWcscoll);

// Keeps each run's time per iteration so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Only per-iteration runs are stored, not aggregates; a later run with the same name
        // overwrites the earlier one.
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatio(const std::string& ours, const std::string& icu, const char* label = "ours / ICU") const
    {
        const auto a = times_.find(ours), b = times_.find(icu);
        // Nothing is printed when either benchmark did not run (filtered out or skipped) or when
        // the ICU time is zero, which would divide by zero.
        if (a == times_.end() || b == times_.end() || b->second <= 0) return;
        // Each pair uses the same time unit, so the ratio has no unit; above 1 means the first
        // benchmark is slower.
        std::printf("%-20s %s = %.2f\n", ours.c_str(), label, a->second / b->second);
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv)
{
    sv::bench::printMachineAndLoad();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // The reporter must live through the whole run; the ratios are printed only after every
    // benchmark has finished, below the console table.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("Nfc_Ours", "Nfc_Icu");
    reporter.printRatio("IndexOfName_Ours", "IndexOfName_Icu");
    // The name carries the Range argument, so this compares the longest mark run, 262144 marks.
    reporter.printRatio("MarkRun_Ours/262144", "MarkRun_Icu/262144");
    reporter.printRatio("Sort_GlibcWcscoll", "Sort_IcuCollator", "glibc / ICU");
    reporter.printRatio("Equal_GlibcWcscoll", "Equal_IcuCollator", "glibc / ICU");
    benchmark::Shutdown();
    return 0;
}
