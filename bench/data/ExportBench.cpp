// Export of 100,000 records x 10 fields (texts and integers) to a text file and to an XML
// data packet, written to a temporary folder (the file write included).
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataExport.h"
#include "platform/data/Field.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kv;

namespace {

// Both benchmarks export the same in-memory dataset, which records() fills on first use and hands
// out again afterwards. Each one fetches it before its loop, so building the rows is not timed.
// Every iteration writes to one path in a temporary folder that is removed when the benchmark
// function returns.
constexpr int kRows = 100000;
constexpr int kFields = 10;

ClientDataSet& records() {
    static ClientDataSet ds;
    // An active dataset has been filled already. Without this test each call would define the
    // fields and add the rows again.
    if (ds.active()) return ds;
    for (int i = 0; i < kFields; ++i)
        ds.addFieldDef(i % 2 == 0 ? FieldDef{QStringLiteral("TXT_%1").arg(i), FieldType::String, 20}
                                  : FieldDef{QStringLiteral("NUM_%1").arg(i), FieldType::Integer});
    ds.createDataSet();
    for (int r = 0; r < kRows; ++r) {
        QVariantList row;
        // Row 1 starts with 10 and 11: the text "xxxxxxxa" (10 in base 36, padded to eight
        // characters) and the integer 11.
        for (int i = 0; i < kFields; ++i)
            row << (i % 2 == 0 ? QVariant(QString::number(r * 10 + i, 36).rightJustified(8, QLatin1Char('x')))
                               : QVariant(r * 10 + i));
        ds.appendRecord(row);
    }
    return ds;
}

void BM_ExportText(benchmark::State& state) {
    QTemporaryDir dir;
    ClientDataSet& ds = records();
    for (auto _ : state) exportDataSetText(ds, dir.filePath("datos.txt"), true);
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportText)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ExportXml(benchmark::State& state) {
    QTemporaryDir dir;
    ClientDataSet& ds = records();
    for (auto _ : state) exportDataSetXml(ds, dir.filePath("datos.xml"));
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportXml)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
