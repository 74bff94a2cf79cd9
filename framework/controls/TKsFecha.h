#pragma once
// The date button: opens the calendar at the date in its bound field (or in Fecha) and
// writes the chosen date back into the field as text; Fecha keeps the last result
// ("Unknown" after a cancel).

#include "platform/data/DataSource.h"
#include "platform/ui/SpeedButton.h"

#include <functional>

class TKsFecha : public kv::SpeedButton {
    Q_OBJECT
    Q_PROPERTY(QString Fecha MEMBER Fecha)
    Q_PROPERTY(QString DatField READ DatField WRITE setDatField)
public:
    explicit TKsFecha(QWidget* parent = nullptr);

    QString Fecha;
    QString DatField() const { return m_link.fieldName(); }
    void setDatField(const QString& name) { m_link.setFieldName(name); }
    kv::DataSource* DataSource() const { return m_link.dataSource(); }
    void setDataSource(kv::DataSource* source) { m_link.setDataSource(source); }

    virtual void Click();
    std::function<void()> OnClick; // runs after the date was taken

private:
    kv::FieldDataLink m_link;
};
