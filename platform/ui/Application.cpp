/*
 * Keeps the state shared by the process's windows: title, main window, terminate flag, hint and
 * screen cursor. Mouse enter and leave events pass through the event filter to setHint(), which
 * calls the installed handler on a change. Errors caught by guarded() arrive in handleException(),
 * which resets the cursor and then calls onException or shows a box.
 */
#include "platform/ui/Application.h"

#include "platform/text/Error.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

namespace kv {

Application& Application::instance() {
    static Application* app = new Application; // lives until the process ends
    return *app;
}

Application::Application() { setObjectName(QStringLiteral("Application")); }

void Application::setTitle(const QString& title) {
    m_title = title;
}

void Application::bringToFront() {
    // The pointer becomes null by itself when the window is destroyed.
    if (m_mainWindow) {
        if (m_mainWindow->isMinimized())
            m_mainWindow->showNormal();
        else if (!m_mainWindow->isVisible())
            m_mainWindow->show();
    }
    // An open modal dialog takes precedence, because the main window accepts no input behind it.
    QWidget* target = QApplication::activeModalWidget();
    if (!target)
        target = m_mainWindow;
    if (!target)
        return;
    if (target->isMinimized())
        target->showNormal();
    target->raise();
    target->activateWindow();
}

void Application::terminate() {
    // Set before the handler runs, so code called from it already sees terminated() as true.
    m_terminated = true;
    if (onTerminate)
        onTerminate();
    else if (QCoreApplication::instance())
        QCoreApplication::quit();
}

QString Application::longHint(const QString& hint) {
    const int bar = hint.indexOf(QLatin1Char('|'));
    // "Save|Saves the file" gives "Saves the file"; without a bar both the long and the short hint
    // are the whole text.
    return bar < 0 ? hint : hint.mid(bar + 1);
}

QString Application::shortHint(const QString& hint) {
    const int bar = hint.indexOf(QLatin1Char('|'));
    return bar < 0 ? hint : hint.left(bar);
}

void Application::setHint(const QString& hint) {
    if (hint == m_hint)
        return;
    m_hint = hint;
    if (m_onHint)
        m_onHint();
}

void Application::setOnHint(std::function<void()> handler) {
    m_onHint = std::move(handler);
    // The filter needs an existing QCoreApplication and is installed once. A handler set earlier
    // is kept, but the mouse is followed only after a later call finds the application.
    if (!m_filterInstalled && QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        m_filterInstalled = true;
    }
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        if (auto* w = qobject_cast<QWidget*>(watched); w && !w->isWindow()) {
            if (event->type() == QEvent::Enter)
                setHint(longHint(w->toolTip()));
            else
                setHint(QString());
        }
    }
    // Events are only observed, so they go on to their widgets.
    return false;
}

void Application::handleException(std::exception_ptr error) {
    if (!error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const Abort&) {
        // silent by design
    } catch (const std::exception& e) {
        // Done before the error is reported, so a wait cursor does not stay over the message box.
        setScreenCursor(crDefault);
        if (onException) {
            onException(e);
            return;
        }
        const QString text = dynamic_cast<const Error*>(&e) ? static_cast<const Error&>(e).message()
                                                            : QString::fromUtf8(e.what());
        Dialogs::current().messageBox(text, m_title, MsgIcon::Error, MsgButtons::Ok);
    } catch (...) {
        setScreenCursor(crDefault);
        const Error unknown(QStringLiteral("Error desconocido"));
        if (onException)
            onException(unknown);
        else
            Dialogs::current().messageBox(unknown.message(), m_title, MsgIcon::Error, MsgButtons::Ok);
    }
}

QCursor Application::cursor(int id) const {
    // A registered cursor wins over the built-in one of the same number; an unknown number gives
    // the arrow.
    if (auto it = m_cursors.find(id); it != m_cursors.end())
        return *it;
    switch (id) {
    case crHourGlass: return QCursor(Qt::WaitCursor);
    case crIBeam: return QCursor(Qt::IBeamCursor);
    case crHelp: return QCursor(Qt::WhatsThisCursor);
    default: return QCursor(Qt::ArrowCursor);
    }
}

void Application::setScreenCursor(int id) {
    m_screenCursor = id;
    // Without a GUI application the value is recorded and no cursor is touched.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    if (id == crDefault) {
        if (m_overrideSet)
            QGuiApplication::restoreOverrideCursor();
        m_overrideSet = false;
        return;
    }
    // Qt stacks override cursors, so a second value replaces the current entry instead of adding
    // one. Hourglass, arrow, default thus makes one set, one change and one restore.
    if (m_overrideSet)
        QGuiApplication::changeOverrideCursor(cursor(id));
    else
        QGuiApplication::setOverrideCursor(cursor(id));
    m_overrideSet = true;
}

} // namespace kv
