// Scripted prompt service: answers in order per kind, what it records, what an unanswered
// prompt gives, and how it runs a folder picker's hooks.
#include "components/visual/scripted_prompt_service.h"

#include "support/qtest_main.h"

#include <QTest>

using namespace sv;

class ScriptedPromptServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void scriptedAnswersInOrderPerKind()
    {
        ScriptedPromptService script;
        // Answers queue separately per kind, so the text answer between the two message answers
        // does not shift which message gets Cancel: the first message takes Yes and the second
        // takes Cancel.
        script.answerMessage(MessageAnswer::Yes)
            .answerText(QString("Rock"))
            .answerMessage(MessageAnswer::Cancel);
        // While use lives, prompts() returns this script, so the calls below reach it through
        // prompts() and not through script directly.
        ScopedPromptService use(script);
        QCOMPARE(prompts().message(
                     {nullptr, "Question", "Open log file ?", MessageKind::Question, MessageButtons::YesNo}),
                 MessageAnswer::Yes);
        QCOMPARE(prompts().askText({nullptr, "Genre", "Name:", "", false}), std::optional<QString>("Rock"));
        QCOMPARE(
            prompts().message({nullptr, "Warning", "Stop ?", MessageKind::Warning, MessageButtons::OkCancel}),
            MessageAnswer::Cancel);
        // allAnswersUsed holds once every queued answer has been taken, and unanswered stays 0
        // because no prompt met an empty queue.
        QVERIFY(script.allAnswersUsed());
        QCOMPARE(script.unanswered(), 0);
        // Each request is recorded in call order per kind, so messages() holds both message
        // requests and texts() the single text request.
        QCOMPARE(script.messages().size(), std::size_t(2));
        QCOMPARE(script.messages()[0].text, QString("Open log file ?"));
        QCOMPARE(script.messages()[1].kind, MessageKind::Warning);
        QCOMPARE(script.texts().front().label, QString("Name:"));
    }

    // The enums travel as int, so the data columns need no registered metatype. Each row pairs a
    // button set with the answer a closed dialog gives; YesNo has no Cancel, so it gives No.
    void unansweredPromptsCountAsClosed_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("answer");
        QTest::newRow("ok") << int(MessageButtons::Ok) << int(MessageAnswer::Ok);
        QTest::newRow("yes/no") << int(MessageButtons::YesNo) << int(MessageAnswer::No);
        QTest::newRow("yes/no/cancel") << int(MessageButtons::YesNoCancel) << int(MessageAnswer::Cancel);
        QTest::newRow("ok/cancel") << int(MessageButtons::OkCancel) << int(MessageAnswer::Cancel);
    }
    void unansweredPromptsCountAsClosed()
    {
        QFETCH(int, buttons);
        QFETCH(int, answer);
        // Nothing is queued for any kind, so each of the four prompts below counts once toward
        // unanswered.
        ScriptedPromptService script;
        MessageRequest request;
        request.buttons = MessageButtons(buttons);
        QCOMPARE(int(script.message(request)), answer);
        QVERIFY(!script.askText({}).has_value());
        QVERIFY(!script.chooseFile({}).accepted);
        QVERIFY(!script.chooseFolder({}).accepted);
        QCOMPARE(script.unanswered(), 4);
    }

    void folderHooksFollowTheScript()
    {
        ScriptedPromptService script;
        // The answer lists the folders passed through, then the folder chosen; with both flags
        // false the chosen folder comes back accepted.
        script.answerFolder({{"/a", "/b"}, "/tmp", false, false});
        QStringList events;
        FolderRequest request;
        request.hooks.initialized = [&] { events << "init"; };
        request.hooks.accept = [&](const QString& folder) {
            events << "accept " + folder;
            return true;
        };
        request.hooks.changed = [&](const QString& folder) { events << "change " + folder; };
        const FolderAnswer answer = script.chooseFolder(request);
        QVERIFY(answer.accepted);
        QCOMPARE(answer.folder, QString("/tmp"));
        QCOMPARE(answer.displayName, QString("tmp"));
        // initialized runs once, then accept and changed run in that order for each folder passed
        // through and for the chosen one; the display name is the last path segment, so "/tmp"
        // gives "tmp".
        QCOMPARE(events, QStringList({"init", "accept /a", "change /a", "accept /b", "change /b",
                                      "accept /tmp", "change /tmp"}));
    }

    void folderCancelAndTypedNames()
    {
        ScriptedPromptService script;
        script.answerFolder({{"/a"}, "", false, true});
        script.answerFolder({{}, "/no/such/folder", true, false});
        script.answerFolder({{}, "/tmp", true, false});
        FolderRequest request;
        // With validate set, a typed folder that does not exist goes to validateFailed and the
        // prompt is not accepted, even though the hook returns true.
        request.validate = true;
        QStringList failed;
        request.hooks.validateFailed = [&](const QString& typed) {
            failed << typed;
            return true;
        };
        QVERIFY(!script.chooseFolder(request).accepted); // cancelled
        QVERIFY(!script.chooseFolder(request).accepted); // no such folder
        QCOMPARE(failed, QStringList{"/no/such/folder"});
        const FolderAnswer typed = script.chooseFolder(request); // an existing folder typed in
        QVERIFY(typed.accepted);
        QCOMPARE(typed.folder, QString("/tmp"));
        // Three answers serve three prompts: each is used, and each request is recorded in
        // folders().
        QVERIFY(script.allAnswersUsed());
        QCOMPARE(script.folders().size(), std::size_t(3));
    }
};

SV_QTEST_MAIN(ScriptedPromptServiceTest)
#include "scripted_prompt_service_qtest.moc"
