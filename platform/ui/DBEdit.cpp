#include "platform/ui/DBEdit.h"

#include "platform/ui/FieldInput.h"

#include <QApplication>
#include <QKeyEvent>

namespace kv {

namespace {
bool isEditingKey(QKeyEvent* e) {
    if (e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut))
        return true;
    if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete)
        return true;
    const QString t = e->text();
    return !t.isEmpty() && t.at(0).unicode() >= 32 && !(e->modifiers() & Qt::ControlModifier);
}
} // namespace

DBEdit::DBEdit(QWidget* parent)
    : QLineEdit(parent), m_data(this, {[this](Field* f) { showValue(f); }, [this](Field& f) { f.setText(text()); },
                                       [this](bool v) { setReadOnly(v); }, [this] { selectAll(); }}) {
    connect(this, &QLineEdit::textEdited, this, [this] { m_data.edited(); });
}

void DBEdit::showValue(Field* f) {
    // The length first: setting it puts the cursor at the end of the text.
    if (f && f->size() > 0 && maxLength() != f->size())
        setMaxLength(f->size());
    const QString shown = f ? f->text() : QString();
    if (shown != text()) { // unchanged text keeps the cursor and the selection
        setText(shown);
        if (!hasFocus())
            setCursorPosition(0); // a long value shows its beginning
    }
}

void DBEdit::keyPressEvent(QKeyEvent* e) {
    // A character the field does not take beeps and is dropped.
    const QString t = e->text();
    if (Field* f = field(); f && e->key() != Qt::Key_Escape && t.size() == 1 && t.at(0).unicode() >= 32 &&
                            !(e->modifiers() & Qt::ControlModifier) && !isValidChar(*f, t.at(0))) {
        QApplication::beep();
        e->accept();
        return;
    }
    if (!m_data.keyPress(e, isEditingKey(e)))
        QLineEdit::keyPressEvent(e);
}

void DBEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    m_data.focusOut(e);
}

} // namespace kv
