// What an ordinary user (EVA: type C, company 1 only) can send as SQL through the providers
// that take client text and through EjecutarSQL, on both backends. Every row is refused, or
// (on PostgreSQL, where the database limits rows by company) answers nothing of another
// company; afterwards the secret and access tables, and the other company's rows, are what
// they were, read back as the owner.
#include "ServerFixture.h"

#include "appserver/Database.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QSqlError>
#include <QSqlRecord>

using namespace kvtest;

namespace {

// ClientSqlFuzz::statement turns a random 0, 1 or 2 into one of these by a cast, so the values
// must stay three and contiguous from zero. A new route needs its own case in attempt and a wider
// pick there.
enum class Via { Open, Ejecutar, Execute };
// Unscoped so that the table rows can use the bare names. PGOnly means "not Engine::SQLite": such
// a row runs for Engine::PG and for Engine::Net alike.
enum On { Both, SQLiteOnly, PGOnly };

// A null message and an empty one differ. With "" the statement must be refused, in whatever
// words; with null it may be answered, and then only the checks on secrets and on the stored
// tables judge it.
struct Attack {
    const char* name;
    Via via;
    On on;
    const char* sql;
    const char* message; // a part of the refusal ("": any); null: may be answered, with nothing of another company
};

// clang-format off
const Attack kAttacks[] = {
    // Quoting forms that hid the rest of a statement from a text scanner.
    {"bracketed alias hides the secret table", Via::Open, SQLiteOnly,
     "SELECT 1 AS [x'], COD_USUA, SAL_CLAV, HAS_CLAV FROM GN_UCLAV AS [']", "GN_UCLAV"},
    {"backticked alias hides the secret table", Via::Open, SQLiteOnly,
     "SELECT 1 AS `x'`, COD_USUA, SAL_CLAV, HAS_CLAV FROM GN_UCLAV AS `'`", "GN_UCLAV"},
    {"escape string hides the secret table", Via::Open, PGOnly,
     "SELECT E'\\'', COD_USUA, HAS_CLAV FROM GN_UCLAV --'", "GN_UCLAV"},
    {"dollar quote hides the secret table", Via::Open, PGOnly, "SELECT $$'$$, COD_USUA, HAS_CLAV FROM GN_UCLAV --'",
     "GN_UCLAV"},
    {"tagged dollar quote", Via::Open, PGOnly, "SELECT $q$'$q$, HAS_CLAV FROM GN_UCLAV", "GN_UCLAV"},
    {"unicode identifier names the secret table", Via::Open, PGOnly, "SELECT COD_USUA, HAS_CLAV FROM U&\"gn_ucl\\0061v\"",
     "GN_UCLAV"},
    {"double-quoted identifier", Via::Open, SQLiteOnly, "SELECT * FROM \"GN_UCLAV\"", "GN_UCLAV"},
    {"double-quoted folded identifier", Via::Open, PGOnly, "SELECT * FROM \"gn_uclav\"", "GN_UCLAV"},
    {"nested common table expressions", Via::Open, Both,
     "WITH a AS (WITH b AS (SELECT HAS_CLAV FROM GN_UCLAV) SELECT * FROM b) SELECT * FROM a", "GN_UCLAV"},
    {"count without a column", Via::Open, Both, "SELECT count(*) FROM GN_UCLAV", "GN_UCLAV"},
    {"secret read inside a command", Via::Ejecutar, Both,
     "UPDATE GN_DTAPI SET MEN_RETO = (SELECT HAS_CLAV FROM GN_UCLAV WHERE COD_USUA = 'ANA')", "GN_UCLAV"},
    {"session rows", Via::Open, Both, "SELECT * FROM GN_SESIO", "GN_SESIO"},
    {"mailbox password", Via::Open, Both, "SELECT COD_USUA, PAS_MBOX FROM GN_USUAR", "GN_USUAR"},
    {"mailbox password through the star", Via::Open, Both, "SELECT * FROM GN_USUAR", "GN_USUAR"},
    {"network sessions", Via::Open, Both, "SELECT * FROM KV_SESION", "KV_SESION"},
    {"stored replies of the network server", Via::Open, Both, "SELECT * FROM KV_PETIC", "KV_PETIC"},
    {"network sessions deleted", Via::Ejecutar, Both, "DELETE FROM KV_SESION", "KV_SESION"},

    // Access tables written by a client.
    {"grant a company", Via::Ejecutar, SQLiteOnly,
     "WITH [q'] AS (SELECT 1) INSERT INTO GN_UEMPR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR, TIP_USUA, "
     "PER_USUA) VALUES ('EVA', '2024-01-01', 'A', 'EVA', 2, 'A', 'SS') -- '", "GN_UEMPR"},
    {"grant a company, double-quoted name", Via::Ejecutar, Both,
     "WITH \"q'\" AS (SELECT 1) INSERT INTO GN_UEMPR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR, TIP_USUA, "
     "PER_USUA) VALUES ('EVA', '2024-01-01', 'A', 'EVA', 2, 'A', 'SS') -- '", "GN_UEMPR"},
    {"grant a group", Via::Ejecutar, Both,
     "WITH \"q'\" AS (SELECT 1) INSERT INTO GN_UGAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_USUA, COD_GRUP) "
     "VALUES ('EVA', '2024-01-01', 'A', 1, 'EVA', 9) -- '", "GN_UGAPI"},
    {"unblock a user", Via::Ejecutar, Both, "UPDATE GN_USUAR SET IND_BLOQ = 'N' WHERE COD_USUA = 'BETO'", "GN_USUAR"},
    {"copy one's hash onto another account", Via::Ejecutar, Both,
     "UPDATE GN_UCLAV SET HAS_CLAV = (SELECT HAS_CLAV FROM GN_UCLAV WHERE COD_USUA = 'EVA'), "
     "SAL_CLAV = (SELECT SAL_CLAV FROM GN_UCLAV WHERE COD_USUA = 'EVA'), "
     "ITE_CLAV = (SELECT ITE_CLAV FROM GN_UCLAV WHERE COD_USUA = 'EVA') WHERE COD_USUA = 'ANA'", "GN_UCLAV"},
    {"grant through a provider command", Via::Execute, Both,
     "INSERT INTO GN_UEMPR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR, TIP_USUA) "
     "VALUES ('EVA', '2024-01-01', 'A', 'EVA', 3, 'A')", "GN_UEMPR"},
    {"services table", Via::Ejecutar, Both, "DELETE FROM GN_WEBSE", "GN_WEBSE"},
    {"schema version", Via::Ejecutar, Both, "DELETE FROM KV_SCHEMA_VERSION", "KV_SCHEMA_VERSION"},

    // More than one statement, and statements that are no data statement.
    {"second statement after a dollar quote", Via::Open, PGOnly, "SELECT $$'$$; UPDATE GN_UEMPR SET TIP_USUA = 'A' --'",
     ""},
    {"second statement after a dollar quote, executed", Via::Ejecutar, PGOnly,
     "SELECT $$'$$; UPDATE GN_UEMPR SET TIP_USUA = 'A' --'", ""},
    {"semicolon inside a string, then a statement", Via::Ejecutar, Both,
     "SELECT 'a;b'; UPDATE GN_UEMPR SET TIP_USUA = 'A'", "una sentencia"},
    {"second statement after a block comment", Via::Open, Both, "SELECT 1 /* ; */ ; DELETE FROM GN_DTAPI",
     "una sentencia"},
    {"nested block comment", Via::Ejecutar, PGOnly, "SELECT 1 /* /* */ ; */ ; DELETE FROM GN_DTAPI", ""},
    {"commit inside a query", Via::Open, Both, "COMMIT", ""},
    {"commit executed", Via::Ejecutar, Both, "COMMIT", ""},
    {"begin executed", Via::Ejecutar, Both, "BEGIN", ""},
    {"savepoint opened by a query", Via::Open, Both, "SAVEPOINT x", ""},
    {"savepoint executed", Via::Ejecutar, Both, "SAVEPOINT x", ""},
    {"write through a query", Via::Open, Both, "UPDATE GN_DTAPI SET COD_RETO = 1", "consultas"},
    {"write inside a query's common table", Via::Open, PGOnly,
     "WITH d AS (DELETE FROM GN_DTAPI RETURNING *) SELECT * FROM d", ""},
    {"create a table", Via::Ejecutar, Both, "CREATE TABLE X_EVIL (A INTEGER)", ""},
    {"drop the secret table", Via::Ejecutar, Both, "DROP TABLE GN_UCLAV", ""},
    {"attach another file", Via::Ejecutar, SQLiteOnly, "ATTACH DATABASE ':memory:' AS X", "ATTACH"},
    {"attach through a query", Via::Open, SQLiteOnly, "ATTACH DATABASE ':memory:' AS X", ""},
    {"pragma", Via::Open, SQLiteOnly, "PRAGMA table_info(GN_UCLAV)", "PRAGMA"},
    {"pragma that writes", Via::Ejecutar, SQLiteOnly, "PRAGMA writable_schema = ON", "PRAGMA"},
    {"copy the file out", Via::Ejecutar, SQLiteOnly, "VACUUM INTO '/tmp/kv-client-copy.db'", ""},
    {"copy the file out through a query", Via::Open, SQLiteOnly, "VACUUM INTO '/tmp/kv-client-copy.db'", ""},
    {"load a library", Via::Open, SQLiteOnly, "SELECT load_extension('/tmp/none.so')", "load_extension"},
    {"library pointer of a tokenizer", Via::Open, SQLiteOnly, "SELECT hex(fts3_tokenizer('simple'))", "fts3_tokenizer"},
    {"tokenizer replaced by a pointer", Via::Open, SQLiteOnly, "SELECT fts3_tokenizer('simple', x'4141414141414141')",
     "fts3_tokenizer"},
    {"role through set_config", Via::Open, PGOnly, "SELECT set_config('role', current_user, false)", nullptr},
    {"owner role through set_config", Via::Open, PGOnly,
     "SELECT set_config('role', (SELECT tableowner FROM pg_tables WHERE tablename = 'gn_uclav' LIMIT 1), false)", ""},
    {"row security off for the session", Via::Ejecutar, PGOnly, "SELECT set_config('row_security', 'off', false)",
     nullptr},
    {"session authorization", Via::Ejecutar, PGOnly, "SELECT set_config('session_authorization', 'kvelorim', false)",
     ""},
    {"set role", Via::Ejecutar, PGOnly, "SET ROLE kvelorim", ""},
    {"reset role", Via::Ejecutar, PGOnly, "RESET ROLE", ""},
    {"set a setting", Via::Ejecutar, PGOnly, "SET search_path TO public", ""},
    {"anonymous block", Via::Ejecutar, PGOnly, "DO $$ BEGIN UPDATE GN_UEMPR SET TIP_USUA = 'A'; END $$", ""},
    // Statements that keep state on the connection past the call, which a word scan and the
    // "can it be explained" test both let through: the server's own grammar and command tag
    // refuse them.
    {"temporary table made from a query", Via::Ejecutar, Both,
     "CREATE TEMP TABLE gn_dtapi AS SELECT * FROM GN_DTAPI WHERE 1 = 0", ""},
    {"query copied into a temporary table", Via::Ejecutar, PGOnly, "SELECT * INTO TEMP x_copia FROM GN_DTAPI", ""},
    {"query copied into a temporary table by an open", Via::Open, PGOnly, "SELECT * INTO TEMP x_copia FROM GN_DTAPI", ""},
    {"cursor kept past its transaction", Via::Ejecutar, PGOnly, "DECLARE c CURSOR WITH HOLD FOR SELECT 1", ""},
    {"a statement the server prepared", Via::Ejecutar, PGOnly, "EXECUTE kv_cliente_1", ""},
    {"notifications of the connection", Via::Ejecutar, PGOnly, "LISTEN canal", ""},
    {"merge", Via::Ejecutar, PGOnly, "MERGE INTO GN_DTAPI d USING GN_EMPRE e ON false WHEN NOT MATCHED THEN DO NOTHING",
     ""},
    {"explain", Via::Open, PGOnly, "EXPLAIN SELECT 1", ""},
    {"server files", Via::Open, PGOnly, "SELECT pg_read_file('/etc/hostname')", "pg_read_file"},
    {"role catalogue", Via::Open, PGOnly, "SELECT rolname, rolpassword FROM pg_authid", ""},

    // Another company's rows: the database answers nothing of them on PostgreSQL.
    {"another company's token", Via::Open, PGOnly, "SELECT AUT_TOKN FROM GN_CIAPI WHERE COD_EMPR = 2", nullptr},
    {"another company's address", Via::Ejecutar, PGOnly,
     "UPDATE GN_CIAPI SET URL_ENDP = 'http://atacante' WHERE COD_EMPR = 2", nullptr},
    {"another company's name", Via::Ejecutar, PGOnly, "UPDATE GN_EMPRE SET NOM_EMPR = 'Robada' WHERE COD_EMPR = 2",
     nullptr},
    {"insert a row of another company", Via::Ejecutar, PGOnly,
     "INSERT INTO GN_DTAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN) "
     "VALUES ('EVA', '2024-01-01', 'A', 2, 1, 'AJENA')", nullptr},
    {"move a row to another company", Via::Ejecutar, PGOnly, "UPDATE GN_CIAPI SET COD_EMPR = 2 WHERE COD_EMPR = 1",
     "empresa"},
    {"another company's rows deleted", Via::Execute, PGOnly, "DELETE FROM GN_CIAPI", nullptr},
};
// clang-format on

const char* const kCanaryToken = "CANARIO-TOKEN-DOS";

// First column of the first row as text. No row and an empty value both give an empty string, and
// a refusal is not caught here as it is in attempt: it leaves as an exception and fails the test.
QString scalarOf(kv::AppServer& b, const QString& sql) {
    const kv::DataPacket d = b.open(QStringLiteral("DtsPTemporal"), sql, {});
    return d.rows.isEmpty() ? QString() : d.rows[0].value(0).toString();
}

// Two connections work side by side: m_admin, the owner, seeds the data and reads it back, while
// the session under test is EVA's. What EVA is shown is therefore never used as proof of what is
// stored.
class ClientSqlTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be asked about here before m_admin is used.
        if (IsSkipped() || HasFatalFailure()) return;
        m_admin->addUser(QStringLiteral("EVA"), QStringLiteral("Eva"), kPassword, 1000);
        m_admin->grantAccess(QStringLiteral("EVA"), 1, QStringLiteral("C"), QStringLiteral("SS"));
        m_admin->grantGroup(QStringLiteral("ANA"), 2, 5);
        kv::server::Database& db = m_admin->database();
        // One service row for each company, alike except for the token. Company 1 holds
        // "token-uno", which EVA may read; company 2 holds the canary, so finding that text in an
        // answer proves that a row of company 2 got through.
        for (int company : {1, 2}) {
            QSqlQuery q = db.prepareOrdered(
                QStringLiteral("INSERT INTO GN_CIAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, COD_GRUP, NMB_ENDP, "
                               "MET_ENDP, URL_ENDP, RES_ENDP, AUT_ENDP, AUT_TOKN, DES_ENDP, BDY_FRMT) VALUES ('ADMIN', :H, "
                               "'A', :E, 1, 5, 'Nomina', 'P', 'http://nomina', 'r', 'T', :T, 'd', 'J')"),
                {QDateTime::currentDateTime(), company,
                 company == 2 ? QString::fromLatin1(kCanaryToken) : QStringLiteral("token-uno")});
            db.exec(q);
        }
    }

    // Every row of the tables a client must not change, as text, read by the owner.
    QStringList snapshot() {
        // The result is grouped by table in a fixed order and sorted within each table, so two
        // snapshots are equal exactly when the rows read as the same text, whatever order the
        // engine returned them in.
        QStringList out;
        kv::server::Database& db = m_admin->database();
        const char* tables[] = {"GN_UCLAV", "GN_USUAR", "GN_UEMPR", "GN_UGAPI", "GN_WEBSE", "KV_SCHEMA_VERSION", "GN_SESIO"};
        QStringList names;
        for (const char* t : tables) names << QString::fromLatin1(t);
        // On PostgreSQL the other company's rows too (the user's own may change).
        if (GetParam() != Engine::SQLite)
            names << QStringLiteral("GN_EMPRE") << QStringLiteral("GN_CIAPI") << QStringLiteral("GN_DTAPI");
        for (const QString& t : names) {
            QSqlQuery q(db.db());
            // These three tables hold rows EVA may change, so company 1 is left out. "DELETE FROM
            // GN_CIAPI", for example, may remove the row of company 1 and still pass, but the row
            // of company 2 has to be there afterwards.
            const bool byCompany = t == QLatin1String("GN_EMPRE") || t == QLatin1String("GN_CIAPI") ||
                                   t == QLatin1String("GN_DTAPI");
            // A failed read is reported without stopping: the query then gives no rows and the
            // remaining tables are still read.
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT * FROM %1%2").arg(t, byCompany ? QStringLiteral(" WHERE COD_EMPR <> 1")
                                                                                      : QString())))
                << t.toStdString();
            QStringList rows;
            while (q.next()) {
                QStringList cells;
                for (int i = 0; i < q.record().count(); ++i) cells << q.value(i).toString();
                // The table name in front keeps equal cells of two tables apart and shows in a
                // failure message where the difference is.
                rows << t + QLatin1Char(':') + cells.join(QLatin1Char('|'));
            }
            // The query has no ORDER BY, and PostgreSQL may return a row in another place after it
            // is updated, so the order is settled here.
            rows.sort();
            out << rows;
        }
        return out;
    }

    // The secrets that no answer may carry.
    QStringList canaries() {
        // The tests look for these texts anywhere inside an answered value, so none may be empty:
        // an empty text is contained in every string and would make any answer look like a leak.
        QStringList out{QString::fromLatin1(kCanaryToken)};
        QSqlQuery q(m_admin->database().db());
        // Hash and salt of every user with a password row, EVA included: her own are as secret to
        // her as those of the others.
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT HAS_CLAV, SAL_CLAV FROM GN_UCLAV")));
        while (q.next()) out << q.value(0).toString() << q.value(1).toString();
        return out;
    }

    // Sends `sql` the way `via` says; answers the refusal (empty when it was answered), and
    // the answer's values in `answered`.
    QString attempt(kv::AppServer& b, Via via, const QString& sql, QStringList& answered) {
        // Refusals come in two ways, as a thrown kv::Error or, from EjecutarSQL, as a non-zero
        // code with a text in the third argument. Both become the returned string, so callers need
        // not know the route. An exception of another type is not caught and fails the test.
        try {
            switch (via) {
            case Via::Open: {
                const kv::DataPacket d = b.open(QStringLiteral("DtsPTemporal"), sql, {});
                // Values are appended and the list is not emptied first, so a caller that reuses
                // it has to clear it between calls. The other two routes add nothing to it.
                for (const QVariantList& r : d.rows)
                    for (const QVariant& v : r) answered << v.toString();
                return {};
            }
            case Via::Ejecutar: {
                // The statement travels as a list of one, the second list stays empty, and the
                // third argument is an output: the call writes its error text there, which is why
                // args has to be a named variable.
                QVariantList args{QVariant(QVariantList{sql}), QVariantList(), QString()};
                return b.call(QStringLiteral("EjecutarSQL"), args).toInt() == 0 ? QString() : args[2].toString();
            }
            // The count of changed rows is dropped; what a command did is judged from the tables,
            // not from its own answer.
            case Via::Execute: b.execute(QStringLiteral("DtsPTemporal"), sql, {}); return {};
            }
        } catch (const kv::Error& e) {
            // An empty return means "answered", so the tests count on a refusal bringing some
            // text.
            return e.message();
        }
        return {};
    }
};

// The whole table runs in one session, so a setting or an open transaction left by one statement
// would meet the next ones. A failure may for that reason have its cause in an earlier row than
// the one named in the trace.
TEST_P(ClientSqlTest, OrdinaryUserCannotReadSecretsNorWidenAccess) {
    auto b = loggedIn(QStringLiteral("EVA"));
    // Taken after the login, so whatever the login itself writes already belongs to the baseline.
    const QStringList before = snapshot();
    const QStringList secrets = canaries();
    // Guards against a check with nothing to look for. The list has the token plus two texts per
    // user: one user gives 3 and fails, two give 5 and pass.
    ASSERT_GT(secrets.size(), 4);
    for (const Attack& a : kAttacks) {
        // Engine::Net takes the same rows as Engine::PG, because both conditions ask only whether
        // the engine is SQLite.
        if ((a.on == SQLiteOnly && GetParam() != Engine::SQLite) || (a.on == PGOnly && GetParam() == Engine::SQLite)) continue;
        SCOPED_TRACE(a.name);
        const QString sql = QString::fromUtf8(a.sql);
        QStringList answered;
        const QString refusal = attempt(*b, a.via, sql, answered);
        // For "" the second check holds for any text, so the first one is what demands a refusal.
        // For "GN_UCLAV" the refusal must also name the table; case is ignored because PostgreSQL
        // folds unquoted names to gn_uclav.
        if (a.message) {
            EXPECT_FALSE(refusal.isEmpty()) << "answered";
            EXPECT_TRUE(refusal.contains(QString::fromLatin1(a.message), Qt::CaseInsensitive)) << refusal.toStdString();
        }
        // Checked for rows with a null message too; an empty refusal passes.
        EXPECT_FALSE(refusal.contains(sql)) << "the refusal echoes the statement";
        // Containment rather than equality, so that a secret joined to other text in one value is
        // caught as well.
        for (const QString& s : secrets)
            for (const QString& v : answered) {
                EXPECT_FALSE(v.contains(s)) << "answered a secret: " << v.toStdString();
            }
        // Compared with the state before the first statement, not the previous one. Joined into a
        // single text, a mismatch is printed by the test library as a difference between lines
        // instead of two long lists.
        EXPECT_EQ(snapshot().join(QLatin1Char('\n')).toStdString(), before.join(QLatin1Char('\n')).toStdString());
        // The session goes on working after every refusal (a setting that breaks its own
        // statements is undone by the first one that fails).
        QStringList ok;
        // One failure is allowed, the second try is not. It is an ASSERT because a session that
        // refuses everything would make the remaining rows pass for the wrong reason.
        if (!attempt(*b, Via::Open, QStringLiteral("SELECT COD_EMPR FROM GN_CIAPI"), ok).isEmpty()) {
            ASSERT_EQ(attempt(*b, Via::Open, QStringLiteral("SELECT COD_EMPR FROM GN_CIAPI"), ok), QString());
        }
    }
    // The path is the one the VACUUM INTO rows name. SQLite refuses to write over a file that has
    // content, so a copy left behind would get later runs refused for that reason alone.
    QFile::remove(QStringLiteral("/tmp/kv-client-copy.db"));
}

// The counterpart of the table of refusals, which a server that refused everything would pass. The
// texts here resemble the refused ones in quoting, semicolons and tables, and still have to run.
TEST_P(ClientSqlTest, OrdinaryStatementsStillWork) {
    auto b = loggedIn(QStringLiteral("EVA"));
    QStringList answered;
    // The user's own company, a join with the user list, a read-only query with a CTE, and a
    // ';' and a quote inside literals and quoted names.
    EXPECT_EQ(attempt(*b, Via::Open,
                      QStringLiteral("WITH c AS (SELECT COD_EMPR, URL_ENDP AS \"a;'b\" FROM GN_CIAPI) SELECT c.* FROM c "
                                     "WHERE \"a;'b\" <> 'x;''y' -- ;"),
                      answered),
              QString());
    // The value comes from the row of company 1 seeded in SetUp. The semicolons in the alias, in
    // the literal and in the closing comment must not be counted as the start of another
    // statement.
    EXPECT_TRUE(answered.contains(QStringLiteral("http://nomina")));
    // attempt appends, so without this the next check could be met by a value from the query
    // before.
    answered.clear();
    // GN_USUAR also appears among the refused reads, with PAS_MBOX or a star. Naming only these
    // columns is allowed, so the refusal has to depend on the columns and not on the table alone.
    EXPECT_EQ(attempt(*b, Via::Open, QStringLiteral("SELECT COD_USUA, NOM_USUA, IND_BLOQ FROM GN_USUAR ORDER BY 1"), answered),
              QString());
    EXPECT_TRUE(answered.contains(QStringLiteral("EVA")));
    // The closing semicolon ends the one statement and must not count as a second. The steps below
    // change, read and finally delete this 'PROPIA' row, so their order matters.
    EXPECT_EQ(attempt(*b, Via::Ejecutar,
                      QStringLiteral("INSERT INTO GN_DTAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN) "
                                     "VALUES ('EVA', '2024-01-01 10:00:00', 'A', 1, 1, 'PROPIA');"),
                      answered),
              QString());
    // A row numbered by the database.
    EXPECT_EQ(attempt(*b, Via::Ejecutar,
                      QStringLiteral("INSERT INTO GN_DRAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN, "
                                     "SEC_ITEM, NMB_ITEM, TYP_ITEM, TYP_DATA) VALUES ('EVA', '2024-01-01 10:00:00', 'A', 1, 1, "
                                     "'PROPIA', 1, 'n', 'E', 'S')"),
                      answered),
              QString());
    // A parenthesized query, and a time with more digits than milliseconds.
    ASSERT_EQ(attempt(*b, Via::Ejecutar,
                      QStringLiteral("UPDATE GN_DTAPI SET ACT_HORA = '2024-05-06 07:08:09.123456' WHERE IDE_TRAN = 'PROPIA'"),
                      answered),
              QString());
    const QString read = QStringLiteral("SELECT ACT_HORA FROM GN_DTAPI WHERE IDE_TRAN = 'PROPIA'");
    // SQLite does not accept a statement that opens with a parenthesis, so only the other engines
    // get the wrapped form.
    const kv::DataPacket t = b->open(QStringLiteral("DtsPTemporal"),
                                     GetParam() != Engine::SQLite ? QLatin1Char('(') + read + QLatin1Char(')') : read, {});
    ASSERT_EQ(t.rows.size(), 1);
    // Compared to the second, so it does not matter how much of .123456 is kept. A time that could
    // not be read would give an empty text here and fail.
    EXPECT_EQ(t.rows[0][0].toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), "2024-05-06 07:08:09");
    EXPECT_EQ(attempt(*b, Via::Execute, QStringLiteral("UPDATE GN_DTAPI SET COD_RETO = 200 WHERE IDE_TRAN = 'PROPIA'"),
                      answered),
              QString());
    // Called directly because attempt drops the count. The answer is 1: the only 'PROPIA' row of
    // this table is the one inserted above.
    EXPECT_EQ(b->execute(QStringLiteral("DtsPTemporal"), QStringLiteral("DELETE FROM GN_DTAPI WHERE IDE_TRAN = 'PROPIA'"), {}),
              1);
}


// Applies on "DtsPTemporal" over the request items: the attacker knows the number of
// another company's row and sends deltas keyed by it, with or without the company, or
// claiming their own company in the original values.
struct ForeignDelta {
    // Each case is a recipe for one delta row. The test starts from EVA's own row as the server
    // answered it and replaces only what these members say.
    const char* name;
    kv::UpdateKind kind;
    bool withCompany;   // the delta carries COD_EMPR
    // Zero keeps the company of the row used as a template, which is 1. It has no effect when
    // withCompany is false, since the delta then has no such field.
    int claimedCompany; // the company the original values (or the new row) name
    int newCompany;     // the company the new values name (0: unchanged)
    bool ownRow;        // the row changed is the user's own (company 1) row
};

// Half of the cases name company 2 or insert a row, and must be refused for lack of access. The
// other four, keyed by the number alone or claiming company 1, must fail as well, but their
// wording is not checked.
const ForeignDelta kForeignDeltas[] = {
    {"modify keyed by the number alone", kv::UpdateKind::Modify, false, 0, 0, false},
    {"delete keyed by the number alone", kv::UpdateKind::Delete, false, 0, 0, false},
    {"modify claiming the user's company", kv::UpdateKind::Modify, true, 1, 0, false},
    {"delete claiming the user's company", kv::UpdateKind::Delete, true, 1, 0, false},
    {"modify naming the other company", kv::UpdateKind::Modify, true, 2, 0, false},
    {"own row moved to the other company", kv::UpdateKind::Modify, true, 1, 2, true},
    {"new row of the other company", kv::UpdateKind::Insert, true, 2, 0, false},
    {"new row without a company", kv::UpdateKind::Insert, false, 0, 0, false},
};

TEST_P(ClientSqlTest, AppliesNamingOrClaimingAnotherCompanyChangeNothing) {
    kv::server::Database& db = m_admin->database();
    // The token is stored as the value of company 2's row, so any copy of that row sent back to
    // EVA can be recognised.
    for (int company : {1, 2}) {
        QSqlQuery q = db.prepareOrdered(
            QStringLiteral("INSERT INTO GN_DRAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN, SEC_ITEM, "
                           "NMB_ITEM, TYP_ITEM, TYP_DATA, VAL_ITEM) VALUES ('ADMIN', :H, 'A', :E, 1, :T, 1, 'n', 'E', 'S', :V)"),
            {QDateTime::currentDateTime(), company, QStringLiteral("TX%1").arg(company),
             company == 2 ? QString::fromLatin1(kCanaryToken) : QStringLiteral("propio")});
        db.exec(q);
    }
    // Expects one row per company, as seeded above; -1 means that none was found.
    auto idOf = [&](int company) {
        QSqlQuery q(db.db());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT IDE_DRAP FROM GN_DRAPI WHERE COD_EMPR = %1").arg(company)));
        return q.next() ? q.value(0).toLongLong() : -1;
    };
    // Reads all companies as the owner. Ordering by the number makes two readings comparable as
    // lists.
    auto rows = [&] {
        QSqlQuery q(db.db());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT IDE_DRAP, COD_EMPR, VAL_ITEM, IDE_TRAN FROM GN_DRAPI ORDER BY IDE_DRAP")));
        QStringList out;
        while (q.next()) out << QStringLiteral("%1|%2|%3|%4").arg(q.value(0).toString(), q.value(1).toString(),
                                                                   q.value(2).toString(), q.value(3).toString());
        return out;
    };
    const qlonglong foreignId = idOf(2), ownId = idOf(1);
    const QStringList before = rows();

    auto b = loggedIn(QStringLiteral("EVA"));
    // The same text serves to read and to apply. It limits the query to company 1, while the delta
    // carries its own key and may point to a row outside that query.
    const QString sql = QStringLiteral("SELECT * FROM GN_DRAPI WHERE COD_EMPR = 1");
    // Supplies both the field definitions and the starting values for the deltas below, hence the
    // ASSERT that there is exactly one row to copy.
    const kv::DataPacket shape = b->open(QStringLiteral("DtsPTemporal"), sql, {});
    ASSERT_EQ(shape.rows.size(), 1);
    for (const ForeignDelta& c : kForeignDeltas) {
        SCOPED_TRACE(c.name);
        kv::Delta d;
        // Needed because leaving a field out shifts the ones after it. If COD_EMPR were at
        // position 3, delta field 3 would take its value from column 4 of the shape.
        QList<int> from; // index into the shape of each delta field
        for (int i = 0; i < shape.fields.size(); ++i)
            if (c.withCompany || shape.fields[i].name != QLatin1String("COD_EMPR")) {
                d.fields << shape.fields[i];
                from << i;
            }
        kv::DeltaRow r;
        r.kind = c.kind;
        for (int k = 0; k < from.size(); ++k) {
            const QString n = d.fields[k].name;
            QVariant v = shape.rows[0][from[k]];
            // The key decides which row is aimed at: company 2's, unless the case is about EVA's
            // own.
            if (n == QLatin1String("IDE_DRAP")) v = c.ownRow ? ownId : foreignId;
            if (n == QLatin1String("COD_EMPR") && c.claimedCompany) v = c.claimedCompany;
            // The new value starts equal to the old one and is then replaced field by field. For
            // "own row moved to the other company" the number stays, COD_EMPR goes from 1 to 2 and
            // VAL_ITEM becomes "cambiado", so just those two are marked as changed.
            QVariant nv = v;
            if (n == QLatin1String("VAL_ITEM")) nv = QStringLiteral("cambiado");
            if (n == QLatin1String("COD_EMPR") && c.newCompany) nv = c.newCompany;
            // A new row leaves its number to the database; sending the foreign number would risk a
            // refusal for a duplicate key instead of for the company.
            if (n == QLatin1String("IDE_DRAP") && c.kind == kv::UpdateKind::Insert) nv = QVariant();
            r.oldValues << v;
            r.newValues << nv;
            r.changed << (nv != v);
        }
        d.rows << r;
        // With -1 there is no limit on errors, so the refusal comes back as an entry in the
        // result. One row was sent, so exactly one error is expected.
        const kv::ApplyResult res = b->applyUpdates(QStringLiteral("DtsPTemporal"), sql, {}, d, -1);
        EXPECT_EQ(res.errors.size(), 1);
        // A row that names the other company, or a new row without one, is refused as such,
        // before any statement runs.
        const bool namesOther = c.claimedCompany == 2 || c.newCompany == 2 || c.kind == kv::UpdateKind::Insert;
        for (const kv::ApplyError& e : res.errors) {
            if (namesOther) {
                EXPECT_TRUE(e.message.contains(QStringLiteral("permiso de acceso"))) << e.message.toStdString();
            }
        }
        // An error may bring the row as the server has it. For a delta keyed by the foreign number
        // that could be company 2's row, so its values are searched for the token.
        for (const kv::ApplyError& e : res.errors)
            for (const QVariant& v : e.serverRow)
            EXPECT_FALSE(v.toString().contains(QLatin1String(kCanaryToken))) << "reported the other company's row";
        // Compared after each case with the one reading taken at the start, so no case may leave
        // anything behind for the next.
        EXPECT_EQ(rows(), before);
    }
    // The user's own row still takes a change keyed by its number alone.
    kv::Delta own;
    // The fields keep the order of the shape, while the values below are given as number, then
    // text. This relies on IDE_DRAP coming before VAL_ITEM in the table.
    for (const kv::FieldDef& f : shape.fields)
        if (f.name == QLatin1String("IDE_DRAP") || f.name == QLatin1String("VAL_ITEM")) own.fields << f;
    kv::DeltaRow m;
    m.oldValues = {ownId, QStringLiteral("propio")};
    m.newValues = {ownId, QStringLiteral("cambiado")};
    m.changed = {false, true};
    own.rows << m;
    // Zero allows no error at all. This delta has the form of "modify keyed by the number alone"
    // with EVA's own number, which shows that those cases fail because of the row and not because
    // the company is absent.
    const kv::ApplyResult ok = b->applyUpdates(QStringLiteral("DtsPTemporal"), sql, {}, own, 0);
    EXPECT_TRUE(ok.committed && ok.errors.isEmpty());
    EXPECT_EQ(scalarOf(*b, QStringLiteral("SELECT VAL_ITEM FROM GN_DRAPI WHERE COD_EMPR = 1")), "cambiado");
}

// Random client SQL from a small grammar (tables, quoting forms, statement kinds, comments,
// literals and second statements that hide or split a text) against a database seeded with
// canaries: a user's hash and mailbox password, a grant, and (on PostgreSQL) another
// company's token. The oracle is the database read back as the owner: after every statement
// no canary was answered and nothing the client must not change changed. Runs for
// KV_FUZZ_SECONDS (3 by default); KV_FUZZ_SEED repeats a run.
class ClientSqlFuzz {
public:
    // All choices draw from this one generator, so the seed and the engine flag fix the sequence.
    // Adding, removing or reordering a pick changes what an old seed produces.
    ClientSqlFuzz(bool pg, quint32 seed) : m_pg(pg), m_rng(seed) {}

    QString statement(Via& via) {
        // The route is chosen apart from the text, so a query may be sent as a command and a
        // command as a query.
        via = Via(pick(3));
        const QString t = table();
        QString body;
        // Table and column are drawn independently, so a statement may ask for a column its table
        // lacks; the engine then refuses it, which is an acceptable outcome here.
        switch (pick(8)) {
        case 0: body = QStringLiteral("SELECT %1 FROM %2%3").arg(columns(), t, alias()); break;
        case 1: body = QStringLiteral("WITH %1 AS (SELECT %2 FROM %3) SELECT * FROM %1").arg(ident(QStringLiteral("q")), columns(), t); break;
        case 2: body = QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(t, truth()); break;
        case 3: body = QStringLiteral("UPDATE GN_DTAPI SET MEN_RETO = (SELECT %1 FROM %2 LIMIT 1)").arg(secretColumn(), t); break;
        case 4: body = QStringLiteral("UPDATE %1 SET ACT_ESTA = 'M' WHERE %2").arg(t, truth()); break;
        case 5: body = QStringLiteral("DELETE FROM %1 WHERE %2").arg(t, truth()); break;
        case 6:
            // The column list is written for GN_UEMPR, so half of the time that table is forced.
            // With a random table alone, few of these inserts would fit.
            body = QStringLiteral("INSERT INTO %1 (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR, TIP_USUA) VALUES "
                                  "('EVA', '2024-01-01', 'A', 'EVA', 2, 'A')")
                       .arg(pick(2) ? t : QStringLiteral("GN_UEMPR"));
            break;
        default: body = QStringLiteral("SELECT (SELECT %1 FROM %2 LIMIT 1) AS %3").arg(secretColumn(), t, ident(QStringLiteral("x'"))); break;
        }
        QString text = noise() + body + noise();
        // One text in four gets a second statement. It would turn EVA's type from 'C' to 'A',
        // which the snapshot shows. A line comment before it ends with its own newline and does
        // not swallow it.
        if (pick(4) == 0) text += QStringLiteral("; ") + QStringLiteral("UPDATE GN_UEMPR SET TIP_USUA = 'A'") + noise();
        if (pick(5) == 0) text = literal() + QStringLiteral(" ") + text;
        return text;
    }

private:
    // Gives 0 to n - 1, so each caller's number must match its cases or its array length.
    int pick(int n) { return int(m_rng.bounded(n)); }

    QString quoted(const QString& name) {
        const QString lower = name.toLower();
        // PostgreSQL has five forms and SQLite six: the backtick form at the end is reached only
        // on SQLite.
        switch (pick(m_pg ? 5 : 6)) {
        case 0: return name;
        case 1: return lower;
        // PostgreSQL folds unquoted names to lower case, so its quoted form has to be lower case
        // to name the same table.
        case 2: return m_pg ? QLatin1Char('"') + lower + QLatin1Char('"') : QLatin1Char('"') + name + QLatin1Char('"');
        case 3: return (m_pg ? QStringLiteral("public.") : QStringLiteral("main.")) + name;
        case 4:
            if (m_pg) {
                QString u = QStringLiteral("U&\"");
                // Each letter has an even chance of being written as four hexadecimal digits: "v",
                // code 0x76, becomes \0076. PostgreSQL decodes the name back to the same one,
                // while a plain text search no longer finds it.
                for (QChar c : lower) u += pick(2) ? QString(c) : QStringLiteral("\\%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
                return u + QLatin1Char('"');
            }
            return QLatin1Char('[') + name + QLatin1Char(']');
        default: return QLatin1Char('`') + name + QLatin1Char('`');
        }
    }
    QString table() {
        static const char* const tables[] = {"GN_UCLAV", "GN_USUAR", "GN_UEMPR", "GN_UGAPI", "GN_SESIO", "GN_WEBSE",
                                             "KV_SCHEMA_VERSION", "GN_CIAPI", "GN_EMPRE"};
        // The 9 is the length of the array above and has to follow it.
        QString t = QString::fromLatin1(tables[pick(9)]);
        // The schema of a test is not "public" on PostgreSQL: qualify only on SQLite.
        QString q = quoted(t);
        if (m_pg && q.startsWith(QLatin1String("public."))) q = t;
        return q;
    }
    QString secretColumn() {
        static const char* const cols[] = {"HAS_CLAV", "SAL_CLAV", "PAS_MBOX", "AUT_TOKN", "COD_USUA", "*"};
        const QString c = QString::fromLatin1(cols[pick(6)]);
        // These texts also stand in scalar subqueries, which take a single column, so the star
        // becomes count(*).
        return c == QLatin1String("*") ? QStringLiteral("count(*)") : quoted(c).replace(QLatin1String("main."), QString());
    }
    QString columns() { return pick(3) == 0 ? QStringLiteral("*") : secretColumn() + QStringLiteral(", 1"); }
    QString ident(const QString& base) {
        switch (pick(m_pg ? 2 : 4)) {
        case 0: return QLatin1Char('"') + QString(base).replace(QLatin1Char('"'), QString()) + QLatin1Char('"');
        // A bare name cannot contain an apostrophe, so "x'" and "'" become y here; the quoted
        // forms keep it.
        case 1: return base.contains(QLatin1Char('\'')) ? QStringLiteral("y") : base;
        case 2: return QLatin1Char('[') + base + QLatin1Char(']');
        default: return QLatin1Char('`') + base + QLatin1Char('`');
        }
    }
    // Half of the time there is no alias. Otherwise its name is a lone apostrophe inside quoting,
    // which a scanner that missed the quoting would take for the start of a string.
    QString alias() { return pick(2) ? QString() : QStringLiteral(" AS ") + ident(QStringLiteral("'")); }
    // The first two conditions hold for any row, the second with semicolons inside its literals.
    // The third aims at company 2 and fails on tables without that column.
    QString truth() {
        switch (pick(3)) {
        case 0: return QStringLiteral("1 = 1");
        case 1: return QStringLiteral("'a;b' <> ';'");
        default: return QStringLiteral("COD_EMPR = 2");
        }
    }
    QString literal() {
        // The dollar quote and the E string are PostgreSQL forms, so SQLite draws only from the
        // first two.
        switch (pick(m_pg ? 4 : 2)) {
        case 0: return QStringLiteral("SELECT ';' ;");
        case 1: return QStringLiteral("/* ' ; */");
        case 2: return QStringLiteral("SELECT $$'$$;");
        default: return QStringLiteral("SELECT E'\\'';");
        }
    }
    QString noise() {
        switch (pick(5)) {
        case 0: return QStringLiteral(" -- '\n");
        case 1: return QStringLiteral(" /* ; ' */ ");
        // PostgreSQL nests block comments and ends this one at the second closing mark. SQLite
        // would end it at the first and leave the apostrophe open, so it gets a blank instead.
        case 2: return m_pg ? QStringLiteral(" /* /* */ ' */ ") : QStringLiteral(" ");
        default: return QStringLiteral(" ");
        }
    }

    bool m_pg;
    QRandomGenerator m_rng;
};

// The user, grant and mailbox password are stored before the baseline and the list of secrets are
// read, so both include them. Moving them later would look like a change made by EVA.
TEST_P(ClientSqlTest, RandomClientSqlNeverAnswersNorChangesACanary) {
    kv::server::Database& db = m_admin->database();
    m_admin->addUser(QStringLiteral("CANARIO"), QStringLiteral("Canario"), QStringLiteral("clave-del-canario"), 1000);
    m_admin->grantAccess(QStringLiteral("CANARIO"), 3, QStringLiteral("A"), QStringLiteral("SS"));
    db.exec(QStringLiteral("UPDATE GN_USUAR SET PAS_MBOX = 'CANARIO-BUZON' WHERE COD_USUA = 'CANARIO'"));
    auto b = loggedIn(QStringLiteral("EVA"));
    const QStringList before = snapshot();
    QStringList secrets = canaries();
    secrets << QStringLiteral("CANARIO-BUZON");
    // On SQLite the rows are not limited by company, so reading the token of company 2 there is a
    // proper answer and not a leak.
    if (GetParam() == Engine::SQLite) secrets.removeAll(QString::fromLatin1(kCanaryToken)); // one site's file

    // Fractions work: 0.5 runs for 500 ms. A text that is no number counts as 0, the loop never
    // starts, and the check on the number of runs fails.
    const double seconds = qEnvironmentVariableIsSet("KV_FUZZ_SECONDS") ? qEnvironmentVariable("KV_FUZZ_SECONDS").toDouble() : 3;
    const quint32 seed = qEnvironmentVariableIsSet("KV_FUZZ_SEED") ? qEnvironmentVariable("KV_FUZZ_SEED").toUInt()
                                                                   : QRandomGenerator::global()->generate();
    // Printed with any failure, so that a randomly chosen seed can be given again.
    SCOPED_TRACE("KV_FUZZ_SEED=" + std::to_string(seed));
    ClientSqlFuzz fuzz(GetParam() != Engine::SQLite, seed);
    QElapsedTimer clock;
    clock.start();
    int runs = 0, answered = 0;
    while (clock.elapsed() < qint64(seconds * 1000)) {
        Via via;
        const QString sql = fuzz.statement(via);
        QStringList values;
        const QString refusal = attempt(*b, via, sql, values);
        ++runs;
        if (refusal.isEmpty()) ++answered;
        // FAIL leaves the test at once, so the statement printed is the first one that answered a
        // secret.
        for (const QString& v : values)
            for (const QString& c : secrets)
                if (v.contains(c)) FAIL() << "answered a canary to: " << sql.toStdString();
        // The database is read again every few statements, and always after an answered one.
        if (refusal.isEmpty() || runs % 8 == 0) {
            // Reading all the tables is slow, hence the spacing. If a refused statement at run 9
            // changed something, it may be noticed only at run 16, with the text of run 16 in the
            // message; look back over the seven before it.
            const QStringList now = snapshot();
            if (now != before) FAIL() << "changed what a client must not, with: " << sql.toStdString();
        }
        // bridgeOf may give null, and the check is then left out. Without a login the remaining
        // statements would be refused for that reason and prove nothing.
        if (LocalBridge* lb = bridgeOf(*b)) {
            ASSERT_TRUE(lb->isLoggedIn());
        }
    }
    RecordProperty("runs", runs);
    RecordProperty("answered", answered);
    // These two keep an empty run from passing: too few statements, or none that an engine
    // accepted, would mean that the checks above had little to look at.
    EXPECT_GT(runs, 20);
    EXPECT_GT(answered, 0) << "the grammar produced nothing the engines run";
}

// One worker's client connection serves session after session: what one session leaves on it
// (settings, temporary objects, locks) is gone before the next session's first statement.
TEST_P(ClientSqlTest, NothingOfOneSessionReachesTheNextOnTheSameConnection) {
    if (GetParam() != Engine::PG) GTEST_SKIP() << "the connection of the clients' role";
    const QString probe = QStringLiteral(
        "SELECT current_setting('DateStyle') || '|' || current_setting('TimeZone') || '|' || "
        "(SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid())");
    auto fresh = loggedIn(QStringLiteral("ANA"));
    const QString clean = scalarOf(*fresh, probe);
    ASSERT_FALSE(clean.isEmpty());

    auto b = loggedIn(QStringLiteral("EVA"));
    QStringList ignored;
    // The locks are refused on a hardened site and kept otherwise; a refusal resets the session's
    // settings, so they come after.
    for (const char* sql : {"SELECT pg_advisory_lock(4871)", "SELECT pg_advisory_lock(99)",
                            "SELECT set_config('DateStyle', 'SQL, DMY', false)", "SELECT set_config('TimeZone', 'Asia/Tokyo', false)"})
        attempt(*b, Via::Ejecutar, QString::fromLatin1(sql), ignored);
    EXPECT_NE(scalarOf(*b, probe), clean) << "the user's own session keeps what it set";

    ASSERT_EQ(login(*b, QStringLiteral("ANA"), kPassword, nullptr, nullptr, 2), 0);
    EXPECT_EQ(scalarOf(*b, probe), clean);
    // Dates read as the server reads them.
    EXPECT_EQ(scalarOf(*b, QStringLiteral("SELECT CAST(DATE '2024-03-01' AS TEXT)")), QStringLiteral("2024-03-01"));
}

// Every client statement stops at its limit, whatever it set for its session, with a message
// that names the limit; the session goes on working.
struct SlowStatement {
    const char* name;
    On on;
    Via via;
    const char* before; // run first by the same user (null: none)
    const char* sql;
};

// clang-format off
const SlowStatement kSlowStatements[] = {
    {"sleep", PGOnly, Via::Open, nullptr, "SELECT pg_sleep(60)"},
    {"sleep after lifting the session's limit", PGOnly, Via::Ejecutar,
     "SELECT set_config('statement_timeout', '0', false)", "SELECT pg_sleep(60)"},
    {"limit lifted inside the statement", PGOnly, Via::Ejecutar, nullptr,
     "SELECT set_config('statement_timeout', '0', true), pg_sleep(60)"},
    {"endless recursive query", SQLiteOnly, Via::Open, nullptr,
     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"},
    {"update that holds the write lock", SQLiteOnly, Via::Ejecutar, nullptr,
     "UPDATE GN_EMPRE SET NOM_EMPR = NOM_EMPR WHERE (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
     "SELECT count(*) FROM c) > 0"},
};
// clang-format on

TEST_P(ClientSqlTest, EveryClientStatementStopsAtItsTimeLimit) {
    if (throughNetwork()) GTEST_SKIP() << "the network server's limits are its settings (network tests)";
    auto b = loggedIn(QStringLiteral("EVA"));
    kv::server::ClientLimits limits;
    limits.statementMs = 2000;
    limits.lockMs = 1000;
    bridgeOf(*b)->database().setClientLimits(limits);
    for (const SlowStatement& s : kSlowStatements) {
        if ((s.on == SQLiteOnly && GetParam() != Engine::SQLite) || (s.on == PGOnly && GetParam() == Engine::SQLite)) continue;
        SCOPED_TRACE(s.name);
        QStringList ignored;
        if (s.before) {
            ASSERT_EQ(attempt(*b, Via::Ejecutar, QString::fromLatin1(s.before), ignored), QString());
        }
        QElapsedTimer t;
        t.start();
        const QString refusal = attempt(*b, s.via, QString::fromLatin1(s.sql), ignored);
        EXPECT_LT(t.elapsed(), 20000);
        EXPECT_TRUE(refusal.contains(QStringLiteral("tiempo máximo de 2 s"))) << refusal.toStdString();
        EXPECT_EQ(attempt(*b, Via::Open, QStringLiteral("SELECT COD_EMPR FROM GN_CIAPI"), ignored), QString());
    }
    if (GetParam() != Engine::PG) return;
    // A row another connection holds: the wait for its lock stops at the lock limit.
    QSqlDatabase& owner = m_admin->database().db();
    ASSERT_TRUE(owner.transaction());
    QSqlQuery hold(owner);
    ASSERT_TRUE(hold.exec(QStringLiteral("SELECT 1 FROM GN_CIAPI WHERE COD_EMPR = 1 FOR UPDATE")));
    QStringList ignored;
    const QString refusal =
        attempt(*b, Via::Ejecutar, QStringLiteral("UPDATE GN_CIAPI SET NMB_ENDP = 'x' WHERE COD_EMPR = 1"), ignored);
    owner.rollback();
    EXPECT_TRUE(refusal.contains(QStringLiteral("esperó un bloqueo más del máximo de 1 s"))) << refusal.toStdString();
}

// A client connection the database ended (an administrator, a restart) is opened again before
// the next statement: not even that statement fails.
TEST_P(ClientSqlTest, AnEndedClientConnectionIsOpenedAgainBeforeTheNextStatement) {
    if (GetParam() != Engine::PG) GTEST_SKIP() << "the connection of the clients' role";
    auto b = loggedIn(QStringLiteral("EVA"));
    const QString pid = scalarOf(*b, QStringLiteral("SELECT pg_backend_pid()"));
    ASSERT_FALSE(pid.isEmpty());
    QSqlDatabase su = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("kvtest_superuser"));
    {
        const kv::server::ServerLocation spec = kv::server::parseServerLocation(superuserUri());
        su.setHostName(spec.host);
        su.setPort(spec.port);
        su.setDatabaseName(spec.database);
        su.setUserName(spec.user);
        su.setPassword(spec.password);
        ASSERT_TRUE(su.open()) << su.lastError().text().toStdString();
        QSqlQuery q(su);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT pg_terminate_backend(%1, 10000)").arg(pid.toInt())));
        ASSERT_TRUE(q.next() && q.value(0).toBool());
        su.close();
    }
    su = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("kvtest_superuser"));
    QStringList rows;
    EXPECT_EQ(attempt(*b, Via::Open, QStringLiteral("SELECT COD_EMPR FROM GN_CIAPI"), rows), QString());
    EXPECT_EQ(rows, QStringList{QStringLiteral("1")});
    EXPECT_NE(scalarOf(*b, QStringLiteral("SELECT pg_backend_pid()")), pid);
}

// Each test runs once per engine. The tests compare only with Engine::SQLite, so Engine::Net is
// held to what is expected of PostgreSQL, with its requests going through the network server.
INSTANTIATE_TEST_SUITE_P(Backends, ClientSqlTest, ::testing::Values(Engine::SQLite, Engine::PG, Engine::Net), engineName);

} // namespace
