// kvelorim-server: the network application server. Serves the application server's methods and
// providers over gRPC with TLS to the clients of protocol "DCOM", over one PostgreSQL database
// whose schema it migrates at start. Sessions live in the database, so several servers can stand
// in front of it (on one port through SO_REUSEPORT, or behind one name).
//
// Readiness: grpc.health.v1 answers SERVING once the port is bound and the database answered;
// systemd hears READY=1 then. SIGTERM: NOT_SERVING, calls in flight finish within the grace
// time, exit 0.

#include "platform/text/CoreDumps.h"
#include "AppServerService.h"
#include "DatabaseWatch.h"
#include "ServerOptions.h"
#include "WorkerPool.h"

#include "appserver/Database.h"
#include "appserver/Hardening.h"
#include "appserver/network/NetworkAppServer.h"
#include "appserver/network/RpcLog.h"
#include "platform/text/ProcessLog.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "platform/text/Error.h"

#include <openssl/crypto.h>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>
#include <systemd/sd-daemon.h>

#include <csignal>
#include <cstdio>
#include <future>
#include <mutex>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

using namespace kv::netserver;

namespace {

void log(const QString& text) { kv::logLine(text); }

// Every way out of the process after it started: the output flushed, and nothing of the
// libraries' teardown at exit (Qt SQL's post routines, gRPC's globals), which can wait on
// threads of theirs and, now and then, never end. The workers have closed their database
// connections on their own threads by then, or the process never opened them.
[[noreturn]] void leave(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

// The signals, taken by one thread from the first moment: before the server serves, a signal
// ends the process at once with 0 (nothing ran, nothing to drain); once it serves, the signal
// starts the drain in main.
struct SignalWatch {
    std::mutex mutex;
    bool serving = false;
    std::promise<int> signalled;

    void start(const sigset_t& signals) {
        std::thread([this, signals] {
            int sig = 0;
            sigwait(&signals, &sig);
            const std::lock_guard lock(mutex);
            if (!serving) {
                log(QStringLiteral("señal %1 antes de atender: termina").arg(sig));
                leave(0);
            }
            signalled.set_value(sig);
        }).detach();
    }
    // From now on a signal drains.
    void nowServing() {
        const std::lock_guard lock(mutex);
        serving = true;
    }
};

std::string readFile(const QString& path, const char* what) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw kv::Error(QStringLiteral("No se puede leer %1 \"%2\": %3").arg(QLatin1String(what), path, f.errorString()));
    return f.readAll().toStdString();
}

// --check ADDR: 0 when the server there answers SERVING, 1 otherwise. Trust as the clients:
// KVELORIM_SERVER_CA, KVELORIM_CLIENT_CERT, KVELORIM_CLIENT_KEY.
int check(const QString& address) {
    try {
        const QStringList addresses = kv::net::parseServerAddresses(address);
        const kv::net::ClientSettings s = kv::net::ClientSettings::fromEnvironment();
        grpc::SslCredentialsOptions o;
        if (!s.caFile.isEmpty()) o.pem_root_certs = readFile(s.caFile, "la autoridad de certificación");
        if (!s.certFile.isEmpty()) o.pem_cert_chain = readFile(s.certFile, "el certificado de cliente");
        if (!s.keyFile.isEmpty()) o.pem_private_key = readFile(s.keyFile, "la clave del certificado de cliente");
        auto channel = grpc::CreateChannel("dns:///" + addresses.first().toStdString(), grpc::SslCredentials(o));
        auto stub = grpc::health::v1::Health::NewStub(channel);
        grpc::ClientContext ctx;
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(std::min(s.connectTimeoutMs, 5000)));
        grpc::health::v1::HealthCheckRequest req;
        grpc::health::v1::HealthCheckResponse res;
        const grpc::Status st = stub->Check(&ctx, req, &res);
        if (!st.ok()) {
            std::fprintf(stdout, "%s: sin respuesta (%s)\n", addresses.first().toUtf8().constData(), st.error_message().c_str());
            return 1;
        }
        const bool serving = res.status() == grpc::health::v1::HealthCheckResponse::SERVING;
        std::fprintf(stdout, "%s: %s\n", addresses.first().toUtf8().constData(), serving ? "SERVING" : "NOT_SERVING");
        return serving ? 0 : 1;
    } catch (const kv::Error& e) {
        std::fprintf(stderr, "kvelorim-server: %s\n", e.what());
        return 1;
    }
}

// What hardening the site's database still lacks (empty: hardened); throws kv::Error.
QStringList siteHardening(const QString& uri) {
    const kv::server::ServerLocation spec = kv::server::parseServerLocation(uri, QStringLiteral("PG"));
    QStringList missing;
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("kv_check"));
        db.setHostName(spec.host);
        db.setPort(spec.port);
        db.setDatabaseName(spec.database);
        db.setUserName(spec.user);
        db.setPassword(spec.password);
        if (!spec.options.isEmpty()) db.setConnectOptions(spec.options);
        if (!db.open()) failure = db.lastError().databaseText().trimmed();
        else {
            try {
                missing = kv::server::missingHardening(db, spec.clientUser);
            } catch (const kv::Error& e) {
                failure = e.message();
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("kv_check"));
    if (!failure.isEmpty()) throw kv::Error(QStringLiteral("no se pudo consultar la base de datos: %1").arg(failure));
    return missing;
}

// Whether the listening address can be bound, asked before the database is opened so that a
// port in use ends the start at once. With SO_REUSEPORT, as the RPC runtime binds: another
// kvelorim-server on the same port (several processes share it) does not count as in use.
bool portFree(const QString& listen) {
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) return true; // the runtime says what is wrong with it
    QString host = listen.left(colon);
    const int port = listen.mid(colon + 1).toInt();
    if (port == 0) return true;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray h = host.toUtf8(), p = QByteArray::number(port);
    if (::getaddrinfo(host.isEmpty() ? nullptr : h.constData(), p.constData(), &hints, &found) != 0) return true;
    bool free = true;
    for (addrinfo* a = found; a && free; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        free = ::bind(fd, a->ai_addr, a->ai_addrlen) == 0;
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return free;
}

} // namespace

int main(int argc, char** argv) {
    // The TLS library stays as it is until the process ends: its own clean-up at exit would run
    // while the RPC runtime's threads may still be closing a channel's connection, and they would
    // then use freed state. The first initialisation decides, so it comes before anything else.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Passwords and tokens stay out of core dumps (KVELORIM_ALLOW_CORE_DUMPS=1 keeps them).
    kv::keepSecretsOutOfCoreDumps();
    // Signals are taken by sigwait below, never by a worker or a gRPC thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    static SignalWatch watch; // outlives main: its thread may still hold it while the process ends
    watch.start(signals);

    kv::installProcessLog("kvelorim-server"); // before the application object: its own warnings too
    QCoreApplication app(argc, argv);
    kv::net::routeRpcLog(true);
    QStringList args = app.arguments().mid(1);
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        std::fputs(ServerOptions::usage().toUtf8().constData(), stdout);
        leave(0);
    }
    if (args.contains(QLatin1String("--version"))) {
        std::fputs("kvelorim-server " KVELORIM_VERSION "\n", stdout);
        leave(0);
    }
    ServerOptions opt;
    try {
        opt = ServerOptions::parse(args);
    } catch (const kv::Error& e) {
        std::fprintf(stderr, "kvelorim-server: %s\nUse \"kvelorim-server --help\" para ver las opciones.\n", e.what());
        leave(2);
    }
    if (!opt.check.isEmpty()) leave(check(opt.check));
    if (opt.checkSite) {
        try {
            const QStringList missing = siteHardening(opt.database);
            if (missing.isEmpty()) {
                std::fprintf(stdout, "%s: endurecida\n", opt.databaseForLog().toUtf8().constData());
                leave(0);
            }
            std::fprintf(stdout, "%s: sin endurecer; el rol de los clientes aún puede:\n", opt.databaseForLog().toUtf8().constData());
            for (const QString& m : missing) std::fprintf(stdout, "  - %s\n", m.toUtf8().constData());
            std::fprintf(stdout, "Endurézcala una vez, como superusuario: kvelorim --server URI db harden --superuser-uri URI\n");
            leave(1);
        } catch (const kv::Error& e) {
            log(e.message());
            leave(1);
        }
    }

    grpc::SslServerCredentialsOptions tls(opt.clientCaFile.isEmpty()
                                              ? GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE
                                              : (opt.requireClientCert ? GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY
                                                                       : GRPC_SSL_REQUEST_CLIENT_CERTIFICATE_AND_VERIFY));
    try {
        tls.pem_key_cert_pairs.push_back({readFile(opt.keyFile, "la clave del servidor"), readFile(opt.certFile, "el certificado del servidor")});
        if (!opt.clientCaFile.isEmpty()) tls.pem_root_certs = readFile(opt.clientCaFile, "la autoridad de los clientes");
    } catch (const kv::Error& e) {
        log(e.message());
        leave(2);
    }

    if (!portFree(opt.listen)) {
        log(QStringLiteral("no se pudo escuchar en %1: el puerto está en uso por otro programa, o la dirección no es de "
                           "este equipo")
                .arg(opt.listen));
        leave(1);
    }
    log(QStringLiteral("base de datos %1, %2 trabajadores").arg(opt.databaseForLog()).arg(opt.workers));
    std::unique_ptr<WorkerPool> pool, loginPool;
    try {
        const QString uri = opt.database;
        const int timeout = opt.statementTimeoutSeconds;
        kv::server::ClientLimits clientLimits;
        clientLimits.statementMs = opt.clientStatementTimeoutSeconds * 1000;
        clientLimits.lockMs = opt.clientLockTimeoutSeconds * 1000;
        clientLimits.maxResultBytes = opt.maxStreamBytes;
        const bool allowUnhardened = opt.allowUnhardened;
        const WorkerPool::Init init = [uri, timeout, clientLimits, allowUnhardened](Worker& w) {
            w.statements.reset();
            QVariantList a{QStringLiteral("PG"), uri};
            w.bridge.call(QStringLiteral("Set_Appserver"), a); // opens and migrates the schema
            // A slow statement does not hold a worker for ever.
            w.bridge.database().exec(QStringLiteral("SET statement_timeout = %1").arg(qint64(timeout) * 1000));
            w.bridge.database().setClientLimits(clientLimits);
            // Client SQL only on a hardened site, unless the site says otherwise.
            kv::server::Database& db = w.bridge.database();
            const QStringList missing = kv::server::missingHardening(db.db(), db.spec().clientUser);
            db.setClientSqlRefusal(missing.isEmpty() || allowUnhardened ? QString() : kv::server::unhardenedRefusal(missing));
        };
        pool = std::make_unique<WorkerPool>(opt.workers, init, QueueLimits{opt.queueSize, opt.queueWaitSeconds * 1000});
        // Logins on workers of their own: a flood of them never holds the logged-in users' workers.
        loginPool = std::make_unique<WorkerPool>(opt.loginWorkers, init,
                                                 QueueLimits{opt.loginWorkers * 16, opt.queueWaitSeconds * 1000});
        const QStringList missing = pool->run([](Worker& w) {
            return kv::server::missingHardening(w.bridge.database().db(), w.bridge.database().spec().clientUser);
        });
        if (!missing.isEmpty())
            log(QStringLiteral("la base de datos no está endurecida (el rol de los clientes aún puede %1): %2")
                    .arg(missing.join(QStringLiteral("; ")),
                         opt.allowUnhardened ? QStringLiteral("se atiende el SQL de los clientes por --allow-unhardened")
                                             : QStringLiteral("el SQL de los clientes se rechaza hasta que un superusuario "
                                                              "ejecute \"kvelorim db harden\"")));
    } catch (const kv::Error& e) {
        log(QStringLiteral("no se pudo abrir la base de datos: %1").arg(e.message()));
        leave(1);
    }

    ServiceLimits limits;
    limits.sessions.idleMs = qint64(opt.sessionIdleMinutes) * 60 * 1000;
    limits.sessions.maxMs = qint64(opt.sessionMaxHours) * 3600 * 1000;
    limits.maxStreamBytes = opt.maxStreamBytes;
    AppServerService service(*pool, limits);
    LoginLimits loginLimits;
    loginLimits.attemptsPerAddress = opt.loginAttemptsPerAddress;
    loginLimits.failuresPerUser = opt.loginFailuresPerUser;
    loginLimits.inFlight = opt.loginWorkers * 16;
    service.guardLogins(*loginPool, loginLimits);

    grpc::EnableDefaultHealthCheckService(true);
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort(opt.listen.toStdString(), grpc::SslServerCredentials(tls), &port);
    builder.RegisterService(&service);
    builder.SetMaxReceiveMessageSize(opt.maxMessageBytes);
    builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, opt.maxStreams);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, 60000);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 20000);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 10000);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_IDLE_MS, 15 * 60 * 1000);
    // Large packets flow without waiting for the window to grow.
    builder.AddChannelArgument(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 8 * 1024 * 1024);
    grpc::ResourceQuota quota("kvelorim-server");
    // Every call waiting in the workers' queue holds one of the runtime's threads: the cap leaves
    // room for a full queue, so overload is queued (and then turned away unrun), never refused
    // by the runtime itself.
    quota.SetMaxThreads(opt.workers + opt.queueSize + 16);
    builder.SetResourceQuota(quota);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || port == 0) {
        log(QStringLiteral("no se pudo escuchar en %1").arg(opt.listen));
        leave(1);
    }
    QString shown = opt.listen;
    if (const qsizetype colon = shown.lastIndexOf(QLatin1Char(':')); colon >= 0) shown = shown.left(colon);
    log(QStringLiteral("atiende en %1:%2").arg(shown).arg(port));
    server->GetHealthCheckService()->SetServingStatus(true);
    grpc::HealthCheckServiceInterface* health = server->GetHealthCheckService();
    DatabaseWatch databaseWatch(opt.database, [health](bool serving) { health->SetServingStatus(serving); });
    sd_notifyf(0, "READY=1\nSTATUS=Atiende en %s:%d", shown.toUtf8().constData(), port);

    watch.nowServing();
    const int sig = watch.signalled.get_future().get();
    log(QStringLiteral("señal %1: deja de aceptar llamadas y termina las que están en curso (hasta %2 s)")
            .arg(sig)
            .arg(opt.graceSeconds));
    sd_notify(0, "STOPPING=1");
    databaseWatch.stop(); // NOT_SERVING from now on, whatever the database does
    server->GetHealthCheckService()->SetServingStatus(false);
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(opt.graceSeconds));
    server->Wait();
    loginPool.reset();
    pool.reset();
    log(QStringLiteral("terminado"));
    // Every call has ended, the workers are joined and their database connections closed.
    leave(0);
}
