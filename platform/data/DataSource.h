#pragma once
// Data sources and data links: how controls follow a dataset.

#include "platform/data/ClientDataSet.h"

#include <QObject>
#include <QPointer>

namespace kv {

class DataLink;

class DataSource : public QObject {
    Q_OBJECT
public:
    explicit DataSource(QObject* owner = nullptr);
    ~DataSource() override;

    ClientDataSet* dataSet() const { return m_dataSet; }
    void setDataSet(ClientDataSet* ds);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool v);
    bool autoEdit() const { return m_autoEdit; }
    void setAutoEdit(bool v) { m_autoEdit = v; }
    DataSetState state() const;
    const QList<DataLink*>& links() const { return m_links; }

    std::function<void(DataSource&)> onStateChange;
    std::function<void(DataSource&, Field*)> onDataChange; // field null: the whole record
    std::function<void(DataSource&)> onUpdateData;

    // Called by the dataset (not while its controls are disabled). Passes the event to every
    // link, then: UpdateState -> onStateChange; FieldChange -> onDataChange(field);
    // RecordChange, DataSetChange, DataSetScroll, LayoutChange -> onDataChange(nullptr);
    // UpdateRecord -> onUpdateData. A disabled source passes on only UpdateState (its links
    // become inactive).
    void notify(DataEvent event, Field* field);

private:
    friend class DataLink;
    QPointer<ClientDataSet> m_dataSet;
    QList<DataLink*> m_links;
    bool m_enabled = true;
    bool m_autoEdit = true;
};

class DataLink {
public:
    virtual ~DataLink();
    DataSource* dataSource() const { return m_source; }
    void setDataSource(DataSource* source);
    ClientDataSet* dataSet() const;
    bool active() const; // linked to an open dataset
    bool editing() const;
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool v) { m_readOnly = v; }
    // Puts the dataset into edit state when the source allows it; true when editing.
    bool edit();
    void updateRecord(); // asks this link for its data (updateData)

    // Called by the data source. UpdateState recomputes active() (source enabled, dataset open)
    // and editing() (active, not read-only, dataset in edit or insert) and calls activeChanged()
    // / editingChanged() when they change. While active: FieldChange -> recordChanged(field),
    // RecordChange -> recordChanged(nullptr), DataSetChange -> dataSetChanged(), DataSetScroll
    // -> dataSetScrolled(0), LayoutChange -> layoutChanged(), UpdateRecord -> updateData(),
    // CheckBrowseMode -> checkBrowseMode().
    void dataEvent(DataEvent event, Field* field);

protected:
    virtual void activeChanged() {}
    virtual void dataSetChanged() {}
    virtual void dataSetScrolled(int distance) {}
    virtual void recordChanged(Field* field) {}
    virtual void editingChanged() {}
    virtual void layoutChanged() {}
    virtual void updateData() {}
    virtual void checkBrowseMode() {}

private:
    DataSource* m_source = nullptr;
    bool m_readOnly = false;
    bool m_active = false;
    bool m_editing = false;
};

// A link to one field of the dataset, the base of data-bound edits, labels and combos.
class FieldDataLink : public DataLink {
public:
    const QString& fieldName() const { return m_fieldName; }
    void setFieldName(const QString& name);
    Field* field() const { return m_field; }
    bool modified() const { return m_modified; }
    void setModified() { m_modified = true; }
    void reset(); // shows the record's value again, dropping the control's edit

    std::function<void()> onDataChange; // show the field's value
    std::function<void()> onUpdateData; // write the control's value into the field
    std::function<void()> onActiveChange;
    std::function<void()> onEditingChange;

protected:
    void activeChanged() override;
    void dataSetChanged() override;
    void dataSetScrolled(int distance) override;
    void recordChanged(Field* field) override;
    void editingChanged() override;
    void layoutChanged() override;
    void updateData() override;

private:
    void updateField();
    QString m_fieldName;
    Field* m_field = nullptr;
    bool m_modified = false;
};

} // namespace kv
