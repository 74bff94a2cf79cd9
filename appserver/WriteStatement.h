#pragma once
// One data statement ("?" placeholders) prepared once and run again with new values, as an
// apply runs the same INSERT, UPDATE or DELETE for many rows. On SQLite it runs straight on
// the library's statement (no driver copies of the text or the values); on PostgreSQL on the
// driver's prepared statement.

#include "appserver/ClientSql.h"
#include "platform/data/DataTypes.h"
#include "platform/data/PackedRows.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kv::server {

class Database;

class WriteStatement {
public:
    // Throws kv::DatabaseError when the statement does not prepare.
    WriteStatement(Database& db, const QString& sql);
    // A client's statement: prepared and run under the rules of client SQL of `kind`.
    WriteStatement(Database& db, const QString& sql, ClientSqlKind kind);
    ~WriteStatement();
    WriteStatement(const WriteStatement&) = delete;
    WriteStatement& operator=(const WriteStatement&) = delete;

    // Binds `values` to the placeholders in order (values as Database::toDatabase gives
    // them), runs the statement and answers the rows it changed. Throws kv::DatabaseError
    // (kv::server::BusyError when another connection holds the database).
    int run(const QVariantList& values);
    // The same with the values `head` followed by packed cells (null, integer, text), which
    // SQLite binds straight from the pack: the pack must outlive the call.
    int run(const QVariantList& head, const std::vector<PackedRowsReader::Cell>& cells);
    // The same with the values of `row` at `fields`, each converted for its column type in
    // `types` as Database::toDatabase converts it: on SQLite bound straight from the row.
    int run(const QVariantList& row, const QList<int>& fields, const QList<FieldType>& types);

private:
    void begin(qsizetype count); // resets the statement and checks the count of values
    void bindOrFail(int idx, const QVariant& v);
    void bindColumnOrFail(int idx, const QVariant& v, FieldType type);
    int bindValue(int idx, const QVariant& v);
    int bindText(int idx, QStringView s);
    void failBinding(int rc);
    int step(); // runs the bound statement: the rows it changed

    Database& m_db;
    sqlite3* m_handle = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    int m_params = -1; // its count of placeholders, once asked
    QString m_sql;
    std::optional<QSqlQuery> m_query;
    std::vector<QByteArray> m_texts; // UTF-8 of the texts bound to m_stmt, until it has run
    std::vector<std::string> m_ascii; // per placeholder: its ASCII text, the buffer kept from run to run
    // The last date-time bound as text, and its text: the rows of one apply share their stamp.
    QDateTime m_stamp;
    QByteArray m_stampText;
    std::optional<ClientSqlKind> m_client;
    std::optional<SqliteClientScope> m_scope; // the client rules, while the statement lives
};

} // namespace kv::server
