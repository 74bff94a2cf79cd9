// Eight clients at once, each with its own bridge and connection, store 1,000 transactions
// each through the providers: every transaction and every request row arrives exactly once.
#include "../bridge/ServerFixture.h"

#include "appserver/Database.h"
#include "appserver/Schema.h"

#include <QSqlQuery>
#include <atomic>
#include <thread>

using namespace kvtest;
using kv::DataPacket;
using kv::Delta;
using kv::DeltaRow;
using kv::UpdateKind;

namespace {

// Together they give 8,000 transactions and 80,000 request rows. The split at row 7 and the
// literal 10 in the last count below depend on kItems and must change with it.
constexpr int kClients = 8;
constexpr int kTransactions = 1000;
constexpr int kItems = 10;

// Lays the values out in the order of the provider's fields, since a delta row is matched to them
// by position. A field absent from the hash gets a null value; a name that is not a field is
// dropped silently.
DeltaRow insertRow(const kv::FieldDefs& fields, const QHash<QString, QVariant>& values) {
    DeltaRow r;
    r.kind = UpdateKind::Insert;
    for (const kv::FieldDef& f : fields) r.newValues << values.value(f.name);
    return r;
}

} // namespace

class LoadTest : public ServerTest {};

// Each client thread stores its transactions and reports trouble as text; the main thread joins
// them all and only then counts rows in the database.
TEST_P(LoadTest, EightClientsStoreEveryTransactionOnce) {
    std::atomic<int> failures{0};
    // One slot per client, so threads never write to the same string and need no lock. The counter
    // is shared, hence atomic.
    std::vector<std::string> messages(kClients);
    auto client = [&](int n) {
        // An exception that left the thread function would end the whole process, so it is caught
        // here and kept as the client's message.
        try {
            // The bridge is made inside the thread because a Qt SQL connection may be used only
            // from the thread that created it.
            auto b = connect();
            QString err;
            if (login(*b, QStringLiteral("ANA"), kPassword, nullptr, &err) != 0) throw kv::Error(err);
            // Both packets are opened for their field lists alone, which give the deltas the
            // provider's own layout.
            const DataPacket dt = b->open(QStringLiteral("SPridrGnDtapi"), {}, {});
            const DataPacket dr = b->open(QStringLiteral("SPrvdrGnDrapiElements"), {}, {});
            for (int t = 0; t < kTransactions; ++t) {
                // Client 3 at step 17 writes "C3-T17". No two clients can form the same id, so the
                // distinct count below must equal the total.
                const QString id = QStringLiteral("C%1-T%2").arg(n).arg(t);
                const QDateTime now = QDateTime::currentDateTime();
                Delta d1;
                d1.fields = dt.fields;
                d1.rows << insertRow(dt.fields, {{"ACT_USUA", "ANA"}, {"ACT_HORA", now}, {"ACT_ESTA", "A"},
                                                 {"COD_EMPR", 1}, {"COD_ENDP", n}, {"IDE_TRAN", id}});
                kv::ApplyResult r1 = b->applyUpdates(QStringLiteral("SPridrGnDtapi"), {}, {}, d1, 0);
                if (!r1.committed || !r1.errors.isEmpty())
                    throw kv::Error(r1.errors.isEmpty() ? QStringLiteral("not committed") : r1.errors[0].message);
                Delta d2;
                d2.fields = dr.fields;
                for (int i = 0; i < kItems; ++i) {
                    // The last rows are array cells that share SEC_ITEM with elements.
                    const bool cell = i >= 7;
                    // For i from 0 to 6, SEC_ITEM runs from 1 to 7 and the last two columns are
                    // null. For i = 7, 8 and 9 it is 1, 2 and 3 again, with SEC_ITCT 3 and
                    // IDX_EXTN 1, 2 and 3. Rows 0 and 7 thus share SEC_ITEM 1 and differ in the
                    // array columns.
                    d2.rows << insertRow(dr.fields, {{"ACT_USUA", "ANA"}, {"ACT_HORA", now}, {"ACT_ESTA", "A"},
                                                     {"COD_EMPR", 1}, {"COD_ENDP", n}, {"IDE_TRAN", id},
                                                     {"SEC_ITEM", cell ? i - 6 : i + 1}, {"NMB_ITEM", "item"},
                                                     {"TYP_ITEM", "E"}, {"TYP_DATA", "S"}, {"VAL_ITEM", QString::number(i)},
                                                     {"SEC_ITCT", cell ? QVariant(3) : QVariant()},
                                                     {"IDX_EXTN", cell ? QVariant(i - 6) : QVariant()}});
                }
                kv::ApplyResult r2 = b->applyUpdates(QStringLiteral("SPrvdrGnDrapiElements"), {}, {}, d2, 0);
                if (!r2.committed || !r2.errors.isEmpty())
                    throw kv::Error(r2.errors.isEmpty() ? QStringLiteral("not committed") : r2.errors[0].message);
            }
        } catch (const std::exception& e) {
            messages[n] = e.what();
            ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int n = 0; n < kClients; ++n) threads.emplace_back(client, n);
    // The threads hold references to locals of this test, and the messages may be read only after
    // every writer has ended.
    for (auto& t : threads) t.join();
    for (int n = 0; n < kClients; ++n) {
        EXPECT_TRUE(messages[n].empty()) << "client " << n << ": " << messages[n];
    }
    // With a failed client the counts below would be off anyway, so the test ends after the
    // messages have shown the cause.
    ASSERT_EQ(failures.load(), 0);

    kv::server::Database& db = m_admin->database();
    // Returns -1 when there is no row, a value no expected count can equal.
    auto count = [&](const QString& sql) {
        QSqlQuery q = db.prepare(sql, {});
        db.exec(q);
        return q.next() ? q.value(0).toInt() : -1;
    };
    EXPECT_EQ(count(QStringLiteral("select count(*) from GN_DTAPI")), kClients * kTransactions);
    // The total alone would miss a lost transaction offset by a duplicate; the distinct count does
    // not.
    EXPECT_EQ(count(QStringLiteral("select count(distinct IDE_TRAN) from GN_DTAPI")), kClients * kTransactions);
    EXPECT_EQ(count(QStringLiteral("select count(*) from GN_DRAPI")), kClients * kTransactions * kItems);
    EXPECT_EQ(count(QStringLiteral("select count(*) from (select distinct IDE_TRAN, SEC_ITEM, SEC_ITCT, IDX_EXTN, VAL_ITEM "
                                   "from GN_DRAPI) x")),
              kClients * kTransactions * kItems);
    // Looks at each transaction by itself, since the totals would still agree if a row had landed
    // under the wrong one.
    EXPECT_EQ(count(QStringLiteral("select count(*) from GN_DTAPI t where (select count(*) from GN_DRAPI r where "
                                   "r.IDE_TRAN = t.IDE_TRAN) <> 10")),
              0);
}

// All clients open the same new database at about the same time. Whichever gets there first, each
// must find the latest schema version and none may fail.
TEST_P(LoadTest, ClientsOpeningANewDatabaseTogetherMigrateItOnce) {
    QTemporaryDir dir;
    const QString server = newServerText(GetParam(), dir);
    std::vector<std::string> messages(kClients);
    std::vector<std::thread> threads;
    for (int n = 0; n < kClients; ++n)
        threads.emplace_back([&, n] {
            try {
                LocalBridge b;
                QVariantList args{protocol(), server};
                b.call(QStringLiteral("Set_Appserver"), args);
                if (b.database().schemaVersion() != kv::server::Schema::latestVersion()) messages[n] = "wrong version";
            } catch (const std::exception& e) {
                messages[n] = e.what();
            }
        });
    for (auto& t : threads) t.join();
    for (int n = 0; n < kClients; ++n) {
        EXPECT_TRUE(messages[n].empty()) << "client " << n << ": " << messages[n];
    }
    {
        // The scope closes this connection before the server is dropped.
        kv::server::Admin admin(server);
        kv::server::Database& db = admin.database();
        QSqlQuery q = db.prepare(QStringLiteral("select count(*) from KV_SCHEMA_VERSION"), {});
        db.exec(q);
        ASSERT_TRUE(q.next());
        // The version table holds one row per migration step, so a step recorded twice would push
        // the count above the latest version.
        EXPECT_EQ(q.value(0).toInt(), kv::server::Schema::latestVersion());
    }
    dropServer(GetParam(), server);
}

// A database of version 3, made before the log index, gets it when it is next opened.
TEST_P(LoadTest, AnEarlierDatabaseGetsTheLogIndexOnItsNextOpen) {
    {
        // Takes a current database back to version 3 by undoing what later steps add and then
        // deleting their version rows. A new step that creates a table or column has to be undone
        // here as well, or it will meet its own leftovers when it runs again.
        kv::server::Database& db = m_admin->database();
        db.exec(QStringLiteral("DROP INDEX GN_DTAPI_I3"));
        for (const char* later : {"KV_SESION", "KV_PETIC", "GN_NUNOT", "GN_NFCON", "GN_EVAPI", "GN_PCAPI", "GN_CRAPI", "GN_EXAPI", "GN_COAPI", "GN_IKAPI"})
            db.exec(QStringLiteral("DROP TABLE %1").arg(QLatin1String(later)));
        db.exec(QStringLiteral("ALTER TABLE GN_RSAPI DROP COLUMN CUE_SALI")); // added by a later step
        db.exec(QStringLiteral("DELETE FROM KV_SCHEMA_VERSION WHERE VERSION > 3"));
    }
    // Opening the same server anew is what triggers the migration. The old Database goes away with
    // the old Admin, so the reference is fetched again below.
    m_admin = std::make_unique<kv::server::Admin>(m_server);
    kv::server::Database& db = m_admin->database();
    EXPECT_EQ(db.schemaVersion(), kv::server::Schema::latestVersion());
    const bool sqlite = GetParam() == Engine::SQLite;
    // PostgreSQL folds unquoted names to lower case, while SQLite keeps them as written, hence the
    // two spellings. current_schema() keeps an index of the same name in another schema out of the
    // count.
    QSqlQuery q = db.prepare(sqlite ? QStringLiteral("select count(*) from sqlite_master where type = 'index' and "
                                                     "name = 'GN_DTAPI_I3'")
                                    : QStringLiteral("select count(*) from pg_indexes where indexname = 'gn_dtapi_i3' "
                                                     "and schemaname = current_schema()"),
                             {});
    db.exec(q);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    if (!sqlite) return;

    // The newest transactions of a company come from the index, not from sorting every row.
    QSqlQuery plan = db.prepare(QStringLiteral("explain query plan select IDE_TRAN from GN_DTAPI where COD_EMPR = 1 "
                                               "order by ACT_HORA desc limit 20"),
                                {});
    db.exec(plan);
    // The fourth column of SQLite's query plan is the readable description of a step.
    QStringList steps;
    while (plan.next()) steps << plan.value(3).toString();
    EXPECT_TRUE(steps.join(' ').contains(QStringLiteral("GN_DTAPI_I3"))) << steps.join(" | ").toStdString();
    // SQLite names a temporary B-tree in the plan when it has to sort separately, so its absence
    // means that the index already delivers the order.
    EXPECT_FALSE(steps.join(' ').contains(QStringLiteral("TEMP B-TREE"))) << steps.join(" | ").toStdString();
}

// Runs every test of the suite once on each engine, with engineName supplying the suffix of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Backends, LoadTest, ::testing::Values(Engine::SQLite, Engine::PG), engineName);
