// TTextStorage: a form's list of the messages its code shows, looked up by their built-in
// English text. A language pack rewrites Items line by line; the key list keeps the English
// lines, so GetText finds the translation of a message by the text the code knows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sv {

class TTextStorage
{
public:
    // A line that stays only so that later lines keep their indexes.
    static constexpr std::string_view kUnused = "unused";

    explicit TTextStorage(void* owner = nullptr);
    ~TTextStorage(); // marks the lines nothing refers to as unused

    // The message texts: source texts until a pack is applied, then the translations.
    const std::vector<std::string>& Items() const { return items_; }
    // Replaces Items; while designing, the key list too.
    void SetItems(const std::vector<std::string>& lines);
    // Replaces one line of Items (what a language pack does); the keys stay.
    void SetItem(int index, std::string text);
    // The object associated with a line (used by MarkUnused); null when none.
    void* Object(int index) const;
    void SetObject(int index, void* object);

    // After the form's texts were loaded: the key list becomes a copy of Items.
    void Loaded();
    // The message for a source text (found ignoring case), or the text itself.
    std::string GetText(std::string_view text) const;
    // Every line without an associated object becomes "unused" in Items and in the keys.
    int MarkUnused();

    const std::vector<std::string>& Keys() const { return keys_; }
    bool Designing() const { return designing_; }
    void SetDesigning(bool designing) { designing_ = designing; }
    void* Owner() const { return owner_; }

private:
    void* owner_;
    std::vector<std::string> items_;
    std::vector<void*> objects_;
    std::vector<std::string> keys_;
    bool designing_ = false;
};

} // namespace sv
