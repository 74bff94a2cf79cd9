// kvelorim demo, catalogue, consume, log and catalogue import/export, run as processes against
// the sample API on loopback: exit codes, what goes to each stream, what the log keeps.
#include "apps/sample-api/SampleApi.h"
#include "tests/support/http/TestHttpServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

namespace {

// What one finished process left behind. Both streams are decoded from UTF-8, so sizes and
// positions in them count characters, not bytes.
struct CliRun {
    int code;
    QString out;
    QString err;
};

// Each test gets its own temporary directory, database and sample API, so codes imported in one
// test, such as 140, do not meet those of another. Tests can rely on the demo catalogue that SetUp
// creates, among it endpoints 102, 103 and 104.
class ConsumeCli : public ::testing::Test {
protected:
    // The API starts first because the demo command needs its port for the endpoint URLs. The
    // command runs without a user, as the database has none yet. A failed ASSERT here keeps the
    // test body from running.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        port = api.start();
        ASSERT_GT(port, 0);
        db = dir.filePath(QStringLiteral("demo.db"));
        const CliRun r = run({"demo", "--api-url", QStringLiteral("http://127.0.0.1:%1").arg(port)}, false);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }

    // Runs the program once to its end and returns its exit code and output. The input is written
    // to its standard input, and extraEnv holds NAME=value entries. Because it waits for the
    // process, tests that must act while the program runs start their own QProcess.
    CliRun run(QStringList args, bool asUser = true, const QByteArray& input = {}, const QString& password = "pw-1",
               const QStringList& extraEnv = {}) {
        // Global options are put in front, which gives --server, --user and then the command with
        // its arguments.
        if (asUser) args = QStringList{"--user", "DEMO"} + args;
        args = QStringList{"--server", db} + args;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Settings of the person running the tests would otherwise reach the child and could
        // change the server or the user.
        for (const char* v : {"KVELORIM_SERVER", "KVELORIM_USER", "KVELORIM_DEMO_PASSWORD"}) env.remove(v);
        env.insert("KVELORIM_PASSWORD", password);
        // The cost of PBKDF2 grows with its iterations and each run that logs in pays it; a low
        // number keeps tests that start many processes quick.
        env.insert("KVELORIM_PBKDF2_ITERATIONS", "1000");
        // Splits at the first '=' only, so the value may contain more of them. Coming last, these
        // entries can override the ones set above.
        for (const QString& kv : extraEnv) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KVELORIM_EXE), args);
        p.waitForStarted();
        p.write(input);
        // Gives the child the end of its input; without it, a command reading the body with
        // "--json -" would wait for more.
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    // Takes the transaction identifier from standard error, where it is printed apart from the
    // response. Without such a line the result is empty, so callers compare its size with 36: 32
    // hexadecimal digits and 4 hyphens.
    static QString guidOf(const CliRun& r) {
        static const QRegularExpression re(QStringLiteral("^Transaccion: ([0-9A-F-]{36})$"),
                                           QRegularExpression::MultilineOption);
        return re.match(r.err).captured(1);
    }

    QTemporaryDir dir;
    QString db;
    // The token is a fixed text so that a test can look for it and show that it does not appear in
    // the log.
    kv::SampleApi api{kv::SampleApiOptions{0, QStringLiteral("demo-token-123"), {}, {}}};
    int port = 0;
};

// Group 2 is expected before group 1, so the listing is not ordered by code.
TEST_F(ConsumeCli, CatalogueListsTheGroupsAsTheWindowDoes) {
    const CliRun r = run({"catalogue"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_LT(r.out.indexOf("2:(Red)"), r.out.indexOf(QString::fromUtf8("1:(Nómina)")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("102  Eco JSON  [http://127.0.0.1:%1/echo/json]").arg(port)));
}

TEST_F(ConsumeCli, SetOnAFormEndpointReachesTheBody) {
    // The '&' separates fields in a form body; sent unencoded, it would cut the city after
    // "Medellín " and start another field.
    const CliRun r = run({"consume", "103", "--set", QString::fromUtf8("ciudad=Medellín & Cali")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The output starts with the status line: "HTTP/1.1 200 OK" and its line break take 17
    // characters, and the JSON body follows. The same cut is used throughout this file and suits
    // just this status, since "201 Created" is longer.
    const QJsonObject echo = QJsonDocument::fromJson(r.out.mid(17).toUtf8()).object();
    const QJsonObject form = echo.value("form").toObject();
    EXPECT_EQ(form.value("ciudad").toString(), QString::fromUtf8("Medellín & Cali")) << r.out.toStdString();
    EXPECT_EQ(form.value("nombre").toString(), QString::fromUtf8("Luis Gómez")); // unedited: the structure's
    EXPECT_FALSE(r.err.contains("aviso")) << r.err.toStdString();
}

TEST_F(ConsumeCli, ParametersModeWithRowsIsSentRecordedAndShown) {
    // No shell takes part, so just the C++ escapes apply: the program receives "Bono\, anual",
    // where the backslash keeps the comma from ending the column, and "valor=a\\", which stands
    // for a single backslash at the end.
    const CliRun r = run({"consume", "102", "--set", "nombre=Ana \"A\"", "--row", "lineas:concepto=Sueldo,valor=10",
                       "--row", "lineas:concepto=Bono\\, anual,valor=20", "--row",
                       "lineas:concepto=C:\\dir\\x,valor=a\\\\"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Fatal, because the cut at 17 below is right for this status line alone.
    ASSERT_TRUE(r.out.startsWith("HTTP/1.1 200 OK\r\n")) << r.out.toStdString();
    const QJsonObject echo = QJsonDocument::fromJson(r.out.mid(17).toUtf8()).object();
    const QJsonObject sent = echo.value("json").toObject();
    EXPECT_EQ(sent.value("nombre").toString(), "Ana \"A\"");
    EXPECT_EQ(sent.value("esquema").toString(), "Bearer"); // a value from the token endpoint
    ASSERT_EQ(sent.value("lineas").toArray().size(), 3);
    EXPECT_EQ(sent.value("lineas").toArray()[1].toObject().value("concepto").toString(), "Bono, anual");
    // "\\" is one backslash, and a backslash before any other character stays as typed.
    const QJsonObject third = sent.value("lineas").toArray()[2].toObject();
    EXPECT_EQ(third.value("concepto").toString(), "C:\\dir\\x");
    EXPECT_EQ(third.value("valor").toString(), "a\\");
    // The echo reports the header apart from the body, so this shows that the call itself was
    // authorised, not merely that the scheme was copied into an element.
    EXPECT_EQ(echo.value("authorization").toObject().value("scheme").toString(), "Bearer");

    const QString guid = guidOf(r);
    ASSERT_EQ(guid.size(), 36) << r.err.toStdString();
    const CliRun shown = run({"log", "--show", guid});
    ASSERT_EQ(shown.code, 0) << shown.err.toStdString();
    EXPECT_TRUE(shown.out.contains("Resultado:   0"));
    // Rows count from 1: this is the second --row of the command, with its escaped comma already
    // resolved.
    EXPECT_TRUE(shown.out.contains("concepto (S) = Bono, anual   [arreglo 5, fila 2]"));
    EXPECT_TRUE(shown.out.contains(r.out)); // the response as recorded
    EXPECT_FALSE(shown.out.contains("demo-token-123"));
}

// The endpoint is given by name here and by code 104 in the log query, and both lead to the same
// one.
TEST_F(ConsumeCli, JsonModeReadsTheBodyFromStandardInput) {
    const CliRun r = run({"consume", "Crear empleado", "--json", "-"}, true, R"({"name":"Luz"})");
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("HTTP/1.1 201 Created\r\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("\"name\":\"Luz\""));
    // The log prints one line for each transaction, so line breaks count them.
    EXPECT_EQ(run({"log", "--endpoint", "104"}).out.count('\n'), 1);
}

// Exit code 1 means that the call was tried and failed, and leaves a transaction; 2 means that the
// command was refused before one was opened.
TEST_F(ConsumeCli, ExitCodesTellFailuresFromUsageErrors) {
    // An endpoint whose server is gone: result code -1, exit 1, the transaction kept.
    {
        // The inner block closes the file, and so writes out its buffer, before the import below
        // reads it from another process.
        QFile f(dir.filePath("gone.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"N","endpoints":[
                   {"code":120,"name":"Caido","url":"http://127.0.0.1:1","resource":"x"}]}]})");
    }
    ASSERT_EQ(run({"catalogue", "import", dir.filePath("gone.json")}).code, 0);
    const CliRun failed = run({"consume", "120"});
    EXPECT_EQ(failed.code, 1);
    // A failed call still prints something on standard output, so a caller must go by the exit
    // code and not by empty output.
    EXPECT_FALSE(failed.out.isEmpty());
    EXPECT_EQ(guidOf(failed).size(), 36);

    struct Case {
        const char* name;
        QStringList args;
        bool asUser;
        QString password;
    };
    // Each entry has one mistake. In "incomplete_row" the column exists but "valor" is missing;
    // "wrong_password" and "no_user" use a command that is otherwise correct.
    const QList<Case> usage{
        {"unknown_endpoint", {"consume", "999"}, true, "pw-1"},
        {"unknown_column", {"consume", "102", "--row", "lineas:nada=1"}, true, "pw-1"},
        {"incomplete_row", {"consume", "102", "--row", "lineas:concepto=x"}, true, "pw-1"},
        {"unknown_element", {"consume", "102", "--set", "nadie=1"}, true, "pw-1"},
        {"no_user", {"catalogue"}, false, "pw-1"},
        {"wrong_password", {"catalogue"}, true, "otra"},
        {"no_endpoint_argument", {"consume"}, true, "pw-1"},
    };
    for (const Case& c : usage) {
        const CliRun r = run(c.args, c.asUser, {}, c.password);
        EXPECT_EQ(r.code, 2) << c.name << ": " << r.err.toStdString();
        // The prefix marks the message as the program's own.
        EXPECT_TRUE(r.err.startsWith("kvelorim: ")) << c.name;
    }
    // Requests stopped by a usage error leave no transaction behind.
    EXPECT_EQ(run({"log"}).out.count('\n'), 1);
}

// Follows two endpoints: 130 has a fixed token that must survive an export without secrets and its
// import, and 132 has secrets in headers and elements that must be masked when the log is shown.
TEST_F(ConsumeCli, CatalogueExportLeavesSecretsOutAndImportKeepsThem) {
    QFile tokenFile(dir.filePath("token.json"));
    ASSERT_TRUE(tokenFile.open(QIODevice::WriteOnly));
    tokenFile.write(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"N","endpoints":[
                       {"code":130,"name":"Fijo","url":"http://127.0.0.1:1","resource":"x","auth":"R",
                        "token":"Bearer s3cret"}]}]})");
    // Closed before the import, since the other process sees just what has been written out of the
    // buffer.
    tokenFile.close();
    ASSERT_EQ(run({"catalogue", "import", tokenFile.fileName()}).code, 0);

    // A configured Authorization header is stored with the request but never shown.
    QFile header(dir.filePath("header.json"));
    ASSERT_TRUE(header.open(QIODevice::WriteOnly));
    header.write(QStringLiteral(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"N",
                   "endpoints":[{"code":132,"name":"Cabecera","url":"http://127.0.0.1:%1","resource":"echo/json",
                   "headers":[{"item":1,"name":"Authorization","value":"Bearer h3ader"},
                              {"item":3,"name":"X-Api-Key","value":"k3y"}],
                   "elements":[{"item":2,"name":"password","value":"p4ss"},{"item":4,"name":"cedula","value":"c3dula"}]}]}]})")
                     .arg(port)
                     .toUtf8());
    header.close();
    ASSERT_EQ(run({"catalogue", "import", header.fileName()}).code, 0);
    // This endpoint points at the echo of the sample API, so the call succeeds and its response
    // repeats what was sent.
    const CliRun sent = run({"consume", "132"});
    ASSERT_EQ(sent.code, 0) << sent.err.toStdString();
    // Secret-looking names, and the names a site lists, are masked.
    const CliRun shown = run({"log", "--show", guidOf(sent)}, true, {}, "pw-1", {"KVELORIM_MASK_NAMES=Cedula"});
    EXPECT_TRUE(shown.out.contains("Authorization (S) = ********"));
    EXPECT_TRUE(shown.out.contains("password (S) = ********"));
    EXPECT_TRUE(shown.out.contains("X-Api-Key (S) = ********"));
    // The setting says "Cedula" and the element is "cedula", so case does not matter. It was given
    // to the log command and not to the call, so masking takes place when the record is shown.
    EXPECT_TRUE(shown.out.contains("cedula (S) = ********"));
    // Just the part before the response is searched, because the echo sends the received values
    // back and the response is shown after it.
    EXPECT_FALSE(shown.out.left(shown.out.indexOf("Respuesta:")).contains("k3y"));
    EXPECT_FALSE(shown.out.left(shown.out.indexOf("Respuesta:")).contains("h3ader"));
    EXPECT_FALSE(shown.out.left(shown.out.indexOf("Respuesta:")).contains("p4ss"));

    const CliRun plain = run({"catalogue", "export"});
    ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
    EXPECT_FALSE(plain.out.contains("s3cret"));
    const CliRun secret = run({"catalogue", "export", "--include-secrets"});
    EXPECT_TRUE(secret.out.contains("Bearer s3cret"));
    // Written to a file, the export with its secrets is the owner's only, whatever the umask.
    {
        const QString file = dir.filePath("secret.json");
        // The child inherits this mask. With 0 nothing is taken away from the mode the program
        // asks for, so 0600 can come from the program alone; the old mask is restored right after
        // the run.
        const mode_t old = ::umask(0);
        const CliRun written = run({"catalogue", "export", "--include-secrets", "--output", file});
        ::umask(old);
        ASSERT_EQ(written.code, 0) << written.err.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll().contains("Bearer s3cret"));
    }

    // Importing the export without secrets keeps the stored token.
    QFile again(dir.filePath("again.json"));
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    // This export was made without --include-secrets, so the file says nothing of the token of
    // endpoint 130. The import must take that as "leave it", not as "clear it".
    again.write(plain.out.toUtf8());
    again.close();
    const CliRun imported = run({"catalogue", "import", again.fileName()});
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    EXPECT_TRUE(run({"catalogue", "export", "--include-secrets"}).out.contains("Bearer s3cret"));
    const QJsonObject before = QJsonDocument::fromJson(plain.out.toUtf8()).object();
    // Compared as parsed objects, so the order of members and the blanks do not matter, while any
    // change in the catalogue does.
    EXPECT_EQ(QJsonDocument::fromJson(run({"catalogue", "export"}).out.toUtf8()).object(), before);

    // A file with a fault names it and writes nothing.
    QFile bad(dir.filePath("bad.json"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The group carries a new name for the existing code 1. If the import wrote the group before
    // it noticed the endpoint without a URL, "Otro" would appear in the export below.
    bad.write(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"Otro","endpoints":[
                 {"code":131,"name":"Sin url","resource":"x"}]}]})");
    bad.close();
    const CliRun refused = run({"catalogue", "import", bad.fileName()});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains("groups[0].endpoints[0].url")) << refused.err.toStdString();
    EXPECT_FALSE(run({"catalogue", "export"}).out.contains("Otro"));
}

// Secret-named members of a body sent as given, secret-named and cookie headers of the reply,
// and a secret value refused by the type check never reach the output in the clear.
TEST_F(ConsumeCli, SecretsAreMaskedInTheSentBodyTheReplyHeadersAndValueErrors) {
    // A server of the test's own, because the reply has to carry chosen headers with secrets in
    // them.
    kv::test::TestHttpServer server;
    server.onPost("/secreto", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Auth-Token", "t0ken-r3ply");
        res.set_header("Set-Cookie", "sid=c00kie; Path=/");
        res.set_content(R"({"ok":true})", "application/json");
    });
    QFile f(dir.filePath("secreto.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Element type "I" is the one the error below calls "entero". Its name looks secret, so a
    // refused value must not be quoted.
    f.write(QStringLiteral(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"N",
              "endpoints":[{"code":140,"name":"Secreto","url":"%1","resource":"secreto",
              "elements":[{"item":1,"name":"pin_secret","type":"I","value":"1"}]}]}]})")
                .arg(server.baseUrl())
                .toUtf8());
    f.close();
    ASSERT_EQ(run({"catalogue", "import", f.fileName()}).code, 0);

    // One secret is at the top of the body and the other inside "datos", so masking has to go down
    // into nested objects.
    const CliRun sent =
        run({"consume", "140", "--json", "-"}, true, R"({"password":"j5on-pw","datos":{"api_key":"k3y-j5on"},"nombre":"Ana"})");
    ASSERT_EQ(sent.code, 0) << sent.err.toStdString();
    const CliRun shown = run({"log", "--show", guidOf(sent)});
    ASSERT_EQ(shown.code, 0) << shown.err.toStdString();
    // A member with a plain name stays readable, which shows that the body was masked by member
    // and not simply left out.
    EXPECT_TRUE(shown.out.contains("\"nombre\": \"Ana\"")) << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains("  X-Auth-Token: ********")) << shown.out.toStdString();
    for (const char* secret : {"j5on-pw", "k3y-j5on", "t0ken-r3ply", "c00kie"})
        EXPECT_FALSE(shown.out.contains(secret)) << secret << "\n" << shown.out.toStdString();

    const CliRun refused = run({"consume", "140", "--set", "pin_secret=9x9"});
    EXPECT_EQ(refused.code, 2);
    // The error still helps without the value: it gives the element and the type expected.
    EXPECT_TRUE(refused.err.contains("'pin_secret' (entero)")) << refused.err.toStdString();
    EXPECT_FALSE(refused.err.contains("9x9")) << refused.err.toStdString();
    // Blanks around a number and integers past 64 bits are refused, and the refusal states the range.
    for (const char* typed : {"pin_secret= 5", "pin_secret=5 ", "pin_secret=9223372036854775808"}) {
        const CliRun r = run({"consume", "140", "--set", typed});
        EXPECT_EQ(r.code, 2) << typed;
        EXPECT_TRUE(r.err.contains("sin espacios") && r.err.contains("de -9223372036854775808 a 9223372036854775807"))
            << r.err.toStdString();
    }
}

TEST_F(ConsumeCli, OpenApiOperationsImportedAsEndpointsAreConsumed) {
    QFile doc(dir.filePath("api.yaml"));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    // Two operations: the first can be imported, with "Ana" as the example for "nombre"; the
    // second has a parameter in its path and is expected to be reported on standard error.
    doc.write(QStringLiteral("openapi: 3.0.3\n"
                             "info: {title: Eco}\n"
                             "servers: [{url: 'http://127.0.0.1:%1'}]\n"
                             "paths:\n"
                             "  /echo/json:\n"
                             "    post:\n"
                             "      operationId: registrarEco\n"
                             "      requestBody:\n"
                             "        content:\n"
                             "          application/json:\n"
                             "            schema:\n"
                             "              type: object\n"
                             "              properties:\n"
                             "                nombre: {type: string, example: Ana}\n"
                             "                lineas: {type: array, items: {type: object, properties: {concepto: {type: string}}}}\n"
                             "  /echo/{id}:\n"
                             "    post: {operationId: conRuta}\n")
                  .arg(port)
                  .toUtf8());
    doc.close();
    const CliRun imported = run({"catalogue", "import", "--openapi", doc.fileName(), "--group", "50"});
    // An operation that draws a message about its path parameter does not fail the import; the
    // exit code stays 0.
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    EXPECT_TRUE(imported.out.contains("registrarEco")) << imported.out.toStdString();
    EXPECT_TRUE(imported.err.contains(QStringLiteral("POST /echo/{id}: parámetro de ruta {id}")))
        << imported.err.toStdString();
    // The import puts the endpoints in group 50, which DEMO is granted here before using them. The
    // grant runs without a user, like the demo command.
    ASSERT_EQ(run({"user", "grant", "DEMO", "--company", "1", "--group", "50"}, false).code, 0);

    const CliRun sent = run({"consume", "registrarEco", "--row", "lineas:concepto=Sueldo"});
    ASSERT_EQ(sent.code, 0) << sent.err.toStdString();
    // "Ana" was not typed: it comes from the example in the schema, while "Sueldo" comes from the
    // row.
    EXPECT_TRUE(sent.out.contains("Ana") && sent.out.contains("Sueldo")) << sent.out.toStdString();

    // A second import of the same description updates the endpoint in place.
    const CliRun again = run({"catalogue", "import", "--openapi", doc.fileName(), "--group", "50"});
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    // The same listing both times; a second copy of the endpoint would have to show up as a
    // difference.
    EXPECT_EQ(again.out, imported.out);
    EXPECT_EQ(run({"catalogue", "import", "--openapi", dir.filePath("none.yaml")}).code, 2);
    // A value where the format has an object refuses the document with its place (exit 2, never
    // an abort).
    QFile bad(dir.filePath("bad.json"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(R"({"openapi": "3.0.3", "info": "x", "paths": {"/a": {"post": {}}}})");
    bad.close();
    const CliRun malformed = run({"catalogue", "import", "--openapi", bad.fileName()});
    EXPECT_EQ(malformed.code, 2);
    EXPECT_TRUE(malformed.err.contains(QStringLiteral("info: se esperaba un objeto y hay el valor \"x\"")))
        << malformed.err.toStdString();
}

TEST_F(ConsumeCli, TheWholeResponseIsPrintedKeptAndShown) {
    // A note of 5000 characters gives a response long enough to be cut if any step had a limit on
    // it.
    const QByteArray body = R"({"nota":")" + QByteArray(5000, 'x') + R"("})";
    const CliRun r = run({"consume", "102", "--json", "-"}, true, body);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_TRUE(r.out.startsWith("HTTP/1.1 200 OK\r\n"));
    QJsonParseError pe;
    const QJsonObject echo = QJsonDocument::fromJson(r.out.mid(17).toUtf8(), &pe).object();
    // A response cut anywhere would leave the JSON open, so the parser finds what a search for its
    // beginning would miss.
    ASSERT_EQ(pe.error, QJsonParseError::NoError) << "the whole body, valid JSON";
    EXPECT_EQ(echo.value("json").toObject().value("nota").toString().size(), 5000);
    // With --recorded the same call prints 999 characters, less than the note alone, so this
    // option does not give the whole response.
    EXPECT_EQ(run({"consume", "102", "--json", "-", "--recorded"}, true, body).out.size(), 999);

    const CliRun shown = run({"log", "--show", guidOf(r)});
    ASSERT_EQ(shown.code, 0) << shown.err.toStdString();
    EXPECT_TRUE(shown.out.contains("Intentos:    1 (la llamada empezó "));
    // The body was sent on one line and is shown indented, so the log lays out JSON for reading.
    EXPECT_TRUE(shown.out.contains("Cuerpo enviado:\n{\n    \"nota\": \"xxxx"));
    EXPECT_TRUE(shown.out.contains(r.out.mid(17))) << "the whole response";
    EXPECT_TRUE(shown.out.contains("Encabezados de la respuesta:\n") &&
                shown.out.contains("\n  Content-Type: application/json"))
        << shown.out.toStdString();

    // Control characters of stored values are shown escaped, never raw.
    const CliRun esc = run({"consume", "102", "--set", QStringLiteral("nombre=a\x1b[31mb")});
    const CliRun escShown = run({"log", "--show", guidOf(esc)});
    // The doubled backslash in this literal is one in the output: the reader sees the four
    // characters \x1b instead of the control character.
    EXPECT_TRUE(escShown.out.contains("nombre (S) = a\\x1b[31mb")) << escShown.out.toStdString();
    EXPECT_FALSE(escShown.out.contains(QChar(0x1b)));
}

TEST_F(ConsumeCli, TypedValuesAreCheckedBeforeTheTransaction) {
    struct Case {
        const char* name;
        QString set;
        int code;
        const char* says; // on standard error (failure) or in the body sent (success)
    };
    // Dates are accepted as 2024-03-15, 16/03/2024 or 17.03.2024 and leave in one form, with the
    // time at midnight. February 2024 has 29 days, so the 30th is refused although its form is
    // right.
    const QList<Case> cases{
        {"iso_date_converted", "ingreso=2024-03-15", 0, "\"ingreso\":\"2024-03-15T00:00:00\""},
        {"process_date", "ingreso=16/03/2024", 0, "\"ingreso\":\"2024-03-16T00:00:00\""},
        {"dotted_date", "ingreso=17.03.2024", 0, "\"ingreso\":\"2024-03-17T00:00:00\""},
        {"no_such_day", "ingreso=2024-02-30", 2, "'ingreso' (fecha) no es válido"},
        {"not_a_date", "ingreso=mañana", 2, "aaaa-mm-dd"},
        {"not_a_decimal", "salario=abc", 2, "'salario' (decimal) no es válido: \"abc\""},
        {"decimal", "salario=2500.75", 0, "\"salario\":\"2500.75\""},
        {"decimal_with_a_blank", "salario= 2500.75", 2, "'salario' (decimal) no es válido: \" 2500.75\""},
    };
    // Counts the accepted cases, four in this table, to compare with the log afterwards.
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r = run({"consume", "102", "--set", c.set});
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        if (c.code == 0) {
            ++sent;
            const QJsonObject echo = QJsonDocument::fromJson(r.out.mid(17).toUtf8()).object();
            // Written again in compact form, so that the expected fragments match whatever blanks
            // the echo puts in its reply.
            EXPECT_TRUE(QJsonDocument(echo.value("json").toObject()).toJson(QJsonDocument::Compact).contains(c.says))
                << r.out.toStdString();
        } else {
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        }
    }
    // The record holds what was sent; refused values opened nothing.
    const CliRun list = run({"log", "--endpoint", "102"});
    EXPECT_EQ(list.out.count('\n'), sent);
    // The output ends in a line break, so its last piece is empty and the last entry is at sent -
    // 1, here 3. That entry is the first call made, the one with 15/03/2024, so the log lists the
    // newest first.
    const QString first = list.out.split('\n').last().isEmpty() ? list.out.split('\n').value(sent - 1) : QString();
    // Columns are separated by two spaces; the second one is the transaction identifier.
    const CliRun shown = run({"log", "--show", first.section("  ", 1, 1)});
    EXPECT_TRUE(shown.out.contains("ingreso (D) = 15/03/2024")) << shown.out.toStdString();
}

// The send in between has a body with no rows. Reuse has to look past it to the latest call that
// had some, instead of finding nothing in the last one.
TEST_F(ConsumeCli, ArrayRowsAreReusedPastAJsonModeSend) {
    ASSERT_EQ(run({"consume", "102", "--row", "lineas:concepto=Sueldo,valor=10"}).code, 0);
    ASSERT_EQ(run({"consume", "102", "--json", "-"}, true, "{}").code, 0);
    const CliRun r = run({"consume", "102", "--reuse-rows"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonArray rows =
        QJsonDocument::fromJson(r.out.mid(17).toUtf8()).object().value("json").toObject().value("lineas").toArray();
    ASSERT_EQ(rows.size(), 1) << r.out.toStdString();
    EXPECT_EQ(rows[0].toObject().value("concepto").toString(), "Sueldo");
}

TEST_F(ConsumeCli, MistakesStopTheCommandWithExitTwo) {
    QFile f(dir.filePath("twins.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Gives a second endpoint the name "Eco JSON", which 102 already has, but in another group.
    f.write(QStringLiteral(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":2,"name":"Red","endpoints":[
        {"code":140,"name":"Eco JSON","url":"http://127.0.0.1:%1","resource":"echo/json"}]}]})")
                .arg(port)
                .toUtf8());
    f.close();
    // Also covers reading the catalogue from standard input: the lambda's result is the input of
    // the process.
    ASSERT_EQ(run({"catalogue", "import", "-"}, true, [&] {
                  QFile in(f.fileName());
                  in.open(QIODevice::ReadOnly);
                  return in.readAll();
              }()).code,
              0);
    struct Case {
        const char* name;
        QStringList args;
        QStringList env;
        const char* says;
    };
    // A shared name is refused with both codes, so the user can choose, instead of one being
    // picked. Bad settings in the environment are named in the message, as they are not visible in
    // the command typed.
    const QList<Case> cases{
        {"shared_name", {"consume", "Eco JSON"}, {}, "Hay 2 endpoints llamados \"Eco JSON\" (códigos 102, 140)"},
        {"timeout_not_a_number", {"consume", "102"}, {"KVELORIM_HTTP_TIMEOUT_MS=abc"}, "KVELORIM_HTTP_TIMEOUT_MS"},
        {"unreadable_ca_bundle", {"consume", "102"}, {"KVELORIM_CA_BUNDLE=/nonexistent/ca.pem"}, "/nonexistent/ca.pem"},
        {"log_of_a_missing_endpoint", {"log", "--endpoint", "999"}, {}, "No hay un endpoint \"999\""},
        {"unreadable_json_file", {"consume", "102", "--json", "/nonexistent.json"}, {}, "No se pudo leer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r = run(c.args, true, {}, "pw-1", c.env);
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    }
    // None of the cases opened a transaction, not even those whose endpoint is valid and whose
    // environment is wrong.
    EXPECT_EQ(run({"log"}).out, "(no hay transacciones)\n");
}

// A call that left is never shown as not sent: the process is killed while the server holds
// the request.
TEST_F(ConsumeCli, ACallKilledInFlightIsShownAsSentWithoutResult) {
    // A bare socket plays the server, as it can take the request and simply never answer. The port
    // is left at 0 for the system to choose, and getsockname reads it back for the catalogue.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(listener, 1);
    // Goes in as the room available and comes back as the size of the address written.
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    QFile f(dir.filePath("hang.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"N","endpoints":[
        {"code":150,"name":"Colgado","url":"http://127.0.0.1:%1","resource":"x"}]}]})")
                .arg(ntohs(a.sin_port))
                .toUtf8());
    f.close();
    ASSERT_EQ(run({"catalogue", "import", f.fileName()}).code, 0);

    // Started directly because run() waits for the end, and this test has to act while the call is
    // still open.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KVELORIM_PASSWORD", "pw-1");
    env.insert("KVELORIM_PBKDF2_ITERATIONS", "1000");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KVELORIM_EXE), {"--server", db, "--user", "DEMO", "consume", "150"});
    // Blocks until the program connects, so no fixed wait is needed.
    const int conn = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    char buf[4096];
    // Without this the kill could come after the connection but before any byte of the request,
    // and "sent" would not be proved.
    ASSERT_GT(::recv(conn, buf, sizeof buf, 0), 0); // the request arrived
    // On Unix this is SIGKILL, which the process cannot handle. Whatever the log shows afterwards
    // was therefore stored before the reply was awaited.
    p.kill();
    p.waitForFinished();
    ::close(conn);
    ::close(listener);

    const CliRun list = run({"log"});
    // The record has no result to show and says so; it claims neither success nor failure.
    EXPECT_TRUE(list.out.contains("150 Colgado  resultado desconocido")) << list.out.toStdString();
}

// On a terminal: the password is read from it while the body comes through a pipe, and a body
// without a final line break gets one (piped output stays byte-exact, as the other tests check).
TEST_F(ConsumeCli, TheTerminalIsAskedWhileTheBodyComesThroughAPipe) {
    if (!QFile::exists("/usr/bin/script")) GTEST_SKIP() << "util-linux script is needed for a terminal";
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With no password in the environment, the program has to ask for it.
    env.remove("KVELORIM_PASSWORD");
    env.insert("KVELORIM_PBKDF2_ITERATIONS", "1000");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The pipe takes the program's standard input, so a password read from there would eat the
    // body; it has to come from the terminal itself.
    const QString command = QStringLiteral("echo '{\"name\":\"Luz\"}' | '%1' --server '%2' --user DEMO consume 104 --json -")
                                .arg(QStringLiteral(KVELORIM_EXE), db);
    // script runs the command on a terminal of its own; -e returns the command's exit code, and
    // /dev/null discards the recording.
    p.start("/usr/bin/script", {"-qec", command, "/dev/null"});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    // Deadlines as long as the other runs' here: a loaded two-core machine starts the terminal,
    // the program and its login slowly; each wait ends as soon as its output is there.
    while (!out.contains("Contrase") && p.waitForReadyRead(60000)) out += p.readAll();
    // The search stops before the "ñ" of the prompt, so the encoding of that letter does not
    // matter.
    ASSERT_TRUE(out.contains("Contrase")) << out.toStdString();
    // Written to script, which passes it on to the terminal as if typed.
    p.write("pw-1\n");
    ASSERT_TRUE(p.waitForFinished(60000)) << out.toStdString();
    out += p.readAll();
    EXPECT_TRUE(out.contains("HTTP/1.1 201 Created")) << out.toStdString();
    // A terminal turns each "\n" into "\r\n", so this is the single line break added after the
    // body.
    EXPECT_TRUE(out.contains("\"message\":\"Employee created\"}\r\n")) << out.toStdString();
    // Both streams share the terminal, so without the added break the transaction line would start
    // right after the closing brace.
    EXPECT_FALSE(out.contains("}Transaccion")) << out.toStdString();
}

} // namespace
