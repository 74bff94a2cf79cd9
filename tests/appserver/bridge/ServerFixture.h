#pragma once
// A fresh application-server database per test, on SQLite (a file in a temporary folder)
// or on PostgreSQL (a schema of its own in the server of KV_TEST_PG_URI), seeded with
// companies and users through the administration API.

#include "appserver/Admin.h"
#include "appserver/LocalBridge.h"
#include "platform/text/Error.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace kvtest {

enum class Engine { SQLite, PG };

inline std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::SQLite ? "SQLite" : "PG";
}

// The PostgreSQL URI of the tests; empty when none. With KV_REQUIRE_PG=1 a missing or
// unreachable server is a failure, otherwise the PostgreSQL cases are skipped.
QString pgUri();
bool pgRequired();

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
    // A bridge pointed at this test's database, logged in as `user` (result in `result`).
    std::unique_ptr<LocalBridge> connect();
    int login(LocalBridge& b, const QString& user, const QString& password, QVariantList* reply = nullptr,
              QString* err = nullptr, int company = 1);
    std::unique_ptr<LocalBridge> loggedIn(const QString& user = QStringLiteral("ANA"));

    QString protocol() const { return GetParam() == Engine::SQLite ? QStringLiteral("SQLITE") : QStringLiteral("PG"); }

    QTemporaryDir m_dir;
    QString m_server;
    std::unique_ptr<kv::server::Admin> m_admin;
};

} // namespace kvtest
