// Program identification by the general rules: names, companies and versions from version
// strings, and the small text helpers.
#include "update/vigil_fct.h"

#include "components/core/build_version.h"
#include "components/core/version_info.h"
#include "support/temp_dir.h"

#include <filesystem>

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
    EXPECT_EQ(ProductNameFromFacts(Facts("foo", a)), "Foo Bar");

    TVersionStrings b;
    b.ProductName = "Tool";
    b.FileDescription = "The Great Tool Box";
    EXPECT_EQ(ProductNameFromFacts(Facts("tool", b)), "Tool");
    EXPECT_EQ(ProductNameFromFacts(Facts("other", b)), "The Great Tool Box");

    TVersionStrings c;
    c.ProductName = "Tool x64";
    auto f64 = Facts("tool", c);
    f64.Is64 = true;
    EXPECT_EQ(ProductNameFromFacts(f64), "Tool (64 bits)");

    TVersionStrings d;
    d.ProductName = "Player 2.1";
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
    EXPECT_EQ(ResolveCompanyName("Foo L.L.C."), "Foo LLC");
    EXPECT_EQ(ResolveCompanyName("GNU General Public License"), "");
}

TEST(VigilFctTest, VersionRules)
{
    TVersionStrings s;
    s.FileVersion = "3.4";
    EXPECT_EQ(ProductVersionFromFacts(Facts("x", s, "1.0.0.0"), {}), "3.4.0.0");
    EXPECT_EQ(ProductVersionFromFacts(Facts("x", {}, "0.0.0.0"), {"2", "10", "docs"}), "10");
    EXPECT_EQ(ExtractVersionDigits("2, 0, 1, 5 beta"), "2.0.1.5");
    EXPECT_TRUE(IsNumericVersion("1.2"));
    EXPECT_FALSE(IsNumericVersion("1.2a"));
    EXPECT_FALSE(IsValidVersionText("0.0"));
}

TEST(VigilFctTest, XmlTagAndMissingFile)
{
    EXPECT_EQ(ReadXmlTag("name", {"<x>", "  <name>Foo</name>", "<name><!-- App name goes here --></name>"}),
              "");
    EXPECT_EQ(ReadXmlTag("name", {"  <name>Foo</name>"}), "Foo");
    test::TempDir dir;
    const auto missing = (dir / "none.exe").string();
    EXPECT_EQ(GetProductInfo(missing).ProductName, "none");
    EXPECT_EQ(GetProductInfo(missing).Company, "");
    EXPECT_EQ(GetProductName(missing), "none");
    EXPECT_EQ(GetProductVersion(missing, "", "", false), "");
    bool is64 = true;
    EXPECT_FALSE(ReadPEHeader(missing, is64));
}

TEST(VigilFctTest, OwnBuildIsIdentifiedFromItsEmbeddedRecord)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const TCoreFileVersionInfo info(self);
    const TProductInfo product = GetProductInfo(self);
    EXPECT_EQ(product.ProductName, info.Value("ProductName"));
    EXPECT_EQ(product.Company, kBuildCompanyName);
    EXPECT_EQ(GetProductVersion(self, "", "", false),
              std::to_string(kBuildVersion[0]) + "." + std::to_string(kBuildVersion[1]) + "." +
                  std::to_string(kBuildVersion[2]) + "." + std::to_string(kBuildVersion[3]));
}

} // namespace
} // namespace sv
