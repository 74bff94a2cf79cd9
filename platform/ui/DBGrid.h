#pragma once
// A data grid over a client dataset. Columns name a field, a title, a width, read-only
// and a pick list (edited in a combo box). Typing starts an edit of the current record,
// leaving the row posts it, Esc cancels it (the first Esc closes an open editor); Insert
// inserts a record. The grid's current row follows the dataset's record and the other
// way round. Errors of the dataset go to the application's exception handler.

#include "platform/ui/DataSetModel.h"

#include <QTableView>

namespace kv {

class DBGrid : public QTableView {
    Q_OBJECT
    Q_PROPERTY(kv::DataSource* DataSource READ dataSource WRITE setDataSource)
    Q_PROPERTY(bool ReadOnly READ isReadOnly WRITE setReadOnly)
public:
    explicit DBGrid(QWidget* parent = nullptr);
    ~DBGrid() override;

    kv::DataSource* dataSource() const { return m_model->dataSource(); }
    void setDataSource(kv::DataSource* source);
    ClientDataSet* dataSet() const { return m_model->dataSet(); }
    DataSetModel* dataModel() const { return m_model; }

    const QList<GridColumn>& columns() const { return m_model->columns(); }
    void setColumns(const QList<GridColumn>& columns);
    int addColumn(const GridColumn& column);
    bool isReadOnly() const { return m_model->readOnly(); }
    void setReadOnly(bool v);
    // Writes an open cell editor into the record (the grid does this itself before a post).
    void commitEditor();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    void followDataSet();
    void applyWidths();
    DataSetModel* m_model;
    bool m_following = false;
    int m_lastColumn = 0; // the column kept when the rows are reloaded
    bool m_committing = false;
};

} // namespace kv
