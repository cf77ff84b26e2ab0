// The prompts of the shared functions go through the prompt service: message boxes with their
// captions and answer codes, the error prompt, and the folder browser that keeps "WorkingDir".
#include "app/shared/program_functions.h"

#include "app/desktop/app_utils.h"
#include "app/desktop/widget_utils.h"
#include "common/klog.h"
#include "components/visual/scripted_prompt_service.h"
#include "support/qtest_main.h"
#include "support/temp_dir.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace sv {

// The prompt service is swapped for a scripted one, so each test answers its prompts without a
// window and reads back what was asked.
class ProgramFunctionsPromptTest : public QObject
{
    Q_OBJECT

private slots:
    void messageBoxes()
    {
        // Queued answers are consumed in call order, so the order of the three calls below decides
        // which one gets Yes, Cancel and No.
        ScriptedPromptService script;
        script.answerMessage(MessageAnswer::Yes)
            .answerMessage(MessageAnswer::Cancel)
            .answerMessage(MessageAnswer::No);
        // The scripted service stays installed only while this guard lives.
        ScopedPromptService scoped(script);
        QCOMPARE(AskYesNo(nullptr, "Sure ?"), kIdYes);
        QCOMPARE(AskYesNoCancel(nullptr, "Save ?"), kIdCancel);
        QCOMPARE(WarnYesNo(nullptr, "Delete ?"), kIdNo);
        // messages() keeps each prompt in call order: index 0 is AskYesNo's, 2 is WarnYesNo's.
        QCOMPARE(script.messages()[0].caption, QString("Question"));
        QCOMPARE(script.messages()[0].buttons, MessageButtons::YesNo);
        QCOMPARE(script.messages()[1].buttons, MessageButtons::YesNoCancel);
        QCOMPARE(script.messages()[2].kind, MessageKind::Warning);
        QCOMPARE(script.messages()[2].caption, QString("Warning"));
        // Captions are shared state: the third of the five entries is the one that kind 2 shows,
        // as the next two checks confirm.
        SetMessageCaptions({"Nachricht", "Warnung", "Fehler", "Frage", "Information"});
        QCOMPARE(ShowMsgBox(nullptr, "x", 0, 2), kIdOk); // nothing queued: closed, which is OK here
        QCOMPARE(script.messages()[3].caption, QString("Fehler"));
        // Put the English captions back so that later tests read the defaults again.
        SetMessageCaptions({"Message", "Warning", "Error", "Question", "Information"});
    }

    void errorPromptOnlyAfterErrors()
    {
        test::TempDir dir;
        TKLog log((dir / "sv.log").string(), false, 100, false);
        ScriptedPromptService script;
        script.answerMessage(MessageAnswer::No);
        ScopedPromptService scoped(script);
        // With nothing logged yet, CheckErrors asks nothing.
        CheckErrors(&log, nullptr);
        QCOMPARE(script.messages().size(), std::size_t{0});
        log.Add("bad", llError);
        CheckErrors(&log, nullptr);
        // One logged error gives exactly one Yes/No prompt.
        QCOMPARE(script.messages().size(), std::size_t{1});
        QCOMPARE(script.messages()[0].text, QString("An error has been detected. Open log file ?"));
        QCOMPARE(script.messages()[0].buttons, MessageButtons::YesNo);
        CheckErrors(&log, nullptr); // the count was reset
        QCOMPARE(script.messages().size(), std::size_t{1});
        // A null log must simply return; nothing is asserted after it.
        CheckErrors(nullptr, nullptr);
    }

    void browseWorkingDirKeepsTheFolder()
    {
        test::TempDir dir;
        // Settings are written under this temporary config folder, and the variable is removed at
        // the end so other tests keep their own.
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        // The remembered folder is where the picker starts while it still is a folder.
        const std::string start = (dir / "start" / "here").string();
        std::filesystem::create_directories(start);
        WriteSetting("WorkingDir", start);
        ScriptedPromptService script;
        script.answerFolder({{}, QString::fromStdString(dir.path().string()), false, false});
        // The second answer makes the next browse return false.
        script.answerFolder({{}, {}, false, true});
        ScopedPromptService scoped(script);
        std::string folder;
        QVERIFY(BrowseWorkingDir(nullptr, folder));
        QCOMPARE(folder, dir.path().string());
        QCOMPARE(script.folders()[0].directory, QString::fromStdString(start));
        QCOMPARE(script.folders()[0].placement, DialogPlacement::ScreenCentre);
        // The chosen folder replaces the stored WorkingDir.
        QCOMPARE(ReadSetting("WorkingDir"), dir.path().string());
        std::string unchanged = "keep";
        QVERIFY(!BrowseWorkingDir(nullptr, unchanged));
        // A browse that returns false leaves the caller's string as it was.
        QCOMPARE(unchanged, std::string("keep"));
        unsetenv("XDG_CONFIG_HOME");
    }

    void inputControlsFollowTheSwitch()
    {
        QWidget form;
        auto* box = new QCheckBox(&form);
        // The edit and button sit one level down, so the switch must reach grandchildren, not only
        // direct children.
        auto* inner = new QWidget(&form);
        auto* edit = new QLineEdit(inner);
        auto* button = new QPushButton(inner);
        auto* label = new QLabel(&form);
        SetInputControlsEnabled(&form, false);
        QVERIFY(!box->isEnabled());
        QVERIFY(!edit->isEnabled());
        QVERIFY(!button->isEnabled());
        // A label is not an input, so it stays enabled.
        QVERIFY(label->isEnabled());
        SetInputControlsEnabled(&form, true);
        QVERIFY(edit->isEnabled());
    }

    void fileVersionTexts()
    {
        test::TempDir dir;
        QCOMPARE(GetFileVersionText((dir / "none").string()), std::string("File not found"));
        // A readable file with no version data gives an empty text, unlike a missing file.
        QCOMPARE(GetFileVersionText(dir.write("plain", "text").string()), std::string());
        QVERIFY(!GetWindowsVersionName().empty());
    }
};

} // namespace sv

// The class uses Q_OBJECT inside this .cpp, so its generated moc file is included after it.
SV_QTEST_MAIN(sv::ProgramFunctionsPromptTest)
#include "program_functions_qtest.moc"
