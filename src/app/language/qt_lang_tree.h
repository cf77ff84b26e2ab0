// The program's Qt forms seen as language-pack components. The forms are the application's
// named top-level windows (main window and dialogs); a form owns every named object below it
// (widgets, actions, menus, message storages) up to the next form. Properties:
//   Caption  button, label, group box, menu, action text, tab page title, window title
//   Text     line edit, editable combo box
//   Hint     tool tip (an action's status tip)
//   Items    combo box, list widget, message storage;   Lines   plain and rich text edits
//   ItemIndex combo box, list widget;  Font  every widget;  alignment  labels
#pragma once

#include "common/lang_components.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace sv {

class TTextStorage;

// Gives a form's message storage a place among the form's named objects, so that a pack
// reaches it by "Form.name" like any control. Owned by (and destroyed with) the form.
class TextStorageAnchor : public QObject
{
    Q_OBJECT
public:
    TextStorageAnchor(QObject* form, TTextStorage* storage, const QString& name);
    TTextStorage* Storage() const { return storage_; }

private:
    TTextStorage* storage_;
};

class QtLangComponentTree : public LangComponentTree
{
public:
    // mainForm: the window whose font is the reference font; may be null.
    explicit QtLangComponentTree(QWidget* mainForm = nullptr) : mainForm_(mainForm) {}
    void SetMainForm(QWidget* mainForm) { mainForm_ = mainForm; }

    std::vector<Handle> Owned(Handle owner) const override;
    std::string Name(Handle component) const override;
    bool GetText(Handle component, LangTextProperty property, std::string& value) const override;
    bool SetText(Handle component, LangTextProperty property, const std::string& value) override;
    bool GetLines(Handle component, LangListProperty property, std::vector<std::string>& lines) const override;
    bool SetLine(Handle component, LangListProperty property, int index, const std::string& line) override;
    bool GetItemIndex(Handle component, int& index) const override;
    bool SetItemIndex(Handle component, int index) override;
    bool GetFont(Handle component, std::string& name, int& pointSize) const override;
    bool SetFontName(Handle component, const std::string& name) override;
    bool SetFontSize(Handle component, int pointSize) override;
    bool SetAlignment(Handle component, int alignment) override;
    bool SetLayout(Handle component, int layout) override;
    std::string MainFormFontName() const override;
    // The input method's language, e.g. "fr_FR".
    std::string DefaultInputMethodName() const override;
    void Beep() override;

    static bool IsForm(const QObject* object);

private:
    QPointer<QWidget> mainForm_;
};

// Pack texts are UTF-8; packs made by older tools hold 8-bit Latin text, read as such.
QString PackTextToQString(const std::string& text);

} // namespace sv
