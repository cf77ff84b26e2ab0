// The common view of a tag-field list: the fields every tag kind has, with the aliases that
// let "Track", "Year" and "Comment" be read alike from ID3, APEv2 and Vorbis comments.
#pragma once

#include "components/core/types.h"
#include "components/core/wide_string_list.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sv {

class TMetaTag
{
public:
    // Options bit 3: "Track" reads and writes "TrackNumber", "Year" reads and writes "Date",
    // and the comment is the "COMMENT" field other Vorbis comment readers show.
    static constexpr std::uint8_t kAliasModeOption = 8;

    TMetaTag() = default;

    // The list viewed (not owned; may be unset).
    TWideStrings* Lines() const { return lines_; }
    void SetLines(TWideStrings* lines) { lines_ = lines; }
    bool AliasMode() const { return aliasMode_; }
    void SetOptions(std::uint8_t options) { aliasMode_ = (options & kAliasModeOption) != 0; }

    // The value of the field's own line (FieldTextOf), cut at a NUL; empty when the field's
    // line is absent, whatever other frames under its name hold.
    WideString GetValue(std::u16string_view name) const;
    // Every value of the field GetValue reads the first of: each line of the name GetValue
    // reads that is the field, each value it holds (ValuesOfLine: a NUL separates them, or a
    // line of the ID3v2 reader shows a frame's several values joined), in order; empty values
    // and other frames under the field's name left out.
    std::vector<WideString> GetValues(std::u16string_view name) const;
    // Sets each line that is the field to value, or removes them for an empty value; where the
    // lines hold none, a line of the value goes in front of the other frames under the name (as
    // the ID3v2 reader places the field), or last. Other frames under the name keep their values.
    void SetValue(std::u16string_view name, std::u16string_view value, bool mirrorComments);
    // What an edit of one field does: a value equal to what GetValue answers leaves the
    // field's lines as they are, repeated ones included (other programs store several
    // artists or genres as several lines). A new value replaces the field, and the field's
    // own later lines go with the old value. A year is stored as StoredDate stores it (without
    // the blanks typed around it), whichever tool gives it. Answers whether the list changed.
    bool EditValue(std::u16string_view name, std::u16string_view value);
    // A change made to each value of a field, where EditValue would put one value in the place
    // of them all: every line that is the field (in alias mode those SetValue writes), and in a
    // line each value it holds (ValuesOfLine; a frame of one value is one value, whatever it
    // holds). A value edited to nothing goes, and a line left without one with it; a value the
    // edit leaves as it is stays byte for byte; other frames under the name stay. Answers
    // whether the list changed.
    using ValueEdit = std::function<WideString(const WideString& value)>;
    bool EditEachValue(std::u16string_view name, const ValueEdit& edit);
    // Removes the first line of that name that is the field (FieldLineOf); answers whether
    // there was one.
    bool Delete(std::u16string_view name);
    // Keeps the first line of each name (ignoring case); answers the number removed.
    int RemoveDuplicates();
    // The same for the lines of one name only.
    int RemoveDuplicates(std::u16string_view name);

private:
    // The comment field of a Vorbis comment list in alias mode.
    bool isVorbisComment(std::u16string_view name) const;

    TWideStrings* lines_ = nullptr;
    bool aliasMode_ = false;
};

// Field names compared as wide text, ignoring the case of the ASCII letters only.
bool SameFieldName(std::u16string_view a, std::u16string_view b);

// The value an ID3 writer gives one of its fields from a list read from any tag kind: the line
// that is the field (FieldTextOf), and for the comment, which ID3 names "COMMENTS", the "COMMENT"
// line of APEv2 and Vorbis comments (whatever its case, as those formats compare names) when the
// list gives none under its own name: the comment TMetaTag shows is the one every kind written
// carries.
WideString Id3WriterValue(const TWideStrings& lines, std::u16string_view name);
// The same as the ID3v2 writer takes it: the values of the line that is the field (another
// frame under its name gives none), a NUL between two (FieldValuesOf).
WideString Id3WriterValues(const TWideStrings& lines, std::u16string_view name);

} // namespace sv
