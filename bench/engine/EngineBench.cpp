// Consumption engine benchmarks, in one run against one loopback HTTP server:
//  - BM_BuildJsonRequest: the JSON request document of 50 elements, one of them an array of
//    1,000 rows (bytes/s = characters of document text per second);
//  - BM_ConsumeCycle/N: the whole cycle of the data module on the local bridge over SQLite
//    (open the transaction, copy the structure, save the request rows and N array rows, build,
//    send, record the outcome);
//  - BM_FloorCycle/N: the same consume written by hand alone (to count its system calls);
//  - BM_ConsumeAgainstFloor/N: that cycle and the same consume written by hand (ConsumeFloor: the
//    SQLite C API with the project's pragmas, libcurl with the engine's options), alternately in one
//    run, after checking that both send the same body and store the same rows. The figures: each
//    side's median and the median of the pairwise ratios engine / floor, printed per size at the end.
//    Each size runs in both modes of the transaction row: stored at once (the windows' default)
//    and held back to travel with the call's first write (the command line's).

#include "ConsumeFloor.h"
#include "tests/engine/common/EngineTestEnv.h"
#include "tests/support/http/TestHttpServer.h"

#include "platform/text/Text.h"
#include "shell/SDCOMConnection.h"

#include <QCoreApplication>
#include <QDateTime>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>
#include <curl/curl.h>

using namespace kv;
using namespace kv::test;

namespace {

constexpr int kElements = 50;

// 49 scalar elements, one array element with two columns; rows of `rows` cells each.
QList<CatalogueItem> structure() {
    QList<CatalogueItem> items;
    int n = 1;
    for (int i = 0; i < kElements - 1; ++i)
        items << item(n++, QStringLiteral("campo_%1").arg(i), i % 7 == 3 ? "D" : "S",
                      i % 7 == 3 ? QStringLiteral("31/12/2023") : QStringLiteral("valor número %1").arg(i));
    const int array = n++;
    items << item(array, QStringLiteral("lineas"), "A", std::nullopt);
    items << item(n++, QStringLiteral("concepto"), "S", std::nullopt, array);
    items << item(n++, QStringLiteral("valor"), "S", std::nullopt, array);
    return items;
}

QByteArray rowsImage(int rows) {
    ClientDataSet ds;
    ds.addFieldDef(FieldDef{QStringLiteral("concepto"), FieldType::String, 50, true});
    ds.addFieldDef(FieldDef{QStringLiteral("valor"), FieldType::String, 50, true});
    ds.createDataSet();
    for (int r = 0; r < rows; ++r)
        ds.appendRecord({QStringLiteral("Concepto de la fila %1").arg(r), QString::number(r * 1.5, 'f', 2)});
    return ds.saveToBytes();
}

struct Shared {
    TestHttpServer api;
    std::unique_ptr<EngineTestEnv> env;
    Shared() {
        // With its charset, as many APIs answer; the loopback server then sends it uncompressed
        // (it compresses only a bare "application/json"), so the figures time the client's work,
        // not the test server's compressor.
        api.replyWith("/bench", 200, R"({"ok":true})", "application/json; charset=utf-8");
        env = std::make_unique<EngineTestEnv>();
        CatalogueEndpoint e = endpoint(1, api.baseUrl(), "bench");
        e.headers = {item(100, "X-App", "S", QStringLiteral("kvelorim"))};
        e.elements = structure();
        env->store(oneGroup({e}));
        FormatSettings::process().shortDateFormat = QStringLiteral("dd/mm/yyyy");
    }
};

Shared& shared() {
    static Shared s;
    return s;
}

void BM_BuildJsonRequest(benchmark::State& state) {
    SDCOMConnection connection;
    TDtmVelorim dtm(&connection, nullptr, HttpSettings{});
    DataPacket p;
    p.fields = {FieldDef{QStringLiteral("SEC_ITEM"), FieldType::SmallInt},
                FieldDef{QStringLiteral("NMB_ITEM"), FieldType::String, 100},
                FieldDef{QStringLiteral("TYP_DATA"), FieldType::String, 1},
                FieldDef{QStringLiteral("VAL_ITEM"), FieldType::String, 100},
                FieldDef{QStringLiteral("SEC_ITCT"), FieldType::SmallInt}};
    for (const CatalogueItem& it : structure())
        if (!it.parent) p.rows.append({it.item, it.name, it.type, it.value ? QVariant(*it.value) : QVariant(), QVariant()});
    dtm.SClntGnDrapiElements->setData(p);
    dtm.Complex().setImage(QStringLiteral("50"), rowsImage(1000));
    qint64 bytes = 0;
    for (auto _ : state) {
        const QString text = dtm.BuildJsonRequest();
        bytes += text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(bytes);
}

QList<bench::FloorRow> floorRows(int rows) {
    QList<bench::FloorRow> out;
    out.reserve(rows);
    for (int r = 0; r < rows; ++r)
        out.append({QStringLiteral("Concepto de la fila %1").arg(r).toUtf8(), QString::number(r * 1.5, 'f', 2).toUtf8()});
    return out;
}

// One consume of the data module, as the request window and the command line drive it. With
// `phaseUs`, the microseconds of each step: the transaction row, the headers, the elements,
// the array image, the request rows, the call with its records.
constexpr int kEnginePhases = 6, kFloorPhases = 5;
QString engineConsume(TDtmVelorim& dtm, const QByteArray& image, double* phaseUs = nullptr) {
    using Clock = std::chrono::steady_clock;
    auto mark = Clock::now();
    int phase = 0;
    const auto lap = [&] {
        if (!phaseUs) return;
        const auto now = Clock::now();
        phaseUs[phase++] = std::chrono::duration<double, std::micro>(now - mark).count();
        mark = now;
    };
    dtm.AddRequestTransactioToDataBase();
    lap();
    dtm.OpenInfoDataHeadersFromDataBase();
    lap();
    dtm.OpenInfoDataElementsFromDataBase();
    lap();
    dtm.Complex().setImage(QStringLiteral("50"), image);
    lap();
    dtm.AddExtendedDataToDataBase();
    lap();
    const QString text = dtm.ConsumeApiOnDemand(*dtm.SClntGnCiapi);
    lap();
    if (dtm.LastResultCode() != 0) throw std::runtime_error("engine: " + text.toStdString());
    return dtm.IdeTran();
}

void BM_ConsumeCycle(benchmark::State& state) {
    Shared& s = shared();
    TDtmVelorim& dtm = *s.env->dtm;
    const QByteArray image = rowsImage(int(state.range(0)));
    // The endpoint is picked once (the catalogue window's step); the cycle starts at the transaction.
    dtm.OpenDataQuerys();
    dtm.LocalizeDataGroupApis(1);
    dtm.LocalizeEndpointApis(1);
    try {
        for (auto _ : state) {
            engineConsume(dtm, image);
            s.api.clearRequests();
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// The floor alone, the same consume written by hand: for counting what it asks of the system
// (`strace -c`, `perf`) beside BM_ConsumeCycle.
void BM_FloorCycle(benchmark::State& state) {
    Shared& s = shared();
    const QList<bench::FloorRow> hand = floorRows(int(state.range(0)));
    const HttpSettings http = EngineTestEnv::defaultHttp();
    bench::ConsumeFloor floor(s.env->dbPath, s.api.url(QStringLiteral("/bench")).toUtf8(), QByteArrayLiteral("TESTER"), 1,
                              1, http.connectTimeoutMs, http.totalTimeoutMs);
    for (auto _ : state) {
        if (floor.consume(hand).code != 0) state.SkipWithError("floor");
        s.api.clearRequests();
    }
}

// The request rows of a transaction without its keys and audit values, in the order stored.
QList<QVariantList> storedRows(EngineTestEnv& env, const QString& ideTran) {
    Params p;
    p.add(QStringLiteral("P_IDE_TRAN"), FieldType::String, ideTran);
    const DataPacket d = env.query(
        QStringLiteral("Select SEC_ITEM, NMB_ITEM, TYP_ITEM, TYP_DATA, VAL_ITEM, SEC_ITCT, IDX_EXTN, ACT_USUA, ACT_ESTA "
                       "from GN_DRAPI where COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN order by IDE_DRAP"),
        p);
    return d.rows;
}

QVariantList storedTransaction(EngineTestEnv& env, const QString& ideTran) {
    Params p;
    p.add(QStringLiteral("P_IDE_TRAN"), FieldType::String, ideTran);
    const DataPacket d = env.query(QStringLiteral("Select COD_ENDP, COD_RETO, MEN_RETO, ACT_USUA, ACT_ESTA from GN_DTAPI "
                                                  "where COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN"),
                                   p);
    return d.rows.value(0);
}

// The record of the call: attempts, status, response headers and body, body kept as sent.
QVariantList storedCall(EngineTestEnv& env, const QString& ideTran) {
    Params p;
    p.add(QStringLiteral("P_IDE_TRAN"), FieldType::String, ideTran);
    const DataPacket d = env.query(QStringLiteral("Select NUM_INTE, COD_HTTP, ENC_RESP, CUE_RESP, CUE_ENVI, ACT_USUA, "
                                                  "ACT_ESTA from GN_RSAPI where COD_EMPR = :P_COD_EMPR and IDE_TRAN = "
                                                  ":P_IDE_TRAN"),
                                   p);
    return d.rows.value(0);
}

// The evidence of the call without its timings: number, kind, address, attempts, status,
// result, bytes, peer, TLS and error.
QVariantList storedEvidence(EngineTestEnv& env, const QString& ideTran) {
    Params p;
    p.add(QStringLiteral("P_IDE_TRAN"), FieldType::String, ideTran);
    const DataPacket d = env.query(QStringLiteral("Select SEC_LLAM, TIP_LLAM, URL_LLAM, NUM_INTE, COD_HTTP, COD_RETO, "
                                                  "BYT_ENVI, BYT_RECI, DIR_REMO, PUE_REMO, VER_TLS, CIF_TLS, HUE_CERT, "
                                                  "TXT_ERRO, ACT_USUA, ACT_ESTA, TIE_TOTA > 0 from GN_EVAPI "
                                                  "where COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN"),
                                   p);
    return d.rows.size() == 1 ? d.rows.first() : QVariantList();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct SizeFigures {
    double engineMs, floorMs, ratio;
    double enginePhaseUs[kEnginePhases], floorPhaseUs[kFloorPhases]; // medians of each step
};
// By array rows and mode (true: the transaction row held back).
std::map<std::pair<int, bool>, SizeFigures>& figures() {
    static std::map<std::pair<int, bool>, SizeFigures> f;
    return f;
}

// The engine's cycle against the floor, alternately (engine first on even pairs, floor first on
// odd ones), in one process on one file and one server. Before any timing, one call of each must
// send the same bytes and store the same rows. Reported: the medians of each side and the median
// of the pairwise ratios engine / floor.
void BM_ConsumeAgainstFloor(benchmark::State& state) {
    Shared& s = shared();
    TDtmVelorim& dtm = *s.env->dtm;
    const int rows = int(state.range(0));
    const bool held = state.range(1) != 0;
    dtm.setSaveTransactionWithCall(held);
    const QByteArray image = rowsImage(rows);
    const QList<bench::FloorRow> hand = floorRows(rows);
    const HttpSettings http = EngineTestEnv::defaultHttp();
    bench::ConsumeFloor floor(s.env->dbPath, s.api.url(QStringLiteral("/bench")).toUtf8(), QByteArrayLiteral("TESTER"), 1,
                              1, http.connectTimeoutMs, http.totalTimeoutMs);
    dtm.OpenDataQuerys();
    dtm.LocalizeDataGroupApis(1);
    dtm.LocalizeEndpointApis(1);

    try {
        s.api.clearRequests();
        const QString engineTran = engineConsume(dtm, image);
        const QByteArray engineBody = s.api.lastRequest().body;
        const bench::ConsumeFloor::Outcome f = floor.consume(hand);
        if (f.code != 0) throw std::runtime_error("floor: " + f.error.toStdString());
        const QByteArray floorBody = s.api.lastRequest().body;
        s.api.clearRequests();
        if (engineBody != floorBody || floorBody != f.body) throw std::runtime_error("the bodies differ");
        const QList<QVariantList> a = storedRows(*s.env, engineTran), b = storedRows(*s.env, QString::fromLatin1(f.ideTran));
        if (a.size() != 1 + 50 + 2 * rows || a != b)
            throw std::runtime_error("the stored request rows differ: " + std::to_string(a.size()) + " against " +
                                     std::to_string(b.size()));
        if (storedTransaction(*s.env, engineTran) != storedTransaction(*s.env, QString::fromLatin1(f.ideTran)))
            throw std::runtime_error("the transaction rows differ");
        const QVariantList ra = storedCall(*s.env, engineTran), rb = storedCall(*s.env, QString::fromLatin1(f.ideTran));
        if (ra.isEmpty() || ra != rb)
            throw std::runtime_error("the call records differ: " + QVariant(ra).toString().toStdString());
        const QVariantList ea = storedEvidence(*s.env, engineTran), eb = storedEvidence(*s.env, QString::fromLatin1(f.ideTran));
        if (ea.isEmpty() || ea != eb) {
            QStringList x, y;
            for (const QVariant& v : ea) x << v.toString();
            for (const QVariant& v : eb) y << v.toString();
            throw std::runtime_error("the call evidence differs: " + x.join('|').toStdString() + " against " +
                                     y.join('|').toStdString());
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }

    std::vector<double> engineMs, floorMs, ratios;
    std::vector<double> enginePhases[kEnginePhases], floorPhases[kFloorPhases];
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    bool engineFirst = true;
    for (auto _ : state) {
        double e = 0, f = 0;
        for (int side = 0; side < 2; ++side) {
            const bool engine = (side == 0) == engineFirst;
            const auto t0 = Clock::now();
            if (engine) {
                double us[kEnginePhases];
                engineConsume(dtm, image, us);
                e = ms(Clock::now() - t0);
                for (int i = 0; i < kEnginePhases; ++i) enginePhases[i].push_back(us[i]);
            } else {
                const bench::ConsumeFloor::Outcome o = floor.consume(hand);
                f = ms(Clock::now() - t0);
                if (o.code != 0) state.SkipWithError("floor");
                for (int i = 0; i < kFloorPhases; ++i) floorPhases[i].push_back(o.phaseUs[i]);
            }
        }
        engineFirst = !engineFirst;
        s.api.clearRequests();
        engineMs.push_back(e);
        floorMs.push_back(f);
        ratios.push_back(e / f);
        state.SetIterationTime((e + f) / 1000);
    }
    SizeFigures fig{median(engineMs), median(floorMs), median(ratios), {}, {}};
    for (int i = 0; i < kEnginePhases; ++i) fig.enginePhaseUs[i] = median(enginePhases[i]);
    for (int i = 0; i < kFloorPhases; ++i) fig.floorPhaseUs[i] = median(floorPhases[i]);
    figures()[{rows, held}] = fig;
    dtm.setSaveTransactionWithCall(false);
    state.counters["engine_ms"] = fig.engineMs;
    state.counters["floor_ms"] = fig.floorMs;
    state.counters["ratio"] = fig.ratio;
}

BENCHMARK(BM_BuildJsonRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConsumeCycle)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorCycle)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsumeAgainstFloor)->Args({1, 0})->Args({1, 1})->Iterations(400)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsumeAgainstFloor)->Args({10, 0})->Args({10, 1})->Iterations(400)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsumeAgainstFloor)->Args({1000, 0})->Args({1000, 1})->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsumeAgainstFloor)->Args({10000, 0})->Args({10000, 1})->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!figures().empty()) {
        std::printf("\nconsume cycle against the floor (medians; ratio = median of the pairwise ratios)\n");
        std::printf("%8s %-22s %12s %12s %8s\n", "rows", "transaction row", "engine ms", "floor ms", "ratio");
        for (const auto& [key, f] : figures())
            std::printf("%8d %-22s %12.3f %12.3f %8.2f\n", key.first, key.second ? "with the call" : "at once",
                        f.engineMs, f.floorMs, f.ratio);
        std::printf("\nthe steps of each side (medians, microseconds)\n");
        std::printf("%8s %-15s %8s %8s %8s %8s %8s %8s | %8s %8s %8s %8s %8s\n", "rows", "transaction row",
                    "tran", "headers", "elements", "image", "rows", "call", "struct", "write 1", "document", "post",
                    "write 2");
        for (const auto& [key, f] : figures()) {
            std::printf("%8d %-15s", key.first, key.second ? "with the call" : "at once");
            for (double us : f.enginePhaseUs) std::printf(" %8.1f", us);
            std::printf(" |");
            for (double us : f.floorPhaseUs) std::printf(" %8.1f", us);
            std::printf("\n");
        }
    }
    benchmark::Shutdown();
    return 0;
}
