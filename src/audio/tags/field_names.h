// The names each tag kind gives the fields the kinds share. ID3v1 and ID3v2 lines use one set of
// names (the frame table's, "TITLE", "BAND", "PARTOF" ...); APEv2 items ("Title", "Album Artist",
// "Disc") and Vorbis comments ("TITLE", "ALBUMARTIST", "DISCNUMBER") have their own. A line taken
// from the lines of one kind into a tag of another goes under that kind's own name, or is left
// out where that kind has no field of its meaning: other programs read a name by what it means
// in the kind they find it in.
#pragma once

#include "audio/tags/field_values.h"
#include "components/core/types.h"
#include "components/core/wide_string_list.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace sv {

// One field under the name of each kind.
struct SharedFieldNames
{
    std::u16string_view id3;
    std::u16string_view ape;
    std::u16string_view vorbis;
};

// The fields every kind has a name for, the seven every kind holds first.
std::span<const SharedFieldNames> SharedFields();

// The name the lines of kind `to` (tkId3v1, tkId3v2, tkApeV2, tkVorbis) give the field that
// `name` names in the lines of kind `from` (0: lines that name no kind's fields, as a tool
// writes them, read as ID3 names), spelled as `to` spells it. A name the list of shared fields
// does not know passes as it is between kinds that name fields alike, and is empty otherwise:
// `to` has no field of that meaning. Names compare ignoring the case of ASCII letters.
WideString FieldNameIn(std::u16string_view name, std::uint32_t from, std::uint32_t to);

// The lines of kind `from` as a new tag of kind `to` takes them: each under to's name, every
// value of a field (each line of its name that is the field, each value it holds: ValuesOfLine)
// as to holds them, a line for each in Vorbis comments and else ValuesAsLine; lines of other
// frames under a field's name, empty values and lines of fields `to` has no name for left out. Where two names of from give one field of to (ID3's
// "COMMENTS" and "COMMENT"), the first of them gives it. An ID3v1 genre of 255 says "no genre"
// and is left out as well.
void LinesForKind(const TWideStrings& lines, std::uint32_t from, std::uint32_t to, TWideStrings& out);

// Lines of an APEv2 tag that the tag read did not hold (a tool added them under the common
// view's names: "title", "comments") take the names APEv2 readers look for ("Title",
// "Comment"); the names the tag holds keep their spelling. read: the names of the tag read.
void SpellNewApeNames(TWideStrings& lines, const TWideStrings& read);

} // namespace sv
