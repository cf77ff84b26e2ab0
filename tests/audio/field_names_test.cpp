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

class FieldNames : public test::CLocaleTestSuite
{
};

using namespace std::string_view_literals;

TEST_F(FieldNames, ANewKindTakesEveryValueOfAField)
{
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
        {"ID3v2 holds one comment and one date: the first of each",
         tkApeV2,
         tkId3v2,
         {u"Comment=c1\0c2"sv, u"Year=1998\0002001"sv, u"Genre=Jazz\0Rock"sv},
         {u"COMMENTS=c1", u"YEAR=1998", u"GENRE=Jazz\0Rock"sv}},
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TWideStringList lines(kLocaleInvariant);
        for (const auto line : c.lines)
            lines.Add(line);
        TWideStringList built(kLocaleInvariant);
        LinesForKind(lines, c.from, c.to, built);
        std::vector<WideString> got;
        for (int i = 0; i < built.Count(); ++i)
            got.push_back(built.Strings(i));
        EXPECT_EQ(got, std::vector<WideString>(c.built.begin(), c.built.end()));
    }
}

} // namespace
} // namespace sv
