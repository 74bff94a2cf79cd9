#pragma once
// An in-memory application server for tests: methods answered by handlers, providers
// holding a data packet each, applies stored into those packets, and failures on demand.
// Every call is recorded.

#include "platform/data/AppServer.h"

#include <QHash>
#include <QStringList>
#include <functional>

namespace kv::test {

class FakeAppServer : public AppServer {
public:
    // ---- methods
    using Method = std::function<QVariant(QVariantList& args)>;
    void setMethod(const QString& name, Method m) { m_methods.insert(name.toUpper(), std::move(m)); }
    QStringList calls;            // method names, in order
    QList<QVariantList> callArgs; // the arguments each call received

    // ---- providers
    void setProvider(const QString& name, const DataPacket& packet) {
        m_packets.insert(name.toUpper(), packet);
    }
    DataPacket& provider(const QString& name) { return m_packets[name.toUpper()]; }
    QStringList opened;       // provider names opened
    QStringList commandTexts; // the command text of each open and execute
    QList<Params> openParams;

    // ---- applies
    // Called for each delta row before it is stored; a non-empty text refuses the row with
    // that message.
    std::function<QString(const DeltaRow&)> refuseRow;
    // When set, the next apply throws kv::DatabaseError with this text (a transport or
    // server failure) and the text is cleared.
    QString failNextApply;
    int applyCount = 0;
    Delta lastDelta;
    int executeResult = 1;

    QVariant call(const QString& method, QVariantList& args) override;
    DataPacket open(const QString& provider, const QString& commandText, const Params& params) override;
    int execute(const QString& provider, const QString& commandText, const Params& params) override;
    ApplyResult applyUpdates(const QString& provider, const QString& commandText, const Params& params,
                             const Delta& delta, int maxErrors) override;

private:
    QHash<QString, Method> m_methods;
    QHash<QString, DataPacket> m_packets;
};

// A non-owning AppServer that forwards to another one: hands a test's server to code that
// wants to own its server object (a connection's server factory).
class AppServerRef : public AppServer {
public:
    explicit AppServerRef(AppServer& target) : m_target(target) {}
    QVariant call(const QString& m, QVariantList& a) override { return m_target.call(m, a); }
    DataPacket open(const QString& p, const QString& c, const Params& ps) override {
        return m_target.open(p, c, ps);
    }
    int execute(const QString& p, const QString& c, const Params& ps) override {
        return m_target.execute(p, c, ps);
    }
    ApplyResult applyUpdates(const QString& p, const QString& c, const Params& ps, const Delta& d,
                             int m) override {
        return m_target.applyUpdates(p, c, ps, d, m);
    }

private:
    AppServer& m_target;
};

} // namespace kv::test
