// The server's life: --check for scripts, SIGTERM that lets the call in flight finish, the
// session start of the module over protocol "DCOM", and the systemd units.

#include "../bridge/ServerFixture.h"
#include "NetTestSupport.h"
#include "tests/support/http/TestHttpServer.h"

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
#include <atomic>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <cstring>
#include <unistd.h>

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

// Waits (up to 30 s) until a statement waits on a lock of this test's GN_DTAPI (other tests
// share the cluster and its lock table).
bool someoneWaitsOnALock(kv::server::Database& db) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        QSqlQuery q(db.db());
        if (q.exec(QStringLiteral("select count(*) from pg_locks where not granted and relation = 'gn_dtapi'::regclass")) &&
            q.next() && q.value(0).toInt() > 0)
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

// A port nobody listens on now.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

struct Ran {
    int code;
    QString output;
};

Ran run(const QString& program, const QStringList& args, const QMap<QString, QString>& env = {}) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (auto it = env.cbegin(); it != env.cend(); ++it) e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

} // namespace

class NetworkServerLifeTest : public ServerTest {};

TEST_P(NetworkServerLifeTest, ProcessesSharingOnePortServeItAndOneMayDie) {
    const int port = freePort();
    ServerProcess::Options o;
    o.database = m_server;
    o.workers = 2;
    o.listen = QStringLiteral("127.0.0.1:%1").arg(port);
    ServerProcess first(o), second(o); // SO_REUSEPORT: both bind the same port
    const QString address = QStringLiteral("localhost:%1").arg(port);
    kv::net::NetworkAppServer client(address, testClientSettings());
    ASSERT_EQ(login(client, QStringLiteral("ANA"), kPassword), 0);
    QVariantList none;
    EXPECT_TRUE(client.call(QStringLiteral("BuscarFechaServidor"), none).toDateTime().isValid());
    // Whichever process holds the client's connection dies: the next read reaches the other.
    first.signal(SIGKILL);
    EXPECT_EQ(first.waitForExit(), -1);
    for (int i = 0; i < 5; ++i) {
        QVariantList args;
        EXPECT_TRUE(client.call(QStringLiteral("BuscarFechaServidor"), args).toDateTime().isValid()) << i;
    }
    EXPECT_TRUE(isServing(address));
}

TEST_P(NetworkServerLifeTest, CommandLineReachesTheNetworkServer) {
    const QMap<QString, QString> env{{QStringLiteral("KVELORIM_SERVER_CA"), NetCertFiles::shared().ca},
                                     {QStringLiteral("KVELORIM_PASSWORD"), kPassword}};
    const QString server = QStringLiteral("dcom://") + m_net->address();
    const Ran ok = run(QStringLiteral(KV_CLI_BINARY), {QStringLiteral("--server"), server, QStringLiteral("--user"),
                                                      QStringLiteral("ANA"), QStringLiteral("log")},
                       env);
    EXPECT_EQ(ok.code, 0) << ok.output.toStdString();
    const Ran wrong = run(QStringLiteral(KV_CLI_BINARY),
                          {QStringLiteral("--server"), server, QStringLiteral("--user"), QStringLiteral("ANA"),
                           QStringLiteral("log")},
                          {{QStringLiteral("KVELORIM_SERVER_CA"), NetCertFiles::shared().otherCa},
                           {QStringLiteral("KVELORIM_PASSWORD"), kPassword}});
    EXPECT_NE(wrong.code, 0);
    EXPECT_TRUE(wrong.output.contains(QStringLiteral("Non successful connection Server!"))) << wrong.output.toStdString();
    const Ran empty = run(QStringLiteral(KV_CLI_BINARY), {QStringLiteral("--server"), QStringLiteral("dcom://"),
                                                         QStringLiteral("--user"), QStringLiteral("ANA"), QStringLiteral("log")},
                          env);
    EXPECT_EQ(empty.code, 2) << empty.output.toStdString();
    EXPECT_TRUE(empty.output.contains(QStringLiteral("Falta el equipo del servidor de red"))) << empty.output.toStdString();
}

// `kvelorim run --parallel 4` over the network server: one login for the whole run (the workers
// join its session on connections of their own) and every row stored once; a session the server
// ends under a run stops it (exit 2, the resume command), and the resumed run ends every row 0
// exactly once.
TEST_P(NetworkServerLifeTest, ARunOfManyWorkersLogsInOnceStoresEveryRowOnceAndStopsWhenItsSessionEnds) {
    kv::test::TestHttpServer api;
    api.echo("/eco");
    std::atomic<int> slowCalls{0};
    api.onPost("/lento", [&](const httplib::Request& req, httplib::Response& res) {
        ++slowCalls;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        res.set_content(req.body, "application/json");
    });
    QTemporaryDir dir;
    QFile catalogue(dir.filePath(QStringLiteral("catalogo.json")));
    ASSERT_TRUE(catalogue.open(QIODevice::WriteOnly));
    catalogue.write(QStringLiteral(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":7,"name":"Red",
        "endpoints":[{"code":170,"name":"Eco","url":"%1","resource":"eco","elements":[{"item":1,"name":"nombre"}]},
                     {"code":171,"name":"Lento","url":"%1","resource":"lento","elements":[{"item":1,"name":"nombre"}]}]}]})")
                        .arg(api.baseUrl())
                        .toUtf8());
    catalogue.close();
    QFile data(dir.filePath(QStringLiteral("datos.csv")));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    const int n = 200;
    data.write("nombre\n");
    for (int i = 1; i <= n; ++i)
        data.write("Persona " + QByteArray::number(i) + "\n");
    data.close();

    const QMap<QString, QString> env{{QStringLiteral("KVELORIM_SERVER_CA"), NetCertFiles::shared().ca},
                                     {QStringLiteral("KVELORIM_PASSWORD"), kPassword}};
    const QStringList as{QStringLiteral("--server"), QStringLiteral("dcom://") + m_net->address(),
                         QStringLiteral("--user"), QStringLiteral("ANA")};
    const Ran imported =
        run(QStringLiteral(KV_CLI_BINARY), as + QStringList{"catalogue", "import", catalogue.fileName()}, env);
    ASSERT_EQ(imported.code, 0) << imported.output.toStdString();
    m_admin->grantGroup(QStringLiteral("ANA"), 1, 7);

    kv::server::Database& db = m_admin->database();
    const auto scalar = [&](const QString& sql) {
        QSqlQuery q = db.prepare(sql, {});
        db.exec(q);
        return q.next() ? q.value(0).toInt() : -1;
    };
    const int logins = scalar(QStringLiteral("select count(*) from GN_SESIO where COD_USUA = 'ANA'"));
    const Ran r = run(QStringLiteral(KV_CLI_BINARY),
                      as + QStringList{"run", "170", "--data", data.fileName(), "--parallel", "4"}, env);
    ASSERT_EQ(r.code, 0) << r.output.toStdString();
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from GN_SESIO where COD_USUA = 'ANA'")) - logins, 1);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from KV_SESION where COD_USUA = 'ANA'")), 0); // ended
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from GN_DTAPI where COD_ENDP = 170 and COD_RETO = 0")), n);
    EXPECT_EQ(scalar(QStringLiteral("select count(distinct NUM_FILA) from GN_CRAPI")), n);

    // The session ends under the next run (as an expiry or a logout elsewhere would end it).
    QProcess cut;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        e.insert(it.key(), it.value());
    cut.setProcessEnvironment(e);
    cut.setProcessChannelMode(QProcess::MergedChannels);
    cut.start(QStringLiteral(KV_CLI_BINARY), as + QStringList{"run", "171", "--data", data.fileName(), "--parallel", "2"});
    ASSERT_TRUE(cut.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    while (slowCalls.load() < 40 && waited.elapsed() < 60000)
        QThread::msleep(2);
    db.exec(QStringLiteral("delete from KV_SESION where COD_USUA = 'ANA'"));
    ASSERT_TRUE(cut.waitForFinished(60000));
    const QString out = QString::fromUtf8(cut.readAll());
    EXPECT_EQ(cut.exitCode(), 2) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("La sesión de la corrida terminó"))) << out.toStdString();
    static const QRegularExpression resume(QStringLiteral("--resume ([0-9A-F-]{36})"));
    const QString runId = resume.match(out).captured(1);
    ASSERT_EQ(runId.size(), 36) << out.toStdString();
    const QString ended0 = QStringLiteral("from GN_CRAPI c join GN_DTAPI t on t.COD_EMPR = c.COD_EMPR and t.IDE_TRAN = "
                                          "c.IDE_TRAN where t.COD_RETO = 0 and c.IDE_CORR = '%1'")
                               .arg(runId);
    ASSERT_LT(scalar("select count(*) " + ended0), n) << "the run ended before its session";
    // Calls in flight when the session ended have no outcome on record: only --resend-unknown
    // sends them again.
    const Ran resumed = run(QStringLiteral(KV_CLI_BINARY),
                            as + QStringList{"run", "171", "--data", data.fileName(), "--resume", runId,
                                             "--resend-unknown"},
                            env);
    ASSERT_EQ(resumed.code, 0) << resumed.output.toStdString();
    EXPECT_EQ(scalar("select count(*) " + ended0), n);
    EXPECT_EQ(scalar("select count(distinct c.NUM_FILA) " + ended0), n);
}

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

// systemd's readiness protocol: READY=1 once the server listens and the database answered,
// STOPPING=1 at SIGTERM.
TEST_P(NetworkServerLifeTest, SystemdHearsReadyAndStopping) {
    QTemporaryDir dir;
    const QByteArray path = dir.filePath(QStringLiteral("notify")).toLocal8Bit();
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.constData(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    auto next = [&] {
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        return n > 0 ? QString::fromUtf8(buf, int(n)) : QString();
    };
    ServerProcess::Options o;
    o.database = m_server;
    o.workers = 1;
    o.env.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(path));
    ServerProcess server(o);
    const QString ready = next();
    EXPECT_TRUE(ready.startsWith(QStringLiteral("READY=1"))) << ready.toStdString();
    EXPECT_TRUE(ready.contains(QString::number(server.port()))) << ready.toStdString();
    server.signal(SIGTERM);
    EXPECT_EQ(next(), QStringLiteral("STOPPING=1"));
    EXPECT_EQ(server.waitForExit(), 0);
    ::close(fd);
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
        // A company entered later is the session's too: the next call may reach another server.
        QVariantList first{QVariantList{1}};
        connection.call(QStringLiteral("AsignaEmpresa"), first);
        QSqlQuery later = m_admin->database().prepare(QStringLiteral("select COD_EMPR from KV_SESION"), {});
        m_admin->database().exec(later);
        ASSERT_TRUE(later.next());
        EXPECT_EQ(later.value(0).toInt(), 1);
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

// Settings the server refuses before it opens anything, each with a text that says why.
TEST(NetworkServerOptions, UnsafeOrIncompleteSettingsAreRefused) {
    QTemporaryDir dir;
    const NetCertFiles& certs = NetCertFiles::shared();
    auto config = [&](const char* name, const QByteArray& text, QFile::Permissions mode) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        f.close();
        f.setPermissions(mode);
        return path;
    };
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    const QByteArray withPassword = "[server]\ndatabase = postgresql://kv:secreta@127.0.0.1:1/kv\ncert = " +
                                    certs.serverCert.toUtf8() + "\nkey = " + certs.serverKey.toUtf8() + "\n";
    const QString readable = config("readable.ini", withPassword, ownerOnly | QFile::ReadGroup | QFile::ReadOther);
    const QString unknown = config("unknown.ini", "[server]\nverify = false\n", ownerOnly);
    struct Case {
        const char* name;
        QStringList args;
        const char* text;
    };
    const QStringList tls{QStringLiteral("--cert"), certs.serverCert, QStringLiteral("--key"), certs.serverKey};
    const Case cases[] = {
        {"password in --database", QStringList{"--database", "postgresql://kv:secreta@127.0.0.1/kv"} + tls,
         "no van en --database"},
        {"clients' password in --database",
         QStringList{"--database", "postgresql://kv@127.0.0.1/kv?client_password=secreta"} + tls, "no van en --database"},
        {"config with a password others can read", {"--config", readable}, "chmod 600"},
        {"SQLite database", QStringList{"--database", "/tmp/kv.db"} + tls, "solo bases PostgreSQL"},
        {"no certificate", {"--database", "postgresql://kv@127.0.0.1/kv"}, "solo con TLS"},
        {"client certificates without their authority",
         QStringList{"--database", "postgresql://kv@127.0.0.1/kv", "--require-client-cert"} + tls, "--client-ca"},
        {"unknown option", {"--insecure"}, "Opción desconocida: --insecure"},
        {"unknown key in the config", {"--config", unknown}, "clave desconocida en [server]: verify"},
        {"workers out of range", QStringList{"--database", "postgresql://kv@127.0.0.1/kv", "--workers", "0"} + tls,
         "workers debe ser un número entre 1 y 256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran r = run(serverBinary(), c.args);
        EXPECT_EQ(r.code, 2) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains(QString::fromUtf8(c.text))) << r.output.toStdString();
        EXPECT_FALSE(r.output.contains(QStringLiteral("secreta"))) << "the password reached the output";
    }
    // The same file, the owner's only, is read (and then the database is what fails, without
    // its password in the log).
    QFile::setPermissions(readable, ownerOnly);
    const Ran r = run(serverBinary(), {QStringLiteral("--config"), readable});
    EXPECT_EQ(r.code, 1) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(QStringLiteral("postgresql://kv@127.0.0.1:1/kv"))) << r.output.toStdString();
    EXPECT_FALSE(r.output.contains(QStringLiteral("secreta"))) << r.output.toStdString();
}
