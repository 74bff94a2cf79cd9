// Changes run once whatever happens to the server that took them: a retry with the same request
// id answers the stored reply, a server killed before its commit leaves nothing, and many clients
// on several servers, one of them killed midway, store every transaction once with one unbroken
// range of consecutive numbers.

#include "../bridge/ServerFixture.h"
#include "NetTestSupport.h"

#include "appserver/Database.h"
#include "appserver/network/NetworkAppServer.h"
#include "appserver/network/ValueCodec.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using namespace kvtest;

namespace {

kv::DeltaRow insertRow(const kv::FieldDefs& fields, const QHash<QString, QVariant>& values) {
    kv::DeltaRow r;
    r.kind = kv::UpdateKind::Insert;
    for (const kv::FieldDef& f : fields) r.newValues << values.value(f.name);
    return r;
}

// The apply of one transaction row, as the client sends it, with a request id.
pb::ApplyChunk transactionChunk(const kv::FieldDefs& fields, const QString& id, const std::string& requestId) {
    pb::ApplyChunk c;
    c.set_provider("SPridrGnDtapi");
    c.set_max_errors(0);
    c.set_request_id(requestId);
    for (const kv::FieldDef& f : fields) kv::net::toWire(f, c.add_fields());
    kv::net::toWire(insertRow(fields, {{"ACT_USUA", "ANA"}, {"ACT_HORA", QDateTime::currentDateTime()}, {"ACT_ESTA", "A"},
                                       {"COD_EMPR", 1}, {"COD_ENDP", 1}, {"IDE_TRAN", id}}),
                    c.add_rows());
    return c;
}

} // namespace

class ExactlyOnceTest : public ServerTest {
protected:
    int count(const QString& sql) {
        kv::server::Database& db = m_admin->database();
        QSqlQuery q = db.prepare(sql, {});
        db.exec(q);
        return q.next() ? q.value(0).toInt() : -1;
    }
    // Waits (up to 30 s) until a statement waits on a lock of this test's table or on the
    // test's advisory lock (other tests share the cluster and its lock table).
    bool waitForLockWaiter(bool advisory = false) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            if (count(advisory ? QStringLiteral("select count(*) from pg_locks where not granted and locktype = 'advisory' "
                                                "and objid = 4242 and database = (select oid from pg_database where "
                                                "datname = current_database())")
                               : QStringLiteral("select count(*) from pg_locks where not granted and relation = "
                                                "'gn_dtapi'::regclass")) > 0)
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    ServerProcess::Options options() const {
        ServerProcess::Options o;
        o.database = m_server;
        o.workers = 2;
        return o;
    }
};

TEST_P(ExactlyOnceTest, AnApplyRetriedWithItsRequestIdIsStoredOnce) {
    ServerProcess other(options());
    RawClient a(m_net->address()), b(other.address());
    auto client = connect();
    ASSERT_EQ(login(*client, QStringLiteral("ANA"), kPassword), 0);
    const kv::FieldDefs fields = client->open(QStringLiteral("SPridrGnDtapi"), {}, {}).fields;
    const std::string token = a.login(QStringLiteral("ANA"), kPassword);
    ASSERT_FALSE(token.empty());

    // Committed, and the reply lost on the way (the server died after its commit): the retry on
    // the other server answers the stored reply.
    {
        const pb::ApplyChunk chunk = transactionChunk(fields, "ONCE-1", "req-1");
        pb::ApplyResult first, again;
        ASSERT_TRUE(a.apply(token, {chunk}, &first).ok());
        ASSERT_TRUE(b.apply(token, {chunk}, &again).ok());
        EXPECT_EQ(first.SerializeAsString(), again.SerializeAsString());
        EXPECT_EQ(count(QStringLiteral("select count(*) from GN_DTAPI where IDE_TRAN = 'ONCE-1'")), 1);
        // The same row under a new request id is a new change: the key refuses it.
        pb::ApplyResult fresh;
        ASSERT_TRUE(a.apply(token, {transactionChunk(fields, "ONCE-1", "req-2")}, &fresh).ok());
        EXPECT_EQ(fresh.errors_size(), 1);
        // A request id is its session's own: another session's change under the same id runs as
        // its own (here the key refuses it) and never answers with the first session's reply.
        const std::string other = b.login(QStringLiteral("ANA"), kPassword);
        ASSERT_FALSE(other.empty());
        pb::ApplyResult theirs;
        ASSERT_TRUE(b.apply(other, {chunk}, &theirs).ok());
        EXPECT_EQ(theirs.errors_size(), 1);
        EXPECT_NE(theirs.SerializeAsString(), first.SerializeAsString());
    }

    // Killed before its commit: the server's transaction is rolled back and nothing stays, so
    // the retry runs it, once.
    {
        ServerProcess doomed(options());
        RawClient d(doomed.address());
        const pb::ApplyChunk chunk = transactionChunk(fields, "ONCE-2", "req-3");
        kv::server::Database& db = m_admin->database();
        db.exec(QStringLiteral("BEGIN"));
        db.exec(QStringLiteral("LOCK TABLE GN_DTAPI IN EXCLUSIVE MODE"));
        auto lost = std::async(std::launch::async, [&] {
            pb::ApplyResult r;
            return d.apply(token, {chunk}, &r);
        });
        ASSERT_TRUE(waitForLockWaiter());
        doomed.signal(SIGKILL);
        EXPECT_EQ(doomed.waitForExit(), -1);
        EXPECT_EQ(lost.get().error_code(), grpc::StatusCode::UNAVAILABLE);
        db.exec(QStringLiteral("COMMIT"));
        // The killed server's statement may still be waiting in the database: it is rolled back
        // once the database sees its client gone.
        QElapsedTimer t;
        t.start();
        while (count(QStringLiteral("select count(*) from pg_locks where not granted and relation = "
                                    "'gn_dtapi'::regclass")) > 0 &&
               t.elapsed() < 30000)
            QThread::msleep(20);
        EXPECT_EQ(count(QStringLiteral("select count(*) from GN_DTAPI where IDE_TRAN = 'ONCE-2'")), 0);
        EXPECT_EQ(count(QStringLiteral("select count(*) from KV_PETIC where IDE_PETI = 'req-3'")), 0);
        pb::ApplyResult retried, again;
        ASSERT_TRUE(a.apply(token, {chunk}, &retried).ok());
        EXPECT_EQ(retried.errors_size(), 0);
        ASSERT_TRUE(b.apply(token, {chunk}, &again).ok());
        EXPECT_EQ(again.errors_size(), 0);
        EXPECT_EQ(count(QStringLiteral("select count(*) from GN_DTAPI where IDE_TRAN = 'ONCE-2'")), 1);
    }

    // Killed after its commit, before its reply: the commit is held at its end (a deferred check
    // of the reply's record waits on a lock the test holds), the server is stopped, the commit
    // is let through, and the server is killed with its reply unsent. The retry answers the
    // stored reply and the row stays stored once.
    {
        ServerProcess doomed(options());
        RawClient d(doomed.address());
        kv::server::Database& db = m_admin->database();
        db.exec(QStringLiteral("CREATE FUNCTION kv_test_hold() RETURNS trigger AS $$ BEGIN "
                               "PERFORM pg_advisory_xact_lock_shared(4242); RETURN NULL; END $$ LANGUAGE plpgsql"));
        db.exec(QStringLiteral("CREATE CONSTRAINT TRIGGER kv_test_hold AFTER INSERT ON KV_PETIC DEFERRABLE INITIALLY "
                               "DEFERRED FOR EACH ROW EXECUTE FUNCTION kv_test_hold()"));
        db.exec(QStringLiteral("SELECT pg_advisory_lock(4242)"));
        const pb::ApplyChunk chunk = transactionChunk(fields, "ONCE-3", "req-5");
        auto lost = std::async(std::launch::async, [&] {
            pb::ApplyResult r;
            return d.apply(token, {chunk}, &r);
        });
        ASSERT_TRUE(waitForLockWaiter(true)); // the server's COMMIT waits on the check
        doomed.signal(SIGSTOP);
        db.exec(QStringLiteral("SELECT pg_advisory_unlock(4242)"));
        QElapsedTimer t;
        t.start();
        while (count(QStringLiteral("select count(*) from KV_PETIC where IDE_PETI = 'req-5'")) == 0 && t.elapsed() < 30000)
            QThread::msleep(20);
        EXPECT_EQ(count(QStringLiteral("select count(*) from GN_DTAPI where IDE_TRAN = 'ONCE-3'")), 1); // committed
        doomed.signal(SIGKILL);
        EXPECT_EQ(doomed.waitForExit(), -1);
        const grpc::Status gone = lost.get();
        EXPECT_EQ(gone.error_code(), grpc::StatusCode::UNAVAILABLE) // the reply never came
            << gone.error_message() << "\n" << doomed.log().toStdString();
        db.exec(QStringLiteral("DROP TRIGGER kv_test_hold ON KV_PETIC"));
        db.exec(QStringLiteral("DROP FUNCTION kv_test_hold()"));
        pb::ApplyResult retried;
        ASSERT_TRUE(a.apply(token, {chunk}, &retried).ok());
        EXPECT_EQ(retried.errors_size(), 0);
        EXPECT_TRUE(retried.committed());
        EXPECT_EQ(count(QStringLiteral("select count(*) from GN_DTAPI where IDE_TRAN = 'ONCE-3'")), 1);
    }

    // A method that changes data answers its stored reply too.
    pb::CallReply first, again;
    const QVariantList args{QVariantList{QStringLiteral("FechaServidor")}, QVariantList()};
    ASSERT_TRUE(a.call(token, QStringLiteral("Generic"), args, &first, "req-4").ok());
    ASSERT_TRUE(b.call(token, QStringLiteral("Generic"), args, &again, "req-4").ok());
    EXPECT_EQ(first.SerializeAsString(), again.SerializeAsString()); // the same date-time, stored
}

// A batch (the transaction row, then a statement that appends to its message) is run once per
// request id: sent again to another server, or after its server was stopped between its commit
// and its reply, it answers the stored reply and neither step runs twice.
TEST_P(ExactlyOnceTest, ABatchRetriedWithItsRequestIdRunsOnce) {
    ServerProcess other(options());
    RawClient a(m_net->address()), b(other.address());
    auto client = connect();
    ASSERT_EQ(login(*client, QStringLiteral("ANA"), kPassword), 0);
    const kv::FieldDefs fields = client->open(QStringLiteral("SPridrGnDtapi"), {}, {}).fields;
    const std::string token = a.login(QStringLiteral("ANA"), kPassword);
    ASSERT_FALSE(token.empty());
    auto batch = [&](const QString& id, const std::string& requestId) {
        kv::Delta d;
        d.fields = fields;
        d.rows << insertRow(fields, {{"ACT_USUA", "ANA"}, {"ACT_HORA", QDateTime::currentDateTime()}, {"ACT_ESTA", "A"},
                                     {"COD_EMPR", 1}, {"COD_ENDP", 1}, {"IDE_TRAN", id}});
        const QList<kv::WriteStep> steps{
            kv::WriteStep::apply(QStringLiteral("SPridrGnDtapi"), {}, {}, d, 0),
            kv::WriteStep::sql(QStringLiteral("Update GN_DTAPI set MEN_RETO = coalesce(MEN_RETO, '') || 'x' "
                                              "where IDE_TRAN = :T"),
                               {id})};
        return kv::net::batchChunks(steps, requestId);
    };
    auto message = [&](const char* id) {
        kv::server::Database& db = m_admin->database();
        QSqlQuery q = db.prepareOrdered(QStringLiteral("select count(*), max(MEN_RETO) from GN_DTAPI where IDE_TRAN = :T"),
                                        {QString::fromLatin1(id)});
        db.exec(q);
        return q.next() ? QStringLiteral("%1 %2").arg(q.value(0).toInt()).arg(q.value(1).toString()) : QString();
    };

    {
        const auto chunks = batch(QStringLiteral("BATCH-1"), "breq-1");
        pb::BatchReply first, again;
        ASSERT_TRUE(a.batch(token, chunks, &first).ok());
        ASSERT_EQ(first.results_size(), 2);
        EXPECT_EQ(first.results(0).apply().errors_size(), 0);
        EXPECT_EQ(first.results(1).code(), 0);
        ASSERT_TRUE(b.batch(token, chunks, &again).ok());
        EXPECT_EQ(first.SerializeAsString(), again.SerializeAsString());
        EXPECT_EQ(message("BATCH-1"), QStringLiteral("1 x"));
    }

    // Stopped after its commit, before its reply (the record of the reply is held at its commit
    // by a deferred check waiting on the test's lock): the retry answers the stored reply.
    {
        ServerProcess doomed(options());
        RawClient d(doomed.address());
        kv::server::Database& db = m_admin->database();
        db.exec(QStringLiteral("CREATE FUNCTION kv_test_hold() RETURNS trigger AS $$ BEGIN "
                               "PERFORM pg_advisory_xact_lock_shared(4242); RETURN NULL; END $$ LANGUAGE plpgsql"));
        db.exec(QStringLiteral("CREATE CONSTRAINT TRIGGER kv_test_hold AFTER INSERT ON KV_PETIC DEFERRABLE INITIALLY "
                               "DEFERRED FOR EACH ROW EXECUTE FUNCTION kv_test_hold()"));
        db.exec(QStringLiteral("SELECT pg_advisory_lock(4242)"));
        const auto chunks = batch(QStringLiteral("BATCH-2"), "breq-2");
        auto lost = std::async(std::launch::async, [&] {
            pb::BatchReply r;
            return d.batch(token, chunks, &r);
        });
        ASSERT_TRUE(waitForLockWaiter(true));
        doomed.signal(SIGSTOP);
        db.exec(QStringLiteral("SELECT pg_advisory_unlock(4242)"));
        QElapsedTimer t;
        t.start();
        while (count(QStringLiteral("select count(*) from KV_PETIC where IDE_PETI = 'breq-2'")) == 0 && t.elapsed() < 30000)
            QThread::msleep(20);
        EXPECT_EQ(message("BATCH-2"), QStringLiteral("1 x")); // committed
        doomed.signal(SIGKILL);
        EXPECT_EQ(doomed.waitForExit(), -1);
        EXPECT_EQ(lost.get().error_code(), grpc::StatusCode::UNAVAILABLE); // the reply never came
        db.exec(QStringLiteral("DROP TRIGGER kv_test_hold ON KV_PETIC"));
        db.exec(QStringLiteral("DROP FUNCTION kv_test_hold()"));
        pb::BatchReply retried;
        ASSERT_TRUE(a.batch(token, chunks, &retried).ok());
        ASSERT_EQ(retried.results_size(), 2);
        EXPECT_EQ(retried.results(0).apply().errors_size(), 0);
        EXPECT_EQ(retried.results(1).code(), 0);
        EXPECT_EQ(message("BATCH-2"), QStringLiteral("1 x"));
    }
}

// 3 servers x 16 clients store transactions (a number from a counter, a GN_DTAPI row and 10
// GN_DRAPI rows through the providers); one server is killed midway and the clients go on.
TEST_P(ExactlyOnceTest, SixteenClientsOnThreeServersLoseAndRepeatNothingWhenOneIsKilled) {
    constexpr int kClients = 16, kTransactions = 25, kItems = 10;
    kv::server::Database& adm = m_admin->database();
    adm.exec(QStringLiteral("insert into GN_DOCUM values ('X', '2024-01-01', 'A', 1, 1, 'S', 1)"));
    adm.exec(QStringLiteral("insert into GN_CONSE values ('X', '2024-01-01', 'A', 1, 1, 1, 'P')"));
    std::vector<std::unique_ptr<ServerProcess>> servers;
    QStringList addresses;
    for (int i = 0; i < 3; ++i) {
        servers.push_back(std::make_unique<ServerProcess>(options()));
        addresses << servers.back()->address();
    }
    const QString list = addresses.join(QLatin1Char(','));

    std::atomic<int> done{0};
    std::mutex m;
    std::vector<int> numbers;
    std::vector<std::string> failures(kClients);
    auto client = [&](int n) {
        try {
            kv::net::ClientSettings s = testClientSettings();
            s.attempts = 4;
            kv::net::NetworkAppServer c(list, s);
            QString err;
            if (login(c, QStringLiteral("ANA"), kPassword, nullptr, &err) != 0) throw kv::Error(err);
            const kv::FieldDefs dt = c.open(QStringLiteral("SPridrGnDtapi"), {}, {}).fields;
            const kv::FieldDefs dr = c.open(QStringLiteral("SPrvdrGnDrapiElements"), {}, {}).fields;
            for (int t = 0; t < kTransactions; ++t) {
                QVariantList args{QVariantList{QStringLiteral("TomarConsecutivo"), 1, 1, QDate(2024, 5, 10)}, QVariantList()};
                if (c.call(QStringLiteral("Generic"), args).toInt() != 0)
                    throw kv::Error(args[1].toList().value(0).toString());
                const int number = args[1].toList().value(1).toInt();
                const QString id = QStringLiteral("N%1").arg(number);
                const QDateTime now = QDateTime::currentDateTime();
                kv::Delta d1;
                d1.fields = dt;
                d1.rows << insertRow(dt, {{"ACT_USUA", "ANA"}, {"ACT_HORA", now}, {"ACT_ESTA", "A"}, {"COD_EMPR", 1},
                                          {"COD_ENDP", n + 1}, {"IDE_TRAN", id}});
                const kv::ApplyResult r1 = c.applyUpdates(QStringLiteral("SPridrGnDtapi"), {}, {}, d1, 0);
                if (!r1.committed || !r1.errors.isEmpty()) throw kv::Error(QStringLiteral("transaction %1 refused").arg(id));
                kv::Delta d2;
                d2.fields = dr;
                for (int i = 0; i < kItems; ++i)
                    d2.rows << insertRow(dr, {{"ACT_USUA", "ANA"}, {"ACT_HORA", now}, {"ACT_ESTA", "A"}, {"COD_EMPR", 1},
                                              {"COD_ENDP", n + 1}, {"IDE_TRAN", id}, {"SEC_ITEM", i + 1},
                                              {"NMB_ITEM", "item"}, {"TYP_ITEM", "E"}, {"TYP_DATA", "S"},
                                              {"VAL_ITEM", QString::number(i)}});
                const kv::ApplyResult r2 = c.applyUpdates(QStringLiteral("SPrvdrGnDrapiElements"), {}, {}, d2, 0);
                if (!r2.committed || !r2.errors.isEmpty()) throw kv::Error(QStringLiteral("items of %1 refused").arg(id));
                {
                    std::lock_guard lock(m);
                    numbers.push_back(number);
                }
                ++done;
            }
        } catch (const std::exception& e) {
            failures[size_t(n)] = e.what();
        }
    };
    std::vector<std::thread> threads;
    for (int n = 0; n < kClients; ++n) threads.emplace_back(client, n);
    QElapsedTimer t;
    t.start();
    while (done.load() < kClients * kTransactions / 3 && t.elapsed() < 120000) QThread::msleep(5);
    servers[1]->signal(SIGKILL);
    for (auto& th : threads) th.join();
    for (int n = 0; n < kClients; ++n) EXPECT_TRUE(failures[size_t(n)].empty()) << "client " << n << ": " << failures[size_t(n)];
    EXPECT_EQ(servers[1]->waitForExit(), -1); // it really died

    const int total = kClients * kTransactions;
    ASSERT_EQ(int(numbers.size()), total);
    const std::set<int> distinct(numbers.begin(), numbers.end());
    EXPECT_EQ(int(distinct.size()), total);                        // none repeated
    EXPECT_EQ(*distinct.begin(), 1);                               // one range from the first
    EXPECT_EQ(*distinct.rbegin(), total);
    EXPECT_EQ(count(QStringLiteral("select NUM_CONS from GN_CONSE where COD_EMPR = 1 and COD_CONS = 1")), total + 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from GN_DTAPI")), total);
    EXPECT_EQ(count(QStringLiteral("select count(*) from GN_DRAPI")), total * kItems);
    EXPECT_EQ(count(QStringLiteral("select count(*) from GN_DTAPI t where (select count(*) from GN_DRAPI r where "
                                   "r.IDE_TRAN = t.IDE_TRAN) <> 10")),
              0);
}

INSTANTIATE_TEST_SUITE_P(Network, ExactlyOnceTest, ::testing::Values(Engine::Net), engineName);
