// The library's progress dialog: runs a worker to its end, Cancel, refused closes, and the
// stall watchdog that sets a blocked worker aside without waiting for it.
#include "app/library/worker_dlg.h"

#include "common/klog.h"
#include "components/visual/scripted_prompt_service.h"
#include "support/qtest_main.h"
#include "support/temp_dir.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sv {

namespace {

// A worker that walks n steps, each waiting until released (or a short pause when free).
class StepJob : public WorkerJob
{
public:
    // With blockAtLast, the final step waits until Release, so a test can keep the worker stuck as
    // long as it needs.
    explicit StepJob(int steps, bool blockAtLast = false) : steps_(steps), blockAtLast_(blockAtLast) {}
    void Execute() override
    {
        // Terminated is checked before each step, so a stop request takes effect at the next step.
        // A step blocked at the last index sees it only once released.
        for (int i = 0; i < steps_ && !Terminated(); ++i) {
            SetCurrentIndex(i);
            // The tests look for this exact text in the label and in the stall message.
            SetCurrentPath("/music/" + std::to_string(i) + " & co.mp3");
            if (blockAtLast_ && i == steps_ - 1) {
                std::unique_lock lock(mutex_);
                // The predicate makes a spurious wakeup go back to waiting. Only Release sets
                // released_.
                wake_.wait(lock, [this] { return released_; });
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // The one error logged at step 1 is what makes the dialog ask about the log at the
            // end.
            if (i == 1) Log().Add("Error in step 1", llError);
        }
        // Success is reported only when the loop ran out without a stop request.
        SetOk(!Terminated());
    }
    void Release()
    {
        // Setting the flag under the mutex keeps the waiting thread from missing it between its
        // check and its wait.
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }

private:
    int steps_;
    bool blockAtLast_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
};

} // namespace

// Qt Test runs each private slot as one test case.
class WorkerDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void runsToTheEndAndOffersTheLog()
    {
        test::TempDir dir;
        TKLog log((dir / "sv.log").string(), false, 100, false);
        ScriptedPromptService script;
        // The scripted No answers the question about opening the log, which the step 1 error
        // brings up.
        script.answerMessage(MessageAnswer::No);
        ScopedPromptService scoped(script);
        TWorkerDlg dlg(nullptr, "Loading Library...", "tmDisplay");
        QCOMPARE(dlg.findChild<QLabel*>("filename_lbl"), dlg.filename_lbl);
        QVERIFY(dlg.findChild<QProgressBar*>("pb") != nullptr);
        QVERIFY(dlg.findChild<QPushButton*>("cancel_btn") != nullptr);
        QCOMPARE(dlg.tmDisplay->interval(), 100);
        QCOMPARE(dlg.Tm->interval(), 100);
        auto job = std::make_shared<StepJob>(5);
        bool doneOk = false;
        // RunJob blocks until the worker ends and returns its outcome; the callback receives the
        // same flag.
        QVERIFY(dlg.RunJob(job, &log, 5, [&](bool ok) { doneOk = ok; }));
        QVERIFY(doneOk);
        QCOMPARE(script.messages().size(), std::size_t{1});
        QCOMPARE(script.messages()[0].text, QString("An error has been detected. Open log file ?"));
        QCOMPARE(log.Lines().size(), std::size_t{1});
    }

    void cancelAsksTheWorkerToStop()
    {
        TWorkerDlg dlg(nullptr, "Loading Files", "tmDisplay");
        dlg.SetErrorPrompt({});
        auto job = std::make_shared<StepJob>(1000);
        // Fires inside RunJob's event loop after about 300 ms, while the worker is early in its
        // 1000 steps.
        QTimer::singleShot(300, &dlg, [&] {
            // A close request is refused while the worker runs.
            dlg.close();
            QVERIFY(dlg.isVisible());
            QVERIFY(!dlg.filename_lbl->text().isEmpty());
            QVERIFY(dlg.filename_lbl->text().contains(" & co.mp3"));
            QTest::mouseClick(dlg.cancel_btn, Qt::LeftButton);
            // A single click disables the button.
            QVERIFY(!dlg.cancel_btn->isEnabled());
        });
        bool outcome = true;
        // Cancelling makes RunJob and the callback report failure.
        QVERIFY(!dlg.RunJob(job, nullptr, 1000, [&](bool ok) { outcome = ok; }));
        QVERIFY(!outcome);
        // The worker has finished before RunJob returns, and its loop stopped well short of the
        // last index.
        QVERIFY(job->Finished());
        QVERIFY(job->CurrentIndex() < 999);
    }

    void stalledWorkerIsSetAside()
    {
        test::TempDir dir;
        TKLog log((dir / "sv.log").string(), false, 100, false);
        TLoadLibDlg dlg;
        QCOMPARE(dlg.windowTitle(), QString("Loading Library..."));
        QCOMPARE(dlg.StallLimitMs(), 20000);
        // Lowered from the default 20000 ms so the stall is detected within the five-second bound
        // checked below.
        dlg.SetStallLimitMs(300);
        std::vector<std::string> prompted;
        dlg.SetErrorPrompt(
            [&](QWidget*, TKLog* l) { prompted.push_back(l->Lines().empty() ? "" : l->Lines()[0]); });
        std::string stalled;
        dlg.SetStallHandler([&](const std::string& path) { stalled = path; });
        // The third step blocks until Release, so progress stops at index 2 and the watchdog fires
        // on that path.
        auto job = std::make_shared<StepJob>(3, true);
        const auto start = std::chrono::steady_clock::now();
        QVERIFY(!dlg.RunJob(job, &log, 3, {}));
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(5));
        QVERIFY(!job->Finished()); // still blocked: nobody waited for it
        QCOMPARE(stalled, std::string("/music/2 & co.mp3"));
        // The error prompt ran before the stall was logged.
        QCOMPARE(prompted.size(), std::size_t{1});
        const auto lines = log.Lines();
        QVERIFY(lines[0].find("Loading stopped because of corrupted file : /music/2 & co.mp3") !=
                std::string::npos);
        // The watchdog has asked the worker to stop. Release then lets it see that request and
        // leave its loop.
        QVERIFY(job->Terminated());
        job->Release();
        // Waits up to about a second for the worker to finish before the test ends.
        for (int i = 0; i < 100 && !job->Finished(); ++i)
            QTest::qWait(10);
        QVERIFY(job->Finished());
        QCoreApplication::processEvents();
        QVERIFY(!dlg.isVisible());
    }

    void theWorkersEndIsPushedWithoutAPoll()
    {
        TWorkerDlg dlg(nullptr, "Loading Library...", "tmDisplay");
        dlg.SetErrorPrompt({});
        auto job = std::make_shared<StepJob>(1, true);
        bool endedByPush = false;
        QTimer::singleShot(0, &dlg, [&] {
            // Once the worker runs, the poll is silenced: only the worker's own notice can end
            // the dialog now.
            QTRY_VERIFY(dlg.tmDisplay->isActive());
            dlg.tmDisplay->stop();
            job->Release();
            // Turns are counted from the worker's end: its notice follows right after.
            for (int turn = 0; turn < 100000 && dlg.Running();) {
                QCoreApplication::processEvents();
                std::this_thread::yield();
                if (job->Finished()) ++turn;
            }
            endedByPush = !dlg.Running();
            if (!endedByPush) dlg.tmDisplay->start(); // let the poll end the run after all
        });
        bool outcome = false;
        QVERIFY(dlg.RunJob(job, nullptr, 1, [&](bool ok) { outcome = ok; }));
        QVERIFY(endedByPush);
        QVERIFY(outcome);
        QVERIFY(!dlg.isVisible());
    }

    // A worker started before the dialog: the dialog watches it to its end, Cancel stops it,
    // and one that has ended already is taken at once, with no dialog and no turn of the
    // event loop.
    void watchesAWorkerStartedBefore()
    {
        test::TempDir dir;
        TKLog log((dir / "sv.log").string(), false, 100, false);
        std::vector<std::string> prompted;
        const auto prompt = [&](QWidget*, TKLog* l) {
            prompted.push_back(l->Lines().empty() ? "" : l->Lines()[0]);
        };

        TWorkerDlg running(nullptr, "Restore Database", "tmdisplay");
        running.SetErrorPrompt(prompt);
        auto job = std::make_shared<StepJob>(5);
        // The worker runs on a detached thread before WatchJob is called. The captured shared_ptr
        // keeps the job alive for that thread.
        std::thread([job] { job->RunToEnd(); }).detach();
        bool doneOk = false;
        // WatchJob returns the worker's outcome as RunJob does, and the prompt still sees the step
        // 1 error.
        QVERIFY(running.WatchJob(job, &log, 5, [&](bool ok) { doneOk = ok; }));
        QVERIFY(doneOk);
        QVERIFY(job->Finished());
        QCOMPARE(prompted.size(), std::size_t{1});
        QVERIFY(prompted[0].find("Error in step 1") != std::string::npos);

        TWorkerDlg cancelled(nullptr, "Restore Database", "tmdisplay");
        cancelled.SetErrorPrompt({});
        auto longJob = std::make_shared<StepJob>(1000);
        std::thread([longJob] { longJob->RunToEnd(); }).detach();
        // Cancel must stop a worker the dialog did not start itself.
        QTimer::singleShot(200, &cancelled, [&] {
            QVERIFY(cancelled.isVisible());
            QTest::mouseClick(cancelled.cancel_btn, Qt::LeftButton);
        });
        QVERIFY(!cancelled.WatchJob(longJob, nullptr, 1000, {}));
        QVERIFY(longJob->Terminated());
        QVERIFY(longJob->Finished());

        TWorkerDlg ended(nullptr, "Restore Database", "tmdisplay");
        ended.SetErrorPrompt(prompt);
        auto shortJob = std::make_shared<StepJob>(2);
        // Run to its end on this thread, so WatchJob finds it already finished.
        shortJob->RunToEnd();
        bool turned = false;
        // Runs only if the event loop turns; staying false proves WatchJob returned without
        // entering one.
        QTimer::singleShot(0, &ended, [&] { turned = true; });
        doneOk = false;
        QVERIFY(ended.WatchJob(shortJob, &log, 2, [&](bool ok) { doneOk = ok; }));
        QVERIFY(doneOk);
        QVERIFY(!turned);
        QVERIFY(!ended.isVisible());
        // The error prompt also runs for the already-finished worker, making two prompts in all.
        QCOMPARE(prompted.size(), std::size_t{2});
        QCoreApplication::processEvents();
    }

    void dialogsByName()
    {
        TRestoreDlg restore;
        QCOMPARE(restore.windowTitle(), QString("Restore Database"));
        QVERIFY(restore.findChild<QTimer*>("tmdisplay") != nullptr);
        // An empty path list gives false from Execute for both dialogs.
        QVERIFY(!restore.Execute(std::make_shared<TRestoreThd>(std::vector<std::string>{}), nullptr));
        TLoadFilesDlg files;
        QCOMPARE(files.windowTitle(), QString("Loading Files"));
        QVERIFY(files.findChild<QTimer*>("tmDisplay") != nullptr);
        QVERIFY(!files.Execute(std::make_shared<TLoadFilesThd>(std::vector<std::string>{}), nullptr));
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::WorkerDlgTest)
#include "worker_dlg_qtest.moc"
