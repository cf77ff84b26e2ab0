// Language packs on real Qt forms (offscreen): the template of a small dialog written and read
// back, a translated pack applied to it, the "-co" switch, and the language choice list.
#include "app/language/qt_lang_tree.h"

#include "app/language/language_choice.h"
#include "common/lang_list.h"
#include "common/store_file.h"
#include "common/text_storage.h"
#include "components/core/settings_store.h"
#include "support/qtest_main.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>
#include <map>
#include <memory>

using namespace sv;

namespace {

// One entry of a hand-written pack, written as its tag and text; WritePack writes tag 768 as the
// integer 0 and ignores its text.
struct Pack
{
    std::int32_t tag;
    std::string text;
};

// Builds a pack file from nothing. It writes a fixed header first: the language id, the name, the
// name plus " (pack)" as the title the choice lists show, and an optional flag image under tag 5.
// Then it writes the entries in the given order, so each group's layout is entirely up to the
// caller.
void WritePack(const std::filesystem::path& path, std::uint16_t id, const std::string& name,
               const std::vector<Pack>& entries, const std::string& flag = {})
{
    TStorefile file;
    file.SetSignature(kLanguageSignature);
    file.SetFilename(path.string());
    // Deletes any file already at the path, so each pack is written into a new store.
    std::filesystem::remove(path);
    file.Open();
    // Puts the id in the low 16 bits above a 4 in the high half; 0x040C gives 0x0004040C.
    file.WriteInt(0, 4 << 16 | id);
    file.WriteString(1, name);
    file.WriteString(2, name + " (pack)");
    file.WriteString(3, "");
    file.WriteString(4, "");
    file.WriteString(5, flag);
    file.WriteInt(512, 0x01000000);
    file.WriteInt(516, 0);
    file.WriteString(517, "");
    file.WriteString(518, "");
    file.WriteString(513, "");
    file.WriteString(514, "");
    file.WriteInt(515, 1);
    file.WriteInt(516, 1);
    // The tests write each group as a path, a 768 marker and three text slots, which is the shape
    // ReadGroups expects.
    for (const auto& e : entries) {
        if (e.tag == 768) file.WriteInt(768, 0);
        else file.WriteString(e.tag, e.text);
    }
}

// Reopens a pack read-only and regroups its records by component path, each with the (tag, text)
// pairs of its three slots. If the file fails to open, the map comes back empty, so a failed save
// shows up as missing groups.
std::map<std::string, std::vector<std::pair<std::int32_t, std::string>>> ReadGroups(const std::filesystem::path& path)
{
    TStorefile file;
    file.SetSignature(kLanguageSignature);
    file.SetFilename(path.string());
    file.SetReadOnly(true);
    file.Open();
    std::map<std::string, std::vector<std::pair<std::int32_t, std::string>>> groups;
    if (!file.Opened()) return groups;
    // Skips the header. WritePack writes fourteen records before its first group.
    file.GoTo(14);
    while (!file.Eof()) {
        std::string componentPath;
        file.ReadString(componentPath, true);
        // operator[] creates the group on first sight; a path seen twice appends to the same
        // vector, giving more than three pairs.
        auto& group = groups[componentPath];
        // Steps over the record after the path; in the hand-written packs that is the 768 marker.
        file.Next(); // alignment
        // Slots come in a fixed order: text (tag 1), hint (tag 18), then lines (tag 3). An unused
        // slot reads as tag 0 with empty text.
        for (int i = 0; i < 3; ++i) {
            std::string text;
            const std::int32_t tag = file.ReadString(text, true);
            group.emplace_back(tag, text);
        }
    }
    return groups;
}

// A dialog with one control of each kind the packs reach.
struct TestForm
{
    // The dialog owns every widget through the Qt parent chain; the pointer fields only give the
    // tests direct access.
    QDialog dialog;
    QPushButton* button;
    QLabel* label;
    QComboBox* combo;
    QListWidget* list;
    QLineEdit* edit;
    QPlainTextEdit* memo;
    QTabWidget* tabs;
    QMenu* menu;
    QAction* action;
    QGroupBox* group;
    // Holds a list of texts outside any widget. The anchor below exposes it to the tree as
    // component TS_test.
    TTextStorage storage;

    TestForm()
    {
        dialog.setObjectName("TestDlg");
        dialog.setWindowTitle("Test");
        auto* layout = new QVBoxLayout(&dialog);
        button = new QPushButton("Scan", &dialog);
        button->setObjectName("scan_btn");
        button->setToolTip("Scan the folders");
        label = new QLabel("Server", &dialog);
        label->setObjectName("server_lbl");
        combo = new QComboBox(&dialog);
        combo->setObjectName("rename_cmb");
        combo->addItems({"Artist", "Title", "Album"});
        // A selected item other than the first lets the pack test check that replacing the items
        // keeps the selection.
        combo->setCurrentIndex(1);
        list = new QListWidget(&dialog);
        list->setObjectName("tools_lst");
        list->addItems({"Rename", "Merge"});
        list->setCurrentRow(1);
        edit = new QLineEdit("find me", &dialog);
        edit->setObjectName("search_txt");
        memo = new QPlainTextEdit("first\nsecond", &dialog);
        memo->setObjectName("notes_mem");
        tabs = new QTabWidget(&dialog);
        tabs->setObjectName("pages");
        // Created without a parent; addTab reparents it into the tab widget, so the dialog still
        // owns it.
        auto* page = new QWidget;
        page->setObjectName("general_tab");
        tabs->addTab(page, "General");
        group = new QGroupBox("Library", page);
        group->setObjectName("lib_grp");
        menu = new QMenu("File", &dialog);
        menu->setObjectName("file_mnu");
        action = menu->addAction("Open");
        action->setObjectName("open_act");
        action->setStatusTip("Open a file");
        // The menu and the group box stay out of the layout, yet the template test still expects
        // groups for both.
        for (QWidget* w : std::initializer_list<QWidget*>{button, label, combo, list, edit, memo, tabs}) layout->addWidget(w);
        storage.SetItems({"Files", "Unable to delete file"});
        storage.Loaded();
        // Names the storage TS_test under the dialog, which gives the group path "TestDlg.TS_test"
        // used by the template and the packs.
        new TextStorageAnchor(&dialog, &storage, "TS_test");
    }
};

} // namespace

class QtLangTreeTest : public QObject
{
    Q_OBJECT

private slots:
    // Saves a template of the form with no exclusions and reads it back. Each group's path is the
    // dialog name joined by a dot to the control's object name. Combo items and memo text go to
    // the third slot as lines, each ending in CRLF. Tool tips and status tips go to the second
    // slot.
    void templateListsEveryTextOfTheForm()
    {
        test::TempDir dir;
        TestForm form;
        QtLangComponentTree tree(&form.dialog);
        LangExclusions none;
        TLanguageRecord templ(4, &tree, &none);
        QVERIFY(templ.Save((dir / "SV_ORIGINAL.SPK").string()));
        auto groups = ReadGroups(dir / "SV_ORIGINAL.SPK");
        using G = std::vector<std::pair<std::int32_t, std::string>>;
        QCOMPARE(groups["TestDlg"], (G{{1, "Test"}, {0, ""}, {0, ""}}));
        QCOMPARE(groups["TestDlg.scan_btn"], (G{{1, "Scan"}, {18, "Scan the folders"}, {0, ""}}));
        QCOMPARE(groups["TestDlg.rename_cmb"], (G{{0, ""}, {0, ""}, {3, "Artist\r\nTitle\r\nAlbum\r\n"}}));
        QCOMPARE(groups["TestDlg.search_txt"], (G{{1, "find me"}, {0, ""}, {0, ""}}));
        QCOMPARE(groups["TestDlg.notes_mem"], (G{{0, ""}, {0, ""}, {3, "first\r\nsecond\r\n"}}));
        QCOMPARE(groups["TestDlg.general_tab"], (G{{1, "General"}, {0, ""}, {0, ""}}));
        QCOMPARE(groups["TestDlg.lib_grp"], (G{{1, "Library"}, {0, ""}, {0, ""}}));
        QCOMPARE(groups["TestDlg.open_act"], (G{{1, "Open"}, {18, "Open a file"}, {0, ""}}));
        QCOMPARE(groups["TestDlg.file_mnu"], (G{{1, "File"}, {0, ""}, {0, ""}}));
        QCOMPARE(groups["TestDlg.TS_test"], (G{{0, ""}, {0, ""}, {3, "Files\r\nUnable to delete file\r\n"}}));
        QVERIFY(!groups.count("TestDlg.pages")); // a tab widget itself has no text
    }

    // The pack holds cases the loader must survive: an upper/lower-case mismatch, too many lines,
    // too few lines, a slot tagged like the template, and a group for a form that is not open. The
    // loader must apply what fits and leave the rest alone.
    void translatedPackAppliesToTheForm()
    {
        test::TempDir dir;
        TestForm form;
        QtLangComponentTree tree(&form.dialog);
        LangExclusions none;
        const auto file = dir / "SV_0000040C.SPK";
        WritePack(file, 0x040C, "Français",
                  {{529, "TestDlg"}, {768, ""}, {0x21, "Essai"}, {0, ""}, {0, ""},
                   {531, "testdlg.scan_btn"}, {768, ""}, {0x21, "Analyser"}, {0x32, "Analyser les dossiers"}, {0, ""},
                   {529, "TestDlg.rename_cmb"}, {768, ""}, {0, ""}, {0, ""}, {0x23, "Artiste\r\nTitre\r\nAlbum\r\nEn trop\r\n"},
                   {529, "TestDlg.tools_lst"}, {768, ""}, {0, ""}, {0, ""}, {0x23, "Renommer\r\n"},
                   {529, "TestDlg.notes_mem"}, {768, ""}, {0, ""}, {0, ""}, {0x23, "premier\r\n"},
                   {529, "TestDlg.general_tab"}, {768, ""}, {0x21, "Général"}, {0, ""}, {0, ""},
                   {529, "TestDlg.open_act"}, {768, ""}, {0x21, "Ouvrir"}, {0x22, "Ouvrir un fichier"}, {0, ""},
                   {529, "TestDlg.server_lbl"}, {768, ""}, {0x21, std::string("Serveur \xE9tranger")}, {0, ""}, {0, ""},
                   {529, "TestDlg.TS_test"}, {768, ""}, {0, ""}, {0, ""}, {0x23, "Fichiers\r\n"},
                   {529, "TestDlg.search_txt"}, {768, ""}, {1, "not translated"}, {0, ""}, {0, ""},
                   {529, "OtherDlg.ok_btn"}, {768, ""}, {0x21, "OK"}, {0, ""}, {0, ""}});
        TLanguageRecord pack(4, &tree, &none);
        QVERIFY(pack.LoadAndApply(file.string()));
        QCOMPARE(form.dialog.windowTitle(), QString("Essai"));
        // The button's group path is all lower case in the pack, yet it still applies.
        QCOMPARE(form.button->text(), QString("Analyser"));
        QCOMPARE(form.button->toolTip(), QString("Analyser les dossiers"));
        // The pack gives four lines for three items. The extra line is dropped, and both the count
        // and the selection stay as they were.
        QCOMPARE(form.combo->itemText(0), QString("Artiste"));
        QCOMPARE(form.combo->count(), 3);
        QCOMPARE(form.combo->currentIndex(), 1);
        // Only one line was given, so only the first row changes; the second keeps its text and
        // the selection stays on it.
        QCOMPARE(form.list->item(0)->text(), QString("Renommer"));
        QCOMPARE(form.list->item(1)->text(), QString("Merge"));
        QCOMPARE(form.list->currentRow(), 1);
        // One line replaces only the first line of the memo; the rest of the text remains.
        QCOMPARE(form.memo->toPlainText(), QString("premier\nsecond"));
        QCOMPARE(form.tabs->tabText(0), QString("Général"));
        QCOMPARE(form.action->text(), QString("Ouvrir"));
        QCOMPARE(form.action->statusTip(), QString("Ouvrir un fichier"));
        QCOMPARE(form.label->text(), QString::fromUtf8("Serveur étranger")); // 8-bit text of an older tool
        // The storage is looked up by its original text in lower case and returns the translation.
        QCOMPARE(QString::fromStdString(form.storage.GetText("files")), QString("Fichiers"));
        // The search field's slot uses tag 1, as in the template, not the 0x21 of the other
        // applied text slots, and the field keeps its text.
        QCOMPARE(form.edit->text(), QString("find me"));
    }

    // Runs the first activation with the "/co" switch, which writes the template from the open
    // forms. It then checks two language choice lists, one of which is destroyed mid-test, and the
    // saved setting.
    void commandLineWritesTheRunningFormsAndChoiceListSwitches()
    {
        test::TempDir dir;
        TestForm form;
        form.dialog.show();
        QtLangComponentTree tree(&form.dialog);
        TLangList langue("langue", &tree);
        langue.SetBaseFolder(dir.path().string());
        langue.SetFilePrefix("SV_");
        langue.SetRegKey("Software\\Pellmoor\\Sonovault");
        langue.SetSettingsStore(SettingsStore(dir / "config"));

        // Encodes a 20 x 14 blue image as BMP bytes and stores them as the German pack's flag.
        QImage flag(20, 14, QImage::Format_RGB32);
        flag.fill(Qt::blue);
        QByteArray bmp;
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        flag.save(&buffer, "BMP");
        WritePack(dir / "SV_00000407.SPK", 0x0407, "Deutsch", {{529, "TestDlg.scan_btn"}, {768, ""}, {0x21, "Suchen"}, {0, ""}, {0, ""}},
                  bmp.toStdString());
        WritePack(dir / "SV_0000040C.SPK", 0x040C, "Français", {{529, "TestDlg.scan_btn"}, {768, ""}, {0x21, "Analyser"}, {0, ""}, {0, ""}});

        langue.FirstActivate({"/co"});
        auto groups = ReadGroups(dir / "SV_ORIGINAL.SPK");
        QCOMPARE(groups["TestDlg.scan_btn"][0].second, std::string("Scan"));
        // Only the two translated packs count as languages; the template written just above does
        // not.
        QCOMPARE(langue.LanguageCount(), 2);

        std::vector<std::string> switched;
        langue.AfterLanguageSwitch = [&] { switched.push_back(langue.GetLanguageName()); };
        TLanguageChoice first;
        first.SetLanguageList(&langue);
        QCOMPARE(first.List()->count(), 2);
        // Row 0 is the French pack and row 1 the German one; the clicks and indexes below depend
        // on this order.
        QCOMPARE(first.List()->item(0)->text(), QString::fromUtf8("Français [1.0.0.0] - "));
        {
            auto second = std::make_unique<TLanguageChoice>();
            second->SetLanguageList(&langue);
            QSignalSpy clicks(second.get(), &TLanguageChoice::clicked);
            // Clicking row 1 of one list switches the language, re-applies the pack to the form,
            // moves the other list's selection and calls the handler exactly once.
            QTest::mouseClick(second->List()->viewport(), Qt::LeftButton, {},
                              second->List()->visualItemRect(second->List()->item(1)).center());
            QCOMPARE(clicks.count(), 1);
            QCOMPARE(form.button->text(), QString("Suchen"));
            QCOMPARE(second->Title()->text(), QString("Deutsch (pack)"));
            QCOMPARE(first.List()->currentRow(), 1);
            // The title in the first list starts with two spaces, while the title in the list that
            // was clicked has none.
            QCOMPARE(first.Title()->text(), QString("  Deutsch (pack)"));
            QCOMPARE(switched, (std::vector<std::string>{"Deutsch"}));
        }
        // The second list is gone: switching still reaches the first list and the handler.
        langue.SetLanguageIndex(0);
        QCOMPARE(form.button->text(), QString("Analyser"));
        QCOMPARE(first.List()->currentRow(), 0);
        QCOMPARE(switched.size(), std::size_t(2));
        // The setting keeps the language id as a decimal string, 0x040C giving "1036".
        QCOMPARE(SettingsStore(dir / "config").ReadString("Software\\Pellmoor\\Sonovault", "langue"),
                 std::to_string(0x040C));

        // Rows carry the framed flag; a language without flag shows an empty 2 x 2 frame.
        QCOMPARE(LanguageChoiceController::FramedFlag(langue, 1).size(), QSize(22, 16));
        // The German flag is 20 x 14, and the frame adds one pixel on each side, giving 22 x 16.
        QCOMPARE(LanguageChoiceController::FramedFlag(langue, 0).size(), QSize(2, 2));

        // Detaching the language list empties the rows.
        first.SetLanguageList(nullptr);
        QCOMPARE(first.List()->count(), 0);
    }
};

// The .moc include after this line is needed because the Q_OBJECT test class is declared in this
// .cpp file.
SV_QTEST_MAIN(QtLangTreeTest)
#include "qt_lang_tree_qtest.moc"
