// The administration commands of `kvelorim`, run as a process: exit codes, messages, and a
// user it creates logging in through the local bridge.
#include "appserver/LocalBridge.h"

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

CliRun kvelorim(const QStringList& args, const QString& password = {}, const QString& serverEnv = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KVELORIM_PASSWORD"));
    env.remove(QStringLiteral("KVELORIM_SERVER"));
    if (!password.isNull()) env.insert(QStringLiteral("KVELORIM_PASSWORD"), password);
    if (!serverEnv.isEmpty()) env.insert(QStringLiteral("KVELORIM_SERVER"), serverEnv);
    env.insert(QStringLiteral("KVELORIM_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral(KVELORIM_EXE), args);
    p.waitForFinished(60000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

TEST(KvelorimCli, AdministersUsersThatThenLogIn) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("site.db"));
    const QStringList s{QStringLiteral("--server"), QStringLiteral("sqlite:") + db};
    EXPECT_EQ(kvelorim(s + QStringList{"db", "init"}).code, 0);
    EXPECT_EQ(QFile::permissions(db), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                                  QFileDevice::WriteUser);
    EXPECT_EQ(kvelorim(s + QStringList{"company", "add", "7", "Siete", "Ltda"}).code, 0);
    EXPECT_EQ(kvelorim(s + QStringList{"user", "add", "ANA", "--name", "Ana"}, QStringLiteral("clave-1")).code, 0);
    EXPECT_EQ(kvelorim(s + QStringList{"user", "access", "ANA", "--company", "7", "--type", "c", "--perms", "SS"}).code, 0);
    EXPECT_EQ(kvelorim(s + QStringList{"user", "grant", "ANA", "--company", "7", "--group", "3"}).code, 0);

    LocalBridge b;
    QVariantList set{QStringLiteral("SQLITE"), db};
    b.call(QStringLiteral("Set_Appserver"), set);
    auto login = [&](const QString& password) {
        QVariantList in{QString(), QStringLiteral("ANA"), password, QStringLiteral("C"), 7, QStringLiteral("KVelorim"),
                        QStringLiteral("127.0.0.1"), QStringLiteral("SQLITE")};
        QVariantList args{QVariant(in), QVariantList(), QString()};
        const int r = b.call(QStringLiteral("ProgramLogin"), args).toInt();
        return std::pair{r, args[1].toList()};
    };
    auto [r, reply] = login(QStringLiteral("clave-1"));
    ASSERT_EQ(r, 0);
    EXPECT_EQ(reply[LocalBridge::ItemCompanyCodes].toString(), "7");
    EXPECT_EQ(reply[LocalBridge::ItemCompanyNames].toString(), "Siete Ltda");
    EXPECT_EQ(reply[LocalBridge::ItemCompanyType].toString(), "7CSS");
    // The granted group is stored for that user and company, once.
    const kv::DataPacket groups = b.open(QStringLiteral("DtsPTemporal"),
                                         QStringLiteral("select COD_EMPR, COD_GRUP from GN_UGAPI where COD_USUA = 'ANA'"), {});
    ASSERT_EQ(groups.rows.size(), 1);
    EXPECT_EQ(groups.rows[0].value(0).toInt(), 7);
    EXPECT_EQ(groups.rows[0].value(1).toInt(), 3);

    EXPECT_EQ(kvelorim(s + QStringList{"user", "block", "ANA"}).code, 0);
    EXPECT_EQ(login(QStringLiteral("clave-1")).first, 1);
    EXPECT_EQ(kvelorim(s + QStringList{"user", "unblock", "ANA"}).code, 0);
    EXPECT_EQ(login(QStringLiteral("clave-1")).first, 0);
    // KVELORIM_SERVER is the default server.
    EXPECT_EQ(kvelorim({"user", "block", "ANA"}, {}, db).code, 0);
    EXPECT_EQ(login(QStringLiteral("clave-1")).first, 1);
}

TEST(KvelorimCli, UsageAndConfigurationErrorsExitWithTwo) {
    QTemporaryDir dir;
    const QStringList s{QStringLiteral("--server"), dir.filePath(QStringLiteral("x.db"))};
    struct Case { const char* name; QStringList args; QString password; int code; const char* says; };
    const Case cases[] = {
        {"no command", {}, {}, 2, "Uso"},
        {"unknown command", s + QStringList{"frob"}, {}, 2, "desconocido"},
        {"unreadable server", {"--server", "mysql://h/x", "db", "init"}, {}, 2, "mysql"},
        {"password as argument", s + QStringList{"user", "add", "A", "--name", "A", "--password", "x"}, {}, 2, "argumento"},
        {"no password source", s + QStringList{"user", "add", "A", "--name", "A"}, {}, 2, "KVELORIM_PASSWORD"},
        {"missing name", s + QStringList{"user", "add", "A"}, QStringLiteral("p"), 2, "--name"},
        {"bad type", s + QStringList{"user", "access", "A", "--company", "1", "--type", "X"}, {}, 2, "Tipo"},
        {"bad company", s + QStringList{"company", "add", "abc", "N"}, {}, 2, "empresa"},
        {"extra argument", s + QStringList{"user", "block", "A", "B"}, {}, 2, "no reconocidos"},
        {"unknown user", s + QStringList{"user", "block", "NADIE"}, {}, 1, "no existe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r = kvelorim(c.args, c.password);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    }
}
