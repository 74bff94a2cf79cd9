// `kvelorim run` with three expectations on every response against the same run without any,
// in interleaved rounds on one database and one loopback echo server (TCP_NODELAY): what judging
// the responses adds to a run. Figures: the in-run times the runs print ("total X s"), medians
// of the rounds and their ratio.
//
//   run_expect_bench SCRATCH_DIR [--rows N] [--rounds N]      (defaults: 10000 rows, 5 rounds)

#include "tests/support/http/TestHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

QString db;

// Runs kvelorim to its end; its standard output, or throws with it.
QString kvelorim(const QStringList& args, bool mayFail = false) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KVELORIM_PASSWORD", "pw-1");
    env.insert("KVELORIM_PBKDF2_ITERATIONS", "1000");
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KVELORIM_EXE), QStringList{"--server", db} + args);
    if (!p.waitForFinished(1200000) || (!mayFail && p.exitCode() != 0))
        throw std::runtime_error(QStringLiteral("kvelorim %1 falló (%2): %3")
                                     .arg(args.join(' '))
                                     .arg(p.exitCode())
                                     .arg(QString::fromUtf8(p.readAll().right(2000)))
                                     .toStdString());
    return QString::fromUtf8(p.readAll());
}

double inRun(const QString& out) {
    static const QRegularExpression total(QStringLiteral("total ([0-9.]+) s"));
    return total.match(out).captured(1).toDouble();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "uso: run_expect_bench CARPETA [--rows N] [--rounds N]\n");
        return 2;
    }
    const QString scratch = QDir(args.takeFirst()).absolutePath();
    int rows = 10000, rounds = 5;
    while (args.size() >= 2) {
        const QString k = args.takeFirst(), v = args.takeFirst();
        if (k == "--rows") rows = v.toInt();
        else if (k == "--rounds") rounds = v.toInt();
    }
    QDir().mkpath(scratch);
    db = scratch + "/expect.db";
    QFile::remove(db);
    try {
        kv::test::TestHttpServer server;
        // The body back as JSON, as an API answers the record it stored.
        server.onPost("/eco", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(R"({"estado":"OK","data":)" + req.body + "}", "application/json; charset=utf-8");
        });
        kvelorim({"demo", "--api-url", server.baseUrl()});
        QFile cat(scratch + "/catalogue.json");
        if (!cat.open(QIODevice::WriteOnly)) throw std::runtime_error("no se pudo escribir el catálogo");
        cat.write(QStringLiteral(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"Banco",
            "endpoints":[{"code":150,"name":"Eco","url":"%1","resource":"eco",
            "elements":[{"item":1,"name":"nombre"},{"item":2,"name":"salario"}]}]}]})")
                      .arg(server.baseUrl())
                      .toUtf8());
        cat.close();
        kvelorim({"--user", "DEMO", "catalogue", "import", cat.fileName()});
        QFile data(scratch + "/data.csv");
        if (!data.open(QIODevice::WriteOnly)) throw std::runtime_error("no se pudieron escribir los datos");
        data.write("nombre,salario\n");
        for (int i = 1; i <= rows; ++i)
            data.write("Persona " + QByteArray::number(i) + "," + QByteArray::number(1000 + i) + ".50\n");
        data.close();

        const QStringList run{"--user", "DEMO", "run", "150", "--data", data.fileName()};
        const QStringList expect{"--expect", "status=200", "--expect", "$.data.nombre exists",
                                 "--expect", R"($.estado == "OK")"};
        std::vector<double> without, with;
        for (int r = 0; r < rounds; ++r) {
            // Alternate which goes first, so that neither always runs on the larger database.
            for (int k = 0; k < 2; ++k) {
                if ((r + k) % 2 == 0) {
                    without.push_back(inRun(kvelorim(run)));
                } else {
                    const QString out = kvelorim(run + expect);
                    if (!out.contains("filas que no las cumplen: 0"))
                        throw std::runtime_error("las expectativas no se cumplieron: " + out.toStdString());
                    with.push_back(inRun(out));
                }
            }
            std::fprintf(stderr, "ronda %d: sin %.3f s, con %.3f s\n", r + 1, without.back(), with.back());
        }
        std::printf("%d filas, %d rondas, medianas del tiempo de la corrida (s):\n", rows, rounds);
        std::printf("  sin expectativas          %.3f\n", median(without));
        std::printf("  con tres expectativas     %.3f\n", median(with));
        std::printf("Razón con / sin: %.3f\n", median(with) / median(without));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run_expect_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
