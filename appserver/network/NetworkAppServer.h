#pragma once
// The client of the network application server "KVelorim.KVelorimDmr" (protocol "DCOM"):
// a kv::AppServer whose methods and providers run in kvelorim-server over gRPC with TLS.
//
// The computer name is "host", "host:port" or a list "h1:p1,h2:p2" (port 7650 when none is
// given; "[::1]:7650" for an IPv6 address). Calls go round the list; a read (Open,
// BuscarFechaServidor) and a change the server runs in one transaction with the record of its
// request id (Apply, Generic, AsignaEmpresa, ActualizarSalidas) are sent again to the next
// server when one does not answer, a bounded number of times. Client SQL (EjecutarSQL, Execute)
// carries a request id too but is not sent again: it commits on the clients' own database
// connection, apart from that record. Every other status is the answer.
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

// "host", "host:port", "h1:p1,h2:p2" → "host:port" items. Throws kv::Error for an empty
// text or a bad port.
QStringList parseServerAddresses(const QString& computerName);

struct ClientSettings {
    QString caFile, certFile, keyFile;
    int connectTimeoutMs = 10000;
    int callTimeoutMs = 120000;
    int attempts = 3;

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
