#include "appserver/network/NetworkAppServer.h"

#include "appserver/network/RpcLog.h"
#include "appserver/network/ValueCodec.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "kvelorim/appserver/v1/appserver.grpc.pb.h"
#include "platform/text/Error.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUuid>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <thread>

namespace kv::net {

namespace {

using Clock = std::chrono::system_clock;

std::string utf8(const QString& s) { return s.toStdString(); }
QString str(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Files are read once, while the constructor connects; a certificate replaced on disk later is not
// noticed by an existing connection.
std::string readPem(const QString& path, const char* what) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("No se puede leer %1 \"%2\": %3").arg(QLatin1String(what), path, f.errorString()));
    const QByteArray b = f.readAll();
    return std::string(b.constData(), size_t(b.size()));
}

// The fallback is already in the target unit and is not scaled. The value may have decimals: "2.5"
// with scale 1000 gives 2500, while "0.5" with scale 1 is cut to 0.
int envNumber(const char* name, int fallback, int scale) {
    const QByteArray v = qgetenv(name).trimmed();
    if (v.isEmpty()) return fallback;
    bool ok = false;
    const double n = v.toDouble(&ok);
    if (!ok || n <= 0)
        throw Error(QStringLiteral("Valor inválido en %1: \"%2\" (se espera un número positivo)")
                        .arg(QLatin1String(name), QString::fromLocal8Bit(v)));
    return int(n * scale);
}

// The methods that change data: each carries a request id, so a retry never runs twice.
bool isChange(const QString& method) {
    // A method missing from this list travels without a request id. Adding one here also makes
    // `call` resend it when a server is unavailable, unless it is excepted there.
    static const char* const names[] = {"AsignaEmpresa", "ActualizarSalidas", "Generic", "EjecutarSQL"};
    for (const char* n : names)
        if (method.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// `OnUnavailable` allows up to `settings.attempts` tries, and only for the UNAVAILABLE status;
// `Never` means one try.
enum class Retry { Never, OnUnavailable };

} // namespace

// Turns a comma-separated list into "host:port" entries, keeping their order and skipping blank
// ones: "a, b:5000, ::1" gives "a" with `kDefaultPort`, "b:5000" and "[::1]" with `kDefaultPort`.
// One bad entry rejects the whole list, as does a list with no entries.
QStringList parseServerAddresses(const QString& computerName) {
    QStringList out;
    for (const QString& raw : computerName.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString item = raw.trimmed();
        if (item.isEmpty()) continue;
        QString host = item;
        QString port;
        // Brackets are the only way to give an IPv6 address a port, as in "[::1]:5000"; they stay
        // part of the host.
        if (item.startsWith(QLatin1Char('['))) {
            const qsizetype close = item.indexOf(QLatin1Char(']'));
            if (close < 0) throw Error(QStringLiteral("Dirección de servidor inválida: \"%1\"").arg(item));
            host = item.left(close + 1);
            const QString rest = item.mid(close + 1);
            if (!rest.isEmpty()) {
                if (!rest.startsWith(QLatin1Char(':')))
                    throw Error(QStringLiteral("Dirección de servidor inválida: \"%1\"").arg(item));
                port = rest.mid(1);
            }
        } else if (item.count(QLatin1Char(':')) == 1) {
            host = item.section(QLatin1Char(':'), 0, 0);
            port = item.section(QLatin1Char(':'), 1);
        } else if (item.count(QLatin1Char(':')) > 1) {
            // With several colons a port cannot be told apart, so "::1:5000" is taken whole as an
            // address. The brackets let the port be appended below.
            host = QLatin1Char('[') + item + QLatin1Char(']'); // a bare IPv6 address
        }
        if (host.isEmpty() || host == QLatin1String("[]"))
            throw Error(QStringLiteral("Dirección de servidor sin nombre de equipo: \"%1\"").arg(item));
        int n = kDefaultPort;
        if (!port.isNull()) {
            bool ok = false;
            n = port.toInt(&ok);
            if (!ok || n < 1 || n > 65535)
                throw Error(QStringLiteral("Puerto inválido en la dirección de servidor \"%1\"").arg(item));
        }
        out << host + QLatin1Char(':') + QString::number(n);
    }
    if (out.isEmpty())
        throw Error(QStringLiteral("Falta el equipo del servidor de aplicaciones (ComputerName)"));
    return out;
}

ClientSettings ClientSettings::fromEnvironment() {
    ClientSettings s;
    s.caFile = QString::fromLocal8Bit(qgetenv("KVELORIM_SERVER_CA").trimmed());
    s.certFile = QString::fromLocal8Bit(qgetenv("KVELORIM_CLIENT_CERT").trimmed());
    s.keyFile = QString::fromLocal8Bit(qgetenv("KVELORIM_CLIENT_KEY").trimmed());
    s.connectTimeoutMs = envNumber("KVELORIM_CONNECT_TIMEOUT", s.connectTimeoutMs, 1000);
    s.callTimeoutMs = envNumber("KVELORIM_CALL_TIMEOUT", s.callTimeoutMs, 1000);
    s.attempts = envNumber("KVELORIM_SERVER_ATTEMPTS", s.attempts, 1);
    const QByteArray order = qgetenv("KVELORIM_SERVER_ORDER").trimmed().toLower();
    if (order == "lista") s.randomStart = false;
    else if (!order.isEmpty() && order != "azar")
        throw Error(QStringLiteral("Valor inválido en KVELORIM_SERVER_ORDER: \"%1\" (se espera lista o azar)")
                        .arg(QString::fromLocal8Bit(order)));
    return s;
}

namespace {

// Whether a failed call can have reached a server's method. A call the transport never sent
// (no connection, the connection's TLS refused, nothing ready to take it) and a call a server
// turned away before running it (its queue was full or its wait ran out, the RPC runtime's thread
// cap) may go to another server whatever it does; anything else may have run.
bool neverRan(const grpc::Status& st) {
    const std::string& msg = st.error_message();
    switch (st.error_code()) {
    case grpc::StatusCode::UNAVAILABLE:
        return st.error_details() == kNotRunDetail || msg.find("failed to connect to all addresses") != std::string::npos ||
               msg.find("connections to all backends failing") != std::string::npos;
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
        return msg == "Server Threadpool Exhausted";
    default:
        return false;
    }
}

// The transport's failures (as opposed to a server's answer): the server in use is left aside.
bool transportFailure(const grpc::Status& st) {
    return st.error_code() == grpc::StatusCode::UNAVAILABLE || st.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED ||
           neverRan(st);
}

struct NoServer {
    QString reasons;
};

} // namespace

struct NetworkAppServer::Impl {
    using Steady = std::chrono::steady_clock;
    ClientSettings settings;
    QStringList addresses;
    struct Target {
        std::shared_ptr<grpc::Channel> channel;
        std::unique_ptr<pb::AppServer::Stub> stub;
        // A call failed on this connection: skipped until `retryAt`, then taken again once its
        // health check answers. A connection made again afresh starts clean.
        bool failed = false;
        int failures = 0;
        Steady::time_point retryAt{};
    };
    std::vector<Target> targets;
    size_t current = 0; // the server in use: calls stay on it while it answers
    // Empty means no session, and then calls carry no authorization.
    std::string token;
    bool joined = false; // the token is another connection's session

    std::shared_ptr<grpc::ChannelCredentials> credentials() const {
        grpc::SslCredentialsOptions o;
        // With no CA file the option stays empty and gRPC uses its default root certificates.
        if (!settings.caFile.isEmpty()) o.pem_root_certs = readPem(settings.caFile, "la autoridad de certificación");
        // True when exactly one of the two is set; without either, the client presents no
        // certificate.
        if (settings.certFile.isEmpty() != settings.keyFile.isEmpty())
            throw Error(QStringLiteral("KVELORIM_CLIENT_CERT y KVELORIM_CLIENT_KEY van juntos: falta uno de los dos"));
        if (!settings.certFile.isEmpty()) {
            o.pem_cert_chain = readPem(settings.certFile, "el certificado de cliente");
            o.pem_private_key = readPem(settings.keyFile, "la clave del certificado de cliente");
        }
        return grpc::SslCredentials(o);
    }

    void connect(const QString& computerName) {
        addresses = parseServerAddresses(computerName);
        const auto creds = credentials();
        grpc::ChannelArguments args;
        // Several records behind one name share the calls.
        args.SetServiceConfigJSON(R"({"loadBalancingConfig":[{"round_robin":{}}]})");
        // A server that stopped answering (a stopped process, a lost machine) is noticed within
        // about 25 s of a call waiting on it; the servers accept pings that often.
        args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 20000);
        args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 5000);
        args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 200);
        // (The minimum backoff is also each attempt's connect timeout: left at its default, so
        // a slow TLS handshake on a loaded machine is not cut short.)
        args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 2000);
        args.SetMaxReceiveMessageSize(64 * 1024 * 1024);
        // A packet of several chunks flows without waiting for the window to grow.
        args.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 8 * 1024 * 1024);
        for (const QString& a : addresses) {
            Target t;
            t.channel = grpc::CreateCustomChannel("dns:///" + utf8(a), creds, args);
            t.stub = pb::AppServer::NewStub(t.channel);
            targets.push_back(std::move(t));
        }
        // Clients of one list spread over its servers from the start.
        if (settings.randomStart && targets.size() > 1)
            current = size_t(QRandomGenerator::global()->bounded(int(targets.size())));
        try {
            pick(Clock::now() + std::chrono::milliseconds(settings.connectTimeoutMs), true);
        } catch (const NoServer& e) {
            throw Error(QStringLiteral("No se pudo conectar con el servidor de aplicaciones: %1").arg(e.reasons));
        }
    }

    // What the transport says about a failed connection (TLS refusals included).
    QString failureReason(size_t i) {
        // A channel state carries no text, so a cheap call is made just to obtain the error
        // message of the failed connection.
        auto health = grpc::health::v1::Health::NewStub(targets[i].channel);
        grpc::ClientContext ctx;
        ctx.set_deadline(Clock::now() + std::chrono::seconds(2));
        grpc::health::v1::HealthCheckRequest req;
        grpc::health::v1::HealthCheckResponse res;
        const grpc::Status st = health->Check(&ctx, req, &res);
        if (st.ok()) return QStringLiteral("no respondió a tiempo");
        return str(st.error_message());
    }

    bool serving(size_t i, Clock::time_point deadline) {
        auto health = grpc::health::v1::Health::NewStub(targets[i].channel);
        grpc::ClientContext ctx;
        ctx.set_deadline(std::min(deadline, Clock::now() + std::chrono::seconds(1)));
        grpc::health::v1::HealthCheckRequest req;
        grpc::health::v1::HealthCheckResponse res;
        return health->Check(&ctx, req, &res).ok() && res.status() == grpc::health::v1::HealthCheckResponse::SERVING;
    }

    void setAside(size_t i) {
        Target& t = targets[i];
        t.failed = true;
        t.failures = std::min(t.failures + 1, 5);
        t.retryAt = Steady::now() + std::chrono::milliseconds(250 << t.failures);
    }

    // A server whose connection is ready and that has not failed since it connected (or failed
    // long enough ago and answers its health check again).
    bool usable(size_t i, Clock::time_point deadline) {
        Target& t = targets[i];
        const grpc_connectivity_state s = t.channel->GetState(false);
        if (s != GRPC_CHANNEL_READY) {
            // A new connection will be tried afresh once it is made.
            if (s != GRPC_CHANNEL_IDLE) t.failed = false;
            return false;
        }
        if (!t.failed) return true;
        if (Steady::now() < t.retryAt) return false;
        if (!serving(i, deadline)) {
            setAside(i);
            return false;
        }
        t.failed = false;
        t.failures = 0;
        return true;
    }

    // The server for the next call: the one in use while it is usable, else the first usable
    // one after it in the list; when none is, every connection is asked to connect and the
    // first that does is taken. Throws NoServer with the reasons by `deadline`, or once every
    // server refused the connection when `failFast` (the first connection of the client).
    size_t pick(Clock::time_point deadline, bool failFast = false) {
        const size_t n = targets.size();
        for (size_t k = 0; k < n; ++k)
            if (const size_t i = (current + k) % n; usable(i, deadline)) return current = i;
        for (Target& t : targets) t.channel->GetState(true);
        // A name with several addresses may pass through a failure while one of them still
        // connects: a server counts as refusing once its connection has failed for a while.
        std::vector<bool> refused(n, false);
        std::vector<Steady::time_point> failingSince(n);
        size_t round = 0;
        for (;;) {
            bool all = true;
            const auto now = Steady::now();
            for (size_t k = 0; k < n; ++k) {
                const size_t i = (current + k) % n;
                if (usable(i, deadline)) return current = i;
                if (targets[i].channel->GetState(false) == GRPC_CHANNEL_TRANSIENT_FAILURE) {
                    if (failingSince[i] == Steady::time_point{}) failingSince[i] = now;
                    refused[i] = true;
                } else {
                    failingSince[i] = {};
                }
                all = all && refused[i] && now - failingSince[i] > std::chrono::milliseconds(300);
            }
            if (Clock::now() >= deadline || (failFast && all)) break;
            // Waiting on a channel's state is what moves the connections on (the runtime
            // polls their sockets for whoever waits); each round waits on the next one.
            grpc::Channel& ch = *targets[round++ % n].channel;
            ch.WaitForStateChange(ch.GetState(false),
                                  std::min(deadline, Clock::now() + std::chrono::milliseconds(10)));
        }
        QStringList reasons;
        for (size_t i = 0; i < n; ++i)
            reasons << QStringLiteral("%1: %2").arg(addresses[int(i)],
                                                    refused[i] ? failureReason(i) : QStringLiteral("no respondió a tiempo"));
        throw NoServer{reasons.join(QStringLiteral("; "))};
    }

    // The first three codes pass the server's own message on unchanged, and the detail "database"
    // selects `DatabaseError` so that callers can catch it apart. The other codes name the
    // server's address.
    [[noreturn]] void raise(const grpc::Status& st, const QString& address) const {
        const QString msg = str(st.error_message());
        switch (st.error_code()) {
        case grpc::StatusCode::FAILED_PRECONDITION:
        case grpc::StatusCode::UNAUTHENTICATED:
        case grpc::StatusCode::PERMISSION_DENIED:
            if (st.error_details() == "database") throw DatabaseError(msg);
            throw Error(msg);
        case grpc::StatusCode::UNAVAILABLE:
            throw Error(QStringLiteral("El servidor de aplicaciones %1 no está disponible: %2").arg(address, msg));
        case grpc::StatusCode::DEADLINE_EXCEEDED:
            throw Error(QStringLiteral("El servidor de aplicaciones %1 no respondió a tiempo").arg(address));
        default:
            throw Error(QStringLiteral("El servidor de aplicaciones %1 respondió: %2").arg(address, msg));
        }
    }

    // Runs `rpc` on the server in use. A call that never ran goes to the next usable server,
    // whatever it is, until the call's deadline; one that may have run is sent again, when
    // `retry` allows and the server was unavailable, within the attempts and the deadline.
    template <typename Rpc> void invoke(Retry retry, Rpc&& rpc) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(settings.callTimeoutMs);
        const int attempts = retry == Retry::Never ? 1 : std::max(1, settings.attempts);
        int ran = 0; // attempts that may have run
        for (;;) {
            size_t i = 0;
            try {
                i = pick(std::min(deadline, Clock::now() + std::chrono::milliseconds(settings.connectTimeoutMs)));
            } catch (const NoServer& e) {
                throw Error(QStringLiteral("Ningún servidor de aplicaciones está disponible: %1").arg(e.reasons));
            }
            grpc::ClientContext ctx;
            ctx.set_deadline(deadline);
            if (!token.empty()) ctx.AddMetadata("authorization", "Bearer " + token);
            const grpc::Status st = rpc(*targets[i].stub, ctx);
            if (st.ok()) return;
            if (transportFailure(st)) setAside(i);
            if (Clock::now() < deadline) {
                if (neverRan(st)) continue;
                if (st.error_code() == grpc::StatusCode::UNAVAILABLE && ++ran < attempts) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50 * ran));
                    continue;
                }
            }
            raise(st, addresses[int(i)]);
        }
    }
};

NetworkAppServer::NetworkAppServer(const QString& computerName, ClientSettings settings) : d(std::make_unique<Impl>()) {
    routeRpcLog(false); // the runtime's lines are for the debug log; the caller gets our texts
    d->settings = std::move(settings);
    d->connect(computerName);
}

NetworkAppServer::~NetworkAppServer() {
    if (d->token.empty() || d->joined) return;
    try {
        for (size_t n = 0; n < d->targets.size(); ++n) {
            grpc::ClientContext ctx;
            ctx.set_deadline(Clock::now() + std::chrono::seconds(2));
            ctx.AddMetadata("authorization", "Bearer " + d->token);
            pb::LogoutRequest req;
            pb::LogoutReply res;
            if (d->targets[(d->current + n) % d->targets.size()].stub->Logout(&ctx, req, &res).ok()) break;
        }
    } catch (...) {
    }
}

const QStringList& NetworkAppServer::addresses() const { return d->addresses; }
bool NetworkAppServer::hasSession() const { return !d->token.empty(); }

// Copies the token as it is now; a later login of the owner does not reach this object. The owner
// should outlive it, because its destructor logs out this same token.
void NetworkAppServer::joinSession(const NetworkAppServer& owner) {
    if (owner.d->token.empty())
        throw Error(QStringLiteral("No hay una sesión iniciada en el servidor de aplicaciones a la cual unirse"));
    d->token = owner.d->token;
    d->joined = true;
}

// `args` goes both ways: the server's reply replaces its contents, so callers read output
// parameters from it afterwards. Names are compared without regard to case.
QVariant NetworkAppServer::call(const QString& methodIn, QVariantList& args) {
    const QString method = methodIn.trimmed();
    // The servers choose their database; a client cannot point them elsewhere.
    if (method.compare(QLatin1String("Set_Appserver"), Qt::CaseInsensitive) == 0) return {};

    if (method.compare(QLatin1String("ProgramLogin"), Qt::CaseInsensitive) == 0) {
        while (args.size() < 3) args.append(QVariant());
        // Login has its own message: position 0 holds the input, and positions 1 and 2 receive the
        // output and the error text. The request carries no request id and is sent once.
        pb::LoginRequest req;
        toWire(args[0].toList(), req.mutable_input());
        pb::LoginReply res;
        d->invoke(Retry::Never, [&](pb::AppServer::Stub& s, grpc::ClientContext& c) { return s.Login(&c, req, &res); });
        // A reply without a token leaves the current session as it was. A new token is this
        // connection's own, even if it had joined another before, so the destructor will log it
        // out.
        if (!res.token().empty()) {
            d->token = res.token();
            d->joined = false;
        }
        args[1] = fromWire(res.output());
        args[2] = str(res.error());
        return res.result();
    }

    pb::CallRequest req;
    req.set_method(utf8(method));
    toWire(args, req.mutable_args());
    Retry retry = Retry::Never;
    if (isChange(method)) {
        // Made once, outside `invoke`, so that a resend carries the same id and the server can
        // recognise it.
        req.set_request_id(utf8(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        // Client SQL commits on its own connection before the server records the reply: a
        // server lost in between would leave it unrecorded, so it is not sent again.
        retry = method.compare(QLatin1String("EjecutarSQL"), Qt::CaseInsensitive) == 0 ? Retry::Never
                                                                                         : Retry::OnUnavailable;
    } else if (method.compare(QLatin1String("BuscarFechaServidor"), Qt::CaseInsensitive) == 0) {
        // The one method outside `isChange` that is resent; the others that reach this point go
        // out once.
        retry = Retry::OnUnavailable;
    }
    pb::CallReply res;
    d->invoke(retry, [&](pb::AppServer::Stub& s, grpc::ClientContext& c) { return s.Call(&c, req, &res); });
    args = fromWire(res.args());
    // A method without a result gives an invalid QVariant.
    return res.has_result() ? fromWire(res.result()) : QVariant();
}

DataPacket NetworkAppServer::open(const QString& provider, const QString& commandText, const Params& params) {
    pb::OpenRequest req;
    req.set_provider(utf8(provider));
    req.set_command_text(utf8(commandText));
    toWire(params, req.mutable_params());
    DataPacket packet;
    d->invoke(Retry::OnUnavailable, [&](pb::AppServer::Stub& s, grpc::ClientContext& c) {
        // An earlier attempt may have broken off after some chunks; starting afresh keeps its rows
        // from appearing twice.
        packet = DataPacket();
        auto reader = s.Open(&c, req);
        pb::PacketChunk chunk;
        while (reader->Read(&chunk)) appendChunk(chunk, packet);
        // `Read` returns false both at the end and on a failure; only `Finish` tells them apart.
        return reader->Finish();
    });
    return packet;
}

int NetworkAppServer::execute(const QString& provider, const QString& commandText, const Params& params) {
    pb::ExecuteRequest req;
    req.set_provider(utf8(provider));
    req.set_command_text(utf8(commandText));
    toWire(params, req.mutable_params());
    req.set_request_id(utf8(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    pb::ExecuteReply res;
    // As EjecutarSQL: client SQL is not sent again by itself.
    d->invoke(Retry::Never, [&](pb::AppServer::Stub& s, grpc::ClientContext& c) { return s.Execute(&c, req, &res); });
    return res.rows_affected();
}

ApplyResult NetworkAppServer::applyUpdates(const QString& provider, const QString& commandText, const Params& params,
                                           const Delta& delta, int maxErrors) {
    // The delta in chunks of about 1 MB; the first names the provider and the fields.
    std::vector<pb::ApplyChunk> chunks(1);
    // This reference is good only until the row loop adds a chunk, since growing the vector moves
    // its elements. Fill in the header fields before that.
    pb::ApplyChunk& head = chunks.front();
    head.set_provider(utf8(provider));
    head.set_command_text(utf8(commandText));
    toWire(params, head.mutable_params());
    head.set_max_errors(maxErrors);
    // The id travels in the first chunk and is the same for each attempt, which is what lets
    // `invoke` resend the whole delta.
    head.set_request_id(utf8(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    for (const FieldDef& f : delta.fields) toWire(f, head.add_fields());
    size_t bytes = head.ByteSizeLong();
    for (const DeltaRow& row : delta.rows) {
        pb::DeltaRow r;
        toWire(row, &r);
        // The extra 8 bytes allow for the tag and length that wrap each row inside the chunk.
        const size_t size = r.ByteSizeLong() + 8;
        // Rows of 300 KB go three to a chunk, as a fourth would pass 1024 KB. A chunk without rows
        // takes the next one whatever its size, so a row over 1 MB still travels and no chunk
        // after the first is empty.
        if (chunks.back().rows_size() > 0 && bytes + size > 1024 * 1024) {
            chunks.emplace_back();
            bytes = 0;
        }
        *chunks.back().add_rows() = std::move(r);
        bytes += size;
    }
    pb::ApplyResult res;
    d->invoke(Retry::OnUnavailable, [&](pb::AppServer::Stub& s, grpc::ClientContext& c) {
        res.Clear();
        auto writer = s.Apply(&c, &res);
        // A failed `Write` means the stream is already broken; the loop stops and `Finish` gives
        // the reason.
        for (const pb::ApplyChunk& ch : chunks)
            if (!writer->Write(ch)) break;
        writer->WritesDone();
        return writer->Finish();
    });
    return fromWire(res);
}

QList<WriteStepResult> NetworkAppServer::applyBatch(const QList<WriteStep>& steps) {
    if (steps.isEmpty()) return {};
    const std::vector<pb::BatchChunk> chunks =
        batchChunks(steps, utf8(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    // One step of another kind makes the whole batch go out only once, since the steps share a
    // single request and cannot be resent separately.
    const bool onlyApplies = std::all_of(steps.begin(), steps.end(),
                                         [](const WriteStep& s) { return s.kind == WriteStep::Kind::Apply; });
    pb::BatchReply res;
    d->invoke(onlyApplies ? Retry::OnUnavailable : Retry::Never, [&](pb::AppServer::Stub& s, grpc::ClientContext& c) {
        // Drops whatever an earlier attempt left in the reply.
        res.Clear();
        auto writer = s.Batch(&c, &res);
        for (const pb::BatchChunk& ch : chunks)
            if (!writer->Write(ch)) break;
        writer->WritesDone();
        return writer->Finish();
    });
    QList<WriteStepResult> out = fromWire(res);
    // Callers match results to steps by position, so a different count cannot be used. The server
    // has already reported success here, so this error does not mean that nothing was written.
    if (out.size() != steps.size())
        throw Error(QStringLiteral("El servidor de aplicaciones respondió %1 resultados para %2 pasos")
                        .arg(out.size())
                        .arg(steps.size()));
    return out;
}

} // namespace kv::net
