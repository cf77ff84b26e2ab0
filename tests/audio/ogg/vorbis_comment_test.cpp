// Vorbis comments: the packet coding on hand-made bytes, and reading and rewriting comments in
// files made by oggenc, checked with vorbiscomment, ogginfo, mutagen and the decoded audio.
#include "audio/ogg/vorbis_comment.h"

#include "audio/audio_file_facade.h"
#include "audio/ogg/ogg_pages.h"
#include "audio/tags/meta_tag.h"
#include "components/core/exceptions.h"
#include "components/core/memory_stream.h"
#include "components/core/safe_file_testing.h"
#include "components/core/string_conversions.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/wide_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace sv {
namespace {

namespace fs = std::filesystem;

using test::Wide;

// Four little-endian bytes: 100 becomes 0x64 followed by three zero bytes.
std::string CommentLe32(std::uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// Lists the comments in raw form and splits the output at newlines; a final line without a newline
// is still kept, a trailing newline adds no empty entry, and a failed run gives an empty list.
std::vector<std::string> VorbisCommentLines(const fs::path& file)
{
    auto result = test::runTool({"vorbiscomment", "-l", "-R", file.string()});
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (result.ok() && start < result.out.size()) {
        auto end = result.out.find('\n', start);
        if (end == std::string::npos) end = result.out.size();
        lines.push_back(result.out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// ogginfo checks framing, checksums, sequence numbers and granule positions.
void ExpectOgginfoClean(const fs::path& file)
{
    auto result = test::runTool({"ogginfo", file.string()});
    EXPECT_TRUE(result.ok()) << result.out << result.err;
    const std::string all = result.out + result.err;
    // Searching for "arning" and "rror" matches both capitalised and lower-case forms of those
    // words.
    EXPECT_EQ(all.find("arning"), std::string::npos) << all;
    EXPECT_EQ(all.find("rror"), std::string::npos) << all;
}

// Every page's bytes with its sequence number and checksum blanked out.
std::vector<std::string> PagesWithoutNumbers(const std::string& bytes)
{
    TCustomMemoryStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    OggPageScanner scanner(stream);
    std::vector<std::string> pages;
    for (auto item = scanner.Next(); item.kind != OggPageScanner::Kind::End; item = scanner.Next()) {
        std::string page = item.bytes;
        // Bytes 18 to 25 hold the sequence number and the checksum; blanking them lets pages that
        // differ only in numbering compare equal. Items that are not pages are kept as they are.
        if (item.kind == OggPageScanner::Kind::Page) std::fill(page.begin() + 18, page.begin() + 26, '\0');
        pages.push_back(page);
    }
    return pages;
}

std::vector<OggPageInfo> Pages(const std::string& bytes)
{
    TCustomMemoryStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    OggPageScanner scanner(stream);
    std::vector<OggPageInfo> pages;
    for (auto item = scanner.Next(); item.kind != OggPageScanner::Kind::End; item = scanner.Next())
        if (item.kind == OggPageScanner::Kind::Page) pages.push_back(item.page);
    return pages;
}

// --- The comment packet --------------------------------------------------------------------

TEST(VorbisCommentPacket, BuildsAndParsesBack)
{
    // The list holds a line without '=' and an empty line; the round trip keeps both. The packet
    // starts with type 3 and "vorbis" and ends with the framing byte 1.
    VorbisCommentPacket comment{"vendor 1.0", {"TITLE=Song", "no equals sign", ""}};
    const std::string packet = BuildVorbisCommentPacket(comment);
    EXPECT_EQ(packet.substr(0, 7), std::string("\x03vorbis", 7));
    EXPECT_EQ(packet.back(), '\x01');
    auto parsed = ParseVorbisCommentPacket(packet);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->vendor, "vendor 1.0");
    EXPECT_EQ(parsed->comments, comment.comments);
}

TEST(VorbisCommentPacket, RefusesLengthsBeyondThePacket)
{
    const std::string head("\x03vorbis", 7);
    // Each case declares a length or count that runs past the end of the bytes, including
    // 0xFFFFFFFF, whose sum with the position would overflow; parsing must return nothing.
    const struct
    {
        const char* what;
        std::string packet;
    } cases[] = {
        {"no header", "hello"},
        {"vendor length cut", head + "\x05\x00"},
        {"vendor beyond end", head + CommentLe32(100) + "abc"},
        {"count beyond end", head + CommentLe32(0) + CommentLe32(0x7FFFFFFF)},
        {"comment beyond end", head + CommentLe32(0) + CommentLe32(1) + CommentLe32(50) + "A=B"},
        {"huge comment length", head + CommentLe32(0) + CommentLe32(1) + CommentLe32(0xFFFFFFFF) + "A=B"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ParseVorbisCommentPacket(c.packet)) << c.what;
}

TEST(OggPages, PagingKeepsPacketsAndChecksums)
{
    // A packet of exactly 255 bytes needs a zero lacing value; one of 70000 spans pages.
    const std::vector<std::string> packets = {std::string(255, 'a'), std::string(70000, 'b'), "c"};
    // A 70000-byte packet takes 274 lacing values of 255 plus one of 130, more than the 255 a page
    // can hold, so it must spill onto another page.
    auto pages = PageOggPackets(packets, 1234, 1);
    ASSERT_GE(pages.size(), 2u);
    std::string all;
    for (const auto& page : pages) {
        EXPECT_TRUE(OggPageCrcValid(page));
        all += page;
    }
    TCustomMemoryStream stream(all.data(), static_cast<std::int64_t>(all.size()));
    // The first page is not a stream start, so read the packets by hand through the scanner.
    OggPageScanner scanner(stream);
    std::vector<std::string> back;
    std::string partial;
    std::uint32_t expectedSequence = 1;
    for (auto item = scanner.Next(); item.kind == OggPageScanner::Kind::Page; item = scanner.Next()) {
        EXPECT_EQ(item.page.serial, 1234u);
        EXPECT_EQ(item.page.sequence, expectedSequence++);
        std::size_t pos = item.page.headerSize;
        bool anyEnds = false;
        for (auto lace : item.page.lacing) {
            partial.append(item.bytes, pos, lace);
            pos += lace;
            // A lacing value below 255 ends a packet; a run of 255s continues it into the next
            // value or page.
            if (lace < 255) {
                back.push_back(partial);
                partial.clear();
                anyEnds = true;
            }
        }
        // A page on which some packet ends carries granule 0; one that only continues a packet
        // carries -1.
        EXPECT_EQ(item.page.granule, anyEnds ? 0 : -1);
    }
    EXPECT_EQ(back, packets);
}

TEST(OggPages, RenumberingKeepsADamagedChecksumDamaged)
{
    // Renumbering keeps a valid page valid under its new number, while a page whose checksum
    // already fails still fails afterwards.
    auto page = PageOggPackets({"hello"}, 7, 3)[0];
    RenumberOggPage(page, 9);
    EXPECT_TRUE(OggPageCrcValid(page));
    EXPECT_EQ(ParseOggPage(page)->sequence, 9u);
    page.back() ^= 1; // damage the body
    RenumberOggPage(page, 10);
    EXPECT_FALSE(OggPageCrcValid(page));
}

TEST(OggPages, TruncatedPagesAreNotPages)
{
    // A 300-byte packet needs 2 lacing values, so the page is 27 + 2 + 300 = 329 bytes; cuts
    // before the segment count, inside the lacing table and inside the body must all be rejected.
    auto page = PageOggPackets({std::string(300, 'x')}, 7, 0)[0];
    for (std::size_t n : {0, 4, 26, 27, 28, 100})
        EXPECT_FALSE(ParseOggPage(std::string_view(page).substr(0, n))) << n;
    EXPECT_TRUE(ParseOggPage(page));
}

// --- Files made by oggenc ------------------------------------------------------------------

class OggCommentFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SV_REQUIRE_TOOLS("sox", "oggenc", "vorbiscomment", "ogginfo", "ffmpeg");
        file = dir / "song.ogg";
        // Each test starts from a fresh 2-second file.
        ASSERT_TRUE(test::makeOgg(file, 2.0));
    }

    test::TempDir dir;
    fs::path file;
};

TEST_F(OggCommentFiles, ReadsWhatVorbiscommentWrote)
{
    ASSERT_TRUE(
        test::runTool({"vorbiscomment", "-w", "-t", "TITLE=Été", "-t", "ARTIST=Ünïcode", file.string()})
            .ok());
    TOggTag tag;
    ASSERT_TRUE(tag.ReadFromFile(Wide(file)));
    EXPECT_TRUE(tag.Exists());
    ASSERT_EQ(tag.Lines().Count(), 2);
    // The lower-case key finds TITLE, so lookup by name ignores case; Strings(1) gives the whole
    // second line in file order.
    EXPECT_EQ(tag.Lines().Values(u"title"), u"Été");
    EXPECT_EQ(tag.Lines().Strings(1), u"ARTIST=Ünïcode");
    EXPECT_NE(tag.Vendor().find("Xiph"), std::string::npos);
}

TEST_F(OggCommentFiles, WriteIsReadBackByEveryReaderAndKeepsTheAudio)
{
    const std::string md5 = test::decodedAudioMd5(file);
    ASSERT_FALSE(md5.empty());
    TOggTag tag;
    ASSERT_TRUE(tag.ReadFromFile(Wide(file)));
    const std::string vendor = tag.Vendor();
    tag.Lines().Clear();
    tag.Lines().Add(u"TITLE=Café");
    tag.Lines().Add(u"ARTIST=Somebody");
    // The empty line is dropped on write: both readers see only two lines afterwards.
    tag.Lines().Add(u"");
    ASSERT_TRUE(tag.WriteToFile());

    EXPECT_EQ(VorbisCommentLines(file), (std::vector<std::string>{"TITLE=Café", "ARTIST=Somebody"}));
    auto mutagen = test::mutagenTags(file, "vorbis");
    EXPECT_EQ(mutagen.find("TITLE")->second, "Café");
    EXPECT_EQ(test::decodedAudioMd5(file), md5);
    ExpectOgginfoClean(file);

    TOggTag again;
    ASSERT_TRUE(again.ReadFromFile(Wide(file)));
    // The vendor string read before the rewrite survives it.
    EXPECT_EQ(again.Vendor(), vendor);
    EXPECT_EQ(again.Lines().Count(), 2);
}

TEST_F(OggCommentFiles, ALineWithoutEqualsSignIsStillWritten)
{
    TOggTag tag;
    ASSERT_TRUE(tag.ReadFromFile(Wide(file)));
    tag.Lines().Add(u"no equals sign");
    ASSERT_TRUE(tag.WriteToFile());
    TOggTag again;
    ASSERT_TRUE(again.ReadFromFile(Wide(file)));
    ASSERT_EQ(again.Lines().Count(), 1);
    EXPECT_EQ(again.Lines().Strings(0), u"no equals sign");
    EXPECT_NE(test::runTool({"ogginfo", file.string()}).out.find("no equals sign"), std::string::npos);
}

TEST_F(OggCommentFiles, LargeCommentsSpanPagesAndRenumberTheAudioPages)
{
    const std::string before = test::readFile(file);
    const std::string md5 = test::decodedAudioMd5(file);
    const auto oldPages = Pages(before);

    TOggTag tag;
    ASSERT_TRUE(tag.ReadFromFile(Wide(file)));
    const WideString big(200000, u'x'); // far beyond one page, beyond the old fixed margin
    tag.Lines().Add(u"BIG=" + big);
    tag.Lines().Add(u"TITLE=after the big one");
    ASSERT_TRUE(tag.WriteToFile());

    const std::string after = test::readFile(file);
    const auto newPages = Pages(after);
    ASSERT_GT(newPages.size(), oldPages.size());
    for (const auto& page : newPages)
        EXPECT_EQ(page.serial, oldPages[0].serial);
    for (std::size_t i = 0; i < newPages.size(); ++i)
        EXPECT_EQ(newPages[i].sequence, newPages[0].sequence + i);
    // The audio pages are the old ones byte for byte, but for their numbers and checksums.
    const std::size_t shift = newPages.size() - oldPages.size();
    const auto oldBytes = PagesWithoutNumbers(before);
    const auto newBytes = PagesWithoutNumbers(after);
    std::size_t audioPages = 0;
    for (std::size_t i = 0; i < oldPages.size(); ++i) {
        if (oldPages[i].granule <= 0) continue; // header pages
        EXPECT_EQ(newBytes[i + shift], oldBytes[i]) << "page " << i;
        ++audioPages;
    }
    EXPECT_GT(audioPages, 0u);

    EXPECT_EQ(test::decodedAudioMd5(file), md5);
    ExpectOgginfoClean(file);
    auto lines = VorbisCommentLines(file);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "TITLE=after the big one");
    auto mutagen = test::mutagenTags(file, "vorbis");
    EXPECT_EQ(mutagen.find("BIG")->second.size(), big.size());

    // And back to a small header: the page count shrinks again, the audio still the same.
    TOggTag small;
    ASSERT_TRUE(small.ReadFromFile(Wide(file)));
    ASSERT_TRUE(small.RemoveFromFile());
    // Removing the comments brings the page count back to that of the original file.
    EXPECT_EQ(Pages(test::readFile(file)).size(), oldPages.size());
    EXPECT_EQ(test::decodedAudioMd5(file), md5);
    ExpectOgginfoClean(file);
    EXPECT_TRUE(VorbisCommentLines(file).empty());
}

TEST_F(OggCommentFiles, HeadersSpanningSeveralPagesAreRewritten)
{
    // vorbiscomment itself writes a header of several pages here.
    const std::string big(150000, 'y');
    // vorbiscomment reads the comment from a file, giving a header of 150000 bytes that spans many
    // pages.
    const auto comments = dir.write("comments.txt", "LONG=" + big + "\n");
    ASSERT_TRUE(test::runTool({"vorbiscomment", "-w", "-c", comments.string(), file.string()}).ok());
    ASSERT_GT(Pages(test::readFile(file)).size(), 5u);
    const std::string md5 = test::decodedAudioMd5(file);
    TOggTag tag;
    ASSERT_TRUE(tag.ReadFromFile(Wide(file)));
    EXPECT_EQ(tag.Lines().Values(u"LONG").size(), big.size());
    tag.Lines().SetValue(u"LONG", u"short now");
    ASSERT_TRUE(tag.WriteToFile());
    EXPECT_EQ(VorbisCommentLines(file), std::vector<std::string>{"LONG=short now"});
    EXPECT_EQ(test::decodedAudioMd5(file), md5);
    ExpectOgginfoClean(file);
}

TEST_F(OggCommentFiles, EmptyListKeepsTheVendor)
{
    TOggTag tag;
    ASSERT_TRUE(tag.ReadFromFile(Wide(file)));
    const std::string vendor = tag.Vendor();
    // Removing the comments empties the list but keeps the vendor string.
    ASSERT_TRUE(tag.RemoveFromFile());
    TOggTag again;
    ASSERT_TRUE(again.ReadFromFile(Wide(file)));
    EXPECT_EQ(again.Lines().Count(), 0);
    EXPECT_EQ(again.Vendor(), vendor);
}

TEST_F(OggCommentFiles, ChainedFilesAreRefusedAndLeftAsTheyWere)
{
    auto second = dir / "second.ogg";
    ASSERT_TRUE(test::makeOgg(second, 1.0));
    const std::string chained = test::readFile(file) + test::readFile(second);
    test::writeFile(file, chained);
    TOggTag tag;
    // Reading a chained file still succeeds; only the rewrite is refused, and the bytes stay
    // unchanged.
    ASSERT_TRUE(tag.ReadFromFile(Wide(file)));
    tag.Lines().Add(u"TITLE=x");
    EXPECT_FALSE(tag.WriteToFile());
    EXPECT_EQ(test::readFile(file), chained);
}

TEST_F(OggCommentFiles, MultiplexedFilesAreRefusedAndLeftAsTheyWere)
{
    auto second = dir / "second.ogg";
    ASSERT_TRUE(test::makeOgg(second, 1.0));
    // Interleave the two streams' pages, starting pages first, as a multiplexer does.
    const std::string a = test::readFile(file);
    const std::string b = test::readFile(second);
    // The two files must have different serial numbers, or the interleaved pages would look like
    // one stream.
    ASSERT_NE(ParseOggPage(a)->serial, ParseOggPage(b)->serial);
    const std::string muxed = test::interleaveOggPages(a, b);
    ASSERT_FALSE(muxed.empty());
    test::writeFile(file, muxed);
    TOggTag tag;
    tag.ReadFromFile(Wide(file));
    tag.Lines().Add(u"TITLE=x");
    EXPECT_FALSE(tag.WriteToFile());
    EXPECT_EQ(test::readFile(file), muxed);
}

TEST_F(OggCommentFiles, AFailedWriteLeavesTheFileByteIdentical)
{
    const std::string before = test::readFile(file);
    // For each safe-file step in turn, the hook throws a disk-full error at that step. The write
    // must pass the exception on and leave the file byte for byte as it was.
    for (SafeFileStep failing : {SafeFileStep::CreateTemp, SafeFileStep::SyncFile, SafeFileStep::Rename}) {
        TOggTag tag;
        ASSERT_TRUE(tag.ReadFromFile(Wide(file)));
        tag.Lines().Add(u"TITLE=x");
        SetSafeFileFaultHook([failing](SafeFileStep step) {
            if (step == failing) throw EOSError(28, "No space left on device");
        });
        EXPECT_THROW(tag.WriteToFile(), EOSError);
        SetSafeFileFaultHook({});
        EXPECT_EQ(test::readFile(file), before);
    }
    // Only song.ogg remains, so no failed step leaves a temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The fields an edit adds get upper-case names, as other programs write them, in Ogg Vorbis and
// FLAC files alike; the lines the file already held keep their own spelling, edited or not.
TEST(VorbisCommentNames, NewFieldsAreWrittenInUpperCaseAndStoredOnesKeepTheirSpelling)
{
    SV_REQUIRE_TOOLS("sox", "oggenc", "vorbiscomment", "flac", "metaflac");
    const std::vector<std::string> stored = {"title=Old", "Date=1999", "Mood=calm"};
    // Stored lines keep their spelling and place, with their values edited; fields the edit adds
    // are appended in upper case. Here year maps to Date, track to TRACKNUMBER and comments to
    // COMMENT.
    const std::vector<std::string> expected = {"title=New",  "Date=2001",     "Mood=calm",   "ARTIST=Band",
                                               "GENRE=Jazz", "TRACKNUMBER=3", "COMMENT=Note"};
    for (const std::string kind : {"ogg", "flac"}) {
        SCOPED_TRACE(kind);
        test::TempDir dir;
        const fs::path file = dir / ("song." + kind);
        if (kind == "ogg") {
            ASSERT_TRUE(test::makeOggWithComments(file, stored));
        } else {
            ASSERT_TRUE(test::makeFlac(file, 0.3));
            std::vector<std::string> args = {"metaflac", "--remove-all-tags"};
            for (const std::string& line : stored)
                args.push_back("--set-tag=" + line);
            args.push_back(file.string());
            ASSERT_TRUE(test::runTool(args).ok());
        }
        TAudioFile audio;
        audio.SetFileName(Wide(file));
        ASSERT_TRUE(audio.Open());
        TAbstractAudioFile& reader = *audio.Decoder();
        const auto kinds = static_cast<std::uint8_t>(reader.TagsPresent());
        TMetaTag tag;
        tag.SetOptions(kinds);
        // The meta tag edits the reader's own comment list through this pointer, and WriteTags
        // then writes that list out.
        tag.SetLines(&reader.Tags());
        tag.EditValue(u"title", u"New");
        tag.EditValue(u"year", u"2001");
        tag.EditValue(u"artist", u"Band");
        tag.EditValue(u"genre", u"Jazz");
        tag.EditValue(u"track", u"3");
        tag.EditValue(u"comments", u"Note");
        ASSERT_TRUE(reader.WriteTags(kinds));
        // The file is closed before the external tools read it.
        audio.Close();
        std::vector<std::string> lines;
        if (kind == "ogg") {
            lines = VorbisCommentLines(file);
        } else {
            const auto exported = test::runTool({"metaflac", "--export-tags-to=-", file.string()});
            ASSERT_TRUE(exported.ok()) << exported.err;
            // Each newline-terminated line of the metaflac export becomes one entry.
            for (std::size_t start = 0, end; (end = exported.out.find('\n', start)) != std::string::npos;
                 start = end + 1)
                lines.push_back(exported.out.substr(start, end - start));
        }
        EXPECT_EQ(lines, expected);
    }
}

// An empty file, plain text, and an Ogg page whose packet is not Vorbis all fail to read, report
// no tag, refuse the write and keep their bytes.
TEST(OggCommentErrors, NonOggFilesAnswerFalseAndStayUnchanged)
{
    test::TempDir dir;
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.ogg", ""},
        {"text.ogg", "this is not an ogg file at all"},
        {"page.ogg", PageOggPackets({"\x01notvorbis"}, 1, 0)[0]},
    };
    for (const auto& c : cases) {
        auto path = dir.write(c.name, c.bytes);
        TOggTag tag;
        EXPECT_FALSE(tag.ReadFromFile(Wide(path))) << c.name;
        EXPECT_FALSE(tag.Exists());
        tag.Lines().Add(u"A=B");
        EXPECT_FALSE(tag.WriteToFile()) << c.name;
        EXPECT_EQ(test::readFile(path), c.bytes) << c.name;
    }
    TOggTag missing;
    // For a file that does not exist, both reading and writing fail, and the write does not create
    // it.
    EXPECT_FALSE(missing.ReadFromFile(Wide(dir / "missing.ogg")));
    EXPECT_FALSE(missing.WriteToFile());
    EXPECT_FALSE(fs::exists(dir / "missing.ogg"));
}

} // namespace
} // namespace sv
