#include "appserver/ApplyRunner.h"

#include "appserver/Database.h"
#include "appserver/WriteStatement.h"
#include "platform/text/Error.h"

#include <QHash>
#include <algorithm>
#include <map>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace kv::server {
namespace {

struct TooManyErrors {};

// A failure that may have left part of a row stored, or aborted the transaction: the apply
// runs again with a savepoint per row.
struct NeedsSavepoints {};

int fieldIndex(const Delta& d, const QString& name) {
    for (int i = 0; i < d.fields.size(); ++i)
        if (d.fields[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QSqlQuery prepared(Database& db, const QString& sql, const QVariantList& values) {
    QSqlQuery q(db.db());
    if (!q.prepare(sql)) throw DatabaseError(q.lastError().databaseText().isEmpty() ? q.lastError().text()
                                                                                     : q.lastError().databaseText());
    for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
    db.exec(q);
    return q;
}

// The value at `i`, or a null one beyond the row: read in place, not copied.
const QVariant& cellAt(const QVariantList& values, int i) {
    static const QVariant none;
    return i >= 0 && i < values.size() ? values[i] : none;
}

QString missingRow(const QString& table) {
    return QStringLiteral("El registro de %1 ya no existe o fue cambiado por otro usuario").arg(table);
}

QString notUnique(const QString& table) {
    return QStringLiteral("La clave no identifica un único registro de %1").arg(table);
}

} // namespace

// What every row of one delta shares: which fields are columns, where the key and the
// company are.
struct ApplyRunner::Plan {
    struct Key {
        QString name;
        int field = -1; // index into the delta's fields; -1 when the delta lacks it
        FieldType type = FieldType::Unknown;
    };
    int company = -1;
    QList<const ColumnDef*> writable; // per delta field: the column it stores, or null
    QList<Key> key;
    QString insertSql;
    QList<int> insertFields;
    QList<FieldType> insertTypes; // the column type of each of insertFields
};

// The statements of one apply, each prepared when first needed.
class ApplyRunner::Statements {
public:
    explicit Statements(Database& db) : m_db(db) {}
    WriteStatement& get(const QByteArray& shape, const std::function<QString()>& build) {
        auto it = m_cache.find(shape);
        if (it == m_cache.end()) it = m_cache.emplace(shape, std::make_unique<WriteStatement>(m_db, build())).first;
        return *it->second;
    }
    // The insert of every new row, looked up once.
    WriteStatement& insert(const Plan& plan) {
        if (!m_insert) m_insert = &get(QByteArrayLiteral("I"), [&] { return plan.insertSql; });
        return *m_insert;
    }

private:
    Database& m_db;
    std::map<QByteArray, std::unique_ptr<WriteStatement>> m_cache;
    WriteStatement* m_insert = nullptr;
};

ApplyRunner::ApplyRunner(Database& db, const TableDef& table, QStringList keyFields, QStringList nullableKey)
    : m_db(db), m_table(table), m_key(std::move(keyFields)), m_nullable(std::move(nullableKey)) {}

ApplyRunner::~ApplyRunner() = default;

void ApplyRunner::setCompanies(QList<int> companies, QString message) {
    m_checkCompanies = true;
    m_companies = std::move(companies);
    m_companyMessage = std::move(message);
    if (!m_table.column(QStringLiteral("COD_EMPR"))) return;
    if (m_plans && m_plans->m_companiesKnown && m_plans->m_companies == m_companies) {
        m_companyCondition = m_plans->m_companyCondition;
        return;
    }
    // The company numbers are the server's own integers: written into the text, they keep
    // one statement per row shape.
    QStringList codes;
    for (int c : std::as_const(m_companies)) codes << QString::number(c);
    m_companyCondition = codes.isEmpty() ? QStringLiteral(" AND 1 = 0")
                                         : QStringLiteral(" AND COD_EMPR IN (%1)").arg(codes.join(QStringLiteral(", ")));
    if (m_plans) {
        m_plans->m_companies = m_companies;
        m_plans->m_companyCondition = m_companyCondition;
        m_plans->m_companiesKnown = true;
    }
}

bool ApplyRunner::companyAllowed(const QVariant& c) const {
    if (!c.isValid() || c.isNull()) return false;
    if (c.metaType().id() == QMetaType::Int) return m_companies.contains(*static_cast<const int*>(c.constData()));
    bool ok = false;
    const int n = c.toString().trimmed().toInt(&ok);
    return ok && m_companies.contains(n);
}

QString ApplyRunner::keyCondition(const Delta& d, const DeltaRow& row, QVariantList& values) const {
    QStringList parts;
    for (const QString& k : m_key) {
        const int i = fieldIndex(d, k);
        if (i < 0) throw DatabaseError(QStringLiteral("Falta el campo clave %1 para actualizar %2").arg(k, m_table.name));
        const QVariant v = row.oldValues.value(i);
        const ColumnDef* c = m_table.column(k);
        if (!v.isValid() || v.isNull()) {
            parts << k + QStringLiteral(" IS NULL");
        } else {
            parts << k + QStringLiteral(" = ?");
            values << m_db.toDatabase(v, c ? c->type : FieldType::Unknown);
        }
    }
    return parts.join(QStringLiteral(" AND ")) + m_companyCondition;
}

QVariantList ApplyRunner::serverRow(const Delta& d, const DeltaRow& row) {
    // The row as stored now, in the delta's field order, found by the key of the row.
    try {
        DeltaRow probe = row;
        if (row.kind == UpdateKind::Insert) probe.oldValues = row.newValues;
        QVariantList values;
        const QString where = keyCondition(d, probe, values);
        QStringList cols;
        QList<int> map;
        for (int i = 0; i < d.fields.size(); ++i)
            if (const ColumnDef* c = m_table.column(d.fields[i].name)) {
                cols << c->name;
                map << i;
            }
        if (cols.isEmpty()) return {};
        QSqlQuery q = prepared(m_db, QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(cols.join(QStringLiteral(", ")), m_table.name, where),
                               values);
        if (!q.next()) return {};
        QVariantList out;
        for (int i = 0; i < d.fields.size(); ++i) out << QVariant();
        for (int j = 0; j < map.size(); ++j)
            out[map[j]] = Database::toClient(q.value(j), m_table.column(cols[j])->type);
        return out;
    } catch (const Error&) {
        return {};
    }
}

void ApplyRunner::applyRow(const Delta& d, const Plan& plan, Statements& statements, const DeltaRow& row,
                           bool guarded) {
    if (m_checkCompanies && !m_companyCondition.isEmpty()) {
        // A row must name one of the user's companies wherever the delta carries the company;
        // a new row must carry it. Without the column, the condition in the WHERE decides.
        if (plan.company >= 0) {
            if (row.kind != UpdateKind::Insert && !companyAllowed(cellAt(row.oldValues, plan.company)))
                throw DatabaseError(m_companyMessage);
            const bool setsCompany = row.kind == UpdateKind::Insert ||
                                     (row.kind == UpdateKind::Modify &&
                                      (plan.company < row.changed.size()
                                           ? row.changed[plan.company]
                                           : cellAt(row.newValues, plan.company) != cellAt(row.oldValues, plan.company)));
            if (setsCompany && !companyAllowed(cellAt(row.newValues, plan.company))) throw DatabaseError(m_companyMessage);
        } else if (row.kind == UpdateKind::Insert) {
            throw DatabaseError(m_companyMessage);
        }
    }
    QVariantList values;
    QByteArray shape;
    // The key condition of a change; its shape (which key values are null) is part of the
    // statement's.
    auto keyWhere = [&](bool build) {
        QStringList parts;
        for (const Plan::Key& k : plan.key) {
            if (k.field < 0)
                throw DatabaseError(QStringLiteral("Falta el campo clave %1 para actualizar %2").arg(k.name, m_table.name));
            const QVariant& v = k.field < row.oldValues.size() ? row.oldValues[k.field] : QVariant();
            const bool null = !v.isValid() || v.isNull();
            if (!build) {
                shape += null ? 'n' : 'v';
                if (!null) values << m_db.toDatabase(v, k.type);
            } else {
                parts << k.name + (null ? QStringLiteral(" IS NULL") : QStringLiteral(" = ?"));
            }
        }
        return parts.join(QStringLiteral(" AND ")) + m_companyCondition;
    };
    // Runs `statement` (one of `statements`). Without savepoints, a failed statement that
    // leaves the transaction unusable (PostgreSQL) sends the apply to the guarded run.
    auto guard = [&](auto&& statement) {
        try {
            return statement();
        } catch (const BusyError&) {
            throw;
        } catch (const DatabaseError&) {
            if (!guarded && !m_db.transactionSurvivesFailedStatement()) throw NeedsSavepoints{};
            throw;
        }
    };
    auto run = [&](const QByteArray& key, const std::function<QString()>& build) {
        return guard([&] { return statements.get(key, build).run(values); });
    };
    int changedRows = 1;
    switch (row.kind) {
    case UpdateKind::Insert: {
        if (plan.insertFields.isEmpty())
            throw DatabaseError(QStringLiteral("La fila no tiene columnas de %1").arg(m_table.name));
        guard([&] { return statements.insert(plan).run(row.newValues, plan.insertFields, plan.insertTypes); });
        return;
    }
    case UpdateKind::Modify: {
        shape = QByteArrayLiteral("M");
        QStringList sets;
        for (int i = 0; i < d.fields.size(); ++i) {
            const ColumnDef* c = plan.writable[i];
            const bool changed =
                c && (i < row.changed.size() ? row.changed[i] : cellAt(row.newValues, i) != cellAt(row.oldValues, i));
            shape += changed ? '1' : '0';
            if (!changed) continue;
            sets << c->name + QStringLiteral(" = ?");
            values << m_db.toDatabase(cellAt(row.newValues, i), c->type);
        }
        if (sets.isEmpty()) return;
        keyWhere(false);
        changedRows = run(shape, [&] {
            return QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(m_table.name, sets.join(QStringLiteral(", ")), keyWhere(true));
        });
        break;
    }
    case UpdateKind::Delete: {
        shape = QByteArrayLiteral("D");
        keyWhere(false);
        changedRows = run(shape, [&] { return QStringLiteral("DELETE FROM %1 WHERE %2").arg(m_table.name, keyWhere(true)); });
        break;
    }
    }
    if (changedRows == 0) throw DatabaseError(missingRow(m_table.name));
    if (changedRows > 1) {
        // The change stays stored until the row's savepoint undoes it.
        if (!guarded) throw NeedsSavepoints{};
        throw DatabaseError(notUnique(m_table.name));
    }
}

void ApplyRunner::runRows(const Delta& delta, const Plan& plan, Statements& statements, bool guarded, int maxErrors,
                          ApplyResult& result) {
    const QString sp = QStringLiteral("kv_row");
    for (int i = 0; i < delta.rows.size(); ++i) {
        const DeltaRow& row = delta.rows[i];
        if (guarded) m_db.savepoint(sp);
        try {
            applyRow(delta, plan, statements, row, guarded);
            if (guarded) m_db.release(sp);
        } catch (const BusyError&) {
            throw; // the whole transaction waits and runs again
        } catch (const DatabaseError& e) {
            if (guarded) m_db.rollbackTo(sp);
            result.errors << ApplyError{i, e.message(), serverRow(delta, row)};
            if (maxErrors >= 0 && result.errors.size() > maxErrors) throw TooManyErrors{};
        }
    }
}

ApplyRunner::PlanCache::PlanCache() = default;
ApplyRunner::PlanCache::~PlanCache() = default;

void ApplyRunner::PlanCache::clear() {
    m_plans.clear();
    m_companies.clear();
    m_companyCondition.clear();
    m_companiesKnown = false;
}

// The statements kept from the last apply of `plan`, when they were written for this connection
// and these companies; taken out of the cache while this apply runs (an apply its hook starts
// prepares its own).
std::shared_ptr<ApplyRunner::Statements> ApplyRunner::keptStatements(const Plan& plan) {
    if (m_plans)
        for (PlanCache::Entry& e : m_plans->m_plans)
            if (e.plan.get() == &plan) {
                std::shared_ptr<Statements> kept = std::move(e.statements);
                if (kept && e.db == &m_db && e.companyCondition == m_companyCondition) return kept;
                break;
            }
    return std::make_shared<Statements>(m_db);
}

void ApplyRunner::keepStatements(const Plan& plan, std::shared_ptr<Statements> statements) {
    if (!m_plans) return;
    for (PlanCache::Entry& e : m_plans->m_plans)
        if (e.plan.get() == &plan) {
            e.statements = std::move(statements);
            e.db = &m_db;
            e.companyCondition = m_companyCondition;
            return;
        }
}

std::shared_ptr<const ApplyRunner::Plan> ApplyRunner::planFor(const Delta& delta) const {
    if (m_plans) {
        const auto sameFields = [&](const FieldDefs& known) {
            if (known.size() != delta.fields.size()) return false;
            for (qsizetype i = 0; i < known.size(); ++i)
                if (known[i].kind != delta.fields[i].kind || known[i].name != delta.fields[i].name) return false;
            return true;
        };
        for (const PlanCache::Entry& e : m_plans->m_plans)
            if (e.table == m_table.name && e.key == m_key && sameFields(e.fields)) return e.plan;
    }
    auto made = std::make_shared<Plan>();
    Plan& plan = *made;
    if (m_table.column(QStringLiteral("COD_EMPR"))) plan.company = fieldIndex(delta, QStringLiteral("COD_EMPR"));
    QStringList cols, marks;
    for (int i = 0; i < delta.fields.size(); ++i) {
        const ColumnDef* c = delta.fields[i].kind == FieldKind::Data ? m_table.column(delta.fields[i].name) : nullptr;
        if (c && c->identity) c = nullptr;
        plan.writable << c;
        if (!c) continue;
        cols << c->name;
        marks << QStringLiteral("?");
        plan.insertFields << i;
        plan.insertTypes << c->type;
    }
    plan.insertSql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                         .arg(m_table.name, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    for (const QString& k : m_key) {
        const ColumnDef* c = m_table.column(k);
        plan.key << Plan::Key{k, fieldIndex(delta, k), c ? c->type : FieldType::Unknown};
    }
    if (m_plans) {
        if (m_plans->m_plans.size() >= 32) m_plans->m_plans.clear();
        m_plans->m_plans.push_back({m_table.name, m_key, delta.fields, made, {}, nullptr, {}});
    }
    return made;
}

ApplyResult ApplyRunner::run(const Delta& delta, int maxErrors) {
    const std::shared_ptr<const Plan> planned = planFor(delta);
    const Plan& plan = *planned;

    ApplyResult result;
    // Kept across the rerun and, through the plan cache, for the next apply: prepared statements
    // outlive a rolled-back transaction.
    const std::shared_ptr<Statements> keptSet = keptStatements(plan);
    Statements& statements = *keptSet;
    struct KeepAfter {
        ApplyRunner& runner;
        const Plan& plan;
        const std::shared_ptr<Statements>& set;
        ~KeepAfter() { runner.keepStatements(plan, set); }
    } keepAfter{*this, plan, keptSet};
    // Inside a transaction of the caller's (a batch), a savepoint stands for the apply's own
    // transaction: what the apply rolls back is only its own rows. New rows without a limit
    // of errors on SQLite need none: each failed insert undoes itself and nothing else does.
    const bool insertsOnly = std::all_of(delta.rows.begin(), delta.rows.end(),
                                         [](const DeltaRow& r) { return r.kind == UpdateKind::Insert; });
    const bool nested = m_db.inTransaction() &&
                        !(insertsOnly && maxErrors < 0 && m_db.transactionSurvivesFailedStatement());
    const QString sp = QStringLiteral("kv_apply");
    for (bool guarded = false;; guarded = true) {
        try {
            if (nested) m_db.savepoint(sp);
            try {
                m_db.writeTransaction([&] {
                    result = ApplyResult();
                    runRows(delta, plan, statements, guarded, maxErrors, result);
                    if (m_beforeCommit) m_beforeCommit(result);
                });
            } catch (const BusyError&) {
                throw; // the caller's whole transaction runs again
            } catch (...) {
                if (nested) m_db.rollbackTo(sp);
                throw;
            }
            if (nested) m_db.release(sp);
            return result;
        } catch (const TooManyErrors&) {
            result.committed = false;
            return result;
        } catch (const NeedsSavepoints&) {
            if (guarded) throw DatabaseError(QStringLiteral("No se pudieron guardar los cambios de %1").arg(m_table.name));
        }
    }
}

} // namespace kv::server
