// `kvelorim run` in one run of interleaved rounds against one loopback echo server (TCP_NODELAY,
// answers uncompressed):
//  - the by-hand floor: libcurl reusing its connection and sending the run's request bytes (head
//    and body), and the SQLite C API writing, per row, the same rows the run stores (transaction,
//    request rows, run link, call start, evidence with libcurl's timing, size and peer facts,
//    response with its headers, outcome) on the same database with the same pragmas; the
//    endpoint's structure read once per run, as the run does;
//  - `kvelorim run --parallel 1` and `--parallel 8` (every call a stored transaction);
//  - the command-line runners of two API clients people use, when their paths are given
//    (installed by bench/run/run-bench into a scratch folder), sending the same POSTs;
//  - with a server that waits 2 ms per request, --parallel 8 against --parallel 1.
// Figures: medians of the rounds, and ratios of medians measured in this run.
//
//   run_bench SCRATCH_DIR [--bru PATH] [--newman PATH] [--rounds N] [--rows N] [--serve SECONDS]
// (--serve: the database and the loopback server only, kept for that long, to profile by hand;
// RUN_BENCH_VERBOSE=1 prints each run's call-time line.)

#include "bench/run/RunFloor.h"
#include "tests/support/http/TestHttpServer.h"

#include "platform/text/Text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <map>
#include <sqlite3.h>
#include <stdexcept>
#include <thread>

namespace {

// Set once in main, as an absolute path, before anything reads it. db is derived from it, and both
// are shared by the child processes and the floor.
QString scratch;
QString db;
// Rows per run. floorRun and the CSV file both count to it, so --rows has to be parsed before the
// CSV is written.
int rows = 1000;

// Starts from the system environment, so the children keep PATH and the like, and adds the two
// settings the measured program is started with.
QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KVELORIM_PASSWORD", "pw-1");
    env.insert("KVELORIM_PBKDF2_ITERATIONS", "1000");
    return env;
}

// Runs a program to its end; the wall seconds, or throws with its output.
double timed(const QString& program, const QStringList& args, const QString& workDir = {},
             QString* out = nullptr) {
    QProcess p;
    p.setProcessEnvironment(environment());
    if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
    // Merged so that a failure message, or the summary line that runTime looks for, is captured
    // whichever stream it was written to.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    // Waits at most ten minutes. A program that cannot be started also ends up here, because the
    // wait returns false. The message carries just the last 2,000 bytes of output.
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        throw std::runtime_error(QStringLiteral("%1 %2 falló (%3): %4")
                                     .arg(program, args.join(' '))
                                     .arg(p.exitCode())
                                     .arg(QString::fromUtf8(p.readAll().right(2000)))
                                     .toStdString());
    // Read before the output is converted, so the figure covers process start to process end and
    // no text handling.
    const double s = double(t.nsecsElapsed()) / 1e9;
    if (out) *out = QString::fromUtf8(p.readAll());
    return s;
}

// For the set-up steps: the time is dropped, and a non-zero exit code still throws from timed and
// ends the bench.
void kvelorim(const QStringList& args) {
    timed(QStringLiteral(KVELORIM_EXE), QStringList{"--server", db} + args);
}

// Times one whole floor run. The database is opened before the clock starts; preparing the
// statements, connecting on the first row and reading the structure all fall inside it.
double floorRun(const QByteArray& url, int endpoint, bool sameHead = true) {
    Floor f(db);
    f.sameHead = sameHead;
    const QByteArray runId = kv::newGuidText().toLatin1();
    QElapsedTimer t;
    t.start();
    const QList<QPair<int, QByteArray>> items = f.structure(endpoint);
    // Same values as the CSV in main: row 1 is "Persona 1" with 1001.50. Change both together, or
    // the floor and the runners send different bodies.
    for (int i = 1; i <= rows; ++i)
        f.row(url, endpoint, items, runId, i, "Persona " + QByteArray::number(i),
              QByteArray::number(1000 + i) + ".50");
    return double(t.nsecsElapsed()) / 1e9;
}

// The in-run time the run prints ("total X s"), beside the process's wall time.
double runTime(const QString& endpoint, int parallel, double* inRun) {
    QString out;
    // Returns the wall time of the whole process, start-up included, and passes the printed time
    // back through inRun.
    const double wall = timed(QStringLiteral(KVELORIM_EXE),
                              {"--server", db, "--user", "DEMO", "run", endpoint, "--data",
                               scratch + "/data.csv", "--parallel", QString::number(parallel)},
                              {}, &out);
    // A last line holding "total 1.23 s" yields 1.23. If nothing matches, the captured text is
    // empty and inRun becomes 0.
    static const QRegularExpression total(QStringLiteral("total ([0-9.]+) s"));
    *inRun = total.match(out).captured(1).toDouble();
    // Prints the last line of the output to stderr, which keeps the report on stdout clean.
    if (qEnvironmentVariableIsSet("RUN_BENCH_VERBOSE"))
        std::fprintf(stderr, "%s\n", qPrintable(out.trimmed().section('\n', -1)));
    return wall;
}

// Takes a copy because sorting reorders it. With an even count it returns the upper of the two
// middle values: of 1, 2, 3 and 4 it gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Replaces any existing file. The data reaches the disk when f is closed at the end of the
// function, so a child process can read it right after the call.
void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error(("cannot write " + path).toStdString());
    f.write(text);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "uso: run_bench CARPETA [--bru RUTA] [--newman RUTA] [--rounds N] [--rows N]\n");
        return 2;
    }
    // Made absolute because one of the runners is started in another working directory, where a
    // relative path would point elsewhere.
    scratch = QDir(args.takeFirst()).absolutePath();
    QString bru, newman;
    int rounds = 3;
    int serveSeconds = 0; // --serve N: set up, then only serve for N seconds (to profile by hand)
    // Options are read in pairs. An unknown name is dropped with its value, a single leftover
    // argument is ignored, and a number that does not parse becomes 0.
    while (args.size() >= 2) {
        const QString k = args.takeFirst(), v = args.takeFirst();
        if (k == "--bru")
            bru = v;
        else if (k == "--newman")
            newman = v;
        else if (k == "--rounds")
            rounds = v.toInt();
        else if (k == "--rows")
            rows = v.toInt();
        else if (k == "--serve")
            serveSeconds = v.toInt();
    }
    QDir().mkpath(scratch);
    db = scratch + "/bench.db";
    // Starts each bench from a new database, so rows from earlier benches do not weigh on the
    // inserts. Within one bench, the rows of all rounds pile up in it.
    QFile::remove(db);
    // The helpers report failure by throwing, so any failed step ends in the handler below with
    // exit code 1 and no figures.
    try {
        kv::test::TestHttpServer server; // sets TCP_NODELAY
        // The body back as JSON with its charset, as many APIs answer: the loopback server then
        // sends it uncompressed to every runner, so the figures time the clients and not the test
        // server's compressor (which costs more than the whole call for a body this small).
        server.onPost("/eco", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, "application/json; charset=utf-8");
        });
        // The sleep makes waiting dominate: 1,000 rows need at least 2 s one at a time, but about
        // 0.25 s with eight in flight. This shows what --parallel gains apart from processor cost.
        server.onPost("/lento", [](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            res.set_content(req.body, "application/json; charset=utf-8");
        });
        // Has to come first: the import below and the floor both work on this database, and the
        // floor cannot create it.
        kvelorim({"demo", "--api-url", server.baseUrl()});
        // Two endpoints with the same elements that differ in the path they call, 150 for /eco and
        // 151 for /lento. A single arg() fills both "%1" marks.
        writeFile(
            scratch + "/catalogue.json",
            QStringLiteral(
                R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"Banco","endpoints":[
                  {"code":150,"name":"Eco","url":"%1","resource":"eco","elements":[{"item":1,"name":"nombre"},{"item":2,"name":"salario"}]},
                  {"code":151,"name":"Lento","url":"%1","resource":"lento","elements":[{"item":1,"name":"nombre"},{"item":2,"name":"salario"}]}]}]})")
                .arg(server.baseUrl())
                .toUtf8());
        kvelorim({"--user", "DEMO", "catalogue", "import", scratch + "/catalogue.json"});
        // The column names equal the element names in the catalogue and the placeholders in the
        // other runners' requests, so the three must change together.
        QByteArray csv = "nombre,salario\n";
        for (int i = 1; i <= rows; ++i)
            csv += "Persona " + QByteArray::number(i) + "," + QByteArray::number(1000 + i) + ".50\n";
        writeFile(scratch + "/data.csv", csv);
        // The same POSTs for the other runners: a collection of one request with the row's values.
        const QByteArray url = server.url("/eco").toUtf8();
        QDir().mkpath(scratch + "/bru");
        writeFile(scratch + "/bru/bruno.json", R"({"version":"1","name":"banco","type":"collection"})");
        // The url is fixed when the file is written, because the server's address is known only
        // now. The double-brace names are filled by the runner from each CSV row.
        writeFile(scratch + "/bru/eco.bru",
                  "meta {\n  name: eco\n  type: http\n  seq: 1\n}\n\npost {\n  url: " + url +
                      "\n  body: json\n  auth: none\n}\n\nbody:json {\n  {\"nombre\":\"{{nombre}}\","
                      "\"salario\":\"{{salario}}\"}\n}\n");
        writeFile(
            scratch + "/newman.json",
            R"({"info":{"name":"banco","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
                  "item":[{"name":"eco","request":{"method":"POST","header":[{"key":"Content-Type","value":"application/json"}],
                  "body":{"mode":"raw","raw":"{\"nombre\":\"{{nombre}}\",\"salario\":\"{{salario}}\"}"},"url":")" +
                url + R"("}}]})");

        // Placed after the whole set-up, so the printed database, data file and server are ready
        // for use while this thread sleeps.
        if (serveSeconds > 0) {
            std::printf("sirviendo %s por %d s; base %s, datos %s/data.csv\n", qPrintable(server.baseUrl()),
                        serveSeconds, qPrintable(db), qPrintable(scratch));
            // Output to a pipe is buffered, so without the flush the address would appear only
            // after the wait is over.
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::seconds(serveSeconds));
            return 0;
        }
        // Seconds per runner, one entry per round.
        std::map<std::string, std::vector<double>> t;
        // Each round runs each side once, so a slow spell of the machine touches all of them and
        // the ratios of medians suffer less than with separate blocks.
        for (int r = 0; r < rounds; ++r) {
            double inRun = 0;
            t["floor"].push_back(floorRun(url, 150));
            // The floor again without the user agent and the offered encodings, to show what that
            // part of the request head costs.
            t["floor_plain"].push_back(floorRun(url, 150, false));
            // runTime overwrites inRun, so its value must be stored before the next call, as the
            // following line does.
            t["run1_wall"].push_back(runTime("150", 1, &inRun));
            t["run1"].push_back(inRun);
            t["run8_wall"].push_back(runTime("150", 8, &inRun));
            t["run8"].push_back(inRun);
            // Run inside the collection's folder, because the request file is given by a relative
            // name.
            if (!bru.isEmpty())
                t["bru"].push_back(timed(bru, {"run", "eco.bru", "--csv-file-path", scratch + "/data.csv"},
                                         scratch + "/bru"));
            if (!newman.isEmpty())
                t["newman"].push_back(timed(
                    newman, {"run", scratch + "/newman.json", "-d", scratch + "/data.csv", "--silent"}));
            // The wall time is dropped on purpose: process start-up would blur the effect of the 2
            // ms wait.
            runTime("151", 1, &inRun);
            t["slow1"].push_back(inRun);
            runTime("151", 8, &inRun);
            t["slow8"].push_back(inRun);
            std::fprintf(stderr, "ronda %d hecha\n", r + 1);
        }
        // A name that was never timed yields 0, so figures for the optional runners are printed
        // only when their path was given.
        const auto m = [&](const char* k) { return median(t[k]); };
        std::printf("%d filas, %d rondas, medianas (s):\n", rows, rounds);
        std::printf("  piso a mano (libcurl con reúso + SQLite C)  %.3f\n", m("floor"));
        std::printf("    el mismo sin ofrecer codificaciones        %.3f  (sin el agente ni las codificaciones del run)\n",
                    m("floor_plain"));
        std::printf("  kvelorim run --parallel 1                   %.3f  (proceso entero %.3f)\n", m("run1"),
                    m("run1_wall"));
        std::printf("  kvelorim run --parallel 8                   %.3f  (proceso entero %.3f)\n", m("run8"),
                    m("run8_wall"));
        if (!bru.isEmpty()) std::printf("  bru run --csv-file-path                     %.3f\n", m("bru"));
        if (!newman.isEmpty())
            std::printf("  newman run -d                               %.3f\n", m("newman"));
        std::printf("  servidor que espera 2 ms: --parallel 1 %.3f, --parallel 8 %.3f\n", m("slow1"),
                    m("slow8"));
        // Above 1 means the run is slower than the floor: 1.5 s against 1.0 s prints 1.50. The
        // in-run time is used, as the floor has no process start either.
        std::printf("Razones:\n  run --parallel 1 / piso: %.2f\n", m("run1") / m("floor"));
        std::printf("  run --parallel 1 / piso sin codificaciones: %.2f\n", m("run1") / m("floor_plain"));
        // Whole-process times on both sides here, since the other runners are measured from
        // outside only.
        if (!bru.isEmpty())
            std::printf("  bru / run --parallel 1 (proceso entero): %.2f\n", m("bru") / m("run1_wall"));
        if (!newman.isEmpty())
            std::printf("  newman / run --parallel 1 (proceso entero): %.2f\n", m("newman") / m("run1_wall"));
        // Both runs send the same number of rows, so the inverse ratio of their times is the
        // throughput gain: 2.4 s against 0.4 s prints 6.00.
        std::printf("  rendimiento con espera de 2 ms, --parallel 8 / --parallel 1: %.2f\n",
                    m("slow1") / m("slow8"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
