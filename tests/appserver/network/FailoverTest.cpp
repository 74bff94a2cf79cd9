// Several servers as one: new command-line clients whose list holds a server that is dead
// (nothing listens), stopped (SIGSTOP: the port accepts, nothing answers) or overloaded (its one
// worker busy and its queue full, so it turns calls away unrun), first or in the middle of the
// list. Every command of a client must succeed through the others.

#include "../bridge/ServerFixture.h"
#include "NetTestSupport.h"
#include "tests/support/http/TestHttpServer.h"

#include "appserver/Database.h"
#include "appserver/network/NetworkAppServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kvtest;

namespace {

// Binding to port 0 makes the kernel pick an unused loopback port, which getsockname reads back.
// The socket is closed without ever listening, so a connection to the returned port finds no
// server there. The number is returned in host byte order.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // getsockname reads this length as the size of the buffer before it writes the address, so it
    // must be set first.
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

struct Ran {
    // The exit code, or -1 when the process crashed or was killed at the time limit.
    int code;
    QString output;
    qint64 ms;
};

// Runs the command-line client once, to its end. The entries of env are laid over the test's own
// environment, and standard error is merged into the output so that a failed expectation can print
// all of it.
Ran run(const QStringList& args, const QMap<QString, QString>& env) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (auto it = env.cbegin(); it != env.cend(); ++it) e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral(KV_CLI_BINARY), args);
    // After 90 seconds the client is killed; the second wait collects it, so that exitStatus no
    // longer reads as a normal exit and the code becomes -1.
    if (!p.waitForFinished(90000)) p.kill(), p.waitForFinished();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll()), t.elapsed()};
}

// Dead is only an address in the list, with no process behind it; the other two are real servers,
// started and then put in their state.
enum class Fault { Dead, Stopped, Overloaded };

struct FailoverCase {
    const char* name;
    Fault fault;
    // Counted from 0: 0 is the first server and 1 the middle one.
    int position; // of the faulty server in the list of three
};

// Long enough to outlast the commands of a case; the database is dropped once it ends.
const char* const kSleepSql = "select pg_sleep(8)";

} // namespace

class FailoverCli : public ::testing::TestWithParam<FailoverCase> {
protected:
    // An empty server text means there is no PostgreSQL to test on: a failure where one is
    // required, a skip elsewhere. Both return from here, and googletest still runs TearDown, which
    // therefore has to cope with null pointers.
    void SetUp() override {
        m_server = newServerText(Engine::Net, m_dir);
        if (m_server.isEmpty()) {
            if (pgRequired()) FAIL() << "KV_REQUIRE_PG=1 but KV_TEST_PG_URI is not set";
            GTEST_SKIP() << "KV_TEST_PG_URI not set";
        }
        m_admin = std::make_unique<kv::server::Admin>(m_server);
        m_admin->addCompany(1, QStringLiteral("Uno"));
        m_admin->addUser(QStringLiteral("ANA"), QStringLiteral("Ana Pérez"), kPassword, 1000);
        m_admin->grantAccess(QStringLiteral("ANA"), 1, QStringLiteral("C"), QStringLiteral("SS"));
    }
    void TearDown() override {
        // A process under SIGSTOP acts on no signal but SIGKILL until it is continued, so it is
        // resumed before its ServerProcess is destroyed.
        if (m_stopped) m_stopped->signal(SIGCONT);
        // The overloaded server's worker sleeps on: it is not waited for.
        if (m_overloaded) m_overloaded->signal(SIGKILL);
        // The kill above breaks the sleepers' connections, so their calls end early instead of
        // lasting the whole sleep.
        for (auto& f : m_fillers) f.wait();
        // m_stopped and m_overloaded point into this vector and must not be used after it. The
        // servers and then the admin go before the database is dropped, as their connections would
        // hold it.
        m_servers.clear();
        m_admin.reset();
        dropServer(Engine::Net, m_server);
    }
    ServerProcess::Options options() const {
        ServerProcess::Options o;
        o.database = m_server;
        o.workers = 2;
        return o;
    }
    // The list of three with the case's fault at its position.
    QString serverList() {
        const FailoverCase c = GetParam();
        QStringList list;
        // m_servers does not match the list by index: with a dead server in the middle, the list
        // has three addresses and m_servers two entries.
        for (int i = 0; i < 3; ++i) {
            if (i != c.position) {
                m_servers.push_back(std::make_unique<ServerProcess>(options()));
                list << m_servers.back()->address();
                continue;
            }
            switch (c.fault) {
            case Fault::Dead:
                list << QStringLiteral("localhost:%1").arg(freePort());
                break;
            case Fault::Stopped:
                m_servers.push_back(std::make_unique<ServerProcess>(options()));
                m_stopped = m_servers.back().get();
                list << m_stopped->address();
                break;
            case Fault::Overloaded: {
                ServerProcess::Options o = options();
                o.workers = 1;
                o.extra << QStringLiteral("--queue-size") << QStringLiteral("1") << QStringLiteral("--queue-wait-seconds")
                        << QStringLiteral("1") << QStringLiteral("--grace-seconds") << QStringLiteral("0");
                m_servers.push_back(std::make_unique<ServerProcess>(o));
                m_overloaded = m_servers.back().get();
                list << m_overloaded->address();
                overload(m_overloaded->address());
                break;
            }
            }
        }
        // Stopped only now, when every server has been started and its address read.
        if (m_stopped) m_stopped->signal(SIGSTOP);
        return list.join(QLatin1Char(','));
    }
    // Its one worker sleeps in a statement and another sleeper waits in its queue of one (either
    // may come first).
    void overload(const QString& address) {
        // The login has to come before the sleepers, while the worker is still free. The token is
        // shared so that each task keeps it alive by itself.
        auto token = std::make_shared<std::string>(RawClient(address).login(QStringLiteral("ANA"), kPassword));
        ASSERT_FALSE(token->empty());
        for (int i = 0; i < 2; ++i) {
            // The futures are kept because the destructor of one returned by std::async blocks
            // until its task ends, which would make the two sleepers run one after the other.
            m_fillers.push_back(std::async(std::launch::async, [address, token] {
                RawClient(address).call(*token, QStringLiteral("EjecutarSQL"),
                                        {QVariant(QVariantList{QLatin1String(kSleepSql)}), QVariantList(), QString()});
            }));
        }
        // Turned away unrun: the worker sleeps and the queue is full.
        QElapsedTimer t;
        // While a probe still gets an answer, the server has room; the first refusal ends the
        // loop, or 30 seconds do, and then the assertion below fails on the OK status.
        t.start();
        grpc::Status st;
        do {
            QThread::msleep(20);
            st = RawClient(address).call(*token, QStringLiteral("BuscarFechaServidor"), {});
        } while (st.ok() && t.elapsed() < 30000);
        ASSERT_EQ(st.error_code(), grpc::StatusCode::UNAVAILABLE) << st.error_message();
        // A broken connection is UNAVAILABLE too; the detail shows that the server itself refused
        // the call without running it.
        EXPECT_EQ(st.error_details(), std::string(kv::net::kNotRunDetail));
    }
    // Gives -1 when the query fails or has no row, so an error can't pass for a count of zero.
    int count(const QString& sql) {
        QSqlQuery q(m_admin->database().db());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    }

    QTemporaryDir m_dir;
    QString m_server;
    std::unique_ptr<kv::server::Admin> m_admin;
    std::vector<std::unique_ptr<ServerProcess>> m_servers;
    // Not owned: these two point into m_servers and stay null unless the case has that fault.
    ServerProcess* m_stopped = nullptr;
    ServerProcess* m_overloaded = nullptr;
    std::vector<std::future<void>> m_fillers;
};

// Each command is a new process, so none can remember from an earlier one which server failed.
TEST_P(FailoverCli, EveryCommandOfANewClientSucceedsThroughTheOtherServers) {
    kv::test::TestHttpServer api;
    api.echo("/eco");
    QFile catalogue(m_dir.filePath(QStringLiteral("catalogo.json")));
    ASSERT_TRUE(catalogue.open(QIODevice::WriteOnly));
    catalogue.write(QStringLiteral(R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":7,"name":"Red",
        "endpoints":[{"code":170,"name":"Eco","url":"%1","resource":"eco","elements":[{"item":1,"name":"nombre"}]}]}]})")
                        .arg(api.baseUrl())
                        .toUtf8());
    catalogue.close();
    QFile data(m_dir.filePath(QStringLiteral("datos.csv")));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.write("nombre\n");
    for (int i = 1; i <= 12; ++i) data.write("Persona " + QByteArray::number(i) + "\n");
    data.close();
    QFile json(m_dir.filePath(QStringLiteral("cuerpo.json")));
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(R"({"nombre":"Json"})");
    json.close();

    // Called after the files are written, so that the sleepers' eight seconds are left for the
    // commands.
    const QString list = serverList();
    // A failed assertion in overload returns only from overload, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;
    const QMap<QString, QString> env{{QStringLiteral("KVELORIM_SERVER_CA"), NetCertFiles::shared().ca},
                                     {QStringLiteral("KVELORIM_PASSWORD"), kPassword},
                                     {QStringLiteral("KVELORIM_SERVER_ORDER"), QStringLiteral("lista")},
                                     {QStringLiteral("KVELORIM_CONNECT_TIMEOUT"), QStringLiteral("10")}};
    const QStringList as{QStringLiteral("--server"), QStringLiteral("dcom://") + list, QStringLiteral("--user"),
                         QStringLiteral("ANA")};
    const Ran imported = run(as + QStringList{"catalogue", "import", catalogue.fileName()}, env);
    ASSERT_EQ(imported.code, 0) << imported.output.toStdString();
    // Group 7 comes from the imported catalogue, so the grant follows the import.
    m_admin->grantGroup(QStringLiteral("ANA"), 1, 7);

    const struct {
        const char* name;
        QStringList args;
    } commands[] = {
        {"catalogue", {"catalogue"}},
        {"consume --set", {"consume", "170", "--set", "nombre=Uno"}},
        {"consume --json", {"consume", "170", "--json", json.fileName()}},
        {"log", {"log"}},
        {"run --parallel 4", {"run", "170", "--data", data.fileName(), "--parallel", "4"}},
    };
    for (const auto& cmd : commands) {
        const Ran r = run(as + cmd.args, env);
        EXPECT_EQ(r.code, 0) << cmd.name << " (" << r.ms << " ms): " << r.output.toStdString();
    }
    // The two consume commands store one row each and the run one for each of its 12 data lines,
    // 14 in all.
    EXPECT_EQ(count(QStringLiteral("select count(*) from GN_DTAPI where COD_ENDP = 170 and COD_RETO = 0")), 2 + 12);
    // Counted at the endpoint: a request repeated through another server would make it 15, even if
    // only 14 rows were stored.
    EXPECT_EQ(int(api.requestCount()), 2 + 12); // none sent twice
}

// The last position is never faulty. The names become part of the test names, so they must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Network, FailoverCli,
    ::testing::Values(FailoverCase{"FirstDead", Fault::Dead, 0}, FailoverCase{"MiddleDead", Fault::Dead, 1},
                      FailoverCase{"FirstStopped", Fault::Stopped, 0}, FailoverCase{"MiddleStopped", Fault::Stopped, 1},
                      FailoverCase{"FirstOverloaded", Fault::Overloaded, 0},
                      FailoverCase{"MiddleOverloaded", Fault::Overloaded, 1}),
    [](const ::testing::TestParamInfo<FailoverCase>& info) { return std::string(info.param.name); });
