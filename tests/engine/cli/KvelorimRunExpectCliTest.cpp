// kvelorim run --expect as a process against a recording server on loopback: every row's
// response judged by the run's expectations beside its result code, in the summary, the exit
// code and both reports (JUnit checked against the schema CI systems read), and a resumed run
// that applies the expectations it started with.
#include "tests/support/http/TestHttpServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

namespace {

// Carries what one finished process left behind. Both streams are kept because the tests read the
// summary from out and the per-row messages from err.
struct RunResult {
    int code;
    QString out;
    QString err;
};

// How the server answers a row, by the value of its "intento" element.
struct Reply {
    const char* intento;
    int status;
    const char* body;
    const char* contentType;
    int code;            // the call's own result: 0 or -1
    QStringList missed;  // the expectations the row misses (their texts)
};

// The order matters twice: kReplies names these texts by index, and the reports are compared
// position by position, so a row's missed list must follow this order.
const QStringList kExpect{"status=2xx", "$.data.id exists", R"($.estado == "OK")"};

// Entry i is also CSV row i + 1 and report row i. Five entries end 0 and two end -1; five miss
// something, three of them with result 0. The literal counts in the tests (7, 5, 3, 2) come from
// this table and change with it. The first entry must meet all of kExpect, since its body is also
// the repaired answer.
const QList<Reply> kReplies{
    {"bien", 200, R"({"data":{"id":7},"estado":"OK"})", "application/json", 0, {}},
    {"creado", 201, R"({"estado":"OK","data":{"id":"A-1","extra":[1,2]}})", "application/json", 0, {}},
    {"estado-error", 200, R"({"data":{"id":8},"estado":"ERROR"})", "application/json", 0, {kExpect[2]}},
    {"sin-id", 200, R"({"data":{},"estado":"OK"})", "application/json", 0, {kExpect[1]}},
    {"texto", 200, "todo bien", "text/plain", 0, {kExpect[1], kExpect[2]}},
    {"no-encontrado", 404, R"({"data":{"id":1},"estado":"OK"})", "application/json", -1, {kExpect[0]}},
    {"conflicto", 409, R"({"estado":"DUPLICADO"})", "application/json", -1, kExpect},
};

class RunExpectCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The handler picks the reply by the row's own value and not by arrival order, so a row
        // sent again in a resumed run meets the same answer until the server is repaired.
        server.onPost("/flaky", [this](const httplib::Request& req, httplib::Response& res) {
            const QString intento = QJsonDocument::fromJson(QByteArray::fromStdString(req.body))
                                        .object()
                                        .value("intento")
                                        .toString();
            // Once repaired is set no entry can match, so "conflicto", which got 409 before, falls
            // through to the 200 below. A value missing from the table ends there too.
            for (const Reply& r : kReplies)
                if (intento == QLatin1String(r.intento) && !repaired.load()) {
                    res.status = r.status;
                    res.set_content(r.body, r.contentType);
                    return;
                }
            res.status = 200;
            res.set_content(kReplies[0].body, "application/json");
        });
        db = dir.filePath(QStringLiteral("run.db"));
        // The demo command runs without --user and must succeed first, because the later runs log
        // in as DEMO on the same database path.
        ASSERT_EQ(kvelorim({"demo", "--api-url", server.baseUrl()}, false).code, 0);
        QByteArray csv = "intento\n";
        // Rows are written in table order, so "fila 3" in a message is kReplies[2].
        for (const Reply& r : kReplies) csv += QByteArray(r.intento) + "\n";
        // The file is flushed and closed when f leaves SetUp, before a test starts the process
        // that reads it.
        QFile f(dir.filePath("datos.csv"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(csv);
        data = f.fileName();
    }

    // Runs the executable to its end and returns its exit code and output. The --server and --user
    // options go in front of the command, so a test gives just the command and its own options.
    RunResult kvelorim(QStringList args, bool asUser = true) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Values set in the shell that runs the tests would otherwise reach the child and could
        // change its server or user.
        for (const char* v : {"KVELORIM_SERVER", "KVELORIM_USER", "KVELORIM_DEMO_PASSWORD"}) env.remove(v);
        env.insert("KVELORIM_PASSWORD", "pw-1");
        env.insert("KVELORIM_PBKDF2_ITERATIONS", "1000");
        if (asUser) args = QStringList{"--user", "DEMO"} + args;
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KVELORIM_EXE), QStringList{"--server", db} + args);
        p.waitForFinished(120000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    // Two texts become four arguments. No shell is involved, so the quotes and the dollar sign in
    // an expectation arrive untouched.
    QStringList expectArgs(const QStringList& texts) const {
        QStringList out;
        for (const QString& t : texts) out << "--expect" << t;
        return out;
    }

    // A file that is absent or not JSON gives an empty object, so the caller fails on its row
    // count instead of reading stale data.
    static QJsonObject report(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    // The multiline option lets ^ and $ match at the line's ends inside the whole output. Without
    // such a line the result is empty.
    static QString runIdOf(const QString& out) {
        static const QRegularExpression re(QStringLiteral("^Corrida: ([0-9A-F-]{36})$"),
                                           QRegularExpression::MultilineOption);
        return re.match(out).captured(1);
    }

    kv::test::TestHttpServer server;
    // Atomic because the test sets it while the server's handler may read it.
    std::atomic<bool> repaired{false};
    QTemporaryDir dir;
    QString db, data;
};

TEST_F(RunExpectCli, EveryResponseIsJudgedBesideItsResultCodeInTheSummaryReportsAndExitCode) {
    const QString json = dir.filePath("r.json"), junit = dir.filePath("r.xml");
    const RunResult r = kvelorim(QStringList{"run", "105", "--data", data, "--report", "json", json} + expectArgs(kExpect));
    // Code 1 is a run that finished with rows that failed or missed; the tests below expect 2 for
    // a command that is refused.
    EXPECT_EQ(r.code, 1) << r.err.toStdString() << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("enviadas: 7 (0: 5, -1: 2)")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Expectativas: 3  filas que no las cumplen: 5")) << r.out.toStdString();

    const QJsonObject doc = report(json);
    EXPECT_EQ(doc.value("expectativas").toVariant().toStringList(), kExpect);
    const QJsonArray rows = doc.value("filas").toArray();
    // An assertion that stops the test, since the loop uses the same index in kReplies.
    ASSERT_EQ(rows.size(), kReplies.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Reply& want = kReplies[i];
        const QJsonObject row = rows[i].toObject();
        // The default 9 is neither 0 nor -1, so a missing or non-numeric "resultado" fails instead
        // of passing as 0.
        EXPECT_EQ(row.value("resultado").toInt(9), want.code) << want.intento;
        EXPECT_EQ(row.value("expectativas").toString(), want.missed.isEmpty() ? "cumplidas" : "no cumplidas")
            << want.intento;
        const QJsonArray missed = row.value("no_cumplidas").toArray();
        ASSERT_EQ(missed.size(), want.missed.size()) << want.intento;
        for (qsizetype m = 0; m < missed.size(); ++m) {
            // The report gives the expectation's text, a colon and the reason it was missed; the
            // reasons are checked after the loop for two rows.
            EXPECT_TRUE(missed[m].toString().startsWith(want.missed[m] + ": ")) << missed[m].toString().toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("fila %1: expectativa no cumplida: %2").arg(i + 1).arg(want.missed[m])))
                << r.err.toStdString();
        }
    }
    // Row index 4 is "texto". Its 200 meets the status expectation, so its first miss is the JSON
    // path one.
    EXPECT_TRUE(rows[4].toObject().value("no_cumplidas").toArray()[0].toString().contains("la respuesta no es JSON"));
    EXPECT_TRUE(rows[5].toObject().value("no_cumplidas").toArray()[0].toString().contains("el estado fue 404"));

    // The same verdicts as JUnit, valid against the schema: a failure per row that missed.
    const RunResult x = kvelorim(QStringList{"run", "105", "--data", data, "--report", "junit", junit} + expectArgs(kExpect));
    EXPECT_EQ(x.code, 1);
    QProcess lint;
    lint.start("xmllint", {"--noout", "--schema", JUNIT_XSD, junit});
    // This also fails when xmllint cannot be started, so a machine without it does not pass the
    // schema check by accident.
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
    QFile f(junit);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(f.readAll());
    // A failure is counted per row and not per expectation: "conflicto" misses three and adds one.
    EXPECT_TRUE(xml.contains("tests=\"7\" failures=\"5\" errors=\"0\"")) << xml.toStdString();
    EXPECT_EQ(xml.count("type=\"expectativa\""), 3); // the rows that ended 0 and missed
    // A row that ended -1 is typed by its result code even though it missed expectations too; 3 +
    // 2 give the 5 failures.
    EXPECT_EQ(xml.count("type=\"-1\""), 2);
    EXPECT_TRUE(xml.contains("Expectativas no cumplidas:"));

    // Without expectations the same responses are judged by their result code alone.
    const RunResult plain = kvelorim({"run", "105", "--data", data, "--report", "json", json});
    // Still 1, now because of the two rows that ended -1.
    EXPECT_EQ(plain.code, 1);
    EXPECT_FALSE(plain.out.contains("Expectativas"));
    EXPECT_FALSE(report(json).value("filas").toArray()[2].toObject().contains("expectativas"));
}

TEST_F(RunExpectCli, AResumedRunAppliesTheExpectationsItStartedWith) {
    const RunResult first = kvelorim(QStringList{"run", "105", "--data", data} + expectArgs(kExpect));
    ASSERT_EQ(first.code, 1) << first.err.toStdString();
    const QString run = runIdOf(first.out);
    ASSERT_EQ(run.size(), 36);

    // Other expectations, or some where the run had none, would judge its rows twice over.
    for (const QStringList& other : {QStringList{"status=200"}, QStringList{kExpect[0], kExpect[1]}}) {
        // The second list is a part of the stored one, and is refused just as a different one is.
        const RunResult refused = kvelorim(QStringList{"run", "105", "--data", data, "--resume", run} + expectArgs(other));
        EXPECT_EQ(refused.code, 2) << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains("tiene sus expectativas")) << refused.err.toStdString();
    }
    const RunResult none = kvelorim({"run", "105", "--data", data});
    const RunResult noneResumed = kvelorim(QStringList{"run", "105", "--data", data, "--resume", runIdOf(none.out)} +
                                           expectArgs(kExpect));
    EXPECT_EQ(noneResumed.code, 2);
    EXPECT_TRUE(noneResumed.err.contains("empezó sin expectativas")) << noneResumed.err.toStdString();

    // The server is put right: the rows that missed (whatever their code) are sent again and
    // judged by the stored expectations; the ones that met them are not sent twice.
    repaired = true;
    // The earlier runs were recorded as well; clearing them makes the count at the end that of the
    // resumed run.
    server.clearRequests();
    const QString json = dir.filePath("segunda.json");
    // No --expect is given here, so the 3 in the summary can come only from what the first run
    // stored.
    const RunResult second = kvelorim({"run", "105", "--data", data, "--resume", run, "--report", "json", json});
    EXPECT_EQ(second.code, 0) << second.err.toStdString() << second.out.toStdString();
    EXPECT_TRUE(second.out.contains("Expectativas: 3  filas que no las cumplen: 0")) << second.out.toStdString();
    const QJsonArray rows = report(json).value("filas").toArray();
    ASSERT_EQ(rows.size(), kReplies.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].toObject().value("estado").toString(), kReplies[i].missed.isEmpty() ? "ya enviada" : "enviada")
            << kReplies[i].intento;
    // Seven rows less "bien" and "creado", which met everything the first time.
    EXPECT_EQ(server.requestCount(), 5);
}

TEST_F(RunExpectCli, AWrongExpectationStopsTheRunBeforeAnythingIsSent) {
    // The first expectation is valid and the second has a single equals sign, so one bad text is
    // enough to refuse the command.
    const RunResult r = kvelorim({"run", "105", "--data", data, "--expect", "status=200", "--expect", "$.estado = \"OK\""});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains("La expectativa \"$.estado = \"OK\"\" no se entiende")) << r.err.toStdString();
    // Nothing clears the record in this test, so a request made during SetUp would show here too.
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
