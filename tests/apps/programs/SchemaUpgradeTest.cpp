// Schema upgrades are explicit: an older database is refused by every command but db upgrade,
// which copies the SQLite file first; the copy keeps the old version and the data.
#include "ProgramRun.h"

#include "appserver/Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <gtest/gtest.h>

using kv::test::kvelorim;
using kv::test::ProgramRun;

namespace {

// Runs statements on an SQLite file with a connection of its own.
int sqlite(const QString& path, const QStringList& statements) {
    // Connections are registered by name for the whole process, so a fresh name keeps this one
    // apart from any other.
    const QString name = QUuid::createUuid().toString();
    // Ends as the first column of the first row of the last statement that returned one. It stays
    // -1 if none did, which tells "no row" from a count of 0.
    int answer = -1;
    {
        // SQLite creates a missing file on opening, which is how SetUp gets its new database.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        for (const QString& s : statements) {
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(s)) << s.toStdString();
            if (q.next()) answer = q.value(0).toInt();
        }
        db.close();
    }
    // Must come after the block above: Qt wants no connection or query object of that name alive
    // when it is removed.
    QSqlDatabase::removeDatabase(name);
    return answer;
}

// A database of the previous schema version, made by the schema's own migrations, with a company.
class OlderDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        using kv::server::Schema;
        db = dir.filePath(QStringLiteral("sitio.db"));
        latest = Schema::latestVersion();
        // The version before the latest has to be at least 1, or there would be no older database
        // to build.
        ASSERT_GT(latest, 1);
        // The statements that lead from an empty database to the version before the latest, so the
        // fixture follows the schema without edits when a version is added.
        QStringList statements = Schema::instance().migration(0, latest - 1, kv::server::Backend::SQLite);
        statements << QStringLiteral(
                          "CREATE TABLE %1 (VERSION INTEGER PRIMARY KEY, APPLIED_AT VARCHAR(30) NOT NULL)")
                          .arg(QLatin1String(kv::server::kSchemaVersionTable));
        // Records each version as applied. With a latest version of 5 it inserts 1 to 4, and the
        // highest, 4, is what marks the database as one step behind.
        for (int v = 1; v < latest; ++v)
            statements << QStringLiteral("INSERT INTO %1 VALUES (%2, '2026-01-01T00:00:00')")
                              .arg(QLatin1String(kv::server::kSchemaVersionTable))
                              .arg(v);
        // One row of data, which the upgrade test counts in the copy.
        statements << QStringLiteral(
            "INSERT INTO GN_EMPRE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, INI_EMPR, NOM_EMPR, NIT_EMPR) "
            "VALUES ('ADMIN', '2026-01-01 00:00:00', 'A', 1, 'C', 'Central', 1)");
        sqlite(db, statements);
        // Proves the starting point before a test relies on it. The table's name is written out
        // here and in the tests, so it has to agree with kSchemaVersionTable.
        ASSERT_EQ(sqlite(db, {"select max(VERSION) from KV_SCHEMA_VERSION"}), latest - 1);
    }
    QTemporaryDir dir;
    QString db;
    int latest = 0;
};

TEST_F(OlderDatabase, EveryOtherCommandRefusesItNamingDbUpgrade) {
    // Commands that read, commands that write and db init: that one must not upgrade an existing
    // database on the side either.
    const QList<QStringList> commands{{"log"},
                                      {"catalogue"},
                                      {"user", "block", "ANA"},
                                      {"company", "add", "2", "Otra"},
                                      {"service", "list"},
                                      {"db", "init"}};
    for (const QStringList& c : commands) {
        SCOPED_TRACE(c.join(' ').toStdString());
        const ProgramRun r =
            kvelorim(QStringList{"--server", db} + c, {"KVELORIM_USER=ANA", "KVELORIM_PASSWORD=x"});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains("kvelorim db upgrade")) << r.err.toStdString();
    }
    // Checked once, after all the commands, so a change made by any of them shows here.
    EXPECT_EQ(sqlite(db, {"select max(VERSION) from KV_SCHEMA_VERSION"}), latest - 1)
        << "a refusal changed the schema";
}

TEST_F(OlderDatabase, UpgradeCopiesTheFileFirstThenCommandsWork) {
    const QString copy = dir.filePath("antes.db");
    const ProgramRun r = kvelorim({"--server", db, "db", "upgrade", "--backup", copy});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // With a latest version of 5 the text looked for is "4 -> 5".
    EXPECT_TRUE(r.out.contains(QStringLiteral("%1 -> %2").arg(latest - 1).arg(latest)))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(copy)) << r.out.toStdString();
    // The copy is the database as it was: old version, same data.
    EXPECT_EQ(sqlite(copy, {"select max(VERSION) from KV_SCHEMA_VERSION"}), latest - 1);
    // One company, the row SetUp inserted.
    EXPECT_EQ(sqlite(copy, {"select count(*) from GN_EMPRE"}), 1);
    EXPECT_EQ(sqlite(db, {"select max(VERSION) from KV_SCHEMA_VERSION"}), latest);
    // Adding a company was refused before the upgrade. It now succeeds on the same file.
    EXPECT_EQ(kvelorim({"--server", db, "company", "add", "2", "Otra"}).code, 0);
    // A second upgrade changes nothing and copies nothing; an existing copy is never overwritten.
    const ProgramRun again = kvelorim({"--server", db, "db", "upgrade"});
    EXPECT_EQ(again.code, 0);
    EXPECT_TRUE(again.out.contains("no se cambió nada")) << again.out.toStdString();
    // The first upgrade was told to write its copy to antes.db, which this pattern does not match,
    // so a .bak file here would come from a copy nobody asked for.
    EXPECT_EQ(QDir(dir.path()).entryList({"*.bak"}).size(), 0);
}

TEST_F(OlderDatabase, AnExistingCopyIsNeverOverwritten) {
    const QString copy = dir.filePath("antes.db");
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The content need not be a database: that a file of this name exists is enough for the
    // refusal.
    f.write("otra cosa");
    f.close();
    const ProgramRun r = kvelorim({"--server", db, "db", "upgrade", "--backup", copy});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains("ya existe")) << r.err.toStdString();
    // The copy comes before the migration, so when it cannot be made the version has to be the old
    // one still.
    EXPECT_EQ(sqlite(db, {"select max(VERSION) from KV_SCHEMA_VERSION"}), latest - 1)
        << "upgraded without a copy";
}

} // namespace

namespace {

// PostgreSQL: the same refusal, and db upgrade asks for a pg_dump copy before it changes anything.
TEST(OlderPostgresDatabase, IsRefusedAndUpgradeAsksForACopyFirst) {
    const QString uri = qEnvironmentVariable("KV_TEST_PG_URI");
    if (uri.isEmpty()) {
        // Without a server the test is skipped, unless KV_REQUIRE_PG is set, even to an empty
        // value. Then the missing address is a failure, so a run that must cover PostgreSQL cannot
        // pass by skipping.
        if (qEnvironmentVariableIsSet("KV_REQUIRE_PG"))
            FAIL() << "KV_REQUIRE_PG is set and KV_TEST_PG_URI is not";
        GTEST_SKIP() << "KV_TEST_PG_URI not set";
    }
    // The process id is part of the name, so test processes running at once on one machine do not
    // share a schema. Process 4321 uses kv_upgrade_4321.
    const QString schema = QStringLiteral("kv_upgrade_%1").arg(QCoreApplication::applicationPid());
    // The schema is passed as a query parameter: joined with "&" if the address already has a
    // query, and with "?" if not.
    const QString server = uri + (uri.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) +
                           QStringLiteral("schema=") + schema;
    ASSERT_EQ(kvelorim({"--server", server, "db", "init"}).code, 0);
    const QString name = QUuid::createUuid().toString();
    // Opens a connection under the shared name for one statement. The connection and query objects
    // end with the call, so the name can be removed afterwards, and it has to be before the next
    // call uses it again.
    auto run = [&](const QString& statement) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        const QUrl url(uri);
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        // The URL's path starts with a slash, which is not part of the database's name.
        db.setDatabaseName(url.path().mid(1));
        db.setUserName(url.userName());
        db.setPassword(url.password());
        // In a lambda this leaves only the lambda; the test itself goes on.
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(statement)) << statement.toStdString();
    };
    {
        // Only the record of the latest version is deleted; the tables stay as they are. That is
        // enough to look one version old, and no migration is run on them here.
        run(QStringLiteral("DELETE FROM %1.KV_SCHEMA_VERSION WHERE VERSION = %2")
                .arg(schema)
                .arg(kv::server::Schema::latestVersion()));
    }
    QSqlDatabase::removeDatabase(name);
    const ProgramRun refused = kvelorim({"--server", server, "company", "add", "5", "Otra"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains("kvelorim db upgrade")) << refused.err.toStdString();
    // Called without --backup-done, so it has to stop and name both the copy to make and the
    // option that confirms it.
    const ProgramRun asked = kvelorim({"--server", server, "db", "upgrade"});
    EXPECT_EQ(asked.code, 2);
    EXPECT_TRUE(asked.err.contains("pg_dump --format=custom")) << asked.err.toStdString();
    EXPECT_TRUE(asked.err.contains("--backup-done")) << asked.err.toStdString();
    { run(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema)); }
    // The checks since db init do not end the test when they fail, so the schema is dropped in
    // that case too.
    QSqlDatabase::removeDatabase(name);
}

} // namespace
