// The list of UTF-16 text lines that carries every tag field: NAME=value lines whose stored
// text and search keys are put into one Unicode normalization form, and whose look-ups,
// searches and sorting ignore case and follow the collation of the list's Locale (the user's
// at construction; see collation.h). A list whose order must not depend on anybody's language
// (keys, paths) takes kLocaleInvariant: code-point order after case folding.
//
// TWideStrings is the abstract base, TWideStringList the one concrete list. Indices are
// 0-based; a bad index raises EStringListError. Objects attached to lines are never owned.
#pragma once

#include "components/core/collation.h"
#include "components/core/types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sv {

class TStream;

enum TNormalizationForm : std::uint8_t
{
    nfNone = 0,
    nfC = 1,
    nfD = 2,
    nfKC = 3,
    nfKD = 4
};

// How SaveToStream writes the text; every load sets it to the encoding it found.
// sfAnsi is the system's 8-bit encoding, which is UTF-8 here (written without a mark).
enum TSaveFormat : std::uint8_t
{
    sfUtf16LE = 0,
    sfUtf16BE = 1,
    sfUtf8 = 2,
    sfAnsi = 3
};

// What a sorted list does with a line that compares equal to one it holds.
enum TDuplicates : std::uint8_t
{
    dupIgnore = 0,
    dupAccept = 1,
    dupError = 2
};

class TWideStrings;
using TWideNotifyEvent = std::function<void(TWideStrings& sender)>;
using TConfirmConversionEvent = std::function<void(TWideStrings& sender, bool& allowed)>;

class TWideStrings
{
public:
    TWideStrings();
    virtual ~TWideStrings();
    TWideStrings(const TWideStrings&) = delete;
    TWideStrings& operator=(const TWideStrings&) = delete;

    // Replaces this list's lines and objects by those of another list.
    virtual void Assign(const TWideStrings& source);
    // Replaces this list's lines by 8-bit (UTF-8) lines.
    void Assign(const std::vector<std::string>& source);
    // Writes this list's lines, converted to 8-bit (UTF-8) text, into an 8-bit list.
    void AssignTo(std::vector<std::string>& dest) const;
    void AssignTo(TWideStrings& dest) const;

    virtual void ConfirmConversion(bool& allowed);
    virtual WideString Get(int index) const = 0;
    virtual int GetCapacity() const;
    virtual int GetCount() const = 0;
    virtual void* GetObject(int index) const;
    virtual WideString GetText() const;
    virtual void Put(int index, std::u16string_view text) = 0;
    virtual void PutObject(int index, void* object) = 0;
    virtual void SetCapacity(int capacity);
    virtual void SetUpdateState(bool updating);
    virtual void SetLocale(std::uint32_t locale);
    virtual int Add(std::u16string_view text);
    virtual int AddObject(std::u16string_view text, void* object);
    virtual void AddAnsiStrings(const std::vector<std::string>& list);
    virtual void AddStrings(const TWideStrings& list);
    virtual void Clear() = 0;
    virtual void Delete(int index) = 0;
    virtual void Exchange(int index1, int index2);
    virtual WideString JoinLines(std::u16string_view separator) const;
    // A zero-terminated copy of Text; free it with WideStrDispose.
    virtual WideChar* GetTextBuffer() const;
    virtual int IndexOf(std::u16string_view text) const;
    virtual void Insert(int index, std::u16string_view text) = 0;
    virtual void LoadFromFile(const std::string& fileName);
    virtual void LoadFromStream(TStream& stream);
    virtual void Move(int fromIndex, int toIndex);
    virtual void SaveToFile(const std::string& fileName);
    virtual void SaveToStream(TStream& stream, bool withBOM = true);
    virtual void SetText(std::u16string_view text);

    void BeginUpdate();
    void EndUpdate();

    // Text of line index before its first "="; empty when the line has none.
    WideString GetName(int index) const;
    // Text after the first "=" of the line IndexOfName(name) finds; empty when none.
    WideString GetValue(std::u16string_view name) const;
    // First line whose name equals the normalized name, ignoring case; -1 when none.
    int IndexOfName(std::u16string_view name) const;
    // Replaces (in place) or appends name=value; an empty value deletes the line.
    void SetValue(std::u16string_view name, std::u16string_view value);

    void InsertObject(int index, std::u16string_view text, void* object);
    // Same count and every line equal character for character (case matters).
    bool Equals(const TWideStrings& other) const;

    // The usual properties.
    int Count() const { return GetCount(); }
    WideString Strings(int index) const { return Get(index); }
    void SetStrings(int index, std::u16string_view text) { Put(index, text); }
    void* Objects(int index) const { return GetObject(index); }
    void SetObjects(int index, void* object) { PutObject(index, object); }
    WideString Names(int index) const { return GetName(index); }
    WideString Values(std::u16string_view name) const { return GetValue(name); }
    void SetValues(std::u16string_view name, std::u16string_view value) { SetValue(name, value); }
    WideString Text() const { return GetText(); }
    int Capacity() const { return GetCapacity(); }

    std::uint32_t Locale() const { return locale_; }
    bool Saved() const { return saved_; }
    TNormalizationForm NormalizationForm() const { return normalizationForm_; }
    void SetNormalizationForm(TNormalizationForm form) { normalizationForm_ = form; }
    TSaveFormat SaveFormat() const { return saveFormat_; }
    void SetSaveFormat(TSaveFormat format) { saveFormat_ = format; }

    TConfirmConversionEvent OnConfirmConversion;

protected:
    int UpdateCount() const { return updateCount_; }
    // The text put into this list's normalization form.
    WideString Normalized(std::u16string_view text) const;
    // Case-blind comparison of two texts under the list's locale: negative, 0 or positive.
    int CompareText(std::u16string_view a, std::u16string_view b) const;
    // The stored text of a line without copying it, for lists that can give one; false
    // sends callers to Get.
    virtual bool LineView(int index, std::u16string_view& view) const;
    // True when the list places lines itself (sorted), so lines cannot be put at an index.
    virtual bool PlacesLines() const { return false; }

private:
    int updateCount_ = 0;
    std::uint32_t locale_ = kLocaleUserDefault;
    const TCollation* collation_; // the rules of locale_
    bool saved_ = false;
    TNormalizationForm normalizationForm_ = nfC;
    TSaveFormat saveFormat_ = sfUtf16LE;
};

class TWideStringList : public TWideStrings
{
public:
    TWideStringList();
    // A list under the given locale from the start (kLocaleInvariant for keys).
    explicit TWideStringList(std::uint32_t locale);
    ~TWideStringList() override;

    WideString Get(int index) const override;
    int GetCapacity() const override;
    int GetCount() const override;
    void* GetObject(int index) const override;
    void Put(int index, std::u16string_view text) override;
    void PutObject(int index, void* object) override;
    void SetCapacity(int capacity) override;
    void SetUpdateState(bool updating) override;
    void SetLocale(std::uint32_t locale) override;
    int Add(std::u16string_view text) override;
    void Clear() override;
    void Delete(int index) override;
    void Exchange(int index1, int index2) override;
    int IndexOf(std::u16string_view text) const override;
    void Insert(int index, std::u16string_view text) override;

    virtual void Changed();
    virtual void Changing();
    // Sorted lists: true when a line equals text; index is that line or the insertion point.
    virtual bool Find(std::u16string_view text, int& index) const;
    virtual void Sort();

    bool Sorted() const { return sorted_; }
    // Switching a list into sorted mode sorts it.
    void SetSorted(bool sorted);
    TDuplicates Duplicates() const { return duplicates_; }
    void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }

    TWideNotifyEvent OnChange;
    TWideNotifyEvent OnChanging;

protected:
    bool LineView(int index, std::u16string_view& view) const override;
    bool PlacesLines() const override { return sorted_; }

private:
    struct Item
    {
        WideString text; // already in the list's normalization form
        void* object = nullptr;
    };

    void checkIndex(int index, int limit) const;
    void insertItem(int index, std::u16string_view text);
    void storeLine(Item& item, std::u16string_view text) const;
    void grow();
    void quickSort(int left, int right);

    std::vector<Item> items_; // size() is the capacity
    int count_ = 0;
    bool sorted_ = false;
    TDuplicates duplicates_ = dupIgnore;
};

} // namespace sv
