#pragma once
// The two data-bound controls of the notes window: a check box storing "S"/"N" and a radio
// group storing one code per button.

#include "platform/data/DataSource.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QList>
#include <QStringList>

class QRadioButton;

class NotesCheckBox : public QCheckBox {
    Q_OBJECT
    Q_PROPERTY(kv::DataSource* DataSource READ DataSource WRITE setDataSource)
    Q_PROPERTY(QString DataField READ DataField WRITE setDataField)
public:
    NotesCheckBox(QWidget* parent, const QString& caption);
    kv::DataSource* DataSource() const { return m_link.dataSource(); }
    void setDataSource(kv::DataSource* source) { m_link.setDataSource(source); }
    QString DataField() const { return m_link.fieldName(); }
    void setDataField(const QString& name) { m_link.setFieldName(name); }
    // Clicked by the user: the field takes "S" or "N" at once (its change rules run).
    std::function<void()> OnClick;

protected:
    void nextCheckState() override;

private:
    void show();
    kv::FieldDataLink m_link;
    bool m_showing = false;
};

class NotesRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(kv::DataSource* DataSource READ DataSource WRITE setDataSource)
    Q_PROPERTY(QString DataField READ DataField WRITE setDataField)
public:
    NotesRadioGroup(QWidget* parent, const QString& caption, const QStringList& items, const QStringList& values);
    kv::DataSource* DataSource() const { return m_link.dataSource(); }
    void setDataSource(kv::DataSource* source) { m_link.setDataSource(source); }
    QString DataField() const { return m_link.fieldName(); }
    void setDataField(const QString& name) { m_link.setFieldName(name); }
    QRadioButton* button(int i) const { return m_buttons.value(i); }
    int ItemIndex() const;

private:
    void show();
    void chosen(int index);
    kv::FieldDataLink m_link;
    QList<QRadioButton*> m_buttons;
    QStringList m_values;
    bool m_showing = false;
};
