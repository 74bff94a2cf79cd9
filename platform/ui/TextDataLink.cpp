/*
 * Connects a text control to a dataset field through callbacks. Changes in the data travel from
 * the link through showField() to the show hook; typed text travels back through edited(), which
 * marks the link modified, and the store hook, which runs when the link asks for the data.
 * Read-only state is recomputed whenever the link, field or editing state changes.
 */
#include "platform/ui/TextDataLink.h"

#include "platform/ui/Application.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

namespace kv {

TextDataLink::TextDataLink(QWidget* control, Hooks hooks) : m_control(control), m_hooks(std::move(hooks)) {
    m_link.onDataChange = [this] { showField(); };
    m_link.onUpdateData = [this] {
        if (Field* f = m_link.field()) m_hooks.store(*f);
    };
    m_link.onActiveChange = [this] { updateReadOnly(); };
    m_link.onEditingChange = [this] { updateReadOnly(); };
}

TextDataLink::~TextDataLink() {
    m_link.setDataSource(nullptr);
}

void TextDataLink::setDataSource(DataSource* source) {
    m_link.setDataSource(source);
    showField();
}

void TextDataLink::setDataField(const QString& name) {
    m_link.setFieldName(name);
    showField();
}

void TextDataLink::setReadOnly(bool v) {
    m_link.setReadOnly(v);
    updateReadOnly();
}

void TextDataLink::showField() {
    // Filling the control may make it report a text change; the flag keeps edited() from taking
    // that for typing and marking the record modified.
    m_showing = true;
    m_hooks.show(m_link.field());
    m_showing = false;
    updateReadOnly();
}

void TextDataLink::edited() {
    if (!m_showing) m_link.setModified();
}

bool TextDataLink::readOnly() const {
    const Field* f = m_link.field();
    return !f || m_link.readOnly() || f->readOnly();
}

void TextDataLink::updateReadOnly() {
    m_hooks.setReadOnly(readOnly());
}

bool TextDataLink::keyPress(QKeyEvent* e, bool editsText) {
    if (e->key() == Qt::Key_Escape) {
        m_link.reset();
        m_hooks.selectAll();
        e->accept();
        return true;
    }
    if (!editsText || readOnly()) return false;
    bool editing = false;
    // When edit() throws, `editing` stays false, so the key is dropped below just as when edit()
    // returns false.
    try {
        editing = m_link.edit();
    } catch (...) {
        Application::instance().handleCurrentException();
    }
    if (!editing) e->accept();
    return !editing;
}

void TextDataLink::focusOut(QFocusEvent* e) {
    // Another window or a popup taking the focus is not leaving the control.
    if (e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason) return;
    try {
        m_link.updateRecord();
    } catch (...) {
        m_hooks.selectAll();
        // The focus is still moving while this handler runs, so taking it back waits for the event
        // loop. With m_control as context, the call is dropped if the control is destroyed first.
        QTimer::singleShot(0, m_control, [c = m_control] { c->setFocus(); });
        Application::instance().handleCurrentException();
    }
}

} // namespace kv
