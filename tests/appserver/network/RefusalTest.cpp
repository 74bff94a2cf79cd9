// What the network server refuses, and that it goes on serving everyone else afterwards:
// TLS it cannot trust, sessions that are not (or no longer) valid, input that is not what a call
// takes. After each bad client the server answers SERVING and a good client works.

#include "../bridge/ServerFixture.h"
#include "NetTestSupport.h"

#include "appserver/Database.h"
#include "appserver/network/NetworkAppServer.h"
#include "appserver/network/ValueCodec.h"
#include "shell/SDCOMConnection.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kvtest;

namespace {

// Sets an environment variable for one scope and then restores its former state. A null value
// unsets the variable, and m_had tells an unset variable from an empty one, which qgetenv alone
// cannot. The name is kept as a pointer, so it must outlive the object, as a string literal does.
class Env {
public:
    Env(const char* name, const QString& value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
        if (value.isNull()) qunsetenv(name);
        else qputenv(name, value.toLocal8Bit());
    }
    ~Env() {
        if (m_had) qputenv(m_name, m_old);
        else qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

// Opens a plain TCP connection to the loopback address, with no TLS on it. The result is a
// descriptor that the caller must close, or -1 when the connect fails.
int rawConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A TLS client of at most `maxVersion`; whether the handshake succeeded. With `then`, the
// bytes are written after the handshake and the connection is dropped.
bool tlsHandshake(int port, int maxVersion, const std::string& then = {}) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(ctx, maxVersion);
    // Security level 0 lets this client offer TLS 1.1. At a higher level OpenSSL may refuse the
    // old version by itself, and the test would pass without the server having decided anything.
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr); // the server is judged here, not the client
    // ALPN names are length-prefixed: 2, then the two letters of h2, the protocol gRPC runs on.
    static const unsigned char alpn[] = {2, 'h', '2'};
    SSL_CTX_set_alpn_protos(ctx, alpn, sizeof alpn);
    SSL* ssl = SSL_new(ctx);
    const int fd = rawConnect(port);
    SSL_set_fd(ssl, fd);
    // If the TCP connect failed, fd is -1 and the handshake fails as well, so false covers both an
    // unreachable port and a refused version.
    const bool ok = SSL_connect(ssl) == 1;
    if (ok && !then.empty()) SSL_write(ssl, then.data(), int(then.size()));
    // SSL_set_fd does not hand over the descriptor, so freeing the SSL object leaves the socket
    // open and it is closed separately below.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
    // OpenSSL keeps its errors in a queue per thread. Entries left by a refused handshake could be
    // taken for errors of a later TLS operation on this thread.
    ERR_clear_error();
    return ok;
}

// Gives the digest as lowercase hex, 64 characters for the 32 bytes of SHA-256, which is the form
// the tests compare with HAS_SESI. The buffer has room for the longest digest, so only the n bytes
// that EVP_Digest reports are used.
QString sha256Hex(const std::string& s) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(n)).toHex());
}

} // namespace

// Common ground of the refusal tests. They look at the session tables through m_admin with
// scalar(), so they check what the server stored and not just what it answered, and each ends with
// expectStillServing.
class NetworkRefusalTest : public ServerTest {
protected:
    // The server still serves: health SERVING and a new client logs in and reads.
    void expectStillServing(const QString& address) {
        EXPECT_TRUE(isServing(address)) << address.toStdString();
        kv::net::NetworkAppServer client(address, testClientSettings());
        QString err;
        // ASSERT returns from this helper only: after a failed login the read below is skipped,
        // but the calling test goes on.
        ASSERT_EQ(login(client, QStringLiteral("ANA"), kPassword, nullptr, &err), 0) << err.toStdString();
        QVariantList none;
        EXPECT_TRUE(client.call(QStringLiteral("BuscarFechaServidor"), none).toDateTime().isValid());
    }

    // Base settings for the servers that a test starts itself. Each caller changes its own copy,
    // such as the certificate or the limits, and the database stays m_server, so that ANA can log
    // in there too.
    ServerProcess::Options options() const {
        ServerProcess::Options o;
        o.database = m_server;
        o.workers = 2;
        return o;
    }

    // Returns the first column of the first row, or -1 when there is no row. A count(*) yields a
    // row even if nothing matches, so 0 is a real count and -1 means that the query gave no
    // result.
    int scalar(const QString& sql) {
        kv::server::Database& db = m_admin->database();
        QSqlQuery q = db.prepare(sql, {});
        db.exec(q);
        return q.next() ? q.value(0).toInt() : -1;
    }
};

// Tries a table of trust setups through SDCOMConnection. Five must be refused; the sixth uses the
// same server as the fifth but presents a certificate, which shows that the certificate makes the
// difference.
TEST_P(NetworkRefusalTest, TlsTheClientCannotTrustFailsWithTheConnectionText) {
    const NetCertFiles& certs = NetCertFiles::shared();
    // Each extra server departs from the base options in one respect, so a refusal points to a
    // single cause.
    ServerProcess::Options expired = options(), wrongName = options(), clientCerts = options();
    expired.cert = certs.expiredCert;
    wrongName.cert = certs.wrongNameCert;
    clientCerts.clientCa = certs.ca;
    clientCerts.requireClientCert = true;
    ServerProcess expiredServer(expired), wrongNameServer(wrongName), clientCertServer(clientCerts);

    struct Case {
        const char* name;
        QString address;
        QString ca; // null: the system's roots
        bool withClientCert;
        bool accepted;
    };
    // The first two cases vary what the client trusts and can use the fixture's server. The next
    // two vary the server's certificate, and the last two what the client presents.
    const Case cases[] = {
        {"wrong CA", m_net->address(), certs.otherCa, false, false},
        {"system roots only", m_net->address(), QString(), false, false},
        {"expired certificate", expiredServer.address(), certs.ca, false, false},
        {"name mismatch", wrongNameServer.address(), certs.ca, false, false},
        {"missing client certificate", clientCertServer.address(), certs.ca, false, false},
        {"client certificate given", clientCertServer.address(), certs.ca, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These must be set before the connection is made and last until the end of the iteration.
        // A null value removes the variable, so a setting in the shell that runs the tests cannot
        // leak into a case.
        Env ca("KVELORIM_SERVER_CA", c.ca);
        Env cert("KVELORIM_CLIENT_CERT", c.withClientCert ? certs.clientCert : QString());
        Env key("KVELORIM_CLIENT_KEY", c.withClientCert ? certs.clientKey : QString());
        Env wait("KVELORIM_CONNECT_TIMEOUT", QStringLiteral("5"));
        SDCOMConnection connection;
        connection.setObjectName(QStringLiteral("DCOMCnction"));
        connection.setComputerName(c.address);
        connection.setServerName(QStringLiteral("KVelorim.KVelorimDmr"));
        try {
            connection.setConnected(true);
            // With TLS 1.3 a refused client certificate may show only at the first call.
            QVariantList in{QStringLiteral("o"), QStringLiteral("ANA"), kPassword, QStringLiteral("C"), 1,
                            QStringLiteral("KVelorim"), QString(), QStringLiteral("DCOM")};
            // The third argument is read back after the call as the error text.
            QVariantList args{QVariant(in), QVariantList(), QString()};
            const int r = connection.call(QStringLiteral("ProgramLogin"), args).toInt();
            // Reached only if neither the connect nor the call threw, so a case that should be
            // refused fails here.
            EXPECT_TRUE(c.accepted) << "accepted";
            EXPECT_EQ(r, 0) << args[2].toString().toStdString();
        } catch (const kv::Error& e) {
            EXPECT_FALSE(c.accepted) << e.what();
            // The connection text is expected only when the connect itself failed. If the refusal
            // came with the first call, the connection is still up and the text is not checked.
            // Only the start is compared, because details may follow it.
            if (!connection.Connected()) {
                const QString prefix = QStringLiteral("SDCOM DCOMCnction. Non successful connection Server!\r\r"
                                                      "ComputerName: %1\rServer Name: KVelorim.KVelorimDmr")
                                           .arg(c.address);
                EXPECT_TRUE(e.message().startsWith(prefix)) << e.what();
            }
        }
    }
    // TLS below 1.2 is refused; 1.2 itself is taken.
    EXPECT_FALSE(tlsHandshake(m_net->port(), TLS1_1_VERSION));
    // This success on the same port shows that the failure above came from the version and not
    // from an unreachable server.
    EXPECT_TRUE(tlsHandshake(m_net->port(), TLS1_2_VERSION));
    expectStillServing(m_net->address());
}

// Keeps one good session open while each case makes a token that must be refused. The token
// functions run inside the loop, not when the table is built, so a session is spoiled just before
// it is tried.
TEST_P(NetworkRefusalTest, CallsWithoutAValidSessionAreUnauthenticated) {
    RawClient raw(m_net->address());
    const std::string token = raw.login(QStringLiteral("ANA"), kPassword);
    ASSERT_FALSE(token.empty());
    // The token travels only to the client: the table keeps its SHA-256.
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from KV_SESION where HAS_SESI = '%1'").arg(sha256Hex(token))), 1);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from KV_SESION where HAS_SESI = '%1'")
                         .arg(QString::fromStdString(token))),
              0);
    // The session row records the address the server saw, and the client's claim after it.
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from GN_SESIO where DIR_IPAD = '127.0.0.1 (10.9.8.7)'")), 1);

    struct Case {
        const char* name;
        std::function<std::string()> token;
        grpc::StatusCode code;
        const char* text;
    };
    const Case cases[] = {
        {"before login", [] { return std::string(); }, grpc::StatusCode::UNAUTHENTICATED, "Sesión no iniciada"},
        {"forged token", [] { return std::string(43, 'A'); }, grpc::StatusCode::UNAUTHENTICATED, "Sesión no iniciada"},
        {"after logout",
         [&] {
             // A session of its own, so that the logout ends this one and leaves the good one
             // alone.
             const std::string t = raw.login(QStringLiteral("ANA"), kPassword);
             grpc::ClientContext ctx;
             ctx.AddMetadata("authorization", "Bearer " + t);
             pb::LogoutRequest req;
             pb::LogoutReply res;
             EXPECT_TRUE(raw.stub->Logout(&ctx, req, &res).ok());
             return t;
         },
         grpc::StatusCode::UNAUTHENTICATED, "Sesión no iniciada"},
        {"past its absolute expiry",
         [&] {
             const std::string t = raw.login(QStringLiteral("ANA"), kPassword);
             // Zero lies far in the past, so the case needs no waiting. The row is picked by the
             // token's hash, which leaves ANA's other sessions as they are.
             m_admin->database().exec(
                 QStringLiteral("update KV_SESION set EXP_SESI = 0 where HAS_SESI = '%1'").arg(sha256Hex(t)));
             return t;
         },
         grpc::StatusCode::UNAUTHENTICATED, "Sesión no iniciada: la sesión expiró"},
        {"idle too long",
         [&] {
             const std::string t = raw.login(QStringLiteral("ANA"), kPassword);
             // Only USO_SESI moves here and EXP_SESI stays, so the idle limit alone causes the
             // refusal, although the text is the same as for the expiry.
             m_admin->database().exec(
                 QStringLiteral("update KV_SESION set USO_SESI = 0 where HAS_SESI = '%1'").arg(sha256Hex(t)));
             return t;
         },
         grpc::StatusCode::UNAUTHENTICATED, "Sesión no iniciada: la sesión expiró"},
        {"blocked user",
         [&] {
             // Uses a separate user, because blocking ANA would also hit the good session. The
             // login has to come before the block, since the case is about a session that already
             // exists.
             m_admin->addUser(QStringLiteral("DORA"), QStringLiteral("Dora"), kPassword, 1000);
             m_admin->grantAccess(QStringLiteral("DORA"), 1, QStringLiteral("C"), QStringLiteral("SS"));
             const std::string t = raw.login(QStringLiteral("DORA"), kPassword);
             m_admin->blockUser(QStringLiteral("DORA"));
             return t;
         },
         grpc::StatusCode::FAILED_PRECONDITION, "bloqueado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string t = c.token();
        const grpc::Status st = raw.call(t, QStringLiteral("BuscarFechaServidor"), {});
        EXPECT_EQ(st.error_code(), c.code) << st.error_message();
        // The text is matched as a part of the message, so the last case needs only the one word
        // somewhere in it.
        EXPECT_NE(st.error_message().find(c.text), std::string::npos) << st.error_message();
        // A refused session stays refused (a blocked user's session is gone even once unblocked).
        if (QLatin1String(c.name) == QLatin1String("blocked user")) m_admin->unblockUser(QStringLiteral("DORA"));
        // Any failure will do this time, as the status may differ from the first once the session
        // row is gone.
        EXPECT_FALSE(raw.call(t, QStringLiteral("BuscarFechaServidor"), {}).ok());
    }
    // The good session was never disturbed.
    EXPECT_TRUE(raw.call(token, QStringLiteral("BuscarFechaServidor"), {}).ok());
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from KV_SESION where COD_USUA = 'DORA'")), 0);
    expectStillServing(m_net->address());
}

// The servers choose their database: a client asking for another one (as any client may, not
// only ours) changes nothing, and the session goes on in the server's own database.
TEST_P(NetworkRefusalTest, AClientNeverChoosesTheServersDatabase) {
    RawClient raw(m_net->address());
    const std::string token = raw.login(QStringLiteral("ANA"), kPassword);
    ASSERT_FALSE(token.empty());
    QTemporaryDir dir;
    // SQLite creates a missing database file when it opens one for writing, so a server that
    // followed the request would leave this file behind.
    const QString elsewhere = dir.filePath(QStringLiteral("otra.db"));
    for (int i = 0; i < 4; ++i) { // every worker may take it
        // The request itself must answer OK. The call after it must still find the session, which
        // it could not do in a new and empty database.
        EXPECT_TRUE(raw.call(token, QStringLiteral("Set_Appserver"), {QStringLiteral("SQLITE"), elsewhere}).ok());
        EXPECT_TRUE(raw.call(token, QStringLiteral("BuscarFechaServidor"), {}).ok());
    }
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from KV_SESION where HAS_SESI = '%1'").arg(sha256Hex(token))), 1);
    expectStillServing(m_net->address());
}

// Many connections of one process (the workers of a run) in one session: a connection joins
// only the session another connection of the process logged in to, no second login is made,
// only the connection that logged in ends it, and once it has, the joined ones are refused.
TEST_P(NetworkRefusalTest, AConnectionJoinsOnlyASessionItsProcessHolds) {
    // ANA may already have sessions, so the later checks compare with this count instead of a
    // fixed number.
    const int before = scalar(QStringLiteral("select count(*) from KV_SESION where COD_USUA = 'ANA'"));
    QVariantList none;
    // Held by pointer so that the test can end the owner, and its session with it, while the
    // worker lives on.
    auto owner = std::make_unique<kv::net::NetworkAppServer>(m_net->address(), testClientSettings());
    kv::net::NetworkAppServer worker(m_net->address(), testClientSettings());
    EXPECT_THROW(worker.joinSession(*owner), kv::Error); // the owner has no session yet
    // The failed join leaves the worker without a session, so its own call is refused too.
    EXPECT_THROW(worker.call(QStringLiteral("BuscarFechaServidor"), none), kv::Error);

    ASSERT_EQ(login(*owner, QStringLiteral("ANA"), kPassword), 0);
    worker.joinSession(*owner);
    EXPECT_TRUE(worker.call(QStringLiteral("BuscarFechaServidor"), none).toDateTime().isValid());
    {
        kv::net::NetworkAppServer another(m_net->address(), testClientSettings());
        another.joinSession(worker); // a joined connection passes the session on
        EXPECT_TRUE(another.call(QStringLiteral("BuscarFechaServidor"), none).toDateTime().isValid());
    } // a joined connection closing leaves the session alone
    EXPECT_TRUE(owner->call(QStringLiteral("BuscarFechaServidor"), none).toDateTime().isValid());
    // Three connections have made calls by now, yet only the owner's login added a row.
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from KV_SESION where COD_USUA = 'ANA'")) - before, 1);

    owner.reset(); // logs out
    // The worker was not closed; it is refused because the session it shares has ended.
    EXPECT_THROW(worker.call(QStringLiteral("BuscarFechaServidor"), none), kv::Error);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from KV_SESION where COD_USUA = 'ANA'")), before);
    expectStillServing(m_net->address());
}

// Sends bad input of several kinds through one RawClient and one session, so that damage done by a
// case would show in the checks that follow it.
TEST_P(NetworkRefusalTest, BadInputIsRefusedAndTheServerGoesOn) {
    ServerProcess::Options o = options();
    // Small limits let modest data exceed them: the call with 100000 characters is over the 65536
    // bytes allowed for one message. The server is separate, so the fixture's keeps its own
    // limits.
    o.extra << QStringLiteral("--max-message-bytes") << QStringLiteral("65536") << QStringLiteral("--max-stream-bytes")
            << QStringLiteral("1000000");
    ServerProcess server(o);
    RawClient raw(server.address());
    const std::string token = raw.login(QStringLiteral("ANA"), kPassword);
    ASSERT_FALSE(token.empty());

    // Builds the opening chunk of an apply, with the provider and the field definitions that the
    // rows are measured against. The cases ask for one field and then spoil it or add rows.
    auto headChunk = [](int fields) {
        pb::ApplyChunk c;
        c.set_provider("SPridrGnDtapi");
        c.set_max_errors(-1);
        for (int i = 0; i < fields; ++i) {
            pb::FieldDef* f = c.add_fields();
            f->set_name("COD_EMPR");
            f->set_type(int(kv::FieldType::SmallInt));
        }
        return c;
    };
    struct Case {
        const char* name;
        std::function<grpc::Status()> send; // OK for the cases that only drop bytes on the port
        grpc::StatusCode code;
    };
    const Case cases[] = {
        {"oversized message",
         [&] { return raw.call(token, QStringLiteral("BuscarFechaServidor"), {QString(100000, QLatin1Char('x'))}); },
         grpc::StatusCode::RESOURCE_EXHAUSTED},
        {"stream beyond its cap",
         [&] {
             std::vector<pb::ApplyChunk> chunks{headChunk(1)};
             // Ten rows of 5000 characters make about 50000 per chunk, below the message limit,
             // but 40 chunks make 2000000, twice the stream limit. The refusal must therefore come
             // from the running total and not from a single message.
             for (int n = 0; n < 40; ++n) {
                 pb::ApplyChunk c;
                 for (int r = 0; r < 10; ++r) {
                     pb::DeltaRow* row = c.add_rows();
                     row->set_kind(int(kv::UpdateKind::Insert));
                     row->add_new_values()->set_string_value(std::string(5000, 'y'));
                 }
                 chunks.push_back(c);
             }
             pb::ApplyResult res;
             return raw.apply(token, chunks, &res);
         },
         grpc::StatusCode::RESOURCE_EXHAUSTED},
        {"value without a type",
         [&] {
             grpc::ClientContext ctx;
             ctx.AddMetadata("authorization", "Bearer " + token);
             pb::CallRequest req;
             req.set_method("EjecutarSQL");
             // Adds an item with no value set in it. The request is built by hand because raw.call
             // makes its arguments from a QVariant list.
             req.mutable_args()->add_items();
             pb::CallReply res;
             return raw.stub->Call(&ctx, req, &res);
         },
         grpc::StatusCode::INVALID_ARGUMENT},
        {"delta row wider than its fields",
         [&] {
             // One field is declared and the row brings two values. Both are ordinary integers, so
             // it is their number that must be refused.
             pb::ApplyChunk c = headChunk(1);
             pb::DeltaRow* row = c.add_rows();
             row->set_kind(int(kv::UpdateKind::Insert));
             row->add_new_values()->set_int32_value(1);
             row->add_new_values()->set_int32_value(2);
             pb::ApplyResult res;
             return raw.apply(token, {c}, &res);
         },
         grpc::StatusCode::INVALID_ARGUMENT},
        {"unknown field type",
         [&] {
             pb::ApplyChunk c = headChunk(1);
             // The chunk has no rows, so the refusal must come from the field definition alone.
             c.mutable_fields(0)->set_type(99);
             pb::ApplyResult res;
             return raw.apply(token, {c}, &res);
         },
         grpc::StatusCode::INVALID_ARGUMENT},
        {"raw garbage to the port",
         [&] {
             const int fd = rawConnect(server.port());
             EXPECT_GE(fd, 0);
             // No TLS record begins with this byte, so the connection cannot get past the
             // handshake.
             const std::string junk(4096, '\xA5');
             EXPECT_EQ(::write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
             char buf[256];
             // Waits for the server to close the connection: read gives 0 or an error then, and
             // blocks as long as the connection stays open and silent.
             while (::read(fd, buf, sizeof buf) > 0) {
             } // the server hangs up
             ::close(fd);
             return grpc::Status::OK;
         },
         grpc::StatusCode::OK},
        {"truncated frame",
         [&] {
             // The HTTP/2 preface and the first bytes of a frame header, then the connection drops.
             const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
             // The length 4 is needed because the bytes begin with a zero, at which a plain C
             // string would end and add nothing. An HTTP/2 frame header has nine bytes, so the
             // server is left waiting for the other five when the connection drops.
             EXPECT_TRUE(tlsHandshake(server.port(), TLS1_3_VERSION, preface + std::string("\x00\x00\x40\x01", 4)));
             return grpc::Status::OK;
         },
         grpc::StatusCode::OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const grpc::Status st = c.send();
        EXPECT_EQ(st.error_code(), c.code) << st.error_message();
        // The two cases that work on the bare port return OK and have no message; their proof is
        // in the calls below.
        if (!st.ok()) {
            EXPECT_FALSE(st.error_message().empty());
        }
        // The same connection and session go on.
        EXPECT_TRUE(raw.call(token, QStringLiteral("BuscarFechaServidor"), {}).ok());
        // Asked through a channel of its own, so it does not depend on the one that raw uses.
        EXPECT_TRUE(isServing(server.address()));
    }
    expectStillServing(server.address());
}

// A TEST_P runs only once it is instantiated. Each test here runs with Engine::Net alone, since
// they all work against the server behind m_net or one they start themselves.
INSTANTIATE_TEST_SUITE_P(Network, NetworkRefusalTest, ::testing::Values(Engine::Net), engineName);
