#pragma once
// A data-bound multi-line text: shows the field's text; typing puts the dataset into edit
// mode; leaving the memo writes the text into the field; Esc shows the field's value again.

#include "platform/ui/TextDataLink.h"

#include <QPlainTextEdit>

namespace kv {

class DBMemo : public QPlainTextEdit {
    Q_OBJECT
    Q_PROPERTY(kv::DataSource* DataSource READ dataSource WRITE setDataSource)
    Q_PROPERTY(QString DataField READ dataField WRITE setDataField)
    Q_PROPERTY(bool ReadOnly READ isReadOnlyData WRITE setReadOnlyData)
public:
    explicit DBMemo(QWidget* parent = nullptr);

    kv::DataSource* dataSource() const { return m_data.link().dataSource(); }
    void setDataSource(kv::DataSource* source) { m_data.setDataSource(source); }
    QString dataField() const { return m_data.link().fieldName(); }
    void setDataField(const QString& name) { m_data.setDataField(name); }
    bool isReadOnlyData() const { return m_data.link().readOnly(); }
    void setReadOnlyData(bool v) { m_data.setReadOnly(v); }
    Field* field() const { return m_data.link().field(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showValue(Field* field);
    TextDataLink m_data;
};

} // namespace kv
