#include "apps/kvelorim-host/HostTermination.h"

#include <QThread>

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QWidget>
#include <QTimer>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::host {

namespace {

int g_pipe[2] = {-1, -1};
bool g_requested = false;

// Async-signal-safe: one byte into the pipe; the event loop does the rest.
void onSignal(int) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &b, 1);
}

} // namespace

bool terminationRequested() { return g_requested; }

void closeAllAndQuit() {
    g_requested = true;
    // A nested event loop without a modal window is the module waiting for a call: once it ends.
    if (QThread::currentThread()->loopLevel() > 1 && !QApplication::activeModalWidget()) {
        QTimer::singleShot(100, qApp, [] { closeAllAndQuit(); });
        return;
    }
    // Each window closes as by its close box; with the last one closed the event loop ends
    // by itself. A window that stays open does not keep the process alive.
    QApplication::closeAllWindows();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) {
            QCoreApplication::quit();
            return;
        }
}

void installTermination() {
    if (g_pipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char b[16];
        [[maybe_unused]] const ssize_t n = ::read(g_pipe[0], b, sizeof b);
        closeAllAndQuit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &sa, nullptr);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QObject::connect(gui, &QGuiApplication::commitDataRequest, gui, [](QSessionManager&) { closeAllAndQuit(); });
}

} // namespace kv::host
