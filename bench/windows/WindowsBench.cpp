// Opening the request structure window (offscreen) on an endpoint of 200 elements:
//  - BM_OpenWindow: over a prepared transaction whose array element shows 1,000 rows: the
//    window is created, the JSON body built into its memo, the mode set, the window shown
//    and painted once;
//  - BM_PrepareAndOpen: the catalogue's whole step: open the transaction, copy the
//    structure, then the same opening (no array rows yet).
// Target: under 200 ms per opening (the median of the repetitions).

#include "tests/engine/common/EngineTestEnv.h"

#include "platform/text/Text.h"
#include "windows/TFrmRequestStruct.h"

#include <QApplication>
#include <benchmark/benchmark.h>

using namespace kv;
using namespace kv::test;

namespace {

constexpr int kElements = 200;
constexpr int kArray = kElements; // the last element is the array

QList<CatalogueItem> structure() {
    QList<CatalogueItem> items;
    for (int i = 1; i < kElements; ++i)
        items << item(i, QStringLiteral("campo_%1").arg(i), i % 7 == 3 ? "D" : "S",
                      i % 7 == 3 ? QStringLiteral("31/12/2023") : QStringLiteral("valor número %1").arg(i));
    items << item(kArray, QStringLiteral("lineas"), "A", std::nullopt);
    items << item(kArray + 1, QStringLiteral("concepto"), "S", std::nullopt, kArray);
    items << item(kArray + 2, QStringLiteral("valor"), "S", std::nullopt, kArray);
    return items;
}

QByteArray rowsImage(int rows) {
    ClientDataSet ds;
    ds.addFieldDef(FieldDef{QStringLiteral("concepto"), FieldType::String, 50});
    ds.addFieldDef(FieldDef{QStringLiteral("valor"), FieldType::String, 50});
    ds.createDataSet();
    for (int r = 0; r < rows; ++r)
        ds.appendRecord({QStringLiteral("Concepto de la fila %1").arg(r), QString::number(r * 1.5, 'f', 2)});
    return ds.saveToBytes();
}

EngineTestEnv& env() {
    static EngineTestEnv* e = [] {
        FormatSettings::process().shortDateFormat = QStringLiteral("dd/mm/yyyy");
        auto* x = new EngineTestEnv;
        CatalogueEndpoint ep = endpoint(1, QStringLiteral("http://127.0.0.1:9"), "bench");
        ep.headers = {item(1000, "X-App", "S", QStringLiteral("kvelorim"))};
        ep.elements = structure();
        x->store(oneGroup({ep}));
        return x;
    }();
    return *e;
}

void openWindow(TDtmVelorim& dtm) {
    TFrmRequestStruct w(&dtm);
    w.MemoJSON->setPlainText(dtm.BuildJsonRequest());
    w.ModoParametros();
    w.PageControlData->setActivePage(w.TbShElements);
    w.show();
    w.repaint();
    QApplication::processEvents();
    benchmark::DoNotOptimize(w.DBGrid1->model()->rowCount());
}

void BM_OpenWindow(benchmark::State& state) {
    EngineTestEnv& e = env();
    e.prepare(1, 1);
    e.dtm->Complex().setImage(QString::number(kArray), rowsImage(1000));
    e.goToElement(QStringLiteral("lineas"));
    if (e.dtm->ClntExtendedData->recordCount() != 1000)
        state.SkipWithError("the array rows did not load");
    for (auto _ : state)
        openWindow(*e.dtm);
    state.counters["array_rows"] = e.dtm->ClntExtendedData->recordCount();
    state.counters["elements"] = e.dtm->SClntGnDrapiElements->recordCount();
    e.dtm->DropTransactioToDataBase();
}

void BM_PrepareAndOpen(benchmark::State& state) {
    EngineTestEnv& e = env();
    for (auto _ : state) {
        e.prepare(1, 1);
        openWindow(*e.dtm);
        state.PauseTiming();
        e.dtm->DropTransactioToDataBase();
        state.ResumeTiming();
    }
}

} // namespace

// Five runs each; the median is the figure to compare (the machine is shared).
BENCHMARK(BM_OpenWindow)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PrepareAndOpen)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
