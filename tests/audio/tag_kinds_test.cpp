// One rule for every tag kind a write touches, checked with independent tools on files they
// made: each kind the file holds takes the fields the tool sets and keeps every other item as
// it was, whichever kind the shown lines came from; a write of several kinds whose one kind
// cannot be written writes none; and a WAV file still begins with its RIFF header.
#include "audio/audio_file_facade.h"
#include "audio/tags/meta_tag.h"
#include "audio/wav/wav_file.h"
#include "components/core/string_conversions.h"
#include "support/codec_fixtures.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sv {
namespace {

namespace fs = std::filesystem;

using Items = std::multimap<std::string, std::string>;

// The formats that carry more than one tag kind, each made by its own encoder (Monkey's Audio
// has none on the system: built from its layout).
struct Format
{
    const char* name;
    const char* extension;
    std::function<bool(const fs::path&)> make;
};

const Format kMp3{"MP3", ".mp3", [](const fs::path& p) { return test::makeMp3(p, {}, 0.5); }};
const Format kMpc{"Musepack", ".mpc", [](const fs::path& p) { return test::makeMpc(p, 0.5); }};
const Format kMonkey{"Monkey's Audio", ".ape", [](const fs::path& p) {
                         test::writeFile(p, test::apeFileBytes({}));
                         return true;
                     }};
const Format kWav{"WAV", ".wav", [](const fs::path& p) { return test::makeWav(p, 0.5); }};
const Format kFlac{"FLAC", ".flac", [](const fs::path& p) {
                       return test::makeFlac(p, 0.5) &&
                              test::runTool({"metaflac", "--set-tag=TITLE=Old", "--set-tag=ALBUM=Album",
                                             "--set-tag=ISRC=XX0000000001", p.string()})
                                  .ok();
                   }};

// mutagen code that puts the tags of a layout on the file.
constexpr const char* kId3v2Own = "t = ID3()\n"
                                  "t.add(TIT2(encoding=1, text='Old'))\n"
                                  "t.add(TALB(encoding=1, text='Album'))\n"
                                  "t.add(TPE2(encoding=1, text='The Band'))\n"
                                  "t.add(TCOM(encoding=1, text='Composer'))\n"
                                  "t.add(TBPM(encoding=0, text='120'))\n"
                                  "t.add(TPOS(encoding=0, text='1/2'))\n"
                                  "t.add(TCON(encoding=0, text='Rock'))\n"
                                  "t.add(WOAR(url='http://example.org/artist'))\n";
constexpr const char* kApeOwn = "a = APEv2()\n"
                                "a['Title'] = 'Old'\n"
                                "a['Album'] = 'Album'\n"
                                "a['Genre'] = 'Rock'\n"
                                "a['REPLAYGAIN_TRACK_GAIN'] = '-6.50 dB'\n"
                                "a['REPLAYGAIN_TRACK_PEAK'] = '0.912000'\n"
                                "a['MP3GAIN_UNDO'] = '+004,+004,N'\n"
                                "a['Lyrics'] = 'La la la'\n"
                                "a['Composer'] = 'Ape Composer'\n"
                                "a['MUSICBRAINZ_TRACKID'] = '0000-1111'\n";
// An ID3v1 tag of the same title, album, artist and genre, behind everything.
constexpr const char* kId3v1 =
    "f = lambda s, n: s.encode().ljust(n, b'\\0')\n"
    "open(path, 'ab').write(b'TAG' + f('Old', 30) + f('Artist', 30) + f('Album', 30)\n"
    "                       + b'\\0' * 4 + b'\\0' * 30 + b'\\x11')\n";

struct Layout
{
    const char* name;
    std::string mutagen;
};

// The seven shared fields agree between the kinds (but the title, where a layout says): what
// a write must change is the edited field alone.
const Layout kId3v2Shown{"ID3v2 and an APEv2 tag that names no artist",
                         std::string(kId3v2Own) + "t.save(path, v2_version=3, v1=0)\n" + kApeOwn +
                             "a.save(path)\n"};
const Layout kApeShown{"ID3v2, APEv2 and ID3v1 that name the artist",
                       std::string(kId3v2Own) + "t.add(TPE1(encoding=1, text='Artist'))\n" +
                           "t.save(path, v2_version=3, v1=0)\n" + kId3v1 + kApeOwn +
                           "a['Artist'] = 'Artist'\n" + "a.save(path)\n"};
const Layout kBehindRiff{"APEv2 and ID3v1 behind the RIFF chunk",
                         std::string(kId3v1) + kApeOwn + "a['Artist'] = 'Artist'\na.save(path)\n"};
const Layout kId3v2InFront{"ID3v2 in front of the comment block",
                           std::string(kId3v2Own) + "t.save(path, v2_version=3, v1=0)\n"};

// A tool's write: the fields it sets as it sets them, and the kinds it writes.
struct Write
{
    const char* name;
    std::u16string_view field; // as TMetaTag names it
    std::u16string_view value;
    bool allKinds;                  // the tag editor's Update; else the kinds the file holds
    std::optional<WideString> only; // Album Infos: the fields it applies
    // What each kind then holds under that field: the key of each reader.
    const char* id3Key;
    const char* apeKey;
    const char* vorbisKey;
};

const Write kTitleEdit{
    "a title edit, every kind", u"title", u"New", true, std::nullopt, "TIT2", "TITLE", "TITLE"};
const Write kGenreApplied{"Album Infos' genre", u"genre", u"Jazz", false, u"genre", "TCON", "GENRE", "GENRE"};

// The items of each kind as the independent readers see them.
struct Kinds
{
    Items id3v2, ape, id3v1, vorbis;
};

Items VorbisComments(const fs::path& file)
{
    Items items;
    const auto listed = test::runTool({"metaflac", "--export-tags-to=-", file.string()});
    std::size_t from = 0;
    while (from < listed.out.size()) {
        std::size_t end = listed.out.find('\n', from);
        if (end == std::string::npos) end = listed.out.size();
        const std::string line = listed.out.substr(from, end - from);
        if (const auto eq = line.find('='); eq != std::string::npos)
            items.emplace(line.substr(0, eq), line.substr(eq + 1));
        from = end + 1;
    }
    return items;
}

Kinds ReadKinds(const fs::path& file, bool flac)
{
    Kinds kinds;
    kinds.id3v2 = test::mutagenId3v2Tags(file);
    if (!flac) kinds.ape = test::mutagenTags(file, "ape");
    for (const auto& [key, value] : test::mutagenId3v1(file))
        kinds.id3v1.emplace(key, value);
    if (flac) kinds.vorbis = VorbisComments(file);
    return kinds;
}

// items with key's values replaced by value; nothing when items were empty (no such tag).
Items WithValue(Items items, const std::string& key, const std::string& value)
{
    if (items.empty()) return items;
    items.erase(key);
    items.emplace(key, value);
    return items;
}

// Python's wave module and sox both open the file and find its samples.
void ExpectWavReadersOpen(const fs::path& file, const std::string& when)
{
    EXPECT_EQ(test::readFile(file).substr(0, 4), "RIFF") << when;
    const auto wave = test::runPython("import sys, wave\nw = wave.open(sys.argv[1])\nprint(w.getnframes())\n",
                                      {file.string()});
    EXPECT_TRUE(wave.ok()) << when << ": " << wave.err;
    EXPECT_EQ(wave.out, "22050\n") << when;
    const auto sox = test::runTool({"soxi", "-s", file.string()});
    EXPECT_TRUE(sox.ok()) << when << ": " << sox.err;
    EXPECT_EQ(sox.out, "22050\n") << when;
}

// Opens the file through the façade and writes as the tool does; answers the write's answer
// and its refusal.
std::pair<bool, std::string> WriteAsTool(const fs::path& file, const Write& write)
{
    TAudioFile audio;
    audio.SetFileName(Utf8ToWideText(file.string()));
    if (!audio.Open()) return {false, "not opened"};
    TAbstractAudioFile& reader = *audio.Decoder();
    TMetaTag tag;
    tag.SetOptions(static_cast<std::uint8_t>(reader.TagsPresent()));
    tag.SetLines(&reader.Tags());
    const bool edited = tag.EditValue(write.field, write.value);
    // As each tool tells it: the editor the fields the user changed, Album Infos those it applies.
    std::vector<WideString> fields;
    if (write.only)
        fields = {*write.only};
    else if (edited)
        fields = {WideString(write.field)};
    reader.SetWrittenFields(fields);
    const auto mask = static_cast<std::uint8_t>(write.allKinds ? std::uint32_t{tkAll} : reader.TagsPresent());
    const bool written = reader.WriteTags(mask);
    return {written, reader.TagWriteRefusal()};
}

TEST(TagKinds, EachKindTakesTheWrittenFieldsAndKeepsItsOwnItems)
{
    SV_REQUIRE_TOOLS("lame", "flac", "metaflac", "mpcenc", "sox", "soxi", "ffmpeg", "ffprobe");
    const struct
    {
        const Format& format;
        const Layout& layout;
    } files[] = {
        {kMp3, kId3v2Shown},    {kMp3, kApeShown},    {kMpc, kId3v2Shown}, {kMpc, kApeShown},
        {kMonkey, kId3v2Shown}, {kMonkey, kApeShown}, {kWav, kBehindRiff}, {kFlac, kId3v2InFront},
    };
    test::TempDir dir;
    int n = 0;
    for (const auto& f : files) {
        for (const Write* write : {&kTitleEdit, &kGenreApplied}) {
            const std::string what = std::string(f.format.name) + ", " + f.layout.name + ": " + write->name;
            SCOPED_TRACE(what);
            const fs::path file = dir.path() / ("song" + std::to_string(n++) + f.format.extension);
            ASSERT_TRUE(f.format.make(file));
            ASSERT_TRUE(test::mutagenEdit(file, f.layout.mutagen));
            const bool flac = &f.format == &kFlac;
            const Kinds before = ReadKinds(file, flac);
            ASSERT_FALSE(before.id3v2.empty() && before.ape.empty());
            if (&f.format == &kWav) ExpectWavReadersOpen(file, "before");
            const std::string audio = test::decodedAudioMd5(file);

            const auto [written, refusal] = WriteAsTool(file, *write);
            EXPECT_TRUE(written) << refusal;

            const Kinds after = ReadKinds(file, flac);
            const std::string value = WideToUtf8Text(write->value);
            EXPECT_EQ(after.id3v2, WithValue(before.id3v2, write->id3Key, value));
            EXPECT_EQ(after.ape, WithValue(before.ape, write->apeKey, value));
            EXPECT_EQ(after.vorbis, WithValue(before.vorbis, write->vorbisKey, value));
            if (!before.id3v1.empty()) {
                EXPECT_EQ(after.id3v1, WithValue(before.id3v1, write->id3Key, value));
            }
            if (&f.format == &kWav) ExpectWavReadersOpen(file, "after");
            EXPECT_EQ(test::decodedAudioMd5(file), audio);
        }
    }
}

// Text that some systems store decomposed (a letter, then its accent) is shown composed, as
// every line is held: a title edit leaves each other value as the file holds it, several values
// of one name in their order and number, whichever kind holds them and as its own tool reads it.
TEST(TagKinds, DecomposedValuesLeftAsReadKeepTheirBytes)
{
    SV_REQUIRE_TOOLS("lame", "flac", "metaflac", "oggenc", "vorbiscomment");
    const std::vector<std::string> artists = {"Beyonc\u00e9", "Beyonce\u0301", "Sade"};
    const std::vector<std::string> album = {"Cafe\u0301 del Mar"};
    const test::FieldValues fields = {{"TITLE", {"Old"}}, {"ARTIST", artists}, {"ALBUM", album}};
    const Write retitled{
        "a title edit, the file's kinds", u"title", u"New", false, std::nullopt, "TIT2", "TITLE", "TITLE"};
    test::TempDir dir;
    for (const auto holder : {test::ValuesHolder::Ape, test::ValuesHolder::Flac, test::ValuesHolder::Ogg,
                              test::ValuesHolder::Id3v24}) {
        SCOPED_TRACE(test::holderName(holder));
        const fs::path file = dir / (std::string("song") + test::holderExtension(holder));
        ASSERT_TRUE(test::makeWithValues(holder, file, fields));
        ASSERT_EQ(test::valuesIn(holder, file, "ARTIST"), artists);
        ASSERT_EQ(test::valuesIn(holder, file, "ALBUM"), album);

        const auto [written, refusal] = WriteAsTool(file, retitled);
        EXPECT_TRUE(written) << refusal;

        EXPECT_EQ(test::valuesIn(holder, file, "TITLE"), std::vector<std::string>{"New"});
        EXPECT_EQ(test::valuesIn(holder, file, "ARTIST"), artists);
        EXPECT_EQ(test::valuesIn(holder, file, "ALBUM"), album);
    }
}

// ID3v2 tags the writer must refuse, put in front of the file as another program left them.
const struct
{
    const char* name;
    const char* python;
} kRefusedTags[] = {
    {"version 2.3, a TXXX frame that claims 5,000 bytes",
     "frames = title(3) + b'TXXX' + struct.pack('>I', 5000) + "
     "b'\\0\\0' + b'\\0desc\\0value'\n"
     "version = 3\n"},
    {"version 2.4, a frame whose flags claim more bytes than it has",
     "frames = title(4) + b'PRIV' + syncsafe(2) + b'\\0\\x45' + b'\\x05\\x06'\n"
     "version = 4\n"},
};

std::string PrependRefusedTag(const char* frames)
{
    return std::string(
               "import struct\n"
               "def syncsafe(n): return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])\n"
               "def title(v):\n"
               "    size = syncsafe(4) if v == 4 else struct.pack('>I', 4)\n"
               "    return b'TIT2' + size + b'\\0\\0' + b'\\0Old'\n") +
           frames +
           "data = open(path, 'rb').read()\n"
           "open(path, 'wb').write(b'ID3' + bytes([version, 0, 0]) + syncsafe(len(frames)) + frames + "
           "data)\n";
}

TEST(TagKinds, AKindThatCannotBeWrittenLeavesTheFileAsItWas)
{
    SV_REQUIRE_TOOLS("lame", "flac", "metaflac");
    const struct
    {
        const Format& format;
        const char* behind; // mutagen code for the tags behind the audio
        const Write& write;
    } cases[] = {
        {kMp3, "", kTitleEdit},
        {kMp3, kId3v1, kTitleEdit},
        {kMp3, kId3v1, kGenreApplied},
        {kMp3, "a = APEv2()\na['Title'] = 'Old'\na['Lyrics'] = 'La'\na.save(path)\n", kTitleEdit},
        {kFlac, "", kTitleEdit},
    };
    test::TempDir dir;
    int n = 0;
    for (const auto& tag : kRefusedTags) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.format.name) + ", " + tag.name + (*c.behind ? ", tags behind" : "") +
                         ": " + c.write.name);
            const fs::path file = dir.path() / ("song" + std::to_string(n++) + c.format.extension);
            ASSERT_TRUE(c.format.make(file));
            ASSERT_TRUE(test::mutagenEdit(file, c.behind));
            ASSERT_TRUE(test::mutagenEdit(file, PrependRefusedTag(tag.python)));
            const std::string before = test::readFile(file);

            const auto [written, refusal] = WriteAsTool(file, c.write);
            EXPECT_FALSE(written);
            EXPECT_NE(refusal.find("ID3v2"), std::string::npos) << refusal;
            EXPECT_TRUE(test::readFile(file) == before) << "the file changed";
        }
    }
}

// A short file whose ID3v2 tag holds "TAG" 128 bytes before the file's end: the ID3v1 reader
// finds a tag there that reaches from inside the ID3v2 tag over the one audio frame.
std::string OverlappingTagsFile()
{
    // The last frame of the ID3v2 tag ends with 56 bytes of an ID3v1 tag; one MPEG 2.5 layer
    // III frame of 72 bytes (8 kbit/s, 8 kHz) ends the file.
    const std::string v1Start = "TAG" + std::string("Title in a comment").append(53 - 18, ' ');
    const std::string txxx = std::string("\0note\0", 6) + "x" + v1Start;
    auto frame = [](const char* id, const std::string& body) {
        const auto size = static_cast<std::uint32_t>(body.size());
        const char bytes[] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size), 0, 0};
        return std::string(id) + std::string(bytes, 6) + body;
    };
    const std::string frames = frame("TIT2", std::string("\0Old", 4)) + frame("TXXX", txxx);
    const auto size = static_cast<std::uint32_t>(frames.size());
    const char header[] = {'I',
                           'D',
                           '3',
                           3,
                           0,
                           0,
                           char((size >> 21) & 127),
                           char((size >> 14) & 127),
                           char((size >> 7) & 127),
                           char(size & 127)};
    const std::string audio = std::string("\xFF\xE3\x18\xC4", 4) + std::string(68, '\0');
    return std::string(header, 10) + frames + audio;
}

// Writing both tags of such a file would write each over the other and over the audio; the
// write refuses and leaves the file as it was, whether the file's own kinds or every kind are
// asked for.
TEST(TagKinds, TagsThatOverlapAreNotWritten)
{
    test::TempDir dir;
    int n = 0;
    for (const Write& write : {kTitleEdit, kGenreApplied}) {
        SCOPED_TRACE(write.name);
        const fs::path file = dir.path() / ("song" + std::to_string(n++) + ".mp3");
        const std::string bytes = OverlappingTagsFile();
        test::writeFile(file, bytes);
        ASSERT_EQ(bytes.substr(bytes.size() - 128, 3), "TAG");

        const auto [written, refusal] = WriteAsTool(file, write);
        EXPECT_FALSE(written);
        EXPECT_NE(refusal.find("ID3v2"), std::string::npos) << refusal;
        EXPECT_TRUE(test::readFile(file) == bytes) << "the file changed";
    }
}

// The same file, for a write or removal of one kind behind the audio: the "TAG" inside the
// ID3v2 tag is no ID3v1 tag, and neither an ID3v1 nor an APEv2 tag may go there.
TEST(TagKinds, OneKindBehindTheAudioIsNotWrittenOverTheId3v2Tag)
{
    test::TempDir dir;
    const std::string bytes = OverlappingTagsFile();
    const struct
    {
        const char* name;
        bool remove;
        std::uint8_t mask;
    } cases[] = {
        {"ID3v1 written", false, tkId3v1},
        {"APEv2 written", false, tkApeV2},
        {"ID3v1 removed", true, tkId3v1},
        {"ID3v1 and ID3v2 removed", true, tkId3v1 | tkId3v2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / ("song" + std::to_string(n++) + ".mp3");
        test::writeFile(file, bytes);
        TAudioFile audio;
        audio.SetFileName(Utf8ToWideText(file.string()));
        ASSERT_TRUE(audio.Open());
        TAbstractAudioFile& reader = *audio.Decoder();
        reader.Tags().SetValue(u"TITLE", u"New");
        EXPECT_FALSE(c.remove ? reader.RemoveTags(c.mask) : reader.WriteTags(c.mask));
        EXPECT_NE(reader.TagWriteRefusal().find("ID3v2"), std::string::npos) << reader.TagWriteRefusal();
        EXPECT_TRUE(test::readFile(file) == bytes) << "the file changed";
    }
}

// The ID3v2 tag in front of the file, as its header states it: where the audio begins.
std::size_t LeadingTagEnd(const std::string& bytes)
{
    if (bytes.compare(0, 3, "ID3") != 0) return 0;
    std::size_t body = 0;
    for (int i = 6; i < 10; ++i)
        body = body << 7 | (static_cast<unsigned char>(bytes[i]) & 0x7F);
    return 10 + body;
}

std::string Le32(std::uint32_t v)
{
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

// A file made by its encoder behind an ID3v2 tag without padding (mutagen), its last bytes a
// lone APEv2 footer (header flagged, none there) that states a tag 4 bytes larger than the file:
// no tag. The program's own title write of the kinds the file holds grows the tag in front, and
// the footer, as far from the file's start as that, then states a tag that begins inside it:
// still no tag, neither shown nor kept in step, nor in the way of the editor's Update of every
// kind, which puts each kind where the readers find it and keeps every byte from the tag in
// front to the footer's end (the audio, and the footer as a part of it); and the next Update
// does the same.
TEST(TagKinds, AFooterThatReachesIntoTheTagInFrontIsNoTag)
{
    SV_REQUIRE_TOOLS("lame", "mpcenc", "ffmpeg");
    test::TempDir dir;
    int n = 0;
    for (const Format* format : {&kMp3, &kMpc}) {
        SCOPED_TRACE(format->name);
        const fs::path file = dir.path() / ("footer" + std::to_string(n++) + format->extension);
        ASSERT_TRUE(format->make(file));
        ASSERT_TRUE(test::mutagenEdit(file, "t = ID3()\nt.add(TIT2(encoding=3, text='Old'))\n"
                                            "t.save(path, v2_version=3, v1=0, padding=lambda info: 0)\n"));
        std::string bytes = test::readFile(file);
        constexpr std::uint32_t kHasHeader = 0x80000000u;
        const auto stated = static_cast<std::uint32_t>(bytes.size() + 4);
        bytes += "APETAGEX" + Le32(2000) + Le32(stated) + Le32(0) + Le32(kHasHeader) + std::string(8, '\0');
        test::writeFile(file, bytes);
        const std::string audio = test::decodedAudioMd5(file);

        // The title the editor shows, written to the kinds the file holds.
        const Write retitle{"a longer title", u"title", u"A longer title", false, std::nullopt, "TIT2", "TITLE",
                            "TITLE"};
        const auto [retitled, why] = WriteAsTool(file, retitle);
        ASSERT_TRUE(retitled) << why;
        std::string behind = test::readFile(file);
        behind.erase(0, LeadingTagEnd(behind));
        ASSERT_EQ(behind.substr(behind.size() - 32, 8), "APETAGEX");
        ASSERT_LT(behind.size(), std::size_t{stated} + 32) << "the footer does not reach into the tag";

        for (const std::u16string_view title : {u"New", u"Newer"}) {
            SCOPED_TRACE(WideToUtf8Text(WideString(title)));
            const Write update{"an Update", u"title", title, true, std::nullopt, "TIT2", "TITLE", "TITLE"};
            const auto [written, refusal] = WriteAsTool(file, update);
            ASSERT_TRUE(written) << refusal;
            const std::string expected = WideToUtf8Text(WideString(title));
            const std::string after = test::readFile(file);
            EXPECT_TRUE(after.compare(LeadingTagEnd(after), behind.size(), behind) == 0)
                << "the bytes from the tag in front to the footer's end changed";
            const Kinds kinds = ReadKinds(file, false);
            EXPECT_EQ(kinds.id3v2, (Items{{"TIT2", expected}}));
            EXPECT_EQ(kinds.ape, (Items{{"TITLE", expected}}));
            ASSERT_EQ(kinds.id3v1.count("TIT2"), 1u);
            EXPECT_EQ(kinds.id3v1.find("TIT2")->second, expected);
            // (ffmpeg decodes a Musepack stream with tags at its end differently from one without:
            // the bytes compared above are its measure.)
            if (format == &kMp3) {
                EXPECT_EQ(test::decodedAudioMd5(file), audio);
            }

            TAudioFile next;
            next.SetFileName(Utf8ToWideText(file.string()));
            ASSERT_TRUE(next.Open());
            EXPECT_EQ(next.Decoder()->TagsPresent(), static_cast<std::uint32_t>(tkId3v1 | tkId3v2 | tkApeV2));
            EXPECT_EQ(next.Decoder()->GetTag(u"TITLE"), WideString(title));
        }
    }
}

// An MP3 made by lame with, behind its audio, an APEv2 tag (mutagen), a Lyrics3v2 block and an
// ID3v1 tag: readers find the block, and the APEv2 tag in front of it, through the ID3v1 tag
// alone. A removal of the ID3v1 tag would leave the block last, its lyrics and the APEv2 tag
// lost to them: it is refused, says why and leaves the file as it was, whatever other kinds it
// takes along. The APEv2 tag alone goes, the block and the ID3v1 tag staying as they were.
TEST(TagKinds, AnId3v1TagThatClosesALyricsBlockIsNotRemoved)
{
    SV_REQUIRE_TOOLS("lame");
    const std::string made = std::string(kApeOwn) + "a.save(path)\n" +
                             "lyr = b'Words of the song'\n"
                             "body = b'LYRICSBEGIN' + b'IND0000211' + b'LYR' + b'%05d' % len(lyr) + lyr\n"
                             "open(path, 'ab').write(body + b'%06d' % len(body) + b'LYRICS200')\n" +
                             kId3v1;
    const struct
    {
        const char* what;
        std::uint8_t mask;
        bool removed;
    } cases[] = {
        {"ID3v1", tkId3v1, false},
        {"ID3v1 and ID3v2", tkId3v1 | tkId3v2, false},
        {"every kind", tkAll, false},
        {"APEv2", tkApeV2, true},
    };
    test::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir.path() / ("lyrics" + std::to_string(n++) + ".mp3");
        ASSERT_TRUE(kMp3.make(file));
        const std::string audio = test::readFile(file);
        ASSERT_TRUE(test::mutagenEdit(file, made));
        const std::string before = test::readFile(file);
        const Kinds kindsBefore = ReadKinds(file, false);
        ASSERT_EQ(kindsBefore.ape.count("LYRICS"), 1u) << "mutagen finds no APEv2 tag";
        ASSERT_EQ(kindsBefore.id3v1.count("TIT2"), 1u);
        const std::string tail = before.substr(before.find("LYRICSBEGIN"));

        TAudioFile opened;
        opened.SetFileName(Utf8ToWideText(file.string()));
        ASSERT_TRUE(opened.Open());
        TAbstractAudioFile& reader = *opened.Decoder();
        ASSERT_EQ(reader.TagsPresent(), static_cast<std::uint32_t>(tkId3v1 | tkApeV2));
        const bool removed = reader.RemoveTags(c.mask);
        EXPECT_EQ(removed, c.removed) << reader.TagWriteRefusal();
        const std::string after = test::readFile(file);
        const Kinds kinds = ReadKinds(file, false);
        TAudioFile next;
        next.SetFileName(Utf8ToWideText(file.string()));
        ASSERT_TRUE(next.Open());
        if (!c.removed) {
            EXPECT_EQ(reader.TagWriteRefusal(), kLyricsBlockNeedsId3v1);
            EXPECT_TRUE(after == before) << "the file changed";
            EXPECT_EQ(kinds.ape, kindsBefore.ape);
            EXPECT_EQ(next.Decoder()->TagsPresent(), static_cast<std::uint32_t>(tkId3v1 | tkApeV2));
        } else {
            EXPECT_TRUE(after == audio + tail) << "more than the APEv2 tag went";
            EXPECT_TRUE(kinds.ape.empty());
            EXPECT_EQ(kinds.id3v1, kindsBefore.id3v1);
            EXPECT_EQ(next.Decoder()->TagsPresent(), static_cast<std::uint32_t>(tkId3v1));
        }
    }
}

// An AC-3 file without tags shows the library that decodes it as a line "DECODER=...": that
// line is no tag, and a new APEv2 tag does not take it (mutagen lists the items written).
TEST(TagKinds, TheDecoderLineOfAnAc3FileIsNoTag)
{
    SV_REQUIRE_TOOLS("ffmpeg");
    test::TempDir dir;
    const fs::path file = dir / "tone.ac3";
    ASSERT_TRUE(test::makeWithFfmpeg(file, "ac3", 0.5));
    {
        TAudioFile audio;
        audio.SetFileName(Utf8ToWideText(file.string()));
        ASSERT_TRUE(audio.Open());
        ASSERT_FALSE(audio.Decoder()->GetTag(u"DECODER").empty());
    }
    const auto [written, refusal] = WriteAsTool(file, kTitleEdit);
    EXPECT_TRUE(written) << refusal;
    const auto keys = test::runPython("import sys\nfrom mutagen.apev2 import APEv2\n"
                                      "print(' '.join(sorted(APEv2(sys.argv[1]).keys())))\n",
                                      {file.string()});
    ASSERT_TRUE(keys.ok()) << keys.err;
    EXPECT_EQ(keys.out, "Title\n");
}

// Every write leaves a WAV file that begins with its RIFF header, where WAV readers look: an
// Update with every kind puts the tag into the id3 chunk inside the RIFF chunk, and a kind that
// would be a new tag behind the RIFF chunk, asked alone, is refused with the reason.
TEST(TagKinds, AWavFileStillBeginsWithItsRiffHeader)
{
    SV_REQUIRE_TOOLS("sox", "soxi");
    test::TempDir dir;
    const fs::path file = dir / "tone.wav";
    ASSERT_TRUE(kWav.make(file));
    ExpectWavReadersOpen(file, "made by sox");
    const std::string made = test::readFile(file);
    {
        TAudioFile audio;
        audio.SetFileName(Utf8ToWideText(file.string()));
        ASSERT_TRUE(audio.Open());
        audio.Decoder()->Tags().Add(u"TITLE=New");
        EXPECT_FALSE(audio.Decoder()->WriteTags(tkApeV2));
        EXPECT_EQ(audio.Decoder()->TagWriteRefusal(), kNoNewTagBehindRiff);
        EXPECT_TRUE(test::readFile(file) == made);
    }
    const auto [written, refusal] = WriteAsTool(file, kTitleEdit);
    EXPECT_TRUE(written) << refusal;
    ExpectWavReadersOpen(file, "after an Update with every kind");
    // The RIFF chunk as it was but for its size, the id3 chunk behind its last chunk.
    EXPECT_EQ(test::readFile(file).substr(8, made.size() - 8), made.substr(8));
    const auto wave = test::mutagenTags(file);
    ASSERT_EQ(wave.count("TIT2"), 1u);
    EXPECT_EQ(wave.find("TIT2")->second, "New");
    EXPECT_TRUE(test::mutagenTags(file, "ape").empty());
    EXPECT_TRUE(test::mutagenId3v1(file).empty());
    TAudioFile audio;
    audio.SetFileName(Utf8ToWideText(file.string()));
    ASSERT_TRUE(audio.Open());
    EXPECT_EQ(audio.Decoder()->GetTag(u"TITLE"), u"New");
    EXPECT_EQ(audio.Decoder()->TagsPresent(), static_cast<std::uint32_t>(tkId3v2));
}

// Files whose shown kind holds two artists: the comment lines of a FLAC file, made by flac and
// metaflac, or the NUL-separated values of an APEv2 item on an MP3 made by lame; the other kinds
// as mutagen leaves them.
constexpr const char* kId3v2OldArtist = "t = ID3()\n"
                                        "t.add(TIT2(encoding=1, text='Old'))\n"
                                        "t.add(TPE1(encoding=1, text='Old'))\n"
                                        "t.save(path, v2_version=3, v1=0)\n";
constexpr const char* kId3v2BothArtists = "t = ID3()\n"
                                          "t.add(TIT2(encoding=3, text='Old'))\n"
                                          "t.add(TPE1(encoding=3, text=['Anna Berg', 'Carl Dahl']))\n"
                                          "t.save(path, v2_version=4, v1=0)\n";
constexpr const char* kApeBothArtists = "a = APEv2()\n"
                                        "a['Title'] = 'Old'\n"
                                        "a['Artist'] = ['Anna Berg', 'Carl Dahl']\n"
                                        "a.save(path)\n";

bool FlacWithTwoArtists(const fs::path& file, const char* id3v2)
{
    return test::makeFlacWithComments(file, {"TITLE=Old", "ARTIST=Anna Berg", "ARTIST=Carl Dahl"}) &&
           test::mutagenEdit(file, id3v2);
}

// id3v2: mutagen code that puts an ID3v2 tag in front; id3v1: an ID3v1 tag behind the APEv2 tag.
bool Mp3WithTwoApeArtists(const fs::path& file, const char* id3v2, bool id3v1)
{
    return test::makeMp3(file, {}, 0.5) &&
           test::mutagenEdit(file, std::string(id3v2) + kApeBothArtists + (id3v1 ? kId3v1 : ""));
}

// How a tool writes: the tag editor's Update of a typed title, which passes the seven fields
// (WriteBasicTags' default) to every kind; or the cleaner, which cleans each value of the
// artist and passes that field to the kinds the file holds.
enum class ArtistsWrite
{
    TitleTypedSevenFields,
    EachArtistCleaned,
};

bool WriteArtists(const fs::path& file, ArtistsWrite how)
{
    TAudioFile audio;
    audio.SetFileName(Utf8ToWideText(file.string()));
    if (!audio.Open()) return false;
    TAbstractAudioFile& reader = *audio.Decoder();
    TMetaTag tag;
    tag.SetOptions(static_cast<std::uint8_t>(reader.TagsPresent()));
    tag.SetLines(&reader.Tags());
    if (how == ArtistsWrite::TitleTypedSevenFields) {
        tag.EditValue(u"title", u"New");
        return reader.WriteTags(tkAll);
    }
    const auto upper = [](WideString value) {
        for (WideChar& c : value)
            if (c >= u'a' && c <= u'z') c = static_cast<WideChar>(c - u'a' + u'A');
        return value;
    };
    if (!tag.EditEachValue(u"artist", upper)) return false;
    reader.SetWrittenFields({u"artist"});
    return reader.WriteTags(static_cast<std::uint8_t>(reader.TagsPresent()));
}

std::vector<std::string> ItemValuesOf(const Items& items, const std::string& key)
{
    std::vector<std::string> values;
    for (auto [it, end] = items.equal_range(key); it != end; ++it)
        values.push_back(it->second);
    return values;
}

// Every value of a field reaches the other kinds a write touches, in each kind's own form: one
// ID3v2 frame of several values, one APEv2 item of NUL-separated values, a comment line each;
// ID3v1, which holds one text, the first. A kind that holds the values already keeps them.
TEST(TagKinds, EveryValueOfAFieldReachesTheOtherKinds)
{
    SV_REQUIRE_TOOLS("lame", "flac", "metaflac");
    using Values = std::vector<std::string>;
    const Values both{"Anna Berg", "Carl Dahl"};
    const Values cleaned{"ANNA BERG", "CARL DAHL"};
    const struct
    {
        const char* what;
        const char* extension;
        std::function<bool(const fs::path&)> make;
        ArtistsWrite how;
        // The artists each kind then holds, as mutagen and metaflac read them; none: no such
        // tag.
        Values id3v2, ape, vorbis;
        std::optional<std::string> id3v1;
    } cases[] = {
        {"FLAC comments, an ID3v2 tag in front of one artist; a title typed",
         ".flac",
         [](const fs::path& p) { return FlacWithTwoArtists(p, kId3v2OldArtist); },
         ArtistsWrite::TitleTypedSevenFields,
         both,
         {},
         both,
         std::nullopt},
        {"FLAC comments, an ID3v2 tag in front of one artist; each artist cleaned",
         ".flac",
         [](const fs::path& p) { return FlacWithTwoArtists(p, kId3v2OldArtist); },
         ArtistsWrite::EachArtistCleaned,
         cleaned,
         {},
         cleaned,
         std::nullopt},
        {"FLAC comments, an ID3v2.4 tag in front of both artists; a title typed",
         ".flac",
         [](const fs::path& p) { return FlacWithTwoArtists(p, kId3v2BothArtists); },
         ArtistsWrite::TitleTypedSevenFields,
         both,
         {},
         both,
         std::nullopt},
        {"APEv2 items, ID3v2 and ID3v1 tags of one artist; each artist cleaned",
         ".mp3",
         [](const fs::path& p) { return Mp3WithTwoApeArtists(p, kId3v2OldArtist, true); },
         ArtistsWrite::EachArtistCleaned,
         cleaned,
         cleaned,
         {},
         "ANNA BERG"},
        {"APEv2 items alone; a title typed builds ID3v2 and ID3v1 tags",
         ".mp3",
         [](const fs::path& p) { return Mp3WithTwoApeArtists(p, "", false); },
         ArtistsWrite::TitleTypedSevenFields,
         both,
         both,
         {},
         "Anna Berg"},
    };
    test::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir.path() / ("artists" + std::to_string(n++) + c.extension);
        ASSERT_TRUE(c.make(file));
        const std::string audio = test::decodedAudioMd5(file);

        ASSERT_TRUE(WriteArtists(file, c.how));

        EXPECT_EQ(ItemValuesOf(test::mutagenId3v2Tags(file, true), "TPE1"), c.id3v2);
        EXPECT_EQ(ItemValuesOf(test::mutagenTags(file, "ape"), "ARTIST"), c.ape);
        if (std::string(c.extension) == ".flac") {
            EXPECT_EQ(test::valuesIn(test::ValuesHolder::Flac, file, "ARTIST"), c.vorbis);
        }
        const auto id3v1 = test::mutagenId3v1(file);
        EXPECT_EQ(id3v1.count("TPE1") ? std::optional(id3v1.at("TPE1")) : std::nullopt, c.id3v1);
        EXPECT_EQ(test::decodedAudioMd5(file), audio);
    }
}

} // namespace
} // namespace sv
