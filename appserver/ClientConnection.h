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
//   - a statement is prepared on the server (one statement per text) and must be a data
//     statement (no transaction control, SET, DO, CALL, COPY); a query runs in a READ ONLY
//     transaction.
// Refusals throw kv::DatabaseError with the rule in Spanish, naming the table and never
// echoing the statement.

#include "appserver/ServerLocation.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

struct pg_conn;
struct pg_result;

namespace kv::server {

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
    pg_result* run(const QString& text, const QVariantList& values);
    [[noreturn]] void fail(pg_result* res);
    void simple(const char* sql);
    void resetSettings();
    void drain();

    pg_conn* m_conn = nullptr;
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
