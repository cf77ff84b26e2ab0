/*
 * Tests of how THttpContCodHandler and THttpContentCoding behave from outside: coding names
 * derived from class names, the header text built from the registered codings, and decoding of
 * bodies written in pieces into a stream. Compressed input is made at run time by the system
 * Python's gzip and zlib modules through test::runTool, so the decoder is checked against an
 * independent encoder. Each decoding test points a handler at a TStream pointer, enables it, calls
 * Prepare with the coding list, feeds WriteBuffer and then calls Complete. Failures come out as
 * EHttpContentCodingException, and codings registered by one test stay registered for later tests
 * in the process.
 */
#include "internet/http/http_content_coding.h"

#include "components/core/memory_stream.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace sv {
namespace {

// Its class name has nothing after a THttpContentCoding prefix to take a coding from, so the base
// GetCoding throws and names the class.
class Misnamed : public THttpContentCoding
{
public:
    using THttpContentCoding::THttpContentCoding;
    std::string ClassName() const override { return "TMyCoding"; }
    // Only GetCoding is exercised, so body bytes are dropped.
    void WriteBuffer(const void*, std::size_t) override {}
};

// The suffix after the prefix becomes the coding name with its case kept, so this class gives
// "Br".
class THttpContentCodingBr : public THttpContentCoding
{
public:
    using THttpContentCoding::THttpContentCoding;
    std::string ClassName() const override { return "THttpContentCodingBr"; }
    void WriteBuffer(const void*, std::size_t) override {}
};

TEST(ContentCoding, NamesComeFromTheClassName)
{
    // Constructed with nullptr, since only the name is read and nothing is written out.
    EXPECT_EQ(THttpContentCodingBr(nullptr).GetCoding(), "Br");
    try {
        Misnamed(nullptr).GetCoding();
        // Reached only if GetCoding returned instead of throwing.
        FAIL();
    } catch (const EHttpContentCodingException& e) {
        EXPECT_STREQ(e.what(), "GetCoding must be overridden in TMyCoding");
    }
}

TEST(ContentCoding, HeaderTextOfThePlaceholders)
{
    // The handler takes the address of a stream pointer; a null one is enough here because only
    // header text is read.
    TStream* stream = nullptr;
    THttpContCodHandler handler(&stream, nullptr);
    // A handler that is not enabled gives an empty header.
    EXPECT_EQ(handler.HeaderText(), "");
    handler.SetEnabled(true);
    // Codings other tests of this process registered (zlib's) are switched off: the two
    // placeholders come first in the registry.
    for (THttpContCodItem& item : handler.Items())
        item.Enabled = item.Index < 2;
    // Items were edited directly, so the header is asked to be recomputed before it is read.
    handler.SetRecalcHeader();
    // Without quality values the two placeholders add nothing to the header.
    EXPECT_EQ(handler.HeaderText(), "");
    handler.SetUseQuality(true);
    // With quality on, each placeholder is listed with a zero quality, written as "0" with no
    // decimals.
    EXPECT_EQ(handler.HeaderText(), "identity;q=0, *;q=0");
}

// The header is the same bytes whatever decimal separator the user's locale gives the C
// library (the application's toolkit sets it from the user's environment at start-up).
TEST(ContentCoding, QualityIsWrittenWithAPointUnderEveryLocale)
{
    // Copied, because the string setlocale returns may be overwritten by the next setlocale call.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        SCOPED_TRACE(locale);
        // A locale missing on the machine is skipped and its case passes silently.
        if (std::setlocale(LC_NUMERIC, locale) == nullptr) continue; // locale not installed
        TStream* stream = nullptr;
        THttpContCodHandler handler(&stream, nullptr);
        handler.SetEnabled(true);
        handler.SetUseQuality(true);
        ASSERT_FALSE(handler.Items().empty());
        // 0.5 has a fractional part, so a comma locale would show "0,5" if formatting followed the
        // locale.
        handler.Items()[0].Quality = 0.5f;
        handler.SetRecalcHeader();
        const std::string text = handler.HeaderText();
        // rfind with position 0 is a starts-with check.
        EXPECT_EQ(text.rfind("identity;q=0.5, ", 0), 0u) << text;
        // The first comma must be the list separator: with "identity;q=0,5, " the first comma
        // would sit inside the number and come before the first ", ".
        EXPECT_EQ(text.find(','), text.find(", ")) << text;
    }
    // Restored so later tests in the process see the original numeric locale.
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
    // A known coding list makes Prepare return true.
    EXPECT_TRUE(handler.Prepare("identity"));
    handler.WriteBuffer("abc", 3);
    // A list with a coding that is not registered makes Prepare return false, and the bytes that
    // follow still arrive unchanged.
    EXPECT_FALSE(handler.Prepare("br, identity"));
    handler.WriteBuffer("def", 3);
    handler.Complete();
    EXPECT_EQ(seen, "abcdef");
    // 3 + 3 bytes, both writes reached the stream.
    EXPECT_EQ(out.GetSize(), 6);
}

TEST(ContentCoding, GzipAndDeflateDecodeWhatZlibOfPythonMade)
{
    RegisterZlibContentCodings();
    const std::string plain = "The quick brown fox jumps over the lazy dog. 0123456789\n";
    std::string expected;
    // 2000 copies of a 56-byte line give 112000 bytes, far more than one 7-byte piece, so output
    // must come out across many writes.
    for (int i = 0; i < 2000; ++i)
        expected += plain;
    struct Case
    {
        const char* coding;
        const char* python;
    };
    // gzip and its x-gzip alias, zlib-wrapped deflate, raw deflate (window bits -15), and
    // "deflate, gzip", where deflate was applied first and gzip around it.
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
        // The plain text goes in on standard input; out holds the compressed bytes.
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
        // The decoded text is read back from the start of the memory stream.
        std::string got(static_cast<std::size_t>(out.GetSize()), '\0');
        out.SetPosition(0);
        out.Read(got.data(), out.GetSize());
        EXPECT_EQ(got, expected);
    }
    TStream* stream = nullptr;
    THttpContCodHandler handler(&stream, nullptr);
    handler.SetEnabled(true);
    // Once the zlib codings are registered, an enabled handler without quality values lists "gzip,
    // deflate" and leaves out the placeholders.
    EXPECT_EQ(handler.HeaderText(), "gzip, deflate");
    ASSERT_TRUE(handler.Prepare("gzip"));
    // Four header bytes plus 23 of garbage make 27; the error must come from WriteBuffer itself,
    // before Complete.
    EXPECT_THROW(handler.WriteBuffer("\x1f\x8b\x08\x00garbage-garbage-garbage", 27),
                 EHttpContentCodingException);
}

// What a coded body gives, handed over piece bytes at a time: the text, or the error it met
// (while written or at its end).
std::string DecodeInPieces(const std::string& coding, const std::string& body, std::size_t piece)
{
    TMemoryStream out;
    TStream* stream = &out;
    THttpContCodHandler handler(&stream, nullptr);
    handler.SetEnabled(true);
    // Unknown codings come back as text so every case compares one string.
    if (!handler.Prepare(coding)) return "unknown coding";
    try {
        // The last piece is shorter when the body size is not a multiple of piece.
        for (std::size_t i = 0; i < body.size(); i += piece)
            handler.WriteBuffer(body.data() + i, std::min(piece, body.size() - i));
        handler.Complete();
    } catch (const EHttpContentCodingException& e) {
        // Errors from either WriteBuffer or Complete become "error: " plus the message, matching
        // the expected strings below.
        return std::string("error: ") + e.what();
    }
    std::string got(static_cast<std::size_t>(out.GetSize()), '\0');
    out.SetPosition(0);
    out.Read(got.data(), out.GetSize());
    return got;
}

// A gzip body is a series of members (RFC 1952): every one is the document's. Nothing else may
// follow a stream: not junk, not a line end, not zeros, not a stream of another wrapper, behind
// a gzip body or a zlib or raw deflate one alike. A member cut short is a body cut short.
TEST(ContentCoding, AGzipBodyIsEveryMemberAndNothingBehindAStream)
{
    RegisterZlibContentCodings();
    std::string first, second;
    for (int i = 0; i < 1500; ++i) {
        // Line contents vary with i, so the two halves differ and an out-of-order or missing half
        // shows.
        first += "first " + std::to_string(i * 7919 % 10007) + "\n";
        second += "second " + std::to_string(i * 104729 % 10007) + "\n";
    }
    const std::string both = first + second;
    // Expected results for the failing cases, compared as whole strings.
    const std::string followed = "error: HTTP compressed body followed by other bytes";
    const std::string incomplete = "error: HTTP compressed body incomplete";
    const std::string corrupt = "error: Corrupt compressed body";
    struct Case
    {
        const char* name;
        const char* coding;
        const char* python; // a and b are the halves of the text; writes the body
        std::string result;
    };
    const Case cases[] = {
        {"two gzip members", "gzip", "w(gzip.compress(a) + gzip.compress(b))", both},
        {"an empty member between two", "gzip", "w(gzip.compress(a) + gzip.compress(b'') + gzip.compress(b))",
         both},
        {"members with a name and a time of their own", "x-gzip",
         "import io; f = io.BytesIO(); g = gzip.GzipFile('a.txt', 'wb', 9, f, 1); g.write(a); g.close(); "
         "g = gzip.GzipFile('b.txt', 'wb', 9, f, 2); g.write(b); g.close(); w(f.getvalue())",
         both},
        {"a second member cut in its blocks", "gzip", "w(gzip.compress(a) + gzip.compress(b)[:-100])",
         incomplete},
        {"a second member without its trailer", "gzip", "w(gzip.compress(a) + gzip.compress(b)[:-8])",
         incomplete},
        {"the first byte of a member alone", "gzip", "w(gzip.compress(a + b) + b'\\x1f')", incomplete},
        {"a member whose header is no gzip header", "gzip", "w(gzip.compress(a + b) + b'\\x1f\\x00junk')",
         corrupt},
        {"junk behind a gzip stream", "gzip", "w(gzip.compress(a + b) + b'junk')", followed},
        {"a line end behind a gzip stream", "gzip", "w(gzip.compress(a + b) + b'\\r\\n')", followed},
        {"zeros behind a gzip stream", "gzip", "w(gzip.compress(a + b) + bytes(8))", followed},
        {"a zlib stream behind a gzip member", "gzip", "w(gzip.compress(a) + zlib.compress(b))", followed},
        {"a gzip member behind a zlib stream sent as gzip", "gzip", "w(zlib.compress(a) + gzip.compress(b))",
         followed},
        {"junk behind a zlib stream", "deflate", "w(zlib.compress(a + b) + b'junk')", followed},
        {"two zlib streams", "deflate", "w(zlib.compress(a) + zlib.compress(b))", followed},
        {"junk behind a raw deflate stream", "deflate",
         "c=zlib.compressobj(9, zlib.DEFLATED, -15); w(c.compress(a + b) + c.flush() + b'junk')", followed},
        {"two gzip members inside deflate", "deflate, gzip",
         "w(gzip.compress(zlib.compress(a + b)[:50]) + gzip.compress(zlib.compress(a + b)[50:]))", both},
        {"junk behind the zlib stream inside gzip", "deflate, gzip",
         "w(gzip.compress(zlib.compress(a + b) + b'junk'))", followed},
    };
    for (const Case& c : cases) {
        // The Python prelude splits stdin at first.size() into a and b and binds w to the output
        // writer before the case's own code runs.
        const std::string program =
            "import sys, gzip, zlib; d = sys.stdin.buffer.read(); a = d[:" + std::to_string(first.size()) +
            "]; b = d[" + std::to_string(first.size()) + ":]; w = sys.stdout.buffer.write; " + c.python;
        const auto packed = test::runTool({test::systemPython(), "-c", program}, both);
        ASSERT_EQ(packed.exitCode, 0) << c.name << ": " << packed.err;
        // Whole, and in pieces that split headers, trailers and the bytes between members.
        for (const std::size_t piece :
             {packed.out.size(), std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const std::string got = DecodeInPieces(c.coding, packed.out, piece);
            // Sizes are compared apart, and only the first 80 bytes are printed, since a full
            // decoded body would flood the failure message.
            EXPECT_EQ(got.size(), c.result.size());
            EXPECT_TRUE(got == c.result) << got.substr(0, 80);
        }
    }
}

} // namespace
} // namespace sv
