#pragma once
// The table model of a data grid: one row per record of the dataset, one column per grid
// column. Follows the dataset through a data link; edits go through the dataset's states
// (the record is put into edit mode and the field's text is set).

#include "platform/data/DataSource.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>
#include <functional>

namespace kv {

struct GridColumn {
    QString fieldName{};
    QString title{};  // empty: the field's display label
    int width = -1;   // pixels; -1: from the field's display width
    bool readOnly = false;
    QStringList pickList{}; // non-empty: the editor is a combo box with these entries
    bool visible = true;
};

class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSetModel(QObject* parent = nullptr);
    ~DataSetModel() override;

    DataSource* dataSource() const { return m_link.dataSource(); }
    void setDataSource(DataSource* source);
    ClientDataSet* dataSet() const { return m_link.dataSet(); }
    bool active() const { return m_link.active(); }
    bool editing() const { return m_link.editing(); }
    DataLink& dataLink() { return m_link; }

    // Columns: when none are given, one per visible field of the dataset.
    const QList<GridColumn>& columns() const { return m_columns; }
    void setColumns(const QList<GridColumn>& columns);
    bool customColumns() const { return m_custom; }
    Field* columnField(int column) const;
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool v) { m_readOnly = v; }

    // The row of the dataset's current record; -1 when closed or empty.
    int currentRow() const;
    // Makes `row` the dataset's current record; posts a pending edit of another row first.
    void moveTo(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The grid listens here: the current record moved, the state changed, the grid must
    // write an open editor (before a post).
    std::function<void()> onCurrentChanged;
    std::function<void()> onStateChanged;
    std::function<void()> onUpdateData;

private:
    class Link : public DataLink {
    public:
        explicit Link(DataSetModel* m) : m_model(m) {}
    protected:
        void activeChanged() override { m_model->reload(); }
        void dataSetChanged() override { m_model->reload(); }
        void layoutChanged() override { m_model->reload(); }
        void dataSetScrolled(int) override { m_model->scrolled(); }
        void recordChanged(Field* field) override { m_model->recordChanged(field); }
        void editingChanged() override { m_model->stateChanged(); }
        void updateData() override { if (m_model->onUpdateData) m_model->onUpdateData(); }
        void checkBrowseMode() override { if (m_model->onUpdateData) m_model->onUpdateData(); }
    private:
        DataSetModel* m_model;
    };

    void reload();
    int shownRows() const;
    void scrolled();
    void recordChanged(Field* field);
    void stateChanged();
    void rebuildColumns();
    void fillCache() const;
    QString cellText(int row, Field* field) const;

    Link m_link{this};
    QList<GridColumn> m_columns;
    bool m_custom = false;
    bool m_readOnly = false;
    bool m_destroying = false;
    int m_rows = 0;
    mutable bool m_cacheValid = false;
    mutable QList<QVariantList> m_cache;
    mutable QHash<QString, int> m_slots; // stored field name -> position in a cached row
};

} // namespace kv
