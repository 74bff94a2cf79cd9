#pragma once
// A data-bound line edit: shows the field's text; typing puts the dataset into edit mode;
// leaving the edit writes the text into the field (an error keeps the focus here and goes
// to the application's exception handler); Esc shows the field's value again.

#include "platform/ui/TextDataLink.h"

#include <QLineEdit>

namespace kv {

class DBEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(kv::DataSource* DataSource READ dataSource WRITE setDataSource)
    Q_PROPERTY(QString DataField READ dataField WRITE setDataField)
    Q_PROPERTY(bool ReadOnly READ isReadOnlyData WRITE setReadOnlyData)
public:
    explicit DBEdit(QWidget* parent = nullptr);

    kv::DataSource* dataSource() const { return m_data.link().dataSource(); }
    void setDataSource(kv::DataSource* source) { m_data.setDataSource(source); }
    QString dataField() const { return m_data.link().fieldName(); }
    void setDataField(const QString& name) { m_data.setDataField(name); }
    bool isReadOnlyData() const { return m_data.link().readOnly(); }
    void setReadOnlyData(bool v) { m_data.setReadOnly(v); }
    Field* field() const { return m_data.link().field(); }
    FieldDataLink& dataLink() { return m_data.link(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showValue(Field* field);
    TextDataLink m_data;
};

} // namespace kv
