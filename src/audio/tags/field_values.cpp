// A field's values and the line that is the field.
#include "audio/tags/field_values.h"

#include "audio/audio_file.h"
#include "audio/tags/id3v1_tag.h"
#include "audio/tags/id3v2_frames.h"
#include "audio/tags/meta_tag.h"

namespace sv {

namespace {

// The marks of the roles a reader gives its lines: addresses no line text can be.
constexpr char kListedValuesMark = 'L';
// Only the addresses of these two constants are compared, in RoleOfLine; their char values play no
// part.
constexpr char kOtherFrameMark = 'O';

// Takes the text after the first '=', so "TITLE=a=b" gives "a=b". A line without '=' gives an
// empty view, which reads as a line of no values.
std::u16string_view ValueOf(std::u16string_view line)
{
    const std::size_t equals = line.find(u'=');
    return equals == std::u16string_view::npos ? std::u16string_view() : line.substr(equals + 1);
}

} // namespace

// Field maps to nullptr, so a line added with no object reads as a plain field. The const_cast
// only fits the list's void* object slot; nothing is written through it here.
void* LineRoleMark(LineRole role)
{
    switch (role) {
    case LineRole::ListedValues:
        return const_cast<char*>(&kListedValuesMark);
    case LineRole::OtherFrame:
        return const_cast<char*>(&kOtherFrameMark);
    case LineRole::Field:
        break;
    }
    return nullptr;
}

// Compares the line's object with the two marks. Any other object, null included, counts as Field.
LineRole RoleOfLine(const TWideStrings& lines, int index)
{
    const void* mark = lines.Objects(index);
    if (mark == &kListedValuesMark) return LineRole::ListedValues;
    if (mark == &kOtherFrameMark) return LineRole::OtherFrame;
    return LineRole::Field;
}

void MarkLine(TWideStrings& lines, int index, LineRole role)
{
    lines.SetObjects(index, LineRoleMark(role));
}

namespace {

// The texts that separator parts in text, empty ones left out.
std::vector<WideString> SplitAt(std::u16string_view text, std::u16string_view separator)
{
    std::vector<WideString> values;
    // The loop ends once no separator is left: end becomes text.size() and start moves past it.
    // With a one-character separator S, "aSSb" gives "a" and "b", dropping the empty part between.
    // Empty text gives no values.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) values.emplace_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    return values;
}

} // namespace

std::vector<WideString> SplitValues(std::u16string_view text)
{
    return SplitAt(text, kValueSeparator);
}

WideString JoinValues(std::span<const WideString> values)
{
    WideString joined;
    for (const WideString& value : values) {
        // A separator goes only in front of a value that follows text already joined.
        if (!joined.empty()) joined += kValueSeparator;
        joined += value;
    }
    return joined;
}

bool HoldsSeveralValues(std::u16string_view text)
{
    int values = 0;
    // Walks as SplitAt does but builds no strings and stops at the second non-empty part. Empty
    // parts do not count, so "aS" is one value.
    for (std::size_t start = 0; start <= text.size() && values < 2;) {
        const std::size_t end = std::min(text.find(kValueSeparator, start), text.size());
        if (end > start) ++values;
        start = end + kValueSeparator.size();
    }
    return values > 1;
}

LineRole RoleOfValues(std::u16string_view text)
{
    return HoldsSeveralValues(text) ? LineRole::ListedValues : LineRole::Field;
}

WideString ShownValues(std::u16string_view text, LineRole role)
{
    // Listed values are shown joined by kListedValueSeparator; TypedValues undoes this for typed
    // text.
    if (role != LineRole::ListedValues) return WideString(text);
    WideString shown;
    for (const WideString& value : SplitValues(text)) {
        if (!shown.empty()) shown += kListedValueSeparator;
        shown += value;
    }
    return shown;
}

namespace {

bool IsGenre(std::u16string_view name)
{
    return SameFieldName(name, u"GENRE");
}

} // namespace

WideString ShownFieldText(std::u16string_view name, std::u16string_view text, LineRole role)
{
    // A genre's values go through NamedGenre, one by one for a listed line, so a stored number is
    // shown as its name.
    if (!IsGenre(name)) return ShownValues(text, role);
    if (role != LineRole::ListedValues) return NamedGenre(text);
    WideString shown;
    for (const WideString& value : SplitValues(text)) {
        if (!shown.empty()) shown += kListedValueSeparator;
        shown += NamedGenre(value);
    }
    return shown;
}

std::vector<WideString> NamedFieldValues(std::u16string_view name, std::vector<WideString> values)
{
    if (IsGenre(name))
        for (WideString& value : values)
            value = NamedGenre(value);
    return values;
}

WideString TypedValues(std::u16string_view typed, LineRole role)
{
    // Splits the typed text at the shown separator and joins the parts with the stored one. Empty
    // parts are dropped.
    if (role != LineRole::ListedValues) return WideString(typed);
    return JoinValues(SplitAt(typed, kListedValueSeparator));
}

std::vector<WideString> ValuesOfText(std::u16string_view text, LineRole role)
{
    // A line of another frame gives no values, so IsFieldLine is false for it and LinesForKind
    // leaves it out.
    if (role == LineRole::OtherFrame) return {};
    return SplitValues(text);
}

std::vector<WideString> ValuesOfLine(const TWideStrings& lines, int index)
{
    const WideString line = lines.Strings(index);
    return ValuesOfText(ValueOf(line), RoleOfLine(lines, index));
}

bool IsFieldLine(const TWideStrings& lines, int index)
{
    return !ValuesOfLine(lines, index).empty();
}

int FieldLineOf(const TWideStrings& lines, std::u16string_view name)
{
    // Asked for every field a writer knows: the list's own look-up first, the walk only past
    // another frame.
    const int at = lines.IndexOfName(name);
    // A miss, or a hit that is not another frame, is the answer as it stands. Otherwise the walk
    // goes on past the line the look-up gave.
    if (at < 0 || RoleOfLine(lines, at) != LineRole::OtherFrame) return at;
    for (int i = at + 1; i < lines.Count(); ++i)
        if (SameFieldName(lines.GetName(i), name) && RoleOfLine(lines, i) != LineRole::OtherFrame) return i;
    return -1;
}

WideString FieldTextOf(const TWideStrings& lines, std::u16string_view name)
{
    const int at = FieldLineOf(lines, name);
    if (at < 0) return {};
    const WideString line = lines.Strings(at);
    return WideString(ValueOf(line));
}

WideString FieldValuesOf(const TWideStrings& lines, std::u16string_view name)
{
    const int at = FieldLineOf(lines, name);
    if (at < 0) return {};
    const LineRole role = RoleOfLine(lines, at);
    WideString line = lines.Strings(at);
    const std::u16string_view value = ValueOf(line);
    // A line of one value, or of values a NUL separates, gives them as they stand.
    if (role == LineRole::Field && value.find(kValueSeparator) == std::u16string_view::npos)
        return WideString(value);
    // Here the role is Field or ListedValues, since FieldLineOf never returns another frame's
    // line. The text is split and rejoined, so empty parts drop out.
    return JoinValues(ValuesOfText(value, role));
}

bool KindHoldsSeveralValues(std::u16string_view name, std::uint32_t kind)
{
    // APEv2 holds several values in any field. ID3v2 holds them only in the text and comment
    // frames of the name's first non-secondary row in the v2.3 table, except YEAR and RECORDTIME.
    // Every other kind holds one.
    if (kind == tkApeV2) return true;
    if (kind != tkId3v2 || SameFieldName(name, u"YEAR") || SameFieldName(name, u"RECORDTIME")) return false;
    for (const Id3FrameRow& row : Id3v23FrameTable())
        if (SameFieldName(row.name, name) && !IsSecondaryId3Frame(row.id))
            return row.kind == Id3FrameKind::Text || row.kind == Id3FrameKind::Comment;
    return false;
}

WideString ValuesAsLine(std::span<const WideString> values, std::u16string_view name, std::uint32_t to)
{
    if (values.empty()) return {};
    // A kind of one value keeps only the first: {"A","B"} as an ID3v1 ARTIST gives "A".
    if (!KindHoldsSeveralValues(name, to)) return values.front();
    return JoinValues(values);
}

} // namespace sv
