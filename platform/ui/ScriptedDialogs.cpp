/*
 * Plays the user's part in dialogs: each call first records what would be shown, then takes the
 * front answer of one queue shared by all dialog kinds. Answers must therefore be queued in the
 * order the dialogs will appear. An answer's kind is not checked, so a text answer that reaches a
 * message box yields OK.
 */
#include "platform/ui/ScriptedDialogs.h"

#include <QDialog>

namespace kv {

ScriptedDialogs::ScriptedDialogs() { m_previous = Dialogs::install(this); }

// Nested instances must end in reverse order of creation, because each puts back the one it found.
ScriptedDialogs::~ScriptedDialogs() { Dialogs::install(m_previous); }

std::optional<ScriptedDialogs::Answer> ScriptedDialogs::next() {
    if (m_answers.empty())
        return std::nullopt;
    Answer a = std::move(m_answers.front());
    m_answers.pop_front();
    return a;
}

QStringList ScriptedDialogs::messages() const {
    QStringList out;
    for (const Shown& s : m_shown)
        if (s.kind == Kind::Message)
            out << s.text;
    return out;
}

MsgResult ScriptedDialogs::messageBox(const QString& text, const QString& caption, MsgIcon icon, MsgButtons buttons) {
    m_shown.append(Shown{Kind::Message, text, caption, icon, buttons});
    if (auto a = next())
        return a->result;
    return buttons == MsgButtons::Ok || buttons == MsgButtons::OkCancel ? MsgResult::Ok : MsgResult::Yes;
}

std::optional<QString> ScriptedDialogs::inputQuery(const QString& caption, const QString& prompt, const QString&) {
    m_shown.append(Shown{Kind::Input, prompt, caption});
    auto a = next();
    if (!a || a->cancelled)
        return std::nullopt;
    return a->text;
}

QString ScriptedDialogs::openFileName(const QString& caption, const QString&, const QString&) {
    m_shown.append(Shown{Kind::OpenFile, {}, caption});
    auto a = next();
    return a && !a->cancelled ? a->text : QString();
}

QString ScriptedDialogs::saveFileName(const QString& caption, const QString&, const QString&) {
    m_shown.append(Shown{Kind::SaveFile, {}, caption});
    auto a = next();
    return a && !a->cancelled ? a->text : QString();
}

int ScriptedDialogs::exec(QDialog& dialog) {
    m_shown.append(Shown{Kind::Exec, dialog.objectName(), dialog.windowTitle()});
    auto a = next();
    // An answer without onExec is still used up, and the window is rejected without being shown.
    if (!a || !a->onExec)
        return QDialog::Rejected;
    notifyModal(true);
    // The destructor pairs notifyModal(false) with the call above even when onExec throws.
    struct End {
        ~End() { notifyModal(false); }
    } end;
    dialog.show();
    const int result = a->onExec(dialog);
    // If the drive already closed the window, done() is not called a second time.
    if (dialog.isVisible())
        dialog.done(result); // the window ends as a modal one does, through done()
    return result;
}

} // namespace kv
