#pragma once
// What the data-bound text controls (DBEdit, DBMemo) share: the field link; read-only that
// follows the link and the field; Esc shows the field's value again; a key that edits puts
// the dataset into edit mode (when it cannot enter it, the key is dropped); leaving the
// control writes its text into the field (an error keeps the focus there and goes to the
// application's exception handler).

#include "platform/data/DataSource.h"

#include <functional>

class QFocusEvent;
class QKeyEvent;
class QWidget;

namespace kv {

class TextDataLink {
public:
    struct Hooks {
        std::function<void(Field*)> show;  // put the field's text (none: empty) in the control
        std::function<void(Field&)> store; // write the control's text into the field
        std::function<void(bool)> setReadOnly;
        std::function<void()> selectAll;
    };
    TextDataLink(QWidget* control, Hooks hooks);
    ~TextDataLink();

    FieldDataLink& link() { return m_link; }
    const FieldDataLink& link() const { return m_link; }
    void setDataSource(DataSource* source);
    void setDataField(const QString& name);
    void setReadOnly(bool v);

    // Shows the field's value; the control's own text changes meanwhile are not edits.
    void showField();
    // The user changed the control's text.
    void edited();
    // True when the control takes no typing: no field, or the link or the field read-only.
    bool readOnly() const;
    // Handles Esc and, for a key that edits, the edit mode; true when the key was consumed.
    bool keyPress(QKeyEvent* event, bool editsText);
    // The control lost the focus.
    void focusOut(QFocusEvent* event);

private:
    void updateReadOnly();
    QWidget* m_control;
    Hooks m_hooks;
    FieldDataLink m_link;
    bool m_showing = false;
};

} // namespace kv
