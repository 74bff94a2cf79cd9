#pragma once
// A data-bound multi-line text: shows the field's text; typing puts the dataset into edit
// mode; leaving the memo writes the text into the field; Esc shows the field's value again.

#include "platform/data/DataSource.h"

#include <QPlainTextEdit>

namespace kv {

class DBMemo : public QPlainTextEdit {
    Q_OBJECT
    Q_PROPERTY(kv::DataSource* DataSource READ dataSource WRITE setDataSource)
    Q_PROPERTY(QString DataField READ dataField WRITE setDataField)
    Q_PROPERTY(bool ReadOnly READ isReadOnlyData WRITE setReadOnlyData)
public:
    explicit DBMemo(QWidget* parent = nullptr);
    ~DBMemo() override;

    kv::DataSource* dataSource() const { return m_link.dataSource(); }
    void setDataSource(kv::DataSource* source);
    QString dataField() const { return m_link.fieldName(); }
    void setDataField(const QString& name);
    bool isReadOnlyData() const { return m_link.readOnly(); }
    void setReadOnlyData(bool v);
    Field* field() const { return m_link.field(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showField();
    void updateReadOnly();
    FieldDataLink m_link;
    bool m_showing = false;
};

} // namespace kv
