#pragma once
// The client of the network application server "KVelorim.KVelorimDmr" (protocol "DCOM"):
// a kv::AppServer whose methods and providers run in kvelorim-server over gRPC with TLS.
//
// The computer name is "host", "host:port" or a list "h1:p1,h2:p2" (port 7650 when none is
// given; "[::1]:7650" for an IPv6 address). Each client starts at a random server of the list
// (KVELORIM_SERVER_ORDER=lista keeps the listed order) and stays on it while it answers; a
// server that fails is left aside until its connection is made again or its health check
// answers. A call that never ran (no connection, TLS refused before the request, a server that
// turned it away before running it) goes to the next server whatever the method. A call that may
// have run is sent again only when it is a read (Open, BuscarFechaServidor) or a change the
// server runs in one transaction with the record of its request id (Apply, Generic,
// AsignaEmpresa, ActualizarSalidas), a bounded number of times. Client SQL (EjecutarSQL,
// Execute) and the login are not: client SQL commits on the clients' own database connection,
// apart from that record. Every other status is the answer.
//
// Trust comes from the environment: KVELORIM_SERVER_CA (a PEM file; else the system's roots),
// KVELORIM_CLIENT_CERT and KVELORIM_CLIENT_KEY (a client certificate when the servers ask for
// one). The server's name is always checked against its certificate. KVELORIM_CONNECT_TIMEOUT
// (seconds, 10), KVELORIM_CALL_TIMEOUT (seconds, 120) and KVELORIM_SERVER_ATTEMPTS (3) bound
// the waits. Set_Appserver has no effect: the servers choose their database.

#include "platform/data/AppServer.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace kv::net {

inline constexpr int kDefaultPort = 7650;
// The error details of a status a server answers for a call it turned away without running it
// (its queue was full, or the call waited in it past its limit): another server may take it.
inline constexpr const char* kNotRunDetail = "no-ejecutada";

// "host", "host:port", "h1:p1,h2:p2" → "host:port" items. Throws kv::Error for an empty
// text or a bad port.
QStringList parseServerAddresses(const QString& computerName);

struct ClientSettings {
    QString caFile, certFile, keyFile;
    int connectTimeoutMs = 10000;
    int callTimeoutMs = 120000;
    int attempts = 3;
    bool randomStart = true; // false: the list's first server first (KVELORIM_SERVER_ORDER=lista)

    static ClientSettings fromEnvironment(); // throws kv::Error for a bad number
};

class NetworkAppServer : public kv::AppServer {
public:
    // Waits until one of the servers accepts the connection (TLS included); throws kv::Error
    // with the reason when none does within the connect timeout.
    explicit NetworkAppServer(const QString& computerName, ClientSettings settings = ClientSettings::fromEnvironment());
    ~NetworkAppServer() override; // ends the session on the servers
    NetworkAppServer(const NetworkAppServer&) = delete;
    NetworkAppServer& operator=(const NetworkAppServer&) = delete;

    QVariant call(const QString& method, QVariantList& args) override;
    kv::DataPacket open(const QString& provider, const QString& commandText, const kv::Params& params) override;
    int execute(const QString& provider, const QString& commandText, const kv::Params& params) override;
    kv::ApplyResult applyUpdates(const QString& provider, const QString& commandText, const kv::Params& params,
                                 const kv::Delta& delta, int maxErrors) override;
    // One Batch call with a request id; sent again to the next server, as an apply is, only
    // when every step is an apply (a statement commits apart from the record of the reply).
    QList<kv::WriteStepResult> applyBatch(const QList<kv::WriteStep>& steps) override;

    const QStringList& addresses() const;
    bool hasSession() const;
    // Takes part in the session `owner` logged in to, on this connection of its own: the calls
    // carry the owner's token, and only the owner ends the session. Throws kv::Error when the
    // owner has no session.
    void joinSession(const NetworkAppServer& owner);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kv::net
