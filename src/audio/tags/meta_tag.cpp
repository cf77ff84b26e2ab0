// The common tag view.
#include "audio/tags/meta_tag.h"

namespace sv {

bool SameFieldName(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    auto fold = [](WideChar c) { return c >= u'A' && c <= u'Z' ? static_cast<WideChar>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

WideString TMetaTag::GetValue(std::u16string_view name) const
{
    if (!lines_) return {};
    WideString result = lines_->GetValue(name);
    auto nul = result.find(u'\0');
    if (nul != WideString::npos) result.resize(nul);
    if (aliasMode_ && SameFieldName(name, u"Track"))
        result = lines_->GetValue(u"TrackNumber");
    else if (aliasMode_ && SameFieldName(name, u"Year"))
        result = lines_->GetValue(u"Date");
    if (SameFieldName(name, u"Comment") && result.empty())
        result = lines_->GetValue(u"Comments");
    else if (SameFieldName(name, u"Comments") && result.empty())
        result = lines_->GetValue(u"Comment");
    return result;
}

void TMetaTag::SetValue(std::u16string_view name, std::u16string_view value, bool mirrorComments)
{
    if (!lines_) return;
    if (aliasMode_) {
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
    bool matched = false;
    for (int i = lines_->Count() - 1; i >= 0; --i) {
        if (!SameFieldName(lines_->GetName(i), name)) continue;
        matched = true;
        if (value.empty()) {
            lines_->Delete(i);
        } else {
            // The line keeps its own spelling of the name.
            WideString line = lines_->Strings(i);
            line.resize(line.find(u'=') + 1);
            line += value;
            lines_->SetStrings(i, line);
        }
    }
    if (!matched && !value.empty()) lines_->Add(WideString(name) + u"=" + WideString(value));
}

bool TMetaTag::Delete(std::u16string_view name)
{
    if (!lines_) return false;
    int index = lines_->IndexOfName(name);
    if (index < 0) return false;
    lines_->Delete(index);
    return true;
}

int TMetaTag::RemoveDuplicates()
{
    if (!lines_) return 0;
    int removed = 0;
    for (int i = 0; i < lines_->Count(); ++i) {
        WideString name = lines_->GetName(i);
        for (int j = lines_->Count() - 1; j > i; --j) {
            if (SameFieldName(lines_->GetName(j), name)) {
                lines_->Delete(j);
                ++removed;
            }
        }
    }
    return removed;
}

} // namespace sv
