#pragma once
// One connection of the application server to its database (one per session), with the
// helpers every provider and method uses: statements with parameters bound by name or in
// order, write transactions that wait for and retry a busy SQLite file, read-only
// queries, and the migrations that create and upgrade the schema.

#include "appserver/ClientConnection.h"
#include "appserver/ClientSql.h"
#include "appserver/ServerLocation.h"
#include "platform/text/Error.h"

#include <QSqlDatabase>
#include <QHash>
#include <QSqlQuery>
#include <QVariantList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace kv::server {

struct ParsedSql;

// A statement that failed because another connection holds the database: the whole
// transaction may run again.
class BusyError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the connection, creates the file or schema when missing and migrates it to the
    // latest version. Throws kv::DatabaseError.
    void open(const ServerLocation& spec);
    void close();
    bool isOpen() const { return m_open; }

    // SQLite: the most the write-ahead log (the "-wal" file beside the database) may hold,
    // setting KVELORIM_WAL_MAX_BYTES (default 64 MiB, at least 256 KiB). Every connection
    // checkpoints after its commits so that the log never passes it, at any number of readers
    // and writers; only one transaction larger than the bound makes the file larger, until the
    // next commit folds it back.
    static qint64 walLimitBytes();
    struct WalBound {
        int passiveFrames = 1000; // a passive checkpoint after a commit that leaves this many frames
        int restartFrames = 8000; // a checkpoint that starts the log again
        void* busyData = nullptr; // of the connection's own busy handler, put back after it
    };

    Backend backend() const { return m_spec.backend; }
    const ServerLocation& spec() const { return m_spec; }
    QSqlDatabase& db() { return m_db; }
    int schemaVersion();

    // Prepares `sql` (":NAME" placeholders) and binds each placeholder from `byName`.
    // Missing names bind null.
    QSqlQuery prepare(const QString& sql, const Params& byName);
    // Prepares `sql` and binds the values in order of appearance of the placeholders
    // (or per distinct name, when the count of values equals the count of names).
    QSqlQuery prepareOrdered(const QString& sql, const QVariantList& values);
    // A query of the server's own, kept prepared on the connection by its final text and bound
    // to `byName`: the same read again runs without preparing it again. Valid until the next
    // keptQuery; finish it after reading.
    QSqlQuery& keptQuery(const QString& sql, const Params& byName);
    // Binds new values, in order, to a statement prepareOrdered made whose placeholders each
    // appear once: the statement is prepared once and run for many rows.
    void rebindOrdered(QSqlQuery& q, const QVariantList& values) const;
    // The values to bind to the placeholders of `p`, in order: by name from `byName`, or from
    // `values` as prepareOrdered takes them. Throws kv::DatabaseError on a count mismatch.
    QVariantList namedValues(const ParsedSql& p, const Params& byName) const;
    QVariantList orderedValues(const ParsedSql& p, const QVariantList& values) const;
    // Runs one client statement (values from the two above) under the rules of client
    // commands, in its own transaction, and answers the rows it changed.
    int clientCommand(const ParsedSql& p, const QVariantList& values);
    // PostgreSQL: runs one client query on the clients' connection (see ClientConnection).
    ClientConnection::Rows clientQuery(const ParsedSql& p, const QVariantList& values);
    // PostgreSQL: the user and companies whose rows the clients' connection may see and
    // change; written to its context row before its next statement. `session` names the
    // session served: a connection that served another one is reset before its next statement.
    void setClientContext(const QString& user, const QList<int>& companies, qint64 session);
    // The time limits of client statements on both engines and the most a client query's
    // rows may take (PostgreSQL).
    const ClientLimits& clientLimits() const { return m_clientLimits; }
    void setClientLimits(const ClientLimits& limits);
    // PostgreSQL: a non-empty text refuses every client statement with it (the network server
    // on a site that is not hardened).
    void setClientSqlRefusal(const QString& text) { m_clientRefusal = text; }
    // PostgreSQL: makes the clients' role when missing and gives it its privileges and the
    // row security of every table (also after every migration). Throws kv::DatabaseError.
    void grantClientRole();

    void exec(QSqlQuery& q);                   // throws kv::DatabaseError
    void exec(const QString& sql);             // a statement without parameters

    // Runs `work` in one write transaction; commits when it returns, rolls back when it
    // throws. A transaction that fails because the SQLite file is busy runs again.
    void writeTransaction(const std::function<void()>& work);
    // Runs one statement in its own implicit transaction; on SQLite a busy file is waited for
    // and the statement run again.
    void singleStatement(const std::function<void()>& work);
    // Runs `work` in a read-only transaction (PostgreSQL) / with writes switched off (SQLite).
    void readOnly(const std::function<void()>& work);
    // SQLite: runs `work`, which only reads, in one deferred transaction: all its statements
    // share one read lock and see one snapshot. Inside a transaction, and on PostgreSQL, `work`
    // runs as it is.
    void readTransaction(const std::function<void()>& work);
    bool inTransaction() const { return m_inTransaction; }

    // Runs a fixed statement of transaction control ("BEGIN IMMEDIATE", "COMMIT", savepoints),
    // kept prepared on SQLite.
    void execKept(const QString& sql);
    // Savepoints inside a write transaction: one per row of an apply.
    void savepoint(const QString& name);
    void release(const QString& name);
    void rollbackTo(const QString& name);

    // Converts a value read from the database to the client type of a column.
    static QVariant toClient(const QVariant& v, FieldType type);
    // Converts a client value to the value to bind for a column type.
    QVariant toDatabase(const QVariant& v, FieldType type) const;

    static bool isBusy(const QSqlError& e);

    // What the database says now about a user: whether it exists and is blocked, and the
    // companies it may enter (company -> type letter + permissions). One indexed read, kept
    // prepared on the connection: every server call asks.
    struct UserState {
        bool found = false;
        bool blocked = false;
        QString code; // as stored
        QList<int> order; // the companies in code order
        QHash<int, QString> companies;
    };
    UserState userState(const QString& user);

    // The library handle of an SQLite connection (null on PostgreSQL), for statements that
    // run straight on it.
    sqlite3* sqliteHandle();
    // Whether a write transaction is still usable after one of its statements failed: SQLite
    // undoes only the failed statement; PostgreSQL aborts the whole transaction.
    bool transactionSurvivesFailedStatement();
    // SQLite statements kept prepared on this connection, by text: takeStatement hands out the
    // kept one (or prepares it; throws kv::DatabaseError), giveBackStatement resets it and
    // keeps it for the next call (a bounded number of texts).
    sqlite3_stmt* takeStatement(const QString& sql);
    void giveBackStatement(const QString& sql, sqlite3_stmt* stmt);
    // The same for client statements, kept apart from the server's own: a client statement
    // is prepared inside `scope` (judged by its rules) and reused only as the same kind.
    sqlite3_stmt* takeClientStatement(const QString& sql, SqliteClientScope& scope);
    void giveBackClientStatement(const QString& sql, ClientSqlKind kind, sqlite3_stmt* stmt);
    SqliteClientScope::State& clientAuthorizerState() { return m_authorizer; }

private:
    void migrate();
    void boundWal();
    QVariant bindable(const QVariant& v) const;

    ServerLocation m_spec;
    QSqlDatabase m_db;
    QString m_name;
    bool m_open = false;
    bool m_inTransaction = false;
    QHash<QString, sqlite3_stmt*> m_statements;
    QHash<QString, sqlite3_stmt*> m_clientStatements[2]; // queries, commands; by text
    QHash<QString, sqlite3_stmt*>& keptClientStatements(ClientSqlKind kind);
    SqliteClientScope::State m_authorizer;
    WalBound m_wal;
    std::optional<QSqlQuery> m_userStateQuery;          // PostgreSQL
    // SQLite: the bytes of the rows the last user state was built from, and that state. The
    // rows are read on every call; only when their bytes differ is the state built again.
    QByteArray m_userStateRows, m_userStateScratch;
    UserState m_userStateBuilt;
    std::map<QString, std::unique_ptr<QSqlQuery>> m_keptQueries;
    ClientConnection& clientConnection();
    QString pgClientText(const ParsedSql& p, const QVariantList& values) const;
    std::unique_ptr<ClientConnection> m_client; // PostgreSQL, opened at the first client statement
    QString m_contextUser;
    QList<int> m_contextCompanies;
    qint64 m_contextSession = 0;
    QString m_clientRefusal;
    ClientLimits m_clientLimits = ClientLimits::fromEnvironment();
    bool m_contextWritten = false;
};

} // namespace kv::server
