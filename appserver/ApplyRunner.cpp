#include "appserver/ApplyRunner.h"

#include "appserver/Database.h"
#include "platform/text/Error.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace kv::server {
namespace {

struct TooManyErrors {};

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

} // namespace

ApplyRunner::ApplyRunner(Database& db, const TableDef& table, QStringList keyFields, QStringList nullableKey)
    : m_db(db), m_table(table), m_key(std::move(keyFields)), m_nullable(std::move(nullableKey)) {}

void ApplyRunner::setCompanyCheck(std::function<bool(const QVariant&)> allowed, QString message) {
    m_companyAllowed = std::move(allowed);
    m_companyMessage = std::move(message);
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
    return parts.join(QStringLiteral(" AND "));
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

void ApplyRunner::applyRow(const Delta& d, const DeltaRow& row) {
    const int companyIdx = m_table.column(QStringLiteral("COD_EMPR")) ? fieldIndex(d, QStringLiteral("COD_EMPR")) : -1;
    if (companyIdx >= 0 && m_companyAllowed) {
        if (row.kind != UpdateKind::Insert && !m_companyAllowed(row.oldValues.value(companyIdx)))
            throw DatabaseError(m_companyMessage);
        if (row.kind != UpdateKind::Delete && !m_companyAllowed(row.newValues.value(companyIdx)))
            throw DatabaseError(m_companyMessage);
    }
    switch (row.kind) {
    case UpdateKind::Insert: {
        QStringList cols, marks;
        QVariantList values;
        for (int i = 0; i < d.fields.size(); ++i) {
            if (d.fields[i].kind != FieldKind::Data) continue;
            const ColumnDef* c = m_table.column(d.fields[i].name);
            if (!c || c->identity) continue;
            cols << c->name;
            marks << QStringLiteral("?");
            values << m_db.toDatabase(row.newValues.value(i), c->type);
        }
        if (cols.isEmpty()) throw DatabaseError(QStringLiteral("La fila no tiene columnas de %1").arg(m_table.name));
        prepared(m_db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                           .arg(m_table.name, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                 values);
        return;
    }
    case UpdateKind::Modify: {
        QStringList sets;
        QVariantList values;
        for (int i = 0; i < d.fields.size(); ++i) {
            if (d.fields[i].kind != FieldKind::Data) continue;
            const ColumnDef* c = m_table.column(d.fields[i].name);
            if (!c || c->identity) continue;
            const bool changed = i < row.changed.size() ? row.changed[i] : row.newValues.value(i) != row.oldValues.value(i);
            if (!changed) continue;
            sets << c->name + QStringLiteral(" = ?");
            values << m_db.toDatabase(row.newValues.value(i), c->type);
        }
        if (sets.isEmpty()) return;
        const QString where = keyCondition(d, row, values);
        QSqlQuery q = prepared(m_db, QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(m_table.name, sets.join(QStringLiteral(", ")), where),
                               values);
        const int n = q.numRowsAffected();
        if (n == 0)
            throw DatabaseError(QStringLiteral("El registro de %1 ya no existe o fue cambiado por otro usuario").arg(m_table.name));
        if (n > 1) throw DatabaseError(QStringLiteral("La clave no identifica un único registro de %1").arg(m_table.name));
        return;
    }
    case UpdateKind::Delete: {
        QVariantList values;
        const QString where = keyCondition(d, row, values);
        QSqlQuery q = prepared(m_db, QStringLiteral("DELETE FROM %1 WHERE %2").arg(m_table.name, where), values);
        const int n = q.numRowsAffected();
        if (n == 0)
            throw DatabaseError(QStringLiteral("El registro de %1 ya no existe o fue cambiado por otro usuario").arg(m_table.name));
        if (n > 1) throw DatabaseError(QStringLiteral("La clave no identifica un único registro de %1").arg(m_table.name));
        return;
    }
    }
}

ApplyResult ApplyRunner::run(const Delta& delta, int maxErrors) {
    ApplyResult result;
    try {
        m_db.writeTransaction([&] {
            result = ApplyResult();
            for (int i = 0; i < delta.rows.size(); ++i) {
                const QString sp = QStringLiteral("kv_row");
                m_db.savepoint(sp);
                try {
                    applyRow(delta, delta.rows[i]);
                    m_db.release(sp);
                } catch (const DatabaseError& e) {
                    m_db.rollbackTo(sp);
                    result.errors << ApplyError{i, e.message(), serverRow(delta, delta.rows[i])};
                    if (maxErrors >= 0 && result.errors.size() > maxErrors) throw TooManyErrors{};
                }
            }
        });
    } catch (const TooManyErrors&) {
        result.committed = false;
    }
    return result;
}

} // namespace kv::server
