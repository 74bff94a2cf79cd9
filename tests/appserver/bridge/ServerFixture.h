#pragma once
// A fresh application-server database per test, on SQLite (a file in a temporary folder)
// or on PostgreSQL (a schema of its own in the server of KV_TEST_PG_URI), seeded with
// companies and users through the administration API.

#include "NetServer.h"
#include "appserver/Admin.h"
#include "appserver/LocalBridge.h"
#include "platform/text/Error.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace kvtest {

// Net: the PostgreSQL database behind a kvelorim-server process, reached as protocol "DCOM".
enum class Engine { SQLite, PG, Net };

inline std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::SQLite ? "SQLite" : info.param == Engine::PG ? "PG" : "Net";
}

// The bridge behind a client, when the client is one (null through the network server).
inline LocalBridge* bridgeOf(kv::AppServer& s) { return dynamic_cast<LocalBridge*>(&s); }

// The PostgreSQL URI of the tests; empty when none. With KV_REQUIRE_PG=1 a missing or
// unreachable server is a failure, otherwise the PostgreSQL cases are skipped.
QString pgUri();
bool pgRequired();
// A superuser of the test cluster: KV_TEST_PG_SUPERUSER_URI, else the URI of the tests with the
// cluster's superuser "postgres" (scripts/pg-cluster).
QString superuserUri();

// A new server text for `engine` (a new file, or a new schema); empty when PostgreSQL is
// not available (the caller skips).
QString newServerText(Engine engine, QTemporaryDir& dir);
void dropServer(Engine engine, const QString& serverText);

inline const QString kPassword = QStringLiteral("s3creta-larga");

class ServerTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Companies 1 and 2 ("Uno", "Dos, S.A.") and 3 ("Tres"); user ANA may enter 1 (type C,
    // permissions "SS") and 2 (type D); BETO is blocked; CARLA has no company.
    void seed();
    // A client of this test's database: a bridge pointed at it, or a client of the network server.
    std::unique_ptr<kv::AppServer> connect();
    int login(kv::AppServer& b, const QString& user, const QString& password, QVariantList* reply = nullptr,
              QString* err = nullptr, int company = 1);
    std::unique_ptr<kv::AppServer> loggedIn(const QString& user = QStringLiteral("ANA"));

    QString protocol() const { return GetParam() == Engine::SQLite ? QStringLiteral("SQLITE") : QStringLiteral("PG"); }
    bool throughNetwork() const { return GetParam() == Engine::Net; }

    QTemporaryDir m_dir;
    QString m_server;
    std::unique_ptr<kv::server::Admin> m_admin;
    std::unique_ptr<ServerProcess> m_net; // Net only
};

} // namespace kvtest
