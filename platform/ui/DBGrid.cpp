/*
 * Shows a dataset in a table view and keeps the current cell and the dataset's record on the same
 * row. The model's callbacks move the cell when the dataset moves, and currentChanged sends the
 * user's moves to the model; m_following stops the first from setting off the second. Before a
 * cell editor opens, the dataset is put into edit mode, and commitEditor writes an open editor
 * back when the model asks for it. Exceptions raised by moves, edits and keys go to the
 * application, because they must not pass through Qt's event handling.
 */
#include "platform/ui/DBGrid.h"

#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyledItemDelegate>

namespace kv {

namespace {

// Text editor, or a combo box for a column with a pick list.
class GridDelegate : public QStyledItemDelegate {
public:
    GridDelegate(DataSetModel* model, QObject* parent) : QStyledItemDelegate(parent), m_model(model) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // value() returns a temporary column, and binding the reference to its member keeps that
        // column alive until the function ends.
        const QStringList& pick = m_model->columns().value(index.column()).pickList;
        if (pick.isEmpty())
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto* combo = new QComboBox(parent);
        // Editable, so text outside the pick list can be entered, and a stored value missing from
        // the list is still shown.
        combo->setEditable(true);
        combo->addItems(pick);
        return combo;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            combo->setCurrentText(index.data(Qt::EditRole).toString());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            model->setData(index, combo->currentText(), Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    DataSetModel* m_model;
};

} // namespace

DBGrid::DBGrid(QWidget* parent) : QTableView(parent), m_model(new DataSetModel(this)) {
    setModel(m_model);
    setItemDelegate(new GridDelegate(m_model, this));
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                    QAbstractItemView::EditKeyPressed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setFixedWidth(14);
    m_model->onCurrentChanged = [this] { followDataSet(); };
    m_model->onStateChanged = [this] { viewport()->update(); };
    m_model->onUpdateData = [this] { commitEditor(); };
    // A model reset makes the header start over, so widths and hidden columns are set again.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { applyWidths(); });
}

// The model is a child of the grid and is deleted by a base destructor, after this body. Without
// its callbacks it can no longer call into a grid that is partly destroyed.
DBGrid::~DBGrid() {
    m_model->onCurrentChanged = nullptr;
    m_model->onStateChanged = nullptr;
    m_model->onUpdateData = nullptr;
}

void DBGrid::setDataSource(kv::DataSource* source) {
    m_model->setDataSource(source);
    applyWidths();
    followDataSet();
}

void DBGrid::setColumns(const QList<GridColumn>& columns) {
    m_model->setColumns(columns);
    applyWidths();
    followDataSet();
}

int DBGrid::addColumn(const GridColumn& column) {
    // The first column added by hand starts from an empty list, so it replaces the automatic
    // columns and gets index 0.
    QList<GridColumn> cols = m_model->customColumns() ? m_model->columns() : QList<GridColumn>{};
    cols.append(column);
    setColumns(cols);
    return int(cols.size()) - 1;
}

void DBGrid::setReadOnly(bool v) { m_model->setReadOnly(v); }

void DBGrid::applyWidths() {
    const QList<GridColumn>& cols = m_model->columns();
    for (int i = 0; i < cols.size(); ++i) {
        int w = cols[i].width;
        // A negative width is worked out from the field: display width 10 with 7-pixel characters
        // gives 10 * 7 + 8 = 78, and display width 2 counts as 4, giving 36. A width of 0, or a
        // column without a field, leaves the current width alone.
        if (w < 0)
            if (Field* f = m_model->columnField(i))
                w = std::max(f->displayWidth(), 4) * fontMetrics().averageCharWidth() + 8;
        if (w > 0)
            setColumnWidth(i, w);
        setColumnHidden(i, !cols[i].visible);
    }
}

void DBGrid::followDataSet() {
    const int row = m_model->currentRow();
    if (row < 0 || m_model->columnCount() == 0)
        return;
    // Already on the right row: the column and any open editor are left as they are.
    if (currentIndex().row() == row)
        return;
    m_following = true;
    // After a reload there is no current index, so the remembered column is used. It is limited to
    // the last one: column 5 in a grid of three becomes 2.
    const int col = currentIndex().isValid() ? currentIndex().column() : std::max(0, m_lastColumn);
    setCurrentIndex(m_model->index(row, std::min(col, m_model->columnCount() - 1)));
    scrollTo(currentIndex());
    m_following = false;
}

void DBGrid::commitEditor() {
    // The flag stops a second commit from starting if writing the value leads back here.
    if (m_committing || state() != QAbstractItemView::EditingState)
        return;
    m_committing = true;
    // The editor is normally found through the current cell; failing that, the focused child
    // inside the grid is taken. commitData then stores the text through the delegate's
    // setModelData.
    if (QWidget* editor = indexWidget(currentIndex()))
        commitData(editor);
    else if (auto* focused = focusWidget(); focused && focused != this && isAncestorOf(focused))
        commitData(focused);
    m_committing = false;
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (current.isValid())
        m_lastColumn = current.column();
    // Moves made by followDataSet, and moves between columns of one row, do not touch the dataset.
    if (m_following || !current.isValid() || current.row() == previous.row())
        return;
    try {
        m_model->moveTo(current.row());
    } catch (...) {
        Application::instance().handleCurrentException();
    }
    // When the move failed (a post refused) the grid goes back to the dataset's record.
    if (m_model->currentRow() != current.row())
        QMetaObject::invokeMethod(this, [this] { followDataSet(); }, Qt::QueuedConnection);
}

bool DBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Repeats the view's own test for opening an editor, since edit() is also called for triggers
    // that open none. Those calls go straight to the base class and leave the dataset alone.
    const bool opens = index.isValid() && state() != QAbstractItemView::EditingState &&
                       (trigger == QAbstractItemView::AllEditTriggers || (editTriggers() & trigger));
    if (opens) {
        if (!(m_model->flags(index) & Qt::ItemIsEditable))
            return false;
        // The dataset enters edit mode before the editor opens; when it cannot, no editor.
        bool editing = false;
        try {
            // The record has to be the clicked one before edit mode starts, or the edit would go
            // to the previous record.
            if (index.row() != m_model->currentRow())
                m_model->moveTo(index.row());
            editing = m_model->dataLink().edit();
        } catch (...) {
            Application::instance().handleCurrentException();
        }
        if (!editing)
            return false;
    }
    return QTableView::edit(index, trigger, event);
}

void DBGrid::keyPressEvent(QKeyEvent* e) {
    ClientDataSet* ds = dataSet();
    try {
        // With a cell editor open these keys are left alone, so Esc there does not cancel the
        // whole record.
        if (ds && m_model->active() && state() != QAbstractItemView::EditingState) {
            if (e->key() == Qt::Key_Escape && m_model->editing()) {
                ds->cancel();
                e->accept();
                return;
            }
            if (e->key() == Qt::Key_Insert && e->modifiers() == Qt::NoModifier && !isReadOnly()) {
                ds->insert();
                e->accept();
                return;
            }
            if (e->key() == Qt::Key_Delete && (e->modifiers() & Qt::ControlModifier) && !isReadOnly() &&
                !ds->isEmpty()) {
                if (Dialogs::current().messageDlg(QStringLiteral("¿Eliminar el registro?"), MsgIcon::Question,
                                                  MsgButtons::YesNo) == MsgResult::Yes)
                    ds->deleteRecord();
                // The key is used up even when the user answers no.
                e->accept();
                return;
            }
        }
    } catch (...) {
        Application::instance().handleCurrentException();
        // After a failure the key does not go on to the table view.
        return;
    }
    QTableView::keyPressEvent(e);
}

} // namespace kv
