#include "platform/ui/BusyCall.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <thread>

namespace kv {

namespace {

int g_depth = 0;

bool isUserInput(QEvent::Type t) {
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

// Drops user input that reaches widgets directly while a call is busy.
class InputBlocker : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (isUserInput(event->type()) && watched->isWidgetType()) {
            event->ignore();
            return true;
        }
        return false;
    }
};

} // namespace

bool busy() { return g_depth > 0; }

void runBusyVoid(const std::function<void()>& transfer) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) { // no windows here: nothing to keep painting
        transfer();
        return;
    }
    std::exception_ptr error;
    QEventLoop loop;
    QPointer<QEventLoop> guard(&loop);
    std::atomic<bool> done{false};

    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    InputBlocker blocker;
    app->installEventFilter(&blocker);
    ++g_depth;

    std::thread worker([&] {
        try {
            transfer();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();

    --g_depth;
    app->removeEventFilter(&blocker);
    QGuiApplication::restoreOverrideCursor();
    if (error)
        std::rethrow_exception(error);
}

} // namespace kv
