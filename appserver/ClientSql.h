#pragma once
// Checks on the SQL texts that clients send (command texts of the query providers and of
// "DtsPTemporal", statements of EjecutarSQL). A query is one SELECT (or WITH) statement
// and runs read-only; a command is one data statement. The login secrets table is never
// named, and the tables that grant access (users, companies and groups of a user,
// sessions, schema version) are changed only by the administration commands.
// Each check throws kv::DatabaseError with the reason.

#include <QString>

namespace kv::server {

void checkClientQuery(const QString& sql);
void checkClientCommand(const QString& sql);
void checkWritableTable(const QString& table);

} // namespace kv::server
