// A component tree of one form "MainDlg" owning one control "ctl_btn" that has every property:
// what language packs are applied to in the spk fuzz target and the fuzz replay benchmark.
#pragma once

#include "common/lang_components.h"

#include <string>
#include <vector>

namespace sv::fuzz {

class OneControlTree : public sv::LangComponentTree
{
public:
    std::vector<Handle> Owned(Handle owner) const override
    {
        if (!owner) return {&form_};
        if (owner == &form_) return {&control_};
        return {};
    }
    std::string Name(Handle h) const override { return h == &form_ ? "MainDlg" : "ctl_btn"; }
    bool GetText(Handle, sv::LangTextProperty, std::string& value) const override
    {
        value = "text";
        return true;
    }
    bool SetText(Handle, sv::LangTextProperty, const std::string&) override { return true; }
    bool GetLines(Handle, sv::LangListProperty, std::vector<std::string>& lines) const override
    {
        lines = {"a", "b"};
        return true;
    }
    bool SetLine(Handle, sv::LangListProperty, int index, const std::string&) override { return index < 2; }
    bool GetFont(Handle, std::string& name, int& size) const override
    {
        name = "Sans";
        size = 8;
        return true;
    }
    std::string MainFormFontName() const override { return "Sans"; }

private:
    int form_ = 0;
    int control_ = 0;
};

} // namespace sv::fuzz
