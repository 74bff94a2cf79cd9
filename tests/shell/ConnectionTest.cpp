// The connection: identities of the local bridge, binding from the session values,
// connecting through the known server identities and the connection-error text.
#include "platform/text/Error.h"
#include "shell/SClientDataSet.h"
#include "shell/SDCOMConnection.h"
#include "shell/SessionStart.h"
#include "shell/SessionValues.h"
#include "tests/support/fakes/FakeAppServer.h"

#include <gtest/gtest.h>

namespace {

// Each server identity is a class id paired with a program name. The connection knows both pairs
// and can find one half from the other.
const QString kBridgeGuid = QStringLiteral("{C6813A22-9651-4318-8E2A-641F26B2FDBA}");
const QString kBridgeName = QStringLiteral("KVelorimBD.KVelorim");
const QString kDmrGuid = QStringLiteral("{B2026824-899A-4943-9191-142A38FD3002}");
const QString kDmrName = QStringLiteral("KVelorim.KVelorimDmr");

// Gives each test a connection whose bridge server is an in-process fake. The factory counts its
// calls and can be told to fail, so tests can observe when a connection is really made.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection.setObjectName("DCOMCnction");
        // The factory is registered for the whole class and captures this fixture, so TearDown
        // must remove it; otherwise a later test could call into a destroyed object.
        SDCOMConnection::setServerFactory(kBridgeName, [this](const QString& computer) {
            // Counted before the failure check, so refused attempts count as well.
            ++created;
            if (!failWith.isEmpty()) throw kv::Error(failWith);
            return std::make_unique<kv::test::AppServerRef>(server);
        });
    }
    void TearDown() override { SDCOMConnection::resetServerFactories(); }

    void bindBridge() {
        connection.setServerGUID(kBridgeGuid);
        connection.setServerName(kBridgeName);
    }

    // Declared before the connection and so destroyed after it: the references the factory hands
    // out never outlive the fake.
    kv::test::FakeAppServer server;
    SDCOMConnection connection;
    int created = 0;
    // Any text here makes the factory throw it as the error.
    QString failWith;
};

TEST_F(ConnectionTest, ServerGuidNetReadsRegistryFormOrEmpty) {
    EXPECT_EQ(connection.ServerGUIDNet(), "");
    // Lower-case input reads back in the upper-case registry form, so ids compare equal whatever
    // case they were written in.
    connection.setServerGUIDNet("{c6813a22-9651-4318-8e2a-641f26b2fdba}");
    EXPECT_EQ(connection.ServerGUIDNet(), kBridgeGuid);
    EXPECT_EQ(connection.ServerNameNet(), kBridgeName); // the known class id names its program
    connection.setServerGUIDNet("{00000000-0000-0000-0000-0000000000AB}"); // null: first three groups zero
    EXPECT_EQ(connection.ServerGUIDNet(), "");
    connection.setServerGUIDNet("{11111111-2222-3333-4444-555555555555}"); // unknown: name unchanged
    EXPECT_EQ(connection.ServerNameNet(), kBridgeName);
    connection.setServerGUIDNet("");
    EXPECT_EQ(connection.ServerGUIDNet(), "");
    EXPECT_EQ(connection.ServerNameNet(), kBridgeName);
    // An incomplete id is an error, unlike an empty one, which simply clears the value.
    EXPECT_THROW(connection.setServerGUIDNet("C6813A22-9651"), kv::Error);
}

TEST_F(ConnectionTest, ServerNameNetLooksTheClassIdUp) {
    connection.setServerNameNet(kDmrName);
    EXPECT_EQ(connection.ServerGUIDNet(), kDmrGuid);
    // The lookup is not symmetric: an unknown name clears the id, whereas an unknown id leaves the
    // name alone.
    connection.setServerNameNet("Unknown.Server");
    EXPECT_EQ(connection.ServerGUIDNet(), "");
    EXPECT_EQ(connection.ServerNameNet(), "Unknown.Server");
}

TEST_F(ConnectionTest, SameServerNameNetDoesNotDisconnectAnotherDoes) {
    bindBridge();
    connection.setServerNameNet(kBridgeName);
    connection.setConnected(true);
    ASSERT_TRUE(connection.Connected());
    // Writing the name it already has is a no-op; only a different name drops the live connection.
    connection.setServerNameNet(kBridgeName);
    EXPECT_TRUE(connection.Connected());
    connection.setServerNameNet(kDmrName);
    EXPECT_FALSE(connection.Connected());
}

TEST_F(ConnectionTest, ServerGuidNetWriteDisconnectsUnlessLoading) {
    bindBridge();
    connection.setConnected(true);
    connection.setLoading(true);
    // Unlike the name, writing the id disconnects even when the value is unchanged. Loading
    // suppresses that, so the same write is tried in both states.
    connection.setServerGUIDNet(kBridgeGuid);
    EXPECT_TRUE(connection.Connected());
    connection.setLoading(false);
    connection.setServerGUIDNet(kBridgeGuid);
    EXPECT_FALSE(connection.Connected());
}

TEST_F(ConnectionTest, CallsAreForwardedAndConnectFirst) {
    bindBridge();
    server.setMethod("Echo", [](QVariantList& args) {
        args[0] = QStringLiteral("changed");
        return QVariant(7);
    });
    QVariantList args{QStringLiteral("x")};
    // Nothing has connected yet, so call must connect first; the count of 1 below shows that one
    // server was created for it.
    EXPECT_EQ(connection.call("Echo", args).toInt(), 7);
    EXPECT_EQ(args.at(0).toString(), "changed"); // by reference
    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(created, 1);
    EXPECT_NO_THROW(connection.AppServer());
    connection.setConnected(false);
    // AppServer does not connect on demand as call does: once disconnected it throws.
    EXPECT_THROW(connection.AppServer(), kv::Error);
}

TEST_F(ConnectionTest, DatasetsOpenAndApplyThroughTheConnection) {
    bindBridge();
    kv::DataPacket p;
    p.fields = {kv::FieldDef{"COD_EMPR", kv::FieldType::SmallInt, 0, true, false, true},
                kv::FieldDef{"NOM_EMPR", kv::FieldType::FixedString, 80}};
    p.rows = {{1, "Uno"}};
    // The provider must be registered under the same name the dataset asks for, and before open.
    server.setProvider("DtsGnEmpre", p);
    SClientDataSet ds;
    ds.setObjectName("CdsGnEmpre");
    ds.setRemoteServer(&connection);
    ds.setProviderName("DtsGnEmpre");
    ds.setCommandText("select * from GN_EMPRE where COD_EMPR = :PSM_COD_EMPR");
    ds.params().setValue("PSM_COD_EMPR", 1);
    ds.open(); // connects on first use
    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(ds.recordCount(), 1);
    // The fake records what each open sent, so these checks show that text and parameters crossed
    // the connection instead of staying in the dataset.
    EXPECT_EQ(server.commandTexts.last(), "select * from GN_EMPRE where COD_EMPR = :PSM_COD_EMPR");
    EXPECT_EQ(server.openParams.last().find("PSM_COD_EMPR")->value.toInt(), 1);
    ds.edit();
    ds.fieldByName("NOM_EMPR")->setAsString("Una");
    ds.post();
    // The test never asks for an apply: post alone sends the change to the server.
    EXPECT_EQ(server.applyCount, 1);
    // Trimming keeps the comparison independent of any padding in the 80 character fixed field.
    EXPECT_EQ(server.provider("DtsGnEmpre").rows.at(0).at(1).toString().trimmed(), "Una");
}

TEST_F(ConnectionTest, ConnectionErrorTextWithLocalMachine) {
    bindBridge();
    // A name made only of blanks counts as no name, and the error text reports it as LocalMachine.
    connection.setComputerName("   ");
    failWith = "Servidor no disponible";
    try {
        connection.setConnected(true);
        FAIL() << "no error";
    } catch (const kv::Error& e) {
        // The full text is compared, including the single and double carriage returns between the
        // parts. The factory's own error comes last, after the computer and server names.
        EXPECT_EQ(e.message(), "SDCOM DCOMCnction. Non successful connection Server!\r\r"
                               "ComputerName: LocalMachine\r"
                               "Server Name: KVelorimBD.KVelorim\r\r"
                               "Error message:\rServidor no disponible");
    }
    EXPECT_FALSE(connection.Connected());
}

TEST_F(ConnectionTest, UnreachableNetworkServerFailsWithTheConnectionError) {
    // The .invalid domain is reserved and never resolves, so the attempt fails on any machine. No
    // factory is registered for this server, which leaves the network route.
    connection.setComputerName("srv01.invalid");
    connection.setServerGUID(kDmrGuid);
    // Setting the id alone also fills in the matching program name.
    EXPECT_EQ(connection.ServerName(), kDmrName);
    try {
        connection.setConnected(true);
        FAIL() << "no error";
    } catch (const kv::Error& e) {
        const QString prefix = "SDCOM DCOMCnction. Non successful connection Server!\r\r"
                               "ComputerName: srv01.invalid\rServer Name: KVelorim.KVelorimDmr\r\rError message:\r";
        EXPECT_TRUE(e.message().startsWith(prefix)) << e.what();
        // Only this fragment is required after the prefix, so the rest of the message may vary.
        EXPECT_TRUE(e.message().contains("No se pudo conectar con el servidor de aplicaciones: srv01.invalid:7650"))
            << e.what();
    }
    EXPECT_FALSE(connection.Connected());
}

TEST_F(ConnectionTest, UnknownServerFailsWithTheConnectionError) {
    // A name with neither a factory nor a known class id still fails with the same error layout,
    // not with a bare lookup error.
    connection.setServerName("Nadie.Servidor");
    try {
        connection.setConnected(true);
        FAIL() << "no error";
    } catch (const kv::Error& e) {
        EXPECT_TRUE(e.message().contains("Server Name: Nadie.Servidor\r\rError message:\r")) << e.what();
    }
}

// One protocol value and whether it should lead to the local bridge.
struct BindCase {
    const char* name;
    const char* protocol;
    bool bridge;
};
// GoogleTest finds this function through the argument type and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const BindCase& c, std::ostream* os) {
    *os << c.name;
}

class BindTest : public ::testing::TestWithParam<BindCase> {};

TEST_P(BindTest, FollowsTheProtocol) {
    // The session values are shared state that bindConnection reads, so they must be stored first.
    // The host is "srv01" in every case, so the empty computer name in the bridge branch proves
    // that the bridge ignores it.
    kv::storeHostValues(GetParam().protocol, "", "srv01", "ADMIN", "", "1CSS", "", "");
    SDCOMConnection c;
    kv::bindConnection(c);
    if (GetParam().bridge) {
        EXPECT_EQ(c.ComputerName(), "");
        EXPECT_EQ(c.ServerGUID(), kBridgeGuid);
        EXPECT_EQ(c.ServerName(), kBridgeName);
        EXPECT_EQ(c.ServerGUIDNet(), kBridgeGuid);
        EXPECT_EQ(c.ServerNameNet(), kBridgeName);
        EXPECT_EQ(c.PublicKeyToken(), "9a2d5c7e3b1f8046");
    } else {
        EXPECT_EQ(c.ComputerName(), "srv01");
        EXPECT_EQ(c.ServerGUID(), kDmrGuid);
        EXPECT_EQ(c.ServerName(), kDmrName);
        // The Net identity and the key token belong to the bridge alone; with DCOM they stay
        // empty.
        EXPECT_EQ(c.ServerGUIDNet(), "");
        EXPECT_EQ(c.ServerNameNet(), "");
        EXPECT_EQ(c.PublicKeyToken(), "");
    }
}

// The protocol comparison is exact: only "DCOM" in capitals selects the remote server, while
// "dcom" and an empty value fall through to the bridge.
INSTANTIATE_TEST_SUITE_P(Protocols, BindTest,
                         ::testing::Values(BindCase{"Dcom", "DCOM", false},
                                           BindCase{"Sqlite", "SQLITE", true}, BindCase{"Empty", "", true},
                                           BindCase{"LowerDcom", "dcom", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
