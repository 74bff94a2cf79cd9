// The language administration commands of `kvelorim`, run as a process against an SQLite
// database and the translation service on loopback.
#include "apps/translation-service/TranslationService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct CliRun {
    int code;
    QString out;
    QString err;
};

class LanguageCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = dir.filePath(QStringLiteral("site.db"));
        ASSERT_EQ(run({"db", "init"}).code, 0); // commands other than db init and demo need a database
        ASSERT_EQ(run({"company", "add", "1", "Uno"}).code, 0);
        ASSERT_EQ(run({"user", "add", "ANA", "--name", "Ana"}).code, 0);
        ASSERT_EQ(run({"user", "access", "ANA", "--company", "1", "--type", "C", "--perms", "SS"}).code, 0);
    }
    CliRun run(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KVELORIM_PASSWORD"), QStringLiteral("clave-1"));
        env.insert(QStringLiteral("KVELORIM_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("KVELORIM_SOAP_TIMEOUT_MS"), QStringLiteral("2000"));
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(QStringLiteral(KVELORIM_EXE), QStringList{QStringLiteral("--server"), db} + args);
        p.waitForFinished(60000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    QString file(const QString& name, const QByteArray& text) {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }
    QTemporaryDir dir;
    QString db;
};

TEST_F(LanguageCli, ServicesAndLanguages) {
    EXPECT_EQ(run({"service", "set", "eml", "http://127.0.0.1:54310/SKWsQorid.svc/soap", "--description", "Traducción"}).code, 0);
    const CliRun list = run({"service", "list"});
    EXPECT_EQ(list.code, 0);
    EXPECT_TRUE(list.out.contains(QStringLiteral("EML\thttp://127.0.0.1:54310/SKWsQorid.svc/soap\tTraducción"))) << qPrintable(list.out);
    for (const char* bad : {"ftp://host/x", "http://user:clave@host/x", "http://host/x?token=1", "no es una url"}) {
        const CliRun r = run({"service", "set", "EML", bad});
        EXPECT_EQ(r.code, 2) << bad; // a validation error, like every error that sends no call
        EXPECT_FALSE(r.err.isEmpty());
    }
    EXPECT_EQ(run({"service", "remove", "EML"}).code, 0);
    EXPECT_EQ(run({"service", "remove", "EML"}).code, 2);
    EXPECT_EQ(run({"user", "language", "ana", "2"}).code, 0);
    EXPECT_EQ(run({"user", "language", "NADIE", "2"}).code, 2);
    EXPECT_EQ(run({"user", "language", "ANA", "-1"}).code, 2);
}

TEST_F(LanguageCli, CheckNamesTheFaultyMemberAndIndex) {
    const CliRun good = run({"language", "check", file(QStringLiteral("ok.json"),
                                                        R"({"texto":{"traducciones":[{"original":"a","traducido":"b"}]}})")});
    EXPECT_EQ(good.code, 0);
    EXPECT_TRUE(good.out.contains(QStringLiteral("1 entradas"))) << qPrintable(good.out);
    const CliRun bad = run({"language", "check",
                            file(QStringLiteral("bad.json"),
                                 R"({"campo":{"traducciones":[{"original":"a","traducido":"b"},{"original":1}]}})")});
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("La entrada 1 de \"campo\""))) << qPrintable(bad.err);
}

TEST_F(LanguageCli, ShowTellsWhereTheDocumentComesFrom) {
    const QByteArray doc = R"({"texto":{"traducciones":[{"original":"Guardar","traducido":"Save"}]}})";
    file(QStringLiteral("docs/2/KVelorim.json"), doc);
    kv::TranslationServiceOptions options;
    options.documents = dir.filePath(QStringLiteral("docs"));
    options.port = 0;
    auto service = std::make_unique<kv::TranslationService>(options);
    ASSERT_GT(service->start(), 0);
    ASSERT_EQ(run({"service", "set", "EML", service->address()}).code, 0);

    const CliRun none = run({"--user", "ANA", "language", "show"});
    EXPECT_TRUE(none.out.contains(QStringLiteral("Documento: ninguno"))) << qPrintable(none.out + none.err);
    ASSERT_EQ(run({"user", "language", "ANA", "2"}).code, 0);
    const CliRun fromService = run({"--user", "ANA", "language", "show"});
    EXPECT_TRUE(fromService.out.contains(QStringLiteral("Documento: servicio (%1 bytes)").arg(doc.size())))
        << qPrintable(fromService.out + fromService.err);
    service.reset(); // an outage
    const CliRun fromCache = run({"--user", "ANA", "language", "show"});
    EXPECT_TRUE(fromCache.out.contains(QStringLiteral("Documento: copia en disco"))) << qPrintable(fromCache.out);
}

} // namespace
