#pragma once
// Stores a change delta in one table, in one database transaction: each row runs under its
// own savepoint, so a failing row is reported and the others are stored (within the
// allowed number of errors; beyond it nothing is stored).

#include "appserver/Schema.h"

#include <functional>

namespace kv::server {

class Database;

class ApplyRunner {
public:
    ApplyRunner(Database& db, const TableDef& table, QStringList keyFields, QStringList nullableKey = {});

    // Rows whose company column holds a company that `allowed` refuses fail with `message`.
    void setCompanyCheck(std::function<bool(const QVariant&)> allowed, QString message);

    // maxErrors < 0: no limit.
    ApplyResult run(const Delta& delta, int maxErrors);

private:
    void applyRow(const Delta& delta, const DeltaRow& row);
    QString keyCondition(const Delta& delta, const DeltaRow& row, QVariantList& values) const;
    QVariantList serverRow(const Delta& delta, const DeltaRow& row);

    Database& m_db;
    const TableDef& m_table;
    QStringList m_key;
    QStringList m_nullable;
    std::function<bool(const QVariant&)> m_companyAllowed;
    QString m_companyMessage;
};

} // namespace kv::server
