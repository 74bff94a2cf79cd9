// `kvelorim run` as the runs grow: 1,000, 10,000 and 100,000 rows (or the sizes given) against
// one loopback echo server, in interleaved rounds of
//  - the by-hand floor (bench/run/RunFloor.h: libcurl and the SQLite C API, the same rows stored
//    per call with the same pragmas), run as a process of its own so it is measured the same way;
//  - `kvelorim run --parallel 1` and `--parallel 8`.
// Each process is sampled while it runs: the size of the database's -wal file (peak, and after
// the process ended; the log is emptied before each), its peak resident memory (VmHWM), and the rows stored so far (read every
// half second on a connection of its own), which give the rows per second over the first and
// the last fifth of the run: flat when the two match. Figures: medians of the rounds.
//
//   run_scale_bench SCRATCH_DIR [--sizes 1000,10000,100000] [--rounds N] [--kinds floor,run1,run8]
// (KVELORIM_BENCH_EXE names another kvelorim to measure.)
// The scratch folder is emptied at the end (each size starts from a new database).

#include "bench/run/RunFloor.h"
#include "tests/support/http/TestHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KVELORIM_PASSWORD", "pw-1");
    env.insert("KVELORIM_PBKDF2_ITERATIONS", "1000");
    return env;
}

// The program measured: KVELORIM_BENCH_EXE when set (a copy, to keep building meanwhile), else
// the one built beside this benchmark.
QString kvelorimProgram() {
    return qEnvironmentVariableIsSet("KVELORIM_BENCH_EXE") ? qEnvironmentVariable("KVELORIM_BENCH_EXE")
                                                           : QStringLiteral(KVELORIM_EXE);
}

void kvelorim(const QString& db, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(kvelorimProgram(), QStringList{"--server", db} + args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        throw std::runtime_error(("kvelorim " + args.join(' ') + ": " + QString::fromUtf8(p.readAll()).right(2000))
                                     .toStdString());
}

void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error(("cannot write " + path).toStdString());
    f.write(text);
}

long long kbOf(qint64 pid, const char* key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key)));
    return 0;
}

// Rows of GN_CRAPI so far (each row of a run and of the floor stores one), on a connection
// opened for the one read.
long long storedRows(const QString& db) {
    sqlite3* s = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(QFile::encodeName(db).constData(), &s, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(s, 1000);
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(s, "SELECT COALESCE(MAX(ROWID), 0) FROM GN_CRAPI", -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW)
            n = sqlite3_column_int64(q, 0);
        sqlite3_finalize(q);
    }
    sqlite3_close(s);
    return n;
}

struct Figures {
    double walPeakMb = 0, walAfterMb = 0, rssPeakMb = 0, startRate = 0, endRate = 0, seconds = 0;
};

// Runs the process to its end, sampling it.
Figures sampled(const QString& program, const QStringList& args, const QString& db, int rows) {
    const QString wal = db + "-wal";
    // Each process starts from an empty log: what the one before left is folded in first.
    {
        sqlite3* s = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(db).constData(), &s, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            sqlite3_exec(s, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(s);
    }
    const long long before = storedRows(db);
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    if (!p.waitForStarted()) throw std::runtime_error(("cannot start " + program).toStdString());
    Figures f;
    std::vector<std::pair<double, long long>> progress{{0.0, 0}};
    qint64 lastCount = 0;
    long long hwm = 0;
    qint64 walPeak = 0;
    while (!p.waitForFinished(50)) {
        walPeak = std::max(walPeak, QFileInfo(wal).size());
        hwm = std::max(hwm, kbOf(p.processId(), "VmHWM:"));
        if (clock.elapsed() - lastCount >= 500) {
            lastCount = clock.elapsed();
            const long long n = storedRows(db);
            if (n >= 0) progress.push_back({double(clock.nsecsElapsed()) / 1e9, n - before});
        }
        if (clock.elapsed() > 3600 * 1000) throw std::runtime_error("more than an hour");
    }
    f.seconds = double(clock.nsecsElapsed()) / 1e9;
    if (p.exitCode() != 0)
        throw std::runtime_error((program + " " + args.join(' ') + ": " + QString::fromUtf8(p.readAll()).right(2000))
                                     .toStdString());
    progress.push_back({f.seconds, rows});
    f.walPeakMb = double(std::max(walPeak, QFileInfo(wal).size())) / 1048576.0;
    f.walAfterMb = double(QFileInfo(wal).size()) / 1048576.0;
    f.rssPeakMb = double(hwm) / 1024.0;
    // Rows per second over the first and the last fifth of the rows, from the samples around them.
    const auto at = [&](long long target) {
        for (size_t i = 1; i < progress.size(); ++i)
            if (progress[i].second >= target) return i;
        return progress.size() - 1;
    };
    const size_t firstEnd = at(rows / 5), lastStart = at(rows - rows / 5) - 1;
    const auto rate = [&](size_t from, size_t to) {
        const double dt = progress[to].first - progress[from].first;
        return dt > 0 ? double(progress[to].second - progress[from].second) / dt : 0;
    };
    // Runs shorter than a few samples have no shape to show.
    if (progress.size() >= 6) {
        f.startRate = rate(1, std::max<size_t>(firstEnd, 2));
        f.endRate = rate(std::min(lastStart, progress.size() - 2), progress.size() - 2);
    }
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int floorChild(const QString& db, const QByteArray& url, int rows) {
    Floor f(db);
    const QByteArray runId = kv::newGuidText().toLatin1();
    const QList<QPair<int, QByteArray>> items = f.structure(150);
    for (int i = 1; i <= rows; ++i)
        f.row(url, 150, items, runId, i, "Persona " + QByteArray::number(i), QByteArray::number(1000 + i) + ".50");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 4 && args[0] == "--floor") return floorChild(args[1], args[2].toUtf8(), args[3].toInt());
    if (args.isEmpty()) {
        std::fprintf(stderr, "uso: run_scale_bench CARPETA [--sizes 1000,10000,100000] [--rounds N]\n");
        return 2;
    }
    const QString scratch = QDir(args.takeFirst()).absolutePath();
    QList<int> sizes{1000, 10000, 100000};
    int rounds = 3;
    QStringList only; // --kinds floor,run1,run8: some of them
    while (args.size() >= 2) {
        const QString k = args.takeFirst(), v = args.takeFirst();
        if (k == "--sizes") {
            sizes.clear();
            for (const QString& n : v.split(',')) sizes << n.toInt();
        } else if (k == "--rounds") {
            rounds = v.toInt();
        } else if (k == "--kinds") {
            only = v.split(',');
        }
    }
    try {
        kv::test::TestHttpServer server; // sets TCP_NODELAY
        server.onPost("/eco", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, "application/json; charset=utf-8");
        });
        const QByteArray url = server.url("/eco").toUtf8();
        std::printf("medianas de %d rondas; filas/s en el primer y el último quinto de la corrida\n", rounds);
        std::printf("%-9s %-22s %9s %9s %9s %10s %10s %8s\n", "filas", "", "WAL pico", "WAL fin", "RSS pico",
                    "filas/s ini", "filas/s fin", "s");
        for (const int rows : sizes) {
            QDir(scratch).removeRecursively();
            QDir().mkpath(scratch);
            const QString db = scratch + "/scale.db";
            kvelorim(db, {"demo", "--api-url", server.baseUrl()});
            writeFile(scratch + "/catalogue.json",
                      QStringLiteral(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"Banco","endpoints":[
                  {"code":150,"name":"Eco","url":"%1","resource":"eco","elements":[{"item":1,"name":"nombre"},{"item":2,"name":"salario"}]}]}]})")
                          .arg(server.baseUrl())
                          .toUtf8());
            kvelorim(db, {"--user", "DEMO", "catalogue", "import", scratch + "/catalogue.json"});
            QByteArray csv = "nombre,salario\n";
            for (int i = 1; i <= rows; ++i)
                csv += "Persona " + QByteArray::number(i) + "," + QByteArray::number(1000 + i) + ".50\n";
            writeFile(scratch + "/data.csv", csv);
            const QString self = QCoreApplication::applicationFilePath();
            const QStringList runArgs{"--server", db, "--user", "DEMO", "run", "150", "--data", scratch + "/data.csv"};
            struct Kind {
                const char* name;
                QString program;
                QStringList args;
                std::vector<Figures> got;
            };
            std::vector<Kind> kinds{
                {"piso a mano", self, {"--floor", db, QString::fromUtf8(url), QString::number(rows)}, {}},
                {"run --parallel 1", kvelorimProgram(), runArgs + QStringList{"--parallel", "1"}, {}},
                {"run --parallel 8", kvelorimProgram(), runArgs + QStringList{"--parallel", "8"}, {}}};
            static const char* const ids[] = {"floor", "run1", "run8"};
            for (size_t i = kinds.size(); i-- > 0;)
                if (!only.isEmpty() && !only.contains(QLatin1String(ids[i]))) kinds.erase(kinds.begin() + long(i));
            for (int r = 0; r < rounds; ++r)
                for (Kind& k : kinds) k.got.push_back(sampled(k.program, k.args, db, rows));
            for (const Kind& k : kinds) {
                const auto m = [&](double Figures::*field) {
                    std::vector<double> v;
                    for (const Figures& f : k.got) v.push_back(f.*field);
                    return median(v);
                };
                std::printf("%-9d %-22s %6.1f MB %6.1f MB %6.1f MB %10.0f %10.0f %8.2f\n", rows, k.name,
                            m(&Figures::walPeakMb), m(&Figures::walAfterMb), m(&Figures::rssPeakMb),
                            m(&Figures::startRate), m(&Figures::endRate), m(&Figures::seconds));
            }
            std::fflush(stdout);
        }
        QDir(scratch).removeRecursively();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run_scale_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
