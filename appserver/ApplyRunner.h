#pragma once
// Stores a change delta in one table, in one database transaction: a failing row is reported
// and the others are stored (within the allowed number of errors; beyond it nothing is
// stored).
//
// Each distinct statement is prepared once and run for every row it fits; with a plan cache it
// stays prepared for the next apply of the same plan on the same connection, as long as the
// user's companies (written into its condition) are the same. The rows
// run without savepoints as long as no failure can have left part of a row behind: a row the
// company check refuses, a change that finds no row, and (on SQLite) a statement that fails
// on its own are undone by nature. Any other failure (on PostgreSQL every failed statement
// aborts the transaction) rolls the apply back and runs it again with one savepoint per row.

#include "appserver/Schema.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kv::server {

class Database;
class WriteStatement;

class ApplyRunner {
    struct Plan;

public:
    class Statements;

    // What the runs of one connection share: how the fields of a delta map onto a table's
    // columns, worked out once for each table, key and field list, and the statements that
    // stored its rows, kept prepared for the next apply of the same plan. Only for tables that
    // outlive the cache (the schema's own), and for one connection: clear() it before the
    // connection closes.
    class PlanCache {
    public:
        PlanCache();
        ~PlanCache();
        PlanCache(const PlanCache&) = delete;
        PlanCache& operator=(const PlanCache&) = delete;

        // Drops every plan and gives every kept statement back to its connection.
        void clear();

    private:
        friend class ApplyRunner;
        // Everything a plan is made of: the table, the key and each field's name and kind.
        struct Entry {
            QString table;
            QStringList key;
            FieldDefs fields;
            std::shared_ptr<const Plan> plan;
            // The statements of the last apply, with the connection and the company condition
            // they were written for; none while an apply runs with them.
            std::shared_ptr<Statements> statements;
            const Database* db = nullptr;
            QString companyCondition;
        };
        std::vector<Entry> m_plans;
        // The condition of the last companies set: the same companies give the same text.
        QList<int> m_companies;
        QString m_companyCondition;
        bool m_companiesKnown = false;
    };

    ApplyRunner(Database& db, const TableDef& table, QStringList keyFields, QStringList nullableKey = {});
    ~ApplyRunner();

    void setPlanCache(PlanCache* cache) { m_plans = cache; }

    // The companies the user may change rows of. On a table with a company column, a row
    // whose new or original values name another company (or none) fails with `message`, and
    // every update and delete finds its row by the key and by these companies, whatever
    // the delta sends.
    void setCompanies(QList<int> companies, QString message);

    // Runs inside the apply's transaction once its rows are stored, right before it commits.
    void setBeforeCommit(std::function<void(const ApplyResult&)> hook) { m_beforeCommit = std::move(hook); }

    // maxErrors < 0: no limit.
    ApplyResult run(const Delta& delta, int maxErrors);

private:
    std::shared_ptr<const Plan> planFor(const Delta& delta) const;

    std::shared_ptr<Statements> keptStatements(const Plan& plan);
    void keepStatements(const Plan& plan, std::shared_ptr<Statements> statements);

    void runRows(const Delta& delta, const Plan& plan, Statements& statements, bool guarded, int maxErrors,
                 ApplyResult& result);
    void applyRow(const Delta& delta, const Plan& plan, Statements& statements, const DeltaRow& row, bool guarded);
    QString keyCondition(const Delta& delta, const DeltaRow& row, QVariantList& values) const;
    QVariantList serverRow(const Delta& delta, const DeltaRow& row);

    Database& m_db;
    const TableDef& m_table;
    QStringList m_key;
    QStringList m_nullable;
    bool companyAllowed(const QVariant& company) const;

    bool m_checkCompanies = false;
    QList<int> m_companies;
    QString m_companyCondition; // " AND COD_EMPR IN (...)", empty without a company column
    QString m_companyMessage;
    std::function<void(const ApplyResult&)> m_beforeCommit;
    PlanCache* m_plans = nullptr;
};

} // namespace kv::server
