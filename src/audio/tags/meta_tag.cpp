// The common tag view.
#include "audio/tags/meta_tag.h"

#include "audio/tags/field_values.h"
#include "audio/tags/tag_dates.h"

#include <algorithm>

namespace sv {

bool SameFieldName(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    auto fold = [](WideChar c) { return c >= u'A' && c <= u'Z' ? static_cast<WideChar>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

namespace {

// The comment field of the Vorbis comment format, and the name earlier versions of this
// program wrote the comment under (which no other reader shows).
constexpr std::u16string_view kVorbisComment = u"COMMENT";
constexpr std::u16string_view kOwnVorbisComment = u"COMMENTS";

bool isCommentName(std::u16string_view name)
{
    return SameFieldName(name, u"Comment") || SameFieldName(name, u"Comments");
}

} // namespace

WideString Id3WriterValue(const TWideStrings& lines, std::u16string_view name)
{
    WideString value = FieldTextOf(lines, name);
    if (value.empty() && SameFieldName(name, kOwnVorbisComment)) value = FieldTextOf(lines, kVorbisComment);
    return value;
}

WideString Id3WriterValues(const TWideStrings& lines, std::u16string_view name)
{
    WideString values = FieldValuesOf(lines, name);
    if (values.empty() && SameFieldName(name, kOwnVorbisComment)) values = FieldValuesOf(lines, kVorbisComment);
    return values;
}

bool TMetaTag::isVorbisComment(std::u16string_view name) const
{
    return aliasMode_ && isCommentName(name);
}

WideString TMetaTag::GetValue(std::u16string_view name) const
{
    if (!lines_) return {};
    // The field's own line as the tools show it: the several values its reader found, joined; a
    // genre given by its number by its name. Another frame under its name (the content group
    // beside the title, the original artist, a comment of player data) is no value of it.
    const auto shown = [this](std::u16string_view lineName) {
        const int at = FieldLineOf(*lines_, lineName);
        if (at < 0) return WideString();
        const WideString line = lines_->Strings(at);
        return ShownFieldText(lineName, std::u16string_view(line).substr(line.find(u'=') + 1),
                              RoleOfLine(*lines_, at));
    };
    if (isVorbisComment(name)) {
        WideString result = shown(kVorbisComment);
        if (result.empty()) result = shown(kOwnVorbisComment);
        return result;
    }
    WideString result = shown(name);
    auto nul = result.find(u'\0');
    if (nul != WideString::npos) result.resize(nul);
    if (aliasMode_ && SameFieldName(name, u"Track"))
        result = shown(u"TrackNumber");
    else if (aliasMode_ && SameFieldName(name, u"Year"))
        result = shown(u"Date");
    if (SameFieldName(name, u"Comment") && result.empty())
        result = shown(u"Comments");
    else if (SameFieldName(name, u"Comments") && result.empty())
        result = shown(u"Comment");
    return result;
}

std::vector<WideString> TMetaTag::GetValues(std::u16string_view name) const
{
    std::vector<WideString> values;
    if (!lines_) return values;
    const auto valuesOf = [&](std::u16string_view lineName) {
        for (int i = 0; i < lines_->Count(); ++i) {
            if (!SameFieldName(lines_->GetName(i), lineName)) continue;
            const std::vector<WideString> inLine = NamedFieldValues(lineName, ValuesOfLine(*lines_, i));
            values.insert(values.end(), inLine.begin(), inLine.end());
        }
        return !values.empty();
    };
    // The same names, in the same order, as GetValue.
    if (isVorbisComment(name)) {
        if (!valuesOf(kVorbisComment)) valuesOf(kOwnVorbisComment);
    } else if (aliasMode_ && SameFieldName(name, u"Track")) {
        valuesOf(u"TrackNumber");
    } else if (aliasMode_ && SameFieldName(name, u"Year")) {
        valuesOf(u"Date");
    } else if (!valuesOf(name)) {
        if (SameFieldName(name, u"Comment"))
            valuesOf(u"Comments");
        else if (SameFieldName(name, u"Comments"))
            valuesOf(u"Comment");
    }
    return values;
}

void TMetaTag::SetValue(std::u16string_view name, std::u16string_view value, bool mirrorComments)
{
    if (!lines_) return;
    if (isVorbisComment(name)) {
        // Left beside the new COMMENT, our own old line would be a second, stale comment.
        for (int i = lines_->Count() - 1; i >= 0; --i)
            if (SameFieldName(lines_->GetName(i), kOwnVorbisComment)) lines_->Delete(i);
        name = kVorbisComment;
    } else if (aliasMode_) {
        if (SameFieldName(name, u"Track"))
            name = u"TrackNumber";
        else if (SameFieldName(name, u"Year"))
            name = u"Date";
    } else if (mirrorComments) {
        if (SameFieldName(name, u"Comment"))
            SetValue(u"Comments", value, false);
        else if (SameFieldName(name, u"Comments"))
            SetValue(u"Comment", value, false);
    }
    // Another frame under the field's name is not the field: it keeps its value.
    bool matched = false;
    int first = -1;
    for (int i = lines_->Count() - 1; i >= 0; --i) {
        if (!SameFieldName(lines_->GetName(i), name)) continue;
        first = i;
        if (RoleOfLine(*lines_, i) == LineRole::OtherFrame) continue;
        matched = true;
        if (value.empty()) {
            lines_->Delete(i);
        } else {
            // The line keeps its own spelling of the name, and a line of several values takes
            // the text typed in their place as values again.
            WideString line = lines_->Strings(i);
            line.resize(line.find(u'=') + 1);
            line += TypedValues(value, RoleOfLine(*lines_, i));
            lines_->SetStrings(i, line);
        }
    }
    if (matched || value.empty()) return;
    // A new line holds the typed text as one value; a comment mirrored beside one of several
    // values takes them as that one does, or the two would give other kinds different values.
    LineRole role = LineRole::Field;
    if (isCommentName(name)) {
        const int mirror = lines_->IndexOfName(SameFieldName(name, u"Comment") ? u"Comments" : u"Comment");
        if (mirror >= 0 && RoleOfLine(*lines_, mirror) == LineRole::ListedValues)
            role = LineRole::ListedValues;
    }
    // The field goes in front of the other frames of its name, as its reader places it.
    const WideString line = WideString(name) + u"=" + TypedValues(value, role);
    if (first >= 0) {
        lines_->Insert(first, line);
        MarkLine(*lines_, first, role);
    } else {
        MarkLine(*lines_, lines_->Add(line), role);
    }
}

bool TMetaTag::EditValue(std::u16string_view name, std::u16string_view value)
{
    // Every tool's year passes here.
    WideString storedYear;
    if (SameFieldName(name, u"Year")) {
        storedYear = StoredDate(value);
        value = storedYear;
    }
    if (!lines_ || GetValue(name) == value) return false;
    SetValue(name, value, true);
    if (isVorbisComment(name)) {
        RemoveDuplicates(kVorbisComment);
    } else if (aliasMode_ && SameFieldName(name, u"Track")) {
        RemoveDuplicates(u"TrackNumber");
    } else if (aliasMode_ && SameFieldName(name, u"Year")) {
        RemoveDuplicates(u"Date");
    } else if (isCommentName(name)) {
        RemoveDuplicates(u"Comment");
        RemoveDuplicates(u"Comments");
    } else {
        RemoveDuplicates(name);
    }
    return true;
}

bool TMetaTag::EditEachValue(std::u16string_view name, const ValueEdit& edit)
{
    if (!lines_ || name.empty()) return false;
    if (isVorbisComment(name))
        name = kVorbisComment;
    else if (aliasMode_ && SameFieldName(name, u"Track"))
        name = u"TrackNumber";
    else if (aliasMode_ && SameFieldName(name, u"Year"))
        name = u"Date";
    bool changed = false;
    for (int i = 0; i < lines_->Count();) {
        const LineRole role = RoleOfLine(*lines_, i);
        if (!SameFieldName(lines_->GetName(i), name) || role == LineRole::OtherFrame) {
            ++i;
            continue;
        }
        const WideString line = lines_->Strings(i);
        const std::size_t valueAt = line.find(u'=') + 1;
        const WideString edited = EditValuesOfText(std::u16string_view(line).substr(valueAt), edit);
        if (std::u16string_view(line).substr(valueAt) == edited) {
            ++i;
            continue;
        }
        changed = true;
        if (edited.empty()) {
            lines_->Delete(i);
            continue;
        }
        lines_->SetStrings(i, line.substr(0, valueAt) + edited);
        ++i;
    }
    return changed;
}

bool TMetaTag::Delete(std::u16string_view name)
{
    if (!lines_) return false;
    const int index = FieldLineOf(*lines_, name);
    if (index < 0) return false;
    lines_->Delete(index);
    return true;
}

int TMetaTag::RemoveDuplicates()
{
    if (!lines_) return 0;
    int removed = 0;
    for (int i = 0; i < lines_->Count(); ++i) {
        if (RoleOfLine(*lines_, i) == LineRole::OtherFrame) continue;
        WideString name = lines_->GetName(i);
        for (int j = lines_->Count() - 1; j > i; --j) {
            if (SameFieldName(lines_->GetName(j), name) && RoleOfLine(*lines_, j) != LineRole::OtherFrame) {
                lines_->Delete(j);
                ++removed;
            }
        }
    }
    return removed;
}

int TMetaTag::RemoveDuplicates(std::u16string_view name)
{
    if (!lines_) return 0;
    int removed = 0;
    bool first = true;
    for (int i = 0; i < lines_->Count();) {
        if (!SameFieldName(lines_->GetName(i), name) || RoleOfLine(*lines_, i) == LineRole::OtherFrame) {
            ++i;
        } else if (first) {
            first = false;
            ++i;
        } else {
            lines_->Delete(i);
            ++removed;
        }
    }
    return removed;
}

} // namespace sv
