// The server's life: --check for scripts, SIGTERM that lets the call in flight finish, the
// session start of the module over protocol "DCOM", and the systemd units.

#include "../bridge/ServerFixture.h"
#include "NetTestSupport.h"

#include "appserver/Database.h"
#include "appserver/network/NetworkAppServer.h"
#include "shell/SDCOMConnection.h"
#include "shell/SessionStart.h"
#include "shell/SessionValues.h"
#include "platform/text/Text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <future>

using namespace kvtest;

namespace {

int runCheck(const QString& address) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KVELORIM_SERVER_CA"), NetCertFiles::shared().ca);
    p.setProcessEnvironment(env);
    p.start(serverBinary(), {QStringLiteral("--check"), address});
    p.waitForFinished(30000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Waits (up to 30 s) until a statement of the database waits on a lock.
bool someoneWaitsOnALock(kv::server::Database& db) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        QSqlQuery q(db.db());
        if (q.exec(QStringLiteral("select count(*) from pg_locks where not granted")) && q.next() && q.value(0).toInt() > 0)
            return true;
        QThread::msleep(20);
    }
    return false;
}

kv::Delta transactionDelta(const kv::FieldDefs& fields, const QString& id) {
    kv::Delta d;
    d.fields = fields;
    kv::DeltaRow r;
    r.kind = kv::UpdateKind::Insert;
    const QHash<QString, QVariant> v{{"ACT_USUA", "ANA"}, {"ACT_HORA", QDateTime::currentDateTime()}, {"ACT_ESTA", "A"},
                                     {"COD_EMPR", 1},     {"COD_ENDP", 1},                            {"IDE_TRAN", id}};
    for (const kv::FieldDef& f : fields) r.newValues << v.value(f.name);
    d.rows << r;
    return d;
}

} // namespace

class NetworkServerLifeTest : public ServerTest {};

TEST_P(NetworkServerLifeTest, CheckAnswersForScriptsAndSigtermLetsTheCallInFlightFinish) {
    ServerProcess::Options o;
    o.database = m_server;
    o.workers = 2;
    ServerProcess server(o);
    EXPECT_EQ(runCheck(server.address()), 0);
    EXPECT_EQ(runCheck(QStringLiteral("localhost:1")), 1); // nobody there

    kv::net::NetworkAppServer client(server.address(), testClientSettings());
    ASSERT_EQ(login(client, QStringLiteral("ANA"), kPassword), 0);
    const kv::DataPacket dt = client.open(QStringLiteral("SPridrGnDtapi"), {}, {});

    // A call held by a lock is in flight when SIGTERM comes.
    kv::server::Database& db = m_admin->database();
    db.exec(QStringLiteral("BEGIN"));
    db.exec(QStringLiteral("LOCK TABLE GN_DTAPI IN EXCLUSIVE MODE"));
    auto inFlight = std::async(std::launch::async, [&] {
        return client.applyUpdates(QStringLiteral("SPridrGnDtapi"), {}, {}, transactionDelta(dt.fields, "DRAIN-1"), 0);
    });
    ASSERT_TRUE(someoneWaitsOnALock(db));
    server.signal(SIGTERM);
    // Draining: no longer SERVING for balancers and scripts, while the call goes on.
    QElapsedTimer t;
    t.start();
    while (runCheck(server.address()) == 0 && t.elapsed() < 10000) QThread::msleep(50);
    EXPECT_NE(runCheck(server.address()), 0);
    db.exec(QStringLiteral("COMMIT"));
    const kv::ApplyResult r = inFlight.get();
    EXPECT_TRUE(r.committed);
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_EQ(server.waitForExit(), 0) << server.log().toStdString();
    QSqlQuery q = db.prepare(QStringLiteral("select count(*) from GN_DTAPI where IDE_TRAN = 'DRAIN-1'"), {});
    db.exec(q);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
}

TEST_P(NetworkServerLifeTest, SessionStartOverDcomLogsInEntersTheCompanyAndEndsTheSession) {
    qputenv("KVELORIM_SERVER_CA", NetCertFiles::shared().ca.toLocal8Bit());
    const kv::FormatSettings saved = kv::FormatSettings::process();
    gStNombProg = QStringLiteral("KVelorim");
    {
        SDCOMConnection connection;
        connection.setObjectName(QStringLiteral("DCOMCnction"));
        kv::storeHostValues(QStringLiteral("DCOM"), QString(), m_net->address(), QStringLiteral("ANA"), kPassword,
                            QStringLiteral("2DS"), QString(), QStringLiteral("7.0"));
        const kv::SessionStartResult r = kv::startSession(connection);
        EXPECT_EQ(r.outcome, kv::SessionStartResult::Outcome::Started) << r.messages.join('|').toStdString();
        EXPECT_EQ(r.engine, QStringLiteral("PG"));
        ASSERT_EQ(r.companies.size(), 2);
        EXPECT_EQ(r.currentCompany, QStringLiteral("2"));
        // The company the start entered is the session's, on every server.
        QSqlQuery q = m_admin->database().prepare(QStringLiteral("select COD_EMPR from KV_SESION"), {});
        m_admin->database().exec(q);
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 2);
        kv::endSession(connection);
        connection.setConnected(false); // the module's tear-down: the session row goes
        QSqlQuery n = m_admin->database().prepare(QStringLiteral("select count(*) from KV_SESION"), {});
        m_admin->database().exec(n);
        ASSERT_TRUE(n.next());
        EXPECT_EQ(n.value(0).toInt(), 0);
    }
    {
        SDCOMConnection connection;
        connection.setObjectName(QStringLiteral("DCOMCnction"));
        kv::storeHostValues(QStringLiteral("DCOM"), QString(), m_net->address(), QStringLiteral("ANA"),
                            QStringLiteral("otra"), QStringLiteral("1CSS"), QString(), QStringLiteral("7.0"));
        try {
            kv::startSession(connection);
            ADD_FAILURE() << "a wrong password started a session";
        } catch (const kv::Error& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Error al iniciar sesión: Usuario o contraseña inválidos")))
                << e.what();
        }
    }
    kv::FormatSettings::process() = saved;
    qunsetenv("KVELORIM_SERVER_CA");
}

INSTANTIATE_TEST_SUITE_P(Network, NetworkServerLifeTest, ::testing::Values(Engine::Net), engineName);

TEST(NetworkServerUnits, SystemdAcceptsBothUnits) {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty()) GTEST_SKIP() << "systemd-analyze not installed";
    QTemporaryDir dir;
    for (const char* name : {"kvelorim-server.service", "kvelorim-server@.service"}) {
        SCOPED_TRACE(name);
        QFile in(QStringLiteral(KV_SOURCE_DIR "/apps/kvelorim-server/") + QLatin1String(name));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        // The unit as installed, with the binary of this build in place of /usr/bin's.
        QByteArray text = in.readAll();
        text.replace("/usr/bin/kvelorim-server", serverBinary().toUtf8());
        QString target = dir.filePath(QLatin1String(name));
        QFile out(target);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
        out.close();
        if (QLatin1String(name).contains(QLatin1Char('@'))) {
            const QString instance = dir.filePath(QStringLiteral("kvelorim-server@1.service"));
            QFile::copy(target, instance);
            target = instance;
        }
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), target});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString output = QString::fromUtf8(p.readAll());
        EXPECT_EQ(p.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.trimmed().isEmpty()) << output.toStdString();
        for (const char* setting : {"Type=notify", "NoNewPrivileges=yes", "ProtectSystem=strict", "ProtectHome=yes",
                                    "PrivateTmp=yes", "LoadCredential=server.key:", "User=kvelorim"})
            EXPECT_TRUE(text.contains(setting)) << setting;
    }
}
