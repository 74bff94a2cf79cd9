#pragma once
// The PostgreSQL connection that client SQL runs on (the command texts of the query
// providers and of "DtsPTemporal", EjecutarSQL). It logs in as the clients' own role (setting
// `client_user`/`client_password` of the server URI; "kvelorim_client" by default), never as
// the schema owner, so the database itself judges every client statement:
//   - the role has no privilege on the login secrets and the sessions, reads the users
//     without their mailbox password, reads the access tables and the services, and
//     changes only the business tables;
//   - every table with a company column has row security: a row is visible and writable
//     only for the companies of the session's user, taken from the context row the server
//     (as the owner) writes for this connection's backend (see docs/appserver.md);
//   - a statement is prepared on the server (one statement per text) as the SQL PREPARE
//     takes it, which accepts only SELECT, INSERT, UPDATE, DELETE (and MERGE, VALUES); it
//     runs in a transaction the server opens (READ ONLY for a query), with the time limits
//     set there (SET LOCAL), and commits only when the server's command tag says SELECT
//     (with rows), INSERT, UPDATE or DELETE;
//   - a watchdog cancels a statement still running a second past its limit;
//   - a connection that passes from one session to another is reset (DISCARD ALL), and a
//     connection the database ended is opened again before the next statement.
// Refusals throw kv::DatabaseError with the rule in Spanish, naming the table and never
// echoing the statement.

#include "appserver/ServerLocation.h"
#include "platform/text/Error.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <atomic>

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace kv::server {

// A client query whose rows passed the most one call may carry.
class ResultTooLarge : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// The limits of client statements: time (statement_timeout, lock_timeout; 0 none) and the
// most a query's rows may take in memory as they arrive (0 none).
struct ClientLimits {
    int statementMs = 30000;
    int lockMs = 30000;
    qint64 maxResultBytes = 0;
    // The defaults, or KVELORIM_CLIENT_STATEMENT_SECONDS / KVELORIM_CLIENT_LOCK_SECONDS.
    static ClientLimits fromEnvironment();
};

class ClientConnection {
public:
    ClientConnection() = default;
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Logs in as the clients' role of `spec` and sets the schema. Throws kv::DatabaseError.
    void open(const ServerLocation& spec);
    void close();
    bool isOpen() const { return m_conn != nullptr; }
    // Whether the database still holds the connection (reads what it sent, without waiting).
    bool alive();

    void setLimits(const ClientLimits& limits) { m_limits = limits; }
    // The session the next statements belong to: a connection that served another one is
    // reset first (temporary objects, settings, cursors, prepared statements, locks).
    void serve(qint64 session);

    // This connection's backend, as the context row names it.
    int backendPid() const { return m_pid; }
    const QString& backendStart() const { return m_started; }

    struct Rows {
        QStringList names;
        QList<QVariantList> rows;
    };
    // `text` has "$n" placeholders; `values` as Database::namedValues/orderedValues give them.
    Rows query(const QString& text, const QVariantList& values);
    int command(const QString& text, const QVariantList& values);

private:
    QByteArray prepared(const QString& text);
    // Opens the statement's transaction with its limits; `readOnly` for a query.
    void begin(bool readOnly);
    void send(const QByteArray& name, const QVariantList& values);
    // Throws unless the server's tag of a finished statement is one client SQL may run.
    void checkTag(pg_result* res, bool query);
    [[noreturn]] void fail(pg_result* res);
    void simple(const char* sql);
    void resetSettings();
    void drain();
    void endTransaction(const char* sql);

    pg_conn* m_conn = nullptr;
    pg_cancel* m_cancel = nullptr;
    ClientLimits m_limits;
    qint64 m_served = -1;        // the session the connection last served
    bool m_discardPending = false;
    std::atomic<bool> m_timedOut{false}; // the watchdog cancelled the statement
    int m_pid = 0;
    QString m_started;
    QHash<QString, QByteArray> m_statements; // text -> name of the server-prepared statement
    int m_counter = 0;
    QByteArray m_reset;         // the statements that give the session the server's settings
    bool m_resetPending = false; // their results are still to be read
};

// The statements that give the clients' role `role` its privileges and put row security on
// every table with a company column, for the tables of the schema `schema` (empty: the
// default one). Idempotent: run after every migration and by `db init`.
QStringList clientRoleStatements(const QString& role, const QString& schema);

} // namespace kv::server
