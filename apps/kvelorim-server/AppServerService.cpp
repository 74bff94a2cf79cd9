#include "AppServerService.h"

#include "appserver/Database.h"
#include "appserver/network/NetworkAppServer.h"
#include "appserver/network/ValueCodec.h"
#include "platform/text/Text.h"

#include <QDateTime>
#include <QUrl>
#include <cstdio>

namespace kv::netserver {

using namespace kv::net;

namespace {

QString str(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string utf8(const QString& s) { return s.toStdString(); }

std::string bearer(const grpc::ServerContext& ctx) {
    const auto& md = ctx.client_metadata();
    const auto it = md.find("authorization");
    if (it == md.end()) return {};
    const std::string v(it->second.data(), it->second.size());
    static const std::string prefix = "Bearer ";
    return v.rfind(prefix, 0) == 0 ? v.substr(prefix.size()) : std::string();
}

// A message that is not what its call takes.
class Malformed : public Error {
public:
    using Error::Error;
};

// The bridge's result said the change did not happen: roll back and store nothing.
struct NotDone {};

// Client SQL runs on the clients' own connection, outside the server's transaction: its reply
// is recorded right after it, and the clients do not send it again by themselves.
bool isClientSql(const QString& method) { return method.compare(QLatin1String("EjecutarSQL"), Qt::CaseInsensitive) == 0; }

bool isChange(const QString& method) {
    static const char* const names[] = {"AsignaEmpresa", "ActualizarSalidas", "Generic", "EjecutarSQL"};
    for (const char* n : names)
        if (method.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) return true;
    return false;
}

void checkRequestId(const std::string& id) {
    if (id.size() > 36) throw Malformed(QStringLiteral("Mensaje mal formado: identificador de petición de más de 36 caracteres"));
    for (unsigned char c : id)
        if (c <= 32 || c >= 127) throw Malformed(QStringLiteral("Mensaje mal formado: identificador de petición inválido"));
}

void logLine(const QString& text) {
    const QByteArray b = text.toUtf8();
    std::fprintf(stderr, "kvelorim-server: %s\n", b.constData());
}

// Runs `f`, turning what it throws into the status the client gets.
template <typename F> grpc::Status guarded(F&& f) {
    try {
        f();
        return grpc::Status::OK;
    } catch (const Malformed& e) {
        return {grpc::StatusCode::INVALID_ARGUMENT, utf8(e.message())};
    } catch (const Busy& e) {
        // Nothing ran: the client may send it to another server.
        return {grpc::StatusCode::UNAVAILABLE, utf8(e.message()), kNotRunDetail};
    } catch (const SessionRefused& e) {
        return {grpc::StatusCode::UNAUTHENTICATED, utf8(e.message())};
    } catch (const server::ResultTooLarge& e) {
        return {grpc::StatusCode::RESOURCE_EXHAUSTED, utf8(e.message())};
    } catch (const DatabaseError& e) {
        return {grpc::StatusCode::FAILED_PRECONDITION, utf8(e.message()), "database"};
    } catch (const Error& e) {
        if (e.message().startsWith(QLatin1String("Mensaje mal formado")))
            return {grpc::StatusCode::INVALID_ARGUMENT, utf8(e.message())};
        if (e.message().startsWith(QLatin1String("Sesión no iniciada")))
            return {grpc::StatusCode::UNAUTHENTICATED, utf8(e.message())};
        return {grpc::StatusCode::FAILED_PRECONDITION, utf8(e.message())};
    } catch (const std::exception& e) {
        logLine(QStringLiteral("error interno: %1").arg(QString::fromUtf8(e.what())));
        return {grpc::StatusCode::INTERNAL, "Error interno del servidor de aplicaciones"};
    }
}

// Runs a change once: the reply stored for its request id when it already ran; otherwise the
// change and the record of its reply in one transaction. A concurrent retry of the same request
// loses on the record's key, and its transaction rolls back; it then answers the stored reply.
template <typename Work>
void exactlyOnce(Worker& w, qint64 session, const std::string& id, std::string& reply, Work&& work) {
    server::Database& db = w.bridge.database();
    try {
        db.writeTransaction([&] {
            if (!work(reply)) throw NotDone{};
            Sessions::storeReply(db, w.statements, session, id, reply);
        });
    } catch (const NotDone&) {
        // Refused this time: when it is a retry of a request that ran, the first reply stands.
        if (auto stored = Sessions::storedReply(db, w.statements, session, id)) reply = *stored;
    } catch (const DatabaseError&) {
        // Rolled back: a request that already ran has its reply stored (the record's key
        // refused this second one); anything else is the change's own failure.
        if (auto stored = Sessions::storedReply(db, w.statements, session, id)) {
            reply = *stored;
            return;
        }
        throw;
    }
}

// Runs `work` on the worker's bridge in the session of `token`; a session the bridge ends (its
// user was blocked or removed) is deleted, so it never comes back.
template <typename Work>
void inSession(const grpc::ServerContext& ctx, Worker& w, const std::string& token, const SessionLimits& limits,
               const QString& what, Work&& work) {
    // A call whose client gave up while it waited for a worker does not take one.
    if (ctx.IsCancelled()) throw Error(QStringLiteral("La llamada se canceló antes de empezar"));
    server::Database& db = w.bridge.database();
    // The session's row is the call's first statement: when it fails on a connection that is
    // gone (the database restarted), nothing ran, and the pool runs the call again on a new one.
    const LocalBridge::Session session = [&] {
        try {
            return Sessions::load(db, w.statements, token, limits, what);
        } catch (const SessionRefused&) {
            throw;
        } catch (const Error& e) {
            if (!WorkerPool::alive(w)) throw ConnectionLost(e.message());
            throw;
        }
    }();
    w.bridge.setSession(session);
    auto finish = [&] {
        const bool ended = !w.bridge.isLoggedIn();
        w.bridge.setApplyCommitHook({});
        w.bridge.setBatchCommitHook({});
        w.bridge.setSession({});
        if (ended) {
            try {
                Sessions::remove(db, token);
            } catch (const Error&) {
            }
        }
    };
    try {
        work(session);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// The reply stored for request `id` of the session, read into `res`; false when there is none.
template <typename Reply> bool storedInto(Worker& w, qint64 session, const std::string& id, Reply* res) {
    if (id.empty()) return false;
    const auto reply = Sessions::storedReply(w.bridge.database(), w.statements, session, id);
    if (!reply) return false;
    res->Clear();
    if (!res->ParseFromString(*reply)) throw Error(QStringLiteral("Respuesta guardada ilegible"));
    return true;
}

// A change of client SQL: the reply stored for its request id when it already ran; otherwise
// the change, then the record of its reply.
template <typename Work>
void recordedAfter(Worker& w, qint64 session, const std::string& id, std::string& reply, Work&& work) {
    server::Database& db = w.bridge.database();
    if (auto stored = Sessions::storedReply(db, w.statements, session, id)) {
        reply = *stored;
        return;
    }
    if (!work(reply)) return;
    try {
        db.singleStatement([&] { Sessions::storeReply(db, w.statements, session, id, reply); });
    } catch (const DatabaseError&) {
        if (auto stored = Sessions::storedReply(db, w.statements, session, id)) reply = *stored;
    }
}

} // namespace

QString peerAddress(const std::string& peerIn) {
    QString peer = QUrl::fromPercentEncoding(QByteArray::fromStdString(peerIn));
    if (peer.startsWith(QLatin1String("ipv4:"))) peer = peer.mid(5).section(QLatin1Char(':'), 0, 0);
    else if (peer.startsWith(QLatin1String("ipv6:"))) {
        peer = peer.mid(5);
        if (peer.startsWith(QLatin1Char('['))) peer = peer.mid(1).section(QLatin1Char(']'), 0, 0);
    }
    return peer;
}

AppServerService::AppServerService(WorkerPool& pool, ServiceLimits limits) : m_pool(pool), m_limits(limits) {}

void AppServerService::guardLogins(WorkerPool& logins, LoginLimits limits) {
    m_loginPool = &logins;
    m_loginGuard = std::make_unique<LoginGuard>(limits);
}

grpc::Status AppServerService::Login(grpc::ServerContext* ctx, const pb::LoginRequest* req, pb::LoginReply* res) {
    return guarded([&] {
        QVariantList in = fromWire(req->input());
        // The address the server sees goes first; the client's own claim follows when it differs.
        const QString peer = peerAddress(ctx->peer());
        if (in.size() > 6) {
            const QString claimed = in[6].toString().trimmed();
            in[6] = claimed.isEmpty() || claimed == peer ? peer : QStringLiteral("%1 (%2)").arg(peer, claimed);
        }
        const QString user = in.value(1).toString();
        const QString shownUser = kv::escapedControls(user.left(40));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Refused at once, before any password is checked: the answer costs nothing.
        auto refuse = [&](const QString& why, bool log) {
            QVariantList out;
            for (int i = 0; i < LocalBridge::LoginItemCount; ++i) out << QVariant();
            out[LocalBridge::ItemMessage] = why;
            out[LocalBridge::ItemBlocked] = false;
            res->set_result(1);
            toWire(out, res->mutable_output());
            res->set_error(utf8(why));
            if (log) logLine(QStringLiteral("inicio de sesión rechazado: usuario \"%1\" desde %2: %3").arg(shownUser, peer, why));
        };
        struct InFlight {
            std::atomic<int>* n = nullptr;
            ~InFlight() {
                if (n) --*n;
            }
        } inFlight;
        if (m_loginGuard) {
            bool first = false;
            if (const QString why = m_loginGuard->admit(peer, user, now, &first); !why.isEmpty()) return refuse(why, first);
            if (m_loginsInFlight.fetch_add(1) >= m_loginGuard->limits().inFlight) {
                --m_loginsInFlight;
                // Nothing ran: another server may take it.
                throw Busy(QStringLiteral("El servidor tiene demasiados inicios de sesión en curso: intente de nuevo en "
                                          "unos segundos"));
            }
            inFlight.n = &m_loginsInFlight;
        }
        const bool sweep = now - m_lastSweep.load() > 60000;
        if (sweep) m_lastSweep = now;
        (m_loginPool ? *m_loginPool : m_pool).run([&](Worker& w) {
            if (sweep) Sessions::removeExpired(w.bridge.database(), m_limits.sessions);
            w.bridge.setSession({});
            QVariantList args{QVariant(in), QVariantList(), QString()};
            const int r = w.bridge.call(QStringLiteral("ProgramLogin"), args).toInt();
            res->set_result(r);
            toWire(args.value(1).toList(), res->mutable_output());
            res->set_error(utf8(args.value(2).toString()));
            if (r == 0) res->set_token(Sessions::create(w.bridge.database(), w.bridge.session(), m_limits.sessions));
            w.bridge.setSession({});
        });
        if (res->result() != 0) {
            // Never the password: the user name as sent, the address the server saw, the reason.
            if (m_loginGuard) m_loginGuard->failed(user, now);
            logLine(QStringLiteral("inicio de sesión rechazado: usuario \"%1\" desde %2: %3")
                        .arg(shownUser, peer, kv::escapedControls(QString::fromStdString(res->error()).left(200))));
        }
    });
}

grpc::Status AppServerService::Logout(grpc::ServerContext* ctx, const pb::LogoutRequest*, pb::LogoutReply*) {
    const std::string token = bearer(*ctx);
    if (token.empty()) return grpc::Status::OK;
    return guarded([&] { m_pool.run([&](Worker& w) { Sessions::remove(w.bridge.database(), token); }); });
}

grpc::Status AppServerService::Call(grpc::ServerContext* ctx, const pb::CallRequest* req, pb::CallReply* res) {
    return guarded([&] {
        const QString method = str(req->method()).trimmed();
        QVariantList args = fromWire(req->args());
        checkRequestId(req->request_id());
        // The servers choose their database: a client's Set_Appserver has no effect.
        if (method.compare(QLatin1String("Set_Appserver"), Qt::CaseInsensitive) == 0) {
            *res->mutable_args() = req->args();
            return;
        }
        if (method.compare(QLatin1String("ProgramLogin"), Qt::CaseInsensitive) == 0)
            throw Malformed(QStringLiteral("Mensaje mal formado: ProgramLogin va por Login"));
        const std::string token = bearer(*ctx);
        m_pool.run([&](Worker& w) {
            server::Database& db = w.bridge.database();
            inSession(*ctx, w, token, m_limits.sessions, method, [&](const LocalBridge::Session& session) {
                auto run = [&](std::string& reply) {
                    QVariantList a = args;
                    const QVariant result = w.bridge.call(method, a);
                    pb::CallReply r;
                    if (result.isValid()) toWire(result, r.mutable_result());
                    toWire(a, r.mutable_args());
                    reply = r.SerializeAsString();
                    if (w.bridge.session().company != session.company)
                        Sessions::saveCompany(db, token, w.bridge.session().company);
                    // Generic and EjecutarSQL answer 0 when done; a refusal changed nothing.
                    return !result.isValid() || result.toInt() == 0;
                };
                std::string reply;
                if (isChange(method) && !req->request_id().empty()) {
                    if (isClientSql(method)) recordedAfter(w, session.number, req->request_id(), reply, run);
                    else exactlyOnce(w, session.number, req->request_id(), reply, run);
                } else {
                    run(reply);
                }
                if (!res->ParseFromString(reply)) throw Error(QStringLiteral("Respuesta guardada ilegible"));
            });
        });
    });
}

grpc::Status AppServerService::Open(grpc::ServerContext* ctx, const pb::OpenRequest* req,
                                    grpc::ServerWriter<pb::PacketChunk>* writer) {
    DataPacket packet;
    grpc::Status st = guarded([&] {
        const QString provider = str(req->provider());
        const QString command = str(req->command_text());
        const Params params = fromWire(req->params());
        const std::string token = bearer(*ctx);
        m_pool.run([&](Worker& w) {
            inSession(*ctx, w, token, m_limits.sessions, provider,
                      [&](const LocalBridge::Session&) { packet = w.bridge.open(provider, command, params); });
        });
    });
    if (!st.ok()) return st;
    // Sent from this thread, so a slow reader holds no worker; a packet past the stream cap ends
    // the stream with its reason.
    qint64 total = 0;
    bool exceeded = false, gone = false;
    packetChunks(packet, m_limits.chunkBytes, [&](const pb::PacketChunk& c, qsizetype bytes) {
        if (exceeded || gone) return;
        total += bytes;
        if (total > m_limits.maxStreamBytes) {
            exceeded = true;
            return;
        }
        if (!writer->Write(c)) gone = true;
    });
    if (exceeded)
        return {grpc::StatusCode::RESOURCE_EXHAUSTED,
                utf8(QStringLiteral("El resultado supera el máximo de %1 bytes por llamada: acote la consulta")
                         .arg(m_limits.maxStreamBytes))};
    if (gone) return {grpc::StatusCode::CANCELLED, "El cliente dejó de leer"};
    return grpc::Status::OK;
}

grpc::Status AppServerService::Execute(grpc::ServerContext* ctx, const pb::ExecuteRequest* req, pb::ExecuteReply* res) {
    return guarded([&] {
        const QString provider = str(req->provider());
        const QString command = str(req->command_text());
        const Params params = fromWire(req->params());
        checkRequestId(req->request_id());
        const std::string token = bearer(*ctx);
        m_pool.run([&](Worker& w) {
            inSession(*ctx, w, token, m_limits.sessions, provider, [&](const LocalBridge::Session& session) {
                auto run = [&](std::string& reply) {
                    pb::ExecuteReply r;
                    r.set_rows_affected(w.bridge.execute(provider, command, params));
                    reply = r.SerializeAsString();
                    return true;
                };
                std::string reply;
                if (!req->request_id().empty()) recordedAfter(w, session.number, req->request_id(), reply, run);
                else run(reply);
                if (!res->ParseFromString(reply)) throw Error(QStringLiteral("Respuesta guardada ilegible"));
            });
        });
    });
}

grpc::Status AppServerService::Apply(grpc::ServerContext* ctx, grpc::ServerReader<pb::ApplyChunk>* reader,
                                     pb::ApplyResult* res) {
    pb::ApplyChunk head, chunk;
    Delta delta;
    qint64 total = 0;
    bool first = true;
    grpc::Status st = guarded([&] {
        while (reader->Read(&chunk)) {
            total += qint64(chunk.ByteSizeLong());
            if (total > m_limits.maxStreamBytes)
                throw Error(QStringLiteral("Los cambios superan el máximo de %1 bytes por llamada: aplíquelos en partes")
                                .arg(m_limits.maxStreamBytes));
            if (first) {
                for (const pb::FieldDef& f : chunk.fields()) delta.fields.append(fromWire(f));
                head = chunk;
                head.clear_rows();
                head.clear_fields();
                first = false;
            } else if (!chunk.provider().empty() || chunk.fields_size() > 0 || chunk.params_size() > 0) {
                throw Malformed(QStringLiteral("Mensaje mal formado: solo el primer bloque de cambios nombra el proveedor y los campos"));
            }
            for (const pb::DeltaRow& r : chunk.rows()) delta.rows.append(fromWire(r, delta.fields.size()));
        }
        if (first) throw Malformed(QStringLiteral("Mensaje mal formado: cambios sin proveedor"));
    });
    if (!st.ok()) {
        if (st.error_code() == grpc::StatusCode::FAILED_PRECONDITION && total > m_limits.maxStreamBytes)
            return {grpc::StatusCode::RESOURCE_EXHAUSTED, st.error_message()};
        return st;
    }
    return guarded([&] {
        const QString provider = str(head.provider());
        const QString command = str(head.command_text());
        const Params params = fromWire(head.params());
        checkRequestId(head.request_id());
        const std::string token = bearer(*ctx);
        const std::string id = head.request_id();
        m_pool.run([&](Worker& w) {
            server::Database& db = w.bridge.database();
            inSession(*ctx, w, token, m_limits.sessions, provider, [&](const LocalBridge::Session& session) {
                auto stored = [&] { return storedInto(w, session.number, id, res); };
                if (!id.empty())
                    w.bridge.setApplyCommitHook([&](const ApplyResult& r) {
                        pb::ApplyResult wire;
                        toWire(r, &wire);
                        Sessions::storeReply(db, w.statements, session.number, id, wire.SerializeAsString());
                    });
                try {
                    const ApplyResult r = w.bridge.applyUpdates(provider, command, params, delta, head.max_errors());
                    // Nothing stored this time (too many errors): a retry of an apply that did store
                    // answers the first reply.
                    if (!r.committed && stored()) return;
                    toWire(r, res);
                } catch (const DatabaseError&) {
                    // A retry of the same request that committed first: its reply is the answer.
                    if (stored()) return;
                    throw;
                }
            });
        });
    });
}

grpc::Status AppServerService::Batch(grpc::ServerContext* ctx, grpc::ServerReader<pb::BatchChunk>* reader,
                                     pb::BatchReply* res) {
    QList<WriteStep> steps;
    std::string id;
    qint64 total = 0;
    grpc::Status st = guarded([&] {
        pb::BatchChunk chunk;
        bool first = true;
        while (reader->Read(&chunk)) {
            total += qint64(chunk.ByteSizeLong());
            if (total > m_limits.maxStreamBytes)
                throw Error(QStringLiteral("Los cambios superan el máximo de %1 bytes por llamada: aplíquelos en partes")
                                .arg(m_limits.maxStreamBytes));
            if (first) id = chunk.request_id();
            else if (!chunk.request_id().empty())
                throw Malformed(QStringLiteral("Mensaje mal formado: solo el primer bloque del lote lleva su identificador"));
            first = false;
            appendBatchChunk(chunk, steps);
        }
    });
    if (!st.ok()) {
        if (st.error_code() == grpc::StatusCode::FAILED_PRECONDITION && total > m_limits.maxStreamBytes)
            return {grpc::StatusCode::RESOURCE_EXHAUSTED, st.error_message()};
        return st;
    }
    return guarded([&] {
        checkRequestId(id);
        const std::string token = bearer(*ctx);
        const QString what = steps.isEmpty() || steps.first().kind == WriteStep::Kind::Statement
                                 ? QStringLiteral("EjecutarSQL")
                                 : steps.first().provider;
        m_pool.run([&](Worker& w) {
            server::Database& db = w.bridge.database();
            inSession(*ctx, w, token, m_limits.sessions, what, [&](const LocalBridge::Session& session) {
                auto stored = [&] { return storedInto(w, session.number, id, res); };
                // Client statements commit on the clients' own connection, apart from the record of
                // the reply: a batch that ran is answered from its record, never run again.
                if (stored()) return;
                if (!id.empty())
                    w.bridge.setBatchCommitHook([&](const QList<WriteStepResult>& r) {
                        pb::BatchReply wire;
                        toWire(r, &wire);
                        Sessions::storeReply(db, w.statements, session.number, id, wire.SerializeAsString());
                    });
                try {
                    toWire(w.bridge.applyBatch(steps), res);
                } catch (const DatabaseError&) {
                    // A retry of the same request that committed first: its reply is the answer.
                    if (stored()) return;
                    throw;
                }
            });
        });
    });
}

} // namespace kv::netserver
