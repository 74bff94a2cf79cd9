// A PostgreSQL cluster of the test's own, restarted and stopped under a running kvelorim-server:
// the workers' connections die with it, and every next call still succeeds (each worker opens
// its connection again before it runs one); the server's health is NOT_SERVING while the
// database does not answer and SERVING again once it does.

#include "../bridge/ServerFixture.h"
#include "NetTestSupport.h"

#include "appserver/network/NetworkAppServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kvtest;

namespace {

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// scripts/pg-cluster on a folder and port of this test; its output (the URI) or empty.
QString cluster(const QString& command, const QString& dir, int port = 0) {
    QProcess p;
    QStringList args{QStringLiteral(KV_SOURCE_DIR "/scripts/pg-cluster"), command, dir};
    if (port) args << QString::number(port);
    p.start(QStringLiteral("bash"), args);
    p.waitForFinished(120000);
    return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QString();
}

bool waitForServing(const QString& address, bool serving) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        if (isServing(address) == serving) return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace

TEST(DatabaseRestart, EveryWorkerReconnectsAndHealthFollowsTheDatabase) {
    if (pgUri().isEmpty() && !pgRequired()) GTEST_SKIP() << "KV_TEST_PG_URI not set";
    QTemporaryDir dir;
    // As root the script runs the cluster as the postgres account, which must reach the folder.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QString data = dir.filePath(QStringLiteral("pg"));
    const int port = freePort();
    const QString bare = cluster(QStringLiteral("start"), data, port);
    ASSERT_FALSE(bare.isEmpty()) << "scripts/pg-cluster could not start a cluster";
    const QString uri = bare + QStringLiteral("?schema=reinicio"); // the owner role makes its schema
    struct Stop {
        QString dir;
        ~Stop() { cluster(QStringLiteral("stop"), dir); }
    } stop{data};
    {
        kv::server::Admin admin(uri);
        admin.addCompany(1, QStringLiteral("Uno"));
        admin.addUser(QStringLiteral("ANA"), QStringLiteral("Ana"), kPassword, 1000);
        admin.grantAccess(QStringLiteral("ANA"), 1, QStringLiteral("C"), QStringLiteral("SS"));
    }
    ServerProcess::Options o;
    o.database = uri;
    o.workers = 3;
    ServerProcess server(o);

    kv::net::NetworkAppServer client(server.address(), testClientSettings());
    QVariantList in{QStringLiteral("opaco"), QStringLiteral("ANA"), kPassword, QStringLiteral("C"), 1,
                    QStringLiteral("KVelorim"), QStringLiteral("127.0.0.1"), QStringLiteral("PG")};
    QVariantList login{QVariant(in), QVariantList(), QString()};
    ASSERT_EQ(client.call(QStringLiteral("ProgramLogin"), login).toInt(), 0) << login[2].toString().toStdString();
    const auto calls = [&](const char* when) {
        for (int i = 0; i < 3 * o.workers; ++i) { // reaches every worker
            QVariantList none;
            try {
                EXPECT_TRUE(client.call(QStringLiteral("BuscarFechaServidor"), none).toDateTime().isValid());
                EXPECT_FALSE(client.open(QStringLiteral("SPridrGnDtapi"), {}, {}).fields.isEmpty());
            } catch (const std::exception& e) {
                ADD_FAILURE() << when << ", call " << i << ": " << e.what();
            }
        }
    };
    calls("before");

    cluster(QStringLiteral("stop"), data);
    ASSERT_FALSE(cluster(QStringLiteral("start"), data, port).isEmpty());
    calls("after a restart");

    cluster(QStringLiteral("stop"), data);
    EXPECT_TRUE(waitForServing(server.address(), false)) << server.log().toStdString();
    ASSERT_FALSE(cluster(QStringLiteral("start"), data, port).isEmpty());
    EXPECT_TRUE(waitForServing(server.address(), true)) << server.log().toStdString();
    calls("after the database came back");
}
