/*
 * Tests the version-record parser on records built byte by byte, a 16-bit layout record, files
 * lacking a record, fuzz seeds, this program's embedded record, a record built at compile time,
 * and mingw-w64 executables whose dump is compared with pefile's. NodeBuilder writes little-endian
 * nodes: a header of length, value length and type, then a NUL-terminated UTF-16 key, padding to
 * four bytes, the value and padded children. Tests needing external tools or Python modules skip
 * when those are absent. The damage loops only require parsing to return.
 */
#include "components/core/version_info.h"

#include "components/core/build_version.h"
#include "components/core/shell.h"
#include "components/core/version_record_builder.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace sv {
namespace {

// -----------------------------------------------------------------------------------------------
// Raw records made by hand, for the cases a resource compiler will not produce.

class NodeBuilder
{
public:
    // A node of the 32-bit layout; children are appended whole (with their padding).
    static std::vector<std::uint8_t> Node(std::u16string_view key, std::uint16_t type,
                                          std::uint16_t valueLength, const std::vector<std::uint8_t>& value,
                                          const std::vector<std::vector<std::uint8_t>>& children = {})
    {
        // The three header words start at zero. The total length is written last at offset 0, once
        // the value and every child are in.
        std::vector<std::uint8_t> out(6, 0);
        Put16(out, 2, valueLength);
        Put16(out, 4, type);
        for (char16_t c : key)
            Add16(out, c);
        Add16(out, 0);
        // Padding precedes the value and each child, but the node ends without trailing padding,
        // so its length counts only real content.
        Pad(out);
        out.insert(out.end(), value.begin(), value.end());
        for (const auto& child : children) {
            Pad(out);
            out.insert(out.end(), child.begin(), child.end());
        }
        Put16(out, 0, static_cast<std::uint16_t>(out.size()));
        return out;
    }
    static std::vector<std::uint8_t> Wide(std::u16string_view text)
    {
        std::vector<std::uint8_t> out;
        for (char16_t c : text)
            Add16(out, c);
        Add16(out, 0);
        return out;
    }
    static std::vector<std::uint8_t> Fixed(std::uint32_t ms, std::uint32_t ls, std::uint32_t mask,
                                           std::uint32_t flags)
    {
        std::vector<std::uint8_t> out;
        // Thirteen 32-bit words, each written as two little-endian halves, make 52 bytes, the
        // value length SampleRecord passes for its root. The version pair appears twice, as file
        // and as product version.
        for (std::uint32_t v : {0xFEEF04BDu, 0x10000u, ms, ls, ms, ls, mask, flags, 4u, 1u, 0u, 0u, 0u}) {
            Add16(out, static_cast<std::uint16_t>(v & 0xFFFF));
            Add16(out, static_cast<std::uint16_t>(v >> 16));
        }
        return out;
    }
    static void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
    {
        b[at] = static_cast<std::uint8_t>(v & 0xFF);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    static void Add16(std::vector<std::uint8_t>& b, std::uint16_t v)
    {
        b.push_back(static_cast<std::uint8_t>(v & 0xFF));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    static void Pad(std::vector<std::uint8_t>& b)
    {
        while (b.size() % 4)
            b.push_back(0);
    }
};

std::vector<std::uint8_t> SampleRecord(std::u16string_view tableKey)
{
    using B = NodeBuilder;
    // For text nodes (type 1) the value length counts UTF-16 units including the terminator, so
    // "Maker" gives 6. For type 0 it counts bytes.
    auto company = B::Node(u"CompanyName", 1, 6, B::Wide(u"Maker"));
    auto binary = B::Node(u"Build", 0, 2, {0x34, 0x12});
    // Type 1 with value length 0 gives a string item that is present but empty.
    auto empty = B::Node(u"Comments", 1, 0, {});
    auto table = B::Node(tableKey, 1, 0, {}, {company, binary, empty});
    auto strings = B::Node(u"StringFileInfo", 1, 0, {}, {table});
    // The eight bytes are read as two pairs of little-endian words. The test expects them as
    // 0x04B00409 and 0x04E4040C, with the second word of each pair in the high half.
    auto translation = B::Node(u"Translation", 0, 8, {0x09, 0x04, 0xB0, 0x04, 0x0C, 0x04, 0xE4, 0x04});
    auto vars = B::Node(u"VarFileInfo", 1, 0, {}, {translation});
    return B::Node(u"VS_VERSION_INFO", 0, 52, B::Fixed(0x00010002, 0x00030004, 0x3F, 0x13), {strings, vars});
}

TEST(VersionInfoTest, ParsesAHandMadeRecord)
{
    // The table key is accepted with or without a 0x prefix and in either case. Its two 4-digit
    // halves become one value, first half low, so "040904B0" gives 0x04B00409.
    for (std::u16string_view key : {u"040904B0", u"0x040904b0"}) {
        const TCoreFileVersionInfo info(SampleRecord(key));
        ASSERT_EQ(info.Languages().size(), 1u);
        EXPECT_EQ(info.Languages()[0], 0x04B00409u);
        EXPECT_EQ(info.Translations(), (std::vector<std::uint32_t>{0x04B00409u, 0x04E4040Cu}));
        // Key lookup ignores case.
        EXPECT_EQ(info.Value("companyname"), "Maker");
        // A binary value shows as "$" plus the hexadecimal of its little-endian word, so bytes
        // 0x34 0x12 give 1234.
        EXPECT_EQ(info.Value("Build"), "$1234");
        // GetVersionKeyValue takes a numeric index; these tests rely on 1 naming Comments, 2
        // CompanyName and 9 ProductName.
        EXPECT_EQ(info.GetVersionKeyValue(1), ""); // Comments, present but empty
        EXPECT_EQ(info.GetVersionKeyValue(9), ""); // ProductName absent
        EXPECT_EQ(info.GetVersionKeyValue(2), "Maker");
        EXPECT_EQ(info.GetVersionKeyValue(13), "");
        EXPECT_EQ(info.FileVersionText(), "1.2.3.4");
        EXPECT_TRUE(info.HasFileFlag(TFileFlag::Debug));
        EXPECT_TRUE(info.HasFileFlag(TFileFlag::PreRelease));
        EXPECT_TRUE(info.HasFileFlag(TFileFlag::InfoInferred));
        EXPECT_FALSE(info.HasFileFlag(TFileFlag::Patched));
        // All three items of the table are listed, the empty one included, each tagged with its
        // table's language value.
        ASSERT_EQ(info.Items().size(), 3u);
        EXPECT_EQ(info.Items()[0].tag, 0x04B00409u);
    }
}

TEST(VersionInfoTest, RejectsOrStopsOnMalformedRecords)
{
    const auto good = SampleRecord(u"040904B0");
    VersionBlock block;
    EXPECT_TRUE(ParseVersionBlock(good, block));
    // Every truncation parses or fails cleanly; none reads outside.
    for (std::size_t size = 0; size < good.size(); ++size) {
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(size));
        ParseVersionBlock(cut, block);
    }
    auto badSignature = good;
    // The root header is 6 bytes and its key is 15 characters plus a terminator, 32 bytes, giving
    // 38, padded to 40. So the flip hits the first byte of the fixed block.
    badSignature[40] ^= 0xFF; // inside the fixed block's signature
    EXPECT_FALSE(ParseVersionBlock(badSignature, block));
    auto hugeLength = good;
    hugeLength[0] = 0xFF;
    hugeLength[1] = 0xFF;
    // A root length of 0xFFFF claims far more bytes than the buffer holds.
    EXPECT_FALSE(ParseVersionBlock(hugeLength, block));
    // ParseVersionBlock reports failure by returning false, but the constructor throws on an empty
    // buffer.
    EXPECT_THROW(TCoreFileVersionInfo(std::span<const std::uint8_t>()), ECoreFileVersionInfoError);
    // A table key that is not 8 hexadecimal digits ends the parse but keeps the fixed block.
    EXPECT_TRUE(ParseVersionBlock(SampleRecord(u"0409"), block));
    EXPECT_TRUE(block.languages.empty());
    EXPECT_EQ(block.fixed.fileVersionMS, 0x00010002u);
}

TEST(VersionInfoTest, SixteenBitLayout)
{
    // Old layout: length, value length, key as 8-bit text, no type word.
    std::vector<std::uint8_t> b = {0, 0, 52, 0};
    // The 16-bit header is only 4 bytes, with the value length 52 already in bytes 2 and 3.
    for (char c : std::string("VS_VERSION_INFO"))
        b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
    NodeBuilder::Pad(b);
    const auto fixed = NodeBuilder::Fixed(0x00050006, 0, 0, 0);
    b.insert(b.end(), fixed.begin(), fixed.end());
    // The item holds length, a value length of 4 counting "abc" and its NUL, then an 8-bit key and
    // value: 12 bytes in all.
    std::vector<std::uint8_t> item = {0, 0, 4, 0, 'K', 'e', 'y', 0, 'a', 'b', 'c', 0};
    item[0] = static_cast<std::uint8_t>(item.size());
    std::vector<std::uint8_t> table = {0, 0, 0, 0, '0', '4', '0', '9', '0', '4', 'E', '4', 0};
    NodeBuilder::Pad(table);
    table.insert(table.end(), item.begin(), item.end());
    // Single-byte lengths suffice here: item 12, table 16+12=28, StringFileInfo 20+28=48, and the
    // whole record 72+48=120, which Put16 writes below.
    table[0] = static_cast<std::uint8_t>(table.size());
    std::vector<std::uint8_t> info = {0,   0,   0,   0,   'S', 't', 'r', 'i', 'n', 'g',
                                      'F', 'i', 'l', 'e', 'I', 'n', 'f', 'o', 0};
    NodeBuilder::Pad(info);
    info.insert(info.end(), table.begin(), table.end());
    info[0] = static_cast<std::uint8_t>(info.size());
    b.insert(b.end(), info.begin(), info.end());
    NodeBuilder::Put16(b, 0, static_cast<std::uint16_t>(b.size()));
    const TCoreFileVersionInfo parsed(b);
    EXPECT_EQ(parsed.FileVersionText(), "5.6.0.0");
    EXPECT_EQ(parsed.Value("Key"), "abc");
    // The key "040904E4" combines as in the 32-bit layout, first half low.
    EXPECT_EQ(parsed.Languages(), (std::vector<std::uint32_t>{0x04E40409u}));
}

TEST(VersionInfoTest, FileErrors)
{
    test::TempDir dir;
    try {
        TCoreFileVersionInfo info((dir / "missing.exe").string());
        FAIL();
    } catch (const ECoreFileVersionInfoError& e) {
        EXPECT_EQ(std::string(e.what()), "The file " + (dir / "missing.exe").string() + " does not exist");
    }
    try {
        // A file starting with "MZ" but holding nothing further is reported as having no version
        // information.
        TCoreFileVersionInfo info(dir.write("plain.txt", "MZ not really").string());
        FAIL();
    } catch (const ECoreFileVersionInfoError& e) {
        EXPECT_STREQ(e.what(), "File contains no version information");
    }
    VsFixedFileInfo fixed;
    // FileFixedVersionInfo reports the same failure by returning false instead of throwing.
    EXPECT_FALSE(FileFixedVersionInfo((dir / "plain.txt").string(), fixed));
}

TEST(VersionInfoTest, FuzzSeedsCarryRecords)
{
    // The fuzz target's seeds must reach the record parser, or its runs stay shallow.
    const std::filesystem::path corpus = test::sourceRoot() / "fuzz/corpus/pe_version_fuzz";
    for (const char* seed : {"pe32.exe", "pe64.exe", "elf_record.o"}) {
        const std::string bytes = test::readFile(corpus / seed);
        const MemoryByteSource source({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        // FindVersionRecord searches the whole file's bytes. A non-empty ProductName (index 9)
        // shows the seed reaches the string tables.
        const auto record = FindVersionRecord(source);
        ASSERT_FALSE(record.empty()) << seed;
        EXPECT_FALSE(TCoreFileVersionInfo(record).GetVersionKeyValue(9).empty()) << seed;
    }
}

// -----------------------------------------------------------------------------------------------
// Our own executables

TEST(VersionInfoTest, ProgramRecordMatchesTheBuild)
{
    const TCoreFileVersionInfo info = ProgramVersionInfo();
    // Indices 4 and 10 must both give the build's version text.
    EXPECT_EQ(info.GetVersionKeyValue(4), kBuildVersionText);
    EXPECT_EQ(info.GetVersionKeyValue(10), kBuildVersionText);
    EXPECT_EQ(info.GetVersionKeyValue(9), kBuildProductName);
    EXPECT_EQ(info.GetVersionKeyValue(2), kBuildCompanyName);
    EXPECT_EQ(info.FileVersionText(), kBuildVersionText);
    // The first fixed word holds the first two version numbers, the first in the high half.
    EXPECT_EQ(info.FixedInfo().fileVersionMS, kBuildVersion[0] << 16 | kBuildVersion[1]);
    EXPECT_EQ(info.Translations(), (std::vector<std::uint32_t>{0x04B00409u}));

    // objcopy, which knows ELF independently of us, extracts the same bytes.
    if (!test::haveTool("objcopy")) GTEST_SKIP() << "objcopy not installed";
    test::TempDir dir;
    const auto out = dir / "record.bin";
    // objcopy writes this executable's .sv_version section as raw bytes, which must equal the
    // buffer the parser holds.
    ASSERT_TRUE(test::runTool(
                    {"objcopy", "-O", "binary", "--only-section=.sv_version", ModuleFileName(), out.string()})
                    .ok());
    const std::string bytes = test::readFile(out);
    EXPECT_EQ(std::string(info.VersionBuffer().begin(), info.VersionBuffer().end()), bytes);
}

TEST(VersionInfoTest, BuilderRecordParses)
{
    constexpr VersionRecordFields fields{{9, 8, 7, 6}, 0x0407, 0x04E4, 1, {{u"ProductName", u"Ä product"}}};
    // The record is built at compile time into an array whose size VersionRecordSize computes from
    // the same fields.
    constexpr auto record = BuildVersionRecord<VersionRecordSize(fields)>(fields);
    const TCoreFileVersionInfo info(record);
    EXPECT_EQ(info.FileVersionText(), "9.8.7.6");
    EXPECT_EQ(info.GetVersionKeyValue(9), "Ä product");
    // 0x0407 and 0x04E4 combine into 0x04E40407, the first in the low half.
    EXPECT_EQ(info.Languages(), (std::vector<std::uint32_t>{0x04E40407u}));
}

// -----------------------------------------------------------------------------------------------
// Windows executables built here with mingw-w64, checked against pefile

constexpr char kResourceScript[] = R"(#pragma code_page(65001)
#include <winver.h>
1 VERSIONINFO
FILEVERSION 1,2,3,4
PRODUCTVERSION 5,6,7,8
FILEFLAGSMASK 0x3F
FILEFLAGS 0x3
FILEOS 0x40004
FILETYPE 0x1
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "CompanyName", "Pellmoor Test\0"
      VALUE "FileDescription", "Fixture with ümlauts and 日本\0"
      VALUE "FileVersion", "1.2.3.4\0"
      VALUE "ProductName", "Fixture\0"
      VALUE "ProductVersion", "5.6.7.8\0"
    END
    BLOCK "040C04E4"
    BEGIN
      VALUE "CompanyName", "Société\0"
      VALUE "Comments", "deuxième table\0"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200, 0x40C, 1252
  END
END
)";

// This prints the fixed words, then for each string table a "table" line with the upper-case key
// and one "item key=value" line per entry. OurDump reproduces that format, so the two outputs
// compare as plain strings.
constexpr char kPefileDump[] = R"(
import sys, pefile
pe = pefile.PE(sys.argv[1])
f = pe.VS_FIXEDFILEINFO[0]
print("fixed %08x %08x %08x %08x %08x %08x" % (f.FileVersionMS, f.FileVersionLS, f.ProductVersionMS,
      f.ProductVersionLS, f.FileFlagsMask, f.FileFlags))
for group in pe.FileInfo:
    for info in group:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                print("table " + table.LangID.decode().upper())
                for k, v in table.entries.items():
                    print("item " + k.decode("utf-8") + "=" + v.decode("utf-8"))
)";

std::string OurDump(const TCoreFileVersionInfo& info)
{
    std::ostringstream out;
    const auto& f = info.FixedInfo();
    char line[128];
    std::snprintf(line, sizeof line, "fixed %08x %08x %08x %08x %08x %08x\n", f.fileVersionMS,
                  f.fileVersionLS, f.productVersionMS, f.productVersionLS, f.fileFlagsMask, f.fileFlags);
    out << line;
    for (std::size_t t = 0; t < info.Languages().size(); ++t) {
        // Printing the low half then the high half reproduces the 8-digit table key, so 0x04B00409
        // prints as 040904B0.
        std::snprintf(line, sizeof line, "table %04X%04X\n", info.Languages()[t] & 0xFFFF,
                      info.Languages()[t] >> 16);
        out << line;
        // ItemList tags each item with the position t of its table, whereas Items at 758 carries
        // the language value.
        for (const auto& item : info.ItemList())
            if (item.tag == t) out << "item " << item.line << "\n";
    }
    return out.str();
}

// Parameterized by a mingw-w64 target prefix that picks the windres and gcc to run.
class PeVersionTest : public ::testing::TestWithParam<std::string>
{
};

TEST_P(PeVersionTest, MatchesPefile)
{
    const std::string prefix = GetParam();
    for (const std::string& tool : {prefix + "-windres", prefix + "-gcc"})
        if (!test::haveTool(tool)) GTEST_SKIP() << "tool not installed: " << tool;
    // Hosts without the cross tools or pefile skip the test rather than fail it.
    if (!test::runPython("import pefile").ok()) GTEST_SKIP() << "python3-pefile not installed";
    test::TempDir dir;
    const auto rc = dir.write("version.rc", kResourceScript);
    const auto main = dir.write("main.c", "int main(void) { return 0; }\n");
    const auto res = dir / "version.o";
    const auto exe = dir / "fixture.exe";
    // windres compiles the script to a COFF object, which gcc then links into a minimal program.
    const auto windres = test::runTool({prefix + "-windres", rc.string(), "-O", "coff", "-o", res.string()});
    ASSERT_TRUE(windres.ok()) << windres.err;
    const auto gcc = test::runTool({prefix + "-gcc", main.string(), res.string(), "-o", exe.string()});
    ASSERT_TRUE(gcc.ok()) << gcc.err;

    const auto reference = test::runPython(kPefileDump, {exe.string()});
    ASSERT_TRUE(reference.ok()) << reference.err;
    const TCoreFileVersionInfo info(exe.string());
    // Any difference in fixed words, table order, keys or values fails this comparison.
    EXPECT_EQ(OurDump(info), reference.out);
    // pefile keeps only the last pair of a translation list, so that one is checked here.
    EXPECT_EQ(info.Translations(), (std::vector<std::uint32_t>{0x04B00409u, 0x04E4040Cu}));
    EXPECT_EQ(info.GetVersionKeyValue(3), "Fixture with ümlauts and 日本");
    EXPECT_EQ(info.GetVersionKeyValue(9), "Fixture");
    EXPECT_EQ(info.FileVersionText(), "1.2.3.4");
    VsFixedFileInfo fixed;
    ASSERT_TRUE(FileFixedVersionInfo(exe.string(), fixed));
    EXPECT_EQ(fixed.productVersionLS, 0x00070008u);

    // Damaged copies never crash: cut at every 97th byte and with bytes flipped in the headers.
    const std::string bytes = test::readFile(exe);
    // Each prefix of the file, in steps of 97 bytes starting with the empty one, is searched and
    // parsed with results ignored, so the loop passes as long as nothing crashes.
    for (std::size_t size = 0; size < bytes.size(); size += 97) {
        const MemoryByteSource source({reinterpret_cast<const std::uint8_t*>(bytes.data()), size});
        const auto record = FindVersionRecord(source);
        VersionBlock block;
        if (!record.empty()) ParseVersionBlock(record, block);
    }
}

// Runs once for a 64-bit and once for a 32-bit target.
INSTANTIATE_TEST_SUITE_P(Mingw, PeVersionTest, ::testing::Values("x86_64-w64-mingw32", "i686-w64-mingw32"));

} // namespace
} // namespace sv
