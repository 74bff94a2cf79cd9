#pragma once
// Dialogs for tests: answers come from a queue scripted beforehand, and everything shown
// is recorded. Installed for its lifetime; nothing ever blocks.

#include "platform/ui/Dialogs.h"

#include <QList>
#include <deque>
#include <functional>

namespace kv {

class ScriptedDialogs : public Dialogs {
public:
    enum class Kind { Message, Input, OpenFile, SaveFile, Exec };
    struct Shown {
        Kind kind;
        QString text;    // message text, prompt, or the window's objectName
        QString caption; // caption or window title
        MsgIcon icon = MsgIcon::None;
        MsgButtons buttons = MsgButtons::Ok;
    };
    // One scripted answer. For a message box: `result`. For input and file dialogs:
    // `text`, or cancelled. For exec: `onExec` drives the shown window and returns its
    // result; a window it left open then ends through done(result).
    struct Answer {
        MsgResult result = MsgResult::Ok;
        QString text;
        bool cancelled = false;
        std::function<int(QDialog&)> onExec;
    };

    ScriptedDialogs();  // installs itself
    ~ScriptedDialogs() override; // restores the dialogs it replaced

    void answer(MsgResult r) { m_answers.push_back(Answer{r, {}, false, {}}); }
    void answerText(const QString& text) { m_answers.push_back(Answer{MsgResult::Ok, text, false, {}}); }
    void answerCancel() { m_answers.push_back(Answer{MsgResult::Cancel, {}, true, {}}); }
    void answerExec(std::function<int(QDialog&)> drive) {
        m_answers.push_back(Answer{MsgResult::Ok, {}, false, std::move(drive)});
    }
    int pending() const { return int(m_answers.size()); }

    const QList<Shown>& shown() const { return m_shown; }
    QStringList messages() const; // texts of the message boxes, in order
    void clear() { m_shown.clear(); m_answers.clear(); }

    // Unscripted: a message box answers with its first button (OK or Yes), input and file
    // dialogs are cancelled, windows are rejected.
    MsgResult messageBox(const QString& text, const QString& caption, MsgIcon icon, MsgButtons buttons) override;
    std::optional<QString> inputQuery(const QString& caption, const QString& prompt, const QString& value) override;
    QString openFileName(const QString& caption, const QString& dir, const QString& filter) override;
    QString saveFileName(const QString& caption, const QString& dir, const QString& filter) override;
    int exec(QDialog& dialog) override;

private:
    std::optional<Answer> next();
    std::deque<Answer> m_answers;
    QList<Shown> m_shown;
    Dialogs* m_previous = nullptr;
};

} // namespace kv
