// The administration commands of `kvelorim`, run as a process: exit codes, messages, and a
// user it creates logging in through the local bridge.
#include "appserver/LocalBridge.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Outcome of one finished process. Both streams are decoded as UTF-8, because the messages the
// tests look for hold accented Spanish text.
struct CliRun {
    int code;
    QString out;
    QString err;
};

// Runs the program to its end and returns its exit code and output. A null password leaves
// KVELORIM_PASSWORD unset, which is how a test asks for a run with no password; an empty but
// non-null one would still set the variable.
CliRun kvelorim(const QStringList& args, const QString& password = {}, const QString& serverEnv = {},
               const QStringList& extraEnv = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both variables are dropped from the inherited environment, so a value in the tester's shell
    // cannot supply what a case needs to be missing, as in "no password source".
    env.remove(QStringLiteral("KVELORIM_PASSWORD"));
    env.remove(QStringLiteral("KVELORIM_SERVER"));
    if (!password.isNull()) env.insert(QStringLiteral("KVELORIM_PASSWORD"), password);
    if (!serverEnv.isEmpty()) env.insert(QStringLiteral("KVELORIM_SERVER"), serverEnv);
    // The cost of PBKDF2 rises in step with its iteration count, so a low count suits tests that
    // start this many processes.
    env.insert(QStringLiteral("KVELORIM_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
    // Splits at the first '=' only: "A=b=c" sets A to "b=c". These entries go in last, so they
    // replace a value set above.
    for (const QString& kv : extraEnv) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(env);
    // A read from standard input meets end of file at once instead of blocking on a pipe nobody
    // writes to.
    p.setStandardInputFile(QProcess::nullDevice());
    // No controlling terminal: a password prompt must not wait on the tester's terminal.
    p.setChildProcessModifier([] { ::setsid(); });
    // The arguments go as a list with no shell between, so empty strings and spaces arrive intact;
    // the cases with an empty --perms or --server depend on it.
    p.start(QStringLiteral(KVELORIM_EXE), args);
    p.waitForFinished(60000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

// The steps build on one another in a single database: set it up, add company and user, give
// access, import the catalogue, grant the group, then log in. Each command is a process of its
// own, so state passes from one to the next only through the file.
TEST(KvelorimCli, AdministersUsersThatThenLogIn) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("site.db"));
    const QStringList s{QStringLiteral("--server"), QStringLiteral("sqlite:") + db};
    EXPECT_EQ(kvelorim(s + QStringList{"db", "init"}).code, 0);
    // The file must be readable and writable by its owner alone. Qt reports the current user's
    // rights beside the owner's, hence four flags for two mode bits; any group or other bit breaks
    // the equality.
    EXPECT_EQ(QFile::permissions(db), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                                  QFileDevice::WriteUser);
    // The name comes as two arguments and is joined with a space: the login below expects "Siete
    // Ltda".
    EXPECT_EQ(kvelorim(s + QStringList{"company", "add", "7", "Siete", "Ltda"}).code, 0);
    EXPECT_EQ(kvelorim(s + QStringList{"user", "add", "ANA", "--name", "Ana"}, QStringLiteral("clave-1")).code, 0);
    // Only the permission letters the module reads are taken; a set that keeps the user out of the
    // program is refused with what the letters mean, and the access stays as it was.
    struct PermsCase {
        const char* type;
        const char* perms;
        const char* says; // nullptr: taken
    };
    // Refusals and accepted sets share one table. In these cases type C is refused with no letter
    // or one and taken with two, even NN, while D takes an empty set and A a single N.
    for (const PermsCase& c : {PermsCase{"C", "ABC", "cada uno S o N"}, PermsCase{"C", "S", "no puede entrar al programa"},
                               PermsCase{"C", "", "no puede entrar al programa"}, PermsCase{"C", "SSSSSS", "más de cinco"},
                               PermsCase{"D", "S X", "cada uno S o N"}, PermsCase{"D", "", nullptr},
                               PermsCase{"A", "N", nullptr}, PermsCase{"C", "NN", nullptr}}) {
        const CliRun r = kvelorim(s + QStringList{"user", "access", "ANA", "--company", "7", "--type", c.type, "--perms",
                                                  QString::fromLatin1(c.perms)});
        EXPECT_EQ(r.code, c.says ? 2 : 0) << c.type << " " << c.perms << ": " << r.err.toStdString();
        if (c.says) {
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says)) && r.err.contains("2.º S ejecuta el proceso"))
                << r.err.toStdString();
        }
    }
    // A lower-case type is accepted too. This access takes the place of the table's last one, C
    // with NN, and is the one the login below reports.
    EXPECT_EQ(kvelorim(s + QStringList{"user", "access", "ANA", "--company", "7", "--type", "c", "--perms", "SS"}).code, 0);
    // A group is granted once the company's catalogue has it.
    EXPECT_EQ(kvelorim(s + QStringList{"user", "grant", "ANA", "--company", "7", "--group", "3"}).code, 2);
    {
        // The inner scope closes the file, and so flushes it, before another process reads it.
        QFile f(dir.filePath("cat.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One group with code 3 and no endpoints is enough to turn the grant refused above into
        // one that succeeds.
        f.write(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":3,"name":"G","endpoints":[]}]})");
    }
    // Unlike the commands around it, the import runs as a user, with --user and the password. It
    // names no company, yet the grant for company 7 works afterwards, so it must follow the access
    // given to ANA.
    const CliRun imported = kvelorim(s + QStringList{"--user", "ANA", "catalogue", "import", dir.filePath("cat.json")},
                                     QStringLiteral("clave-1"));
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    EXPECT_EQ(kvelorim(s + QStringList{"user", "grant", "ANA", "--company", "7", "--group", "3"}).code, 0);

    // The bridge lives in the test process and opens the file the commands wrote. Set_Appserver
    // has to come before the first login, as it tells the bridge which database to use.
    LocalBridge b;
    QVariantList set{QStringLiteral("SQLITE"), db};
    b.call(QStringLiteral("Set_Appserver"), set);
    // Logs in with the company and type granted above, 7 and C. The call fills the second argument
    // in place, so the list is built anew each time and the reply is read from it afterwards: 0
    // means logged in, 1 is what a blocked user gets.
    auto login = [&](const QString& password) {
        QVariantList in{QString(), QStringLiteral("ANA"), password, QStringLiteral("C"), 7, QStringLiteral("KVelorim"),
                        QStringLiteral("127.0.0.1"), QStringLiteral("SQLITE")};
        QVariantList args{QVariant(in), QVariantList(), QString()};
        const int r = b.call(QStringLiteral("ProgramLogin"), args).toInt();
        return std::pair{r, args[1].toList()};
    };
    auto [r, reply] = login(QStringLiteral("clave-1"));
    // Stops here on failure, because the lines below index into a reply that a failed login may
    // not have filled.
    ASSERT_EQ(r, 0);
    EXPECT_EQ(reply[LocalBridge::ItemCompanyCodes].toString(), "7");
    EXPECT_EQ(reply[LocalBridge::ItemCompanyNames].toString(), "Siete Ltda");
    // Company 7, type C and letters SS run together. It shows that the type given as "c" comes
    // back in upper case and that NN from the table is gone.
    EXPECT_EQ(reply[LocalBridge::ItemCompanyType].toString(), "7CSS");
    // The granted group is stored for that user and company, once.
    const kv::DataPacket groups = b.open(QStringLiteral("DtsPTemporal"),
                                         QStringLiteral("select COD_EMPR, COD_GRUP from GN_UGAPI where COD_USUA = 'ANA'"), {});
    // Exactly one row: the grant refused before the import left nothing behind, and the later one
    // was stored once.
    ASSERT_EQ(groups.rows.size(), 1);
    EXPECT_EQ(groups.rows[0].value(0).toInt(), 7);
    EXPECT_EQ(groups.rows[0].value(1).toInt(), 3);

    // The bridge stays open while other processes change the user, so each login has to see the
    // present state of the account and not one remembered from before.
    EXPECT_EQ(kvelorim(s + QStringList{"user", "block", "ANA"}).code, 0);
    EXPECT_EQ(login(QStringLiteral("clave-1")).first, 1);
    EXPECT_EQ(kvelorim(s + QStringList{"user", "unblock", "ANA"}).code, 0);
    // The old password works again, so blocking and unblocking leave it unchanged.
    EXPECT_EQ(login(QStringLiteral("clave-1")).first, 0);
    // KVELORIM_SERVER is the default server.
    EXPECT_EQ(kvelorim({"user", "block", "ANA"}, {}, db).code, 0);
    EXPECT_EQ(login(QStringLiteral("clave-1")).first, 1);
}

// Each case must exit with 2 and say why on standard error. The files are prepared first, so that
// a refusal comes from the state of a real file, and two of them are inspected afterwards for
// changes.
TEST(KvelorimCli, UsageAndConfigurationErrorsExitWithTwo) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("x.db"));
    const QStringList s{QStringLiteral("--server"), db};
    // Later cases need a working database here: "unknown user" must fail because of the user, and
    // the read-only copy must be valid in all but its permissions.
    ASSERT_EQ(kvelorim(s + QStringList{"db", "init"}).code, 0);
    // Files that are not KVelorim databases.
    const QString empty = dir.filePath("vacia.db"), foreign = dir.filePath("otro.db"), junk = dir.filePath("basura.db"),
                  readOnly = dir.filePath("solo-lectura.db");
    // The temporary opens the file for writing and closes it at once, leaving it with zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    {
        QFile f(junk);
        f.open(QIODevice::WriteOnly);
        // Has content but no SQLite header, which sets it apart from the empty file.
        f.write(QByteArray(4096, 'z'));
    }
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other");
        other.setDatabaseName(foreign);
        ASSERT_TRUE(other.open());
        QSqlQuery(other).exec("create table notas (id integer primary key, texto text)");
        other.close();
    }
    // The connection may be removed only once no QSqlDatabase handle uses it, so the scope above
    // has to end first.
    QSqlDatabase::removeDatabase("other");
    ASSERT_TRUE(QFile::copy(db, readOnly));
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
    const auto on = [](const QString& file, QStringList args) { return QStringList{"--server", file} + args; };
    // The text in says is a fragment that must appear in the error output, not the whole message.
    struct Case { const char* name; QStringList args; QString password; int code; const char* says; };
    // Each row should have one thing wrong, or another error could be reported first. "missing
    // name" therefore supplies a password, while "no password source" gives a name and leaves the
    // password null.
    const Case cases[] = {
        {"no command", {}, {}, 2, "Uso"},
        {"unknown command", s + QStringList{"frob"}, {}, 2, "desconocido"},
        {"unreadable server", {"--server", "mysql://h/x", "db", "init"}, {}, 2, "mysql"},
        {"empty server", {"--server", "", "db", "init"}, {}, 2, "--server está vacío"},
        {"password as argument", s + QStringList{"user", "add", "A", "--name", "A", "--password", "x"}, {}, 2, "argumento"},
        {"no password source", s + QStringList{"user", "add", "A", "--name", "A"}, {}, 2, "KVELORIM_PASSWORD"},
        {"missing name", s + QStringList{"user", "add", "A"}, QStringLiteral("p"), 2, "--name"},
        {"bad type", s + QStringList{"user", "access", "A", "--company", "1", "--type", "X"}, {}, 2, "Tipo"},
        {"bad company", s + QStringList{"company", "add", "abc", "N"}, {}, 2, "empresa"},
        {"extra argument", s + QStringList{"user", "block", "A", "B"}, {}, 2, "no reconocidos"},
        {"unknown user", s + QStringList{"user", "block", "NADIE"}, {}, 2, "no existe"},
        {"missing database", on(dir.filePath("no.db"), {"user", "block", "A"}), {}, 2, "No existe la base de datos"},
        {"empty file", on(empty, {"user", "block", "A"}), {}, 2, "vacía"},
        {"another program's database", on(foreign, {"db", "init"}), {}, 2, "no es una base de datos de KVelorim"},
        {"not sqlite", on(junk, {"company", "add", "1", "N"}), {}, 2, "no es una base de datos SQLite"},
        {"read-only database", on(readOnly, {"company", "add", "1", "N"}), {}, 2, "solo lectura"},
        {"demo over a working database", on(db, {"demo", "--force"}), {}, 2, "no la creó"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.args.contains(readOnly) && ::geteuid() == 0) continue; // root writes read-only files
        const CliRun r = kvelorim(c.args, c.password);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    }
    // Nothing was added to the files that were refused.
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "check");
    other.setDatabaseName(foreign);
    ASSERT_TRUE(other.open());
    QSqlQuery q(other);
    q.exec("select count(*) from sqlite_master where type = 'table'");
    ASSERT_TRUE(q.next());
    // Only notas is there, so the refused "db init" created no table beside it.
    EXPECT_EQ(q.value(0).toInt(), 1);
    other.close();
    // SQLite opens a zero-byte file as a new, empty database, so an unchanged size shows that the
    // refused command wrote nothing into it.
    EXPECT_EQ(QFileInfo(empty).size(), 0);
}

// The conventions of a Linux command: --version, help per command without side effects, one
// line for a mistake.
TEST(KvelorimCli, HelpAndVersion) {
    QTemporaryDir dir;
    const QStringList s{QStringLiteral("--server"), dir.filePath(QStringLiteral("h.db"))};
    const CliRun version = kvelorim({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(version.out.startsWith("kvelorim ")) << version.out.toStdString();
    // The commands are ones that would otherwise act or complain: "user add" lacks its name and
    // password, and "db init" would create the file. Help has to win before either happens.
    for (const QStringList& args : {QStringList{"user", "add", "--help"}, QStringList{"consume", "-h"},
                                    QStringList{"log", "--help"}, QStringList{"db", "init", "--help"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliRun r = kvelorim(s + args);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith("Uso: kvelorim ")) << r.out.toStdString();
        // This word would mean that the password prompt had been reached.
        EXPECT_FALSE(r.err.contains(QString::fromUtf8("Contraseña")));
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("h.db"))) << "help touches no database";
    const CliRun unknown = kvelorim(s + QStringList{"frob"});
    EXPECT_EQ(unknown.code, 2);
    // Two line ends: the mistake and the pointer to --help, without the whole usage text.
    EXPECT_EQ(unknown.err.count('\n'), 2) << unknown.err.toStdString();
    EXPECT_TRUE(unknown.err.contains("kvelorim --help"));
    const CliRun help = kvelorim({"--help"});
    EXPECT_TRUE(help.out.contains("CODIGO")) << "placeholders in Spanish";
}

// The same refusals on PostgreSQL: a schema without KVelorim's tables is not set up silently,
// one with another program's tables is not touched.
TEST(KvelorimCli, PostgresSchemasThatAreNotKvelorimAreRefused) {
    const QString uri = qEnvironmentVariable("KV_TEST_PG_URI").trimmed();
    if (uri.isEmpty()) GTEST_SKIP() << "KV_TEST_PG_URI not set";
    // Adds the schema to a URI that may already have a query: "?schema=" begins one, "&schema="
    // extends it.
    const auto withSchema = [&](const QString& schema) {
        return uri + (uri.contains('?') ? "&schema=" : "?schema=") + schema;
    };
    // The process id keeps the schema names of test runs sharing a server apart.
    const QString tag = QString::number(::getpid());
    const QString fresh = withSchema("kv_cli_fresh_" + tag), foreign = withSchema("kv_cli_other_" + tag);
    {
        const QUrl u(uri);
        QSqlDatabase pg = QSqlDatabase::addDatabase("QPSQL", "pg");
        pg.setHostName(u.host());
        pg.setPort(u.port(5432));
        pg.setUserName(u.userName());
        pg.setPassword(u.password());
        // The path starts with a slash, so "/pruebas" gives "pruebas"; an empty path falls back to
        // "postgres".
        pg.setDatabaseName(u.path().mid(1).isEmpty() ? "postgres" : u.path().mid(1));
        ASSERT_TRUE(pg.open());
        QSqlQuery q(pg);
        ASSERT_TRUE(q.exec("create schema kv_cli_other_" + tag));
        ASSERT_TRUE(q.exec("create table kv_cli_other_" + tag + ".facturas (id integer)"));
        pg.close();
    }
    QSqlDatabase::removeDatabase("pg");
    // The order matters: the same command is refused before "db init" and accepted after it, which
    // shows that the refusal had not set the schema up.
    EXPECT_EQ(kvelorim({"--server", fresh, "company", "add", "1", "N"}).code, 2);
    const CliRun refused = kvelorim({"--server", foreign, "db", "init"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains("no es de KVelorim")) << refused.err.toStdString();
    EXPECT_EQ(kvelorim({"--server", fresh, "db", "init"}).code, 0);
    EXPECT_EQ(kvelorim({"--server", fresh, "company", "add", "1", "N"}).code, 0);
}
