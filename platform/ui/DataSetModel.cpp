/*
 * Presents a dataset as a table and writes cell edits back through it. Link events arrive at
 * reload(), scrolled(), recordChanged() or stateChanged(), which compare shownRows() with m_rows,
 * the count last given to the views, and signal a full reset or a smaller change. The current row
 * is read from the live fields; other rows come from a copy of the data that fillCache() takes on
 * demand and change events mark stale.
 */
#include "platform/ui/DataSetModel.h"

#include "platform/text/Text.h"
#include "platform/ui/Application.h"

namespace kv {

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

DataSetModel::~DataSetModel() {
    onCurrentChanged = nullptr;
    onStateChanged = nullptr;
    onUpdateData = nullptr;
    // Set before the link is detached, so a reload() caused by detaching returns at once instead
    // of resetting a model that is being destroyed.
    m_destroying = true;
    m_link.setDataSource(nullptr);
}

void DataSetModel::setDataSource(DataSource* source) {
    m_link.setDataSource(source);
    reload();
}

void DataSetModel::setColumns(const QList<GridColumn>& columns) {
    beginResetModel();
    m_columns = columns;
    // An empty list switches back to automatic columns, which each later reload() builds again
    // from the dataset.
    m_custom = !columns.isEmpty();
    if (!m_custom)
        rebuildColumns();
    endResetModel();
}

void DataSetModel::rebuildColumns() {
    m_columns.clear();
    ClientDataSet* ds = dataSet();
    if (!ds)
        return;
    for (int i = 0; i < ds->fieldCount(); ++i)
        if (ds->field(i)->visible())
            m_columns.append(GridColumn{ds->field(i)->fieldName(), {}, -1, false, {}, true});
}

Field* DataSetModel::columnField(int column) const {
    ClientDataSet* ds = dataSet();
    if (!ds || !m_link.active() || column < 0 || column >= m_columns.size())
        return nullptr;
    return ds->findField(m_columns[column].fieldName);
}

int DataSetModel::currentRow() const {
    ClientDataSet* ds = dataSet();
    if (!ds || !m_link.active() || m_rows == 0)
        return -1;
    // Record numbers start at 1 and rows at 0: record 3 is row 2. The clamp keeps a record number
    // outside the shown rows on the first or last one; the zero test above keeps its upper bound
    // from dropping below 0.
    return std::clamp(ds->recNo() - 1, 0, m_rows - 1);
}

void DataSetModel::moveTo(int row) {
    ClientDataSet* ds = dataSet();
    if (!ds || !m_link.active() || row < 0 || row == currentRow())
        return;
    // Leaving a pending edit or insert can change the number of records, so the row is checked
    // against recordCount() only afterwards.
    ds->checkBrowseMode();
    if (row < ds->recordCount())
        ds->setRecNo(row + 1);
}

void DataSetModel::reload() {
    if (m_destroying)
        return;
    beginResetModel();
    if (!m_custom)
        rebuildColumns();
    m_rows = shownRows();
    m_cacheValid = false;
    endResetModel();
    // Called after the reset has ended, so the listener sees the new rows and columns.
    if (onCurrentChanged)
        onCurrentChanged();
}

int DataSetModel::shownRows() const {
    ClientDataSet* ds = dataSet();
    if (!ds || !m_link.active())
        return 0;
    // A record being inserted is shown in its place before it is stored.
    return ds->recordCount() + (ds->state() == DataSetState::Insert ? 1 : 0);
}

void DataSetModel::scrolled() {
    // A changed row count needs a full reset. Otherwise moving leaves the cached values valid and
    // only the row marker in the vertical header is redrawn.
    if (shownRows() != m_rows) {
        reload();
        return;
    }
    Q_EMIT headerDataChanged(Qt::Vertical, 0, std::max(0, m_rows - 1));
    if (onCurrentChanged)
        onCurrentChanged();
}

void DataSetModel::recordChanged(Field*) {
    // The cache is one copy of all rows, so it is dropped whole even though only the current row
    // is announced as changed.
    m_cacheValid = false;
    const int row = currentRow();
    if (row >= 0 && !m_columns.isEmpty())
        Q_EMIT dataChanged(index(row, 0), index(row, int(m_columns.size()) - 1));
}

void DataSetModel::stateChanged() {
    // Starting or ending an insert changes the count by one, for example from 5 rows to 6, and so
    // takes the reload path. Other changes keep the rows but refresh every cell and the marker.
    if (shownRows() != m_rows) {
        reload();
    } else {
        m_cacheValid = false;
        if (m_rows > 0 && !m_columns.isEmpty())
            Q_EMIT dataChanged(index(0, 0), index(m_rows - 1, int(m_columns.size()) - 1));
        Q_EMIT headerDataChanged(Qt::Vertical, 0, std::max(0, m_rows - 1));
    }
    if (onStateChanged)
        onStateChanged();
}

void DataSetModel::fillCache() const {
    if (m_cacheValid)
        return;
    m_cache.clear();
    m_slots.clear();
    if (ClientDataSet* ds = dataSet(); ds && m_link.active()) {
        DataPacket p = ds->data();
        m_cache = std::move(p.rows);
        // Names are stored in upper case to match the lookup in cellText(), which makes it
        // independent of case.
        for (qsizetype i = 0; i < p.fields.size(); ++i)
            m_slots.insert(p.fields[i].name.toUpper(), int(i));
    }
    // Also set when the dataset is closed: the empty cache then counts as filled until the next
    // change.
    m_cacheValid = true;
}

namespace {
// Formats a raw cached value by field type, since Field::text() serves only the current record.
// Null values give an empty text.
QString valueText(const QVariant& v, FieldType type) {
    if (!v.isValid() || v.isNull())
        return {};
    switch (type) {
    case FieldType::Date: return formatDate(v.toDate());
    case FieldType::DateTime: return formatDateTime(v.toDateTime());
    case FieldType::Float: return formatFloat(v.toDouble());
    case FieldType::Boolean: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::Blob: return QStringLiteral("(BLOB)");
    default: return v.toString();
    }
}
} // namespace

// The current row shows the field itself, including input not yet posted. For other rows during an
// insert, take 3 stored records and the new one at row 1: row 0 reads cache entry 0, while rows 2
// and 3 read entries 1 and 2.
QString DataSetModel::cellText(int row, Field* f) const {
    if (row == currentRow())
        return f->text();
    fillCache();
    // While a new record is being inserted the stored rows after it sit one place lower.
    if (m_cache.size() < m_rows && row > currentRow() && dataSet()->state() == DataSetState::Insert)
        --row;
    const int slot = m_slots.value(f->fieldName().toUpper(), -1); // calculated fields: current row only
    // A field without a stored column has slot -1 and gives an empty text.
    if (row < 0 || row >= m_cache.size() || slot < 0 || slot >= m_cache[row].size())
        return {};
    return valueText(m_cache[row][slot], f->dataType());
}

// Cells have no children, so a valid parent has no rows or columns.
int DataSetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

int DataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    Field* f = columnField(index.column());
    if (!f)
        return {};
    return cellText(index.row(), f);
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    Field* f = columnField(index.column());
    if (!f)
        return false;
    try {
        // The target row must become current before the text is compared or set, because the field
        // works on the current record. The move can throw when it posts another row.
        if (index.row() != currentRow())
            moveTo(index.row());
        if (f->text() == value.toString() && !editing())
            return true; // nothing typed: the record stays in browse mode
        if (!m_link.edit())
            return false;
        f->setText(value.toString());
        return true;
    } catch (...) {
        // Exceptions end here, so they do not pass through the Qt view that called; the edit is
        // reported as refused.
        Application::instance().handleCurrentException();
        return false;
    }
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags fl = QAbstractTableModel::flags(index);
    if (!index.isValid())
        return fl;
    Field* f = columnField(index.column());
    // Model, link, column and field must all allow writing, and calculated fields are left out. A
    // non-null field also proves that the column index is in range.
    if (f && !m_readOnly && !m_link.readOnly() && !m_columns[index.column()].readOnly && !f->readOnly() &&
        f->kind() == FieldKind::Data)
        fl |= Qt::ItemIsEditable;
    return fl;
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= m_columns.size())
            return {};
        if (!m_columns[section].title.isEmpty())
            return m_columns[section].title;
        // Asks the dataset directly, because columnField() returns null while the link is inactive
        // and the label would be lost.
        if (ClientDataSet* ds = dataSet())
            if (Field* f = ds->findField(m_columns[section].fieldName))
                return f->displayLabel();
        return m_columns[section].fieldName;
    }
    if (section != currentRow())
        return QString();
    ClientDataSet* ds = dataSet();
    if (ds && ds->state() == DataSetState::Insert)
        return QStringLiteral("*");
    if (ds && ds->state() == DataSetState::Edit)
        return QStringLiteral("I");
    return QStringLiteral("\u25B6");
}

} // namespace kv
