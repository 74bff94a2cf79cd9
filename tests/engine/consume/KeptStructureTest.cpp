// A structure kept for a run of many transactions of one endpoint stores the same request rows
// as the structure read for each transaction, and still fetches values taken from other
// endpoints for every one of them.

#include "tests/engine/common/EngineTestEnv.h"
#include "tests/support/http/TestHttpServer.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::test;

namespace {

class KeptStructure : public ::testing::Test {
protected:
    void SetUp() override {
        api.onPost("/valor", [this](const httplib::Request&, httplib::Response& res) {
            ++valueCalls;
            res.set_content(R"({"valor":"tomado"})", "application/json");
        });
        api.echo("/eco");
        CatalogueEndpoint value = endpoint(60, api.baseUrl(), "valor");
        CatalogueEndpoint main = endpoint(61, api.baseUrl(), "eco");
        main.headers = {item(1, "X-Fijo", "S", QStringLiteral("f")), fetched(2, "X-Valor", 60, "valor")};
        main.elements = {item(3, "nombre", "S", QStringLiteral("Ana")), fetched(4, "tomado", 60, "valor"),
                         item(5, "lineas", "A", std::nullopt), item(6, "concepto", "S", std::nullopt, 5),
                         item(7, "monto", "F", std::nullopt, 5)};
        env.store(oneGroup({value, main}));
    }

    // One transaction of endpoint 61 with one array row, sent; its stored request rows (all
    // but the transaction and audit columns) in a stable order.
    QList<QVariantList> send(const QString& concepto) {
        env.prepare(1, 61);
        env.goToElement("lineas");
        env.addRow({concepto, "10.5"});
        env.dtm->AddExtendedDataToDataBase();
        env.dtm->ConsumeApiOnDemand(*env.dtm->SClntGnCiapi);
        EXPECT_EQ(env.dtm->LastResultCode(), 0) << env.dtm->LastWholeResponse().toStdString();
        Params p;
        p.add("P_IDE_TRAN", FieldType::String, env.dtm->IdeTran());
        return env
            .query("Select TYP_ITEM, SEC_ITEM, NMB_ITEM, TYP_DATA, VAL_ITEM from GN_DRAPI where COD_EMPR = "
                   ":P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN order by TYP_ITEM, SEC_ITEM",
                   p)
            .rows;
    }

    std::atomic<int> valueCalls{0};
    EngineTestEnv env;
    TestHttpServer api;
};

TEST_F(KeptStructure, StoresTheRowsOfAStructureReadPerTransactionAndFetchesValuesEveryTime) {
    const QList<QVariantList> read = send("Sueldo");
    ASSERT_FALSE(read.isEmpty());
    const QByteArray readBody = api.lastRequest().body;
    ASSERT_TRUE(readBody.contains("Sueldo") && readBody.contains("tomado")) << readBody.toStdString();
    const int perTransaction = valueCalls.load();
    ASSERT_GE(perTransaction, 2); // the header and the element

    env.dtm->setKeepStructure(true);
    for (int i = 0; i < 3; ++i) {
        const int before = valueCalls.load();
        EXPECT_EQ(send("Sueldo"), read) << i;
        EXPECT_EQ(valueCalls.load() - before, perTransaction) << i; // fetched for every transaction
        // The same document, with the array's columns and the fetched values.
        EXPECT_EQ(api.lastRequest().body, readBody) << i;
    }
}

} // namespace
