// Dialog base: which window owns a dialog run through Execute.
#include "components/visual/common_dialog.h"

#include "support/qtest_main.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

using namespace sv;

namespace {

// Replaces the real dialog run: Run records the owner it was given and returns answer. seenOwner
// starts as a non-null pointer that no real widget has, so a null owner shows up as a change.
class RecordingDialog : public TVcCommonDialog
{
public:
    using TVcCommonDialog::TVcCommonDialog;
    QWidget* seenOwner = reinterpret_cast<QWidget*>(1);
    bool answer = true;

protected:
    bool Run(QWidget* ownerWindow) override
    {
        seenOwner = ownerWindow;
        return answer;
    }
};

} // namespace

class CommonDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // The owner is nested two widgets deep, yet Run gets the top-level window. Execute returns
    // whatever Run answers.
    void ownerIsTheWindowOfAWidgetOwner()
    {
        QWidget window;
        auto* inner = new QWidget(new QWidget(&window));
        RecordingDialog dialog(inner);
        QVERIFY(dialog.Execute());
        QCOMPARE(dialog.seenOwner, &window);
        dialog.answer = false;
        QVERIFY(!dialog.Execute());
    }

    // When the owner is not a widget, or there is no owner, Run gets QApplication::activeWindow().
    void otherwiseTheActiveWindow()
    {
        QObject plain;
        RecordingDialog owned(&plain);
        owned.Execute();
        QCOMPARE(owned.seenOwner, QApplication::activeWindow());
        RecordingDialog orphan;
        orphan.Execute();
        QCOMPARE(orphan.seenOwner, QApplication::activeWindow());
    }
};

SV_QTEST_MAIN(CommonDialogTest)
#include "common_dialog_qtest.moc"
