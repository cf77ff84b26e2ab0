// The view of a program's forms and components that the language packs work on. A component
// is reached by an opaque handle; the application object (the root that owns every form) is
// the null handle. A property that a component does not have answers false and is left alone,
// so a pack never needs to know what kind of control it translates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sv {

enum class LangTextProperty
{
    Caption,
    Text,
    Hint,
};

enum class LangListProperty
{
    Items,
    Lines,
};

class LangComponentTree
{
public:
    using Handle = const void*;

    virtual ~LangComponentTree() = default;

    // The components owned by owner, in a stable order; the null handle gives the forms.
    virtual std::vector<Handle> Owned(Handle owner) const = 0;
    virtual std::string Name(Handle component) const = 0;

    // Texts in UTF-8; false when the component has no such property.
    virtual bool GetText(Handle component, LangTextProperty property, std::string& value) const = 0;
    virtual bool SetText(Handle component, LangTextProperty property, const std::string& value) = 0;
    virtual bool GetShowHint(Handle, bool&) const { return false; }
    virtual bool SetShowHint(Handle, bool) { return false; }

    // Line lists; false when the component has none (an empty list it has answers true).
    virtual bool GetLines(Handle component, LangListProperty property, std::vector<std::string>& lines) const = 0;
    // Replaces line index of an existing list; the list never grows or shrinks.
    virtual bool SetLine(Handle component, LangListProperty property, int index, const std::string& line) = 0;

    virtual bool GetItemIndex(Handle, int&) const { return false; }
    virtual bool SetItemIndex(Handle, int) { return false; }

    virtual bool GetFont(Handle, std::string& /*name*/, int& /*pointSize*/) const { return false; }
    virtual bool SetFontName(Handle, const std::string&) { return false; }
    virtual bool SetFontSize(Handle, int) { return false; }
    virtual bool SetFontCharset(Handle, std::uint8_t) { return false; }

    // Text alignment codes of a label: alignment 0 left, 1 right; layout 0 top, 1 centre.
    virtual bool SetAlignment(Handle, int /*alignment*/) { return false; }
    virtual bool SetLayout(Handle, int /*layout*/) { return false; }

    // The font name of the main form (the application's while there is none).
    virtual std::string MainFormFontName() const = 0;
    // The character set the program's forms use.
    virtual std::uint8_t MainFormCharset() const { return 1; }
    virtual void SetScreenFontsCharset(std::uint8_t) {}
    virtual std::string DefaultInputMethodName() const { return {}; }
    // A short signal that the template writer has started.
    virtual void Beep() {}
};

} // namespace sv
