// Language packs: TLanguageRecord reads a pack file (".SPK": the record container of
// store_file.h) and applies its texts, font and character set to the program's components, or
// writes the untranslated template of them; TLangList finds the packs in the language folder,
// lists them, applies the chosen one and remembers the choice in the settings store.
//
// Pack layout: 14 header records (language id and revision, name, two header texts, free
// lines, flag bitmap, program version, ...), then per component its path ("Form.component"),
// an alignment code (revisions 3 and 4) and its caption, hint and item texts. A text record
// applies only when its tag carries the translated bit (0x20): a template applies no texts.
#pragma once

#include "common/lang_components.h"
#include "components/core/exceptions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sv {

class SettingsStore;
class TStorefile;

class ELanguageError : public Exception
{
public:
    using Exception::Exception;
};

inline constexpr const char* kLanguageSignature = "ZEB LANGUAGE FILE";
inline constexpr const char* SLangFormatNotSupported = "Format not supported in this revision";
inline constexpr const char* SLangComponentException = "Exception %s - component No %d";
inline constexpr const char* SLangStorageNotImplemented = "Storage method not implemented yet";
inline constexpr const char* SLangStreamReadError =
    "Error while reading the file stream. You shall quit the application now";
inline constexpr const char* SLangNotUpToDate = "This translation file is not up to date. Please edit it.";
inline constexpr std::int32_t kLangTranslatedBit = 0x20;
inline constexpr std::int32_t kLangShowHintBit = 0x10;

// Case-blind set of excluded component names or paths.
struct CaseBlindLess
{
    bool operator()(const std::string& a, const std::string& b) const;
};
using LangExclusions = std::set<std::string, CaseBlindLess>;

// A path -> component map in collection order, looked up case-blind.
class LangComponentList
{
public:
    void Add(std::string path, LangComponentTree::Handle component);
    const std::vector<std::pair<std::string, LangComponentTree::Handle>>& Entries() const { return entries_; }
    // Null when absent.
    LangComponentTree::Handle Find(const std::string& path) const;

private:
    std::vector<std::pair<std::string, LangComponentTree::Handle>> entries_;
    std::map<std::string, LangComponentTree::Handle, CaseBlindLess> index_;
};

// Splits a string list's text (CR LF, LF or CR line ends; a final line end adds no line).
std::vector<std::string> SplitListText(const std::string& text);
// Each line followed by CR LF.
std::string JoinListText(const std::vector<std::string>& lines);
// "major.minor.release.build" of a packed program version.
std::string PackedVersionText(std::uint32_t version);

// One component's group of a pack as a translation tool edits it: every text with the tag it
// was stored under, so saving writes back exactly what was read.
struct LangEntry
{
    std::string path;
    std::int32_t pathTag = 0;
    std::int32_t alignment = 0;
    std::string caption;
    std::int32_t captionTag = 0;
    std::string hint;
    std::int32_t hintTag = 0;
    std::string items;
    std::int32_t itemsTag = 0;
};

class TLanguageRecord
{
public:
    TLanguageRecord(std::uint16_t revision, LangComponentTree* tree, const LangExclusions* exclusions);

    // Reads a pack and applies it; false when it is missing, foreign or too short. A revision
    // above 4 raises ELanguageError; a damaged file raises EStorefileError.
    bool LoadAndApply(const std::string& file);
    // Writes the template of the components found now; false when the file cannot be made.
    // Problems with single components are reported through onComponentError and skipped.
    // In editing mode (after LoadForEditing) the entries being edited are written as they
    // stand, tags included, instead of the components found now.
    bool Save(const std::string& file);

    // Editing mode: reads a pack into the entry lists without applying it; false when it is
    // missing, foreign or too short. A revision above 4 raises ELanguageError
    // ("Storage method not implemented yet").
    bool LoadForEditing(const std::string& file);
    // Fills the entry lists from the components found now, as the template writer sees them.
    void CollectEntries();
    // Brings the entries in line with the original's (see the implementation); true when
    // anything changed. Paths that still disagree afterwards raise ELanguageError.
    bool SyncWithOriginal(const TLanguageRecord& original);
    bool Editing() const { return editing_; }
    int EntryCount() const { return static_cast<int>(entries_.size()); }
    std::string EntryPath(int index) const;
    std::string EntryCaption(int index) const;
    std::string EntryHint(int index) const;
    std::string EntryItems(int index) const;
    // -1 when absent; case-blind.
    int IndexOfPath(const std::string& path) const;
    void ExchangeEntries(int i, int j);
    // The tag kept with an entry's item text; 0 out of range.
    std::int32_t ItemsFlags(int index) const;
    void SetItemsFlags(int index, std::int32_t flags);
    void MarkItemsTranslated(int index, bool on);
    void ClearLists();
    // The root whose owned components are walked (null: the application object).
    void SetRoot(LangComponentTree::Handle root) { root_ = root; }
    void CollectComponents(const std::string& prefix, LangComponentList& list,
                           const LangExclusions* exclusions, LangComponentTree::Handle component) const;

    bool Loaded() const { return loaded_; }
    std::uint16_t LanguageId() const { return languageId_; }
    void SetLanguageId(std::uint16_t id) { languageId_ = id; }
    std::uint16_t FileRevision() const { return fileRevision_; }
    const std::string& LanguageName() const { return languageName_; }
    void SetLanguageName(std::string s) { languageName_ = std::move(s); }
    const std::string& HeaderText2() const { return headerText2_; }
    void SetHeaderText2(std::string s) { headerText2_ = std::move(s); }
    const std::string& HeaderText3() const { return headerText3_; }
    void SetHeaderText3(std::string s) { headerText3_ = std::move(s); }
    std::vector<std::string>& FreeLines() { return freeLines_; }
    std::uint32_t ProgramVersion() const { return programVersion_; }
    void SetProgramVersion(std::uint32_t v) { programVersion_ = v; }
    const std::string& ImeName() const { return imeName_; }
    void SetImeName(std::string s) { imeName_ = std::move(s); }
    const std::string& FontName() const { return fontName_; }
    void SetFontName(std::string s) { fontName_ = std::move(s); }
    std::uint8_t Charset() const { return charset_; }
    void SetCharset(std::uint8_t c) { charset_ = c; }
    std::int32_t MinFontSize() const { return minFontSize_; }
    void SetMinFontSize(std::int32_t v) { minFontSize_ = v; }
    // The flag image: a bitmap file's bytes.
    const std::string& Flag() const { return flag_; }
    void SetFlag(std::string bytes) { flag_ = std::move(bytes); }

    // Shown for a component the template writer could not handle ("Exception %s - component No %d").
    std::function<void(const std::string& message)> onComponentError;

private:
    // Opens a pack and reads its header; null when it is missing, foreign or too short.
    std::unique_ptr<TStorefile> OpenAndReadHeader(const std::string& fileName,
                                                  const char* unsupportedRevision);
    std::vector<LangEntry> EntriesFromComponents();
    bool ValidIndex(int index) const { return index >= 0 && index < EntryCount(); }
    void ApplyRevision0(TStorefile& file);
    void ReplaceLines(LangComponentTree::Handle component, const std::string& text);

    LangComponentTree* tree_;
    const LangExclusions* exclusions_;
    std::uint16_t writeRevision_;
    bool loaded_ = false;
    std::uint16_t languageId_ = 0;
    std::uint16_t fileRevision_ = 0;
    std::string languageName_, headerText2_, headerText3_;
    std::vector<std::string> freeLines_;
    std::uint32_t programVersion_ = 0;
    std::int32_t headerNumber516_ = 0;
    std::string headerText517_, headerText518_;
    std::string imeName_, fontName_;
    std::uint8_t charset_ = 0;
    std::int32_t minFontSize_ = 8;
    std::string flag_;
    LangComponentTree::Handle root_ = nullptr;
    bool editing_ = false;
    std::vector<LangEntry> entries_;
};

// The template switch of the command line: a parameter that begins with "-co" in any case
// ("-co", "-CO", "-copy"), or with "/co" in any case when no file or folder of that name
// exists. Every absolute path begins with "/", so "/collections/music" is a path as soon as it
// names something; a parameter that names an existing file or folder is always a path.
bool IsTemplateSwitch(const std::string& argument);
// The same with the question "does this name exist?" answered by exists.
bool IsTemplateSwitch(const std::string& argument, const std::function<bool(const std::string&)>& exists);

class TLangList
{
public:
    // name: the component's name, also the settings value that keeps the choice.
    TLangList(std::string name, LangComponentTree* tree);
    ~TLangList();
    TLangList(const TLangList&) = delete;
    TLangList& operator=(const TLangList&) = delete;

    const std::string& Name() const { return name_; }

    const LangExclusions& ExcludedComps() const { return excluded_; }
    void SetExcludedComps(const std::vector<std::string>& lines);
    int LanguageIndex() const { return languageIndex_; }
    void SetLanguageIndex(int index);
    const std::string& FilePrefix() const { return filePrefix_; }
    void SetFilePrefix(std::string prefix) { filePrefix_ = std::move(prefix); }
    const std::string& SubDir() const { return subDir_; }
    void SetSubDir(const std::string& dir)
    {
        if (dir != subDir_) subDir_ = dir;
    }
    const std::string& RegKey() const { return regKey_; }
    void SetRegKey(std::string key) { regKey_ = std::move(key); }
    bool Autoload() const { return autoload_; }
    void SetAutoload(bool on) { autoload_ = on; }
    // The component holding this list; with CplCompatibility its owned components are the
    // ones translated, instead of every form of the program.
    void SetOwner(LangComponentTree::Handle owner);
    bool CplCompatibility() const { return cplCompatibility_; }
    void SetCplCompatibility(bool on);

    // Editing mode serves a translation tool: packs are read into entry lists, not applied,
    // and are kept in step with the template of the running program.
    bool EditingMode() const { return editing_; }
    void SetEditingMode(bool on) { editing_ = on; }
    bool Modified() const { return modified_; }
    // Editing mode with a loaded pack: the current pack follows the running program's template;
    // true when that changed it.
    bool SyncWithOriginal();

    // The folder the program file lies in (default: the running program's).
    const std::string& BaseFolder() const { return baseFolder_; }
    void SetBaseFolder(std::string folder);
    // Where the choice is kept (default: the current user's settings).
    void SetSettingsStore(const SettingsStore& store);

    // current code, requested code, allow
    std::function<void(std::int32_t, std::int32_t, bool&)> BeforeLanguageSwitch;
    std::function<void()> AfterLanguageSwitch;

    // Once: the template on the switch (IsTemplateSwitch), the list of packs, the remembered
    // language.
    void FirstActivate(const std::vector<std::string>& arguments);
    bool Started() const { return started_; }

    bool ListLanguages();
    int LanguageCount() const { return static_cast<int>(languages_.size()); }
    std::string LanguageDisplayName(int index) const;
    std::int32_t LanguageObject(int index) const;

    bool LoadChosenLanguage();
    bool SaveChosenLanguage();
    bool SelectLanguageById(std::int32_t code);
    bool SelectUserLanguage();

    std::string LanguageFolder() const;
    std::string FlagFileName(std::uint16_t id, const std::string& part) const;
    // The flag bitmap of the first pack of a language; false (bytes empty) when there is none.
    bool LoadFlag(std::uint16_t id, std::string& bitmapBytes) const;

    // Applies the chosen pack again, to forms made since it was applied; no switch event.
    bool ApplyCurrent();

    std::string GetLanguageName() const;
    std::string GetHeaderText2() const;

    bool WriteOriginal();
    void SetProgramVersion(std::uint32_t v);
    void SetImeName(const std::string& s);
    void SetFontName(const std::string& s);
    void SetCharset(std::uint8_t c);

    TLanguageRecord& TemplateRecord() { return template_; }
    TLanguageRecord& CurrentRecord() { return current_; }
    // The template writer's per-component reports.
    std::function<void(const std::string& message)> onMessage;

protected:
    virtual void DoBeforeLanguageSwitch(std::int32_t current, std::int32_t requested, bool& allow);
    virtual void DoAfterLanguageSwitch();

private:
    bool SelectByPasses(std::int32_t code, bool wholeCode);

    std::string name_;
    LangComponentTree* tree_;
    LangExclusions excluded_;
    int languageIndex_ = 0;
    std::string filePrefix_;
    std::string subDir_;
    std::string regKey_ = "Software\\ZEB\\Localization";
    bool autoload_ = true;
    std::string baseFolder_;
    std::unique_ptr<SettingsStore> store_;
    std::vector<std::pair<std::string, std::int32_t>> languages_;
    TLanguageRecord template_;
    TLanguageRecord current_;
    bool started_ = false;
    LangComponentTree::Handle owner_ = nullptr;
    bool cplCompatibility_ = false;
    bool editing_ = false;
    bool modified_ = false;
};

// The user's language as a 16-bit language identifier, from LC_ALL, LC_MESSAGES or LANG
// ("fr_BE.UTF-8" gives 080C); English (United States) when none names a known language.
std::uint16_t UserDefaultLanguageId();

} // namespace sv
