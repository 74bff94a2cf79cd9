#include "appserver/CatalogueImport.h"

#include "appserver/Database.h"
#include "appserver/Schema.h"
#include "appserver/WriteStatement.h"
#include "platform/data/PackedRows.h"
#include "platform/text/Error.h"

#include <QDateTime>
#include <QSet>
#include <QSqlQuery>
#include <list>
#include <map>
#include <utility>
#include <vector>
#include <memory>

namespace kv::server {
namespace {

const QStringList kAudit{QStringLiteral("ACT_USUA"), QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA"),
                         QStringLiteral("COD_EMPR")};

const TableDef& tableOf(const char* name) {
    const TableDef* t = Schema::instance().table(QLatin1String(name));
    if (!t) throw DatabaseError(QStringLiteral("Falta la tabla %1").arg(QLatin1String(name)));
    return *t;
}

QList<QVariantMap> rowsOf(const QVariant& v, const char* what) {
    QList<QVariantMap> rows;
    if (!v.isValid() || v.isNull()) return rows;
    if (v.metaType().id() != QMetaType::QVariantList)
        throw DatabaseError(QStringLiteral("GuardarCatalogo: %1 debe ser una lista de filas").arg(QLatin1String(what)));
    for (const QVariant& r : v.toList()) {
        if (r.metaType().id() != QMetaType::QVariantMap)
            throw DatabaseError(QStringLiteral("GuardarCatalogo: cada fila de %1 es un mapa de columnas").arg(QLatin1String(what)));
        rows << r.toMap();
    }
    return rows;
}

// The item rows of a call: a list of maps of column to value; one table whose rows share their
// columns, {"COLUMNS": [names], "ROWS": [[values], ...]}; or the same columns with the rows
// packed cell after cell in one byte array, {"COLUMNS": [names], "PACKED": bytes}
// (platform/data/PackedRows.h), as the client sends them. Read row by row: the packed rows are
// decoded one at a time and never held as values all at once.
class ItemRows {
public:
    explicit ItemRows(const QVariant& v) {
        if (v.metaType().id() != QMetaType::QVariantMap) {
            for (const QVariantMap& m : rowsOf(v, "elementos")) {
                m_names << m.keys();
                m_values << m.values();
            }
            return;
        }
        const QVariantMap table = v.toMap();
        m_columns = table.value(QStringLiteral("COLUMNS")).toStringList();
        if (const auto packed = table.constFind(QStringLiteral("PACKED")); packed != table.constEnd()) {
            m_packed = packed->toByteArray();
            if (m_packed.isNull()) m_packed = QByteArray("");
            if (m_columns.isEmpty() && !m_packed.isEmpty()) throw rowFault();
            return;
        }
        const QVariantList rows = table.value(QStringLiteral("ROWS")).toList();
        m_values.reserve(rows.size());
        for (const QVariant& row : rows) {
            if (row.metaType().id() != QMetaType::QVariantList) throw rowFault();
            m_values << row.toList();
            if (m_values.constLast().size() != m_columns.size()) throw rowFault();
        }
    }

    bool isPacked() const { return !m_packed.isNull(); }
    const QStringList& columns() const { return m_columns; }

    // Calls fn(cells) for each packed row in order, a cell a column; the cells' texts point
    // into the pack.
    template <class F> void forEachPacked(F&& fn) const {
        kv::PackedRowsReader reader(m_packed);
        std::vector<kv::PackedRowsReader::Cell> row(size_t(m_columns.size()));
        while (!reader.atEnd()) {
            for (kv::PackedRowsReader::Cell& cell : row)
                if (!reader.next(cell)) throw rowFault();
            fn(std::as_const(row));
        }
    }

    // Calls fn(names, values) for each row of a list or a table in order, the values in the
    // order of the names.
    template <class F> void forEach(F&& fn) const {
        for (qsizetype i = 0; i < m_values.size(); ++i) fn(m_names.isEmpty() ? m_columns : m_names[i], m_values[i]);
    }

private:
    static DatabaseError rowFault() {
        return DatabaseError(QStringLiteral("GuardarCatalogo: cada fila de elementos tiene un valor por columna"));
    }

    QStringList m_columns;      // of a table
    QList<QStringList> m_names; // per row, of a list of maps
    QList<QVariantList> m_values;
    QByteArray m_packed; // null unless the rows come packed
};

// Writes the rows of one call; column names come from the schema, values are bound.
class Store {
public:
    Store(FunctionContext& ctx, int company)
        : m_ctx(ctx), m_company(company),
          m_now(ctx.db.toDatabase(QDateTime::currentDateTime(), FieldType::DateTime)),
          m_head{ctx.user, m_now, QStringLiteral("A"), company} {}

    int insert(const TableDef& t, const QVariantMap& row) { return insert(t, row.keys(), row.values()); }

    // One row given as its column names and values in the same order.
    int insert(const TableDef& t, const QStringList& names, const QVariantList& row) {
        Insert& ins = insertOf(t, names);
        QVariantList values = m_head;
        for (qsizetype i = 0; i < ins.columns.size(); ++i)
            if (const ColumnDef* c = ins.columns[i]) values << m_ctx.db.toDatabase(row.value(i), c->type);
        statementOf(ins).run(values);
        return 1;
    }

    // One packed row: the cells bound as they come, but for a text in a number column, which
    // is stored as its number when it reads as one (as toDatabase does).
    int insert(const TableDef& t, const QStringList& names, const std::vector<kv::PackedRowsReader::Cell>& row) {
        Insert& ins = insertOf(t, names);
        m_cells.clear();
        for (qsizetype i = 0; i < ins.columns.size(); ++i) {
            const ColumnDef* c = ins.columns[i];
            if (!c) continue;
            kv::PackedRowsReader::Cell cell = row[size_t(i)];
            if (cell.kind == kv::PackedRowsReader::Kind::Text && (c->type == FieldType::SmallInt || c->type == FieldType::Integer)) {
                const QVariant v = m_ctx.db.toDatabase(cell.toVariant(), c->type);
                if (v.metaType().id() == QMetaType::Int) {
                    cell.kind = kv::PackedRowsReader::Kind::Integer;
                    cell.integer = v.toInt();
                }
            }
            m_cells.push_back(cell);
        }
        statementOf(ins).run(m_head, m_cells);
        return 1;
    }

    // Deletes the rows of this company whose `column` is `code`.
    void remove(const TableDef& t, const char* column, const QVariant& code) {
        write(QStringLiteral("DELETE FROM %1 WHERE COD_EMPR = ? AND %2 = ?").arg(t.name, QLatin1String(column)),
              {m_company, code});
    }

    // The stored secrets of an endpoint: [AUT_TOKN, AUT_PASS], null when none is stored.
    QVariantList secrets(const QVariant& endpoint) {
        QSqlQuery& q = run(QStringLiteral("SELECT AUT_TOKN, AUT_PASS FROM GN_CIAPI WHERE COD_EMPR = :E AND COD_ENDP = :C"),
                           {m_company, endpoint});
        QVariantList kept{QVariant(), QVariant()};
        if (q.next()) kept = {q.value(0), q.value(1)};
        q.finish();
        return kept;
    }

private:
    // The statement text of rows of a table with the given columns, and the column of each
    // name (null for an audit column, which the server sets); worked out once per column set.
    struct Insert {
        const TableDef* table;
        QStringList names;
        QList<const ColumnDef*> columns;
        QString sql;
        WriteStatement* statement = nullptr; // once it has run
    };
    Insert& insertOf(const TableDef& t, const QStringList& names) {
        for (Insert& i : m_inserts)
            if (i.table == &t && i.names == names) return i;
        Insert ins{&t, names, {}, {}, nullptr};
        QStringList cols{kAudit}, marks;
        for (const QString& n : names) {
            const ColumnDef* c = t.column(n);
            if (!c || c->identity) throw DatabaseError(QStringLiteral("Columna desconocida de %1: %2").arg(t.name, n));
            const bool audit = kAudit.contains(c->name);
            ins.columns << (audit ? nullptr : c);
            if (!audit) cols << c->name;
        }
        for (int i = 0; i < cols.size(); ++i) marks << QStringLiteral("?");
        ins.sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(t.name, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        m_inserts.push_back(std::move(ins));
        return m_inserts.back();
    }

    // Runs a data statement ("?" placeholders) with new values: prepared once, run per row.
    void write(const QString& sql, const QVariantList& values) { statementOf(sql).run(values); }
    WriteStatement& statementOf(Insert& ins) {
        if (!ins.statement) ins.statement = &statementOf(ins.sql);
        return *ins.statement;
    }
    WriteStatement& statementOf(const QString& sql) {
        auto it = m_writes.find(sql);
        if (it == m_writes.end()) it = m_writes.emplace(sql, std::make_unique<WriteStatement>(m_ctx.db, sql)).first;
        return *it->second;
    }

    // Runs a query with new values. Each text is prepared once and bound per row (rows of
    // one table with the same columns share their statement); the few statements are kept until
    // the store ends, after the transaction: a prepared statement freed inside a transaction
    // PostgreSQL has aborted cannot be released.
    QSqlQuery& run(const QString& sql, const QVariantList& values) {
        auto it = m_statements.find(sql);
        if (it == m_statements.end()) {
            it = m_statements.emplace(sql, m_ctx.db.prepareOrdered(sql, values)).first;
        } else {
            m_ctx.db.rebindOrdered(it->second, values);
        }
        m_ctx.db.exec(it->second);
        return it->second;
    }

    std::map<QString, QSqlQuery> m_statements;
    std::map<QString, std::unique_ptr<WriteStatement>> m_writes;
    std::list<Insert> m_inserts;
    FunctionContext& m_ctx;
    int m_company;
    QVariant m_now; // as stored
    const QVariantList m_head; // the audit columns of every row
    std::vector<kv::PackedRowsReader::Cell> m_cells;
};

// The code in `column` of a row whose value of column i valueAt(i) gives.
template <class ValueAt> QVariant codeAt(const QStringList& names, ValueAt&& valueAt, const char* column, const char* what) {
    for (qsizetype i = 0; i < names.size(); ++i)
        if (names[i].compare(QLatin1String(column), Qt::CaseInsensitive) == 0) {
            const QVariant v = valueAt(i);
            if (v.isNull()) continue;
            bool ok = false;
            const int n = v.toInt(&ok);
            if (ok) return n;
        }
    throw DatabaseError(QStringLiteral("GuardarCatalogo: una fila de %1 no tiene %2").arg(QLatin1String(what), QLatin1String(column)));
}

QVariant code(const QStringList& names, const QVariantList& values, const char* column, const char* what) {
    return codeAt(names, [&](qsizetype i) { return values.value(i); }, column, what);
}

QVariant code(const QStringList& names, const std::vector<kv::PackedRowsReader::Cell>& cells, const char* column,
              const char* what) {
    return codeAt(names, [&](qsizetype i) { return cells[size_t(i)].toVariant(); }, column, what);
}

QVariant code(const QVariantMap& row, const char* column, const char* what) {
    return code(row.keys(), row.values(), column, what);
}

bool has(const QVariantMap& row, const char* column) {
    for (auto it = row.begin(); it != row.end(); ++it)
        if (it.key().compare(QLatin1String(column), Qt::CaseInsensitive) == 0) return true;
    return false;
}

} // namespace

int guardarCatalogo(FunctionContext& ctx, const QVariantList& in, QVariantList& out) {
    if (in.size() < 4) {
        out = {QStringLiteral("GuardarCatalogo espera empresa, grupos, endpoints y elementos")};
        return 1;
    }
    bool ok = false;
    const int company = in[0].toInt(&ok);
    if (!ok || !ctx.companies.contains(company)) {
        out = {QStringLiteral("Usuario No tiene permiso de acceso a ésta empresa!!!")};
        return 1;
    }
    const QList<QVariantMap> groups = rowsOf(in[1], "grupos");
    QList<QVariantMap> endpoints = rowsOf(in[2], "endpoints");
    const ItemRows items(in[3]);
    const TableDef& giapi = tableOf("GN_GIAPI");
    const TableDef& ciapi = tableOf("GN_CIAPI");
    const TableDef& deapi = tableOf("GN_DEAPI");

    QSet<int> endpointCodes;
    for (const QVariantMap& e : endpoints) endpointCodes.insert(code(e, "COD_ENDP", "endpoints").toInt());
    const auto check = [&](const QStringList& names, const auto& values) {
        if (!endpointCodes.contains(code(names, values, "COD_ENDP", "elementos").toInt()))
            throw DatabaseError(QStringLiteral("GuardarCatalogo: el elemento %1 es de un endpoint que no se guarda")
                                    .arg(code(names, values, "SEC_ITEM", "elementos").toInt()));
    };
    if (items.isPacked())
        items.forEachPacked([&](const std::vector<kv::PackedRowsReader::Cell>& cells) { check(items.columns(), cells); });
    else
        items.forEach(check);

    int stored = 0;
    Store s(ctx, company);
    ctx.db.writeTransaction([&] {
        stored = 0;
        for (const QVariantMap& g : groups) {
            s.remove(giapi, "COD_GRUP", code(g, "COD_GRUP", "grupos"));
            stored += s.insert(giapi, g);
        }
        for (QVariantMap e : endpoints) {
            const QVariant endpoint = code(e, "COD_ENDP", "endpoints");
            // Secrets the caller leaves out keep their stored values.
            if (!has(e, "AUT_TOKN") || !has(e, "AUT_PASS")) {
                const QVariantList kept = s.secrets(endpoint);
                if (!has(e, "AUT_TOKN")) e.insert(QStringLiteral("AUT_TOKN"), kept[0]);
                if (!has(e, "AUT_PASS")) e.insert(QStringLiteral("AUT_PASS"), kept[1]);
            }
            s.remove(deapi, "COD_ENDP", endpoint);
            s.remove(ciapi, "COD_ENDP", endpoint);
            stored += s.insert(ciapi, e);
        }
        if (items.isPacked())
            items.forEachPacked([&](const std::vector<kv::PackedRowsReader::Cell>& cells) {
                stored += s.insert(deapi, items.columns(), cells);
            });
        else
            items.forEach([&](const QStringList& names, const QVariantList& values) { stored += s.insert(deapi, names, values); });
    });
    out = {QString(), stored};
    return 0;
}

} // namespace kv::server
