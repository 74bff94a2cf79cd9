#include "ServerFixture.h"

#include "appserver/network/NetworkAppServer.h"
#include "platform/text/Error.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>

namespace kvtest {

QString pgUri() { return QString::fromLocal8Bit(qgetenv("KV_TEST_PG_URI")).trimmed(); }
bool pgRequired() { return qgetenv("KV_REQUIRE_PG") == "1"; }

QString superuserUri() {
    const QString set = QString::fromLocal8Bit(qgetenv("KV_TEST_PG_SUPERUSER_URI")).trimmed();
    if (!set.isEmpty()) return set;
    QUrl url(pgUri());
    url.setUserName(QStringLiteral("postgres"));
    url.setPassword(QString());
    url.setQuery(QString());
    return url.toString();
}

QString newServerText(Engine engine, QTemporaryDir& dir) {
    if (engine == Engine::SQLite) return dir.filePath(QStringLiteral("kvelorim.db"));
    const QString uri = pgUri();
    if (uri.isEmpty()) return {};
    const QString schema = QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
    return uri + (uri.contains(QLatin1Char('?')) ? QStringLiteral("&schema=") : QStringLiteral("?schema=")) + schema;
}

void dropServer(Engine engine, const QString& serverText) {
    if (engine == Engine::SQLite || serverText.isEmpty()) return;
    const kv::server::ServerLocation spec = kv::server::parseServerLocation(serverText);
    kv::server::ServerLocation bare = spec;
    bare.schema.clear();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("kvtest_drop"));
        db.setHostName(spec.host);
        db.setPort(spec.port);
        db.setDatabaseName(spec.database);
        db.setUserName(spec.user);
        db.setPassword(spec.password);
        if (db.open()) {
            QSqlQuery(db).exec(QStringLiteral("SET client_min_messages TO warning"));
            QSqlQuery(db).exec(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(spec.schema));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("kvtest_drop"));
}

void ServerTest::SetUp() {
    ASSERT_TRUE(m_dir.isValid());
    m_server = newServerText(GetParam(), m_dir);
    if (m_server.isEmpty()) {
        if (pgRequired()) FAIL() << "KV_REQUIRE_PG=1 but KV_TEST_PG_URI is not set";
        GTEST_SKIP() << "KV_TEST_PG_URI not set";
    }
    try {
        m_admin = std::make_unique<kv::server::Admin>(m_server);
    } catch (const kv::Error& e) {
        if (GetParam() != Engine::SQLite && !pgRequired()) GTEST_SKIP() << "PostgreSQL unreachable: " << e.what();
        FAIL() << e.what();
    }
    seed();
    if (throughNetwork()) {
        try {
            ServerProcess::Options o;
            o.database = m_server;
            m_net = std::make_unique<ServerProcess>(o);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
    }
}

void ServerTest::TearDown() {
    m_net.reset();
    m_admin.reset();
    dropServer(GetParam(), m_server);
}

void ServerTest::seed() {
    m_admin->addCompany(1, QStringLiteral("Uno"));
    m_admin->addCompany(2, QStringLiteral("Dos, S.A."));
    m_admin->addCompany(3, QStringLiteral("Tres"));
    m_admin->addUser(QStringLiteral("ANA"), QStringLiteral("Ana Pérez"), kPassword, 1000);
    m_admin->addUser(QStringLiteral("BETO"), QStringLiteral("Beto"), kPassword, 1000);
    m_admin->addUser(QStringLiteral("CARLA"), QStringLiteral("Carla"), kPassword, 1000);
    m_admin->grantAccess(QStringLiteral("ANA"), 1, QStringLiteral("C"), QStringLiteral("SS"));
    m_admin->grantAccess(QStringLiteral("ANA"), 2, QStringLiteral("D"), QString());
    m_admin->grantAccess(QStringLiteral("BETO"), 1, QStringLiteral("C"), QStringLiteral("SS"));
    m_admin->blockUser(QStringLiteral("BETO"));
}

std::unique_ptr<kv::AppServer> ServerTest::connect() {
    std::unique_ptr<kv::AppServer> b;
    if (throughNetwork()) b = std::make_unique<kv::net::NetworkAppServer>(m_net->address(), testClientSettings());
    else b = std::make_unique<LocalBridge>();
    QVariantList args{protocol(), m_server};
    b->call(QStringLiteral("Set_Appserver"), args);
    return b;
}

int ServerTest::login(kv::AppServer& b, const QString& user, const QString& password, QVariantList* reply, QString* err,
                      int company) {
    QVariantList in{QStringLiteral("opaco"), user, password, QStringLiteral("C"), company, QStringLiteral("KVelorim"),
                    QStringLiteral("127.0.0.1"), protocol()};
    QVariantList args{QVariant(in), QVariantList(), QString()};
    const int r = b.call(QStringLiteral("ProgramLogin"), args).toInt();
    if (reply) *reply = args[1].toList();
    if (err) *err = args[2].toString();
    return r;
}

std::unique_ptr<kv::AppServer> ServerTest::loggedIn(const QString& user) {
    auto b = connect();
    QString err;
    EXPECT_EQ(login(*b, user, kPassword, nullptr, &err), 0) << err.toStdString();
    return b;
}

} // namespace kvtest
