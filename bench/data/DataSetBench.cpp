// Client dataset figures: append+post of 100,000 rows x 10 fields (short texts and integers),
// locate on a text field, binary image save and load, XML packet save of 10,000 rows, apply of
// 100,000 inserted rows.
//   bench_data                 the timings
//   bench_data --memory        peak resident memory of building the 100,000 x 10 dataset alone
#include "platform/data/ClientDataSet.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

using namespace kv;

namespace {

constexpr int kRows = 100000;
constexpr int kFields = 10;

void defineFields(ClientDataSet& ds) {
    FieldDefs defs;
    for (int i = 0; i < kFields; ++i) {
        if (i % 2 == 0)
            defs.append(FieldDef{QStringLiteral("TXT_%1").arg(i), FieldType::String, 20});
        else
            defs.append(FieldDef{QStringLiteral("NUM_%1").arg(i), FieldType::Integer});
    }
    ds.fieldDefs() = defs;
    ds.createDataSet();
}

// Appends and posts `rows` rows; texts are fresh strings of 8 characters, as a user or a
// server would give them.
void fillRows(ClientDataSet& ds, int rows) {
    std::vector<Field*> f;
    for (int i = 0; i < ds.fieldCount(); ++i)
        f.push_back(ds.field(i));
    for (int r = 0; r < rows; ++r) {
        ds.append();
        for (int i = 0; i < kFields; ++i) {
            if (i % 2 == 0)
                f[size_t(i)]->setAsString(
                    QString::number(r * 10 + i, 36).rightJustified(8, QLatin1Char('x')));
            else
                f[size_t(i)]->setAsInteger(r * 10 + i);
        }
        ds.post();
    }
}

ClientDataSet& filled() {
    static ClientDataSet* ds = [] {
        auto* d = new ClientDataSet;
        defineFields(*d);
        fillRows(*d, kRows);
        return d;
    }();
    return *ds;
}

void BM_AppendPost(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto ds = std::make_unique<ClientDataSet>();
        defineFields(*ds);
        state.ResumeTiming();
        fillRows(*ds, kRows);
        state.PauseTiming();
        ds.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows * kFields);
    state.counters["cells/s"] =
        benchmark::Counter(double(state.iterations()) * kRows * kFields, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AppendPost)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LocateText(benchmark::State& state) {
    ClientDataSet& ds = filled();
    // The key of the last row: a full scan.
    ds.last();
    const QString key = ds.field(0)->asString();
    const LocateOptions opts{state.range(0) != 0, false};
    const QString search = state.range(0) ? key.toUpper() : key;
    for (auto _ : state) {
        ds.first();
        if (!ds.locate(QStringLiteral("TXT_0"), {search}, opts)) state.SkipWithError("not found");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LocateText)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("caseInsensitive")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_SaveImage(benchmark::State& state) {
    ClientDataSet& ds = filled();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray b = ds.saveToBytes();
        bytes = b.size();
        benchmark::DoNotOptimize(b.constData());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["image MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_SaveImage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LoadImage(benchmark::State& state) {
    const QByteArray image = filled().saveToBytes();
    ClientDataSet target;
    for (auto _ : state)
        target.loadFromBytes(image);
    state.SetBytesProcessed(state.iterations() * image.size());
}
BENCHMARK(BM_LoadImage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SaveXml10k(benchmark::State& state) {
    ClientDataSet ds;
    defineFields(ds);
    fillRows(ds, 10000);
    ds.mergeChangeLog();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray x = ds.saveToXml();
        bytes = x.size();
        benchmark::DoNotOptimize(x.constData());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["rows/s"] =
        benchmark::Counter(double(state.iterations()) * 10000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SaveXml10k)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A server that stores every row it is given.
class AcceptingServer : public AppServer {
public:
    QVariant call(const QString&, QVariantList&) override { return {}; }
    DataPacket open(const QString&, const QString&, const Params&) override { return {}; }
    int execute(const QString&, const QString&, const Params&) override { return 0; }
    ApplyResult applyUpdates(const QString&, const QString&, const Params&, const Delta&, int) override {
        return {};
    }
};

// Delta and merge of 100,000 inserted rows through applyUpdates: the change log's walk must
// stay linear in the rows.
void BM_ApplyInserted(benchmark::State& state) {
    AcceptingServer server;
    for (auto _ : state) {
        state.PauseTiming();
        auto ds = std::make_unique<ClientDataSet>();
        defineFields(*ds);
        fillRows(*ds, kRows);
        ds->setRemoteServer(&server);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ds->applyUpdates(-1));
        state.PauseTiming();
        ds.reset();
        state.ResumeTiming();
    }
    state.counters["rows/s"] =
        benchmark::Counter(double(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyInserted)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

long peakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) {
        const long before = peakKb();
        ClientDataSet ds;
        defineFields(ds);
        fillRows(ds, kRows);
        const long after = peakKb();
        std::printf(
            "rows %d x fields %d: peak resident %.1f MB (process before filling %.1f MB, dataset %.1f MB)\n",
            ds.recordCount(), ds.fieldCount(), after / 1024.0, before / 1024.0, (after - before) / 1024.0);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
