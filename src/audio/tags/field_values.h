// A field's values and the line that is the field. A line of tag lines holds the values of one
// field: one value, or several with a NUL between two (as APEv2 holds them, and as a field
// passes from one kind into another). The ID3v2 reader shows the several values of one frame
// joined by "; ", the way lists are shown; it knows which of its lines hold several values,
// and which are frames that share a field's name without being the field (TIT1, the content
// group, beside TIT2, the title; a comment of another description). It says so with each line
// (the list's object of the line, copied with the line by Assign, kept by an edit in place),
// and every reader, tool and writer asks the functions here what a line holds.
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
// How a line of the ID3v2 reader shows the several values of one frame.
inline constexpr std::u16string_view kListedValueSeparator = u"; ";

// What a line is, as the reader that gave it knows.
enum class LineRole : std::uint8_t
{
    Field,        // the field: one value, or values a NUL separates
    ListedValues, // the field: the several values of one frame, joined by kListedValueSeparator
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

// A change made to each value a line holds, given as text of that role: a value edited to
// nothing goes with its separator; one that was empty stays, so that a value the edit leaves as
// it is comes back as it was.
template <typename Edit> WideString EditValuesOfText(std::u16string_view text, LineRole role, const Edit& edit);

// Whether the line of kind `kind` (tkId3v1, tkId3v2, tkApeV2) under `name` holds several values:
// every APEv2 item; an ID3v2 text frame but for the year, which the writer takes one text from.
bool KindHoldsSeveralValues(std::u16string_view name, std::uint32_t kind);
// The values of one field as the one line of kind `to` that holds the field under `name` gives
// them: where it holds several, all of them, a NUL between two; ID3v1, an ID3v2 comment or link,
// and the ID3v2 year, which hold one text, the first. Empty when there are none.
WideString ValuesAsLine(std::span<const WideString> values, std::u16string_view name, std::uint32_t to);

// ---------------------------------------------------------------------------------------------

template <typename Edit> WideString EditValuesOfText(std::u16string_view text, LineRole role, const Edit& edit)
{
    const std::u16string_view separator = role == LineRole::ListedValues ? kListedValueSeparator : kValueSeparator;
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
