// The audio file base: shape defaults, tag look-ups, and WriteTags / RemoveTags by mask,
// with a property test that runs random edits and removals over every mask value and checks
// after each step that the audio is untouched and independent readers see what we wrote.
#include "audio/audio_file.h"

#include "audio/flac/flac_tag.h"
#include "audio/ogg/vorbis_comment.h"
#include "audio/tags/ape_tag.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/id3v2_tag.h"
#include "audio/tags/tag_bytes.h"
#include "components/core/exceptions.h"
#include "components/core/safe_file_testing.h"
#include "components/core/string_conversions.h"
#include "support/locale_environment.h"
#include "support/tag_tools.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>

using namespace sv;
using sv::test::TempDir;

namespace {

// A concrete file whose Read yields no samples, so that only the base class's shared behaviour
// (name, shape defaults, tag list, tag writing and removal) is exercised.
class PlainAudioFile : public TAbstractAudioFile
{
public:
    using TAbstractAudioFile::TAbstractAudioFile;
    bool Read(std::int16_t*, std::int32_t& byteCount) override
    {
        // No bytes and false end any caller's read loop on the first call.
        byteCount = 0;
        return false;
    }
};

// Fixed stream shape, so that Duration can be checked against numbers known in advance.
class ShapedAudioFile : public PlainAudioFile
{
public:
    using PlainAudioFile::PlainAudioFile;
    std::int32_t GetChannels() override { return 2; }
    std::int32_t GetSampleRate() override { return 44100; }
    std::int32_t GetBitsPerSample() override { return 16; }
    // 2 channels at 44100 Hz and 16 bits make 2 × 44100 × 2 = 176400 bytes a second; times 90
    // gives 90 seconds of PCM.
    std::int64_t GetPcmSize() override { return 176400LL * 90; }
};

// UTF-16 to UTF-8, so that values can be compared with the external readers' output.
std::string Utf8(std::u16string_view text)
{
    return WideToUtf8Text(text);
}

} // namespace

TEST(AudioFile, BaseShapeAndTagLookups)
{
    PlainAudioFile file(u"/nowhere.mp3");
    EXPECT_EQ(file.FileName(), u"/nowhere.mp3");
    // None of these base defaults need the file to exist: the path is never opened here.
    EXPECT_EQ(file.GetBitrate(), 0);
    EXPECT_EQ(file.GetFileType(), aftUnknown);
    EXPECT_FALSE(file.CanDecode());
    EXPECT_EQ(file.AudioStart(), 0);
    EXPECT_EQ(file.TagsPresent(), 0u);
    EXPECT_EQ(file.Messages().Count(), 0);
    file.Tags().Add(u"TRACK=12");
    file.Tags().Add(u"YEAR=2001-02-03");
    // "12a" is not a whole number: GetTagInt gives 0 for it, the same as for a missing field,
    // while GetTagDate throws.
    file.Tags().Add(u"BAD=12a");
    // The look-up ignores case: "track" finds the line added as "TRACK".
    EXPECT_EQ(file.GetTag(u"track"), u"12");
    EXPECT_EQ(file.GetTagInt(u"TRACK"), 12);
    EXPECT_EQ(file.GetTagInt(u"BAD"), 0);
    EXPECT_EQ(file.GetTagInt(u"MISSING"), 0);
    EXPECT_DOUBLE_EQ(file.GetTagDate(u"YEAR"), 36925.0); // days since 1899-12-30
    EXPECT_THROW(file.GetTagDate(u"BAD"), EConvertError);
}

TEST(AudioFile, DurationInDays)
{
    ShapedAudioFile file(u"x");
    // Duration is in days: 90 seconds over 86400 seconds a day.
    EXPECT_DOUBLE_EQ(file.Duration(), 90.0 / 86400.0);
}

TEST(AudioFile, MaskZeroTouchesNothingAndMask31WritesEveryKind)
{
    TempDir dir;
    // 4000 copies of one byte stand for the audio, so that any bytes moved or overwritten show up
    // in the whole-file comparisons.
    std::string audio(4000, '\x33');
    auto path = dir.write("a.mp3", audio);
    PlainAudioFile file(path.u16string());
    file.Tags().Add(u"TITLE=Title");
    // Mask 0 selects no kind, yet it reports success and leaves every byte as it was.
    EXPECT_TRUE(file.WriteTags(0));
    EXPECT_EQ(sv::test::readFile(path), audio);
    EXPECT_TRUE(file.WriteTags(tkAll));
    std::string bytes = sv::test::readFile(path);
    EXPECT_EQ(bytes.substr(0, 3), "ID3");
    // The ID3v1 tag is a fixed 128-byte block at the very end that starts with "TAG".
    EXPECT_EQ(bytes.substr(bytes.size() - 128, 3), "TAG");
    // 160 = 128 + 32: the APEv2 footer's 32 bytes end just where the ID3v1 block begins.
    EXPECT_EQ(bytes.substr(bytes.size() - 160, 8), "APETAGEX") << "APEv2 stays in front of ID3v1";
    EXPECT_TRUE(file.RemoveTags(tkAll));
    // Removing every kind must give back exactly the untagged bytes, with the audio in its old
    // place.
    EXPECT_EQ(sv::test::readFile(path), audio);
}

// A write of several kinds is whole or nothing: a damaged ID3v2 tag keeps the ID3v1 tag from
// being added as well.
TEST(AudioFile, DamagedId3v2IsNotWrittenAndNeitherAreTheOtherKinds)
{
    TempDir dir;
    // Read as CheckAudioBytes reads them, the size bytes 00 7F 7F 7F give 2097151, far past the
    // 4010 bytes the file holds.
    std::string damaged = "ID3\x03\x00\x00\x00\x7F\x7F\x7F" + std::string(4000, 'x');
    auto path = dir.write("a.mp3", damaged);
    PlainAudioFile file(path.u16string());
    file.Tags().Add(u"TITLE=Title");
    // A refused write returns false rather than throwing, and the reason stays behind in
    // TagWriteRefusal.
    EXPECT_FALSE(file.WriteTags(tkId3v2));
    EXPECT_EQ(sv::test::readFile(path), damaged);
    EXPECT_FALSE(file.RemoveTags(tkId3v2));
    EXPECT_EQ(sv::test::readFile(path), damaged);
    EXPECT_FALSE(file.WriteTags(tkId3v1 | tkId3v2));
    EXPECT_EQ(sv::test::readFile(path), damaged);
    EXPECT_EQ(file.TagWriteRefusal(), "its ID3v2 tag cannot be rewritten without damage");
}

// A write of several kinds ends at the first kind whose write fails (here an ID3v1 tag that the
// disk has no room for): the kinds after it are not written either, so that the file is as it
// was, and the failure passes to the caller as the system gave it, not as a refusal.
TEST(AudioFile, AWriteOfSeveralKindsStopsAtTheFirstThatFails)
{
    TempDir dir;
    auto path = dir.write("a.mp3", std::string(4000, 'x'));
    {
        // The file gets a real ID3v2 tag first, so that a later ID3v2 write that went through
        // would change its bytes.
        TId3V2Tag tag;
        tag.ReadFromFile(path.u16string());
        tag.Lines().Add(u"TITLE=Old");
        ASSERT_TRUE(tag.WriteToFile());
    }
    const std::string before = sv::test::readFile(path);
    PlainAudioFile file(path.u16string());
    file.Tags().Add(u"TITLE=New");
    int temporaryFiles = 0;
    // Only the first temporary file fails with ENOSPC; the counter lets every later CreateTemp
    // step go on, so a write attempted after the failure would succeed and show in the file.
    SetSafeFileFaultHook([&temporaryFiles](SafeFileStep step) {
        if (step == SafeFileStep::CreateTemp && temporaryFiles++ == 0) RaiseLastOSError(ENOSPC);
    });
    bool written = false;
    int error = 0;
    // A system failure comes out as an EOSError carrying the errno, not as a false return.
    try {
        written = file.WriteTags(tkId3v1 | tkId3v2);
    } catch (const EOSError& e) {
        error = e.ErrorCode();
    }
    // The hook is cleared straight after the call, so that the reads below and later tests run
    // without the injected fault.
    SetSafeFileFaultHook({});
    EXPECT_FALSE(written);
    EXPECT_EQ(error, ENOSPC);
    // An empty refusal tells this failure apart from a refusal such as the damaged-tag one.
    EXPECT_EQ(file.TagWriteRefusal(), "");
    EXPECT_TRUE(sv::test::readFile(path) == before) << "the ID3v2 tag was written after all";
}

// The same for a removal: an ID3v2 tag that cannot be removed keeps the APEv2 tag behind the
// audio in the file too.
TEST(AudioFile, ARemovalOfSeveralKindsStopsAtTheFirstThatFails)
{
    TempDir dir;
    // A damaged ID3v2 header in front and a good APEv2 tag after the audio, so that a removal
    // carried past the refusal would change the tail.
    const std::string damaged =
        "ID3\x03\x00\x00\x00\x7F\x7F\x7F" + std::string(4000, 'x') + BuildApeTag({u"Title=Kept"}, {});
    auto path = dir.write("a.mp3", damaged);
    PlainAudioFile file(path.u16string());
    EXPECT_FALSE(file.RemoveTags(tkId3v2 | tkApeV2));
    EXPECT_EQ(file.TagWriteRefusal(), "its ID3v2 tag cannot be rewritten without damage");
    EXPECT_TRUE(sv::test::readFile(path) == damaged) << "the APEv2 tag was removed after all";
}

// ---------------------------------------------------------------------------------------------
// Property test

namespace {

// The fields one step writes; a name that is absent from the map means the field is not set at
// all.
struct Fields
{
    std::map<std::string, std::u16string> values; // TITLE ... COMMENTS
};

// The seven fields that the random edits draw from and that the APEv2 check compares one by one.
const char* kFieldNames[] = {"TITLE", "ARTIST", "ALBUM", "YEAR", "TRACK", "GENRE", "COMMENTS"};

std::u16string RandomText(std::mt19937& rng, const char* field)
{
    // The pieces mix Latin-1, Cyrillic and CJK text and one text longer than an ID3v1 field, so
    // that the cutting and character conversion are both exercised.
    static const std::u16string pieces[] = {u"Song",
                                            u"\u0416\u0443\u0440",
                                            u"Caf\u00E9",
                                            u"\u65E5\u672C",
                                            u"A very long text that will not fit thirty bytes",
                                            u"x",
                                            u"Bj\u00F6rk"};
    std::string name = field;
    // For example, rng() % 10 == 8 gives "1985": always four digits.
    if (name == "YEAR") return u"19" + WideString(1, static_cast<WideChar>(u'0' + rng() % 10)) + u"5";
    if (name == "TRACK") return rng() % 2 ? u"3/12" : u"7";
    if (name == "GENRE") return rng() % 2 ? u"Rock" : u"Synthpop";
    // One time in three a second piece is joined on with a space.
    return pieces[rng() % std::size(pieces)] +
           (rng() % 3 == 0 ? u" " + pieces[rng() % std::size(pieces)] : u"");
}

Fields RandomFields(std::mt19937& rng)
{
    Fields f;
    // Each field is kept with chance 3 in 4, so that writes also leave some fields out.
    for (const char* name : kFieldNames)
        if (rng() % 4 != 0) f.values[name] = RandomText(rng, name);
    return f;
}

std::u16string Get(const Fields& f, const char* name)
{
    auto it = f.values.find(name);
    // An empty result is what the checks treat as a field that must not appear.
    return it == f.values.end() ? u"" : it->second;
}

// ID3v1 as any reader sees it: ISO-8859-1, cut to the field, trailing blanks gone.
std::string Id3v1View(std::u16string_view text, std::size_t width)
{
    // Cut to the field's width in bytes: "A very long text that will not fit thirty bytes" keeps
    // its first 30 bytes, "A very long text that will not".
    std::string bytes = WideToLatin1(text).substr(0, width);
    // Trailing spaces and NULs are padding in a fixed-width field, so readers drop them.
    while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0'))
        bytes.pop_back();
    return Utf8(Latin1ToWide(bytes));
}

std::string First(const std::multimap<std::string, std::string>& tags, const std::string& key)
{
    auto it = tags.find(key);
    return it == tags.end() ? "<none>" : it->second;
}

struct Expected
{
    // An empty optional means that kind of tag must be absent; a present one holds the fields last
    // written to it.
    std::optional<Fields> id3v1, id3v2, ape;
};

// The file must be: optional ID3v2 tag, the encoder's bytes unchanged, optional APEv2, optional
// ID3v1.
void CheckAudioBytes(const std::string& bytes, const std::string& audio, const Expected& expected)
{
    // Offset where the audio must begin: 0 when there is no ID3v2 tag.
    std::size_t start = 0;
    if (bytes.compare(0, 3, "ID3") == 0) {
        std::uint32_t size = 0;
        // The ID3v2 size takes 7 bits from each of 4 bytes and counts no header: bytes 0, 0, 2, 1
        // give 2 × 128 + 1 = 257, so the audio starts at 267.
        for (int i = 6; i < 10; ++i)
            size = (size << 7) | (static_cast<unsigned char>(bytes[i]) & 0x7F);
        start = 10 + size;
    }
    // An ID3v2 tag must be in front exactly when one is expected.
    EXPECT_EQ(start > 0, expected.id3v2.has_value());
    ASSERT_GE(bytes.size(), start + audio.size());
    EXPECT_TRUE(bytes.compare(start, audio.size(), audio) == 0) << "audio bytes moved or changed";
    // Anything after the audio may only be an APEv2 tag followed by an ID3v1 tag.
    std::string tail = bytes.substr(start + audio.size());
    std::size_t apeEnd = tail.size();
    if (expected.id3v1) {
        ASSERT_GE(tail.size(), 128u);
        EXPECT_EQ(tail.substr(tail.size() - 128, 3), "TAG");
        apeEnd -= 128;
    }
    if (expected.ape) {
        // The APEv2 footer is 32 bytes and ends where ID3v1 begins, or at the file's end when
        // there is no ID3v1.
        ASSERT_GE(apeEnd, 32u);
        EXPECT_EQ(tail.substr(apeEnd - 32, 8), "APETAGEX");
    } else {
        EXPECT_EQ(apeEnd, 0u) << "nothing but the tags around the audio";
    }
}

void CheckReaders(const std::filesystem::path& path, const Expected& expected)
{
    if (expected.id3v2) {
        auto tags = sv::test::mutagenId3v2Tags(path);
        const Fields& f = *expected.id3v2;
        // Fields mapped to their ID3v2 frames; COMMENTS is left out of this comparison.
        for (auto [field, frame] : {std::pair{"TITLE", "TIT2"},
                                    {"ARTIST", "TPE1"},
                                    {"ALBUM", "TALB"},
                                    {"TRACK", "TRCK"},
                                    {"GENRE", "TCON"},
                                    {"YEAR", "TDRC"}}) {
            std::u16string value = Get(f, field);
            // An unset field must have no frame at all, not an empty one.
            EXPECT_EQ(First(tags, frame), value.empty() ? "<none>" : Utf8(value)) << field;
        }
        auto probe = sv::test::ffprobeTags(path);
        // ffprobe is a second, independent reader, checked only for the title.
        if (!Get(f, "TITLE").empty()) {
            EXPECT_EQ(probe["title"], Utf8(Get(f, "TITLE")));
        }
    } else {
        // An empty version means the reader found no ID3v2 tag.
        EXPECT_EQ(sv::test::mutagenId3Version(path), "");
    }
    if (expected.ape) {
        auto tags = sv::test::mutagenTags(path, "ape");
        for (const char* field : kFieldNames) {
            std::u16string value = Get(*expected.ape, field);
            EXPECT_EQ(First(tags, field), value.empty() ? "<none>" : Utf8(value)) << field;
        }
    } else {
        EXPECT_TRUE(sv::test::mutagenTags(path, "ape").empty());
    }
    // The ID3v1 view is read in every case, so that an ID3v1 tag that should be gone is caught as
    // well.
    auto v1 = sv::test::mutagenId3v1(path);
    if (expected.id3v1) {
        const Fields& f = *expected.id3v1;
        EXPECT_EQ(v1["TIT2"], Id3v1View(Get(f, "TITLE"), 30));
        EXPECT_EQ(v1["TPE1"], Id3v1View(Get(f, "ARTIST"), 30));
        // Genre is compared whole; RandomText only draws "Rock" or "Synthpop".
        EXPECT_EQ(v1["TCON"], Get(f, "GENRE").empty() ? "" : Utf8(Get(f, "GENRE")));
        // mutagen takes byte 126 for a track even in a plain ID3v1 comment: only an ID3v1.1
        // track is compared.
        std::u16string track = Get(f, "TRACK");
        if (!track.empty()) {
            // Only the part before the slash is compared: "3/12" gives "3".
            EXPECT_EQ(v1["TRCK"], Utf8(track.substr(0, track.find(u'/'))));
        }
    } else {
        EXPECT_TRUE(v1.empty());
    }
}

} // namespace

TEST(AudioFileProperty, RandomEditsAndRemovalsOverEveryMaskKeepAudioAndReadBack)
{
    SV_REQUIRE_TOOLS("lame", "ffmpeg", "ffprobe", "sox");
    TempDir dir;
    auto plain = dir / "plain.mp3";
    // One MP3 made by lame serves as the audio for every starting point.
    ASSERT_TRUE(sv::test::makeMp3(plain, {"-b", "96"}, 0.5));
    const std::string audio = sv::test::readFile(plain);
    // The decoded-audio hash is compared after every step, so a decoder that loses frames to a bad
    // tag shows up too.
    const std::string md5 = sv::test::decodedAudioMd5(plain);
    ASSERT_FALSE(md5.empty());

    // Starting points: untagged, tagged by mutagen as 2.3 and as 2.4 with a picture and lyrics,
    // and with APEv2 and ID3v1 tags.
    struct Start
    {
        const char* name;
        const char* mutagen;
        Expected expected;
    };
    Fields seed;
    // The same two values that the mutagen scripts below write, so each seeded tag is checked
    // against its script.
    seed.values = {{"TITLE", u"Seed"}, {"ARTIST", u"Seeder"}};
    // Expected lists ID3v1, ID3v2 and APEv2 in that order: "v23" and "v24" start with ID3v2 only,
    // and "ape+v1" with ID3v1 and APEv2, because its script deletes the ID3v2 part.
    std::vector<Start> starts = {
        {"untagged", nullptr, {}},
        {"v23",
         "t = ID3()\nt.add(TIT2(encoding=1, text='Seed'))\nt.add(TPE1(encoding=1, text='Seeder'))\n"
         "t.add(APIC(encoding=1, mime='image/png', type=3, desc='c', data=bytes(range(256))*40))\n"
         "t.add(USLT(encoding=1, lang='eng', desc='', text='words'))\nt.save(path, v2_version=3)\n",
         {std::nullopt, seed, std::nullopt}},
        {"v24",
         "t = ID3()\nt.add(TIT2(encoding=3, text='Seed'))\nt.add(TPE1(encoding=3, text='Seeder'))\n"
         "t.add(TXXX(encoding=3, desc='k', text='v'))\nt.save(path, v2_version=4)\n",
         {std::nullopt, seed, std::nullopt}},
        {"ape+v1",
         "t = APEv2()\nt['TITLE'] = 'Seed'\nt['ARTIST'] = 'Seeder'\nt.save(path)\n"
         "t = ID3()\nt.add(TIT2(encoding=0, text='Seed'))\nt.add(TPE1(encoding=0, text='Seeder'))\n"
         "t.save(path, v1=2)\nID3(path).delete(path, delete_v1=False, delete_v2=True)\n",
         {seed, std::nullopt, seed}},
    };

    std::mt19937 rng(20261212);
    // All 32 masks, shuffled once and taken in turn across the starting points: 4 × 10 steps = 40
    // steps, so every mask is used at least once.
    std::vector<int> masks(32);
    for (int i = 0; i < 32; ++i)
        masks[static_cast<std::size_t>(i)] = i;
    std::shuffle(masks.begin(), masks.end(), rng);
    std::size_t nextMask = 0;

    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        auto path = dir / (std::string(start.name) + ".mp3");
        sv::test::writeFile(path, audio);
        if (start.mutagen) {
            ASSERT_TRUE(sv::test::mutagenEdit(path, start.mutagen));
        }
        // A working copy, updated after each step to what the file must hold.
        Expected expected = start.expected;
        CheckAudioBytes(sv::test::readFile(path), audio, expected);

        for (int step = 0; step < 10; ++step) {
            int mask = masks[nextMask++ % masks.size()];
            // One step in three is a removal.
            bool remove = rng() % 3 == 0;
            SCOPED_TRACE(std::string(remove ? "remove" : "write") + " mask " + std::to_string(mask));
            // A new object each step, so that only this step's fields are in the tag list.
            PlainAudioFile file(path.u16string());
            if (remove) {
                ASSERT_TRUE(file.RemoveTags(static_cast<std::uint8_t>(mask)));
                if (mask & tkId3v1) expected.id3v1.reset();
                if (mask & tkId3v2) expected.id3v2.reset();
                if (mask & tkApeV2) expected.ape.reset();
            } else {
                Fields fields = RandomFields(rng);
                for (const auto& [name, value] : fields.values)
                    file.Tags().Add(Utf8ToWideText(name) + u"=" + value);
                ASSERT_TRUE(file.WriteTags(static_cast<std::uint8_t>(mask)));
                // The kind is expected to hold just these fields afterwards, so a write must
                // replace that kind's earlier tag rather than merge with it.
                if (mask & tkId3v1) expected.id3v1 = fields;
                if (mask & tkId3v2) expected.id3v2 = fields;
                if (mask & tkApeV2) expected.ape = fields;
            }
            CheckAudioBytes(sv::test::readFile(path), audio, expected);
            CheckReaders(path, expected);
            EXPECT_EQ(sv::test::decodedAudioMd5(path), md5);
            // Stops at the first failure, so that a broken file does not bury it under the errors
            // of the steps after it.
            if (HasFatalFailure() || HasFailure()) return;
        }
    }
}

TEST(AudioFile, TagFieldNamesDoNotFollowTheUsersLanguage)
{
    // Under Turkish rules "title" and "TITLE" are different words (i is no lower-case I).
    std::optional<test::ScopedLocaleEnvironment> turkish(std::in_place, nullptr, nullptr, "tr_TR.UTF-8");
    PlainAudioFile file(u"x.mp3");
    TAPEV2Tag ape;
    TId3V1Tag id3v1;
    TId3V2Tag id3v2;
    TOggTag ogg;
    TFlacTag flac;
    TWideStringList* lists[] = {&file.Tags(),   &ape.Lines(), &id3v1.Lines(),
                                &id3v2.Lines(), &ogg.Lines(), &flac.Lines()};
    TWideStringList userList;
    // The locale goes back before the look-ups, so that only the locale each list was made under
    // can decide the result.
    turkish.reset(); // the lists keep the locale they were made under

    userList.Add(u"TITLE=x");
    ASSERT_EQ(userList.IndexOfName(u"title"), -1); // the user's own lists do follow the language
    for (TWideStringList* list : lists) {
        list->Add(u"TITLE=x");
        // Every tag list must match names without the user's language rules: "title" finds "TITLE"
        // at index 0.
        EXPECT_EQ(list->IndexOfName(u"title"), 0);
        EXPECT_EQ(list->GetValue(u"title"), u"x");
    }
}
