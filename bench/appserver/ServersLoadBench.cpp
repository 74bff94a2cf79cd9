// Several network servers in front of one PostgreSQL (KV_TEST_PG_URI), as many clients see them:
//   Throughput: BuscarFechaServidor calls per second from 16 and 64 clients through 1, 2 and 4
//     servers (4 workers each), every client on the whole list, starting at a random server
//     (the default) and, beside it in the same round, all starting at the list's first
//     (KVELORIM_SERVER_ORDER=lista, how every client began before), interleaved.
//   Load: 256 clients at once on 2 servers, each logging in and making 20 calls: refusals (any
//     call that failed) and the p50 / p99 of the calls' times, for the default queue.
// Figures are printed as a table; nothing here judges itself.
#include "BenchSchema.h"
#include "appserver/Admin.h"
#include "appserver/network/NetworkAppServer.h"
#include "platform/text/Error.h"
#include "tests/support/http/TestCertificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// The same text is stored by `addUser` in `main` and sent by `client` at login, so both uses must
// stay on this one constant.
const QString kPassword = QStringLiteral("bench-password");
// Set once in `main`, schema included, before a server process or client thread exists. Later
// readers need no lock.
QString g_server;

// Owns the server processes, with `addresses` in the order they were started. In `main` it lives
// inside the `try` block, so its destructor stops the servers before the schema they use is
// dropped, even after an exception.
struct Servers {
    std::vector<std::unique_ptr<QProcess>> processes;
    QStringList addresses;
    ~Servers() {
        for (auto& p : processes) {
            p->terminate();
            p->waitForFinished(15000);
        }
    }
};

// Starts the servers one after another. An address is added only once that server has announced
// its port, so on return the whole list can be used; a server that stays silent for 60 seconds
// ends in an exception.
void start(Servers& s, int count, QTemporaryDir& dir) {
    const auto& certs = kv::test::TestCertificates::shared();
    // Returns the path of the written file. The `QFile` closes as the lambda returns, so the
    // contents are on disk before a server is told to read them.
    const auto write = [&](const char* name, const std::string& text) {
        QFile f(dir.filePath(QLatin1String(name)));
        f.open(QIODevice::WriteOnly);
        f.write(text.data(), qint64(text.size()));
        return f.fileName();
    };
    const QString cert = write("server.pem", certs.serverCertPem), key = write("server.key", certs.serverKeyPem);
    static const QRegularExpression listening(QStringLiteral("atiende en [^\\s]*:(\\d+)"));
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral(KV_SERVER_BINARY), {"--listen", "127.0.0.1:0", "--database", g_server, "--cert", cert,
                                                    "--key", key, "--workers", "4"});
        QString log;
        QElapsedTimer t;
        t.start();
        // Reads in slices of at most 100 ms, so the deadline is checked even if the process prints
        // nothing. The text is kept whole because the exception below shows it.
        while (t.elapsed() < 60000 && !listening.match(log).hasMatch()) {
            p->waitForReadyRead(100);
            log += QString::fromUtf8(p->readAllStandardError());
        }
        const auto m = listening.match(log);
        if (!m.hasMatch()) throw kv::Error(QStringLiteral("kvelorim-server did not start: ") + log);
        s.addresses << QStringLiteral("localhost:") + m.captured(1);
        s.processes.push_back(std::move(p));
    }
}

// Returns a client that has already logged in, or throws with the login's message. The user,
// company and program code sent here must match what `main` registers.
std::unique_ptr<kv::net::NetworkAppServer> client(const QString& list, bool randomStart) {
    kv::net::ClientSettings s;
    s.caFile = kv::test::TestCertificates::shared().caFile;
    s.randomStart = randomStart;
    auto c = std::make_unique<kv::net::NetworkAppServer>(list, s);
    QVariantList in{QString(), QStringLiteral("BENCH"), kPassword, QStringLiteral("C"), 1, QStringLiteral("KVelorim"),
                    QStringLiteral("127.0.0.1"), QStringLiteral("PG")};
    QVariantList args{QVariant(in), QVariantList(), QString()};
    // A result other than 0 means the login was refused; the third argument then holds the reason,
    // written there by the call.
    if (c->call(QStringLiteral("ProgramLogin"), args).toInt() != 0) throw kv::Error(args[2].toString());
    return c;
}

// Takes its own copy to sort and picks the nearest rank, without interpolating. With 3 values and
// q = 0.5 the index is int(0.5 * 2 + 0.5) = 1, the middle one; with 4 values it is 2, the upper of
// the two middle ones. An empty list gives 0.
double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

// Calls per second of `clients` clients on `list`, each making `calls` calls once logged in.
double throughput(const QString& list, int clients, int calls, bool randomStart, int* failed) {
    std::vector<std::unique_ptr<kv::net::NetworkAppServer>> cs;
    // Logins happen one by one before the clock starts, so the rate covers only the calls.
    for (int i = 0; i < clients; ++i) cs.push_back(client(list, randomStart));
    std::atomic<int> bad{0};
    QElapsedTimer t;
    t.start();
    std::vector<std::thread> threads;
    for (auto& c : cs)
        threads.emplace_back([&, s = c.get()] {
            for (int i = 0; i < calls; ++i) {
                try {
                    QVariantList none;
                    // An answer without a valid date counts as a failure, just like an exception.
                    if (!s->call(QStringLiteral("BuscarFechaServidor"), none).toDateTime().isValid()) ++bad;
                } catch (const std::exception&) {
                    ++bad;
                }
            }
        });
    // The time runs until the slowest client has finished, and `bad` is final only after these
    // joins.
    for (auto& th : threads) th.join();
    *failed += bad.load();
    // Failed calls stay in the count of calls: 16 clients with 1000 calls each in 2 seconds give
    // 8000 per second. The caller learns of failures through `failed`, which adds up over runs.
    return double(clients) * calls / (double(t.nsecsElapsed()) / 1e9);
}

// 256 clients at once, from their login on: every call's time, and the calls that failed.
void load(const QString& list) {
    constexpr int kClients = 256, kCalls = 20;
    std::mutex m;
    std::vector<double> times;
    std::atomic<int> failed{0}, loginsFailed{0};
    QElapsedTimer wall;
    wall.start();
    std::vector<std::thread> threads;
    for (int n = 0; n < kClients; ++n)
        threads.emplace_back([&] {
            std::unique_ptr<kv::net::NetworkAppServer> c;
            try {
                // The login runs inside the thread, so the logins compete with each other and with
                // the calls of clients already in.
                c = client(list, true);
            } catch (const std::exception& e) {
                // Exceptions must be caught here, since one that escapes a thread ends the
                // program. A client that could not log in makes no calls, and its 20 calls are not
                // added to `failed`.
                ++loginsFailed;
                std::fprintf(stderr, "login: %s\n", e.what());
                return;
            }
            std::vector<double> mine;
            for (int i = 0; i < kCalls; ++i) {
                QElapsedTimer t;
                t.start();
                try {
                    QVariantList none;
                    c->call(QStringLiteral("BuscarFechaServidor"), none);
                    // Reached only when the call did not throw, so the percentiles describe
                    // successful calls, in milliseconds.
                    mine.push_back(double(t.nsecsElapsed()) / 1e6);
                } catch (const std::exception& e) {
                    ++failed;
                    std::fprintf(stderr, "call: %s\n", e.what());
                }
            }
            // Each thread gathers its times privately and takes the lock once at the end, so
            // waiting for it never falls inside a measured call.
            const std::lock_guard lock(m);
            times.insert(times.end(), mine.begin(), mine.end());
        });
    for (auto& t : threads) t.join();
    std::printf("Load: %d clients x %d calls on 2 servers: %d logins and %d calls refused or failed; "
                "p50 %.1f ms, p99 %.1f ms, max %.1f ms; %.1f s in all\n",
                kClients, kCalls, loginsFailed.load(), failed.load(), percentile(times, 0.5), percentile(times, 0.99),
                percentile(times, 1.0), double(wall.elapsed()) / 1000.0);
}

} // namespace

// Returns 2 without a database address, 1 when something threw and 0 otherwise. The optional first
// argument is the number of rounds.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString pg = QString::fromLocal8Bit(qgetenv("KV_TEST_PG_URI")).trimmed();
    if (pg.isEmpty()) {
        std::fprintf(stderr, "servers_load_bench: set KV_TEST_PG_URI to a PostgreSQL server\n");
        return 2;
    }
    QTemporaryDir dir;
    // Twelve hex digits of a fresh UUID keep simultaneous or repeated runs in separate schemas.
    const QString schema = QStringLiteral("bench_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    g_server = pg + (pg.contains(QLatin1Char('?')) ? QStringLiteral("&schema=") : QStringLiteral("?schema=")) + schema;
    int rc = 0;
    try {
        {
            // The company, user and access must exist before a client logs in. The inner block
            // destroys `admin` before the first server starts.
            kv::server::Admin admin(g_server);
            admin.addCompany(1, QStringLiteral("Uno"));
            admin.addUser(QStringLiteral("BENCH"), QStringLiteral("Bench"), kPassword, 1000);
            admin.grantAccess(QStringLiteral("BENCH"), 1, QStringLiteral("C"), QStringLiteral("SS"));
        }
        Servers servers;
        start(servers, 4, dir);
        // Text that is not a number reads as 0 and is raised to 1, so the medians always have a
        // value.
        const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
        std::printf("BuscarFechaServidor calls/s (median of %d interleaved rounds), 4 workers per server\n", rounds);
        std::printf("%-8s %-8s %12s %12s\n", "servers", "clients", "random", "first");
        for (int clients : {16, 64})
            for (int n : {1, 2, 4}) {
                // All four servers keep running throughout; a smaller configuration just gives the
                // clients the first `n` addresses.
                const QString list = QStringList(servers.addresses.mid(0, n)).join(QLatin1Char(','));
                std::vector<double> random, first;
                int failed = 0;
                for (int r = 0; r < rounds; ++r) {
                    // Both orders run in every round, so a slow spell of the machine touches both.
                    // The integer division keeps the total work close: 16 clients make 125 * 8 =
                    // 1000 calls each (16000), 64 make 31 * 8 = 248 each (15872).
                    random.push_back(throughput(list, clients, 2000 / clients * 8, true, &failed));
                    first.push_back(throughput(list, clients, 2000 / clients * 8, false, &failed));
                }
                std::printf("%-8d %-8d %12.0f %12.0f%s\n", n, clients, percentile(random, 0.5), percentile(first, 0.5),
                            failed ? "  (calls failed)" : "");
                std::fflush(stdout);
            }
        load(QStringList(servers.addresses.mid(0, 2)).join(QLatin1Char(',')));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "servers_load_bench: %s\n", e.what());
        rc = 1;
    }
    // Placed after the `try` so that a failed run drops its schema too; the servers have been
    // stopped by then.
    dropBenchSchema(g_server, schema);
    return rc;
}
