#pragma once
// The module's application object: the current company (Tag), the title, the terminate
// request, the hint and exception handlers and the screen cursor. One per process; it
// owns the data modules and the windows created with it as owner.

#include <QCursor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <exception>
#include <functional>

namespace kv {

// Screen cursor values, numbered as the suite's windows name them.
enum CursorId : int {
    crDefault = 0,
    crArrow = -2,
    crIBeam = -4,
    crHourGlass = -11,
    crHelp = -20,
    crHelpSlot = 5, // the suite's help cursor slot, filled from the "AYUDA" cursor resource
};

class Application : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Tag READ tag WRITE setTag)
    Q_PROPERTY(QString Title READ title WRITE setTitle)
public:
    // The process's application object, created on first use.
    static Application& instance();

    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    // The class name that, together with the title, tells instances of one program apart.
    static QString windowClassName() { return QStringLiteral("TApplication"); }

    // The main window: brought to the front when another instance asks for it.
    QWidget* mainWindow() const { return m_mainWindow; }
    void setMainWindow(QWidget* w) { m_mainWindow = w; }
    // Restores the main window when minimised, then raises and activates the active
    // window of this process (its modal dialog, if one is open).
    void bringToFront();

    // Terminate request: windows check terminated(); onTerminate (when set) decides what
    // ending means; otherwise the event loop is asked to quit.
    void terminate();
    bool terminated() const { return m_terminated; }
    void resetTerminated() { m_terminated = false; }
    std::function<void()> onTerminate;

    // Hint: the long part (after "|") of the tool tip under the mouse. onHint runs on each
    // change once installed; setting it starts following the mouse.
    QString hint() const { return m_hint; }
    void setHint(const QString& hint);
    void setOnHint(std::function<void()> handler);
    static QString longHint(const QString& hint);
    static QString shortHint(const QString& hint);

    // Exception handler: every error that escapes an event handler comes here. kv::Abort
    // is silent. Without a handler the message is shown in an error box.
    std::function<void(const std::exception& error)> onException;
    void handleException(std::exception_ptr error);
    void handleCurrentException() { handleException(std::current_exception()); }

    // Screen cursor: crDefault lets each widget show its own cursor; any other value shows
    // that cursor everywhere. Slots hold the suite's own cursors.
    int screenCursor() const { return m_screenCursor; }
    void setScreenCursor(int id);
    void setCursor(int slot, const QCursor& cursor) { m_cursors.insert(slot, cursor); }
    QCursor cursor(int id) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Application();
    int m_tag = 0;
    QString m_title;
    bool m_terminated = false;
    QString m_hint;
    std::function<void()> m_onHint;
    bool m_filterInstalled = false;
    int m_screenCursor = crDefault;
    bool m_overrideSet = false;
    QHash<int, QCursor> m_cursors;
    QPointer<QWidget> m_mainWindow;
};

inline Application& application() { return Application::instance(); }

// Wraps an event handler so that an error it raises reaches the application's exception
// handler instead of unwinding through Qt: connect(b, &X::clicked, w, kv::guarded([..]{..})).
template <class F>
auto guarded(F f) {
    return [f = std::move(f)](auto&&... args) -> decltype(f(args...), void()) {
        try {
            f(args...);
        } catch (...) {
            Application::instance().handleCurrentException();
        }
    };
}

} // namespace kv
