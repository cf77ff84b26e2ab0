/*
 * Tests the Qt bridge over the single-instance machinery. A forked child sends an activate message
 * and a command-line copy-data message to the socket of a TVcAppInstances. The test checks that
 * the bridge emits activateRequested and cmdLineReceived on the main thread, with the command line
 * split into lines. initTestCase must run first: it points XDG_RUNTIME_DIR at a private temporary
 * folder and registers a per-process name, which cleanupTestCase releases and whose shared objects
 * it unlinks. A second test checks that BringToFront restores a minimized window.
 */
#include "components/visual/app_instances_bridge.h"

#include "components/core/file_mapping.h"

#include "support/qtest_main.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sv {

class AppInstancesBridgeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(runtime_.isValid());
        ::chmod(runtime_.path().toLocal8Bit().constData(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit().constData(), 1);
        // The process id in the name keeps concurrent runs of this test from sharing instance
        // objects.
        name_ = "test_bridge_" + std::to_string(::getpid());
        CoreAppInstancesForName(name_);
    }

    void cleanupTestCase()
    {
        FreeCoreAppInstances();
        for (const auto& object : InstanceSharedObjectNames(MakeInstanceId(name_), InstanceRuntimeFolder()))
            UnlinkSharedObject(object);
    }

    void deliversOnTheOwningThread()
    {
        TVcAppInstances instances;
        TVcAppInstancesBridge bridge(instances);
        QSignalSpy lines(&bridge, &TVcAppInstancesBridge::cmdLineReceived);
        QSignalSpy activate(&bridge, &TVcAppInstancesBridge::activateRequested);
        Qt::HANDLE mainThread = QThread::currentThreadId();
        Qt::HANDLE seenOn = nullptr;
        connect(&bridge, &TVcAppInstancesBridge::cmdLineReceived, this,
                [&] { seenOn = QThread::currentThreadId(); });

        // Another process, as a second start would be (a copy's own messages are ignored).
        const std::string path = instances.SocketPath();
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The child leaves with _exit so that no atexit handlers or static destructors of the
            // copied Qt state run in it.
            const bool sent = SendInstanceMessage(path, {InstanceMessageType::Activate, 0, 0, 0, {}}) &&
                              SendInstanceMessage(path, {InstanceMessageType::CopyData, kCopyDataCommandLine,
                                                         0, 0, "/music/a\xff b.mp3\r\nsecond\r\n"});
            ::_exit(sent ? 0 : 1);
        }
        QVERIFY(activate.wait(20000));
        // The command line may already have arrived while waiting for the activate signal, so a
        // second wait happens only if it has not been seen yet.
        QVERIFY(lines.count() == 1 || lines.wait(20000));
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The payload holds two CR LF terminated lines, one with a raw high byte; they must come
        // back as two byte arrays with that byte kept and the line ends stripped.
        const auto parameters = lines.at(0).at(0).value<QList<QByteArray>>();
        QCOMPARE(parameters.size(), 2);
        QCOMPARE(parameters.at(0), QByteArray("/music/a\xff b.mp3"));
        QCOMPARE(parameters.at(1), QByteArray("second"));
        QCOMPARE(seenOn, mainThread);
    }

    void bringsAWindowToTheFront()
    {
        QWidget window;
        window.showMinimized();
        TVcAppInstancesBridge::BringToFront(&window);
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
    }

private:
    QTemporaryDir runtime_;
    std::string name_;
};

} // namespace sv

SV_QTEST_MAIN(sv::AppInstancesBridgeTest)
#include "app_instances_bridge_qtest.moc"
