// Open and save dialogs: defaults, the filter conversion, what they ask the prompt service for
// and what they take from its answer.
#include "components/visual/open_dialog.h"
#include "components/visual/scripted_prompt_service.h"

#include "support/qtest_main.h"

#include <QTest>
#include <QWidget>

using namespace sv;

// Each private slot is a QtTest case. A slot ending in _data supplies the rows that the slot of
// the same name without the suffix reads with QFETCH.
class OpenDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        TVcOpenDialog dialog;
        QCOMPARE(dialog.ActiveControl, acEdit);
        QCOMPARE(dialog.ActiveStyle, asSmallIcon);
        QCOMPARE(dialog.AutoSize, false);
        QVERIFY(dialog.DefBtnCaption.isEmpty());
        QVERIFY(dialog.FilterLabelCaption.isEmpty());
        QCOMPARE(dialog.Height, 0);
        QCOMPARE(dialog.Width, 0);
        QCOMPARE(dialog.UseUserSize, false);
        QCOMPARE(dialog.FilterIndex, 1);
        // The defaults are exactly ofHideReadOnly and ofEnableSizing; optionsReachTheRequest
        // clears them so that its first request shows every flag unset.
        QCOMPARE(dialog.Options, TOpenOptions(ofHideReadOnly) | ofEnableSizing);
        QVERIFY(dialog.FileName.empty());
        QVERIFY(dialog.Filter.isEmpty());
        QVERIFY(!dialog.OnError);
        QVERIFY(!dialog.OnShareViolation);
    }

    // Rows for ConvertFilter. Each description and mask pair becomes "description (masks)".
    // Semicolons turn into spaces, and blanks around the pieces are trimmed. "*.*" and an empty
    // mask both become "*". A description that already shows its masks in brackets is not given a
    // second set, and a last description without a mask is dropped.
    void filterConversion_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("cover picture") << "JPEG|*.jpg;*.jpeg" << QStringList{"JPEG (*.jpg *.jpeg)"};
        QTest::newRow("text list") << "Text File|*.txt" << QStringList{"Text File (*.txt)"};
        QTest::newRow("none") << "" << QStringList{};
        QTest::newRow("two pairs") << "Playlist|*.m3u|All files|*.*"
                                   << QStringList{"Playlist (*.m3u)", "All files (*)"};
        QTest::newRow("blanks around masks")
            << "Audio | *.mp3 ; *.ogg ;" << QStringList{"Audio (*.mp3 *.ogg)"};
        QTest::newRow("masks already shown")
            << "Text files (*.txt)|*.txt" << QStringList{"Text files (*.txt)"};
        QTest::newRow("masks shown with semicolons")
            << "Pictures (*.jpg;*.png)|*.jpg;*.png" << QStringList{"Pictures (*.jpg *.png)"};
        QTest::newRow("empty mask") << "Anything|" << QStringList{"Anything (*)"};
        // With no description, the entry is only the bracketed masks, with no leading blank.
        QTest::newRow("empty description") << "|*.csv" << QStringList{"(*.csv)"};
        QTest::newRow("description without mask dropped")
            << "Text|*.txt|Orphan" << QStringList{"Text (*.txt)"};
    }
    void filterConversion()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, expected);
        QCOMPARE(ConvertFilter(filter), expected);
    }

    // No answer is scripted, so Execute returns false; the request the dialog sent is still
    // recorded and checked field by field.
    void coverPictureRequest()
    {
        ScriptedPromptService script;
        ScopedPromptService use(script);
        TVcOpenDialog dialog;
        dialog.Filter = "JPEG|*.jpg;*.jpeg";
        dialog.Options = TOpenOptions(ofHideReadOnly) | ofFileMustExist | ofEnableSizing;
        dialog.Title = "Cover";
        dialog.InitialDir = "/music/Artist/Album";
        QVERIFY(!dialog.Execute());
        QCOMPARE(script.files().size(), std::size_t(1));
        const FileRequest& asked = script.files().front();
        QCOMPARE(asked.mode, FileRequest::Mode::Open);
        QCOMPARE(asked.caption, QString("Cover"));
        QCOMPARE(asked.directory, QString("/music/Artist/Album"));
        QCOMPARE(asked.filters, QStringList{"JPEG (*.jpg *.jpeg)"});
        // The dialog's FilterIndex counts from 1 (default 1), while the request's filterIndex
        // counts from 0.
        QCOMPARE(asked.filterIndex, 0);
        QVERIFY(asked.mustExist);
        QVERIFY(!asked.multiSelect);
        QVERIFY(!asked.confirmOverwrite);
        QVERIFY(asked.acceptCaption.isEmpty());
        QVERIFY(asked.fileTypeCaption.isEmpty());
        QVERIFY(!asked.detailView);
        QVERIFY(!asked.focusFileList);
        // UseUserSize is false here, so no size is asked for and the placement stays Default.
        QVERIFY(!asked.size.isValid());
        QCOMPARE(asked.placement, DialogPlacement::Default);
    }

    void optionsReachTheRequest_data()
    {
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("field");
        QTest::newRow("multi-select") << int(ofAllowMultiSelect) << "multiSelect";
        QTest::newRow("must exist") << int(ofFileMustExist) << "mustExist";
        QTest::newRow("overwrite prompt") << int(ofOverwritePrompt) << "confirmOverwrite";
        QTest::newRow("show hidden") << int(ofForceShowHidden) << "showHidden";
        QTest::newRow("links kept") << int(ofNoDereferenceLinks) << "keepLinks";
    }
    // Executes twice, once with no options and once with only the option under test. Comparing the
    // two recorded requests shows that this option alone sets the field.
    void optionsReachTheRequest()
    {
        QFETCH(int, option);
        QFETCH(QString, field);
        auto flagOf = [&](const FileRequest& r) {
            if (field == "multiSelect") return r.multiSelect;
            if (field == "mustExist") return r.mustExist;
            if (field == "confirmOverwrite") return r.confirmOverwrite;
            if (field == "showHidden") return r.showHidden;
            // ofNoDereferenceLinks arrives as resolveSymlinks turned off, so it is negated to read
            // true when the option is set.
            return !r.resolveSymlinks;
        };
        ScriptedPromptService script;
        ScopedPromptService use(script);
        TVcOpenDialog dialog;
        dialog.Options = {};
        dialog.Execute();
        dialog.Options = TOpenOptions::fromInt(option);
        dialog.Execute();
        QCOMPARE(flagOf(script.files()[0]), false);
        QCOMPARE(flagOf(script.files()[1]), true);
    }

    // With these settings the list view gets focus, the detailed view is asked for, both captions
    // are passed on, and the user size is sent. The placement becomes ScreenUpperThird, unlike
    // Default in coverPictureRequest.
    void extendedSettingsReachTheRequest()
    {
        ScriptedPromptService script;
        ScopedPromptService use(script);
        TVcOpenDialog dialog;
        dialog.ActiveControl = acListView;
        dialog.ActiveStyle = asReport;
        dialog.DefBtnCaption = "Take";
        dialog.FilterLabelCaption = "Kind:";
        dialog.UseUserSize = true;
        dialog.Width = 700;
        dialog.Height = 500;
        dialog.Execute();
        const FileRequest& asked = script.files().front();
        QVERIFY(asked.focusFileList);
        QVERIFY(asked.detailView);
        QCOMPARE(asked.acceptCaption, QString("Take"));
        QCOMPARE(asked.fileTypeCaption, QString("Kind:"));
        QCOMPARE(asked.size, QSize(700, 500));
        QCOMPARE(asked.placement, DialogPlacement::ScreenUpperThird);
    }

    // No InitialDir is set, so the folder part of FileName becomes the request's directory and the
    // name part becomes its fileName.
    void fileNameWithFolderStartsThere()
    {
        ScriptedPromptService script;
        ScopedPromptService use(script);
        TVcSaveDialog dialog;
        dialog.FileName = "/tmp/lists/library.txt";
        dialog.Execute();
        const FileRequest& asked = script.files().front();
        QCOMPARE(asked.mode, FileRequest::Mode::Save);
        QCOMPARE(asked.directory, QString("/tmp/lists"));
        QCOMPARE(asked.fileName, QString("library.txt"));
    }

    // The scripted answer picks two files with the second filter (0-based 1) and reports a shown
    // size of 640 x 480. The dialog copies the first file to FileName and all of them to Files,
    // and moves the filter index to 1-based 2. Because "jpeg" differs from DefaultExt "jpg", it
    // sets ofExtensionDifferent. Each of Width and Height ends as the larger of its own value and
    // the shown size.
    void answerFillsTheProperties()
    {
        ScriptedPromptService script;
        ScopedPromptService use(script);
        FileAnswer answer;
        answer.accepted = true;
        answer.files = {QString::fromUtf8("/music/Bj\xc3\xb6rk/a.jpeg"), "/music/b.jpg"};
        answer.filterIndex = 1;
        answer.shownSize = QSize(640, 480);
        script.answerFile(answer);
        TVcOpenDialog dialog;
        dialog.Filter = "JPEG|*.jpg|Any|*";
        dialog.DefaultExt = "jpg";
        dialog.Width = 800;
        int errors = 0;
        dialog.OnError = [&](QObject*, std::uint32_t) { ++errors; };
        QVERIFY(dialog.Execute());
        QCOMPARE(dialog.FileName, std::string("/music/Bj\xc3\xb6rk/a.jpeg"));
        QCOMPARE(dialog.Files.size(), std::size_t(2));
        QCOMPARE(dialog.Files[1], std::string("/music/b.jpg"));
        QCOMPARE(dialog.FilterIndex, 2);
        QVERIFY(dialog.Options.testFlag(ofExtensionDifferent));
        QCOMPARE(dialog.Width, 800);  // kept: larger than the dialog's own
        QCOMPARE(dialog.Height, 480); // raised to the dialog's own
        // An accepted answer does not call OnError.
        QCOMPARE(errors, 0);
    }

    // A scripted cancel makes Execute return false and calls OnError once, with the dialog as
    // sender and code 0. FileName is left unchanged. allAnswersUsed confirms the queued cancel was
    // taken.
    void cancelFiresOnErrorWithZero()
    {
        ScriptedPromptService script;
        ScopedPromptService use(script);
        script.cancelFile();
        TVcOpenDialog dialog;
        dialog.FileName = "keep.txt";
        QList<std::uint32_t> codes;
        dialog.OnError = [&](QObject* sender, std::uint32_t code) {
            QCOMPARE(sender, &dialog);
            codes << code;
        };
        QVERIFY(!dialog.Execute());
        QCOMPARE(codes, QList<std::uint32_t>{0});
        QCOMPARE(dialog.FileName, std::string("keep.txt"));
        QVERIFY(script.allAnswersUsed());
    }

    // The dialog's owner is a child widget, yet the request's parent is that child's top-level
    // window.
    void ownerWindowIsTheOwnersWindow()
    {
        ScriptedPromptService script;
        ScopedPromptService use(script);
        QWidget window;
        auto* child = new QWidget(&window);
        TVcOpenDialog dialog(child);
        dialog.Execute();
        QCOMPARE(script.files().front().parent, &window);
    }
};

// Supplies main for this test class. The .moc include after it is needed because the Q_OBJECT
// class is declared in this .cpp file.
SV_QTEST_MAIN(OpenDialogTest)
#include "open_dialog_qtest.moc"
