// The lines one tag kind gives a new tag of another kind: each field under that kind's name,
// and every value of it in the form that kind holds several values.
#include "audio/audio_file.h"
#include "audio/tags/field_names.h"

#include "support/locale_environment.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace sv {
namespace {

// A fixture that runs these tests in the C locale.
class FieldNames : public test::CLocaleTestSuite
{
};

using namespace std::string_view_literals;

TEST_F(FieldNames, ANewKindTakesEveryValueOfAField)
{
    // Each case reads its lines as the kind "from" and expects "built" for the kind "to"; a \0
    // inside a line separates several values of one field.
    const struct
    {
        const char* what;
        std::uint32_t from, to;
        std::vector<std::u16string_view> lines, built;
    } cases[] = {
        {"two comment lines, ID3v2: one frame of both",
         tkVorbis,
         tkId3v2,
         {u"TITLE=T", u"ARTIST=Anna Berg", u"ARTIST=Carl Dahl"},
         {u"TITLE=T", u"ARTIST=Anna Berg\0Carl Dahl"sv}},
        {"two comment lines, APEv2: one item of both",
         tkVorbis,
         tkApeV2,
         {u"ARTIST=Anna Berg", u"TITLE=T", u"ARTIST=Carl Dahl"},
         {u"Artist=Anna Berg\0Carl Dahl"sv, u"Title=T"}},
        {"two comment lines, ID3v1: the first",
         tkVorbis,
         tkId3v1,
         {u"ARTIST=Anna Berg", u"ARTIST=Carl Dahl"},
         {u"ARTIST=Anna Berg"}},
        {"an APEv2 item of two values, comments: a line each",
         tkApeV2,
         tkVorbis,
         {u"Genre=Jazz\0Rock"sv, u"Title=T"},
         {u"GENRE=Jazz", u"GENRE=Rock", u"TITLE=T"}},
        {"ID3v2 holds one date, the first; its comment holds every value, as a text frame does",
         tkApeV2,
         tkId3v2,
         {u"Comment=c1\0c2"sv, u"Year=1998\0002001"sv, u"Genre=Jazz\0Rock"sv},
         {u"COMMENTS=c1\0c2"sv, u"YEAR=1998", u"GENRE=Jazz\0Rock"sv}},
        {"a genre given by its number goes by its name",
         tkId3v2,
         tkApeV2,
         {u"GENRE=(17)\000(4)Eurodisco\00031"sv},
         {u"Genre=Rock\0Disco\0Trance"sv}},
        {"empty values are left out",
         tkVorbis,
         tkApeV2,
         {u"ARTIST=", u"ARTIST=Carl Dahl", u"TITLE="},
         {u"Artist=Carl Dahl"}},
        {"two names of one field: the first gives it",
         0,
         tkApeV2,
         {u"COMMENTS=c", u"COMMENT=c", u"COMMENTS=d"},
         {u"Comment=c\0d"sv}},
        {"ID3v1's genre 255 is none", tkId3v1, tkVorbis, {u"GENRE=255", u"TITLE=T"}, {u"TITLE=T"}},
    };
    // The case's text is attached to any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Locale-invariant lists, so that name matching does not depend on the test machine.
        TWideStringList lines(kLocaleInvariant);
        for (const auto line : c.lines)
            lines.Add(line);
        TWideStringList built(kLocaleInvariant);
        // LinesForKind fills built from lines; the cases show that a field's lines collect into
        // one line placed where the field first appears.
        LinesForKind(lines, c.from, c.to, built);
        std::vector<WideString> got;
        for (int i = 0; i < built.Count(); ++i)
            got.push_back(built.Strings(i));
        // The whole list is compared in order, so a line out of place also fails.
        EXPECT_EQ(got, std::vector<WideString>(c.built.begin(), c.built.end()));
    }
}

// What the ID3v2 reader says of each line decides what a new kind takes: another frame under a
// field's name gives nothing, a frame's several values pass as values, and a frame of one value
// as one value, whatever it holds.
TEST_F(FieldNames, ALineGivesTheValuesItsReaderSaysItHolds)
{
    // Each line carries the role the ID3v2 reader gave it, and that role decides what LinesForKind
    // takes from the line.
    const struct
    {
        const char* what;
        std::vector<std::pair<std::u16string_view, LineRole>> lines;
        std::uint32_t to;
        std::vector<std::u16string_view> built;
    } cases[] = {
        {"the content group is no title",
         {{u"TITLE=Song", LineRole::Field}, {u"TITLE=Group", LineRole::OtherFrame}},
         tkApeV2,
         {u"Title=Song"}},
        {"a comment of another description is no comment",
         {{u"COMMENTS=Hello", LineRole::Field}, {u"COMMENTS= 21C", LineRole::OtherFrame}},
         tkVorbis,
         {u"COMMENT=Hello"}},
        {"the original artist alone gives no artist",
         {{u"ARTIST=Orig", LineRole::OtherFrame}, {u"ALBUM=A", LineRole::Field}},
         tkApeV2,
         {u"Album=A"}},
        {"a frame's values pass as values",
         {{u"ARTIST=Ann\0Bob"sv, LineRole::ListedValues}},
         tkApeV2,
         {u"Artist=Ann\0Bob"sv}},
        {"and as a line each in Vorbis comments",
         {{u"ARTIST=Ann\0Bob"sv, LineRole::ListedValues}},
         tkVorbis,
         {u"ARTIST=Ann", u"ARTIST=Bob"}},
        {"a frame of one value is one value",
         {{u"TITLE=HELLO; WORLD", LineRole::Field}},
         tkApeV2,
         {u"Title=HELLO; WORLD"}},
    };
    for (const auto& c : cases) {
        TWideStringList lines(kLocaleInvariant);
        for (const auto& [line, role] : c.lines)
            lines.AddObject(line, LineRoleMark(role));
        TWideStringList built(kLocaleInvariant);
        // Every case reads its lines as ID3v2.
        LinesForKind(lines, tkId3v2, c.to, built);
        std::vector<std::u16string_view> expected = c.built;
        // The count is asserted first, so the loop's index into expected stays in range.
        ASSERT_EQ(built.Count(), static_cast<int>(expected.size())) << c.what;
        for (int i = 0; i < built.Count(); ++i)
            EXPECT_EQ(built.Strings(i), expected[static_cast<std::size_t>(i)]) << c.what;
    }
}

} // namespace
} // namespace sv
