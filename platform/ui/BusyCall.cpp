#include "platform/ui/BusyCall.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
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
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::InputMethod:
    case QEvent::Drop:
    case QEvent::TouchCancel:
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

// Drops user input for every widget while a call is busy: the loop below takes the window
// system's input as it comes (so none is left queued for after the call) and this filter
// discards it before any widget sees it.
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
        loop.exec(); // input is taken and dropped by the blocker, not held for later
    worker.join();

    --g_depth;
    app->removeEventFilter(&blocker);
    QGuiApplication::restoreOverrideCursor();
    if (error)
        std::rethrow_exception(error);
}

BusyStatus::BusyStatus(QLabel* label, const QString& text) : m_label(label), m_text(text) {
    m_clock.start();
    if (!m_label) return;
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1000);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { show(); });
    m_timer.start();
    show();
    m_label->show();
    m_label->raise();
    m_label->repaint(); // seen at once, before the call starts
}

BusyStatus::~BusyStatus() {
    m_timer.stop();
    if (m_label) {
        m_label->clear();
        m_label->hide();
    }
}

QString BusyStatus::format(const QString& text, qint64 seconds) {
    return QStringLiteral("%1 %2 s").arg(text).arg(seconds);
}

void BusyStatus::show() {
    // Rounded: a tick that comes a little early still counts its second.
    if (m_label) m_label->setText(format(m_text, (m_clock.elapsed() + 500) / 1000));
}

} // namespace kv
