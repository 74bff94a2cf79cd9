#pragma once
// The database schema of the application server: every table the clients read or write,
// with column types and lengths as the clients see them, keys and indexes, and the
// versioned migrations that create and upgrade it on SQLite and PostgreSQL.

#include "platform/data/DataTypes.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace kv::server {

enum class Backend { SQLite, PostgreSQL };

struct ColumnDef {
    QString name;
    FieldType type = FieldType::String;
    int size = 0;
    bool required = false;
    bool identity = false;   // a number the database assigns (surrogate key)
    bool unbounded = false;  // stored without a length limit although the clients see `size`
    int since = 0;           // the schema version that adds the column to an existing table
                             // (0: created with its table)
};

struct TableDef {
    QString name;
    QList<ColumnDef> columns;
    QStringList primaryKey;
    QList<QStringList> indexes;
    int since = 1; // the schema version that creates the table

    const ColumnDef* column(const QString& name) const; // case-insensitive
};

class Schema {
public:
    static const Schema& instance();

    // The newest schema version the migrations reach.
    static int latestVersion();

    const QList<TableDef>& tables() const { return m_tables; }
    const TableDef* table(const QString& name) const; // case-insensitive

    // The column definition a result column takes: first from `preferredTable`, then from
    // any table that has a column of that name. Null when no table has it.
    const ColumnDef* column(const QString& name, const QString& preferredTable = {}) const;

    // DDL statements that bring a database from `fromVersion` to `toVersion`.
    QStringList migration(int fromVersion, int toVersion, Backend backend) const;

    static FieldDef fieldDef(const ColumnDef& c);

private:
    Schema();
    QStringList createTable(const TableDef& t, Backend backend) const;

    QList<TableDef> m_tables;
    QHash<QString, const ColumnDef*> m_anyColumn;
};

// The name of the table that records the applied schema version.
inline constexpr const char* kSchemaVersionTable = "KV_SCHEMA_VERSION";

} // namespace kv::server
