/*
 * Checks the scripted replacement for the application's dialogs. While a ScriptedDialogs object
 * lives, Dialogs::current() leads to it, so requests are answered from its prepared queue, or with
 * a default once the queue is empty, and are recorded for later checks. Answers therefore have to
 * be queued before the call that uses them.
 */
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"

#include <QDialog>
#include <QLineEdit>
#include <gtest/gtest.h>

using namespace kv;

TEST(Dialogs, ScriptedAnswersComeInOrderAndEverythingShownIsRecorded) {
    Application::instance().setTitle(QStringLiteral("Cliente"));
    ScriptedDialogs dlg;
    // One queue serves the different kinds of dialog, so the order must match the calls below: No
    // for messageDlg, "Ana" for the first input, the cancel for the second and the path for the
    // save dialog.
    dlg.answer(MsgResult::No);
    dlg.answerText(QStringLiteral("Ana"));
    dlg.answerCancel();
    dlg.answerText(QStringLiteral("/tmp/x.txt"));

    EXPECT_EQ(Dialogs::current().messageDlg(QStringLiteral("¿Seguro?"), MsgIcon::Question, MsgButtons::YesNo),
              MsgResult::No);
    EXPECT_EQ(Dialogs::current().inputQuery(QStringLiteral("Nombre"), QStringLiteral("Usuario:"), {}),
              std::optional<QString>(QStringLiteral("Ana")));
    EXPECT_EQ(Dialogs::current().inputQuery(QStringLiteral("Nombre"), QStringLiteral("Otra vez:"), {}), std::nullopt);
    EXPECT_EQ(Dialogs::current().saveFileName(QStringLiteral("Guardar"), {}, {}), QStringLiteral("/tmp/x.txt"));
    // Unscripted: the first button, a cancelled input.
    EXPECT_EQ(Dialogs::current().messageBox(QStringLiteral("b"), QStringLiteral("c"), MsgIcon::Warning,
                                            MsgButtons::YesNo),
              MsgResult::Yes);
    EXPECT_EQ(Dialogs::current().openFileName(QStringLiteral("Abrir"), {}, {}), QString());

    // Four scripted and two unscripted requests: defaults are recorded too.
    ASSERT_EQ(dlg.shown().size(), 6);
    EXPECT_EQ(dlg.shown()[0].caption, QStringLiteral("Cliente")); // messageDlg takes the title
    EXPECT_EQ(dlg.shown()[0].icon, MsgIcon::Question);
    EXPECT_EQ(dlg.shown()[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(dlg.shown()[2].text, QStringLiteral("Otra vez:"));
    // Only the two message calls are listed here; prompts and file dialogs appear in shown()
    // alone.
    EXPECT_EQ(dlg.messages(), QStringList({QStringLiteral("¿Seguro?"), QStringLiteral("b")}));
}

TEST(Dialogs, ModalWindowsAreDrivenByTheScriptAndNeverBlock) {
    ScriptedDialogs dlg;
    QDialog window;
    window.setObjectName(QStringLiteral("DlgPrueba"));
    auto* edit = new QLineEdit(&window);
    // The callback takes the place of the user: it runs while the window is visible, and its
    // return value becomes the result of exec.
    dlg.answerExec([edit](QDialog& d) {
        EXPECT_TRUE(d.isVisible());
        edit->setText(QStringLiteral("escrito"));
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(Dialogs::current().exec(window), QDialog::Accepted);
    EXPECT_EQ(edit->text(), QStringLiteral("escrito"));
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(Dialogs::current().exec(window), QDialog::Rejected); // unscripted
    // A modal window is recorded under its object name, as it has no message text.
    EXPECT_EQ(dlg.shown().back().text, QStringLiteral("DlgPrueba"));
}

TEST(Dialogs, TheScriptIsUninstalledWithItsScope) {
    // Instances nest like a stack: each destructor must put back the one that was current before
    // it, down to the real dialogs.
    Dialogs* real = &Dialogs::current();
    {
        ScriptedDialogs outer;
        {
            ScriptedDialogs inner;
            EXPECT_EQ(&Dialogs::current(), &inner);
        }
        EXPECT_EQ(&Dialogs::current(), &outer);
    }
    EXPECT_EQ(&Dialogs::current(), real);
}
