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

// Google Benchmark cases time the client dataset on generated rows, while a separate mode of main
// reports memory instead. defineFields and fillRows build the common layout, alternating text and
// integer columns. The locate and image benchmarks share one dataset from filled(), made at first
// use outside their timed loops; the append, XML, apply and request-row cases build their own
// because they change it or need another size or layout. Dataset construction and destruction are
// kept out of the timings, either before the loop or between PauseTiming and ResumeTiming.
constexpr int kRows = 100000;
constexpr int kFields = 10;

// Even positions are texts and odd ones integers: TXT_0, NUM_1 and so on up to NUM_9, five of
// each. fillRows relies on this same parity to choose the setter.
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
    // The field pointers are fetched once, so the timed loop does not pay for a lookup per cell.
    // The dataset must have at least kFields fields.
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

// Built by the first caller and shared by the later ones, so its contents must not be changed by a
// benchmark. Only the current record moves. The object is deliberately reached through a pointer
// that is not deleted, so no destructor runs at exit.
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
        // Creating and defining the dataset is left out of the timing, and so is its destruction
        // below. What remains is the append, the setters and the post.
        state.PauseTiming();
        auto ds = std::make_unique<ClientDataSet>();
        defineFields(*ds);
        state.ResumeTiming();
        fillRows(*ds, kRows);
        state.PauseTiming();
        ds.reset();
        state.ResumeTiming();
    }
    // Items are cells: one iteration counts 100,000 x 10 = 1,000,000.
    state.SetItemsProcessed(state.iterations() * kRows * kFields);
    state.counters["cells/s"] =
        benchmark::Counter(double(state.iterations()) * kRows * kFields, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AppendPost)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LocateText(benchmark::State& state) {
    ClientDataSet& ds = filled();
    // The key of the last row: a full scan.
    ds.last();
    // TXT_0 differs in every row, so the last row's key matches nowhere earlier. For row 99,999
    // the number is 999,990, which gives "xxxxlfli".
    const QString key = ds.field(0)->asString();
    const LocateOptions opts{state.range(0) != 0, false};
    // The case-insensitive run searches for the key in upper case, "XXXXLFLI", which an exact
    // comparison would not find.
    const QString search = state.range(0) ? key.toUpper() : key;
    for (auto _ : state) {
        // Every search starts with the first record as the current one, whatever the previous
        // iteration left.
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
        // The last size is multiplied by the iteration count, which holds because the dataset does
        // not change between saves.
        bytes = b.size();
        benchmark::DoNotOptimize(b.constData());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["image MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_SaveImage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LoadImage(benchmark::State& state) {
    // The image is made before the loop, so only loading is timed. The same target is loaded
    // repeatedly: the first load finds it empty, the later ones find the rows of the load before.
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
    // Merging before the loop leaves the inserted rows without pending changes, so the packet is
    // timed for settled records. filled() does no such merge.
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
        // A fresh dataset is needed each time, because applying uses up the pending inserts. The
        // server is attached after filling, and it outlives every dataset that points to it.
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

// 2,000 request rows of 12 fields, keys and audit columns the same in each: appended and posted
// one by one (the new-record handler filling the keys), against the first so and the others as
// its copies. Arg 0: one by one; 1: copies. Each round empties the rows of the one before, as
// the next request does.
void BM_RequestRows(benchmark::State& state) {
    constexpr int kCells = 2000;
    const bool copies = state.range(0) != 0;
    const QString user = QStringLiteral("TESTER"), tran = QStringLiteral("0F8E2C3A-5B1D-4E6F-9A7B-1C2D3E4F5A6B");
    const QDateTime now = QDateTime::currentDateTime();
    QStringList values;
    // The texts are formed in advance, so neither variant is charged for building them inside the
    // loop.
    for (int r = 0; r < kCells; ++r) values << QStringLiteral("Concepto de la fila %1").arg(r);
    ClientDataSet ds;
    // The order of definition fixes the indexes used below: the six texts are 0 to 5, the five
    // small integers 6 to 10 and ACT_HORA is 11.
    for (const char* n : {"ACT_USUA", "NMB_ITEM", "TYP_ITEM", "TYP_DATA", "VAL_ITEM", "IDE_TRAN"})
        ds.addFieldDef({QLatin1String(n), FieldType::String, 100});
    for (const char* n : {"COD_EMPR", "COD_ENDP", "SEC_ITEM", "SEC_ITCT", "IDX_EXTN"})
        ds.addFieldDef({QLatin1String(n), FieldType::SmallInt});
    ds.addFieldDef({QStringLiteral("ACT_HORA"), FieldType::DateTime});
    ds.createDataSet();
    // The handler fills the five fields that are equal in all the rows, and `one` sets the other
    // seven, 12 in total.
    ds.onNewRecord = [&](ClientDataSet& d) {
        d.field(0)->setAsString(user);
        d.field(5)->setAsString(tran);
        d.field(6)->setAsInteger(1);
        d.field(7)->setAsInteger(1);
        d.field(11)->setAsDateTime(now);
    };
    for (auto _ : state) {
        ds.emptyDataSet();
        // Rows go in pairs that share IDX_EXTN. Rows 0 and 1 get 1 as "concepto" and "valor", rows
        // 2 and 3 get 2, while SEC_ITEM runs from 1 to 2,000.
        auto one = [&](int r) {
            ds.append();
            ds.field(8)->setAsInteger(r + 1);
            ds.field(1)->setAsString(r % 2 ? QStringLiteral("valor") : QStringLiteral("concepto"));
            ds.field(2)->setAsString(QStringLiteral("E"));
            ds.field(3)->setAsString(QStringLiteral("S"));
            ds.field(4)->setAsString(values[r]);
            ds.field(9)->setAsInteger(50);
            ds.field(10)->setAsInteger(r / 2 + 1);
            ds.post();
        };
        if (!copies) {
            for (int r = 0; r < kCells; ++r) one(r);
        } else {
            // Row 0 is built in full as the model. The copies take from it what the four listed
            // fields do not replace, such as the 50 in SEC_ITCT.
            one(0);
            ds.appendCopies(0, {ds.field(8), ds.field(1), ds.field(4), ds.field(10)}, kCells - 1,
                            [&](int k, QVariant* v) {
                                // k counts the copies from 0, so it is shifted by one to give the
                                // row number. The values in v must follow the order of the field
                                // list: 8, 1, 4, 10. Both variants then produce the same rows.
                                const int r = k + 1;
                                v[0] = r + 1;
                                v[1] = r % 2 ? QStringLiteral("valor") : QStringLiteral("concepto");
                                v[2] = values[r];
                                v[3] = r / 2 + 1;
                            });
        }
        benchmark::DoNotOptimize(ds.recordCount());
    }
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * kCells, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RequestRows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

long peakKb() {
    // On Linux ru_maxrss is in kilobytes. It is a high-water mark that never falls, so a
    // difference of two readings shows only growth beyond the earlier peak.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Checked before the benchmark library sees the arguments, and no benchmark runs in this mode.
    // Memory used by one would already have raised the peak and hidden the dataset's share.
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
