/*
 * Exercises TWideStringList through the TWideStrings interface: name=value look-ups, in-place
 * SetValue, normalization and case-insensitive matching, index and sorted-list errors, change
 * events, text splitting, stream and file round trips per encoding, moving and assigning, and
 * capacity growth. Each test builds its own lists. The helpers below feed bytes through a
 * TMemoryStream, read every line back by index, and capture the text of an EStringListError so
 * that messages can be compared exactly.
 */
#include "components/core/wide_string_list.h"

#include "components/core/exceptions.h"
#include "components/core/memory_stream.h"
#include "components/core/wide_strings.h"
#include "support/temp_dir.h"

#include "support/locale_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

using namespace sv;

namespace {

// Name look-ups and sorting here are those of the C locale (code points after case folding);
// the languages' own orders are the collation tests' business.
class WideStringList : public test::CLocaleTestSuite
{
};

// Copies Size() bytes starting at Memory() whatever the current position is, so the result is
// everything that was written to the stream.
std::string streamBytes(TMemoryStream& stream)
{
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

void loadBytes(TWideStrings& list, const std::string& bytes)
{
    TMemoryStream stream;
    // After WriteBuffer the position sits at the end, and LoadFromStream reads from the current
    // position (see LoadEdgeCases), so the rewind is needed or nothing would be read.
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
    list.LoadFromStream(stream);
}

// Collects Strings(i) for every index, so a whole-list comparison shows every line when it fails.
std::vector<std::u16string> lines(const TWideStrings& list)
{
    std::vector<std::u16string> result;
    for (int i = 0; i < list.Count(); ++i)
        result.push_back(list.Strings(i));
    return result;
}

// Exceptions other than EStringListError propagate, and a normal return gives a marker text that
// matches none of the expected messages.
std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EStringListError& e) {
        return e.Message();
    }
    return "(no error)";
}

} // namespace

TEST_F(WideStringList, NameValueLookups)
{
    TWideStringList list;
    list.Add(u"TITLE=a=b");
    list.Add(u"no separator");
    list.Add(u"ARTIST=x");
    // Only the first '=' separates name from value, so the value of TITLE=a=b is a=b, and the name
    // matches regardless of case.
    EXPECT_EQ(list.GetValue(u"title"), u"a=b");
    // A line without '=' has an empty name, so IndexOfName can't find it by its whole text either.
    EXPECT_EQ(list.Names(1), u"");
    EXPECT_EQ(list.IndexOfName(u"no separator"), -1);
    EXPECT_EQ(list.IndexOfName(u"Artist"), 2);
    EXPECT_EQ(list.GetValue(u"ALBUM"), u"");
    EXPECT_EQ(list.GetName(0), u"TITLE");
}

TEST_F(WideStringList, SetValueReplacesInPlaceOrDeletes)
{
    TWideStringList list;
    list.Add(u"ARTIST=x");
    list.SetValue(u"TITLE", u"");
    EXPECT_EQ(list.Count(), 1); // nothing to delete
    list.Add(u"TITLE=a");
    list.Add(u"YEAR=1999");
    list.Add(u"TITLE=second");
    // Only the first matching line changes, at its own index and with the name spelled as passed
    // (Title=x at 1), while the later TITLE=second is left alone.
    list.SetValue(u"Title", u"x");
    EXPECT_EQ(lines(list),
              (std::vector<std::u16string>{u"ARTIST=x", u"Title=x", u"YEAR=1999", u"TITLE=second"}));
    // An empty value deletes the first matching line instead of leaving TITLE= behind.
    list.SetValue(u"TITLE", u"");
    EXPECT_EQ(lines(list), (std::vector<std::u16string>{u"ARTIST=x", u"YEAR=1999", u"TITLE=second"}));
    // An unknown name is appended as a new line at the end, index 3 here.
    list.SetValue(u"GENRE", u"Rock");
    EXPECT_EQ(list.Strings(3), u"GENRE=Rock");
}

TEST_F(WideStringList, SetValueOnASortedListLeavesNoEmptyLine)
{
    TWideStringList list;
    list.SetSorted(true);
    list.SetValue(u"TITLE", u"a");
    list.SetValue(u"ARTIST", u"b");
    int marker = 0;
    list.SetObjects(list.IndexOfName(u"TITLE"), &marker);
    // On a sorted list the matching line is replaced under the new spelling without leaving an
    // empty line, and the object attached to it stays with it at index 1.
    list.SetValue(u"title", u"c");
    EXPECT_EQ(lines(list), (std::vector<std::u16string>{u"ARTIST=b", u"title=c"}));
    EXPECT_EQ(list.Objects(1), &marker);
    // An empty value removes ARTIST=b, leaving a single line.
    list.SetValue(u"ARTIST", u"");
    EXPECT_EQ(lines(list), (std::vector<std::u16string>{u"title=c"}));
}

TEST_F(WideStringList, LinesAndKeysAreNormalized)
{
    TWideStringList list;
    list.Add(u"CAF\u00C9=1");
    // Names are compared after normalization and case folding, so precomposed É matches e followed
    // by a combining acute.
    EXPECT_EQ(list.IndexOfName(u"cafe\u0301"), 0);
    EXPECT_EQ(list.GetValue(u"CAFE\u0301"), u"1");
    list.Add(u"e\u0301");
    EXPECT_EQ(list.Strings(1), u"\u00E9"); // stored in NFC
    EXPECT_EQ(list.IndexOf(u"\u00C9"), 1);

    TWideStringList raw;
    // nfNone stores lines exactly as given, with the combining mark kept separate.
    raw.SetNormalizationForm(nfNone);
    raw.Add(u"e\u0301");
    EXPECT_EQ(raw.Strings(0), u"e\u0301");
    TWideStringList decomposed;
    // nfKD also expands compatibility characters: the ligature becomes three letters and é splits
    // into e plus its mark.
    decomposed.SetNormalizationForm(nfKD);
    decomposed.Add(u"\uFB03\u00E9");
    EXPECT_EQ(decomposed.Strings(0), u"ffie\u0301");
}

TEST_F(WideStringList, LookupsIgnoreCaseBeyondAscii)
{
    TWideStringList list;
    list.Add(u"\u0391\u039B\u039C\u03A0\u039F\u03A5\u039C=greek");
    list.Add(u"\u0418\u041C\u042F=cyrillic");
    list.Add(u"STRASSE=german");
    EXPECT_EQ(list.IndexOfName(u"\u03B1\u03BB\u03BC\u03C0\u03BF\u03C5\u03BC"), 0);
    EXPECT_EQ(list.IndexOfName(u"\u0438\u043C\u044F"), 1);
    EXPECT_EQ(list.IndexOfName(u"stra\u00DFe"), 2); // full case folding
}

TEST_F(WideStringList, IndexErrorsAndTheirTexts)
{
    TWideStringList list;
    list.Add(u"a");
    list.Insert(1, u"b"); // at Count: appends
    EXPECT_EQ(list.Strings(1), u"b");
    // Each index error names the offending index. Insert accepts 0 to Count, while Get, Delete and
    // Exchange accept 0 to Count-1.
    EXPECT_EQ(messageOf([&] { list.Insert(3, u"x"); }), "Indice de liste hors limites (3)");
    EXPECT_EQ(messageOf([&] { list.Get(-1); }), "Indice de liste hors limites (-1)");
    EXPECT_EQ(messageOf([&] { list.Delete(2); }), "Indice de liste hors limites (2)");
    EXPECT_EQ(messageOf([&] { list.Exchange(0, 5); }), "Indice de liste hors limites (5)");
    EXPECT_EQ(lines(list), (std::vector<std::u16string>{u"a", u"b"})); // unchanged by the failures
    list.SetSorted(true);
    // A sorted list refuses to place a string at a chosen index, whether by Insert or by Put.
    EXPECT_EQ(messageOf([&] { list.Insert(0, u"x"); }), "Opération non autorisée dans une liste ordonnée");
    EXPECT_EQ(messageOf([&] { list.Put(0, u"x"); }), "Opération non autorisée dans une liste ordonnée");
    list.SetDuplicates(dupError);
    // The comparison ignores case, so A counts as a duplicate of a and dupError raises.
    EXPECT_EQ(messageOf([&] { list.Add(u"A"); }), "La liste de chaînes n'autorise pas les doublons");
    // The refused Add leaves the count at 2.
    EXPECT_EQ(list.Count(), 2);
}

TEST_F(WideStringList, SortedListsFindAndPlace)
{
    TWideStringList list;
    for (const char16_t* s : {u"pear", u"Apple", u"fig", u"banana"})
        list.Add(s);
    // Turning Sorted on reorders the existing lines by folded case, so Apple comes before banana.
    list.SetSorted(true);
    EXPECT_EQ(lines(list), (std::vector<std::u16string>{u"Apple", u"banana", u"fig", u"pear"}));
    // Under the default duplicate handling Add returns the index of the existing match and inserts
    // nothing.
    EXPECT_EQ(list.Add(u"APPLE"), 0); // duplicates ignored
    EXPECT_EQ(list.Count(), 4);
    // cherry falls between banana and fig, so it goes in at index 2.
    EXPECT_EQ(list.Add(u"cherry"), 2);
    int index = -1;
    EXPECT_TRUE(list.Find(u"FIG", index));
    EXPECT_EQ(index, 3);
    // On a miss Find still sets index, to the place where the string would be inserted: grape goes
    // after fig, at 4.
    EXPECT_FALSE(list.Find(u"grape", index));
    EXPECT_EQ(index, 4);
    EXPECT_EQ(list.IndexOf(u"BANANA"), 1);
    EXPECT_EQ(list.IndexOf(u"kiwi"), -1);
    // Under dupAccept an equal line is inserted, so the count becomes 6.
    list.SetDuplicates(dupAccept);
    list.Add(u"fig");
    EXPECT_EQ(list.Count(), 6);
}

TEST_F(WideStringList, ChangeEvents)
{
    TWideStringList list;
    std::vector<std::string> events;
    list.OnChanging = [&](TWideStrings&) { events.push_back("changing"); };
    list.OnChange = [&](TWideStrings&) { events.push_back("change"); };
    list.Clear(); // empty: no events
    EXPECT_TRUE(events.empty());
    list.Add(u"a");
    EXPECT_EQ(events, (std::vector<std::string>{"changing", "change"}));
    events.clear();
    // Between BeginUpdate and EndUpdate the two Adds raise one changing/change pair between them,
    // not one pair each.
    list.BeginUpdate();
    list.Add(u"b");
    list.Add(u"c");
    list.EndUpdate();
    EXPECT_EQ(events, (std::vector<std::string>{"changing", "change"}));
    events.clear();
    // SetText replaces the whole content as a single change.
    list.SetText(u"x\ny");
    EXPECT_EQ(events, (std::vector<std::string>{"changing", "change"}));
}

TEST_F(WideStringList, TextSplitting)
{
    struct Case
    {
        std::u16string text;
        std::vector<std::u16string> lines;
    } cases[] = {
        {u"A\r\nB\r\n", {u"A", u"B"}},
        {u"A\r\rB", {u"A", u"", u"B"}},
        {u"A\u2028B\u2029C", {u"A", u"B", u"C"}},
        {u"A\n\rB", {u"A", u"", u"B"}},
        {u"A\vB\fC", {u"A", u"B", u"C"}},
        {u"", {}},
        {std::u16string(u"A\0B", 3), {u"A"}},
        {u"\r\n", {u""}},
    };
    // CR followed by LF is one break, while LF followed by CR is two. A final break adds no empty
    // line, yet text that is only a break gives one empty line. U+2028, U+2029, VT and FF also
    // split lines, and a NUL ends the text.
    for (const auto& c : cases) {
        TWideStringList list;
        list.SetText(c.text);
        EXPECT_EQ(lines(list), c.lines);
    }
    TWideStringList list;
    list.SetText(u"A\nB");
    // Text joins lines with CR LF whatever breaks the input used, and adds none after the last
    // line.
    EXPECT_EQ(list.Text(), u"A\r\nB");
    EXPECT_EQ(list.JoinLines(u";"), u"A;B");
    // The buffer belongs to the caller, who releases it with WideStrDispose.
    WideChar* buffer = list.GetTextBuffer();
    EXPECT_EQ(std::u16string(buffer), u"A\r\nB");
    WideStrDispose(buffer);
}

TEST_F(WideStringList, LoadsAndSavesEachEncoding)
{
    struct Case
    {
        std::string bytes;
        TSaveFormat format;
        std::vector<std::u16string> lines;
    } cases[] = {
        {std::string("\xFF\xFE"
                     "A\0\r\0\n\0B\0",
                     10),
         sfUtf16LE,
         {u"A", u"B"}},
        {std::string("\xFE\xFF\0A\0\r\0\n\0B", 10), sfUtf16BE, {u"A", u"B"}},
        {"\xEF\xBB\xBF"
         "caf\xC3\xA9\r\n\xE2\x82\xAC",
         sfUtf8,
         {u"caf\u00E9", u"\u20AC"}},
        {"plain\nfile", sfAnsi, {u"plain", u"file"}},
        {"\xC3\xA9t\xC3\xA9", sfAnsi, {u"\u00E9t\u00E9"}},
    };
    // The byte-order mark decides the encoding and is recorded in SaveFormat. Without a mark the
    // bytes count as sfAnsi, and the last case shows UTF-8 sequences still decoded to é.
    for (const auto& c : cases) {
        TWideStringList list;
        loadBytes(list, c.bytes);
        EXPECT_EQ(list.SaveFormat(), c.format);
        EXPECT_EQ(lines(list), c.lines);
    }
    // The first case saved again gives the same bytes.
    TWideStringList list;
    loadBytes(list, cases[0].bytes);
    TMemoryStream out;
    // Saving uses the format found on load, so the UTF-16LE bytes, mark included, come back
    // unchanged and Saved becomes true.
    list.SaveToStream(out, true);
    EXPECT_EQ(streamBytes(out), cases[0].bytes);
    EXPECT_TRUE(list.Saved());
    // An 8-bit file is written back without a mark.
    loadBytes(list, "x\ny");
    TMemoryStream plain;
    list.SaveToStream(plain, true);
    // The LF of the 8-bit input comes back as CR LF, and no mark is written before the text.
    EXPECT_EQ(streamBytes(plain), "x\r\ny");
}

TEST_F(WideStringList, LoadEdgeCases)
{
    TWideStringList list;
    // A mark with nothing after it gives an empty list but still sets sfUtf8.
    loadBytes(list, "\xEF\xBB\xBF");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.SaveFormat(), sfUtf8);
    loadBytes(list, std::string("\xFF\xFE"
                                "A\0B",
                                5)); // odd last byte ignored
    EXPECT_EQ(lines(list), (std::vector<std::u16string>{u"A"}));
    loadBytes(list, "\xEF\xBB\xBF"
                    "a\xC0\x80"
                    "b"); // overlong NUL refused
    // The two-byte encoding of NUL becomes a single U+FFFD between a and b.
    EXPECT_EQ(lines(list), (std::vector<std::u16string>{u"a\uFFFDb"}));
    loadBytes(list, "");
    EXPECT_EQ(list.Count(), 0);
    // Empty input sets SaveFormat back to sfAnsi, so the format is not kept from the previous
    // load.
    EXPECT_EQ(list.SaveFormat(), sfAnsi);

    // Loading starts at the stream's position.
    TMemoryStream stream;
    stream.WriteBuffer("skipme\xEF\xBB\xBFok", 11);
    // Position 6 skips the six-byte prefix, so the mark is seen at the start of what is read.
    stream.SetPosition(6);
    list.LoadFromStream(stream);
    EXPECT_EQ(lines(list), (std::vector<std::u16string>{u"ok"}));
}

TEST_F(WideStringList, ConfirmConversionCanStopAnAnsiSave)
{
    TWideStringList list;
    list.SetSaveFormat(sfAnsi);
    list.Add(u"\u20AC");
    int asked = 0;
    list.OnConfirmConversion = [&](TWideStrings&, bool& allowed) {
        ++asked;
        allowed = false;
    };
    TMemoryStream out;
    // Saving as sfAnsi a line with a character above U+00FF asks OnConfirmConversion once.
    // Declining writes nothing and leaves Saved false.
    list.SaveToStream(out, true);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(out.Size(), 0);
    EXPECT_FALSE(list.Saved());
    list.Clear();
    list.Add(u"plain");
    list.SaveToStream(out, true);
    EXPECT_EQ(asked, 1); // nothing above U+00FF: no question
    EXPECT_TRUE(list.Saved());
}

TEST_F(WideStringList, Files)
{
    sv::test::TempDir dir;
    const std::string path = (dir / "list.txt").string();
    TWideStringList list;
    list.SetSaveFormat(sfUtf8);
    list.Add(u"TITLE=\u00C9t\u00E9");
    list.SaveToFile(path);
    // The file starts with the UTF-8 mark and has no line break after its only line.
    EXPECT_EQ(sv::test::readFile(path), "\xEF\xBB\xBFTITLE=\xC3\x89t\xC3\xA9");
    TWideStringList again;
    again.LoadFromFile(path);
    // The mark is read back, so the list compares equal and SaveFormat is sfUtf8 again.
    EXPECT_TRUE(again.Equals(list));
    EXPECT_EQ(again.SaveFormat(), sfUtf8);

    // A declined save leaves the file as it was.
    list.SetSaveFormat(sfAnsi);
    list.OnConfirmConversion = [](TWideStrings&, bool& allowed) { allowed = false; };
    list.Add(u"\u20AC");
    // The declined save leaves the file on disk as it was, unchanged in size and content.
    list.SaveToFile(path);
    EXPECT_EQ(sv::test::readFile(path), "\xEF\xBB\xBFTITLE=\xC3\x89t\xC3\xA9");

    try {
        // A missing file raises EOSError carrying the errno value, and its message starts with a
        // fixed text that names code 2.
        again.LoadFromFile((dir / "missing.txt").string());
        FAIL() << "no error";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_EQ(e.Message().rfind("Erreur système.  Code : 2.\r\n", 0), 0u) << e.Message();
    }
}

TEST_F(WideStringList, MoveExchangeAssign)
{
    TWideStringList list;
    int one = 1, two = 2;
    list.AddObject(u"a", &one);
    list.AddObject(u"b", &two);
    list.Add(u"c");
    // Move takes the item out of index 0 and puts it in at 2, so b and c shift down and the object
    // of a moves with it.
    list.Move(0, 2);
    EXPECT_EQ(lines(list), (std::vector<std::u16string>{u"b", u"c", u"a"}));
    EXPECT_EQ(list.Objects(2), &one);
    // Exchange swaps strings and objects together, so &two follows b to index 2.
    list.Exchange(0, 2);
    EXPECT_EQ(lines(list), (std::vector<std::u16string>{u"a", u"c", u"b"}));
    EXPECT_EQ(list.Objects(2), &two);

    TWideStringList copy;
    copy.Assign(list);
    EXPECT_TRUE(copy.Equals(list));
    copy.Put(0, u"A");
    EXPECT_FALSE(copy.Equals(list)); // exact comparison
    // Adding the list to itself appends each of its 3 lines once, giving 6, rather than going on
    // through the lines being appended.
    copy.AddStrings(copy);
    EXPECT_EQ(copy.Count(), 6);

    std::vector<std::string> ansi;
    // AssignTo turns each line into an 8-bit string, and Assign from std::string decodes the UTF-8
    // bytes back to é.
    list.AssignTo(ansi);
    EXPECT_EQ(ansi, (std::vector<std::string>{"a", "c", "b"}));
    copy.Assign(std::vector<std::string>{"\xC3\xA9", "x"});
    EXPECT_EQ(lines(copy), (std::vector<std::u16string>{u"\u00E9", u"x"}));
}

TEST_F(WideStringList, CapacityGrowsAndShrinks)
{
    TWideStringList list;
    EXPECT_EQ(list.Capacity(), 0);
    list.Add(u"a");
    // The first Add on an empty list allocates 4 slots.
    EXPECT_EQ(list.Capacity(), 4);
    for (int i = 0; i < 8; ++i)
        list.Add(u"x");
    EXPECT_EQ(list.Capacity(), 12); // 4, 8, 12: steps of 4 up to a capacity of 8
    // Setting Capacity below Count drops the lines beyond it, so 2 of the 9 remain.
    list.SetCapacity(2);
    EXPECT_EQ(list.Count(), 2);
    list.Clear();
    // Clear releases the storage as well, so Capacity returns to 0.
    EXPECT_EQ(list.Capacity(), 0);
}
