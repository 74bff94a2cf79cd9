#include "platform/ui/DBEdit.h"

#include "platform/ui/Application.h"
#include "platform/ui/FieldInput.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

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

DBEdit::DBEdit(QWidget* parent) : QLineEdit(parent) {
    m_link.onDataChange = [this] { showField(); };
    m_link.onUpdateData = [this] {
        if (Field* f = m_link.field())
            f->setText(text());
    };
    m_link.onActiveChange = [this] { updateReadOnly(); };
    m_link.onEditingChange = [this] { updateReadOnly(); };
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (!m_showing)
            m_link.setModified();
    });
}

DBEdit::~DBEdit() { m_link.setDataSource(nullptr); }

void DBEdit::setDataSource(kv::DataSource* source) {
    m_link.setDataSource(source);
    showField();
}

void DBEdit::setDataField(const QString& name) {
    m_link.setFieldName(name);
    showField();
}

void DBEdit::setReadOnlyData(bool v) {
    m_link.setReadOnly(v);
    updateReadOnly();
}

void DBEdit::showField() {
    m_showing = true;
    Field* f = m_link.field();
    const QString shown = f ? f->text() : QString();
    if (shown != text()) { // unchanged text keeps the cursor and the selection
        setText(shown);
        if (!hasFocus())
            setCursorPosition(0); // a long value shows its beginning
    }
    if (f && f->size() > 0 && maxLength() != f->size()) // setting it resets the selection
        setMaxLength(f->size());
    m_showing = false;
    updateReadOnly();
}

void DBEdit::updateReadOnly() {
    Field* f = m_link.field();
    setReadOnly(!f || m_link.readOnly() || f->readOnly());
}

void DBEdit::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        m_link.reset();
        selectAll();
        e->accept();
        return;
    }
    // A character the field does not take beeps and is dropped.
    const QString t = e->text();
    if (Field* f = m_link.field(); f && t.size() == 1 && t.at(0).unicode() >= 32 &&
                                   !(e->modifiers() & Qt::ControlModifier) && !isValidChar(*f, t.at(0))) {
        QApplication::beep();
        e->accept();
        return;
    }
    if (isEditingKey(e) && !isReadOnly()) {
        bool editing = false;
        try {
            editing = m_link.edit();
        } catch (...) {
            Application::instance().handleCurrentException();
        }
        if (!editing) {
            e->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(e);
}

void DBEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    // Another window or a popup taking the focus is not leaving the control.
    if (e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason)
        return;
    try {
        m_link.updateRecord();
    } catch (...) {
        selectAll();
        QTimer::singleShot(0, this, [this] { setFocus(); });
        Application::instance().handleCurrentException();
    }
}

} // namespace kv
