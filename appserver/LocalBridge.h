#pragma once
// The in-process application server ("KVelorimBD.KVelorim"): one instance is one client
// connection and one session, with its own database connection. Unconfigured until
// `Set_Appserver` points it at a backend; nothing but `Set_Appserver` and `ProgramLogin`
// answers before a successful login.
//
// Methods reached through call(name, args), arguments by reference:
//   Set_Appserver(protocol, server)           "SQLITE" + file, "PG" + postgresql:// URI, or a
//                                             server text as parseServerLocation reads it
//   ProgramLogin(in[8], out, err) -> 0 | 1    in: [ParLogin1, user, password (ParLogin2),
//                                             type letter, company, program, IP, protocol]
//   AsignaEmpresa([company])
//   ActualizarSalidas(program)
//   Generic([function, inputs...], out) -> code
//   EjecutarSQL([statement, values...], [], message) -> 0 | 1
//   BuscarFechaServidor() -> date-time
// One instance is used by one thread at a time; separate instances run in parallel.

#include "appserver/ApplyRunner.h"
#include "platform/data/AppServer.h"

#include <QDateTime>
#include <QHash>
#include <functional>
#include <memory>

namespace kv::server {
class Database;
struct ProviderDef;
} // namespace kv::server

class LocalBridge : public kv::AppServer {
public:
    LocalBridge();
    ~LocalBridge() override;
    LocalBridge(const LocalBridge&) = delete;
    LocalBridge& operator=(const LocalBridge&) = delete;

    QVariant call(const QString& method, QVariantList& args) override;
    kv::DataPacket open(const QString& provider, const QString& commandText, const kv::Params& params) override;
    int execute(const QString& provider, const QString& commandText, const kv::Params& params) override;
    kv::ApplyResult applyUpdates(const QString& provider, const QString& commandText, const kv::Params& params,
                                 const kv::Delta& delta, int maxErrors) override;
    // One session check and one write transaction for every step (SQLite); a step that fails
    // undoes only itself, and a busy file runs the whole batch again. On PostgreSQL client
    // statements run on the clients' own connection, under their role: the applies between
    // two statements share one transaction, each statement is its own.
    QList<kv::WriteStepResult> applyBatch(const QList<kv::WriteStep>& steps) override;

    bool isConfigured() const;
    bool isLoggedIn() const { return m_loggedIn; }
    const QString& user() const { return m_user; }
    int company() const { return m_company; }
    QList<int> companies() const { return m_companies.keys(); }
    kv::server::Database& database(); // throws when not configured

    static QString serverVersion();

    // The session the bridge serves: who logged in, the current company and the companies the
    // user may enter. The network server keeps it in the database between calls and hands it
    // to a bridge of its own for each call.
    struct Session {
        bool loggedIn = false;
        QString user;
        int company = 0;
        qint64 number = 0;               // GN_SESIO.NUM_SESI
        QHash<int, QString> companies;   // company -> type letter + permissions
    };
    Session session() const;
    void setSession(const Session& s);

    // Runs inside the database transaction of every apply, right before it commits, with the
    // result the client will get (the network server records the reply there).
    void setApplyCommitHook(std::function<void(const kv::ApplyResult&)> hook) { m_applyCommitHook = std::move(hook); }
    // The same for a batch, with the results of all its steps: inside the transaction of its
    // last apply when the batch ends with one, otherwise in a transaction of its own after it.
    void setBatchCommitHook(std::function<void(const QList<kv::WriteStepResult>&)> hook) {
        m_batchCommitHook = std::move(hook);
    }

    // Reply layout of ProgramLogin (0-based items).
    enum LoginItem {
        ItemEngine = 0, ItemDatabase, ItemServer, ItemMessage, ItemBlocked, ItemUserName, ItemCompaniesAllowed,
        ItemCompanyCodes, ItemCompanyNames, ItemVersion, ItemVersionDate, ItemCompanyType, ItemSession,
        ItemDateFormat, ItemThreads, ItemTrace, LoginItemCount
    };

private:
    void setAppserver(const QString& protocol, const QString& server);
    int programLogin(const QVariantList& in, QVariantList& out, QString& err);
    void asignaEmpresa(const QVariant& arg);
    void actualizarSalidas(const QString& program);
    int generic(const QVariantList& in, QVariantList& out);
    int ejecutarSql(const QVariantList& in, QString& msg);
    // EjecutarSQL's work after the session check; a busy database is raised, not answered.
    int runStatement(const QVariantList& in, QString& msg);
    // applyUpdates after the session check.
    kv::ApplyResult applyStep(const QString& provider, const QString& commandText, const kv::Params& params,
                              const kv::Delta& delta, int maxErrors, bool commitHook);
    kv::WriteStepResult runStep(const kv::WriteStep& step, bool allSucceeded);
    // The provider and table definitions of the applies, by the names they were asked for.
    const kv::server::ProviderDef* writingProvider(const QString& name);
    const kv::server::TableDef* writtenTable(const QString& name);
    QDateTime buscarFechaServidor();

    void requireLogin(const QString& what) const;
    // requireLogin, then the user's block flag and companies read again: a blocked or
    // removed user's session ends; a revoked current company is refused.
    void requireSession(const QString& what, bool currentCompany = true);
    void endSession();
    void checkParams(const kv::server::ProviderDef& def, const kv::Params& params) const;
    void checkCompany(const QVariant& company) const;
    // open after the transaction around it is begun: the session check, then the read.
    kv::DataPacket openChecked(const QString& provider, const QString& commandText, const kv::Params& params);
    kv::DataPacket runQuery(const QString& sql, const kv::Params& params, const QString& mainTable,
                            const QStringList& keyFields, bool readOnly, bool clientSql);

    std::unique_ptr<kv::server::Database> m_db;
    bool m_loggedIn = false;
    QString m_user;
    int m_company = 0;
    qint64 m_session = 0;
    QHash<int, QString> m_companies; // company -> type letter + permissions
    QHash<QString, const kv::server::ProviderDef*> m_writingProviders;
    QHash<QString, const kv::server::TableDef*> m_writtenTables;
    std::function<void(const kv::ApplyResult&)> m_applyCommitHook;
    std::function<void(const QList<kv::WriteStepResult>&)> m_batchCommitHook;
    kv::server::ApplyRunner::PlanCache m_applyPlans; // for the schema's tables
};
