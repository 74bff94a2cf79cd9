// kvelorim demo, catalogue, consume, log and catalogue import/export, run as processes against
// the sample API on loopback: exit codes, what goes to each stream, what the log keeps.
#include "apps/sample-api/SampleApi.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct CliRun {
    int code;
    QString out;
    QString err;
};

class ConsumeCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        port = api.start();
        ASSERT_GT(port, 0);
        db = dir.filePath(QStringLiteral("demo.db"));
        const CliRun r = run({"demo", "--api-url", QStringLiteral("http://127.0.0.1:%1").arg(port)}, false);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }

    CliRun run(QStringList args, bool asUser = true, const QByteArray& input = {}, const QString& password = "pw-1") {
        if (asUser) args = QStringList{"--user", "DEMO"} + args;
        args = QStringList{"--server", db} + args;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"KVELORIM_SERVER", "KVELORIM_USER", "KVELORIM_DEMO_PASSWORD"}) env.remove(v);
        env.insert("KVELORIM_PASSWORD", password);
        env.insert("KVELORIM_PBKDF2_ITERATIONS", "1000");
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KVELORIM_EXE), args);
        p.waitForStarted();
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    static QString guidOf(const CliRun& r) {
        static const QRegularExpression re(QStringLiteral("^Transaccion: ([0-9A-F-]{36})$"),
                                           QRegularExpression::MultilineOption);
        return re.match(r.err).captured(1);
    }

    QTemporaryDir dir;
    QString db;
    kv::SampleApi api{kv::SampleApiOptions{0, QStringLiteral("demo-token-123"), {}}};
    int port = 0;
};

TEST_F(ConsumeCli, CatalogueListsTheGroupsAsTheWindowDoes) {
    const CliRun r = run({"catalogue"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_LT(r.out.indexOf("2:(Red)"), r.out.indexOf(QString::fromUtf8("1:(Nómina)")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("102  Eco JSON  [http://127.0.0.1:%1/echo/json]").arg(port)));
}

TEST_F(ConsumeCli, ParametersModeWithRowsIsSentRecordedAndShown) {
    const CliRun r = run({"consume", "102", "--set", "nombre=Ana \"A\"", "--row", "lineas:concepto=Sueldo,valor=10",
                       "--row", "lineas:concepto=Bono\\, anual,valor=20"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_TRUE(r.out.startsWith("HTTP/1.1 200 OK\r\n")) << r.out.toStdString();
    const QJsonObject echo = QJsonDocument::fromJson(r.out.mid(17).toUtf8()).object();
    const QJsonObject sent = echo.value("json").toObject();
    EXPECT_EQ(sent.value("nombre").toString(), "Ana \"A\"");
    EXPECT_EQ(sent.value("esquema").toString(), "Bearer"); // a value from the token endpoint
    ASSERT_EQ(sent.value("lineas").toArray().size(), 2);
    EXPECT_EQ(sent.value("lineas").toArray()[1].toObject().value("concepto").toString(), "Bono, anual");
    EXPECT_EQ(echo.value("authorization").toObject().value("scheme").toString(), "Bearer");

    const QString guid = guidOf(r);
    ASSERT_EQ(guid.size(), 36) << r.err.toStdString();
    const CliRun shown = run({"log", "--show", guid});
    ASSERT_EQ(shown.code, 0) << shown.err.toStdString();
    EXPECT_TRUE(shown.out.contains("Resultado:   0"));
    EXPECT_TRUE(shown.out.contains("concepto (S) = Bono, anual   [arreglo 5, fila 2]"));
    EXPECT_TRUE(shown.out.contains(r.out)); // the response as recorded
    EXPECT_FALSE(shown.out.contains("demo-token-123"));
}

TEST_F(ConsumeCli, JsonModeReadsTheBodyFromStandardInput) {
    const CliRun r = run({"consume", "Crear empleado", "--json", "-"}, true, R"({"name":"Luz"})");
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("HTTP/1.1 201 Created\r\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("\"name\":\"Luz\""));
    EXPECT_EQ(run({"log", "--endpoint", "104"}).out.count('\n'), 1);
}

TEST_F(ConsumeCli, ExitCodesTellFailuresFromUsageErrors) {
    // An endpoint whose server is gone: result code -1, exit 1, the transaction kept.
    {
        QFile f(dir.filePath("gone.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"N","endpoints":[
                   {"code":120,"name":"Caido","url":"http://127.0.0.1:1","resource":"x"}]}]})");
    }
    ASSERT_EQ(run({"catalogue", "import", dir.filePath("gone.json")}).code, 0);
    const CliRun failed = run({"consume", "120"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_FALSE(failed.out.isEmpty());
    EXPECT_EQ(guidOf(failed).size(), 36);

    struct Case {
        const char* name;
        QStringList args;
        bool asUser;
        QString password;
    };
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
        EXPECT_TRUE(r.err.startsWith("kvelorim: ")) << c.name;
    }
    // Requests stopped by a usage error leave no transaction behind.
    EXPECT_EQ(run({"log"}).out.count('\n'), 1);
}

TEST_F(ConsumeCli, CatalogueExportLeavesSecretsOutAndImportKeepsThem) {
    QFile tokenFile(dir.filePath("token.json"));
    ASSERT_TRUE(tokenFile.open(QIODevice::WriteOnly));
    tokenFile.write(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"N","endpoints":[
                       {"code":130,"name":"Fijo","url":"http://127.0.0.1:1","resource":"x","auth":"R",
                        "token":"Bearer s3cret"}]}]})");
    tokenFile.close();
    ASSERT_EQ(run({"catalogue", "import", tokenFile.fileName()}).code, 0);

    // A configured Authorization header is stored with the request but never shown.
    QFile header(dir.filePath("header.json"));
    ASSERT_TRUE(header.open(QIODevice::WriteOnly));
    header.write(QStringLiteral(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"N",
                   "endpoints":[{"code":132,"name":"Cabecera","url":"http://127.0.0.1:%1","resource":"echo/json",
                   "headers":[{"item":1,"name":"Authorization","value":"Bearer h3ader"}],
                   "elements":[{"item":2,"name":"password","value":"p4ss"}]}]}]})")
                     .arg(port)
                     .toUtf8());
    header.close();
    ASSERT_EQ(run({"catalogue", "import", header.fileName()}).code, 0);
    const CliRun sent = run({"consume", "132"});
    ASSERT_EQ(sent.code, 0) << sent.err.toStdString();
    const CliRun shown = run({"log", "--show", guidOf(sent)});
    EXPECT_TRUE(shown.out.contains("Authorization (S) = ********"));
    EXPECT_TRUE(shown.out.contains("password (S) = ********"));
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
    again.write(plain.out.toUtf8());
    again.close();
    const CliRun imported = run({"catalogue", "import", again.fileName()});
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    EXPECT_TRUE(run({"catalogue", "export", "--include-secrets"}).out.contains("Bearer s3cret"));
    const QJsonObject before = QJsonDocument::fromJson(plain.out.toUtf8()).object();
    EXPECT_EQ(QJsonDocument::fromJson(run({"catalogue", "export"}).out.toUtf8()).object(), before);

    // A file with a fault names it and writes nothing.
    QFile bad(dir.filePath("bad.json"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"Otro","endpoints":[
                 {"code":131,"name":"Sin url","resource":"x"}]}]})");
    bad.close();
    const CliRun refused = run({"catalogue", "import", bad.fileName()});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains("groups[0].endpoints[0].url")) << refused.err.toStdString();
    EXPECT_FALSE(run({"catalogue", "export"}).out.contains("Otro"));
}

TEST_F(ConsumeCli, OpenApiOperationsImportedAsEndpointsAreConsumed) {
    QFile doc(dir.filePath("api.yaml"));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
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
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    EXPECT_TRUE(imported.out.contains("registrarEco")) << imported.out.toStdString();
    EXPECT_TRUE(imported.err.contains(QStringLiteral("POST /echo/{id}: parámetro de ruta {id}")))
        << imported.err.toStdString();
    ASSERT_EQ(run({"user", "grant", "DEMO", "--company", "1", "--group", "50"}, false).code, 0);

    const CliRun sent = run({"consume", "registrarEco", "--row", "lineas:concepto=Sueldo"});
    ASSERT_EQ(sent.code, 0) << sent.err.toStdString();
    EXPECT_TRUE(sent.out.contains("Ana") && sent.out.contains("Sueldo")) << sent.out.toStdString();

    // A second import of the same description updates the endpoint in place.
    const CliRun again = run({"catalogue", "import", "--openapi", doc.fileName(), "--group", "50"});
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(again.out, imported.out);
    EXPECT_EQ(run({"catalogue", "import", "--openapi", dir.filePath("none.yaml")}).code, 2);
}

} // namespace
