// A field's values and the line that is the field. A line of tag lines holds the values of one
// field: one value, or several with a NUL between two (as APEv2 holds them, as the ID3v2 reader
// gives the several values of one frame, and as a field passes from one kind into another): a
// value may itself hold "; ", and stays one value. The readers know which of their lines hold
// several values, which the tools show joined by "; ", the way lists are shown; the ID3v2
// reader also knows which lines are frames that share a field's name without being the field
// (TIT1, the content group, beside TIT2, the title; a comment of another description). A
// reader says so with each line (the list's object of the line, copied with the line by Assign,
// kept by an edit in place), and every reader, tool and writer asks the functions here what a
// line holds, how it is shown and what a text typed in its place gives.
#pragma once

#include "components/core/types.h"
#include "components/core/wide_string_list.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sv {

// The separator of the values one line holds.
inline constexpr std::u16string_view kValueSeparator(u"\0", 1);
// How the several values of a line are shown, and where a text typed in their place is split.
inline constexpr std::u16string_view kListedValueSeparator = u"; ";

// What a line is, as the reader that gave it knows.
enum class LineRole : std::uint8_t
{
    Field,        // the field: one value, or values a NUL separates
    ListedValues, // the field: the several values its reader found (an ID3v2 frame's, an APEv2
                  // item's), a NUL between two; shown joined by kListedValueSeparator
    OtherFrame,   // another frame under the field's name: carried as it is, not the field
};

// The role of line index (Field for a line no reader marked: a tool's line, another kind's).
LineRole RoleOfLine(const TWideStrings& lines, int index);
// Marks line index with role.
void MarkLine(TWideStrings& lines, int index, LineRole role);
// The list object that marks a line with role (nullptr for Field).
void* LineRoleMark(LineRole role);

// The values a NUL separates in text, in order, empty ones left out.
std::vector<WideString> SplitValues(std::u16string_view text);
// Whether text holds more than one value (SplitValues): a reader marks such a line ListedValues.
bool HoldsSeveralValues(std::u16string_view text);
// The role a reader gives a line of the field holding text: ListedValues when it holds several
// values, else Field.
LineRole RoleOfValues(std::u16string_view text);
// A line's text (its value, behind the "=") as the tools show it: the values of a line of
// several joined by kListedValueSeparator; any other as it stands.
WideString ShownValues(std::u16string_view text, LineRole role);
// A line's text under the field `name` as the tools show and compare it: ShownValues, and the
// genre's values each by its name where it is given by its number ("(17)" is "Rock":
// NamedGenre). The line itself keeps the number, which the cleaner's Fix genre turns into the
// name in the file.
WideString ShownFieldText(std::u16string_view name, std::u16string_view text, LineRole role);
// The values of a field as the tools show them and pass them on to other kinds: a genre's each
// by its name (NamedGenre), any other's as they stand.
std::vector<WideString> NamedFieldValues(std::u16string_view name, std::vector<WideString> values);
// The text of a line of that role after a text typed in its place (as ShownValues shows it): a
// line of several values takes one value for each part between two kListedValueSeparator; any
// other the typed text as one value, whatever it holds.
WideString TypedValues(std::u16string_view typed, LineRole role);
// The values as the text of one line, a NUL between two.
WideString JoinValues(std::span<const WideString> values);
// The values a line of that role holds in text (its value, behind the "="), empty ones left out.
std::vector<WideString> ValuesOfText(std::u16string_view text, LineRole role);
// The values line index holds (none for another frame's line).
std::vector<WideString> ValuesOfLine(const TWideStrings& lines, int index);
// Whether line index is the field its name names, holding a value: neither another frame under
// that name nor an empty item. Only such a line counts as holding the field, gives its values
// to another kind, or takes an edit.
bool IsFieldLine(const TWideStrings& lines, int index);
// The first line of that name that is the field (holding a value or not: an edit takes its
// place); -1 when none.
int FieldLineOf(const TWideStrings& lines, std::u16string_view name);
// The text of the first field line of that name, as the line holds it (behind the "="); empty
// when none: a field whose own line is absent holds nothing, whatever other frames share its name.
WideString FieldTextOf(const TWideStrings& lines, std::u16string_view name);
// The values of the field that name names, from its first field line, as one text (a NUL between
// two); empty when none.
WideString FieldValuesOf(const TWideStrings& lines, std::u16string_view name);

// A change made to each value a line holds (a NUL between two): a value edited to nothing goes
// with its separator; one that was empty stays, so that a value the edit leaves as it is comes
// back as it was.
template <typename Edit> WideString EditValuesOfText(std::u16string_view text, const Edit& edit);

// Whether the line of kind `kind` (tkId3v1, tkId3v2, tkApeV2) under `name` holds several values:
// every APEv2 item; an ID3v2 text frame but for the year, which the writer takes one text from,
// and the ID3v2 comment, whose text holds several as a text frame does.
bool KindHoldsSeveralValues(std::u16string_view name, std::uint32_t kind);
// The values of one field as the one line of kind `to` that holds the field under `name` gives
// them: where it holds several, all of them, a NUL between two; ID3v1, an ID3v2 link and the
// ID3v2 year, which hold one text, the first. Empty when there are none.
WideString ValuesAsLine(std::span<const WideString> values, std::u16string_view name, std::uint32_t to);

// ---------------------------------------------------------------------------------------------

template <typename Edit> WideString EditValuesOfText(std::u16string_view text, const Edit& edit)
{
    const std::u16string_view separator = kValueSeparator;
    WideString result;
    bool first = true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        const WideString part(text.substr(start, end - start));
        const WideString edited = edit(part);
        if (!edited.empty() || part.empty()) {
            if (!first) result += separator;
            result += edited;
            first = false;
        }
        if (end == text.size()) return result;
        start = end + separator.size();
    }
}

} // namespace sv
