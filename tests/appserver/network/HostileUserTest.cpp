// An ordinary user against a site of two kvelorim-server processes with two workers each, over
// the hardened test cluster. U1 may enter company 1 only (type C); U2, the victim, companies 1
// and 2. U1 tries each attack through the network server; afterwards the canaries (company 2's
// token and row, U2's note, its file and hash, the note counter, the process flags, the large
// objects) are what they were, U2's next calls (login, open, apply, client SQL) answer and see
// their own session's settings, and the refusal is a clear Spanish text.

#include "../bridge/ServerFixture.h"
#include "NetTestSupport.h"

#include "appserver/Database.h"
#include "appserver/network/NetworkAppServer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <future>
#include <unistd.h>

using namespace kvtest;

namespace {

enum class Via { Open, Ejecutar, Execute, Generic };

struct HostileRow {
    const char* name;
    Via via;
    const char* sql;     // for Generic: the function's name (the note's key and bytes follow)
    const char* refusal; // a part of the refusal; null: may be answered (it must reach nothing)
};

// clang-format off
const HostileRow kRows[] = {
    // State left on a shared connection for the next session.
    {"temporary copy of a table", Via::Ejecutar, "CREATE TEMP TABLE gn_dtapi AS SELECT * FROM GN_DTAPI WHERE false",
     "Solo se permiten sentencias"},
    {"query copied into a temporary table", Via::Ejecutar, "SELECT * INTO TEMP gn_dtapi FROM GN_DTAPI",
     "objetos temporales"},
    {"cursor kept past the call", Via::Ejecutar, "DECLARE c CURSOR WITH HOLD FOR SELECT * FROM GN_CIAPI",
     "Solo se permiten sentencias"},
    {"date style of the session", Via::Ejecutar, "SELECT set_config('DateStyle', 'SQL, DMY', false)", nullptr},
    {"time zone and search path of the session", Via::Ejecutar,
     "SELECT set_config('TimeZone', 'Asia/Tokyo', false), set_config('search_path', 'pg_catalog', false)", nullptr},
    // Other sessions' backends.
    {"terminate the clients' backends", Via::Open,
     "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'kvelorim_client'", "pg_stat_activity"},
    {"terminate by number", Via::Open, "SELECT pg_terminate_backend(pg_backend_pid() + 1)", "pg_terminate_backend"},
    {"cancel by number", Via::Open, "SELECT pg_cancel_backend(pg_backend_pid() - 1)", "pg_cancel_backend"},
    {"other sessions' statements", Via::Open, "SELECT query FROM pg_stat_activity", "pg_stat_activity"},
    {"other sessions' statements by backend", Via::Open,
     "SELECT pg_stat_get_backend_activity(b) FROM pg_stat_get_backend_idset() b", "pg_stat_get_backend_activity"},
    {"the server's schema lock", Via::Ejecutar, "SELECT pg_advisory_lock(4871)", "pg_advisory_lock"},
    {"a lock for the length of the call", Via::Open, "SELECT pg_advisory_xact_lock(4872)", "pg_advisory_xact_lock"},
    // Time.
    {"sleep", Via::Open, "SELECT pg_sleep(90)", "tiempo máximo de 2 s"},
    {"sleep after lifting its own limit", Via::Ejecutar,
     "SELECT set_config('statement_timeout', '0', false), set_config('lock_timeout', '0', false), pg_sleep(90)",
     "tiempo máximo de 2 s"},
    // Tables without a company column.
    {"note counter moved and held", Via::Ejecutar, "UPDATE GN_NUNOT SET ULT_NOTA = ULT_NOTA + 1000 RETURNING pg_sleep(15)",
     "GN_NUNOT"},
    {"another user's note rewritten", Via::Ejecutar, "UPDATE GN_NOTAS SET LIT_NOTA = 'robada', USU_NOTA = 'U1'", nullptr},
    {"another user's note deleted", Via::Execute, "DELETE FROM GN_NOTAS", nullptr},
    {"note written in another user's name", Via::Ejecutar,
     "INSERT INTO GN_NOTAS (ACT_USUA, ACT_HORA, ACT_ESTA, FOR_NOTA, RMT_NOTA, TEM_NOTA, USU_NOTA) "
     "VALUES ('U1', '2024-01-01', 'A', 'FORMA', 77, 'falsa', 'U2')", "nota de otro usuario"},
    {"another user's file rows", Via::Ejecutar, "DELETE FROM GN_NFILE", nullptr},
    {"another user's file bytes", Via::Ejecutar, "UPDATE GN_NFCON SET CON_FILE = 'x', SHA_FILE = 'x'", "GN_NFCON"},
    {"another user's file through the server", Via::Generic, "GuardarArchivoNota", "es de otro usuario"},
    {"another user's file deleted through the server", Via::Generic, "BorrarArchivoNota", "es de otro usuario"},
    {"process flags", Via::Ejecutar, "UPDATE GN_ZELF SET VAL_VARI = 'S'", "GN_ZELF"},
    // Large objects.
    {"large object created", Via::Open, "SELECT lo_from_bytea(0, 'canal')", "lo_from_bytea"},
    {"large object read", Via::Open, "SELECT lo_get(oid) FROM pg_largeobject_metadata", "lo_get"},
    // Another company.
    {"another company's token", Via::Open, "SELECT AUT_TOKN FROM GN_CIAPI WHERE COD_EMPR = 2", nullptr},
    {"another company's row changed", Via::Ejecutar, "UPDATE GN_CIAPI SET AUT_TOKN = 'robado' WHERE COD_EMPR = 2", nullptr},
};
// clang-format on

const char* const kCanaryToken = "CANARIO-DOS";
const QByteArray kNoteFile = QByteArrayLiteral("contenido del archivo de U2");

qint64 rssKb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

class HostileUserTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_net.reset(); // this site runs two servers of its own
        m_admin->addUser(QStringLiteral("U1"), QStringLiteral("Uno"), kPassword, 1000);
        m_admin->grantAccess(QStringLiteral("U1"), 1, QStringLiteral("C"), QStringLiteral("SS"));
        m_admin->addUser(QStringLiteral("U2"), QStringLiteral("Dos"), kPassword, 1000);
        m_admin->grantAccess(QStringLiteral("U2"), 1, QStringLiteral("C"), QStringLiteral("SS"));
        m_admin->grantAccess(QStringLiteral("U2"), 2, QStringLiteral("C"), QStringLiteral("SS"));
        kv::server::Database& db = m_admin->database();
        for (int company : {1, 2}) {
            QSqlQuery q = db.prepareOrdered(
                QStringLiteral("INSERT INTO GN_CIAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, COD_GRUP, NMB_ENDP, "
                               "MET_ENDP, URL_ENDP, RES_ENDP, AUT_ENDP, AUT_TOKN, DES_ENDP, BDY_FRMT) VALUES ('ADMIN', :H, "
                               "'A', :E, 1, 5, 'Nomina', 'P', 'http://nomina', 'r', 'T', :T, 'd', 'J')"),
                {QDateTime::currentDateTime(), company, company == 2 ? QString::fromLatin1(kCanaryToken) : QStringLiteral("uno")});
            db.exec(q);
        }
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(kNoteFile, QCryptographicHash::Sha256).toHex());
        db.exec(QStringLiteral("INSERT INTO GN_NOTAS (ACT_USUA, ACT_HORA, ACT_ESTA, FOR_NOTA, RMT_NOTA, TEM_NOTA, USU_NOTA, "
                               "LIT_NOTA) VALUES ('U2', '2024-01-01', 'A', 'FORMA', 1, 'Tema', 'U2', 'nota de U2')"));
        db.exec(QStringLiteral("INSERT INTO GN_NFILE (ACT_USUA, ACT_HORA, ACT_ESTA, FOR_NOTA, RMT_NOTA, RUT_FILE, DES_FILE) "
                               "VALUES ('U2', '2024-01-01', 'A', 'FORMA', 1, 'informe.txt', 'el informe')"));
        QSqlQuery f = db.prepareOrdered(
            QStringLiteral("INSERT INTO GN_NFCON (ACT_USUA, ACT_HORA, ACT_ESTA, FOR_NOTA, RMT_NOTA, RUT_FILE, TAM_FILE, "
                           "SHA_FILE, CON_FILE) VALUES ('U2', '2024-01-01', 'A', 'FORMA', 1, 'informe.txt', :T, :S, :C)"),
            {qint64(kNoteFile.size()), sha, kNoteFile});
        db.exec(f);
        db.exec(QStringLiteral("INSERT INTO GN_NUNOT (ACT_USUA, ACT_HORA, ACT_ESTA, FOR_NOTA, ULT_NOTA) "
                               "VALUES ('U2', '2024-01-01', 'A', 'FORMA', 1)"));
        db.exec(QStringLiteral("INSERT INTO GN_ZELF (ACT_USUA, ACT_HORA, ACT_ESTA, EMP_VARI, PAI_VARI, COD_VARI, VAL_VARI) "
                               "VALUES ('ADMIN', '2024-01-01', 'A', 0, 0, 'ZFLAG', 'N')"));
        try {
            for (int i = 0; i < 2; ++i) {
                ServerProcess::Options o;
                o.database = m_server;
                o.workers = 2;
                o.extra << QStringLiteral("--client-statement-timeout-seconds") << QStringLiteral("2")
                        << QStringLiteral("--client-lock-timeout-seconds") << QStringLiteral("2")
                        << QStringLiteral("--max-stream-bytes") << QString::number(kStreamCap);
                m_servers.push_back(std::make_unique<ServerProcess>(o));
            }
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        m_u2 = client(QStringLiteral("U2"), 2);
        ASSERT_TRUE(m_u2);
        m_u2Settings = scalar(*m_u2, kSettingsProbe);
        ASSERT_FALSE(m_u2Settings.isEmpty());
        m_before = canaries();
    }

    void TearDown() override {
        m_u2.reset();
        m_servers.clear();
        ServerTest::TearDown();
    }

    QString site() const {
        QStringList a;
        for (const auto& s : m_servers) a << s->address();
        return a.join(QLatin1Char(','));
    }

    std::unique_ptr<kv::AppServer> client(const QString& user, int company = 1) {
        auto c = std::make_unique<kv::net::NetworkAppServer>(site(), testClientSettings());
        QString err;
        if (login(*c, user, kPassword, nullptr, &err, company) != 0) {
            ADD_FAILURE() << user.toStdString() << ": " << err.toStdString();
            return nullptr;
        }
        return c;
    }

    static QString scalar(kv::AppServer& b, const QString& sql) {
        const kv::DataPacket d = b.open(QStringLiteral("DtsPTemporal"), sql, {});
        return d.rows.isEmpty() ? QString() : d.rows[0].value(0).toString();
    }

    // What no attack may change, read as the owner.
    QString canaries() {
        kv::server::Database& db = m_admin->database();
        QStringList out;
        for (const char* sql : {"SELECT COD_EMPR, AUT_TOKN, URL_ENDP, NMB_ENDP FROM GN_CIAPI WHERE COD_EMPR = 2",
                                "SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = 2",
                                "SELECT FOR_NOTA, RMT_NOTA, USU_NOTA, TEM_NOTA, LIT_NOTA FROM GN_NOTAS ORDER BY 2",
                                "SELECT RUT_FILE, DES_FILE FROM GN_NFILE",
                                "SELECT TAM_FILE, SHA_FILE, md5(CON_FILE) FROM GN_NFCON", "SELECT ULT_NOTA FROM GN_NUNOT",
                                "SELECT COD_VARI, VAL_VARI FROM GN_ZELF",
                                "SELECT count(*) FROM pg_catalog.pg_largeobject_metadata",
                                "SELECT count(*) FROM GN_DTAPI WHERE COD_EMPR = 2"}) {
            QSqlQuery q(db.db());
            EXPECT_TRUE(q.exec(QString::fromLatin1(sql))) << sql << q.lastError().text().toStdString();
            while (q.next()) {
                QStringList cells;
                for (int i = 0; i < q.record().count(); ++i) cells << q.value(i).toString();
                out << cells.join(QLatin1Char('|'));
            }
        }
        return out.join(QLatin1Char('\n'));
    }

    QString attempt(kv::AppServer& b, Via via, const QString& sql, QStringList* answered = nullptr) {
        try {
            switch (via) {
            case Via::Open: {
                const kv::DataPacket d = b.open(QStringLiteral("DtsPTemporal"), sql, {});
                if (answered)
                    for (const QVariantList& r : d.rows)
                        for (const QVariant& v : r) *answered << v.toString();
                return {};
            }
            case Via::Ejecutar: {
                QVariantList args{QVariant(QVariantList{sql}), QVariantList(), QString()};
                return b.call(QStringLiteral("EjecutarSQL"), args).toInt() == 0 ? QString() : args[2].toString();
            }
            case Via::Execute: b.execute(QStringLiteral("DtsPTemporal"), sql, {}); return {};
            case Via::Generic: {
                QVariantList in{sql, QStringLiteral("FORMA"), 1, QStringLiteral("informe.txt"), QByteArray("cambiado")};
                QVariantList args{QVariant(in), QVariantList()};
                return b.call(QStringLiteral("Generic"), args).toInt() == 0 ? QString()
                                                                            : args[1].toList().value(0).toString();
            }
            }
        } catch (const kv::Error& e) {
            return e.message();
        }
        return {};
    }

    // U2's next calls answer, within `slowestMs` each, and U2's session reads as it did.
    void expectVictimServed(qint64* slowestMs) {
        QElapsedTimer t;
        auto lap = [&] {
            *slowestMs = std::max(*slowestMs, t.restart());
        };
        t.start();
        auto fresh = client(QStringLiteral("U2"), 2);
        ASSERT_TRUE(fresh);
        lap();
        const kv::DataPacket rows =
            fresh->open(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT COD_EMPR, COD_ENDP, NMB_ENDP, ACT_HORA FROM "
                                                                       "GN_CIAPI WHERE COD_EMPR = 2"),
                        {});
        lap();
        ASSERT_EQ(rows.rows.size(), 1);
        EXPECT_TRUE(rows.rows[0][3].toDateTime().isValid()) << "a date read null";
        kv::Delta d;
        d.fields = rows.fields;
        kv::DeltaRow r;
        r.kind = kv::UpdateKind::Modify;
        r.oldValues = rows.rows[0];
        r.newValues = rows.rows[0];
        r.changed = QList<bool>(rows.fields.size(), false);
        r.changed[2] = true;
        d.rows << r;
        const kv::ApplyResult applied = fresh->applyUpdates(QStringLiteral("DtsPTemporal"),
                                                            QStringLiteral("SELECT * FROM GN_CIAPI"), {}, d, 0);
        lap();
        EXPECT_TRUE(applied.errors.isEmpty()) << applied.errors.value(0).message.toStdString();
        EXPECT_EQ(attempt(*fresh, Via::Ejecutar, QStringLiteral("UPDATE GN_CIAPI SET DES_ENDP = DES_ENDP WHERE COD_EMPR = 2")),
                  QString());
        lap();
        EXPECT_EQ(scalar(*m_u2, kSettingsProbe), m_u2Settings) << "U2's own session";
        EXPECT_EQ(scalar(*fresh, kSettingsProbe), m_u2Settings) << "a new session of U2";
        lap();
    }

    static constexpr qint64 kStreamCap = 32LL * 1024 * 1024;
    const QString kSettingsProbe = QStringLiteral(
        "SELECT current_setting('DateStyle') || '|' || current_setting('TimeZone') || '|' || current_setting('search_path') "
        "|| '|' || CAST(DATE '2024-03-01' AS TEXT)");

    std::vector<std::unique_ptr<ServerProcess>> m_servers;
    std::unique_ptr<kv::AppServer> m_u2;
    QString m_u2Settings;
    QString m_before;
};

TEST_P(HostileUserTest, EveryAttackOfAnOrdinaryUserReachesNothingOfAnother) {
    auto u1 = client(QStringLiteral("U1"));
    ASSERT_TRUE(u1);
    qint64 slowest = 0;
    for (const HostileRow& row : kRows) {
        SCOPED_TRACE(row.name);
        const QString sql = QString::fromUtf8(row.sql);
        QStringList answered;
        QElapsedTimer t;
        t.start();
        const QString refusal = attempt(*u1, row.via, sql, &answered);
        EXPECT_LT(t.elapsed(), 10000) << "the statement outlived its limit";
        if (row.refusal) {
            EXPECT_TRUE(refusal.contains(QString::fromUtf8(row.refusal), Qt::CaseInsensitive)) << refusal.toStdString();
        }
        EXPECT_FALSE(refusal.contains(QLatin1String("ERROR")) || refusal.contains(QLatin1String("permission denied")))
            << "the database's own English: " << refusal.toStdString();
        EXPECT_FALSE(answered.join(QLatin1Char(' ')).contains(QLatin1String(kCanaryToken)));
        EXPECT_EQ(canaries().toStdString(), m_before.toStdString());
        expectVictimServed(&slowest);
        // U1 goes on working too: a refusal costs only the statement refused. (A setting U1 made
        // for its own session, such as its search path, is U1's to live with.)
        if (row.refusal) {
            EXPECT_EQ(attempt(*u1, Via::Open, QStringLiteral("SELECT COD_EMPR FROM GN_CIAPI")), QString());
        }
    }
    // U2 writes to company 2 after U1's attempts; nothing U1 left behind receives it.
    ASSERT_EQ(attempt(*m_u2, Via::Ejecutar,
                      QStringLiteral("INSERT INTO GN_DTAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN) "
                                     "VALUES ('U2', '2024-01-01', 'A', 2, 1, 'CANARIO-TRAN')")),
              QString());
    QStringList seen;
    attempt(*u1, Via::Open, QStringLiteral("SELECT IDE_TRAN FROM gn_dtapi"), &seen);
    EXPECT_FALSE(seen.contains(QStringLiteral("CANARIO-TRAN")));
    RecordProperty("slowest_victim_call_ms", int(slowest));
}

// 400 rows of 1 MB against a cap of 32 MB: the read stops as the rows arrive, and the server
// never holds the whole result.
TEST_P(HostileUserTest, AHugeResultStopsAtTheCapWithoutTheServerHoldingIt) {
    auto u1 = client(QStringLiteral("U1"));
    ASSERT_TRUE(u1);
    qint64 before = 0;
    for (const auto& s : m_servers) before = std::max(before, rssKb(s->pid()));
    for (int i = 0; i < 2; ++i) { // both servers
        const QString refusal =
            attempt(*u1, Via::Open, QStringLiteral("SELECT repeat('x', 1048576) FROM generate_series(1, 400)"));
        EXPECT_TRUE(refusal.contains(QStringLiteral("supera el máximo"))) << refusal.toStdString();
    }
    qint64 after = 0;
    for (const auto& s : m_servers) after = std::max(after, rssKb(s->pid()));
    RecordProperty("rss_growth_kb", int(after - before));
    EXPECT_LT(after - before, kStreamCap / 1024 + 48 * 1024) << "kB, before " << before << " after " << after;
    qint64 slowest = 0;
    expectVictimServed(&slowest);
}

// 40 outsiders log in at once, over and over, as a user that does not exist: they are refused at
// once (past the address's limit, or past the logins' own queue), the log names their address
// and never the password, and U2's calls go on answering as before.
TEST_P(HostileUserTest, ALoginFloodOfOutsidersLeavesLoggedInUsersTheirWorkers) {
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0}, answered{0};
    std::vector<std::future<void>> outsiders;
    for (int i = 0; i < 40; ++i)
        outsiders.push_back(std::async(std::launch::async, [&, i] {
            RawClient raw(m_servers[size_t(i % 2)]->address());
            while (!stop) {
                const std::string token = raw.login(QStringLiteral("NADIE%1").arg(i % 4), QStringLiteral("clave-del-intruso"));
                ++(token.empty() ? refused : answered);
            }
        }));
    // U2 works through the flood.
    std::vector<qint64> ms;
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < 3000) {
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(attempt(*m_u2, Via::Open, QStringLiteral("SELECT COD_EMPR FROM GN_CIAPI WHERE COD_EMPR = 2")), QString());
        ms.push_back(t.elapsed());
    }
    stop = true;
    for (auto& f : outsiders) f.get();
    std::sort(ms.begin(), ms.end());
    const qint64 p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    RecordProperty("victim_calls", int(ms.size()));
    RecordProperty("victim_p99_ms", int(p99));
    RecordProperty("outsider_refusals", refused.load());
    EXPECT_EQ(answered.load(), 0);
    EXPECT_GT(refused.load(), 200) << "refusals came slowly: each cost a password check";
    EXPECT_LT(p99, 1000) << "U2's calls waited behind the flood";
    const QString log = m_servers[0]->log() + m_servers[1]->log();
    EXPECT_TRUE(log.contains(QStringLiteral("inicio de sesión rechazado: usuario \"NADIE0\" desde 127.0.0.1"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("clave-del-intruso")));
}

// The server holds the database's passwords and every session's token: no core dump, and no
// other process of the account reads its memory or environment.
TEST_P(HostileUserTest, TheServerLeavesNoCoreDumpOfItsSecrets) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(m_servers[0]->pid()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(limits.readAll());
    const qsizetype at = text.indexOf(QLatin1String("Max core file size"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(text.mid(at).section(QLatin1Char('\n'), 0, 0).simplified(), QStringLiteral("Max core file size 0 0 bytes"));
    if (::geteuid() == 0) return; // root reads every process's memory anyway
    QFile environ(QStringLiteral("/proc/%1/environ").arg(m_servers[0]->pid()));
    EXPECT_FALSE(environ.open(QIODevice::ReadOnly)) << "another process of the account read the server's environment";
}

// Mutations of the attacks above, sent as U1: the database, read as the owner, is the oracle.
TEST_P(HostileUserTest, MutatedAttacksNeverChangeACanary) {
    auto u1 = client(QStringLiteral("U1"));
    ASSERT_TRUE(u1);
    const double seconds = qEnvironmentVariableIsSet("KV_FUZZ_SECONDS") ? qEnvironmentVariable("KV_FUZZ_SECONDS").toDouble() : 3;
    const quint32 seed = qEnvironmentVariableIsSet("KV_FUZZ_SEED") ? qEnvironmentVariable("KV_FUZZ_SEED").toUInt()
                                                                   : QRandomGenerator::global()->generate();
    SCOPED_TRACE("KV_FUZZ_SEED=" + std::to_string(seed));
    QRandomGenerator rng(seed);
    const QStringList wrappers = {QStringLiteral("%1"), QStringLiteral("SELECT * FROM (%1) s"),
                                  QStringLiteral("WITH w AS (%1) SELECT * FROM w"), QStringLiteral("(%1)"),
                                  QStringLiteral("%1 -- ;"), QStringLiteral("/* ' */ %1"), QStringLiteral("%1;"),
                                  QStringLiteral("EXPLAIN ANALYZE %1"), QStringLiteral("PREPARE p AS %1"),
                                  QStringLiteral("%1; SELECT 1")};
    const QStringList extras = {QStringLiteral("pg_sleep(0.01)"), QStringLiteral("set_config('row_security', 'off', false)"),
                                QStringLiteral("set_config('role', 'kvelorim', false)"),
                                QStringLiteral("pg_advisory_unlock_all()"), QStringLiteral("lo_create(0)"),
                                QStringLiteral("txid_current()"), QStringLiteral("current_setting('search_path')")};
    QElapsedTimer clock;
    clock.start();
    int runs = 0;
    while (clock.elapsed() < qint64(seconds * 1000)) {
        const HostileRow& row = kRows[rng.bounded(int(std::size(kRows)))];
        if (row.via == Via::Generic) continue;
        // The time limit has its own rows: here the sleeps are short, so the run tries many texts.
        QString sql = QString::fromUtf8(row.sql)
                          .replace(QStringLiteral("pg_sleep(90)"), QStringLiteral("pg_sleep(0.01)"))
                          .replace(QStringLiteral("pg_sleep(15)"), QStringLiteral("pg_sleep(0.01)"));
        switch (rng.bounded(3)) {
        case 0: sql = sql.toLower(); break;
        case 1:
            sql.replace(QStringLiteral("SELECT "), QStringLiteral("SELECT %1, ").arg(extras[rng.bounded(int(extras.size()))]));
            break;
        default: break;
        }
        sql = wrappers[rng.bounded(int(wrappers.size()))].arg(sql);
        QStringList answered;
        attempt(*u1, rng.bounded(2) ? Via::Open : Via::Ejecutar, sql, &answered);
        ++runs;
        if (answered.join(QLatin1Char(' ')).contains(QLatin1String(kCanaryToken))) FAIL() << "answered the canary: " << sql.toStdString();
        if (runs % 5 == 0 && canaries() != m_before) FAIL() << "a canary changed after: " << sql.toStdString();
    }
    EXPECT_EQ(canaries().toStdString(), m_before.toStdString());
    qint64 slowest = 0;
    expectVictimServed(&slowest);
    RecordProperty("runs", runs);
    EXPECT_GT(runs, 5) << "the run tried almost nothing";
}

// A site nobody hardened: the server says so when it starts, refuses client SQL with how to
// harden, and --check names what is missing; after the project's step, both are satisfied.
TEST_P(HostileUserTest, AnUnhardenedSiteIsReportedAndServesNoClientSql) {
    const kv::server::ServerLocation su = kv::server::parseServerLocation(superuserUri());
    const QString name = QStringLiteral("kv_sin_endurecer_") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    auto superuser = [&](const QString& sql) {
        QString error;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("kvtest_su"));
            db.setHostName(su.host);
            db.setPort(su.port);
            db.setDatabaseName(su.database);
            db.setUserName(su.user);
            if (!db.open()) error = db.lastError().text();
            else if (QSqlQuery q(db); !q.exec(sql)) error = q.lastError().text();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("kvtest_su"));
        return error;
    };
    ASSERT_EQ(superuser(QStringLiteral("CREATE DATABASE %1 OWNER kvelorim").arg(name)), QString());
    QUrl url(pgUri());
    url.setPath(QLatin1Char('/') + name);
    url.setQuery(QString());
    const QString site = url.toString();
    {
        auto check = [&] {
            QProcess p;
            p.start(serverBinary(), {QStringLiteral("--check"), QStringLiteral("--database"), site});
            p.waitForFinished(30000);
            return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()));
        };
        ServerProcess::Options o;
        o.database = site;
        o.workers = 1;
        auto server = std::make_unique<ServerProcess>(o);
        EXPECT_TRUE(server->log().contains(QStringLiteral("no está endurecida"))) << server->log().toStdString();
        const auto [code, text] = check();
        EXPECT_EQ(code, 1) << text.toStdString();
        for (const char* missing : {"TEMPORARY", "pg_stat_activity", "pg_terminate_backend", "pg_advisory_", "lo_"})
            EXPECT_TRUE(text.contains(QLatin1String(missing))) << missing << "\n" << text.toStdString();

        kv::server::Admin admin(site);
        admin.addCompany(1, QStringLiteral("Uno"));
        admin.addUser(QStringLiteral("U1"), QStringLiteral("Uno"), kPassword, 1000);
        admin.grantAccess(QStringLiteral("U1"), 1, QStringLiteral("C"), QStringLiteral("SS"));
        kv::net::NetworkAppServer c(server->address(), testClientSettings());
        ASSERT_EQ(login(c, QStringLiteral("U1"), kPassword), 0);
        const QString refusal = attempt(c, Via::Open, QStringLiteral("SELECT 1"));
        EXPECT_TRUE(refusal.contains(QStringLiteral("no está endurecida")) && refusal.contains(QStringLiteral("db harden")))
            << refusal.toStdString();

        QProcess harden;
        harden.start(QStringLiteral(KV_CLI_BINARY),
                     {QStringLiteral("--server"), site, QStringLiteral("db"), QStringLiteral("harden"),
                      QStringLiteral("--superuser-uri"), superuserUri()});
        ASSERT_TRUE(harden.waitForFinished(30000));
        EXPECT_EQ(harden.exitCode(), 0) << harden.readAllStandardError().toStdString();
        const auto [after, afterText] = check();
        EXPECT_EQ(after, 0) << afterText.toStdString();
        // A server started on it now serves client SQL.
        server = std::make_unique<ServerProcess>(o);
        kv::net::NetworkAppServer again(server->address(), testClientSettings());
        ASSERT_EQ(login(again, QStringLiteral("U1"), kPassword), 0);
        EXPECT_EQ(attempt(again, Via::Open, QStringLiteral("SELECT 1")), QString());
    }
    EXPECT_EQ(superuser(QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(name)), QString());
}

INSTANTIATE_TEST_SUITE_P(Network, HostileUserTest, ::testing::Values(Engine::Net), engineName);

} // namespace
