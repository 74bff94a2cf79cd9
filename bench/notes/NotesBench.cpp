// The notes button's scroll hook on SQLite: every scroll of the bound dataset counts the
// notes of the new record (a notes window made, PExistenNotas, the window freed). Notes of
// 10 forms, 1,000 / 10,000 / 100,000 in all, over 100 records per form.
//  - BM_ScrollHook: one scroll of a dataset the button is bound to;
//  - BM_CountByHand: the baseline, the same count query opened through the same connection
//    with no window around it.
// Target: under 10 ms per scroll with 10,000 notes (the median of the repetitions).

#include "tests/engine/common/EngineTestEnv.h"

#include "appserver/Admin.h"
#include "appserver/Database.h"
#include "framework/notes/TKNotas.h"
#include "platform/data/ClientDataSet.h"

#include <QApplication>
#include <QSqlQuery>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>

using namespace kv;
using namespace kv::test;

namespace {

std::unique_ptr<EngineTestEnv>& envFor(int notes) {
    static std::map<int, std::unique_ptr<EngineTestEnv>> envs;
    auto& e = envs[notes];
    if (!e) {
        e = std::make_unique<EngineTestEnv>();
        server::Admin admin(e->dbPath);
        server::Database& db = admin.database();
        db.writeTransaction([&] {
            QSqlQuery q = db.prepareOrdered(
                QStringLiteral("insert into GN_NOTAS (ACT_USUA, ACT_HORA, ACT_ESTA, FOR_NOTA, RMT_NOTA, CAM_NOTA, CON_CAMP, "
                               "TIP_ALER, TEM_NOTA, USU_NOTA) values ('X', '2024-01-01 00:00:00', 'A', :F, :N, 'COD_ENDP', :C, "
                               ":T, 'tema', :U)"),
                {QString(), 0, QString(), QString(), QString()});
            for (int i = 0; i < notes; ++i) {
                q.bindValue(0, QStringLiteral("TFRM%1").arg(i % 10));
                q.bindValue(1, i);
                q.bindValue(2, QString::number(i % 100));
                q.bindValue(3, i % 3 == 0 ? QStringLiteral("G") : QStringLiteral("U"));
                q.bindValue(4, i % 2 == 0 ? QStringLiteral("TESTER") : QStringLiteral("OTRO"));
                db.exec(q);
            }
        });
    }
    return e;
}

void BM_ScrollHook(benchmark::State& state) {
    EngineTestEnv& env = *envFor(int(state.range(0)));
    ClientDataSet ds;
    ds.addFieldDef({QStringLiteral("COD_ENDP"), FieldType::SmallInt});
    ds.createDataSet();
    for (int i = 0; i < 100; ++i) ds.appendRecord({i});
    TKNotas button;
    button.setServidor(&env.connection);
    button.setUsuario(QStringLiteral("TESTER"));
    button.setForma(QStringLiteral("TFRM3"));
    button.setCampo(QStringLiteral("COD_ENDP"));
    button.setDataSet(&ds);
    ds.first();
    for (auto _ : state) {
        ds.next();
        if (ds.eof()) ds.first();
    }
}

void BM_CountByHand(benchmark::State& state) {
    EngineTestEnv& env = *envFor(int(state.range(0)));
    Params p;
    p.add(QStringLiteral("P_FOR_NOTA"), FieldType::String, QStringLiteral("TFRM3"));
    p.add(QStringLiteral("P_USU_NOTA"), FieldType::String, QStringLiteral("TESTER"));
    p.add(QStringLiteral("P_CAM_NOTA"), FieldType::String, QStringLiteral("COD_ENDP"));
    p.add(QStringLiteral("P_CON_CAMP"), FieldType::String, QStringLiteral("7"));
    const QString sql = QStringLiteral(
        "SELECT COUNT(FOR_NOTA) AS EXISTE FROM GN_NOTAS WHERE (UPPER(FOR_NOTA) LIKE :P_FOR_NOTA ESCAPE '\\' AND "
        "UPPER(USU_NOTA) LIKE :P_USU_NOTA ESCAPE '\\' AND UPPER(CAM_NOTA) LIKE UPPER(:P_CAM_NOTA) ESCAPE '\\' AND "
        "UPPER(CON_CAMP) LIKE :P_CON_CAMP ESCAPE '\\') OR (TIP_ALER LIKE 'G' AND UPPER(FOR_NOTA) LIKE :P_FOR_NOTA "
        "ESCAPE '\\' AND UPPER(CAM_NOTA) LIKE :P_CAM_NOTA ESCAPE '\\' AND UPPER(CON_CAMP) LIKE :P_CON_CAMP ESCAPE '\\')");
    int i = 0;
    for (auto _ : state) {
        p.setValue(QStringLiteral("P_CON_CAMP"), QString::number(i++ % 100));
        benchmark::DoNotOptimize(env.connection.open(QStringLiteral("DtsPExiste"), sql, p));
    }
}

} // namespace

BENCHMARK(BM_ScrollHook)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountByHand)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
