// Every program ends after a failed start (a database that refuses or never answers, bad
// settings, a port in use) and on SIGTERM while it starts, with its documented exit code and
// no library's English on standard error. Each case runs several times (KV_START_REPEAT, 3 by
// default; a loaded machine and a hundred repeats show the rare hang in a library's teardown).

#include "../bridge/ServerFixture.h"
#include "NetTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kvtest;

namespace {

// A loopback socket that listens and never accepts: connections complete in the kernel's
// backlog and nothing ever answers (a stopped or firewalled database).
struct SilentPort {
    SilentPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 64);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~SilentPort() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

int refusingPort() {
    SilentPort p; // closed at once: nothing listens there any more
    return p.port;
}

constexpr int kBySignal = -1; // the process ended by the signal itself (no handler yet)

struct StartCase {
    const char* name;
    const char* program; // server, cli, host, translation
    QStringList args;    // @refused, @silent, @held, @certs, @key, @pg, @dir are replaced
    QStringList env;
    int code;
    const char* signalAfter = nullptr; // SIGTERM once this text appeared on either output
    bool codeOrSignal = false;         // SIGTERM may land before the program's handler
    int signalWithinMs = 0;            // SIGTERM at a random moment of the start, up to this
};

QString binary(const char* program) {
    const QString p = QLatin1String(program);
    if (p == QLatin1String("server")) return QStringLiteral(KV_SERVER_BINARY);
    if (p == QLatin1String("cli")) return QStringLiteral(KV_CLI_BINARY);
    if (p == QLatin1String("host")) return QStringLiteral(KV_HOST_BINARY);
    return QStringLiteral(KV_TRANSLATION_BINARY);
}

// Lines a library writes for its developers: Qt's SQL driver warnings, the RPC runtime's log
// prefix ("E0104 12:00:00.000000 …"), TLS handshake reports.
void expectNoLibraryLines(const QString& text, const char* name) {
    static const QRegularExpression rpc(QStringLiteral("^[EWID]\\d{4} \\d\\d:\\d\\d"), QRegularExpression::MultilineOption);
    EXPECT_FALSE(rpc.match(text).hasMatch()) << name << ":\n" << text.toStdString();
    for (const char* english : {"Unable to free statement", "Handshake failed", "QSqlDatabase", "QPSQL", "QStandardPaths", "Warning:"})
        EXPECT_FALSE(text.contains(QLatin1String(english))) << name << ": " << english << "\n" << text.toStdString();
}

class StartFailureTest : public ::testing::TestWithParam<StartCase> {};

} // namespace

TEST_P(StartFailureTest, EndsWithItsCode) {
    const StartCase c = GetParam();
    const QString pg = pgUri();
    if (c.args.join(QLatin1Char(' ')).contains(QLatin1String("@pg")) && pg.isEmpty()) {
        if (pgRequired()) FAIL() << "KV_REQUIRE_PG=1 but KV_TEST_PG_URI is not set";
        GTEST_SKIP() << "KV_TEST_PG_URI not set";
    }
    const int repeats = qEnvironmentVariableIsSet("KV_START_REPEAT") ? qEnvironmentVariableIntValue("KV_START_REPEAT") : 3;
    QTemporaryDir dir;
    qint64 slowest = 0;
    for (int i = 0; i < repeats; ++i) {
        SilentPort silent, held;
        QStringList args;
        for (QString a : c.args) {
            a.replace(QLatin1String("@refused"), QString::number(refusingPort()))
                .replace(QLatin1String("@silent"), QString::number(silent.port))
                .replace(QLatin1String("@held"), QString::number(held.port))
                .replace(QLatin1String("@certs"), NetCertFiles::shared().serverCert)
                .replace(QLatin1String("@key"), NetCertFiles::shared().serverKey)
                .replace(QLatin1String("@pg"), pg)
                .replace(QLatin1String("@dir"), dir.path());
            args << a;
        }
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const QString& kv : c.env) e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(e);
        p.setStandardInputFile(QProcess::nullDevice());
        p.setChildProcessModifier([] { ::setsid(); });
        p.start(binary(c.program), args);
        ASSERT_TRUE(p.waitForStarted()) << c.name;
        QByteArray out, err;
        QElapsedTimer t;
        t.start();
        if (c.signalAfter) {
            while (!out.contains(c.signalAfter) && !err.contains(c.signalAfter) && t.elapsed() < 30000 &&
                   p.state() == QProcess::Running) {
                p.waitForReadyRead(50);
                out += p.readAllStandardOutput();
                err += p.readAllStandardError();
            }
            ASSERT_EQ(p.state(), QProcess::Running) << c.name << " ended before the signal:\n" << err.toStdString();
            ::kill(pid_t(p.processId()), SIGTERM);
            t.restart();
        } else if (c.signalWithinMs > 0) {
            p.waitForFinished(int(QRandomGenerator::global()->bounded(c.signalWithinMs))); // any moment
            if (p.state() == QProcess::Running) ::kill(pid_t(p.processId()), SIGTERM);
            t.restart();
        }
        // (waitForFinished answers false for a process that has already finished.)
        const bool ended = p.state() == QProcess::NotRunning || p.waitForFinished(20000);
        slowest = std::max(slowest, t.elapsed());
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        out += p.readAllStandardOutput();
        err += p.readAllStandardError();
        ASSERT_TRUE(ended) << c.name << " run " << i << " did not end:\n" << err.toStdString();
        const int code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : kBySignal;
        if (c.codeOrSignal && code == kBySignal) continue;
        EXPECT_EQ(code, c.code) << c.name << " run " << i << ":\n" << err.toStdString();
        expectNoLibraryLines(QString::fromUtf8(err), c.name);
    }
    std::printf("%s: %d runs, slowest end %lld ms\n", c.name, repeats, static_cast<long long>(slowest));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StartFailureTest,
    ::testing::Values(
        StartCase{"ServerDatabaseRefuses", "server",
                  {"--listen", "127.0.0.1:0", "--database", "postgresql://kvelorim@127.0.0.1:@refused/x", "--cert",
                   "@certs", "--key", "@key"},
                  {},
                  1},
        StartCase{"ServerBadSettings", "server", {"--workers", "0"}, {}, 2},
        StartCase{"ServerPortInUse", "server",
                  {"--listen", "127.0.0.1:@held", "--database", "@pg", "--cert", "@certs", "--key", "@key"},
                  {},
                  1},
        StartCase{"ServerSigtermWhileTheDatabaseNeverAnswers", "server",
                  {"--listen", "127.0.0.1:0", "--database", "postgresql://kvelorim@127.0.0.1:@silent/x", "--cert",
                   "@certs", "--key", "@key"},
                  {},
                  0,
                  "base de datos"},
        StartCase{"CliDatabaseRefuses", "cli",
                  {"--server", "postgresql://kvelorim@127.0.0.1:@refused/x", "--user", "ANA", "log"},
                  {"KVELORIM_PASSWORD=x"},
                  2},
        StartCase{"CliBadSettings", "cli",
                  {"--server", "dcom://localhost:@refused", "--user", "ANA", "log"},
                  {"KVELORIM_PASSWORD=x", "KVELORIM_CALL_TIMEOUT=pronto"},
                  2},
        StartCase{"CliNoServerAnswers", "cli",
                  {"--server", "dcom://localhost:@silent", "--user", "ANA", "log"},
                  {"KVELORIM_PASSWORD=x", "KVELORIM_CONNECT_TIMEOUT=1"},
                  2},
        StartCase{"HostDatabaseRefuses", "host",
                  {"--server", "postgresql://kvelorim@127.0.0.1:@refused/x", "--user", "ANA", "--screenshot",
                   "@dir/x.png"},
                  {"KVELORIM_PASSWORD=x"},
                  2},
        StartCase{"HostBadSettings", "host", {"--company", "una"}, {}, 2},
        StartCase{"HostSigtermWhileTheDatabaseNeverAnswers", "host",
                  {"--server", "postgresql://kvelorim@127.0.0.1:@silent/x", "--user", "ANA", "--screenshot",
                   "@dir/x.png"},
                  {"KVELORIM_PASSWORD=x"},
                  0,
                  nullptr,
                  true,
                  1500},
        StartCase{"CliSigtermWhileNoServerAnswers", "cli",
                  {"--server", "dcom://localhost:@silent", "--user", "ANA", "log"},
                  {"KVELORIM_PASSWORD=x", "KVELORIM_CONNECT_TIMEOUT=60"},
                  0,
                  nullptr,
                  true,
                  1500},
        StartCase{"TranslationBadSettings", "translation", {"--documents", "@dir/no-existe"}, {}, 2},
        StartCase{"TranslationPortInUse", "translation", {"--documents", "@dir", "--port", "@held"}, {}, 1},
        StartCase{"TranslationSigtermOnceServing", "translation", {"--documents", "@dir", "--port", "0"}, {}, 0,
                  "atiende en"}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });
