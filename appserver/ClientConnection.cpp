#include "appserver/ClientConnection.h"

#include "appserver/ClientSql.h"
#include "appserver/Database.h"
#include "appserver/Schema.h"
#include "platform/text/Error.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <libpq-fe.h>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>
#include <poll.h>

namespace kv::server {
namespace {

// Upper bound of prepared statements held per connection. When a new text arrives with 64 held,
// prepared() deallocates them all and starts again, so no order of use has to be tracked.
constexpr int kKeptStatements = 64;

// The tables the clients' role reads but never changes, and those it cannot touch at all.
// The values of the process flags are the site's configuration (the flags window only shows
// them); the note counter and the stored content of note files change only through the
// server's functions (ReservarNumeroNota, GuardarArchivoNota).
bool readOnlyForClients(const QString& t) {
    static const QStringList tables = {QStringLiteral("GN_USUAR"), QStringLiteral("GN_UEMPR"), QStringLiteral("GN_UGAPI"),
                                       QStringLiteral("GN_WEBSE"), QStringLiteral("GN_ZELF"),  QStringLiteral("GN_NUNOT"),
                                       QStringLiteral("GN_NFCON")};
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
    static const QRegularExpression re(QStringLiteral("(?:table|relation|view) \"?([A-Za-z0-9_.]+)\"?"));
    const QRegularExpressionMatch m = re.match(message);
    QString t = m.hasMatch() ? m.captured(1).toUpper() : QString();
    if (const qsizetype dot = t.lastIndexOf(QLatin1Char('.')); dot >= 0) t = t.mid(dot + 1);
    return t;
}

// The second layer of the time limit: one thread for the process cancels (PQcancel) every
// client statement still running a moment past its limit, whatever the statement did to its
// session's settings.
class Watchdog {
public:
    static Watchdog& instance() {
        static Watchdog* w = new Watchdog; // never destroyed: its thread may outlive main
        return *w;
    }

    struct Entry {
        PGcancel* cancel;
        std::chrono::steady_clock::time_point deadline;
        std::atomic<bool>* fired;
    };

    quint64 add(const Entry& e) {
        std::lock_guard lock(m_mutex);
        const quint64 id = ++m_next;
        m_entries.emplace(id, e);
        m_cv.notify_one();
        return id;
    }
    void remove(quint64 id) {
        std::lock_guard lock(m_mutex); // also waits for a cancel of this entry in flight
        m_entries.erase(id);
    }

private:
    Watchdog() {
        std::thread([this] { loop(); }).detach();
    }
    void loop() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_entries.empty()) {
                m_cv.wait(lock);
                continue;
            }
            auto first = m_entries.begin();
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
                if (it->second.deadline < first->second.deadline) first = it;
            if (std::chrono::steady_clock::now() < first->second.deadline) {
                m_cv.wait_until(lock, first->second.deadline);
                continue;
            }
            char buf[256];
            first->second.fired->store(true);
            PQcancel(first->second.cancel, buf, int(sizeof buf));
            m_entries.erase(first);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<quint64, Entry> m_entries;
    quint64 m_next = 0;
};

class Watched {
public:
    Watched(PGcancel* cancel, int limitMs, std::atomic<bool>& fired) {
        fired = false;
        if (!cancel || limitMs <= 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs + 1000);
        m_id = Watchdog::instance().add({cancel, deadline, &fired});
    }
    ~Watched() {
        if (m_id) Watchdog::instance().remove(m_id);
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

private:
    quint64 m_id = 0;
};

int envSeconds(const char* name, int fallbackMs) {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(name, &ok);
    return ok && n >= 0 ? n * 1000 : fallbackMs;
}

} // namespace

ClientLimits ClientLimits::fromEnvironment() {
    ClientLimits l;
    l.statementMs = envSeconds("KVELORIM_CLIENT_STATEMENT_SECONDS", l.statementMs);
    l.lockMs = envSeconds("KVELORIM_CLIENT_LOCK_SECONDS", l.lockMs);
    return l;
}

ClientConnection::~ClientConnection() { close(); }

void ClientConnection::close() {
    m_resetPending = false;
    m_discardPending = false;
    if (m_cancel) PQfreeCancel(m_cancel);
    m_cancel = nullptr;
    if (m_conn) PQfinish(m_conn);
    m_conn = nullptr;
    m_statements.clear();
    m_pid = 0;
    m_started.clear();
    m_served = -1;
}

bool ClientConnection::alive() {
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) return false;
    if (m_resetPending) return true; // a reply is still to come: judged when it is read
    // A backend that was ended left its last words and the end of the stream behind; both are
    // read here without waiting (a few reads at most: the words, then the end).
    for (int i = 0; i < 4; ++i) {
        pollfd p{PQsocket(m_conn), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        if (!PQconsumeInput(m_conn) || PQstatus(m_conn) != CONNECTION_OK) return false;
    }
    while (PGnotify* n = PQnotifies(m_conn)) PQfreemem(n);
    return PQstatus(m_conn) == CONNECTION_OK;
}

void ClientConnection::serve(qint64 session) {
    if (!m_conn) return;
    if (m_served != -1 && m_served != session) m_discardPending = true;
    m_served = session;
}

void ClientConnection::open(const ServerLocation& spec) {
    close();
    std::vector<QByteArray> keys, values;
    auto add = [&](const char* k, const QString& v) {
        if (v.isEmpty()) return;
        keys.emplace_back(k);
        values.push_back(v.toUtf8());
    };
    add("host", spec.host);
    add("port", QString::number(spec.port));
    add("dbname", spec.database);
    add("user", spec.clientUser);
    add("password", spec.clientPassword);
    add("passfile", spec.clientPassfile);
    add("application_name", QStringLiteral("kvelorim-clientes"));
    add("client_encoding", QStringLiteral("UTF8"));
    // The driver options of the URI (sslmode=..., connect_timeout=...) hold here too.
    for (const QString& o : spec.options.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = o.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        keys.push_back(o.left(eq).trimmed().toUtf8());
        values.push_back(o.mid(eq + 1).trimmed().toUtf8());
    }
    std::vector<const char*> k, v;
    for (size_t i = 0; i < keys.size(); ++i) {
        k.push_back(keys[i].constData());
        v.push_back(values[i].constData());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    m_conn = PQconnectdbParams(k.data(), v.data(), 0);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const QString why = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        close();
        throw DatabaseError(QStringLiteral("No se pudo conectar con el rol de los clientes %1: %2").arg(spec.clientUser, why));
    }
    m_reset = "RESET ALL; SET client_min_messages TO warning";
    if (!spec.schema.isEmpty()) m_reset += "; SET search_path TO " + spec.schema.toUtf8();
    simple(m_reset.constData());
    // The backend's own start time, read without the activity view (closed to the clients'
    // role on a hardened site).
    PGresult* r = PQexec(m_conn, "SELECT pg_catalog.pg_backend_pid(), (SELECT pg_catalog.pg_stat_get_backend_start(b) "
                                 "FROM pg_catalog.pg_stat_get_backend_idset() b WHERE "
                                 "pg_catalog.pg_stat_get_backend_pid(b) = pg_catalog.pg_backend_pid())::text");
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1 || PQgetisnull(r, 0, 1)) {
        PQclear(r);
        close();
        throw DatabaseError(QStringLiteral("No se pudo identificar la conexión de los clientes"));
    }
    m_pid = QByteArray(PQgetvalue(r, 0, 0)).toInt();
    m_started = QString::fromUtf8(PQgetvalue(r, 0, 1));
    PQclear(r);
    m_cancel = PQgetCancel(m_conn);
}

// For texts without values. PQexec accepts several statements separated by semicolons and stops at
// the first error, so checking the one result it returns covers them all.
void ClientConnection::simple(const char* sql) {
    PGresult* r = PQexec(m_conn, sql);
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(r);
    PQclear(r);
}

void ClientConnection::fail(PGresult* res) {
    const QString state = QString::fromLatin1(res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr);
    QString primary = QString::fromUtf8(res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr).trimmed();
    if (primary.isEmpty()) primary = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
    PQclear(res);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        // Ended from outside (or the database went away): the next statement opens another.
        close();
        throw DatabaseError(QStringLiteral("Se perdió la conexión de los clientes con la base de datos; la sentencia no "
                                           "se completó y la siguiente abre una conexión nueva"));
    }
    if (state == QLatin1String("57014") || m_timedOut) throw DatabaseError(statementTimeLimit(m_limits.statementMs));
    if (state == QLatin1String("55P03")) throw DatabaseError(lockTimeLimit(m_limits.lockMs));
    if (state == QLatin1String("40001") || state == QLatin1String("40P01")) throw BusyError(primary);
    if (state == QLatin1String("25006")) throw DatabaseError(queriesOnly());
    if (primary.contains(QLatin1String("multiple commands"))) throw DatabaseError(oneStatementOnly());
    if (state == QLatin1String("42501")) {
        const QString table = namedTable(primary);
        if (primary.contains(QLatin1String("row-level security")) &&
            (table == QLatin1String("GN_NOTAS") || table == QLatin1String("GN_NFILE")))
            throw DatabaseError(QStringLiteral("La fila de %1 es de una nota de otro usuario").arg(table));
        if (primary.contains(QLatin1String("row-level security")))
            throw DatabaseError(
                QStringLiteral("La fila de %1 es de una empresa que el usuario no puede usar").arg(table));
        if (primary.contains(QLatin1String("set role")) || primary.contains(QLatin1String("set parameter")))
            throw DatabaseError(QStringLiteral("El SQL de los clientes no puede cambiar de rol ni de parámetros"));
        if (primary.contains(QLatin1String("temporary")))
            throw DatabaseError(QStringLiteral("El SQL de los clientes no puede crear objetos temporales"));
        if (!table.isEmpty())
            throw DatabaseError(QStringLiteral("El SQL de los clientes no tiene permiso sobre la tabla %1").arg(table));
        static const QRegularExpression function(QStringLiteral("function ([A-Za-z0-9_.]+)"));
        if (const QRegularExpressionMatch m = function.match(primary); m.hasMatch())
            throw DatabaseError(QStringLiteral("El SQL de los clientes no puede usar la función %1").arg(m.captured(1)));
        throw DatabaseError(QStringLiteral("La base de datos no permite esta sentencia al SQL de los clientes"));
    }
    throw DatabaseError(primary);
}

static QString dataStatementsOnly() { return QStringLiteral("Solo se permiten sentencias SELECT, INSERT, UPDATE o DELETE"); }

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
    // The server parses the text as a statement of its own (the unnamed one): exactly one
    // statement, or it refuses, and a genuine error in it comes back as the server says it.
    PGresult* r = PQprepare(m_conn, "", sql.constData(), 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(r);
    PQclear(r);
    // Then as the SQL PREPARE takes it, which the server's grammar allows only for SELECT,
    // INSERT, UPDATE, DELETE (MERGE, VALUES): transaction control, SET, DO, CALL, COPY,
    // CREATE ... AS, DECLARE, EXECUTE, LISTEN and every other utility statement are not. The
    // text follows "AS" and the extended protocol takes one statement, so it can only be the
    // statement prepared.
    r = PQexecParams(m_conn, ("PREPARE " + name + " AS " + sql).constData(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        if (PQstatus(m_conn) != CONNECTION_OK) fail(r);
        PQclear(r);
        throw DatabaseError(dataStatementsOnly());
    }
    PQclear(r);
    m_statements.insert(text, name);
    return name;
}

void ClientConnection::checkTag(PGresult* res, bool query) {
    // The server's own classification of what ran. A CREATE TABLE ... AS or SELECT ... INTO
    // reports "SELECT n" without rows, MERGE its own verb: neither is a client statement.
    const QByteArray tag = PQcmdStatus(res);
    const QByteArray verb = tag.left(tag.indexOf(' '));
    const bool rows = PQresultStatus(res) == PGRES_TUPLES_OK || PQresultStatus(res) == PGRES_SINGLE_TUPLE;
    const bool ok = verb == "SELECT" ? rows : !query && (verb == "INSERT" || verb == "UPDATE" || verb == "DELETE");
    if (ok) return;
    PQclear(res);
    throw DatabaseError(query ? queriesOnly() : dataStatementsOnly());
}

void ClientConnection::begin(bool readOnly) {
    if (!m_conn) throw DatabaseError(QStringLiteral("La conexión de los clientes no está abierta"));
    drain();
    if (PQtransactionStatus(m_conn) != PQTRANS_IDLE) PQclear(PQexec(m_conn, "ROLLBACK"));
    if (m_discardPending) {
        // Another session's temporary objects, settings, cursors, prepared statements,
        // notifications and locks go before this one's first statement.
        m_discardPending = false;
        m_statements.clear();
        simple("DISCARD ALL");
        simple(m_reset.constData());
    }
    // The limits hold for this transaction only and are set again for each statement: nothing
    // the previous statements set for the session lifts them.
    QByteArray sql = readOnly ? "BEGIN TRANSACTION READ ONLY" : "BEGIN";
    sql += "; SET LOCAL statement_timeout = " + QByteArray::number(m_limits.statementMs);
    sql += "; SET LOCAL lock_timeout = " + QByteArray::number(m_limits.lockMs);
    simple(sql.constData());
}

void ClientConnection::send(const QByteArray& name, const QVariantList& values) {
    const int n = int(values.size());
    auto data = std::vector<QByteArray>(size_t(n));
    std::vector<const char*> ptrs(size_t(n), nullptr);
    std::vector<int> lengths(size_t(n), 0), formats(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        const QVariant& v = values[i];
        if (!v.isValid() || v.isNull()) continue;
        switch (v.metaType().id()) {
        case QMetaType::Bool: data[i] = v.toBool() ? "true" : "false"; break;
        case QMetaType::Double:
        case QMetaType::Float: data[i] = QByteArray::number(v.toDouble(), 'g', 17); break;
        case QMetaType::QByteArray:
            data[i] = v.toByteArray();
            formats[i] = 1;
            break;
        default: data[i] = v.toString().toUtf8();
        }
        ptrs[i] = data[i].constData();
        lengths[i] = int(data[i].size());
    }
    if (!PQsendQueryPrepared(m_conn, name.constData(), n, ptrs.data(), lengths.data(), formats.data(), 0)) fail(nullptr);
}

void ClientConnection::endTransaction(const char* sql) {
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK) PQclear(PQexec(m_conn, sql));
}

ClientConnection::Rows ClientConnection::query(const QString& text, const QVariantList& values) {
    begin(true);
    Rows out;
    try {
        const QByteArray name = prepared(text);
        Watched watched(m_cancel, m_limits.statementMs, m_timedOut);
        send(name, values);
        // Row by row, so the size cap holds while the rows arrive, not after the whole result.
        PQsetSingleRowMode(m_conn);
        std::vector<Oid> types;
        int cols = -1;
        qint64 bytes = 0;
        bool over = false;
        while (PGresult* r = PQgetResult(m_conn)) {
            const ExecStatusType st = PQresultStatus(r);
            if (over) {
                PQclear(r);
                continue;
            }
            if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK) {
                while (PGresult* rest = PQgetResult(m_conn)) PQclear(rest);
                fail(r);
            }
            if (cols < 0) {
                cols = PQnfields(r);
                for (int c = 0; c < cols; ++c) out.names << QString::fromUtf8(PQfname(r, c));
                types.resize(size_t(cols));
                for (int c = 0; c < cols; ++c) types[size_t(c)] = PQftype(r, c);
            }
            if (st == PGRES_TUPLES_OK) {
                try {
                    checkTag(r, true);
                } catch (...) {
                    while (PGresult* rest = PQgetResult(m_conn)) PQclear(rest);
                    throw;
                }
                PQclear(r);
                continue;
            }
            QVariantList row;
            row.reserve(cols);
            for (int c = 0; c < cols; ++c) {
                const bool null = PQgetisnull(r, 0, c);
                const int len = PQgetlength(r, 0, c);
                bytes += qint64(sizeof(QVariant)) + 2 * qint64(len);
                row << (null ? QVariant() : fromText(types[size_t(c)], PQgetvalue(r, 0, c), len));
            }
            PQclear(r);
            out.rows << std::move(row);
            if (m_limits.maxResultBytes > 0 && bytes > m_limits.maxResultBytes) {
                over = true;
                out.rows.clear();
                if (m_cancel) {
                    char buf[256];
                    PQcancel(m_cancel, buf, int(sizeof buf));
                }
            }
        }
        if (over)
            throw ResultTooLarge(QStringLiteral("El resultado supera el máximo de %1 bytes por llamada: acote la consulta")
                                    .arg(m_limits.maxResultBytes));
    } catch (...) {
        endTransaction("ROLLBACK");
        if (m_conn) resetSettings();
        throw;
    }
    endTransaction("ROLLBACK");
    return out;
}

int ClientConnection::command(const QString& text, const QVariantList& values) {
    begin(false);
    int changed = 0;
    try {
        const QByteArray name = prepared(text);
        {
            Watched watched(m_cancel, m_limits.statementMs, m_timedOut);
            send(name, values);
            PGresult* last = nullptr;
            while (PGresult* r = PQgetResult(m_conn)) {
                if (last) PQclear(last);
                last = r;
            }
            const ExecStatusType st = PQresultStatus(last);
            if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(last);
            checkTag(last, false);
            changed = QByteArray(PQcmdTuples(last)).toInt();
            PQclear(last);
        }
        PGresult* r = PQexec(m_conn, "COMMIT");
        if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(r);
        PQclear(r);
    } catch (...) {
        endTransaction("ROLLBACK");
        if (m_conn) resetSettings();
        throw;
    }
    return changed;
}

// Sends the text kept by open() without waiting. The flag is set only if sending worked, so
// drain() reads only when there are results to come.
void ClientConnection::resetSettings() {
    // A setting a command makes (set_config(..., false)) outlives it, on this session's
    // connection only: none widens what the role and the row security allow, but one can
    // break the session's next statements (row_security off makes every company-limited
    // statement fail). After a failed statement the session's settings go back to the
    // server's; sent now and read at the next statement, that costs no round trip.
    if (PQsendQuery(m_conn, m_reset.constData())) m_resetPending = true;
}

// The reset text holds several statements and so gives several results. Reading goes on until
// libpq returns null, its sign that the connection can take another command.
void ClientConnection::drain() {
    if (!m_resetPending) return;
    m_resetPending = false;
    while (PGresult* r = PQgetResult(m_conn)) PQclear(r);
}

QStringList clientRoleStatements(const QString& role, const QString& schema) {
    QStringList out;
    if (!schema.isEmpty()) out << QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(schema, role);
    for (const TableDef& t : Schema::instance().tables()) {
        out << QStringLiteral("REVOKE ALL ON %1 FROM %2").arg(t.name, role);
        if (closedToClients(t.name)) continue;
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
        // Notes have no company: every user reads them (a form's generic notes are everyone's),
        // and a note and its file rows are written only by the note's author.
        const bool notes = t.name.compare(QLatin1String("GN_NOTAS"), Qt::CaseInsensitive) == 0;
        const bool noteFiles = t.name.compare(QLatin1String("GN_NFILE"), Qt::CaseInsensitive) == 0;
        if (notes || noteFiles) {
            const QString me = QStringLiteral("(SELECT UPPER(c.COD_USUA) FROM %1 c)").arg(QLatin1String(kClientContextTable));
            const QString author = notes ? QStringLiteral("(UPPER(RTRIM(USU_NOTA)) = %1)").arg(me)
                                         : QStringLiteral("(EXISTS (SELECT 1 FROM GN_NOTAS n WHERE n.FOR_NOTA = GN_NFILE.FOR_NOTA "
                                                          "AND n.RMT_NOTA = GN_NFILE.RMT_NOTA AND UPPER(RTRIM(n.USU_NOTA)) = %1))")
                                               .arg(me);
            out << QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(t.name);
            for (const char* p : {"KV_LEER", "KV_AUTOR_ALTA", "KV_AUTOR_CAMBIO", "KV_AUTOR_BAJA"})
                out << QStringLiteral("DROP POLICY IF EXISTS %1 ON %2").arg(QLatin1String(p), t.name);
            out << QStringLiteral("CREATE POLICY KV_LEER ON %1 FOR SELECT USING (true)").arg(t.name)
                << QStringLiteral("CREATE POLICY KV_AUTOR_ALTA ON %1 FOR INSERT WITH CHECK %2").arg(t.name, author)
                << QStringLiteral("CREATE POLICY KV_AUTOR_CAMBIO ON %1 FOR UPDATE USING %2 WITH CHECK %2").arg(t.name, author)
                << QStringLiteral("CREATE POLICY KV_AUTOR_BAJA ON %1 FOR DELETE USING %2").arg(t.name, author);
        }
        if (t.column(QStringLiteral("COD_EMPR"))) {
            // The session's companies, from the context row of this backend; no row, no company.
            const QString rule = QStringLiteral("(COD_EMPR = ANY (CAST((SELECT c.COMPANIES FROM %1 c) AS SMALLINT[])))")
                                     .arg(QLatin1String(kClientContextTable));
            out << QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(t.name)
                << QStringLiteral("DROP POLICY IF EXISTS KV_EMPRESA ON %1").arg(t.name)
                << QStringLiteral("CREATE POLICY KV_EMPRESA ON %1 USING %2 WITH CHECK %2").arg(t.name, rule);
        }
    }
    out << QStringLiteral("REVOKE ALL ON %1 FROM %2").arg(QLatin1String(kSchemaVersionTable), role)
        << QStringLiteral("GRANT SELECT ON %1 TO %2").arg(QLatin1String(kClientContextTable), role);
    return out;
}

} // namespace kv::server
