// TVersionInfo: values of our own executable, a record put into a copy of a foreign ELF file
// with objcopy, files without a record, and the version texts as numbers.
#include "common/version_resource.h"

#include "components/core/build_version.h"
#include "components/core/version_record_builder.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sv {
namespace {

TEST(VersionResourceTest, VersionTextsAsNumbers)
{
    struct Case
    {
        const char* text;
        double asFloat;
        std::uint32_t asInt;
    };
    // "2.10 beta" gives 0x020A0000: 2 and 10 fill the two top bytes and the words after the number
    // are dropped. "1.0.0.1025" gives 1.001025, its later fields joined as the fraction, and
    // 0x01000001, keeping only the low byte of 1025. A comma separates like a dot, and text
    // without digits gives 0.
    const Case cases[] = {
        {"", 0, 0},
        {"1.2.3.4", 1.234, 0x01020C04},
        {"2.10 beta", 2.1, 0x020A0000},
        {"3,5", 3.5, 0x03050000},
        {"7.", 7.0, 0x07000000},
        {"1.0.0.1025", 1.001025, 0x01000001},
        {"abc", 0, 0},
        {"12", 12, 0x0C000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(VersionTextToFloat(c.text), c.asFloat);
        EXPECT_EQ(VersionTextToInt(c.text), c.asInt);
    }
}

TEST(VersionResourceTest, ReadsTheRunningProgram)
{
    TVersionInfo info;
    // Before Load no file is named and every value is empty; Load takes the running program's own
    // file.
    EXPECT_TRUE(info.FileName().empty());
    EXPECT_TRUE(info.FileVersion().empty()); // nothing named yet
    info.Load();
    EXPECT_FALSE(info.FileName().empty());
    EXPECT_EQ(info.FileVersion(), kBuildVersionText);
    EXPECT_TRUE(info.InfoLoaded());
    EXPECT_EQ(info.ProductName(), kBuildProductName);
    EXPECT_EQ(info.CompanyName(), kBuildCompanyName);
    EXPECT_EQ(info.FileVersionInt(), VersionTextToInt(kBuildVersionText));
    EXPECT_EQ(info.FileMajorVersion(), kBuildVersion[0] << 16 | kBuildVersion[1]);
    // The translation value holds the code page in its high half and the language in its low half,
    // as the record test shows with 0x04E4 and 0x040C.
    EXPECT_EQ(info.TranslationValue(), 0x04B00409u);
    EXPECT_EQ(info.LanguageCount(), 1u);
    EXPECT_EQ(info.LanguageName(), "English (United States)");
}

TEST(VersionResourceTest, FileWithoutRecordAndMissingFile)
{
    test::TempDir dir;
    const auto plain = dir.write("plain.bin", "no version here");
    TVersionInfo info;
    info.Load();
    const std::string program = info.FileName();
    // Naming a missing file keeps the previous file and its values; a file without a record is
    // taken, but its values are empty and zero.
    info.SetFileName((dir / "missing").string());
    EXPECT_EQ(info.FileName(), program); // a missing file changes nothing
    info.SetFileName(plain.string());
    EXPECT_EQ(info.FileName(), plain.string());
    EXPECT_EQ(info.FileVersion(), "");
    EXPECT_EQ(info.FileMajorVersion(), 0u);
    EXPECT_EQ(info.FileVersionFloat(), 0.0);
    EXPECT_FALSE(info.InfoLoaded());
}

TEST(VersionResourceTest, RecordAddedByObjcopy)
{
    SV_REQUIRE_TOOLS("objcopy");
    constexpr VersionRecordFields fields{
        {2, 10, 0, 0}, 0x040C, 0x04E4, 1, {{u"FileVersion", u"2.10 (beta)"}, {u"ProductVersion", u"(3,5)"}}};
    constexpr auto record = BuildVersionRecord<VersionRecordSize(fields)>(fields);
    test::TempDir dir;
    const auto raw = dir.write("record.bin", std::string(record.begin(), record.end()));
    const auto elf = dir / "tool";
    std::filesystem::copy_file("/bin/true", elf);
    ASSERT_TRUE(test::runTool({"objcopy", "--add-section", ".sv_version=" + raw.string(), elf.string()}).ok());
    TVersionInfo info;
    info.SetFileName(elf.string());
    // Parentheses in the stored texts are dropped on reading: "2.10 (beta)" reads as "2.10 beta"
    // and "(3,5)" as "3,5".
    EXPECT_EQ(info.FileVersion(), "2.10 beta");
    EXPECT_DOUBLE_EQ(info.FileVersionFloat(), 2.1);
    EXPECT_EQ(info.ProductVersion(), "3,5");
    EXPECT_DOUBLE_EQ(info.ProductVersionFloat(), 3.5);
    EXPECT_EQ(info.LanguageName(), "French (Standard)");
    EXPECT_EQ(info.TranslationValue(), 0x04E4040Cu);
    // 0x0002000A is 2 << 16 | 10, from the first two fields of the record.
    EXPECT_EQ(info.FileMajorVersion(), 0x0002000Au);
}

} // namespace
} // namespace sv
