// Language packs: reading, applying and writing packs, and the list of installed packs.
#include "common/lang_list.h"

#include "common/language_table.h"
#include "common/store_file.h"
#include "common/version_resource.h"
#include "components/core/ansi_strings.h"
#include "components/core/registry.h"
#include "components/core/settings_store.h"
#include "components/core/shell.h"
#include "components/core/system_info.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace sv {

namespace {

// Header record count of every pack, before the first component.
constexpr int kMinimumRecords = 5;
// The revision of packs this code writes. TLangList passes it to both of its records, and Save
// puts it in the high half of record 0.
constexpr std::uint16_t kWriteRevision = 4;

// Uppercase and zero-padded: Hex(0x10409, 8) gives "00010409", the form pack file names use.
std::string Hex(std::uint32_t value, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

// Empty text and text made only of spaces and control bytes both count as blank, and such texts
// give no template entry.
bool IsBlank(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c <= ' '; });
}

bool IsDirectory(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool IsFile(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// An empty folder becomes "/".
std::string WithDelimiter(std::string folder)
{
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Replaces only the first occurrence, so a message's "%s" and "%d" can be filled one after the
// other.
std::string ReplaceFirst(std::string text, const std::string& what, const std::string& with)
{
    if (const auto at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

// Reads record 1: language id and revision; a 2-byte payload is a revision 0 pack.
void ReadIdAndRevision(TStorefile& file, std::uint16_t& id, std::uint16_t& revision)
{
    // n is checked after ReadBuffer as the count of bytes read. Bytes 09 04 03 00 give id 0x0409
    // and revision 3, low byte first; with only two bytes read, the revision is 0.
    unsigned char raw[4] = {0, 0, 0, 0};
    std::int32_t n = 4;
    file.ReadBuffer(raw, n, true);
    id = static_cast<std::uint16_t>(raw[0] | raw[1] << 8);
    revision = n == 4 ? static_cast<std::uint16_t>(raw[2] | raw[3] << 8) : 0;
}

std::string ReadText(TStorefile& file)
{
    std::string s;
    file.ReadString(s, true);
    return s;
}

std::int32_t ReadNumber(TStorefile& file)
{
    std::int32_t v = 0;
    file.ReadInt(v, true);
    return v;
}

// A tag of zero or below never counts as translated.
bool Translated(std::int32_t tag)
{
    return tag > 0 && (tag & kLangTranslatedBit) != 0;
}

} // namespace

bool CaseBlindLess::operator()(const std::string& a, const std::string& b) const
{
    return CompareText(a, b) < 0;
}

void LangComponentList::Add(std::string path, LangComponentTree::Handle component)
{
    // emplace does not replace an existing key, while entries_ keeps every component in the order
    // added, duplicates included; font fixing and template entries follow that order.
    index_.emplace(path, component); // the first of two equal paths is the one found
    entries_.emplace_back(std::move(path), component);
}

LangComponentTree::Handle LangComponentList::Find(const std::string& path) const
{
    const auto it = index_.find(path);
    return it == index_.end() ? nullptr : it->second;
}

// Splits on CR, LF or CR LF. A trailing break adds no empty line and empty text gives no lines:
// "a\r\nb\n" gives {"a","b"}, while "a\n\nb" gives {"a","","b"}.
std::vector<std::string> SplitListText(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        // A CR LF pair counts as one break; LF CR counts as two.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

// Every line, the last one too, ends in CR LF, so splitting the joined text gives back the same
// lines as long as no line holds a break.
std::string JoinListText(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::string PackedVersionText(std::uint32_t v)
{
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
           std::to_string((v >> 10) & 0x3F) + "." + std::to_string(v & 0x3FF);
}

// --- TLanguageRecord ----------------------------------------------------------------------------

TLanguageRecord::TLanguageRecord(std::uint16_t revision, LangComponentTree* tree,
                                 const LangExclusions* exclusions)
    : tree_(tree), exclusions_(exclusions), writeRevision_(revision)
{
}

// Walks the tree depth first. A named child gets the path prefix+name and is added unless its name
// or its full path is excluded, and an excluded child's own children are still visited under its
// path. An unnamed child is not added, and its children start again from an empty prefix. Example:
// form "Main" with button "Ok" gives "Main" and "Main.Ok".
void TLanguageRecord::CollectComponents(const std::string& prefix, LangComponentList& list,
                                        const LangExclusions* exclusions,
                                        LangComponentTree::Handle component) const
{
    for (const auto child : tree_->Owned(component)) {
        const std::string name = tree_->Name(child);
        const std::string path = name.empty() ? std::string() : prefix + name;
        const bool excluded = exclusions && (exclusions->count(name) || exclusions->count(path));
        if (!name.empty() && !excluded) list.Add(path, child);
        CollectComponents(name.empty() ? std::string() : path + ".", list, exclusions, child);
    }
}

// Tries Items first, then Lines. Lines are set only up to the shorter count, and only where they
// differ, because SetLine never grows a list: extra pack lines are ignored and extra component
// lines stay as they are.
void TLanguageRecord::ReplaceLines(LangComponentTree::Handle component, const std::string& text)
{
    std::vector<std::string> current;
    LangListProperty property = LangListProperty::Items;
    if (!tree_->GetLines(component, property, current)) {
        property = LangListProperty::Lines;
        if (!tree_->GetLines(component, property, current)) return;
    }
    const auto lines = SplitListText(text);
    const std::size_t count = std::min(lines.size(), current.size());
    for (std::size_t j = 0; j < count; ++j)
        if (lines[j] != current[j]) tree_->SetLine(component, property, static_cast<int>(j), lines[j]);
}

std::unique_ptr<TStorefile> TLanguageRecord::OpenAndReadHeader(const std::string& fileName,
                                                               const char* unsupportedRevision)
{
    // An empty fileName means the pack of languageId_ in the program's folder: id 0x0409 gives
    // "00000409.SPK".
    const std::string path =
        fileName.empty() ? WithDelimiter(std::filesystem::path(ModuleFileName()).parent_path().string()) +
                               Hex(languageId_, 8) + ".SPK"
                         : fileName;
    if (!IsFile(path)) return nullptr;
    auto file = std::make_unique<TStorefile>();
    file->SetSignature(kLanguageSignature);
    file->SetFilename(path);
    file->SetReadOnly(true);
    file->Open();
    // A pack needs more records than the header's five. nullptr, which callers take as "not
    // loaded", also covers a missing file and one that does not open.
    if (!file->Opened() || file->Count() <= kMinimumRecords) return nullptr;

    // The header records are read in file order, and each read moves to the next record, so the
    // reads below must keep this sequence.
    file->First();
    ReadIdAndRevision(*file, languageId_, fileRevision_);
    languageName_ = ReadText(*file);
    headerText2_ = ReadText(*file);
    headerText3_ = ReadText(*file);
    freeLines_ = SplitListText(ReadText(*file));
    flag_ = ReadText(*file);
    if (fileRevision_ == 0) return file;
    // A revision 0 pack ends its header after the flag, before this check. Revisions above 4 raise
    // with the message the caller chose.
    if (fileRevision_ > 4) throw ELanguageError(unsupportedRevision);
    programVersion_ = static_cast<std::uint32_t>(ReadNumber(*file));
    // Packs of revision 2 and up have three more records between the program version and the IME
    // name.
    if (fileRevision_ >= 2) {
        headerNumber516_ = ReadNumber(*file);
        headerText517_ = ReadText(*file);
        headerText518_ = ReadText(*file);
    }
    imeName_ = ReadText(*file);
    fontName_ = ReadText(*file);
    charset_ = static_cast<std::uint8_t>(ReadNumber(*file) & 0xFF);
    // Packs before revision 4 have no minimum font size, so 9 is assumed.
    minFontSize_ = fileRevision_ >= 4 ? ReadNumber(*file) : 9;
    return file;
}

// Reads the header, hands a revision 0 pack to ApplyRevision0, and otherwise fixes fonts and then
// applies the component groups in file order. loaded_ becomes true only when the whole file has
// been applied.
bool TLanguageRecord::LoadAndApply(const std::string& fileName)
{
    loaded_ = false;
    editing_ = false;
    const auto opened = OpenAndReadHeader(fileName, SLangFormatNotSupported);
    if (!opened) return false;
    TStorefile& file = *opened;
    if (fileRevision_ == 0) {
        ApplyRevision0(file);
        loaded_ = true;
        return true;
    }

    LangComponentList components;
    // root_ is null, meaning every form, unless compatibility mode set it to the owner.
    CollectComponents({}, components, exclusions_, root_);

    const std::string reference = tree_->MainFormFontName();
    for (const auto& [componentPath, component] : components.Entries()) {
        std::string name;
        int size = 0;
        if (!tree_->GetFont(component, name, size)) continue;
        // Only fonts equal to the main form's font are renamed, so a font set on purpose on one
        // control stays. The charset is set on every component that has a font. The size is raised
        // to minFontSize_ only for revision 4 packs.
        if (name == reference && !fontName_.empty() && fontName_ != name)
            tree_->SetFontName(component, fontName_);
        tree_->SetFontCharset(component, charset_);
        if (fileRevision_ == 4 && size > 0 && size < minFontSize_)
            tree_->SetFontSize(component, minFontSize_);
    }

    // After its path, each group has three texts (caption, hint, items), plus an alignment number
    // from revision 3 on. A path the program lacks skips its whole group so the reading stays in
    // step.
    const int skip = fileRevision_ >= 3 ? 4 : 3;
    while (!file.Eof()) {
        const std::string componentPath = ReadText(file);
        const auto component = components.Find(componentPath);
        if (!component) {
            for (int i = 0; i < skip; ++i)
                file.Next();
            continue;
        }
        int itemIndex = 0;
        // The selection is read before the items are replaced and set back afterwards, so the list
        // keeps the item chosen before.
        const bool hasItemIndex = tree_->GetItemIndex(component, itemIndex);
        if (fileRevision_ >= 3) {
            const std::int32_t alignment = ReadNumber(file);
            // 1 means right and top, 2 means left and centre; any other value leaves the alignment
            // as it is.
            if (alignment == 1) {
                tree_->SetAlignment(component, 1);
                tree_->SetLayout(component, 0);
            } else if (alignment == 2) {
                tree_->SetAlignment(component, 0);
                tree_->SetLayout(component, 1);
            }
        }
        std::string text;
        std::int32_t tag = file.ReadString(text, true);
        // The caption goes to Caption, or to Text when the component has no caption. Records that
        // are not translated are read but not applied.
        if (Translated(tag) && !tree_->SetText(component, LangTextProperty::Caption, text))
            tree_->SetText(component, LangTextProperty::Text, text);
        tag = file.ReadString(text, true);
        // The hint's show flag is changed only when the component took the hint.
        if (Translated(tag) && tree_->SetText(component, LangTextProperty::Hint, text))
            tree_->SetShowHint(component, (tag & kLangShowHintBit) != 0);
        tag = file.ReadString(text, true);
        if (Translated(tag)) ReplaceLines(component, text);
        if (hasItemIndex) tree_->SetItemIndex(component, itemIndex);
    }
    tree_->SetScreenFontsCharset(charset_);
    loaded_ = true;
    return true;
}

// Revision 0 packs cover only forms and their direct children, with paths "Form" or
// "Form.Component", and every one of these gets charset 1. The path's tag names a kind that fixes
// how many records follow: 6 to 10 and 13 have caption and hint, 11 has those plus items, 12 has
// items only, and any other kind has none.
void TLanguageRecord::ApplyRevision0(TStorefile& file)
{
    charset_ = 1;
    LangComponentList components;
    for (const auto form : tree_->Owned(root_)) {
        const std::string formName = tree_->Name(form);
        tree_->SetFontCharset(form, charset_);
        if (!formName.empty()) components.Add(formName, form);
        for (const auto component : tree_->Owned(form)) {
            tree_->SetFontCharset(component, charset_);
            const std::string name = tree_->Name(component);
            if (!name.empty()) components.Add(formName + "." + name, component);
        }
    }
    while (!file.Eof()) {
        std::string componentPath;
        const std::int32_t kind = file.ReadString(componentPath, true);
        int records = 0;
        if (kind >= 6 && kind <= 10)
            records = 2;
        else if (kind == 11)
            records = 3;
        else if (kind == 12)
            records = 1;
        else if (kind == 13)
            records = 2;
        const auto component = components.Find(componentPath);
        if (!component) {
            for (int i = 0; i < records; ++i)
                file.Next();
            continue;
        }
        // Empty texts are skipped, so a revision 0 pack never blanks a text.
        if (records >= 2) {
            const std::string caption = ReadText(file);
            const std::string hint = ReadText(file);
            if (!caption.empty() && !tree_->SetText(component, LangTextProperty::Caption, caption))
                tree_->SetText(component, LangTextProperty::Text, caption);
            if (!hint.empty()) tree_->SetText(component, LangTextProperty::Hint, hint);
        }
        if (kind == 11 || kind == 12) {
            const std::string items = ReadText(file);
            if (!items.empty()) ReplaceLines(component, items);
        }
    }
}

// Builds one template entry per component that has at least one text. pathTag is 528 plus the
// number of texts found. Example: a button with a caption and a hint it shows gives pathTag 530,
// captionTag 1 and hintTag 18.
std::vector<LangEntry> TLanguageRecord::EntriesFromComponents()
{
    std::vector<LangEntry> entries;
    LangComponentList components;
    CollectComponents({}, components, exclusions_, root_);
    int number = 0;
    for (const auto& [componentPath, component] : components.Entries()) {
        try {
            std::string caption, text, hint;
            std::vector<std::string> items;
            const bool hasCaption =
                tree_->GetText(component, LangTextProperty::Caption, caption) && !IsBlank(caption);
            // Text is tried only when there is no caption, so at most one of the two counts.
            const bool hasText =
                !hasCaption && tree_->GetText(component, LangTextProperty::Text, text) && !IsBlank(text);
            const bool hasHint = tree_->GetText(component, LangTextProperty::Hint, hint) && !IsBlank(hint);
            // The list is cleared before Lines is tried, so a failed or empty Items read leaves
            // nothing behind.
            bool hasItems = tree_->GetLines(component, LangListProperty::Items, items) && !items.empty();
            if (!hasItems) {
                items.clear();
                hasItems = tree_->GetLines(component, LangListProperty::Lines, items) && !items.empty();
            }
            const int k = int(hasCaption) + int(hasText) + int(hasHint) + int(hasItems);
            if (k > 0) {
                LangEntry entry;
                entry.path = componentPath;
                entry.pathTag = 528 + k;
                if (hasCaption || hasText) {
                    entry.caption = hasCaption ? caption : text;
                    entry.captionTag = 1;
                }
                bool showHint = true;
                if (hasHint) {
                    entry.hint = hint;
                    // When GetShowHint fails, showHint stays true and the tag is 18.
                    entry.hintTag = tree_->GetShowHint(component, showHint) && !showHint ? 2 : 18;
                }
                if (hasItems) {
                    entry.items = JoinListText(items);
                    entry.itemsTag = 3;
                }
                entries.push_back(std::move(entry));
            }
        } catch (const std::exception& e) {
            if (onComponentError)
                onComponentError(ReplaceFirst(ReplaceFirst(SLangComponentException, "%s", e.what()), "%d",
                                              std::to_string(number)));
        }
        ++number;
    }
    return entries;
}

bool TLanguageRecord::Save(const std::string& fileName)
{
    const std::string path =
        fileName.empty() ? WithDelimiter(std::filesystem::path(ModuleFileName()).parent_path().string()) +
                               Hex(languageId_, 8) + ".SPK"
                         : fileName;
    TStorefile file;
    file.SetSignature(kLanguageSignature);
    file.SetFilename(path);
    std::error_code ec;
    // The old file is removed so the store is created anew rather than records added to an old
    // pack.
    std::filesystem::remove(path, ec);
    file.Open();
    if (!file.Opened() || file.GetReadOnly()) return false;

    // Revision in the high half, id in the low half: revision 4 with id 0x0409 gives 0x00040409.
    file.WriteInt(0,
                  static_cast<std::int32_t>(static_cast<std::uint32_t>(writeRevision_) << 16 | languageId_));
    file.WriteString(1, languageName_);
    file.WriteString(2, headerText2_);
    file.WriteString(3, headerText3_);
    file.WriteString(4, JoinListText(freeLines_));
    file.WriteString(5, flag_);
    file.WriteInt(512, static_cast<std::int32_t>(programVersion_));
    file.WriteInt(516, headerNumber516_);
    file.WriteString(517, headerText517_);
    file.WriteString(518, headerText518_);
    file.WriteString(513, imeName_);
    file.WriteString(514, fontName_);
    file.WriteInt(515, charset_);
    file.WriteInt(516, minFontSize_);

    // In editing mode the loaded and synced entries are written; otherwise the live components are
    // read now. Each entry writes five records (path, alignment, caption, hint, items), the order
    // LoadAndApply reads for revision 3 and up.
    for (const LangEntry& entry : editing_ ? entries_ : EntriesFromComponents()) {
        file.WriteString(entry.pathTag, entry.path);
        file.WriteInt(768, entry.alignment);
        file.WriteString(entry.captionTag, entry.caption);
        file.WriteString(entry.hintTag, entry.hint);
        file.WriteString(entry.itemsTag, entry.items);
    }
    file.Close();
    return true;
}

// --- editing mode -------------------------------------------------------------------------------

bool TLanguageRecord::LoadForEditing(const std::string& fileName)
{
    // The pack is kept as entries without being applied. readText raises when the file ends inside
    // a group, and editing_ becomes true only after the whole file has been read.
    ClearLists();
    loaded_ = false;
    const auto opened = OpenAndReadHeader(fileName, SLangStorageNotImplemented);
    if (!opened) return false;
    TStorefile& file = *opened;
    const auto readText = [&file](std::string& text) {
        if (file.Eof()) throw ELanguageError(SLangStreamReadError); // a group cut short
        return file.ReadString(text, true);
    };
    while (!file.Eof()) {
        LangEntry entry;
        entry.pathTag = readText(entry.path);
        if (fileRevision_ == 0) {
            // Older packs name the kind of component in the path's tag and carry no flags.
            const std::int32_t kind = entry.pathTag;
            const bool captionAndHint = (kind >= 6 && kind <= 11) || kind == 13;
            const bool items = kind == 11 || kind == 12;
            // Paths of other kinds are followed by no records and get no entry.
            if (!captionAndHint && !items) continue;
            if (captionAndHint) {
                readText(entry.caption);
                readText(entry.hint);
                // Non-empty old texts get the translated bit plus their kind (1 caption, 2 hint, 3
                // items), the flagged form Save writes.
                entry.captionTag = entry.caption.empty() ? 0 : kLangTranslatedBit | 1;
                entry.hintTag = entry.hint.empty() ? 0 : kLangTranslatedBit | 2;
            }
            if (items) {
                readText(entry.items);
                entry.itemsTag = entry.items.empty() ? 0 : kLangTranslatedBit | 3;
            }
        } else {
            if (fileRevision_ >= 3) {
                // The alignment number is read without readText, so the end-of-file check is
                // repeated here.
                if (file.Eof()) throw ELanguageError(SLangStreamReadError);
                entry.alignment = ReadNumber(file);
            }
            entry.captionTag = readText(entry.caption);
            entry.hintTag = readText(entry.hint);
            entry.itemsTag = readText(entry.items);
        }
        entries_.push_back(std::move(entry));
    }
    editing_ = true;
    loaded_ = true;
    return true;
}

void TLanguageRecord::CollectEntries()
{
    entries_ = EntriesFromComponents();
    editing_ = true;
}

// The pack is put in the original's order: a missing entry is inserted untranslated at the
// original's index, an entry found further down is moved up, and entries of components the
// program no longer has are dropped. Item lists take the original's line count, so applying a
// pack never shifts the lines of a list; a list that had to be fitted is untranslated again.
bool TLanguageRecord::SyncWithOriginal(const TLanguageRecord& original)
{
    // The pack counts as changed at once when its program version is older than the original's.
    bool changed = programVersion_ < original.programVersion_;
    const auto untranslated = [](std::int32_t tag) { return tag & ~kLangTranslatedBit; };
    for (int i = 0; i < original.EntryCount(); ++i) {
        const LangEntry& wanted = original.entries_[static_cast<std::size_t>(i)];
        int found = -1;
        // The search starts at i because entries before i already match the original. Example:
        // original [A,B,C] and pack [B,C,X]: A is inserted at 0, B and C match, and the resize
        // drops X. Pack [C,A] is swapped into [A,C].
        for (int j = i; j < EntryCount() && found < 0; ++j)
            if (SameText(entries_[static_cast<std::size_t>(j)].path, wanted.path)) found = j;
        if (found < 0) {
            LangEntry entry = wanted;
            // The untranslated copy keeps each tag's kind bits and clears only the translated bit.
            entry.pathTag = untranslated(entry.pathTag);
            entry.captionTag = untranslated(entry.captionTag);
            entry.hintTag = untranslated(entry.hintTag);
            entry.itemsTag = untranslated(entry.itemsTag);
            entries_.insert(entries_.begin() + i, std::move(entry));
            changed = true;
        } else if (found > i) {
            ExchangeEntries(i, found);
            changed = true;
        }
    }
    if (EntryCount() > original.EntryCount()) {
        entries_.resize(original.entries_.size());
        changed = true;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        LangEntry& entry = entries_[i];
        const LangEntry& wanted = original.entries_[i];
        // The first loop leaves each index matching the original; this check comes before any list
        // is fitted.
        if (!SameText(entry.path, wanted.path)) throw ELanguageError(SLangStreamReadError);
        auto lines = SplitListText(entry.items);
        const auto wantedLines = SplitListText(wanted.items);
        if (lines.size() == wantedLines.size()) continue;
        // Example: pack items "a\r\nb\r\nc\r\n" against an original of two lines become
        // "a\r\nb\r\n". Against four lines, the original's fourth line is appended.
        if (lines.size() > wantedLines.size())
            lines.resize(wantedLines.size());
        else
            lines.insert(lines.end(), wantedLines.begin() + static_cast<std::ptrdiff_t>(lines.size()),
                         wantedLines.end());
        entry.items = JoinListText(lines);
        entry.itemsTag = untranslated(entry.itemsTag);
        changed = true;
    }
    return changed;
}

// An index out of range gives an empty string here and in the getters below, and 0 for flags.
std::string TLanguageRecord::EntryPath(int index) const
{
    return ValidIndex(index) ? entries_[static_cast<std::size_t>(index)].path : std::string();
}

std::string TLanguageRecord::EntryCaption(int index) const
{
    return ValidIndex(index) ? entries_[static_cast<std::size_t>(index)].caption : std::string();
}

std::string TLanguageRecord::EntryHint(int index) const
{
    return ValidIndex(index) ? entries_[static_cast<std::size_t>(index)].hint : std::string();
}

std::string TLanguageRecord::EntryItems(int index) const
{
    return ValidIndex(index) ? entries_[static_cast<std::size_t>(index)].items : std::string();
}

int TLanguageRecord::IndexOfPath(const std::string& path) const
{
    for (int i = 0; i < EntryCount(); ++i)
        if (SameText(entries_[static_cast<std::size_t>(i)].path, path)) return i;
    return -1;
}

void TLanguageRecord::ExchangeEntries(int i, int j)
{
    if (ValidIndex(i) && ValidIndex(j))
        std::swap(entries_[static_cast<std::size_t>(i)], entries_[static_cast<std::size_t>(j)]);
}

std::int32_t TLanguageRecord::ItemsFlags(int index) const
{
    return ValidIndex(index) ? entries_[static_cast<std::size_t>(index)].itemsTag : 0;
}

void TLanguageRecord::SetItemsFlags(int index, std::int32_t flags)
{
    if (ValidIndex(index)) entries_[static_cast<std::size_t>(index)].itemsTag = flags;
}

void TLanguageRecord::MarkItemsTranslated(int index, bool on)
{
    if (!ValidIndex(index)) return;
    std::int32_t& tag = entries_[static_cast<std::size_t>(index)].itemsTag;
    // Only the translated bit changes; the kind bits stay.
    tag = on ? tag | kLangTranslatedBit : tag & ~kLangTranslatedBit;
}

void TLanguageRecord::ClearLists()
{
    entries_.clear();
    editing_ = false;
}

// --- TLangList ----------------------------------------------------------------------------------

TLangList::TLangList(std::string name, LangComponentTree* tree)
    : name_(std::move(name)), tree_(tree),
      store_(std::make_unique<SettingsStore>(SettingsStore::CurrentUser())),
      template_(kWriteRevision, tree, &excluded_), current_(kWriteRevision, tree, &excluded_)
{
    // The base folder starts as the program's folder. Both records share excluded_, so
    // SetExcludedComps affects applying and template writing alike.
    const std::string program = ModuleFileName();
    baseFolder_ = WithDelimiter(std::filesystem::path(program).parent_path().string());
    template_.onComponentError = [this](const std::string& message) {
        if (onMessage) onMessage(message);
    };
}

TLangList::~TLangList() = default;

void TLangList::SetExcludedComps(const std::vector<std::string>& lines)
{
    excluded_.clear();
    excluded_.insert(lines.begin(), lines.end());
}

void TLangList::SetBaseFolder(std::string folder)
{
    baseFolder_ = WithDelimiter(std::move(folder));
}

void TLangList::SetSettingsStore(const SettingsStore& store)
{
    store_ = std::make_unique<SettingsStore>(store);
}

void TLangList::DoBeforeLanguageSwitch(std::int32_t current, std::int32_t requested, bool& allow)
{
    if (BeforeLanguageSwitch) BeforeLanguageSwitch(current, requested, allow);
}

void TLangList::DoAfterLanguageSwitch()
{
    if (AfterLanguageSwitch) AfterLanguageSwitch();
}

// Looks for subDir_ in the base folder, then under "system/" there, and otherwise returns the path
// under the current directory whether it exists or not.
std::string TLangList::LanguageFolder() const
{
    const std::string inBase = baseFolder_ + subDir_;
    if (IsDirectory(inBase)) return WithDelimiter(inBase);
    const std::string inSystem = baseFolder_ + "system/" + subDir_;
    if (IsDirectory(inSystem)) return WithDelimiter(inSystem);
    std::error_code ec;
    return WithDelimiter(WithDelimiter(std::filesystem::current_path(ec).string()) + subDir_);
}

// Part "0000" with id 0x0409 gives filePrefix_ + "00000409.SPK", the first pack of that language.
std::string TLangList::FlagFileName(std::uint16_t id, const std::string& part) const
{
    return LanguageFolder() + filePrefix_ + part + Hex(id, 4) + ".SPK";
}

bool IsTemplateSwitch(const std::string& argument, const std::function<bool(const std::string&)>& exists)
{
    // Accepts "-co..." or "/co..." in any case, unless a file of that name exists, in which case
    // the argument is taken as a file.
    if (argument.size() < 3 || (argument[0] != '-' && argument[0] != '/')) return false;
    if (CharLower(argument[1]) != 'c' || CharLower(argument[2]) != 'o') return false;
    return !exists(argument);
}

bool IsTemplateSwitch(const std::string& argument)
{
    return IsTemplateSwitch(argument, [](const std::string& name) {
        std::error_code ec;
        return std::filesystem::exists(name, ec);
    });
}

void TLangList::FirstActivate(const std::vector<std::string>& arguments)
{
    // Runs once. The first template switch writes ORIGINAL.SPK from the running program's own
    // texts and header values before the pack chosen earlier is applied.
    if (started_) return;
    for (const auto& argument : arguments) {
        if (!IsTemplateSwitch(argument)) continue;
        tree_->Beep();
        ListLanguages();
        TVersionInfo version;
        version.Load();
        template_.SetProgramVersion(version.FileVersionInt());
        template_.SetImeName(tree_->DefaultInputMethodName());
        template_.SetFontName(tree_->MainFormFontName());
        template_.SetCharset(tree_->MainFormCharset());
        if (!WriteOriginal() && onMessage)
            onMessage("Unable to write the language template " + LanguageFolder() + filePrefix_ +
                      "ORIGINAL.SPK");
        break;
    }
    // Listed again so that the list is current before the stored or user language is loaded.
    ListLanguages();
    if (autoload_) LoadChosenLanguage();
    started_ = true;
}

bool TLangList::ListLanguages()
{
    languages_.clear();
    const std::string folder = LanguageFolder();
    // Row 0 of the table is skipped. For each id, codes n<<16|id are tried for n = 0, 1, 2 and so
    // on, and the first missing file ends that language: for 0x0407, "00000407.SPK", then
    // "00010407.SPK".
    for (std::size_t row = 1; row < kLanguageTable.size(); ++row) {
        const std::uint16_t id = kLanguageTable[row].id;
        for (std::uint32_t n = 0; n <= 0xFFFF; ++n) {
            const std::int32_t code = static_cast<std::int32_t>(n << 16 | id);
            const std::string path = folder + filePrefix_ + Hex(static_cast<std::uint32_t>(code), 8) + ".SPK";
            if (!IsFile(path)) break;
            try {
                TStorefile file;
                file.SetSignature(kLanguageSignature);
                file.SetFilename(path);
                file.SetReadOnly(true);
                file.Open();
                // A pack that exists but does not open is skipped without ending the scan for its
                // language.
                if (!file.Opened()) continue;
                std::uint16_t packId = 0, revision = 0;
                ReadIdAndRevision(file, packId, revision);
                const std::string name = ReadText(file);
                ReadText(file);
                const std::string text3 = ReadText(file);
                std::string version;
                if (revision != 0) {
                    // Skips the free lines and flag records to reach the program version, which
                    // only packs of revision 1 and up have.
                    file.Next();
                    file.Next();
                    version = " [" + PackedVersionText(static_cast<std::uint32_t>(ReadNumber(file))) + "]";
                }
                // A translator sees the language the table names, whatever the pack calls itself.
                const std::string display = editing_ ? std::string(kLanguageTable[row].name) + version
                                                     : name + version + " - " + text3;
                languages_.emplace_back(std::move(display), code);
            } catch (const std::exception&) {
                // A damaged pack is not offered.
            }
        }
    }
    // True when at least one pack was listed.
    return !languages_.empty();
}

std::string TLangList::LanguageDisplayName(int index) const
{
    if (index < 0 || index >= LanguageCount()) return {};
    return languages_[static_cast<std::size_t>(index)].first;
}

std::int32_t TLangList::LanguageObject(int index) const
{
    if (index < 0 || index >= LanguageCount()) return 0;
    return languages_[static_cast<std::size_t>(index)].second;
}

bool TLangList::LoadChosenLanguage()
{
    // With no key there is no stored choice. A stored code that parses is matched by
    // SelectLanguageById, and its result is final; a missing or unreadable value falls back to the
    // user's locale.
    if (regKey_.empty()) return false;
    if (const auto value = store_->ReadValue(regKey_, name_)) {
        std::int64_t code = 0;
        if (ParseRegInteger(*value, code)) return SelectLanguageById(static_cast<std::int32_t>(code));
    }
    return SelectUserLanguage();
}

bool TLangList::SaveChosenLanguage()
{
    if (regKey_.empty()) return false;
    if (languageIndex_ >= 0 && languageIndex_ < LanguageCount()) {
        try {
            store_->WriteInteger(regKey_, name_, LanguageObject(languageIndex_));
        } catch (const std::exception&) {
            return false; // the settings cannot be written; the switch itself still happens
        }
    }
    return true;
}

bool TLangList::SelectByPasses(std::int32_t code, bool wholeCode)
{
    const auto ucode = static_cast<std::uint32_t>(code);
    // Pass 0 matches the whole code (one pack), pass 1 the low 16 bits (any pack of the language),
    // pass 2 the low 10 bits (the primary language). The first match in list order wins: user id
    // 0x0C07 with only 0x0407 listed fails pass 1 and matches in pass 2, since both give 0x007.
    const std::uint32_t masks[] = {0xFFFFFFFFu, 0xFFFFu, 0x3FFu};
    for (std::size_t pass = wholeCode ? 0 : 1; pass < 3; ++pass)
        for (int i = 0; i < LanguageCount(); ++i)
            if ((static_cast<std::uint32_t>(LanguageObject(i)) & masks[pass]) == (ucode & masks[pass])) {
                SetLanguageIndex(i);
                return true;
            }
    return false;
}

bool TLangList::SelectLanguageById(std::int32_t code)
{
    return SelectByPasses(code, true);
}

bool TLangList::SelectUserLanguage()
{
    return SelectByPasses(UserDefaultLanguageId(), false);
}

void TLangList::SetLanguageIndex(int index)
{
    if (index < 0 || index >= LanguageCount()) return;
    bool allow = true;
    // LanguageObject gives 0 for the current index before any choice (-1). The handler can refuse
    // the switch; once allowed, the index and the stored choice change before loading, so a load
    // that fails keeps the new index but raises no after event.
    DoBeforeLanguageSwitch(LanguageObject(languageIndex_), LanguageObject(index), allow);
    if (!allow) return;
    languageIndex_ = index;
    if (autoload_) SaveChosenLanguage();
    const std::string file =
        LanguageFolder() + filePrefix_ + Hex(static_cast<std::uint32_t>(LanguageObject(index)), 8) + ".SPK";
    bool loaded = false;
    if (!editing_) {
        loaded = current_.LoadAndApply(file);
    } else {
        loaded = current_.LoadForEditing(file);
        // In editing mode the pack is loaded as entries and brought in line with the template, and
        // onMessage is told when that changed it.
        if (loaded && SyncWithOriginal() && onMessage) onMessage(SLangNotUpToDate);
    }
    if (!loaded) return;
    modified_ = false;
    DoAfterLanguageSwitch();
}

bool TLangList::ApplyCurrent()
{
    // Reads the chosen pack's file again and applies it; this needs a pack that is already loaded.
    if (!current_.Loaded() || languageIndex_ < 0 || languageIndex_ >= LanguageCount()) return false;
    const std::string file = LanguageFolder() + filePrefix_ +
                             Hex(static_cast<std::uint32_t>(LanguageObject(languageIndex_)), 8) + ".SPK";
    return current_.LoadAndApply(file);
}

bool TLangList::LoadFlag(std::uint16_t id, std::string& bitmapBytes) const
{
    bitmapBytes.clear();
    try {
        TStorefile file;
        file.SetSignature(kLanguageSignature);
        file.SetFilename(FlagFileName(id, "0000"));
        // Only read: opening for writing would rewrite the pack's count field on closing.
        file.SetReadOnly(true);
        if (!IsFile(file.Filename())) return false;
        file.Open();
        if (!file.Opened()) return false;
        // Record 5 is the flag record of the language's first pack; the index check confirms the
        // pack has it.
        file.GoTo(5);
        if (file.Index() != 5) return false;
        file.ReadString(bitmapBytes, false);
        return true;
    } catch (const std::exception&) {
        bitmapBytes.clear();
        return false;
    }
}

std::string TLangList::GetLanguageName() const
{
    return current_.Loaded() ? current_.LanguageName() : std::string();
}

std::string TLangList::GetHeaderText2() const
{
    return current_.Loaded() ? current_.HeaderText2() : std::string();
}

bool TLangList::WriteOriginal()
{
    if (editing_) return false; // the template is the running program's, not the edited pack's
    return template_.Save(LanguageFolder() + filePrefix_ + "ORIGINAL.SPK");
}

// In editing mode these describe the pack being edited.
void TLangList::SetProgramVersion(std::uint32_t v)
{
    // In editing mode the version changes only when a pack is loaded, and marks it modified.
    if (!editing_) {
        template_.SetProgramVersion(v);
    } else if (current_.Loaded()) {
        current_.SetProgramVersion(v);
        modified_ = true;
    }
}

void TLangList::SetImeName(const std::string& s)
{
    (editing_ ? current_ : template_).SetImeName(s);
    // Only edits to the pack mark it modified; template changes do not.
    modified_ = modified_ || editing_;
}

void TLangList::SetFontName(const std::string& s)
{
    (editing_ ? current_ : template_).SetFontName(s);
    modified_ = modified_ || editing_;
}

void TLangList::SetCharset(std::uint8_t c)
{
    (editing_ ? current_ : template_).SetCharset(c);
    modified_ = modified_ || editing_;
}

void TLangList::SetOwner(LangComponentTree::Handle owner)
{
    owner_ = owner;
    SetCplCompatibility(cplCompatibility_);
}

// Both records use owner_ as their root when compatibility is on, and null (every form) otherwise.
// SetOwner reapplies this, so the two setters may be called in either order.
void TLangList::SetCplCompatibility(bool on)
{
    cplCompatibility_ = on;
    template_.SetRoot(on ? owner_ : nullptr);
    current_.SetRoot(on ? owner_ : nullptr);
}

bool TLangList::SyncWithOriginal()
{
    // Needs a pack loaded for editing. The template is collected again from the live components
    // each time.
    if (!editing_ || !current_.Loaded() || !current_.Editing()) return false;
    template_.CollectEntries();
    const bool changed = current_.SyncWithOriginal(template_);
    modified_ = modified_ || changed;
    return changed;
}

// --- the user's language -------------------------------------------------------------------------

namespace {

struct LocaleLanguage
{
    const char* locale; // "ll" or "ll_CC"
    std::uint16_t id;
};

// Locale names and Windows language ids; a country entry is found only by an exact locale match.
constexpr LocaleLanguage kLocaleLanguages[] = {
    {"af", 0x0436},    {"ar", 0x0401},    {"as", 0x044D},    {"az", 0x042C},    {"be", 0x0423},
    {"bg", 0x0402},    {"bn", 0x0445},    {"ca", 0x0403},    {"cs", 0x0405},    {"da", 0x0406},
    {"de", 0x0407},    {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"el", 0x0408},    {"en", 0x0409},
    {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_GB", 0x0809}, {"en_IE", 0x1809}, {"en_NZ", 0x1409},
    {"es", 0x0C0A},    {"es_MX", 0x080A}, {"et", 0x0425},    {"eu", 0x042D},    {"fa", 0x0429},
    {"fi", 0x040B},    {"fo", 0x0438},    {"fr", 0x040C},    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C},
    {"fr_CH", 0x100C}, {"gl", 0x0456},    {"gu", 0x0447},    {"he", 0x040D},    {"hi", 0x0439},
    {"hr", 0x041A},    {"hu", 0x040E},    {"hy", 0x042B},    {"id", 0x0421},    {"is", 0x040F},
    {"it", 0x0410},    {"it_CH", 0x0810}, {"ja", 0x0411},    {"ka", 0x0437},    {"kk", 0x043F},
    {"kn", 0x044B},    {"ko", 0x0412},    {"lt", 0x0427},    {"lv", 0x0426},    {"mk", 0x042F},
    {"ml", 0x044C},    {"mr", 0x044E},    {"ms", 0x043E},    {"nb", 0x0414},    {"nl", 0x0413},
    {"nl_BE", 0x0813}, {"nn", 0x0814},    {"no", 0x0414},    {"or", 0x0448},    {"pa", 0x0446},
    {"pl", 0x0415},    {"pt", 0x0816},    {"pt_BR", 0x0416}, {"ro", 0x0418},    {"ru", 0x0419},
    {"sa", 0x044F},    {"sk", 0x041B},    {"sl", 0x0424},    {"sq", 0x041C},    {"sr", 0x0C1A},
    {"sv", 0x041D},    {"sv_FI", 0x081D}, {"sw", 0x0441},    {"ta", 0x0449},    {"te", 0x044A},
    {"th", 0x041E},    {"tr", 0x041F},    {"tt", 0x0444},    {"uk", 0x0422},    {"ur", 0x0420},
    {"uz", 0x0443},    {"vi", 0x042A},    {"zh", 0x0804},    {"zh_HK", 0x0C04}, {"zh_SG", 0x1004},
    {"zh_TW", 0x0404},
};

} // namespace

// Maps the LC_MESSAGES locale to a Windows language id. An exact match returns at once; otherwise
// the last entry equal to the language part is used, and 0x0409 when none is. Examples: "pt_BR"
// gives 0x0416, "fr_LU" gives 0x040C by "fr", "xx" gives 0x0409.
std::uint16_t UserDefaultLanguageId()
{
    const std::string locale = EnvironmentLocale("LC_MESSAGES");
    // Without an underscore, the whole locale is the language part.
    const std::string language = locale.substr(0, locale.find('_'));
    std::uint16_t found = 0;
    for (const auto& entry : kLocaleLanguages) {
        if (locale == entry.locale) return entry.id;
        if (language == entry.locale) found = entry.id;
    }
    return found ? found : 0x0409;
}

} // namespace sv
