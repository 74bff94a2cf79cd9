// The network server against the local bridge on the same PostgreSQL (KV_TEST_PG_URI), each
// pair measured interleaved, one call of each in every iteration:
//   OpenDrapi10k: open of 10,000 GN_DRAPI rows through "SPrvdrGnDrapiElements";
//   Apply1plus10: a transaction as the engine stores it (one GN_DTAPI row, then 10 GN_DRAPI rows,
//                 two applies; the network server also records each reply by its request id);
//   ClientSqlOpen10k: the same rows through client SQL ("DtsPTemporal");
//   and BuscarFechaServidor from 16 clients at once on 3 servers (calls/s), beside 16 bridges.
// Counters: medians in ms and the ratio network / bridge.
#include "BenchSchema.h"
#include "appserver/Admin.h"
#include "appserver/Database.h"
#include "appserver/LocalBridge.h"
#include "appserver/network/NetworkAppServer.h"
#include "platform/text/Error.h"
#include "tests/support/http/TestCertificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>

namespace {

constexpr int kRows = 10000;
const QString kPassword = QStringLiteral("bench-password");
// Points at the directory object in main, so writeFile works only once main has set it.
QTemporaryDir* g_dir = nullptr;
QString g_server;       // the PostgreSQL server text of this run
QStringList g_addresses; // the network servers

// Gives the run a company, a user with access to it and the rows the two open benchmarks read.
// login uses the same user and password, so they must change together.
void seed(const QString& server) {
    kv::server::Admin admin(server);
    admin.addCompany(1, QStringLiteral("Uno"));
    admin.addUser(QStringLiteral("BENCH"), QStringLiteral("Bench"), kPassword, 1000);
    admin.grantAccess(QStringLiteral("BENCH"), 1, QStringLiteral("C"), QStringLiteral("SS"));
    kv::server::Database& db = admin.database();
    db.writeTransaction([&] {
        const QDateTime now = QDateTime::currentDateTime();
        db.exec(QStringLiteral("insert into GN_DTAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN) "
                               "values ('BENCH', CURRENT_TIMESTAMP, 'A', 1, 1, 'BENCH-TX')"));
        for (int i = 0; i < kRows; ++i) {
            // With 10,000 rows, i % 30000 is i itself, so SEC_ITEM runs from 0 to 9999. SEC_ITCT
            // and IDX_EXTN are null in rows 0, 3, 6 and so on; row 7 gets 1 and 2. The open
            // benchmarks thus carry nulls as well as values.
            QSqlQuery q = db.prepareOrdered(
                QStringLiteral("insert into GN_DRAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN, SEC_ITEM, "
                               "NMB_ITEM, TYP_ITEM, TYP_DATA, VAL_ITEM, SEC_ITCT, IDX_EXTN) values ('BENCH', :H, 'A', 1, 1, "
                               "'BENCH-TX', :S, :N, 'E', 'S', :V, :C, :X)"),
                {now.addMSecs(i), i % 30000, QStringLiteral("item%1").arg(i), QStringLiteral("value %1").arg(i),
                 i % 3 ? QVariant(1) : QVariant(), i % 3 ? QVariant(i / 3) : QVariant()});
            db.exec(q);
        }
    });
}

QString writeFile(const QString& name, const std::string& text) {
    const QString path = g_dir->filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.data(), qint64(text.size()));
    // The private key is written through here too, so the file is left to its owner alone.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

// Owns the server processes. Destroying it asks each one to terminate and waits up to 15 s for it
// before going on to the next.
struct Servers {
    std::vector<std::unique_ptr<QProcess>> processes;
    ~Servers() {
        for (auto& p : processes) {
            p->terminate();
            p->waitForFinished(15000);
        }
    }
};

void startServers(Servers& s, int count) {
    const auto& certs = kv::test::TestCertificates::shared();
    const QString cert = writeFile(QStringLiteral("server.pem"), certs.serverCertPem);
    const QString key = writeFile(QStringLiteral("server.key"), certs.serverKeyPem);
    static const QRegularExpression listening(QStringLiteral("atiende en [^\\s]*:(\\d+)"));
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<QProcess>();
        // Only standard output is forwarded; standard error stays readable here, and the listening
        // line is looked for there.
        p->setProcessChannelMode(QProcess::ForwardedOutputChannel);
        // Port 0 lets the system pick a free port for each server, so the real one is known only
        // from the log.
        p->start(QStringLiteral(KV_SERVER_BINARY),
                 {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"), g_server,
                  QStringLiteral("--cert"), cert, QStringLiteral("--key"), key, QStringLiteral("--workers"),
                  QStringLiteral("8"),
                  // The bench may run on a database of its own that nobody hardened.
                  QStringLiteral("--allow-unhardened")});
        QString log;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            p->waitForReadyRead(100);
            // Text is added up across reads because the listening line may arrive in pieces, and
            // the whole log goes into the error if the server never reports a port.
            log += QString::fromUtf8(p->readAllStandardError());
            if (const auto m = listening.match(log); m.hasMatch()) {
                // The client checks this name against the server's certificate, hence localhost
                // and not the numeric address.
                g_addresses << QStringLiteral("localhost:") + m.captured(1);
                break;
            }
        }
        // Each server must have added exactly one address by now: after the first (i = 0) the list
        // holds 1. On a throw, the servers already stored are stopped by the destructor of
        // Servers.
        if (g_addresses.size() != i + 1) throw kv::Error(QStringLiteral("kvelorim-server did not start: ") + log);
        s.processes.push_back(std::move(p));
    }
}

kv::net::ClientSettings clientSettings() {
    // Starts from the struct's defaults instead of fromEnvironment, so KVELORIM_ variables do not
    // alter the measured client. The random start stays on, which serverDate uses to spread its
    // clients.
    kv::net::ClientSettings s;
    s.caFile = kv::test::TestCertificates::shared().caFile;
    return s;
}

void login(kv::AppServer& b) {
    // This chooses the database for the local bridge; the network client ignores it, as its
    // servers were given theirs on the command line.
    QVariantList set{QStringLiteral("PG"), g_server};
    b.call(QStringLiteral("Set_Appserver"), set);
    QVariantList in{QString(), QStringLiteral("BENCH"), kPassword, QStringLiteral("C"), 1, QStringLiteral("KVelorim"),
                    QStringLiteral("127.0.0.1"), QStringLiteral("PG")};
    // The login fields travel as one nested list in the first argument. The call writes back into
    // args, and a result other than 0 turns the text in args[2] into the exception.
    QVariantList args{QVariant(in), QVariantList(), QString()};
    if (b.call(QStringLiteral("ProgramLogin"), args).toInt() != 0) throw kv::Error(args[2].toString());
}

std::unique_ptr<kv::AppServer> bridge() {
    auto b = std::make_unique<LocalBridge>();
    login(*b);
    return b;
}

std::unique_ptr<kv::AppServer> network(const QString& address) {
    // The constructor returns only once a server has accepted the connection, so connecting and
    // logging in are paid before a benchmark's loop starts.
    auto b = std::make_unique<kv::net::NetworkAppServer>(address, clientSettings());
    login(*b);
    return b;
}

// Sorts its own copy. With an even count it takes the upper of the two middle values: 1, 2, 3, 4
// gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

template <typename F> double msOf(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void report(benchmark::State& state, const std::vector<double>& local, const std::vector<double>& net) {
    state.counters["bridge_ms"] = median(local);
    state.counters["network_ms"] = median(net);
    // A ratio of medians, not a median of the ratios of each pair: 4 ms on the bridge and 6 ms on
    // the network give 1.5, above 1 meaning the network is slower.
    state.counters["ratio"] = median(net) / median(local);
}

void openDrapi(benchmark::State& state) {
    auto local = bridge();
    auto net = network(g_addresses.first());
    kv::Params p;
    p.add(QStringLiteral("P_COD_EMPR"), kv::FieldType::SmallInt, 1);
    p.add(QStringLiteral("P_IDE_TRAN"), kv::FieldType::String, QStringLiteral("BENCH-TX"));
    std::vector<double> a, b;
    for (auto _ : state) {
        // The framework's own time for an iteration covers both calls; the separate figures exist
        // only in the counters that report sets.
        for (auto* s : {local.get(), net.get()}) {
            const double ms = msOf([&] {
                const kv::DataPacket d = s->open(QStringLiteral("SPrvdrGnDrapiElements"), {}, p);
                // SkipWithError marks the run as failed but does not leave the function, so the
                // rest of the iteration still runs. The packet is destroyed inside the lambda, so
                // freeing its rows is timed too.
                if (d.rows.size() != kRows) state.SkipWithError("wrong row count");
            });
            (s == local.get() ? a : b).push_back(ms);
        }
    }
    report(state, a, b);
}

// The same rows through client SQL ("DtsPTemporal"): on PostgreSQL the clients' own connection
// and role, the statement classified, limited and read as its rows arrive.
void clientSqlOpen(benchmark::State& state) {
    auto local = bridge();
    auto net = network(g_addresses.first());
    kv::Params p;
    p.add(QStringLiteral("P_IDE_TRAN"), kv::FieldType::String, QStringLiteral("BENCH-TX"));
    // Reads four columns of the seeded rows. The company is fixed in the text and only the
    // transaction is bound, so the name in p must match the placeholder.
    const QString sql = QStringLiteral("SELECT SEC_ITEM, NMB_ITEM, VAL_ITEM, ACT_HORA FROM GN_DRAPI WHERE COD_EMPR = 1 AND "
                                       "IDE_TRAN = :P_IDE_TRAN");
    std::vector<double> a, b;
    for (auto _ : state) {
        for (auto* s : {local.get(), net.get()}) {
            const double ms = msOf([&] {
                const kv::DataPacket d = s->open(QStringLiteral("DtsPTemporal"), sql, p);
                if (d.rows.size() != kRows) state.SkipWithError("wrong row count");
            });
            (s == local.get() ? a : b).push_back(ms);
        }
    }
    report(state, a, b);
}

kv::DeltaRow row(const kv::FieldDefs& fields, const QHash<QString, QVariant>& v) {
    kv::DeltaRow r;
    r.kind = kv::UpdateKind::Insert;
    // Values must stand in the order of the field definitions, whatever the order of the hash. A
    // field missing from the hash gets an invalid QVariant.
    for (const kv::FieldDef& f : fields) r.newValues << v.value(f.name);
    return r;
}

void apply1plus10(benchmark::State& state) {
    auto local = bridge();
    auto net = network(g_addresses.first());
    // Opened only for the field definitions, which row needs to lay out its values; both clients
    // then send deltas built from the same definitions.
    const kv::FieldDefs dt = local->open(QStringLiteral("SPridrGnDtapi"), {}, {}).fields;
    const kv::FieldDefs dr = local->open(QStringLiteral("SPrvdrGnDrapiElements"), {}, {}).fields;
    std::vector<double> a, b;
    int n = 0;
    for (auto _ : state) {
        for (auto* s : {local.get(), net.get()}) {
            // A new id for each client in each iteration keeps every stored transaction apart from
            // the others and from the seeded one.
            const QString tx = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            const QDateTime now = QDateTime::currentDateTime();
            kv::Delta d1, d2;
            d1.fields = dt;
            // n grows once per client, so the first iteration uses 1 for the bridge and 2 for the
            // network. The item rows below reuse n % 100 without raising it, so they carry the
            // same COD_ENDP as this row.
            d1.rows << row(dt, {{"ACT_USUA", "BENCH"}, {"ACT_HORA", now}, {"ACT_ESTA", "A"}, {"COD_EMPR", 1},
                                {"COD_ENDP", ++n % 100}, {"IDE_TRAN", tx}});
            d2.fields = dr;
            for (int i = 0; i < 10; ++i)
                d2.rows << row(dr, {{"ACT_USUA", "BENCH"}, {"ACT_HORA", now}, {"ACT_ESTA", "A"}, {"COD_EMPR", 1},
                                    {"COD_ENDP", n % 100}, {"IDE_TRAN", tx}, {"SEC_ITEM", i + 1}, {"NMB_ITEM", "item"},
                                    {"TYP_ITEM", "E"}, {"TYP_DATA", "S"}, {"VAL_ITEM", QString::number(i)}});
            // The deltas are ready before the clock starts; only the two applies are timed, the
            // GN_DTAPI row ahead of its items.
            const double ms = msOf([&] {
                const kv::ApplyResult r1 = s->applyUpdates(QStringLiteral("SPridrGnDtapi"), {}, {}, d1, 0);
                const kv::ApplyResult r2 = s->applyUpdates(QStringLiteral("SPrvdrGnDrapiElements"), {}, {}, d2, 0);
                if (!r1.errors.isEmpty() || !r2.errors.isEmpty()) state.SkipWithError("apply failed");
            });
            (s == local.get() ? a : b).push_back(ms);
        }
    }
    report(state, a, b);
}

// Calls per second of BuscarFechaServidor from 16 clients, each making `kCalls` calls.
void serverDate(benchmark::State& state, bool throughNetwork) {
    constexpr int kClients = 16, kCalls = 300;
    // Every network client gets all three addresses and begins at a random one, so the load is
    // spread but not necessarily evenly.
    const QString list = g_addresses.join(QLatin1Char(','));
    std::vector<std::unique_ptr<kv::AppServer>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(throughNetwork ? network(list) : bridge());
    for (auto _ : state) {
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (auto& c : clients)
            threads.emplace_back([&, s = c.get()] {
                for (int i = 0; i < kCalls; ++i) {
                    QVariantList none;
                    if (!s->call(QStringLiteral("BuscarFechaServidor"), none).toDateTime().isValid()) ++failed;
                }
            });
        for (auto& t : threads) t.join();
        if (failed) state.SkipWithError("a call failed");
    }
    // kIsRate divides the total by the elapsed time: 3 iterations of 16 clients with 300 calls
    // make 14,400 calls, so 2 s would give 7,200 per second. UseRealTime in main matters here,
    // since this thread mostly waits in join.
    state.counters["calls_per_s"] =
        benchmark::Counter(double(state.iterations()) * kClients * kCalls, benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString pg = QString::fromLocal8Bit(qgetenv("KV_TEST_PG_URI")).trimmed();
    if (pg.isEmpty()) {
        fprintf(stderr, "network_server_bench: set KV_TEST_PG_URI to a PostgreSQL server\n");
        return 2;
    }
    // Declared outside the try block so that the certificate files outlive the servers that were
    // given them.
    QTemporaryDir dir;
    g_dir = &dir;
    // A random schema name keeps runs that share one PostgreSQL server apart.
    const QString schema = QStringLiteral("bench_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    // A URI that already has a query gets "&schema=", one without gets "?schema=".
    g_server = pg + (pg.contains(QLatin1Char('?')) ? QStringLiteral("&schema=") : QStringLiteral("?schema=")) + schema;
    int rc = 0;
    try {
        seed(g_server);
        Servers servers;
        startServers(servers, 3);
        // A fixed count keeps the framework from calling the function again with growing counts,
        // which would repeat the logins. With 15 samples the median is the eighth.
        benchmark::RegisterBenchmark("OpenDrapi10k/NetworkVsBridge", openDrapi)
            ->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("ClientSqlOpen10k/NetworkVsBridge", clientSqlOpen)
            ->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
        // Adds 4,000 item rows (200 iterations, 2 clients, 10 rows) to the table the opens read,
        // but under other transaction ids, so their check for 10,000 rows still holds.
        benchmark::RegisterBenchmark("Apply1plus10/NetworkVsBridge", apply1plus10)
            ->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BuscarFechaServidor16Clients/Bridge", serverDate, false)
            ->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BuscarFechaServidor16Clients/Network3Servers", serverDate, true)
            ->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const kv::Error& e) {
        fprintf(stderr, "network_server_bench: %s\n", e.what());
        rc = 1;
    }
    // Reached after success and after a kv::Error alike. The servers went out of scope with the
    // try block, so they are stopped before their schema is dropped.
    dropBenchSchema(g_server, schema);
    return rc;
}
