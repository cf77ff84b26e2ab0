#include "internet/http/http_content_coding.h"

#include "components/core/memory_stream.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace sv {
namespace {

class Misnamed : public THttpContentCoding
{
public:
    using THttpContentCoding::THttpContentCoding;
    std::string ClassName() const override { return "TMyCoding"; }
    void WriteBuffer(const void*, std::size_t) override {}
};

class THttpContentCodingBr : public THttpContentCoding
{
public:
    using THttpContentCoding::THttpContentCoding;
    std::string ClassName() const override { return "THttpContentCodingBr"; }
    void WriteBuffer(const void*, std::size_t) override {}
};

TEST(ContentCoding, NamesComeFromTheClassName)
{
    EXPECT_EQ(THttpContentCodingBr(nullptr).GetCoding(), "Br");
    try {
        Misnamed(nullptr).GetCoding();
        FAIL();
    } catch (const EHttpContentCodingException& e) {
        EXPECT_STREQ(e.what(), "GetCoding must be overridden in TMyCoding");
    }
}

TEST(ContentCoding, HeaderTextOfThePlaceholders)
{
    TStream* stream = nullptr;
    THttpContCodHandler handler(&stream, nullptr);
    EXPECT_EQ(handler.HeaderText(), "");
    handler.SetEnabled(true);
    // Codings other tests of this process registered (zlib's) are switched off: the two
    // placeholders come first in the registry.
    for (THttpContCodItem& item : handler.Items())
        item.Enabled = item.Index < 2;
    handler.SetRecalcHeader();
    EXPECT_EQ(handler.HeaderText(), "");
    handler.SetUseQuality(true);
    EXPECT_EQ(handler.HeaderText(), "identity;q=0, *;q=0");
}

// The header is the same bytes whatever decimal separator the user's locale gives the C
// library (the application's toolkit sets it from the user's environment at start-up).
TEST(ContentCoding, QualityIsWrittenWithAPointUnderEveryLocale)
{
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        SCOPED_TRACE(locale);
        if (std::setlocale(LC_NUMERIC, locale) == nullptr) continue; // locale not installed
        TStream* stream = nullptr;
        THttpContCodHandler handler(&stream, nullptr);
        handler.SetEnabled(true);
        handler.SetUseQuality(true);
        ASSERT_FALSE(handler.Items().empty());
        handler.Items()[0].Quality = 0.5f;
        handler.SetRecalcHeader();
        const std::string text = handler.HeaderText();
        EXPECT_EQ(text.rfind("identity;q=0.5, ", 0), 0u) << text;
        EXPECT_EQ(text.find(','), text.find(", ")) << text;
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ContentCoding, IdentityPassesAndUnknownCodingsAreDeliveredUndecoded)
{
    TMemoryStream out;
    TStream* stream = &out;
    std::string seen;
    THttpContCodHandler handler(
        &stream, [&](const void* b, std::size_t n) { seen.append(static_cast<const char*>(b), n); });
    handler.SetEnabled(true);
    EXPECT_TRUE(handler.Prepare("identity"));
    handler.WriteBuffer("abc", 3);
    EXPECT_FALSE(handler.Prepare("br, identity"));
    handler.WriteBuffer("def", 3);
    handler.Complete();
    EXPECT_EQ(seen, "abcdef");
    EXPECT_EQ(out.GetSize(), 6);
}

TEST(ContentCoding, GzipAndDeflateDecodeWhatZlibOfPythonMade)
{
    RegisterZlibContentCodings();
    const std::string plain = "The quick brown fox jumps over the lazy dog. 0123456789\n";
    std::string expected;
    for (int i = 0; i < 2000; ++i)
        expected += plain;
    struct Case
    {
        const char* coding;
        const char* python;
    };
    const Case cases[] = {
        {"gzip", "import gzip,sys; sys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read()))"},
        {"x-gzip", "import gzip,sys; sys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read()))"},
        {"deflate", "import zlib,sys; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read()))"},
        {"deflate", "import zlib,sys; c=zlib.compressobj(9,zlib.DEFLATED,-15); "
                    "sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read())+c.flush())"},
        {"deflate, gzip", "import zlib,gzip,sys; "
                          "sys.stdout.buffer.write(gzip.compress(zlib.compress(sys.stdin.buffer.read())))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.coding) + " " + c.python);
        const auto packed = test::runTool({test::systemPython(), "-c", c.python}, expected);
        ASSERT_EQ(packed.exitCode, 0);
        TMemoryStream out;
        TStream* stream = &out;
        THttpContCodHandler handler(&stream, nullptr);
        handler.SetEnabled(true);
        ASSERT_TRUE(handler.Prepare(c.coding));
        // Small pieces, as a socket delivers them.
        for (std::size_t i = 0; i < packed.out.size(); i += 7) {
            handler.WriteBuffer(packed.out.data() + i, std::min<std::size_t>(7, packed.out.size() - i));
        }
        handler.Complete();
        std::string got(static_cast<std::size_t>(out.GetSize()), '\0');
        out.SetPosition(0);
        out.Read(got.data(), out.GetSize());
        EXPECT_EQ(got, expected);
    }
    TStream* stream = nullptr;
    THttpContCodHandler handler(&stream, nullptr);
    handler.SetEnabled(true);
    EXPECT_EQ(handler.HeaderText(), "gzip, deflate");
    ASSERT_TRUE(handler.Prepare("gzip"));
    EXPECT_THROW(handler.WriteBuffer("\x1f\x8b\x08\x00garbage-garbage-garbage", 27),
                 EHttpContentCodingException);
}

} // namespace
} // namespace sv
