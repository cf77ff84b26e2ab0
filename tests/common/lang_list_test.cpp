// Language packs on a small component tree of our own: template writing, applying translated
// packs of each revision, the list of installed packs, the choice kept in the settings.
#include "common/lang_list.h"

#include "common/store_file.h"
#include "components/core/settings_store.h"
#include "support/temp_dir.h"
#include "support/working_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace sv {
namespace {

// This is one node of the test tree. An empty optional field is a property the control lacks: the
// tree's getters report false for it. Children are held by unique_ptr, so the raw pointers used as
// handles stay valid while the vector grows.
struct FakeComponent
{
    std::string name;
    std::map<LangTextProperty, std::string> texts;
    std::optional<std::vector<std::string>> items;
    std::optional<int> itemIndex;
    std::optional<bool> showHint;
    std::string fontName = "Sans";
    int fontSize = 7;
    std::vector<std::unique_ptr<FakeComponent>> owned;

    // Appends a named child and returns it for further setup. The reference stays valid across
    // later Adds because the node itself lives on the heap.
    FakeComponent& Add(std::string childName)
    {
        owned.push_back(std::make_unique<FakeComponent>());
        owned.back()->name = std::move(childName);
        return *owned.back();
    }
};

// Implements the component tree over FakeComponent. A handle is the address of a node, and a null
// handle means the root, whose children are the forms.
class FakeTree : public LangComponentTree
{
public:
    FakeComponent root;

    // Handles arrive as const, but the setters need a writable node, so the const is cast away.
    // The nodes are not const objects, so writing through the pointer is defined.
    static FakeComponent* C(Handle h)
    {
        return const_cast<FakeComponent*>(static_cast<const FakeComponent*>(h));
    }
    // The readers map a null handle to the root. The setters use C directly and so expect a real
    // node.
    const FakeComponent& Node(Handle h) const { return h ? *C(h) : root; }

    std::vector<Handle> Owned(Handle owner) const override
    {
        std::vector<Handle> out;
        for (const auto& child : Node(owner).owned)
            out.push_back(child.get());
        return out;
    }
    std::string Name(Handle h) const override { return Node(h).name; }
    bool GetText(Handle h, LangTextProperty p, std::string& value) const override
    {
        const auto& texts = Node(h).texts;
        const auto it = texts.find(p);
        if (it == texts.end()) return false;
        value = it->second;
        return true;
    }
    // Only a text the control already has can be set, and a property it lacks is refused. A pack
    // therefore cannot give a caption to a control without one.
    bool SetText(Handle h, LangTextProperty p, const std::string& value) override
    {
        auto& texts = C(h)->texts;
        if (!texts.count(p)) return false;
        texts[p] = value;
        return true;
    }
    bool GetShowHint(Handle h, bool& v) const override
    {
        if (!Node(h).showHint) return false;
        v = *Node(h).showHint;
        return true;
    }
    bool SetShowHint(Handle h, bool v) override
    {
        if (!C(h)->showHint) return false;
        C(h)->showHint = v;
        return true;
    }
    // Only the Items list is served; any other list property reports absent.
    bool GetLines(Handle h, LangListProperty p, std::vector<std::string>& lines) const override
    {
        if (p != LangListProperty::Items || !Node(h).items) return false;
        lines = *Node(h).items;
        return true;
    }
    bool SetLine(Handle h, LangListProperty, int index, const std::string& line) override
    {
        (*C(h)->items)[static_cast<std::size_t>(index)] = line;
        return true;
    }
    bool GetItemIndex(Handle h, int& i) const override
    {
        if (!Node(h).itemIndex) return false;
        i = *Node(h).itemIndex;
        return true;
    }
    bool SetItemIndex(Handle h, int i) override
    {
        C(h)->itemIndex = i;
        return true;
    }
    // Every node reports a font, Sans 7 unless changed.
    bool GetFont(Handle h, std::string& name, int& size) const override
    {
        name = Node(h).fontName;
        size = Node(h).fontSize;
        return true;
    }
    bool SetFontName(Handle h, const std::string& name) override
    {
        C(h)->fontName = name;
        return true;
    }
    bool SetFontSize(Handle h, int size) override
    {
        C(h)->fontSize = size;
        return true;
    }
    // This name ends up as the header font of a template written from the command line, as
    // records[11] in that test shows.
    std::string MainFormFontName() const override { return "Sans"; }
};

// A form "MainDlg" with a button, a list with a selection, a storage of messages, a hint-only
// control, and an unnamed panel whose child is still reached (with the form as prefix lost).
struct Forms
{
    FakeTree tree;
    FakeComponent* form;
    FakeComponent* button;
    FakeComponent* list;
    FakeComponent* storage;
    FakeComponent* hinted;
    FakeComponent* edit;

    Forms()
    {
        form = &tree.root.Add("MainDlg");
        form->texts[LangTextProperty::Caption] = "Sonovault";
        button = &form->Add("scan_btn");
        button->texts[LangTextProperty::Caption] = "Scan";
        button->texts[LangTextProperty::Hint] = "Scan the folders";
        button->showHint = true;
        list = &form->Add("tools_lst");
        list->items = std::vector<std::string>{"Rename", "Merge", "Clean"};
        // The selection at index 2 must survive translation of the list.
        list->itemIndex = 2;
        storage = &form->Add("TS_main");
        storage->items = std::vector<std::string>{"Files", "Unable to delete file"};
        hinted = &form->Add("status_lbl");
        // The caption is spaces only. The template writes no caption for this control, only its
        // hint.
        hinted->texts[LangTextProperty::Caption] = "  ";
        hinted->texts[LangTextProperty::Hint] = "Status";
        hinted->showHint = false;
        edit = &form->Add("search_txt");
        edit->texts[LangTextProperty::Text] = "find";
        // The panel has no texts and no items, so the template holds no group for it; that is why
        // six groups are expected, not seven.
        form->Add("empty_pnl");
    }
};

// One stored record: a tag with either a string or, when number is set, a 32-bit integer.
struct Record
{
    Record(std::int32_t t = 0, std::string s = {}, std::optional<std::int32_t> n = {})
        : tag(t), text(std::move(s)), number(n)
    {
    }
    std::int32_t tag;
    std::string text;
    std::optional<std::int32_t> number;
};

// Reads every record of a file in order. ReadString returns the record's tag and gives its raw
// bytes, so an integer record comes back as its four little-endian bytes (see LangLe32).
std::vector<Record> ReadAll(const std::filesystem::path& path)
{
    TStorefile file;
    file.SetSignature(kLanguageSignature);
    file.SetFilename(path.string());
    file.SetReadOnly(true);
    file.Open();
    std::vector<Record> out;
    EXPECT_TRUE(file.Opened());
    while (!file.Eof()) {
        Record r;
        r.tag = file.ReadString(r.text, true);
        out.push_back(r);
    }
    return out;
}

// Gives the four bytes of v lowest first, the form an integer record reads back as; for example, 2
// gives bytes 02 00 00 00.
std::string LangLe32(std::int32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

// Writes a pack the way a translation tool does: header, then (path, alignment, caption, hint, items).
void WritePack(const std::filesystem::path& path, std::uint16_t revision, std::uint16_t id,
               const std::string& name, std::uint32_t version, const std::vector<std::vector<Record>>& groups,
               const std::string& font = "Serif", std::int32_t minSize = 10)
{
    TStorefile file;
    file.SetSignature(kLanguageSignature);
    file.SetFilename(path.string());
    // Removing any earlier file means the pack holds only the records written here.
    std::filesystem::remove(path);
    file.Open();
    // Revision 0 stores the bare two-byte language id. Later revisions put the revision in the
    // upper half of a 32-bit integer: revision 4 with id 0x040C gives 0x0004040C.
    if (revision == 0) {
        file.WriteBuffer(0, &id, 2);
    } else {
        file.WriteInt(0, static_cast<std::int32_t>(revision) << 16 | id);
    }
    // Tags 1 to 5 hold the language name, a second title, the author, free text lines and the
    // flag, as the accessors in the translated-pack test read them back.
    file.WriteString(1, name);
    file.WriteString(2, name + " title");
    file.WriteString(3, "by us");
    file.WriteString(4, "line one\r\nline two\r\n");
    file.WriteString(5, "BMflag");
    // The header order matches the tags expected from a revision-4 template: 512, 516, 517, 518,
    // 513, 514, 515, then 516 again for the minimum font size.
    if (revision >= 1) {
        file.WriteInt(512, static_cast<std::int32_t>(version));
        if (revision >= 2) {
            file.WriteInt(516, 0);
            file.WriteString(517, "");
            file.WriteString(518, "");
        }
        file.WriteString(513, "");
        file.WriteString(514, font);
        file.WriteInt(515, 238);
        if (revision >= 4) file.WriteInt(516, minSize);
    }
    // Groups follow the header exactly as given, so a test can write any order, count or letter
    // case of paths.
    for (const auto& group : groups)
        for (const auto& r : group) {
            if (r.number)
                file.WriteInt(r.tag, *r.number);
            else
                file.WriteString(r.tag, r.text);
        }
}

TEST(LangListTest, TemplateHoldsHeaderAndEveryTextOnce)
{
    test::TempDir dir;
    Forms forms;
    LangExclusions none;
    TLanguageRecord templ(4, &forms.tree, &none);
    templ.SetProgramVersion(0x01020C04);
    templ.SetFontName("Sans");
    templ.SetCharset(1);
    ASSERT_TRUE(templ.Save((dir / "SV_ORIGINAL.SPK").string()));
    const auto records = ReadAll(dir / "SV_ORIGINAL.SPK");
    ASSERT_GE(records.size(), 14u);
    // There are fourteen header records. Tag 516 occurs twice: first written as 0, last as the
    // minimum size.
    const std::int32_t headerTags[] = {0, 1, 2, 3, 4, 5, 512, 516, 517, 518, 513, 514, 515, 516};
    for (std::size_t i = 0; i < 14; ++i)
        EXPECT_EQ(records[i].tag, headerTags[i]) << i;
    // Record 0 holds bytes 00 00 04 00, which is 0x00040000 little-endian: revision 4 in the upper
    // half and language id 0 for the template.
    EXPECT_EQ(records[0].text, std::string("\0\0\4\0", 4));
    EXPECT_EQ(records[11].text, "Sans");

    struct Expect
    {
        std::int32_t pathTag;
        const char* path;
        Record caption, hint, items;
    };
    // Each group is five records: path, a 768 record, caption, hint and items. An absent text is a
    // record with tag 0 and no text, and paths join the form and component names with a dot. Only
    // scan_btn, whose showHint is true, gets path tag 530 and hint tag 18; the other hint has tag
    // 2. Captions carry tag 1 and items tag 3, with CR LF after each line.
    const Expect groups[] = {
        {529, "MainDlg", {1, "Sonovault"}, {0, ""}, {0, ""}},
        {530, "MainDlg.scan_btn", {1, "Scan"}, {18, "Scan the folders"}, {0, ""}},
        {529, "MainDlg.tools_lst", {0, ""}, {0, ""}, {3, "Rename\r\nMerge\r\nClean\r\n"}},
        {529, "MainDlg.TS_main", {0, ""}, {0, ""}, {3, "Files\r\nUnable to delete file\r\n"}},
        {529, "MainDlg.status_lbl", {0, ""}, {2, "Status"}, {0, ""}},
        {529, "MainDlg.search_txt", {1, "find"}, {0, ""}, {0, ""}},
    };
    ASSERT_EQ(records.size(), 14u + 5 * std::size(groups));
    for (std::size_t g = 0; g < std::size(groups); ++g) {
        SCOPED_TRACE(groups[g].path);
        const auto* r = &records[14 + 5 * g];
        EXPECT_EQ(r[0].tag, groups[g].pathTag);
        EXPECT_EQ(r[0].text, groups[g].path);
        EXPECT_EQ(r[1].tag, 768);
        EXPECT_EQ(r[2].tag, groups[g].caption.tag);
        EXPECT_EQ(r[2].text, groups[g].caption.text);
        EXPECT_EQ(r[3].tag, groups[g].hint.tag);
        EXPECT_EQ(r[3].text, groups[g].hint.text);
        EXPECT_EQ(r[4].tag, groups[g].items.tag);
        EXPECT_EQ(r[4].text, groups[g].items.text);
    }

    // Applying the template changes no text, only the font settings.
    TLanguageRecord pack(4, &forms.tree, &none);
    ASSERT_TRUE(pack.LoadAndApply((dir / "SV_ORIGINAL.SPK").string()));
    EXPECT_EQ(forms.button->texts[LangTextProperty::Caption], "Scan");
    EXPECT_EQ((*forms.list->items)[0], "Rename");
    EXPECT_EQ(forms.button->fontSize, 8); // raised to the template's minimum size
}

TEST(LangListTest, TranslatedPackAppliesTextsFontsAndKeepsSelection)
{
    test::TempDir dir;
    Forms forms;
    // search_txt is excluded, so its text must stay as the program has it even though the pack
    // translates it.
    LangExclusions excluded{"search_txt"};
    const auto file = dir / "SV_0000040C.SPK";
    // The groups cover a path in another letter case, a component the program lacks, a list with
    // one line too many and one with a line too few, a caption with tag 1 (without the 0x20 bit
    // the other texts carry), and the excluded control. The expectations pair hint tag 0x22 with
    // showHint false and 0x32 with true.
    WritePack(file, 4, 0x040C, "Français", 0x01000000,
              {
                  {{531, "maindlg.SCAN_BTN"},
                   {768, "", 0},
                   {0x21, "Analyser"},
                   {0x22, "Analyser les dossiers"},
                   {0, ""}},
                  {{529, "MainDlg.gone_btn"}, {768, "", 0}, {0x21, "x"}, {0, ""}, {0, ""}},
                  {{529, "MainDlg.tools_lst"},
                   {768, "", 0},
                   {0, ""},
                   {0, ""},
                   {0x23, "Renommer\r\nFusionner\r\nNettoyer\r\nEn trop\r\n"}},
                  {{529, "MainDlg.TS_main"}, {768, "", 0}, {0, ""}, {0, ""}, {0x23, "Fichiers\r\n"}},
                  {{529, "MainDlg.status_lbl"}, {768, "", 0}, {1, "untranslated"}, {0x32, "État"}, {0, ""}},
                  {{529, "MainDlg.search_txt"}, {768, "", 0}, {0x21, "chercher"}, {0, ""}, {0, ""}},
              });
    TLanguageRecord pack(4, &forms.tree, &excluded);
    ASSERT_TRUE(pack.LoadAndApply(file.string()));
    EXPECT_EQ(pack.LanguageName(), "Français");
    EXPECT_EQ(pack.HeaderText2(), "Français title");
    // Tag 4's text is split at its CR LF breaks, with no empty line for the final break.
    EXPECT_EQ(pack.FreeLines(), (std::vector<std::string>{"line one", "line two"}));
    EXPECT_EQ(pack.Flag(), "BMflag");
    EXPECT_EQ(forms.button->texts[LangTextProperty::Caption], "Analyser");
    EXPECT_EQ(forms.button->texts[LangTextProperty::Hint], "Analyser les dossiers");
    EXPECT_EQ(forms.button->showHint, false);
    // The fourth pack line is dropped, and the list keeps its three lines.
    EXPECT_EQ(*forms.list->items, (std::vector<std::string>{"Renommer", "Fusionner", "Nettoyer"}));
    EXPECT_EQ(forms.list->itemIndex, 2);
    // Only the first line is replaced; the second keeps the program's text.
    EXPECT_EQ(*forms.storage->items, (std::vector<std::string>{"Fichiers", "Unable to delete file"}));
    // The caption record had tag 1, not a translated tag, so the blank caption is left alone.
    EXPECT_EQ(forms.hinted->texts[LangTextProperty::Caption], "  ");
    EXPECT_EQ(forms.hinted->texts[LangTextProperty::Hint], "État");
    EXPECT_EQ(forms.hinted->showHint, true);
    EXPECT_EQ(forms.edit->texts[LangTextProperty::Text], "find"); // excluded
    // Font name and minimum size come from the pack header: Serif, and 10, which raises the size
    // from 7.
    EXPECT_EQ(forms.button->fontName, "Serif");
    EXPECT_EQ(forms.button->fontSize, 10);
}

TEST(LangListTest, OlderRevisions)
{
    test::TempDir dir;
    {
        Forms forms;
        LangExclusions none;
        const auto file = dir / "r0.spk";
        // Revision 0 groups vary in length. Here tag 7 is followed by caption and hint, 12 by a
        // list, 99 by nothing, and 11 by caption, hint and list. The reader must step over the
        // component the program lacks and the unknown tag and still land on the later groups.
        WritePack(file, 0, 0x0407, "Deutsch", 0,
                  {{{7, "MainDlg.scan_btn"}, {0, "Suchen"}, {0, ""}},
                   {{12, "MainDlg.nothing"}, {0, "x\r\n"}},
                   {{12, "MainDlg.TS_main"}, {0, "Dateien\r\n"}},
                   {{99, "MainDlg.odd"}},
                   {{11, "MainDlg.tools_lst"}, {0, ""}, {0, "Tipp"}, {0, "Umbenennen\r\n"}}});
        TLanguageRecord pack(4, &forms.tree, &none);
        ASSERT_TRUE(pack.LoadAndApply(file.string()));
        EXPECT_EQ(pack.FileRevision(), 0);
        EXPECT_EQ(pack.LanguageId(), 0x0407);
        EXPECT_EQ(forms.button->texts[LangTextProperty::Caption], "Suchen");
        EXPECT_EQ((*forms.storage->items)[0], "Dateien");
        EXPECT_EQ((*forms.list->items)[0], "Umbenennen");
        // The pack gave one line, so the second item keeps its text.
        EXPECT_EQ((*forms.list->items)[1], "Merge");
    }
    {
        Forms forms;
        LangExclusions none;
        const auto file = dir / "r1.spk";
        // Revision 1 groups have no 768 record: path, caption, hint and items. The first group
        // names a component the program lacks and is skipped.
        WritePack(file, 1, 0x0410, "Italiano", 0,
                  {{{530, "MainDlg.missing"}, {0x21, "a"}, {0x22, "b"}, {0x23, "c"}},
                   {{530, "MainDlg.scan_btn"}, {0x21, "Cerca"}, {0, ""}, {0, ""}}});
        TLanguageRecord pack(4, &forms.tree, &none);
        ASSERT_TRUE(pack.LoadAndApply(file.string()));
        EXPECT_EQ(forms.button->texts[LangTextProperty::Caption], "Cerca");
        EXPECT_EQ(forms.button->fontSize, 7); // only revision 4 carries a minimum size
    }
    {
        Forms forms;
        LangExclusions none;
        const auto file = dir / "r5.spk";
        // Revision 5 is above the 4 this record was built with, so loading throws ELanguageError.
        WritePack(file, 5, 0x0410, "Futuro", 0, {});
        TLanguageRecord pack(4, &forms.tree, &none);
        EXPECT_THROW(pack.LoadAndApply(file.string()), ELanguageError);
    }
}

// Sets LANG for one scope. LC_ALL and LC_MESSAGES are cleared too because POSIX lets them override
// LANG. The destructor restores saved values and unsets any variable that was absent before.
class EnvironmentLocale
{
public:
    explicit EnvironmentLocale(const char* value)
    {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (const char* old = std::getenv(name)) saved_[name] = old;
            ::unsetenv(name);
        }
        ::setenv("LANG", value, 1);
    }
    ~EnvironmentLocale()
    {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (saved_.count(name))
                ::setenv(name, saved_[name].c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

private:
    std::map<std::string, std::string> saved_;
};

TEST(LangListTest, ListsChoosesAndRemembersPacks)
{
    test::TempDir dir;
    const auto packs = dir / "prog";
    std::filesystem::create_directories(packs);
    // Only 0000 and numbers following on without a gap are listed. The 0002 file after a missing
    // 0001 is not listed, and the .bak file does not count as 0001.
    WritePack(packs / "SV_0000040C.SPK", 4, 0x040C, "Français", 0x01020C04, {});
    WritePack(packs / "SV_0002040C.SPK", 4, 0x040C, "Français bis", 0x01020C04,
              {}); // after a gap: not listed
    WritePack(packs / "SV_00000407.SPK", 0, 0x0407, "Deutsch", 0, {});
    WritePack(packs / "SV_0001040C.SPK.bak", 4, 0x040C, "x", 0, {});
    // A damaged pack for 0410; the count of three below shows that it is left out.
    test::writeFile(packs / "SV_00000410.SPK", "ZEB LANGUAGE FILE" + LangLe32(1) + LangLe32(5000)); // damaged
    std::string english = "SV_0000080C.SPK";
    WritePack(packs / english, 4, 0x080C, "Belge", 0x02000000, {});

    Forms forms;
    TLangList list("langue", &forms.tree);
    list.SetBaseFolder(packs.string());
    list.SetFilePrefix("SV_");
    list.SetRegKey("Software\\Pellmoor\\Sonovault");
    const SettingsStore store(dir / "config");
    list.SetSettingsStore(store);
    int switches = 0;
    // LoadChosenLanguage and SelectLanguageById each fire this once, which makes the 2 expected
    // below.
    list.AfterLanguageSwitch = [&] { ++switches; };

    ASSERT_TRUE(list.ListLanguages());
    ASSERT_EQ(list.LanguageCount(), 3);
    // Table order: French (040C), Belgian French (080C), then German (0407).
    EXPECT_EQ(list.LanguageDisplayName(0), "Français [1.2.3.4] - by us");
    EXPECT_EQ(list.LanguageObject(1), 0x080C);
    EXPECT_EQ(list.LanguageDisplayName(2), "Deutsch - by us");
    // Past the last pack, LanguageObject gives 0.
    EXPECT_EQ(list.LanguageObject(3), 0);

    {
        EnvironmentLocale locale("fr_CA.UTF-8"); // 0C0C: no pack, primary language French
        EXPECT_TRUE(list.LoadChosenLanguage());
    }
    EXPECT_EQ(list.LanguageIndex(), 0);
    EXPECT_EQ(list.GetLanguageName(), "Français");
    // The choice is stored as the decimal id: 0x040C is 1036.
    EXPECT_EQ(store.ReadString("Software\\Pellmoor\\Sonovault", "langue"), std::to_string(0x040C));

    EXPECT_TRUE(list.SelectLanguageById(0x080C));
    EXPECT_EQ(list.LanguageIndex(), 1);
    EXPECT_EQ(switches, 2);

    // A refused switch changes nothing.
    list.BeforeLanguageSwitch = [](std::int32_t, std::int32_t, bool& allow) { allow = false; };
    list.SetLanguageIndex(2);
    EXPECT_EQ(list.LanguageIndex(), 1);
    list.BeforeLanguageSwitch = nullptr;

    // A second list reads the remembered choice.
    TLangList again("langue", &forms.tree);
    again.SetBaseFolder(packs.string());
    again.SetFilePrefix("SV_");
    again.SetRegKey("Software\\Pellmoor\\Sonovault");
    again.SetSettingsStore(store);
    // A plain file argument is not the template switch. The list starts and takes the stored
    // choice 0x080C, which is index 1.
    again.FirstActivate({"some.mp3"});
    EXPECT_TRUE(again.Started());
    EXPECT_EQ(again.LanguageIndex(), 1);
    EXPECT_EQ(again.GetHeaderText2(), "Belge title");

    std::string flag;
    // The flag is tag 5 of the pack for that id. An id with no pack gives false and an empty flag.
    EXPECT_TRUE(list.LoadFlag(0x040C, flag));
    EXPECT_EQ(flag, "BMflag");
    EXPECT_FALSE(list.LoadFlag(0x0419, flag));
    EXPECT_TRUE(flag.empty());
}

TEST(LangListTest, TemplateSwitchIsDashCoOrSlashCoThatNamesNothing)
{
    // Names that exist in this table's world.
    const std::set<std::string> existing = {"/collections/music", "/code", "/CO", "/co"};
    const auto exists = [&](const std::string& name) { return existing.count(name) > 0; };
    struct Case
    {
        const char* argument;
        bool isSwitch;
    };
    // The switch is an argument starting with -co or /co in any letter case, unless the whole
    // argument names something that exists. The lookup given here matches case exactly, so /Co is
    // the switch while /CO and /co are not. Arguments not starting with - or /, and a bare -c, are
    // never the switch.
    const Case cases[] = {
        {"/collections/music", false}, // an existing folder under "/co...": a path
        {"/code", false},
        {"/common/songs/a.mp3", true}, // nothing of that name: "/co" is the switch
        {"/content", true},
        {"-co", true},
        {"-CO", true},
        {"-Copy", true},
        {"/CO", false}, // such a folder exists
        {"/co", false},
        {"/Co", true}, // none of that name (names are case-sensitive here)
        {"x-co", false},
        {"co", false},
        {"-c", false},
        {"", false},
        {"/music/a.mp3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsTemplateSwitch(c.argument, exists), c.isSwitch) << c.argument;
}

TEST(LangListTest, AnExistingFolderUnderCoIsNeverTheSwitch)
{
    // The real file system: a folder whose name begins like the switch, given as the start
    // parameter, adds nothing to the program's folder.
    test::TempDir dir;
    Forms forms;
    TLangList list("langue", &forms.tree);
    list.SetBaseFolder(dir.path().string());
    list.SetFilePrefix("SV_");
    list.SetRegKey("");
    std::filesystem::create_directories(dir / "-collections" / "music");
    {
        // Making dir the working folder means the relative argument, and the one-argument
        // IsTemplateSwitch that asks the real file system, both resolve inside it.
        const test::WorkingFolder inDir(dir.path());
        list.FirstActivate({"-collections/music", (dir / "-collections").string()});
        EXPECT_FALSE(IsTemplateSwitch("-collections"));
        EXPECT_TRUE(IsTemplateSwitch("-collectionz"));
    }
    // No template was written, so neither start argument was taken as the switch.
    EXPECT_FALSE(std::filesystem::exists(dir / "SV_ORIGINAL.SPK"));
}

TEST(LangListTest, CommandLineWritesTheTemplate)
{
    struct Case
    {
        const char* argument;
        bool writes;
    };
    const Case cases[] = {
        {"-co", true}, {"/CO", true}, {"-copy", true}, {"x-co", false}, {"song.mp3", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        test::TempDir dir;
        Forms forms;
        TLangList list("langue", &forms.tree);
        list.SetBaseFolder(dir.path().string());
        list.SetFilePrefix("SV_");
        list.SetRegKey("");
        // Record 14 is the first group's path and record 11 the header font, which comes from the
        // tree's main form font.
        list.FirstActivate({"first", c.argument});
        EXPECT_EQ(std::filesystem::exists(dir / "SV_ORIGINAL.SPK"), c.writes);
        if (c.writes) {
            const auto records = ReadAll(dir / "SV_ORIGINAL.SPK");
            ASSERT_GT(records.size(), 16u);
            EXPECT_EQ(records[14].text, "MainDlg");
            EXPECT_EQ(records[11].text, "Sans");
        }
    }
}

// A translator's pack made for an older program: it lacks two components the program has
// now, holds one the program lost, has its entries in another order and a list with a line
// too few. Editing mode brings it in line; what was not edited reads back as it was written.
TEST(LangListTest, EditingModeSynchronisesAndSavesWhatTheReaderApplies)
{
    test::TempDir dir;
    const auto packs = dir / "prog";
    std::filesystem::create_directories(packs);
    // The 768 record's number is written as an integer and must come back as the same four bytes.
    const std::vector<Record> scanGroup = {{530, "MainDlg.scan_btn"},
                                           {768, {}, 2},
                                           {0x21, "Analyser"},
                                           {0x32, "Analyser les dossiers"},
                                           {0, ""}};
    const std::vector<Record> formGroup = {
        {529, "MainDlg"}, {768, {}, 0}, {0x21, "Sonovault FR"}, {0, ""}, {0, ""}};
    const std::vector<Record> goneGroup = {
        {529, "MainDlg.gone_btn"}, {768, {}, 0}, {0x21, "Parti"}, {0, ""}, {0, ""}};
    const std::vector<Record> toolsGroup = {
        {529, "mainDLG.TOOLS_lst"}, {768, {}, 0}, {0, ""}, {0, ""}, {0x23, "Renommer\r\nFusionner\r\n"}};
    const std::vector<Record> storageGroup = {{529, "MainDlg.TS_main"},
                                              {768, {}, 0},
                                              {0, ""},
                                              {0, ""},
                                              {0x23, "Fichiers\r\nImpossible de supprimer\r\n"}};
    WritePack(packs / "SV_0000040C.SPK", 4, 0x040C, "Français", 0x01000000,
              {scanGroup, formGroup, goneGroup, toolsGroup, storageGroup});

    Forms forms;
    TLangList list("langue", &forms.tree);
    list.SetBaseFolder(packs.string());
    list.SetFilePrefix("SV_");
    list.SetAutoload(false);
    list.SetProgramVersion(0x01020000); // the running program's, before editing starts
    list.SetEditingMode(true);
    std::vector<std::string> messages;
    list.onMessage = [&](const std::string& m) { messages.push_back(m); };
    // In editing mode WriteOriginal is expected to refuse.
    EXPECT_FALSE(list.WriteOriginal());
    ASSERT_TRUE(list.ListLanguages());
    // In editing mode the display name is not the pack's stored name, and the pack's version
    // 0x01000000 shows as 1.0.0.0.
    EXPECT_EQ(list.LanguageDisplayName(0), "French (Standard) [1.0.0.0]");
    list.SetLanguageIndex(0);
    // The pack's version is older than the program's, so exactly one message arrives through
    // onMessage.
    EXPECT_EQ(messages, std::vector<std::string>{SLangNotUpToDate});
    EXPECT_FALSE(list.Modified());
    // Editing mode stamps the pack being edited; with the program's version it is in step.
    list.SetProgramVersion(0x01020000);
    EXPECT_TRUE(list.Modified());
    EXPECT_EQ(list.CurrentRecord().ProgramVersion(), 0x01020000u);
    // The pack is already in step, so there is nothing to synchronise.
    EXPECT_FALSE(list.SyncWithOriginal());

    TLanguageRecord& pack = list.CurrentRecord();
    ASSERT_TRUE(pack.Editing());
    // Entries follow the program's component order, not the pack's, but keep the pack's spelling
    // of a path. The lost gone_btn has no entry.
    const std::vector<std::string> order = {"MainDlg",         "MainDlg.scan_btn",   "mainDLG.TOOLS_lst",
                                            "MainDlg.TS_main", "MainDlg.status_lbl", "MainDlg.search_txt"};
    ASSERT_EQ(pack.EntryCount(), static_cast<int>(order.size()));
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(pack.EntryPath(static_cast<int>(i)), order[i]);
    EXPECT_EQ(pack.IndexOfPath("maindlg.gone_btn"), -1);
    // Path lookup ignores letter case.
    EXPECT_EQ(pack.IndexOfPath("MAINDLG.SCAN_BTN"), 1);
    EXPECT_EQ(pack.EntryCaption(1), "Analyser");
    EXPECT_EQ(pack.EntryHint(1), "Analyser les dossiers");
    // The short list takes the program's last line and is no longer counted as translated.
    EXPECT_EQ(pack.EntryItems(2), "Renommer\r\nFusionner\r\nClean\r\n");
    // Flags 3 is the items tag without the 0x20 bit that a translated list carries.
    EXPECT_EQ(pack.ItemsFlags(2), 3);
    // Gained components come in untranslated, with the program's texts.
    EXPECT_EQ(pack.EntryHint(4), "Status");
    EXPECT_EQ(pack.EntryCaption(5), "find");
    EXPECT_EQ(pack.EntryItems(9), "");
    EXPECT_EQ(pack.ItemsFlags(9), 0);

    // The translator accepts the fitted list and reorders two entries.
    pack.MarkItemsTranslated(2, true);
    EXPECT_EQ(pack.ItemsFlags(2), 0x23);
    // The storage list goes to untranslated and back, so its group must still be written exactly
    // as it was read.
    pack.SetItemsFlags(3, 0x03);
    pack.SetItemsFlags(3, 0x23);
    // Swaps MainDlg and TS_main. groupAt looks groups up by path, so the checks below do not
    // depend on the new order.
    pack.ExchangeEntries(0, 3);
    EXPECT_EQ(pack.IndexOfPath("MainDlg.TS_main"), 0);
    const auto saved = packs / "SV_0001040C.SPK";
    ASSERT_TRUE(pack.Save(saved.string()));

    // Unedited groups are written back record for record.
    const auto records = ReadAll(saved);
    // Finds a group's five records by its path record, stepping group by group from record 14. An
    // empty vector means not found.
    const auto groupAt = [&](const std::string& path) {
        for (std::size_t i = 14; i + 5 <= records.size(); i += 5)
            if (records[i].text == path)
                return std::vector<Record>(records.begin() + static_cast<std::ptrdiff_t>(i),
                                           records.begin() + static_cast<std::ptrdiff_t>(i) + 5);
        return std::vector<Record>{};
    };
    // 14 header records plus five per entry gives 44.
    ASSERT_EQ(records.size(), 14u + 5u * order.size());
    for (const auto* group : {&scanGroup, &formGroup, &storageGroup}) {
        const auto written = groupAt(group->front().text);
        ASSERT_EQ(written.size(), 5u) << group->front().text;
        for (std::size_t r = 0; r < 5; ++r) {
            EXPECT_EQ(written[r].tag, (*group)[r].tag) << group->front().text << " record " << r;
            if (r == 1)
                EXPECT_EQ(written[r].text, LangLe32(*(*group)[r].number));
            else
                EXPECT_EQ(written[r].text, (*group)[r].text);
        }
    }
    EXPECT_EQ(records[1].text, "Français");

    // The ordinary reader applies the saved pack.
    Forms target;
    // No exclusions: a null list is accepted.
    TLanguageRecord reader(4, &target.tree, nullptr);
    ASSERT_TRUE(reader.LoadAndApply(saved.string()));
    EXPECT_EQ(reader.LanguageName(), "Français");
    EXPECT_EQ(reader.FontName(), "Serif");
    EXPECT_EQ(target.form->texts[LangTextProperty::Caption], "Sonovault FR");
    EXPECT_EQ(target.button->texts[LangTextProperty::Caption], "Analyser");
    EXPECT_EQ(target.button->texts[LangTextProperty::Hint], "Analyser les dossiers");
    // Two translated lines plus the program's third, as fitted during editing.
    EXPECT_EQ(*target.list->items, (std::vector<std::string>{"Renommer", "Fusionner", "Clean"}));
    EXPECT_EQ(*target.storage->items, (std::vector<std::string>{"Fichiers", "Impossible de supprimer"}));
    // Gained components were saved with the program's own texts.
    EXPECT_EQ(target.hinted->texts[LangTextProperty::Hint], "Status");
    EXPECT_EQ(target.edit->texts[LangTextProperty::Text], "find");
}

TEST(LangListTest, EditingReadsOlderRevisionsAndRefusesNewerOnes)
{
    test::TempDir dir;
    Forms forms;
    TLanguageRecord record(4, &forms.tree, nullptr);
    // The revision 0 groups are tag 11 with three followers, unknown tag 99 with none, and tag 12
    // with a list.
    WritePack(dir / "old.SPK", 0, 0x0407, "Deutsch", 0,
              {{{11, "MainDlg.tools_lst"}, {0, "Knopf"}, {0, ""}, {0, "Umbenennen\r\n"}},
               {{99, "MainDlg.unknown"}},
               {{12, "MainDlg.TS_main"}, {0, "Dateien\r\n"}}});
    ASSERT_TRUE(record.LoadForEditing((dir / "old.SPK").string()));
    ASSERT_EQ(record.EntryCount(), 2);
    EXPECT_EQ(record.EntryCaption(0), "Knopf");
    EXPECT_EQ(record.EntryItems(0), "Umbenennen\r\n");
    // Revision 0 lists are read as translated, 0x23.
    EXPECT_EQ(record.ItemsFlags(0), 0x23);
    EXPECT_EQ(record.EntryPath(1), "MainDlg.TS_main");
    EXPECT_EQ(record.EntryCaption(1), "");
    // ClearLists also ends editing.
    record.ClearLists();
    EXPECT_EQ(record.EntryCount(), 0);
    EXPECT_FALSE(record.Editing());

    WritePack(dir / "new.SPK", 5, 0x0407, "Deutsch", 0, {});
    // The error must carry the not-implemented message text, not merely be thrown.
    try {
        record.LoadForEditing((dir / "new.SPK").string());
        FAIL() << "a revision 5 pack was read";
    } catch (const ELanguageError& e) {
        EXPECT_STREQ(e.what(), SLangStorageNotImplemented);
    }
}

TEST(LangListTest, CplCompatibilityTranslatesTheOwnersComponents)
{
    test::TempDir dir;
    Forms forms;
    TLangList list("langue", &forms.tree);
    list.SetBaseFolder(dir.path().string());
    list.SetFilePrefix("SV_");
    // With the owner set and compatibility on, paths are written relative to the owner. The form's
    // own group drops out, and the first path is its first child.
    list.SetOwner(forms.form);
    list.SetCplCompatibility(true);
    ASSERT_TRUE(list.WriteOriginal());
    const auto records = ReadAll(dir / "SV_ORIGINAL.SPK");
    ASSERT_GT(records.size(), 14u);
    EXPECT_EQ(records[14].text, "scan_btn"); // paths start below the owner
    list.SetCplCompatibility(false);
    ASSERT_TRUE(list.WriteOriginal());
    EXPECT_EQ(ReadAll(dir / "SV_ORIGINAL.SPK")[14].text, "MainDlg");
}

TEST(LangListTest, SplitAndJoinListText)
{
    // CR LF, LF or CR each end a line. A break at the end adds no empty line, but an empty line
    // between two breaks is kept.
    EXPECT_EQ(SplitListText("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitListText("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
    EXPECT_TRUE(SplitListText("").empty());
    // Join puts CR LF after every line, the last one included.
    EXPECT_EQ(JoinListText({"a", "b"}), "a\r\nb\r\n");
    // A packed version prints as four dot-separated numbers: 0x01020C04 gives 1.2.3.4.
    EXPECT_EQ(PackedVersionText(0x01020C04), "1.2.3.4");
}

} // namespace
} // namespace sv
