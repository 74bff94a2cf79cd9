// Consumption engine benchmarks, in one run against one loopback HTTP server:
//  - BM_BuildJsonRequest: the JSON request document of 50 elements, one of them an array of
//    1,000 rows (bytes/s = characters of document text per second);
//  - BM_ConsumeCycle/N: the whole cycle of the data module on the local bridge over SQLite
//    (open the transaction, copy the structure, save the request rows and N array rows, build,
//    send, record the outcome);
//  - BM_BareCurlAndSql/N: the same POST done by hand with libcurl, and the same rows written
//    with prepared statements in one SQLite transaction.
// The ratio ConsumeCycle / BareCurlAndSql of the medians is the engine's overhead.

#include "tests/engine/common/EngineTestEnv.h"
#include "tests/support/http/TestHttpServer.h"

#include "platform/text/Text.h"
#include "shell/SDCOMConnection.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <benchmark/benchmark.h>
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

void BM_ConsumeCycle(benchmark::State& state) {
    Shared& s = shared();
    TDtmVelorim& dtm = *s.env->dtm;
    const QByteArray image = rowsImage(int(state.range(0)));
    // The endpoint is picked once (the catalogue window's step); the cycle starts at the transaction.
    dtm.OpenDataQuerys();
    dtm.LocalizeDataGroupApis(1);
    dtm.LocalizeEndpointApis(1);
    for (auto _ : state) {
        dtm.AddRequestTransactioToDataBase();
        dtm.OpenInfoDataHeadersFromDataBase();
        dtm.OpenInfoDataElementsFromDataBase();
        dtm.Complex().setImage(QStringLiteral("50"), image);
        dtm.AddExtendedDataToDataBase();
        const QString text = dtm.ConsumeApiOnDemand(*dtm.SClntGnCiapi);
        if (dtm.LastResultCode() != 0) state.SkipWithError(text.toUtf8().constData());
    }
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_BareCurlAndSql(benchmark::State& state) {
    Shared& s = shared();
    const int rows = int(state.range(0));
    // The body the engine sends for the same request.
    TDtmVelorim& dtm = *s.env->dtm;
    s.env->prepare(1, 1);
    dtm.Complex().setImage(QStringLiteral("50"), rowsImage(rows));
    const QByteArray body = dtm.BuildJsonRequest().toUtf8();
    dtm.DropTransactioToDataBase();
    const QList<CatalogueItem> items = structure();

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
    db.setDatabaseName(s.env->dbPath);
    if (!db.open()) state.SkipWithError("sqlite open");
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA busy_timeout = 5000"));

    CURL* curl = curl_easy_init();
    const QByteArray url = s.api.url(QStringLiteral("/bench")).toUtf8();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json");
    headers = curl_slist_append(headers, "X-App: kvelorim");
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, ""); // the same request: every encoding offered

    const QString insertRow = QStringLiteral(
        "INSERT INTO GN_DRAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN, SEC_ITEM, NMB_ITEM, "
        "TYP_ITEM, TYP_DATA, VAL_ITEM, SEC_ITCT, IDX_EXTN) VALUES (?, ?, 'A', 1, 1, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (auto _ : state) {
        const QString guid = newGuidText();
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        db.transaction();
        QSqlQuery t(db);
        t.prepare(QStringLiteral("INSERT INTO GN_DTAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN) "
                                 "VALUES ('TESTER', ?, 'A', 1, 1, ?)"));
        t.addBindValue(now);
        t.addBindValue(guid);
        t.exec();
        QSqlQuery q(db);
        q.prepare(insertRow);
        auto put = [&](int sec, const QString& name, const char* kind, const QString& type, const QVariant& value,
                       const QVariant& parent, const QVariant& idx) {
            q.addBindValue(QStringLiteral("TESTER"));
            q.addBindValue(now);
            q.addBindValue(guid);
            q.addBindValue(sec);
            q.addBindValue(name);
            q.addBindValue(QLatin1String(kind));
            q.addBindValue(type);
            q.addBindValue(value);
            q.addBindValue(parent);
            q.addBindValue(idx);
            q.exec();
        };
        put(100, QStringLiteral("X-App"), "H", QStringLiteral("S"), QStringLiteral("kvelorim"), QVariant(), QVariant());
        int count = 0;
        for (const CatalogueItem& it : items)
            if (!it.parent) {
                put(it.item, it.name, "E", it.type, it.value ? QVariant(*it.value) : QVariant(), QVariant(), QVariant());
                ++count;
            }
        for (int r = 0; r < rows; ++r) {
            put(++count, QStringLiteral("concepto"), "E", QStringLiteral("S"), QStringLiteral("Concepto de la fila %1").arg(r),
                50, r + 1);
            put(++count, QStringLiteral("valor"), "E", QStringLiteral("S"), QString::number(r * 1.5, 'f', 2), 50, r + 1);
        }
        db.commit();
        const CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        QSqlQuery u(db);
        u.prepare(QStringLiteral("UPDATE GN_DTAPI SET COD_RETO = ?, MEN_RETO = ? WHERE COD_EMPR = 1 AND IDE_TRAN = ?"));
        u.addBindValue(rc == CURLE_OK && status == 200 ? 0 : -1);
        u.addBindValue(QStringLiteral("HTTP/1.1 200 OK\r\n{\"ok\":true}"));
        u.addBindValue(guid);
        u.exec();
        if (rc != CURLE_OK) state.SkipWithError("curl");
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
}

BENCHMARK(BM_BuildJsonRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConsumeCycle)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCurlAndSql)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
