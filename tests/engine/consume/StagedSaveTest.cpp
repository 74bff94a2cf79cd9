// The request rows a transaction saves travel with the call's first write; whatever ends the
// transaction instead (no call at all, a new transaction, a drop, the module going away), they
// are stored first and never lost, with the transaction row held back too or stored at once.

#include "tests/engine/common/EngineTestEnv.h"
#include "tests/support/http/TestHttpServer.h"

#include <gtest/gtest.h>

using namespace kv;
using namespace kv::test;

namespace {

enum class End { Sent, TokenFromAnotherEndpoint, ValueNotObtained, OtherBodyFormat, NewTransaction, Dropped, Destroyed };

struct EndCase {
    const char* name;
    End end;
    bool stored;   // the transaction and its request rows are in the database at the end
    int mainCalls; // requests the main endpoint got
};

const EndCase kEnds[] = {
    {"Sent", End::Sent, true, 1},
    {"TokenFromAnotherEndpoint", End::TokenFromAnotherEndpoint, true, 1},
    {"ValueNotObtained", End::ValueNotObtained, true, 0},
    {"OtherBodyFormat", End::OtherBodyFormat, true, 0},
    {"NewTransaction", End::NewTransaction, true, 0},
    {"Dropped", End::Dropped, false, 0},
    {"Destroyed", End::Destroyed, true, 0},
};

class StagedSaveTest : public ::testing::TestWithParam<std::tuple<EndCase, bool>> {
protected:
    int count(const QString& table, const QString& ideTran) {
        Params p;
        p.add(QStringLiteral("P_IDE_TRAN"), FieldType::String, ideTran);
        return int(env.query(QStringLiteral("Select IDE_TRAN from %1 where COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN")
                                 .arg(table),
                             p)
                       .rows.size());
    }

    EngineTestEnv env;
    TestHttpServer api;
};

} // namespace

TEST_P(StagedSaveTest, TheRequestRowsAreStoredBeforeAnythingElseAndNeverLost) {
    const auto& [c, holdTransactionRow] = GetParam();
    api.replyWith("/auth", 200, R"({"t":"Bearer uno"})");
    api.echo("/main");
    CatalogueEndpoint auth = endpoint(70, api.baseUrl(), "auth");
    CatalogueEndpoint main = endpoint(71, api.baseUrl(), "main");
    main.headers = {item(1, "X-App", "S", QStringLiteral("kv"))};
    main.elements = {item(2, "nombre", "S", QStringLiteral("Ana")), item(3, "lineas", "A", QString()),
                     item(4, "codigo", "S", QString(), 3)};
    if (c.end == End::TokenFromAnotherEndpoint) {
        main.auth = "R";
        main.tokenFrom = CatalogueSource{70, "t"};
    }
    if (c.end == End::ValueNotObtained) main.elements << fetched(5, "remoto", 72, "x");
    CatalogueEndpoint closed = endpoint(72, QStringLiteral("http://127.0.0.1:1"), "x");
    env.store(oneGroup({auth, main, closed}));
    if (c.end == End::OtherBodyFormat)
        env.exec(QStringLiteral("Update GN_CIAPI set BDY_FRMT = 'Z' where COD_EMPR = 1 and COD_ENDP = 71"));
    env.dtm->setSaveTransactionWithCall(holdTransactionRow);
    env.prepare(1, 71);
    const QString ide = env.dtm->IdeTran();
    // Held back until the module writes: the value fetched from another endpoint while the
    // structure was read recorded its call, and the transaction row went before that record.
    const bool wroteSince = c.end == End::ValueNotObtained;
    EXPECT_EQ(count(QStringLiteral("GN_DTAPI"), ide), holdTransactionRow && !wroteSince ? 0 : 1);
    if (wroteSince) {
        EXPECT_EQ(count(QStringLiteral("GN_EVAPI"), ide), 1);
    }
    env.goToElement(QStringLiteral("lineas"));
    env.addRow({QStringLiteral("A1")});
    env.addRow({QStringLiteral("A2")});
    const int rows = env.dtm->SClntGnDrapiHeader->recordCount() + env.dtm->SClntGnDrapiElements->recordCount() + 2;
    env.dtm->AddExtendedDataToDataBase();
    EXPECT_TRUE(env.dtm->Transaction());
    EXPECT_EQ(env.requestRowCount(ide), 0);

    switch (c.end) {
    case End::Sent:
    case End::TokenFromAnotherEndpoint:
    case End::ValueNotObtained:
    case End::OtherBodyFormat: env.dtm->ConsumeApiOnDemand(*env.dtm->SClntGnCiapi); break;
    case End::NewTransaction: env.dtm->AddRequestTransactioToDataBase(); break;
    case End::Dropped: env.dtm->DropTransactioToDataBase(); break;
    case End::Destroyed: env.dtm.reset(); break;
    }

    int mainCalls = 0;
    for (const RecordedRequest& r : api.requests()) mainCalls += r.path == "/main";
    EXPECT_EQ(mainCalls, c.mainCalls);
    EXPECT_EQ(count(QStringLiteral("GN_DTAPI"), ide), c.stored ? 1 : 0);
    EXPECT_EQ(env.requestRowCount(ide), c.stored ? rows : 0);
    if (c.end == End::Sent || c.end == End::TokenFromAnotherEndpoint) {
        EXPECT_EQ(count(QStringLiteral("GN_RSAPI"), ide), 1);
        // Evidence of every call: the token's and the main one's.
        EXPECT_EQ(count(QStringLiteral("GN_EVAPI"), ide), c.end == End::Sent ? 1 : 2);
        EXPECT_EQ(env.transactionRow(ide).value(0).toInt(), 0);
    }
    if (c.end == End::ValueNotObtained) {
        EXPECT_EQ(env.transactionRow(ide).value(0).toInt(), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, StagedSaveTest, ::testing::Combine(::testing::ValuesIn(kEnds), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_TransactionRowHeld" : "_TransactionRowAtOnce");
                         });

// Held-back rows are handed out once: saving again, or applying the dataset by hand, before they
// were sent sends them first and never stores a row twice.
class StagedOnceTest : public ::testing::Test {
protected:
    EngineTestEnv env;
};

TEST_F(StagedOnceTest, SavingOrApplyingAgainBeforeTheRowsLeftStoresEachRowOnce) {
    CatalogueEndpoint main = endpoint(80, QStringLiteral("http://127.0.0.1:1"), "x");
    main.elements = {item(1, "nombre", "S", QStringLiteral("Ana")), item(2, "otro", "S", QStringLiteral("B"))};
    env.store(oneGroup({main}));
    env.prepare(1, 80);
    const QString ide = env.dtm->IdeTran();
    env.dtm->AddExtendedDataToDataBase();
    EXPECT_EQ(env.requestRowCount(ide), 0);
    env.dtm->AddExtendedDataToDataBase(); // the first save's rows are sent before this one takes the log
    EXPECT_EQ(env.requestRowCount(ide), 2);
    kv::ClientDataSet& el = *env.dtm->SClntGnDrapiElements;
    el.first();
    el.edit();
    el.fieldByName(QStringLiteral("VAL_ITEM"))->setAsString(QStringLiteral("Luz"));
    el.post();
    env.dtm->AddExtendedDataToDataBase(); // held back again
    el.first();
    el.edit();
    el.fieldByName(QStringLiteral("VAL_ITEM"))->setAsString(QStringLiteral("Eva"));
    el.post();
    EXPECT_EQ(el.applyUpdates(-1), 0); // the held rows go first, then the change
    EXPECT_EQ(env.requestRowCount(ide), 2);
    EXPECT_EQ(el.changeCount(), 0);
    Params p;
    p.add(QStringLiteral("P_IDE_TRAN"), FieldType::String, ide);
    const DataPacket rows = env.query(
        QStringLiteral("Select VAL_ITEM from GN_DRAPI where COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN "
                       "order by SEC_ITEM"),
        p);
    ASSERT_EQ(rows.rows.size(), 2);
    EXPECT_EQ(rows.rows[0].value(0).toString(), QStringLiteral("Eva"));
}
