// The runner of the tools' workers: the notes' run it holds ends before the result is applied,
// whatever ends the job (a throw included), Cancel stops the job, and a close during the work
// waits for a writer or lets a reader go.
#include "app/library/worker_runner.h"

#include "common/klog.h"
#include "support/no_thread_can_start.h"
#include "support/qtest_main.h"
#include "support/temp_dir.h"

#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

// Only a guard against a hang: each wait is for an event that comes.
#define WAIT_FOR(condition) QTRY_VERIFY_WITH_TIMEOUT(condition, 120000)

namespace sv {

namespace {

// A worker that notes a tag write, then waits until released or asked to stop, and then
// throws when told to.
class GateJob : public WorkerJob
{
public:
    GateJob(std::shared_ptr<LibraryChanges> changes, bool throws)
        : changes_(std::move(changes)), throws_(throws)
    {
    }
    void Execute() override
    {
        if (changes_ && !changes_->NoteTagWrite("/music/a.mp3")) throw std::runtime_error("not noted");
        SetCurrentIndex(1);
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return released_ || Terminated(); });
        }
        if (throws_) throw std::runtime_error("the disk went away");
        SetOk(!Terminated());
    }
    void Release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }
    // Wakes the worker so that it sees Terminated().
    void Wake()
    {
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }

private:
    std::shared_ptr<LibraryChanges> changes_;
    bool throws_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
};

// The notes file survives a save made now (a run holds it) or not.
bool notesKeptBySave(LibraryChanges& changes)
{
    changes.ClearIfSaved(changes.Mark());
    return std::filesystem::exists(changes.File());
}

bool logHasLine(const TKLog& log, const std::string& part)
{
    const std::vector<std::string> lines = log.Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

} // namespace

class WorkerRunnerTest : public QObject
{
    Q_OBJECT

private slots:
    // The job throws: the run ends as failed, and the notes' run has ended by the time the
    // result is applied, so that the save which follows removes the notes.
    void notesRunEndsBeforeTheResultWhenTheJobThrows()
    {
        for (const bool throws : {true, false}) {
            test::TempDir dir;
            auto changes = std::make_shared<LibraryChanges>((dir / "sv.sel.changes").string());
            QObject owner;
            TWorkerRunner runner(&owner, 10, TWorkerRunner::OnClose::Wait);
            auto job = std::make_shared<GateJob>(changes, throws);
            int ends = 0;
            bool outcome = !throws;
            bool keptAtEnd = true;
            QVERIFY(runner.Start(job, nullptr, changes, [&](bool ok) {
                ++ends;
                outcome = ok;
                keptAtEnd = notesKeptBySave(*changes);
            }));
            WAIT_FOR(job->CurrentIndex() == 1);
            // The job has noted its change: a save while it runs keeps the notes.
            QVERIFY(notesKeptBySave(*changes));
            job->Release();
            WAIT_FOR(!runner.Running());
            QCOMPARE(ends, 1);
            QCOMPARE(outcome, !throws);
            QVERIFY(!keptAtEnd);
            QVERIFY(job->Finished());
        }
    }

    void cancelStopsTheJobAndEndsTheRun()
    {
        QObject owner;
        TWorkerRunner runner(&owner, 10, TWorkerRunner::OnClose::Wait);
        auto job = std::make_shared<GateJob>(nullptr, false);
        std::optional<bool> outcome;
        QVERIFY(runner.Start(job, nullptr, nullptr, [&](bool ok) { outcome = ok; }));
        QVERIFY(!runner.Start(std::make_shared<GateJob>(nullptr, false), nullptr, nullptr, {}));
        WAIT_FOR(job->CurrentIndex() == 1);
        runner.Cancel();
        job->Wake();
        WAIT_FOR(outcome.has_value());
        QVERIFY(!*outcome);
        QVERIFY(job->Terminated());
        QVERIFY(!runner.Running());
    }

    // A writer holds its window until it has ended; a reader is asked to stop and let go, and
    // its notes (had it any) stay for the next start.
    void closeDuringTheWork()
    {
        test::TempDir dir;
        auto changes = std::make_shared<LibraryChanges>((dir / "sv.sel.changes").string());
        QObject owner;

        TWorkerRunner writer(&owner, 10, TWorkerRunner::OnClose::Wait);
        auto writing = std::make_shared<GateJob>(changes, false);
        bool applied = false;
        QVERIFY(writer.Start(writing, nullptr, changes, [&](bool) { applied = true; }));
        WAIT_FOR(writing->CurrentIndex() == 1);
        QVERIFY(!writer.LetsWindowClose());
        QVERIFY(!writing->Terminated());
        writing->Release();
        WAIT_FOR(applied);
        QVERIFY(writer.LetsWindowClose());

        TWorkerRunner reader(&owner, 10, TWorkerRunner::OnClose::Drop);
        auto reading = std::make_shared<GateJob>(changes, false);
        bool taken = false;
        QVERIFY(reader.Start(reading, nullptr, changes, [&](bool) { taken = true; }));
        WAIT_FOR(reading->CurrentIndex() == 1);
        QVERIFY(reader.LetsWindowClose());
        QVERIFY(reading->Terminated());
        QVERIFY(!reader.Running());
        reading->Wake();
        WAIT_FOR(reading->Finished());
        QCoreApplication::processEvents();
        QVERIFY(!taken);
        QVERIFY(notesKeptBySave(*changes));
    }

    // The program closes: the job is asked to stop whatever the window's rule, its end still
    // comes, and a later job is refused.
    void stopForCloseRefusesLaterJobs()
    {
        QObject owner;
        TWorkerRunner runner(&owner, 10, TWorkerRunner::OnClose::Wait);
        auto job = std::make_shared<GateJob>(nullptr, false);
        std::optional<bool> outcome;
        QVERIFY(runner.Start(job, nullptr, nullptr, [&](bool ok) { outcome = ok; }));
        WAIT_FOR(job->CurrentIndex() == 1);
        runner.StopForClose();
        job->Wake();
        WAIT_FOR(outcome.has_value());
        QVERIFY(!*outcome);
        QVERIFY(runner.StoppedForClose());
        auto later = std::make_shared<GateJob>(nullptr, false);
        QVERIFY(!runner.Start(later, nullptr, nullptr, {}));
        QVERIFY(!later->Finished());
    }

    // The window goes while its job runs: the job stops at its next step on its own thread,
    // keeps its own state alive, and its notes stay.
    void windowGoneDuringTheWork()
    {
        test::TempDir dir;
        auto changes = std::make_shared<LibraryChanges>((dir / "sv.sel.changes").string());
        auto job = std::make_shared<GateJob>(changes, false);
        bool taken = false;
        {
            QObject owner;
            auto* runner = new TWorkerRunner(&owner, 10, TWorkerRunner::OnClose::Wait);
            QVERIFY(runner->Start(job, nullptr, changes, [&](bool) { taken = true; }));
            WAIT_FOR(job->CurrentIndex() == 1);
        }
        QVERIFY(job->Terminated());
        job->Wake();
        WAIT_FOR(job->Finished());
        QCoreApplication::processEvents();
        QVERIFY(!taken);
        QVERIFY(notesKeptBySave(*changes));
    }

    // The job's thread cannot start: the run ends as failed with the reason in the log, the
    // window may close (a writer's window too), and the next job runs. With a start delay as
    // without.
    void aJobWhoseThreadCannotStartEndsAsFailed()
    {
        for (const int delayMs : {0, 20}) {
            test::TempDir dir;
            TKLog log((dir / "sv.log").string(), false, 100, false);
            QObject owner;
            TWorkerRunner runner(&owner, 10, TWorkerRunner::OnClose::Wait);
            runner.SetStartDelayMs(delayMs);
            auto job = std::make_shared<GateJob>(nullptr, false);
            std::optional<bool> outcome;
            {
                test::NoThreadCanStart noThreads;
                QVERIFY(runner.Start(job, &log, nullptr, [&](bool ok) { outcome = ok; }));
                WAIT_FOR(job->Finished());
            }
            WAIT_FOR(outcome.has_value());
            QVERIFY(!*outcome);
            QVERIFY(job->Finished());
            QVERIFY(!job->Ok());
            QCOMPARE(job->CurrentIndex(), 0); // it never ran
            QVERIFY(!runner.Running());
            QVERIFY(runner.LetsWindowClose());
            QVERIFY(logHasLine(log, "Unable to start the worker : "));

            auto next = std::make_shared<GateJob>(nullptr, false);
            std::optional<bool> nextOutcome;
            QVERIFY(runner.Start(next, &log, nullptr, [&](bool ok) { nextOutcome = ok; }));
            next->Release();
            WAIT_FOR(nextOutcome.has_value());
            QVERIFY(*nextOutcome);
        }
    }

    // A thread started outside a window (the restore prepared at start-up) that cannot start
    // ends its job too: whoever watches it later sees its end.
    void aThreadThatCannotStartEndsItsJob()
    {
        auto job = std::make_shared<GateJob>(nullptr, false);
        {
            test::NoThreadCanStart noThreads;
            StartWorkerThread(job);
        }
        QVERIFY(job->Finished());
        QVERIFY(!job->Ok());
        QObject owner;
        TWorkerRunner runner(&owner, 10, TWorkerRunner::OnClose::Wait);
        std::optional<bool> outcome;
        QVERIFY(runner.Watch(job, nullptr, [&](bool ok) { outcome = ok; }));
        WAIT_FOR(outcome.has_value());
        QVERIFY(!*outcome);
    }

    // A step of the window that fails asks the job to stop, and the run ends as failed once
    // the job has ended: its result is never read while it still runs.
    void aFailedProgressStepEndsTheRunAfterTheJob()
    {
        QObject owner;
        TWorkerRunner runner(&owner, 10, TWorkerRunner::OnClose::Wait);
        auto job = std::make_shared<GateJob>(nullptr, false);
        runner.SetOnProgress([](WorkerJob&) { throw std::runtime_error("no room for the label"); });
        std::optional<bool> outcome;
        bool endedFirst = false;
        QVERIFY(runner.Start(job, nullptr, nullptr, [&](bool ok) {
            outcome = ok;
            endedFirst = job->Finished();
        }));
        WAIT_FOR(job->Terminated());
        job->Wake();
        WAIT_FOR(outcome.has_value());
        QVERIFY(!*outcome);
        QVERIFY(endedFirst);
    }
};

} // namespace sv

SV_QTEST_MAIN(sv::WorkerRunnerTest)
#include "worker_runner_qtest.moc"
