#include "platform/ui/DBMemo.h"

#include "platform/ui/Application.h"

#include <QKeyEvent>
#include <QTimer>

namespace kv {

DBMemo::DBMemo(QWidget* parent) : QPlainTextEdit(parent) {
    m_link.onDataChange = [this] { showField(); };
    m_link.onUpdateData = [this] {
        if (Field* f = m_link.field())
            f->setAsString(toPlainText());
    };
    m_link.onActiveChange = [this] { updateReadOnly(); };
    m_link.onEditingChange = [this] { updateReadOnly(); };
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_showing)
            m_link.setModified();
    });
}

DBMemo::~DBMemo() { m_link.setDataSource(nullptr); }

void DBMemo::setDataSource(kv::DataSource* source) {
    m_link.setDataSource(source);
    showField();
}

void DBMemo::setDataField(const QString& name) {
    m_link.setFieldName(name);
    showField();
}

void DBMemo::setReadOnlyData(bool v) {
    m_link.setReadOnly(v);
    updateReadOnly();
}

void DBMemo::showField() {
    m_showing = true;
    Field* f = m_link.field();
    const QString shown = f ? f->asString() : QString();
    if (shown != toPlainText()) // unchanged text keeps the cursor and the selection
        setPlainText(shown);
    m_showing = false;
    updateReadOnly();
}

void DBMemo::updateReadOnly() {
    Field* f = m_link.field();
    setReadOnly(!f || m_link.readOnly() || f->readOnly());
}

void DBMemo::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        m_link.reset();
        selectAll();
        e->accept();
        return;
    }
    const bool navigation = e->text().isEmpty() && e->key() != Qt::Key_Backspace && e->key() != Qt::Key_Delete &&
                            !e->matches(QKeySequence::Paste) && !e->matches(QKeySequence::Cut);
    if (!navigation && !isReadOnly()) {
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
    QPlainTextEdit::keyPressEvent(e);
}

void DBMemo::focusOutEvent(QFocusEvent* e) {
    QPlainTextEdit::focusOutEvent(e);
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
