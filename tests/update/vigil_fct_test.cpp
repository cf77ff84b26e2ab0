// Program identification by the general rules: names, companies and versions from version
// strings, and the small text helpers.
#include "update/vigil_fct.h"

#include "components/core/build_version.h"
#include "components/core/version_info.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <filesystem>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace sv {
namespace {

TExecutableFacts Facts(const std::string& base, const TVersionStrings& s,
                       const std::string& fixed = "1.0.0.0")
{
    TExecutableFacts f;
    f.BaseName = base;
    f.HasVersionRecord = true;
    f.FixedVersion = fixed;
    f.Strings = s;
    return f;
}

TEST(VigilFctTest, OwnExecutableGivesProductMakerAndFileVersion)
{
    TVersionStrings s;
    s.FileDescription = s.ProductName = s.InternalName = "Sonovault";
    s.CompanyName = "Sonovault Team";
    s.FileVersion = "3.5.1.20";
    s.ProductVersion = "1.0.0.0";
    const auto f = Facts("sonovault", s, "3.5.1.20");
    EXPECT_EQ(ProductNameFromFacts(f), "Sonovault");
    EXPECT_EQ(CompanyNameFromFacts(f), "Sonovault Team");
    EXPECT_EQ(ProductVersionFromFacts(f, {}), "3.5.1.20");
}

TEST(VigilFctTest, ProductNameRules)
{
    TVersionStrings a;
    a.ProductName = "Foo Bar";
    a.FileDescription = "Foo Bar Editor";
    // The shorter ProductName is preferred over a description that extends it.
    EXPECT_EQ(ProductNameFromFacts(Facts("foo", a)), "Foo Bar");

    TVersionStrings b;
    b.ProductName = "Tool";
    b.FileDescription = "The Great Tool Box";
    // With base name "tool", the product name "Tool" is taken; with any other base name, the
    // description is taken instead.
    EXPECT_EQ(ProductNameFromFacts(Facts("tool", b)), "Tool");
    EXPECT_EQ(ProductNameFromFacts(Facts("other", b)), "The Great Tool Box");

    TVersionStrings c;
    c.ProductName = "Tool x64";
    auto f64 = Facts("tool", c);
    f64.Is64 = true;
    // For a 64-bit image, the trailing "x64" is replaced by " (64 bits)".
    EXPECT_EQ(ProductNameFromFacts(f64), "Tool (64 bits)");

    TVersionStrings d;
    d.ProductName = "Player 2.1";
    // A trailing version number is dropped. With no strings at all, the base name is used.
    EXPECT_EQ(ProductNameFromFacts(Facts("player", d)), "Player");
    EXPECT_EQ(ProductNameFromFacts(Facts("nothing", TVersionStrings{})), "nothing");
}

TEST(VigilFctTest, CompanyCleaning)
{
    EXPECT_EQ(CleanCopyrightNotice("Foo Ltd. All Rights Reserved."), "Foo Ltd");
    EXPECT_EQ(CleanCopyrightNotice("(c) 2015 Foo"), "Foo");
    TVersionStrings s;
    s.CompanyName = ", LLC";
    s.LegalCopyright = "Copyright 2019 Bar Inc";
    EXPECT_EQ(CompanyNameFromFacts(Facts("x", s)), "Bar Inc");
}

TEST(VigilFctTest, CompanyTextLosesLicencePhrasesAndAddresses)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Foo L.L.C.", "Foo LLC"},
        {"  Foo Soft  \r\nsecond line", "Foo Soft"},
        {"-", ""},
        // Licence names standing alone are no maker.
        {"GNU General Public License", ""},
        {"Released under GPL", ""},
        {"GNU General Public License Version 3", ""},
        {"distributed under GPL license", ""},
        {"Gnu General Public License (GPL, Copyleft)", ""},
        {"under the GNU General Public License (GPL)", ""},
        {"GNU General Public License v2.0", ""},
        {"Foo and the GNU GPL folks", ""},
        // ... and trailing ones go.
        {"Foo Soft (GPLv3)", "Foo Soft"},
        {"Foo Soft (GPL v3+)", "Foo Soft"},
        {"Foo Soft. Code released under the GNU General Public License", "Foo Soft"},
        {"Foo Soft / GNU General Public License", "Foo Soft"},
        {"Foo Soft - Licensed under GPL", "Foo Soft"},
        {"Foo Soft, using LGPL 3 License", "Foo Soft"},
        {"Foo Soft: GPLv2 or commercial", "Foo Soft"},
        {"Author: Jane Doe", "Jane Doe"},
        {"Original author: Jane Doe", "Jane Doe"},
        {". See LICENSE.TXT for details. Foo Soft", "Foo Soft"},
        // A web address after the name goes; one that is the whole text, or is followed by more
        // words, stays.
        {"Foo Soft http://foo.example", "Foo Soft"},
        {"Foo Soft www.foo.example", "Foo Soft"},
        {"http://foo.example", "http://foo.example"},
        {"Foo Soft http://foo.example more", "Foo Soft http://foo.example more"},
        {"Foo Soft https://foo.example", "Foo Soft"},
        {"Foo Soft;", "Foo Soft"},
        {"?Foo Soft -", "Foo Soft"},
        {"TODO", ""},
        {"$Company$", ""},
    };
    // Each text is streamed into a failure message, so a failing case names itself.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ResolveCompanyName(text, "", "Foo"), expected) << text;
}

// A packaged-runtime application names its maker in the descriptor beside the executable.
TEST(VigilFctTest, CompanyFromTheApplicationDescriptor)
{
    test::TempDir dir;
    const std::string exe = (dir / "app.exe").string();
    // Before the descriptor exists, an empty company text stays empty.
    EXPECT_EQ(ResolveCompanyName("", exe, "App"), "");
    std::filesystem::create_directories(dir / "META-INF" / "AIR");
    test::writeFile(dir / "META-INF" / "AIR" / "application.xml",
                    "<application>\n  <copyright>Foo Soft</copyright>\n</application>\n");
    EXPECT_EQ(ResolveCompanyName("", exe, "App"), "Foo Soft");
    // The descriptor's name replaces the generic "Open Source", but a real company text given by
    // the caller is kept.
    EXPECT_EQ(ResolveCompanyName("Open Source", exe, "App"), "Foo Soft");
    EXPECT_EQ(ResolveCompanyName("Bar Inc", exe, "App"), "Bar Inc");
    // The file itself has no version record, so the company comes from the descriptor.
    EXPECT_EQ(GetCompanyName(exe, "App"), "Foo Soft");
}

TEST(VigilFctTest, VersionRules)
{
    TVersionStrings s;
    s.FileVersion = "3.4";
    EXPECT_EQ(ProductVersionFromFacts(Facts("x", s, "1.0.0.0"), {}), "3.4.0.0");
    EXPECT_EQ(ProductVersionFromFacts(Facts("x", {}, "0.0.0.0"), {"2", "10", "docs"}), "10");
    // Commas and spaces become dots and the trailing word is dropped.
    EXPECT_EQ(ExtractVersionDigits("2, 0, 1, 5 beta"), "2.0.1.5");
    EXPECT_TRUE(IsNumericVersion("1.2"));
    EXPECT_FALSE(IsNumericVersion("1.2a"));
    // An all-zero version is not valid text.
    EXPECT_FALSE(IsValidVersionText("0.0"));
}

TEST(VigilFctTest, XmlTagAndMissingFile)
{
    // A later <name> tag holding only a comment is expected to make the result empty, even though
    // an earlier line says Foo.
    EXPECT_EQ(ReadXmlTag("name", {"<x>", "  <name>Foo</name>", "<name><!-- App name goes here --></name>"}),
              "");
    EXPECT_EQ(ReadXmlTag("name", {"  <name>Foo</name>"}), "Foo");
    test::TempDir dir;
    const auto missing = (dir / "none.exe").string();
    // For a missing file, the product name is the base name without its extension, while company
    // and version are empty.
    EXPECT_EQ(GetProductInfo(missing).ProductName, "none");
    EXPECT_EQ(GetProductInfo(missing).Company, "");
    EXPECT_EQ(GetProductName(missing), "none");
    EXPECT_EQ(GetProductVersion(missing, "", "", false), "");
    bool is64 = true;
    EXPECT_FALSE(ReadPEHeader(missing, is64));
}

TEST(VigilFctTest, OwnBuildIsIdentifiedFromItsEmbeddedRecord)
{
    // /proc/self/exe resolves to the test binary, which carries the build's own version record.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const TCoreFileVersionInfo info(self);
    const TProductInfo product = GetProductInfo(self);
    EXPECT_EQ(product.ProductName, info.Value("ProductName"));
    EXPECT_EQ(product.Company, kBuildCompanyName);
    // The version is expected to be the four parts of kBuildVersion joined by dots.
    EXPECT_EQ(GetProductVersion(self, "", "", false),
              std::to_string(kBuildVersion[0]) + "." + std::to_string(kBuildVersion[1]) + "." +
                  std::to_string(kBuildVersion[2]) + "." + std::to_string(kBuildVersion[3]));
}

// "first first+1 ... last " followed by text.
std::string YearsThen(const std::string& text, int first, int last)
{
    // For example, YearsThen("X", 2000, 2002) gives "2000 2001 2002 X".
    std::string years;
    for (int year = first; year <= last; ++year)
        years += std::to_string(year) + " ";
    return years + text;
}

TEST(VigilFctTest, CleanCopyrightNoticeCases)
{
    struct Case
    {
        std::string text;
        const char* cleaned;
    };
    // The cases below show where numbers stop being removed: "Foo Soft 09" loses its 09 but "Foo
    // 1234" and "1990 Foo" stay, and "All rights reserved." leaves ".".
    const Case cases[] = {
        // Marks, years and the words around them.
        {"Foo Ltd. All Rights Reserved.", "Foo Ltd"},
        {"(c) 2015 Foo", "Foo"},
        {",Copyright 2019 Bar Inc,", "Bar Inc"},
        {"by Jane Doe", "Jane Doe"},
        {"\u00A9 2004-2010 Foo", "Foo"},
        {"(c)c)Foo", "Foo"},
        {"2009/Foo Soft", "Foo Soft"},
        {"07/Foo Soft", "Foo Soft"},
        {"Foo Soft 09", "Foo Soft"},
        {"Foo Soft copyright", "Foo Soft"},
        {"-Foo Soft-", "Foo Soft"},
        {"Foo Soft 2012.", "Foo Soft"},
        // Licence sentences after the name.
        {"Jane Doe under the GPL", "Jane Doe"},
        {"Jane Doe under the GNU Public License (GPL).", "Jane Doe"},
        {"Jane Doe. This software is licensed under the terms of the GNU General Public License.",
         "Jane Doe"},
        {"Jane Doe GNU General Public License v2", "Jane Doe"},
        // The rights phrase as the last ","-field, the next-to-last "."-field or the end.
        {"Foo Inc, All Rights Reserved", "Foo Inc"},
        {"Foo Inc, All Rigths Reserved.", "Foo Inc"},
        {"Foo. All Rights Reserved. Bar", "Foo Bar"},
        // The character before the phrase goes with it when it is a separator, never a letter
        // of the name.
        {"Foo Inc..All Rights Reserved", "Foo Inc"},
        {"Foo Inc.All Rights Reserved", "Foo Inc"},
        {"Foo Ltd All Rights Reserved", "Foo Ltd"},
        // Prefixes, the misread copyright sign among them.
        {"Copyright\u00C2\u00A9 Foo Soft", "Foo Soft"},
        {"\u00C2\u00A9 2010 Foo Soft", "Foo Soft"},
        {"Copyrights \u00C2\u00A9Foo Soft", "Foo Soft"},
        {"All rights reserverd Foo Soft", "Foo Soft"},
        {"All Rights Reversed Foo Soft", "Foo Soft"},
        {"Copyright(c)Foo Soft", "Foo Soft"},
        // Suffixes.
        {"Foo Soft No rights reserved.", "Foo Soft"},
        {"Foo Soft SRL This software is protected by international and romanian copyright and trade laws.",
         "Foo Soft SRL"},
        // Repeated until nothing changes, however many passes that takes.
        {YearsThen("Foo Soft", 1991, 2070), "Foo Soft"},
        // Nothing to clean, or nothing left.
        {"Foo Soft", "Foo Soft"},
        {"", ""},
        {",", ""},
        {"Copyright", ""},
        {"No rights reserved.", ""},
        {"All rights reserved.", "."},
        {"1990 Foo", "1990 Foo"},
        {"Foo 1234", "Foo 1234"},
    };
    for (const auto& c : cases) {
        // The text is recorded so that any failure names the input.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CleanCopyrightNotice(c.text), c.cleaned);
    }
}

// -----------------------------------------------------------------------------------------------
// Windows images built here with mingw-w64 from resource scripts

struct StringTable
{
    std::string key; // language and code page, e.g. "040904B0"
    // Keys and values, written to the script in this order.
    std::vector<std::pair<std::string, std::string>> values;
};

// A VERSIONINFO resource: the fixed version ("a,b,c,d"), the string tables, and the
// "Translation" pairs when given.
std::string VersionScript(const std::string& fixed, const std::vector<StringTable>& tables,
                          const std::string& translation)
{
    // FILEVERSION and PRODUCTVERSION both receive the same comma-separated fixed version.
    std::string rc = "#include <winver.h>\n1 VERSIONINFO\nFILEVERSION " + fixed + "\nPRODUCTVERSION " +
                     fixed + "\nFILEOS 0x40004\nFILETYPE 0x1\nBEGIN\n";
    // Without tables, the script has no StringFileInfo block; with an empty translation, it has no
    // VarFileInfo block. Both absences are cases the readers must handle.
    if (!tables.empty()) {
        rc += "  BLOCK \"StringFileInfo\"\n  BEGIN\n";
        for (const auto& table : tables) {
            rc += "    BLOCK \"" + table.key + "\"\n    BEGIN\n";
            for (const auto& [key, value] : table.values)
                rc += "      VALUE \"" + key + "\", \"" + value + "\\0\"\n";
            rc += "    END\n";
        }
        rc += "  END\n";
    }
    if (!translation.empty())
        rc += "  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", " + translation + "\n  END\n";
    return rc + "END\n";
}

// Tool-name prefixes for 64-bit and 32-bit images; "-gcc" or "-windres" is appended to them.
constexpr const char* kMingw64 = "x86_64-w64-mingw32";
constexpr const char* kMingw32 = "i686-w64-mingw32";

// Builds dir/name (a library when name ends in ".dll") with the resource script linked in;
// an empty script gives an image without resources.
std::filesystem::path BuildPe(const test::TempDir& dir, const std::string& name, const std::string& script,
                              const char* toolchain = kMingw64)
{
    // A trivial program is enough, since only the linked resource matters.
    const auto source = dir.write(name + ".c", "int main(void) { return 0; }\n");
    const auto image = dir / name;
    std::vector<std::string> gcc = {std::string(toolchain) + "-gcc", source.string(), "-o", image.string()};
    // A ".dll" name is linked with -shared.
    if (name.ends_with(".dll")) gcc.push_back("-shared");
    if (!script.empty()) {
        const auto rc = dir.write(name + ".rc", script);
        const auto res = dir / (name + ".res.o");
        // windres compiles the script into a COFF object that gcc links into the image.
        const auto windres = test::runTool(
            {std::string(toolchain) + "-windres", rc.string(), "-O", "coff", "-o", res.string()});
        // An EXPECT rather than an ASSERT, so a build failure is reported and the path is still
        // returned; the checks that follow then fail on the missing image.
        EXPECT_TRUE(windres.ok()) << windres.err;
        gcc.push_back(res.string());
    }
    const auto linked = test::runTool(gcc);
    EXPECT_TRUE(linked.ok()) << linked.err;
    return image;
}

// Skips when any of the four tools is missing, even in tests that build only 64-bit images.
#define SV_REQUIRE_MINGW()                                                                                   \
    SV_REQUIRE_TOOLS("x86_64-w64-mingw32-gcc", "x86_64-w64-mingw32-windres", "i686-w64-mingw32-gcc",         \
                     "i686-w64-mingw32-windres")

using Lines = std::vector<std::string>;

// Every usual key plus Comments. The raw reader is expected not to return Comments, and to return
// the FileVersion text as written, commas included.
const StringTable kFullTable{"040904B0",
                             {{"ProductVersion", "1.0.0.0"},
                              {"ProductName", "Tool"},
                              {"OriginalFilename", "tool.exe"},
                              {"LegalCopyright", "(c) 2015 Maker"},
                              {"InternalName", "tool"},
                              {"FileVersion", "3, 5, 1, 20"},
                              {"CompanyName", "Maker"},
                              {"FileDescription", "Tool"},
                              {"Comments", "not asked for"}}};

TEST(VigilFctTest, ReadVersionStringsRawCases)
{
    SV_REQUIRE_MINGW();
    test::TempDir dir;
    struct Case
    {
        const char* what;
        std::string script; // empty: an image without resources
        Lines lines;
    };
    // In the first case, the keys come back in a fixed order with the spellings "LegalCopyRight"
    // and "OriginalFileName". In the second, the first translation pair selects the table with the
    // lowercase key.
    const Case cases[] = {
        {"the translation names the table; keys in our order and spelling",
         VersionScript("3,5,1,20", {kFullTable}, "0x409, 1200"),
         {"FileDescription=Tool", "CompanyName=Maker", "FileVersion=3, 5, 1, 20", "InternalName=tool",
          "LegalCopyRight=(c) 2015 Maker", "OriginalFileName=tool.exe", "ProductName=Tool",
          "ProductVersion=1.0.0.0"}},
        {"the first translation counts, not the first table",
         VersionScript("1,0,0,0",
                       {{"040C04E4", {{"CompanyName", "Fabricant"}, {"FileDescription", "Outil"}}},
                        {"040904b0", {{"CompanyName", "Maker"}}}},
                       "0x409, 1200, 0x40C, 1252"),
         {"CompanyName=Maker"}},
        {"an empty value is a value",
         VersionScript("1,0,0,0", {{"040904B0", {{"ProductName", ""}}}}, "0x409, 1200"),
         {"ProductName="}},
        {"the translation names no table", VersionScript("1,0,0,0", {kFullTable}, "0x407, 1252"), {}},
        {"no translation: the bare key names nothing", VersionScript("1,0,0,0", {kFullTable}, ""), {}},
        {"a record without strings", VersionScript("1,0,0,0", {}, "0x409, 1200"), {}},
        {"an image without resources", "", {}},
    };
    // A new image name per case, so that no build overwrites an earlier one.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = BuildPe(dir, "case" + std::to_string(index++) + ".exe", c.script);
        EXPECT_EQ(ReadVersionStringsRaw(image.string()), c.lines);
    }
    // A text file that starts with "MZ", a missing path and a folder are all expected to give an
    // empty list.
    EXPECT_EQ(ReadVersionStringsRaw(dir.write("notes.txt", "MZ but nothing else").string()), Lines{});
    EXPECT_EQ(ReadVersionStringsRaw((dir / "missing.exe").string()), Lines{});
    EXPECT_EQ(ReadVersionStringsRaw(dir.path().string()), Lines{});
}

TEST(VigilFctTest, ReadVersionStringsFallsBackToTheTranslatedTable)
{
    SV_REQUIRE_MINGW();
    test::TempDir dir;
    struct Case
    {
        const char* what;
        std::vector<StringTable> tables;
        const char* description;
        const char* company;
        const char* fileVersion;
    };
    // The French table comes first in each case. Whether it or the translated table is read
    // depends on whether it has a FileDescription, CompanyName or FileVersion.
    const Case cases[] = {
        // The first table says nothing of the three: the translated one is read.
        {"raw reader", {{"040C04E4", {{"Comments", "rien"}}}, kFullTable}, "Tool", "Maker", "3.5.1.20"},
        // The first table has a description: it is read even though the translation names another.
        {"first table", {{"040C04E4", {{"FileDescription", "Outil"}}}, kFullTable}, "Outil", "", ""},
        {"nothing anywhere", {{"040C04E4", {{"Comments", "rien"}}}}, "", "", ""},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = BuildPe(dir, "case" + std::to_string(index++) + ".exe",
                                   VersionScript("3,5,1,20", c.tables, "0x409, 1200"));
        const TVersionStrings s = ReadVersionStrings(image.string());
        EXPECT_EQ(s.FileDescription, c.description);
        EXPECT_EQ(s.CompanyName, c.company);
        EXPECT_EQ(s.FileVersion, c.fileVersion);
    }
    const auto image =
        BuildPe(dir, "full.exe", VersionScript("3,5,1,20", {{"040C04E4", {}}, kFullTable}, "0x409, 1200"));
    const TVersionStrings s = ReadVersionStrings(image.string());
    EXPECT_EQ(s.LegalCopyright, "(c) 2015 Maker");
    EXPECT_EQ(s.OriginalFilename, "tool.exe");
    EXPECT_EQ(s.InternalName, "tool");
    EXPECT_EQ(s.ProductName, "Tool");
    EXPECT_EQ(s.ProductVersion, "1.0.0.0");
}

TEST(VigilFctTest, ResolveProductVersionCases)
{
    SV_REQUIRE_MINGW();
    struct Case
    {
        const char* what;
        const char* name; // of the image
        std::string script;
        const char* productName;
        std::vector<std::string> subFolders;
        // resolved is compared with ResolveProductVersion and with GetProductVersion(..., true);
        // normalised is compared with GetProductVersion(..., false), which pads the version to
        // four parts.
        const char* resolved;
        const char* normalised;
        const char* toolchain = kMingw64;
    };
    // Wraps the values in a single table under the key "040904B0".
    const auto strings = [](std::vector<std::pair<std::string, std::string>> values) {
        return std::vector<StringTable>{{"040904B0", std::move(values)}};
    };
    // Cases to note: "4.2.1" wins over FileVersion "4.1"; a year at the end of the product name
    // leads the library's version ("2010.14.0.1"); a year that already leads the version is not
    // added again.
    const Case cases[] = {
        {"the fixed version stands",
         "tool.exe",
         VersionScript("3,5,1,20", strings({{"FileVersion", "3.5.1.20"}, {"ProductVersion", "1.0.0.0"}}),
                       "0x409, 1200"),
         "",
         {},
         "3.5.1.20",
         "3.5.1.20"},
        {"a version text newer in the last parts",
         "tool.exe",
         VersionScript("2,0,0,0", strings({{"FileVersion", "2, 0, 1, 5"}}), "0x409, 1200"),
         "",
         {},
         "2.0.1.5",
         "2.0.1.5"},
        {"a product version with a newer minor",
         "tool.exe",
         VersionScript("4,1,0,0", strings({{"FileVersion", "4.1"}, {"ProductVersion", "4.2.1"}}),
                       "0x409, 1200"),
         "",
         {},
         "4.2.1",
         "4.2.1.0"},
        {"a fixed 1.0.0.0 gives way to the version text",
         "tool.exe",
         VersionScript("1,0,0,0", strings({{"FileVersion", "3.4"}}), "0x409, 1200"),
         "",
         {},
         "3.4.0.0",
         "3.4.0.0"},
        {"a fixed 0.0.0.0: the newest version folder",
         "tool.exe",
         VersionScript("0,0,0,0", {}, ""),
         "",
         {"2", "10", "docs"},
         "10",
         "10.0.0.0"},
        {"a library takes its version text",
         "codec.dll",
         VersionScript("1,2,3,4", strings({{"FileVersion", "1.2.0.9"}}), "0x409, 1200"),
         "",
         {},
         "1.2.0.9",
         "1.2.0.9"},
        {"a library of a product named with a year",
         "suite.dll",
         VersionScript("14,0,0,0", strings({{"FileVersion", "14.0.1"}}), "0x409, 1200"),
         "Office Suite 2010",
         {},
         "2010.14.0.1",
         "2010.14.0.1"},
        // A 32-bit image: the name of a 64-bit one ends in " (64 bits)", not in a year.
        {"the product name computed when not given",
         "suite.dll",
         VersionScript("14,0,0,0", strings({{"ProductName", "Suite 2010"}, {"FileVersion", "14.0.1"}}),
                       "0x409, 1200"),
         "",
         {},
         "2010.14.0.1",
         "2010.14.0.1",
         kMingw32},
        {"the year already leads the version",
         "suite.dll",
         VersionScript("14,0,0,0", strings({{"FileVersion", "2010.1"}}), "0x409, 1200"),
         "Suite 2010",
         {},
         "2010.1",
         "2010.1.0.0"},
        // A library without a version text keeps its fixed version.
        {"a library without a version text", "codec.dll", VersionScript("1,2,3,4", {}, ""), "", {}, "1.2.3.4", "1.2.3.4"},
        {"an image without resources", "tool.exe", "", "", {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, because the sub folders are read beside the image and must
        // not leak into other cases.
        test::TempDir dir;
        const auto image = BuildPe(dir, c.name, c.script, c.toolchain).string();
        for (const auto& folder : c.subFolders)
            std::filesystem::create_directory(dir / folder);
        EXPECT_EQ(ResolveProductVersion(image, c.productName, ""), c.resolved);
        EXPECT_EQ(GetProductVersion(image, c.productName, "", false), c.normalised);
        // Passing true is expected to give the unpadded resolved text.
        EXPECT_EQ(GetProductVersion(image, c.productName, "", true), c.resolved);
    }
    test::TempDir dir;
    // A missing path, a file that is not an image, and a folder all resolve to an empty version.
    EXPECT_EQ(ResolveProductVersion((dir / "missing.exe").string(), "", ""), "");
    EXPECT_EQ(ResolveProductVersion(dir.write("tool.exe", "not an image").string(), "", ""), "");
    EXPECT_EQ(ResolveProductVersion(dir.path().string(), "", ""), "");
}

} // namespace
} // namespace sv
