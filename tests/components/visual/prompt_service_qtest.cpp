// Prompt service: switching services, dialog placement, and the Qt service's dialogs and
// folder picker driven from a timer so that no test waits on a person.
#include "components/visual/folder_picker.h"
#include "components/visual/prompt_service.h"
#include "components/visual/scripted_prompt_service.h"

#include "support/qtest_main.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>

using namespace sv;

namespace {

// Runs check on the modal dialog as soon as it is up; a dialog that a failed check left open
// is closed so that the test ends.
template <typename Dialog> void whenShown(std::function<void(Dialog*)> check)
{
    // A zero-time single shot runs only once an event loop spins. That is the modal dialog's own
    // exec loop, started by the call made after whenShown returns, so the dialog is already up.
    // QPointer turns null if the dialog is deleted while check runs.
    QTimer::singleShot(0, [check] {
        QPointer<Dialog> dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            // A dialog of another kind is rejected so that its exec returns and the test can
            // finish. QFAIL then records the failure and leaves only this lambda.
            if (auto* other = qobject_cast<QDialog*>(QApplication::activeModalWidget())) other->reject();
            QFAIL("no modal dialog of the expected kind");
            return;
        }
        check(dialog);
        // A failing QCOMPARE or QVERIFY returns from check early and can leave the dialog open. It
        // is rejected here so that the call waiting on it returns.
        if (dialog != nullptr && dialog->isVisible()) static_cast<QDialog*>(dialog.data())->reject();
    });
}

} // namespace

class PromptServiceTest : public QObject
{
    Q_OBJECT

private slots:
    // prompts() is the service in use. It is a QtPromptService by default, and each
    // ScopedPromptService installs its service until it goes out of scope. Nested scopes are
    // undone innermost first, each restoring the service that was there before it.
    void scopedServiceIsRestored()
    {
        QVERIFY(dynamic_cast<QtPromptService*>(&prompts()) != nullptr);
        ScriptedPromptService outer;
        {
            ScopedPromptService useOuter(outer);
            QCOMPARE(&prompts(), &outer);
            ScriptedPromptService inner;
            {
                ScopedPromptService useInner(inner);
                QCOMPARE(&prompts(), &inner);
            }
            QCOMPARE(&prompts(), &outer);
        }
        QVERIFY(dynamic_cast<QtPromptService*>(&prompts()) != nullptr);
    }

    // Worked numbers. Screen centre: 100 + (1000 - 300) / 2 = 450 and 50 + (700 - 200) / 2 = 300.
    // Owner centre: 500 + (400 - 300) / 2 = 550 and 100 + (400 - 200) / 2 = 200. Right edge: 100 +
    // 1000 - 300 = 800. Bottom edge: 50 + 700 - 200 = 550. Upper third: 50 + 500 / 3 = 216 in
    // integer division.
    void placement_data()
    {
        QTest::addColumn<int>("placement");
        QTest::addColumn<QPoint>("expected");
        // Work area 1000 x 700 at (100, 50), frame 300 x 200, owner 400 x 400 at (500, 100).
        QTest::newRow("screen centre") << int(DialogPlacement::ScreenCentre) << QPoint(450, 300);
        QTest::newRow("owner centre") << int(DialogPlacement::OwnerCentre) << QPoint(550, 200);
        QTest::newRow("top left") << int(DialogPlacement::TopLeft) << QPoint(100, 50);
        QTest::newRow("top right") << int(DialogPlacement::TopRight) << QPoint(800, 50);
        QTest::newRow("bottom left") << int(DialogPlacement::BottomLeft) << QPoint(100, 550);
        QTest::newRow("bottom right") << int(DialogPlacement::BottomRight) << QPoint(800, 550);
        QTest::newRow("upper third") << int(DialogPlacement::ScreenUpperThird) << QPoint(450, 216);
    }
    void placement()
    {
        QFETCH(int, placement);
        QFETCH(QPoint, expected);
        const auto at = dialogPosition(DialogPlacement(placement), QSize(300, 200), QRect(100, 50, 1000, 700),
                                       QRect(500, 100, 400, 400));
        QVERIFY(at.has_value());
        QCOMPARE(*at, expected);
    }

    // No position is returned for Default, or for OwnerCentre when the owner rectangle is empty,
    // which leaves placement to the window system.
    void placementLeftToTheWindowSystem()
    {
        const QRect work(0, 0, 800, 600);
        QVERIFY(!dialogPosition(DialogPlacement::Default, QSize(10, 10), work, QRect(0, 0, 5, 5)));
        QVERIFY(!dialogPosition(DialogPlacement::OwnerCentre, QSize(10, 10), work, QRect()));
    }

    // The second path holds bytes that are not valid UTF-8, so the round trip passes only if the
    // conversion carries the bytes through rather than replacing them.
    void pathsConvertAsBytes()
    {
        for (const std::string bytes : {"/music/Bj\xc3\xb6rk/Hom\xc3\xb3genic", "/music/caf\xe9/a\xff.mp3"})
            QCOMPARE(pathFromQt(pathToQt(bytes)), bytes);
    }

    // whenShown is queued before message() because message() blocks in the box's exec. YesNoCancel
    // gives three buttons with Yes as the default, and clicking No returns No.
    void qtMessageBox()
    {
        QtPromptService service;
        whenShown<QMessageBox>([](QMessageBox* box) {
            QCOMPARE(box->windowTitle(), QString("Question"));
            QCOMPARE(box->text(), QString("Open log file ?"));
            QCOMPARE(box->icon(), QMessageBox::Question);
            QCOMPARE(box->buttons().size(), 3);
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
            box->button(QMessageBox::No)->click();
        });
        QCOMPARE(service.message({nullptr, "Question", "Open log file ?", MessageKind::Question,
                                  MessageButtons::YesNoCancel}),
                 MessageAnswer::No);

        // A box closed by reject, with OkCancel buttons, returns Cancel.
        whenShown<QMessageBox>([](QMessageBox* box) {
            QCOMPARE(box->icon(), QMessageBox::Critical);
            box->reject(); // closed without a button
        });
        QCOMPARE(service.message(
                     {nullptr, "Error", "Unable to open file", MessageKind::Error, MessageButtons::OkCancel}),
                 MessageAnswer::Cancel);
    }

    // The edit starts with the given text "old". Accepting after changing it returns the new text.
    void qtTextPrompt()
    {
        QtPromptService service;
        whenShown<QDialog>([](QDialog* dialog) {
            auto* edit = dialog->findChild<QLineEdit*>();
            QVERIFY(edit != nullptr);
            QCOMPARE(edit->text(), QString("old"));
            edit->setText("new");
            static_cast<QDialog*>(dialog)->accept();
        });
        QCOMPARE(service.askText({nullptr, "Rename", "Name:", "old", false}), std::optional<QString>("new"));
    }

    // Request filter index 1 preselects "Any (*)", and mustExist becomes ExistingFile mode. The
    // answer reports the JPEG filter as 0, counted from 0, gives the full path of the chosen file,
    // and carries a valid size for the dialog as it was shown.
    void qtFileDialog()
    {
        test::TempDir dir;
        dir.write("cover.jpg", "x");
        dir.write("notes.txt", "x");
        const QString base = QString::fromStdString(dir.path().string());
        QtPromptService service;
        FileRequest request;
        request.caption = "Cover";
        request.directory = base;
        request.filters = QStringList{"JPEG (*.jpg *.jpeg)", "Any (*)"};
        request.filterIndex = 1;
        request.mustExist = true;
        request.acceptCaption = "Take";
        request.fileTypeCaption = "Kind:";
        request.detailView = true;
        whenShown<QFileDialog>([&](QFileDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QString("Cover"));
            QCOMPARE(dialog->nameFilters(), request.filters);
            QCOMPARE(dialog->selectedNameFilter(), QString("Any (*)"));
            QCOMPARE(dialog->labelText(QFileDialog::Accept), QString("Take"));
            QCOMPARE(dialog->labelText(QFileDialog::FileType), QString("Kind:"));
            QCOMPARE(dialog->viewMode(), QFileDialog::Detail);
            QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
            dialog->selectNameFilter("JPEG (*.jpg *.jpeg)");
            dialog->selectFile(base + "/cover.jpg");
            static_cast<QDialog*>(dialog)->accept();
        });
        const FileAnswer answer = service.chooseFile(request);
        QVERIFY(answer.accepted);
        QCOMPARE(answer.files, QStringList{base + "/cover.jpg"});
        QCOMPARE(answer.filterIndex, 0);
        QVERIFY(answer.shownSize.isValid());
    }

    // The initialized hook runs before any change is reported, and the first change reported is
    // the start folder. An accept hook that returns false keeps the picker open. The answer
    // carries the folder and its last path component as displayName.
    void qtFolderDialogHooks()
    {
        test::TempDir dir;
        dir.write("Albums/Live/track.mp3", "x");
        const QString base = QString::fromStdString(dir.path().string());
        QtPromptService service;
        FolderRequest request;
        request.caption = "Working folder";
        request.root = base;
        request.directory = base + "/Albums";
        request.statusText = "Pick one";
        bool initialized = false;
        QStringList refused;
        QStringList changes;
        request.hooks.initialized = [&] {
            initialized = true;
            QVERIFY(changes.isEmpty()); // the first folder is told after the picker is up
        };
        request.hooks.changed = [&](const QString& folder) { changes << folder; };
        request.hooks.accept = [&](const QString& folder) {
            if (folder.endsWith("/Live")) {
                refused << folder;
                return false;
            }
            return true;
        };
        whenShown<FolderPicker>([&](FolderPicker* picker) {
            QCOMPARE(picker->windowTitle(), QString("Working folder"));
            QCOMPARE(picker->currentPath(), base + "/Albums");
            auto* status = picker->findChild<QLabel*>("statusLabel");
            QVERIFY(status != nullptr);
            QCOMPARE(status->text(), QString("Pick one"));
            QVERIFY(picker->selectPath(base + "/Albums/Live"));
            picker->accept(); // refused: stays open
            QVERIFY(picker->isVisible());
            QVERIFY(picker->selectPath(base + "/Albums"));
            picker->accept();
        });
        const FolderAnswer answer = service.chooseFolder(request);
        QVERIFY(initialized);
        QCOMPARE(changes.value(0), base + "/Albums");
        QVERIFY(!refused.isEmpty());
        QVERIFY(answer.accepted);
        QCOMPARE(answer.folder, base + "/Albums");
        QCOMPARE(answer.displayName, QString("Albums"));
    }

    // The help button is created only when a help hook is set, and each click calls the hook once.
    // With the hook cleared there is no button.
    void qtFolderDialogHelpButton()
    {
        QtPromptService service;
        FolderRequest request;
        int helps = 0;
        request.hooks.help = [&] { ++helps; };
        whenShown<FolderPicker>([&](FolderPicker* picker) {
            auto* help = picker->findChild<QPushButton*>("helpButton");
            QVERIFY(help != nullptr);
            QCOMPARE(help->text(), QString("&Aide"));
            QTest::mouseClick(help, Qt::LeftButton);
            picker->reject();
        });
        QVERIFY(!service.chooseFolder(request).accepted);
        QCOMPARE(helps, 1);

        request.hooks.help = nullptr;
        whenShown<FolderPicker>([&](FolderPicker* picker) {
            QCOMPARE(picker->findChild<QPushButton*>("helpButton"), nullptr);
            picker->reject();
        });
        QVERIFY(!service.chooseFolder(request).accepted);
    }

    // With statusFollowsSelection, the status label follows the selected path. A folder the accept
    // hook refuses greys out OK. A path above the root cannot be selected, keeps the current
    // selection, and is never reported as a change.
    void qtFolderDialogStatusFollowsAndOkGreys()
    {
        test::TempDir dir;
        dir.write("Albums/Live/track.mp3", "x");
        const QString base = QString::fromStdString(dir.path().string());
        QtPromptService service;
        FolderRequest request;
        request.root = base;
        request.directory = base;
        request.statusFollowsSelection = true;
        request.hooks.accept = [](const QString& folder) { return !folder.endsWith("/Live"); };
        QStringList changes;
        request.hooks.changed = [&](const QString& folder) { changes << folder; };
        whenShown<FolderPicker>([&](FolderPicker* picker) {
            auto* status = picker->findChild<QLabel*>("statusLabel");
            QVERIFY(status != nullptr);
            QVERIFY(!status->text().isEmpty());
            QVERIFY(picker->selectPath(base + "/Albums"));
            QVERIFY(status->text().endsWith("/Albums"));
            QVERIFY(picker->selectPath(base + "/Albums/Live"));
            auto* box = picker->findChild<QDialogButtonBox*>("buttonBox");
            QVERIFY(box != nullptr);
            QVERIFY(!box->button(QDialogButtonBox::Ok)->isEnabled());
            QVERIFY(!picker->selectPath("/")); // above the root: the selection stays
            QCOMPARE(picker->currentPath(), base + "/Albums/Live");
            picker->reject();
        });
        QVERIFY(!service.chooseFolder(request).accepted);
        QVERIFY(changes.contains(base + "/Albums"));
        QVERIFY(!changes.contains("/"));
    }

    // With validate on, a typed folder that does not exist calls validateFailed with the typed
    // text. Returning true there closes the picker without accepting.
    void qtFolderDialogValidation()
    {
        test::TempDir dir;
        dir.write("Albums/track.mp3", "x");
        const QString base = QString::fromStdString(dir.path().string());
        QtPromptService service;
        FolderRequest request;
        request.directory = base;
        request.validate = true;
        QString typed;
        request.hooks.validateFailed = [&](const QString& text) {
            typed = text;
            return true; // may close
        };
        whenShown<FolderPicker>([&](FolderPicker* picker) {
            auto* edit = picker->findChild<QLineEdit*>("folderEdit");
            QVERIFY(edit != nullptr);
            edit->clear();
            QTest::keyClicks(edit, "missing");
            picker->accept();
        });
        const FolderAnswer answer = service.chooseFolder(request);
        QVERIFY(!answer.accepted);
        QCOMPARE(typed, QString("missing"));

        // A folder typed relative to the selected one is chosen.
        whenShown<FolderPicker>([&](FolderPicker* picker) {
            auto* edit = picker->findChild<QLineEdit*>("folderEdit");
            edit->clear();
            QTest::keyClicks(edit, "Albums");
            picker->accept();
        });
        const FolderAnswer typedFolder = service.chooseFolder(request);
        QVERIFY(typedFolder.accepted);
        QCOMPARE(typedFolder.folder, base + "/Albums");
    }

    // The picker lists the file system's own names: a folder whose name is not UTF-8 (a lone
    // Latin-1 byte) is shown with U+FFFD and chosen by its bytes. Hidden entries, files and what
    // the owner leaves out follow the request.
    void qtFolderPickerListsEveryName()
    {
        test::TempDir dir;
        const std::string latin1 = "caf\xe9";
        dir.write(latin1 + "/sub/track.mp3", "x");
        dir.write("Zed/track.mp3", "x");
        dir.write(".hidden/track.mp3", "x");
        dir.write("a.mp3", "x");
        const QString base = QString::fromStdString(dir.path().string());
        const QString cafe = QString::fromUtf8("caf\xef\xbf\xbd");
        // Collects the names under the single top-level item, which is the root folder.
        const auto listed = [](FolderPicker* picker) {
            QStringList names;
            auto* tree = picker->findChild<QTreeWidget*>("folderTree");
            QTreeWidgetItem* top = tree->topLevelItem(0);
            for (int i = 0; i < top->childCount(); ++i)
                names << top->child(i)->text(0);
            return names;
        };
        QtPromptService service;
        FolderRequest request;
        request.root = base;
        request.directory = base;

        whenShown<FolderPicker>([&](FolderPicker* picker) {
            // By default hidden entries and files are left out. The non-UTF-8 folder appears under
            // its replacement-character name, listed before "Zed".
            QCOMPARE(listed(picker), (QStringList{cafe, "Zed"}));
            auto* tree = picker->findChild<QTreeWidget*>("folderTree");
            QTreeWidgetItem* item = tree->topLevelItem(0)->child(0);
            // Clicking the entry puts its display path into the edit line; pressing OK accepts it.
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
            QCOMPARE(picker->findChild<QLineEdit*>("folderEdit")->text(), base + "/" + cafe);
            QTest::mouseClick(picker->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
        });
        const FolderAnswer answer = service.chooseFolder(request);
        QVERIFY(answer.accepted);
        // The answer converts back to the real bytes on disk, while displayName keeps the
        // replacement-character form.
        QCOMPARE(pathFromQt(answer.folder), dir.path().string() + "/" + latin1);
        QCOMPARE(answer.displayName, cafe);

        // The same folder as a start is opened and selected; a folder typed below it, after
        // the line's U+FFFD, is that folder's own.
        request.directory = answer.folder;
        whenShown<FolderPicker>([&](FolderPicker* picker) {
            QCOMPARE(picker->currentPath(), answer.folder);
            auto* edit = picker->findChild<QLineEdit*>("folderEdit");
            // end(false) moves the cursor to the end without selecting, so the typed "/sub" is
            // appended rather than replacing the line.
            edit->end(false);
            QTest::keyClicks(edit, "/sub");
            picker->accept();
        });
        const FolderAnswer below = service.chooseFolder(request);
        QVERIFY(below.accepted);
        QCOMPARE(pathFromQt(below.folder), dir.path().string() + "/" + latin1 + "/sub");

        request.directory = base;
        request.showFiles = true;
        request.showHidden = true;
        whenShown<FolderPicker>([&](FolderPicker* picker) {
            // With files and hidden entries shown, the order is the hidden folder, the two
            // folders, then the file.
            QCOMPARE(listed(picker), (QStringList{".hidden", cafe, "Zed", "a.mp3"}));
            picker->reject();
        });
        QVERIFY(!service.chooseFolder(request).accepted);

        // shouldShow is asked per path and hides any entry for which it returns false.
        request.hooks.shouldShow = [](const QString& path) { return !path.endsWith("/Zed"); };
        whenShown<FolderPicker>([&](FolderPicker* picker) {
            QCOMPARE(listed(picker), (QStringList{".hidden", cafe, "a.mp3"}));
            picker->reject();
        });
        QVERIFY(!service.chooseFolder(request).accepted);
    }

    // A start that is gone opens at its nearest folder that is still there; a new folder is
    // made inside the selected one (bytes that are not UTF-8 included) and selected.
    void qtFolderPickerStartGoneAndNewFolder()
    {
        test::TempDir dir;
        dir.write("Albums/caf\xe9/track.mp3", "x");
        const QString base = QString::fromStdString(dir.path().string());
        const QString latin1Folder = pathToQt(dir.path().string() + "/Albums/caf\xe9");
        QtPromptService service;
        FolderRequest request;
        request.root = base;
        request.directory = base + "/Albums/Gone/Deeper";
        whenShown<FolderPicker>([&](FolderPicker* picker) {
            // Neither Gone nor Deeper exists, so the picker opens at base/Albums, the nearest
            // folder that does.
            QCOMPARE(picker->currentPath(), base + "/Albums");
            QVERIFY(picker->selectPath(latin1Folder));
            // This second timer is queued before the click. The click opens a modal QInputDialog
            // whose exec loop runs the timer, which answers "Live" and accepts.
            QTimer::singleShot(0, [] {
                auto* ask = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
                QVERIFY(ask != nullptr);
                ask->setTextValue("Live");
                ask->accept();
            });
            QTest::mouseClick(picker->findChild<QPushButton*>("newFolderButton"), Qt::LeftButton);
            // The new folder is made inside the selected one and becomes the selection.
            QCOMPARE(picker->currentPath(), latin1Folder + "/Live");
            picker->accept();
        });
        const FolderAnswer answer = service.chooseFolder(request);
        QVERIFY(answer.accepted);
        QCOMPARE(pathFromQt(answer.folder), dir.path().string() + "/Albums/caf\xe9/Live");
        // The folder exists on disk under the parent's real bytes.
        QVERIFY(std::filesystem::is_directory(dir.path() / "Albums" / "caf\xe9" / "Live"));

        // With allowNewFolder off, no new-folder button is created.
        request.allowNewFolder = false;
        whenShown<FolderPicker>([&](FolderPicker* picker) {
            QCOMPARE(picker->findChild<QPushButton*>("newFolderButton"), nullptr);
            picker->reject();
        });
        QVERIFY(!service.chooseFolder(request).accepted);
    }
};

// Supplies main for this test class. The .moc include after it is needed because the Q_OBJECT
// class is declared in this .cpp file.
SV_QTEST_MAIN(PromptServiceTest)
#include "prompt_service_qtest.moc"
