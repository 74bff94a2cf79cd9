// The catalogue window (offscreen):
//  - BM_ModuleStart/G: MdlLoadDllW of the built libKVelorim.so (through dlopen) until the
//    catalogue of G groups is painted: login, company, permissions, the tree. The tear-down is
//    not timed. BM_Login: the session start alone (its password hashing included), to be
//    taken apart from the start's figure; BM_LoginHash: the password check at the server's
//    default strength.
//  - BM_OpenGroup/N: the first expansion of a group of N endpoints (the nodes are built and
//    painted); BM_OpenGroupAgainstSelect/N: the same expansion in turns with the baseline, one
//    prepared SELECT on the SQLite file filling the same nodes into a tree of its own, painted
//    (counters: medians of each and their ratio).
//  - BM_CompanyChange/G: a company change that refills G groups, painted (the same company
//    chosen again, so every run refills the same tree).
// Targets: start under 300 ms on 200 groups plus the login; a group of 10,000 endpoints and a
// refill of 200 groups under 100 ms each. 10x and 100x the usual sizes show the growth.

#include "tests/engine/common/EngineTestEnv.h"

#include "appserver/Admin.h"
#include "appserver/PasswordHash.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Resources.h"
#include "platform/ui/ScriptedDialogs.h"
#include "shell/KVelorimExports.h"
#include "shell/SessionStart.h"
#include "shell/SessionValues.h"
#include "windows/TFrmVelorim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <map>
#include <sqlite3.h>
#include <stdexcept>
#include <vector>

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

// What a careful engineer writes to open a group by hand: one SELECT of the columns the nodes
// show, kept prepared on its own SQLite connection, its rows made into the tree's nodes (text,
// icon, the endpoint's record) and put under the group at once, expanded and painted. Neither
// the dataset nor the server is used.
struct HandFill {
    explicit HandFill(const QString& path) {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v3(db,
                               "SELECT COD_GRUP, COD_ENDP, NMB_ENDP, URL_ENDP, RES_ENDP FROM GN_CIAPI WHERE COD_EMPR = ? "
                               "AND COD_GRUP = ? ORDER BY COD_ENDP",
                               -1, SQLITE_PREPARE_PERSISTENT, &select, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        tree.setHeaderHidden(true);
        tree.setIndentation(19);
        group = new QTreeWidgetItem(&tree, QStringList{QStringLiteral("9999:(Grupo 9999)")});
        group->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        tree.resize(841, 500);
    }
    ~HandFill() {
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
    static QString text(sqlite3_stmt* q, int i) {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q, i)), sqlite3_column_bytes(q, i));
    }
    int open(int company, int code) {
        sqlite3_bind_int(select, 1, company);
        sqlite3_bind_int(select, 2, code);
        QList<QTreeWidgetItem*> nodes;
        while (sqlite3_step(select) == SQLITE_ROW) {
            TRecInfoEndpoint rec;
            rec.CodEmpr = company;
            rec.CodGrup = sqlite3_column_int(select, 0);
            rec.CodEndp = sqlite3_column_int(select, 1);
            rec.NbmEndp = text(select, 2);
            rec.UrlEndp = QLatin1Char('[') + text(select, 3) + QLatin1Char('/') + text(select, 4) + QLatin1Char(']');
            auto* node = new TCatalogueNode(std::move(rec));
            node->setIcon(0, icon);
            nodes << node;
        }
        sqlite3_reset(select);
        group->addChildren(nodes);
        group->setExpanded(true);
        tree.repaint();
        return int(nodes.size());
    }
    void closeGroup() {
        group->setExpanded(false);
        qDeleteAll(group->takeChildren());
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    QTreeWidget tree;
    QTreeWidgetItem* group = nullptr;
    QIcon icon{kv::bitmap(QStringLiteral("ENDPOINT"))};
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The window's first expansion of a group of N endpoints and the fill by hand, in turns: each
// iteration times one of each; the counters give both medians and their ratio.
void BM_OpenGroupAgainstSelect(benchmark::State& state) {
    const int n = int(state.range(0));
    EngineTestEnv& e = env(200, n);
    Window w(e);
    QTreeWidgetItem* g = w.bigGroup();
    if (!g) return state.SkipWithError("no group");
    HandFill hand(e.dbPath);
    hand.tree.show();
    std::vector<double> window, byHand;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        g->setExpanded(true);
        w.frm.VirtualStringTree->repaint();
        window.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        const int filled = hand.open(1, 9999);
        byHand.push_back(double(t.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        if (g->childCount() != n || filled != n) return state.SkipWithError("endpoints missing");
        g->setExpanded(false);
        qDeleteAll(g->takeChildren());
        hand.closeGroup();
        state.ResumeTiming();
    }
    state.counters["window_ms"] = median(window);
    state.counters["select_ms"] = median(byHand);
    state.counters["ratio"] = median(byHand) > 0 ? median(window) / median(byHand) : 0;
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
BENCHMARK(BM_OpenGroupAgainstSelect)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(15);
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
