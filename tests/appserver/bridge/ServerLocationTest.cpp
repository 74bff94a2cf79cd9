// Server texts and the reading of client SQL texts.
#include "appserver/ClientSql.h"
#include "appserver/ServerLocation.h"
#include "appserver/SqlText.h"
#include "platform/text/Error.h"

#include <gtest/gtest.h>

using namespace kv::server;

struct LocationCase {
    const char* name;
    const char* protocol;
    const char* text;
    Backend backend;
    const char* pathOrDb;
    const char* schema;
};

class ServerLocationCases : public ::testing::TestWithParam<LocationCase> {};

TEST_P(ServerLocationCases, Parses) {
    const LocationCase& c = GetParam();
    const ServerLocation s = parseServerLocation(QString::fromUtf8(c.text), QString::fromUtf8(c.protocol));
    EXPECT_EQ(s.backend, c.backend);
    if (c.backend == Backend::SQLite) {
        EXPECT_EQ(s.path, QString::fromUtf8(c.pathOrDb));
    }
    else {
        EXPECT_EQ(s.database, QString::fromUtf8(c.pathOrDb));
        EXPECT_EQ(s.schema, QString::fromUtf8(c.schema));
        EXPECT_FALSE(s.display().contains(QStringLiteral("secret")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ServerLocationCases,
    ::testing::Values(LocationCase{"bare_path", "", "/tmp/a/kv.db", Backend::SQLite, "/tmp/a/kv.db", ""},
                      LocationCase{"sqlite_prefix", "", "sqlite:/tmp/b.db", Backend::SQLite, "/tmp/b.db", ""},
                      LocationCase{"sqlite_url_form", "", "sqlite:///tmp/c.db", Backend::SQLite, "/tmp/c.db", ""},
                      LocationCase{"protocol_sqlite", "SQLITE", "rel/d.db", Backend::SQLite, "rel/d.db", ""},
                      LocationCase{"host_protocol_decides_nothing", "LOCAL", "/x/e.db", Backend::SQLite, "/x/e.db", ""},
                      LocationCase{"pg_uri", "", "postgresql://u:secret@127.0.0.1:5544/kv", Backend::PostgreSQL, "kv", ""},
                      LocationCase{"pg_protocol_and_schema", "PG", "postgresql://u@h/db?schema=s1&sslmode=disable",
                               Backend::PostgreSQL, "db", "s1"},
                      LocationCase{"pg_default_db", "", "postgres://u@h", Backend::PostgreSQL, "postgres", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerLocation, RefusesWhatItCannotRead) {
    EXPECT_THROW(parseServerLocation(QStringLiteral("/tmp/x.db"), QStringLiteral("PG")), kv::Error);
    EXPECT_THROW(parseServerLocation(QStringLiteral("mysql://h/db")), kv::Error);
    EXPECT_THROW(parseServerLocation(QStringLiteral("postgresql://u@h/db?schema=a;drop")), kv::Error);
    EXPECT_THROW(parseServerLocation(QStringLiteral("sqlite:")), kv::Error);
    // The clients' role is named into statements, and is never the owner.
    EXPECT_THROW(parseServerLocation(QStringLiteral("postgresql://u@h/db?client_user=a;b")), kv::Error);
    EXPECT_THROW(parseServerLocation(QStringLiteral("postgresql://u@h/db?client_user=U")), kv::Error);
}

TEST(ServerLocation, ClientRoleSettingsStayOutOfTheDriverOptions) {
    const ServerLocation d = parseServerLocation(QStringLiteral("postgresql://own@h/db"));
    EXPECT_EQ(d.clientUser, "kvelorim_client");
    const ServerLocation s =
        parseServerLocation(QStringLiteral("postgresql://own@h/db?client_user=clientes&client_password=s3c&sslmode=require"));
    EXPECT_EQ(s.clientUser, "clientes");
    EXPECT_EQ(s.clientPassword, "s3c");
    EXPECT_EQ(s.options, "sslmode=require");
    EXPECT_FALSE(s.display().contains(QStringLiteral("s3c")));
}

TEST(SqlText, ParametersStatementsAndTables) {
    const ParsedSql p = parseSql(QStringLiteral(
        "select ':no', \"a:b\", x::text from T -- :c ;\n where A = :P_A and B = :P_B /* :d; */ and C = :P_A"));
    EXPECT_EQ(p.names, (QStringList{"P_A", "P_B", "P_A"}));
    EXPECT_EQ(p.statementCount, 1);
    EXPECT_TRUE(p.positional.contains(QStringLiteral("x::text")));
    EXPECT_EQ(parseSql(QStringLiteral("select 1; ")).statementCount, 1);
    EXPECT_EQ(parseSql(QStringLiteral("select 1; select 2")).statementCount, 2);
    EXPECT_EQ(parseSql(QStringLiteral("select 'a;b'")).statementCount, 1);
    EXPECT_EQ(mainTableOf(QStringLiteral("Select * from GN_DRAPI\r\n  where IDE_TRAN in (Select IDE_TRAN from GN_DTAPI)")),
              "GN_DRAPI");
    EXPECT_EQ(mainTableOf(QStringLiteral("select a from \"gn_notas\" n")), "GN_NOTAS");
}
