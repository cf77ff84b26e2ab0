// Folder picker: defaults, the option rules, the special roots on XDG folders, what it asks the
// prompt service for and how its events follow the user.
#include "components/visual/browse_for_folder_dialog.h"
#include "components/visual/scripted_prompt_service.h"

#include "support/qtest_main.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QTest>

using namespace sv;

namespace {

using Set = TOptionsDirectorySet;

// Turns an option set into an int so QTest data columns can carry it; Set::fromInt turns it back
// in the test bodies.
int bits(Set set)
{
    return int(set.toInt());
}

// Points HOME and the XDG folders into a temporary folder for one test.
class FakeHome
{
public:
    // The three variables are saved before being overwritten so the destructor can put them back.
    // The user-dirs file names four folders, but only Musik, Dokumente, Public and data are
    // created, so the Bilder entry points at nothing until a test creates it.
    FakeHome()
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            saved_.append({name, qgetenv(name)});
        home_ = QString::fromStdString(dir_.path().string());
        qputenv("HOME", home_.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home_ + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (home_ + "/data").toUtf8());
        dir_.write("config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
                                            "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                            "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                                            "XDG_PUBLICSHARE_DIR=\"$HOME/Public\"\n");
        for (const char* folder : {"Musik", "Dokumente", "Public", "data"})
            QDir(home_).mkpath(folder);
    }
    ~FakeHome()
    {
        for (const auto& [name, value] : saved_) {
            // A null value means the variable was not set before, so it is unset again rather than
            // set to an empty string.
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    QString path(const QString& below) const { return home_ + "/" + below; }
    const QString& home() const { return home_; }

private:
    test::TempDir dir_;
    QString home_;
    // Name and prior value of each overridden variable, filled before any of them changes.
    QList<std::pair<const char*, QByteArray>> saved_;
};

} // namespace

class BrowseForFolderDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        TVcBrowseForFolderDialog dialog;
        QVERIFY(dialog.Directory.empty());
        QVERIFY(dialog.DisplayName.isEmpty());
        QCOMPARE(dialog.HelpContext, 0);
        // A new dialog starts with the status line and the new dialog style.
        QCOMPARE(dialog.Options(), Set(odStatusAvailable) | odNewDialogStyle);
        QCOMPARE(dialog.Position, fpScreenCenter);
        QCOMPARE(dialog.RootDirectory(), fdNoSpecialFolder);
        QVERIFY(dialog.RootDirectoryPath().empty());
        QVERIFY(dialog.Title.isEmpty());
        QVERIFY(dialog.StatusText.isEmpty());
    }

    void optionBitsFollowMemberOrder()
    {
        const TOptionsDirectory members[] = {
            odBrowseForComputer, odOnlyDirectory,       odOnlyPrinters,
            odNoBelowDomain,     odSystemAncestorsOnly, odFileSystemDirectoryOnly,
            odStatusAvailable,   odIncludeFiles,        odIncludeUrls,
            odEditBox,           odNewDialogStyle,      odShareable,
            odUsageHint,         odNoNewButtonFolder,   odValidate};
        // Each member's value must be its bit at its index, e.g. odStatusAvailable, seventh in the
        // list, is 1 << 6 = 64.
        for (std::uint32_t n = 0; n < std::size(members); ++n)
            QCOMPARE(std::uint32_t(members[n]), 1u << n);
    }

    void optionRules_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("next");
        QTest::addColumn<int>("expected");
        // Each row records a start option set, the set passed next and the set SetOptions must
        // leave, all stored as ints.
        auto row = [](const char* name, Set start, Set next, Set expected) {
            QTest::newRow(name) << bits(start) << bits(next) << bits(expected);
        };
        // Adding urls to an empty set pulls in everything urls depend on: files, the edit box and
        // the new style.
        row("urls bring files, edit box and new style", {}, Set(odIncludeUrls),
            Set(odIncludeFiles) | odIncludeUrls | odEditBox | odNewDialogStyle);
        row("shareable brings new style", {}, Set(odShareable), Set(odShareable) | odNewDialogStyle);
        // Usage hint and edit box exclude each other; when both are passed, the one newly added
        // wins and the one already held is dropped, as the next row shows from the other side.
        row("usage hint drops the edit box", Set(odEditBox), Set(odEditBox) | odUsageHint,
            Set(odUsageHint) | odNewDialogStyle);
        row("validate brings the edit box", {}, Set(odValidate), Set(odValidate) | odEditBox);
        row("edit box drops the usage hint", Set(odUsageHint) | odNewDialogStyle,
            Set(odUsageHint) | odNewDialogStyle | odEditBox, Set(odEditBox) | odNewDialogStyle);
        // Removing the edit box also removes what needs it: urls and validation. Files and new
        // style survive.
        row("no edit box: no urls, no validation",
            Set(odEditBox) | odValidate | odIncludeUrls | odIncludeFiles | odNewDialogStyle,
            Set(odValidate) | odIncludeUrls | odIncludeFiles | odNewDialogStyle,
            Set(odIncludeFiles) | odNewDialogStyle);
        // Dropping the new style takes urls, sharing and the usage hint with it, here leaving an
        // empty set.
        row("no new style: no urls, sharing or hint", Set(odNewDialogStyle) | odShareable | odUsageHint,
            Set(odShareable) | odUsageHint, Set());
        row("no files: no urls", Set(odIncludeUrls) | odIncludeFiles | odEditBox | odNewDialogStyle,
            Set(odIncludeUrls) | odEditBox | odNewDialogStyle, Set(odEditBox) | odNewDialogStyle);
        // Start holds the new style and next drops it, yet urls still bring files, the edit box
        // and the new style back. The expected set ends without urls, unlike the row that starts
        // empty.
        row("urls alone from the default set", Set(odStatusAvailable) | odNewDialogStyle, Set(odIncludeUrls),
            Set(odIncludeFiles) | odEditBox | odNewDialogStyle);
        row("unrelated options stay", Set(odStatusAvailable) | odNewDialogStyle,
            Set(odStatusAvailable) | odNewDialogStyle | odNoNewButtonFolder | odFileSystemDirectoryOnly,
            Set(odStatusAvailable) | odNewDialogStyle | odNoNewButtonFolder | odFileSystemDirectoryOnly);
    }
    void optionRules()
    {
        QFETCH(int, start);
        QFETCH(int, next);
        QFETCH(int, expected);
        TVcBrowseForFolderDialog dialog;
        dialog.SetOptions(Set::fromInt(start));
        // Every start set must already be stable under the rules, so that only the second
        // SetOptions call applies a rule.
        QCOMPARE(dialog.Options(), Set::fromInt(start));
        dialog.SetOptions(Set::fromInt(next));
        QCOMPARE(dialog.Options(), Set::fromInt(expected));
    }

    // Special folders are resolved from the fake user-dirs file, with HOME expanded to the
    // temporary home.
    void specialFoldersOnXdg()
    {
        FakeHome home;
        QCOMPARE(SpecialFolderPath(fdMyMusic), home.path("Musik"));
        QCOMPARE(SpecialFolderPath(fdPersonal), home.path("Dokumente"));
        QCOMPARE(SpecialFolderPath(fdMyDocuments), home.path("Dokumente"));
        QCOMPARE(SpecialFolderPath(fdMyPictures), home.path("Dokumente")); // "Bilder" is missing
        // Common music resolves to the folder named by the public-share entry.
        QCOMPARE(SpecialFolderPath(fdCommonMusic), home.path("Public"));
        QCOMPARE(SpecialFolderPath(fdAppData), home.path("data"));
        QCOMPARE(SpecialFolderPath(fdProfile), home.home());
        // The root folder is always "/", while folders with no file-system path, such as the
        // control panel, and fdNoSpecialFolder give an empty string.
        QCOMPARE(SpecialFolderPath(fdRootFolder), QString("/"));
        QCOMPARE(SpecialFolderPath(fdControlPanel), QString());
        QCOMPARE(SpecialFolderPath(fdNoSpecialFolder), QString());
        // Creating Bilder afterwards must change the answer, so the lookup checks the file system
        // on each call rather than when FakeHome is built.
        QDir(home.home()).mkpath("Bilder");
        QCOMPARE(SpecialFolderPath(fdMyPictures), home.path("Bilder"));
    }

    void specialFolderFallbacks_data()
    {
        QTest::addColumn<int>("folder");
        QTest::addColumn<int>("fallback");
        // Personal-side folders fall back to fdPersonal and common ones to fdCommonDocuments;
        // music and personal themselves end the chain.
        QTest::newRow("pictures") << int(fdMyPictures) << int(fdPersonal);
        QTest::newRow("documents") << int(fdMyDocuments) << int(fdPersonal);
        QTest::newRow("video") << int(fdMyVideo) << int(fdPersonal);
        QTest::newRow("common music") << int(fdCommonMusic) << int(fdCommonDocuments);
        QTest::newRow("common pictures") << int(fdCommonPictures) << int(fdCommonDocuments);
        QTest::newRow("common video") << int(fdCommonVideo) << int(fdCommonDocuments);
        QTest::newRow("music has none") << int(fdMyMusic) << int(fdNoSpecialFolder);
        QTest::newRow("personal has none") << int(fdPersonal) << int(fdNoSpecialFolder);
    }
    void specialFolderFallbacks()
    {
        QFETCH(int, folder);
        QFETCH(int, fallback);
        QCOMPARE(int(SpecialFolderFallback(TFromDirectory(folder))), fallback);
    }

    void rootDirectorySetters()
    {
        FakeHome home;
        TVcBrowseForFolderDialog dialog;
        // Setting a special folder resolves its path; switching back to fdNoSpecialFolder keeps
        // that resolved path as a plain root path, and setting a path resets the special folder.
        dialog.SetRootDirectory(fdMyMusic);
        QCOMPARE(dialog.GetRootDirectoryPath(), (home.path("Musik")).toStdString());
        dialog.SetRootDirectory(fdNoSpecialFolder); // keeps the folder as a plain path
        QCOMPARE(dialog.RootDirectoryPath(), home.path("Musik").toStdString());
        QCOMPARE(dialog.GetRootDirectoryPath(), home.path("Musik").toStdString());
        dialog.SetRootDirectory(fdRootFolder);
        dialog.SetRootDirectoryPath("/srv/music");
        QCOMPARE(dialog.RootDirectory(), fdNoSpecialFolder);
        QCOMPARE(dialog.GetRootDirectoryPath(), std::string("/srv/music"));
    }

    void requestFromDefaults()
    {
        TVcBrowseForFolderDialog dialog;
        dialog.Title = "Working folder";
        dialog.StatusText = "Pick the folder to scan";
        dialog.Directory = "/tmp";
        // With a null owner and default options, the status text stays fixed, files are hidden, a
        // new-folder button is allowed, no validation is asked and the dialog is centred on the
        // screen.
        const FolderRequest request = dialog.BuildRequest(nullptr);
        QCOMPARE(request.caption, QString("Working folder"));
        QCOMPARE(request.statusText, QString("Pick the folder to scan"));
        QVERIFY(!request.statusFollowsSelection);
        QCOMPARE(request.directory, QString("/tmp"));
        QVERIFY(request.root.isEmpty());
        QVERIFY(!request.showFiles);
        QVERIFY(request.allowNewFolder);
        QVERIFY(!request.validate);
        QCOMPARE(request.placement, DialogPlacement::ScreenCentre);
    }

    void requestFromOptions_data()
    {
        QTest::addColumn<int>("options");
        QTest::addColumn<bool>("statusFollows");
        QTest::addColumn<bool>("showFiles");
        QTest::addColumn<bool>("newFolder");
        QTest::addColumn<bool>("validate");
        // The status line follows the selection only in the old style with odStatusAvailable. The
        // new-folder button needs the new style and no odNoNewButtonFolder, while files and
        // validation map straight from their options.
        QTest::newRow("old style with status line")
            << bits(Set(odStatusAvailable)) << true << false << false << false;
        QTest::newRow("old style, no status") << bits(Set()) << false << false << false << false;
        QTest::newRow("no new-folder button")
            << bits(Set(odNewDialogStyle) | odNoNewButtonFolder) << false << false << false << false;
        QTest::newRow("files and validation")
            << bits(Set(odNewDialogStyle) | odIncludeFiles | odValidate) << false << true << true << true;
    }
    void requestFromOptions()
    {
        QFETCH(int, options);
        QFETCH(bool, statusFollows);
        QFETCH(bool, showFiles);
        QFETCH(bool, newFolder);
        QFETCH(bool, validate);
        TVcBrowseForFolderDialog dialog;
        dialog.SetOptions(Set::fromInt(options));
        const FolderRequest request = dialog.BuildRequest(nullptr);
        QCOMPARE(request.statusFollowsSelection, statusFollows);
        QCOMPARE(request.showFiles, showFiles);
        QCOMPARE(request.allowNewFolder, newFolder);
        QCOMPARE(request.validate, validate);
    }

    void positions_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("placement");
        // Each folder position maps one-to-one onto a DialogPlacement; the form centre becomes the
        // owner centre.
        QTest::newRow("default") << int(fpDefault) << int(DialogPlacement::Default);
        QTest::newRow("screen") << int(fpScreenCenter) << int(DialogPlacement::ScreenCentre);
        QTest::newRow("form") << int(fpFormCenter) << int(DialogPlacement::OwnerCentre);
        QTest::newRow("top left") << int(fpTopLeft) << int(DialogPlacement::TopLeft);
        QTest::newRow("top right") << int(fpTopRight) << int(DialogPlacement::TopRight);
        QTest::newRow("bottom left") << int(fpBottomLeft) << int(DialogPlacement::BottomLeft);
        QTest::newRow("bottom right") << int(fpBottomRight) << int(DialogPlacement::BottomRight);
    }
    void positions()
    {
        QFETCH(int, position);
        QFETCH(int, placement);
        TVcBrowseForFolderDialog dialog;
        dialog.Position = TVcFolderPos(position);
        QCOMPARE(int(dialog.BuildRequest(nullptr).placement), placement);
    }

    void missingRootGivesTheWholeFileSystem()
    {
        TVcBrowseForFolderDialog dialog;
        dialog.SetRootDirectoryPath("/no/such/folder/here");
        // A root folder that does not exist yields an empty root, which leaves the whole file
        // system browsable.
        QVERIFY(dialog.BuildRequest(nullptr).root.isEmpty());
    }

    void pickingAFolder()
    {
        test::TempDir dir;
        const QString base = QString::fromStdString(dir.path().string());
        QDir(base).mkpath("Albums/Live");
        ScriptedPromptService script;
        ScopedPromptService use(script);
        // The scripted answer passes through base and Albums before settling on Albums/Live, with
        // neither of its flags set.
        script.answerFolder({{base, base + "/Albums"}, base + "/Albums/Live", false, false});

        TVcBrowseForFolderDialog dialog;
        dialog.SetRootDirectoryPath(base.toStdString());
        QStringList events;
        dialog.OnInitialized = [&](QObject*) { events << "init"; };
        dialog.OnChange = [&](QObject*, const std::string& folder) {
            // Stripping the base prefix makes the base folder itself show up as an empty name.
            events << "change " + QString::fromStdString(folder).mid(base.size());
        };
        QVERIFY(dialog.Execute());
        // OnInitialized fires once before any change, and OnChange fires for each folder visited,
        // ending with the chosen one.
        QCOMPARE(events, QStringList({"init", "change ", "change /Albums", "change /Albums/Live"}));
        QCOMPARE(dialog.Directory, (base + "/Albums/Live").toStdString());
        // DisplayName is the last path component of the chosen folder.
        QCOMPARE(dialog.DisplayName, QString("Live"));
        // The root handed to the prompt service is the root path set on the dialog.
        QCOMPARE(script.folders().front().root, base);
    }

    void helpContextGivesAHelpButton()
    {
        TVcBrowseForFolderDialog dialog;
        // With neither HelpContext nor OnHelp set there is no help hook; with both set, calling
        // the hook passes HelpContext to OnHelp.
        QVERIFY(!dialog.BuildRequest(nullptr).hooks.help);
        dialog.HelpContext = 42;
        int context = 0;
        dialog.OnHelp = [&](QObject*, int help) { context = help; };
        const FolderRequest request = dialog.BuildRequest(nullptr);
        QVERIFY(bool(request.hooks.help));
        request.hooks.help();
        QCOMPARE(context, 42);
    }

    void refusedFolderGivesNoResult()
    {
        ScriptedPromptService script;
        ScopedPromptService use(script);
        script.answerFolder({{}, "/tmp", false, false});
        TVcBrowseForFolderDialog dialog;
        dialog.Directory = "/home";
        QStringList asked;
        // Refusing the chosen folder in OnAcceptChange makes Execute fail and leaves Directory at
        // its earlier value.
        dialog.OnAcceptChange = [&](QObject*, const std::string& folder, bool& accept) {
            asked << QString::fromStdString(folder);
            accept = false;
        };
        QVERIFY(!dialog.Execute());
        QCOMPARE(asked, QStringList{"/tmp"});
        QCOMPARE(dialog.Directory, std::string("/home"));
    }

    void typedNameThatIsNoFolder()
    {
        ScriptedPromptService script;
        ScopedPromptService use(script);
        script.answerFolder({{}, "/no/such/folder", true, false});
        TVcBrowseForFolderDialog dialog;
        // With validation on, the scripted name that is no existing folder makes Execute fail and
        // passes the typed text to OnValidateFailed.
        dialog.SetOptions(dialog.Options() | odValidate);
        QString typed;
        dialog.OnValidateFailed = [&](QObject*, const QString& text, bool& mayClose) {
            typed = text;
            QVERIFY(mayClose); // starts true
        };
        QVERIFY(!dialog.Execute());
        QCOMPARE(typed, QString("/no/such/folder"));
        // The hook the picker gets answers "may close" unless the event says otherwise.
        dialog.OnValidateFailed = [](QObject*, const QString&, bool& mayClose) { mayClose = false; };
        // The hook returns whatever mayClose the event leaves, here false.
        QVERIFY(!dialog.BuildRequest(nullptr).hooks.validateFailed("x"));
    }

    void shouldShowAndEnumerationFlags()
    {
        TVcBrowseForFolderDialog dialog;
        // Without OnShouldShow the request carries no filter; once assigned, the hook returns the
        // show flag the event sets.
        QVERIFY(!dialog.BuildRequest(nullptr).hooks.shouldShow); // all items when unassigned
        dialog.OnShouldShow = [](QObject*, const std::string& item, bool& show) {
            show = item.find("/.") == std::string::npos;
        };
        const FolderRequest request = dialog.BuildRequest(nullptr);
        QVERIFY(request.hooks.shouldShow("/music/Album"));
        QVERIFY(!request.hooks.shouldShow("/music/.cache"));

        TVcBrowsableObjectClasses seen;
        // BuildRequest calls OnGetEnumFlags with ocFolders alone; the classes the event adds
        // become showFiles and showHidden in the request.
        dialog.OnGetEnumFlags = [&](QObject*, const std::string&, TVcBrowsableObjectClasses& flags) {
            seen = flags;
            flags |= TVcBrowsableObjectClasses(ocNonFolders) | ocIncludeHidden;
        };
        const FolderRequest withFlags = dialog.BuildRequest(nullptr);
        QCOMPARE(seen, TVcBrowsableObjectClasses(ocFolders));
        QVERIFY(withFlags.showFiles);
        QVERIFY(withFlags.showHidden);
    }

    void eventExceptionsStayInside()
    {
        ScriptedPromptService script;
        ScopedPromptService use(script);
        script.answerFolder({{}, "/tmp", false, false});
        TVcBrowseForFolderDialog dialog;
        // An exception from an event handler must not abort Execute; the chosen folder is still
        // taken.
        dialog.OnChange = [](QObject*, const std::string&) { throw std::runtime_error("handler failed"); };
        QVERIFY(dialog.Execute());
        QCOMPARE(dialog.Directory, std::string("/tmp"));
    }
};

SV_QTEST_MAIN(BrowseForFolderDialogTest)
#include "browse_for_folder_dialog_qtest.moc"
