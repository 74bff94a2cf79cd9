#pragma once
// Reads the result of a query into a data packet: field names in upper case, field types
// and sizes from the schema (the preferred table first), other columns typed from their
// values, values converted to the client types. On SQLite the rows come straight from the
// library; on PostgreSQL through QtSql.

#include "appserver/Database.h"

namespace kv::server {

class PacketReader {
public:
    PacketReader(Database& db, QString preferredTable, QStringList keyFields);
    DataPacket read(const QString& sql, const Params& params);
    // The text comes from a client: it runs under the rules of client queries.
    void setClientQuery(bool client) { m_client = client; }

private:
    FieldDef fieldFor(const QString& name, bool& known) const;
    DataPacket readQt(const QString& sql, const Params& params);
    DataPacket readSqlite(const QString& sql, const Params& params);
    DataPacket readClientPg(const QString& sql, const Params& params);

    Database& m_db;
    QString m_table;
    QStringList m_key;
    bool m_client = false;
};

} // namespace kv::server
