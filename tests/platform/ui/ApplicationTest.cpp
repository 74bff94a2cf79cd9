/*
 * Exercises the application-wide services of the single Application object: handling of
 * exceptions, the screen cursor, hints and the request to terminate. Errors thrown in guarded
 * slots go to onException if it is set and otherwise to an error box, which ScriptedDialogs
 * records for the test. The object outlives each test, so hooks, cursor and the terminated flag
 * have to be put back before the next one runs.
 */
#include "platform/text/Error.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace kv;

namespace {
// Cleans up in the destructor so that the shared object is reset even when a failed ASSERT leaves
// the test early.
struct HandlerScope {
    ~HandlerScope() {
        Application::instance().onException = nullptr;
        Application::instance().setScreenCursor(crDefault);
    }
};
} // namespace

TEST(Application, ErrorsOfHandlersReachTheExceptionHandlerAndAbortIsSilent) {
    HandlerScope scope;
    QStringList seen;
    Application::instance().onException = [&](const std::exception& e) { seen << QString::fromUtf8(e.what()); };

    QPushButton button;
    // Both slots run on the one click, in connection order, so the second is reached only if the
    // guard stops the first error. One lambda takes no argument and the other takes the bool of
    // clicked; guarded accepts both.
    QObject::connect(&button, &QPushButton::clicked, &button,
                     guarded([] { throw DatabaseError(QStringLiteral("Valor no asignado")); }));
    QObject::connect(&button, &QPushButton::clicked, &button, guarded([](bool) { throw Abort(); }));
    Application::instance().setScreenCursor(crHourGlass);
    button.click();

    EXPECT_EQ(seen, QStringList{QStringLiteral("Valor no asignado")});
    EXPECT_EQ(Application::instance().screenCursor(), crDefault); // the handler restores the cursor
}

TEST(Application, WithoutAHandlerTheErrorIsShownInAnErrorBox) {
    HandlerScope scope;
    ScriptedDialogs dlg;
    Application::instance().setTitle(QStringLiteral("KVelorim"));
    try {
        throw Error(QStringLiteral("Fallo de prueba"));
    } catch (...) {
        // Has to be called inside the catch block, because it works on the exception being handled
        // and receives no argument.
        Application::instance().handleCurrentException();
    }
    ASSERT_EQ(dlg.shown().size(), 1);
    EXPECT_EQ(dlg.shown()[0].text, QStringLiteral("Fallo de prueba"));
    EXPECT_EQ(dlg.shown()[0].caption, QStringLiteral("KVelorim"));
    EXPECT_EQ(dlg.shown()[0].icon, MsgIcon::Error);
}

// Qt keeps override cursors on a stack. Two cursors are set here and a single crDefault must leave
// none, so the second has to replace the first instead of being pushed on top of it.
TEST(Application, ScreenCursorShowsTheChosenCursorEverywhereUntilDefault) {
    Application& app = Application::instance();
    app.setCursor(crHelpSlot, QCursor(Qt::WhatsThisCursor));
    app.setScreenCursor(crHourGlass);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    app.setScreenCursor(crHelpSlot);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WhatsThisCursor);
    app.setScreenCursor(crDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(Application, HintFollowsTheControlUnderTheMouse) {
    Application& app = Application::instance();
    QStringList hints;
    // The hook gets no argument and reads the text from hint(). It refers to local variables,
    // which is why it is removed before the checks.
    app.setOnHint([&] { hints << app.hint(); });
    QWidget form;
    auto* label = new QLabel(QStringLiteral("x"), &form);
    // The part after the bar is the one that reaches hint(); leaving the label empties it.
    label->setToolTip(QStringLiteral("Corta|Larga ayuda"));
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(label, &enter);
    QApplication::sendEvent(label, &leave);
    app.setOnHint(nullptr);
    EXPECT_EQ(hints, QStringList({QStringLiteral("Larga ayuda"), QString()}));
}

TEST(Application, TerminateRequestGoesThroughItsHook) {
    Application& app = Application::instance();
    int ended = 0;
    app.onTerminate = [&] { ++ended; };
    app.terminate();
    EXPECT_TRUE(app.terminated());
    EXPECT_EQ(ended, 1);
    app.onTerminate = nullptr;
    // The flag would otherwise stay set for the tests that follow in the same process.
    app.resetTerminated();
}
