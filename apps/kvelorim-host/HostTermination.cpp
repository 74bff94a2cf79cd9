#include "apps/kvelorim-host/HostTermination.h"

#include <QThread>

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QWidget>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::host {

namespace {

int g_pipe[2] = {-1, -1};
bool g_requested = false;

volatile sig_atomic_t g_started = 0;

// Async-signal-safe: one byte into the pipe; the event loop does the rest. Before the frame
// shows (the module still starting: a login, a connection that does not answer) there is no
// window to close and no event loop to read the pipe: the launcher ends at once, with 0.
void onSignal(int) {
    if (!g_started) ::_exit(0);
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &b, 1);
}

void (*g_unload)() = nullptr;
QtMessageHandler g_previousHandler = nullptr;
bool g_displayLost = false;

// The X11 platform reports a broken connection with this warning and then calls exit(1).
bool displayLostMessage(QtMsgType type, const QString& message) {
    return type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"));
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!displayLostMessage(type, message)) {
        if (g_previousHandler) g_previousHandler(type, context, message);
        return;
    }
    // Reached again when a close rule below lets events run: the rules go on from there.
    if (!g_displayLost) {
        g_displayLost = true;
        g_requested = true; // no more message boxes
        std::fputs("kvelorim-host: se perdió la conexión con la pantalla; las ventanas se cierran por sus "
                   "reglas de cierre\n",
                   stderr);
    }
    QApplication::closeAllWindows(); // the modal windows by their close rules; the frame waits
    if (g_unload) {
        void (*unload)() = g_unload;
        g_unload = nullptr;
        unload();
    }
    std::fflush(nullptr);
    ::_exit(kDisplayLostExit);
}

} // namespace

void installDisplayLoss(void (*unload)()) {
    g_unload = unload;
    if (!g_previousHandler) g_previousHandler = qInstallMessageHandler(onMessage);
}

bool terminationRequested() { return g_requested; }

void windowsShown() { g_started = 1; }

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
