/*
 * Binds a check box and a radio group to a data field through a data link. The field is the
 * master: a click writes the field first, and show() then sets the buttons from what the field
 * holds. A refused edit therefore leaves the old value on screen.
 */
#include "framework/notes/NotesControls.h"

#include "platform/data/ClientDataSet.h"
#include "platform/ui/Application.h"

#include <QRadioButton>
#include <QVBoxLayout>

NotesCheckBox::NotesCheckBox(QWidget* parent, const QString& caption) : QCheckBox(caption, parent) {
    m_link.onDataChange = [this] { show(); };
    m_link.onActiveChange = [this] { show(); };
}

void NotesCheckBox::show() {
    m_showing = true;
    kv::Field* f = m_link.field();
    // A null field, a missing one, or any value other than S shows as unchecked.
    setChecked(f && !f->isNull() && f->asString() == QLatin1String("S"));
    m_showing = false;
}

// Replaces Qt's own toggle, so the box changes through show() and not by itself. OnClick runs
// after the field has its new value.
void NotesCheckBox::nextCheckState() {
    kv::Field* f = m_link.field();
    if (!f || m_showing) return;
    try {
        if (!m_link.edit()) return;
        f->setAsString(isChecked() ? QStringLiteral("N") : QStringLiteral("S"));
        show();
        if (OnClick) OnClick();
    } catch (...) {
        kv::application().handleCurrentException();
    }
}

NotesRadioGroup::NotesRadioGroup(QWidget* parent, const QString& caption, const QStringList& items,
                                 const QStringList& values)
    : QGroupBox(caption, parent), m_values(values) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        layout->addWidget(b);
        m_buttons << b;
        connect(b, &QRadioButton::clicked, this, [this, i](bool) { chosen(i); });
    }
    m_link.onDataChange = [this] { show(); };
    m_link.onActiveChange = [this] { show(); };
}

int NotesRadioGroup::ItemIndex() const {
    for (int i = 0; i < m_buttons.size(); ++i)
        if (m_buttons[i]->isChecked()) return i;
    return -1;
}

void NotesRadioGroup::show() {
    m_showing = true;
    kv::Field* f = m_link.field();
    const int index = f && !f->isNull() ? int(m_values.indexOf(f->asString())) : -1;
    // An exclusive group does not let its checked button be cleared, which a null or unknown code
    // (index -1) needs.
    for (QRadioButton* b : m_buttons) b->setAutoExclusive(false);
    for (int i = 0; i < m_buttons.size(); ++i) m_buttons[i]->setChecked(i == index);
    for (QRadioButton* b : m_buttons) b->setAutoExclusive(true);
    m_showing = false;
}

void NotesRadioGroup::chosen(int index) {
    kv::Field* f = m_link.field();
    if (!f || m_showing) return;
    try {
        if (m_link.edit()) f->setAsString(m_values.value(index));
    } catch (...) {
        kv::application().handleCurrentException();
    }
    // Qt has already checked the clicked button, so this puts the group back when the edit was
    // refused or failed.
    show();
}
