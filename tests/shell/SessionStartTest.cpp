// The session start against an in-memory server: the login exchange, the reply and the
// first company.
#include "shell/SessionStart.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "shell/SDCOMConnection.h"
#include "tests/support/fakes/FakeAppServer.h"

#include <gtest/gtest.h>

namespace {

using Outcome = kv::SessionStartResult::Outcome;

class SessionStartTest : public ::testing::Test {
protected:
    // Registers the fake under both server names that storeHostValues sets, so the start reaches
    // it whichever one it uses. The factory hands out an AppServerRef because it must return an
    // owned object, while the tests go on reading the calls recorded in the fixture's own server.
    void SetUp() override {
        savedFormat = kv::FormatSettings::process();
        for (const QString& prog :
             {QStringLiteral("KVelorimBD.KVelorim"), QStringLiteral("KVelorim.KVelorimDmr")})
            SDCOMConnection::setServerFactory(
                prog, [this](const QString&) { return std::make_unique<kv::test::AppServerRef>(server); });
        connection.setObjectName("DCOMCnction");
        // The accepted login's reply, read by position. The tests rely on 0 as the engine, 3 as
        // the server's message, 4 as the blocked mark, 6 as the company permission, 7 and 8 as
        // company codes and names, 11 as the server's company/type text, 12 as session12 and 13 as
        // the date format. Items 14 and 15, threads and trace, are absent here, and one test
        // appends them.
        reply = QVariantList{"SQLITE",
                             "/tmp/kv.db",
                             "localhost",
                             "Bienvenido",
                             false,
                             "",
                             true,
                             "1,12",
                             "Empresa Uno,Empresa Doce",
                             "1.0",
                             "2024-01-01",
                             "12CSS",
                             5,
                             "yyyy-mm-dd"};
        server.setMethod("Set_Appserver", [](QVariantList&) { return QVariant(); });
        server.setMethod("AsignaEmpresa", [](QVariantList&) { return QVariant(); });
        // The argument list doubles as output: a refusal goes into item 2 with result 1, the reply
        // into item 1 with result 0. Both members are read at call time, so a test may change them
        // after SetUp.
        server.setMethod("ProgramLogin", [this](QVariantList& args) {
            if (!refusal.isEmpty()) {
                args[2] = refusal;
                return QVariant(1);
            }
            args[1] = reply;
            return QVariant(0);
        });
        // The leading blank matters: the login must send the name untouched, while the flag query
        // must receive it trimmed and in upper case.
        gStNombProg = " KVelorim";
        kv::DataPacket flags;
        flags.fields = {kv::FieldDef{"COD_VARI", kv::FieldType::String, 8}};
        // The fake returns these rows whatever the SQL says, so the tests check the command text
        // and its parameter separately from the resulting flags.
        flags.rows = {{" flag1 "}, {"Otra"}};
        server.setProvider("DtsPTemporal", flags);
    }
    // The factories capture this fixture, so they must be gone before it is destroyed; otherwise a
    // later test could connect to a dead server.
    void TearDown() override {
        SDCOMConnection::resetServerFactories();
        kv::FormatSettings::process() = savedFormat;
    }
    void host(const QString& protocol, const QString& empresaTipo, const QString& versionFecha = "7.0") {
        kv::storeHostValues(protocol, "P1", "/tmp/kv.db", "ADMIN", "P2", empresaTipo, "", versionFecha);
    }

    kv::FormatSettings savedFormat;
    // Must outlive the connection, which can hold an AppServerRef to it; being declared first, it
    // is destroyed after it.
    kv::test::FakeAppServer server;
    SDCOMConnection connection;
    QVariantList reply;
    QString refusal;
};

TEST_F(SessionStartTest, LogsInWithTheEightItemsAndEntersTheHostCompany) {
    host("SQLITE", "12CSS", "7.0;15/03/2024");
    const auto r = kv::startSession(connection);
    // An assertion that stops the test, because the lines below index callArgs by this order.
    ASSERT_EQ(server.calls, (QStringList{"Set_Appserver", "ProgramLogin", "AsignaEmpresa"}));
    EXPECT_EQ(server.callArgs.at(0), (QVariantList{"SQLITE", "/tmp/kv.db"}));
    // The fake copies the arguments before its handler runs, so this is the list as sent, without
    // the reply written later.
    const QVariantList login = server.callArgs.at(1).at(0).toList();
    ASSERT_EQ(login.size(), 8);
    EXPECT_EQ(login.at(0), "P1");
    EXPECT_EQ(login.at(1), "ADMIN");
    EXPECT_EQ(login.at(2), "P2");
    EXPECT_EQ(login.at(3), "C");
    // The company must travel as an integer, not as the text "12" cut from "12CSS"; toInt() alone
    // would accept both.
    EXPECT_EQ(login.at(4).typeId(), QMetaType::Int);
    EXPECT_EQ(login.at(4).toInt(), 12);
    EXPECT_EQ(login.at(5), " KVelorim");
    EXPECT_FALSE(login.at(6).toString().isEmpty());
    EXPECT_EQ(login.at(7), "SQLITE");
    EXPECT_EQ(server.callArgs.at(2).at(0).toList(), (QVariantList{12}));

    EXPECT_EQ(r.outcome, Outcome::Started);
    EXPECT_FALSE(r.terminate);
    EXPECT_EQ(r.currentCompany, "12");
    EXPECT_EQ(kv::currentCompany(), 12);
    ASSERT_EQ(r.companies.size(), 2);
    EXPECT_EQ(r.companies.at(1).name, "Empresa Doce");
    EXPECT_EQ(r.engine, "SQLITE");
    EXPECT_EQ(gStMotor, "SQLITE");
    EXPECT_EQ(r.dateFormat, "yyyy-mm-dd");
    EXPECT_EQ(kv::FormatSettings::process().shortDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(gStFechaCliente, "2024-03-15"); // re-formatted in the server's format
    EXPECT_EQ(r.threads, 1);                  // 14 items: no thread count
    EXPECT_FALSE(r.trace);
    EXPECT_EQ(r.session12, 5);
    EXPECT_TRUE(r.permissions.access);
    // Process flags of the program, read through the scratch provider.
    EXPECT_EQ(gLstZelflags, (QStringList{"FLAG1", "OTRA"}));
    ASSERT_EQ(server.opened, QStringList{"DtsPTemporal"});
    EXPECT_EQ(server.commandTexts.last(),
              "SELECT COD_VARI FROM GN_DZEL\r\nWHERE UPPER(LTRIM(RTRIM(COD_PROG))) = :P_COD_PROG");
    EXPECT_EQ(server.openParams.last().find("P_COD_PROG")->value, "KVELORIM");
    EXPECT_EQ(r.engineText,
              "    Motor :SQLITE  Base:                Servidor: /tmp/kv.db     Protocolo: SQLITE");
}

// A non-zero login result becomes an exception, unlike a blocked user or missing company
// permission, which come back as an outcome.
TEST_F(SessionStartTest, RefusedLoginRaisesTheServerText) {
    host("SQLITE", "12CSS");
    refusal = "Usuario o clave incorrectos";
    try {
        kv::startSession(connection);
        FAIL() << "no error";
    } catch (const kv::Error& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("Error al iniciar sesión: Usuario o clave incorrectos"));
    }
    EXPECT_FALSE(server.calls.contains("AsignaEmpresa"));
}

// X is none of the type letters C, D and A. The split fails so early that not even Set_Appserver
// is sent.
TEST_F(SessionStartTest, InvalidUserTypeFailsBeforeConnecting) {
    host("SQLITE", "12XS");
    try {
        kv::startSession(connection);
        FAIL() << "no error";
    } catch (const kv::Error& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("Tipo de Usuario Inválido"));
    }
    EXPECT_TRUE(server.calls.isEmpty());
    EXPECT_FALSE(connection.Connected());
}

// splitEmpresaTipo accepts an empty text and gives position 0, so this is not the invalid type
// error. The test requires some kv::Error before ProgramLogin and leaves open whether
// Set_Appserver was sent.
TEST_F(SessionStartTest, EmptyCompanyTypeFailsWithAConversionErrorBeforeTheLogin) {
    host("SQLITE", "");
    EXPECT_THROW(kv::startSession(connection), kv::Error);
    EXPECT_FALSE(server.calls.contains("ProgramLogin"));
}

TEST_F(SessionStartTest, DcomDoesNotCallSetAppserver) {
    host("DCOM", "12CSS");
    kv::startSession(connection);
    // value(0) gives an empty string when nothing was called, so a missing login fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(server.calls.value(0), "ProgramLogin");
    EXPECT_EQ(connection.ComputerName(), "/tmp/kv.db");
}

TEST_F(SessionStartTest, BlockedUserEndsTheStartWithTheServerMessage) {
    host("SQLITE", "12CSS");
    reply[3] = "Usuario bloqueado";
    // The login itself still returns 0; this item alone turns the start into a blocked one, and
    // item 3 then supplies the message.
    reply[4] = true;
    const auto r = kv::startSession(connection);
    EXPECT_EQ(r.outcome, Outcome::Blocked);
    EXPECT_TRUE(r.terminate);
    EXPECT_EQ(r.messages, QStringList{"MorveX\rUsuario bloqueado"});
    EXPECT_FALSE(server.calls.contains("AsignaEmpresa"));
}

TEST_F(SessionStartTest, NoCompanyPermissionLoadsNothing) {
    host("SQLITE", "12CSS");
    // Items 7 and 8 still list two companies, so the outcome follows this item and not an empty
    // list.
    reply[6] = false;
    const auto r = kv::startSession(connection);
    EXPECT_EQ(r.outcome, Outcome::NoCompanies);
    EXPECT_EQ(r.messages,
              QStringList{"El Usuario \"ADMIN\" no tiene permisos para la(s) empresa(s) del sistema."});
    EXPECT_FALSE(server.calls.contains("AsignaEmpresa"));
}

TEST_F(SessionStartTest, UnlistedHostCompanySelectsTheFirst) {
    host("SQLITE", "99CSS");
    // Appends two separate items, making sixteen: 4 is read as the thread count and true as the
    // trace switch. Host company 99 is not in "1,12", so the first code, 1, is entered.
    reply.append(QVariantList{4, true});
    const auto r = kv::startSession(connection);
    EXPECT_EQ(r.currentCompany, "1");
    EXPECT_EQ(server.callArgs.last().at(0).toList(), (QVariantList{1}));
    EXPECT_EQ(r.threads, 4);
    EXPECT_TRUE(r.trace);
}

TEST_F(SessionStartTest, MoreCodesThanNamesStopsAtTheFirstMissingName) {
    host("SQLITE", "12CSS");
    // Code 30 has no partner among the two names; the start fails as a whole rather than dropping
    // that company.
    reply[7] = "1,12,30";
    EXPECT_THROW(kv::startSession(connection), kv::Error);
}

TEST_F(SessionStartTest, ServerTypeWithoutExecutePermissionIsRefusedAccess) {
    host("SQLITE", "12CSS");
    // The host still says "12CSS", which would grant access. The refusal shows that permissions
    // are taken from the server's text, where nothing follows the C.
    reply[11] = "12C";
    const auto r = kv::startSession(connection);
    EXPECT_FALSE(r.permissions.access);
    EXPECT_TRUE(r.terminate);
    EXPECT_TRUE(r.messages.contains("El Usuario No Tiene Permiso Para Acceder Al Programa"));
}

// The values the start derives before connecting: the filter is left pending only when it
// names a field of the first selection, and an empty host user clears the previous session's.
TEST(DeriveSessionValues, FilterPendingOnlyWhenItNamesASelectionField) {
    // The filter is given as the host sends it, before storeHostValues reduces it. In the first
    // case that leaves "AND cod_endp = 4", which matches COD_ENDP regardless of case.
    struct Case { const char* name; const char* filter; QStringList fields; bool pending; };
    const Case cases[] = {
        {"names a field in another case", R"(x "AND cod_endp = 4")", {"COD_EMPR", "COD_ENDP"}, true},
        {"names no field", R"("AND NOM_GRUP = 'x'")", {"COD_EMPR", "COD_ENDP"}, false},
        {"no fields", R"("AND COD_ENDP = 4")", {}, false},
        {"blank filter", "   ", {"COD_ENDP"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kv::storeHostValues("SQLITE", "P1", "srv", "ADMIN", "P2", "12CSS", QString::fromUtf8(c.filter), "7.0");
        kv::deriveSessionValues(c.fields);
        EXPECT_EQ(gBoFiltroPendiente, c.pending);
    }
    // These hold after any of the cases, which differ only in filter and fields. Position 3 is the
    // place of the C in "12CSS", counted from 1.
    EXPECT_EQ(gStCodiUsua, "ADMIN");
    EXPECT_EQ(gStLogin2, "P2");
    EXPECT_EQ(gStCodiEmpr, "12");
    EXPECT_EQ(gStEmprInicial, "12");
    EXPECT_EQ(gSmPosTipo, 3);
    // The globals still hold ADMIN and P2 from the loop, so the empty values checked below prove
    // that they are overwritten.
    kv::storeHostValues("SQLITE", "", "srv", "", "", "4DS", "", "7.0");
    kv::deriveSessionValues();
    EXPECT_EQ(gStCodiUsua, "");
    EXPECT_EQ(gStLogin2, "");
    EXPECT_EQ(gStTipoUsua, "D");
}

} // namespace
