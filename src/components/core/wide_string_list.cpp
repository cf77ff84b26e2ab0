/*
 * Keeps an ordered list of UTF-16 lines, each with an untyped object pointer. TWideStrings builds
 * joining, splitting, name=value access, searching and load/save on a few primitives (Get, Put,
 * Insert, Delete, GetCount, GetObject, PutObject) that TWideStringList overrides with array
 * storage, sorting, binary search and a duplicates policy. LoadFromStream records the detected
 * encoding in saveFormat_, and SaveToStream writes that same encoding back. Changes inside a
 * BeginUpdate/EndUpdate bracket raise no per-change OnChanging/OnChange notices; the outermost
 * bracket raises one pair instead.
 */
#include "components/core/wide_string_list.h"

#include "components/core/exceptions.h"
#include "components/core/handle_stream.h"
#include "components/core/safe_file.h"
#include "components/core/string_conversions.h"
#include "components/core/text_format.h"
#include "components/core/unicode_normalization.h"
#include "components/core/wide_strings.h"

#include <cerrno>
#include <utility>

namespace sv {

namespace {

constexpr WideChar kNameValueSeparator = u'=';
constexpr std::u16string_view kLineBreak = u"\r\n";

// Byte-order marks of the stored text.
constexpr unsigned char kBomUtf16LE[] = {0xFF, 0xFE};
constexpr unsigned char kBomUtf16BE[] = {0xFE, 0xFF};
constexpr unsigned char kBomUtf8[] = {0xEF, 0xBB, 0xBF};

// LF, VT, FF and CR, plus U+2028 and U+2029. SetText treats each as one break, and also treats CR
// followed by LF as a single break.
bool isLineBreak(WideChar c)
{
    return c == 10 || c == 11 || c == 12 || c == 13 || c == 0x2028 || c == 0x2029;
}

// Keeps a list inside one BeginUpdate/EndUpdate bracket, also when an error leaves early.
class UpdateScope
{
public:
    explicit UpdateScope(TWideStrings& list) : list_(list) { list_.BeginUpdate(); }
    ~UpdateScope() { list_.EndUpdate(); }
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

private:
    TWideStrings& list_;
};

// Formats the message with the value and throws EStringListError, so callers need no return after
// it.
[[noreturn]] void listError(const char* message, int value)
{
    throw EStringListError(FormatText(message, value));
}

// The caller has already matched the mark, so start never exceeds the size. Units are copied as
// they are, with no surrogate checks. For example, FF FE 41 00 with start 2 in little-endian order
// gives a=0x41 and b=0, which is the unit 0x0041.
WideString fromUtf16(const std::string& bytes, std::size_t start, bool bigEndian)
{
    const std::size_t count = (bytes.size() - start) / 2; // an odd last byte is ignored
    WideString text(count, u'\0');
    for (std::size_t i = 0; i < count; ++i) {
        const auto a = static_cast<unsigned char>(bytes[start + 2 * i]);
        const auto b = static_cast<unsigned char>(bytes[start + 2 * i + 1]);
        text[i] = static_cast<WideChar>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    return text;
}

// Each unit becomes two bytes. For example, 0x0041 becomes 41 00 in little-endian order and 00 41
// in big-endian order.
std::string toUtf16(std::u16string_view text, bool bigEndian)
{
    std::string bytes(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto hi = static_cast<char>(text[i] >> 8);
        const auto lo = static_cast<char>(text[i] & 0xFF);
        bytes[2 * i] = bigEndian ? hi : lo;
        bytes[2 * i + 1] = bigEndian ? lo : hi;
    }
    return bytes;
}

bool startsWith(const std::string& bytes, const unsigned char* mark, std::size_t length)
{
    if (bytes.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(bytes[i]) != mark[i]) return false;
    return true;
}

// Raised inside a file save that the conversion prompt declined, so that the file is left
// as it was.
struct SaveDeclined
{
};

} // namespace

// --- TWideStrings ----------------------------------------------------------------------------

TWideStrings::TWideStrings() : collation_(CollationOf(kLocaleUserDefault)) {}
TWideStrings::~TWideStrings() = default;

// Without this guard, Clear would empty the source before AddStrings could copy from it.
void TWideStrings::Assign(const TWideStrings& source)
{
    if (&source == this) return;
    UpdateScope scope(*this);
    Clear();
    AddStrings(source);
}

void TWideStrings::Assign(const std::vector<std::string>& source)
{
    UpdateScope scope(*this);
    Clear();
    AddAnsiStrings(source);
}

// The lines are collected locally and then moved in, so dest is left unchanged if Get or the
// conversion throws.
void TWideStrings::AssignTo(std::vector<std::string>& dest) const
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(GetCount()));
    for (int i = 0; i < GetCount(); ++i)
        lines.push_back(WideToUtf8Text(Get(i)));
    dest = std::move(lines);
}

void TWideStrings::AssignTo(TWideStrings& dest) const
{
    dest.Assign(*this);
}

void TWideStrings::ConfirmConversion(bool& allowed)
{
    if (OnConfirmConversion) OnConfirmConversion(*this, allowed);
}

// These are the defaults for a list with no storage of its own. Capacity equals the count, there
// are no objects, and the capacity and update-state hooks do nothing.
int TWideStrings::GetCapacity() const
{
    return GetCount();
}

void* TWideStrings::GetObject(int /*index*/) const
{
    return nullptr;
}

WideString TWideStrings::GetText() const
{
    return JoinLines(kLineBreak);
}

void TWideStrings::SetCapacity(int /*capacity*/) {}

void TWideStrings::SetUpdateState(bool /*updating*/) {}

// The collation is replaced together with the locale, so every later CompareText, and so IndexOf,
// IndexOfName and Find, follows the new locale.
void TWideStrings::SetLocale(std::uint32_t locale)
{
    locale_ = locale;
    collation_ = CollationOf(locale);
}

// Appending is Insert at the current count. A sorted TWideStringList overrides this and puts the
// line where it sorts.
int TWideStrings::Add(std::u16string_view text)
{
    const int index = GetCount();
    Insert(index, text);
    return index;
}

int TWideStrings::AddObject(std::u16string_view text, void* object)
{
    const int index = Add(text);
    PutObject(index, object);
    return index;
}

void TWideStrings::AddAnsiStrings(const std::vector<std::string>& list)
{
    UpdateScope scope(*this);
    for (const auto& line : list)
        AddObject(Utf8ToWideText(line), nullptr);
}

void TWideStrings::AddStrings(const TWideStrings& list)
{
    UpdateScope scope(*this);
    // If list is this list, every AddObject raises the count, and a loop that tested the live
    // count would never end.
    const int count = list.GetCount(); // fixed first: the list may be this one
    for (int i = 0; i < count; ++i)
        AddObject(list.Get(i), list.GetObject(i));
}

// The generic swap goes through Get and Put. The text and object of index1 are copied first,
// because the first Put overwrites them.
void TWideStrings::Exchange(int index1, int index2)
{
    UpdateScope scope(*this);
    const WideString text = Get(index1);
    void* object = GetObject(index1);
    Put(index1, Get(index2));
    PutObject(index1, GetObject(index2));
    Put(index2, text);
    PutObject(index2, object);
}

// No separator follows the last line. For example, ["a","b"] with CR LF gives "a\r\nb", and an
// empty list gives an empty string. LineView spares a copy when the list can hand out a view.
WideString TWideStrings::JoinLines(std::u16string_view separator) const
{
    WideString text;
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        std::u16string_view line;
        if (LineView(i, line))
            text += line;
        else
            text += Get(i);
        if (i + 1 < count) text += separator;
    }
    return text;
}

WideChar* TWideStrings::GetTextBuffer() const
{
    return WideStrNew(GetText());
}

// The search is linear and returns the first line that compares equal under the collation, or -1
// when none does. Only the key is normalized here.
int TWideStrings::IndexOf(std::u16string_view text) const
{
    const WideString key = Normalized(text);
    for (int i = 0; i < GetCount(); ++i) {
        std::u16string_view line;
        WideString copy;
        // copy owns the fetched string, so the view stays valid for the rest of this iteration.
        if (!LineView(i, line)) line = copy = Get(i);
        if (CompareText(line, key) == 0) return i;
    }
    return -1;
}

void TWideStrings::LoadFromFile(const std::string& fileName)
{
    try {
        TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
        LoadFromStream(stream);
    } catch (const std::exception&) {
        RaiseLastOSError(errno); // the class library reports the system's last error instead
    }
}

// Reads from the current position to the end of the stream. A short or failing read stops the loop
// and keeps only the bytes received so far.
void TWideStrings::LoadFromStream(TStream& stream)
{
    UpdateScope scope(*this);
    const std::int64_t position = stream.Position();
    const std::int64_t size = position < 0 ? 0 : stream.Size() - position;
    std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const std::int64_t n = stream.Read(bytes.data() + got, static_cast<std::int64_t>(bytes.size() - got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);

    WideString text;
    // The first matching mark decides the format, and the mark itself is not part of the text. The
    // format is remembered so that a later save writes the same encoding.
    if (startsWith(bytes, kBomUtf16LE, sizeof kBomUtf16LE)) {
        saveFormat_ = sfUtf16LE;
        text = fromUtf16(bytes, sizeof kBomUtf16LE, false);
    } else if (startsWith(bytes, kBomUtf16BE, sizeof kBomUtf16BE)) {
        saveFormat_ = sfUtf16BE;
        text = fromUtf16(bytes, sizeof kBomUtf16BE, true);
    } else if (startsWith(bytes, kBomUtf8, sizeof kBomUtf8)) {
        saveFormat_ = sfUtf8;
        text = Utf8ToWideText(std::string_view(bytes).substr(sizeof kBomUtf8));
    } else {
        // The system's 8-bit encoding is UTF-8 here.
        saveFormat_ = sfAnsi;
        text = Utf8ToWideText(bytes);
    }
    SetText(text);
}

// toIndex is taken after the line has been removed, and the object moves with its text. In a
// sorted TWideStringList, InsertObject raises because Insert refuses a chosen place.
void TWideStrings::Move(int fromIndex, int toIndex)
{
    if (fromIndex == toIndex) return;
    UpdateScope scope(*this);
    const WideString text = Get(fromIndex);
    void* object = GetObject(fromIndex);
    Delete(fromIndex);
    InsertObject(toIndex, text, object);
}

void TWideStrings::SaveToFile(const std::string& fileName)
{
    // Through a temporary file: a failed or declined save leaves the old file as it was.
    try {
        // SaveToStream clears saved_ when the conversion prompt refuses. Throwing here aborts the
        // replacement, and the catch below turns that refusal into a quiet return. Other errors
        // still propagate.
        ReplaceFileContent(fileName, [this](TStream& out) {
            SaveToStream(out, true);
            if (!saved_) throw SaveDeclined{};
        });
    } catch (const SaveDeclined&) {
    }
}

void TWideStrings::SaveToStream(TStream& stream, bool withBOM)
{
    // saved_ stays false until the very end, so any early return or exception reads as not saved.
    saved_ = false;
    const WideString text = GetText();
    // The prompt happens only for the 8-bit format, only when a handler is set, and only when some
    // unit before the first NUL is at or above 256. The 8-bit format is written as UTF-8 without a
    // mark, like the default case below.
    if (saveFormat_ == sfAnsi && OnConfirmConversion) {
        bool wide = false;
        for (WideChar c : text) {
            if (c == 0) break;
            if (c >= 256) {
                wide = true;
                break;
            }
        }
        if (wide) {
            bool allowed = true;
            ConfirmConversion(allowed);
            if (!allowed) return;
        }
    }
    std::string body;
    switch (saveFormat_) {
    case sfUtf16LE:
        // With withBOM false the encoding stays the same but no mark is written.
        if (withBOM) stream.WriteBuffer(kBomUtf16LE, sizeof kBomUtf16LE);
        body = toUtf16(text, false);
        break;
    case sfUtf16BE:
        if (withBOM) stream.WriteBuffer(kBomUtf16BE, sizeof kBomUtf16BE);
        body = toUtf16(text, true);
        break;
    case sfUtf8:
        if (withBOM) stream.WriteBuffer(kBomUtf8, sizeof kBomUtf8);
        body = WideToUtf8Text(text);
        break;
    default:
        body = WideToUtf8Text(text);
        break;
    }
    if (!body.empty()) stream.WriteBuffer(body.data(), static_cast<std::int64_t>(body.size()));
    saved_ = true;
}

// The text is cut at the first NUL. A trailing break gives no empty last line. For example,
// "a\r\n\r\nb" gives "a", "" and "b", and "a\n" gives only "a".
void TWideStrings::SetText(std::u16string_view text)
{
    UpdateScope scope(*this);
    Clear();
    const auto nul = text.find(u'\0');
    if (nul != std::u16string_view::npos) text = text.substr(0, nul);
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isLineBreak(text[i])) {
            ++i;
            continue;
        }
        Add(text.substr(start, i - start));
        if (text[i] == 13 && i + 1 < text.size() && text[i + 1] == 10) ++i;
        start = ++i;
    }
    if (start < text.size()) Add(text.substr(start));
}

// Brackets may nest. SetUpdateState runs only when the outermost bracket opens or closes, and an
// unmatched EndUpdate is ignored.
void TWideStrings::BeginUpdate()
{
    if (updateCount_ == 0) SetUpdateState(true);
    ++updateCount_;
}

void TWideStrings::EndUpdate()
{
    if (updateCount_ <= 0) return;
    --updateCount_;
    if (updateCount_ == 0) SetUpdateState(false);
}

// Returns the text before the first '='. It is empty both for a line without '=' and for a line
// such as "=x".
WideString TWideStrings::GetName(int index) const
{
    const WideString line = Get(index);
    const auto at = line.find(kNameValueSeparator);
    return at == WideString::npos ? WideString() : line.substr(0, at);
}

WideString TWideStrings::GetValue(std::u16string_view name) const
{
    const int index = IndexOfName(name);
    if (index < 0) return {};
    const WideString line = Get(index);
    // IndexOfName returns only lines that contain '=', so find cannot give npos here.
    return line.substr(line.find(kNameValueSeparator) + 1);
}

int TWideStrings::IndexOfName(std::u16string_view name) const
{
    const WideString key = Normalized(name);
    for (int i = 0; i < GetCount(); ++i) {
        std::u16string_view line;
        WideString copy;
        // Lines without '=' are skipped, and only the part before the first '=' is compared with
        // the normalized name.
        if (!LineView(i, line)) line = copy = Get(i);
        const auto at = line.find(kNameValueSeparator);
        if (at == std::u16string_view::npos) continue;
        if (CompareText(line.substr(0, at), key) == 0) return i;
    }
    return -1;
}

void TWideStrings::SetValue(std::u16string_view name, std::u16string_view value)
{
    const int index = IndexOfName(name);
    // An empty value removes the entry, if one exists, and never adds one.
    if (value.empty()) {
        if (index >= 0) Delete(index);
        return;
    }
    WideString line(name);
    line += kNameValueSeparator;
    line += value;
    if (PlacesLines()) {
        // A sorted list cannot take a line at a chosen place: the new line goes where it
        // sorts, in place of the old one (and keeps its object).
        UpdateScope scope(*this);
        void* object = nullptr;
        WideString old;
        if (index >= 0) {
            object = GetObject(index);
            old = Get(index);
            Delete(index);
        }
        // If the new line cannot be added, for example because dupError raises, the old line is
        // put back with its object before the error propagates.
        try {
            const int at = Add(line);
            if (index >= 0) PutObject(at, object);
        } catch (...) {
            if (index >= 0) AddObject(old, object);
            throw;
        }
        return;
    }
    // When the name is absent, an empty line is appended first and then overwritten, because Add
    // returns its index.
    Put(index >= 0 ? index : Add(u""), line);
}

void TWideStrings::InsertObject(int index, std::u16string_view text, void* object)
{
    Insert(index, text);
    PutObject(index, object);
}

// Compares the text unit by unit, not by collation, and ignores the objects.
bool TWideStrings::Equals(const TWideStrings& other) const
{
    if (GetCount() != other.GetCount()) return false;
    for (int i = 0; i < GetCount(); ++i)
        if (Get(i) != other.Get(i)) return false;
    return true;
}

WideString TWideStrings::Normalized(std::u16string_view text) const
{
    // Without a normalization form, or for empty text, the text is returned as a plain copy.
    if (normalizationForm_ == nfNone || text.empty()) return WideString(text);
    return WideNormalize(text, normalizationForm_);
}

int TWideStrings::CompareText(std::u16string_view a, std::u16string_view b) const
{
    return WideCompareCollated(collation_, a, b);
}

// Returning false tells callers to fall back to a copy from Get.
bool TWideStrings::LineView(int /*index*/, std::u16string_view& /*view*/) const
{
    return false;
}

// --- TWideStringList -------------------------------------------------------------------------

TWideStringList::TWideStringList() = default;

TWideStringList::TWideStringList(std::uint32_t locale)
{
    TWideStrings::SetLocale(locale);
}

// The handlers are cleared first, so that Clear raises no notices while the list is being
// destroyed.
TWideStringList::~TWideStringList()
{
    OnChange = nullptr;
    OnChanging = nullptr;
    Clear();
}

// For example, -1 becomes 0xFFFFFFFF, which is never below limit.
void TWideStringList::checkIndex(int index, int limit) const
{
    // Unsigned, so that a negative index is out of range as well.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(limit)) listError(SListIndexError, index);
}

void TWideStringList::storeLine(Item& item, std::u16string_view text) const
{
    // Stored text is always normalized, so Find and the sort compare normalized text with
    // normalized text.
    item.text = Normalized(text);
}

WideString TWideStringList::Get(int index) const
{
    checkIndex(index, count_);
    return items_[static_cast<std::size_t>(index)].text;
}

bool TWideStringList::LineView(int index, std::u16string_view& view) const
{
    checkIndex(index, count_);
    // The view points into items_ and is valid only until the list next changes.
    view = items_[static_cast<std::size_t>(index)].text;
    return true;
}

int TWideStringList::GetCapacity() const
{
    // This is the number of allocated slots. count_ never exceeds it, and the slots past count_
    // hold empty Items.
    return static_cast<int>(items_.size());
}

int TWideStringList::GetCount() const
{
    return count_;
}

void* TWideStringList::GetObject(int index) const
{
    checkIndex(index, count_);
    return items_[static_cast<std::size_t>(index)].object;
}

void TWideStringList::Put(int index, std::u16string_view text)
{
    // Replacing a line in a sorted list could break its order. The text is normalized before
    // Changing, so a failure leaves the line and its object untouched.
    if (sorted_) listError(SSortedListError, 0);
    checkIndex(index, count_);
    Item replacement;
    storeLine(replacement, text);
    Changing();
    items_[static_cast<std::size_t>(index)].text = std::move(replacement.text);
    Changed();
}

void TWideStringList::PutObject(int index, void* object)
{
    checkIndex(index, count_);
    Changing();
    items_[static_cast<std::size_t>(index)].object = object;
    Changed();
}

void TWideStringList::SetCapacity(int capacity)
{
    if (capacity < 0) listError(SListIndexError, capacity);
    // Shrinking below the count drops the trailing lines without raising OnChanging or OnChange.
    items_.resize(static_cast<std::size_t>(capacity));
    items_.shrink_to_fit();
    if (count_ > capacity) count_ = capacity;
}

void TWideStringList::SetUpdateState(bool updating)
{
    // BeginUpdate calls this before raising the count, and EndUpdate calls it after the count
    // returns to zero, so the checks in Changing and Changed pass.
    if (updating)
        Changing();
    else
        Changed();
}

void TWideStringList::SetLocale(std::uint32_t locale)
{
    TWideStrings::SetLocale(locale);
    if (sorted_) {
        // The order may depend on the locale: sort again.
        sorted_ = false;
        Sort();
        sorted_ = true;
    }
}

int TWideStringList::Add(std::u16string_view text)
{
    if (!sorted_) {
        const int index = count_;
        insertItem(index, text);
        return index;
    }
    int index = 0;
    // With dupIgnore, the existing index is returned and nothing is added. With dupAccept, Find
    // places the new line before the first equal one. For example, adding "b" to ["a","b","b","c"]
    // gives index 1.
    if (Find(text, index)) {
        if (duplicates_ == dupIgnore) return index;
        if (duplicates_ == dupError) listError(SDuplicateString, 0);
    }
    insertItem(index, text);
    return index;
}

void TWideStringList::Clear()
{
    // An empty list returns without raising any notice. SetCapacity(0) releases the slots
    // afterwards.
    if (count_ == 0) return;
    Changing();
    items_.clear();
    count_ = 0;
    SetCapacity(0);
    Changed();
}

void TWideStringList::Delete(int index)
{
    checkIndex(index, count_);
    Changing();
    const auto at = static_cast<std::size_t>(index);
    // The following items shift down one place. The freed last slot is reset so that no moved-from
    // data stays in it, and the capacity is kept.
    for (std::size_t i = at; i + 1 < static_cast<std::size_t>(count_); ++i)
        items_[i] = std::move(items_[i + 1]);
    --count_;
    items_[static_cast<std::size_t>(count_)] = Item{};
    Changed();
}

void TWideStringList::Exchange(int index1, int index2)
{
    checkIndex(index1, count_);
    checkIndex(index2, count_);
    Changing();
    std::swap(items_[static_cast<std::size_t>(index1)], items_[static_cast<std::size_t>(index2)]);
    Changed();
}

int TWideStringList::IndexOf(std::u16string_view text) const
{
    if (!sorted_) return TWideStrings::IndexOf(text);
    int index = 0;
    return Find(text, index) ? index : -1;
}

void TWideStringList::Insert(int index, std::u16string_view text)
{
    if (sorted_) listError(SSortedListError, 0);
    insertItem(index, text);
}

void TWideStringList::insertItem(int index, std::u16string_view text)
{
    // An index equal to count_ is allowed and means append.
    if (static_cast<unsigned>(index) > static_cast<unsigned>(count_)) listError(SListIndexError, index);
    Item item;
    storeLine(item, text); // before any change, so that a failure changes nothing
    Changing();
    // storeLine ran before this point, so growing is the only step left that can fail before the
    // shift.
    if (count_ == GetCapacity()) grow();
    for (auto i = static_cast<std::size_t>(count_); i > static_cast<std::size_t>(index); --i)
        items_[i] = std::move(items_[i - 1]);
    items_[static_cast<std::size_t>(index)] = std::move(item);
    ++count_;
    Changed();
}

void TWideStringList::grow()
{
    const int capacity = GetCapacity();
    // Small lists grow by 4 and medium ones by 16. Past 64 slots the list grows by a quarter. For
    // example, 0 slots become 4, 8 become 12, 12 become 28, and 100 become 125.
    const int delta = capacity > 64 ? capacity / 4 : capacity > 8 ? 16 : 4;
    items_.resize(static_cast<std::size_t>(capacity + delta));
}

void TWideStringList::Changed()
{
    if (UpdateCount() == 0 && OnChange) OnChange(*this);
}

void TWideStringList::Changing()
{
    if (UpdateCount() == 0 && OnChanging) OnChanging(*this);
}

// This is a binary search in collation order, meaningful only on a sorted list. When nothing
// matches, index is the insertion point. For example, "b" in ["a","c"] gives 1.
bool TWideStringList::Find(std::u16string_view text, int& index) const
{
    const WideString key = Normalized(text);
    bool found = false;
    int low = 0;
    int high = count_ - 1;
    while (low <= high) {
        // Adding low and high as unsigned values keeps the sum from overflowing int.
        const int middle = static_cast<int>((static_cast<unsigned>(low) + static_cast<unsigned>(high)) >> 1);
        const int c = CompareText(items_[static_cast<std::size_t>(middle)].text, key);
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (c == 0) {
                found = true;
                // Under dupIgnore and dupError, setting low to middle ends the loop at once,
                // because high is now middle-1, so index is that match. Under dupAccept the search
                // keeps narrowing toward the first equal item.
                if (duplicates_ != dupAccept) low = middle;
            }
        }
    }
    index = low;
    return found;
}

void TWideStringList::Sort()
{
    // A list that is already sorted is kept in order by Add, so it is not sorted again.
    if (sorted_ || count_ < 2) return;
    Changing();
    quickSort(0, count_ - 1);
    Changed();
}

void TWideStringList::SetSorted(bool sorted)
{
    if (sorted == sorted_) return;
    // Sort runs while sorted_ is still false, because it would return at once otherwise. Turning
    // sorting off keeps the current order.
    if (sorted) Sort();
    sorted_ = sorted;
}

// The partition uses a middle pivot, which is copied because the swaps move the items. The left
// part is sorted by recursion and the right part by the outer loop. Equal lines may change their
// relative order.
void TWideStringList::quickSort(int left, int right)
{
    int l = left;
    do {
        int i = l;
        int j = right;
        const WideString pivot = items_[static_cast<std::size_t>((l + right) >> 1)].text;
        do {
            while (CompareText(items_[static_cast<std::size_t>(i)].text, pivot) < 0)
                ++i;
            while (CompareText(items_[static_cast<std::size_t>(j)].text, pivot) > 0)
                --j;
            if (i <= j) {
                std::swap(items_[static_cast<std::size_t>(i)], items_[static_cast<std::size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j) quickSort(l, j);
        l = i;
    } while (l < right);
}

} // namespace sv
