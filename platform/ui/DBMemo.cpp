/*
 * Ties a plain text editor to a dataset field through m_data, whose callbacks show, store, lock
 * and select the text; key presses and focus loss are passed to it too.
 */
#include "platform/ui/DBMemo.h"

#include <QKeyEvent>

namespace kv {

DBMemo::DBMemo(QWidget* parent)
    : QPlainTextEdit(parent),
      m_data(this, {[this](Field* f) { showValue(f); }, [this](Field& f) { f.setAsString(toPlainText()); },
                    [this](bool v) { setReadOnly(v); }, [this] { selectAll(); }}) {
    // Unlike a line edit's textEdited, this signal also fires when showValue replaces the text, so
    // edited() is reached then too.
    connect(this, &QPlainTextEdit::textChanged, this, [this] { m_data.edited(); });
}

void DBMemo::showValue(Field* f) {
    const QString shown = f ? f->asString() : QString();
    if (shown != toPlainText()) // unchanged text keeps the cursor and the selection
        setPlainText(shown);
}

void DBMemo::keyPressEvent(QKeyEvent* e) {
    const bool navigation = e->text().isEmpty() && e->key() != Qt::Key_Backspace && e->key() != Qt::Key_Delete &&
                            !e->matches(QKeySequence::Paste) && !e->matches(QKeySequence::Cut);
    if (!m_data.keyPress(e, !navigation))
        QPlainTextEdit::keyPressEvent(e);
}

void DBMemo::focusOutEvent(QFocusEvent* e) {
    QPlainTextEdit::focusOutEvent(e);
    m_data.focusOut(e);
}

} // namespace kv
