// Message text storage.
#include "common/text_storage.h"

#include "components/core/string_conversions.h"
#include "components/core/wide_strings.h"

namespace sv {

namespace {

// Case-blind equality of two UTF-8 texts, by Unicode case folding.
bool SameTextIgnoringCase(std::string_view a, std::string_view b)
{
    // Both texts are widened before comparing, so case folding also covers letters outside ASCII;
    // the folded compare returning zero means equal.
    return WideCompareFolded(Utf8ToWideText(a), Utf8ToWideText(b)) == 0;
}

} // namespace

TTextStorage::TTextStorage(void* owner) : owner_(owner) {}

TTextStorage::~TTextStorage()
{
    MarkUnused();
}

void TTextStorage::SetItems(const std::vector<std::string>& lines)
{
    items_ = lines;
    // Every line starts with no associated object, which keeps objects_ as long as items_;
    // MarkUnused relies on that when it walks items_ by index.
    objects_.assign(items_.size(), nullptr);
    if (designing_) keys_ = lines;
}

void TTextStorage::SetItem(int index, std::string text)
{
    if (index >= 0 && static_cast<std::size_t>(index) < items_.size())
        items_[static_cast<std::size_t>(index)] = std::move(text);
}

void* TTextStorage::Object(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= objects_.size()) return nullptr;
    return objects_[static_cast<std::size_t>(index)];
}

void TTextStorage::SetObject(int index, void* object)
{
    if (index >= 0 && static_cast<std::size_t>(index) < objects_.size())
        objects_[static_cast<std::size_t>(index)] = object;
}

void TTextStorage::Loaded()
{
    keys_ = items_;
}

std::string TTextStorage::GetText(std::string_view text) const
{
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (!SameTextIgnoringCase(keys_[i], text)) continue;
        // The first matching key decides. A key past the end of Items, or whose line was marked
        // unused, falls back to the caller's text: key "Save" whose line reads "unused" returns
        // "Save" as given.
        if (i >= items_.size() || items_[i] == kUnused) return std::string(text);
        return items_[i];
    }
    return std::string(text);
}

int TTextStorage::MarkUnused()
{
    int marked = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // Lines that have an associated object keep their text; only the others are overwritten.
        if (objects_[i] != nullptr) continue;
        items_[i] = kUnused;
        if (i < keys_.size()) keys_[i] = kUnused;
        ++marked;
    }
    return marked;
}

} // namespace sv
