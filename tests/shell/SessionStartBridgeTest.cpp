// The session start against the real local bridge over an SQLite file.
#include "appserver/Admin.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "shell/SDCOMConnection.h"
#include "shell/SessionStart.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class SessionStartBridgeTest : public ::testing::Test {
protected:
    // Seeds the file through an Admin that lives only until SetUp returns. ANA may enter company 1
    // as type C and company 12 as type D; the text given to host() picks between them.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A started session overwrites the process-wide short date format, so TearDown has to put
        // this copy back.
        savedFormat = kv::FormatSettings::process();
        dbPath = dir.filePath("kv.db");
        kv::server::Admin admin(dbPath);
        admin.addCompany(1, "Empresa Uno");
        admin.addCompany(12, "Empresa Doce");
        admin.addUser("ANA", "Ana Pérez", "secreta", 1000);
        admin.grantAccess("ANA", 1, "C", "SS");
        admin.grantAccess("ANA", 12, "D", "S");
        // The program name is stored with blanks and in lower case, and the flag in lower case;
        // the login test still expects FLAGX, so both must be normalised on the way.
        admin.database().exec("INSERT INTO GN_DZEL (ACT_USUA, ACT_HORA, ACT_ESTA, COD_PROG, COD_VARI) "
                              "VALUES ('ADMIN', '2024-01-01 00:00:00', 'A', ' kvelorim ', 'flagx')");
        connection.setObjectName("DCOMCnction");
        gStNombProg = "KVelorim";
    }
    void TearDown() override { kv::FormatSettings::process() = savedFormat; }
    void host(const QString& user, const QString& password, const QString& empresaTipo) {
        kv::storeHostValues("SQLITE", "", dbPath, user, password, empresaTipo, "", "7.0;2024-03-15");
    }

    // Declared before the connection and so destroyed after it: the directory with the database
    // file is removed last.
    QTemporaryDir dir;
    QString dbPath;
    kv::FormatSettings savedFormat;
    SDCOMConnection connection;
};

TEST_F(SessionStartBridgeTest, LogsInAndEntersTheCompany) {
    host("ANA", "secreta", "12DS");
    const auto r = kv::startSession(connection);
    EXPECT_EQ(r.outcome, kv::SessionStartResult::Outcome::Started);
    EXPECT_FALSE(r.terminate) << r.messages.join("|").toStdString();
    EXPECT_EQ(r.engine, "SQLITE");
    ASSERT_EQ(r.companies.size(), 2);
    EXPECT_EQ(r.companies.at(0).name, "Empresa Uno");
    // Company 1 heads the list, so 12 can only come from the host's text.
    EXPECT_EQ(r.currentCompany, "12");
    EXPECT_TRUE(r.permissions.access);
    EXPECT_EQ(kv::FormatSettings::process().shortDateFormat, r.dateFormat);
    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(gLstZelflags, QStringList{"FLAGX"});
    kv::endSession(connection);
}

TEST_F(SessionStartBridgeTest, WrongPasswordIsRefusedWithTheServerText) {
    host("ANA", "otra", "1CSS");
    try {
        kv::startSession(connection);
        FAIL() << "no error";
    } catch (const kv::Error& e) {
        // Only the prefix is fixed; the size check below requires some server text after it,
        // whatever its wording.
        EXPECT_TRUE(e.message().startsWith(QString::fromUtf8("Error al iniciar sesión: "))) << e.what();
        EXPECT_GT(e.message().size(), QString::fromUtf8("Error al iniciar sesión: ").size());
    }
}

TEST_F(SessionStartBridgeTest, InvalidUserTypeIsRefusedBeforeTheLogin) {
    // With no C, D or A the text holds no user type, so correct credentials do not help.
    host("ANA", "secreta", "12");
    try {
        kv::startSession(connection);
        FAIL() << "no error";
    } catch (const kv::Error& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("Tipo de Usuario Inválido"));
    }
}

} // namespace
