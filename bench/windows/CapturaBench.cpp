// The record capture dialog on 100,000 query rows (offscreen, the bridge over SQLite):
//  - BM_TeclaPorTecla: a 10-character key typed key by key into the incremental search;
//    each keystroke searches, positions the query and repaints the grid. Counters: the
//    median and the worst keystroke (target: each under 16 ms);
//  - BM_LocateBaseline: the same positioning by the dataset's case-insensitive partial locate,
//    as one would write it by hand, for comparison;
//  - BM_PaginaZebra: one page of the zebra grid scrolled and repainted (target: under 16 ms);
//  - BM_Traducir60: 60 criteria translated into a condition with bound values (target: under 1 ms);
//    also 600 and 6,000, whose cost must grow linearly.

#include "framework/qbe/QbeSql.h"
#include "platform/text/Text.h"
#include "tests/engine/common/EngineTestEnv.h"
#include "windows/TCaptura.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <algorithm>
#include <benchmark/benchmark.h>

using namespace kv;
using namespace kv::test;

namespace {

constexpr int kFilas = 100000;

// Names in a scattered order: "04711 Nombre …"; the key below matches one row far down.
QString nombre(int i) {
    return QStringLiteral("%1 Nombre %2").arg((qint64(i) * 7919) % kFilas, 5, 10, QLatin1Char('0')).arg(i);
}

TCaptura& captura() {
    static TCaptura* c = [] {
        FormatSettings::process().shortDateFormat = QStringLiteral("dd/mm/yyyy");
        auto* env = new EngineTestEnv;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_carga"));
            db.setDatabaseName(env->dbPath);
            db.open();
            db.transaction();
            QSqlQuery q(db);
            q.prepare(QStringLiteral("insert into BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, ACT_USUA, ACT_HORA, ACT_ESTA) "
                                     "values (1, ?, ?, ?, 'TESTER', '2024-01-01 00:00:00.000', 'A')"));
            for (int i = 0; i < kFilas; ++i) {
                q.bindValue(0, double(i + 1));
                q.bindValue(1, nombre(i));
                q.bindValue(2, QStringLiteral("Apellido %1").arg(i));
                q.exec();
            }
            db.commit();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench_carga"));
        auto* w = new TCaptura;
        w->CdsTmp->setRemoteServer(&env->connection);
        w->CdsTmp->setCommandText(QStringLiteral("select COD_EMPL, NOM_EMPL, APE_EMPL from BI_EMPLE order by COD_EMPL"));
        w->FBoAbrir = true;
        w->resize(721, 409);
        w->show();
        w->CmbCampos->setCurrentIndex(1);
        w->CmbCamposClick();
        QApplication::processEvents();
        return w;
    }();
    return *c;
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

const QString kClave = QStringLiteral("99999 nomb"); // 10 characters

void BM_TeclaPorTecla(benchmark::State& state) {
    TCaptura& c = captura();
    c.edtBusqueda->setText(kClave); // warmed up once, untimed
    c.DBGrid1->viewport()->repaint();
    std::vector<double> teclas;
    for (auto _ : state) {
        c.edtBusqueda->clear();
        c.CdsTmp->first();
        // The reset (first() reloads the grid's rows) is painted before the timed keys.
        c.DBGrid1->viewport()->repaint();
        for (int k = 1; k <= kClave.size(); ++k) {
            QElapsedTimer t;
            t.start();
            c.edtBusqueda->setText(kClave.left(k));
            c.DBGrid1->viewport()->repaint();
            teclas.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    state.counters["mediana_ms"] = mediana(teclas);
    state.counters["peor_ms"] = *std::max_element(teclas.begin(), teclas.end());
    state.counters["recNo"] = c.CdsTmp->recNo();
}

void BM_LocateBaseline(benchmark::State& state) {
    TCaptura& c = captura();
    c.CdsTmp->locate(QStringLiteral("NOM_EMPL"), {kClave}, LocateOptions{true, true});
    c.DBGrid1->viewport()->repaint();
    std::vector<double> teclas;
    for (auto _ : state) {
        c.CdsTmp->first();
        for (int k = 1; k <= kClave.size(); ++k) {
            QElapsedTimer t;
            t.start();
            c.CdsTmp->locate(QStringLiteral("NOM_EMPL"), {kClave.left(k)}, LocateOptions{true, true});
            c.DBGrid1->viewport()->repaint();
            teclas.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    state.counters["mediana_ms"] = mediana(teclas);
    state.counters["peor_ms"] = *std::max_element(teclas.begin(), teclas.end());
    state.counters["recNo"] = c.CdsTmp->recNo();
}

void BM_PaginaZebra(benchmark::State& state) {
    TCaptura& c = captura();
    QScrollBar* sb = c.DBGrid1->verticalScrollBar();
    std::vector<double> paginas;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        int v = sb->value() + sb->pageStep();
        if (v > sb->maximum()) v = 0;
        sb->setValue(v);
        c.DBGrid1->viewport()->repaint();
        paginas.push_back(t.nsecsElapsed() / 1e6);
    }
    state.counters["mediana_ms"] = mediana(paginas);
    state.counters["peor_ms"] = *std::max_element(paginas.begin(), paginas.end());
}

void BM_Traducir60(benchmark::State& state) {
    QList<TArCampos> campos;
    const char* const criterios[] = {"ab%", ">5", "between 1 and 9", "01/02/2024", "= 'x' or = 'y'", "in (1,2,3)",
                                     "IS NULL", "expr(C1 > 2 and C4 = 'a')", "<> 02/01/2024", "-5"};
    for (int i = 0; i < state.range(0); ++i) {
        const int k = i % 10;
        TArCampos c;
        c.Nombre = QStringLiteral("C%1").arg(i);
        c.Etiqueta = c.Nombre;
        const bool fecha = k == 3 || k == 8;
        const bool texto = k == 0 || k == 4 || k == 6;
        c.Tipo = fecha ? QStringLiteral("D") : (texto ? QStringLiteral("S") : QStringLiteral("I"));
        c.TipoDato = fecha ? FieldType::DateTime : (texto ? FieldType::String : FieldType::Integer);
        c.Criterio = QString::fromLatin1(criterios[k]);
        campos << c;
    }
    qbe::Ajustes a;
    a.formatoFecha = a.mascaraFecha = QStringLiteral("dd/mm/yyyy");
    for (auto _ : state) benchmark::DoNotOptimize(qbe::AsignarSQL(campos, a));
}

} // namespace

BENCHMARK(BM_TeclaPorTecla)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_LocateBaseline)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_PaginaZebra)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(3);
BENCHMARK(BM_Traducir60)->Arg(60)->Arg(600)->Arg(6000)->Unit(benchmark::kMicrosecond)->Repetitions(3);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
