// The remote dataset: apply after post and delete, the apply-failure text, the reconcile
// handlers, and SQL lines kept in step with the command text.
#include "shell/SClientDataSet.h"
#include "platform/text/Error.h"
#include "shell/ReconcileDialog.h"
#include "shell/SDataSource.h"
#include "tests/support/fakes/FakeAppServer.h"

#include <gtest/gtest.h>

namespace {

using kv::ReconcileAction;

// Opens a two-row dataset against a fake server before each test, with the cursor on row 1, "uno".
// A test then changes a row and compares three things: the server's rows, its apply count and the
// changes left in the local log.
class SClientDataSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        kv::DataPacket p;
        p.fields = {kv::FieldDef{"COD_ITEM", kv::FieldType::Integer, 0, true, false, true},
                    kv::FieldDef{"NOM_ITEM", kv::FieldType::String, 20}};
        p.rows = {{1, "uno"}, {2, "dos"}};
        server.setProvider("SPrvdrItems", p);
        ds.setObjectName("SClntItems");
        ds.setRemoteServer(&server);
        ds.setProviderName("SPrvdrItems");
        ds.open();
    }
    // The installed dialog is a global pointer to an object on a test's stack, so it is cleared
    // before the next test could reach it.
    void TearDown() override { kv::ReconcileDialog::install(nullptr); }

    // Stops short of posting, so each test can set up its failure or dialog and decide itself when
    // the apply happens.
    void editName(const QString& name) {
        ds.edit();
        ds.fieldByName("NOM_ITEM")->setAsString(name);
    }

    // Declared before the dataset that points to it, so it is destroyed after it.
    kv::test::FakeAppServer server;
    SClientDataSet ds;
};

TEST_F(SClientDataSetTest, PostAndDeleteApplyAtOnce) {
    editName("UNO");
    ds.post();
    EXPECT_EQ(server.applyCount, 1);
    EXPECT_EQ(ds.changeCount(), 0);
    EXPECT_EQ(server.provider("SPrvdrItems").rows.at(0).at(1), "UNO");
    ds.last();
    ds.deleteRecord();
    // Deleting needs no post: it applies at once and brings the count from 1 to 2.
    EXPECT_EQ(server.applyCount, 2);
    EXPECT_EQ(ds.changeCount(), 0);
    EXPECT_EQ(server.provider("SPrvdrItems").rows.size(), 1);
}

TEST_F(SClientDataSetTest, WithoutAutoApplyRowsStayInTheLog) {
    ds.setAutoApply(false);
    ds.append();
    ds.fieldByName("COD_ITEM")->setAsInteger(3);
    ds.post();
    // Moves off the appended row so that the delete hits a stored one. That gives two separate log
    // entries, one insert and one delete.
    ds.first();
    ds.deleteRecord();
    EXPECT_EQ(server.applyCount, 0);
    EXPECT_EQ(ds.changeCount(), 2);
    ds.setAutoApply(true);
    // Changes logged while AutoApply was off are sent by this explicit call, which empties the
    // log.
    ds.ApplyChanges();
    EXPECT_EQ(ds.changeCount(), 0);
}

TEST_F(SClientDataSetTest, ApplyFailureNamesTheDatasetAndKeepsTheRow) {
    // Fails the apply request as a whole, unlike refuseRow in the tests below, which refuses
    // single rows.
    server.failNextApply = "database is locked";
    editName("UNO");
    try {
        ds.post();
        FAIL() << "no error";
    } catch (const kv::Error& e) {
        // The dataset's object name is put in front of the server's text.
        EXPECT_EQ(e.message(), "SClntItems: database is locked");
    }
    // The local value and its log entry survive the failure, so the change is not lost and can be
    // applied again.
    EXPECT_EQ(ds.changeCount(), 1);
    EXPECT_EQ(ds.fieldByName("NOM_ITEM")->asString(), "UNO");
}

TEST_F(SClientDataSetTest, MorvexReconcileErrorEndsTheApplyWithTheRowMessage) {
    ds.onReconcileError = [this](kv::ClientDataSet& d, const kv::ReconcileError& e, kv::UpdateKind k,
                                 ReconcileAction& a) { ds.MorvexReconcileError(d, e, k, a); };
    // The text returned for a row is the reason it is refused; it arrives in the reconcile handler
    // as the error message.
    server.refuseRow = [](const kv::DeltaRow&) { return QStringLiteral("violates unique key"); };
    editName("UNO");
    try {
        ds.post();
        FAIL() << "no error";
    } catch (const kv::Error& e) {
        // The handler's exception ends the apply and leaves post with the same name prefix as a
        // failure of the whole request.
        EXPECT_EQ(e.message(), "SClntItems: violates unique key");
    }
    EXPECT_EQ(ds.changeCount(), 1);
    // The handler itself raises a database error.
    kv::ReconcileAction a = ReconcileAction::Skip;
    EXPECT_THROW(ds.MorvexReconcileError(ds, kv::ReconcileError{"x", {}}, kv::UpdateKind::Modify, a),
                 kv::DatabaseError);
}

// One dialog answer and the state the dataset should be in after the refused post.
struct ReconcileCase {
    const char* name;
    ReconcileAction answer;
    bool editing; // back into edit mode afterwards
    int changes;  // rows left in the log
};
void PrintTo(const ReconcileCase& c, std::ostream* os) {
    *os << c.name;
}

// The base fixture is already a Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class BrixoReconcileTest : public SClientDataSetTest, public ::testing::WithParamInterface<ReconcileCase> {};

TEST_P(BrixoReconcileTest, ShowsTheDialogAndReturnsToEditUnlessCancelled) {
    // Stands in for the user: it checks what the dialog is told about the row and returns the
    // answer of the current case.
    kv::ScriptedReconcileDialog dialog(
        [](kv::ClientDataSet&, const kv::ReconcileError& e, kv::UpdateKind kind) {
            EXPECT_EQ(e.message, "row changed by another user");
            EXPECT_EQ(kind, kv::UpdateKind::Modify);
            return GetParam().answer;
        });
    kv::ReconcileDialog::install(&dialog);
    server.refuseRow = [](const kv::DeltaRow&) { return QStringLiteral("row changed by another user"); };
    editName("UNO");
    // No exception is expected although the row is refused, because the dialog has dealt with the
    // error.
    ds.post(); // the default handler reports nothing further
    EXPECT_EQ(dialog.shown, 1);
    EXPECT_EQ(ds.state() == kv::DataSetState::Edit, GetParam().editing);
    EXPECT_EQ(ds.changeCount(), GetParam().changes);
}

// Abort and Skip keep the change and return to editing, so the user can correct the row. Cancel
// gives the change up: the log goes from 1 to 0 and the dataset stays out of edit mode.
INSTANTIATE_TEST_SUITE_P(Actions, BrixoReconcileTest,
                         ::testing::Values(ReconcileCase{"Abort", ReconcileAction::Abort, true, 1},
                                           ReconcileCase{"Skip", ReconcileAction::Skip, true, 1},
                                           ReconcileCase{"Cancel", ReconcileAction::Cancel, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no dialog installed and no handler set, the refusal must surface as an exception instead of
// vanishing.
TEST_F(SClientDataSetTest, WithoutADialogARefusedRowFailsTheApply) {
    server.refuseRow = [](const kv::DeltaRow&) { return QStringLiteral("refused"); };
    editName("UNO");
    try {
        ds.post();
        FAIL() << "no error";
    } catch (const kv::Error& e) {
        EXPECT_EQ(e.message(), "SClntItems: refused");
    }
    // The local post was finished before the apply failed, so the dataset is back in Browse with
    // the change still logged.
    EXPECT_EQ(ds.state(), kv::DataSetState::Browse);
    EXPECT_EQ(ds.changeCount(), 1);
}

TEST_F(SClientDataSetTest, SqlAndCommandTextStayInStep) {
    ds.setSQL({"select *", "from GN_ITEMS"});
    // SetUp left the dataset open; a new statement closes it, as the loaded rows no longer belong
    // to the text.
    EXPECT_FALSE(ds.active());
    EXPECT_EQ(ds.commandText(), "select *\r\nfrom GN_ITEMS");

    ds.open();
    ds.setSQL({"select *", "from GN_ITEMS"}); // same text: stays open
    EXPECT_TRUE(ds.active());

    ds.setCommandText("select COD_ITEM\nfrom GN_ITEMS\n");
    EXPECT_FALSE(ds.active());
    // Splitting accepts a bare line feed, and the final one adds no empty third line.
    EXPECT_EQ(ds.SQL(), (QStringList{"select COD_ITEM", "from GN_ITEMS"}));
    EXPECT_EQ(ds.commandText(), "select COD_ITEM\nfrom GN_ITEMS\n"); // kept as given

    ds.open();
    ds.setCommandText(ds.commandText()); // setting the command text always closes
    EXPECT_FALSE(ds.active());

    ds.clearSQL();
    // Lines added one at a time are joined with carriage return and line feed, just as setSQL
    // does, so both ways give the same command text.
    ds.addSQL("select 1");
    ds.addSQL("where 1=1");
    EXPECT_EQ(ds.commandText(), "select 1\r\nwhere 1=1");
    ds.open();
    EXPECT_EQ(server.commandTexts.last(), "select 1\r\nwhere 1=1");
}

TEST_F(SClientDataSetTest, StoredDefinitionIgnoresCompanyAndTakesTheCommandText) {
    SClientDataSet loaded;
    // Between beginLoad and endLoad, values are set as they would be from a stored definition.
    loaded.beginLoad();
    loaded.setProperty("Company", 5);
    loaded.setProperty("Criteria", "COD_EMPR = 1");
    loaded.setProperty("SortCriteria", "NOM_EMPR");
    loaded.setProperty("AutoApply", false);
    loaded.setCommandText("select * from GN_EMPRE");
    loaded.endLoad();
    // The stored 5 is accepted without error but dropped, as are both criteria texts; AutoApply
    // and the command text are kept.
    EXPECT_EQ(loaded.Company(), 0);
    EXPECT_EQ(loaded.property("Company").toInt(), 0);
    EXPECT_EQ(loaded.Criteria(), "");
    EXPECT_EQ(loaded.SortCriteria(), "");
    EXPECT_FALSE(loaded.AutoApply());
    EXPECT_EQ(loaded.SQL(), QStringList{"select * from GN_EMPRE"});
    // A new dataset starts with AutoApply on, so the false above can only come from the loaded
    // value.
    EXPECT_TRUE(SClientDataSet().AutoApply());
}

TEST(SDataSource, WatchesItsNavigator) {
    SDataSource source;
    auto* navigator = new QObject;
    source.setSNavigator(navigator);
    EXPECT_EQ(source.SNavigator(), navigator);
    source.UpdateComponentRequiredColor();
    // The source does not own the navigator, so it must notice the deletion and return null
    // instead of a stale pointer.
    delete navigator;
    EXPECT_EQ(source.SNavigator(), nullptr);
}

} // namespace
