/*
 * Ties the label to its field link: the link's change callback and both setters end in
 * showField(), which copies the field's text, or clears the label without a field.
 */
#include "platform/ui/DBText.h"

namespace kv {

DBText::DBText(QWidget* parent) : QLabel(parent) { m_link.onDataChange = [this] { showField(); }; }

DBText::~DBText() { m_link.setDataSource(nullptr); }

void DBText::setDataSource(kv::DataSource* source) {
    m_link.setDataSource(source);
    showField();
}

void DBText::setDataField(const QString& name) {
    m_link.setFieldName(name);
    showField();
}

void DBText::showField() {
    Field* f = m_link.field();
    setText(f ? f->text() : QString());
}

} // namespace kv
