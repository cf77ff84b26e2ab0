// The UTF-8 and UTF-16 decoders, the path conversion, normalization, case-blind comparison
// and the wide string list's text loader fed arbitrary bytes. Besides not crashing, the
// normalization forms must be stable (normalizing twice changes nothing, and NFC of NFD is
// NFC), and every path must come back from wide text as the same bytes.
#include "components/core/memory_stream.h"
#include "components/core/path_text.h"
#include "components/core/string_conversions.h"
#include "components/core/unicode_normalization.h"
#include "components/core/wide_string_list.h"
#include "components/core/wide_strings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Prints which invariant failed before aborting, so a crash report names the broken promise and
// not only a stack.
void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Reads the bytes as little-endian UTF-16 units, two bytes per unit; an odd last byte is dropped,
// so bytes 41 00 3D give the single unit 0x0041.
std::u16string unitsOf(const std::uint8_t* data, std::size_t size)
{
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace sv;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The first decode may change malformed input, so the fixed-point check starts from its
    // re-encoding: decoding that text must equal decoding it after one more encode-decode cycle.
    const WideString decoded = Utf8ToWideText(bytes);
    const std::string reencoded = WideToUtf8Text(decoded);
    check(Utf8ToWideText(reencoded) == Utf8ToWideText(WideToUtf8Text(Utf8ToWideText(reencoded))),
          "UTF-8 round trip settles");

    // The path conversion, unlike the text conversion, must carry any byte sequence back
    // unchanged, invalid UTF-8 included.
    check(WidePathToUtf8(Utf8PathToWide(bytes)) == bytes, "a path comes back byte for byte");

    // Raw units can hold lone surrogates that no UTF-8 input decodes to, and these reach the path
    // and normalization checks here.
    const WideString units = unitsOf(data, size);
    const std::string pathBytes = WidePathToUtf8(units);
    check(WidePathToUtf8(Utf8PathToWide(pathBytes)) == pathBytes, "wide text gives a path that comes back");
    for (const std::u16string& text : {decoded, units}) {
        const WideString nfc = WideNormalize(text, nfC);
        const WideString nfd = WideNormalize(text, nfD);
        const WideString nfkc = WideNormalize(text, nfKC);
        const WideString nfkd = WideNormalize(text, nfKD);
        check(WideNormalize(nfc, nfC) == nfc, "NFC is stable");
        check(WideNormalize(nfd, nfD) == nfd, "NFD is stable");
        check(WideNormalize(nfkc, nfKC) == nfkc, "NFKC is stable");
        check(WideNormalize(nfkd, nfKD) == nfkd, "NFKD is stable");
        check(WideNormalize(nfd, nfC) == nfc, "NFC of NFD is NFC");
        check(WideCompose(WideDecompose(text, false), false) == nfc, "compose of decompose is NFC");
        // Splitting one input in half gives two strings to compare; only the signs of the two
        // results are checked, not their sizes.
        const auto half = text.size() / 2;
        const std::u16string_view a(text.data(), half), b(text.data() + half, text.size() - half);
        const int ab = WideCompareFolded(a, b), ba = WideCompareFolded(b, a);
        check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "folded comparison is antisymmetric");
        const WideString trimmed = WideTrim(text);
        check(trimmed.size() <= text.size(), "trim only removes");
    }

    TMemoryStream stream;
    // An empty input writes nothing, and the position is reset so the loader reads from the first
    // byte.
    if (size > 0) stream.WriteBuffer(data, static_cast<std::int64_t>(size));
    stream.SetPosition(0);
    TWideStringList list;
    list.LoadFromStream(stream);
    for (int i = 0; i < list.Count(); ++i) {
        const WideString name = list.GetName(i);
        // The index found may lie before i, since an earlier line can carry the same name.
        if (!name.empty())
            check(list.IndexOfName(name) >= 0 && list.IndexOfName(name) <= i, "a name is found");
    }
    list.SetValue(u"TITLE", u"x");
    // Looking up the lower-case name after setting the upper-case one requires the name lookup to
    // ignore case.
    check(list.GetValue(u"title") == u"x", "value set");
    list.SetValue(u"TITLE", u"");
    TMemoryStream out;
    list.SaveToStream(out, true);
    list.SetSorted(true);
    // After sorting, each neighbouring pair must be in order under the same folded comparison.
    for (int i = 1; i < list.Count(); ++i)
        check(WideCompareFolded(list.Strings(i - 1), list.Strings(i)) <= 0, "sorted list is in order");
    return 0;
}
