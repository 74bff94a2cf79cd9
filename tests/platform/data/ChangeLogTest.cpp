// The change log: counting, the delta with original values, cancelling, apply through the
// provider with failing rows, and the reconcile actions.
#include "platform/data/ClientDataSet.h"
#include "platform/text/Error.h"

#include "FakeAppServer.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Each test gets its own fake server and a freshly opened data set of three rows, so the change
// log starts empty and the indexes used in failRows count only the test's own changes.
class ChangeLogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        server.packet.fields = {{QStringLiteral("ID"), FieldType::Integer, 0, true},
                                {QStringLiteral("NAME"), FieldType::String, 20},
                                {QStringLiteral("QTY"), FieldType::Integer}};
        server.packet.rows = {
            {1, QStringLiteral("one"), 10}, {2, QStringLiteral("two"), 20}, {3, QStringLiteral("three"), 30}};
        // The packet is filled and the server and provider are set before open(), which is the
        // call that fetches the rows.
        ds.setObjectName(QStringLiteral("SClntTest"));
        ds.setRemoteServer(&server);
        ds.setProviderName(QStringLiteral("DtsPTemporal"));
        ds.open();
    }
    Field* f(const char* n) { return ds.fieldByName(QLatin1String(n)); }
    // ASSERT_TRUE works only in a void function and leaves only goTo itself: the test that called
    // it carries on after a failed search.
    void goTo(int id) { ASSERT_TRUE(ds.locate(QStringLiteral("ID"), {id})); }
    // One complete edit of the row with this ID. The change is logged when it is posted, so each
    // call is one step for the log.
    void setName(int id, const char* name) {
        goTo(id);
        ds.edit();
        f("NAME")->setAsString(QLatin1String(name));
        ds.post();
    }
    // QTY is left unset on purpose of brevity and stays null, which is why the deltas below expect
    // an empty QVariant in that place.
    void insertRow(int id, const char* name) {
        ds.append();
        f("ID")->setAsInteger(id);
        f("NAME")->setAsString(QLatin1String(name));
        ds.post();
    }
    // Reads the names in row order. The walk moves the cursor, so the position is kept in a
    // bookmark and restored if it is still valid.
    QStringList names() {
        QStringList out;
        const Bookmark b = ds.bookmark();
        for (ds.first(); !ds.eof(); ds.next())
            out << f("NAME")->asString();
        if (ds.bookmarkValid(b)) ds.gotoBookmark(b);
        return out;
    }
    // Declared before the data set that points to it, so it is destroyed after it.
    FakeAppServer server;
    ClientDataSet ds;
};

} // namespace

TEST_F(ChangeLogFixture, DeltaKeepsOriginalValuesAndFoldsChangesOfOneRow) {
    setName(2, "TWO");
    setName(2, "Two!"); // still one modification, against the server's values
    insertRow(4, "four");
    setName(4, "FOUR"); // inserted then modified: one insert
    insertRow(5, "five");
    goTo(5);
    ds.deleteRecord(); // inserted then deleted: no change
    goTo(3);
    ds.deleteRecord();
    // Row 2 modified, row 4 inserted and row 3 deleted. Row 5 came and went between two applies,
    // so the server need not hear of it.
    EXPECT_EQ(ds.changeCount(), 3);

    const Delta d = ds.delta();
    ASSERT_EQ(d.fields.size(), 3);
    ASSERT_EQ(d.rows.size(), 3);
    // Delta rows follow the order in which the rows were first changed, here 2, 4, 3, and not
    // their order in the data set. The failRows indexes of the later tests rely on this.
    EXPECT_EQ(d.rows[0].kind, UpdateKind::Modify);
    // Old values cover the whole row and not just the changed field, so the key is there to find
    // the row with.
    EXPECT_EQ(d.rows[0].oldValues, (QVariantList{2, QStringLiteral("two"), 20}));
    EXPECT_EQ(d.rows[0].newValues, (QVariantList{2, QStringLiteral("Two!"), 20}));
    // Only NAME is flagged, although all three new values are present.
    EXPECT_EQ(d.rows[0].changed, (QList<bool>{false, true, false}));
    EXPECT_EQ(d.rows[1].kind, UpdateKind::Insert);
    EXPECT_EQ(d.rows[1].newValues, (QVariantList{4, QStringLiteral("FOUR"), QVariant()}));
    EXPECT_EQ(d.rows[2].kind, UpdateKind::Delete);
    EXPECT_EQ(d.rows[2].oldValues, (QVariantList{3, QStringLiteral("three"), 30}));

    goTo(2);
    // After two posts the old value is still the server's "two" and not the intermediate "TWO".
    EXPECT_EQ(f("NAME")->oldValue(), QVariant(QStringLiteral("two")));
}

TEST_F(ChangeLogFixture, EditingBackToTheOriginalIsNoChange) {
    setName(1, "uno");
    EXPECT_EQ(ds.changeCount(), 1);
    // Posting the original value again removes the log entry: the comparison is with the server's
    // values, not with the last post.
    setName(1, "one");
    EXPECT_EQ(ds.changeCount(), 0);
    goTo(1);
    ds.edit();
    ds.post(); // nothing changed
    EXPECT_EQ(ds.changeCount(), 0);
}

TEST_F(ChangeLogFixture, CancelUpdatesRestoresTheServerRows) {
    setName(1, "uno");
    insertRow(4, "four");
    // With a change, an insert and two deletes pending, cancelling has to undo all kinds at once.
    // The deleted rows must also return to their former places, which the ordered list of names
    // checks.
    goTo(2);
    ds.deleteRecord();
    goTo(3);
    ds.deleteRecord();
    ds.cancelUpdates();
    EXPECT_EQ(ds.changeCount(), 0);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
}

TEST_F(ChangeLogFixture, LoggingCanBeSwitchedOff) {
    // Set before the first change. The posts below still go through but leave no entry in the log.
    ds.setLogChanges(false);
    setName(1, "uno");
    insertRow(4, "four");
    EXPECT_EQ(ds.changeCount(), 0);
}

TEST_F(ChangeLogFixture, ApplyMergesStoredRowsAndKeepsFailedOnes) {
    setName(1, "uno");
    insertRow(4, "four");
    goTo(3);
    ds.deleteRecord();
    // failRows holds positions in the delta: 0 is the change of row 1, 1 the insert of row 4 and 2
    // the delete of row 3.
    server.failRows = {1}; // the insert fails
    // A limit of -1 accepts any number of errors, so the rows that were stored are merged even
    // though one failed. The result is the number of failed rows.
    EXPECT_EQ(ds.applyUpdates(-1), 1);
    ASSERT_EQ(server.applied.size(), 1);
    EXPECT_EQ(server.applied[0].rows.size(), 3);
    EXPECT_EQ(server.lastProvider, QStringLiteral("DtsPTemporal"));
    // The two stored changes have left the log and the refused insert stays in it, ready to be
    // sent again.
    EXPECT_EQ(ds.changeCount(), 1);
    ASSERT_EQ(ds.delta().rows.size(), 1);
    EXPECT_EQ(ds.delta().rows[0].kind, UpdateKind::Insert);
    // The next apply sends only what is left.
    server.failRows.clear();
    EXPECT_EQ(ds.applyUpdates(-1), 0);
    EXPECT_EQ(server.applied[1].rows.size(), 1);
    EXPECT_EQ(ds.changeCount(), 0);
    EXPECT_EQ(ds.applyUpdates(-1), 0); // nothing to send: the server is not called
    EXPECT_EQ(server.applied.size(), 2);
}

TEST_F(ChangeLogFixture, ApplyOverTheErrorLimitMergesNothing) {
    setName(1, "uno");
    setName(2, "dos");
    server.failRows = {0};
    // With a limit of 0 a single failure is one too many. The change to row 2 was not refused, yet
    // it stays pending as well: over the limit the log is kept whole.
    EXPECT_EQ(ds.applyUpdates(0), 1);
    EXPECT_EQ(ds.changeCount(), 2);
}

TEST_F(ChangeLogFixture, ApplyPostsAPendingEditFirstAndNeedsAServer) {
    goTo(1);
    ds.edit();
    f("NAME")->setAsString(QStringLiteral("uno"));
    // The edit is still open at this point. applyUpdates posts it first, so it is part of what is
    // sent and the data set is back in Browse afterwards.
    EXPECT_EQ(ds.applyUpdates(-1), 0);
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    EXPECT_EQ(server.applied.size(), 1);
    setName(2, "dos");
    // The change just made to row 2 matters here: with an empty log an apply returns 0 without
    // calling the server, so a missing server could go unnoticed.
    ds.setRemoteServer(nullptr);
    EXPECT_THROW(ds.applyUpdates(-1), Error);
}

// ---- reconcile

struct ReconcileCase {
    // The action is the handler's answer for the first failed row only. The count, the names and
    // the QTY of row 1 are all needed to tell the actions apart: Skip and Merge leave the same
    // count and names and differ only in QTY, 10 against 99.
    const char* name;
    ReconcileAction action;
    int changeCountAfter;
    QStringList namesAfter;
    QVariant qtyOfRowOneAfter;
};

class ReconcileTest : public ChangeLogFixture, public ::testing::WithParamInterface<ReconcileCase> {};

TEST_P(ReconcileTest, TheHandlersActionDecidesTheFailedRow) {
    const ReconcileCase& c = GetParam();
    setName(1, "uno"); // delta row 0: fails
    setName(2, "dos"); // delta row 1: fails too
    server.failRows = {0, 1};
    // Both NAME and QTY differ from what the client holds, so the value found afterwards shows
    // which side it came from.
    server.serverRow = {1, QStringLiteral("server"), 99};
    int calls = 0;
    ds.onReconcileError = [&](ClientDataSet& row, const ReconcileError& e, UpdateKind kind,
                              ReconcileAction& action) {
        ++calls;
        EXPECT_EQ(kind, UpdateKind::Modify);
        // The action arrives as Skip, so a handler that does nothing leaves the row pending.
        EXPECT_EQ(action, ReconcileAction::Skip);
        EXPECT_EQ(e.serverRow.size(), 3);
        // The handler gets a data set holding just the failed row, with its current and old
        // values, and not the caller's data set.
        EXPECT_EQ(row.recordCount(), 1);
        // Only the first failure is answered. The second keeps Skip, so "dos" stays in the log in
        // every case and the final count never falls below 1.
        if (calls == 1) {
            EXPECT_EQ(e.message, QStringLiteral("row 0 refused"));
            EXPECT_EQ(row.fieldByName(QStringLiteral("NAME"))->asString(), QStringLiteral("uno"));
            EXPECT_EQ(row.fieldByName(QStringLiteral("NAME"))->oldValue(), QVariant(QStringLiteral("one")));
            // Correct takes the values the handler leaves in the row, so they must be edited and
            // posted before it returns.
            if (c.action == ReconcileAction::Correct) {
                row.edit();
                row.fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("fixed"));
                row.post();
            }
            action = c.action;
        }
    };
    // Both failures are counted even under Abort, which stops the handler from being called for
    // the second row but does not change the result.
    EXPECT_EQ(ds.applyUpdates(-1), 2);
    EXPECT_EQ(calls, c.action == ReconcileAction::Abort ? 1 : 2);
    EXPECT_EQ(ds.changeCount(), c.changeCountAfter);
    EXPECT_EQ(names(), c.namesAfter);
    goTo(1);
    EXPECT_EQ(f("QTY")->value(), c.qtyOfRowOneAfter);
}

// Two changes are pending before the apply. Cancel and Refresh settle row 1 and leave one: Cancel
// returns to the old values ("one", 10), Refresh takes the server's row ("server", 99). The other
// actions keep row 1 pending, and Correct keeps it with the handler's text.
INSTANTIATE_TEST_SUITE_P(
    Actions, ReconcileTest,
    ::testing::Values(ReconcileCase{"Skip", ReconcileAction::Skip, 2, {"uno", "dos", "three"}, 10},
                      ReconcileCase{"Abort", ReconcileAction::Abort, 2, {"uno", "dos", "three"}, 10},
                      // Merge takes the server's value for the field the row did not change.
                      ReconcileCase{"Merge", ReconcileAction::Merge, 2, {"uno", "dos", "three"}, 99},
                      ReconcileCase{"Correct", ReconcileAction::Correct, 2, {"fixed", "dos", "three"}, 10},
                      ReconcileCase{"Cancel", ReconcileAction::Cancel, 1, {"one", "dos", "three"}, 10},
                      ReconcileCase{"Refresh", ReconcileAction::Refresh, 1, {"server", "dos", "three"}, 99}),
    [](const auto& info) { return std::string(info.param.name); });

// A delta and a data packet share the rows' values: what was sent, and a packet taken before,
// keep their values while the rows change afterwards (a reconcile correcting a refused row, an
// edit after the apply).
TEST_F(ChangeLogFixture, ADeltaAndAPacketKeepTheirValuesWhileTheRowsChangeAfterwards) {
    insertRow(4, "four"); // delta row 0: stored
    setName(1, "uno");    // delta row 1: refused, then corrected by the handler
    server.failRows = {1};
    ds.onReconcileError = [&](ClientDataSet& row, const ReconcileError&, UpdateKind, ReconcileAction& action) {
        row.edit();
        row.fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("fixed"));
        row.post();
        action = ReconcileAction::Correct;
    };
    // Taken with the insert and the change already posted, so it holds four rows. The apply, the
    // correction and the later edit must all leave it as it is.
    const DataPacket before = ds.data();
    EXPECT_EQ(ds.applyUpdates(-1), 1);
    // Row 4 was stored by the apply, so this is a new change made on values that the sent delta
    // also holds. Writing them in place would turn the "four" checked below into "FOUR".
    setName(4, "FOUR");
    EXPECT_EQ(names(), (QStringList{"fixed", "two", "three", "FOUR"}));

    ASSERT_EQ(server.applied.size(), 1);
    const Delta& sent = server.applied[0];
    ASSERT_EQ(sent.rows.size(), 2);
    EXPECT_EQ(sent.rows[0].kind, UpdateKind::Insert);
    EXPECT_EQ(sent.rows[0].newValues, (QVariantList{4, QStringLiteral("four"), QVariant()}));
    EXPECT_EQ(sent.rows[1].kind, UpdateKind::Modify);
    // The handler's "fixed" must not appear here: the delta records what was sent, which was
    // "uno".
    EXPECT_EQ(sent.rows[1].newValues.value(1), QVariant(QStringLiteral("uno")));
    EXPECT_EQ(sent.rows[1].oldValues.value(1), QVariant(QStringLiteral("one")));
    ASSERT_EQ(before.rows.size(), 4);
    EXPECT_EQ(before.rows[0].value(1), QVariant(QStringLiteral("uno")));
    EXPECT_EQ(before.rows[3].value(1), QVariant(QStringLiteral("four")));
}

TEST_F(ChangeLogFixture, ReconcileHandlerMayEndTheApplyWithAnError) {
    setName(1, "uno");
    insertRow(4, "four");
    server.failRows = {0};
    ds.onReconcileError = [](ClientDataSet&, const ReconcileError& e, UpdateKind, ReconcileAction&) {
        // The exception passes out through applyUpdates to its caller. The insert comes after the
        // failed row in the delta, yet it has been merged by then, so a thrown error does not
        // cause stored rows to be sent twice.
        throw DatabaseError(e.message);
    };
    EXPECT_THROW(ds.applyUpdates(-1), DatabaseError);
    EXPECT_EQ(ds.changeCount(), 1); // the insert was stored, the failed change stays
    EXPECT_EQ(ds.state(), DataSetState::Browse);
}

TEST_F(ChangeLogFixture, ReconcileOfAFailedDeleteCanPutTheRowBack) {
    goTo(2);
    ds.deleteRecord();
    server.failRows = {0};
    ds.onReconcileError = [](ClientDataSet& row, const ReconcileError&, UpdateKind kind,
                             ReconcileAction& action) {
        EXPECT_EQ(kind, UpdateKind::Delete);
        // The row is no longer in the data set, but the handler still sees the values it had
        // before it was deleted.
        EXPECT_EQ(row.fieldByName(QStringLiteral("NAME"))->asString(), QStringLiteral("two"));
        action = ReconcileAction::Cancel;
    };
    EXPECT_EQ(ds.applyUpdates(-1), 1);
    // Cancelling a delete drops its log entry and puts the row back between its old neighbours,
    // not at the end.
    EXPECT_EQ(ds.changeCount(), 0);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
}

TEST_F(ChangeLogFixture, ExecuteGoesThroughTheProvider) {
    ds.setCommandText(QStringLiteral("delete from X"));
    EXPECT_EQ(ds.execute(), 1);
    EXPECT_EQ(server.lastCommand, QStringLiteral("delete from X"));
}

// ---- copies appended in one step

namespace {

// Rows of a request table: keys the new-record handler fills, the row's own values after them.
class CopiesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Two identical data sets: byOne is filled one row at a time and serves as the reference,
        // atOnce goes through appendCopies. They must share every definition and handler for their
        // deltas to be comparable.
        for (ClientDataSet* d : {&byOne, &atOnce}) {
            d->addFieldDef({QStringLiteral("TRAN"), FieldType::String, 36, true});
            d->addFieldDef({QStringLiteral("ITEM"), FieldType::SmallInt, 0, true});
            d->addFieldDef({QStringLiteral("NAME"), FieldType::String, 5, true});
            d->addFieldDef({QStringLiteral("VAL"), FieldType::String, 8});
            d->addFieldDef({QStringLiteral("LOOK"), FieldType::String, 10, false, false, false, FieldKind::Calculated});
            d->createDataSet();
            // TRAN is required, and neither appendOne nor copiesFrom sets it, so each row depends
            // on this handler or on the model it is copied from.
            d->onNewRecord = [](ClientDataSet& ds) { ds.fieldByName(QStringLiteral("TRAN"))->setAsString("T-1"); };
            d->onCalcFields = [](ClientDataSet& ds) {
                ds.fieldByName(QStringLiteral("LOOK"))->setAsString(ds.fieldByName(QStringLiteral("VAL"))->asString());
            };
        }
    }
    // Cells as the callers give them: texts cut to size, empty text null, numbers as text.
    const QList<QVariantList> cells{{1, "a", "uno"},
                                    {2, "largo", "un texto largo"},
                                    {3, "c", ""},
                                    {QStringLiteral("4"), "d", QVariant()},
                                    {5, "e", 7}};
    void appendOne(ClientDataSet& ds, const QVariantList& c) {
        ds.append();
        ds.fieldByName(QStringLiteral("ITEM"))->setValue(c[0]);
        ds.fieldByName(QStringLiteral("NAME"))->setValue(c[1]);
        ds.fieldByName(QStringLiteral("VAL"))->setValue(c[2]);
        ds.post();
    }
    // The order sets the meaning of the slots the fill callback writes: v[0] is ITEM, v[1] NAME
    // and v[2] VAL.
    std::vector<Field*> own(ClientDataSet& ds) {
        return {ds.fieldByName(QStringLiteral("ITEM")), ds.fieldByName(QStringLiteral("NAME")),
                ds.fieldByName(QStringLiteral("VAL"))};
    }
    // Appends cells[first] the ordinary way as the model and the remaining cells as copies of it.
    // With five cells and first at 0, that is 5 - 0 - 1 = 4 copies.
    void copiesFrom(int first) {
        appendOne(atOnce, cells[first]);
        // The model is given by its zero-based index, hence recordCount() - 1 for the row just
        // appended, while recNo counts from 1.
        atOnce.appendCopies(atOnce.recordCount() - 1, own(atOnce), int(cells.size()) - first - 1,
                            [&](int r, QVariant* v) {
                                // Copy r takes the cell after the model's, so copy 0 reads
                                // cells[1] when first is 0.
                                for (int k = 0; k < 3; ++k) v[k] = cells[first + 1 + r][k];
                            });
    }
    ClientDataSet byOne, atOnce;
};

} // namespace

TEST_F(CopiesFixture, CopiesLogTheSameInsertsAsTheSameRowsAppendedOneByOne) {
    for (const QVariantList& c : cells) appendOne(byOne, c);
    copiesFrom(0);
    const Delta a = byOne.delta(), b = atOnce.delta();
    ASSERT_EQ(b.rows.size(), cells.size());
    for (qsizetype i = 0; i < a.rows.size(); ++i) {
        EXPECT_EQ(b.rows[i].kind, UpdateKind::Insert);
        EXPECT_EQ(b.rows[i].newValues, a.rows[i].newValues) << "row " << i;
        // Numbers of different types can compare equal as QVariants, so the types are checked as
        // well; otherwise an ITEM stored with another integer type would pass.
        for (qsizetype k = 0; k < a.rows[i].newValues.size(); ++k)
            EXPECT_EQ(b.rows[i].newValues[k].typeId(), a.rows[i].newValues[k].typeId()) << "row " << i << " field " << k;
    }
    // Delta values follow the field definitions: 0 is TRAN, 1 ITEM, 2 NAME and 3 VAL. "largo" has
    // five characters and just fits NAME.
    EXPECT_EQ(b.rows[1].newValues[2], QVariant(QStringLiteral("largo")));
    EXPECT_FALSE(b.rows[2].newValues[3].isValid()); // empty text is null
    // The cursor ends on the last row, its calculated field worked out.
    EXPECT_EQ(atOnce.recNo(), atOnce.recordCount());
    // VAL was given as the number 7 and is held as text, and the calculated field repeats it.
    EXPECT_EQ(atOnce.fieldByName(QStringLiteral("LOOK"))->asString(), QStringLiteral("7"));
}

TEST_F(CopiesFixture, ACopyEditedOrDeletedBeforeTheApplyIsSentAsItIsThen) {
    copiesFrom(0);
    Field* val = atOnce.fieldByName(QStringLiteral("VAL"));
    // Record numbers start at 1, so this is the first copy, and record 3 below is the copy with
    // the empty VAL.
    atOnce.setRecNo(2);
    atOnce.edit();
    val->setAsString("otro");
    atOnce.post();
    atOnce.setRecNo(3);
    atOnce.deleteRecord();
    const Delta d = atOnce.delta();
    // Both the edited and the deleted row had not been applied yet. The edit is folded into its
    // insert, and the deleted copy leaves no entry at all.
    ASSERT_EQ(d.rows.size(), cells.size() - 1);
    EXPECT_EQ(d.rows[1].kind, UpdateKind::Insert);
    EXPECT_EQ(d.rows[1].newValues[3], QVariant(QStringLiteral("otro")));
    // This ITEM was supplied as the text "4" and is logged as a number.
    EXPECT_EQ(d.rows[2].newValues[1], QVariant(4)); // the deleted row is gone, the next one follows
    // The model keeps its own values.
    EXPECT_EQ(d.rows[0].newValues[3], QVariant(QStringLiteral("uno")));
}

TEST_F(CopiesFixture, ARefusedValueStopsAtItsRowAndKeepsTheRowsBefore) {
    appendOne(atOnce, cells[0]);
    // NAME is required: the third copy has none.
    EXPECT_THROW(atOnce.appendCopies(0, own(atOnce), 4,
                                     [&](int r, QVariant* v) {
                                         v[0] = 10 + r;
                                         // Empty text becomes null, which the required NAME
                                         // refuses. Copies 0 and 1 are complete by then, and the
                                         // fourth is not reached.
                                         v[1] = r == 2 ? QVariant(QString()) : QVariant("n");
                                     }),
                 Error);
    // The model and two copies. The refused row is not left behind half filled, and the cursor
    // stands on the last good one.
    EXPECT_EQ(atOnce.recordCount(), 3);
    EXPECT_EQ(atOnce.changeCount(), 3);
    EXPECT_EQ(atOnce.recNo(), 3);
    // ITEM is a SmallInt, whose largest value is 32767.
    EXPECT_THROW(atOnce.appendCopies(0, own(atOnce), 1, [](int, QVariant* v) { v[0] = 40000; }), Error); // out of range
    atOnce.fieldByName(QStringLiteral("VAL"))->setReadOnly(true);
    EXPECT_THROW(atOnce.appendCopies(0, own(atOnce), 1, [](int, QVariant*) {}), Error);
    // No own fields are passed, so the read-only VAL plays no part here; the index 9 is refused
    // because there are only three rows.
    EXPECT_THROW(atOnce.appendCopies(9, {}, 1, [](int, QVariant*) {}), Error); // no such model
    // None of the three refused calls has left a row behind.
    EXPECT_EQ(atOnce.recordCount(), 3);
}
