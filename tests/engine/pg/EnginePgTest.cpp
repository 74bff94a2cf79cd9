// The engine's statements on PostgreSQL: the transaction log, reuse of array rows, fetched
// tokens, the recorded outcome and the catalogue file, against the server of KV_TEST_PG_URI
// (a schema of its own per test).

#include "tests/appserver/bridge/NetServer.h"
#include "tests/engine/common/EngineTestEnv.h"
#include "tests/support/http/TestHttpServer.h"

#include "platform/text/Text.h"

#include <gtest/gtest.h>

using namespace kv;
using namespace kv::test;

namespace {

// The environment is held by pointer because it can only be built once SetUp knows the server. A
// skipped test leaves it null, and TearDown copes with that since it touches only the format
// settings.
class EnginePgTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString server = EngineTestEnv::freshPgServer();
        if (server.isEmpty()) {
            // KV_REQUIRE_PG=1 turns a missing server from a skip into a failure, so a run that
            // must cover PostgreSQL cannot pass by skipping. Both macros return from SetUp, so
            // nothing below them runs without a server.
            if (qEnvironmentVariable("KV_REQUIRE_PG") == QLatin1String("1")) FAIL() << "KV_TEST_PG_URI is not set";
            GTEST_SKIP() << "KV_TEST_PG_URI not set";
        }
        env = std::make_unique<EngineTestEnv>(EngineTestEnv::defaultHttp(), server);
        // The format settings belong to the whole process. The day-first format fits the date
        // element 31/12/2023 used below, and TearDown puts the defaults back so that later tests
        // do not inherit it.
        FormatSettings::process().shortDateFormat = QStringLiteral("dd/mm/yyyy");
    }
    void TearDown() override { FormatSettings::process() = FormatSettings{}; }

    std::unique_ptr<EngineTestEnv> env;
    TestHttpServer api;
};

TEST_F(EnginePgTest, TransactionsRowsAndReuse) {
    api.replyWith("/token", 200, R"({"data":{"t":"Bearer pg"}})");
    api.echo("/arr");
    CatalogueEndpoint token = endpoint(1, api.baseUrl(), "token");
    CatalogueEndpoint e = endpoint(2, api.baseUrl(), "arr");
    e.auth = "R";
    // The token is the value at data.t in the response of endpoint 1. With the reply above that is
    // "Bearer pg", and it must arrive unchanged as the Authorization header of the call to /arr.
    e.tokenFrom = CatalogueSource{1, "data.t"};
    e.headers = {item(1, "X-A", "S", QStringLiteral("h"))};
    // The last argument of c1 and c2 is the id of filas (3), which makes them columns of that
    // array. The other three items stay at the top level.
    e.elements = {item(2, "a", "S", QStringLiteral("1")), item(3, "filas", "A", std::nullopt),
                  item(4, "c1", "S", std::nullopt, 3), item(5, "c2", "S", std::nullopt, 3),
                  item(6, "fecha", "D", QStringLiteral("31/12/2023"))};
    env->store(oneGroup({token, e}));

    // A left transaction is deleted.
    env->prepare(1, 2);
    // The identifier is read before the drop because the check after it needs it to look for the
    // deleted row.
    const QString left = env->dtm->IdeTran();
    env->dtm->DropTransactioToDataBase();
    EXPECT_TRUE(env->transactionRow(left).isEmpty());

    // A sent one keeps its rows and outcome.
    env->prepare(1, 2);
    env->goToElement("filas");
    // The values follow the order of the columns: c1 first, then c2.
    env->addRow({"x1", "y1"});
    env->addRow({"x2", "y2"});
    env->dtm->AddExtendedDataToDataBase();
    const QString text = env->dtm->ConsumeApiOnDemand(*env->dtm->SClntGnCiapi);
    ASSERT_EQ(env->dtm->LastResultCode(), 0) << text.toStdString();
    EXPECT_EQ(api.lastRequest().header("Authorization"), "Bearer pg");
    const QString sent = env->dtm->IdeTran();
    // One header (X-A), three top-level elements (a, filas, fecha) and two rows of two cells make
    // 8. The array counts as an element itself, apart from its cells.
    EXPECT_EQ(env->requestRowCount(sent), 1 + 3 + 4); // header, top-level elements, cells
    const QVariantList row = env->transactionRow(sent);
    // The first column holds the result code and the second the same text that the consume
    // returned, so the stored outcome can be compared with what the caller saw.
    EXPECT_EQ(row.value(0).toInt(), 0);
    EXPECT_EQ(row.value(1).toString(), text);

    // The call and its whole response are kept beside the transaction; a JSON text given to
    // send is kept too, and a transaction without cells does not hide the rows before it.
    env->prepare(1, 2, false);
    env->dtm->AddExtendedDataToDataBase();
    // The accented letters make the byte comparisons below depend on the encoding: the text has to
    // be stored and echoed as UTF-8.
    const QString given = QStringLiteral("{\"libre\":\"ñandú\"}");
    env->dtm->SendInfoJsonToAPI(given);
    Params p;
    p.add("P_IDE_TRAN", FieldType::String, sent);
    p.add("P_OTRA", FieldType::String, env->dtm->IdeTran());
    // Ordering by the start time puts the call sent from rows at index 0 and the one sent from a
    // given text at index 1, which the checks below rely on.
    const DataPacket calls = env->query("Select IDE_TRAN, NUM_INTE, COD_HTTP, ENC_RESP, CUE_RESP, CUE_ENVI from "
                                        "GN_RSAPI where COD_EMPR = :P_COD_EMPR and IDE_TRAN in (:P_IDE_TRAN, "
                                        ":P_OTRA) order by FEC_INIC",
                                        p);
    ASSERT_EQ(calls.rows.size(), 2);
    EXPECT_EQ(calls.rows[0][1].toInt(), 1);
    EXPECT_EQ(calls.rows[0][2].toInt(), 200);
    EXPECT_TRUE(calls.rows[0][3].toString().contains("Content-Type:"));
    // The returned text has a first line before the response body. With its CRLF at position p the
    // body starts at p + 2, and only that part is expected in CUE_RESP.
    EXPECT_EQ(QString::fromUtf8(calls.rows[0][4].toByteArray()), text.mid(text.indexOf("\r\n") + 2));
    // The sent text is recorded only where the caller gave it: null for the call built from rows,
    // the exact bytes for the other one.
    EXPECT_TRUE(calls.rows[0][5].isNull());
    EXPECT_EQ(calls.rows[1][5].toByteArray(), given.toUtf8());
    // The /arr endpoint echoes its request, so the response body equals the given text.
    EXPECT_EQ(calls.rows[1][4].toByteArray(), given.toUtf8());

    // The next preparation reuses the rows in order.
    env->prepare(1, 2);
    env->goToElement("filas");
    // The latest transaction was sent from a given text and has no cells, so the two rows found
    // here come from the earlier one with x1, y1 and x2, y2.
    env->dtm->SetInfoValuesTransaction();
    ClientDataSet& x = *env->dtm->ClntExtendedData;
    ASSERT_EQ(x.recordCount(), 2);
    x.first();
    // Checking column 0 of the first row and column 1 of the second shows that both the order of
    // the rows and the order of the columns survived.
    EXPECT_EQ(x.field(0)->asString(), "x1");
    x.next();
    EXPECT_EQ(x.field(1)->asString(), "y2");
}

TEST_F(EnginePgTest, CatalogueRoundTrip) {
    CatalogueEndpoint e = endpoint(7, "https://api.example.com", "v1/x", "F");
    e.tls = QStringLiteral("tls12");
    e.token = QStringLiteral("Bearer t");
    e.headers = {item(1, "X-A", "S", QStringLiteral("h"))};
    // Element b names endpoint 7, its own endpoint, as its source. That does no harm here because
    // the catalogue is only stored and read back, and no call is made.
    e.elements = {item(2, "a", "S", QStringLiteral("1")), fetched(3, "b", 7, "data.b")};
    const Catalogue c = oneGroup({e}, 3);
    env->store(c);
    const Catalogue back = readCatalogue(env->connection, 1);
    // The catalogue is read back for company 1, so the expected copy takes that company first.
    // Comparing the two written texts covers whatever the writer puts out, without a check for
    // each member.
    EXPECT_EQ(writeCatalogue(back, true), writeCatalogue([&] {
                  Catalogue d = c;
                  d.company = 1;
                  return d;
              }(), true));
}

} // namespace

// The same consume through a network server over that database: the request rows, the record
// of the call, its evidence and the outcome travel in the two batches of writes and are stored
// as in process.
TEST(EngineNetTest, AConsumeThroughTheNetworkServerStoresItsRequestCallAndOutcome) {
    const QString server = EngineTestEnv::freshPgServer();
    if (server.isEmpty()) {
        if (qEnvironmentVariable("KV_REQUIRE_PG") == QLatin1String("1")) FAIL() << "KV_TEST_PG_URI is not set";
        GTEST_SKIP() << "KV_TEST_PG_URI not set";
    }
    // Set before the environment is built, since building it is what connects to the server
    // process that uses these certificates.
    qputenv("KVELORIM_SERVER_CA", kvtest::NetCertFiles::shared().ca.toUtf8());
    std::unique_ptr<kvtest::ServerProcess> net;
    // The callback starts the server process over the same database and returns its address. The
    // process is declared before the environment, so it is destroyed after it and is still there
    // while the environment closes.
    EngineTestEnv env(EngineTestEnv::defaultHttp(), server, [&] {
        kvtest::ServerProcess::Options o;
        o.database = server;
        net = std::make_unique<kvtest::ServerProcess>(o);
        return net->address();
    });
    FormatSettings::process().shortDateFormat = QStringLiteral("dd/mm/yyyy");
    TestHttpServer api;
    api.echo("/arr");
    CatalogueEndpoint e = endpoint(2, api.baseUrl(), "arr");
    e.headers = {item(1, "X-A", "S", QStringLiteral("h"))};
    e.elements = {item(2, "a", "S", QStringLiteral("1")), item(3, "filas", "A", std::nullopt),
                  item(4, "c1", "S", std::nullopt, 3)};
    env.store(oneGroup({e}));
    // Both settings go through the same checks, so the stored rows, call and evidence must not
    // depend on which one is in force. Each pass prepares its own transaction and queries by its
    // identifier, which keeps the first pass out of the counts of the second.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held);
        env.dtm->setSaveTransactionWithCall(held);
        env.prepare(1, 2);
        env.goToElement("filas");
        env.addRow({"x1"});
        env.addRow({"x2"});
        env.dtm->AddExtendedDataToDataBase();
        const QString text = env.dtm->ConsumeApiOnDemand(*env.dtm->SClntGnCiapi);
        ASSERT_EQ(env.dtm->LastResultCode(), 0) << text.toStdString();
        const QString ide = env.dtm->IdeTran();
        EXPECT_EQ(env.requestRowCount(ide), 1 + 2 + 2); // a header, two elements, two array cells
        EXPECT_EQ(env.transactionRow(ide).value(0).toInt(), 0);
        Params p;
        p.add(QStringLiteral("P_IDE_TRAN"), FieldType::String, ide);
        const DataPacket call = env.query(QStringLiteral("Select NUM_INTE, COD_HTTP, CUE_ENVI from GN_RSAPI where "
                                                         "COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN"),
                                          p);
        ASSERT_EQ(call.rows.size(), 1);
        EXPECT_EQ(call.rows[0].value(0).toInt(), 1);
        EXPECT_EQ(call.rows[0].value(1).toInt(), 200);
        const DataPacket evidence = env.query(
            QStringLiteral("Select TIP_LLAM from GN_EVAPI where COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN"), p);
        ASSERT_EQ(evidence.rows.size(), 1);
        EXPECT_EQ(evidence.rows[0].value(0).toString(), QStringLiteral("P"));
    }
    FormatSettings::process() = FormatSettings{};
    qunsetenv("KVELORIM_SERVER_CA");
}
