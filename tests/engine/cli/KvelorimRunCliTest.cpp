// kvelorim run as a process against the sample API on loopback: rows sent, refused and
// reported (JUnit XML checked against the schema CI systems read), workers sharing one login
// and one token while storing every row once, and a run stopped at a random row (by SIGINT,
// or by its user blocked under it) resumed without losing or repeating one.
#include "apps/sample-api/SampleApi.h"
#include "tests/support/http/TestHttpServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// What one finished process left behind. The tests expect exit code 0 when the rows ended well, 1
// when a run got going but left rows refused, unsent or unknown, and 2 when it could not start or
// lost its session.
struct RunResult {
    int code;
    QString out;
    QString err;
};

// Googletest builds a new fixture for each test, so a test gets its own directory, database, API
// and token count, and nothing carries over from one test to the next.
class RunCli : public ::testing::Test {
protected:
    // The order matters: the API must be listening before its port can go into the URL, and `db`
    // must be set because arguments() puts it into every command line. A fatal failure here keeps
    // the test body from running.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        port = api.start();
        ASSERT_GT(port, 0);
        db = dir.filePath(QStringLiteral("run.db"));
        ASSERT_EQ(
            kvelorim({"demo", "--api-url", QStringLiteral("http://127.0.0.1:%1").arg(port)}, false).code, 0);
    }

    // Starts from the caller's environment but drops the variables that would change the outcome
    // on a configured machine. `extraEnv` goes in last, so a test can override anything set here.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v :
             {"KVELORIM_SERVER", "KVELORIM_USER", "KVELORIM_DEMO_PASSWORD", "KVELORIM_TOKEN_CACHE_SECONDS"})
            env.remove(v);
        env.insert("KVELORIM_PASSWORD", "pw-1");
        // PBKDF2's cost grows in proportion to its iterations, and these tests start many
        // processes that log in, so the count is kept low.
        env.insert("KVELORIM_PBKDF2_ITERATIONS", "1000");
        for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it) env.insert(it.key(), it.value());
        return env;
    }

    // Puts the global options ahead of the subcommand: {"run", "104"} as a user becomes --server
    // <db> --user DEMO run 104. Tests that drive their own QProcess build their command line here
    // too.
    QStringList arguments(QStringList args, bool asUser) const {
        if (asUser) args = QStringList{"--user", "DEMO"} + args;
        return QStringList{"--server", db} + args;
    }

    // Runs one command to its end and blocks the test meanwhile. A test that must act while the
    // process runs (signal it, block its user, measure a file) starts its own QProcess with
    // environment() and arguments() instead.
    RunResult kvelorim(const QStringList& args, bool asUser = true, const QByteArray& input = {}) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral(KVELORIM_EXE), arguments(args, asUser));
        p.waitForStarted();
        p.write(input);
        // Gives the child end of file on standard input; without it a command reading "--data -"
        // would keep waiting for more rows.
        p.closeWriteChannel();
        p.waitForFinished(120000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    // Truncates a file of the same name, so writing it twice leaves the second text. The QFile
    // closes on return, which flushes the text before a process is given the path.
    QString write(const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }

    // Row i of the data is "Persona i", so a report's `fila` can be matched to its name. Calls
    // share one file name: a second call in the same test replaces the first data.
    QString employees(int n) {
        QByteArray csv = "name,role\n";
        for (int i = 1; i <= n; ++i)
            csv += QByteArray("Persona ") + QByteArray::number(i) + ",Analista\n";
        return write(QStringLiteral("empleados.csv"), csv);
    }

    // A missing file or malformed JSON yields an empty array rather than an error, so callers
    // assert the size before they index or loop.
    static QJsonArray reportRows(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object().value("filas").toArray();
    }

    // The multiline option lets ^ and $ match at line ends, so the identifier is found wherever
    // its line stands in the output. Without a match the result is empty, which is why callers
    // check for 36 characters.
    static QString runIdOf(const QString& out) {
        static const QRegularExpression re(QStringLiteral("^Corrida: ([0-9A-F-]{36})$"),
                                           QRegularExpression::MultilineOption);
        return re.match(out).captured(1);
    }

    // A number the run's database answers, read beside the processes that write it.
    int scalar(const QString& sql) {
        // Stays -1 if the database cannot be opened or the query fails, so a failure is not
        // mistaken for a count of 0.
        int n = -1;
        {
            // The inner scope destroys the connection and its query before removeDatabase(); Qt
            // warns that the connection is still in use if either is alive at that point.
            QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
            d.setDatabaseName(db);
            // Read-only, so a count cannot change the database under a running process, nor create
            // the file if it is missing.
            d.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (d.open()) {
                QSqlQuery q(d);
                if (q.exec(sql) && q.next()) n = q.value(0).toInt();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("count"));
        return n;
    }
    int sessions() { return scalar(QStringLiteral("SELECT COUNT(*) FROM GN_SESIO")); }

    // Rows of an interrupted run (its first report) sent with result 0.
    static QSet<int> sentRows(const QJsonArray& report) {
        // The -9 default matters: a plain toInt() gives 0 for a null or missing `resultado`, and a
        // row without an outcome would then count as sent.
        QSet<int> sent;
        for (const QJsonValue& v : report)
            if (v.toObject().value("estado").toString() == "enviada" &&
                v.toObject().value("resultado").toInt(-9) == 0)
                sent.insert(v.toObject().value("fila").toInt());
        return sent;
    }

    // Resumes `run` and checks that every row ended 0 exactly once across both runs.
    void resumeAndCheck(const QString& run, const QString& data, const QSet<int>& sentFirst, int n,
                        const QStringList& extra = {}) {
        // Writes a second report beside the first, so the two can be compared row by row. The run
        // must really have been interrupted, with `sentFirst` taken from its first report.
        const RunResult second = kvelorim(QStringList{"run", "104", "--data", data, "--resume", run,
                                                      "--report", "json", dir.filePath("segunda.json")} +
                                          extra);
        EXPECT_EQ(second.code, 0) << second.err.toStdString() << second.out.toStdString();
        EXPECT_EQ(runIdOf(second.out), run);
        const QJsonArray after = reportRows(dir.filePath("segunda.json"));
        // A fatal assertion inside a helper returns from the helper only; the calling test goes on
        // with its next line.
        ASSERT_EQ(after.size(), n);
        int sentSecond = 0;
        for (const QJsonValue& v : after) {
            const QJsonObject row = v.toObject();
            // With 3000 rows of which 1200 were sent first, the second report must show 1200 rows
            // as "ya enviada" and 1800 as "enviada".
            const bool earlier = sentFirst.contains(row.value("fila").toInt());
            EXPECT_EQ(row.value("estado").toString(), earlier ? "ya enviada" : "enviada")
                << row.value("fila").toInt();
            EXPECT_EQ(row.value("resultado").toInt(-9), 0);
            sentSecond += earlier ? 0 : 1;
        }
        // Catches a row missing from the report and made up for by a repeat of another: with 1200
        // sent first, losing one of them and repeating an unsent row gives 1200 + 1801 = 3001, not
        // 3000.
        EXPECT_EQ(sentFirst.size() + sentSecond, n);
        // In the transaction log too: every row of the run has exactly one transaction ended 0.
        const QString ended0 =
            QStringLiteral("FROM GN_CRAPI c JOIN GN_DTAPI t ON t.COD_EMPR = c.COD_EMPR AND t.IDE_TRAN = "
                           "c.IDE_TRAN WHERE t.COD_RETO = 0 AND c.IDE_CORR = '%1'")
                .arg(run);
        // Both counts are needed. One row lost and another stored twice still gives n in COUNT(*),
        // but n - 1 distinct row numbers. Calls recorded without a result of 0 are left out, so an
        // unknown call and its later resend count once.
        EXPECT_EQ(scalar("SELECT COUNT(*) " + ended0), n);
        EXPECT_EQ(scalar("SELECT COUNT(DISTINCT c.NUM_FILA) " + ended0), n);
    }

    // Counts the lines of the log listing, one per transaction. An empty log prints a one-line
    // notice and so counts as 1. The large --last keeps the listing from being cut short at the
    // sizes tested here.
    int transactionsOf(int endpoint) {
        const RunResult r = kvelorim({"log", "--endpoint", QString::number(endpoint), "--last", "100000"});
        return r.out.count(QLatin1Char('\n'));
    }

    // Deletes the database, data and reports with the fixture. Members are destroyed in reverse
    // order, so the directory outlives the API declared below it.
    QTemporaryDir dir;
    QString db;
    QHash<QString, QString> extraEnv; // for the runs of one test
    // Atomic because the API logs requests while the test thread is blocked waiting for a process.
    // It must stay declared before `api`, whose callback increments it, so that it is still alive
    // while the API shuts down.
    std::atomic<int> tokenCalls{0};
    kv::SampleApi api{kv::SampleApiOptions{0, QStringLiteral("demo-token-123"), [this](const QString& line) {
                                               if (line.contains(QLatin1String("/auth/token"))) ++tokenCalls;
                                           }, {}}};
    int port = 0;
};

TEST_F(RunCli, RowsAreSentRefusedAndReportedInFileOrder) {
    // Four rows that strain the CSV reader: a byte order mark and CRLF line ends, a bad number in
    // row 2, two fields instead of four in row 3, and in row 4 quoted cells holding doubled
    // quotes, a line break and commas.
    const QString data =
        write("datos.csv", "\xEF\xBB\xBFnombre,salario,lineas[1].concepto,lineas[1].valor\r\n"
                           "Ana,1500.50,Sueldo,10\r\n"
                           "Beto,no-es-un-numero,Sueldo,10\r\n"
                           "Caro,100\r\n"
                           "\"Luz \"\"la\"\"\nsegunda, l\xC3\xADnea\",2000,\"Bono, anual\",5\r\n");
    const QString junit = dir.filePath("informe.xml");
    const RunResult r = kvelorim({"run", "102", "--data", data, "--report", "junit", junit});
    EXPECT_EQ(r.code, 1) << r.err.toStdString(); // rows were refused
    const QString run = runIdOf(r.out);
    ASSERT_EQ(run.size(), 36) << r.out.toStdString();
    EXPECT_TRUE(r.out.startsWith("Corrida: "));
    // Rows 1 and 4 are sent and end 0; rows 2 and 3 are refused. A refusal does not stop the rows
    // after it.
    EXPECT_TRUE(r.out.contains("Filas: 4  enviadas: 2 (0: 2, -1: 0)  rechazadas: 2")) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("fila 2: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("salario")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("fila 3: La fila 3 (línea 4) tiene 2 campos y el encabezado 4"))
        << r.err.toStdString();

    // The report CI systems read: valid against their schema, one case per row in file order.
    QProcess lint;
    // Needs xmllint on the PATH. If it cannot start, waitForFinished() returns false and the
    // assertion below fails instead of the check being skipped.
    lint.start("xmllint", {"--noout", "--schema", JUNIT_XSD, junit});
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
    QFile xml(junit);
    // It holds whole responses: its owner's only, whatever the umask.
    EXPECT_EQ(xml.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                   QFileDevice::WriteOther),
              QFileDevice::Permissions());
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(xml.readAll());
    // Refused rows are reported as JUnit errors, not failures, hence 0 and 2.
    EXPECT_TRUE(report.contains("tests=\"4\" failures=\"0\" errors=\"2\""));
    EXPECT_LT(report.indexOf("fila 1: Ana"), report.indexOf("fila 2: Beto"));
    EXPECT_LT(report.indexOf("fila 3: Caro"), report.indexOf("fila 4: Luz"));

    // The sent rows are transactions like any other, with the values of their row.
    const RunResult json =
        kvelorim({"run", "102", "--data", data, "--report", "json", dir.filePath("r.json")});
    const QJsonArray rows = reportRows(dir.filePath("r.json"));
    ASSERT_EQ(rows.size(), 4);
    // The array counts from 0 and `fila` from 1, so index 1 is Beto's row. Refused before sending,
    // it has no transaction to name.
    EXPECT_EQ(rows[1].toObject().value("estado").toString(), "rechazada");
    EXPECT_TRUE(rows[1].toObject().value("transaccion").isNull());
    const QString guid = rows[3].toObject().value("transaccion").toString();
    ASSERT_EQ(guid.size(), 36);
    const RunResult shown = kvelorim({"log", "--show", guid});
    // The cell's doubled quotes were read as single ones and its line break kept; the log shows
    // both escaped as in JSON, so the backslashes expected here are real characters of the output.
    EXPECT_TRUE(shown.out.contains(QString::fromUtf8("Luz \\\"la\\\"\\nsegunda, línea")))
        << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains("Bono, anual"));
    EXPECT_EQ(transactionsOf(102), 4); // two runs, two sent rows each
}

// "--data -" reads the rows from standard input, CSV or JSON Lines; a backslash in a cell stays
// as written on its way into the row.
TEST_F(RunCli, DataFromStandardInput) {
    const RunResult csv = kvelorim({"run", "102", "--data", "-", "--report", "json", dir.filePath("csv.json")}, true,
                                   "nombre,lineas[1].concepto,lineas[1].valor\nAna,C:\\dir\\x,a\\\n");
    EXPECT_EQ(csv.code, 0) << csv.err.toStdString();
    const QJsonArray rows = reportRows(dir.filePath("csv.json"));
    ASSERT_EQ(rows.size(), 1);
    const RunResult shown = kvelorim({"log", "--show", rows[0].toObject().value("transaccion").toString()});
    // The index in the column name lineas[1] comes back as "fila 1" of the array in the log.
    EXPECT_TRUE(shown.out.contains("concepto (S) = C:\\dir\\x   [arreglo 5, fila 1]")) << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains("valor (S) = a\\   [arreglo 5, fila 1]")) << shown.out.toStdString();

    // The command names no format, so JSON Lines must be told from CSV by the input itself.
    const RunResult lines = kvelorim({"run", "104", "--data", "-"}, true,
                                     "{\"name\":\"Uno\",\"role\":\"A\"}\n{\"name\":\"Dos\",\"role\":\"B\"}\n");
    EXPECT_EQ(lines.code, 0) << lines.err.toStdString();
    EXPECT_EQ(transactionsOf(104), 2);
}

TEST_F(RunCli, EightWorkersShareOneLoginAndOneTokenAndStoreEveryRowOnce) {
    const int n = 400;
    const QString report = dir.filePath("r.json");
    // Taken as a baseline because setup may have left sessions of its own; the difference
    // afterwards is what counts. A failed query gives -1 and stops the test here.
    const int sessionsBefore = sessions();
    ASSERT_GE(sessionsBefore, 0);
    const RunResult r = kvelorim(
        {"run", "Crear empleado", "--data", employees(n), "--parallel", "8", "--report", "json", report});
    ASSERT_EQ(r.code, 0) << r.err.toStdString() << r.out.toStdString();
    const QJsonArray rows = reportRows(report);
    ASSERT_EQ(rows.size(), n);
    QSet<QString> transactions;
    // Eight workers finish in no fixed order, so index i holding row i + 1 shows that the report
    // is put back in file order.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject row = rows[i].toObject();
        EXPECT_EQ(row.value("fila").toInt(), i + 1); // reported in file order
        EXPECT_EQ(row.value("resultado").toInt(-9), 0);
        transactions.insert(row.value("transaccion").toString());
    }
    // The set drops duplicates, so n entries mean that no two rows share a transaction.
    EXPECT_EQ(transactions.size(), n);
    // Must be read before transactionsOf(), which starts another process as the same user and
    // could add a session of its own.
    EXPECT_EQ(sessions() - sessionsBefore, 1); // one login for the whole run
    EXPECT_EQ(transactionsOf(104), n);
    EXPECT_EQ(tokenCalls.load(), 1); // one token for every worker
}

// Eight workers always reading and writing one SQLite file: the write-ahead log beside it stays
// within its bound while the run goes and after it (measured on the file itself).
TEST_F(RunCli, ALongParallelRunKeepsTheDatabaseLogWithinItsBound) {
    const int n = 20000;
    const qint64 bound = 8 * 1024 * 1024;
    // Has to be set before environment() is called below, since that is where the variables are
    // copied. The bound is 8 * 1024 * 1024 = 8388608 bytes.
    extraEnv.insert("KVELORIM_WAL_MAX_BYTES", QString::number(bound));
    const QString data = employees(n);
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral(KVELORIM_EXE), arguments({"run", "104", "--data", data, "--parallel", "8"}, true));
    ASSERT_TRUE(p.waitForStarted());
    const QString wal = db + "-wal";
    // waitForFinished(5) returns false about every 5 ms while the run goes on, and each turn takes
    // the size afresh from a new QFileInfo. A log that does not exist yet measures 0.
    qint64 peak = 0;
    QElapsedTimer clock;
    clock.start();
    while (!p.waitForFinished(5) && clock.elapsed() < 600000) peak = std::max(peak, QFileInfo(wal).size());
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("0: %1,").arg(n)));
    EXPECT_LE(peak, bound);
    // SQLite normally removes the log when the last connection closes; the size is then 0, which
    // also meets the bound.
    EXPECT_LE(QFileInfo(wal).size(), bound);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM GN_CRAPI"), n); // every row stored, none lost to a checkpoint
}

// Blocks the user from a second process while four workers are sending, then resumes after
// unblocking. What is tested is that the run stops as a whole rather than refusing the remaining
// rows one by one.
TEST_F(RunCli, AUserBlockedUnderTheRunStopsItWithTheResumeCommand) {
    const int n = 3000;
    const QString data = employees(n);
    QProcess first;
    first.setProcessEnvironment(environment());
    first.start(QStringLiteral(KVELORIM_EXE), arguments({"run", "104", "--data", data, "--parallel", "4",
                                                         "--report", "json", dir.filePath("primera.json")},
                                                        true));
    ASSERT_TRUE(first.waitForStarted());
    // The first output is the run identifier, so the random delay starts once the run exists, not
    // while the process is still loading.
    ASSERT_TRUE(first.waitForReadyRead(60000));
    // Between 50 and 349 ms, so the block lands at a different row from one execution to the next.
    QThread::msleep(50 + QRandomGenerator::global()->bounded(300));
    ASSERT_EQ(kvelorim({"user", "block", "DEMO"}, false).code, 0);
    ASSERT_TRUE(first.waitForFinished(120000));
    // Waiting for output earlier did not consume it: QProcess keeps what it read in its buffer, so
    // the identifier line is still here.
    const QString out = QString::fromUtf8(first.readAllStandardOutput());
    const QString err = QString::fromUtf8(first.readAllStandardError());
    const QString run = runIdOf(out);
    ASSERT_EQ(run.size(), 36) << out.toStdString();
    EXPECT_EQ(first.exitCode(), 2) << err.toStdString();
    // Why: the block itself, or the session the server ended for it.
    EXPECT_TRUE(err.contains("bloqueado") || err.contains("La sesión de la corrida terminó"))
        << err.toStdString();
    EXPECT_TRUE(out.contains("--resume " + run)) << out.toStdString();
    const QJsonArray before = reportRows(dir.filePath("primera.json"));
    // The report of a stopped run lists every row of the data, including those never sent.
    ASSERT_EQ(before.size(), n);
    for (const QJsonValue& v : before) { // no row is blamed for the session
        EXPECT_NE(v.toObject().value("estado").toString(), "rechazada") << v.toObject().value("fila").toInt();
    }
    const QSet<int> sentFirst = sentRows(before);
    // If the run had already finished, nothing would be left to resume and the rest would prove
    // nothing, so the test fails here with that reason.
    ASSERT_LT(sentFirst.size(), n) << "the run ended before the block";

    // Resuming logs in as DEMO again, so the block has to be lifted first.
    ASSERT_EQ(kvelorim({"user", "unblock", "DEMO"}, false).code, 0);
    // A call in flight when the session ended went out with no outcome on record: its row is
    // unknown, and only --resend-unknown sends it again.
    resumeAndCheck(run, data, sentFirst, n, {"--parallel", "4", "--resend-unknown"});
}

TEST_F(RunCli, ARunStoppedBySigintAtARandomRowIsResumedWithoutLossOrRepeat) {
    const int n = 3000;
    const QString data = employees(n);
    QProcess first;
    first.setProcessEnvironment(environment());
    first.start(
        QStringLiteral(KVELORIM_EXE),
        arguments({"run", "104", "--data", data, "--report", "json", dir.filePath("primera.json")}, true));
    ASSERT_TRUE(first.waitForStarted());
    // The run identifier comes first; the interruption lands somewhere among the rows.
    ASSERT_TRUE(first.waitForReadyRead(60000));
    // Between 50 and 449 ms. The value is kept so that the failure message below can show it.
    const int delay = 50 + int(QRandomGenerator::global()->bounded(400));
    QThread::msleep(delay);
    ::kill(pid_t(first.processId()), SIGINT);
    // SIGINT asks the process to stop and lets it end by itself, which is how it can still write
    // its report and the resume command.
    ASSERT_TRUE(first.waitForFinished(120000));
    const QString out = QString::fromUtf8(first.readAllStandardOutput());
    const QString run = runIdOf(out);
    ASSERT_EQ(run.size(), 36) << out.toStdString();
    const QJsonArray before = reportRows(dir.filePath("primera.json"));
    ASSERT_EQ(before.size(), n);
    // A row marked as sent must already have its result, so the interruption did not cut off a
    // call whose answer was pending.
    for (const QJsonValue& v : before) {
        if (v.toObject().value("estado").toString() == "enviada") {
            EXPECT_EQ(v.toObject().value("resultado").toInt(-9), 0);
        }
    }
    const QSet<int> sentFirst = sentRows(before);
    ASSERT_LT(sentFirst.size(), n) << "the run ended before the interruption (delay " << delay << " ms)";
    EXPECT_EQ(first.exitCode(), 1);
    EXPECT_TRUE(out.contains("--resume " + run)) << out.toStdString();
    // Passes no --resend-unknown: had the interruption left a row unknown, the resumed run would
    // not send it and the checks would fail.
    resumeAndCheck(run, data, sentFirst, n);
    EXPECT_EQ(transactionsOf(104), n); // an interruption leaves no transaction behind
}

TEST_F(RunCli, MistakesStopTheRunBeforeAnythingIsSent) {
    const QString data = employees(2);
    // `name` appears in the failure messages, to tell which command line went wrong inside the
    // loop.
    struct Case {
        const char* name;
        QStringList args;
    };
    // Each entry has one thing wrong and is otherwise a usable command, so the exit code can be
    // put down to that mistake. The two resume cases differ: one value is not an identifier, the
    // other is well formed but names no stored run.
    const QList<Case> cases{
        {"no_data", {"run", "104"}},
        {"missing_file", {"run", "104", "--data", dir.filePath("nada.csv")}},
        {"unknown_endpoint", {"run", "999", "--data", data}},
        {"parallel_zero", {"run", "104", "--data", data, "--parallel", "0"}},
        {"unknown_report", {"run", "104", "--data", data, "--report", "xml", dir.filePath("x")}},
        {"resume_not_an_id", {"run", "104", "--data", data, "--resume", "ayer"}},
        {"resume_unknown_run",
         {"run", "104", "--data", data, "--resume", "00000000-0000-0000-0000-000000000000"}},
    };
    for (const Case& c : cases) {
        const RunResult r = kvelorim(c.args);
        EXPECT_EQ(r.code, 2) << c.name << ": " << r.err.toStdString();
        // The message must be the first thing on standard error, with nothing printed ahead of it.
        EXPECT_TRUE(r.err.startsWith("kvelorim: ")) << c.name << ": " << r.err.toStdString();
    }
    EXPECT_EQ(transactionsOf(104), 1); // "(no hay transacciones)"
}

// A run killed while the API holds its first row's request: the call went out and how it ended
// is not on record. Resuming lists that row as unknown and does not send it again (a payroll
// API could pay twice); --resend-unknown sends it. A run killed before any row was stored can
// be resumed too: the run itself is stored before its identifier is printed.
TEST_F(RunCli, ARowWhoseOutcomeIsUnknownIsListedAndSentAgainOnlyWhenAsked) {
    kv::test::TestHttpServer hold;
    std::atomic<bool> release{false};
    std::atomic<int> held{0};
    // Holds the request for "Persona 1" until `release` is set or 60 s pass, and counts it in
    // `held`; other rows are answered at once. The match is by substring, so a row named "Persona
    // 10" would be held as well.
    hold.onPost("/x", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.body.find("Persona 1") != std::string::npos && !release.load()) {
            ++held;
            QElapsedTimer t;
            t.start();
            while (!release.load() && t.elapsed() < 60000) QThread::msleep(5);
        }
        res.set_content(req.body, "application/json");
    });
    // The server's address is known only at run time, so the endpoint is built here: base URL plus
    // resource "x" gives the /x path handled above.
    const QString catalogue = write("retenido.json", QStringLiteral(R"({"format":"kvelorim-catalogue","version":1,
        "groups":[{"code":1,"name":"N","endpoints":[{"code":150,"name":"Retenido","url":"%1","resource":"x",
        "elements":[{"item":1,"name":"name"}]}]}]})")
                                                         .arg(hold.baseUrl())
                                                         .toUtf8());
    ASSERT_EQ(kvelorim({"catalogue", "import", catalogue}).code, 0);
    ASSERT_EQ(kvelorim({"endpoint", "idempotency-key", "150", "--on"}).code, 0);
    const QString data = write("tres.csv", "name\nPersona 1\nPersona 2\nPersona 3\n");
    // Returns the keys in the order the requests were recorded, so the first call and its resend
    // can be compared by position.
    const auto keysFor = [&](const char* name) {
        QList<QByteArray> keys;
        for (const kv::test::RecordedRequest& r : hold.requests())
            if (r.body.contains(name)) keys << r.header("Idempotency-Key");
        return keys;
    };
    const auto sentFor = [&](const char* name) {
        int n = 0;
        for (const kv::test::RecordedRequest& r : hold.requests()) n += r.body.contains(name) ? 1 : 0;
        return n;
    };

    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral(KVELORIM_EXE), arguments({"run", "150", "--data", data}, true));
    // Waits until the server really has the request. Killing the process earlier would leave a row
    // that was never sent, which is a different case from an unknown one.
    QElapsedTimer t;
    t.start();
    while (held.load() == 0 && t.elapsed() < 60000) QThread::msleep(5);
    ASSERT_EQ(held.load(), 1);
    // kill() is SIGKILL: unlike SIGINT, it gives the process no chance to record an outcome or
    // write a report.
    p.kill();
    p.waitForFinished();
    // Comes after the process is gone. Released earlier, the answer could reach it and be stored,
    // and the row would no longer be unknown.
    release = true;
    const QString run = runIdOf(QString::fromUtf8(p.readAllStandardOutput()));
    ASSERT_EQ(run.size(), 36);

    const QString report = dir.filePath("reanudada.json");
    const RunResult resumed = kvelorim({"run", "150", "--data", data, "--resume", run, "--report", "json", report});
    EXPECT_EQ(resumed.code, 1) << resumed.err.toStdString();
    EXPECT_TRUE(resumed.err.contains("fila 1: resultado desconocido")) << resumed.err.toStdString();
    // The 2 sent rows and the 1 unknown make up the 3 of the file. The unknown row is counted
    // apart from the refused ones, and still makes the exit code 1.
    EXPECT_TRUE(resumed.out.contains("enviadas: 2 (0: 2, -1: 0)  rechazadas: 0  resultado desconocido: 1"))
        << resumed.out.toStdString();
    const QJsonArray rows = reportRows(report);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toObject().value("estado").toString(), "resultado desconocido");
    EXPECT_TRUE(rows[0].toObject().value("resultado").isNull());
    EXPECT_EQ(rows[1].toObject().value("estado").toString(), "enviada");
    // Still the one call made before the kill: resuming without the option did not repeat it.
    EXPECT_EQ(sentFor("Persona 1"), 1);
    EXPECT_EQ(sentFor("Persona 2"), 1);
    EXPECT_TRUE(kvelorim({"log", "--endpoint", "150"}).out.contains("resultado desconocido"));

    // By now rows 2 and 3 have ended, so row 1 is the only one left to send; "Persona 3" staying
    // at one call shows that the option does not resend finished rows.
    const RunResult asked = kvelorim({"run", "150", "--data", data, "--resume", run, "--resend-unknown"});
    EXPECT_EQ(asked.code, 0) << asked.err.toStdString() << asked.out.toStdString();
    EXPECT_EQ(sentFor("Persona 1"), 2);
    EXPECT_EQ(sentFor("Persona 3"), 1);
    // The resend is the same operation for the API: the first call's transaction id as its key.
    const QList<QByteArray> first = keysFor("Persona 1");
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0], first[1]);
    // The key travels with its double quotes, as a 36-character identifier inside them.
    EXPECT_TRUE(QString::fromLatin1(first[0]).contains(QRegularExpression("^\"[0-9A-F-]{36}\"$"))) << first[0].toStdString();
    EXPECT_NE(keysFor("Persona 2").value(0), first[0]);

    // A header with no rows still creates a run and prints its identifier, so it can be resumed
    // with nothing to send and ends 0.
    const RunResult empty = kvelorim({"run", "150", "--data", write("vacio.csv", "name\n")});
    const QString none = runIdOf(empty.out);
    ASSERT_EQ(none.size(), 36) << empty.out.toStdString();
    const RunResult again = kvelorim({"run", "150", "--data", write("vacio.csv", "name\n"), "--resume", none});
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
}

} // namespace
