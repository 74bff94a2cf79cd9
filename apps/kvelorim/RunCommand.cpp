// `kvelorim run ENDPOINT --data FILE`: one consumption per data row through the same engine and
// transaction log as `consume`, with a run identifier stored beside every transaction so an
// interrupted run goes on where it stopped (--resume).
//
// One login per run: the first worker logs in on the calling thread; every other worker joins
// that session with a server connection and data module of its own, and all of them share one
// token cache. Joining takes turns (the session values of the process are shared); everything
// else runs side by side. Rows are taken in file order and reported in file order. A session
// that ends under the run (a blocked user, an expired or closed session) stops it: calls in
// flight finish, nothing new is sent, and the run can be resumed.
#include "Commands.h"
#include "ConsumeSteps.h"
#include "EngineSession.h"
#include "RunReport.h"

#include "engine/RunData.h"
#include "engine/RunExpectation.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

using kvcli::ConfigError;
using kvcli::Context;
using kvcli::RowOutcome;
using kvcli::UsageError;

std::atomic<int> g_interrupts{0};

extern "C" void onInterrupt(int) {
    // The first asks the run to send nothing new; the second ends the process at once.
    if (g_interrupts.fetch_add(1) >= 1) _exit(130);
}

struct SignalGuard {
    struct sigaction oldInt {
    }, oldTerm{};
    SignalGuard() {
        g_interrupts = 0;
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt);
        sigaction(SIGTERM, &sa, &oldTerm);
    }
    ~SignalGuard() {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
    }
};

struct RunPlan {
    bool serverGiven = false;
    QString server, user, company;
    QString endpoint;
    QString runId;
    bool stopOnFailure = false;
    bool resendUnknown = false; // send again the rows whose outcome is unknown
    int tokenSeconds = 300;
    kv::RunExpectations expectations; // a second verdict on every response, beside its code
};

struct Shared {
    kv::RunDataReader* reader = nullptr;
    QSet<int> resumed; // rows that ended 0 in the run being resumed
    QHash<int, QString> unknown; // rows of that run whose call went out with no outcome on record → transaction
    std::atomic<int> done{0}, failed{0};
    std::atomic<bool> stop{false};
    std::mutex mutex; // fatal
    QString fatal;

    // The rows are read from the file as the workers take them, and each ended row is put out
    // (the tally, the report, its refusal on standard error) as soon as every row before it has
    // ended, so the run holds only the rows in flight. A worker waits for its next row while too
    // many have ended behind one still in flight.
    static constexpr size_t kAhead = 4096;
    std::mutex rowsMutex;
    std::condition_variable rowsWait;
    int taken = 0, nextOut = 0;
    std::map<int, std::pair<kv::RunDataRow, RowOutcome>> ended;
    std::optional<kvcli::RunTally> tally;
    kvcli::RunReport* report = nullptr;
    QTextStream* err = nullptr;

    bool stopping() const { return stop.load() || g_interrupts.load() > 0; }
    void fail(const QString& why) {
        const std::lock_guard lock(mutex);
        if (fatal.isEmpty()) fatal = why;
        stop = true;
    }
    // The next row of the file and its place, or nothing at its end.
    std::optional<std::pair<int, kv::RunDataRow>> take() {
        std::unique_lock lock(rowsMutex);
        rowsWait.wait(lock, [&] { return ended.size() < kAhead || stopping(); });
        std::optional<kv::RunDataRow> row = reader->next();
        if (!row) return std::nullopt;
        return std::pair{taken++, std::move(*row)};
    }
    void end(int index, kv::RunDataRow row, RowOutcome out) {
        const std::lock_guard lock(rowsMutex);
        ended.emplace(index, std::pair{std::move(row), std::move(out)});
        for (auto it = ended.begin(); it != ended.end() && it->first == nextOut; it = ended.erase(it), ++nextOut)
            putOut(it->second.first, it->second.second);
        rowsWait.notify_all();
    }
    void putOut(const kv::RunDataRow& row, const RowOutcome& o) {
        tally->add(o);
        if (report) report->add(row, o);
        const bool told = o.state == RowOutcome::Refused || o.state == RowOutcome::Unknown;
        if (told)
            *err << "kvelorim: fila " << row.number << ": " << kvcli::shownText(o.text)
                 << (o.guid.isEmpty() ? QString() : QStringLiteral(" (transacción %1)").arg(o.guid)) << "\n";
        for (const QString& m : o.missed)
            *err << "kvelorim: fila " << row.number << ": expectativa no cumplida: " << kvcli::shownText(m) << "\n";
        if (told || !o.missed.isEmpty()) err->flush();
    }
};

// A taken row, put out however the worker's turn with it ends.
struct TakenRow {
    Shared& shared;
    int index;
    kv::RunDataRow row;
    RowOutcome out;
    ~TakenRow() { shared.end(index, std::move(row), std::move(out)); }
};

std::mutex& joinTurns() {
    static std::mutex m;
    return m;
}

// Why the run's session no longer answers (a blocked or removed user, a session the server
// ended); nothing when it does.
std::optional<QString> sessionLost(kvcli::EngineSession& session) {
    try {
        QVariantList none;
        session.connection().call(QStringLiteral("BuscarFechaServidor"), none);
        return std::nullopt;
    } catch (const kv::Error& e) {
        return e.message();
    }
}

// One worker: the run's session (`owner`) or one joined to it; rows until none is left or the
// run stops.
void work(const RunPlan& plan, Shared& shared, kvcli::EngineSession& owner, bool joins) {
    std::unique_ptr<kvcli::EngineSession> own;
    try {
        if (joins) {
            const std::lock_guard turn(joinTurns());
            own = std::make_unique<kvcli::EngineSession>(owner);
            own->dtm().shareTokenCache(owner.dtm());
        }
        kvcli::EngineSession& session = joins ? *own : owner;
        TDtmVelorim& dtm = session.dtm();
        for (kv::HttpClient* client : {&dtm.IdHTTPAPI(), &dtm.IdHTTPInternal()}) {
            kv::HttpSettings s = client->settings();
            s.reuseConnections = true; // one host, many calls: the connection stays open
            client->setSettings(s);
        }
        dtm.setSaveTransactionWithCall(true); // one worker, one row at a time
        kvcli::locateConsumedEndpoint(dtm, plan.endpoint);
        dtm.setKeepStructure(true); // one endpoint for the whole run: its structure is read once
        const kv::EndpointInfo info = kv::EndpointInfo::fromCurrentRow(*dtm.SClntGnCiapi);
        const kvcli::ItemTypes types = kvcli::ItemTypes::read(dtm, info.codEndp);
        while (!shared.stopping()) {
            std::optional<std::pair<int, kv::RunDataRow>> next = shared.take();
            if (!next) break;
            TakenRow taken{shared, next->first, std::move(next->second), {}};
            const kv::RunDataRow& row = taken.row;
            RowOutcome& out = taken.out;
            const auto refuse = [&](const QString& why) {
                out.state = RowOutcome::Refused;
                out.text = why;
                ++shared.failed;
            };
            // A failure the server caused: the row's own fault unless the session is gone, which
            // leaves the row unsent and stops the run.
            const auto refuseUnlessLost = [&](const QString& why) {
                if (sessionLost(session)) {
                    shared.fail(why); // the server's first word on it says why
                    return false;
                }
                refuse(why);
                return true;
            };
            if (shared.resumed.contains(row.number)) {
                out.state = RowOutcome::Resumed;
                out.code = 0;
            } else if (shared.unknown.contains(row.number) && !plan.resendUnknown) {
                // The API may have taken it: a payment must not go twice unasked.
                out.state = RowOutcome::Unknown;
                out.earlier = true;
                out.guid = shared.unknown.value(row.number);
                out.text = QStringLiteral("resultado desconocido: la llamada salió y no quedó registrado cómo terminó; "
                                          "no se envía otra vez sin --resend-unknown");
            } else if (!row.problem.isEmpty()) {
                refuse(row.problem);
            } else {
                bool prepared = false;
                try {
                    kvcli::checkConsumedValues(types, row.sets, row.arrayRows);
                    kvcli::prepareConsumption(dtm, types, row.sets, row.arrayRows);
                    prepared = true;
                } catch (const UsageError& e) {
                    refuse(e.message());
                } catch (const kv::Error& e) {
                    if (!refuseUnlessLost(e.message())) break;
                }
                if (prepared) {
                    // The row's link to the run travels with its request rows and the call's start
                    // record, in one write: without the link the row could not be resumed, so the
                    // start record (and the call) goes only when the link was stored.
                    kv::WriteStep link = kv::WriteStep::sql(
                        QStringLiteral("Insert into GN_CRAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, IDE_TRAN, "
                                       "IDE_CORR, NUM_FILA) values (:P_ACT_USUA, :P_ACT_HORA, 'A', :P_COD_EMPR, "
                                       ":P_IDE_TRAN, :P_IDE_CORR, :P_NUM_FILA)"),
                        {session.user(), QDateTime::currentDateTime(), session.company(), dtm.IdeTran(), plan.runId,
                         row.number});
                    link.onlyAfterSuccess = true; // no link to request rows that were not stored
                    dtm.Connection()->stage(
                        std::move(link),
                        [](const kv::WriteStepResult& r) {
                            if (r.succeeded() || r.skipped) return;
                            throw kv::Error(QStringLiteral("No se pudo guardar la fila en la corrida: %1")
                                                .arg(r.error.isEmpty() ? r.message : r.error));
                        });
                }
                if (prepared) {
                    QElapsedTimer t;
                    t.start();
                    const int unsent = dtm.UnsentStatements();
                    bool saved = true;
                    // A resend of a call whose outcome is unknown is the same operation: it
                    // carries that call's Idempotency-Key, where the endpoint sends one.
                    if (const auto earlier = shared.unknown.constFind(row.number); earlier != shared.unknown.cend())
                        dtm.setIdempotencyKey(*earlier);
                    try {
                        out.text = dtm.ConsumeApiOnDemand(*dtm.SClntGnCiapi);
                    } catch (const TDtmVelorim::RequestNotSaved& e) {
                        // The request rows travel with the call: nothing was sent, the row is
                        // refused and the run goes on (or stops, when the session is gone).
                        dtm.DropTransactioToDataBase();
                        saved = false;
                        if (!refuseUnlessLost(e.message())) break;
                    }
                    if (saved) {
                        out.ms = double(t.nsecsElapsed()) / 1e6;
                        out.state = RowOutcome::Sent;
                        out.code = dtm.LastResultCode();
                        out.guid = dtm.IdeTran();
                        if (dtm.UnsentStatements() != unsent) {
                            // The call went out and the server took no record of how it ended: its
                            // outcome is unknown, and a resumed run does not send it again unasked.
                            const std::optional<QString> lost = sessionLost(session);
                            out.state = RowOutcome::Unknown;
                            out.text = QStringLiteral("resultado desconocido: no quedó registrado el resultado de la "
                                                      "llamada: %1")
                                           .arg(lost.value_or(QStringLiteral("el servidor no respondió")));
                            ++shared.failed;
                            if (lost) {
                                ++shared.done;
                                shared.fail(QStringLiteral("La sesión de la corrida terminó: %1").arg(*lost));
                                break;
                            }
                            ++shared.done;
                            if (plan.stopOnFailure) shared.stop = true;
                            continue;
                        }
                        if (!plan.expectations.isEmpty())
                            out.missed = plan.expectations.missed(dtm.LastHttpStatus(), dtm.LastResponseBody());
                        if (out.code == 0 && !out.missed.isEmpty()) ++shared.failed;
                        if (out.code != 0) {
                            ++shared.failed;
                            if (const std::optional<QString> lost = sessionLost(session)) {
                                ++shared.done;
                                shared.fail(QStringLiteral("La sesión de la corrida terminó: %1").arg(*lost));
                                break;
                            }
                        }
                    }
                }
            }
            ++shared.done;
            if (plan.stopOnFailure && (out.state == RowOutcome::Refused || out.failedRow())) shared.stop = true;
        }
    } catch (const ConfigError& e) {
        shared.fail(e.message());
    } catch (const UsageError& e) {
        shared.fail(e.message());
    } catch (const kv::Error& e) {
        shared.fail(e.message());
    }
    if (own) {
        const std::lock_guard turn(joinTurns());
        own.reset();
    }
}

// rows done / total, calls/s, failures, time left, redrawn on one line of standard error.
void progress(Shared& shared, int total, const std::atomic<bool>& finished) {
    QElapsedTimer clock;
    clock.start();
    while (!finished.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const int done = shared.done.load();
        const double seconds = double(clock.elapsed()) / 1000.0;
        const double rate = seconds > 0 ? done / seconds : 0;
        const int width = 30;
        const int filled = total > 0 ? std::min(width, int(double(width) * done / total)) : 0;
        const QString left = rate > 0 && total >= 0 ? QString::number(qRound((total - done) / rate)) + QStringLiteral(" s")
                                                    : QStringLiteral("?");
        const QString line =
            QStringLiteral("\r[%1%2] %3/%4  %5 llamadas/s  %6 fallos  quedan %7   ")
                .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char(' ')))
                .arg(done)
                .arg(total >= 0 ? QString::number(total) : QStringLiteral("?"))
                .arg(rate, 0, 'f', 1)
                .arg(shared.failed.load())
                .arg(left);
        std::fputs(line.toUtf8().constData(), stderr);
        std::fflush(stderr);
    }
    std::fputs("\n", stderr);
}

// The rows of the data file, for the progress line (read once more, one row at a time); unknown
// (-1) for standard input, which cannot be read twice.
int rowCount(const QString& path) {
    if (path == QLatin1String("-")) return -1;
    try {
        kv::RunDataReader reader(path);
        int n = 0;
        while (reader.next()) ++n;
        return n;
    } catch (const kv::Error&) {
        return -1;
    }
}

kv::Params runParams(kvcli::EngineSession& s, const QString& runId) {
    kv::Params p;
    p.add("P_COD_EMPR", kv::FieldType::SmallInt, s.company());
    p.add("P_IDE_CORR", kv::FieldType::String, runId);
    return p;
}

// The rows of a run that are done: their transaction ended 0 and, when the run has
// expectations, its stored response meets them (judged again the same way; a row that missed
// one is sent again, as one that ended -1 is).
struct ResumedRun {
    QSet<int> done;             // rows whose transaction ended 0 (and met the expectations)
    QHash<int, QString> unknown; // rows not done whose call went out with no outcome on record
};

ResumedRun resumedRows(kvcli::EngineSession& s, const QString& runId, const kv::RunExpectations& expectations) {
    // A call whose start is on record (GN_RSAPI, written before the first byte is sent) went
    // out; with no result code (GN_DTAPI) its outcome is unknown.
    const kv::DataPacket all = s.connection().open(
        QStringLiteral("DtsPTemporal"),
        QStringLiteral("Select c.NUM_FILA, t.COD_RETO, r.COD_HTTP, r.CUE_RESP, r.IDE_TRAN, c.IDE_TRAN from GN_CRAPI c "
                       "left join GN_DTAPI t on t.COD_EMPR = c.COD_EMPR and t.IDE_TRAN = c.IDE_TRAN left join GN_RSAPI r "
                       "on r.COD_EMPR = c.COD_EMPR and r.IDE_TRAN = c.IDE_TRAN where c.COD_EMPR = :P_COD_EMPR and "
                       "c.IDE_CORR = :P_IDE_CORR order by c.ACT_HORA"),
        runParams(s, runId));
    if (all.rows.isEmpty()) {
        const kv::DataPacket header = s.connection().open(
            QStringLiteral("DtsPTemporal"),
            QStringLiteral("Select IDE_CORR from GN_COAPI where COD_EMPR = :P_COD_EMPR and IDE_CORR = :P_IDE_CORR"),
            runParams(s, runId));
        if (header.rows.isEmpty())
            throw UsageError(QStringLiteral("No hay una corrida %1 en la empresa %2").arg(runId).arg(s.company()));
    }
    ResumedRun run;
    for (const QVariantList& r : all.rows) {
        const int row = r.value(0).toInt();
        if (r.value(1).isNull()) {
            // The first such call names the operation (its Idempotency-Key) for any resend.
            if (!r.value(4).isNull() && !run.unknown.contains(row)) run.unknown.insert(row, r.value(5).toString());
            continue;
        }
        if (r.value(1).toInt() != 0) continue;
        if (!expectations.isEmpty() && !expectations.missed(r.value(2).toInt(), r.value(3).toByteArray()).isEmpty())
            continue;
        run.done.insert(row);
    }
    for (const int row : run.done) run.unknown.remove(row);
    return run;
}

// Stores the run before its identifier is printed: every run printed can be resumed.
void storeRun(kvcli::EngineSession& s, const QString& runId, int endpoint) {
    QString error;
    if (s.dtm().EjecutarSQL(QStringLiteral("Insert into GN_COAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, IDE_CORR, "
                                           "COD_ENDP) values (:P_U, :P_H, 'A', :P_E, :P_C, :P_D)"),
                            {s.user(), QDateTime::currentDateTime(), s.company(), runId, endpoint}, &error) != 0)
        throw ConfigError(QStringLiteral("No se pudo guardar la corrida: %1").arg(error));
}

// The expectations a run was started with, in their order.
QStringList storedExpectations(kvcli::EngineSession& s, const QString& runId) {
    const kv::DataPacket all = s.connection().open(
        QStringLiteral("DtsPTemporal"),
        QStringLiteral("Select TXT_EXPE from GN_EXAPI where COD_EMPR = :P_COD_EMPR and IDE_CORR = :P_IDE_CORR "
                       "order by SEC_EXPE"),
        runParams(s, runId));
    QStringList out;
    for (const QVariantList& r : all.rows) out << r.value(0).toString();
    return out;
}

// Stores the expectations of a new run in one statement: all of them or none.
void storeExpectations(kvcli::EngineSession& s, const QString& runId, const QStringList& texts) {
    if (texts.isEmpty()) return;
    QStringList rows;
    QVariantList values;
    const QDateTime now = QDateTime::currentDateTime();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        rows << QStringLiteral("(:P_U%1, :P_H%1, 'A', :P_E%1, :P_C%1, :P_S%1, :P_T%1)").arg(i);
        values << s.user() << now << s.company() << runId << int(i + 1) << texts.at(i);
    }
    QString error;
    if (s.dtm().EjecutarSQL(QStringLiteral("Insert into GN_EXAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, IDE_CORR, "
                                           "SEC_EXPE, TXT_EXPE) values ") +
                                rows.join(QStringLiteral(", ")),
                            values, &error) != 0)
        throw ConfigError(QStringLiteral("No se pudieron guardar las expectativas de la corrida: %1").arg(error));
}

// Every record of a row reads the clock in local time. Without TZ the C library looks at the
// zone file again on each reading (a stat per call); naming the same file it uses anyway lets it
// keep the zone it read. Before any worker starts: the environment is not changed under threads.
void keepLocalZone() {
    if (!qEnvironmentVariableIsSet("TZ")) qputenv("TZ", ":/etc/localtime");
}

int runCommand(Context& c) {
    keepLocalZone();
    const QString endpoint = c.takeArgument(QStringLiteral("el endpoint (código o nombre)"));
    const std::optional<QString> data = c.takeOption(QStringLiteral("--data"));
    const std::optional<QString> parallel = c.takeOption(QStringLiteral("--parallel"));
    // --report FORMAT FILE: two values.
    std::optional<QString> reportFormat, reportFile;
    if (const qsizetype at = c.args.indexOf(QStringLiteral("--report")); at >= 0) {
        if (at + 2 >= c.args.size() || c.args.at(at + 1).startsWith(QLatin1String("--")) ||
            c.args.at(at + 2).startsWith(QLatin1String("--")))
            throw UsageError(
                QStringLiteral("--report espera el formato y el archivo: --report junit|json ARCHIVO"));
        reportFormat = c.args.at(at + 1);
        reportFile = c.args.at(at + 2);
        c.args.remove(at, 3);
    }
    const std::optional<QString> resume = c.takeOption(QStringLiteral("--resume"));
    const bool stopOnFailure = c.takeFlag(QStringLiteral("--stop-on-failure"));
    const bool resendUnknown = c.takeFlag(QStringLiteral("--resend-unknown"));
    const bool json = c.takeFormat() == kvcli::OutputFormat::Json;
    QStringList expectTexts;
    while (const std::optional<QString> e = c.takeOption(QStringLiteral("--expect"))) expectTexts << *e;
    c.expectNoMore();
    if (!data) throw UsageError(QStringLiteral("Falta --data ARCHIVO (CSV con encabezado o JSON Lines)"));
    const int workers = parallel ? kvcli::toInt(*parallel, QStringLiteral("--parallel"), 1, 64) : 1;
    if (reportFormat && *reportFormat != QLatin1String("junit") && *reportFormat != QLatin1String("json"))
        throw UsageError(QStringLiteral("--report admite junit o json: \"%1\"").arg(*reportFormat));
    static const QRegularExpression guid(
        QStringLiteral("^[0-9A-Fa-f]{8}-([0-9A-Fa-f]{4}-){3}[0-9A-Fa-f]{12}$"));
    if (resume && !guid.match(resume->trimmed()).hasMatch())
        throw UsageError(
            QStringLiteral("--resume espera el identificador de una corrida: \"%1\"").arg(*resume));

    kv::RunExpectations expectations;
    try {
        expectations = kv::RunExpectations::parse(expectTexts);
        for (const QString& t : expectations.texts())
            if (t.size() > 500)
                throw kv::Error(QStringLiteral("La expectativa \"%1…\" pasa de 500 caracteres").arg(t.left(40)));
    } catch (const kv::Error& e) {
        throw UsageError(e.message());
    }

    std::unique_ptr<kv::RunDataReader> rows;
    try {
        rows = std::make_unique<kv::RunDataReader>(*data);
    } catch (const kv::Error& e) {
        throw UsageError(e.message());
    }

    RunPlan plan;
    plan.server = c.server;
    plan.serverGiven = c.serverGiven;
    plan.user = c.user;
    plan.company = c.company;
    plan.endpoint = endpoint;
    plan.stopOnFailure = stopOnFailure;
    plan.resendUnknown = resendUnknown;
    plan.runId = resume ? kv::upperAscii(resume->trimmed()) : kv::newGuidText();
    if (qEnvironmentVariableIsSet("KVELORIM_TOKEN_CACHE_SECONDS"))
        plan.tokenSeconds = kvcli::toInt(qEnvironmentVariable("KVELORIM_TOKEN_CACHE_SECONDS"),
                                         QStringLiteral("KVELORIM_TOKEN_CACHE_SECONDS"), 0, 86400);

    Shared shared;
    shared.reader = rows.get();
    shared.err = &c.err;
    // The run's one login; the other workers join it.
    std::unique_ptr<kvcli::EngineSession> first;
    {
        Context first_c{plan.server, plan.serverGiven, {}, c.out, c.err, plan.user, plan.company};
        first = std::make_unique<kvcli::EngineSession>(first_c);
    }
    first->dtm().setTokenCache(plan.tokenSeconds > 0, plan.tokenSeconds); // one for every worker
    kvcli::locateConsumedEndpoint(first->dtm(), endpoint); // a wrong endpoint stops the run before it starts
    const kv::EndpointInfo info = kv::EndpointInfo::fromCurrentRow(*first->dtm().SClntGnCiapi);
    if (info.bdyFrmt != QLatin1String("J") && info.bdyFrmt != QLatin1String("F"))
        throw ConfigError(QStringLiteral("El endpoint %1 tiene el formato de cuerpo \"%2\": no se envía nada")
                              .arg(info.codEndp)
                              .arg(info.bdyFrmt));
    if (resume) {
        // A resumed run judges its rows by the expectations it started with, and by no others.
        const QStringList stored = storedExpectations(*first, plan.runId);
        if (!expectTexts.isEmpty() && expectations.texts() != stored)
            throw UsageError(
                stored.isEmpty()
                    ? QStringLiteral("La corrida %1 empezó sin expectativas: repita --resume sin --expect").arg(plan.runId)
                    : QStringLiteral("La corrida %1 tiene sus expectativas (%2): repita --resume sin --expect o con "
                                     "las mismas")
                          .arg(plan.runId, stored.join(QStringLiteral("; "))));
        try {
            expectations = kv::RunExpectations::parse(stored);
        } catch (const kv::Error& e) {
            throw ConfigError(e.message());
        }
        ResumedRun earlier = resumedRows(*first, plan.runId, expectations);
        shared.resumed = std::move(earlier.done);
        shared.unknown = std::move(earlier.unknown);
    } else {
        storeRun(*first, plan.runId, info.codEndp);
        storeExpectations(*first, plan.runId, expectations.texts());
    }
    plan.expectations = expectations;
    shared.tally.emplace(int(plan.expectations.texts().size()));
    std::optional<kvcli::RunReport> report;
    if (reportFormat)
        shared.report = &report.emplace(*reportFormat == QLatin1String("junit") ? kvcli::RunReport::JUnit
                                                                                : kvcli::RunReport::Json,
                                        *reportFile, plan.runId, endpoint, plan.expectations.texts());

    QElapsedTimer wall;
    wall.start();
    {
        const SignalGuard signals; // before the identifier: whoever reads it may interrupt at once
        // With --format json the identifier goes to standard error; standard output holds the
        // summary document alone.
        QTextStream& announce = json ? c.err : c.out;
        announce << "Corrida: " << plan.runId << "\n";
        announce.flush();
        std::atomic<bool> finished{false};
        std::thread bar;
        if (isatty(STDERR_FILENO) && !c.quiet)
            bar = std::thread(progress, std::ref(shared), rowCount(*data), std::cref(finished));
        std::vector<std::thread> others;
        for (int w = 1; w < workers; ++w)
            others.emplace_back(work, std::cref(plan), std::ref(shared), std::ref(*first), true);
        work(plan, shared, *first, false);
        for (std::thread& t : others)
            t.join();
        finished = true;
        if (bar.joinable()) bar.join();
        if (g_interrupts.load() > 0) shared.stop = true;
    }
    first.reset();
    if (!shared.fatal.isEmpty() && shared.done.load() == 0) throw ConfigError(shared.fatal);
    // The rows the run did not get to, not sent.
    while (std::optional<std::pair<int, kv::RunDataRow>> rest = shared.take())
        shared.end(rest->first, std::move(rest->second), RowOutcome{});

    const kvcli::RunSummary summary = shared.tally->summary(double(wall.elapsed()) / 1000.0);
    if (!shared.fatal.isEmpty()) c.err << "kvelorim: " << shared.fatal << "\n";
    c.err.flush();
    const bool stopped = shared.stopping() && summary.notRun > 0;
    if (json) kvcli::printSummaryJson(c.out, plan.runId, summary, stopped);
    else kvcli::printSummary(c.out, summary);
    if (stopped)
        (json ? c.err : c.out) << "Corrida detenida: para seguir donde quedó, repita la orden con --resume "
                               << plan.runId << "\n";
    c.out.flush();
    if (report) {
        const QString problem = report->finish(summary);
        if (!problem.isEmpty()) throw ConfigError(problem);
    }
    if (!shared.fatal.isEmpty()) return 2; // the session or the configuration stopped the run
    return summary.allOk() ? 0 : 1;
}

const kvcli::Help runRegistrationHelp({"run"}, {
    .description = QStringLiteral("Consume el endpoint una vez por fila de un archivo CSV (con encabezado) o JSON Lines: cada columna es un elemento o encabezado; cada llamada es una transacción de la corrida, cuyo identificador se escribe al empezar. Al final escribe el resumen. Detenida (Ctrl+C, --stop-on-failure), se sigue con --resume. Sale con 0 si todas dan 0, 1 si alguna da -1 o se rechaza, 2 por errores de uso, configuración o sesión. Evidencia y formatos: docs/runs-and-evidence.md."),
    .options = {{QStringLiteral("--data ARCHIVO"), QStringLiteral("las filas (obligatorio)")}, {QStringLiteral("--parallel N"), QStringLiteral("llamadas a la vez (por omisión 1; 1 a 64)")}, {QStringLiteral("--report junit|json ARCHIVO"), QStringLiteral("escribe además un informe JUnit o JSON")}, {QStringLiteral("--resume CORRIDA"), QStringLiteral("sigue la corrida CORRIDA: solo las filas que no dieron 0; una fila de resultado desconocido (la llamada salió y no quedó registrado cómo terminó) se lista y no se envía otra vez")}, {QStringLiteral("--resend-unknown"), QStringLiteral("con --resume: envía otra vez también las filas de resultado desconocido")}, {QStringLiteral("--stop-on-failure"), QStringLiteral("se detiene en la primera fila que no da 0")}, {QStringLiteral("--expect EXPECTATIVA"), QStringLiteral("juzga cada respuesta: 'status=200', '$.data.id exists' o '$.estado == \"OK\"'; se repite, y una fila que no la cumple cuenta como fallida")}, {QStringLiteral("--format text|json"), QStringLiteral("la forma del resumen (por omisión text)")}},
    .environment = {{QStringLiteral("KVELORIM_TOKEN_CACHE_SECONDS"), QStringLiteral("cuánto se reutiliza un token obtenido de otro endpoint (segundos)")}},
    .examples = {QStringLiteral("kvelorim run 102 --data filas.csv --parallel 4 --report junit informe.xml")}});
const kvcli::Registration runRegistration(
    {"run"},
    QStringLiteral(
        "[--user U] [--company N] run ENDPOINT --data ARCHIVO [--parallel N] [--report junit|json ARCHIVO] "
        "[--resume CORRIDA [--resend-unknown]] [--stop-on-failure] [--expect EXPECTATIVA]... [--format text|json]"),
    QStringLiteral(
        "consume el endpoint una vez por fila de un CSV (con encabezado) o JSON Lines; cada llamada es una "
        "transacción de la corrida; --expect 'status=200', '$.data.id exists' o '$.estado == \"OK\"' juzga cada "
        "respuesta; sale con 0 si todas dan 0 y cumplen las expectativas, 1 si alguna da -1, no las cumple o se "
        "rechaza, 2 por errores de uso, configuración o sesión"),
    runCommand);

} // namespace
