#pragma once
// The connection to the application server. Protocol "DCOM" reaches the network server on
// ComputerName; otherwise the in-process local bridge. The connection is itself the
// AppServer its datasets talk to: calls are forwarded to the connected server object, and a
// call on a disconnected connection connects it first (as a dataset's open does).
//
// The server object is made from the class id (ServerGUID, or the one the table of known
// identities gives for ServerName): the local bridge "KVelorimBD.KVelorim" runs in-process
// and needs an empty ComputerName; the network server "KVelorim.KVelorimDmr" is reached on
// ComputerName (kv::net::NetworkAppServer, over gRPC with TLS).

#include "platform/data/AppServer.h"

#include <QObject>
#include <QUuid>
#include <functional>
#include <memory>

class SDCOMConnection : public QObject, public kv::AppServer {
    Q_OBJECT
public:
    explicit SDCOMConnection(QObject* owner = nullptr);
    ~SDCOMConnection() override;

    // Inherited connection settings.
    const QString& ComputerName() const { return m_computerName; }
    void setComputerName(const QString& v);
    QString ServerGUID() const;
    void setServerGUID(const QString& v);
    const QString& ServerName() const { return m_serverName; }
    void setServerName(const QString& v);

    // Identity of the local bridge.
    QString ServerGUIDNet() const;
    void setServerGUIDNet(const QString& v);
    const QString& ServerNameNet() const { return FServerName; }
    void setServerNameNet(const QString& v);
    const QString& PublicKeyToken() const { return FPublicKeyToken; }
    void setPublicKeyToken(const QString& v) { FPublicKeyToken = v; }

    bool Connected() const;
    void setConnected(bool v); // a failure raises the connection-error text

    // The connected server object; throws when not connected.
    kv::AppServer& AppServer();

    // Connects (when not yet) and takes part in the session `owner` logged in to, with a
    // server connection of its own: the in-process bridge takes the owner's session, the
    // network server's calls carry the owner's token. Only the owner ends the session. Throws
    // kv::Error when the owner has no session or the servers cannot share one.
    void joinSession(SDCOMConnection& owner);

    // While loading from a stored definition the identity setters neither disconnect nor look
    // anything up.
    bool loading() const { return m_loading; }
    void setLoading(bool v) { m_loading = v; }

    // Makes the server object for a program id; `computerName` is the trimmed ComputerName.
    // Throws kv::Error with the reason when it cannot. The local bridge's factory is installed
    // by default when the application server library is built; tests install their own.
    using ServerFactory = std::function<std::unique_ptr<kv::AppServer>(const QString& computerName)>;
    static void setServerFactory(const QString& programId, ServerFactory factory);
    static void resetServerFactories(); // back to the built-in ones

    // kv::AppServer, forwarded to the connected server object.
    QVariant call(const QString& method, QVariantList& args) override;
    kv::DataPacket open(const QString& provider, const QString& commandText,
                        const kv::Params& params) override;
    int execute(const QString& provider, const QString& commandText, const kv::Params& params) override;
    kv::ApplyResult applyUpdates(const QString& provider, const QString& commandText,
                                 const kv::Params& params, const kv::Delta& delta, int maxErrors) override;
    // The staged steps first, then `steps`, in one batch; answers the results of `steps`.
    QList<kv::WriteStepResult> applyBatch(const QList<kv::WriteStep>& steps) override;

    // Writes held back to travel with the next write: every call, execute, apply or batch
    // sends the staged steps first, in the order they were staged, in the same batch (reads
    // do not). `done` hears the step's answer when it has been sent; the first exception a
    // `done` raises is raised, once every one has heard, by the write that sent them.
    using StepDone = std::function<void(const kv::WriteStepResult&)>;
    void stage(kv::WriteStep step, StepDone done = {});
    bool hasStaged() const { return !m_staged.isEmpty(); }
    // Sends the staged steps now (nothing when none are).
    void sendStaged();

private:
    struct Staged {
        kv::WriteStep step;
        StepDone done;
    };
    QList<kv::WriteStepResult> sendWith(const QList<kv::WriteStep>& steps);
    void connectServer();
    [[noreturn]] void raiseConnectionError(const QString& message) const;

    QString m_computerName;
    QUuid m_serverGUID;
    QString m_serverName;
    QUuid FServerGUID;
    QString FServerName;
    QString FPublicKeyToken;
    bool m_loading = false;
    std::unique_ptr<kv::AppServer> m_server;
    QList<Staged> m_staged;
};
