// The common tag view: aliases, NUL cuts, comment mirroring, duplicates.
#include "audio/tags/meta_tag.h"

#include "audio/tags/field_values.h"
#include "support/locale_environment.h"

#include <gtest/gtest.h>

using namespace sv;

namespace {

// Name look-ups and sorting here are those of the C locale (code points after case folding);
// the languages' own orders are the collation tests' business.
class MetaTag : public test::CLocaleTestSuite
{
};

// Copies the list's strings, in order, into a vector, so one EXPECT_EQ compares the whole list and
// prints both sides on failure.
std::vector<WideString> ListLines(const TWideStrings& list)
{
    std::vector<WideString> lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list.Strings(i));
    return lines;
}

// Adds the lines in the order given; lines built with an explicit length keep the NUL and whatever
// follows it.
void Fill(TWideStringList& list, std::initializer_list<std::u16string_view> lines)
{
    for (auto line : lines)
        list.Add(line);
}

} // namespace

// A view never given a list by SetLines reads back empty, and its writes and removals change
// nothing and report nothing done.
TEST_F(MetaTag, UnsetListIsHarmless)
{
    TMetaTag view;
    EXPECT_EQ(view.GetValue(u"TITLE"), u"");
    view.SetValue(u"TITLE", u"x", true);
    EXPECT_FALSE(view.Delete(u"TITLE"));
    EXPECT_EQ(view.RemoveDuplicates(), 0);
}

TEST_F(MetaTag, GetValueCutsAtNulAndAppliesAliases)
{
    TWideStringList list;
    // The length 18 keeps the NUL and "garbage" in the line: 6 characters of "GENRE=", 4 of
    // "Rock", the NUL and 7 of "garbage".
    Fill(list, {WideString(u"GENRE=Rock\0garbage", 18), u"Track=5", u"Date=1999", u"Comments=c"});
    TMetaTag view;
    view.SetLines(&list);
    // Names match regardless of ASCII case, and the value ends at the first NUL, so "garbage" is
    // never returned.
    EXPECT_EQ(view.GetValue(u"genre"), u"Rock");
    EXPECT_EQ(view.GetValue(u"Track"), u"5");
    // Outside alias mode a request for Comment reads the Comments line.
    EXPECT_EQ(view.GetValue(u"Comment"), u"c");
    // Bit 8 of the options turns alias mode on: 9 is 8|1 and has it, 7 is 4|2|1 and does not.
    view.SetOptions(8 | 1);
    EXPECT_TRUE(view.AliasMode());
    EXPECT_EQ(view.GetValue(u"Track"), u"") << "TrackNumber is what alias mode reads";
    // In alias mode Year reads the Date line.
    EXPECT_EQ(view.GetValue(u"Year"), u"1999");
    view.SetOptions(7);
    EXPECT_FALSE(view.AliasMode());
}

// The values of the field GetValue reads the first of: every line of its name, every value a
// NUL separates, under the same aliases.
TEST_F(MetaTag, GetValuesGivesEveryValueOfTheField)
{
    // The artist field spans two lines whose names differ only in case; GENRE's length of 16 is
    // "GENRE=" (6), "Jazz" (4), two NULs and "Rock" (4).
    TWideStringList list;
    Fill(list, {u"ARTIST=Anna Berg", u"TITLE=T", u"artist=Carl Dahl", WideString(u"GENRE=Jazz\0\0Rock", 16),
                u"TRACKNUMBER=5", u"DATE=1999", u"COMMENTS=old", u"COMMENT=c1", u"COMMENT=c2"});
    TMetaTag view;
    view.SetLines(&list);
    const std::vector<WideString> none;
    EXPECT_EQ(view.GetValues(u"artist"), (std::vector<WideString>{u"Anna Berg", u"Carl Dahl"}));
    // The empty value between the two NULs is not returned, so the field has two values.
    EXPECT_EQ(view.GetValues(u"genre"), (std::vector<WideString>{u"Jazz", u"Rock"}));
    // Without alias mode Track does not read TRACKNUMBER, so the field has no values.
    EXPECT_EQ(view.GetValues(u"track"), none);
    // Without alias mode Comments gives only the COMMENTS line and none of the COMMENT lines.
    EXPECT_EQ(view.GetValues(u"Comments"), std::vector<WideString>{u"old"});
    view.SetOptions(TMetaTag::kAliasModeOption);
    EXPECT_EQ(view.GetValues(u"Track"), std::vector<WideString>{u"5"});
    EXPECT_EQ(view.GetValues(u"Year"), std::vector<WideString>{u"1999"});
    // In alias mode Comments reads every COMMENT line and no longer the COMMENTS one.
    EXPECT_EQ(view.GetValues(u"Comments"), (std::vector<WideString>{u"c1", u"c2"}));
}

TEST_F(MetaTag, SetValueCases)
{
    struct Case
    {
        const char* what;
        std::vector<std::u16string_view> before;
        std::u16string_view name, value;
        bool mirror, alias;
        std::vector<WideString> after;
    } cases[] = {
        {"mirror comment", {}, u"Comment", u"x", true, false, {u"Comments=x", u"Comment=x"}},
        {"mirror comments", {u"Comment=a"}, u"Comments", u"y", true, false, {u"Comment=y", u"Comments=y"}},
        {"no mirror", {}, u"Comment", u"x", false, false, {u"Comment=x"}},
        {"empty absent", {u"TITLE=t"}, u"ARTIST", u"", false, false, {u"TITLE=t"}},
        {"empty removes all", {u"TITLE=t", u"A=1", u"title=u"}, u"Title", u"", false, false, {u"A=1"}},
        {"every line set", {u"TITLE=t", u"title=u"}, u"Title", u"v", false, false, {u"TITLE=v", u"title=v"}},
        {"alias track", {}, u"Track", u"7", true, true, {u"TrackNumber=7"}},
        {"alias year", {u"Date=1"}, u"Year", u"2", false, true, {u"Date=2"}},
        {"non-latin names stay distinct",
         {u"\u0416=a", u"\u0436=b"},
         u"\u0416",
         u"c",
         false,
         false,
         {u"\u0416=c", u"\u0436=b"}},
    };
    // The table shows the rules: with mirroring both comment names end up set, a present line
    // rewritten in place and a missing one added, so Comment on an empty list gives Comments=x,
    // then Comment=x. An empty value removes every line of the name and adds none. A value
    // rewrites each line of the name and keeps its spelling. In alias mode a new Track line is
    // written as TrackNumber. Only ASCII case folds, so the Cyrillic capital and small letter stay
    // two names.
    for (const auto& c : cases) {
        // Each case starts from a fresh list and view, so one case's writes cannot reach the next.
        TWideStringList list;
        for (auto line : c.before)
            list.Add(line);
        TMetaTag view;
        view.SetLines(&list);
        view.SetOptions(c.alias ? 8 : 0);
        view.SetValue(c.name, c.value, c.mirror);
        // The whole list is compared, so order, each name's spelling and any extra or missing line
        // all count.
        EXPECT_EQ(ListLines(list), c.after) << c.what;
    }
}

TEST_F(MetaTag, DeleteAndRemoveDuplicates)
{
    TWideStringList list;
    // "no name" and "other" are both lines without a name, which count as one name; the accented
    // capital and small forms differ outside ASCII.
    Fill(list, {u"ARTIST=a", u"Artist=b", u"TITLE=t", u"no name", u"other", u"\u00C9T\u00C9=x",
                u"\u00E9t\u00E9=y"});
    TMetaTag view;
    view.SetLines(&list);
    // The first line of each name stays and every later one goes: "Artist=b" after "ARTIST=a", and
    // "other" after "no name".
    EXPECT_EQ(view.RemoveDuplicates(), 2) << "the second artist and the second line without a name";
    std::vector<WideString> expected = {u"ARTIST=a", u"TITLE=t", u"no name", u"\u00C9T\u00C9=x",
                                        u"\u00E9t\u00E9=y"};
    EXPECT_EQ(ListLines(list), expected) << "only ASCII letters fold";
    // Delete reports whether it removed a line, so a second call on the same name finds nothing
    // and returns false.
    EXPECT_TRUE(view.Delete(u"title"));
    EXPECT_FALSE(view.Delete(u"title"));
}

// A line its reader marks as another frame under the field's name (TIT1 beside TIT2, TOPE beside
// TPE1, a comment of player data) is no value of the field: GetValue reads the field's own line
// or nothing, EditValue writes a value equal to the other frame's text, Delete removes the
// field's line alone.
TEST_F(MetaTag, AnotherFrameUnderTheNameIsNoValueOfTheField)
{
    const struct
    {
        std::initializer_list<std::u16string_view> lines; // the first one is another frame
        std::u16string_view name;
        std::u16string_view shown;
        std::vector<WideString> afterEdit; // EditValue of the other frame's text
        int otherAfterEdit;                // where the other frame's line is then
        bool deleted;
        std::vector<WideString> afterDelete;
    } cases[] = {
        {{u"TITLE=Group", u"ARTIST=Ann"},
         u"title",
         u"",
         {u"title=Group", u"TITLE=Group", u"ARTIST=Ann"},
         1,
         false,
         {u"TITLE=Group", u"ARTIST=Ann"}},
        {{u"TITLE=Group", u"TITLE=Song"},
         u"title",
         u"Song",
         {u"TITLE=Group", u"TITLE=Group"},
         0,
         true,
         {u"TITLE=Group"}},
        {{u"COMMENTS= 21C", u"ARTIST=Ann"},
         u"comments",
         u"",
         {u"comments= 21C", u"COMMENTS= 21C", u"ARTIST=Ann", u"Comment= 21C"},
         1,
         false,
         {u"COMMENTS= 21C", u"ARTIST=Ann"}},
    };
    // In the first case the marked TITLE is the only title line, so GetValue shows nothing and
    // EditValue puts a new line ahead of it, spelled as asked, which pushes the marked line to
    // index 1. In the second, the field's own TITLE=Song is rewritten and the marked line stays at
    // 0. In the third, the new comments line is also mirrored as Comment at the end.
    int n = 0;
    for (const auto& c : cases) {
        // Labels each failure with the case's index, since the table has no names.
        SCOPED_TRACE("case " + std::to_string(n++));
        TWideStringList list;
        Fill(list, c.lines);
        // Only the first line is marked; the rest are left unmarked.
        MarkLine(list, 0, LineRole::OtherFrame);
        TMetaTag view;
        view.SetLines(&list);
        EXPECT_EQ(view.GetValue(c.name), c.shown);
        TWideStringList edited;
        // The edit goes to a copy, so Delete below acts on the unedited lines; the role check on
        // edited expects the mark to come along in the copy.
        edited.Assign(list);
        TMetaTag editView;
        editView.SetLines(&edited);
        const WideString line = list.Strings(0);
        // The other frame's text is everything after the first '=', leading space included:
        // "COMMENTS= 21C" gives " 21C".
        const WideString other = line.substr(line.find(u'=') + 1);
        EXPECT_TRUE(editView.EditValue(c.name, other));
        EXPECT_EQ(ListLines(edited), c.afterEdit);
        EXPECT_EQ(RoleOfLine(edited, c.otherAfterEdit), LineRole::OtherFrame);
        // Delete goes through view on the original list; it removes only the field's own line and
        // leaves the marked one.
        EXPECT_EQ(view.Delete(c.name), c.deleted);
        EXPECT_EQ(ListLines(list), c.afterDelete);
    }
}

TEST_F(MetaTag, EditValueCases)
{
    struct Case
    {
        const char* what;
        bool alias;
        std::vector<std::u16string_view> before;
        std::u16string_view name, value;
        bool changed;
        std::vector<WideString> after;
    } cases[] = {
        {"unchanged keeps repeated lines",
         false,
         {u"ARTIST=a", u"ARTIST=b"},
         u"artist",
         u"a",
         false,
         {u"ARTIST=a", u"ARTIST=b"}},
        {"a new value leaves one line",
         false,
         {u"ARTIST=a", u"TITLE=t", u"Artist=b"},
         u"artist",
         u"x",
         true,
         {u"ARTIST=x", u"TITLE=t"}},
        {"other repeated fields stay",
         false,
         {u"GENRE=g", u"ARTIST=a", u"GENRE=h"},
         u"artist",
         u"x",
         true,
         {u"GENRE=g", u"ARTIST=x", u"GENRE=h"}},
        {"cleared", false, {u"ARTIST=a", u"ARTIST=b", u"TITLE=t"}, u"artist", u"", true, {u"TITLE=t"}},
        {"ID3 comment still mirrored",
         false,
         {u"COMMENTS=a"},
         u"comments",
         u"b",
         true,
         {u"COMMENTS=b", u"Comment=b"}},
        {"Vorbis comment is COMMENT", true, {u"COMMENT=old"}, u"comments", u"new", true, {u"COMMENT=new"}},
        {"Vorbis comment added as COMMENT",
         true,
         {u"TITLE=t"},
         u"comments",
         u"new",
         true,
         {u"TITLE=t", u"COMMENT=new"}},
        {"our own COMMENTS line goes",
         true,
         {u"COMMENTS=mine", u"COMMENT=old"},
         u"comments",
         u"new",
         true,
         {u"COMMENT=new"}},
        {"COMMENTS alone is read and replaced",
         true,
         {u"COMMENTS=mine"},
         u"comments",
         u"mine",
         false,
         {u"COMMENTS=mine"}},
        {"COMMENT is what is read",
         true,
         {u"COMMENTS=mine", u"COMMENT=old"},
         u"comments",
         u"old",
         false,
         {u"COMMENTS=mine", u"COMMENT=old"}},
        {"repeated COMMENT becomes one",
         true,
         {u"COMMENT=a", u"COMMENT=b"},
         u"comment",
         u"c",
         true,
         {u"COMMENT=c"}},
        {"alias track", true, {u"TRACKNUMBER=1", u"TRACKNUMBER=2"}, u"track", u"3", true, {u"TRACKNUMBER=3"}},
        {"alias track unchanged",
         true,
         {u"TRACKNUMBER=1/6", u"TRACKNUMBER=7"},
         u"track",
         u"1/6",
         false,
         {u"TRACKNUMBER=1/6", u"TRACKNUMBER=7"}},
    };
    // The table shows that a value equal to the one read changes nothing, even with repeated
    // lines. Any other value leaves one line of the name, in the first line's place, and an empty
    // value removes them all. Without alias mode a comments value is still mirrored as Comment. In
    // alias mode comments maps to COMMENT, a COMMENTS line goes when COMMENT is written, and a
    // lone COMMENTS line is what is read.
    for (const auto& c : cases) {
        TWideStringList list;
        for (auto line : c.before)
            list.Add(line);
        TMetaTag view;
        view.SetLines(&list);
        view.SetOptions(c.alias ? 8 : 0);
        // The flag says whether the list changed; with "1/6" the value is compared with the first
        // line only, so the second TRACKNUMBER line stays.
        EXPECT_EQ(view.EditValue(c.name, c.value), c.changed) << c.what;
        EXPECT_EQ(ListLines(list), c.after) << c.what;
    }
}

TEST_F(MetaTag, RemoveDuplicatesOfOneName)
{
    TWideStringList list;
    Fill(list, {u"ARTIST=a", u"GENRE=g", u"artist=b", u"GENRE=h", u"ARTIST=c"});
    TMetaTag view;
    view.SetLines(&list);
    // Only lines of the given name are thinned: the first ARTIST stays, artist=b and ARTIST=c go,
    // and the repeated GENRE lines are left alone.
    EXPECT_EQ(view.RemoveDuplicates(u"Artist"), 2);
    EXPECT_EQ(ListLines(list), (std::vector<WideString>{u"ARTIST=a", u"GENRE=g", u"GENRE=h"}));
}

// A change made to each value of a field keeps them all: several lines, NUL-separated values,
// and values the ID3v2 reader joined.
TEST_F(MetaTag, EditEachValueCases)
{
    // Folds ASCII a to z only, by subtracting 32 ('a' is 97, 'A' is 65); every other character
    // passes through.
    const auto upper = [](const WideString& value) {
        WideString result = value;
        for (auto& c : result)
            if (c >= u'a' && c <= u'z') c = static_cast<WideChar>(c - 32);
        return result;
    };
    // An edit that returns nothing drops that value: "b" goes and every other value is kept.
    const auto dropB = [](const WideString& value) { return value == u"b" ? WideString() : value; };
    // Length 10 is "ARTIST=" (7), "a", the NUL and "b".
    const WideString nulValues(u"ARTIST=a\0b", 10);
    struct Case
    {
        const char* what;
        bool alias;
        std::vector<WideString> before;
        std::u16string_view name;
        TMetaTag::ValueEdit edit;
        LineRole role; // as the reader marks the lines
        bool changed;
        std::vector<WideString> after;
    } cases[] = {
        {"every line",
         false,
         {u"ARTIST=a", u"TITLE=t", u"artist=b"},
         u"Artist",
         upper,
         LineRole::Field,
         true,
         {u"ARTIST=A", u"TITLE=t", u"artist=B"}},
        {"each value of a line",
         false,
         {nulValues},
         u"artist",
         upper,
         LineRole::Field,
         true,
         {WideString(u"ARTIST=A\0B", 10)}},
        {"a frame's values",
         false,
         {WideString(u"ARTIST=a\0b", 10)},
         u"artist",
         upper,
         LineRole::ListedValues,
         true,
         {WideString(u"ARTIST=A\0B", 10)}},
        {"a value edited to nothing goes",
         false,
         {WideString(u"ARTIST=a\0b\0c", 12)},
         u"artist",
         dropB,
         LineRole::ListedValues,
         true,
         {WideString(u"ARTIST=a\0c", 10)}},
        {"a frame's value holding \"; \" is one value",
         false,
         {WideString(u"ARTIST=a; b\0b", 13)},
         u"artist",
         dropB,
         LineRole::ListedValues,
         true,
         {u"ARTIST=a; b"}},
        {"and its NUL", false, {nulValues}, u"artist", dropB, LineRole::Field, true, {u"ARTIST=a"}},
        {"and its line", false, {u"ARTIST=b", u"ARTIST=a"}, u"artist", dropB, LineRole::Field, true, {u"ARTIST=a"}},
        {"unchanged",
         false,
         {u"ARTIST=A", WideString(u"ARTIST=B\0\0C", 11)},
         u"artist",
         upper,
         LineRole::Field,
         false,
         {u"ARTIST=A", WideString(u"ARTIST=B\0\0C", 11)}},
        {"a frame of one value is one value, whatever it holds",
         false,
         {u"ARTIST=a; b"},
         u"artist",
         dropB,
         LineRole::Field,
         false,
         {u"ARTIST=a; b"}},
        {"alias year", true, {u"DATE=x", u"YEAR=y"}, u"year", upper, LineRole::Field, true, {u"DATE=X", u"YEAR=y"}},
        {"absent", false, {u"TITLE=t"}, u"artist", upper, LineRole::Field, false, {u"TITLE=t"}},
    };
    // Dropping a value takes its NUL with it (a, b, c becomes a, c) or its whole line. A "; "
    // inside a value never splits it, whatever the line's role. When every value comes back the
    // same, the list is left as it was, empty values between NULs included, and false is returned.
    // In alias mode year edits only the DATE line and leaves YEAR alone.
    for (const auto& c : cases) {
        TWideStringList list;
        // Every line of a case gets the same role mark, as the reader would set it.
        for (const auto& line : c.before)
            list.AddObject(line, LineRoleMark(c.role));
        TMetaTag view;
        view.SetLines(&list);
        view.SetOptions(c.alias ? 8 : 0);
        // The edit runs on each value of the field, and the flag says whether any line changed.
        EXPECT_EQ(view.EditEachValue(c.name, c.edit), c.changed) << c.what;
        EXPECT_EQ(ListLines(list), c.after) << c.what;
    }
}
