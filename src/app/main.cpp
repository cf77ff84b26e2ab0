// The program's entry: the application object, the main window and the message loop. The main
// window makes the dialogs it owns; a later start hands its command line to the running copy
// while the main window is made, and ends there.
#include "app/mainwindow/main_dlg.h"
#include "app/mainwindow/main_hooks.h"
#include "components/core/process_end.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

int g_stopEvent = -1;

// A session that ends, a terminal that is closed (or its Ctrl+C) closes the window the way its
// close box does, so the library is saved; the handler only wakes the event loop.
void onStopSignal(int)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(g_stopEvent, &one, sizeof one);
}

// exit() called on the GUI thread while the message loop runs: the X connection broke (the
// server ended, a tunnel dropped), and Qt's platform plugin ends the process there. exit()
// destroys the calling thread's thread-local objects before anything of static lifetime, so
// this one's destructor runs the close first and ends the process the way main does, before
// a static object goes from under a worker that was let go.
struct CloseOnExit
{
    sv::TMainDlg* window = nullptr;

    ~CloseOnExit()
    {
        if (window == nullptr) return;
        window->CloseWithoutLoop();
        sv::EndProcess(1);
    }
};

CloseOnExit& closeOnExit()
{
    thread_local CloseOnExit guard;
    return guard;
}

} // namespace

int main(int argc, char** argv)
{
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QString::fromUtf8(sv::kTitle));
        QApplication::setOrganizationName(QStringLiteral("Pellmoor"));

        // Paths are bytes: the parameters are taken as the system gave them.
        sv::TMainDlg::Options options;
        for (int i = 1; i < argc; ++i)
            options.arguments.emplace_back(argv[i]);

        sv::TMainDlg mainDlg(std::move(options));
        sv::InstallMainHooks(mainDlg);

        g_stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (g_stopEvent >= 0) {
            auto* notifier = new QSocketNotifier(g_stopEvent, QSocketNotifier::Read, &mainDlg);
            QObject::connect(notifier, &QSocketNotifier::activated, &mainDlg, [&mainDlg] {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(g_stopEvent, &count, sizeof count);
                mainDlg.close();
            });
            struct sigaction action
            {
            };
            action.sa_handler = onStopSignal;
            sigemptyset(&action.sa_mask);
            // A signal ignored at start stays ignored: a start under nohup, or by a launcher
            // that wants the program to outlive its terminal, keeps running when it closes.
            for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
                struct sigaction inherited
                {
                };
                if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
                    continue;
                ::sigaction(signal, &action, nullptr);
            }
        }

        mainDlg.show();
        closeOnExit().window = &mainDlg;
        status = QApplication::exec();
        closeOnExit().window = nullptr;
    }
    // The window, the library and the log are saved and closed; a worker that was let go may
    // still be inside a codec library, so the static objects are left as they are.
    sv::EndProcess(status);
}
