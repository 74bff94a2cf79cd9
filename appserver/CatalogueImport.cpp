#include "appserver/CatalogueImport.h"

#include "appserver/Database.h"
#include "appserver/Schema.h"
#include "platform/text/Error.h"

#include <QDateTime>
#include <QSet>
#include <QSqlQuery>
#include <list>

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

// Writes the rows of one call; column names come from the schema, values are bound.
class Store {
public:
    Store(FunctionContext& ctx, int company)
        : m_ctx(ctx), m_company(company), m_now(QDateTime::currentDateTime()) {}

    int insert(const TableDef& t, const QVariantMap& row) {
        QStringList cols{kAudit}, marks;
        QVariantList values{m_ctx.user, m_now, QStringLiteral("A"), m_company};
        for (auto it = row.begin(); it != row.end(); ++it) {
            const ColumnDef* c = t.column(it.key());
            if (!c || c->identity)
                throw DatabaseError(QStringLiteral("Columna desconocida de %1: %2").arg(t.name, it.key()));
            if (kAudit.contains(c->name)) continue;
            cols << c->name;
            values << m_ctx.db.toDatabase(it.value(), c->type);
        }
        for (int i = 0; i < cols.size(); ++i) marks << QStringLiteral(":V%1").arg(i);
        run(m_ctx.db.prepareOrdered(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                        .arg(t.name, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                                    values));
        return 1;
    }

    // Deletes the rows of this company whose `column` is `code`.
    void remove(const TableDef& t, const char* column, const QVariant& code) {
        run(m_ctx.db.prepareOrdered(
            QStringLiteral("DELETE FROM %1 WHERE COD_EMPR = :E AND %2 = :C").arg(t.name, QLatin1String(column)),
            {m_company, code}));
    }

    // The stored secrets of an endpoint: [AUT_TOKN, AUT_PASS], null when none is stored.
    QVariantList secrets(const QVariant& endpoint) {
        QSqlQuery& q = run(m_ctx.db.prepareOrdered(
            QStringLiteral("SELECT AUT_TOKN, AUT_PASS FROM GN_CIAPI WHERE COD_EMPR = :E AND COD_ENDP = :C"),
            {m_company, endpoint}));
        QVariantList kept{QVariant(), QVariant()};
        if (q.next()) kept = {q.value(0), q.value(1)};
        q.finish();
        return kept;
    }

private:
    // Runs a statement and keeps it until the store ends, after the transaction: a prepared
    // statement freed inside a transaction PostgreSQL has aborted cannot be released.
    QSqlQuery& run(QSqlQuery q) {
        m_statements.push_back(std::move(q));
        m_ctx.db.exec(m_statements.back());
        return m_statements.back();
    }

    std::list<QSqlQuery> m_statements;
    FunctionContext& m_ctx;
    int m_company;
    QDateTime m_now;
};

QVariant code(const QVariantMap& row, const char* column, const char* what) {
    for (auto it = row.begin(); it != row.end(); ++it)
        if (it.key().compare(QLatin1String(column), Qt::CaseInsensitive) == 0 && !it.value().isNull()) {
            bool ok = false;
            const int n = it.value().toInt(&ok);
            if (ok) return n;
        }
    throw DatabaseError(QStringLiteral("GuardarCatalogo: una fila de %1 no tiene %2").arg(QLatin1String(what), QLatin1String(column)));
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
    const QList<QVariantMap> items = rowsOf(in[3], "elementos");
    const TableDef& giapi = tableOf("GN_GIAPI");
    const TableDef& ciapi = tableOf("GN_CIAPI");
    const TableDef& deapi = tableOf("GN_DEAPI");

    QSet<int> endpointCodes;
    for (const QVariantMap& e : endpoints) endpointCodes.insert(code(e, "COD_ENDP", "endpoints").toInt());
    for (const QVariantMap& it : items)
        if (!endpointCodes.contains(code(it, "COD_ENDP", "elementos").toInt()))
            throw DatabaseError(QStringLiteral("GuardarCatalogo: el elemento %1 es de un endpoint que no se guarda")
                                    .arg(code(it, "SEC_ITEM", "elementos").toInt()));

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
        for (const QVariantMap& it : items) stored += s.insert(deapi, it);
    });
    out = {QString(), stored};
    return 0;
}

} // namespace kv::server
