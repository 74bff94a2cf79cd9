#pragma once
// The rules for the SQL texts that clients send (command texts of the query providers and
// of "DtsPTemporal", statements of EjecutarSQL). The database engine that runs a text is
// the one that reads it: nothing here scans words.
//
// On SQLite a client statement is prepared and run with an authorizer installed on the
// connection: the login secrets, the session rows and the mailbox password are unreadable;
// the tables that grant access (users, secrets, companies and groups of a user, sessions,
// services, schema version) are written only by the administration commands; ATTACH,
// DETACH, PRAGMA, schema changes, transaction control and load_extension are refused. A
// text holds exactly one statement, and a query is one the engine reports as read-only.
//
// On PostgreSQL client statements run on a connection of their own role, which the
// database itself limits (privileges and row security by company); see ClientConnection.
// Each refusal throws kv::DatabaseError with the rule, naming the table and never echoing
// the statement.

#include <QString>
#include <QtGlobal>

struct sqlite3;
struct sqlite3_stmt;

namespace kv::server {

// The table of the client sessions' company context (PostgreSQL): written by the server only.
inline constexpr const char* kClientContextTable = "KV_CLIENT_CONTEXT";

enum class ClientSqlKind {
    Query,   // opens a data set: read-only
    Command, // EjecutarSQL, provider commands: one data statement (or a query)
};

class Database;

// While alive, the rules of client SQL hold on the connection of `db`: statements prepared or
// run inside the scope are judged, and so is a re-prepare the engine does on its own while
// stepping. The authorizer stays installed on the connection from its open (installing or
// removing one would expire every statement the connection keeps prepared); outside a scope
// it allows everything, so the server's own statements run unjudged.
class SqliteClientScope {
public:
    struct State {
        bool active = false;
        ClientSqlKind kind = ClientSqlKind::Query;
        QString refusal;      // the rule refused last, empty when none
        bool wrote = false;   // the statement inserts, updates or deletes rows
        bool silent = false;  // preparing what follows a statement: nothing is refused
        qint64 deadline = 0;  // steady-clock nanoseconds past which the statement stops; 0 none
        int limitMs = 0;      // the limit that deadline came from, for the message
    };

    SqliteClientScope(Database& db, ClientSqlKind kind);
    ~SqliteClientScope();
    SqliteClientScope(const SqliteClientScope&) = delete;
    SqliteClientScope& operator=(const SqliteClientScope&) = delete;

    State& state() { return m_state; }
    // Throws kv::DatabaseError: the rule refused, else the engine's own text for `rc`
    // (kv::server::BusyError when the file is busy).
    [[noreturn]] void fail(int rc) const;

private:
    sqlite3* m_handle;
    State& m_state;
};

// Installs the client-SQL authorizer on a new SQLite connection, inactive (see above).
void installClientAuthorizer(sqlite3* handle, SqliteClientScope::State& state);
// Whether the client statement of an active scope has passed its time limit; sets its refusal.
bool clientDeadlinePassed(SqliteClientScope::State& state);

// Prepares `sql` (already with "?" placeholders) as one client statement of `kind` inside
// `scope`. Throws kv::DatabaseError (BusyError when the file is busy).
sqlite3_stmt* prepareClientSqlite(sqlite3* handle, const QString& sql, SqliteClientScope& scope);

// The table an apply on "DtsPTemporal" names may take changes: not the access tables.
void checkWritableTable(const QString& table);

// The Spanish texts of the rules, shared by both engines.
QString oneStatementOnly();
QString queriesOnly();
QString emptyStatement();
QString tableNotReadable(const QString& table);
QString tableAdminOnly(const QString& table);
// A client statement stopped by its time limit (`limitMs`), or by waiting that long for a lock.
QString statementTimeLimit(int limitMs);
QString lockTimeLimit(int limitMs);

} // namespace kv::server
