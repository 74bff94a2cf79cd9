/*
 * The label stores neither the data source nor the field name itself; both live in the field link,
 * and the private showField() rewrites the text when either is set or the link reports a change.
 */
#pragma once
// A data-bound label: shows the field's display text.

#include "platform/data/DataSource.h"

#include <QLabel>

namespace kv {

class DBText : public QLabel {
    Q_OBJECT
    Q_PROPERTY(kv::DataSource* DataSource READ dataSource WRITE setDataSource)
    Q_PROPERTY(QString DataField READ dataField WRITE setDataField)
public:
    explicit DBText(QWidget* parent = nullptr);
    ~DBText() override;

    kv::DataSource* dataSource() const { return m_link.dataSource(); }
    void setDataSource(kv::DataSource* source);
    QString dataField() const { return m_link.fieldName(); }
    void setDataField(const QString& name);
    Field* field() const { return m_link.field(); }

private:
    void showField();
    FieldDataLink m_link;
};

} // namespace kv
