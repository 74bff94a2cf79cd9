// The translation service: checked with the `soap` package's client (configured from our
// description) and with our own client.

#include "SoapTestServer.h"
#include "apps/translation-service/TranslationService.h"
#include "framework/language/QORIDClientLibrary.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Serves a temporary folder of JSON documents and asks for them both from a Node process and from
// TQORIDClientObject in this process. A document lives at language/program.json under the folder,
// so language 2 and program KVelorim name 2/KVelorim.json, which must be written before a request
// asks for it. The text that comes back is compared byte for byte with this constant. The last
// test sets up its own service, since it needs the default address instead of a free port.
const QByteArray kDoc = R"({"texto":{"traducciones":[{"original":"Guardar","traducido":"Save"}]}})";

class TranslationServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("2"));
        QFile f(dir.filePath(QStringLiteral("2/KVelorim.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kDoc);
        // Writes are buffered, so the file is closed before the service can read it; otherwise it
        // might look empty.
        f.close();
        // A real file in the root, outside any language folder: a path that climbed out of 2/
        // would find it, and the test would notice.
        QFile secret(dir.filePath(QStringLiteral("secret.json")));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write("{}");
        kv::TranslationServiceOptions options;
        // The root ends in "/.", so documents have to be found even when the folder is not written
        // in its simplest form.
        options.documents = dir.filePath(QStringLiteral("."));
        options.port = 0;
        service = std::make_unique<kv::TranslationService>(options);
        ASSERT_GT(service->start(), 0);
    }

    // The package's client, run by Node.
    QJsonObject nodeCall(const QString& operation, const QJsonObject& args) {
        QProcess node;
        // client.js is named without a path, so Node has to start in the folder that holds it.
        node.setWorkingDirectory(kv::test::SoapTestServer::supportDir());
        node.start(QStringLiteral("node"),
                   {QStringLiteral("client.js"), service->address() + QStringLiteral("?wsdl"), operation,
                    QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact))});
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // method must return one. If Node cannot start or takes over 20 seconds, the failure is
        // recorded and the method goes on to parse whatever output there is.
        EXPECT_TRUE(node.waitForFinished(20000));
        return QJsonDocument::fromJson(node.readAllStandardOutput()).object();
    }

    // Declared before the service, so the folder is removed only after the service is destroyed.
    QTemporaryDir dir;
    std::unique_ptr<kv::TranslationService> service;
};

TEST_F(TranslationServiceTest, PackageClientReadsTheDescriptionAndTheDocument) {
    const QJsonObject reply =
        nodeCall(QStringLiteral("GetEspecificactionByLenguage"), {{"LangId", "2"}, {"ProgramId", "KVelorim"}});
    ASSERT_FALSE(reply.contains(QLatin1String("error"))) << QJsonDocument(reply).toJson().constData();
    const QJsonObject result = reply.value(QLatin1String("result")).toObject()
                                   .value(QLatin1String("GetEspecificactionByLenguageResult")).toObject();
    EXPECT_EQ(result.value(QLatin1String("Especification")).toString().toUtf8(), kDoc);
    // Going through QVariant accepts the code as a number or as numeric text.
    EXPECT_EQ(result.value(QLatin1String("ExitCode")).toVariant().toInt(), 0);

    // Language 9 has no folder. The call itself still succeeds, and the miss is told by exit code
    // 1 inside the normal result.
    const QJsonObject missing =
        nodeCall(QStringLiteral("GetEspecificactionByLenguage"), {{"LangId", "9"}, {"ProgramId", "KVelorim"}});
    EXPECT_EQ(missing.value(QLatin1String("result")).toObject().value(QLatin1String("GetEspecificactionByLenguageResult"))
                  .toObject().value(QLatin1String("ExitCode")).toVariant().toInt(),
              1);

    const QJsonObject translate = nodeCall(QStringLiteral("Translate"), {});
    const QJsonObject t = translate.value(QLatin1String("result")).toObject();
    EXPECT_EQ(t.value(QLatin1String("TranslateResult")).toVariant().toInt(), 1)
        << QJsonDocument(translate).toJson().constData();
    EXPECT_EQ(t.value(QLatin1String("pStError")).toString(), QStringLiteral("Operación no disponible"));
}

TEST_F(TranslationServiceTest, OwnClientAndIdentifiersThatNameNoDocument) {
    // result is what the client call returns, while exitCode is what the service says about the
    // document: a missing document gives 0 and 1.
    struct Row {
        QVariant lang, program;
        int exitCode;
        int result = 0;
    };
    // Joined as plain paths, 2 with "../secret" and "2/.." with "secret" would both reach the
    // secret.json written in SetUp, so exit code 1 there shows the identifiers were refused and
    // not just missing.
    const QList<Row> rows{{2, QStringLiteral("KVelorim"), 0},
                          {2, QStringLiteral("../secret"), 1},
                          {QStringLiteral(".."), QStringLiteral("secret"), 1},
                          {2, QStringLiteral(".KVelorim"), 1},
                          {2, QStringLiteral("Otro"), 1},
                          {QStringLiteral("2/.."), QStringLiteral("secret"), 1},
                          // XML cannot carry a NUL: the client refuses to send it changed.
                          {2, QStringLiteral("KVel") + QChar(0) + QStringLiteral("orim"), -1, 1}};
    for (const Row& row : rows) {
        // A new client for each row, so lastExitCode() cannot be left over from the row before.
        TQORIDClientObject client;
        client.FURL = service->address();
        QVariant out;
        QString error;
        ASSERT_EQ(client.Especificacion(QVariantList{row.lang, row.program}, out, error), row.result)
            << qPrintable(error);
        if (row.exitCode == 0) {
            EXPECT_EQ(out.toList().value(0).toString().toUtf8(), kDoc);
        } else {
            // When the call itself fails no answer sets an exit code, and -1 is expected;
            // otherwise the service answered 1.
            EXPECT_EQ(client.lastExitCode(), row.result ? -1 : 1) << qPrintable(row.program.toString());
        }
        if (row.exitCode != 0) {
            EXPECT_TRUE(out.toList().value(0).isNull());
        }
    }
    TQORIDClientObject client;
    client.FURL = service->address();
    QVariant out;
    QString error;
    EXPECT_EQ(client.Traducir(QVariantList{QStringLiteral("hola")}, out, error), 1);
    EXPECT_EQ(error, QStringLiteral("Operación no disponible"));
    // The address given with "?wsdl" has to come back without it, as the plain service address.
    EXPECT_EQ(TQORIDClientObject::ObtenerServicio(true, service->address() + QStringLiteral("?wsdl"))->url(),
              service->address());
}

TEST(TranslationServiceDefault, EmptyAddressReachesThisMachineOnPort54310) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("3"));
    QFile f(dir.filePath(QStringLiteral("3/KVelorim.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kDoc);
    f.close();
    kv::TranslationServiceOptions options;
    options.documents = dir.path();
    kv::TranslationService service(options); // 127.0.0.1:54310
    // The port is fixed here, so another program may already hold it; that skips the test instead
    // of failing it.
    if (service.start() <= 0) GTEST_SKIP() << "port 54310 is in use on this machine";
    TQORIDClientObject client; // FURL empty
    QVariant out;
    QString error;
    EXPECT_EQ(client.Especificacion(QVariantList{3, QStringLiteral("KVelorim")}, out, error), 0) << qPrintable(error);
    EXPECT_EQ(out.toList().value(0).toString().toUtf8(), kDoc);
}

} // namespace
