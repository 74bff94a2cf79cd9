/*
 * Creates the application server object that fits the configured class id or program id and
 * forwards calls to it, connecting when needed. Writes passed to stage() wait in m_staged and go
 * out ahead of the next write, or when the connection is closed or destroyed. Outside loading,
 * changing the computer or an identity disconnects first, so the next call connects with the new
 * settings. All connections share one table of server factories.
 */
#include "shell/SDCOMConnection.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "shell/ServerIdentities.h"

#include <QHash>
#include <utility>

#if KV_HAVE_LOCAL_BRIDGE
#include "appserver/LocalBridge.h"
#endif
#if KV_HAVE_NETWORK_CLIENT
#include "appserver/network/NetworkAppServer.h"
#endif

namespace {

const QString kBridgeProgId = QStringLiteral("KVelorimBD.KVelorim");
const QString kNetworkProgId = QStringLiteral("KVelorim.KVelorimDmr");

using Factories = QHash<QString, SDCOMConnection::ServerFactory>;

// Returns a fresh table, which lets resetServerFactories drop whatever was installed. Keys are
// upper case here, in setServerFactory and in connectServer, so the case of a program id does not
// matter.
Factories builtInFactories() {
    Factories f;
    f.insert(kBridgeProgId.toUpper(), [](const QString& computerName) -> std::unique_ptr<kv::AppServer> {
        if (!computerName.isEmpty())
            throw kv::Error(QStringLiteral("The local bridge \"%1\" runs in this process only; it cannot be "
                                           "created on computer \"%2\".")
                                .arg(kBridgeProgId, computerName));
#if KV_HAVE_LOCAL_BRIDGE
        return std::make_unique<LocalBridge>();
#else
        throw kv::Error(QStringLiteral("The local bridge \"%1\" is not part of this build.").arg(kBridgeProgId));
#endif
    });
    f.insert(kNetworkProgId.toUpper(), [](const QString& computerName) -> std::unique_ptr<kv::AppServer> {
#if KV_HAVE_NETWORK_CLIENT
        // An empty computer name is this machine.
        return std::make_unique<kv::net::NetworkAppServer>(computerName.isEmpty() ? QStringLiteral("localhost")
                                                                                   : computerName);
#endif
        // Reached only in a build without the network client; otherwise the return above ends the
        // function.
        throw kv::Error(
            QStringLiteral("The network application server \"%1\" (protocol DCOM) on computer \"%2\" "
                           "is not available in this version; use the local bridge.")
                .arg(kNetworkProgId, computerName.isEmpty() ? QStringLiteral("LocalMachine") : computerName));
    });
    return f;
}

Factories& factories() {
    static Factories f = builtInFactories();
    return f;
}

} // namespace

SDCOMConnection::SDCOMConnection(QObject* owner) : QObject(owner) {}

SDCOMConnection::~SDCOMConnection() {
    // Nothing staged is lost: it is sent before the connection goes.
    try {
        // Sending may connect first, and it can throw from the server or from a `done`. An
        // exception leaving a destructor would end the program.
        sendStaged();
    } catch (...) {
    }
}

void SDCOMConnection::setServerFactory(const QString& programId, ServerFactory factory) {
    factories().insert(programId.toUpper(), std::move(factory));
}

void SDCOMConnection::resetServerFactories() {
    factories() = builtInFactories();
}

// ---- inherited settings: changing where to connect ends the current connection

void SDCOMConnection::setComputerName(const QString& v) {
    if (v == m_computerName) return;
    // Disconnecting comes before the change because it sends the staged steps to the old server.
    // If that send throws, the old name and connection both stay.
    if (!m_loading) setConnected(false);
    m_computerName = v;
}

QString SDCOMConnection::ServerGUID() const {
    return kv::guidText(m_serverGUID);
}

void SDCOMConnection::setServerGUID(const QString& v) {
    if (!m_loading) setConnected(false);
    if (v.isEmpty()) {
        m_serverGUID = QUuid();
        return;
    }
    m_serverGUID = kv::parseGuid(v);
    // While loading, the id and the name are kept just as stored, whichever is set first.
    if (m_loading) return;
    const QString progId = kv::programIdFromClassId(m_serverGUID);
    if (!progId.isEmpty()) m_serverName = progId;
}

void SDCOMConnection::setServerName(const QString& v) {
    if (v == m_serverName) return;
    if (!m_loading) {
        setConnected(false);
        // connectServer looks at the class id before the name, so an id left over from the
        // previous name would win over the new one.
        m_serverGUID = kv::classIdFromProgramId(v);
    }
    m_serverName = v;
}

// ---- identity of the local bridge

QString SDCOMConnection::ServerGUIDNet() const {
    return kv::guidText(FServerGUID);
}

void SDCOMConnection::setServerGUIDNet(const QString& v) {
    if (!m_loading) setConnected(false);
    if (v.isEmpty()) {
        FServerGUID = QUuid();
        return;
    }
    FServerGUID = kv::parseGuid(v);
    const QString progId = kv::programIdFromClassId(FServerGUID);
    if (!progId.isEmpty()) FServerName = progId;
}

void SDCOMConnection::setServerNameNet(const QString& v) {
    if (v == FServerName) return;
    if (!m_loading) {
        setConnected(false);
        FServerGUID = kv::classIdFromProgramId(v);
    }
    FServerName = v;
}

// ---- connecting

void SDCOMConnection::joinSession(SDCOMConnection& owner) {
    const auto noSession = [] {
        return kv::Error(QStringLiteral("No hay una sesión iniciada en el servidor de aplicaciones a la cual unirse"));
    };
    if (!owner.Connected()) throw noSession();
    // A connection made here stays open even when the join is refused below.
    if (!Connected()) setConnected(true);
    kv::AppServer& mine = AppServer();
    kv::AppServer& theirs = owner.AppServer();
#if KV_HAVE_LOCAL_BRIDGE
    // The type of this side's server decides how the session is shared, and the owner's server
    // must be of the same type. A server of any other type ends at the last throw.
    if (auto* bridge = dynamic_cast<LocalBridge*>(&mine)) {
        const auto* from = dynamic_cast<const LocalBridge*>(&theirs);
        if (!from || !from->isLoggedIn()) throw noSession();
        bridge->setSession(from->session());
        return;
    }
#endif
#if KV_HAVE_NETWORK_CLIENT
    if (auto* client = dynamic_cast<kv::net::NetworkAppServer*>(&mine)) {
        const auto* from = dynamic_cast<const kv::net::NetworkAppServer*>(&theirs);
        if (!from) throw noSession();
        client->joinSession(*from);
        return;
    }
#endif
    throw kv::Error(QStringLiteral("El servidor de aplicaciones de la conexión %1 no puede compartir una sesión")
                        .arg(objectName()));
}

bool SDCOMConnection::Connected() const {
    return m_server != nullptr;
}

void SDCOMConnection::raiseConnectionError(const QString& message) const {
    const QChar cr = QLatin1Char('\r');
    // Trimming serves only the blank test: "  " is reported as LocalMachine, while a real name is
    // shown as it was set.
    const QString computer = kv::trimmed(m_computerName).isEmpty()
                                 ? QStringLiteral("ComputerName: LocalMachine")
                                 : QStringLiteral("ComputerName: ") + m_computerName;
    throw kv::Error(QStringLiteral("SDCOM ") + objectName() +
                    QStringLiteral(". Non successful connection Server!") + cr + cr + computer + cr +
                    QStringLiteral("Server Name: ") + m_serverName + cr + cr +
                    QStringLiteral("Error message:") + cr + message);
}

void SDCOMConnection::connectServer() {
    QUuid classId = m_serverGUID;
    // The name counts only when no class id is set.
    if (kv::guidIsNull(classId)) classId = kv::classIdFromProgramId(m_serverName);
    if (kv::guidIsNull(classId))
        throw kv::Error(QStringLiteral("\"%1\" is not a known application server.").arg(m_serverName));
    // The factory is looked up by the program id that belongs to the class id, not by
    // m_serverName, so a name that disagrees with a set id has no effect on the choice.
    const QString progId = kv::programIdFromClassId(classId);
    const auto it = factories().constFind(progId.toUpper());
    if (progId.isEmpty() || it == factories().constEnd())
        throw kv::Error(
            QStringLiteral("Class %1 is not a known application server.").arg(kv::guidText(classId)));
    std::unique_ptr<kv::AppServer> server = (*it)(kv::trimmed(m_computerName));
    if (!server)
        throw kv::Error(QStringLiteral("The application server \"%1\" was not created.").arg(progId));
    // Assigned only once creation has succeeded, so a failed attempt leaves the connection
    // disconnected.
    m_server = std::move(server);
}

void SDCOMConnection::setConnected(bool v) {
    if (v == Connected()) return;
    // Kept outside the try, so a failed send keeps its own message instead of the connection-error
    // text, and the server object is not released.
    if (!v) sendStaged(); // what is held back belongs to this server
    try {
        if (v)
            connectServer();
        else
            m_server.reset();
    } catch (const kv::Error& e) {
        raiseConnectionError(e.message());
    } catch (const std::exception& e) {
        raiseConnectionError(QString::fromUtf8(e.what()));
    }
}

kv::AppServer& SDCOMConnection::AppServer() {
    // Unlike the forwarding methods below, this does not connect on demand.
    if (!m_server)
        throw kv::Error(QStringLiteral("SDCOM ") + objectName() +
                        QStringLiteral(". Not connected to the server."));
    return *m_server;
}

// ---- forwarding

QVariant SDCOMConnection::call(const QString& method, QVariantList& args) {
    // Here, as in execute and applyUpdates, the staged steps go in a batch of their own before the
    // request. If sending them or a `done` throws, the request itself is not made.
    sendStaged();
    setConnected(true);
    return m_server->call(method, args);
}

kv::DataPacket SDCOMConnection::open(const QString& provider, const QString& commandText,
                                     const kv::Params& params) {
    // Staged steps are not sent first, so the data read may lack writes that are still held back.
    setConnected(true);
    return m_server->open(provider, commandText, params);
}

int SDCOMConnection::execute(const QString& provider, const QString& commandText, const kv::Params& params) {
    sendStaged();
    setConnected(true);
    return m_server->execute(provider, commandText, params);
}

kv::ApplyResult SDCOMConnection::applyUpdates(const QString& provider, const QString& commandText,
                                              const kv::Params& params, const kv::Delta& delta,
                                              int maxErrors) {
    sendStaged();
    setConnected(true);
    return m_server->applyUpdates(provider, commandText, params, delta, maxErrors);
}

void SDCOMConnection::stage(kv::WriteStep step, StepDone done) {
    m_staged.append(Staged{std::move(step), std::move(done)});
}

void SDCOMConnection::sendStaged() {
    // Without this test an empty stage would still connect and send an empty batch, even from the
    // destructor.
    if (!m_staged.isEmpty()) sendWith({});
}

QList<kv::WriteStepResult> SDCOMConnection::applyBatch(const QList<kv::WriteStep>& steps) {
    if (steps.isEmpty() && m_staged.isEmpty()) return {};
    return sendWith(steps);
}

// Joins the staged steps and the caller's steps into one batch and splits the answers by position.
// With 2 staged and 3 given steps, 5 are sent; answers 0 and 1 go to the staged steps' `done`, and
// answers 2 to 4 are returned.
QList<kv::WriteStepResult> SDCOMConnection::sendWith(const QList<kv::WriteStep>& steps) {
    // Taken before sending: a `done` that writes again starts from an empty stage.
    const QList<Staged> staged = std::exchange(m_staged, {});
    QList<kv::WriteStep> all;
    all.reserve(staged.size() + steps.size());
    for (const Staged& s : staged) all.append(s.step);
    all.append(steps);
    QList<kv::WriteStepResult> results;
    try {
        // Inside the try so that a failure to connect is also reported to the staged steps.
        setConnected(true);
        results = m_server->applyBatch(all);
    } catch (const std::exception& e) {
        // Nothing of the batch was answered: every staged step hears the failure.
        kv::WriteStepResult failed;
        const auto* known = dynamic_cast<const kv::Error*>(&e);
        failed.error = known ? known->message() : QString::fromLocal8Bit(e.what());
        for (const Staged& s : staged)
            if (s.done) {
                // An exception from one `done` is dropped here so that the others still hear, and
                // the caller gets the original failure. The steps are not staged again; a `done`
                // that wants a retry must stage its step itself.
                try {
                    s.done(failed);
                } catch (...) {
                }
            }
        throw;
    }
    std::exception_ptr first;
    for (qsizetype i = 0; i < staged.size(); ++i) {
        if (!staged[i].done) continue;
        try {
            // value() gives a default-constructed result when the server answered fewer steps than
            // were sent.
            staged[i].done(results.value(i));
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    // Raised after the server has answered the batch, so the caller gets no results for its own
    // steps although they were sent.
    if (first) std::rethrow_exception(first);
    return results.mid(staged.size());
}
