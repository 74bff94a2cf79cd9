/*
 * Runs client SQL over libpq under a role of its own, and builds the statements that give that
 * role its rights. open() logs in, sets the session up and keeps the text that can restore it
 * later. query() and command() both go through run(), which prepares a text once, binds the values
 * and returns a result its caller must clear. A refusal of the database ends in fail(), which
 * turns SQLSTATE and message into a Spanish error. The methods share one connection, the map of
 * prepared names and a flag for a reset already sent, whose results drain() reads before the next
 * statement.
 */
#include "appserver/ClientConnection.h"

#include "appserver/ClientSql.h"
#include "appserver/Database.h"
#include "appserver/Schema.h"
#include "platform/text/Error.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <libpq-fe.h>
#include <vector>

namespace kv::server {
namespace {

// Upper bound of prepared statements held per connection. When a new text arrives with 64 held,
// prepared() deallocates them all and starts again, so no order of use has to be tracked.
constexpr int kKeptStatements = 64;

// The tables the clients' role reads but never changes, and those it cannot touch at all.
bool readOnlyForClients(const QString& t) {
    static const QStringList tables = {QStringLiteral("GN_USUAR"), QStringLiteral("GN_UEMPR"),
                                       QStringLiteral("GN_UGAPI"), QStringLiteral("GN_WEBSE")};
    return tables.contains(t, Qt::CaseInsensitive);
}

// clientRoleStatements() asks this first: a table matched here gets its REVOKE and nothing more,
// neither grant nor policy.
bool closedToClients(const QString& t) {
    return t.compare(QLatin1String("GN_UCLAV"), Qt::CaseInsensitive) == 0 ||
           t.compare(QLatin1String("GN_SESIO"), Qt::CaseInsensitive) == 0;
}

// Converts a value in PostgreSQL's text format to a QVariant, choosing by the type OID of the
// column. The caller handles NULL beforehand, so `s` is a real value here, possibly of length
// zero. An OID not listed stays a string.
QVariant fromText(Oid type, const char* s, int len) {
    const QString text = QString::fromUtf8(s, len);
    switch (type) {
    case 16: return QVariant(len > 0 && s[0] == 't'); // bool
    case 20: return QVariant(text.toLongLong());     // int8
    case 21:                                          // int2
    case 23:                                          // int4
    case 26: return QVariant(text.toInt());           // oid
    case 700:
    case 701:
    case 1700: return QVariant(text.toDouble()); // float4, float8, numeric
    case 1082: return QVariant(QDate::fromString(text, Qt::ISODate));
    case 1083: return QVariant(QTime::fromString(text, Qt::ISODateWithMs));
    case 1114: { // timestamp: local time, as stored
        QString t = text;
        // The date fills positions 0 to 9, so the separator is at index 10: "2024-03-05 10:20:30"
        // becomes "2024-03-05T10:20:30". A text of ten characters or fewer has no time part and is
        // left as it is.
        if (t.size() > 10 && t[10] == QLatin1Char(' ')) t[10] = QLatin1Char('T');
        return QVariant(QDateTime::fromString(t, Qt::ISODateWithMs));
    }
    case 1184: { // timestamptz: "+hh" offsets become "+hh:00"
        QString t = text;
        if (t.size() > 10 && t[10] == QLatin1Char(' ')) t[10] = QLatin1Char('T');
        static const QRegularExpression shortOffset(QStringLiteral("([+-]\\d\\d)$"));
        // Only bare hours at the very end match: "...10:20:30+02" becomes "...10:20:30+02:00",
        // while "+05:30" ends in ":30" and stays unchanged.
        t.replace(shortOffset, QStringLiteral("\\1:00"));
        return QVariant(QDateTime::fromString(t, Qt::ISODateWithMs).toLocalTime());
    }
    case 17: { // bytea, hex form
        size_t n = 0;
        // libpq allocates the decoded bytes, so they are copied into the QByteArray before
        // PQfreemem releases them. The length must come from `n`, since the data may contain zero
        // bytes.
        unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(s), &n);
        QByteArray b(reinterpret_cast<const char*>(raw), qsizetype(n));
        PQfreemem(raw);
        return QVariant(b);
    }
    default: return QVariant(text);
    }
}

// The table a permission or row-security refusal of the database names, upper-cased.
QString namedTable(const QString& message) {
    // "permission denied for table gn_uclav" gives "GN_UCLAV"; quotes are optional, and a schema
    // prefix is cut at the last dot. With no match the result is empty, which fail() takes as no
    // table named.
    static const QRegularExpression re(QStringLiteral("(?:table|relation) \"?([A-Za-z0-9_.]+)\"?"));
    const QRegularExpressionMatch m = re.match(message);
    QString t = m.hasMatch() ? m.captured(1).toUpper() : QString();
    if (const qsizetype dot = t.lastIndexOf(QLatin1Char('.')); dot >= 0) t = t.mid(dot + 1);
    return t;
}

} // namespace

ClientConnection::~ClientConnection() { close(); }

// Also runs at the start of open() and after a failed login, so it has to work with nothing open.
// The prepared names are dropped because their statements end with the server session.
void ClientConnection::close() {
    m_resetPending = false;
    if (m_conn) PQfinish(m_conn);
    m_conn = nullptr;
    m_statements.clear();
    m_pid = 0;
    m_started.clear();
}

// Replaces any earlier connection. A failed login or backend lookup closes the new one before the
// error is thrown.
void ClientConnection::open(const ServerLocation& spec) {
    close();
    std::vector<QByteArray> keys, values;
    auto add = [&](const char* k, const QString& v) {
        // An empty setting is left out, so libpq's own default for that keyword applies.
        if (v.isEmpty()) return;
        keys.emplace_back(k);
        values.push_back(v.toUtf8());
    };
    add("host", spec.host);
    add("port", QString::number(spec.port));
    add("dbname", spec.database);
    add("user", spec.clientUser);
    add("password", spec.clientPassword);
    add("application_name", QStringLiteral("kvelorim-clientes"));
    add("client_encoding", QStringLiteral("UTF8"));
    // The driver options of the URI (sslmode=..., connect_timeout=...) hold here too.
    for (const QString& o : spec.options.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Cut at the first equals sign, so a value may contain others; a part with no key or no
        // sign is skipped. libpq takes the last non-empty value of a repeated keyword, so an
        // option given here overrides a setting added above.
        const qsizetype eq = o.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        keys.push_back(o.left(eq).trimmed().toUtf8());
        values.push_back(o.mid(eq + 1).trimmed().toUtf8());
    }
    // libpq wants two parallel arrays, each closed by a null pointer. The pointers borrow from
    // `keys` and `values`, which must stay unchanged until the connect call returns.
    std::vector<const char*> k, v;
    for (size_t i = 0; i < keys.size(); ++i) {
        k.push_back(keys[i].constData());
        v.push_back(values[i].constData());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    m_conn = PQconnectdbParams(k.data(), v.data(), 0);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before close() frees it.
        const QString why = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        close();
        throw DatabaseError(QStringLiteral("No se pudo conectar con el rol de los clientes %1: %2").arg(spec.clientUser, why));
    }
    // Kept because resetSettings() sends the same text again. RESET ALL goes back to the session's
    // defaults, so the warning level and the search path must be set after it, not before.
    m_reset = "RESET ALL; SET client_min_messages TO warning";
    if (!spec.schema.isEmpty()) m_reset += "; SET search_path TO " + spec.schema.toUtf8();
    simple(m_reset.constData());
    // A process id can be reused once its backend has ended; together with the start time it
    // identifies this backend alone.
    PGresult* r = PQexec(m_conn, "SELECT pg_backend_pid(), backend_start::text FROM "
                                 "pg_stat_get_activity(pg_backend_pid())");
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
        PQclear(r);
        close();
        throw DatabaseError(QStringLiteral("No se pudo identificar la conexión de los clientes"));
    }
    m_pid = QByteArray(PQgetvalue(r, 0, 0)).toInt();
    m_started = QString::fromUtf8(PQgetvalue(r, 0, 1));
    PQclear(r);
}

// For texts without values. PQexec accepts several statements separated by semicolons and stops at
// the first error, so checking the one result it returns covers them all.
void ClientConnection::simple(const char* sql) {
    PGresult* r = PQexec(m_conn, sql);
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(r);
    PQclear(r);
}

// Takes over the result and clears it once its texts are copied, so a caller must not clear it
// again. It always throws; a null result is accepted and leaves the connection's own message as
// the text.
void ClientConnection::fail(PGresult* res) {
    const QString state = QString::fromLatin1(res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr);
    QString primary = QString::fromUtf8(res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr).trimmed();
    if (primary.isEmpty()) primary = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
    PQclear(res);
    // Serialization failure and deadlock. Running the work again may succeed, so they get a type
    // of their own.
    if (state == QLatin1String("40001") || state == QLatin1String("40P01")) throw BusyError(primary);
    // The state of a write attempted in a read-only transaction, such as the one query() opens.
    if (state == QLatin1String("25006")) throw DatabaseError(queriesOnly());
    // Recognised by its wording, because PostgreSQL reports it with the same SQLSTATE as an
    // ordinary syntax error.
    if (primary.contains(QLatin1String("multiple commands"))) throw DatabaseError(oneStatementOnly());
    // Insufficient privilege covers several refusals, told apart by wording. The row-security test
    // comes first because that message names a table too and would otherwise be reported as a
    // missing table permission.
    if (state == QLatin1String("42501")) {
        const QString table = namedTable(primary);
        if (primary.contains(QLatin1String("row-level security")))
            throw DatabaseError(
                QStringLiteral("La fila de %1 es de una empresa que el usuario no puede usar").arg(table));
        if (primary.contains(QLatin1String("set role")) || primary.contains(QLatin1String("set parameter")))
            throw DatabaseError(QStringLiteral("El SQL de los clientes no puede cambiar de rol ni de parámetros"));
        if (!table.isEmpty())
            throw DatabaseError(QStringLiteral("El SQL de los clientes no tiene permiso sobre la tabla %1").arg(table));
        static const QRegularExpression function(QStringLiteral("function ([A-Za-z0-9_.]+)"));
        if (const QRegularExpressionMatch m = function.match(primary); m.hasMatch())
            throw DatabaseError(QStringLiteral("El SQL de los clientes no puede usar la función %1").arg(m.captured(1)));
        throw DatabaseError(QStringLiteral("La base de datos no permite esta sentencia al SQL de los clientes"));
    }
    throw DatabaseError(primary);
}

// Returns the server-side name of a text, preparing it on first use. The key is the exact text, so
// one extra blank makes another statement. A refused text never enters the map and is checked
// again on the next call.
QByteArray ClientConnection::prepared(const QString& text) {
    if (auto it = m_statements.constFind(text); it != m_statements.constEnd()) return it.value();
    if (m_statements.size() >= kKeptStatements) {
        for (const QByteArray& name : std::as_const(m_statements))
            PQclear(PQexec(m_conn, ("DEALLOCATE " + name).constData()));
        m_statements.clear();
    }
    const QByteArray sql = text.toUtf8();
    if (sql.trimmed().isEmpty()) throw DatabaseError(emptyStatement());
    const QByteArray name = "kv_cliente_" + QByteArray::number(++m_counter);
    // The server parses the text: exactly one statement, or it refuses.
    PGresult* r = PQprepare(m_conn, name.constData(), sql.constData(), 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(r);
    PQclear(r);
    // Only a statement the server can explain is a data statement: transaction control,
    // SET, RESET, DO, CALL, COPY and the other utility statements are not.
    // (The options list keeps a text that opens with a parenthesis a statement.)
    r = PQprepare(m_conn, "", ("EXPLAIN (COSTS OFF) " + sql).constData(), 0, nullptr);
    // The EXPLAIN is only prepared, under the empty name, and never executed. "COMMIT" becomes
    // "EXPLAIN (COSTS OFF) COMMIT", which does not parse, so it is refused.
    const bool dataStatement = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!dataStatement) {
        PQclear(PQexec(m_conn, ("DEALLOCATE " + name).constData()));
        throw DatabaseError(QStringLiteral("Solo se permiten sentencias SELECT, INSERT, UPDATE o DELETE"));
    }
    // A prepared statement belongs to the session, not the transaction: the ROLLBACK that ends
    // query() leaves this name usable.
    m_statements.insert(text, name);
    return name;
}

// Returns only a successful result, which the caller then owns; any other status leaves through
// fail().
PGresult* ClientConnection::run(const QString& text, const QVariantList& values) {
    if (!m_conn) throw DatabaseError(QStringLiteral("La conexión de los clientes no está abierta"));
    drain();
    const QByteArray name = prepared(text);
    const int n = int(values.size());
    // `data` owns the converted bytes until the execute call returns; `ptrs` merely points into
    // them.
    auto data = std::vector<QByteArray>(size_t(n));
    std::vector<const char*> ptrs(size_t(n), nullptr);
    std::vector<int> lengths(size_t(n), 0), formats(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        const QVariant& v = values[i];
        // A skipped entry keeps its null pointer, which libpq sends as SQL NULL. An empty value
        // that is not null gets a real pointer with length 0 and so arrives as empty.
        if (!v.isValid() || v.isNull()) continue;
        switch (v.metaType().id()) {
        case QMetaType::Bool: data[i] = v.toBool() ? "true" : "false"; break;
        case QMetaType::Double:
        // Seventeen significant digits bring any finite double back unchanged: 0.1 + 0.2 is sent
        // as 0.30000000000000004, not as 0.3.
        case QMetaType::Float: data[i] = QByteArray::number(v.toDouble(), 'g', 17); break;
        case QMetaType::QByteArray:
            data[i] = v.toByteArray();
            // Format 1 sends the bytes raw, zeros included and without escaping; the other values
            // go as text, format 0.
            formats[i] = 1;
            break;
        default: data[i] = v.toString().toUtf8();
        }
        ptrs[i] = data[i].constData();
        lengths[i] = int(data[i].size());
    }
    // The last argument asks for results in text form, which is what fromText() parses.
    PGresult* r = PQexecPrepared(m_conn, name.constData(), n, ptrs.data(), lengths.data(), formats.data(), 0);
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(r);
    return r;
}

// The transaction is rolled back on success too, since a query has nothing to keep. That also
// undoes a setting the query made, so only the error path needs a reset.
ClientConnection::Rows ClientConnection::query(const QString& text, const QVariantList& values) {
    drain();
    simple("BEGIN TRANSACTION READ ONLY");
    Rows out;
    try {
        PGresult* r = run(text, values);
        const int cols = PQnfields(r);
        const int rows = PQntuples(r);
        for (int c = 0; c < cols; ++c) out.names << QString::fromUtf8(PQfname(r, c));
        auto types = std::vector<Oid>(size_t(cols));
        for (int c = 0; c < cols; ++c) types[size_t(c)] = PQftype(r, c);
        out.rows.reserve(rows);
        for (int i = 0; i < rows; ++i) {
            QVariantList row;
            row.reserve(cols);
            // NULL becomes an invalid QVariant, which keeps it apart from an empty string or a
            // zero.
            for (int c = 0; c < cols; ++c)
                row << (PQgetisnull(r, i, c) ? QVariant() : fromText(types[size_t(c)], PQgetvalue(r, i, c), PQgetlength(r, i, c)));
            out.rows << row;
        }
        PQclear(r);
    } catch (...) {
        // The order matters: after an error PostgreSQL refuses further statements until the
        // transaction ends, so the reset can work only after the ROLLBACK. Neither step throws, so
        // the first error is the one that reaches the caller.
        PQclear(PQexec(m_conn, "ROLLBACK"));
        resetSettings();
        throw;
    }
    PQclear(PQexec(m_conn, "ROLLBACK"));
    return out;
}

// The statement commits by itself when it succeeds. Returns the rows affected, or for a SELECT the
// rows returned; where the server gives no count, the empty text converts to 0.
int ClientConnection::command(const QString& text, const QVariantList& values) {
    if (!m_conn) throw DatabaseError(QStringLiteral("La conexión de los clientes no está abierta"));
    drain();
    // An open transaction would keep the command's change uncommitted. The drain comes first
    // because with results unread the status would be active rather than idle.
    if (PQtransactionStatus(m_conn) != PQTRANS_IDLE) PQclear(PQexec(m_conn, "ROLLBACK"));
    PGresult* r = nullptr;
    try {
        r = run(text, values);
    } catch (...) {
        resetSettings();
        throw;
    }
    const int changed = QByteArray(PQcmdTuples(r)).toInt();
    PQclear(r);
    return changed;
}

// Sends the text kept by open() without waiting. The flag is set only if sending worked, so
// drain() reads only when there are results to come.
void ClientConnection::resetSettings() {
    // A command runs outside a transaction, so a setting it makes (set_config(..., false))
    // outlives it, on this user's own connection only: none widens what the role and the
    // row security allow, but one can break the session's next statements (row_security
    // off makes every company-limited statement fail). After a failed statement the
    // session's settings go back to the server's; sent now and read at the next statement,
    // that costs no round trip.
    if (PQsendQuery(m_conn, m_reset.constData())) m_resetPending = true;
}

// The reset text holds several statements and so gives several results. Reading goes on until
// libpq returns null, its sign that the connection can take another command.
void ClientConnection::drain() {
    if (!m_resetPending) return;
    m_resetPending = false;
    while (PGresult* r = PQgetResult(m_conn)) PQclear(r);
}

// Only builds the list; the caller must run it in this order. Revoking first removes rights left
// by an earlier run, column grants included, so a repeat ends in the same state.
QStringList clientRoleStatements(const QString& role, const QString& schema) {
    QStringList out;
    if (!schema.isEmpty()) out << QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(schema, role);
    for (const TableDef& t : Schema::instance().tables()) {
        out << QStringLiteral("REVOKE ALL ON %1 FROM %2").arg(t.name, role);
        if (closedToClients(t.name)) continue;
        // Must come before the read-only test, which matches this table too and would grant every
        // column. PostgreSQL cannot take one column out of a table-wide grant, so the readable
        // ones are listed by name.
        if (t.name.compare(QLatin1String("GN_USUAR"), Qt::CaseInsensitive) == 0) {
            QStringList cols;
            for (const ColumnDef& c : t.columns)
                if (c.name != QLatin1String("PAS_MBOX")) cols << c.name;
            out << QStringLiteral("GRANT SELECT (%1) ON %2 TO %3").arg(cols.join(QStringLiteral(", ")), t.name, role);
        } else if (readOnlyForClients(t.name)) {
            out << QStringLiteral("GRANT SELECT ON %1 TO %2").arg(t.name, role);
        } else {
            out << QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON %1 TO %2").arg(t.name, role);
        }
        // With companies 1 and 3 in the context, a row of company 3 passes and one of company 2
        // does not. The inner SELECT serves as a single value, so it may yield one row at most.
        if (t.column(QStringLiteral("COD_EMPR"))) {
            // The session's companies, from the context row of this backend; no row, no company.
            const QString rule = QStringLiteral("(COD_EMPR = ANY (CAST((SELECT c.COMPANIES FROM %1 c) AS SMALLINT[])))")
                                     .arg(QLatin1String(kClientContextTable));
            // The policy is dropped first because CREATE POLICY fails if the name exists. USING
            // filters the rows that can be seen or changed, WITH CHECK tests the new ones, so a
            // row cannot be moved to a company outside the session's.
            out << QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(t.name)
                << QStringLiteral("DROP POLICY IF EXISTS KV_EMPRESA ON %1").arg(t.name)
                << QStringLiteral("CREATE POLICY KV_EMPRESA ON %1 USING %2 WITH CHECK %2").arg(t.name, rule);
        }
    }
    // The context table must be readable by the role, because a policy's subselect runs with the
    // rights of whoever issues the statement.
    out << QStringLiteral("REVOKE ALL ON %1 FROM %2").arg(QLatin1String(kSchemaVersionTable), role)
        << QStringLiteral("GRANT SELECT ON %1 TO %2").arg(QLatin1String(kClientContextTable), role);
    return out;
}

} // namespace kv::server
