/*
 * Drives a DBGrid with real key presses and checks that it and its dataset stay in step. Moving in
 * either one moves the other, typing puts the record into edit state, leaving the row posts it and
 * Esc cancels it. The fixture supplies five records and a shown, active grid, and collects errors
 * that reach the application handler. Grid rows count from 0 and record numbers from 1, so row 1
 * is record 2.
 */
#include "UiFixtures.h"

#include "platform/ui/Application.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/ScriptedDialogs.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

using namespace kv;

namespace {

// The grid is declared after the people, so it is destroyed first, while the data source it uses
// still exists.
class GridTest : public ::testing::Test {
protected:
    ScriptedDialogs dlg; // nothing may block if an error escapes
    kvtest::People people{5};
    DBGrid grid;
    QStringList errors;

    void SetUp() override {
        Application::instance().onException = [this](const std::exception& e) { errors << e.what(); };
        // The first column has its own title and is read-only. The second has an empty title, so
        // its header falls back to the display label of the field.
        grid.setColumns({GridColumn{QStringLiteral("COD"), QStringLiteral("Código"), 60, true, {}, true},
                         GridColumn{QStringLiteral("NOM"), {}, 150, false, {}, true}});
        grid.setDataSource(&people.src);
        grid.resize(300, 200);
        grid.show();
        QApplication::setActiveWindow(&grid);
        // Without an active window QApplication has no focus widget, and the typing helper could
        // not find the editor.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&grid));
        grid.setFocus();
    }
    // The handler captures the fixture, which is destroyed after each test, so it must not stay
    // installed.
    void TearDown() override { Application::instance().onException = nullptr; }

    // Builds a new index on each call, because indexes kept from before an insert may no longer be
    // valid.
    QModelIndex cell(int row, int col) { return grid.model()->index(row, col); }
    // Types into the current cell: the editor opens, receives the text and is committed.
    void type(const QString& text) {
        // Only the first character is typed, to open the editor; the full text is then set in one
        // go and replaces it. A failed ASSERT in here leaves the helper only, and the test
        // continues.
        QTest::keyClicks(&grid, text.left(1));
        QWidget* editor = QApplication::focusWidget();
        ASSERT_TRUE(editor && editor != &grid) << "no editor opened";
        // In an editable combo box the focus may be on its inner line edit, so the parent is
        // looked at as well.
        if (auto* combo = qobject_cast<QComboBox*>(editor); combo || qobject_cast<QComboBox*>(editor->parent())) {
            auto* cb = combo ? combo : qobject_cast<QComboBox*>(editor->parent());
            cb->setCurrentText(text);
        } else {
            auto* line = qobject_cast<QLineEdit*>(editor);
            ASSERT_NE(line, nullptr);
            line->setText(text);
        }
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents(); // the editor is committed and closed from the event loop
    }
};

} // namespace

TEST_F(GridTest, ColumnsShowFieldsTitlesAndWidths) {
    EXPECT_EQ(grid.model()->rowCount(), 5);
    EXPECT_EQ(grid.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Código"));
    // Changed after the columns were set, which shows that the header asks the field each time
    // instead of keeping a copy.
    people.ds.fieldByName(QStringLiteral("NOM"))->setDisplayLabel(QStringLiteral("Nombre"));
    EXPECT_EQ(grid.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nombre"));
    EXPECT_EQ(grid.columnWidth(0), 60);
    EXPECT_EQ(grid.columnWidth(1), 150);
    EXPECT_EQ(cell(3, 1).data().toString(), QStringLiteral("Dario"));
    EXPECT_FALSE(grid.model()->flags(cell(0, 0)) & Qt::ItemIsEditable); // read-only column
    EXPECT_TRUE(grid.model()->flags(cell(0, 1)) & Qt::ItemIsEditable);
}

TEST_F(GridTest, TypingEditsLeavingTheRowPostsAndTheGridFollowsTheRecord) {
    grid.setCurrentIndex(cell(1, 1));
    EXPECT_EQ(people.ds.recNo(), 2); // the dataset follows the grid
    type(QStringLiteral("Bruno"));
    EXPECT_EQ(people.ds.state(), DataSetState::Edit);
    // The record already holds the new text while still in edit state; the change is counted only
    // after the post.
    EXPECT_EQ(people.nom(), QStringLiteral("Bruno"));

    QTest::keyClick(&grid, Qt::Key_Down); // leaving the row posts
    EXPECT_EQ(people.ds.state(), DataSetState::Browse);
    EXPECT_EQ(people.ds.recNo(), 3);
    EXPECT_EQ(cell(1, 1).data().toString(), QStringLiteral("Bruno"));
    EXPECT_EQ(people.ds.changeCount(), 1);

    people.ds.last(); // the grid follows the dataset
    EXPECT_EQ(grid.currentIndex().row(), 4);
    people.ds.prior();
    EXPECT_EQ(grid.currentIndex().row(), 3);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(';').toStdString();
}

TEST_F(GridTest, EscCancelsTheEditOfTheRecord) {
    grid.setCurrentIndex(cell(2, 1));
    type(QStringLiteral("Cata"));
    ASSERT_EQ(people.ds.state(), DataSetState::Edit);
    // The editor is closed by now, so Esc reaches the grid and cancels the whole record. With an
    // editor open, the key would go to the editor first.
    QTest::keyClick(&grid, Qt::Key_Escape);
    EXPECT_EQ(people.ds.state(), DataSetState::Browse);
    EXPECT_EQ(people.nom(), QStringLiteral("Carla"));
    EXPECT_EQ(cell(2, 1).data().toString(), QStringLiteral("Carla"));
    EXPECT_EQ(people.ds.changeCount(), 0);
}

TEST_F(GridTest, PickListColumnsEditInAComboBox) {
    // The list is a copy, so the pick list takes effect only when it is handed back through
    // setColumns.
    QList<GridColumn> cols = grid.columns();
    cols[1].pickList = QStringList{QStringLiteral("Ana"), QStringLiteral("Zoe")};
    grid.setColumns(cols);
    grid.setCurrentIndex(cell(0, 1));
    QTest::keyClick(&grid, Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_TRUE(editor && editor != &grid);
    auto* combo = qobject_cast<QComboBox*>(editor) ? qobject_cast<QComboBox*>(editor)
                                                   : qobject_cast<QComboBox*>(editor->parent());
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Zoe"));
}

TEST_F(GridTest, InsertShowsTheNewRowInPlaceAndARefusedPostKeepsTheRow) {
    people.ds.fieldByName(QStringLiteral("COD"))->setRequired(true);
    grid.setCurrentIndex(cell(1, 1));
    QTest::keyClick(&grid, Qt::Key_Insert);
    ASSERT_EQ(people.ds.state(), DataSetState::Insert);
    EXPECT_EQ(grid.model()->rowCount(), 6);
    // The new record takes the place of the current one, at row 1, and Beto moves from row 1 to
    // row 2; the model counts the unposted row, giving 6.
    EXPECT_EQ(grid.currentIndex().row(), 1);
    EXPECT_EQ(cell(1, 1).data().toString(), QString());
    EXPECT_EQ(cell(2, 1).data().toString(), QStringLiteral("Beto")); // the stored rows move down
    type(QStringLiteral("Nuevo"));

    // Moving to another row triggers the post. COD was left empty, so the post fails, the error is
    // reported once and the selection goes back to the row being inserted.
    grid.setCurrentIndex(cell(4, 1)); // COD is required: the post fails
    QApplication::processEvents();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(people.ds.state(), DataSetState::Insert);
    EXPECT_EQ(grid.currentIndex().row(), 1);
}
