/*
 * Passes dataset events to the links that controls hang on, and keeps each link's view of whether
 * it is active and editing. A DataSource forwards an event to its registered links first and then
 * to its own callbacks. DataLink recomputes its two flags on UpdateState and drops other events
 * while inactive, so UpdateState has to arrive before the data events. FieldDataLink narrows this
 * to one named field, looked up again when the active state or layout changes.
 */
#include "platform/data/DataSource.h"

namespace kv {

// ------------------------------------------------------------------ DataSource

DataSource::DataSource(QObject* owner) : QObject(owner) {}

// Dropping the dataset first lets the links go inactive while the source still exists. The list is
// copied because setDataSource(nullptr) removes each link from m_links.
DataSource::~DataSource() {
    setDataSet(nullptr);
    const QList<DataLink*> links = m_links;
    for (DataLink* l : links)
        l->setDataSource(nullptr);
}

// The order matters: UpdateState makes the links active, and only then can DataSetChange reach
// them, since an inactive link ignores it.
void DataSource::setDataSet(ClientDataSet* ds) {
    if (m_dataSet == ds) return;
    if (m_dataSet) m_dataSet->detachDataSource(this);
    m_dataSet = ds;
    if (ds) ds->attachDataSource(this);
    notify(DataEvent::UpdateState, nullptr);
    if (m_dataSet && m_dataSet->active()) notify(DataEvent::DataSetChange, nullptr);
}

void DataSource::setEnabled(bool v) {
    if (m_enabled == v) return;
    m_enabled = v;
    notify(DataEvent::UpdateState, nullptr);
}

DataSetState DataSource::state() const {
    return m_dataSet ? m_dataSet->state() : DataSetState::Inactive;
}

void DataSource::notify(DataEvent event, Field* field) {
    // A disabled source tells its links only that they are inactive now.
    if (!m_enabled && event != DataEvent::UpdateState) return;
    // Handlers may attach or detach links, so the loop runs over a copy, and the contains test
    // skips a link that was removed by an earlier one.
    const QList<DataLink*> links = m_links;
    for (DataLink* l : links)
        if (m_links.contains(l)) l->dataEvent(event, field);
    switch (event) {
    case DataEvent::UpdateState:
        if (onStateChange) onStateChange(*this);
        break;
    case DataEvent::FieldChange:
        if (onDataChange) onDataChange(*this, field);
        break;
    case DataEvent::RecordChange:
    case DataEvent::DataSetChange:
    case DataEvent::DataSetScroll:
    case DataEvent::LayoutChange:
        if (onDataChange) onDataChange(*this, nullptr);
        break;
    case DataEvent::UpdateRecord:
        if (onUpdateData) onUpdateData(*this);
        break;
    case DataEvent::CheckBrowseMode:
        break;
    }
}

// ------------------------------------------------------------------ DataLink

DataLink::~DataLink() {
    // Only unregisters and sends no event, because the derived part with its overrides is already
    // gone here.
    if (m_source) m_source->m_links.removeAll(this);
}

// Keeps both sides in step: the link leaves the old source's list before joining the new one. The
// closing UpdateState recomputes the flags, and with a null source both end up false.
void DataLink::setDataSource(DataSource* source) {
    if (m_source == source) return;
    if (m_source) m_source->m_links.removeAll(this);
    m_source = source;
    if (m_source) m_source->m_links.append(this);
    dataEvent(DataEvent::UpdateState, nullptr);
}

ClientDataSet* DataLink::dataSet() const {
    return m_source ? m_source->dataSet() : nullptr;
}

bool DataLink::active() const {
    return m_active;
}

bool DataLink::editing() const {
    return m_editing;
}

// The result is the flag that UpdateState maintains, not the outcome of the call: it is true only
// if the dataset's change of state has come back to this link. A read-only link gets false.
bool DataLink::edit() {
    ClientDataSet* ds = dataSet();
    if (!m_readOnly && ds && ds->active() && m_source->enabled() && m_source->autoEdit() &&
        ds->state() == DataSetState::Browse)
        ds->edit();
    return m_editing;
}

void DataLink::updateRecord() {
    updateData();
}

void DataLink::dataEvent(DataEvent event, Field* field) {
    if (event == DataEvent::UpdateState) {
        ClientDataSet* ds = dataSet();
        const bool nowActive = ds && m_source->enabled() && ds->active();
        if (nowActive != m_active) {
            // Each flag is stored before its hook runs, so an override that asks active() or
            // editing() sees the new state. Editing is worked out after active because it depends
            // on it.
            m_active = nowActive;
            activeChanged();
        }
        const DataSetState s = ds ? ds->state() : DataSetState::Inactive;
        const bool nowEditing =
            m_active && !m_readOnly && (s == DataSetState::Edit || s == DataSetState::Insert);
        if (nowEditing != m_editing) {
            m_editing = nowEditing;
            editingChanged();
        }
        return;
    }
    if (!m_active) return;
    switch (event) {
    case DataEvent::FieldChange:
        recordChanged(field);
        break;
    case DataEvent::RecordChange:
        recordChanged(nullptr);
        break;
    case DataEvent::DataSetChange:
        dataSetChanged();
        break;
    case DataEvent::DataSetScroll:
        dataSetScrolled(0);
        break;
    case DataEvent::LayoutChange:
        layoutChanged();
        break;
    case DataEvent::UpdateRecord:
        updateData();
        break;
    case DataEvent::CheckBrowseMode:
        checkBrowseMode();
        break;
    case DataEvent::UpdateState:
        break;
    }
}

// ------------------------------------------------------------------ FieldDataLink

void FieldDataLink::setFieldName(const QString& name) {
    if (m_fieldName == name) return;
    m_fieldName = name;
    updateField();
}

void FieldDataLink::reset() {
    m_modified = false;
    if (onDataChange) onDataChange();
}

// An inactive link or an empty name gives no field. The reset runs only when the field found
// differs from the one held, so a repeated lookup costs no refresh.
void FieldDataLink::updateField() {
    ClientDataSet* ds = dataSet();
    Field* f = active() && ds && !m_fieldName.isEmpty() ? ds->findField(m_fieldName) : nullptr;
    if (f != m_field) {
        m_field = f;
        reset();
    }
}

void FieldDataLink::activeChanged() {
    updateField();
    if (onActiveChange) onActiveChange();
}

void FieldDataLink::dataSetChanged() {
    reset();
}

void FieldDataLink::dataSetScrolled(int) {
    reset();
}

// A null field stands for the whole record and refreshes too; a change to another field is
// ignored.
void FieldDataLink::recordChanged(Field* field) {
    if (!field || field == m_field) reset();
}

void FieldDataLink::editingChanged() {
    if (onEditingChange) onEditingChange();
}

void FieldDataLink::layoutChanged() {
    updateField();
}

// Does nothing unless there is a pending change. The flag is cleared after the callback, so if
// that throws, the change still counts as pending.
void FieldDataLink::updateData() {
    if (!m_modified) return;
    if (m_field && onUpdateData) onUpdateData();
    m_modified = false;
}

} // namespace kv
