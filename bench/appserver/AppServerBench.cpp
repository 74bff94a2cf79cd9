// Application-server figures on SQLite and, when KV_TEST_PG_URI is set, on PostgreSQL:
//   open of 10,000 GN_DRAPI rows through "SPrvdrGnDrapiElements" (rows/s),
//   the same open as client SQL through "DtsPTemporal" (rows/s),
//   EjecutarSQL single-row updates (updates/s), ProgramLogin (time per login),
//   an apply of 1,000 new GN_DRAPI rows through "SPrvdrGnDrapiElements" (rows/s; one
//   database transaction per apply, as the engine saves a request's array cells).
// Every request row carries its own time stamp, so no conversion is shared between rows.
// Medians of 5 repetitions are printed.
#include "BenchSchema.h"
#include "appserver/Admin.h"
#include "appserver/LocalBridge.h"
#include "platform/text/Error.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

// Both the number of rows seed() inserts and the number each open benchmark expects back, so the
// two stay in step when it changes.
constexpr int kRows = 10000;
const QString kPassword = QStringLiteral("bench-password");

// One database to measure. The protocol and server texts go together into Set_Appserver, while the
// label only shows in benchmark names and error output.
struct Target {
    QString label;
    QString protocol;
    QString server;
};

void seed(const QString& server) {
    kv::server::Admin admin(server);
    admin.addCompany(1, QStringLiteral("Uno"));
    admin.addUser(QStringLiteral("BENCH"), QStringLiteral("Bench"), kPassword); // default (production) iterations
    admin.grantAccess(QStringLiteral("BENCH"), 1, QStringLiteral("C"), QStringLiteral("SS"));
    kv::server::Database& db = admin.database();
    // The header row and the 10,000 items go in as one transaction, so the items are not committed
    // one by one.
    db.writeTransaction([&] {
        const QDateTime now = QDateTime::currentDateTime();
        QSqlQuery t = db.prepareOrdered(
            QStringLiteral("insert into GN_DTAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN) "
                           "values ('BENCH', :H, 'A', 1, 1, 'BENCH-TX')"),
            {now});
        db.exec(t);
        for (int i = 0; i < kRows; ++i) {
            // Values follow the order of the placeholders in the text. Every third row has no
            // parent and no index: i = 3 gives null for both SEC_ITCT and IDX_EXTN, while i = 4
            // and i = 5 give 1 and 1. SEC_ITEM is kept within 0 to 29999, a bound that 10,000 rows
            // do not reach.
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

// Set_Appserver has to come before ProgramLogin, because it names the database the login is
// checked against. The caller gets a bridge of its own, and a refused login becomes a kv::Error.
std::unique_ptr<LocalBridge> loggedIn(const Target& t) {
    auto b = std::make_unique<LocalBridge>();
    QVariantList set{t.protocol, t.server};
    b->call(QStringLiteral("Set_Appserver"), set);
    QVariantList in{QString(), QStringLiteral("BENCH"), kPassword, QStringLiteral("C"), 1, QStringLiteral("KVelorim"),
                    QStringLiteral("127.0.0.1"), t.protocol};
    // The input list is wrapped as one element, so it stays a list inside the arguments. The third
    // element starts empty and is read after the call as the message when the result is not 0.
    QVariantList args{QVariant(in), QVariantList(), QString()};
    if (b->call(QStringLiteral("ProgramLogin"), args).toInt() != 0) throw kv::Error(args[2].toString());
    return b;
}

// Login and parameters are prepared before the loop, so only the open, the row check and the
// release of the packet are timed.
void openDrapi(benchmark::State& state, Target t) {
    auto b = loggedIn(t);
    kv::Params p;
    p.add(QStringLiteral("P_COD_EMPR"), kv::FieldType::SmallInt, 1);
    p.add(QStringLiteral("P_IDE_TRAN"), kv::FieldType::String, QStringLiteral("BENCH-TX"));
    for (auto _ : state) {
        kv::DataPacket d = b->open(QStringLiteral("SPrvdrGnDrapiElements"), {}, p);
        // A short or doubled seed would give a figure that looks good but means nothing, so a
        // wrong count marks the run as failed.
        if (d.rows.size() != kRows) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The same rows through "DtsPTemporal", as client SQL (judged by the engine's rules).
void openTemporalDrapi(benchmark::State& state, Target t) {
    auto b = loggedIn(t);
    kv::Params p;
    p.add(QStringLiteral("P_COD_EMPR"), kv::FieldType::SmallInt, 1);
    p.add(QStringLiteral("P_IDE_TRAN"), kv::FieldType::String, QStringLiteral("BENCH-TX"));
    // The two parameter names must match those added above; they select the transaction seed()
    // wrote, hence the same kRows check.
    const QString sql = QStringLiteral("SELECT * FROM GN_DRAPI WHERE COD_EMPR = :P_COD_EMPR AND IDE_TRAN = :P_IDE_TRAN");
    for (auto _ : state) {
        kv::DataPacket d = b->open(QStringLiteral("DtsPTemporal"), sql, p);
        if (d.rows.size() != kRows) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Repeats an update on the one GN_DTAPI row that seed() wrote, so the table does not grow while it
// is measured.
void ejecutarUpdate(benchmark::State& state, Target t) {
    auto b = loggedIn(t);
    int n = 0;
    for (auto _ : state) {
        // The first element is the statement and the rest are its values in placeholder order.
        // `++n % 2` runs 1, 0, 1, 0, so COD_RETO differs from the value set by the call before it.
        QVariantList stmt{QStringLiteral("Update GN_DTAPI set COD_RETO = :P_COD_RETO , MEN_RETO = :P_MEN_RETO where "
                                         "COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN"),
                          ++n % 2, QStringLiteral("HTTP/1.1 200 OK"), 1, QStringLiteral("BENCH-TX")};
        QVariantList args{QVariant(stmt), QVariantList(), QString()};
        if (b->call(QStringLiteral("EjecutarSQL"), args).toInt() != 0) state.SkipWithError("EjecutarSQL failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void applyDrapi(benchmark::State& state, Target t) {
    constexpr int kApplied = 1000;
    auto b = loggedIn(t);
    kv::Params p;
    p.add(QStringLiteral("P_COD_EMPR"), kv::FieldType::SmallInt, 1);
    // seed() writes no transaction of this name; the open serves only to fetch the field
    // definitions that the delta needs.
    p.add(QStringLiteral("P_IDE_TRAN"), kv::FieldType::String, QStringLiteral("none"));
    const kv::DataPacket shape = b->open(QStringLiteral("SPrvdrGnDrapiElements"), {}, p);
    int n = 0;
    for (auto _ : state) {
        // Building 1,000 rows is client work that has nothing to do with the apply, so the clock
        // stands still until the delta is complete.
        state.PauseTiming();
        const QString tx = QStringLiteral("APPLY-%1").arg(++n);
        const QDateTime now = QDateTime::currentDateTime();
        kv::Delta d;
        d.fields = shape.fields;
        for (int r = 0; r < kApplied; ++r) {
            kv::DeltaRow row;
            row.kind = kv::UpdateKind::Insert;
            // Values are positional: exactly one is appended per field, in the order of the
            // fields, and a column not named below gets a null. Skipping a column would shift the
            // values after it. The rows imitate array cells in pairs under parent 50: r = 0 and 1
            // are "concepto" and "valor" of index 1, r = 2 and 3 of index 2, up to index 500.
            // SEC_ITEM runs from 51 to 1050.
            for (const kv::FieldDef& f : shape.fields) {
                const QString& c = f.name;
                if (c == "ACT_USUA") row.newValues << QStringLiteral("BENCH");
                else if (c == "ACT_HORA") row.newValues << now;
                else if (c == "ACT_ESTA") row.newValues << QStringLiteral("A");
                else if (c == "COD_EMPR") row.newValues << 1;
                else if (c == "COD_ENDP") row.newValues << 1;
                else if (c == "IDE_TRAN") row.newValues << tx;
                else if (c == "SEC_ITEM") row.newValues << 51 + r;
                else if (c == "NMB_ITEM") row.newValues << (r % 2 ? QStringLiteral("valor") : QStringLiteral("concepto"));
                else if (c == "TYP_ITEM") row.newValues << QStringLiteral("E");
                else if (c == "TYP_DATA") row.newValues << QStringLiteral("S");
                else if (c == "VAL_ITEM") row.newValues << QStringLiteral("Concepto de la fila %1").arg(r);
                else if (c == "SEC_ITCT") row.newValues << 50;
                else if (c == "IDX_EXTN") row.newValues << r / 2 + 1;
                else row.newValues << QVariant();
            }
            d.rows << row;
        }
        state.ResumeTiming();
        const kv::ApplyResult res = b->applyUpdates(QStringLiteral("SPrvdrGnDrapiElements"), {}, {}, d, 0);
        // Both are checked, since an apply can be judged by its commit flag and by its list of row
        // errors.
        if (!res.committed || !res.errors.isEmpty()) state.SkipWithError("apply failed");
    }
    state.SetItemsProcessed(state.iterations() * kApplied);
}

// The time covers making the bridge, Set_Appserver, ProgramLogin and destroying the bridge again.
void login(benchmark::State& state, Target t) {
    for (auto _ : state) {
        auto b = loggedIn(t);
        benchmark::DoNotOptimize(b);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QList<Target> targets;
    targets << Target{QStringLiteral("SQLite"), QStringLiteral("SQLITE"), dir.filePath(QStringLiteral("bench.db"))};
    const QString pg = QString::fromLocal8Bit(qgetenv("KV_TEST_PG_URI")).trimmed();
    QString pgSchema;
    if (!pg.isEmpty()) {
        // Twelve hexadecimal digits of a new UUID give this run its own schema, in a form that
        // needs no quoting in SQL.
        pgSchema = QStringLiteral("bench_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        // The schema is joined with "&" when the server text already has a query part, and with
        // "?" when it has none.
        targets << Target{QStringLiteral("PG"), QStringLiteral("PG"),
                          pg + (pg.contains(QLatin1Char('?')) ? QStringLiteral("&schema=") : QStringLiteral("?schema=")) +
                              pgSchema};
    }
    // Seeding comes before any benchmark runs, and a failure ends the program. Wall time is used
    // below because the processor time of this process would leave out the work done inside the
    // PostgreSQL server.
    for (const Target& t : targets) {
        try {
            seed(t.server);
        } catch (const kv::Error& e) {
            fprintf(stderr, "%s: %s\n", qPrintable(t.label), e.what());
            return 1;
        }
        const std::string l = t.label.toStdString();
        benchmark::RegisterBenchmark(("OpenDrapi10k/" + l).c_str(), openDrapi, t)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(("OpenTemporalDrapi10k/" + l).c_str(), openTemporalDrapi, t)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(("EjecutarSqlUpdate/" + l).c_str(), ejecutarUpdate, t)
            ->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(("ApplyDrapi1k/" + l).c_str(), applyDrapi, t)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(("ProgramLogin/" + l).c_str(), login, t)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The name is set only when the PostgreSQL target was added, and that one was added last, so
    // last() is the right server.
    if (!pgSchema.isEmpty()) dropBenchSchema(targets.last().server, pgSchema);
    return 0;
}
