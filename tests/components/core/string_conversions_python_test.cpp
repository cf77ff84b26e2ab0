// The UTF-8 and UTF-16 decoders checked against Python's codecs with errors="replace", and
// the path conversion against Python's file names ("surrogateescape").
#include "components/core/string_conversions.h"

#include "components/core/path_text.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace sv;

namespace {

std::string toHex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string fromHex(std::string_view hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// Runs a Python expression on each input (the bytes "data") and answers its bytes result, one
// per input.
std::vector<std::string> pythonEach(const std::vector<std::string>& inputs, const std::string& expression)
{
    sv::test::TempDir dir;
    std::string lines;
    for (const auto& input : inputs)
        lines += toHex(input) + "\n";
    const auto file = dir.write("inputs.txt", lines);
    const auto result = sv::test::runPython("import sys\n"
                                            "for line in open(sys.argv[1]):\n"
                                            "    data = bytes.fromhex(line.strip())\n"
                                            "    print((" +
                                                expression + ").hex())\n",
                                            {file.string()});
    EXPECT_TRUE(result.ok()) << result.err;
    std::vector<std::string> outputs;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);)
        outputs.push_back(fromHex(line));
    return outputs;
}

// Decodes every input with Python and answers the results as UTF-8.
std::vector<std::string> pythonDecode(const std::vector<std::string>& inputs, const std::string& codec)
{
    return pythonEach(inputs, "data.decode('" + codec + "', 'replace').encode('utf-8')");
}

// One U+FFFD for each stretch of them: how many a malformed stretch gives is where decoders
// may differ (we give one for a whole overlong or over-long-form sequence, Python one per
// byte); what must agree is every well-formed character and where the damage is.
std::string collapseReplacements(const std::string& utf8)
{
    static const std::string kReplacement = "\xEF\xBF\xBD";
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        if (utf8.compare(i, 3, kReplacement) == 0) {
            if (out.size() < 3 || out.compare(out.size() - 3, 3, kReplacement) != 0) out += kReplacement;
            i += 3;
        } else {
            out += utf8[i++];
        }
    }
    return out;
}

// Encoded surrogates (ED A0..BF) decode to the surrogate unit itself here, as the UTF-8 reader
// has always done; Python refuses them. Such inputs are left out of the comparison.
bool holdsEncodedSurrogate(const std::string& bytes)
{
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) == 0xED &&
            (static_cast<unsigned char>(bytes[i + 1]) & 0xE0) == 0xA0)
            return true;
    return false;
}

std::string encodeUtf8(char32_t cp)
{
    std::string out(4, '\0');
    std::size_t pos = 1;
    Utf8SetNextChar(out, pos, cp);
    out.resize(pos - 1);
    return out;
}

} // namespace

TEST(StringConversionsPython, Utf8DecodingAgreesWithPython)
{
    SV_REQUIRE_TOOLS("python3");
    std::mt19937 rng(2024);
    auto randomCodePoint = [&rng]() -> char32_t {
        switch (rng() % 4) {
        case 0:
            return rng() % 0x80;
        case 1:
            return 0x80 + rng() % 0x780;
        case 2: {
            char32_t cp = 0x800 + rng() % 0xF800;
            return (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp;
        }
        default:
            return 0x10000 + rng() % 0x100000;
        }
    };
    std::vector<std::string> valid, damaged;
    for (int i = 0; i < 3000; ++i) {
        std::string bytes;
        for (int n = 1 + static_cast<int>(rng() % 12); n > 0; --n)
            bytes += encodeUtf8(randomCodePoint());
        valid.push_back(bytes);
        for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0 && !bytes.empty(); --flips) {
            const std::size_t at = rng() % bytes.size();
            switch (rng() % 4) {
            case 0:
                bytes.erase(at, 1);
                break; // truncation
            case 1:
                bytes[at] = static_cast<char>(rng());
                break; // any byte
            case 2:
                bytes.insert(at, 1, static_cast<char>(0x80 + rng() % 0x40));
                break; // stray continuation
            default:
                bytes.resize(at);
                break; // cut short
            }
        }
        if (!holdsEncodedSurrogate(bytes)) damaged.push_back(bytes);
    }
    const auto expectedValid = pythonDecode(valid, "utf-8");
    ASSERT_EQ(expectedValid.size(), valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i)
        ASSERT_EQ(WideToUtf8Text(Utf8ToWideText(valid[i])), expectedValid[i]) << toHex(valid[i]);
    const auto expectedDamaged = pythonDecode(damaged, "utf-8");
    ASSERT_EQ(expectedDamaged.size(), damaged.size());
    for (std::size_t i = 0; i < damaged.size(); ++i)
        ASSERT_EQ(collapseReplacements(WideToUtf8Text(Utf8ToWideText(damaged[i]))),
                  collapseReplacements(expectedDamaged[i]))
            << toHex(damaged[i]);
}

// Paths decode as Python decodes file names (UTF-8 with "surrogateescape"), unit for unit,
// and every byte string comes back as itself.
TEST(StringConversionsPython, PathsDecodeAsPythonFileNames)
{
    SV_REQUIRE_TOOLS("python3");
    std::mt19937 rng(7);
    const unsigned char interesting[] = {0x41, 0x2F, 0x80, 0xBF, 0xC0, 0xC2, 0xC3, 0xA9, 0xE0, 0xED,
                                         0xA0, 0xEF, 0xF0, 0xF4, 0x90, 0xF5, 0xF8, 0xFE, 0xFF};
    std::vector<std::string> inputs;
    for (int i = 0; i < 3000; ++i) {
        std::string bytes;
        for (int n = 1 + static_cast<int>(rng() % 12); n > 0; --n)
            bytes += static_cast<char>(rng() % 2 ? interesting[rng() % std::size(interesting)] : rng());
        inputs.push_back(bytes);
    }
    const auto units = pythonEach(inputs, "data.decode('utf-8', 'surrogateescape').encode('utf-16-le', "
                                          "'surrogatepass')");
    ASSERT_EQ(units.size(), inputs.size());
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        const std::string& input = inputs[n];
        std::u16string expected;
        for (std::size_t i = 0; i + 1 < units[n].size(); i += 2)
            expected += static_cast<char16_t>(static_cast<unsigned char>(units[n][i]) |
                                              static_cast<unsigned char>(units[n][i + 1]) << 8);
        const std::u16string wide = Utf8PathToWide(input);
        ASSERT_EQ(wide, expected) << toHex(input);
        ASSERT_EQ(WidePathToUtf8(wide), input) << toHex(input);
    }
}

TEST(StringConversionsPython, Utf16DecodingAgreesWithPython)
{
    SV_REQUIRE_TOOLS("python3");
    std::mt19937 rng(99);
    const char16_t interesting[] = {u'a',   u'\u00E9', u'\uFFFD', u'\uFFFF', 0xD800,
                                    0xDBFF, 0xDC00,    0xDFFF,    0xD83C,    0xDFB5};
    std::vector<std::string> inputs;
    std::vector<std::u16string> texts;
    for (int i = 0; i < 3000; ++i) {
        std::u16string text;
        for (int n = 1 + static_cast<int>(rng() % 10); n > 0; --n)
            text += rng() % 2 ? interesting[rng() % std::size(interesting)] : static_cast<char16_t>(rng());
        std::string bytes;
        for (char16_t u : text) {
            bytes += static_cast<char>(u & 0xFF);
            bytes += static_cast<char>(u >> 8);
        }
        inputs.push_back(bytes);
        texts.push_back(text);
    }
    const auto expected = pythonDecode(inputs, "utf-16-le");
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        ASSERT_EQ(WideToUtf8Text(texts[i]), expected[i]) << toHex(inputs[i]);
}
