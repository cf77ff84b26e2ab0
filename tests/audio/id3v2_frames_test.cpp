// The ID3v2 frame tables and payload decoding.
#include "audio/tags/id3v2_frames.h"

#include <gtest/gtest.h>

#include <set>

using namespace sv;

// 84 rows for 2.3 and 66 for 2.2; summing handled() over each gives 57 and 47, so a change to
// either table shows here.
TEST(Id3v2Frames, TablesHoldTheirRowsInOrder)
{
    auto t23 = Id3v23FrameTable();
    ASSERT_EQ(t23.size(), 84u);
    EXPECT_EQ(t23[0].id, "AENC");
    EXPECT_EQ(t23[3].id, "COMM");
    EXPECT_EQ(t23[25].id, "TALB");
    EXPECT_EQ(t23.back().id, "WXXX");
    int handled = 0;
    for (const auto& row : t23)
        handled += row.handled();
    EXPECT_EQ(handled, 57);
    auto t22 = Id3v22FrameTable();
    ASSERT_EQ(t22.size(), 66u);
    handled = 0;
    for (const auto& row : t22)
        handled += row.handled();
    EXPECT_EQ(handled, 47);
}

TEST(Id3v2Frames, LookUpsAndConversions)
{
    // Known frames map to a line name and a kind. APIC and PIC have rows with an empty name and
    // kind None: they are found, yet name no line.
    struct Case
    {
        std::string_view id;
        int version;
        std::u16string_view name;
        Id3FrameKind kind;
    } cases[] = {
        {"TIT2", 3, u"TITLE", Id3FrameKind::Text},      {"TXXX", 4, u"USER", Id3FrameKind::UserText},
        {"WXXX", 3, u"WEB", Id3FrameKind::UserUrl},     {"WOAR", 3, u"ARTISTWEB", Id3FrameKind::Url},
        {"COM", 2, u"COMMENTS", Id3FrameKind::Comment}, {"TOR", 2, u"YEAR", Id3FrameKind::Text},
        {"APIC", 3, u"", Id3FrameKind::None},           {"PIC", 2, u"", Id3FrameKind::None},
    };
    for (const auto& c : cases) {
        const Id3FrameRow* row = FindId3FrameRow(c.id, c.version);
        ASSERT_NE(row, nullptr) << c.id;
        EXPECT_EQ(row->name, c.name) << c.id;
        EXPECT_EQ(row->kind, c.kind) << c.id;
    }
    // Lookups go by version: the four-letter TIT2 has no 2.2 row, and an unknown id gives null.
    EXPECT_EQ(FindId3FrameRow("TIT2", 2), nullptr);
    EXPECT_EQ(FindId3FrameRow("XXXX", 3), nullptr);
    // Id3v22IdTo23 widens a three-letter id to its 2.3 form, or gives empty text when 2.3 has none
    // (CRM).
    EXPECT_EQ(Id3v22IdTo23("PIC"), "APIC");
    EXPECT_EQ(Id3v22IdTo23("TT2"), "TIT2");
    EXPECT_EQ(Id3v22IdTo23("LNK"), "LINK");
    EXPECT_EQ(Id3v22IdTo23("CRM"), "");
    for (std::string_view id : {"TIT1", "TOPE", "TOAL", "TOLY", "TDOR", "TSST"})
        EXPECT_TRUE(IsSecondaryId3Frame(id));
    for (std::string_view id : {"TIT2", "TPE1", "TALB", "TEXT", "TDRL", "TIT3", "TYER"})
        EXPECT_FALSE(IsSecondaryId3Frame(id));
}

TEST(Id3v2Frames, TerminatorsAndEncoding)
{
    // With encoding 1 the terminator is a NUL pair at an even offset. The pair at offsets 1 and 2
    // straddles two characters and is skipped; the pair at 4 and 5 ends the text "a\0\0b", leaving
    // "c" as the rest.
    auto utf16 = SplitId3Terminated(1, std::string_view("a\0\0b\0\0c", 7));
    EXPECT_EQ(utf16.text, std::string_view("a\0\0b", 4)) << "only an aligned NUL pair ends a UTF-16 text";
    EXPECT_EQ(utf16.rest, "c");
    // Without a terminator the whole input is the text, and terminated is false.
    auto latin = SplitId3Terminated(0, "abc");
    EXPECT_FALSE(latin.terminated);
    EXPECT_EQ(latin.text, "abc");
    // Latin-1 turns a character it cannot hold (Ж) into '?' and appends one NUL; UTF-16 writes the
    // FF FE mark and a two-byte terminator.
    EXPECT_EQ(EncodeId3Text(0, u"\u00E9\u0416"), std::string("\xE9?\0", 3));
    EXPECT_EQ(EncodeId3Text(1, u"A"), std::string("\xFF\xFE"
                                                  "A\0\0\0",
                                                  6));
    // An empty comment decodes to an empty value, but a text frame with no bytes, or with encoding
    // 9, gives no value at all.
    EXPECT_EQ(DecodeId3FramePayload(Id3FrameKind::Comment, std::string_view("\0eng\0\0", 6)), u"");
    EXPECT_EQ(DecodeId3FramePayload(Id3FrameKind::Text, ""), std::nullopt);
    EXPECT_EQ(DecodeId3FramePayload(Id3FrameKind::Text, "\x09x"), std::nullopt);
    EXPECT_EQ(Id3FrameDescription(Id3FrameKind::UserText, std::string_view("\0desc\0v", 7)), u"desc");
}

TEST(Id3v2Frames, ReencodingFor23)
{
    // nullopt means the payload needs no change: Latin-1 text, or a frame that is not text.
    EXPECT_EQ(ReencodeId3PayloadFor23("TIT2", std::string_view("\0abc", 4)), std::nullopt)
        << "ISO-8859-1 stays";
    EXPECT_EQ(ReencodeId3PayloadFor23("PRIV", "\x03xyz"), std::nullopt) << "not a text frame";
    // UTF-8 "a", NUL, "b" becomes encoding 1 with a mark before each value and one NUL pair
    // between them, with no terminator at the end: 1 + 4 + 2 + 4 = 11 bytes.
    EXPECT_EQ(ReencodeId3PayloadFor23("TCON", std::string_view("\x03"
                                                               "a\0b",
                                                               4)),
              std::string("\x01\xFF\xFE"
                          "a\0\0\0\xFF\xFE"
                          "b\0",
                          11))
        << "2.4 multiple values stay NUL-separated";
}

// A payload re-encoded for 2.3 reads as it did: its value and description, NULs inside the text
// of a comment or user text included (each value of a text frame under a mark of its own).
TEST(Id3v2Frames, ReencodedPayloadsReadAsTheyDid)
{
    using K = Id3FrameKind;
    struct Case
    {
        const char* what;
        std::string_view id23;
        K kind;
        std::string payload;
    } cases[] = {
        {"comment in UTF-8 with a NUL", "COMM", K::Comment,
         std::string("\x03"
                     "eng\0A\0B",
                     8)},
        {"comment ending in a NUL", "COMM", K::Comment,
         std::string("\x03"
                     "eng\0A\0B\0",
                     9)},
        {"comment with a description", "COMM", K::Comment,
         std::string("\x03"
                     "engd\0\xC3\xA9\0\0x",
                     11)},
        {"comment in UTF-16BE with a NUL", "COMM", K::Comment,
         std::string("\x02"
                     "eng\0d\0\0\0A\0\0\0B",
                     14)},
        {"user text in UTF-8 with a NUL", "TXXX", K::UserText,
         std::string("\x03"
                     "note\0one\0two",
                     13)},
        {"user text in UTF-16BE", "TXXX", K::UserText, std::string("\x02\0n\0\0\0x\0\0\0y", 11)},
        {"text frame of several values", "TPE1", K::Text,
         std::string("\x03"
                     "A1\0A2\0",
                     7)},
        {"text frame with an empty value", "TCON", K::Text,
         std::string("\x03"
                     "Rock\0\0Pop",
                     10)},
        {"link with a description", "WXXX", K::UserUrl, std::string("\x03\xC3\xA9\0http://x/", 13)},
    };
    for (const auto& c : cases) {
        const auto reencoded = ReencodeId3PayloadFor23(c.id23, c.payload);
        ASSERT_TRUE(reencoded) << c.what;
        // Each re-encoding starts with the encoding byte kId3Utf16Bom and decodes to the same
        // value and description as the original; a second re-encoding finds nothing left to
        // change.
        EXPECT_EQ(static_cast<std::uint8_t>((*reencoded)[0]), kId3Utf16Bom) << c.what;
        EXPECT_EQ(DecodeId3FramePayload(c.kind, *reencoded), DecodeId3FramePayload(c.kind, c.payload))
            << c.what;
        EXPECT_EQ(Id3FrameDescription(c.kind, *reencoded), Id3FrameDescription(c.kind, c.payload)) << c.what;
        EXPECT_EQ(ReencodeId3PayloadFor23(c.id23, *reencoded), std::nullopt) << c.what << ": 2.3 text stays";
    }
}
