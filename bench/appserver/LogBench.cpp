// The transaction log at a million transactions, on SQLite: the queries of `kvelorim log`
// (the newest 20 of the company, and of one endpoint by code and by name) through the local
// bridge's ad-hoc provider, as the command runs them.
//
// The database is built once and kept: $KV_BENCH_DATA (default: the temporary folder)
// /kvelorim-log-1m-vN.db, N the schema version. 1,000,000 GN_DTAPI rows over 100 endpoints,
// one second apart (KV_LOG_BENCH_ROWS gives another count, for a first try).
#include "appserver/Admin.h"
#include "appserver/LocalBridge.h"
#include "appserver/Schema.h"
#include "platform/text/Error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// Read once at program start. A text that is not a number counts as 0.
const int kTransactions = qEnvironmentVariableIsSet("KV_LOG_BENCH_ROWS") ? qEnvironmentVariableIntValue("KV_LOG_BENCH_ROWS") : 1000000;
constexpr int kEndpoints = 100;
const QString kPassword = QStringLiteral("bench-password");

// One test serves several kinds of call: a successful exec or prepare gives SQLITE_OK, a finished
// insert SQLITE_DONE. Anything else throws with the connection's last message, which main()
// prints.
void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// Works on a ".partial" file and renames it at the end, so a build that was broken off is not
// taken for a finished database.
void build(const QString& path) {
    const QString partial = path + QStringLiteral(".partial");
    // Leftovers of an earlier attempt go first, along with their side files: a stale write-ahead
    // log must not sit beside a new database.
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(partial + QLatin1String(suffix));
    {
        // The block closes this connection before the raw one opens. The inserts further down
        // create no tables, so they rely on those present once Admin is done.
        kv::server::Admin admin(partial);
        admin.addCompany(1, QStringLiteral("Uno"));
        admin.addUser(QStringLiteral("BENCH"), QStringLiteral("Bench"), kPassword, 1000);
        admin.grantAccess(QStringLiteral("BENCH"), 1, QStringLiteral("C"), QStringLiteral("SS"));
    }
    sqlite3* db = nullptr;
    check(db, sqlite3_open(partial.toUtf8().constData(), &db));
    // One large transaction: a rollback journal and a cache that holds the indexes, so pages are
    // not spilled to the log again and again.
    check(db, sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr));
    // No waiting for the disk. A crash may ruin the file, but it still has its partial name then
    // and is built anew.
    check(db, sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr));
    // A negative size is in KiB: 262,144 KiB are 256 MiB.
    check(db, sqlite3_exec(db, "PRAGMA cache_size=-262144", nullptr, nullptr, nullptr));
    check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
    sqlite3_stmt* e = nullptr;
    check(db, sqlite3_prepare_v2(db,
                                 "INSERT INTO GN_CIAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, COD_GRUP, NMB_ENDP, "
                                 "MET_ENDP, URL_ENDP, RES_ENDP, AUT_ENDP, DES_ENDP, BDY_FRMT) VALUES ('BENCH', "
                                 "'2026-01-01 00:00:00.000', 'A', 1, ?, 1, ?, 'P', 'http://127.0.0.1', 'x', 'N', 'x', 'J')",
                                 -1, &e, nullptr));
    // Code and name share the number, so code 37 is "endpoint_37"; the two filters of logLast20
    // depend on this.
    for (int c = 1; c <= kEndpoints; ++c) {
        const QByteArray name = "endpoint_" + QByteArray::number(c);
        sqlite3_bind_int(e, 1, c);
        // SQLITE_TRANSIENT makes SQLite copy the text, as the buffer lives only for this pass.
        sqlite3_bind_text(e, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        check(db, sqlite3_step(e));
        sqlite3_reset(e);
    }
    sqlite3_finalize(e);
    sqlite3_stmt* t = nullptr;
    check(db, sqlite3_prepare_v2(db,
                                 "INSERT INTO GN_DTAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN, COD_RETO, "
                                 "MEN_RETO) VALUES ('BENCH', ?, 'A', 1, ?, ?, 0, 'HTTP/1.1 200 OK\r\n{\"ok\":true}')",
                                 -1, &t, nullptr));
    const QDateTime start(QDate(2025, 1, 1), QTime(0, 0));
    for (int i = 0; i < kTransactions; ++i) {
        // Fixed-width text, so sorting it as text sorts it by time. Row 0 is 2025-01-01
        // 00:00:00.000 and row 999,999 is 2025-01-12 13:46:39.000.
        const QByteArray when = start.addSecs(i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();
        char guid[40];
        // Unique because it starts with i: row 1 gives 00000001-0000-4000-8000-000000001EEF. The
        // cast comes before the multiplication, since 999,999 * 7919 does not fit in an int. The
        // text has 36 characters, which leaves room for the final zero.
        std::snprintf(guid, sizeof guid, "%08X-0000-4000-8000-%012llX", i, (long long)i * 7919);
        sqlite3_bind_text(t, 1, when.constData(), int(when.size()), SQLITE_TRANSIENT);
        // Endpoints take turns from 1 to 100, so a million transactions give 10,000 to each,
        // spread evenly over the whole time.
        sqlite3_bind_int(t, 2, 1 + i % kEndpoints);
        sqlite3_bind_text(t, 3, guid, -1, SQLITE_TRANSIENT);
        check(db, sqlite3_step(t));
        sqlite3_reset(t);
    }
    sqlite3_finalize(t);
    check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    // Only after the commit, as SQLite cannot enter or leave WAL mode inside a transaction.
    check(db, sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr));
    // Both statements were finalized above; with one still open, sqlite3_close would refuse and
    // the file would stay in use during the rename.
    sqlite3_close(db);
    for (const char* suffix : {"", "-wal", "-shm"})
        if (QFile::exists(partial + QLatin1String(suffix))) QFile::rename(partial + QLatin1String(suffix), path + QLatin1String(suffix));
}

QString databasePath() {
    const QString dir = qEnvironmentVariableIsSet("KV_BENCH_DATA") ? qEnvironmentVariable("KV_BENCH_DATA") : QDir::tempPath();
    const QString path =
        QDir(dir).filePath(QStringLiteral("kvelorim-log-1m-v%1.db").arg(kv::server::Schema::latestVersion()));
    // Existence is the only test. The schema version is part of the name, so a new version leads
    // to a new build beside the old file.
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "building %s (once)\n", qPrintable(path));
        build(path);
    }
    return path;
}

std::unique_ptr<LocalBridge> loggedIn() {
    // The first call finds or builds the database, and later calls reuse the path. Should the
    // build throw, the next call tries again.
    static const QString path = databasePath();
    auto b = std::make_unique<LocalBridge>();
    QVariantList set{QStringLiteral("SQLITE"), path};
    b->call(QStringLiteral("Set_Appserver"), set);
    QVariantList in{QString(), QStringLiteral("BENCH"), kPassword, QStringLiteral("C"), 1, QStringLiteral("KVelorim"),
                    QStringLiteral("127.0.0.1"), QStringLiteral("SQLITE")};
    QVariantList args{QVariant(in), QVariantList(), QString()};
    if (b->call(QStringLiteral("ProgramLogin"), args).toInt() != 0) throw kv::Error(args[2].toString());
    return b;
}

// The listing query of `kvelorim log [--endpoint E] --last 20`.
enum class Filter { None, Code, Name };
// The filter adds a condition together with its parameter, so the statement and the parameters
// always match. Login and query text are ready before the timed loop.
void logLast20(benchmark::State& state, Filter filter) {
    auto b = loggedIn();
    kv::Params p;
    p.add(QStringLiteral("P_COD_EMPR"), kv::FieldType::SmallInt, 1);
    QString sql = QStringLiteral(
        "Select t.ACT_HORA, t.IDE_TRAN, t.COD_ENDP, e.NMB_ENDP, t.COD_RETO, t.MEN_RETO from GN_DTAPI t left join "
        "GN_CIAPI e on e.COD_EMPR = t.COD_EMPR and e.COD_ENDP = t.COD_ENDP where t.COD_EMPR = :P_COD_EMPR");
    if (filter == Filter::Code) {
        sql += QStringLiteral(" and t.COD_ENDP = :P_COD_ENDP");
        p.add(QStringLiteral("P_COD_ENDP"), kv::FieldType::SmallInt, 37);
    } else if (filter == Filter::Name) {
        // The seed stores the name in lower case and the parameter is in upper case, so the row is
        // found only through UPPER on both sides. It is the same endpoint as in the filter by
        // code.
        sql += QStringLiteral(" and UPPER(e.NMB_ENDP) = UPPER(:P_NMB_ENDP)");
        p.add(QStringLiteral("P_NMB_ENDP"), kv::FieldType::String, QStringLiteral("ENDPOINT_37"));
    }
    // IDE_TRAN settles the order of transactions with the same time, which keeps the last 20 well
    // defined.
    sql += QStringLiteral(" order by t.ACT_HORA desc, t.IDE_TRAN limit 20");
    for (auto _ : state) {
        const kv::DataPacket d = b->open(QStringLiteral("DtsPTemporal"), sql, p);
        // Endpoint 37 gets rows 36, 136, 236 and so on, its twentieth being row 1936, so the
        // filtered queries need at least 1,937 transactions in the database.
        if (d.rows.size() != 20) state.SkipWithError("not 20 rows");
        benchmark::DoNotOptimize(d);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    try {
        // The bridge itself is dropped at once; what remains is the path kept in loggedIn().
        loggedIn(); // builds the database before any timing
    } catch (const std::exception& e) {
        std::fprintf(stderr, "log bench: %s\n", e.what());
        return 1;
    }
    benchmark::RegisterBenchmark("BM_LogLast20/1000000", logLast20, Filter::None)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LogLast20ByEndpointCode/1000000", logLast20, Filter::Code)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LogLast20ByEndpointName/1000000", logLast20, Filter::Name)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
