// The read side of a consume, on the local bridge over SQLite, against the same reads by hand:
//  - BM_ReadStructureAgainstHand/N: the data module's copy of an endpoint's structure of N
//    elements into the request rows (headers, then elements, each through its provider) against
//    one prepared SELECT kept for the run whose rows are copied into plain items, alternately in
//    one run; the counters are each side's median and the median of the pairwise ratios;
//  - BM_ReadStructurePg/50: the data module's copy alone on PostgreSQL (KV_TEST_PG_URI; skipped
//    without it);
//  - BM_ArrayColumnsQuery: the client query for the columns of an array element;
//  - BM_ServerCall: one call of the application server that does nothing but its session check
//    (the user's block flag and companies read again) and the server's date.

#include "tests/engine/common/EngineTestEnv.h"

#include "platform/text/Text.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>
#include <sqlite3.h>

using namespace kv;
using namespace kv::test;

namespace {

// Endpoint e has 50 × 10^(e-1) scalar elements and one header.
QList<CatalogueItem> elements(int count) {
    QList<CatalogueItem> items;
    for (int i = 1; i <= count; ++i)
        items << item(i, QStringLiteral("campo_%1").arg(i), i % 7 == 3 ? "D" : "S",
                      i % 7 == 3 ? QStringLiteral("31/12/2023") : QStringLiteral("valor número %1").arg(i));
    return items;
}

struct ReadEnv {
    EngineTestEnv env;
    explicit ReadEnv(const QString& server = {}) : env(EngineTestEnv::defaultHttp(), server) {
        QList<CatalogueEndpoint> endpoints;
        for (int e = 1, n = 50; e <= 3; ++e, n *= 10) {
            CatalogueEndpoint ep = endpoint(e, QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("read"));
            ep.headers = {item(n + 100, "X-App", "S", QStringLiteral("kvelorim"))};
            ep.elements = elements(n);
            endpoints << ep;
        }
        env.store(oneGroup(endpoints));
        FormatSettings::process().shortDateFormat = QStringLiteral("dd/mm/yyyy");
    }
};

ReadEnv& readEnv() {
    static ReadEnv r;
    return r;
}

ReadEnv* pgEnv() {
    static const QString server = EngineTestEnv::freshPgServer();
    if (server.isEmpty()) return nullptr;
    static ReadEnv r(server);
    return &r;
}

// The by-hand read: one statement prepared for the run, every row copied out.
class StructureFloor {
public:
    explicit StructureFloor(const QString& path) {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("floor: open");
        sqlite3_busy_timeout(m_db, 30000);
        if (sqlite3_prepare_v3(m_db,
                               "SELECT SEC_ITEM, NMB_ITEM, TYP_ITEM, TYP_DATA, VAL_ITEM, SEC_ITCT FROM GN_DEAPI "
                               "WHERE COD_EMPR = ? AND COD_ENDP = ? ORDER BY SEC_ITEM",
                               -1, SQLITE_PREPARE_PERSISTENT, &m_st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    ~StructureFloor() {
        sqlite3_finalize(m_st);
        sqlite3_close(m_db);
    }
    struct Item {
        int secItem;
        QByteArray name, typItem, typData, value;
        int secItct;
    };
    QList<Item> read(int company, int endpoint) {
        QList<Item> items;
        sqlite3_bind_int(m_st, 1, company);
        sqlite3_bind_int(m_st, 2, endpoint);
        auto text = [&](int i) {
            return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(m_st, i)), sqlite3_column_bytes(m_st, i));
        };
        int rc;
        while ((rc = sqlite3_step(m_st)) == SQLITE_ROW)
            items.append({sqlite3_column_int(m_st, 0), text(1), text(2), text(3), text(4), sqlite3_column_int(m_st, 5)});
        sqlite3_reset(m_st);
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(m_db));
        return items;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_st = nullptr;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_ReadStructureAgainstHand(benchmark::State& state) {
    ReadEnv& r = readEnv();
    TDtmVelorim& dtm = *r.env.dtm;
    const int count = int(state.range(0));
    const int code = count == 50 ? 1 : count == 500 ? 2 : 3;
    StructureFloor floor(r.env.dbPath);
    dtm.OpenDataQuerys();
    dtm.LocalizeDataGroupApis(1);
    if (!dtm.LocalizeEndpointApis(code)) {
        state.SkipWithError("endpoint not found");
        return;
    }
    dtm.AddRequestTransactioToDataBase();
    dtm.OpenInfoDataHeadersFromDataBase();
    dtm.OpenInfoDataElementsFromDataBase();
    if (dtm.SClntGnDrapiElements->recordCount() != count || floor.read(1, code).size() != count + 1) {
        state.SkipWithError("the structures differ");
        return;
    }
    using Clock = std::chrono::steady_clock;
    auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    std::vector<double> engineUs, floorUs, ratios;
    bool engineFirst = true;
    for (auto _ : state) {
        double e = 0, f = 0;
        for (int side = 0; side < 2; ++side) {
            const auto t0 = Clock::now();
            if ((side == 0) == engineFirst) {
                dtm.OpenInfoDataHeadersFromDataBase();
                dtm.OpenInfoDataElementsFromDataBase();
                e = us(Clock::now() - t0);
            } else {
                benchmark::DoNotOptimize(floor.read(1, code));
                f = us(Clock::now() - t0);
            }
        }
        engineFirst = !engineFirst;
        engineUs.push_back(e);
        floorUs.push_back(f);
        ratios.push_back(e / f);
        state.SetIterationTime((e + f) / 1e6);
    }
    state.counters["engine_us"] = median(engineUs);
    state.counters["floor_us"] = median(floorUs);
    state.counters["ratio"] = median(ratios);
}

void BM_ReadStructurePg(benchmark::State& state) {
    ReadEnv* r = pgEnv();
    if (!r) {
        state.SkipWithError("KV_TEST_PG_URI is not set");
        return;
    }
    TDtmVelorim& dtm = *r->env.dtm;
    dtm.OpenDataQuerys();
    dtm.LocalizeDataGroupApis(1);
    if (!dtm.LocalizeEndpointApis(1)) {
        state.SkipWithError("endpoint not found");
        return;
    }
    dtm.AddRequestTransactioToDataBase();
    for (auto _ : state) {
        dtm.OpenInfoDataHeadersFromDataBase();
        dtm.OpenInfoDataElementsFromDataBase();
    }
    if (dtm.SClntGnDrapiElements->recordCount() != 50) state.SkipWithError("the structure differs");
}

// The client query the request window runs for the columns of an array element (as the data
// module sends it): a read with writes switched off around it.
void BM_ArrayColumnsQuery(benchmark::State& state) {
    ReadEnv& r = readEnv();
    Params params;
    params.add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt, 1);
    params.add(QStringLiteral("P_COD_ENDP"), FieldType::SmallInt, 1);
    params.add(QStringLiteral("P_SEC_ITCT"), FieldType::SmallInt, 3);
    const QString sql = QStringLiteral("Select * from GN_DEAPI Where COD_EMPR = :P_COD_EMPR and COD_ENDP = :P_COD_ENDP "
                                       "and SEC_ITCT = :P_SEC_ITCT");
    for (auto _ : state) benchmark::DoNotOptimize(r.env.connection.open(QStringLiteral("DtsPTemporal"), sql, params));
}

void BM_ServerCall(benchmark::State& state) {
    ReadEnv& r = readEnv();
    for (auto _ : state) {
        QVariantList args;
        benchmark::DoNotOptimize(r.env.connection.call(QStringLiteral("BuscarFechaServidor"), args));
    }
}

} // namespace

BENCHMARK(BM_ReadStructureAgainstHand)->Arg(50)->Iterations(400)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadStructureAgainstHand)->Arg(500)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadStructureAgainstHand)->Arg(5000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadStructurePg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArrayColumnsQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServerCall)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
