// The catalogue window (offscreen):
//  - BM_ModuleStart/G: MdlLoadDllW of the built libKVelorim.so (through dlopen) until the
//    catalogue of G groups is painted: login, company, permissions, the tree. The tear-down is
//    not timed. BM_Login: the session start alone (its password hashing included), to be
//    taken apart from the start's figure; BM_LoginHash: the password check at the server's
//    default strength.
//  - BM_OpenGroup/N: the first expansion of a group of N endpoints (the nodes are built and
//    painted); BM_OpenGroupRows/N: the baseline, reading the same N rows from the server
//    with the fields the nodes take, and nothing else.
//  - BM_CompanyChange/G: a company change that refills G groups, painted (the same company
//    chosen again, so every run refills the same tree).
// Targets: start under 300 ms on 200 groups plus the login; a group of 1,000 endpoints and a
// refill of 200 groups under 100 ms each. 10x and 100x the usual sizes show the growth.

#include "tests/engine/common/EngineTestEnv.h"

#include "appserver/Admin.h"
#include "appserver/PasswordHash.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "shell/KVelorimExports.h"
#include "shell/SessionStart.h"
#include "shell/SessionValues.h"
#include "windows/TFrmVelorim.h"

#include <QApplication>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <map>

using namespace kv;
using namespace kv::test;

namespace {

// One database per size: `groups` groups of 2 endpoints and one group 9999 of `endpoints`.
EngineTestEnv& env(int groups, int endpoints) {
    static std::map<std::pair<int, int>, EngineTestEnv*> envs;
    auto& e = envs[{groups, endpoints}];
    if (!e) {
        e = new EngineTestEnv;
        {
            server::Admin admin(e->dbPath);
            for (int g = 4; g <= groups; ++g) admin.grantGroup("TESTER", 1, g);
            admin.grantGroup("TESTER", 1, 9999);
        }
        Catalogue c;
        int code = 1;
        for (int g = 1; g <= groups; ++g) {
            Catalogue one = oneGroup({endpoint(code, "http://127.0.0.1:9", "a"), endpoint(code + 1, "http://127.0.0.1:9", "b")}, g);
            code += 2;
            c.groups << one.groups;
        }
        QList<CatalogueEndpoint> many;
        for (int i = 0; i < endpoints; ++i) many << endpoint(20000 + i, "http://127.0.0.1:9", QString("r%1").arg(i));
        c.groups << oneGroup(many, 9999).groups;
        e->store(c);
    }
    return *e;
}

void host(const EngineTestEnv& e) {
    storeHostValues("SQLITE", QString(), e.dbPath, "TESTER", "secreto", "1CSS", QString(), "7.0;2024-03-15");
}

void paint(QWidget& w) {
    w.show();
    w.repaint();
    QApplication::processEvents();
}

using LoadW = KvWindowHandle (*)(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                 const char16_t*, const char16_t*, const char16_t*, const char16_t*);
using Unload = void (*)();

void BM_ModuleStart(benchmark::State& state) {
    EngineTestEnv& e = env(int(state.range(0)), 10);
    static void* module = dlopen(KV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!module) return state.SkipWithError(dlerror());
    auto load = reinterpret_cast<LoadW>(dlsym(module, "MdlLoadDllW"));
    auto unload = reinterpret_cast<Unload>(dlsym(module, "MdlUnLoadDll"));
    const QString p2 = "SQLITE", empty, user = "TESTER", pass = "secreto", et = "1CSS", ver = "7.0;2024";
    auto u = [](const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); };
    int items = 0;
    for (auto _ : state) {
        const KvWindowHandle h = load(0, u(p2), u(empty), u(e.dbPath), u(user), u(pass), u(et), u(empty), u(ver));
        QWidget* w = h ? QWidget::find(WId(h)) : nullptr;
        if (!w) return state.SkipWithError("the start failed");
        paint(*w);
        items = w->findChild<QTreeWidget*>("VirtualStringTree")->topLevelItemCount();
        state.PauseTiming();
        unload();
        state.ResumeTiming();
    }
    state.counters["groups"] = items;
}

void BM_Login(benchmark::State& state) {
    EngineTestEnv& e = env(200, 10);
    gStNombProg = "KVelorim";
    for (auto _ : state) {
        host(e);
        SDCOMConnection c;
        startSession(c);
        state.PauseTiming();
        endSession(c);
        state.ResumeTiming();
    }
}

// The password check a login pays at the server's default strength (the benchmark's users
// are stored with 1,000 iterations, so BM_Login and BM_ModuleStart leave this out).
void BM_LoginHash(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(server::PasswordHash::create("secreto", server::PasswordHash::defaultIterations()));
    state.counters["iterations"] = server::PasswordHash::defaultIterations();
}

struct Window {
    explicit Window(EngineTestEnv& e) : dtm(nullptr), frm(&dtm) {
        host(e);
        frm.FormCreate();
        paint(frm);
    }
    QTreeWidgetItem* bigGroup() { return frm.VirtualStringTree->findItems("9999:(Grupo 9999)", Qt::MatchExactly).value(0); }
    TDtmVelorim dtm;
    TFrmVelorim frm;
};

void BM_OpenGroup(benchmark::State& state) {
    EngineTestEnv& e = env(200, int(state.range(0)));
    Window w(e);
    QTreeWidgetItem* g = w.bigGroup();
    if (!g) return state.SkipWithError("no group");
    for (auto _ : state) {
        g->setExpanded(true);
        w.frm.VirtualStringTree->repaint();
        state.PauseTiming();
        if (g->childCount() != state.range(0)) return state.SkipWithError("endpoints missing");
        g->setExpanded(false);
        qDeleteAll(g->takeChildren());
        state.ResumeTiming();
    }
}

void BM_OpenGroupRows(benchmark::State& state) {
    EngineTestEnv& e = env(200, int(state.range(0)));
    Window w(e);
    ClientDataSet& eps = *w.dtm.SClntGnCiapi;
    for (auto _ : state) {
        eps.close();
        eps.params().setValue("P_COD_EMPR", 1);
        eps.params().setValue("P_COD_GRUP", 9999);
        eps.open();
        qint64 sum = 0;
        for (eps.first(); !eps.eof(); eps.next())
            sum += eps.fieldByName("COD_ENDP")->asInteger() + eps.fieldByName("NMB_ENDP")->asString().size() +
                   eps.fieldByName("URL_ENDP")->asString().size() + eps.fieldByName("RES_ENDP")->asString().size();
        benchmark::DoNotOptimize(sum);
    }
}

void BM_CompanyChange(benchmark::State& state) {
    EngineTestEnv& e = env(int(state.range(0)), 10);
    Window w(e);
    for (auto _ : state) {
        // The company chosen again: the whole change runs (server, flags, tree refill).
        w.frm.cmbEmpresaChange();
        w.frm.VirtualStringTree->repaint();
    }
    state.counters["groups"] = w.frm.VirtualStringTree->topLevelItemCount();
}

} // namespace

BENCHMARK(BM_ModuleStart)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoginHash)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Login)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenGroup)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenGroupRows)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CompanyChange)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    application().onTerminate = [] {};
    kv::ScriptedDialogs dialogs; // a message of a failing step must not wait for a click
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
