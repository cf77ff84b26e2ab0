// Prompt service: switching services, dialog placement, and the Qt service's own dialogs
// driven from a timer so that no test waits on a person.
#include "components/visual/prompt_service.h"
#include "components/visual/scripted_prompt_service.h"

#include "support/qtest_main.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace sv;

namespace {

// Runs check on the modal dialog as soon as it is up; a dialog that a failed check left open
// is closed so that the test ends.
template <typename Dialog> void whenShown(std::function<void(Dialog*)> check)
{
    QTimer::singleShot(0, [check] {
        QPointer<Dialog> dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            if (auto* other = qobject_cast<QDialog*>(QApplication::activeModalWidget())) other->reject();
            QFAIL("no modal dialog of the expected kind");
            return;
        }
        check(dialog);
        if (dialog != nullptr && dialog->isVisible()) static_cast<QDialog*>(dialog.data())->reject();
    });
}

} // namespace

class PromptServiceTest : public QObject
{
    Q_OBJECT

private slots:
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

    void placementLeftToTheWindowSystem()
    {
        const QRect work(0, 0, 800, 600);
        QVERIFY(!dialogPosition(DialogPlacement::Default, QSize(10, 10), work, QRect(0, 0, 5, 5)));
        QVERIFY(!dialogPosition(DialogPlacement::OwnerCentre, QSize(10, 10), work, QRect()));
    }

    void pathsConvertAsBytes()
    {
        for (const std::string bytes : {"/music/Bj\xc3\xb6rk/Hom\xc3\xb3genic", "/music/caf\xe9/a\xff.mp3"})
            QCOMPARE(pathFromQt(pathToQt(bytes)), bytes);
    }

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

        whenShown<QMessageBox>([](QMessageBox* box) {
            QCOMPARE(box->icon(), QMessageBox::Critical);
            box->reject(); // closed without a button
        });
        QCOMPARE(service.message(
                     {nullptr, "Error", "Unable to open file", MessageKind::Error, MessageButtons::OkCancel}),
                 MessageAnswer::Cancel);
    }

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
        request.hooks.initialized = [&] { initialized = true; };
        request.hooks.accept = [&](const QString& folder) {
            if (folder.endsWith("/Live")) {
                refused << folder;
                return false;
            }
            return true;
        };
        whenShown<QFileDialog>([&](QFileDialog* dialog) {
            QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
            auto* status = dialog->findChild<QLabel*>("statusLabel");
            QVERIFY(status != nullptr);
            QCOMPARE(status->text(), QString("Pick one"));
            dialog->selectFile(base + "/Albums/Live");
            static_cast<QDialog*>(dialog)->accept(); // refused: stays open
            QVERIFY(dialog->isVisible());
            dialog->selectFile(base + "/Albums");
            static_cast<QDialog*>(dialog)->accept();
        });
        const FolderAnswer answer = service.chooseFolder(request);
        QVERIFY(initialized);
        QVERIFY(!refused.isEmpty());
        QVERIFY(answer.accepted);
        QCOMPARE(answer.folder, base + "/Albums");
        QCOMPARE(answer.displayName, QString("Albums"));
    }

    void qtFolderDialogHelpButton()
    {
        QtPromptService service;
        FolderRequest request;
        int helps = 0;
        request.hooks.help = [&] { ++helps; };
        whenShown<QFileDialog>([&](QFileDialog* dialog) {
            auto* help = dialog->findChild<QPushButton*>("helpButton");
            QVERIFY(help != nullptr);
            QCOMPARE(help->text(), QString("&Aide"));
            QTest::mouseClick(help, Qt::LeftButton);
            dialog->reject();
        });
        QVERIFY(!service.chooseFolder(request).accepted);
        QCOMPARE(helps, 1);

        request.hooks.help = nullptr;
        whenShown<QFileDialog>([&](QFileDialog* dialog) {
            QCOMPARE(dialog->findChild<QPushButton*>("helpButton"), nullptr);
            dialog->reject();
        });
        QVERIFY(!service.chooseFolder(request).accepted);
    }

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
        whenShown<QFileDialog>([&](QFileDialog* dialog) {
            auto* status = dialog->findChild<QLabel*>("statusLabel");
            QVERIFY(status != nullptr);
            QVERIFY(!status->text().isEmpty());
            dialog->setDirectory(base + "/Albums");
            QVERIFY(status->text().endsWith("/Albums"));
            dialog->setDirectory(base + "/Albums/Live");
            auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
            QVERIFY(box != nullptr);
            QVERIFY(!box->button(QDialogButtonBox::Open)->isEnabled());
            dialog->setDirectory("/"); // above the root: back to the root
            QCoreApplication::processEvents();
            QCOMPARE(QDir(dialog->directory()).absolutePath(), QDir(base).absolutePath());
            dialog->reject();
        });
        QVERIFY(!service.chooseFolder(request).accepted);
        QVERIFY(changes.contains(base + "/Albums"));
        QVERIFY(!changes.contains("/"));
    }

    void qtFolderDialogValidation()
    {
        test::TempDir dir;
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
        whenShown<QFileDialog>([&](QFileDialog* dialog) {
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(edit != nullptr);
            edit->setText("missing");
            static_cast<QDialog*>(dialog)->accept();
        });
        const FolderAnswer answer = service.chooseFolder(request);
        QVERIFY(!answer.accepted);
        QCOMPARE(typed, QString("missing"));
    }
};

SV_QTEST_MAIN(PromptServiceTest)
#include "prompt_service_qtest.moc"
