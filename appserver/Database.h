#pragma once
// One connection of the application server to its database (one per session), with the
// helpers every provider and method uses: statements with parameters bound by name or in
// order, write transactions that wait for and retry a busy SQLite file, read-only
// queries, and the migrations that create and upgrade the schema.

#include "appserver/ServerLocation.h"
#include "platform/text/Error.h"

#include <QSqlDatabase>
#include <QHash>
#include <QSqlQuery>
#include <QVariantList>
#include <functional>

struct sqlite3;
struct sqlite3_stmt;

namespace kv::server {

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
    bool inTransaction() const { return m_inTransaction; }

    // Savepoints inside a write transaction: one per row of an apply.
    void savepoint(const QString& name);
    void release(const QString& name);
    void rollbackTo(const QString& name);

    // Converts a value read from the database to the client type of a column.
    static QVariant toClient(const QVariant& v, FieldType type);
    // Converts a client value to the value to bind for a column type.
    QVariant toDatabase(const QVariant& v, FieldType type) const;

    static bool isBusy(const QSqlError& e);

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

private:
    void migrate();
    QVariant bindable(const QVariant& v) const;

    ServerLocation m_spec;
    QSqlDatabase m_db;
    QString m_name;
    bool m_open = false;
    bool m_inTransaction = false;
    QHash<QString, sqlite3_stmt*> m_statements;
};

} // namespace kv::server
